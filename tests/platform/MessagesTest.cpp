// Delayed posting: the messages wait on their timers and go out in order of their due times.
#include "platform/Messages.h"
#include "support/Patience.h"
#include "support/WaitWithEvents.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr uint32_t kPing = WM_USER + 77;

bool WaitUntil(const std::function<bool()>& done) { return WaitWithEvents(done, kHangMs); }

// A main-thread window that notes what it receives and when (ms since the test began).
struct TInbox {
    struct TEntry {
        TMessage Message;
        qint64 At;
    };
    TInbox()
    {
        Clock.start();
        Window = RegisterWindow([this](TMessage& m) { Received.push_back({m, Clock.elapsed()}); });
    }
    ~TInbox() { UnregisterWindow(Window); }
    std::vector<uintptr_t> Tags() const
    {
        std::vector<uintptr_t> tags;
        for (const TEntry& e : Received) tags.push_back(e.Message.WParam);
        return tags;
    }
    HWND Window = 0;
    QElapsedTimer Clock;
    std::vector<TEntry> Received;
};

} // namespace

TEST(Messages, DelayedMessagesArriveOnceInOrderOfDueTimeAfterTheirDelay)
{
    TInbox inbox;
    const struct {
        uintptr_t tag;
        int delay;
    } posts[] = {{1, 900}, {2, 300}, {3, 300}, {4, 600}, {5, 300}, {6, 0}}; // wide gaps: a busy machine keeps the order
    for (const auto& p : posts) ASSERT_TRUE(PostMessageDelayed(inbox.Window, kPing, p.tag, 7, p.delay));
    ASSERT_TRUE(WaitUntil([&] { return inbox.Received.size() == std::size(posts); }));
    QTest::qWait(150); // shows that none comes twice: a wait on the clock
    EXPECT_EQ(inbox.Tags(), (std::vector<uintptr_t>{6, 2, 3, 5, 4, 1}));
    for (const TInbox::TEntry& e : inbox.Received) {
        EXPECT_EQ(e.Message.Msg, kPing);
        EXPECT_EQ(e.Message.LParam, 7);
        for (const auto& p : posts)
            if (p.tag == e.Message.WParam) {
                EXPECT_GE(e.At, p.delay) << "message " << p.tag;
            }
    }
}

TEST(Messages, DelayedPostingFailsWithoutAWindow)
{
    HWND gone = 0;
    {
        TInbox inbox;
        gone = inbox.Window;
    }
    for (const int delay : {0, 20}) {
        EXPECT_FALSE(PostMessageDelayed(gone, kPing, 0, 0, delay)) << delay;
        EXPECT_FALSE(PostMessageDelayed(0, kPing, 0, 0, delay)) << delay;
    }
}
