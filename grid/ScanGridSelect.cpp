// The grid's selection and its mouse: clicks on item, header, group and corner cells, ranges
// with Shift, toggles with Ctrl, the reordering of a group's files by dragging one inside its
// row, the wheel and the tracking of the cell under the pointer. Main thread only.
#include "grid/ScanGrid.h"

#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "scan/forms/ScanPage.h"

#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kDragThreshold = 4; // pixels the pointer moves before a Ctrl+click becomes a drag
constexpr int kDropStrip = 20;    // the edge strips of a cell that take a drop
// Tracking turns to Waiting when the pointer reaches a file's text lines, the timer then leads to
// Shown and Expired, and leaving the lines or the cell goes back to Tracking. Idle follows the
// pointer leaving the viewport.
constexpr int32_t kHintIdle = 0;
constexpr int32_t kHintTracking = 1;
constexpr int32_t kHintWaiting = 2;
constexpr int32_t kHintShown = 3;
constexpr int32_t kHintExpired = 4;
constexpr int kHintWaitMs = 1200;
constexpr int kHintShowMs = 6000;

bool IsVisible(const TScanItem* item) { return !TScanItem::IsHidden(item->GridState.get()); }

// Counts hidden files too, since MoveItem is given positions in the whole of Items; -1 when the
// file is not in the group.
int32_t IndexInGroup(const TGroupItems* group, const TScanItem* item)
{
    const auto at = std::find(group->Items.begin(), group->Items.end(), item);
    return at == group->Items.end() ? -1 : int32_t(at - group->Items.begin());
}

} // namespace

// Reads GridState untested, so the caller makes sure it exists. A file in the fault state still
// counts as present.
bool TScanDrawGrid::IsPresent(const TScanItem* item)
{
    const uint8_t state = item->GridState->FileState.load(std::memory_order_acquire);
    return state == fsPresent || state == fsFault;
}

// Null without a scan or when its page is of another kind, so the result is tested before use.
TScanPage* TScanDrawGrid::ScanPage() const { return FScan ? dynamic_cast<TScanPage*>(FScan->Page()) : nullptr; }

// ---- the selection ----

void TScanDrawGrid::ClearSelection()
{
    // Follows the raw pointers in FSelection, so it has to run while the items still exist. A flag
    // left at 1 would make SelectItem refuse that file from then on.
    for (TScanItem* item : FSelection)
        if (item->GridState) item->GridState->Selected = 0;
    FSelection.clear();
    FSelectedVolume = 0;
    FGotoItem = nullptr;
}

void TScanDrawGrid::UnselectAll()
{
    ClearSelection();
    if (IScanPage* page = FScan ? FScan->Page() : nullptr) page->HideExifGrid();
}

void TScanDrawGrid::SelectAll()
{
    // Files selected in the list not on view drop out here as well.
    UnselectAll();
    for (TGroupItems* group : *FGroups) {
        if (group->IsHidden()) continue;
        for (TScanItem* item : group->Items)
            if (IsVisible(item)) SelectItem(item);
    }
}

// Keeps the flag, one entry in FSelection and the size in FSelectedVolume in step. Null, absent
// and already selected files are turned away here, so callers may pass whatever a cell holds and
// overlapping ranges count no file twice.
void TScanDrawGrid::SelectItem(TScanItem* item)
{
    if (!item || !item->GridState || item->GridState->Selected || !IsPresent(item)) return;
    item->GridState->Selected = 1;
    FSelection.push_back(item);
    FSelectedVolume += item->Size;
}

void TScanDrawGrid::UnselectItem(TScanItem* item)
{
    if (!item || !item->GridState || !item->GridState->Selected) return;
    item->GridState->Selected = 0;
    // A linear search, so unselecting many files one by one costs far more than ClearSelection.
    const auto at = std::find(FSelection.begin(), FSelection.end(), item);
    Q_ASSERT(at != FSelection.end());
    if (at != FSelection.end()) FSelection.erase(at);
    FSelectedVolume -= item->Size;
}

