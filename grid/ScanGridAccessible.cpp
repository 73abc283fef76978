// The results grid as the screen readers see it: a table over the cells the grid paints. Its
// rows are the groups shown and its columns the files' places in their groups; the group column
// heads each row and the top row each column, as a view's headers do. The child at index
// row * ColCount() + col is the grid's own cell (col, row), headers and corner included.
// A cell is read from the grid each time it is asked, so it always answers for the file its
// place holds now; when the rows change, the grid says so and the readers read the table again.
// The grid tells them of its selection and of its current cell as the item views do, and only
// once accessibility is active: without a reader it does nothing more than before.
// Main thread only, as the grid.
#include "grid/ScanGrid.h"

#include "grid/GridAccessible.h"

#include "foundation/Lang.h"
#include "foundation/LibClass.h"
#include "foundation/LibGenFormat.h"
#include "foundation/TextIds.h"
#include "platform/FileName.h"
#include "platform/SysError.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "scan/ScanPageInfo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <utility>

namespace {

// Beyond this many cells a selection change is told as one change of the table's selection:
// a reader gains nothing from a hundred thousand events, and the bus would carry them all.
constexpr size_t kCellsToldOneByOne = 32;
constexpr int32_t kLineBetweenCells = 1; // between two cells, as the grid paints them

// The visible files of the groups shown with their cells, row by row, as the paint places them.
template <class F>
void ForEachShownItem(const TScanDrawGrid& grid, F&& visit)
{
    int32_t row = 0;
    for (TGroupItems* group : grid.Groups()) {
        if (group->IsHidden()) continue;
        ++row;
        int32_t col = 0;
        for (TScanItem* item : group->Items)
            if (!TScanItem::IsHidden(item->GridState.get())) visit(item, ++col, row);
    }
}

// Every visible file present (or in fault) is selected, and there is one.
bool WholeGroupSelected(const TGroupItems& group)
{
    TGroupStats stats;
    group.GetStats(stats);
    return stats.VisibleNormal > 0 && stats.SelectedVisibleNormal == stats.VisibleNormal;
}

// A painted text of several lines as one.
QString OneLine(const QString& text) { return text.simplified(); }

} // namespace

class TGridCellAccessible;

class TGridAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TGridAccessible(TScanDrawGrid* grid) : QAccessibleWidget(grid, QAccessible::Table), mGrid(grid)
    {
        grid->mAccessible = this;
    }
    ~TGridAccessible() override
    {
        ForgetCells();
        if (mGrid) mGrid->mAccessible = nullptr;
    }
    TGridAccessible(const TGridAccessible&) = delete;
    TGridAccessible& operator=(const TGridAccessible&) = delete;

    TScanDrawGrid* Grid() const { return mGrid; }
    // Rows of cells below the header row: the groups shown.
    int32_t GroupRows() const { return mGrid ? mGrid->GetGroupRowCount() : 0; }
    bool HasCell(int32_t col, int32_t row) const
    {
        return mGrid && col >= 0 && row >= 0 && col < mGrid->ColCount() && row <= GroupRows();
    }
    QAccessibleInterface* Cell(int32_t col, int32_t row) const;
    QAccessibleInterface* Cell(QPoint cell) const { return Cell(cell.x(), cell.y()); }
    int ChildIndex(int32_t col, int32_t row) const { return HasCell(col, row) ? row * mGrid->ColCount() + col : -1; }
    QString HeaderText(int32_t col) const
    {
        QString text = QString::number(col);
        if (col == 1 && mGrid->HasMasterColumn())
            text += QStringLiteral(" (") + TLang::GetText(textid::kMasterFile) + QLatin1Char(')');
        return text;
    }

    // QAccessibleInterface
    bool isValid() const override { return mGrid && QAccessibleWidget::isValid(); }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = 1;
        state.extSelectable = 1;
        return state;
    }
    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty()) text = TLang::GetText(textid::kResults);
        // An empty grid says so on its face: a reader reads it as the table's description.
        if (t == QAccessible::Description && text.isEmpty() && mGrid) text = mGrid->EmptyText().simplified();
        return text;
    }
    int childCount() const override { return mGrid ? (GroupRows() + 1) * mGrid->ColCount() : 0; }
    QAccessibleInterface* child(int index) const override
    {
        if (!mGrid || index < 0 || index >= childCount()) return nullptr;
        return Cell(index % mGrid->ColCount(), index / mGrid->ColCount());
    }
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!mGrid) return nullptr;
        const QPoint at = mGrid->viewport()->mapFromGlobal(QPoint(x, y));
        if (!mGrid->viewport()->rect().contains(at)) return nullptr;
        return Cell(mGrid->MouseToCell(at));
    }
    QAccessibleInterface* focusChild() const override
    {
        return mGrid && mGrid->hasFocus() ? Cell(mGrid->CurrentCell()) : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // QAccessibleTableInterface: rows and columns count from 0 below and right of the headers.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        return row >= 0 && column >= 0 ? Cell(column + 1, row + 1) : nullptr;
    }
    int selectedCellCount() const override { return int(selectedCells().size()); }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        if (mGrid)
            ForEachShownItem(*mGrid, [&](const TScanItem* item, int32_t col, int32_t row) {
                if (item->GridState->Selected)
                    if (QAccessibleInterface* cell = Cell(col, row)) cells.push_back(cell);
            });
        return cells;
    }
    int columnCount() const override { return mGrid ? mGrid->ColCount() - 1 : 0; }
    int rowCount() const override { return GroupRows(); }
    QString columnDescription(int column) const override
    {
        return mGrid && column >= 0 && column < columnCount() ? HeaderText(column + 1) : QString();
    }
    QString rowDescription(int row) const override
    {
        const TGroupItems* group = mGrid && row >= 0 ? mGrid->GetGroupAtRow(row + 1) : nullptr;
        return group ? mGrid->GroupCellLines(row + 1, *group).join(QStringLiteral(", ")) : QString();
    }
    int selectedColumnCount() const override { return int(selectedColumns().size()); }
    QList<int> selectedColumns() const override
    {
        QList<int> columns;
        for (int column = 0; column < columnCount(); ++column)
            if (isColumnSelected(column)) columns.push_back(column);
        return columns;
    }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        if (!mGrid) return rows;
        int row = -1;
        for (const TGroupItems* group : mGrid->Groups()) {
            if (group->IsHidden()) continue;
            ++row;
            if (WholeGroupSelected(*group)) rows.push_back(row);
        }
        return rows;
    }
    bool isColumnSelected(int column) const override
    {
        if (!mGrid || column < 0) return false;
        const TScanDrawGrid::TColumnSelection counts = mGrid->CountColumnSelection(column + 1);
        return counts.Present > 0 && counts.Selected == counts.Present;
    }
    bool isRowSelected(int row) const override
    {
        const TGroupItems* group = mGrid && row >= 0 ? mGrid->GetGroupAtRow(row + 1) : nullptr;
        return group && WholeGroupSelected(*group);
    }
    bool selectRow(int row) override { return ChangeRow(row, true); }
    bool selectColumn(int column) override { return ChangeColumn(column, true); }
    bool unselectRow(int row) override { return ChangeRow(row, false); }
    bool unselectColumn(int column) override { return ChangeColumn(column, false); }
    // The grid tells only of a reset: the cells it made may stand for other files now.
    void modelChange(QAccessibleTableModelChangeEvent*) override { ForgetCells(); }

