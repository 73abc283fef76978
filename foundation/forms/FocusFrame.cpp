#include "foundation/forms/FocusFrame.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <cmath>

namespace {

double RelativeLuminance(const QColor& colour)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The highlight, darkened as far as it must be to stand 4.5:1 against white (luminance at most
// 0.183): the outer ring, seen on light ground; the white inner ring is seen on dark ground.
QColor DarkRing(QColor colour)
{
    for (int i = 0; i < 16 && RelativeLuminance(colour) > 0.183; ++i) colour = colour.darker(125);
    return colour;
}

// Drawn over its control, which it follows in size, and taking none of its clicks.
class TFocusFrameOver final : public QWidget {
public:
    explicit TFocusFrameOver(QWidget* control) : QWidget(control)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(control->rect());
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!parentWidget()->hasFocus()) return;
        QRect ring = rect();
        // Round a check box's box and words, not the width its layout gave it.
        if (const auto* box = qobject_cast<const QCheckBox*>(parentWidget())) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            option.icon = box->icon();
            option.iconSize = box->iconSize();
            ring = box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, box).adjusted(-2, -2, 2, 2) & rect();
        }
        QPainter painter(this);
        DrawFocusFrame(painter, *parentWidget(), ring.adjusted(0, 0, -1, -1));
    }
};

} // namespace

void DrawFocusFrame(QPainter& painter, const QWidget& widget, const QRect& rect)
{
    if (!widget.window()->testAttribute(Qt::WA_KeyboardFocusChange)) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(DarkRing(widget.palette().color(QPalette::Highlight)), 1));
    painter.drawRect(rect);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(rect.adjusted(1, 1, -1, -1));
    painter.restore();
}

void DrawViewportFocusFrame(const QAbstractScrollArea& view)
{
    QPainter painter(view.viewport());
    DrawFocusFrame(painter, view, view.viewport()->rect().adjusted(0, 0, -1, -1));
}

void AddFocusFrame(QWidget* control)
{
    new TFocusFrameOver(control);
}
