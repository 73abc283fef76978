#pragma once
// The controls of one tree row (see TreeEx.h). Each hands its mouse actions to the node
// through plain callbacks (the labels are the scan tab's TImageLabel), so the node's logic
// stays in TreeEx.cpp.
#include "scan/forms/ScanTab.h" // TImageLabel
#include "sources/forms/TreeEx.h"

#include <QCheckBox>

#include <functional>

// The node picture; the caption is a plain TImageLabel.
class TTreeExPicture : public TImageLabel {
public:
    using TImageLabel::TImageLabel;
};

// The expander: picture 0 collapsed, 1 collapsed under the mouse, 2 expanded, 3 expanded
// under the mouse, from the arrow list, at that list's size.
class TImageExpand : public TImageLabel {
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
