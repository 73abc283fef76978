// The grid's commands that change what it shows or selects and never touch a file: the Select
// submenu, Hide and its undo, identical sub-groups, the similarity display, the view of unique
// files, Refresh, the panel width, full screen and the go-to cursor. Main thread only.
#include "grid/ScanGrid.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "image/ImageSizeGuards.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "scan/forms/ScanPage.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <set>
#include <utility>

constexpr QLatin1String kSourceUnit("ScanGrid");

namespace {

// Tests the item's own flag only. A group hidden as a whole keeps its flag apart, in the group, so
// a walk over cells on screen has to ask the group's IsHidden as well.
bool IsVisible(const TScanItem* item) { return !TScanItem::IsHidden(item->GridState.get()); }

// At least one selected item that is not hidden.
bool HasSelectedVisible(const TGroupItems* group) { return !group->Items.empty() && group->GetInfo(false) > 0; }

// The index counts hidden items too, unlike the one ForEachVisibleItem passes, because
// GotoSelected feeds it to the group's NextSelected and PrevSelected. It is -1 when the group does
// not hold the item.
int32_t IndexInGroup(const TGroupItems* group, const TScanItem* item)
{
    const auto at = std::find(group->Items.begin(), group->Items.end(), item);
    return at == group->Items.end() ? -1 : int32_t(at - group->Items.begin());
}

} // namespace

// Walks the list that FGroups points to, duplicates or unique files. The index passed to visit
// counts visible items only: for A, hidden B and C, A comes with 0 and C with 1, so index 0 is the
// file painted in column 1. The visitor must not add or remove groups or items, as range loops
// over both vectors are running.
template <class F>
void TScanDrawGrid::ForEachVisibleItem(F&& visit) const
{
    for (TGroupItems* group : *FGroups) {
        if (group->IsHidden()) continue;
        int32_t index = 0;
        for (TScanItem* item : group->Items)
            if (IsVisible(item)) visit(group, item, index++);
    }
}

// ---- selecting ----

void TScanDrawGrid::FinishSelection() { SelectionChanged(false); }

// Calls walk with a toggle function, which walk applies to the items it chooses. The Selected
// flag, FSelection and FSelectedVolume change together here and have to stay in step. Walk must
// pass an item only once: a second pass would count the removal of an item added during this same
// walk, and removed would no longer speak of the first entries of FSelection alone.
template <class Walk>
void TScanDrawGrid::ToggleItems(Walk&& walk)
{
    // Newly selected items go to the end at once; the ones taken out are dropped after the
    // walk, which keeps every survivor's order.
    const size_t before = FSelection.size();
    size_t removed = 0;
    walk([&](TScanItem* item) {
        TScanItemGridState& state = *item->GridState;
        // Unselecting comes before the IsPresent test, so a selected file that has been deleted or
        // moved since can still be taken out; it just can't be selected again.
        if (state.Selected) {
            state.Selected = 0;
            FSelectedVolume -= item->Size;
            ++removed;
        } else if (IsPresent(item)) {
            state.Selected = 1;
            FSelection.push_back(item);
            FSelectedVolume += item->Size;
        }
    });
    Q_ASSERT(removed <= before);
    // When all the former entries were taken out, they are exactly the first ones, so that range
    // is cut without reading any state. With 3 selected before, 3 removed and 5 added, the list
    // holds 8 and the last 5 stay. With 0 and 0 the range is empty and nothing happens.
    if (removed == before)
        FSelection.erase(FSelection.begin(), FSelection.begin() + std::ptrdiff_t(before));
    else if (removed > 0)
        FSelection.erase(std::remove_if(FSelection.begin(), FSelection.end(),
                                        [](const TScanItem* item) { return !item->GridState->Selected; }),
                         FSelection.end());
}

void TScanDrawGrid::miSelectDuplicatesClick()
{
    if (!mServices.SelectItems) return;
    const TScanItem* item = GetItemAt(FClickCol, FClickRow);
    // Without an item under the click, folder and name stay empty and the service is called all
    // the same.
    const QString folder = item ? *item->Folder : QString();
    const QString name = item ? *item->FileName : QString();
    const IScanMainWindow* main = mServices.MainWindow;
    mServices.SelectItems(this, FGroups, folder, name, main && main->ShowHintChecked(), DateFormat());
}

