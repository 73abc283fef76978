#pragma once
// Window helpers.
#include "platform/Messages.h"

// Posts a message to a window after delayMs milliseconds. False when it cannot be posted;
// the caller then still owns whatever wParam points to.
bool PostMessageDelayed(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam, int delayMs);
