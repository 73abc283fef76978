/*
 * Lays out a search's duplicate groups as a scrolling grid, with one row for a shown group and one
 * column for an item, beside a fixed header row and group column. The widths and heights stand in
 * two vectors whose lengths are the column and row counts, and the scroll limits, cell rectangles
 * and hit tests are worked out from them and from the first scrolling column and row. AddGroups
 * extends the rows as batches come in, while UpdateDimensions counts afresh what is visible. The
 * extraction threads answer through messages to a registered window handle, which Dispatch hands
 * on. That handle must exist before extraction starts and must outlast the threads.
 */
#include "grid/ScanGrid.h"

#include "foundation/forms/LibGenWindow.h"
#include "grid/FileIcons.h"
#include "grid/ScanGridSort.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanGroup.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "scan/forms/ScanPage.h"
#include "themes/Themes.h"

#include <QAccessible>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <array>
#include <unordered_set>

namespace {

constexpr int kFirstTipDelayMs = 2000;
constexpr int kFirstDuplicateTip = 1;
// Drawn after a cell and not part of its width or height, so a cell of 100 takes 101 in the sums
// below.
constexpr int kGridLine = 1;
constexpr int kSizingMargin = 3; // pixels either side of a column border that start a sizing
constexpr int kGridIconSize = 48;

} // namespace

// The services move into the returned maker, and a call copies them into its new grid, so one
// maker can serve several searches.
std::function<IScanPageGrid*(TScan& scan, QWidget* parent)> ScanDrawGridMaker(TGridServices services)
{
    return [services = std::move(services)](TScan& scan, QWidget* parent) -> IScanPageGrid* {
        // The search is caught by reference in the zoom handler below, so it must outlive the
        // grid. The grid itself belongs to the parent widget, as Qt has it.
        auto* grid = new TScanDrawGrid(&scan, parent, services);
        // The page is handed to the search after it made its grid: look it up at each key.
        grid->SetZoomHandler([&scan](int32_t step) {
            auto* page = dynamic_cast<TScanPage*>(scan.Page());
            if (page) page->SetZoom(step);
            return page != nullptr;
        });
        return grid;
    };
}

TScanDrawGrid::TScanDrawGrid(TScan* scan, QWidget* parent, TGridServices services, std::unique_ptr<IGridItemWork> work)
    : QAbstractScrollArea(parent), FScan(scan), mServices(std::move(services)), FItemWork(std::move(work))
{
    // Row lookups go through this pointer while found groups go into FDuplicateGroups, so another
    // list can be shown without stopping the search from adding.
    FGroups = &FDuplicateGroups;
    mDefaultColWidth = ItemColumnWidth(kDefaultCellSizeLevel, ShowItemIcons());
    mDefaultRowHeight = ShowItemIcons() ? CellGeometry[kDefaultCellSizeLevel].RowHeight[0]
                                        : CellGeometry[kDefaultCellSizeLevel].RowHeight[1];
    // The fixed column and row and one blank cell. AddGroups recognises this state and gives the
    // blank row to the first group.
    mColWidths.assign(2, mDefaultColWidth);
    mRowHeights.assign(2, mDefaultRowHeight);
    FLastLeftCol = mLeftCol;
    FLastTopRow = mTopRow;
    FCellSizeLevel = kDefaultCellSizeLevel;

    InstallAccessibility();
    // Tab reaches the grid as it reaches the page's other controls: its keys need no mouse.
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    // paintEvent fills the whole viewport itself, so a background filled by Qt would be painted
    // over at once.
    viewport()->setAutoFillBackground(false);
    // Moves without a pressed button must arrive too, or the cursor could not change over a column
    // border.
    viewport()->setMouseTracking(true);
    setFont(QFont(QStringLiteral("Consolas"), -1));
    QFont gridFont = font();
    // Cell heights are in pixels, so the font's is too; a size in points would vary with the
    // screen's DPI.
    gridFont.setPixelSize(12);
    setFont(gridFont);
    // The flag tells a user's scroll from UpdateScrollBars' own writes. Without it, a new range
    // that clips the bar's old value would come back here and move the grid.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!mSyncingScrollBars) SetLeftCol(value);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!mSyncingScrollBars) SetTopRow(value);
    });

    FIconCache = std::make_unique<TIconCache>(kGridIconSize);
    BuildPopupMenu();
    FCellHint.Timer = new QTimer(this);
    FCellHint.Timer->setSingleShot(false);
    connect(FCellHint.Timer, &QTimer::timeout, this, &TScanDrawGrid::tmCellHintTimer);

    // The threads post their answers to this handle, so it is registered before StartExtraction.
    mHandle = RegisterWindow([this](TMessage& message) { Dispatch(message); });
    MeasureLineHeights();
    UpdateMenuCaptions();
    UpdateScrollBars();
    StartExtraction();
}