void TScanDrawGrid::miSelectAllClick()
{
    SelectAll();
    FinishSelection();
}

// The index comes from the visible items, so what is spared is the file now shown in column 1. If
// the first item of a group is hidden, the second one has index 0 and stays unselected.
void TScanDrawGrid::miSelectAllExceptColumn1Click()
{
    UnselectAll();
    ForEachVisibleItem([this](TGroupItems*, TScanItem* item, int32_t index) {
        if (index >= 1) SelectItem(item);
    });
    FinishSelection();
}

// The current selection is the input here, so it is not cleared first as the neighbouring commands
// do. A group with one selected file gets its other visible files added; a group with none is left
// alone.
void TScanDrawGrid::miSelectEntireGroupsClick()
{
    for (TGroupItems* group : *FGroups) {
        if (group->IsHidden() || !HasSelectedVisible(group)) continue;
        for (TScanItem* item : group->Items)
            if (IsVisible(item)) SelectItem(item);
    }
    FinishSelection();
}

void TScanDrawGrid::miSelectSearchedFilesClick()
{
    UnselectAll();
    ForEachVisibleItem([this](TGroupItems*, TScanItem* item, int32_t) {
        if (item->FromExplicitList) SelectItem(item);
    });
    FinishSelection();
}

void TScanDrawGrid::miSelectFaultsClick()
{
    UnselectAll();
    ForEachVisibleItem([this](TGroupItems*, TScanItem* item, int32_t) {
        // Matches the fault state alone; deleted and moved files have states of their own and are
        // not selected.
        if (item->GridState->FileState.load() == fsFault) SelectItem(item);
    });
    FinishSelection();
}

void TScanDrawGrid::miUnselectAllClick()
{
    UnselectAll();
    FinishSelection();
}

void TScanDrawGrid::miReverseColumnClick()
{
    ToggleItems([this](auto&& toggle) {
        // Column 0 holds the group, so files start at column 1 and a click in column 2 asks for
        // visible item 1. A click in column 0 toggles nothing, and a group with too few visible
        // items gives null and is passed over.
        if (FClickCol < 1) return;
        for (const TGroupItems* group : *FGroups) {
            if (group->IsHidden()) continue;
            if (TScanItem* item = group->GetVisibleItem(FClickCol - 1)) toggle(item);
        }
    });
    FinishSelection();
}

void TScanDrawGrid::miReverseLineClick()
{
    ToggleItems([this](auto&& toggle) {
        // A row without a group toggles nothing and leaves the selection as it was.
        if (const TGroupItems* group = GetGroupAtRow(FClickRow))
            for (TScanItem* item : group->Items)
                if (IsVisible(item)) toggle(item);
    });
    FinishSelection();
}

void TScanDrawGrid::miReverseAllClick()
{
    ToggleItems([this](auto&& toggle) {
        ForEachVisibleItem([&toggle](TGroupItems*, TScanItem* item, int32_t) { toggle(item); });
    });
    FinishSelection();
}

// ---- hiding ----

void TScanDrawGrid::AfterHide()
{
    // The selection goes only now, after the callers have hidden what they had to: HideSelected
    // and HasSelectedVisible work from the selected items, so clearing it earlier would leave them
    // nothing to hide.
    UnselectAll();
    UpdateDimensions();
    viewport()->update();
    ShowSelectionStatus();
}

void TScanDrawGrid::miHideSelectedClick()
{
    // Raised without checking whether a whole group ends up hidden: true means that there may be
    // hidden groups, and only miShowHiddenClick takes it back.
    FHasHiddenGroups = true;
    for (TGroupItems* group : *FGroups) group->HideSelected();
    AfterHide();
}

void TScanDrawGrid::miHideSelectedGroupsClick()
{
    FHasHiddenGroups = true;
    // Hides the group through its own flag and leaves the flags of its items alone, which is why
    // miShowHiddenClick has to undo the two kinds separately.
    for (TGroupItems* group : *FGroups)
        if (HasSelectedVisible(group)) group->Hidden = 1;
    AfterHide();
}

