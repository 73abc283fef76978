#include "ImagePoolRig.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

#if defined(__SANITIZE_THREAD__)
#define SORVANE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SORVANE_UNDER_TSAN 1
#endif
#endif

// The full load under the thread sanitizer; a smaller one keeps the other builds quick.
#ifdef SORVANE_UNDER_TSAN
constexpr int kItems = 50000;
#else
constexpr int kItems = 5000;
#endif
constexpr int kFamily = 5;
constexpr int kWorkers = 8;

} // namespace

// Pauses, resumes and a stop at random moments while eight workers hash and the main thread
// groups: every run ends, a stopped one as Aboarted; no item stands in two groups, and a run
// that was not stopped places every item, each family in one group of its own.
TEST(ImagePoolStress, RandomPausesResumesAndStops)
{
    for (const uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        const bool stopIt = seed == 2;
        TImagePoolRig r(ImageCriteria(5), true, kWorkers);
        TSignatureTable table;
        std::vector<std::vector<TScanItem*>> families(kItems / kFamily);
        for (int i = 0; i < kItems; ++i) {
            TScanItem* item = r.Add();
            table.Set(item, RandomSignature(uint64_t(i % (kItems / kFamily)) + 77 * seed));
            families[size_t(i % (kItems / kFamily))].push_back(item);
        }
        TScanFileImage& pool = r.Pool();
        pool.RetrieveData = table.Step();
        pool.StartScan();
        bool stopped = false;
        ASSERT_TRUE(DriveAtRandom(pool, [&] { return r.Ended(); }, stopIt, stopped)) << "seed " << seed;

        std::map<const TScanItem*, const TGroupItems*> seen;
        for (int32_t g = 0; g < pool.Groups.Count(); ++g) {
            const TGroupItems* group = pool.Groups.Get(g);
            for (const TScanItem* item : group->Items) {
                EXPECT_TRUE(seen.emplace(item, group).second) << "an item in two groups, seed " << seed;
                EXPECT_EQ(item->GridState->Group, group);
            }
        }
        if (stopped) {
            EXPECT_EQ(pool.GetStatus(), TScanSStatus::Aboarted) << "seed " << seed;
            continue;
        }
        // A pause asked after the last item was handed out finds no pause point: the run
        // ends from Pausing.
        EXPECT_TRUE(pool.GetStatus() == TScanSStatus::Run || pool.GetStatus() == TScanSStatus::Pausing)
            << "seed " << seed;
        EXPECT_EQ(pool.Groups.Count(), kItems / kFamily) << "seed " << seed;
        for (const auto& family : families) {
            const TGroupItems* group = family[0]->GridState ? family[0]->GridState->Group : nullptr;
            ASSERT_NE(group, nullptr) << "seed " << seed;
            EXPECT_EQ(group->Count(), kFamily) << "seed " << seed;
            for (const TScanItem* item : family) EXPECT_EQ(item->GridState->Group, group);
        }
    }
}
