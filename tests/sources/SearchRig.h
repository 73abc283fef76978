#pragma once
// Whole identical-mode searches without windows, over the run's table store in a temporary
// folder: the program's headless search, one disk group over the test's tree.
#include "IdentificationFixtures.h"
#include "foundation/DiskGroups.h"
#include "scan/GroupPool.h"
#include "scan/ScanItem.h"
#include "sources/Fileexttype.h"
#include "sources/HeadlessSearch.h"
#include "support/TempDir.h"
#include "tablestore/DBLiteDesc.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using TGroups = std::set<std::vector<QString>>; // each group's paths below the tree, sorted

// A setting at a value of the test's for as long as it lives.
template <class T>
class THeld {
public:
    THeld(T& setting, int32_t value) : mSetting(setting), mOld(setting.load()) { mSetting.store(value); }
    ~THeld() { mSetting.store(mOld); }

private:
    T& mSetting;
    int32_t mOld;
};

// Bytes that differ with the seed.
inline QByteArray SeededBytes(int size, uint32_t seed)
{
    QByteArray bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// Many small pairs below root (p/N.a and q/N.b alike), so that the workers hand over many batches.
inline void MakePairs(const QString& root, int pairs)
{
    for (const char* folder : {"/p", "/q"}) ASSERT_TRUE(QDir().mkpath(root + QLatin1String(folder)));
    for (int i = 0; i < pairs; ++i) {
        const QByteArray bytes = SeededBytes(600 + i, uint32_t(i));
        for (const QString& name : {QStringLiteral("/p/%1.a").arg(i), QStringLiteral("/q/%1.b").arg(i)}) {
            QFile file(root + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
            ASSERT_EQ(file.write(bytes), bytes.size());
        }
    }
}

inline TGroups PairGroups(int pairs)
{
    TGroups groups;
    for (int i = 0; i < pairs; ++i) groups.insert({QStringLiteral("p/%1.a").arg(i), QStringLiteral("q/%1.b").arg(i)});
    return groups;
}

// The media pools a unit's start-up gives.
inline TGroupPoolMakers PoolsOf(void (*init)(TGroupPoolMakers&))
{
    TGroupPoolMakers poolMakers;
    init(poolMakers);
    return poolMakers;
}

class TSearchRig {
public:
    // poolMakers: the media pools the searches get.
    explicit TSearchRig(TGroupPoolMakers poolMakers = {}) : PoolMakers(std::move(poolMakers))
    {
        EXPECT_TRUE(OpenTableStore(Data.Path()));
        TDiskGroup* group = DiskGroups.AddSeparateGroup(QStringLiteral("#tree/x"), 0);
        for (int type = 0; type < 4; ++type) group->ThreadCounts[type] = 3;
        MakeHeadless();
    }
    ~TSearchRig()
    {
        Headless.reset();
        FreeDatabase();
    }

    // Closes the table store, lets meanwhile act on the data folder, and opens it again, as a
    // new start of the program would.
    void ReopenStore(const std::function<void()>& meanwhile)
    {
        Headless.reset();
        FreeDatabase();
        meanwhile();
        EXPECT_TRUE(OpenTableStore(Data.Path()));
        MakeHeadless();
    }

    void MakeHeadless()
    {
        Headless = std::make_unique<THeadlessSearch>(DiskGroups, Settings.Path(), PoolMakers);
        Tabs = &Headless->Tabs();
        Tabs->OnSearchEnded = [this](TScan&) { ++Ended; };
        Headless->OnIdentified = [](TScan* scan, int32_t result) {
            EXPECT_NE(scan, nullptr);
            EXPECT_TRUE(result == irDone || result == irCompareNow) << result;
        };
    }

    // Starts an identical-mode search over the tree; it runs as the loop is pumped.
    TScan* Begin(int32_t threads = 3)
    {
        Headless->PreparePage = PreparePage;
        TPrepareSetup setup = Headless->IdenticalSetup({Tree.Path()}, threads);
        setup.DiskGroupCount = 1;
        setup.DiskGroupOfPath = [](const QString&) { return 0; };
        if (Adjust) Adjust(setup);
        return Headless->Begin(setup);
    }
    // Pumps until the scan ended or aborted.
    bool Finish(TScan* scan)
    {
        return PumpUntil([scan] { return scan->IsEnded(false); });
    }
    TScan* Search(int32_t threads = 3)
    {
        TScan* scan = Begin(threads);
        EXPECT_TRUE(Finish(scan));
        return scan;
    }

    TGroups Groups(TScan* scan) const
    {
        TGroups groups;
        auto* pool = dynamic_cast<TGroupPool*>(scan->GetGroupPool(0));
        if (!pool) return groups;
        for (int32_t g = 0; g < pool->Groups.Count(); ++g) {
            std::vector<QString> paths;
            for (const TScanItem* item : pool->Groups.Get(g)->Items)
                paths.push_back(QDir(Tree.Path()).relativeFilePath(TScanItem::FullPath(item)));
            std::sort(paths.begin(), paths.end());
            groups.insert(paths);
        }
        return groups;
    }

    // A similar-content search at level 3 over the tree, run to its end; choose picks the media
    // and any other criterion.
    TScan* SearchSimilar(int32_t threads, const std::function<void(TSearchCriteria&)>& choose)
    {
        TPrepareSetup setup = Headless->IdenticalSetup({Tree.Path()}, threads);
        TSearchCriteria& c = setup.Criteria;
        c.Mode = smMediaSimilarContent;
        c.bSameContent = 0;
        c.Sensibility = 3;
        c.ImageOrientation = c.ImageSameTime = c.ImageSameGps = c.VideoOrientation = kNotUsed;
        choose(c);
        c.Calculate();
        setup.ExtTypes = ExtTypes;
        setup.DiskGroupCount = 1;
        setup.DiskGroupOfPath = [](const QString&) { return 0; };
        if (Adjust) Adjust(setup);
        TScan* scan = Headless->Begin(setup);
        EXPECT_NE(scan, nullptr);
        if (scan) {
            EXPECT_TRUE(Finish(scan));
        }
        return scan;
    }

    // The file names of each group of the pool of a media type.
    static TGroups NameGroups(TScan* scan, uint8_t mediaType)
    {
        TGroups groups;
        auto* pool = dynamic_cast<TGroupPool*>(scan->GetGroupPool(mediaType));
        if (!pool) return groups;
        for (int32_t g = 0; g < pool->Groups.Count(); ++g) {
            std::vector<QString> names;
            for (const TScanItem* item : pool->Groups.Get(g)->Items) names.push_back(*item->FileName);
            std::sort(names.begin(), names.end());
            groups.insert(names);
        }
        return groups;
    }

    TTestDir Data;
    TTestDir Settings;
    TTestDir Tree;
    TDiskGroups DiskGroups;
    TGroupPoolMakers PoolMakers;
    std::unique_ptr<THeadlessSearch> Headless;
    TScanTabs* Tabs = nullptr;
    std::function<void(TScanHeadlessPage&)> PreparePage;
    std::function<void(TPrepareSetup&)> Adjust; // the searches' own settings
    std::shared_ptr<const TFileExtType> ExtTypes; // the similar searches' table of media extensions
    int Ended = 0;
};
