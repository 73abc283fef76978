#include "foundation/Timerex.h"
#include "support/Patience.h"
#include "support/WaitWithEvents.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kTick = WM_USER + 35;

// A main-thread window that keeps what it receives; several may share one journal.
struct TInbox {
    struct TEntry {
        HWND window;
        TMessage message;
    };
    explicit TInbox(std::vector<TEntry>& journal)
    {
        Window = RegisterWindow([this, &journal](TMessage& m) { journal.push_back({Window, m}); });
    }
    ~TInbox() { UnregisterWindow(Window); }
    HWND Window = 0;
};

class TControl : public TWinControl {
public:
    explicit TControl(HWND window) : mWindow(window) {}
    HWND Handle() const override { return mWindow; }

private:
    HWND mWindow;
};

// A timer whose end the test can see; it frees itself.
struct TWatchedTimer {
    TWatchedTimer(int32_t mode, uint32_t intervalMs) : Ended(std::make_shared<bool>(false))
    {
        Timer = new TTimerEx(mode, intervalMs, false);
        auto ended = Ended;
        Timer->OnTerminate = [ended] { *ended = true; };
    }
    TTimerEx* Timer;
    std::shared_ptr<bool> Ended; // written on the main thread
};

bool WaitUntil(const std::function<bool()>& done) { return WaitWithEvents(done, kHangMs); }

// One window and its journal; Arm builds a timer that posts to the window and starts it.
class TimerEx : public testing::Test {
protected:
    TWatchedTimer Arm(int32_t mode, uint32_t intervalMs, uintptr_t wParam = 0, intptr_t lParam = 0)
    {
        TWatchedTimer t(mode, intervalMs);
        t.Timer->SetPostMessage(Inbox.Window, kTick, wParam, lParam);
        t.Timer->Start(0);
        return t;
    }
    // Ends a timer that does not end by itself. Its end reaches the main thread after every
    // message it posted: nothing comes later.
    void End(TWatchedTimer& t)
    {
        t.Timer->TerminateAndWake();
        ASSERT_TRUE(WaitUntil([&] { return *t.Ended; }));
    }

    std::vector<TInbox::TEntry> Journal;
    TInbox Inbox{Journal};
};

} // namespace

TEST_F(TimerEx, OneShotPostsOnceAndEnds)
{
    TWatchedTimer t = Arm(0, 20, 11, 22);
    ASSERT_TRUE(WaitUntil([&] { return *t.Ended; })); // after what it posted
    ASSERT_EQ(Journal.size(), 1u);
    EXPECT_EQ(Journal[0].window, Inbox.Window);
    EXPECT_EQ(Journal[0].message.Msg, kTick);
    EXPECT_EQ(Journal[0].message.WParam, 11u);
    EXPECT_EQ(Journal[0].message.LParam, 22);
}

TEST_F(TimerEx, ModeOnePostsOncePerStart)
{
    TWatchedTimer t = Arm(1, 20);
    for (size_t round = 1; round <= 2; ++round) {
        if (round > 1) t.Timer->Start(0);
        ASSERT_TRUE(WaitUntil([&] { return Journal.size() == round; }));
        QTest::qWait(100); // shows that no second message comes: a wait on the clock
        EXPECT_EQ(Journal.size(), round);
    }
    End(t);
    EXPECT_EQ(Journal.size(), 2u);
}

TEST_F(TimerEx, PeriodicPostsUntilStoppedAndGoesOnAfterAStart)
{
    TWatchedTimer t = Arm(2, 10);
    ASSERT_TRUE(WaitUntil([&] { return Journal.size() >= 3; }));
    t.Timer->Stop();
    QCoreApplication::sendPostedEvents();
    const size_t stopped = Journal.size();
    QTest::qWait(150); // shows that no more come: a wait on the clock
    // At most the firing under way when Stop came, however late the machine lets it post.
    EXPECT_LE(Journal.size(), stopped + 1);

    t.Timer->Start(0);
    ASSERT_TRUE(WaitUntil([&] { return Journal.size() >= stopped + 2; }));
    End(t);
}