TScanDrawGrid::~TScanDrawGrid()
{
    // A running job writes into the items and reports here: the end of the session waits for it.
    Q_ASSERT(!FJob);
    // No thread may touch an item once the grid is gone: the search frees them next.
    StopFileStateRefresh();
    // Returns when the threads are joined. They hold the item work by reference, and as a member
    // it lives until after this body. The handle is still registered here, so an answer posted
    // during the wait has somewhere to go.
    FThreads.reset();
    // The screen readers' table reads the cells from here: it goes first.
    if (mAccessible) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(mAccessible));
    // Messages still on their way find no window; the groups and items belong to the search.
    UnregisterWindow(mHandle);
    mHandle = 0;
    // The single-item groups go with the grid: their items must not name them afterwards.
    for (const auto& group : mSingleGroupsOwned)
        for (TScanItem* item : group->Items)
            if (item->GridState && item->GridState->Group == group.get()) item->GridState->Group = nullptr;
}

void TScanDrawGrid::Dispatch(TMessage& message)
{
    switch (message.Msg) {
    case WM_ThumbnailReady:
    case WM_InfoQueueEmpty: viewport()->update(); break;
    case WM_ThumbnailQueueEmpty: PrefetchThumbnails(); break;
    case WM_MetadataReady: TakeMetadata(message); break;
    case WM_TextPreviewReady: TakeTextPreview(message); break;
    // PostPageShown posts this instead of setting the focus itself, so the focus moves after its
    // caller has returned.
    case WM_GridPageShown: setFocus(Qt::OtherFocusReason); break;
    case WM_EqualizeColumns: EqualizeColumns(int32_t(message.WParam)); break;
    // The refreshed states can change which items are hidden, so the rows and columns are counted
    // again as well.
    case WM_FileStatesRefreshed:
        viewport()->update();
        UpdateDimensions();
        break;
    default: break;
    }
}

void TScanDrawGrid::DrawEmptyMessage() { viewport()->update(); }

void TScanDrawGrid::PostPageShown() { PostMessage(mHandle, WM_GridPageShown, 0, 0); }

// Writes the vectors directly, the fixed column and row included, so the least width that
// ColWidthsChanged enforces does not apply here.
void TScanDrawGrid::SetDefaultCellSize(int columnWidth, int rowHeight)
{
    mDefaultColWidth = columnWidth;
    mDefaultRowHeight = rowHeight;
    std::fill(mColWidths.begin(), mColWidths.end(), columnWidth);
    std::fill(mRowHeights.begin(), mRowHeights.end(), rowHeight);
    UpdateScrollBars();
    viewport()->update();
}

// Gives the item columns the width of this one. The number comes from a posted message, and
// columns may have gone since it was sent, hence the range test. Column 0 is refused as a source
// and left out as a target.
void TScanDrawGrid::EqualizeColumns(int32_t col)
{
    if (col < 1 || col >= ColCount()) return;
    LockRedraw(this);
    const int32_t width = ColWidth(col);
    for (int32_t i = 1; i < ColCount(); ++i)
        if (i != col) SetColWidth(i, width);
    UnlockRedraw(this);
    viewport()->update();
}

// ---- the search's switches ----

bool TScanDrawGrid::HasExplicitList() const { return FScan && FScan->Parameters().SearchFilesMode != 0; }

bool TScanDrawGrid::ShowItemIcons() const { return FScan && FScan->Criteria().GridCellLayout != 0; }

int32_t TScanDrawGrid::GroupPictureKind() const { return FScan ? FScan->Criteria().GridGroupColumnLayout : 0; }

int32_t TScanDrawGrid::ItemWidth() const { return ItemColumnWidth(FCellSizeLevel, ShowItemIcons()); }

// Decides whether a row number can index the list directly. True promises that row r is group r -
// 1; false merely sends the callers to the slower walk over the groups. Any new way of hiding a
// group must make this false, or rows would name the wrong groups.
bool TScanDrawGrid::NoGroupCanBeHidden() const
{
    if (FHasHiddenGroups || (FScan && FScan->AutoHideOnDel.load(std::memory_order_relaxed)) || HasExplicitList())
        return false;
    // Without a page there are no media filters to ask, so nothing further can hide a group.
    const IScanPage* page = FScan ? FScan->Page() : nullptr;
    if (page)
        for (int32_t type = mtImage; type <= mtAudio; ++type)
            if (!page->IsMediaFilterDown(type)) return false;
    return true;
}

// ---- cells, groups and items ----

