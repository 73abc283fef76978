#pragma once
// Stand-ins around the identification threads: a pool sink that records what it is handed (and
// can hold a thread inside AddItem), a window that counts, and a receiver of posted messages.
#include "sources/Fileexttype.h"
#include "sources/PrepareGroupPool.h"
#include "support/EscapedExceptions.h"
#include "support/Patience.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Main thread: runs events (and so the threads' synchronous calls) until done; false when it
// never was (a hang).
inline bool PumpUntil(const std::function<bool()>& done)
{
    return WaitRunning(done, kHangMs, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

// Pumps events until the window has been freed (it is deleted later, after closing), then
// delivers what its destructor posted.
template <class W>
bool WindowFreed(const QPointer<W>& window)
{
    const bool freed = PumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    });
    QCoreApplication::sendPostedEvents();
    return freed;
}

// The program's own extension table, with nothing registered or added by the user.
inline const TFileExtType& ExtTable()
{
    static const TFileExtType table({}, QString(), QString(), QString(), QString(), QString());
    return table;
}

struct TRecordedItem {
    uint8_t MediaType = 0;
    int32_t SubPool = 0;
    TIdentifiedFile File;
};

class TRecordingSink : public IIdentifiedSink {
public:
    bool AddItem(uint8_t mediaType, int32_t subPool, TIdentifiedFile& file) override
    {
        std::unique_lock lock(mLock);
        ++mEntered;
        mChanged.notify_all();
        // A closed gate holds the thread here; a test that never opens it is hung.
        mChanged.wait_for(lock, kHangTime, [this] { return mOpen; });
        Items.push_back({mediaType, subPool, std::move(file)});
        return true;
    }
    void Close()
    {
        std::lock_guard lock(mLock);
        mOpen = false;
    }
    void Open()
    {
        std::lock_guard lock(mLock);
        mOpen = true;
        mChanged.notify_all();
    }
    // Main thread: pumps events until a thread waits at the gate.
    bool WaitEntered(int count = 1)
    {
        return PumpUntil([&] {
            std::lock_guard lock(mLock);
            return mEntered >= count;
        });
    }
    void ResetEntered()
    {
        std::lock_guard lock(mLock);
        mEntered = 0;
    }
    // The items added so far, as the threads see them.
    size_t Count()
    {
        std::lock_guard lock(mLock);
        return Items.size();
    }

    std::vector<TRecordedItem> Items;

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mOpen = true;
    int mEntered = 0;
};

// Receives what a window posts to the main window.
class TMessageReceiver {
public:
    TMessageReceiver()
        : Handle(RegisterWindow([this](TMessage& m) {
              Messages.push_back(m);
              if (OnMessage) OnMessage(m);
          }))
    {
    }
    ~TMessageReceiver() { UnregisterWindow(Handle); }
    int Count(uint32_t msg) const
    {
        int n = 0;
        for (const TMessage& m : Messages) n += m.Msg == msg;
        return n;
    }
    const TMessage* Find(uint32_t msg) const
    {
        for (const TMessage& m : Messages)
            if (m.Msg == msg) return &m;
        return nullptr;
    }
    // Pumps events until the message arrived.
    const TMessage* WaitFor(uint32_t msg)
    {
        PumpUntil([&] { return Find(msg) != nullptr; });
        return Find(msg);
    }

    HWND Handle;
    std::function<void(TMessage&)> OnMessage; // runs as the main window's handler would
    std::vector<TMessage> Messages;
};
