#pragma once
// A thread that waits on a table of up to 64 handles (platform/WaitHandle.h) and reports, on the
// main thread through Synchronize, each handle that is signalled or abandoned and each time-out.
// Position 0 of the table is the thread's own control event: Start sets it to make the thread
// re-read the table, Stop to end it.
// - Built suspended; the first Start runs it. It always frees itself when it ends: its owner
//   never deletes it and lets go of it after Stop (or once a mode 0 thread may have reported).
// - Add, Remove, Start and Stop run on the main thread, the handler too. The table is not
//   locked: the owner changes it while the thread waits on it only with `force`, and then calls
//   Start. Every field the thread reads is atomic; a change counter, odd while a change is under
//   way, tells the thread that the table moved under a wait (or is moving: it waits for the
//   change to end), and a report from such a wait is dropped and the wait made again on the table
//   as it now is, so a removed handle (even one already closed) is never reported and never fails
//   the wait.
// - Stop holds mStopLock until it is done with the thread, and the thread takes it before it
//   frees itself, so a thread that ends at Stop's request never goes under it.
// - The handles of positions 1 to 63 belong to the owner, who keeps them open while they are in
//   the table; a handle closed while still in it fails the wait, which logs and ends the thread.
#include "platform/Thread.h"
#include "platform/WaitHandle.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class TWaitForObjects final : public TThread {
public:
    // kind: 0 signalled, 1 time-out (handle NO_HANDLE, object null), 2 abandoned.
    using THandler = std::function<void(THandle handle, void* object, uint32_t kind)>;

    // mode after a report: 0 end, 2 wait on the control event alone until the next Start, any
    // other value keep waiting on the table. timeoutMs: limit of each wait, INFINITE for none.
    TWaitForObjects(uint32_t timeoutMs, int32_t mode, THandler handler);

    // 0 added, 1 table full, 2 refused (the thread waits on the table and force is false),
    // 3 the handle is in the table already.
    int32_t Add(THandle handle, void* object, bool force);
    // 0 removed (later entries move down one place), 1 not found, 2 refused as for Add.
    int32_t Remove(THandle handle, bool force);
    // First call: runs the thread on the table. Later calls: make it re-read the table at once.
    void Start();
    // Ends the thread promptly wherever it waits; no report runs after it, not even one that was
    // already waiting for the main thread. Before the first Start the thread never waits nor
    // reports: it ends at once and frees itself.
    void Stop();

    // The table as the owner sees it (main thread).
    uint32_t Count() const { return mCount.load(); }
    THandle HandleAt(uint32_t index) const { return index < kTableSize ? mHandles[index].load() : NO_HANDLE; }
    void* ObjectAt(uint32_t index) const { return index < kTableSize ? mObjects[index].load() : nullptr; }

protected:
    void Execute() override;

private:
    static constexpr uint32_t kTableSize = MAXIMUM_WAIT_OBJECTS;
    enum class TWaitOn : int { None, Table, ControlOnly };

    ~TWaitForObjects() override; // only the thread itself deletes it
    bool WaitsOnTable() const { return mCurrent.load() == TWaitOn::Table; }
    void ActByMode();
    // Acts by mode and reports position `index` (kind 0 or 2) or a time-out (kind 1); does
    // nothing for a position when the table changed since `generation`.
    void Report(uint32_t index, uint32_t kind, uint64_t generation);

    std::atomic<bool> mReload{false};
    const int32_t mMode;
    const uint32_t mTimeoutMs;
    std::array<std::atomic<void*>, kTableSize> mObjects{};
    std::array<std::atomic<THandle>, kTableSize> mHandles{};
    TWaitableEvent mControl{false};
    std::atomic<TWaitOn> mCurrent{TWaitOn::None};
    std::atomic<uint32_t> mCount{1};
    const THandler mHandler;
    std::atomic<uint32_t> mReportIndex{0};
    std::atomic<uint32_t> mReportKind{0};
    std::atomic<uint64_t> mChanges{0}; // raised before and after each change of the table
    std::mutex mStopLock;
};
