#include "ImagePoolRig.h"

#include "foundation/Crashfiles.h"
#include "platform/ProcFs.h"
#include "scan/ScanPageInfo.h"
#include "settings/Settings.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

namespace {

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

// The count of an "Ending thread" record.
int Treated(const QString& record)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(\\d+) items treated\\.")).match(record);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Families of identical signatures, far from each other; every item's signature in the table.
std::vector<std::vector<TScanItem*>> AddFamilies(TImagePoolRig& r, TSignatureTable& table, int families, int size)
{
    std::vector<std::vector<TScanItem*>> result(static_cast<size_t>(families));
    for (int i = 0; i < families * size; ++i) {
        TScanItem* item = r.Add();
        table.Set(item, RandomSignature(uint64_t(1000 + i % families)));
        result[size_t(i % families)].push_back(item);
    }
    return result;
}

} // namespace

// The workers take the signatures, the main thread groups each batch; the log tells the start
// and the end with the media type, the item and worker counts and each worker's share.
TEST(ImagePool, GroupsTheItemsOfEveryBatchAndEnds)
{
    TLiveLog log;
    TImagePoolRig r(ImageCriteria(3), true, 3);
    TSignatureTable table;
    const auto families = AddFamilies(r, table, 7, 4);
    TScanItem* unsigned_ = r.Add();
    r.Pool().RetrieveData = table.Step();
    r.Pool().StartScan();
    ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
    for (const auto& family : families) {
        ASSERT_NE(GroupOf(family[0]), nullptr);
        EXPECT_EQ(GroupOf(family[0])->Count(), 4);
        for (TScanItem* item : family) EXPECT_EQ(GroupOf(item), GroupOf(family[0]));
    }
    EXPECT_EQ(GroupOf(unsigned_), nullptr);
    EXPECT_NE(unsigned_->RowId, 0u) << "its row is made all the same";
    EXPECT_EQ(r.Pool().SubHashIndex, nullptr) << "the bucket index goes with the last worker";
    EXPECT_EQ(log.With(QStringLiteral("Starting GP(1) Scan. 29 files to scan. 3 thread(s) started.")).size(), 1);
    EXPECT_EQ(log.With(QStringLiteral("Ending GP(1) Scan.")).size(), 1);
    int treated = 0;
    for (const QString& record : log.With(QStringLiteral("Ending thread")))
        treated += Treated(record);
    EXPECT_EQ(treated, 29);
}

// The groups, their masters and the duplicates' volume do not hang on which worker ends first:
// a run whose first batch ends last shows what a run of one worker shows.
TEST(ImagePool, TheOrderWorkersEndInChangesNoGroupNorMaster)
{
    const auto run = [](int32_t workers) {
        TImagePoolRig r(ImageCriteria(3), true, workers);
        TSignatureTable table;
        for (int i = 0; i < 90; ++i) {
            // Sizes all differ: another master would change the duplicates' volume too.
            TScanItem* item = r.Add(nullptr, 1000 + uint64_t(i));
            table.Set(item, RandomSignature(uint64_t(2000 + i % 9)));
        }
        TFirstBatchLast order;
        return RunShown(r, table.Step(), workers > 1 ? &order : nullptr);
    };
    ExpectShownAlike(run(1), run(3), 9);
}

