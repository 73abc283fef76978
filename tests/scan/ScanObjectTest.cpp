// The scan object's construction and destruction, and its message window, over the list of
// scans with the default pools.
#include "ScanRig.h"

#include "foundation/DiskGroups.h"
#include "foundation/LiveLog.h"
#include "scan/GroupPool.h"
#include "scan/ScanFileX.h"

#include <gtest/gtest.h>

namespace {

// A list of scans whose pools are the program's own, over one disk group.
class TRealPools {
public:
    TRealPools()
    {
        TDiskGroup* group = DiskGroups.AddSeparateGroup(QStringLiteral("#disk/x"), 0);
        for (int type = 0; type < 4; ++type) group->ThreadCounts[type] = 2;
    }
    TScanTabsSetup Setup()
    {
        TScanTabsSetup setup;
        setup.MainWindow = &Main;
        setup.DiskGroups = &DiskGroups;
        setup.SettingsRoot = Settings.Path();
        return setup;
    }

    TTestDir Settings;
    TDiskGroups DiskGroups;
    TFakeMainWindow Main{Tabs};
    TScanTabs Tabs{Setup()};
};

bool IsIdenticalModePool(IGroupPool* pool)
{
    return dynamic_cast<TScanFileX*>(pool) != nullptr;
}

} // namespace

TEST(ScanObject, PoolsFollowTheMode)
{
    struct TCase {
        const char* Name;
        int32_t Mode;
        int32_t Sensibility;
        bool AllAsFiles; // types 1 to 3 compared as files too
    } cases[] = {
        {"identical", smIdentical, 0, false},
        {"similar content", smMediaSimilarContent, 3, false},
        {"similar content at its strictest", smMediaSimilarContent, 6, true},
        {"not similar content", smMediaNotSimilarContent, 0, true},
    };
    for (const TCase& c : cases) {
        TRealPools rig;
        TSearchCriteria criteria;
        criteria.Mode = c.Mode;
        criteria.Sensibility = c.Sensibility;
        criteria.bImages = criteria.bVideos = criteria.bAudios = 1;
        criteria.Calculate();
        TScan* scan = rig.Tabs.Add(nullptr, {}, criteria, {});
        ASSERT_NE(scan, nullptr) << c.Name;
        EXPECT_TRUE(scan->Paths().isEmpty()) << c.Name;
        for (int type = 0; type < 4; ++type) {
            IGroupPool* pool = scan->GetGroupPool(type);
            // No media unit has registered here: a type not compared as files gets no pool.
            if (type != 0 && !c.AllAsFiles) {
                EXPECT_EQ(pool, nullptr) << c.Name << " type " << type;
                continue;
            }
            ASSERT_NE(pool, nullptr) << c.Name << " type " << type;
            EXPECT_EQ(pool->GetMediaType(), type) << c.Name;
            EXPECT_EQ(pool->GetStatus(), TScanSStatus::WaitingRun) << c.Name;
            EXPECT_TRUE(IsIdenticalModePool(pool)) << c.Name << " type " << type;
        }
    }
}

TEST(ScanObject, KeepsItsOwnCopies)
{
    TRealPools rig;
    TScanParameters parameters;
    parameters.SearchId = 3;
    parameters.NumMaxThread = 2;
    TSearchCriteria criteria;
    criteria.Mode = smIdentical;
    criteria.bSameFileName = 1;
    criteria.Calculate();
    QStringList paths{QStringLiteral("/a"), QStringLiteral("/b")};

    TScan* first = rig.Tabs.Add(nullptr, parameters, criteria, paths);
    first->ItemSortOrder = -3;
    first->GroupSortOrder = 7;
    parameters.SearchId = 99;
    parameters.NumMaxThread = 8;
    criteria.bSameFileName = 0;
    paths[0] = QStringLiteral("/changed");
    paths.append(QStringLiteral("/c"));

    EXPECT_EQ(first->Parameters().SearchId, 3);
    EXPECT_EQ(first->GetThreadCount(), 2);
    EXPECT_EQ(first->Criteria().bSameFileName, 1);
    EXPECT_EQ(first->Paths(), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));

    TScan* second = rig.Tabs.Add(nullptr, parameters, criteria, paths);
    EXPECT_EQ(second->ItemSortOrder.load(), 0);
    EXPECT_EQ(second->GroupSortOrder.load(), 4);
    EXPECT_EQ(second->GetStatus(), TScanSStatus::WaitingRun);
    EXPECT_EQ(second->GetCurrentGroupPool(), nullptr);
    EXPECT_FALSE(second->DisplayBuilt());
    EXPECT_FALSE(second->CloseRequested());
    EXPECT_EQ(second->StartTick(), 0u);
    EXPECT_EQ(second->PausedTime(), 0u);
    EXPECT_EQ(second->ProgressPercent.load(), 0);
    EXPECT_EQ(second->VolumeExamined.load(), 0u);
}

