/*
 * Checks how a pool hands its items out to workers, in two ways. For identical items, MergeAndSort
 * gathers the sub-pools' items into one list, largest first, and GetRanges then gives each caller
 * inclusive index ranges of items with equal keys. For similar media, ProcessDevices gives batches
 * of neighbouring items straight from the sub-pools. In both, a worker reuses one request object,
 * which holds its place in a sub-pool from call to call, and HandedOut, WorkingThreads and
 * DeviceStatus record the state its requests leave behind.
 */
#include "ItemRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using TRanges = std::vector<std::pair<int32_t, int32_t>>;

// One of the two flags is set in either case, so the pool has a key to form runs by; the criteria
// with neither added give KeyMode pmNone, as WithoutAKeyEverythingIsOneRange asserts.
TSearchCriteria Identical(bool content)
{
    TSearchCriteria c = RigCriteria(smIdentical);
    c.bSameContent = content;
    if (!content) c.bSameFileSize = 1; // the size key all the same
    return c;
}

// Items of the given sizes, in this order, on sub-pool 0 of the type's pool.
void AddSizes(TItemRig& rig, int type, const std::vector<uint64_t>& sizes, int32_t device = 0)
{
    // Restarts at 0 in each call, so a name is unique only if a sub-pool is filled by a single
    // call; the device number keeps the sub-pools' names apart.
    int n = 0;
    for (uint64_t size : sizes)
        rig.AddRecord(type, QStringLiteral("/d"), QStringLiteral("f%1-%2").arg(device).arg(n++), size, 1000, device);
}