// Behind two large pictures that are read slowly, the groups whose files all come before them
// are shown, the progress names the two, and the end shows what a run of one worker shows.
TEST(ImagePool, GroupsBeforeSlowLargeFilesAreShownAndTheEndIsTheSame)
{
    constexpr int kBefore = 30; // ten families of three, each through before the large pair
    constexpr uint64_t kLarge = 50000000;
    const auto run = [&](int32_t workers) {
        TImagePoolRig r(ImageCriteria(3), true, workers);
        TSignatureTable table;
        for (int i = 0; i < kBefore; ++i) table.Set(r.Add(nullptr, 1000 + uint64_t(i)), RandomSignature(3000 + i % 10));
        TScanItem* large = r.Add(nullptr, kLarge);
        table.Set(large, RandomSignature(3100));
        table.Set(r.Add(nullptr, kLarge + 1), RandomSignature(3100));
        for (int i = 0; i < 60; ++i) table.Set(r.Add(nullptr, 2000 + uint64_t(i)), RandomSignature(3200 + i % 20));
        TSlowReader slowReader;
        const TImageItemStep step = table.Step();
        r.Pool().RetrieveData = [&](TScanFileImageTh& worker, TScanItem* item) {
            if (workers > 1 && item->Size >= kLarge) slowReader.Pass();
            step(worker, item);
        };
        r.Pool().StartScan();
        if (workers > 1) {
            TWaitedOn waited;
            EXPECT_TRUE(r.WaitFor([&] {
                waited = {};
                r.Pool().AddWaitedOn(waited);
                // Both workers named and in the slow reader: a worker names its file before it reads.
                return r.Pool().Groups.Count() == kBefore / 3 && waited.Count == 2 && slowReader.Waiting() == 2;
            })) << r.Pool().Groups.Count() << " groups made while the large pictures were read";
            EXPECT_EQ(slowReader.Waiting(), 2);
            EXPECT_EQ(WaitedOnText(waited), QStringLiteral("2 large files: ") + *large->FileName + QStringLiteral("…"));
            slowReader.Open();
        }
        EXPECT_TRUE(r.WaitFor([&] { return r.Ended(); }));
        EXPECT_FALSE(slowReader.TimedOut.load());
        return GroupsShown(r.Pool());
    };
    ExpectShownAlike(run(1), run(3), kBefore / 3 + 1 + 20);
}

TEST(ImagePool, WorkersOfAnEmptyPoolEndAtOnce)
{
    TLiveLog log;
    TImagePoolRig r(ImageCriteria(3), false, 2);
    r.Pool().StartScan();
    ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
    EXPECT_EQ(r.Pool().GetStatus(), TScanSStatus::Run) << "an ended run, not a stopped one";
    const QStringList idle = log.With(QStringLiteral("Thread not assigned to new TGroopPoolDevice"));
    ASSERT_EQ(idle.size(), 2);
    EXPECT_TRUE(idle[0].contains(QStringLiteral("GPD=None")));
}

// An item whose step throws fails for this search alone and is logged with its text; the
// worker goes on with the next item. A step that yields no signature leaves the item ungrouped.
TEST(ImagePool, AFailingItemIsMarkedAndTheBatchGoesOn)
{
    const struct {
        const char* name;
        std::function<void()> raise;
        QString message;
    } cases[] = {
        {"ExceptionEx",
         [] {
             throw ExceptionEx(QStringLiteral("ScanFileImage"), 1, QStringLiteral("File2Hash"),
                               QStringLiteral("Unreadable picture"), llError, QStringLiteral("why"), -1);
         },
         QStringLiteral("Unreadable picture")},
        {"std::exception", [] { throw std::runtime_error("bad alloc"); }, QStringLiteral("bad alloc")},
        {"other", [] { throw 7; }, QStringLiteral("Exception...")},
    };
    for (const auto& c : cases) {
        TLiveLog log;
        TImagePoolRig r(ImageCriteria(3), false, 1);
        TSignatureTable table;
        const auto families = AddFamilies(r, table, 1, 3);
        TScanItem* bad = families[0][1];
        const TImageItemStep fill = table.Step();
        r.Pool().RetrieveData = [&](TScanFileImageTh& worker, TScanItem* item) {
            if (item == bad) c.raise();
            fill(worker, item);
        };
        r.Pool().StartScan();
        ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); })) << c.name;
        EXPECT_EQ(bad->State, isFailed) << c.name;
        EXPECT_EQ(GroupOf(bad), nullptr) << c.name;
        ASSERT_NE(GroupOf(families[0][0]), nullptr) << c.name;
        EXPECT_EQ(GroupOf(families[0][2]), GroupOf(families[0][0])) << c.name;
        const QStringList records = log.With(c.message);
        ASSERT_EQ(records.size(), 1) << c.name;
        EXPECT_TRUE(records[0].contains(TScanItem::ToLogText(bad))) << c.name;
        EXPECT_TRUE(log.With(QStringLiteral("Thread crash!")).isEmpty()) << c.name;
    }
}

