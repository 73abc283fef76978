#include "VideoPoolRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

bool Joined(const TGroupBatch& batch, const TScanItem* item)
{
    return batch.JoinedItems &&
           std::find(batch.JoinedItems->begin(), batch.JoinedItems->end(), item) != batch.JoinedItems->end();
}

// Films of 100 s, one sampling window each.
constexpr uint32_t kLength = 100000;

} // namespace

TEST(VideoPool, CoherenceRecordFollowsTheSamplingSettings)
{
    TVideoPoolRig r(VideoCriteria(2));
    const TTimeCoherence& record = r.Pool().Coherence;
    EXPECT_EQ(record.Capacity, 230);
    EXPECT_EQ(record.Points.size(), 230u);
    EXPECT_EQ(record.Gaps.size(), 229u);
    EXPECT_EQ(record.Level.MinSpanRatio, VideoSensitivityLevels[2].MinSpanRatio);

    // Two points per sampling step of the longer window.
    EXPECT_EQ(TTimeCoherence(TVideoSampling{.S0ND = 120000, .SPL = 5000}, VideoSensitivityLevels[2]).Capacity, 48);
}

// A copy whose every signature differs from its source in the lowest bit shares no bucket key
// with it when the speed switch is on; with it off every earlier video is a candidate. (At
// level 0 the 12-bit keys of a hundred frames meet by chance.)
TEST(VideoPool, BucketKeysFollowTheSpeedSwitch)
{
    for (const bool speed : {false, true})
        for (const int32_t level : {3, 5}) {
            TVideoPoolRig r(VideoCriteria(level), speed);
            const TFilm source{};
            const TFilm copy{.Flip = 1};
            TScanItem* a = r.Add(&source);
            TScanItem* b = r.Add(&copy);
            EXPECT_EQ(r.Place(a, a), nullptr) << "nothing to group yet";
            const std::unique_ptr<TGroupBatch> batch = r.Place(b, b);
            EXPECT_EQ(batch != nullptr, !speed) << "speed " << speed << " level " << level;
            EXPECT_EQ(GroupOf(a) != nullptr, !speed) << "speed " << speed << " level " << level;
            const uint32_t mask = speed ? VideoSensitivityLevels[size_t(level)].KeyMask : 0;
            const uint32_t key = static_cast<TVideoFrameHashes*>(b->Hashes)->Frames[0].begin()->second & mask;
            const TSubHashBucket* bucket = r.Pool().FrameHashIndex->Find(key);
            ASSERT_NE(bucket, nullptr);
            EXPECT_EQ(bucket->Items[bucket->Count - 1], b) << "filed under its own keys, after the others";
        }
}

// Grouping is not transitive beyond what the steps build. B and C each show part of A: A ~ B
// and A ~ C, not B ~ C. B forms the group with A; C finds A grouped and joins. An item that
// matches members of two groups joins the first it tries, gathers its ungrouped matches into
// it, and never merges the two groups.
TEST(VideoPool, GroupsGrowThroughTheFirstMatchingGroup)
{
    for (const bool speed : {false, true}) {
        SCOPED_TRACE(speed);
        TVideoPoolRig r(VideoCriteria(3), speed);
        const TFilm a{.Seed = 1, .Duration = kLength};
        const TFilm b{.Seed = 1, .Duration = kLength, .Parts = {{101, 60000, kLength}}};
        const TFilm c{.Seed = 1, .Duration = kLength, .Parts = {{102, 0, 40000}}};
        TScanItem* ia = r.Add(&a);
        TScanItem* ib = r.Add(&b);
        TScanItem* ic = r.Add(&c);
        // Built once per item: with the key mask the grouping uses.
        const uint32_t mask = speed ? VideoSensitivityLevels[3].KeyMask : 0;
        Prepare(ib, mask);
        Prepare(ic, mask);
        ASSERT_FALSE(TScanFileVideo::CompareFrameHashes(r.Pool().Coherence, ic, ib, 3)) << "B and C differ";
        ASSERT_EQ(r.Place(ia, ia), nullptr);
        std::unique_ptr<TGroupBatch> batch = r.Place(ib, ib);
        ASSERT_NE(batch, nullptr);
        ASSERT_NE(GroupOf(ia), nullptr);
        EXPECT_EQ(GroupOf(ib), GroupOf(ia));
        batch = r.Place(ic, ic);
        ASSERT_NE(batch, nullptr);
        EXPECT_TRUE(Joined(*batch, ic));
        EXPECT_EQ(GroupOf(ic), GroupOf(ia));
        EXPECT_EQ(GroupOf(ia)->Count(), 3);

        // Two more groups of two, an ungrouped video, then one that shows a third of each.
        const TFilm f2{.Seed = 2, .Duration = kLength};
        const TFilm f3{.Seed = 3, .Duration = kLength};
        const TFilm f4{.Seed = 4, .Duration = kLength};
        const TFilm mixed{.Seed = 2, .Duration = kLength, .Parts = {{3, 34000, 67000}, {4, 67000, kLength}}};
        TScanItem* p = r.Add(&f2);
        r.Add(&f2);
        TScanItem* s = r.Add(&f3);
        TScanItem* t = r.Add(&f3);
        TScanItem* loose = r.Add(&f4);
        batch = r.Place(p, loose);
        ASSERT_NE(batch, nullptr);
        ASSERT_NE(batch->NewGroups, nullptr);
        EXPECT_EQ(batch->NewGroups->size(), 2u);
        EXPECT_EQ(batch->JoinedItems, nullptr) << "the new groups travel in the batch";
        ASSERT_EQ(GroupOf(loose), nullptr);
        TScanItem* x = r.Add(&mixed);
        batch = r.Place(x, x);
        ASSERT_NE(batch, nullptr);
        EXPECT_EQ(GroupOf(x), GroupOf(p)) << "the first group tried";
        EXPECT_EQ(GroupOf(loose), GroupOf(p)) << "gathered into it";
        EXPECT_TRUE(Joined(*batch, x));
        EXPECT_TRUE(Joined(*batch, loose));
        EXPECT_EQ(GroupOf(p)->Count(), 4);
        EXPECT_EQ(GroupOf(s)->Count(), 2) << "never merged";
        EXPECT_EQ(GroupOf(t), GroupOf(s));
        EXPECT_EQ(r.Pool().Groups.Count(), 3);
    }
}