void TScanDrawGrid::SelectRange(QPoint a, QPoint b, bool clear)
{
    // A range that starts or ends on a header or group cell is dropped before the clearing, so the
    // old selection stays.
    if (a.x() == 0 || a.y() == 0 || b.x() == 0 || b.y() == 0) return;
    if (clear) UnselectAll();
    const int32_t firstCol = std::min(a.x(), b.x()), lastCol = std::max(a.x(), b.x());
    const int32_t firstRow = std::min(a.y(), b.y()), lastRow = std::max(a.y(), b.y());
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        const TGroupItems* group = GetGroupAtRow(row);
        if (!group) return;
        // Rows may be shorter than the range: for columns 3 to 5, a group with a Count() of 2 is
        // passed over and one of 4 gives columns 3 and 4.
        if (group->Count() < firstCol) continue;
        for (int32_t col = firstCol; col <= lastCol && col <= group->Count(); ++col) {
            TScanItem* item = group->GetVisibleItem(col - 1);
            if (!item) break;
            SelectItem(item);
        }
    }
}

void TScanDrawGrid::SelectRow(int32_t row, bool select)
{
    const TGroupItems* group = GetGroupAtRow(row);
    if (!group) return;
    for (TScanItem* item : group->Items) {
        if (!IsVisible(item)) continue;
        if (select)
            SelectItem(item);
        else
            UnselectItem(item);
    }
}

void TScanDrawGrid::SelectColumn(int32_t col, bool select)
{
    if (col < 1) return;
    for (const TGroupItems* group : *FGroups) {
        if (group->IsHidden() || group->Count() < col) continue;
        TScanItem* item = group->GetVisibleItem(col - 1);
        if (!item) continue;
        if (select)
            SelectItem(item);
        else
            UnselectItem(item);
    }
}

// Counts the files SelectItem would take, so Selected == Present means a full column; counting
// absent files would keep such a column from ever looking full.
TScanDrawGrid::TColumnSelection TScanDrawGrid::CountColumnSelection(int32_t col) const
{
    TColumnSelection counts;
    if (FSelection.empty() || col < 1) return counts;
    for (const TGroupItems* group : *FGroups) {
        if (group->IsHidden()) continue;
        const TScanItem* item = group->GetVisibleItem(col - 1);
        if (!item || !IsPresent(item)) continue;
        ++counts.Present;
        if (item->GridState->Selected) ++counts.Selected;
    }
    return counts;
}

bool TScanDrawGrid::IsShown(const TScanItem* item) const
{
    const TScanItemGridState* state = item->GridState.get();
    const TGroupItems* group = state ? state->Group : nullptr;
    if (!group || TScanItem::IsHidden(state) || group->IsHidden()) return false;
    // The groups of the unique files are the grid's own few; every other group the grid
    // took is a group of duplicates.
    const bool single = std::find(FSingleGroups.begin(), FSingleGroups.end(), group) != FSingleGroups.end();
    // FGroups points at the list on view. For the unique files the group must be one of
    // FSingleGroups; otherwise it must not be, and has to carry InGrid.
    return FGroups == &FSingleGroups ? single : !single && group->InGrid;
}

// To be called when another file may have come first in a group, as the first file is the master
// whose size is summed.
void TScanDrawGrid::MastersChanged()
{
    // Counted afresh from the groups of duplicates: the unique files have no master, and a
    // running sum would keep whatever one step once got wrong.
    uint64_t masters = 0;
    for (const TGroupItems* group : FDuplicateGroups)
        if (!group->Items.empty()) masters += group->Items.front()->Size;
    FMasterVolume = masters;
    if (FScan) FScan->PushGroups(nullptr);
    viewport()->update();
    AnnounceLayoutChange();
}

