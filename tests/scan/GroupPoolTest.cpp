/*
 * Checks a scan's group pools without starting the scan. A test builds a TItemRig from search
 * criteria, puts item records in by hand where it needs them, and sets fields such as Status,
 * HandedOut or NextMessageTick directly. It then calls the pool on the test's own thread and reads
 * back counts, progress, groups or log records. Where groups have to reach a grid, a TBatchPage
 * must be built on the rig's scan first.
 */
#include "BatchPage.h"
#include "ItemRig.h"

#include "foundation/Logs.h"
#include "support/LogReader.h"

#include <gtest/gtest.h>

namespace {

TEST(GroupPool, OneSubPoolPerDiskGroupWithItsLimit)
{
    // The limit holds for each disk group and is not a share of the threads: 4 threads over 3
    // groups give 2 each, 6 in sum, while 8 threads on one group still give 2.
    const struct {
        int32_t Threads;
        int DiskGroups;
        int32_t Limit;
    } cases[] = {{8, 1, 2}, {1, 3, 1}, {4, 3, 2}};
    for (const auto& c : cases) {
        TScanParameters parameters;
        parameters.NumMaxThread = c.Threads;
        TItemRig rig(RigCriteria(smIdentical), parameters, c.DiskGroups);
        const auto& devices = rig.Pools[0]->Devices;
        ASSERT_EQ(int(devices.size()), c.DiskGroups);
        for (int i = 0; i < c.DiskGroups; ++i) {
            // QString::arg replaces both %1 markers with the same number, so group 2 must be named
            // "2-#disk2/x".
            EXPECT_EQ(devices[size_t(i)]->Name, QStringLiteral("%1-#disk%1/x").arg(i));
            EXPECT_EQ(devices[size_t(i)]->ThreadLimit, c.Limit) << c.Threads << " threads";
            EXPECT_EQ(devices[size_t(i)]->LastIndex, -1);
            EXPECT_EQ(devices[size_t(i)]->Pool, rig.Pools[0]);
        }
    }
}

TEST(GroupPool, ItemsCountsAndExtensions)
{
    TSearchCriteria criteria = RigCriteria(smMediaSimilarContent);
    criteria.bImages = criteria.bImageSameDay = 1;
    TItemRig rig(criteria, {}, 2);
    TGroupPool& pool = *rig.Pools[1];
    // The file ids are set by hand because BuildItemMap keys the map by them; the lookup of 6
    // below must find b.jpg.
    rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("a.jpg"), 1)->FileId = 5;
    rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("b.jpg"), 1)->FileId = 6;
    EXPECT_EQ(pool.CountItems(), 2);
    EXPECT_EQ(rig.Pools[0]->CountItems(), 0);
    pool.Devices[0]->HandedOut = 1;
    // Starting from 10 shows that AddProgress adds to the caller's sums and does not overwrite
    // them: one item handed out gives 11, two items in the pool give 12.
    int64_t handedOut = 10, total = 10;
    pool.AddProgress(handedOut, total);
    EXPECT_EQ(handedOut, 11);
    EXPECT_EQ(total, 12);
    pool.BuildItemMap();
    ASSERT_EQ(pool.ItemMap->size(), 2u);
    EXPECT_EQ(*(*pool.ItemMap)[6]->FileName, QStringLiteral("b.jpg"));

    EXPECT_TRUE(pool.HasExtension(QStringLiteral(".JPG")));
    // The whole extension has to match; the beginning of a listed one is not enough.
    EXPECT_FALSE(pool.HasExtension(QStringLiteral(".jp")));
    EXPECT_FALSE(pool.HasExtension(QString()));
    EXPECT_FALSE(rig.Pools[3]->HasExtension(QStringLiteral(".mp3"))) << "no list";
    EXPECT_EQ(pool.KeyMode, pmDay);
}

// Side work (copies made in one run) joins the pool's progress at the share already done, moves
// it with each step and ends complete: the shown share never goes back.
TEST(GroupPool, SideWorkMovesTheProgressFromWhereItIsToItsEnd)
{
    struct TCase {
        const char* Name;
        int32_t HandedOut; // of 10 items
        int64_t Units;
        std::vector<int32_t> Steps;
        std::vector<int64_t> Done; // after Begin, then after each step
    };
    // Steps are percentages of what was left at the start. With 5 of 10 items handed out, 100
    // units begin at 50, step 50 gives 50 + 50 * 50 / 100 = 75, and step 120 is capped at 100.
    const TCase cases[] = {
        {"at the start", 0, 100, {10, 10, 55, 100}, {0, 10, 10, 55, 100}},
        {"half done: half of it counted done at once", 5, 100, {50, 120}, {50, 75, 100}},
        {"steps that go back are not shown", 0, 4, {50, 25, 75}, {0, 2, 2, 3}},
        {"all handed out", 10, 3, {0}, {3, 3}},
    };
    for (const TCase& c : cases) {
        TItemRig rig(RigCriteria(smIdentical));
        TGroupPool& pool = *rig.Pools[0];
        for (int i = 0; i < 10; ++i) rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f%1").arg(i), 1);
        pool.Devices[0]->HandedOut = c.HandedOut;
        // Takes the items handed out off the sum, leaving the side work's own units. The total
        // must keep those units even after the work has ended.
        const auto side = [&] {
            int64_t done = 0, total = 0;
            pool.AddProgress(done, total);
            EXPECT_EQ(total, 10 + c.Units) << c.Name;
            return done - c.HandedOut;
        };
        {
            // Lives in an inner block so that its destructor runs before the last check. The third
            // case stops at 3 of 4 units, and only the destructor brings it to 4.
            TSideWork work(&pool, c.Units);
            std::vector<int64_t> seen{side()};
            for (int32_t step : c.Steps) {
                work.Step(step);
                seen.push_back(side());
            }
            EXPECT_EQ(seen, c.Done) << c.Name;
        }
        EXPECT_EQ(side(), c.Units) << c.Name << ": complete at its end";
    }
}

