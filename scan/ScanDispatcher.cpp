/*
 * Turns messages posted to the scan's window into direct calls on the scan, unpacking the pool
 * pointer or worker counts.
 */
#include "scan/ScanDispatcher.h"

#include "scan/Scan.h"

TWM_Dispatcher::TWM_Dispatcher(TScan& owner) : mScan(owner)
{
    // The handler captures this, so the object must outlive the registration its destructor ends.
    mHandle = RegisterWindow([this](TMessage& message) { Dispatch(message); });
}

TWM_Dispatcher::~TWM_Dispatcher() { UnregisterWindow(mHandle); }

void TWM_Dispatcher::Dispatch(TMessage& message)
{
    switch (message.Msg) {
    case WM_StartGroupPool:
        mScan.StartGroupPool(reinterpret_cast<IGroupPool*>(message.WParam));
        break;
    case WM_PauseProgress:
        mScan.ShowPauseProgress(static_cast<int32_t>(message.WParam), static_cast<int32_t>(message.LParam));
        break;
    // The message carries no batch; those wait in mPendingBatches.
    case WM_PushGroups:
        mScan.TakePendingGroups();
        break;
    default:
        break;
    }
}
