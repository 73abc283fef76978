#include "ItemRig.h"

#include "foundation/ExceptionEx.h"
#include "platform/Clock.h"
#include "scan/ContentPool.h"
#include "support/Patience.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

class TScriptPool;

// A worker that takes one "item" per token of its index, with a pause point before each;
// a negative count ends it, a crash flag makes its next item die.
class TScriptWorker final : public TContentWorker {
public:
    TScriptWorker(TScan& scan, TScriptPool& pool, int32_t index);
    ~TScriptWorker() override { ReportEnd(mCrashed ? 4 : 3); }

protected:
    void Execute() override;

private:
    TScriptPool& mPool;
    bool mCrashed = false;
};

class TScriptPool final : public TContentPool {
public:
    using TContentPool::TContentPool;
    ~TScriptPool() override { StopWorkersAndWait(); }

    std::array<std::atomic<int>, 4> Tokens{};
    std::array<std::atomic<bool>, 4> Crash{};
    std::atomic<bool> Abandon{false}; // busy workers drop their item
    std::atomic<int> Busy{0};          // workers inside an item
    std::atomic<int> Created{0};

    int32_t Paused()
    {
        std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
        return PausedCount;
    }
    size_t Workers()
    {
        std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
        return Threads.size();
    }

protected:
    QLatin1String LogUnit() const override { return QLatin1String("ContentPoolTest"); }
    TContentWorker* NewWorker(int32_t index) override
    {
        ++Created;
        return NewThread<TScriptWorker>(Scan(), *this, index);
    }
};

TScriptWorker::TScriptWorker(TScan& scan, TScriptPool& pool, int32_t index)
    : TContentWorker(scan, pool, index), mPool(pool)
{
    SetFreeOnTerminate(true);
    SetLogging(false);
}

