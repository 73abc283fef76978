/*
 * Passes window messages on to the scan: the constructor registers a handler that calls Dispatch,
 * which unpacks the parameters for the owner's method.
 */
#include "scan/ScanStandInDispatcher.h"

#include "scan/Scan.h"

TWM_Dispatcher::TWM_Dispatcher(TScan& owner) : mOwner(owner)
{
    mHandle = RegisterWindow([this](TMessage& message) { Dispatch(message); });
}

TWM_Dispatcher::~TWM_Dispatcher() { UnregisterWindow(mHandle); }

void TWM_Dispatcher::Dispatch(TMessage& message)
{
    switch (message.Msg) {
    case WM_StartGroupPool:
        // WParam is the pool's address, so the pool must outlive the queued message.
        mOwner.StartGroupPool(reinterpret_cast<IGroupPool*>(message.WParam));
        break;
    case WM_PauseProgress:
        mOwner.ShowPauseProgress(static_cast<int32_t>(message.WParam), static_cast<int32_t>(message.LParam));
        break;
    case WM_PushGroups:
        mOwner.TakePendingGroups();
        break;
    default:
        break;
    }
}
