#pragma once
// Stand-in for the scan's message window until the scan object brings its own: a registered
// window whose handler hands each message to the scan on the main thread. Freed first with
// the scan, so no queued message reaches a scan being destroyed.
#include "platform/Messages.h"

class TScan;

class TWM_Dispatcher {
public:
    explicit TWM_Dispatcher(TScan& owner); // main thread
    ~TWM_Dispatcher();
    TWM_Dispatcher(const TWM_Dispatcher&) = delete;
    TWM_Dispatcher& operator=(const TWM_Dispatcher&) = delete;

    HWND Handle() const { return mHandle; }
    void Dispatch(TMessage& message);

private:
    TScan& mOwner;
    HWND mHandle = 0;
};