TGroupItems* TScanDrawGrid::GetGroupAtRow(int32_t row) const
{
    // The list's size bounds both ways below, since there are never more shown groups than groups.
    // Row 3 is index 2 when nothing can be hidden.
    if (row <= 0 || row > int32_t(FGroups->size())) return nullptr;
    if (NoGroupCanBeHidden()) return (*FGroups)[size_t(row - 1)];
    return FindGroupAtRow(row);
}

// Counts the shown groups from the start of the list: with A, a hidden B and C, row 2 is C. The
// cost grows with the row, which is why GetGroupAtRow avoids this walk when it can.
TGroupItems* TScanDrawGrid::FindGroupAtRow(int32_t row) const
{
    if (row <= 0) return nullptr;
    int32_t shown = 0;
    for (TGroupItems* group : *FGroups) {
        if (group->IsHidden()) continue;
        if (++shown == row) return group;
    }
    return nullptr;
}

// The reverse of GetGroupAtRow, counting rows from 1 in the same two ways. Gives -1 for null, for
// a hidden group and for one that is not in the shown list.
int32_t TScanDrawGrid::GetGroupRow(const TGroupItems* group) const
{
    if (!group || group->IsHidden()) return -1;
    if (NoGroupCanBeHidden()) {
        const auto at = std::find(FGroups->begin(), FGroups->end(), group);
        return at == FGroups->end() ? -1 : int32_t(at - FGroups->begin()) + 1;
    }
    int32_t shown = 0;
    for (const TGroupItems* g : *FGroups) {
        if (g->IsHidden()) continue;
        ++shown;
        if (g == group) return shown;
    }
    return -1;
}

// Column c holds the group's visible item c - 1, since column 0 is the group's own cell. Null for
// the fixed cells, for a row without a group and for a column beyond the group's count.
TScanItem* TScanDrawGrid::GetItemAt(int32_t col, int32_t row) const
{
    if (col <= 0 || row <= 0) return nullptr;
    const TGroupItems* group = GetGroupAtRow(row);
    if (!group || group->Count() < col) return nullptr;
    return group->GetVisibleItem(col - 1);
}

// The reverse of GetItemAt. Hidden members take no column: in a group of a hidden X, then Y and Z,
// item Z is in column 2. An item that has no cell gives {-1, -1}.
QPoint TScanDrawGrid::GetItemCell(const TScanItem* item) const
{
    if (!item || !item->GridState || TScanItem::IsHidden(item->GridState.get())) return {-1, -1};
    const TGroupItems* group = item->GridState->Group;
    // A null group also comes back as -1, so the loop below never reads through a null pointer.
    const int32_t row = GetGroupRow(group);
    if (row < 0) return {-1, -1};
    int32_t col = 0;
    for (const TScanItem* member : group->Items) {
        if (TScanItem::IsHidden(member->GridState.get())) continue;
        ++col;
        if (member == item) return {col, row};
    }
    return {-1, -1};
}

QSize TScanDrawGrid::GetItemGridSize() const { return {ColCount() - 1, RowCount() - 1}; }

int32_t TScanDrawGrid::GetGroupRowCount() const
{
    // Two rows mean either a single group or the blank placeholder, so the row itself is asked.
    // With three or more, the rows below the header are taken as groups.
    if (RowCount() < 3) return GetGroupAtRow(1) ? 1 : 0;
    return RowCount() - 1;
}

// Counts what is visible, not what exists: a hidden group adds nothing, not even its selected
// items.
TGridDimensions TScanDrawGrid::ComputeDimensions() const
{
    TGridDimensions d;
    for (const TGroupItems* group : *FGroups) {
        if (group->IsHidden()) continue;
        TGroupStats stats;
        group->GetStats(stats);
        ++d.VisibleGroups;
        d.WidestGroup = std::max(d.WidestGroup, stats.Visible);
        d.VisibleItems += stats.Visible;
        d.SelectedItems += stats.SelectedVisible;
    }
    return d;
}

void TScanDrawGrid::UpdateDimensions()
{
    const TGridDimensions d = ComputeDimensions();
    LockRedraw(this);
    // Five shown groups, the widest with three visible items, give 6 rows and 4 columns. With
    // nothing shown the counts stay at 2 by 2, which leaves one blank cell.
    SetRowCount(std::max(2, 1 + d.VisibleGroups));
    SetColCount(std::max(2, 1 + d.WidestGroup));
    UnlockRedraw(this);
    viewport()->update();
    AnnounceLayoutChange();
    // What is shown changed, and with it the part of the selection the commands would take.
    ShowSelectionStatus();
}