void TScanDrawGrid::miShowHiddenClick()
{
    // Both lists: the flag cleared below tells the row lookups that no group of either is
    // hidden any more.
    int32_t shown = 0;
    for (std::vector<TGroupItems*>* list : {&FDuplicateGroups, &FSingleGroups})
        for (TGroupItems* group : *list) {
            if (group->Hidden) {
                group->Hidden = 0;
                ++shown;
            }
            shown += group->UnhideAll();
        }
    FHasHiddenGroups = false;
    // The count mixes groups and what UnhideAll reports, and matters only as zero or not: when
    // nothing came back, the rows are unchanged and the layout work is skipped. The page's buttons
    // are reset and the view repainted either way.
    if (shown != 0) {
        UpdateDimensions();
        UpdateRowHeights();
    }
    if (TScanPage* page = ScanPage()) page->ResetViewButtons();
    viewport()->update();
}

// ---- identical sub-groups and the similarity display ----

void TScanDrawGrid::miHighlightIdenticalClick() { SetHighlightSubGroups(!mHighlightSubGroups); }

// Lets each group sort itself and compares its first item, the master, before and after. A group
// A, B, C that becomes B, A, C has a new master; one that becomes A, C, B has only a new order,
// which needs a repaint but no call to MastersChanged.
void TScanDrawGrid::miGroupIdenticalClick()
{
    ResetItemOrderChecks();
    bool mastersChanged = false;
    for (TGroupItems* group : *FGroups) {
        // An empty group has no front, and calling front() on an empty vector is undefined.
        if (group->Items.empty()) continue;
        const TScanItem* former = group->Items.front();
        // The sort is a statement of its own on purpose: placed behind the || below, it would be
        // skipped for the groups that follow the first changed master.
        group->SortIfNeeded();
        // A new master changes the recoverable volume, as the orders do.
        mastersChanged = mastersChanged || group->Items.front() != former;
    }
    if (mastersChanged) {
        MastersChanged();
    } else {
        viewport()->update();
        AnnounceLayoutChange();
    }
}

void TScanDrawGrid::miShowSimilarityClick() { SetShowSimilarity(!mShowSimilarity); }

// ---- unique files ----

namespace {

// A picture that failed for being beyond what the search decodes; the search counted it among
// the files not compared.
bool NeverCompared(const TScanItem& item)
{
    // The cheap field tests come first, so the full path is built and the size check made only for
    // failed pictures that are neither archive entries nor device objects.
    return item.State == isFailed && item.MediaType <= 1 && !item.ArchiveEntry && !item.WpdObject &&
           IsPictureFileTooLarge(TScanItem::FullPath(&item), item.Size, item.FormatCode);
}

} // namespace

// Makes one group per media type from the files that have no duplicate. Say a and b are grouped, c
// is another name of a, and d and e are two names of one ungrouped file: a and b go because they
// are grouped, c because its identity is taken by a, e because d took theirs, and only d is
// listed.
void TScanDrawGrid::BuildSingleGroups()
{
    // The lists are built once; miShowSingleItemsClick checks this flag and calls only when a
    // finished search exists.
    mSingleGroupsBuilt = true;
    if (!FScan) return;
    for (int type = 0; type < kMediaTypeCount; ++type) {
        auto* pool = dynamic_cast<TGroupPool*>(FScan->GetGroupPool(type));
        if (!pool) continue;
        std::vector<TScanItem*> items;
        pool->GetAllItems(items, false);
        // Another name of a grouped file has its duplicates, and a file never compared may have.
        std::set<std::pair<uint64_t, uint64_t>> taken;
        // This pass has to end before the removal starts, since an ungrouped name may stand before
        // its grouped twin in the list. Inode 0 means that no identity is known; if it were
        // recorded, unrelated files without one would pass for names of the same file.
        for (const TScanItem* item : items)
            if (item->GridState && item->GridState->Group && item->IdentityInode != 0)
                taken.emplace(item->IdentityDevice, item->IdentityInode);
        // One file under several names is listed once, by its first name.
        std::erase_if(items, [&](const TScanItem* item) {
            if ((item->GridState && item->GridState->Group) || NeverCompared(*item)) return true;
            // The emplace both records the identity and tests it: second is false when the pair
            // was there already, from a grouped file or from an earlier name.
            return item->IdentityInode != 0 && !taken.emplace(item->IdentityDevice, item->IdentityInode).second;
        });
        if (items.empty()) continue;
        // Joining gives each item its grid state, which painting and the cell lookups read,
        // naming its single group there.
        auto group = std::make_unique<TGroupItems>(pool, 1, nullptr, nullptr);
        for (TScanItem* item : items) {
            // A file that can't join is logged and left out, and the others still get their place.
            // If none joins, the empty group is dropped below and frees itself.
            try {
                group->AddItem(item);
            } catch (const ExceptionEx& e) {
                LogWriteException(e);
            }
        }
        if (group->Items.empty()) continue;
        // FSingleGroups holds plain pointers for the grid to walk, while mSingleGroupsOwned keeps
        // the groups alive. The pointer has to be taken before the move, which empties the
        // unique_ptr.
        FSingleGroups.push_back(group.get());
        mSingleGroupsOwned.push_back(std::move(group));
    }
}

