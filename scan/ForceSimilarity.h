#pragma once
// The pairs of files the user declared never similar. Each pair is one value of the settings
// key ForceSimilarity (a dword 0 that nothing reads) whose name is made from the two files'
// path hashes, so it holds for every later search. Each search loads its own sorted copy when
// it is created; a pair added through one search reaches the others only when they are made.
// Main thread only. Every store access uses a store object of its own.
#include "foundation/LibSpec.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

// The 128-bit hash of an item's folder and name that opens its table-store key.
using TPathHash = std::array<uint8_t, 16>;

class TForceSimilarity {
public:
    // Makes sure the key exists; with load, reads the stored names into the list.
    explicit TForceSimilarity(bool load, const QString& settingsRoot = GetRegKeyRoot());

    // 64 upper-case hex digits: the greater hash first (compared as two little-endian 64-bit
    // halves, the first half first), each written as one little-endian 128-bit number. The
    // order of the two arguments does not matter.
    static QString MakeKey(const TPathHash& item, const TPathHash& other);

    // Writes the value and adds the name; a write that fails raises ERegistryException before
    // the list changes. Returns the pair's name.
    QString Add(const TPathHash& item, const TPathHash& other);
    // Deletes the value (a failure is not reported) and drops the name. Returns the pair's name.
    QString Remove(const TPathHash& item, const TPathHash& other);
    // Memory only.
    bool Contains(const TPathHash& item, const TPathHash& other) const;
    bool IsEmpty() const { return mNames.isEmpty(); }
    const QStringList& Names() const { return mNames; }

    void EnsureKey();
    // Deletes the key with its values and makes it again, empty; the list in memory stays.
    void Reset();
    // Replaces `strings` with the value names stored under the key.
    void GetNames(QStringList& strings) const;

    static constexpr const char* kKeyName = "ForceSimilarity";

private:
    qsizetype Find(const QString& name, bool& found) const;

    QStringList mNames; // sorted, no name twice
    QString mRoot;
};
