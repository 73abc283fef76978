/*
 * Turns the mouse events of a tree row's labels, expander and check box into calls of whichever
 * callbacks are set; an unset one is skipped. The expander adds its own hover state and picks its
 * picture from that and Expanded, so code that changes Expanded has to call ChoosePicture for the
 * change to show.
 */
#include "sources/TreeExWidgets.h"

#include <QMouseEvent>

void TTreeExLabel::mousePressEvent(QMouseEvent* event)
{
    // Taken, so that the release comes back here and makes a click.
    if (event->button() == Qt::LeftButton) event->accept();
    else QLabel::mousePressEvent(event);
}

void TTreeExLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // A release outside the label is no click. A double click runs OnClick, OnDoubleClick and
    // OnClick again, since Qt sends a release after the second press too.
    if (rect().contains(event->position().toPoint()) && OnClick) OnClick();
}

void TTreeExLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    QLabel::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && OnDoubleClick) OnDoubleClick();
}

void TTreeExLabel::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    if (OnMouseEnter) OnMouseEnter();
}

void TTreeExLabel::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    if (OnMouseLeave) OnMouseLeave();
}

TImageExpand::TImageExpand(const TImageList* images, QWidget* parent) : TTreeExLabel(parent), Images(images)
{
    if (Images) setFixedSize(Images->Width, Images->Height);
    ChoosePicture();
}

void TImageExpand::ChoosePicture()
{
    // Expanded under the mouse gives 2 + 1 = 3; a list of only three pictures then leaves the
    // label empty.
    const int index = PictureIndex();
    if (Images && index < Images->Pictures.size()) setPixmap(Images->Pictures.at(index));
    else clear();
}

void TImageExpand::enterEvent(QEnterEvent* event)
{
    TTreeExLabel::enterEvent(event);
    MouseOver = true;
    // Nothing is drawn while it has no parent.
    if (parentWidget()) ChoosePicture();
}

void TImageExpand::leaveEvent(QEvent* event)
{
    TTreeExLabel::leaveEvent(event);
    MouseOver = false;
    if (parentWidget()) ChoosePicture();
}

TTreeExCheckBox::TTreeExCheckBox(QWidget* parent) : QCheckBox(parent)
{
    setTristate(true);
    // Qt emits clicked for a click but not for setCheckState, so setting the state in code does
    // not run OnMouseUp.
    connect(this, &QCheckBox::clicked, this, [this] {
        if (OnMouseUp) OnMouseUp();
    });
}

void TTreeExCheckBox::nextCheckState()
{
    // Grayed and unchecked both become checked; the user never clicks a box into grayed.
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}