private:
    bool ChangeRow(int row, bool select)
    {
        if (!mGrid || row < 0 || row >= rowCount()) return false;
        mGrid->SelectRow(row + 1, select);
        mGrid->SelectionChanged(false);
        return true;
    }
    bool ChangeColumn(int column, bool select)
    {
        if (!mGrid || column < 0 || column >= columnCount()) return false;
        mGrid->SelectColumn(column + 1, select);
        mGrid->SelectionChanged(false);
        return true;
    }
    void ForgetCells()
    {
        const QHash<quint64, QAccessible::Id> cells = std::exchange(mCells, {});
        for (const QAccessible::Id id : cells) QAccessible::deleteAccessibleInterface(id);
    }

    QPointer<TScanDrawGrid> mGrid;
    mutable QHash<quint64, QAccessible::Id> mCells; // (row << 32 | col) -> the cell's interface
};

class TGridCellAccessible final : public QAccessibleInterface,
                                  public QAccessibleTableCellInterface,
                                  public QAccessibleActionInterface {
public:
    TGridCellAccessible(TGridAccessible* table, int32_t col, int32_t row) : mTable(table), mCol(col), mRow(row) {}

    const TGridAccessible* Table() const { return mTable; }
    QPoint Place() const { return {mCol, mRow}; }

    // QAccessibleInterface
    bool isValid() const override { return mTable->HasCell(mCol, mRow); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return mTable->window(); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return mTable; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override
    {
        if (mRow == 0) return mCol == 0 ? QAccessible::Button : QAccessible::ColumnHeader;
        return mCol == 0 ? QAccessible::RowHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface && mCol > 0 && mRow > 0)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface, for the files' cells.
    bool isSelected() const override
    {
        const TScanItem* item = Item();
        return item && item->GridState->Selected;
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {mTable->Cell(mCol, 0)}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {mTable->Cell(0, mRow)}; }
    int columnIndex() const override { return mCol - 1; }
    int rowIndex() const override { return mRow - 1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return mTable; }

    // QAccessibleActionInterface: a press is a click on the cell, a toggle a Ctrl+click.
    QStringList actionNames() const override
    {
        if (!isValid()) return {};
        if (mCol > 0 && mRow > 0) return Item() ? QStringList{pressAction(), toggleAction()} : QStringList{};
        return {pressAction()};
    }
    void doAction(const QString& name) override
    {
        if (!actionNames().contains(name)) return;
        TScanDrawGrid& grid = *mTable->Grid();
        grid.CellClick(mCol, mRow, Qt::LeftButton, name == toggleAction() ? Qt::ControlModifier : Qt::NoModifier);
        grid.dgMouseUp();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    TScanItem* Item() const { return isValid() ? mTable->Grid()->GetItemAt(mCol, mRow) : nullptr; }
    QString ItemDescription(const TScanItem& item) const;

    TGridAccessible* mTable;
    int32_t mCol;
    int32_t mRow;
};

QAccessibleInterface* TGridAccessible::Cell(int32_t col, int32_t row) const
{
    if (!HasCell(col, row)) return nullptr;
    const quint64 key = quint64(uint32_t(row)) << 32 | uint32_t(col);
    if (const auto at = mCells.constFind(key); at != mCells.cend()) return QAccessible::accessibleInterface(*at);
    auto* cell = new TGridCellAccessible(const_cast<TGridAccessible*>(this), col, row);
    mCells.insert(key, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

int TGridAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* cell = dynamic_cast<const TGridCellAccessible*>(child);
    if (!cell || cell->Table() != this) return -1;
    return ChildIndex(cell->Place().x(), cell->Place().y());
}

QString TGridCellAccessible::text(QAccessible::Text t) const
{
    if (!isValid() || (t != QAccessible::Name && t != QAccessible::Description)) return {};
    const bool name = t == QAccessible::Name;
    TScanDrawGrid& grid = *mTable->Grid();
    if (mRow == 0) {
        if (mCol == 0) return name ? TLang::GetText(textid::kSelectAll) : QString();
        return name ? mTable->HeaderText(mCol) : QString();
    }
    if (mCol == 0) {
        const TGroupItems* group = grid.GetGroupAtRow(mRow);
        if (!group) return {};
        QStringList lines = grid.GroupCellLines(mRow, *group);
        const QString first = lines.takeFirst();
        return name ? first : lines.join(QStringLiteral(", "));
    }
    const TScanItem* item = Item();
    if (!item) return {};
    if (!name) return ItemDescription(*item);
    const QString file = item->FileName ? FileNameForDisplay(*item->FileName) : QString();
    const QString folder = item->Folder ? FileNameForDisplay(*item->Folder) : QString();
    return folder.isEmpty() ? file : file + QStringLiteral(", ") + folder;
}

// What the cell's lines and marks say beside the name, each part once: size, date, group,
// master, what became of the file.
QString TGridCellAccessible::ItemDescription(const TScanItem& item) const
{
    const TScanDrawGrid& grid = *mTable->Grid();
    QStringList parts;
    if (item.Size != ~uint64_t(0))
        parts << FormatGroupedNumber(int64_t(item.Size)) + QLatin1Char(' ') + TLang::GetText(textid::kBytesWord);
    parts << Date16ToStr(item.Day, grid.DateFormat());
    if (const TGroupItems* group = grid.GetGroupAtRow(mRow)) parts << grid.GroupCellLines(mRow, *group).first();
    if (mCol == 1 && grid.HasMasterColumn()) parts << TLang::GetText(textid::kMasterFile);
    const TScanItemGridState& state = *item.GridState;
    switch (state.FileState.load()) {
    case fsDeleted: parts << OneLine(TLang::GetText(textid::kDeleted)); break;
    case fsMoved: parts << OneLine(TLang::GetText(textid::kMoved)); break;
    case fsFault:
        if (state.ErrorCode != 0) {
            const auto lang = GetLang();
            parts << GetSystemErrorText(state.ErrorCode, lang ? lang->GetPrimaryLanguage() : 9);
        }
        break;
    default: break;
    }
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

QRect TGridCellAccessible::rect() const
{
    if (!isValid()) return {};
    const TScanDrawGrid& grid = *mTable->Grid();
    // The grid's rectangles count from the first scrolling cell in view: one scrolled off
    // before it lies that far before the fixed cells' edge.
    QRect cell = grid.GetCellRect(mCol, mRow);
    if (mCol > 0 && mCol < grid.LeftCol()) {
        int32_t left = grid.GetCellRect(grid.LeftCol(), 0).left();
        for (int32_t c = mCol; c < grid.LeftCol(); ++c) left -= grid.ColWidth(c) + kLineBetweenCells;
        cell.moveLeft(left);
    }
    if (mRow > 0 && mRow < grid.TopRow()) {
        int32_t top = grid.GetCellRect(0, grid.TopRow()).top();
        for (int32_t r = mRow; r < grid.TopRow(); ++r) top -= grid.RowHeight(r) + kLineBetweenCells;
        cell.moveTop(top);
    }
    return cell.translated(grid.viewport()->mapToGlobal(QPoint(0, 0)));
}

QAccessible::State TGridCellAccessible::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = 1;
        return state;
    }
    TScanDrawGrid& grid = *mTable->Grid();
    const QRect view(grid.viewport()->mapToGlobal(QPoint(0, 0)), grid.viewport()->size());
    if (!view.intersects(rect())) state.offscreen = state.invisible = 1;
    state.focusable = 1;
    state.focused = grid.hasFocus() && grid.CurrentCell() == Place();
    if (const TScanItem* item = Item()) {
        // The selection is the files' tick: what the file commands act on.
        state.selectable = state.checkable = TScanDrawGrid::IsPresent(item);
        state.selected = state.checked = item->GridState->Selected != 0;
    }
    return state;
}

// ---- the grid's side ----

namespace {

QAccessibleInterface* GridAccessibleFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("TScanDrawGrid")) return nullptr;
    auto* grid = qobject_cast<TScanDrawGrid*>(object);
    return grid ? new TGridAccessible(grid) : nullptr;
}

} // namespace