TEST_F(TimerEx, StoppedBeforeItsIntervalPostsNothing)
{
    std::vector<TWatchedTimer> timers;
    for (int32_t mode : {0, 1, 2}) {
        timers.push_back(Arm(mode, 300));
        timers.back().Timer->Stop();
    }
    QTest::qWait(700); // shows that nothing comes past the intervals: a wait on the clock
    EXPECT_TRUE(Journal.empty());
    for (TWatchedTimer& t : timers) End(t);
    EXPECT_TRUE(Journal.empty());
}

TEST_F(TimerEx, WithBothTargetsTheWindowComesFirst)
{
    TInbox controlWindow(Journal);
    const TControl control(controlWindow.Window);
    TWatchedTimer t(0, 10);
    t.Timer->SetPostMessage(Inbox.Window, kTick, 1, 0);
    t.Timer->SetPostMessageControl(&control, kTick, 2, 0); // the message fields are shared
    t.Timer->Start(0);
    ASSERT_TRUE(WaitUntil([&] { return *t.Ended && Journal.size() == 2; }));
    EXPECT_EQ(Journal[0].window, Inbox.Window);
    EXPECT_EQ(Journal[1].window, controlWindow.Window);
    EXPECT_EQ(Journal[0].message.WParam, 2u);
    EXPECT_EQ(Journal[1].message.WParam, 2u);
}

TEST_F(TimerEx, StartOnAnArmedTimerChangesTheTag)
{
    TWatchedTimer t = Arm(1, 60000);
    t.Timer->Start(2);
    EXPECT_EQ(t.Timer->Tag(), 2);
    End(t);
    EXPECT_TRUE(Journal.empty());
}

TEST_F(TimerEx, AWindowThatIsGoneGetsNothing)
{
    std::vector<TInbox::TEntry> journal;
    auto inbox = std::make_unique<TInbox>(journal);
    TWatchedTimer t(0, 10);
    t.Timer->SetPostMessage(inbox->Window, kTick, 0, 0);
    inbox.reset();
    t.Timer->Start(0);
    ASSERT_TRUE(WaitUntil([&] { return *t.Ended; })); // after what it posted
    EXPECT_TRUE(journal.empty());
}

namespace {

// A control whose first handle the timer asks while firing lingers until the owner ends the
// timer, and notes whether TerminateAndWake returned while the control was still in use.
class TLingeringControl : public TWinControl {
public:
    explicit TLingeringControl(HWND window) : mWindow(window) {}
    HWND Handle() const override
    {
        if (!Asked.exchange(true)) {
            while (!Terminating) std::this_thread::yield();
            // A pause, long enough for a TerminateAndWake that does not wait to have returned.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            UsedAfterTerminate = Returned.load();
        }
        return mWindow;
    }
    mutable std::atomic<bool> Asked{false};
    mutable std::atomic<bool> UsedAfterTerminate{false};
    std::atomic<bool> Terminating{false};
    std::atomic<bool> Returned{false};

private:
    HWND mWindow;
};

} // namespace

TEST_F(TimerEx, TerminateAndWakeReturnsOnlyOnceTheControlIsNoLongerUsed)
{
    TLingeringControl control(Inbox.Window);
    TWatchedTimer t(2, 1);
    t.Timer->SetPostMessageControl(&control, kTick, 0, 0);
    t.Timer->Start(0);
    while (!control.Asked) std::this_thread::yield();
    control.Terminating = true;
    t.Timer->TerminateAndWake(); // the owner may free the control from here on
    control.Returned = true;
    ASSERT_TRUE(WaitUntil([&] { return *t.Ended; }));
    EXPECT_FALSE(control.UsedAfterTerminate);
}
