#include "platform/Messages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_map>

namespace {

const QEvent::Type kMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TMessageEvent : public QEvent {
public:
    TMessageEvent(HWND window, const TMessage& m) : QEvent(kMessageEvent), Window(window), Message(m) {}
    HWND Window;
    TMessage Message;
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
    if (auto handler = FindHandler(me->Window)) (*handler)(me->Message);
    return true;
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

bool PostMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    TDispatcher* d = gDispatcher.load();
    if (d == nullptr || !IsWindow(window)) return false;
    QCoreApplication::postEvent(d, new TMessageEvent(window, TMessage{msg, wParam, lParam, 0}));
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
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
}