std::vector<TScanItem*> TScanDrawGrid::ShownSelection() const
{
    std::vector<TScanItem*> shown;
    shown.reserve(FSelection.size());
    for (TScanItem* item : FSelection)
        if (IsShown(item)) shown.push_back(item);
    return shown;
}

void TScanDrawGrid::ShowSelectionStatus()
{
    AnnounceSelection();
    TScanPage* page = ScanPage();
    if (!page) return;
    // The selection can hold files of the list not on view, so the volume is summed anew instead
    // of taken from FSelectedVolume.
    const std::vector<TScanItem*> shown = ShownSelection();
    uint64_t volume = 0;
    for (const TScanItem* item : shown) volume += item->Size;
    page->SetStatusSelection(int32_t(shown.size()), volume);
}

void TScanDrawGrid::SelectionChanged(bool keepMetadata)
{
    viewport()->update();
    if (!keepMetadata) ShowItemMetadata();
    ShowSelectionStatus();
}

void TScanDrawGrid::ClickRefresh() { SelectionChanged(false); }

void TScanDrawGrid::DescribeShownList()
{
    // The cell under the pointer now holds another file, and a file of the other list has no
    // cell at all: what the panels said of either is no longer so.
    FCellHint.Timer->stop();
    FCellHint.State = kHintTracking;
    // No real cell matches -1, so the next mouse move reads the file afresh even if the pointer
    // has not left its cell.
    FCellHint.Col = FCellHint.Row = -1;
    FCellHint.Item = nullptr;
    if (TScanPage* page = ScanPage()) {
        page->HideInfoControl();
        page->ShowItemPath(FGotoItem && IsShown(FGotoItem) ? FGotoItem : nullptr);
    }
    SelectionChanged(false);
}

// ---- clicks ----

void TScanDrawGrid::dgMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int32_t x, int32_t y)
{
    FClickX = x;
    FClickY = y;
    const QPoint cell = MouseToCell(QPoint(x, y));
    CellClick(cell.x(), cell.y(), button, modifiers);
}

void TScanDrawGrid::CellClick(int32_t col, int32_t row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    FClickCol = col;
    FClickRow = row;
    FLeftDown = button == Qt::LeftButton;
    FRightDown = button == Qt::RightButton;
    FMiddleDown = button == Qt::MiddleButton;
    mDragArmed = mDragging = false;

    if (FClickCol == 0 && FClickRow == 0)
        CornerClick();
    else if (FClickCol == 0)
        GroupCellClick(button, modifiers);
    else if (FClickRow == 0)
        HeaderCellClick(button, modifiers);
    else
        ItemCellClick(button, modifiers);

    viewport()->update();
    AnnounceCurrentCell();
    // Stored after the handlers, as a Shift+click needs the cell of the click before. Shift+clicks
    // move this anchor too: a click at column 2, row 3 and a Shift+click at 4, 5 select columns 2
    // to 4 of rows 3 to 5, and the next range starts at 4, 5.
    FPrevClickCol = FClickCol;
    FPrevClickRow = FClickRow;
}

// Drops the drag state, so on a release DragRelease has to run first; afterwards it would find no
// drag and move nothing.
void TScanDrawGrid::dgMouseUp()
{
    FLeftDown = FRightDown = FMiddleDown = false;
    mDragArmed = mDragging = false;
}

void TScanDrawGrid::ItemCellClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (button == Qt::LeftButton) {
        TScanItem* item = GetItemAt(FClickCol, FClickRow);
        const bool ctrl = modifiers & Qt::ControlModifier;
        if (modifiers & Qt::ShiftModifier) {
            SelectRange(QPoint(FPrevClickCol, FPrevClickRow), QPoint(FClickCol, FClickRow), !ctrl);
        } else if (ctrl && item) {
            // The toggle below happens at the press, before it is known whether a drag follows, so
            // dragging a file switches its selection too.
            mDragArmed = true;
            mDragStart = QPoint(FClickX, FClickY);
            if (item->GridState->Selected)
                UnselectItem(item);
            else
                SelectItem(item);
        } else if (ctrl) {
            if (TScanPage* page = ScanPage()) page->ShowItemPath(nullptr);
        } else {
            UnselectAll();
            // On a cell without a file the item is null, SelectItem ignores it and the click just
            // clears the selection.
            SelectItem(item);
        }
    }
    ClickRefresh();
}

