#include "mainwindow/MainDispatch.h"

#include "foundation/Logs.h"

TMainDispatch::TMainDispatch()
{
    mHandle = RegisterWindow([this](TMessage& m) { Dispatch(m); });
}

TMainDispatch::~TMainDispatch()
{
    UnregisterWindow(mHandle);
}

void TMainDispatch::Dispatch(TMessage& message)
{
    if (message.Msg == WM_LogLine) {
        if (auto logs = GetLogs())
            logs->LogPosted(message);
        else
            delete reinterpret_cast<TPostedLogEntry*>(message.WParam);
    } else if (Other) {
        Other(message);
    }
}