// A batch in which nothing matches gives no batch: the scan receives nothing. An item without
// frames is passed over.
TEST(VideoPool, NothingMatchedGivesNoBatch)
{
    TVideoPoolRig r(VideoCriteria(3), true);
    const TFilm f1{.Seed = 21};
    const TFilm f2{.Seed = 22};
    TScanItem* a = r.Add(&f1);
    r.Add(&f2);
    TScanItem* empty = r.Add();
    EXPECT_EQ(r.Place(a, empty), nullptr);
    EXPECT_EQ(r.Pool().Groups.Count(), 0);
}

// The workers take the frames, the main thread groups each batch; the index goes with the last
// worker.
TEST(VideoPool, GroupsTheItemsOfEveryBatchAndEnds)
{
    TLiveLog log;
    TVideoPoolRig r(VideoCriteria(3), true, 3);
    TFilmTable table;
    std::vector<TScanItem*> copies[3];
    for (int i = 0; i < 12; ++i) {
        TScanItem* item = r.Add();
        table.Set(item, TFilm{.Seed = uint64_t(30 + i % 3), .Delay = 1000 * (i / 3)});
        copies[i % 3].push_back(item);
    }
    r.Pool().RetrieveData = table.Step();
    r.Pool().StartScan();
    ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
    for (const auto& family : copies) {
        ASSERT_NE(GroupOf(family[0]), nullptr);
        EXPECT_EQ(GroupOf(family[0])->Count(), 4);
        for (TScanItem* item : family) EXPECT_EQ(GroupOf(item), GroupOf(family[0]));
    }
    EXPECT_EQ(r.Pool().FrameHashIndex, nullptr);
    EXPECT_EQ(log.With(QStringLiteral("Starting GP(2) Scan. 12 files to scan. 3 thread(s) started.")).size(), 1);
    EXPECT_EQ(log.With(QStringLiteral("Ending GP(2) Scan.")).size(), 1);
}

// The groups, their masters and the duplicates' volume do not hang on which worker ends first:
// a run whose first video ends last shows what a run of one worker shows.
TEST(VideoPool, TheOrderWorkersEndInChangesNoGroupNorMaster)
{
    const auto run = [](int32_t workers) {
        TVideoPoolRig r(VideoCriteria(3), true, workers);
        TFilmTable table;
        for (int i = 0; i < 15; ++i) {
            // Sizes all differ: another master would change the duplicates' volume too.
            TScanItem* item = r.AddNumbered(QStringLiteral("/vid"), QStringLiteral("v%1.mp4"), 1000000 + uint64_t(i));
            table.Set(item, TFilm{.Seed = uint64_t(50 + i % 3), .Delay = 1000 * (i / 3)});
        }
        TFirstBatchLast order;
        return RunShown(r, table.Step(), workers > 1 ? &order : nullptr);
    };
    ExpectShownAlike(run(1), run(3), 3);
}