// Works after the row count is set, since it walks the rows and stops at the first without a
// group. A group without a pool is sized as media type 0.
void TScanDrawGrid::UpdateRowHeights()
{
    LockRedraw(this);
    for (int32_t row = 1; row < RowCount(); ++row) {
        const TGroupItems* group = GetGroupAtRow(row);
        if (!group) break;
        SetRowHeight(row, GroupRowHeight(FCellSizeLevel, group->Pool ? group->Pool->MediaType : 0));
    }
    UnlockRedraw(this);
    viewport()->update();
}

void TScanDrawGrid::ResetDisplay(bool applySizes)
{
    // Cleared before UpdateDimensions, which ends by reporting the selection and would otherwise
    // still report the old one.
    ClearSelection();
    UpdateDimensions();
    if (applySizes) {
        UpdateRowHeights();
        LockRedraw(this);
        const int32_t width = ItemWidth();
        for (int32_t col = 1; col < ColCount(); ++col) SetColWidth(col, width);
        UnlockRedraw(this);
    }
    viewport()->update();
}

void TScanDrawGrid::SetCellSizeLevel(int32_t level)
{
    level = ClampCellSizeLevel(level);
    if (level == FCellSizeLevel) return;
    FCellSizeLevel = level;
    LockRedraw(this);
    // While this is set, ColWidthsChanged returns at once, so the widths below are stored as given
    // and the scroll bars are not recomputed for each column.
    FSettingCellSize = true;
    // The collapsed width itself marks the group column as collapsed, so a new level must not
    // overwrite it.
    if (ColWidth(0) != kCollapsedGroupColumnWidth) SetColWidth(0, GroupColumnWidth(level, GroupPictureKind()));
    const int32_t width = ItemWidth();
    for (int32_t col = 1; col < ColCount(); ++col) SetColWidth(col, width);
    SetRowHeight(0, HeaderRowHeight(level));
    for (int32_t row = 1; row < RowCount(); ++row) {
        const TGroupItems* group = GetGroupAtRow(row);
        if (!group) break;
        SetRowHeight(row, GroupRowHeight(level, group->Pool ? group->Pool->MediaType : 0));
    }
    FSettingCellSize = false;
    UnlockRedraw(this);
    viewport()->update();
}

// Brings widths into line after a change. Without Ctrl, item columns narrower than the level's
// item width are raised to it. With Ctrl, the first column that differs from the saved widths sets
// the pattern for the others: with 100, 100, 100 saved and column 2 now at 140, columns 1 and 3
// become 140 too.
void TScanDrawGrid::ColWidthsChanged(bool ctrlHeld)
{
    if (FSettingCellSize) return;
    const int32_t width = ItemWidth();
    if (!ctrlHeld) {
        // Wider than the level's item width, never narrower.
        for (int32_t col = 1; col < ColCount(); ++col)
            if (mColWidths[size_t(col)] < width) mColWidths[size_t(col)] = width;
    } else {
        // Saved entry i belongs to column i + 1. The smaller count keeps both vectors in range if
        // columns came or went since the save; with nothing saved, no column is compared.
        const int32_t n = std::min(int32_t(FSavedColWidths.size()), ColCount() - 1);
        for (int32_t i = 0; i < n; ++i) {
            const int32_t col = i + 1;
            if (FSavedColWidths[size_t(i)] == mColWidths[size_t(col)]) continue;
            if (mColWidths[size_t(col)] < width) mColWidths[size_t(col)] = width;
            // Posted, because EqualizeColumns sets widths and so comes back into this method; by
            // then this call has finished and dropped the saved widths.
            PostMessage(mHandle, WM_EqualizeColumns, uintptr_t(col), 0);
            break;
        }
        FSavedColWidths.clear();
    }
    UpdateScrollBars();
    viewport()->update();
}

void TScanDrawGrid::SaveColWidths()
{
    FSavedColWidths.clear();
    for (int32_t col = 1; col < ColCount(); ++col) FSavedColWidths.push_back(ColWidth(col));
}

// ---- adding groups ----

bool TScanDrawGrid::TakeGroup(TGroupItems* group)
{
    // New groups join the duplicates whichever list is shown, in their place among their pool's.
    PlaceFoundGroup(FDuplicateGroups, group);
    // AddGroups passes over new groups bearing this mark, so a group is not added to the list or
    // the totals a second time.
    group->InGrid = 1;
    ++FGroupCount;
    FFileCount += group->Count();
    FTotalVolume += group->TotalSize;
    if (!group->Items.empty()) FMasterVolume += group->Items.front()->Size;
    // True when the group landed before the end, which pushes the rows after it down. AddGroups
    // then moves its remembered rows.
    return FDuplicateGroups.back() != group;
}

