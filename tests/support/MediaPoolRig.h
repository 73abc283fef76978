#pragma once
// A search whose pool of one media type is the real one, over made-up items: what the rigs of
// the image, video and audio pools share.
#include "../scan/ItemRig.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "support/FirstBatchLast.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <string>
#include <vector>

// Serves the workers' synchronous calls and the scan's messages until done() holds; false
// when it never did (a hang).
template <class Predicate>
bool ServeUntil(Predicate done)
{
    const uint64_t until = MonotonicMs() + kHangMs;
    while (MonotonicMs() < until) {
        QCoreApplication::sendPostedEvents();
        if (done()) return true;
        ServeSynchronizeFor([] { return false; }, 1);
    }
    return false;
}

// Pauses, resumes and (with stopIt) stops the pool at random moments until ended() holds; a
// pause that came last is then lifted so that the run can end. False when it never ended;
// stopped tells whether it was stopped.
template <class TPool, class Ended>
bool DriveAtRandom(TPool& pool, Ended ended, bool stopIt, bool& stopped)
{
    const uint64_t stopAt = MonotonicMs() + 20 + random() % 200;
    stopped = false;
    const bool endedFirst = ServeUntil(
        [&] {
            if (ended()) return true;
            switch (random() % 40) {
            case 0: pool.Pause(); break;
            case 1:
            case 2: pool.Resume(); break;
            default: break;
            }
            if (stopIt && !stopped && MonotonicMs() >= stopAt) {
                pool.Stop();
                stopped = true;
            }
            return false;
        });
    return endedFirst || ServeUntil([&] {
               pool.Resume();
               return ended();
           });
}

// What the grid shows of a pool's groups, in the order they were made: each group's file names,
// master first, and the volume of the duplicates (the files less the masters).
struct TGroupsShown {
    std::vector<std::vector<std::string>> Groups;
    uint64_t DuplicatesVolume = 0;
};

inline TGroupsShown GroupsShown(const TGroupPool& pool)
{
    TGroupsShown shown;
    for (int32_t g = 0; g < pool.Groups.Count(); ++g) {
        const TGroupItems* group = pool.Groups.Get(g);
        std::vector<std::string> names;
        for (const TScanItem* item : group->Items) names.push_back(item->FileName->toStdString());
        shown.Groups.push_back(names);
        shown.DuplicatesVolume += group->TotalSize - group->Items.front()->Size;
    }
    return shown;
}

// The same groups, in the same order, with the same masters and duplicates' volume.
inline void ExpectShownAlike(const TGroupsShown& first, const TGroupsShown& second, size_t groups)
{
    ASSERT_EQ(first.Groups.size(), groups);
    EXPECT_EQ(second.Groups, first.Groups);
    EXPECT_EQ(second.DuplicatesVolume, first.DuplicatesVolume);
}

// Runs the rig's pool to its end with the content step, each analysis through the order when
// there is one; what it then shows.
template <class TRig, class TStep>
TGroupsShown RunShown(TRig& r, const TStep& step, TFirstBatchLast* order)
{
    r.Pool().RetrieveData = [&step, order](auto& worker, TScanItem* item) {
        if (order) order->Around(worker, item, [&] { step(worker, item); });
        else step(worker, item);
    };
    r.Pool().StartScan();
    EXPECT_TRUE(r.WaitFor([&] { return r.Ended(); }));
    if (order) {
        EXPECT_TRUE(order->Held.load()) << "the first item was let go before the others ended";
    }
    return GroupsShown(r.Pool());
}

template <class TPool, uint8_t Type>
class TMediaPoolRig {
public:
    // services: what the search is made with.
    TMediaPoolRig(const TSearchCriteria& criteria, bool speedSwitch, int32_t workers,
                  const TScanServices& services = {})
        : Rig(criteria, Parameters(speedSwitch, workers), 1, TRigPools::Test,
              [](TScan& scan, uint8_t type, const TDiskGroups& groups) -> std::unique_ptr<TGroupPool> {
                  if (type != Type) return nullptr;
                  return std::make_unique<TPool>(scan, type, groups);
              },
              {}, services)
    {
    }

    TPool& Pool() { return static_cast<TPool&>(*Rig.Pools[Type]); }

    // An item of the folder, named by the pattern and the count of items made so far.
    TScanItem* AddNumbered(const QString& folder, const QString& pattern, uint64_t size)
    {
        return Rig.AddRecord(Type, folder, pattern.arg(mCount++), size);
    }

    // The range of consecutive items of the sub-pool, from first to last.
    TBatchRequest Range(const TScanItem* first, const TScanItem* last)
    {
        const auto& items = Pool().Devices[0]->Items;
        TBatchRequest range;
        range.Items = &items;
        range.Device = Pool().Devices[0].get();
        range.First = int32_t(std::find(items.begin(), items.end(), first) - items.begin());
        range.Last = int32_t(std::find(items.begin(), items.end(), last) - items.begin());
        return range;
    }
    // Groups the sub-pool's items first to last as one worker batch would.
    std::unique_ptr<TGroupBatch> Place(const TScanItem* first, const TScanItem* last)
    {
        return Pool().ManageItems(Range(first, last));
    }

    // Serves the workers' synchronous calls and the scan's messages until done() holds.
    template <class Predicate>
    bool WaitFor(Predicate done)
    {
        return ServeUntil(done);
    }
    bool Ended()
    {
        std::lock_guard<std::recursive_mutex> guard(Rig.Scan->Lock);
        return Pool().GetStatus() != TScanSStatus::WaitingRun && !Pool().HasRunningWorkers();
    }

    TItemRig Rig;

private:
    static TScanParameters Parameters(bool speedSwitch, int32_t workers)
    {
        TScanParameters p;
        p.SpeedVsAccuracy = speedSwitch ? 1 : 0;
        p.NumMaxThread = workers;
        return p;
    }

    int mCount = 0;
};