void TScanDrawGrid::HeaderCellClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (button != Qt::LeftButton || (modifiers & Qt::ShiftModifier)) return;
    // Counted before UnselectAll, which would bring Selected to 0 and make every plain click
    // select.
    const TColumnSelection counts = CountColumnSelection(FClickCol);
    if (!(modifiers & Qt::ControlModifier)) UnselectAll();
    // With 5 of 5 present files selected the column is unselected; with 3 of 5 it ends up fully
    // selected.
    SelectColumn(FClickCol, !(counts.Selected != 0 && counts.Selected == counts.Present));
    ClickRefresh();
}

void TScanDrawGrid::GroupCellClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    if (button != Qt::LeftButton || (modifiers & Qt::ShiftModifier)) return;
    const TGroupItems* group = GetGroupAtRow(FClickRow);
    if (!group || group->Items.empty()) return;
    TGroupStats stats;
    group->GetStats(stats);
    if (!(modifiers & Qt::ControlModifier)) UnselectAll();
    // The first test keeps a row without normal files, where 0 equals 0, from passing as fully
    // selected.
    const bool allSelected = stats.SelectedVisible > 0 && stats.SelectedVisibleNormal == stats.VisibleNormal;
    SelectRow(FClickRow, !allSelected);
    ClickRefresh();
}

void TScanDrawGrid::CornerClick()
{
    // Stays true when no shown group has files, and the click then only clears.
    bool allSelected = true;
    for (const TGroupItems* group : *FGroups) {
        if (group->IsHidden() || group->Items.empty()) continue;
        TGroupStats stats;
        group->GetStats(stats);
        if (stats.SelectedVisibleNormal != stats.VisibleNormal) {
            allSelected = false;
            break;
        }
    }
    if (allSelected)
        UnselectAll();
    else
        SelectAll();
    ClickRefresh();
}

// ---- dragging a file inside its group ----

bool TScanDrawGrid::dgDragOver(int32_t x, int32_t y) const
{
    const QPoint cell = MouseToCell(QPoint(x, y));
    // The source is the cell of the last press. A file stays in its row, and its own cell is no
    // target.
    if (cell.x() < 1 || cell.y() < 1 || cell.y() != FClickRow || cell.x() == FClickCol) return false;
    if (!GetItemAt(cell.x(), cell.y())) return false;
    const QRect rect = GetCellRect(cell.x(), cell.y());
    const int32_t left = rect.left(), right = rect.right();
    // Beside the source only the far strip takes the drop, since at the near edge the file would
    // stay where it is: with the source in column 3 and column 4 spanning 100 to 199, x must be at
    // least 179.
    if (cell.x() == FClickCol + 1) return x >= right - kDropStrip;
    if (cell.x() == FClickCol - 1) return x <= left + kDropStrip;
    return (x >= left && x <= left + kDropStrip) || (x >= right - kDropStrip && x <= right);
}