// Sorts the items and returns by how much the first item's size changed, as the master volume
// counts the first item. If the first was 500 and is 300 after the sort, the result is -200. Key 0
// keeps the order as it is.
int64_t TScanDrawGrid::SortGroupItems(TGroupItems* group)
{
    const int32_t key = ItemSortKey();
    if (key == 0 || group->Items.empty()) return 0;
    const TScanItem* former = group->Items.front();
    SortItemsByKey(group->Items, key);
    return int64_t(group->Items.front()->Size - former->Size);
}

void TScanDrawGrid::AddGroups(TGroupBatch& batch)
{
    // Must be read before any group is taken, since afterwards row 1 would name a group and no
    // longer look blank.
    const bool placeholder = RowCount() == 2 && GetGroupAtRow(1) == nullptr;
    const int32_t formerFiles = FFileCount;
    if (IScanMainWindow* main = mServices.MainWindow; main && main->ShowHintChecked() && FGroups->empty())
        PostMessageDelayed(main->Handle(), WM_ShowTip, kFirstDuplicateTip, 0, kFirstTipDelayMs);

    const bool explicitList = HasExplicitList();
    // The rows name the groups the user looks at and clicked: a group put in its place above
    // them moves them down, and the rows follow, as a list that grows while it is read does.
    // A view still at its first row stays there, so that a search watched from the top shows
    // its first groups as they come.
    const TGroupItems* topGroup = mTopRow > 1 ? GetGroupAtRow(mTopRow) : nullptr;
    // The groups are looked up while the old row numbers still hold. A row without a group gives
    // null, and its number is then left alone.
    const std::array<std::pair<int32_t*, const TGroupItems*>, 2> clickedGroups{{
        {&FClickRow, GetGroupAtRow(FClickRow)},
        {&FPrevClickRow, GetGroupAtRow(FPrevClickRow)},
    }};
    bool placedAbove = false;
    int32_t added = 0;
    int32_t largest = 0;
    if (batch.NewGroups) {
        FDuplicateGroups.reserve(FDuplicateGroups.size() + batch.NewGroups->size());
        for (TGroupItems* group : *batch.NewGroups) {
            if (!group || group->InGrid) continue;
            // The group stays without its InGrid mark, so a flagged item that joins it later can
            // still bring it in.
            if (explicitList && !group->HasFlaggedItem()) continue;
            // TakeGroup stands left of the || so that it runs for each group; the other way round,
            // groups would be skipped once placedAbove was true.
            placedAbove = TakeGroup(group) || placedAbove;
            ++added;
            // A negative change still subtracts after the conversion: -200 added modulo 2^64 takes
            // 200 off.
            FMasterVolume += uint64_t(SortGroupItems(group));
            largest = std::max(largest, group->Count());
        }
    }
    if (batch.JoinedItems) {
        // A group brought in by one of its items counts all its files at once: the batch's
        // other items of that group are counted with it, not again.
        std::unordered_set<const TGroupItems*> broughtIn;
        // A joined item has one of three outcomes. It is counted by itself, or, flagged in an
        // explicit list, it brings in its whole group through TakeGroup, or, unflagged in a group
        // kept out, it changes nothing.
        for (TScanItem* item : *batch.JoinedItems) {
            TGroupItems* group = item && item->GridState ? item->GridState->Group : nullptr;
            if (!group) continue;
            if (broughtIn.count(group)) continue;
            if (!explicitList || group->InGrid) {
                ++FFileCount;
                FTotalVolume += item->Size;
            } else if (item->FromExplicitList) {
                placedAbove = TakeGroup(group) || placedAbove;
                broughtIn.insert(group);
                ++added;
            } else {
                continue;
            }
            // The newcomer may sort to the front of a group counted long ago, so the master volume
            // is corrected here too.
            FMasterVolume += uint64_t(SortGroupItems(group));
            largest = std::max(largest, group->Count());
        }
    }

    // Columns are added here but never removed, since this batch's largest group says nothing of
    // the groups already shown.
    if (1 + largest > ColCount()) SetColCount(1 + largest);
    const int32_t formerRows = RowCount();
    // The first group reuses a blank row: 2 rows and 3 added groups make 2 + 3 - 1 = 4. The height
    // loop then starts at row 4 - 3 = 1, so the reused row gets its height as well.
    SetRowCount(std::max(2, formerRows + added - (placeholder ? 1 : 0)));
    if (added > 0) {
        const int32_t height = GroupRowHeight(FCellSizeLevel, batch.MediaType);
        for (int32_t row = std::max(1, RowCount() - added); row < RowCount(); ++row) SetRowHeight(row, height);
    }
    if (placedAbove) {
        // A group without a row now leaves the old number standing.
        for (const auto& [row, group] : clickedGroups)
            if (const int32_t now = group ? GetGroupRow(group) : -1; now > 0) *row = now;
        // Comes after SetRowCount, because SetTopRow clamps to a limit that depends on the new
        // rows.
        if (const int32_t top = topGroup ? GetGroupRow(topGroup) : -1; top > 0) SetTopRow(top);
    }
    if (FFileCount != formerFiles) viewport()->update();
    if (added > 0) AnnounceLayoutChange();
}

