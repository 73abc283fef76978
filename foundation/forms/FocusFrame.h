#pragma once
// The frame round the keyboard's place in a control that draws itself, shown once the keyboard
// was used, as Qt's styles show theirs. Two rings, a dark one outside a light one: whatever the
// control is drawn with under it (a coloured button, a light list, a dark page), one of the two
// stands out at least 3:1, which the style's one thin frame in the highlight's colour does not.
class QAbstractScrollArea;
class QPainter;
class QRect;
class QWidget;

void DrawFocusFrame(QPainter& painter, const QWidget& widget, const QRect& rect);
// The frame round a whole view with the keyboard in it that has no line or cell to mark.
void DrawViewportFocusFrame(const QAbstractScrollArea& view);
// The frame round a control that Qt's style draws (a check box): the style's own mark stays, this
// one is drawn over the control while it has the keyboard. The frame is the control's child.
void AddFocusFrame(QWidget* control);