TEST(WorkDistribution, RangesOfEqualKeys)
{
    const uint64_t MiB = 1 << 20;
    const struct {
        const char* Name;
        bool Content;
        std::vector<uint64_t> Sizes;
        TRanges Ranges;
        // Items consumed by the first request, singles included. In the first case index 2 (size
        // 6) and index 6 (size 4) are in no range, yet all 7 count as handed out.
        int32_t Count;
    } cases[] = {
        {"runs of one give no range", true, {7, 7, 6, 5, 5, 5, 4}, {{0, 1}, {3, 5}}, 7},
        {"a last single item is consumed", true, {7, 7, 6}, {{0, 1}}, 3},
        {"one item: consumed, no range", true, {7}, {}, 1},
        {"small files: 150 items", true, std::vector<uint64_t>(200, 1000), {{0, 199}}, 200},
        {"2 MiB files: 50 items", true, {}, {}, 0},
        {"without content: 150 items whatever the size", false, {}, {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> sizes = c.Sizes;
        TRanges expected = c.Ranges;
        int32_t count = c.Count;
        // An empty list marks the two generated cases, whose Ranges and Count are filled in here
        // as well. The sizes run from 2 MiB + 1000 down to 2 MiB + 901, already largest first, so
        // sorting leaves the indices as they are.
        if (sizes.empty()) {
            // Pairs of equal sizes, 2 MiB and up, each pair its own run.
            for (uint64_t i = 0; i < 100; ++i) sizes.insert(sizes.end(), 2, 2 * MiB + 1000 - i);
            // Both limits are even, so no pair is cut: 50 items make 25 ranges, 150 make 75. A run
            // itself is not cut at the limit, as the 200 equal small files in one range show.
            const int32_t limit = c.Content ? 50 : 150;
            for (int32_t a = 0; a < limit; a += 2) expected.emplace_back(a, a + 1);
            count = limit;
        }
        TItemRig rig(Identical(c.Content));
        TGroupPool& pool = *rig.Pools[0];
        AddSizes(rig, 0, sizes);
        pool.MergeAndSort();
        TRangesRequest request;
        ASSERT_TRUE(pool.GetRanges(request)) << c.Name;
        EXPECT_EQ(request.Ranges, expected) << c.Name;
        EXPECT_EQ(request.Count, count) << c.Name;
        TGroopPoolDevice& device = *pool.Devices[0];
        EXPECT_EQ(device.WorkingThreads, 1) << c.Name;
        // Status 2 means the list is used up, which the very request that takes the last item
        // already sets. With 50 of 200 items taken it is still 0.
        EXPECT_EQ(device.DeviceStatus, count == int32_t(sizes.size()) ? 2 : 0) << c.Name;
        // The worker comes back until it has nothing left, then gives up its place.
        int32_t handed = count;
        while (pool.GetRanges(request)) handed += request.Count;
        // For the 2 MiB files this adds up four requests of 50; the fifth returns false, clears
        // request.Device and lowers WorkingThreads to 0.
        EXPECT_EQ(handed, int32_t(sizes.size())) << c.Name;
        EXPECT_EQ(device.HandedOut, int32_t(sizes.size())) << c.Name;
        EXPECT_EQ(device.WorkingThreads, 0) << c.Name;
        EXPECT_EQ(request.Device, nullptr) << c.Name;
    }
}

TEST(WorkDistribution, WithoutAKeyEverythingIsOneRange)
{
    TSearchCriteria criteria = RigCriteria(smIdentical);
    TItemRig rig(criteria);
    TGroupPool& pool = *rig.Pools[0];
    ASSERT_EQ(pool.KeyMode, pmNone);
    AddSizes(rig, 0, {1, 2, 3, 4, 5});
    pool.MergeAndSort();
    TRangesRequest request;
    ASSERT_TRUE(pool.GetRanges(request));
    // Five different sizes still share one range: without a key nothing tells the items apart at
    // this stage, so all of them have to be compared with each other.
    EXPECT_EQ(request.Ranges, (TRanges{{0, 4}}));
}

TEST(WorkDistribution, MergeIntoTheSubPoolWithTheSmallestLimit)
{
    TItemRig rig(Identical(true), {}, 3);
    TGroupPool& pool = *rig.Pools[0];
    // Sub-pools 1 and 2 tie for the smallest limit, and the later one receives the items.
    const int32_t limits[] = {2, 1, 1};
    for (int i = 0; i < 3; ++i) pool.Devices[size_t(i)]->ThreadLimit = limits[i];
    AddSizes(rig, 0, {5}, 0);
    AddSizes(rig, 0, {9}, 1);
    AddSizes(rig, 0, {7}, 2);
    pool.MergeAndSort();
    EXPECT_TRUE(pool.Devices[0]->Items.empty());
    EXPECT_TRUE(pool.Devices[1]->Items.empty());
    std::vector<uint64_t> order;
    for (const TScanItem* item : pool.Devices[2]->Items) order.push_back(item->Size);
    EXPECT_EQ(order, (std::vector<uint64_t>{9, 7, 5}));
    EXPECT_EQ(pool.Devices[2]->Items[0]->Device, pool.Devices[1].get()) << "items keep their own sub-pool";

    // Only the merged sub-pool's limit of workers find work; the others end at once.
    TRangesRequest first, second;
    // The sizes 9, 7 and 5 form no range, but the request still returns true because it consumed
    // items. A caller must therefore not take an empty Ranges for the end.
    EXPECT_TRUE(pool.GetRanges(first));
    EXPECT_FALSE(pool.GetRanges(second));
    EXPECT_EQ(pool.Devices[0]->DeviceStatus, 2) << "an empty sub-pool is exhausted at the first request";
}

TEST(WorkDistribution, ContentBatches)
{
    // The image cap in bytes; a twentieth of it, 5000000, is the share above which an image goes
    // alone. An image of exactly 5000000 still joins its neighbours in {3, 5}, while 5000001 at
    // index 2 does not.
    const uint64_t big = 100000000;
    const struct {
        const char* Name;
        int Type;
        int32_t Limit;
        std::vector<uint64_t> Sizes;
        // Inclusive first and last indices, in the order of adding, since MergeAndSort is not
        // called here. With 4 places the batch size follows the items left: 10 / 4 and 8 / 4 give
        // two, 6 / 4 gives one, and it never falls below one.
        std::vector<std::pair<int32_t, int32_t>> Batches;
    } cases[] = {
        {"a video batch holds one item", 2, 1, {1, 1, 1}, {{0, 0}, {1, 1}, {2, 2}}},
        {"an image larger than the cap goes alone", 1, 1, {big + 1, 1, 1}, {{0, 0}, {1, 2}}},
        {"an image above its share of a batch goes alone, and ends the batch before it", 1, 1,
         {1, 1, big / 20 + 1, 1, big / 20, 1}, {{0, 1}, {2, 2}, {3, 5}}},
        {"10 images over 4 places: two at a time", 1, 4, std::vector<uint64_t>(10, 1),
         {{0, 1}, {2, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}},
        {"audio: at most 15", 3, 1, std::vector<uint64_t>(20, 1), {{0, 14}, {15, 19}}},
    };
    for (const auto& c : cases) {
        TItemRig rig(RigCriteria(smMediaSimilarContent));
        TGroupPool& pool = *rig.Pools[c.Type];
        pool.Devices[0]->ThreadLimit = c.Limit;
        AddSizes(rig, c.Type, c.Sizes);
        TBatchRequest request;
        std::vector<std::pair<int32_t, int32_t>> batches;
        // A null Items is the only sign of the end; the call that sets it also gives up the
        // worker's place, hence the zero WorkingThreads below.
        for (pool.ProcessDevices(request); request.Items; pool.ProcessDevices(request))
            batches.emplace_back(request.First, request.Last);
        EXPECT_EQ(batches, c.Batches) << c.Name;
        EXPECT_EQ(pool.Devices[0]->HandedOut, int32_t(c.Sizes.size())) << c.Name;
        EXPECT_EQ(pool.Devices[0]->WorkingThreads, 0) << c.Name;
    }
}

TEST(WorkDistribution, WorkersSpreadOverTheLeastLoadedSubPools)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent), {}, 3);
    TGroupPool& pool = *rig.Pools[1];
    for (auto& device : pool.Devices) device->ThreadLimit = 1;
    AddSizes(rig, 1, {1, 1, 1, 1}, 1);
    AddSizes(rig, 1, {1, 1, 1, 1}, 2);
    // Sub-pool 0 holds nothing: never a candidate. 1 and 2 tie: the first wins.
    TBatchRequest a, b, c;
    pool.ProcessDevices(a);
    EXPECT_EQ(a.Device, pool.Devices[1].get());
    EXPECT_EQ(pool.Devices[0]->DeviceStatus, 0) << "an empty sub-pool is left alone by the least-loaded choice";
    pool.ProcessDevices(b);
    EXPECT_EQ(b.Device, pool.Devices[2].get()) << "sub-pool 1 is at its limit";
    // With no place free anywhere, this request also marks the empty sub-pool 0 as exhausted,
    // which the first request had left at status 0.
    pool.ProcessDevices(c);
    EXPECT_EQ(c.Items, nullptr) << "every place taken";
    EXPECT_EQ(pool.Devices[0]->DeviceStatus, 2);

    // A worker whose sub-pool runs dry leaves it in the same request that finds it no other.
    while (a.Device == pool.Devices[1].get()) pool.ProcessDevices(a);
    EXPECT_EQ(pool.Devices[1]->WorkingThreads, 0);
    EXPECT_EQ(a.Items, nullptr) << "sub-pool 2 is full";
}