// A failed grouping is the batch's fault: logged once, no file marked as crashing, no
// replacement worker, and the later batches are grouped.
TEST(ImagePool, AFailingGroupingMarksNoFile)
{
    TLiveLog log;
    TImagePoolRig r(ImageCriteria(3), false, 1);
    TSignatureTable table;
    std::vector<TScanItem*> items;
    for (int i = 0; i < 60; ++i) {
        items.push_back(r.Add());
        table.Set(items.back(), RandomSignature(uint64_t(i % 2)));
    }
    TScanItem* victim = nullptr;
    const TImageItemStep fill = table.Step();
    TFakeRowStore& store = r.Rig.Store;
    r.Pool().RetrieveData = [&](TScanFileImageTh& worker, TScanItem* item) {
        fill(worker, item);
        if (item != items[30]) return;
        // Candidates are tried in address order, which need not follow creation order: the
        // lowest-addressed item grouped so far is the first one this batch's grouping reads.
        for (TScanItem* grouped : items)
            if (GroupOf(grouped) && (!victim || std::less<TScanItem*>()(grouped, victim))) victim = grouped;
        if (!victim) return;
        // The grouping of this batch must read the victim's signature, and that read fails.
        TScanItem::FreeHashes(victim);
        store.FailReadOf = victim->FileId;
    };
    r.Pool().StartScan();
    ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
    ASSERT_NE(victim, nullptr) << "nothing was grouped before the failing batch";
    EXPECT_EQ(log.With(QStringLiteral("rows unreadable")).size(), 1);
    EXPECT_TRUE(log.With(QStringLiteral("Thread crash!")).isEmpty());
    EXPECT_TRUE(log.With(QStringLiteral("Restarting new thread to replace thread crash")).isEmpty());
    ASSERT_NE(GroupOf(items[59]), nullptr) << "later batches are grouped";
    EXPECT_EQ(GroupOf(items[59]), GroupOf(items[1]));
}

