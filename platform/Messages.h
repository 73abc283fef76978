#pragma once
// Window messages between threads. A "window" is an id that a main-thread object registers
// with its handler; posting to it queues a Qt event to the main thread, where the handler runs.
// Posting fails once the window is gone. Synchronize runs a call on the main thread and
// blocks its caller (inline when the caller is the main thread), re-throwing what the call threw.
// The main thread runs the waiting calls, in order, from its event loop, and also while it waits
// for a thread to end (ServeSynchronize), so that a worker blocked in Synchronize and a main
// thread waiting for that worker cannot wait for each other. At the application's construction
// this unit registers, on the main thread, the window through which delayed messages go out
// in order.
#include <cstdint>
#include <functional>

using HWND = uintptr_t; // 0 = no window

constexpr uint32_t WM_USER = 0x0400;

struct TMessage {
    uint32_t Msg = 0;
    uintptr_t WParam = 0;
    intptr_t LParam = 0;
    intptr_t Result = 0;
};

using TMessageHandler = std::function<void(TMessage&)>;

// Called on the main thread. The handler runs on the main thread for each delivered message.
HWND RegisterWindow(TMessageHandler handler);
// Called on the main thread; messages still queued for the window are dropped.
void UnregisterWindow(HWND window);
bool IsWindow(HWND window);

// Frees what a posted message's parameters own when no handler will ever see it.
using TMessageDropped = void (*)(const TMessage&);

// Any thread. False when the window does not exist (nothing is queued then, and the caller
// still owns what the parameters point to). Once queued, a message whose window goes before
// it is handled is given to `dropped` (when set), on the main thread or wherever the queue is
// cleared.
bool PostMessage(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam, TMessageDropped dropped = nullptr);
// Posts a message to a window after delayMs milliseconds; a delay of 0 (or less) posts at once.
// Each delayed message waits on its own one-shot timer thread; the messages then go out in the
// order of their due times, those due at the same time in the order of the calls.
// False when it cannot be posted (no such window, no timer thread); the caller then still owns
// whatever wParam points to. A delayed message cannot be withdrawn; when its window is gone by
// the time it is due or handled, `dropped` gets it instead.
bool PostMessageDelayed(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam, int delayMs,
                        TMessageDropped dropped = nullptr);
// Runs the handler at once on the main thread (main thread only). False when the window is gone.
bool SendMessage(HWND window, TMessage& message);

bool IsMainThread();
void Synchronize(const std::function<void()>& call);
// Main thread: runs the synchronous calls of other threads as they come until done() is true.
// done() is asked again after each call and at each WakeSynchronizeWaiters.
void ServeSynchronize(const std::function<bool()>& done);
// The same for at most limitMs milliseconds; false when done() was still false then.
bool ServeSynchronizeFor(const std::function<bool()>& done, uint64_t limitMs);
// Any thread, after it changed what a ServeSynchronize condition asks.
void WakeSynchronizeWaiters();
