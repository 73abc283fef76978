#include "foundation/forms/ScrollWhenSmall.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

TScrollWhenSmall::TScrollWhenSmall(QWidget* contents, QWidget* parent, TScroll scroll)
    : QScrollArea(parent), mScroll(scroll)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Its controls take the keyboard, and bring themselves into view as they do: the area itself is no stop.
    setFocusPolicy(Qt::NoFocus);
    // What is behind the page shows through around the contents.
    viewport()->setAutoFillBackground(false);
    if (mScroll == TScroll::Vertical) setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(contents);
    // The bar takes room beside the contents while it shows.
    verticalScrollBar()->installEventFilter(this);
}

int TScrollWhenSmall::BarWidth() const
{
    return verticalScrollBar()->isVisibleTo(this) ? verticalScrollBar()->sizeHint().width() : 0;
}

int TScrollWhenSmall::ContentsWidth() const
{
    const QWidget* contents = widget();
    if (!contents) return 0;
    const int wanted = std::max(contents->minimumWidth(), contents->minimumSizeHint().width());
    return std::min(wanted, contents->maximumWidth());
}

QSize TScrollWhenSmall::sizeHint() const
{
    const QWidget* contents = widget();
    if (!contents) return QScrollArea::sizeHint();
    QSize hint = contents->sizeHint().expandedTo(contents->minimumSize()).boundedTo(contents->maximumSize());
    if (mScroll == TScroll::Vertical) hint.setWidth(ContentsWidth());
    hint.rwidth() += BarWidth();
    return hint;
}

QSize TScrollWhenSmall::minimumSizeHint() const
{
    QSize least = QScrollArea::minimumSizeHint();
    if (mScroll == TScroll::Vertical) least.setWidth(ContentsWidth() + BarWidth());
    return least;
}

bool TScrollWhenSmall::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == verticalScrollBar() && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

bool TScrollWhenSmall::viewportEvent(QEvent* event)
{
    // The contents' limits changed (a panel that folds away, say): the area follows.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::viewportEvent(event);
}