TEST(ScanObject, DeletedBeforeItsPageWasBuilt)
{
    TLiveLog log;
    TRealPools rig;
    TScanParameters parameters;
    parameters.SearchId = 41;
    TScan* scan = rig.Tabs.Add(nullptr, parameters, IdenticalCriteria(), {QStringLiteral("/x")});
    const HWND window = scan->DispatcherHandle();
    ASSERT_TRUE(IsWindow(window));
    ASSERT_TRUE(PostMessage(window, WM_PauseProgress, 2, 1)); // queued, never handled
    EXPECT_EQ(scan->Page(), nullptr);
    EXPECT_TRUE(rig.Tabs.Delete(scan, false));
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessage(window, WM_PauseProgress, 2, 2));
    Pump();
    const QStringList deleted = log.With(QStringLiteral("Delete scan"));
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_TRUE(deleted[0].contains(QStringLiteral("Search Id:41")));
    EXPECT_EQ(log.With(QStringLiteral("Create scan")).size(), 1);
}

// A similar search over a media type whose unit never registered has no pool of it: the
// error is logged once, for the type searched only, and the search still ends.
TEST(ScanObject, AMediaTypeWithoutAPoolLeavesTheSearchToEnd)
{
    TLiveLog log;
    TFakeGrid grid; // outlives the scan, which asks it on deletion
    TRealPools rig;
    TSearchCriteria criteria;
    criteria.Mode = smMediaSimilarContent;
    criteria.Sensibility = 3;
    criteria.bImages = 1;
    criteria.Calculate();
    TScan* scan = rig.Tabs.Add(nullptr, {}, criteria, {});
    EXPECT_EQ(scan->GetGroupPool(1), nullptr);
    const QStringList errors = log.With(QStringLiteral("No comparison for this media type"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("MediaType=1"))) << errors[0].toStdString();
    scan->BuildPage(std::make_unique<TFakePage>(grid));
    EXPECT_EQ(scan->FilesToScan(), 0);
    scan->Start();
    Pump();
    EXPECT_EQ(scan->GetStatus(), TScanSStatus::Ended);
}

// Each message of the scan's window: a start names one of the scan's pools (anything else is
// left alone), the pause bar follows a single worker, other messages change nothing.
TEST(ScanMessageWindow, HandlesEachMessage)
{
    TScanRig rig(IdenticalCriteria(), {3, 0, 0, 0});
    rig.Scan->SetScanStatus(TScanSStatus::Run);
    TFakePool stranger(*rig.Scan, 0, 1, &rig.Starts[3]);
    rig.Scan->PostToDispatcher(WM_StartGroupPool, reinterpret_cast<uintptr_t>(&stranger), 0);
    rig.Scan->PostToDispatcher(WM_USER + 99, 1, 2);
    Pump();
    EXPECT_EQ(rig.Starts, (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(rig.Scan->GetStatus(), TScanSStatus::Run);

    rig.Scan->PostToDispatcher(WM_StartGroupPool, reinterpret_cast<uintptr_t>(rig.Pools[0]), 0);
    Pump();
    EXPECT_EQ(rig.Starts[0], 1);
    EXPECT_EQ(rig.Pools[0]->Status, TScanSStatus::Run);

    rig.Page->State = {};
    rig.Scan->PostToDispatcher(WM_PauseProgress, 1, 1);
    Pump();
    EXPECT_EQ(rig.Page->State.PauseBarVisible, false) << "shown and hidden again at once";
    EXPECT_FALSE(rig.Page->State.PauseBarMaximum.has_value());
    // The list keeps a scan whose workers run; the started pool ends so that it is freed.
    rig.Pools[0]->Running = false;
}