void TScanDrawGrid::dgDragDrop(int32_t x, int32_t y)
{
    const QPoint cell = MouseToCell(QPoint(x, y));
    const int32_t col = cell.x(), row = cell.y();
    const QRect rect = GetCellRect(col, row);
    const int32_t mid = rect.left() + (rect.right() - rect.left()) / 2;
    const bool sourceLeft = FClickCol < col;
    // The index, from 0, of the visible file whose position MoveItem is given. A source from the
    // left leaves a gap that shifts the target by one: from column 2 to column 5 the left half
    // gives 3 and the right half 4, while from column 5 to column 2 they give 1 and 2.
    const int32_t t = x < mid ? (sourceLeft ? col - 2 : col - 1) : (sourceLeft ? col - 1 : col);

    TGroupItems* targetGroup = row > 0 ? GetGroupAtRow(row) : nullptr;
    const TScanItem* target = targetGroup && t >= 0 && targetGroup->Count() > t ? targetGroup->GetVisibleItem(t) : nullptr;
    TGroupItems* group = GetGroupAtRow(FClickRow);
    const TScanItem* source = group ? group->GetVisibleItem(FClickCol - 1) : nullptr;
    // A file only moves inside its own group.
    if (!target || !source || targetGroup != group) return;

    // Any answer but 0 ends here without announcing a change.
    if (group->MoveItem(IndexInGroup(group, source), IndexInGroup(group, target)) != 0) return;
    MastersChanged();
}

void TScanDrawGrid::DragMove(QPoint at, Qt::MouseButtons buttons)
{
    if (!mDragArmed || !(buttons & Qt::LeftButton)) return;
    // Under 4 pixels on both axes it is still a click; 4 on either starts the drag, and coming
    // back near the start does not end it.
    if (!mDragging && std::abs(at.x() - mDragStart.x()) < kDragThreshold &&
        std::abs(at.y() - mDragStart.y()) < kDragThreshold)
        return;
    mDragging = true;
    viewport()->setCursor(dgDragOver(at.x(), at.y()) ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
}

// True means the release ended a drag, even one let go where no cell takes it.
bool TScanDrawGrid::DragRelease(QPoint at)
{
    const bool dragging = mDragging;
    mDragArmed = mDragging = false;
    if (!dragging) return false;
    viewport()->unsetCursor();
    // dgDragDrop does not test the strips itself, so dgDragOver has to decide first.
    if (dgDragOver(at.x(), at.y())) dgDragDrop(at.x(), at.y());
    return true;
}

// ---- wheel ----

void TScanDrawGrid::dgMouseWheelDown(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ShiftModifier) {
        // Stops once the last column is in view: with 12 columns and 10 visible, the left one goes
        // from 1 to 2 and no further, as 2 + 10 is not below 12. Rows follow the same rule.
        if (LeftCol() + VisibleColCount() < ColCount()) SetLeftCol(LeftCol() + 1);
    } else if (TopRow() + VisibleRowCount() < RowCount()) {
        SetTopRow(TopRow() + 1);
    }
}

void TScanDrawGrid::dgMouseWheelUp(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ShiftModifier) {
        if (LeftCol() > 1) SetLeftCol(LeftCol() - 1);
    } else if (TopRow() > 1) {
        SetTopRow(TopRow() - 1);
    }
}

void TScanDrawGrid::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    // Only the sign counts, so an event moves one row or column at most, for -120 as for -15.
    const int steps = delta.y() != 0 ? delta.y() : delta.x();
    if (steps < 0)
        dgMouseWheelDown(event->modifiers());
    else if (steps > 0)
        dgMouseWheelUp(event->modifiers());
    // Accepted even at the end of the grid, so the event does not go on to the parent widget.
    event->accept();
}

// ---- the cell under the pointer ----

