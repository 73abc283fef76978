#pragma once
// Qt's tree view over the tree's nodes (see TreeEx.h): a model that hands the view the nodes as
// they stand, a delegate that draws a line's expander, picture, check box and caption, and the
// view, which hands its mouse to the tree (the tree finds the node and the part) and draws no
// branches of its own. Screen readers, focus, the palette, right-to-left and scrolling are the
// view's own; a reader's lines are the nodes' (TreeExAccessible.cpp), with their ticks and actions.
#include <QAbstractItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>

class TTreeEx;
class TTreeExNode;
class TTreeExAccessible;

class TTreeExModel final : public QAbstractItemModel {
public:
    explicit TTreeExModel(TTreeEx& tree) : mTree(tree) {}

    QModelIndex IndexOf(const TTreeExNode* node) const;
    static TTreeExNode* NodeOf(const QModelIndex& index);

    // The tree tells the view of each change of the nodes, as it makes it.
    void BeginInsert(TTreeExNode* parent, int at) { BeginInsertRange(parent, at, at); }
    void BeginInsertRange(TTreeExNode* parent, int first, int last);
    void EndInsert() { endInsertRows(); }
    void BeginRemove(TTreeExNode* parent, int first, int last);
    void EndRemove() { endRemoveRows(); }
    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void Changed(const TTreeExNode* node);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 1; }
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    TTreeEx& mTree;
};

class TTreeExDelegate final : public QStyledItemDelegate {
public:
    TTreeExDelegate(TTreeEx& tree, QObject* parent) : QStyledItemDelegate(parent), mTree(tree) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    TTreeEx& mTree;
};

// The view the tree draws in. Until a tree takes it, a plain tree view.
class TTreeExView final : public QTreeView {
public:
    explicit TTreeExView(QWidget* parent = nullptr);

    // The tree takes the view (null: lets it go).
    void Attach(TTreeEx* tree);
    TTreeEx* Tree() const { return mTree; }
    // Lays the rows out now if a change left that for later.
    void LayOutNow() { executeDelayedItemsLayout(); }

    void keyboardSearch(const QString&) override {}

    // A screen reader's line of a node about to go goes with it.
    void ForgetAccessible(const TTreeExNode* node);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TTreeEx* mTree = nullptr;
    friend class TTreeExAccessible;
    TTreeExAccessible* mAccessible = nullptr; // the interface a reader was handed, once made
};

// Hands screen readers the tree's own interface for every tree view of the tree (once a process).
void InstallTreeExAccessibility();
