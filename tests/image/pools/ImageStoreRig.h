#pragma once
// An image pool of one worker over files of the test folder, run to its end with the workers'
// own content step, the item tables in memory, and the settings the content step reads held
// at their defaults (or the test's values) for the test.
#include "ImagePoolRig.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

// A setting held at a value for a scope.
template <class T, class V>
class THeldSetting {
public:
    THeldSetting(T& setting, V value) : mSetting(setting), mOld(setting.load()) { mSetting.store(value); }
    ~THeldSetting() { mSetting.store(mOld); }
    THeldSetting(const THeldSetting&) = delete;
    THeldSetting& operator=(const THeldSetting&) = delete;

private:
    T& mSetting;
    V mOld;
};

class TStoreRig {
public:
    // services: what the search is made with; level: its sensitivity.
    explicit TStoreRig(bool rotations = false, bool exifThumb = true, bool recopy = true, bool speedSwitch = false,
                       const TScanServices& services = {}, int32_t level = 3)
        : R(ImageCriteria(level, rotations), speedSwitch, 1, services),
          mExifThumb(settings::ExifThumb_F, exifThumb ? 1 : 0),
          mRecopy(settings::Crc2Recopy_F, recopy ? 1 : 0), mSizeMin(settings::ImageSizeMin, 8),
          mResolutionMax(settings::ImageResolutionMax, 50000000)
    {
    }

    // A file of the test folder and its item, with the format code of its kind.
    TScanItem* File(const QString& name, const QByteArray& bytes, uint8_t formatCode)
    {
        TScanItem* item = R.Rig.AddFile(1, name, bytes);
        item->FormatCode = formatCode;
        return item;
    }

    // The item as an earlier search left it: its row holds checksums of its bytes, a picture
    // of 300 x 200 turned a quarter, and nine stored sub-hashes first + 0 to first + 8.
    void StoreAnalysis(TScanItem* item, uint64_t first)
    {
        TScanItem::InsertFileRow(item, false, false);
        TScanItem::ComputeChecksum(item, 12, 100, nullptr);
        TScanItem::AllocHashes(item);
        TScanItem::AllocHashBuffer(item, 9);
        auto* words = reinterpret_cast<uint64_t*>(static_cast<TBlockHashes*>(item->Hashes)->Block);
        for (uint64_t i = 0; i < 9; ++i) words[i] = first + i;
        TScanItem::SaveHashes(item);
        TScanItem::FreeHashes(item);
        item->Width = 300;
        item->Height = 200;
        item->Orientation = 6;
        item->InfoRead = 1;
        item->SubHashCount = 9;
        TScanItem::WriteRow(item);
    }

    void Run()
    {
        R.Pool().StartScan();
        ASSERT_TRUE(R.WaitFor([&] { return R.Ended(); }));
    }

    // The item's signature words in memory (none: empty).
    static std::vector<uint64_t> Words(const TScanItem* item, size_t count)
    {
        const auto* holder = static_cast<const TBlockHashes*>(item->Hashes);
        if (!holder || !holder->Block) return {};
        const auto* words = reinterpret_cast<const uint64_t*>(holder->Block);
        return std::vector<uint64_t>(words, words + count);
    }
    static std::vector<uint64_t> Sequence(uint64_t first, size_t count)
    {
        std::vector<uint64_t> out;
        for (size_t i = 0; i < count; ++i) out.push_back(first + i);
        return out;
    }
    // The words stored under a file id.
    std::vector<uint64_t> Stored(uint32_t fileId)
    {
        std::vector<uint64_t> out;
        for (const TDependentRow& row : Store().Dependent[TItemTable::TISH][fileId]) out.push_back(row.at(1));
        return out;
    }

    TFakeRowStore& Store() { return R.Rig.Store; }
    int64_t Decodes() { return R.Pool().Decodes.load(); }

    TImagePoolRig R;

private:
    THeldSetting<std::atomic<int32_t>, int32_t> mExifThumb;
    THeldSetting<std::atomic<int32_t>, int32_t> mRecopy;
    THeldSetting<std::atomic<int32_t>, int32_t> mSizeMin;
    THeldSetting<std::atomic<int32_t>, int32_t> mResolutionMax;
};
