#include "foundation/forms/FocusFrame.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWidget>

void DrawFocusFrame(QPainter& painter, const QWidget& widget, const QRect& rect)
{
    QStyleOptionFocusRect frame;
    frame.initFrom(&widget);
    frame.rect = rect;
    frame.state |= QStyle::State_HasFocus;
    if (widget.window()->testAttribute(Qt::WA_KeyboardFocusChange)) frame.state |= QStyle::State_KeyboardFocusChange;
    frame.backgroundColor = widget.palette().color(widget.backgroundRole());
    widget.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, &widget);
}