void TScanDrawGrid::InstallAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&GridAccessibleFactory);
        return true;
    }();
    (void)installed;
}

QPoint TScanDrawGrid::CurrentCell() const
{
    const QPoint click = ClickCell();
    const bool clicked = click != QPoint(0, 0) && click.x() >= 0 && click.y() >= 0 && click.x() < ColCount() &&
                         click.y() <= GetGroupRowCount();
    if (clicked) return click;
    return GetGroupRowCount() > 0 ? QPoint(1, 1) : QPoint(-1, -1);
}

void TScanDrawGrid::AnnounceLayoutChange()
{
    if (!GridAnnouncer().Listening()) return;
    QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
    GridAnnouncer().Announce(&event);
}

void TScanDrawGrid::AnnounceSelection()
{
    if (!GridAnnouncer().Listening()) {
        mAnnouncedSelection.clear();
        return;
    }
    std::vector<TScanItem*> added, removed;
    for (TScanItem* item : FSelection)
        if (!mAnnouncedSelection.count(item)) added.push_back(item);
    for (const TScanItem* item : mAnnouncedSelection)
        if (!item->GridState || !item->GridState->Selected) removed.push_back(const_cast<TScanItem*>(item));
    if (added.empty() && removed.empty()) return;
    mAnnouncedSelection = std::unordered_set<const TScanItem*>(FSelection.begin(), FSelection.end());

    const bool many = added.size() + removed.size() > kCellsToldOneByOne;
    if (many) {
        QAccessibleEvent event(this, QAccessible::SelectionWithin);
        GridAnnouncer().Announce(&event);
    }
    // Of many, only the current cell's own change is told besides: Qt 6.4's bridge drops the
    // table's, and a reader speaks the selection of the cell it stands on.
    const QPoint current = CurrentCell();
    auto tell = [this, many, current](const std::vector<TScanItem*>& items, QAccessible::Event type) {
        for (const TScanItem* item : items) {
            const QPoint cell = IsShown(item) ? GetItemCell(item) : QPoint(-1, -1);
            if (cell.x() < 0) continue; // no cell: nothing a reader could point at
            if (many && cell != current) continue;
            QAccessibleEvent event(this, type);
            event.setChild(cell.y() * ColCount() + cell.x());
            GridAnnouncer().Announce(&event);
        }
    };
    tell(removed, QAccessible::SelectionRemove);
    tell(added, QAccessible::SelectionAdd);
}

