#include "foundation/WaitForObjects.h"

#include "foundation/Logs.h"
#include "platform/Messages.h"

#include <algorithm>
#include <thread>

constexpr QLatin1String kSourceUnit("WaitForObjects");

namespace {
constexpr int32_t kWaitFailedLine = 319;
}

TWaitForObjects::TWaitForObjects(uint32_t timeoutMs, int32_t mode, THandler handler)
    : TThread(true), mMode(mode), mTimeoutMs(timeoutMs), mHandler(std::move(handler))
{
    SetFreeOnTerminate(true);
    for (auto& h : mHandles) h = NO_HANDLE;
    mHandles[0] = mControl.Handle();
}

TWaitForObjects::~TWaitForObjects()
{
    // A Stop on the main thread may still be on its way out; the control event closes with its
    // member afterwards.
    const std::lock_guard<std::mutex> hold(mStopLock);
}

int32_t TWaitForObjects::Add(THandle handle, void* object, bool force)
{
    const uint32_t count = mCount.load();
    if (count >= kTableSize) return 1;
    if (WaitsOnTable() && !force) return 2;
    for (uint32_t i = 1; i < count; ++i)
        if (mHandles[i].load() == handle) return 3;
    ++mChanges; // odd while the table changes
    mHandles[count] = handle;
    mObjects[count] = object;
    mCount = count + 1;
    ++mChanges;
    return 0;
}

int32_t TWaitForObjects::Remove(THandle handle, bool force)
{
    const uint32_t count = mCount.load();
    if (count <= 1) return 1;
    if (WaitsOnTable() && !force) return 2;
    uint32_t at = 1;
    while (at < count && mHandles[at].load() != handle) ++at;
    if (at == count) return 1;
    ++mChanges; // odd while the table changes
    for (uint32_t i = at; i + 1 < count; ++i) {
        mHandles[i] = mHandles[i + 1].load();
        mObjects[i] = mObjects[i + 1].load();
    }
    mHandles[count - 1] = NO_HANDLE;
    mObjects[count - 1] = nullptr;
    mCount = count - 1;
    ++mChanges;
    return 0;
}

void TWaitForObjects::Start()
{
    if (mCurrent.load() == TWaitOn::None) {
        mCurrent = TWaitOn::Table;
        TThread::Start();
        return;
    }
    mReload = true;
    mCurrent = TWaitOn::Table;
    mControl.SetEvent();
}

void TWaitForObjects::Stop()
{
    const std::lock_guard<std::mutex> hold(mStopLock);
    Terminate();
    mReload = false;
    if (mCurrent.load() == TWaitOn::None) {
        // Never started: run the body, which finds itself terminated and frees the thread.
        TThread::Start();
        return;
    }
    // Wherever the thread waits (the table or the control event alone), the control event
    // wakes it; a thread busy elsewhere finds itself terminated at the top of its loop.
    mControl.SetEvent();
}

void TWaitForObjects::ActByMode()
{
    if (mMode == 2)
        mCurrent = TWaitOn::ControlOnly;
    else if (mMode == 0)
        Terminate();
}

void TWaitForObjects::Report(uint32_t index, uint32_t kind, uint64_t generation)
{
    const bool timeOut = kind == 1;
    if (!mHandler) {
        if (timeOut || mChanges.load() == generation) ActByMode();
        return;
    }
    Synchronize([&] {
        // A Stop that came while this report waited for the main thread ends the reports: the
        // owner may have let go of the objects since.
        if (Terminated()) return;
        // Here on the main thread the table holds still: it must be the one waited on, else the
        // position may name another handle, or one that is gone.
        if (!timeOut && mChanges.load() != generation) return;
        ActByMode();
        mReportIndex = index;
        mReportKind = kind;
        if (timeOut)
            mHandler(NO_HANDLE, nullptr, kind);
        else
            mHandler(mHandles[index].load(), mObjects[index].load(), kind);
    });
}

void TWaitForObjects::Execute()
{
    std::array<THandle, kTableSize> waitOn{};
    while (!Terminated()) {
        const uint64_t generation = mChanges.load();
        if (generation % 2 != 0) {
            // The owner is changing the table: a wait on it now could take a place already
            // emptied (or a handle moved twice) for a failure.
            std::this_thread::yield();
            continue;
        }
        uint32_t count = 1;
        if (mCurrent.load() == TWaitOn::ControlOnly) {
            waitOn[0] = mControl.Handle();
        } else {
            count = std::min(mCount.load(), kTableSize);
            for (uint32_t i = 0; i < count; ++i) waitOn[i] = mHandles[i].load();
        }

        const uint32_t result = WaitForMultipleObjects(count, waitOn.data(), mTimeoutMs);
        if (Terminated()) break;
        if (result == WAIT_TIMEOUT) {
            Report(0, 1, generation);
        } else if (result == WAIT_OBJECT_0) {
            // Cleared before the reset: a Start in between leaves its flag for the next wake-up
            // instead of having its wake-up taken for an end.
            if (mReload.exchange(false))
                mControl.ResetEvent();
            else
                Terminate();
        } else if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
            Report(result - WAIT_OBJECT_0, 0, generation);
        } else if (result > WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
            Report(result - WAIT_ABANDONED_0, 2, generation);
        } else if (mChanges.load() == generation) {
            if (auto logs = GetLogs())
                logs->Log(kSourceUnit, kWaitFailedLine, QStringLiteral("Execute"),
                          QStringLiteral("WaitForMultipleObjects error"), llError, QString(), -1);
            Terminate();
        }
        // Otherwise a handle left the table (and may be closed) under the wait: wait again.
    }
}
