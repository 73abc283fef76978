#include "sources/forms/TreeExWidgets.h"

#include "foundation/forms/FocusFrame.h"
#include "sources/forms/TreeEx.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

// ---- Model ----

TTreeExNode* TTreeExModel::NodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<TTreeExNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TTreeExModel::IndexOf(const TTreeExNode* node) const
{
    if (!node) return {};
    const int32_t row = node->IndexInParent();
    // A row of a run the view has not heard of yet has no place in it.
    if (node->Parent && row >= mTree.ShownChildCount(node->Parent)) return {};
    return createIndex(row, 0, const_cast<TTreeExNode*>(node));
}

void TTreeExModel::BeginInsertRange(TTreeExNode* parent, int first, int last)
{
    beginInsertRows(IndexOf(parent), first, last);
}

void TTreeExModel::BeginRemove(TTreeExNode* parent, int first, int last)
{
    beginRemoveRows(IndexOf(parent), first, last);
}

void TTreeExModel::Changed(const TTreeExNode* node)
{
    const QModelIndex at = IndexOf(node);
    if (at.isValid()) Q_EMIT dataChanged(at, at);
}

QModelIndex TTreeExModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row == 0 && mTree.GetRoot() ? createIndex(0, 0, mTree.GetRoot()) : QModelIndex();
    const TTreeExNode* node = NodeOf(parent);
    if (row >= mTree.ShownChildCount(node)) return {};
    return createIndex(row, 0, node->GetChild(row));
}

QModelIndex TTreeExModel::parent(const QModelIndex& child) const
{
    const TTreeExNode* node = NodeOf(child);
    return node ? IndexOf(node->Parent) : QModelIndex();
}

int TTreeExModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0) return 0;
    if (!parent.isValid()) return mTree.GetRoot() ? 1 : 0;
    return mTree.ShownChildCount(NodeOf(parent));
}

bool TTreeExModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant TTreeExModel::data(const QModelIndex& index, int role) const
{
    const TTreeExNode* node = NodeOf(index);
    if (!node) return {};
    switch (role) {
    case Qt::DisplayRole: return node->GetCaption();
    case Qt::CheckStateRole:
        if (node->NoCheckBox) return {};
        switch (node->GetCheckState()) {
        case tecChecked: return Qt::Checked;
        case tecGrayed: return Qt::PartiallyChecked;
        case tecUnchecked: return Qt::Unchecked;
        }
        return {};
    default: return {};
    }
}

bool TTreeExModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TTreeExNode* node = NodeOf(index);
    if (!node || node->NoCheckBox || role != Qt::CheckStateRole) return false;
    // As clicks on the box: a grayed box is ticked by the first.
    const TTreeExCheck wanted = value.toInt() == Qt::Checked ? tecChecked : tecUnchecked;
    for (int click = 0; click < 2 && node->GetCheckState() != wanted; ++click) node->ClickCheckBox();
    return true;
}

Qt::ItemFlags TTreeExModel::flags(const QModelIndex& index) const
{
    const TTreeExNode* node = NodeOf(index);
    if (!node) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!node->NoCheckBox) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// ---- Delegate ----

void TTreeExDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    mTree.PaintNode(*painter, option, TTreeExModel::NodeOf(index));
}

QSize TTreeExDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const TTreeExNode* node = TTreeExModel::NodeOf(index);
    return QSize(node ? mTree.LineWidth(node) : 0, TTreeEx::kLineHeight);
}

// ---- View ----

TTreeExView::TTreeExView(QWidget* parent) : QTreeView(parent)
{
    setHeaderHidden(true);
    // One height for every line: the view places them without asking each.
    setUniformRowHeights(true);
    setRootIsDecorated(false);
    setIndentation(TTreeEx::kIndent);
    setExpandsOnDoubleClick(false);
    setAutoScroll(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A line is one item: what a screen reader selects is that line.
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // One column as wide as the lines the view measures, scrolled sideways when wider than the view.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The captions lie on the window's colour, as the panel around them.
    viewport()->setBackgroundRole(QPalette::Window);
    setFocusPolicy(Qt::StrongFocus);
    // The rollover colours follow the pointer without a button held.
    setMouseTracking(true);
    InstallTreeExAccessibility();
}

void TTreeExView::Attach(TTreeEx* tree)
{
    mTree = tree;
}

void TTreeExView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!mTree) return QTreeView::drawRow(painter, option, index);
    // The delegate draws the whole line, its selection and focus included.
    QStyleOptionViewItem item = option;
    item.rect = visualRect(index);
    if (!item.rect.isNull()) itemDelegate()->paint(painter, item, index);
}

void TTreeExView::mousePressEvent(QMouseEvent* event)
{
    if (!mTree) return QTreeView::mousePressEvent(event);
    mTree->MousePress(event->position().toPoint(), event->button());
    event->accept();
}

void TTreeExView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!mTree) return QTreeView::mouseReleaseEvent(event);
    mTree->MouseRelease(event->position().toPoint(), event->button());
    event->accept();
}

void TTreeExView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!mTree) return QTreeView::mouseDoubleClickEvent(event);
    mTree->MouseDoubleClick(event->position().toPoint(), event->button());
    event->accept();
}

void TTreeExView::mouseMoveEvent(QMouseEvent* event)
{
    if (!mTree) return QTreeView::mouseMoveEvent(event);
    mTree->MouseMove(event->position().toPoint());
    event->accept();
}

void TTreeExView::keyPressEvent(QKeyEvent* event)
{
    // The tree took its keys before: what is left scrolls the view.
    if (!mTree) return QTreeView::keyPressEvent(event);
    QAbstractScrollArea::keyPressEvent(event);
}

void TTreeExView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!mTree) return QTreeView::contextMenuEvent(event);
    mTree->ContextMenu(event->pos(), event->globalPos());
    event->accept();
}

void TTreeExView::paintEvent(QPaintEvent* event)
{
    QTreeView::paintEvent(event);
    // With no line to mark, the keys' place is the whole view.
    if (!mTree || !hasFocus() || mTree->RowOf(TTreeEx::SelectedNode) >= 0) return;
    DrawViewportFocusFrame(*this);
}

bool TTreeExView::viewportEvent(QEvent* event)
{
    if (mTree && event->type() == QEvent::Leave) mTree->SetHover(nullptr, TTreeEx::TPart::None);
    return QTreeView::viewportEvent(event);
}
