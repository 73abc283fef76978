#pragma once
// The style's frame round the keyboard's place in a control that draws itself, as Qt's own
// controls draw it: a style that marks focus only after keyboard use sees whether there was any.
class QPainter;
class QRect;
class QWidget;

void DrawFocusFrame(QPainter& painter, const QWidget& widget, const QRect& rect);
