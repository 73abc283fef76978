#include "platform/Messages.h"
#include "platform/Thread.h"

#include <gtest/gtest.h>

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