// Lets go of the current logs before reading the folder, and keeps the records that contain the
// message. A test that logs again afterwards must call SetLogs first, as the loop below does for
// each case.
QStringList LogWith(const QString& folder, const QString& message)
{
    FreeLogs();
    return ReadLogFolder(folder).Records.filter(message);
}

TEST(GroupPool, EndOfARun)
{
    // Status 4 must become 5 at the end, 1 stays as it is, and 3 also stays but is logged as
    // unexpected.
    const struct {
        const char* Name;
        int32_t From;
        int32_t To;
        bool Unexpected;
    } cases[] = {{"normal end", 1, 1, false}, {"stopped", 4, 5, false}, {"paused", 3, 3, true}};
    for (const auto& c : cases) {
        TTestDir logs;
        SetLogs(std::make_shared<TLogs>(3, logs.Path()));
        TItemRig rig(RigCriteria(smIdentical));
        TGroupPool& pool = *rig.Pools[0];
        TScanItem* item = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("a"), 1);
        pool.Status = c.From;
        pool.OnGroupPoolTerminated();
        EXPECT_EQ(pool.Status.load(), c.To) << c.Name;
        EXPECT_FALSE(pool.ItemMap) << c.Name;
        EXPECT_EQ(pool.CountItems(), 1) << c.Name << ": items stay for the grid";
        EXPECT_TRUE(pool.Heap) << c.Name;
        // Items must outlive the work data: the record and its file name are read again right
        // after this call.
        pool.ReleaseWorkData(true);
        EXPECT_EQ(*pool.Devices[0]->Items[0]->FileName, *item->FileName);
        EXPECT_EQ(LogWith(logs.Path(), QStringLiteral("GroupPoolSStatus=Ended")).size(), 1) << c.Name;
        // The scan, never started here, logs its own unexpected case; only the pool's counts.
        const QStringList unexpected =
            LogWith(logs.Path(), QStringLiteral("Desc: Unexpected case\r\n")).filter(QStringLiteral("eGroupPoolSStatus="));
        // An assertion that ends the test, since the next check indexes the first record.
        ASSERT_EQ(unexpected.size(), c.Unexpected ? 1 : 0) << c.Name;
        if (c.Unexpected) {
            EXPECT_TRUE(unexpected[0].contains(QStringLiteral("eGroupPoolSStatus=3")));
        }
    }
}

TEST(GroupPool, SingleItemsReachTheGridAsGroupsOfOne)
{
    for (const bool stopped : {false, true}) {
        TScanParameters parameters;
        parameters.DisplayGroupsWith1Item = 1;
        TItemRig rig(RigCriteria(smMediaNotSimilarContent), parameters);
        TBatchGrid grid;
        rig.Scan->BuildPage(std::make_unique<TBatchPage>(grid));
        TGroupPool& pool = *rig.Pools[1];
        TScanItem* a = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("a"), 1);
        TScanItem* b = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("b"), 1);
        TScanItem* c = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("c"), 1);
        // Groups a with c and leaves b, added between them, as the only single item. This group is
        // not sent to the grid, so a normal end shows one group of size 1 although the pool then
        // holds two.
        pool.NewGroup(a, c);
        pool.Status = stopped ? 4 : 1;
        pool.OnGroupPoolTerminated();
        if (stopped) {
            EXPECT_TRUE(grid.Sizes.empty());
            EXPECT_EQ(pool.Groups.Count(), 1);
        } else {
            EXPECT_EQ(grid.Sizes, std::vector<int>{1});
            ASSERT_EQ(pool.Groups.Count(), 2);
            EXPECT_EQ(pool.Groups.Get(1)->Items, std::vector<TScanItem*>{b});
            EXPECT_EQ(b->GridState->Group, pool.Groups.Get(1));
        }
        std::vector<TScanItem*> single;
        // With true, only items without a group are returned: b after a stop, none after a normal
        // end, when b has its own group.
        pool.GetAllItems(single, true);
        EXPECT_EQ(single.size(), stopped ? 1u : 0u);
    }
}

TEST(GroupPool, ViewFiltersByMediaType)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    EXPECT_FALSE(rig.Pools[2]->IsTypeFilteredOut()) << "no page yet";
    TBatchGrid grid;
    rig.Scan->BuildPage(std::make_unique<TBatchPage>(grid));
    // Indexed by pool: once the page exists, only pool 2 is filtered out, the same pool that was
    // not filtered before.
    const bool expected[4] = {false, false, true, false};
    for (int type = 0; type < 4; ++type) EXPECT_EQ(rig.Pools[type]->IsTypeFilteredOut(), expected[type]) << type;
}

TEST(GroupPool, MessagesAtMostOnceASecond)
{
    TItemRig rig(RigCriteria(smIdentical));
    TGroupPool& pool = *rig.Pools[0];
    // Makes the first call due at once; the second follows well within the second and must be
    // refused.
    pool.NextMessageTick = 0;
    EXPECT_TRUE(pool.ProcessMessagesEverySecond());
    EXPECT_FALSE(pool.ProcessMessagesEverySecond());
}

} // namespace
