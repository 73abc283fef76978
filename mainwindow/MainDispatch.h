#pragma once
// The main window's message handling that the core relies on: a main-thread receiver whose
// handle the log posts its copies of entries to.
#include "platform/Messages.h"

#include <functional>

class TMainDispatch {
public:
    TMainDispatch();   // main thread
    ~TMainDispatch();
    TMainDispatch(const TMainDispatch&) = delete;
    TMainDispatch& operator=(const TMainDispatch&) = delete;

    HWND Handle() const { return mHandle; }
    void Dispatch(TMessage& message);
    // Receives every message but the log's lines.
    std::function<void(TMessage&)> Other;

private:
    HWND mHandle = 0;
};