void TScanDrawGrid::miShowSingleItemsClick()
{
    SV_LOG(QStringLiteral("Show Single items"), llInfo, QString(), -1);
    // While the search is still running, a file without a group may yet get one, so the list of
    // unique files can't be drawn up before the end.
    if (!FScan || !FScan->IsEnded(true)) return;
    const bool on = !miShowSingleItems->isChecked();
    miShowSingleItems->setChecked(on);
    if (on) {
        if (!mSingleGroupsBuilt) BuildSingleGroups();
        // Only the pointer changes. The other commands walk FGroups and so act on the list on
        // screen, but the selection is not cleared here, which is why commands that need files
        // with a cell ask ShownSelection.
        FGroups = &FSingleGroups;
    } else {
        FGroups = &FDuplicateGroups;
    }
    UpdateDimensions();
    UpdateRowHeights();
    DescribeShownList();
    Q_EMIT ShownListChanged();
}

// ---- refresh, panel and full screen ----

void TScanDrawGrid::miRefreshDisplayClick()
{
    SV_LOG(QStringLiteral("Refresh display"), llInfo, QString(), -1);
    // Painting is held back until the whole list is reset, as a paint in between would already
    // start asking for thumbnails again.
    LockRedraw(this);
    ForEachVisibleItem([](TGroupItems*, TScanItem* item, int32_t) {
        item->GridState->ThumbnailState.store(ThumbNone);
        // Cleared along with the state, so that a thumbnail that failed before starts with a fresh
        // count.
        item->GridState->ThumbnailAttempts.store(0);
        TScanItem::SetFlagInDb(item, 0);
    });
    UnlockRedraw(this);
    FinishSelection();
}

void TScanDrawGrid::SetPanelCaption(bool collapsed)
{
    // The caption names what the next click will do, not the present state: a collapsed panel
    // offers to enlarge.
    miEnlargePanel->setText(TLang::GetText(collapsed ? textid::kEnlargePanel : textid::kReducePanel));
}

void TScanDrawGrid::RestoreGroupColumnWidth()
{
    // The width is worked out anew from the cell size and the picture kind; no earlier width is
    // remembered, so a change of cell size while the panel was collapsed is taken into account.
    SetColWidth(0, GroupColumnWidth(FCellSizeLevel, GroupPictureKind()));
    SetPanelCaption(false);
}

void TScanDrawGrid::miEnlargePanelClick()
{
    // The column width is itself the record of the collapsed state; there is no separate flag. Any
    // other width counts as open.
    if (ColWidth(0) == kCollapsedGroupColumnWidth) {
        RestoreGroupColumnWidth();
        return;
    }
    SetColWidth(0, kCollapsedGroupColumnWidth);
    SetPanelCaption(true);
}