// ---- the grid's shape ----

void TScanDrawGrid::SetColCount(int32_t count)
{
    count = std::max(count, 1);
    const int32_t former = ColCount();
    if (count == former) return;
    // New item columns take the level's item width.
    mColWidths.resize(size_t(count), former == 0 ? mDefaultColWidth : ItemWidth());
    // With fewer columns the first scrolling one could lie past the end. MaxLeftCol is never below
    // 1, so the clamp's bounds stay in order.
    mLeftCol = std::clamp(mLeftCol, 1, MaxLeftCol());
    UpdateScrollBars();
    viewport()->update();
}

void TScanDrawGrid::SetRowCount(int32_t count)
{
    count = std::max(count, 1);
    if (count == RowCount()) return;
    // Existing rows keep their heights. New ones start at the default until AddGroups or
    // UpdateRowHeights gives them the height for their media type.
    mRowHeights.resize(size_t(count), mDefaultRowHeight);
    mTopRow = std::clamp(mTopRow, 1, MaxTopRow());
    UpdateScrollBars();
    viewport()->update();
}

int32_t TScanDrawGrid::ColWidth(int32_t col) const
{
    return col >= 0 && col < ColCount() ? mColWidths[size_t(col)] : 0;
}

// A width below the level's item width does not last for an item column: ColWidthsChanged raises
// it again, unless FSettingCellSize is set. Column 0 has no such floor.
void TScanDrawGrid::SetColWidth(int32_t col, int32_t width)
{
    if (col < 0 || col >= ColCount() || mColWidths[size_t(col)] == width) return;
    mColWidths[size_t(col)] = std::max(width, 0);
    ColWidthsChanged(false);
}

int32_t TScanDrawGrid::RowHeight(int32_t row) const
{
    return row >= 0 && row < RowCount() ? mRowHeights[size_t(row)] : 0;
}

void TScanDrawGrid::SetRowHeight(int32_t row, int32_t height)
{
    if (row < 0 || row >= RowCount() || mRowHeights[size_t(row)] == height) return;
    mRowHeights[size_t(row)] = std::max(height, 0);
    UpdateScrollBars();
    viewport()->update();
}

void TScanDrawGrid::SetLeftCol(int32_t col)
{
    col = std::clamp(col, 1, MaxLeftCol());
    if (col == mLeftCol) return;
    mLeftCol = col;
    UpdateScrollBars();
    viewport()->update();
}

void TScanDrawGrid::SetTopRow(int32_t row)
{
    row = std::clamp(row, 1, MaxTopRow());
    if (row == mTopRow) return;
    mTopRow = row;
    UpdateScrollBars();
    viewport()->update();
}

namespace {

// How many cells from `first` on fit whole into `room` pixels, a grid line after each.
int32_t CellsThatFit(const std::vector<int32_t>& sizes, int32_t first, int32_t room)
{
    // The line after a cell counts against the next cell, not against the cell itself. Cells of
    // 100 in a room of 201 give 2, since 101 + 100 just fits; in a room of 200 they give 1.
    int32_t used = 0, n = 0;
    for (size_t i = size_t(first); i < sizes.size(); ++i) {
        if (used + sizes[i] > room) break;
        used += sizes[i] + kGridLine;
        ++n;
    }
    return n;
}

// The first scrolling cell from which the last cell is in view: never before cell 1, never
// past the last cell.
int32_t LastFirstCell(const std::vector<int32_t>& sizes, int32_t room)
{
    // Walks back from the last cell until one no longer fits. Sizes 50, 100, 100, 100 in a room of
    // 250: cells 3 and 2 need 201, cell 1 would make it 302, so the answer is 2. If all fit the
    // answer is 1, and a last cell larger than the room is its own answer.
    const int32_t last = int32_t(sizes.size()) - 1;
    int32_t first = last, used = 0;
    while (first >= 1) {
        used += sizes[size_t(first)] + kGridLine;
        if (used - kGridLine > room) break;
        --first;
    }
    return std::max(1, std::min(last, first + 1));
}

} // namespace

int32_t TScanDrawGrid::VisibleColCount() const
{
    return CellsThatFit(mColWidths, mLeftCol, viewport()->width() - ColWidth(0) - kGridLine);
}