// Workers side by side: every item reaches exactly one worker, and no sub-pool ever has more
// workers than its limit.
TEST(WorkDistribution, ThreadedHandOut)
{
    constexpr int kWorkers = 8;
    for (const bool ranges : {true, false}) {
        TItemRig rig(ranges ? Identical(true) : RigCriteria(smMediaSimilarContent), {}, 3);
        TGroupPool& pool = *rig.Pools[ranges ? 0 : 1];
        // Six places for eight workers, so some find none and end at once. In the ranges pass the
        // merge leaves all items in sub-pool 2, with its limit of 1.
        const int32_t limits[] = {3, 2, 1};
        for (int d = 0; d < 3; ++d) {
            pool.Devices[size_t(d)]->ThreadLimit = limits[d];
            std::vector<uint64_t> sizes;
            // Each size occurs exactly twice (1, 1, 2, 2 up to 750), and the offset per sub-pool
            // keeps the sizes apart after the merge. A single item would be consumed without being
            // in a range, and would then be counted as wrong below.
            for (uint64_t i = 0; i < 1500; ++i) sizes.push_back(1 + i / 2 + uint64_t(d) * 100000);
            AddSizes(rig, ranges ? 0 : 1, sizes, d);
        }
        // Has to come before the marks are set up, since it moves items between the lists whose
        // lengths size them.
        if (ranges) pool.MergeAndSort();
        std::map<const std::vector<TScanItem*>*, std::vector<std::atomic<int>>> seen;
        // Every list gets its entry before the threads start, so the workers only look entries up
        // and never change the map itself; the marks are atomic, so they need no lock.
        for (auto& device : pool.Devices) seen[&device->Items] = std::vector<std::atomic<int>>(device->Items.size());
        std::atomic<bool> overLimit{false};
        auto checkLimits = [&] {
            for (auto& device : pool.Devices) {
                // Other workers change the count while this one reads it, so it is read under the
                // sub-pool's own lock. A negative count would mean a place given up twice.
                std::lock_guard<std::mutex> guard(device->Lock);
                if (device->WorkingThreads > device->ThreadLimit || device->WorkingThreads < 0) overLimit = true;
            }
        };
        auto work = [&] {
            if (ranges) {
                TRangesRequest request;
                while (pool.GetRanges(request)) {
                    for (const auto& [first, last] : request.Ranges)
                        for (int32_t i = first; i <= last; ++i) ++seen.at(request.Items)[size_t(i)];
                    checkLimits();
                }
            } else {
                TBatchRequest request;
                for (pool.ProcessDevices(request); request.Items; pool.ProcessDevices(request)) {
                    for (int32_t i = request.First; i <= request.Last; ++i) ++seen.at(request.Items)[size_t(i)];
                    checkLimits();
                }
            }
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < kWorkers; ++i) threads.emplace_back(work);
        // Everything below reads the results without locks, which is sound only after all workers
        // have ended.
        for (auto& t : threads) t.join();
        EXPECT_FALSE(overLimit) << ranges;
        int64_t handedOut = 0, total = 0;
        pool.AddProgress(handedOut, total);
        EXPECT_EQ(handedOut, 4500) << ranges;
        EXPECT_EQ(total, 4500) << ranges;
        // Counts items never handed out (0) as well as those handed out twice or more.
        int wrong = 0;
        for (auto& [items, marks] : seen)
            for (auto& mark : marks) wrong += mark.load() != 1;
        EXPECT_EQ(wrong, 0) << ranges;
        for (auto& device : pool.Devices) EXPECT_EQ(device->WorkingThreads, 0) << ranges;
    }
}

} // namespace