void TScanDrawGrid::dgMouseMove(int32_t x, int32_t y)
{
    if (FGroups->empty()) return;
    const QPoint cell = MouseToCell(QPoint(x, y));
    TScanPage* page = ScanPage();
    if (cell.x() != FCellHint.Col || cell.y() != FCellHint.Row) {
        FCellHint.Col = cell.x();
        FCellHint.Row = cell.y();
        FCellHint.Item = GetItemAt(cell.x(), cell.y());
        FCellHint.Timer->stop();
        FCellHint.State = kHintTracking;
        if (page) {
            page->HideInfoControl();
            page->ShowItemPath(FCellHint.Item);
        }
    }
    // Read after a cell change has set Tracking and hidden the panel, so that track() does not
    // hide it twice.
    const int32_t previous = FCellHint.State;
    const auto track = [&] {
        FCellHint.Timer->stop();
        FCellHint.State = kHintTracking;
        if (previous != kHintTracking && page) page->HideInfoControl();
    };
    if (!FCellHint.Item) {
        track();
        return;
    }
    if (mServices.MainWindow && !mServices.MainWindow->ShowCellHintChecked()) return;
    const TRect zone = CellHintZone(FCellHint.Col, FCellHint.Row);
    if (x < zone.Left || x >= zone.Right || y < zone.Top || y >= zone.Bottom) {
        track();
        return;
    }
    // Moves inside the zone do not restart the wait, so a moving pointer still gets the panel
    // after 1200 ms. Once expired, it returns only after the pointer has left the lines or the
    // cell.
    switch (FCellHint.State) {
    case kHintIdle:
    case kHintTracking:
        FCellHint.Timer->start(kHintWaitMs);
        FCellHint.State = kHintWaiting;
        break;
    case kHintShown: FCellHint.Timer->start(kHintShowMs); break; // the display time starts again
    default: break; // waiting already, or shown long enough
    }
}

TRect TScanDrawGrid::CellHintZone(int32_t col, int32_t row) const
{
    const QRect cell = GetCellRect(col, row);
    const TGroupItems* group = GetGroupAtRow(row);
    // Clamped because it indexes a table; a row without a group or pool takes 0.
    const int32_t poolType = group && group->Pool ? std::clamp<int32_t>(group->Pool->MediaType, 0, 3) : 0;
    const TCellLevelFont& f = CellLevelFonts[FCellSizeLevel];
    const int32_t lines = CellTextLines[FCellSizeLevel][poolType].LineCount;
    TRect zone;
    zone.Left = cell.left() + f.CellMargin + f.InnerPadding;
    zone.Right = cell.right() - f.CellMargin - f.InnerPadding;
    zone.Bottom = cell.bottom() - f.CellMargin - f.TextPadding;
    // Measured upward from the bottom: 3 lines of height 14 with gaps of 2 take 3 * 14 + 2 * 2 =
    // 46.
    zone.Top = zone.Bottom - lines * f.LineHeight - std::max(0, lines - 1) * f.LineGap;
    return zone;
}

void TScanDrawGrid::tmCellHintTimer()
{
    if (FCellHint.State == kHintWaiting) {
        // Changing the interval of a running QTimer restarts it, so the panel gets its full 6000
        // ms.
        FCellHint.Timer->setInterval(kHintShowMs);
        FCellHint.State = kHintShown;
        TScanPage* page = ScanPage();
        if (!FCellHint.Item || !page) return;
        const TRect grid{x(), y(), x() + width(), y() + height()};
        page->ShowItemInfo(grid, CellHintZone(FCellHint.Col, FCellHint.Row), *FCellHint.Item);
    } else if (FCellHint.State == kHintShown) {
        FCellHint.Timer->stop();
        FCellHint.State = kHintExpired;
        if (TScanPage* page = ScanPage()) page->HideInfoControl();
    }
}

void TScanDrawGrid::dgMouseLeave()
{
    // Makes a return to the same cell count as entering a new one.
    FCellHint.Col = FCellHint.Row = -1;
    FCellHint.Item = nullptr;
    FCellHint.Timer->stop();
    FCellHint.State = kHintIdle;
    if (TScanPage* page = ScanPage()) page->HideInfoControl();
}

bool TScanDrawGrid::viewportEvent(QEvent* event)
{
    // The viewport is a widget of its own, and a scroll area receives its events here. The base
    // class still gets the event afterwards.
    if (event->type() == QEvent::Leave) dgMouseLeave();
    return QAbstractScrollArea::viewportEvent(event);
}