// The build that compares no video content starts no worker; the pool must still end, or the
// search would never end.
TEST(VideoPool, WithoutContentComparisonThePoolEndsAtOnce)
{
    TVideoPoolRig r(VideoCriteria(3), true);
    TFilmTable table;
    TScanItem* a = r.Add();
    TScanItem* b = r.Add();
    table.Set(a, TFilm{});
    table.Set(b, TFilm{});
    r.Pool().RetrieveData = table.Step();
    r.Pool().ComparesContent = false;
    r.Pool().StartScan();
    EXPECT_EQ(r.Pool().GetStatus(), TScanSStatus::Ended);
    EXPECT_FALSE(r.Pool().HasRunningWorkers());
    EXPECT_EQ(r.Pool().FrameHashIndex, nullptr);
    EXPECT_EQ(r.Pool().Groups.Count(), 0);
}

// A worker that dies in an item is replaced with the same index while the pool runs, and the
// search still groups everything; while the pool is stopping nothing replaces it.
TEST(VideoPool, ACrashedWorkerIsReplacedOnlyWhileRunning)
{
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping);
        TLiveLog log;
        TVideoPoolRig r(VideoCriteria(3), false, 1);
        TFilmTable table;
        std::vector<TScanItem*> items;
        for (int i = 0; i < 4; ++i) {
            items.push_back(r.Add());
            table.Set(items.back(), TFilm{.Seed = 40});
        }
        std::atomic<bool> crashed{false};
        std::atomic<bool> release{!stopping};
        const TVideoItemStep step = table.Step();
        r.Pool().RetrieveData = [&](TScanFileVideoTh& worker, TScanItem* item) {
            if (!crashed.exchange(true)) {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                throw 7; // no exception of ours: the worker dies
            }
            step(worker, item);
        };
        r.Pool().StartScan();
        if (stopping) {
            ASSERT_TRUE(r.WaitFor([&] { return crashed.load(); }));
            r.Pool().Stop();
            release = true;
        }
        ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
        const QStringList restarts = log.With(QStringLiteral("Restarting new thread to replace thread crash"));
        if (stopping) {
            EXPECT_TRUE(restarts.isEmpty());
            EXPECT_EQ(r.Pool().GetStatus(), TScanSStatus::Aboarted);
            continue;
        }
        ASSERT_EQ(restarts.size(), 1);
        EXPECT_TRUE(restarts[0].contains(QStringLiteral("ThreadIndex:0 "))) << restarts[0].toStdString();
        EXPECT_EQ(log.With(QStringLiteral("Thread crash!")).size(), 1);
        // The item it died in is handed out no more; the rest form the group.
        EXPECT_EQ(GroupOf(items[0]), nullptr);
        ASSERT_NE(GroupOf(items[1]), nullptr);
        EXPECT_EQ(GroupOf(items[1])->Count(), 3);
    }
}

// Workers pause only between items; the pool reaches Pause once every worker has paused, goes
// on when resumed, and a stop wakes paused workers and ends the pool.
TEST(VideoPool, PauseResumeAndStop)
{
    for (const bool stopWhilePaused : {false, true}) {
        SCOPED_TRACE(stopWhilePaused);
        TVideoPoolRig r(VideoCriteria(3), false, 2);
        TFilmTable table;
        std::vector<TScanItem*> items;
        for (int i = 0; i < 12; ++i) {
            items.push_back(r.Add());
            table.Set(items.back(), TFilm{.Seed = 50});
        }
        std::atomic<int> inside{0};
        std::atomic<bool> open{false};
        const TVideoItemStep step = table.Step();
        r.Pool().RetrieveData = [&](TScanFileVideoTh& worker, TScanItem* item) {
            ++inside;
            while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            step(worker, item);
        };
        TScanFileVideo& pool = r.Pool();
        pool.StartScan();
        ASSERT_TRUE(r.WaitFor([&] { return inside == 2; }));
        ASSERT_TRUE(pool.Pause());
        EXPECT_FALSE(pool.Pause()) << "already pausing";
        EXPECT_FALSE(pool.Resume()) << "not paused yet";
        open = true;
        ASSERT_TRUE(r.WaitFor([&] { return pool.GetStatus() == TScanSStatus::Pause; }));
        if (stopWhilePaused) {
            pool.Stop();
            ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
            EXPECT_EQ(pool.GetStatus(), TScanSStatus::Aboarted);
            continue;
        }
        ASSERT_TRUE(pool.Resume());
        ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
        ASSERT_NE(GroupOf(items[0]), nullptr);
        EXPECT_EQ(GroupOf(items[0])->Count(), 12);
    }
}

// Workers still working or waiting for their grouping end with the scan that goes away.
TEST(VideoPool, DestroyingARunningPoolStopsItsWorkers)
{
    TVideoPoolRig r(VideoCriteria(3), false, 3);
    TFilmTable table;
    for (int i = 0; i < 60; ++i) table.Set(r.Add(), TFilm{.Seed = uint64_t(60 + i % 10)});
    r.Pool().RetrieveData = table.Step();
    r.Pool().StartScan();
    // A moment for the workers to start; started or not, the scan's end must stop them.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r.Rig.Scan.reset();
    SUCCEED();
}