TEST(WorkDistribution, LargestFirstAndEqualSizesInTheirOrder)
{
    TItemRig rig(Identical(true));
    // The names carry the order of adding: mid(3) below cuts "f0-" from "f0-11" and leaves 11.
    // This holds only for a device number of one digit.
    TGroupPool& pool = *rig.Pools[0];
    // Sizes that differ in every 16-bit part, and runs of one size spread over the list.
    const std::vector<uint64_t> sizes = {65536, 1,         1ull << 40, 65535,      65536, (1ull << 40) + 1,
                                         1,     1ull << 32, 65535,      1ull << 40, 70000, 1};
    AddSizes(rig, 0, sizes);
    pool.MergeAndSort();
    std::vector<std::pair<uint64_t, int>> order;
    for (const TScanItem* item : pool.Devices[0]->Items)
        order.emplace_back(item->Size, item->FileName->mid(3).toInt());
    // Largest first; for one size, the order of adding.
    std::vector<std::pair<uint64_t, int>> expected;
    for (int i = 0; i < int(sizes.size()); ++i) expected.emplace_back(sizes[size_t(i)], i);
    // The comparison looks at the size alone, and the stable sort keeps the order of adding among
    // equals: size 1 must come out as 1, 6, 11.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    EXPECT_EQ(order, expected);
}
