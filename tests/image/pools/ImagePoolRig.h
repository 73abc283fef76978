#pragma once
// A search whose image pool is the real one over made-up items: signatures are written into
// the items by hand, or taken from a table by the workers' content step.
#include "../../foundation/LiveLog.h"
#include "image/pools/ScanFileImage.h"
#include "support/MediaPoolRig.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

using TSignature = std::array<uint64_t, 9>;

// Nine unrelated words from a seed.
inline TSignature RandomSignature(uint64_t seed)
{
    TSignature s{};
    for (auto& word : s) {
        seed += 0x9E3779B97F4A7C15ull;
        uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        word = z ^ (z >> 31);
    }
    return s;
}

// The signature with the given bits of the 128-bit DCT hash (words 2 and 3) flipped.
inline TSignature FlipDct(TSignature s, int first, int count)
{
    for (int bit = first; bit < first + count; ++bit) s[size_t(2 + bit / 64)] ^= uint64_t(1) << (bit % 64);
    return s;
}

inline TSearchCriteria ImageCriteria(int32_t level, bool rotations = false, bool negative = false)
{
    TSearchCriteria c = RigCriteria(smMediaSimilarContent);
    c.bImages = 1;
    c.Sensibility = level;
    c.bRotSym = rotations ? 1 : 0;
    c.bNegative = negative ? 1 : 0;
    return c;
}

class TImagePoolRig : public TMediaPoolRig<TScanFileImage, 1> {
public:
    explicit TImagePoolRig(const TSearchCriteria& criteria, bool speedSwitch = false, int32_t workers = 2,
                           const TScanServices& services = {})
        : TMediaPoolRig(criteria, speedSwitch, workers, services)
    {
        Pool().Devices[0]->ThreadLimit = workers;
    }

    // An item named n<count>.jpg; with a signature, one already computed.
    TScanItem* Add(const TSignature* signature = nullptr, uint64_t size = 1000)
    {
        TScanItem* item = AddNumbered(QStringLiteral("/img"), QStringLiteral("n%1.jpg"), size);
        if (signature) Sign(item, *signature);
        return item;
    }
    static void Sign(TScanItem* item, const TSignature& signature)
    {
        TScanItem::AllocHashes(item);
        if (!TScanItem::AllocHashBuffer(item, 9)) return;
        std::memcpy(static_cast<TBlockHashes*>(item->Hashes)->Block, signature.data(), sizeof signature);
    }
};

// The content step of the workers: the signature of the item from a table filled beforehand.
class TSignatureTable {
public:
    void Set(const TScanItem* item, const TSignature& signature)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mTable[item] = signature;
    }
    TImageItemStep Step()
    {
        return [this](TScanFileImageTh&, TScanItem* item) {
            TSignature signature{};
            {
                std::lock_guard<std::mutex> guard(mLock);
                auto it = mTable.find(item);
                if (it == mTable.end()) return;
                signature = it->second;
            }
            TImagePoolRig::Sign(item, signature);
        };
    }

private:
    std::mutex mLock;
    std::map<const TScanItem*, TSignature> mTable;
};
