#pragma once
// The one control that draws the tree's lines (see TreeEx.h): the content of the host's scroll
// area, as large as the laid-out tree, painting only the lines its update area touches and handing
// its mouse to the tree, which finds the node and the part by position.
#include <QWidget>

class TTreeEx;

class TTreeExCanvas final : public QWidget {
public:
    TTreeExCanvas(TTreeEx& tree, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TTreeEx& mTree;
};
