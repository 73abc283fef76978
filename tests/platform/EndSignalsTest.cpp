#include "platform/EndSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <vector>

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void Dispose(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void (*Disposition(int signal))(int)
{
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

// The three signals' dispositions and this thread's mask, put back whatever the test left:
// one still pending when it is unblocked is dropped, not acted on.
class TSavedSignals {
public:
    TSavedSignals()
    {
        for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], nullptr, &mSaved[i]);
        pthread_sigmask(SIG_SETMASK, nullptr, &mMask);
    }
    ~TSavedSignals()
    {
        for (const int signal : kEndSignals) Dispose(signal, SIG_IGN);
        pthread_sigmask(SIG_SETMASK, &mMask, nullptr);
        for (size_t i = 0; i < std::size(kEndSignals); ++i) sigaction(kEndSignals[i], &mSaved[i], nullptr);
    }

private:
    struct sigaction mSaved[std::size(kEndSignals)];
    sigset_t mMask;
};

} // namespace

// A signal ignored at start stays ignored and never reaches the callback; one left blocked by
// whoever started the program and already pending arrives once main has taken the signals;
// the dispositions found come back when the object goes.
TEST(EndSignals, IgnoredStayIgnoredAndPendingOnesArrive)
{
    struct TCase {
        const char* Name;
        std::vector<int> Ignored;
        std::vector<int> PendingBlocked;
        bool CaughtInMain; // CatchEndSignals before the object
        std::vector<int> Expected; // after raising TERM, INT, HUP once taken
    } cases[] = {
        {"none ignored", {}, {}, false, {SIGTERM, SIGINT, SIGHUP}},
        {"nohup and a script's &", {SIGHUP, SIGINT}, {}, false, {SIGTERM}},
        {"nohup and a script's &, caught in main", {SIGHUP, SIGINT}, {}, true, {SIGTERM}},
        {"all ignored", {SIGTERM, SIGINT, SIGHUP}, {}, true, {}},
        {"TERM pending before", {}, {SIGTERM}, true, {SIGTERM, SIGTERM, SIGINT, SIGHUP}},
        {"HUP ignored and pending", {SIGHUP}, {SIGHUP}, true, {SIGTERM, SIGINT}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSavedSignals saved;
        for (const int signal : kEndSignals) Dispose(signal, SIG_DFL);
        for (const int signal : c.Ignored) Dispose(signal, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : c.PendingBlocked) sigaddset(&blocked, signal);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        for (const int signal : c.PendingBlocked) raise(signal);

        if (c.CaughtInMain) {
            EXPECT_TRUE(CatchEndSignals());
        }
        std::vector<int> got;
        {
            TEndSignals endSignals([&got](int signal) { got.push_back(signal); });
            EXPECT_EQ(endSignals.Installed(), true);
            for (const int signal : kEndSignals) {
                const bool ignored = std::find(c.Ignored.begin(), c.Ignored.end(), signal) != c.Ignored.end();
                EXPECT_EQ(Disposition(signal) == SIG_IGN, ignored) << signal;
                // Raised only where a handler or an ignore is in place: the default would end the test.
                if (Disposition(signal) != SIG_DFL) raise(signal);
            }
            endSignals.Poll();
        }
        EXPECT_EQ(got, c.Expected);
        for (const int signal : kEndSignals) {
            const bool ignored = std::find(c.Ignored.begin(), c.Ignored.end(), signal) != c.Ignored.end();
            EXPECT_EQ(Disposition(signal), ignored ? SIG_IGN : SIG_DFL) << signal;
        }
    }
}

// Caught early, before the object that reads them exists: what came meanwhile waits for it.
TEST(EndSignals, CaughtBeforeTheReaderKeepsWhatCameMeanwhile)
{
    TSavedSignals saved;
    for (const int signal : kEndSignals) Dispose(signal, SIG_DFL);
    ASSERT_TRUE(CatchEndSignals());
    ASSERT_TRUE(CatchEndSignals()); // again: the same pipe, nothing lost
    raise(SIGINT);
    std::vector<int> got;
    {
        TEndSignals endSignals([&got](int signal) { got.push_back(signal); });
        endSignals.Poll();
        EXPECT_EQ(got, std::vector<int>{SIGINT});
    }
    for (const int signal : kEndSignals) EXPECT_EQ(Disposition(signal), SIG_DFL) << signal;
}