// Each click goes one step further. From a normal window: maximized; then still maximized with the
// ribbon, group column and info panel reduced; then without a frame over the whole screen; then
// back to normal with the panels restored. The last branch also takes any other state, so the
// cycle can be entered from anywhere.
void TScanDrawGrid::miFullScreenClick()
{
    using TShow = IScanMainWindow::TWindowShow;
    IScanMainWindow* window = mServices.MainWindow;
    if (!window) return;
    TScanPage* page = ScanPage();
    // Both are read before anything changes, as the branches below decide by the state the click
    // found.
    const TShow show = window->WindowShow();
    const bool sizeable = window->HasSizeableBorder();
    auto reducePanels = [&] {
        window->SetRibbonShown(false);
        SetColWidth(0, kCollapsedGroupColumnWidth);
        SetPanelCaption(true);
        if (page) page->CollapseInfoPanel();
    };
    if (show == TShow::Normal) {
        window->SetSizeableBorder(true);
        window->SetWindowShow(TShow::Maximized);
    } else if (show == TShow::Maximized && sizeable) {
        const bool reduced = ColWidth(0) == kCollapsedGroupColumnWidth && page && page->IsInfoPanelCollapsed();
        if (reduced) {
            // Frameless and maximized again: the window covers the whole screen.
            window->SetSizeableBorder(false);
            // The window is maximized already, so asking for that again would be no change; going
            // through Normal makes the second call take effect with the border gone.
            window->SetWindowShow(TShow::Normal);
            window->SetWindowShow(TShow::Maximized);
        }
        reducePanels();
    } else {
        window->SetSizeableBorder(true);
        window->SetWindowShow(TShow::Normal);
        // The ribbon follows its own setting and is not simply shown, so one that the user has
        // switched off stays off.
        window->SetRibbonShown(window->RibbonVisibleChecked());
        RestoreGroupColumnWidth();
        if (page) page->ExpandInfoPanel();
    }
}

// ---- the go-to cursor ----

void TScanDrawGrid::miLocateClick()
{
    if (!mServices.LocateItem) return;
    const TScanItem* item = GetItemAt(FClickCol, FClickRow);
    // The clicked file's path is the starting text for the service; what text holds after the call
    // is searched for, unless the service returns false.
    QString text = item ? TScanItem::FullPath(item) : QString();
    const IScanMainWindow* main = mServices.MainWindow;
    if (!mServices.LocateItem(window(), main && main->ShowHintChecked(), text)) return;
    LocateItem(text);
}

// Looks for the exact full path, case included, in the list on screen. Hidden groups are skipped
// in the walk, and a hidden item of a shown group is refused afterwards, so both end in the same
// message.
void TScanDrawGrid::LocateItem(const QString& path)
{
    TScanItem* found = nullptr;
    for (TGroupItems* group : *FGroups) {
        if (group->IsHidden()) continue;
        for (TScanItem* item : group->Items)
            if (TScanItem::FullPath(item) == path) {
                found = item;
                break;
            }
    }
    if (found && IsVisible(found)) ShowItem(found, true);
    else ShowMsgDlg(TLang::GetText(textid::kDuplicateNotFound), MsgDlgKind::Warning);
    viewport()->update();
}

void TScanDrawGrid::ShowItem(TScanItem* item, bool moveCursor)
{
    // DrawItemCell compares each item with FGotoItem and draws the target sight on the match, so
    // setting it moves the cursor at the next paint.
    if (moveCursor) FGotoItem = item;
    if (TScanPage* page = ScanPage()) page->ShowItemPath(item);
    const QPoint cell = GetItemCell(item);
    // A negative column means that the item has no cell in the current list; its path is still
    // shown, but there is nowhere to scroll.
    if (cell.x() >= 0) ScrollToCell(cell.x(), cell.y());
}

