#include "platform/Messages.h"
#include "platform/ProcFs.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What a thread's synchronous calls did; written on the main thread only.
struct TSyncLog {
    std::vector<bool> OnMainThread;
    std::string Caught; // what the failing call threw, as the body saw it
    bool Terminated = false;
};

// A kept thread whose body has the main thread run a few calls, the last of which throws.
class TSyncingThread : public TThread {
public:
    TSyncingThread(TSyncLog& log, int calls) : TThread(true), mLog(log), mCalls(calls) {}
    ~TSyncingThread() override
    {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override
    {
        for (int i = 0; i < mCalls; ++i) Synchronize([this] { mLog.OnMainThread.push_back(IsMainThread()); });
        try {
            Synchronize([] { throw std::runtime_error("callee"); });
        } catch (const std::runtime_error& e) {
            mLog.Caught = e.what();
        }
    }

private:
    TSyncLog& mLog;
    const int mCalls;
};

} // namespace

// The main thread waits for a body that waits for the main thread: the wait itself runs the
// body's calls (the main thread handles no event between Start and the wait).
TEST(Thread, TheMainThreadWaitingForAThreadRunsItsSynchronousCalls)
{
    const struct {
        const char* name;
        bool deleteIt; // the destructor waits, OnTerminate's call included
    } cases[] = {{"WaitFor", false}, {"delete", true}};
    for (const auto& c : cases) {
        TSyncLog log;
        auto thread = std::make_unique<TSyncingThread>(log, 3);
        thread->OnTerminate = [&log] { log.Terminated = true; };
        thread->Start();
        if (c.deleteIt)
            thread.reset();
        else
            thread->WaitFor();
        EXPECT_EQ(log.OnMainThread, (std::vector<bool>{true, true, true})) << c.name;
        EXPECT_EQ(log.Caught, "callee") << c.name;
        EXPECT_TRUE(log.Terminated) << c.name;
    }
}

TEST(Thread, SynchronizeOnTheMainThreadRunsAtOnce)
{
    bool ran = false;
    Synchronize([&] { ran = IsMainThread(); });
    EXPECT_TRUE(ran);
    EXPECT_THROW(Synchronize([] { throw std::runtime_error("callee"); }), std::runtime_error);
}

namespace {

// A kept thread that idles until it is terminated, so its /proc entry can be read.
class TIdleThread : public TThread {
public:
    TIdleThread() : TThread(true) {}
    ~TIdleThread() override
    {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override
    {
        while (!Terminated()) usleep(1000);
    }
};

// Fields 19 (nice) and 41 (scheduling policy) of a thread's stat line; the name in field 2
// may hold spaces, so counting starts after its closing parenthesis.
bool ReadNiceAndPolicy(uint32_t tid, int& nice, int& policy)
{
    QByteArray stat;
    const QByteArray path = "/proc/self/task/" + QByteArray::number(tid) + "/stat";
    if (!ReadSmallFile(path.constData(), stat)) return false;
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 39) return false;
    nice = fields[16].toInt();
    policy = fields[38].toInt();
    return true;
}

} // namespace

// Each level lowers the body's own thread only; normal and above leave the inherited nice.
TEST(Thread, PriorityLevelsLowerTheBodysOwnThread)
{
    const int base = getpriority(PRIO_PROCESS, 0);
    const struct {
        int32_t level;
        int nice;   // expected, before the inherited floor
        int policy; // SCHED_OTHER 0, SCHED_IDLE 5
    } cases[] = {{0, 0, 5}, {1, 19, 0}, {2, 10, 0}, {3, 0, 0}, {6, 0, 0}};
    for (const auto& c : cases) {
        TIdleThread thread;
        thread.SetPriority(c.level);
        thread.Start();
        while (thread.ThreadID() == 0) usleep(1000);
        int nice = -100, policy = -1;
        ASSERT_TRUE(ReadNiceAndPolicy(thread.ThreadID(), nice, policy)) << c.level;
        EXPECT_EQ(nice, std::max(base, c.nice)) << "level " << c.level;
        EXPECT_EQ(policy, c.policy) << "level " << c.level;
        EXPECT_EQ(thread.PriorityError(), 0) << "level " << c.level;
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), base) << "the caller's own nice stays";
    }
}
