#include "foundation/ThreadPause.h"
#include "LiveLog.h"
#include "platform/Clock.h"
#include "support/Patience.h"
#include "support/WaitWithEvents.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// What a worker did, kept outside it so that the worker can be deleted while it runs.
struct TWork {
    std::atomic<bool> gate{true}; // the worker reaches its pause point only while open
    std::atomic<int> units{0};
    std::atomic<int> stops{0};
    std::atomic<bool> ended{false};
};

class TWorker : public TThreadPause {
public:
    TWorker(TWork& work, bool withEvent, bool logging = true, bool suspended = true)
        : TThreadPause(withEvent, suspended), mWork(work)
    {
        SetLogging(logging);
    }
    // The body uses this class's fields: end it before they go.
    ~TWorker() override
    {
        TerminateAndResume();
        WaitFor();
    }

protected:
    void Execute() override
    {
        while (!Terminated()) {
            ++mWork.units;
            if (mWork.gate && PauseState == 1) {
                PauseState = 2;
                ++mWork.stops;
                PauseManual();
                continue; // terminated while paused: no further unit
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        mWork.ended = true;
    }

private:
    TWork& mWork;
};

// A worker that uses nothing of its own, so that its base may end it.
class TBareWorker : public TThreadPause {
public:
    TBareWorker() : TThreadPause(true, false) {}

protected:
    void Execute() override
    {
        while (!Terminated()) {
            if (PauseState == 1) {
                PauseState = 2;
                PauseManual();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

bool WaitUntil(const std::function<bool()>& done) { return WaitWithEvents(done, kHangMs); }

// The worker is blocked: its count of units does not move.
void ExpectStandsStill(const TWork& work)
{
    const int units = work.units;
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a pause on the clock: no unit comes
    EXPECT_EQ(work.units, units);
}

} // namespace

TEST(ThreadPause, PausesResumesAndEndsFromItsPausePoint)
{
    TLiveLog log;
    TWork work;
    const uint64_t before = MonotonicMs();
    TWorker worker(work, true);
    EXPECT_GE(worker.StartTick(), before);
    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return work.units > 0; }));

    worker.Pause();
    ASSERT_TRUE(WaitUntil([&] { return worker.PauseState == 2; }));
    ExpectStandsStill(work);

    const int paused = work.units;
    worker.Resume();
    ASSERT_TRUE(WaitUntil([&] { return work.units > paused && worker.PauseState == 0; }));

    worker.Pause();
    ASSERT_TRUE(WaitUntil([&] { return worker.PauseState == 2; }));
    const int atEnd = work.units;
    worker.TerminateAndResume();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_TRUE(work.ended);
    EXPECT_EQ(work.units, atEnd);
    EXPECT_EQ(work.stops, 2);

    const QStringList pausing = log.With(QStringLiteral("Thread pausing"));
    ASSERT_EQ(pausing.size(), 2);
    EXPECT_TRUE(pausing[0].startsWith(QStringLiteral("[Info]")));
    EXPECT_TRUE(pausing[0].contains(QStringLiteral("File:\"ThreadPause\"  Ln:51  Fct:\"PauseManual\"")));
    const QStringList resuming = log.With(QStringLiteral("Thread resuming"));
    ASSERT_EQ(resuming.size(), 2);
    EXPECT_TRUE(resuming[0].contains(QStringLiteral("File:\"ThreadPause\"  Ln:56  Fct:\"PauseManual\"")));
}

TEST(ThreadPause, WithoutEventTheFirstPauseStopsTheWorker)
{
    TWork work;
    TWorker worker(work, false);
    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return work.units > 0; }));
    worker.Resume(); // no event yet: nothing to set
    worker.Pause();
    ASSERT_TRUE(WaitUntil([&] { return worker.PauseState == 2; }));
    ExpectStandsStill(work);
    worker.TerminateAndResume();
    worker.WaitFor();
    EXPECT_TRUE(work.ended);
}

TEST(ThreadPause, ResumeOrTerminateOnARunningWorker)
{
    TWork work;
    TWorker worker(work, true);
    worker.Start();
    ASSERT_TRUE(WaitUntil([&] { return work.units > 0; }));
    const int units = work.units;
    worker.Resume(); // not paused: no effect
    ASSERT_TRUE(WaitUntil([&] { return work.units > units + 2; }));
    EXPECT_EQ(worker.PauseState, 0);

    worker.TerminateAndResume(); // only marks it terminated; it ends at its loop test
    worker.WaitFor();
    EXPECT_TRUE(work.ended);
    EXPECT_EQ(work.stops, 0);
}

TEST(ThreadPause, ResumeBeforeThePausePointStillGoesThroughTheHandShake)
{
    TLiveLog log;
    TWork work;
    work.gate = false;
    TWorker worker(work, true, false);
    worker.Start();
    worker.Pause();
    worker.Resume();
    work.gate = true;
    ASSERT_TRUE(WaitUntil([&] { return work.stops == 1 && worker.PauseState == 0; }));
    const int units = work.units;
    ASSERT_TRUE(WaitUntil([&] { return work.units > units; })); // it did not stay paused
    worker.TerminateAndResume();
    worker.WaitFor();
    // Pause logging off: nothing at the pause point.
    EXPECT_TRUE(log.With(QStringLiteral("Thread pausing")).isEmpty());
    EXPECT_TRUE(log.With(QStringLiteral("Thread resuming")).isEmpty());
}

TEST(ThreadPause, DeletingAPausedWorkerEndsItFirst)
{
    auto* worker = NewThread<TBareWorker>();
    worker->Pause();
    ASSERT_TRUE(WaitUntil([&] { return worker->PauseState == 2; }));
    delete worker; // must neither hang nor leave the worker waiting on a freed event
}

TEST(ThreadPause, NewThreadStartsOnlyAWorkerBuiltRunning)
{
    TWork running, suspended;
    TWorker* a = NewThread<TWorker>(running, true, true, false);
    TWorker* b = NewThread<TWorker>(suspended, true, true, true);
    ASSERT_TRUE(WaitUntil([&] { return running.units > 0; }));
    EXPECT_EQ(suspended.units, 0);
    delete a;
    delete b;
    EXPECT_TRUE(running.ended);
    EXPECT_FALSE(suspended.ended);
}

// A worker that frees itself and never blocks ends the moment it is marked terminated;
// TerminateAndResume must be done with it before it goes (seen by the sanitizers).
TEST(ThreadPause, AWorkerThatEndsAtOnceOutlivesTerminateAndResume)
{
    class TSpinningWorker : public TThreadPause {
    public:
        TSpinningWorker() : TThreadPause(true, true) { SetFreeOnTerminate(true); }

    protected:
        void Execute() override
        {
            while (!Terminated()) {
            }
        }
    };
    for (int i = 0; i < 200; ++i) {
        auto* worker = new TSpinningWorker;
        worker->Start();
        worker->TerminateAndResume();
    }
}
