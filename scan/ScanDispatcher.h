#pragma once
// A scan's message window: a registered window whose handler hands each message posted to
// the scan (by its status operations and by its pools' workers) to the scan on the main
// thread, in the order of posting. The scan frees it first, so no message still queued for
// it reaches a scan being destroyed: unregistering drops them.
//
// Messages: WM_StartGroupPool starts the pool it names; WM_PauseProgress drives the pause
// bar; WM_PushGroups shows the batches the workers queued. Any other is left alone.
#include "platform/Messages.h"

class TScan;

class TWM_Dispatcher {
public:
    explicit TWM_Dispatcher(TScan& owner); // main thread
    ~TWM_Dispatcher();
    TWM_Dispatcher(const TWM_Dispatcher&) = delete;
    TWM_Dispatcher& operator=(const TWM_Dispatcher&) = delete;

    HWND Handle() const { return mHandle; }
    TScan& Scan() const { return mScan; }
    void Dispatch(TMessage& message);

private:
    TScan& mScan;
    HWND mHandle = 0;
};
