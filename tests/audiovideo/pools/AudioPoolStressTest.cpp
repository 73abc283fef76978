// The audio pool under load: eight workers decode through a back end that takes each file's
// words from a table, while the main thread groups and a driver pauses, resumes and stops the
// pool at seeded moments.
#include "../../scan/ItemRig.h"
#include "support/FileKinds.h"
#include "support/MediaPoolRig.h"
#include "audiovideo/pools/ScanFileAudio.h"
#include "metadata/FileKind.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <random>

namespace {

// Fewer in the sanitizer build, each family still whole.
constexpr int kItems = kSanitized ? 500 : 5000;
constexpr int kFamily = 5;
constexpr int kFamilies = kItems / kFamily;
constexpr int kWorkers = 8;

// Twenty-four unrelated words for a family; no two families come near each other.
std::array<uint32_t, 24> FamilyWords(uint64_t family)
{
    std::array<uint32_t, 24> w{};
    uint64_t z = family * 0x9E3779B97F4A7C15ull + 12345;
    for (auto& word : w) {
        z ^= z << 13;
        z ^= z >> 7;
        z ^= z << 17;
        word = uint32_t(z >> 16);
    }
    return w;
}

// The file tNNNNN.mp3 is a minute of the sound of family familyOf(NNNNN); with `around`, its
// words are written inside around(NNNNN, write).
TAudioBackEnds TableBackEnds(std::function<uint64_t(int index)> familyOf,
                             std::function<void(int index, const std::function<void()>& write)> around = {})
{
    TAudioBackEnds ends;
    ends.Ffmpeg = [familyOf, around](TAudioStreamInfo& info, const QString& path, const QString&, uint32_t* words,
                                     bool) {
        const int index = path.section(QLatin1Char('/'), -1).mid(1, 5).toInt();
        info.Duration = 60000;
        info.DurationAfterSilence = 59800;
        info.SampleRate = 44100;
        info.Channels = 2;
        info.BitRate = 128000;
        if (!words) return;
        const auto write = [&] {
            const auto w = FamilyWords(familyOf(index));
            std::copy(w.begin(), w.end(), words);
        };
        if (around) around(index, write);
        else write();
    };
    return ends;
}

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

TSearchCriteria Criteria()
{
    TSearchCriteria c = RigCriteria(smMediaSimilarContent);
    c.bAudios = 1;
    c.Sensibility = 3;
    return c;
}

// A search whose audio pool is the real one, with its workers and a table store of its own,
// over files of the test folder.
class TAudioRig {
public:
    explicit TAudioRig(int32_t workers)
        : Rig(Criteria(), Parameters(workers), 1, TRigPools::Test,
              [](TScan& scan, uint8_t type, const TDiskGroups& groups) -> std::unique_ptr<TGroupPool> {
                  if (type != 3) return nullptr;
                  return std::make_unique<TScanFileAudio>(scan, type, groups);
              },
              {}, Services(Store)),
          Pool(static_cast<TScanFileAudio&>(*Rig.Pools[3]))
    {
        Pool.Devices[0]->ThreadLimit = workers;
    }
    bool Ended()
    {
        std::lock_guard<std::recursive_mutex> guard(Rig.Scan->Lock);
        return Pool.GetStatus() != TScanSStatus::WaitingRun && !Pool.HasRunningWorkers();
    }

    TFakeRowStore Store;
    TItemRig Rig;
    TScanFileAudio& Pool;

private:
    static TScanParameters Parameters(int32_t workers)
    {
        TScanParameters p;
        p.NumMaxThread = workers;
        return p;
    }
    static TScanServices Services(TFakeRowStore& store)
    {
        TScanServices services;
        services.RowStore = std::make_shared<TItemRowStoreLink>(&store);
        services.FileKinds = SoundKinds();
        return services;
    }
};

} // namespace

// Every run ends, a stopped one as Aboarted; no item stands in two groups; a run that was not
// stopped groups every family whole.
TEST(AudioPoolStress, RandomPausesResumesAndStops)
{
    settings::SetDefaultSettings(true); // the table serves as FFmpeg, which must be on
    for (const uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        const bool stopIt = seed == 2;
        TAudioRig a(kWorkers);
        TItemRig& rig = a.Rig;
        TScanFileAudio& pool = a.Pool;
        const uint64_t salt = uint64_t(seed) * 7919;
        pool.BackEnds = TableBackEnds([salt](int index) { return uint64_t(index % kFamilies) + salt; });
        std::vector<std::vector<TScanItem*>> families(kFamilies);
        for (int i = 0; i < kItems; ++i) {
            const QString name = QStringLiteral("t%1.mp3").arg(i, 5, 10, QLatin1Char('0'));
            families[size_t(i % kFamilies)].push_back(rig.AddFile(3, name, name.toUtf8()));
        }
        const auto ended = [&] { return a.Ended(); };

        pool.StartScan();
        bool stopped = false;
        ASSERT_TRUE(DriveAtRandom(pool, ended, stopIt, stopped)) << "seed " << seed;

        std::map<const TScanItem*, const TGroupItems*> seen;
        for (int32_t g = 0; g < pool.Groups.Count(); ++g) {
            const TGroupItems* group = pool.Groups.Get(g);
            for (const TScanItem* item : group->Items) {
                EXPECT_TRUE(seen.emplace(item, group).second) << "an item in two groups, seed " << seed;
                EXPECT_EQ(GroupOf(item), group) << "seed " << seed;
            }
        }
        if (stopped) {
            EXPECT_EQ(pool.GetStatus(), TScanSStatus::Aboarted) << "seed " << seed;
            continue;
        }
        EXPECT_EQ(pool.Groups.Count(), kFamilies) << "seed " << seed;
        for (const auto& family : families) {
            const TGroupItems* group = GroupOf(family[0]);
            ASSERT_NE(group, nullptr) << "seed " << seed;
            EXPECT_EQ(group->Count(), kFamily) << "seed " << seed;
            for (const TScanItem* item : family) EXPECT_EQ(GroupOf(item), group) << "seed " << seed;
        }
    }
    settings::SetDefaultSettings(true);
}

// The groups, their masters and the duplicates' volume do not hang on which worker ends first:
// a run whose first batch ends last shows what a run of one worker shows.
TEST(AudioPool, TheOrderWorkersEndInChangesNoGroupNorMaster)
{
    settings::SetDefaultSettings(true); // the back end serves as FFmpeg, which must be on
    constexpr int kCount = 60;
    const auto run = [](int32_t workers) {
        TAudioRig a(workers);
        // The first batch: the workers' share of the list, at most 15 sounds.
        const int32_t firstLast = std::min(15, kCount / workers) - 1;
        TFirstBatchLast order;
        a.Pool.BackEnds = TableBackEnds([](int index) { return uint64_t(index % 6) + 4242; },
                                        [&](int index, const std::function<void()>& write) {
                                            if (workers > 1) order.Around(index, firstLast, kCount, write);
                                            else write();
                                        });
        for (int i = 0; i < kCount; ++i) {
            // Sizes all differ: another master would change the duplicates' volume too.
            const QString name = QStringLiteral("t%1.mp3").arg(i, 5, 10, QLatin1Char('0'));
            a.Rig.AddFile(3, name, QByteArray(100 + i, 'x'));
        }
        a.Pool.StartScan();
        EXPECT_TRUE(ServeUntil([&] { return a.Ended(); }));
        EXPECT_EQ(order.Held.load(), workers > 1);
        return GroupsShown(a.Pool);
    };
    ExpectShownAlike(run(1), run(3), 6);
    settings::SetDefaultSettings(true);
}