void TScanDrawGrid::AnnounceCurrentCell()
{
    if (!GridAnnouncer().Listening() || !hasFocus()) return;
    const QPoint cell = CurrentCell();
    if (cell.x() < 0) return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(cell.y() * ColCount() + cell.x());
    GridAnnouncer().Announce(&event);
}

void TScanDrawGrid::AnnounceMarkedCell(const TScanItem* item)
{
    if (!GridAnnouncer().Listening() || !hasFocus() || !item || !IsShown(item)) return;
    const QPoint cell = GetItemCell(item);
    if (cell.x() < 0) return;
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(cell.y() * ColCount() + cell.x());
    GridAnnouncer().Announce(&event);
}

void TScanDrawGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    // After the widget's own focus event, which Qt sends once this one is handled: the reader
    // then moves on to the cell.
    QMetaObject::invokeMethod(this, [this] { AnnounceCurrentCell(); }, Qt::QueuedConnection);
}

void TScanDrawGrid::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TScanDrawGrid::PaintFocusFrame(QPainter& painter)
{
    const QRect area = viewport()->rect();
    const QPoint cell = CurrentCell();
    const bool inView = cell.x() >= 0 && (cell.x() == 0 || cell.x() >= mLeftCol) && (cell.y() == 0 || cell.y() >= mTopRow);
    QRect frame = inView ? GetCellRect(cell.x(), cell.y()).intersected(area) : QRect();
    // A current cell out of view: the frame goes round the whole grid.
    if (frame.isEmpty()) frame = area;
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = frame.adjusted(0, 0, -1, -1);
    option.backgroundColor = palette().color(backgroundRole());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
