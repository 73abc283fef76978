#pragma once
// Interned texts: the bank keeps one copy of each distinct text and hands out its address, so
// that equal texts (the names and folders of scan items) share one copy. A reference stays
// valid, with its content, until the bank is cleared or destroyed; texts are never changed
// after insertion, so holders read them without the lock. The lock, when the bank has one,
// covers every lookup-and-insert and the clearing; a bank without a lock serves one thread.
#include <QHashFunctions>
#include <QString>

#include <memory>
#include <mutex>
#include <unordered_set>

class TStringsBank {
public:
    explicit TStringsBank(bool withLock);
    ~TStringsBank();
    TStringsBank(const TStringsBank&) = delete;
    TStringsBank& operator=(const TStringsBank&) = delete;

    // The bank's copy of the text (case-sensitive: other letter case, other copy).
    const QString* Add(const QString& text);
    // Frees every text: every reference handed out before becomes invalid.
    void Clear();

private:
    // Not noexcept on purpose: the standard library then keeps each node's hash, so that a
    // growing table never hashes its texts again and a bucket walk compares only equal hashes.
    struct THash {
        size_t operator()(const QString& text) const { return qHash(text); }
    };
    std::unique_ptr<std::mutex> mLock;
    // A node never moves, not even when the table grows, so its address is the reference.
    // Hashed, not ordered: every scan item makes two lookups.
    std::unordered_set<QString, THash> mTexts;
};

// The run's bank.
extern TStringsBank StringsBank;
