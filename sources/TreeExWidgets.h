#pragma once
// The controls of one tree row (see TreeEx.h). Each hands its mouse actions to the node
// through plain callbacks, so the node's logic stays in TreeEx.cpp.
#include "sources/TreeEx.h"

#include <QCheckBox>
#include <QLabel>

#include <functional>

// A label that reports clicks, double clicks and the mouse entering and leaving.
class TTreeExLabel : public QLabel {
public:
    explicit TTreeExLabel(QWidget* parent = nullptr) : QLabel(parent) {}
    std::function<void()> OnClick;
    std::function<void()> OnDoubleClick;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnMouseLeave;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// The node picture.
class TTreeExPicture : public TTreeExLabel {
public:
    using TTreeExLabel::TTreeExLabel;
};

// The expander: picture 0 collapsed, 1 collapsed under the mouse, 2 expanded, 3 expanded
// under the mouse, from the arrow list, at that list's size.
class TImageExpand : public TTreeExLabel {
public:
    explicit TImageExpand(const TImageList* images, QWidget* parent = nullptr);
    const TImageList* Images;
    bool Expanded = false;
    bool MouseOver = false;
    bool IsExpanded() const { return Expanded; }
    // Shows the picture that Expanded and MouseOver choose.
    void ChoosePicture();
    int PictureIndex() const { return (Expanded ? 2 : 0) + (MouseOver ? 1 : 0); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// Three states; a click on a grayed box ticks it. OnMouseUp runs after a click has toggled it.
class TTreeExCheckBox : public QCheckBox {
public:
    explicit TTreeExCheckBox(QWidget* parent = nullptr);
    std::function<void()> OnMouseUp;

protected:
    void nextCheckState() override;
};