// A step that holds every worker inside an item until the test opens the gate.
class TGate {
public:
    TImageItemStep Wrap(TImageItemStep step)
    {
        return [this, step](TScanFileImageTh& worker, TScanItem* item) {
            ++Inside;
            while (!Open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --Inside;
            step(worker, item);
        };
    }
    std::atomic<int> Inside{0};
    std::atomic<bool> Open{false};
};

// Workers pause only between items; a stop wakes paused workers, and a stop inside a batch
// leaves that batch ungrouped while the worker still counts all of it.
TEST(ImagePool, PauseResumeAndStopBetweenItems)
{
    enum class TEnd { Resume, StopWhilePaused, StopInsideBatch };
    for (const TEnd end : {TEnd::Resume, TEnd::StopWhilePaused, TEnd::StopInsideBatch}) {
        TLiveLog log;
        const int workers = end == TEnd::StopInsideBatch ? 1 : 2;
        TImagePoolRig r(ImageCriteria(3), false, workers);
        TSignatureTable table;
        const auto families = AddFamilies(r, table, 1, 12);
        TGate gate;
        r.Pool().RetrieveData = gate.Wrap(table.Step());
        r.Pool().StartScan();
        ASSERT_TRUE(r.WaitFor([&] { return gate.Inside == workers; }));
        TScanFileImage& pool = r.Pool();
        if (end == TEnd::StopInsideBatch) {
            pool.Stop();
            gate.Open = true;
            ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
            EXPECT_EQ(pool.GetStatus(), TScanSStatus::Aboarted);
            EXPECT_EQ(pool.Groups.Count(), 0) << "the batch is not grouped";
            const QStringList ends = log.With(QStringLiteral("Ending thread"));
            ASSERT_EQ(ends.size(), 1);
            EXPECT_GT(Treated(ends[0]), 1) << "the whole batch counts";
            continue;
        }
        ASSERT_TRUE(pool.Pause());
        EXPECT_FALSE(pool.Pause()) << "already pausing";
        EXPECT_FALSE(pool.Resume()) << "not paused yet";
        gate.Open = true;
        ASSERT_TRUE(r.WaitFor([&] { return pool.GetStatus() == TScanSStatus::Pause; }));
        {
            std::lock_guard<std::recursive_mutex> guard(r.Rig.Scan->Lock);
            EXPECT_EQ(pool.PausedCount, 2);
        }
        if (end == TEnd::StopWhilePaused) {
            pool.Stop();
            ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
            EXPECT_EQ(pool.GetStatus(), TScanSStatus::Aboarted);
            continue;
        }
        ASSERT_TRUE(pool.Resume());
        ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
        ASSERT_NE(GroupOf(families[0][0]), nullptr);
        EXPECT_EQ(GroupOf(families[0][0])->Count(), 12);
    }
}

// Workers still hashing or waiting for their grouping end with the scan that goes away.
TEST(ImagePool, DestroyingARunningPoolStopsItsWorkers)
{
    // The steps under way, and those begun after the scan went; both must be none.
    static std::atomic<int> begun{0}, running{0}, late{0};
    static std::atomic<bool> gone{false};
    begun = 0;
    running = 0;
    late = 0;
    gone = false;
    TImagePoolRig r(ImageCriteria(3), false, 4);
    TSignatureTable table;
    AddFamilies(r, table, 50, 20);
    const TImageItemStep step = table.Step();
    r.Pool().RetrieveData = [step](TScanFileImageTh& worker, TScanItem* item) {
        running.fetch_add(1);
        begun.fetch_add(1);
        if (gone.load()) late.fetch_add(1);
        step(worker, item);
        running.fetch_sub(1);
    };
    r.Pool().StartScan();
    ASSERT_TRUE(r.WaitFor([] { return begun.load() > 0; }));
    r.Rig.Scan.reset();
    gone = true;
    EXPECT_EQ(running.load(), 0) << "a worker still in its step after its pool went";
    EXPECT_EQ(late.load(), 0);
}

// Each worker runs at the priority the setting names, on its own thread only.
TEST(ImagePool, WorkersRunAtTheConfiguredPriority)
{
    const int base = getpriority(PRIO_PROCESS, 0);
    const uint8_t saved = settings::STP_F.load();
    const struct {
        uint8_t setting;
        int nice;
        int policy;
    } cases[] = {{0, 0, 5}, {1, 19, 0}, {2, 10, 0}, {3, 0, 0}, {6, 0, 0}};
    for (const auto& c : cases) {
        settings::STP_F = c.setting;
        TImagePoolRig r(ImageCriteria(3), false, 2);
        TSignatureTable table;
        AddFamilies(r, table, 1, 40);
        std::mutex lock;
        std::set<std::pair<int, int>> seen; // nice, policy
        r.Pool().RetrieveData = [&](TScanFileImageTh&, TScanItem*) {
            QByteArray stat;
            ASSERT_TRUE(ReadSmallFile("/proc/thread-self/stat", stat));
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            std::lock_guard<std::mutex> guard(lock);
            seen.insert({fields[16].toInt(), fields[38].toInt()});
        };
        r.Pool().StartScan();
        ASSERT_TRUE(r.WaitFor([&] { return r.Ended(); }));
        EXPECT_EQ(seen, (std::set<std::pair<int, int>>{{std::max(base, c.nice), c.policy}}))
            << "STP_F " << int(c.setting);
    }
    settings::STP_F = saved;
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), base);
}
