#pragma once
// The one control that draws the tree's lines (see TreeEx.h): the content of the host's scroll
// area, as large as the laid-out tree, painting only the lines its update area touches and handing
// its mouse to the tree, which finds the node and the part by position. Screen readers see it as
// a tree whose items are the shown lines, each with its caption, tick and open state.
#include <QAccessible>
#include <QHash>
#include <QWidget>

class TTreeEx;
class TTreeExNode;

class TTreeExCanvas final : public QWidget {
public:
    TTreeExCanvas(TTreeEx& tree, QWidget* parent);
    ~TTreeExCanvas() override;

    TTreeEx& Tree() const { return mTree; }
    // The accessible item of a shown node's line, made once and kept until the node goes.
    QAccessibleInterface* RowInterface(TTreeExNode* node);
    // The node is freed: its accessible item goes with it.
    void Forget(const TTreeExNode* node);
    // Tells a listening screen reader what changed.
    void NotifySelected(TTreeExNode* node, bool focused);
    void NotifyCheck(TTreeExNode* node);
    void NotifyRowsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TTreeEx& mTree;
    QHash<const TTreeExNode*, QAccessible::Id> mRowIds;
};
