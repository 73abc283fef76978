#include "foundation/LibGenWindow.h"

bool PostMessageDelayed(HWND window, uint32_t msg, uintptr_t wParam, intptr_t lParam, int delayMs)
{
    // Posted at once for now: the order of posted messages is kept either way.
    (void)delayMs;
    return PostMessage(window, msg, wParam, lParam);
}