int32_t TScanDrawGrid::VisibleRowCount() const
{
    return CellsThatFit(mRowHeights, mTopRow, viewport()->height() - RowHeight(0) - kGridLine);
}

int32_t TScanDrawGrid::MaxLeftCol() const
{
    return LastFirstCell(mColWidths, viewport()->width() - ColWidth(0) - kGridLine);
}

int32_t TScanDrawGrid::MaxTopRow() const
{
    return LastFirstCell(mRowHeights, viewport()->height() - RowHeight(0) - kGridLine);
}

void TScanDrawGrid::UpdateScrollBars()
{
    // The bars count cells, not pixels, so a bar's value is the first scrolling column or row
    // itself.
    mSyncingScrollBars = true;
    horizontalScrollBar()->setRange(1, MaxLeftCol());
    // A viewport too small for one whole cell must still scroll by one.
    horizontalScrollBar()->setPageStep(std::max(1, VisibleColCount()));
    horizontalScrollBar()->setValue(mLeftCol);
    verticalScrollBar()->setRange(1, MaxTopRow());
    verticalScrollBar()->setPageStep(std::max(1, VisibleRowCount()));
    verticalScrollBar()->setValue(mTopRow);
    mSyncingScrollBars = false;
}

// Fixed cells stay in place and the others are laid out from the first scrolling one. A cell
// scrolled off before it gets that first cell's position, so the painting and border tests here
// ask for cell 0 or for cells from mLeftCol and mTopRow on.
QRect TScanDrawGrid::GetCellRect(int32_t col, int32_t row) const
{
    int32_t left = 0, top = 0;
    if (col > 0) {
        left = ColWidth(0) + kGridLine;
        for (int32_t c = mLeftCol; c < col; ++c) left += ColWidth(c) + kGridLine;
    }
    if (row > 0) {
        top = RowHeight(0) + kGridLine;
        for (int32_t r = mTopRow; r < row; ++r) top += RowHeight(r) + kGridLine;
    }
    // QRect includes both corners, so the rectangle takes in the grid line: column 0 at width 100
    // covers pixels 0 to 100, and the next column starts at 101.
    return QRect(QPoint(left, top), QPoint(left + ColWidth(col), top + RowHeight(row)));
}

// A cell that is partly in view counts as out of view and becomes the first scrolling one, as far
// as the limits in SetLeftCol and SetTopRow allow.
void TScanDrawGrid::ScrollToCell(int32_t col, int32_t row)
{
    if (col < mLeftCol || col >= mLeftCol + VisibleColCount()) SetLeftCol(col);
    if (row < mTopRow || row >= mTopRow + VisibleRowCount()) SetTopRow(row);
}

QPoint TScanDrawGrid::MouseToCell(QPoint point) const
{
    // A grid line belongs to the cell after it. With a fixed width of 50 and scrolling cells of
    // 100, pixels 0 to 49 are cell 0, 50 to 150 the first scrolling cell and 151 to 251 the next.
    // Before the start or past the last cell gives -1, and one such axis is enough for {-1, -1}.
    auto locate = [](int32_t at, int32_t fixed, int32_t first, int32_t count, auto size) {
        if (at < 0) return -1;
        if (at < fixed) return 0;
        int32_t edge = fixed + kGridLine;
        for (int32_t i = first; i < count; ++i) {
            edge += size(i);
            if (at < edge) return i;
            edge += kGridLine;
        }
        return -1;
    };
    const int32_t col = locate(point.x(), ColWidth(0), mLeftCol, ColCount(), [this](int32_t c) { return ColWidth(c); });
    const int32_t row = locate(point.y(), RowHeight(0), mTopRow, RowCount(), [this](int32_t r) { return RowHeight(r); });
    if (col < 0 || row < 0) return {-1, -1};
    return {col, row};
}

// ---- painting and input ----

void TScanDrawGrid::paintEvent(QPaintEvent*)
{
    if (FDrawCellCount++ == 0) {
        // The fixed column and row take their sizes with the first paint.
        FSettingCellSize = true;
        mColWidths[0] = GroupColumnWidth(FCellSizeLevel, GroupPictureKind());
        mRowHeights[0] = HeaderRowHeight(FCellSizeLevel);
        FSettingCellSize = false;
        // The fixed sizes decide how much room is left for scrolling, so the limits are worked out
        // again.
        UpdateScrollBars();
    }
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), ColorToQColor(ColorCellBack));
    const QRect area = viewport()->rect();
    auto paintRow = [&](int32_t row) {
        auto paintCol = [&](int32_t col) {
            const QRect rect = GetCellRect(col, row);
            // False ends the row at the first column wholly past the right edge; a column cut by
            // the edge is still drawn.
            if (rect.left() > area.right()) return false;
            DrawCell(painter, col, row, rect);
            return true;
        };
        paintCol(0);
        for (int32_t col = mLeftCol; col < ColCount(); ++col)
            if (!paintCol(col)) break;
    };
    paintRow(0);
    for (int32_t row = mTopRow; row < RowCount(); ++row) {
        if (GetCellRect(0, row).top() > area.bottom()) break;
        paintRow(row);
    }
    // Painted after the cells, which would otherwise cover it.
    if (hasFocus()) PaintFocusFrame(painter);
    if (!mRowGrowth.empty() && !mRowGrowthQueued) {
        // Sizes change after the paint, never during it; the change paints the grid again.
        mRowGrowthQueued = true;
        QMetaObject::invokeMethod(this, [this] { ApplyRowGrowth(); }, Qt::QueuedConnection);
    }
}

void TScanDrawGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A larger viewport lowers the limits, so the first cells move back and leave no needless gap
    // after the last one.
    mLeftCol = std::clamp(mLeftCol, 1, MaxLeftCol());
    mTopRow = std::clamp(mTopRow, 1, MaxTopRow());
    UpdateScrollBars();
}

// The offsets count cells of differing sizes and cannot serve to shift pixels, so everything is
// painted again.
void TScanDrawGrid::scrollContentsBy(int, int) { viewport()->update(); }

// Gives the column whose right border is near the point, in the header row only, else -1. With
// column 0 at width 100, x from 97 to 103 gives 0. Where borders lie close together the left
// column wins, being tested first.
int32_t TScanDrawGrid::ColumnBorderAt(QPoint point) const
{
    if (point.y() < 0 || point.y() >= RowHeight(0)) return -1;
    auto border = [this](int32_t col) { return GetCellRect(col, 0).right(); };
    if (std::abs(point.x() - border(0)) <= kSizingMargin) return 0;
    for (int32_t col = mLeftCol; col < ColCount(); ++col) {
        const int32_t x = border(col);
        if (std::abs(point.x() - x) <= kSizingMargin) return col;
        // Borders run from left to right, so none further on can be near the point.
        if (x > point.x() + kSizingMargin) break;
    }
    return -1;
}

void TScanDrawGrid::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    FClickX = at.x();
    FClickY = at.y();
    if (event->button() == Qt::LeftButton) {
        mSizingCol = ColumnBorderAt(at);
        if (mSizingCol >= 0) {
            mSizingStartX = at.x();
            mSizingStartWidth = ColWidth(mSizingCol);
        }
    }
    // Sizing a column is no click on its header.
    if (mSizingCol < 0) dgMouseDown(event->button(), event->modifiers(), at.x(), at.y());
    QAbstractScrollArea::mousePressEvent(event);
}

void TScanDrawGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (mSizingCol >= 0 && (event->buttons() & Qt::LeftButton)) {
        // Measured from the press, not from the last move, so earlier clamping does not add up: a
        // width of 120 pressed at x 300 is 160 at x 340.
        const int32_t width = std::max(0, mSizingStartWidth + at.x() - mSizingStartX);
        if (width != mColWidths[size_t(mSizingCol)]) {
            // Stored directly, because SetColWidth always reports a change without Ctrl and the
            // columns would then never be made equal.
            mColWidths[size_t(mSizingCol)] = width;
            ColWidthsChanged((event->modifiers() & Qt::ControlModifier) != 0);
        }
        // A sizing move must not also start a drag or reach the cell handling below.
        return;
    }
    DragMove(at, event->buttons());
    // During a drag the cursor is left alone.
    if (!mDragging) viewport()->setCursor(ColumnBorderAt(at) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
    dgMouseMove(at.x(), at.y());
    QAbstractScrollArea::mouseMoveEvent(event);
}

void TScanDrawGrid::mouseReleaseEvent(QMouseEvent* event)
{
    mSizingCol = -1;
    DragRelease(event->position().toPoint());
    dgMouseUp();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TScanDrawGrid::contextMenuEvent(QContextMenuEvent* event)
{
    PrepareContextMenu(event->pos());
    const auto actions = FPopupMenu->actions();
    // Visibility is read after PrepareContextMenu has run; with no visible entry no menu opens.
    if (std::any_of(actions.begin(), actions.end(), [](const QAction* a) { return a->isVisible(); }))
        FPopupMenu->exec(event->globalPos());
}

void TScanDrawGrid::keyPressEvent(QKeyEvent* event)
{
    dgKeyDown(event->key(), event->modifiers());
    // Accepted whatever dgKeyDown made of it, so Qt passes no key on to the parent widget.
    event->accept();
}

void TScanDrawGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The press before it chose the clicked cell.
    if (event->button() == Qt::LeftButton) dgDblClick();
}
