#include "platform/Messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TMessageEvent : public QEvent {
public:
    TMessageEvent(HWND window, const TMessage& m, TMessageDropped dropped)
        : QEvent(kMessageEvent), Window(window), Message(m), Dropped(dropped)
    {
    }
    // Also when Qt discards the event unhandled, as it does with the queue at exit.
    ~TMessageEvent() override
    {
        if (!Handled && Dropped) Dropped(Message);
    }
    TMessageEvent(const TMessageEvent&) = delete;
    TMessageEvent& operator=(const TMessageEvent&) = delete;
    HWND Window;
    TMessage Message;
    TMessageDropped Dropped;
    bool Handled = false;
};

class TDispatcher : public QObject {
public:
    bool event(QEvent* e) override;
};

std::mutex gLock;
std::unordered_map<HWND, std::shared_ptr<TMessageHandler>> gWindows;
HWND gNextWindow = 1;
std::atomic<TDispatcher*> gDispatcher{nullptr};

std::shared_ptr<TMessageHandler> FindHandler(HWND window)
{
    std::lock_guard<std::mutex> guard(gLock);
    auto it = gWindows.find(window);
    return it == gWindows.end() ? nullptr : it->second;
}

bool TDispatcher::event(QEvent* e)
{
    if (e->type() != kMessageEvent) return QObject::event(e);
    auto* me = static_cast<TMessageEvent*>(e);
    if (auto handler = FindHandler(me->Window)) {
        // The handler owns the parameters from here on, even when it throws.
        me->Handled = true;
        (*handler)(me->Message);
    }
    return true;
}

// ---- synchronous calls ----

struct TSyncRequest {
    const std::function<void()>* Call;
    std::exception_ptr Failure;
    bool Done = false;
};

struct TSyncQueue {
    std::mutex Lock; // covers Pending and every request's Failure and Done
    std::condition_variable Changed; // a call queued or done, or a waited-for thread ended
    std::deque<TSyncRequest*> Pending;
};

// Never freed: a worker may still wait in it while the process ends.
TSyncQueue& SyncQueue()
{
    static auto* queue = new TSyncQueue;
    return *queue;
}

// Main thread: runs the waiting calls in order. A call that runs an event loop may run the
// next ones from inside it, as a nested loop delivers any other queued call.
void RunSynchronizeCalls()
{
    TSyncQueue& queue = SyncQueue();
    for (;;) {
        TSyncRequest* request = nullptr;
        {
            std::lock_guard<std::mutex> guard(queue.Lock);
            if (queue.Pending.empty()) return;
            request = queue.Pending.front();
            queue.Pending.pop_front();
        }
        std::exception_ptr failure;
        try {
            (*request->Call)();
        } catch (...) {
            failure = std::current_exception();
        }
        {
            // The caller returns, and its request goes, as soon as this lock is free.
            std::lock_guard<std::mutex> guard(queue.Lock);
            request->Failure = failure;
            request->Done = true;
        }
        queue.Changed.notify_all();
    }
}

} // namespace

bool IsMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

HWND RegisterWindow(TMessageHandler handler)
{
    if (gDispatcher.load() == nullptr) {
        auto* d = new TDispatcher; // lives on the main thread for the rest of the run
        if (QCoreApplication* app = QCoreApplication::instance()) d->moveToThread(app->thread());
        gDispatcher.store(d);
    }
    std::lock_guard<std::mutex> guard(gLock);
    const HWND id = gNextWindow++;
    gWindows.emplace(id, std::make_shared<TMessageHandler>(std::move(handler)));
    return id;
}

void UnregisterWindow(HWND window)
{
    std::lock_guard<std::mutex> guard(gLock);
    gWindows.erase(window);
}

bool IsWindow(HWND window)
{
    std::lock_guard<std::mutex> guard(gLock);
    return gWindows.count(window) != 0;
}

bool PostMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam, TMessageDropped dropped)
{
    TDispatcher* d = gDispatcher.load();
    if (d == nullptr || !IsWindow(window)) return false;
    QCoreApplication::postEvent(d, new TMessageEvent(window, TMessage{msg, wParam, lParam, 0}, dropped));
    return true;
}

bool SendMessage(HWND window, TMessage& message)
{
    auto handler = FindHandler(window);
    if (!handler) return false;
    (*handler)(message);
    return true;
}

void Synchronize(const std::function<void()>& call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    TSyncQueue& queue = SyncQueue();
    TSyncRequest request{&call, nullptr, false};
    {
        std::lock_guard<std::mutex> guard(queue.Lock);
        queue.Pending.push_back(&request);
    }
    queue.Changed.notify_all(); // a main thread waiting for a thread serves it from there
    QMetaObject::invokeMethod(app, &RunSynchronizeCalls, Qt::QueuedConnection);
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> guard(queue.Lock);
        queue.Changed.wait(guard, [&] { return request.Done; });
        failure = request.Failure;
    }
    if (failure) std::rethrow_exception(failure);
}