void TScriptWorker::Execute()
{
    std::atomic<int>& tokens = mPool.Tokens[size_t(Index)];
    for (;;) {
        if (!PausePoint()) return;
        ++mPool.Busy;
        for (;;) {
            int n = tokens.load();
            if (n < 0 || mPool.Abandon) {
                --mPool.Busy;
                return;
            }
            if (n > 0 && tokens.compare_exchange_weak(n, n - 1)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --mPool.Busy;
        if (mPool.Crash[size_t(Index)].exchange(false)) {
            mCrashed = true;
            return;
        }
    }
}

class TScriptRig {
public:
    explicit TScriptRig(int32_t workers)
        : Rig(RigCriteria(smMediaSimilarContent),
              [workers] {
                  TScanParameters p;
                  p.NumMaxThread = workers;
                  return p;
              }(),
              1, TRigPools::Test,
              [](TScan& scan, uint8_t type, const TDiskGroups& groups) -> std::unique_ptr<TGroupPool> {
                  if (type != 1) return nullptr;
                  return std::make_unique<TScriptPool>(scan, type, groups);
              })
    {
    }
    TScriptPool& Pool() { return static_cast<TScriptPool&>(*Rig.Pools[1]); }
    // Starts the workers and waits until each is inside its first item.
    void Start(int32_t workers)
    {
        Pool().StartScan();
        ASSERT_TRUE(WaitFor([&] { return Pool().Busy == workers; }));
    }

    template <class Predicate>
    bool WaitFor(Predicate done)
    {
        const uint64_t until = MonotonicMs() + kHangMs;
        while (MonotonicMs() < until) {
            QCoreApplication::sendPostedEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool WaitForStatus(TScanSStatus status)
    {
        return WaitFor([&] { return Pool().GetStatus() == status; });
    }

    TItemRig Rig;
};

} // namespace

// Workers that meet their pause request only after a stop never make the pool Pause, neither
// at their pause point nor when the last one that had not paused ends.
TEST(ContentPool, AStopDuringPausingEndsAborted)
{
    for (const bool oneEndsFirst : {false, true}) {
        TScriptRig r(2);
        TScriptPool& pool = r.Pool();
        r.Start(2);
        ASSERT_TRUE(pool.Pause());
        if (oneEndsFirst) {
            pool.Tokens[1] = 1;
            ASSERT_TRUE(r.WaitFor([&] { return pool.Paused() == 1; }));
        }
        pool.Stop();
        if (oneEndsFirst) {
            // Worker 1 woke and ended; worker 0, the last one that had not paused, is still busy.
            ASSERT_TRUE(r.WaitFor([&] { return pool.Workers() == 1; }));
            EXPECT_EQ(pool.GetStatus(), TScanSStatus::Aborting);
        }
        pool.Tokens[0] = 1;
        pool.Tokens[1] = 1;
        ASSERT_TRUE(r.WaitFor([&] { return pool.Workers() == 0; })) << oneEndsFirst;
        EXPECT_EQ(pool.GetStatus(), TScanSStatus::Aboarted) << oneEndsFirst;
    }
}

TEST(ContentPool, AReplacementStartedDuringPausingPausesToo)
{
    TScriptRig r(2);
    TScriptPool& pool = r.Pool();
    r.Start(2);
    ASSERT_TRUE(pool.Pause());
    pool.Tokens[1] = 1;
    ASSERT_TRUE(r.WaitFor([&] { return pool.Paused() == 1; }));
    pool.Crash[0] = true;
    pool.Tokens[0] = 1;
    // The replacement has no token: only its pause request lets the pool reach Pause.
    ASSERT_TRUE(r.WaitForStatus(TScanSStatus::Pause));
    EXPECT_EQ(pool.Created.load(), 3);
    EXPECT_EQ(pool.Workers(), 2u);
    ASSERT_TRUE(pool.Resume());
    pool.Tokens[0] = -1;
    pool.Tokens[1] = -1;
    ASSERT_TRUE(r.WaitFor([&] { return pool.Workers() == 0; }));
    EXPECT_EQ(pool.GetStatus(), TScanSStatus::Run) << "ended normally";
}

// A pause asked again before the workers woke from the last one: the sleepers still count.
TEST(ContentPool, APauseRightAfterAResumeCompletes)
{
    TScriptRig r(2);
    TScriptPool& pool = r.Pool();
    r.Start(2);
    ASSERT_TRUE(pool.Pause());
    pool.Tokens[0] = 1;
    pool.Tokens[1] = 1;
    ASSERT_TRUE(r.WaitForStatus(TScanSStatus::Pause));
    // A worker that did wake goes on to its next pause point without waiting for work.
    pool.Tokens[0] = 1000000;
    pool.Tokens[1] = 1000000;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(pool.Resume()) << i;
        ASSERT_TRUE(pool.Pause()) << i;
        ASSERT_TRUE(r.WaitForStatus(TScanSStatus::Pause)) << i;
        EXPECT_TRUE(r.WaitFor([&] { return pool.Paused() == 2; })) << i;
    }
    pool.Stop();
    ASSERT_TRUE(r.WaitFor([&] { return pool.Workers() == 0; }));
    EXPECT_EQ(pool.GetStatus(), TScanSStatus::Aboarted);
}

// Run and Pausing replace a crashed worker; any other status ends the pool with its last one.
TEST(ContentPool, ACrashedLastWorkerOutsideRunEndsThePool)
{
    TScriptRig r(1);
    TScriptPool& pool = r.Pool();
    r.Start(1);
    pool.Stop();
    pool.Crash[0] = true;
    pool.Tokens[0] = 1;
    ASSERT_TRUE(r.WaitFor([&] { return pool.Workers() == 0; }));
    EXPECT_EQ(pool.GetStatus(), TScanSStatus::Aboarted);
    EXPECT_EQ(pool.Created.load(), 1) << "no replacement";
}

TEST(ContentPool, DestroyingTheScanStopsBusyAndPausedWorkers)
{
    TScriptRig r(3);
    TScriptPool& pool = r.Pool();
    r.Start(3);
    ASSERT_TRUE(pool.Pause());
    pool.Tokens[2] = 1;
    ASSERT_TRUE(r.WaitFor([&] { return pool.Paused() == 1; }));
    pool.Tokens[0] = -1; // ends on its own meanwhile
    pool.Abandon = true;
    r.Rig.Scan.reset();
    SUCCEED();
}

// The end of the run: workers inside an item that does not return (a read that hangs) are
// waited for no longer than the time given; once they are out of it they end, and neither the
// pool nor its search hears of it.
TEST(ContentPool, TheEndOfTheRunWaitsForTheWorkersAtMostTheTimeGiven)
{
    TScriptRig r(2);
    TScriptPool& pool = r.Pool();
    r.Start(2);
    const uint64_t asked = MonotonicMs();
    EXPECT_FALSE(pool.EndWorkers(200));
    EXPECT_GE(MonotonicMs() - asked, 200u);
    EXPECT_EQ(pool.Workers(), 2u);
    pool.Abandon = true;
    EXPECT_TRUE(pool.EndWorkers(kHangMs));
    EXPECT_EQ(pool.Workers(), 0u);
    EXPECT_EQ(pool.Created.load(), 2) << "no replacement";
    EXPECT_EQ(pool.GetStatus(), TScanSStatus::Run) << "no end reported";
    EXPECT_TRUE(pool.EndWorkers(0)) << "none left";
}

// A step of an item's information path that raises fails the item, and what it raised goes on
// as an exception of ours: one of ours as it is, anything else under the unit and function.
TEST(MediaWorker, AFailedInformationStepFailsTheItem)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    const QLatin1String unit("Unit");
    const struct {
        const char* Name;
        std::function<void()> Step;
        bool Raises;
        QString Message; // of the exception that goes on
        QString Function;
    } cases[] = {
        {"nothing raised", [] {}, false, QString(), QString()},
        {"one of ours",
         [] { throw ExceptionEx(QStringLiteral("Own"), 1, QStringLiteral("Inner"), QStringLiteral("own"), 4, {}, -1); },
         true, QStringLiteral("own"), QStringLiteral("Inner")},
        {"a standard exception", [] { throw std::runtime_error("standard"); }, true, QStringLiteral("standard"),
         QStringLiteral("Step")},
        {"anything else", [] { throw 7; }, true, QStringLiteral("Exception..."), QStringLiteral("Step")},
    };
    for (const auto& c : cases) {
        TScanItem* item = rig.AddRecord(1, QStringLiteral("/d"), QString::fromUtf8(c.Name), 10);
        bool raised = false;
        try {
            TMediaWorker::FailItemOnError(item, unit, QStringLiteral("Step"), c.Step);
        } catch (const ExceptionEx& e) {
            raised = true;
            EXPECT_EQ(e.Message, c.Message) << c.Name;
            EXPECT_EQ(e.Function, c.Function) << c.Name;
            EXPECT_EQ(e.File, c.Function == QStringLiteral("Step") ? QStringLiteral("Unit") : QStringLiteral("Own"))
                << c.Name;
        }
        EXPECT_EQ(raised, c.Raises) << c.Name;
        EXPECT_EQ(item->State, c.Raises ? isFailed : isNotAnalysed) << c.Name;
    }
}
