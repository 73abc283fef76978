/*
 * Draws a checkable button as a track and thumb from its palette and size, while QAbstractButton
 * keeps the checked state and handles clicks.
 */
#include "actions/forms/ToggleSwitch.h"

#include <QPainter>

namespace {
constexpr int kThumb = 10;
}

TToggleSwitch::TToggleSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the outline inside the
    // widget.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = track.height() / 2;
    const QColor on = isEnabled() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Disabled, QPalette::Highlight);
    painter.setPen(QPen(pal.color(QPalette::WindowText), 1));
    painter.setBrush(isChecked() ? on : pal.color(QPalette::Base));
    painter.drawRoundedRect(track, radius, radius);
    // At 40 x 16 the margin is 3, so the thumb starts at 3 when off and at 27 when on.
    const qreal margin = (height() - kThumb) / 2.0;
    const qreal left = isChecked() ? width() - margin - kThumb : margin;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::WindowText));
    painter.drawEllipse(QRectF(left, margin, kThumb, kThumb));
}