TGroupItems* TScanDrawGrid::NextSelectedGroup(const TGroupItems* group) const
{
    const std::vector<TGroupItems*>& list = *FGroups;
    const auto n = int32_t(list.size());
    // A null group and one that is not in the list both give n, since find then returns the end.
    // The search starts from the top in that case.
    const int32_t at = group ? int32_t(std::find(list.begin(), list.end(), group) - list.begin()) : n;
    if (at == n) {
        for (TGroupItems* g : list)
            if (HasSelectedVisible(g)) return g;
        return nullptr;
    }
    // Goes once round the list from the group after this one: with 5 groups and at = 3 it tries 4,
    // 0, 1, 2. The group itself is left out, so null means that no other group has a selected
    // file.
    for (int32_t step = 1; step < n; ++step) {
        TGroupItems* g = list[size_t((at + step) % n)];
        if (HasSelectedVisible(g)) return g;
    }
    return nullptr;
}

TGroupItems* TScanDrawGrid::PrevSelectedGroup(const TGroupItems* group) const
{
    const std::vector<TGroupItems*>& list = *FGroups;
    const auto n = int32_t(list.size());
    const int32_t at = group ? int32_t(std::find(list.begin(), list.end(), group) - list.begin()) : n;
    // Without a starting point, going back also begins with the first selected group, not with the
    // last.
    if (at == n) return NextSelectedGroup(nullptr);
    for (int32_t step = 1; step < n; ++step) {
        // Adding n keeps the value from going negative, as % keeps the sign in C++: with n = 5, at
        // = 1 and step = 3, (1 - 3 + 5) % 5 is 3, where -2 % 5 would stay -2 and become a huge
        // index.
        TGroupItems* g = list[size_t((at - step + n) % n)];
        if (HasSelectedVisible(g)) return g;
    }
    return nullptr;
}

// Serves the four go-to commands. It starts from FGotoItem if that still has a cell, looks further
// in the same group (item commands only), then in the next or previous group with a selection,
// going round at the ends. Without a usable FGotoItem it goes to the first file of the shown
// selection.
void TScanDrawGrid::GotoSelected(bool forward, bool byGroup)
{
    // Only what the list on screen shows: a file selected in the other list, or hidden since,
    // has no cell to go to.
    const std::vector<TScanItem*> shown = ShownSelection();
    if (shown.empty()) return;
    TScanItem* to = shown.front();
    // The selected item of the group from the index on, forward or back, that has a cell.
    const auto selectedFrom = [this](const TGroupItems* group, int32_t index, bool ahead) {
        // A negative index ends the loop. The group may report a selected item that has no cell,
        // so each hit is checked with IsShown and the search goes on one place further.
        for (int32_t at = ahead ? group->NextSelected(index) : group->PrevSelected(index); at >= 0;
             at = ahead ? group->NextSelected(at + 1) : group->PrevSelected(at - 1))
            if (IsShown(group->Get(at))) return group->Get(at);
        return static_cast<TScanItem*>(nullptr);
    };
    if (FGotoItem && IsShown(FGotoItem)) {
        TGroupItems* group = FGotoItem->GridState->Group;
        // The item commands stay where they are when nothing comes; the group commands then
        // do nothing at all.
        to = byGroup ? nullptr : FGotoItem;
        TScanItem* inGroup = nullptr;
        if (!byGroup) {
            const int32_t index = IndexInGroup(group, FGotoItem);
            inGroup = forward ? selectedFrom(group, index + 1, true) : selectedFrom(group, index - 1, false);
        }
        if (inGroup) {
            to = inGroup;
        } else if (TGroupItems* other = forward ? NextSelectedGroup(group) : PrevSelectedGroup(group)) {
            // Tells from which end the other group is entered. Stepping back by item must land on
            // its last selected file, so the search starts from the largest int32_t, beyond any
            // item, and runs down; the group commands land on the first one in both directions.
            const bool first = byGroup || forward;
            if (TScanItem* pick = selectedFrom(other, first ? 0 : 2147483647, first)) to = pick;
        }
        if (!to) return;
    }
    ShowItem(to, true);
    viewport()->update();
    AnnounceMarkedCell(to);
}

void TScanDrawGrid::GotoNextSelectedItem() { GotoSelected(true, false); }
void TScanDrawGrid::GotoPrevSelectedItem() { GotoSelected(false, false); }
void TScanDrawGrid::GotoNextSelectedGroup() { GotoSelected(true, true); }
void TScanDrawGrid::GotoPrevSelectedGroup() { GotoSelected(false, true); }
