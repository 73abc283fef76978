#pragma once
// Window, control and component helpers; they run on the main thread. At the application's
// construction this unit registers an application-wide event filter that keeps the state of
// the keys for IsKeyDown.
#include "platform/Messages.h"

#include <QPoint>

#include <cstdint>
#include <utility>

class QObject;
class QWidget;

// A dialog's top band and the form below it in the theme's message-box colours; equal colours
// (no theme) leave the system's.
void SetDialogColours(QWidget* form, QWidget* top);
// The control fills its background with the theme colour (0x00BBGGRR).
void SetBackgroundColour(QWidget* control, uint32_t color);

// Redrawing switched off around bulk changes. A switch, not a count: one UnlockRedraw lets
// the control, with all its children, redraw again.
void LockRedraw(QWidget* control);
// True when the control was given (it redraws again).
bool UnlockRedraw(QWidget* control);

// Virtual key codes.
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12; // Alt
constexpr int VK_ESCAPE = 0x1B;

// True while the key is held down. Shift, Ctrl and Alt (also their left and right codes) and the
// mouse buttons are asked of the system at the call; the other keys answer from the presses and
// releases the application has seen since it started (all up again when it loses the focus).
// Letters and digits have their character codes, as the function keys, arrows, Enter, Tab,
// Space, Backspace, Insert, Delete, Home, End, Page Up and Page Down have theirs.
bool IsKeyDown(int virtualKey);

// The control's top-left corner in the form: the positions of the control and of its parents
// added up, the form itself left out; a control without parent gives its own position.
QPoint GetControlFormPos(const QWidget* control);
// The mouse cursor in the control's client coordinates.
QPoint GetMousePosInControl(const QWidget* control);
// The mouse cursor in the client coordinates of the application's main form (its top-level
// QMainWindow); in screen coordinates while there is none.
QPoint GetMousePosInMainForm();

// Reverses the order in place: item i changes place with item count - 1 - i.
template <class TList>
void ReverseList(TList& list)
{
    const auto count = list.size();
    for (decltype(list.size()) i = 0; i < count / 2; ++i) std::swap(list[i], list[count - 1 - i]);
}

// Makes `destination` a copy of the template `source`, an object of the same class: every
// property of its class that is writable, designable and stored takes the template's value
// (for a widget: geometry, size limits and policy, enabled, font, palette, cursor, tool tips,
// style sheet, ... and the class's own, such as a label's text and alignment or a check box's
// text, checkable, checked and tristate). The destination keeps its own name, parent,
// visibility and children. A destination of another class gets nothing; that, or a value the
// destination refuses (the others are still copied), is logged as "Object recopy failed!".
void CopyComponent(QObject* destination, const QObject* source);
