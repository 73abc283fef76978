#include "sources/forms/TreeExWidgets.h"

#include <QMouseEvent>

TImageExpand::TImageExpand(const TImageList* images, QWidget* parent) : TImageLabel(parent), Images(images)
{
    if (Images) setFixedSize(Images->Width, Images->Height);
    ChoosePicture();
}

void TImageExpand::ChoosePicture()
{
    const int index = PictureIndex();
    if (Images && index < Images->Pictures.size()) setPixmap(Images->Pictures.at(index));
    else clear();
}

void TImageExpand::enterEvent(QEnterEvent* event)
{
    TImageLabel::enterEvent(event);
    MouseOver = true;
    // Nothing is drawn while it has no parent.
    if (parentWidget()) ChoosePicture();
}

void TImageExpand::leaveEvent(QEvent* event)
{
    TImageLabel::leaveEvent(event);
    MouseOver = false;
    if (parentWidget()) ChoosePicture();
}

TTreeExCheckBox::TTreeExCheckBox(QWidget* parent) : QCheckBox(parent)
{
    setTristate(true);
    connect(this, &QCheckBox::clicked, this, [this] {
        if (OnMouseUp) OnMouseUp();
    });
}

void TTreeExCheckBox::nextCheckState()
{
    // Grayed and unchecked both become checked; the user never clicks a box into grayed.
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}
