#pragma once
// A control that owns a window whose handle may change during the control's life (its window
// can be made again); senders read the handle at each post. Handle() may be called from any
// thread and answers 0 while the control has no window.
#include "platform/Messages.h"

class TWinControl {
public:
    virtual ~TWinControl() = default;
    virtual HWND Handle() const = 0;
};