void ServeSynchronize(const std::function<bool()>& done)
{
    TSyncQueue& queue = SyncQueue();
    for (;;) {
        RunSynchronizeCalls();
        std::unique_lock<std::mutex> guard(queue.Lock);
        queue.Changed.wait(guard, [&] { return !queue.Pending.empty() || done(); });
        if (done()) return;
    }
}

bool ServeSynchronizeFor(const std::function<bool()>& done, uint64_t limitMs)
{
    TSyncQueue& queue = SyncQueue();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        RunSynchronizeCalls();
        std::unique_lock<std::mutex> guard(queue.Lock);
        queue.Changed.wait_until(guard, deadline, [&] { return !queue.Pending.empty() || done(); });
        if (done()) return true;
        if (queue.Pending.empty() && std::chrono::steady_clock::now() >= deadline) return false;
    }
}

void WakeSynchronizeWaiters()
{
    TSyncQueue& queue = SyncQueue();
    {
        // Taken so that a waiter cannot miss the change between its test and its wait.
        std::lock_guard<std::mutex> guard(queue.Lock);
    }
    queue.Changed.notify_all();
}

namespace {

// ---- delayed posting ----
// Every delayed message waits in one queue ordered by due time and call. Its timer thread
// posts to the relay window when the delay is over; the relay, on the main thread, then posts
// every queued message that is due, in order. A message whose timer is late in firing goes out
// with the first one due after it, never before its own due time.

using TClock = std::chrono::steady_clock; // the clock the timer threads wait on
using TDueKey = std::pair<TClock::rep, uint64_t>; // due time (clock ticks), call number

constexpr uint32_t kMessagesDue = WM_USER + 1; // the relay's only message

struct TDelayedPost {
    HWND Window;
    uint32_t Msg;
    uintptr_t WParam;
    intptr_t LParam;
    TMessageDropped Dropped;
};

struct TDelayedPosts {
    std::mutex Lock; // covers Pending and NextCall
    std::map<TDueKey, TDelayedPost> Pending;
    uint64_t NextCall = 0;
    std::atomic<HWND> Relay{0};
};

// Never freed: a timer thread may still fire while the process ends.
TDelayedPosts& DelayedPosts()
{
    static auto* posts = new TDelayedPosts;
    return *posts;
}

// Main thread: posts every queued message due by now or by `firedDue`, the due time of the
// message whose timer fired.
void PostDueMessages(TClock::rep firedDue)
{
    TDelayedPosts& posts = DelayedPosts();
    std::vector<TDelayedPost> due;
    {
        std::lock_guard<std::mutex> guard(posts.Lock);
        const TClock::rep limit = std::max(TClock::now().time_since_epoch().count(), firedDue);
        const auto end = posts.Pending.upper_bound(TDueKey{limit, UINT64_MAX});
        for (auto it = posts.Pending.begin(); it != end; ++it) due.push_back(it->second);
        posts.Pending.erase(posts.Pending.begin(), end);
    }
    for (const TDelayedPost& p : due)
        if (!PostMessage(p.Window, p.Msg, p.WParam, p.LParam, p.Dropped) && p.Dropped)
            p.Dropped(TMessage{p.Msg, p.WParam, p.LParam, 0}); // the window went while the message waited
}

// Runs on the main thread when the application object is built.
void SetUpDelayedPosts()
{
    DelayedPosts().Relay = RegisterWindow([](TMessage& m) {
        if (m.Msg == kMessagesDue) PostDueMessages(static_cast<TClock::rep>(m.LParam));
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(SetUpDelayedPosts)

bool PostMessageDelayed(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam, int delayMs,
                        TMessageDropped dropped)
{
    if (delayMs <= 0) return PostMessage(window, msg, wParam, lParam, dropped);
    TDelayedPosts& posts = DelayedPosts();
    const HWND relay = posts.Relay.load();
    // Checked now, as nobody would learn of a failure when the timer fires.
    if (relay == 0 || !IsWindow(window)) return false;
    TDueKey key;
    {
        std::lock_guard<std::mutex> guard(posts.Lock);
        const auto due = TClock::now() + std::chrono::milliseconds(delayMs);
        key = TDueKey{due.time_since_epoch().count(), posts.NextCall++};
        posts.Pending.emplace(key, TDelayedPost{window, msg, wParam, lParam, dropped});
    }
    try {
        // The timer thread ends once it has posted; nothing keeps it.
        const TClock::time_point due{TClock::duration{key.first}};
        std::thread([relay, due] {
            std::this_thread::sleep_until(due);
            PostMessage(relay, kMessagesDue, 0, static_cast<intptr_t>(due.time_since_epoch().count()));
        }).detach();
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> guard(posts.Lock);
        posts.Pending.erase(key);
        return false;
    }
    return true;
}
