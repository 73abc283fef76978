#include "sources/forms/TreeExWidgets.h"

#include "sources/forms/TreeEx.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

TTreeExCanvas::TTreeExCanvas(TTreeEx& tree, QWidget* parent) : QWidget(parent), mTree(tree)
{
    setObjectName(QStringLiteral("TreeExCanvas"));
    // The rollover colours follow the pointer without a button held.
    setMouseTracking(true);
    // The host takes the keys: a click here gives it the focus.
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void TTreeExCanvas::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    mTree.PaintRows(painter, event->rect());
}

void TTreeExCanvas::mousePressEvent(QMouseEvent* event)
{
    mTree.MousePress(event->position().toPoint(), event->button());
    event->accept();
}

void TTreeExCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    mTree.MouseRelease(event->position().toPoint(), event->button());
    event->accept();
}

void TTreeExCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    mTree.MouseDoubleClick(event->position().toPoint(), event->button());
    event->accept();
}

void TTreeExCanvas::mouseMoveEvent(QMouseEvent* event)
{
    mTree.MouseMove(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void TTreeExCanvas::leaveEvent(QEvent* event)
{
    mTree.SetHover(nullptr, TTreeEx::TPart::None);
    QWidget::leaveEvent(event);
}

void TTreeExCanvas::contextMenuEvent(QContextMenuEvent* event)
{
    mTree.ContextMenu(event->pos(), event->globalPos());
    event->accept();
}
