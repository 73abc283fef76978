// The grid's popup menu, its captions and its keys, and the order commands they reach.
#include "grid/ScanGrid.h"

#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "grid/ScanGridSort.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <QMenu>

#include <cstdlib>

namespace {

QString Text(int32_t id) { return TLang::GetText(id); }

using TField = QAction* TScanDrawGrid::*;

// A key item of one of the two order submenus: its field, text, shortcut text and key.
struct TOrderItem {
    // A pointer to the grid's member, so that one table row fills the member when the menu is
    // built and finds it again for captions and check marks.
    TField Field;
    int32_t TextId; // 0: the caption is built in UpdateMenuCaptions
    const char* Shortcut;
    // Positive here. The direction is put on as a sign when the key is chosen: by size is 4
    // ascending and -4 descending.
    int32_t Key;
};

// The rows stand in the order of the menu. The key numbers are repeated as plain literals in
// dgKeyDown, where Ctrl+S passes 4 and Ctrl+D passes 3, so a number changed here has to be changed
// there as well.
const TOrderItem kItemKeys[] = {
    {&TScanDrawGrid::miOrderBySize, textid::kBySize, "  [Ctrl+S]", 4},
    {&TScanDrawGrid::miOrderByDate, textid::kByDate, "  [Ctrl+D]", 3},
    {&TScanDrawGrid::miOrderByFormat, textid::kByFormat, "  [Ctrl+T]", 5},
    {&TScanDrawGrid::miOrderByPathName, textid::kByPathName, "  [Ctrl+J]", 1},
    {&TScanDrawGrid::miOrderByName, textid::kByName, "  [Ctrl+K]", 2},
    {&TScanDrawGrid::miOrderByDimensions, textid::kByDimensions, "  [Ctrl+R]", 7},
    {&TScanDrawGrid::miOrderByDuration, textid::kByDuration, "", 10},
    {&TScanDrawGrid::miOrderByQuality, textid::kByQuality, "  [Ctrl+Q]", 6},
    {&TScanDrawGrid::miOrderByBitrate, textid::kByBitrate, "", 8},
    {&TScanDrawGrid::miOrderByRate, textid::kByRate, "", 9},
    {&TScanDrawGrid::miOrderByMetadataDate, 0, "", 11},
    {&TScanDrawGrid::miOrderByDevice, textid::kByDevice, "", 15},
    {&TScanDrawGrid::miOrderByTitle, textid::kByTitle, "", 12},
    {&TScanDrawGrid::miOrderByAlbum, textid::kByAlbum, "", 13},
    {&TScanDrawGrid::miOrderByArtist, textid::kByArtist, "", 14},
};

// These keys are numbered apart from those of kItemKeys: 4 is the media type here but the size
// there. A number from one table must not be given to the other's Choose method. The rows with
// text 0 get their captions in UpdateMenuCaptions.
const TOrderItem kGroupKeys[] = {
    {&TScanDrawGrid::miGroupOrderByCount, textid::kByCount, "  [Ctrl+Shift+Q]", 1},
    {&TScanDrawGrid::miGroupOrderByVolume, textid::kByVolume, "  [Ctrl+Shift+V]", 2},
    {&TScanDrawGrid::miGroupOrderBySize, 0, "  [Ctrl+Shift+S]", 3},
    {&TScanDrawGrid::miGroupOrderByMediaType, textid::kByMediaType, "  [Ctrl+Shift+T]", 4},
    {&TScanDrawGrid::miGroupOrderByMetadataDate, 0, "", 6},
    {&TScanDrawGrid::miGroupOrderByDevice, 0, "", 10},
    {&TScanDrawGrid::miGroupOrderByTitle, 0, "", 7},
    {&TScanDrawGrid::miGroupOrderByAlbum, 0, "", 8},
    {&TScanDrawGrid::miGroupOrderByArtist, 0, "", 9},
};

// A command entry: its field, text, shortcut text and handler; a null field is a separator.
// The check items' handlers set their check marks themselves.
struct TCommandItem {
    TField Field;
    int32_t TextId; // 0: the caption is built in code
    // Shown behind the caption and nothing more: no shortcut is registered with Qt. The key itself
    // is handled in dgKeyDown, so the two have to be kept in step by hand.
    const char* Shortcut;
    void (TScanDrawGrid::*Handler)();
    bool Check = false;
};

using G = TScanDrawGrid;

const TCommandItem kGotoItems[] = {
    {&G::miGotoPrevSelectedItem, textid::kPrevItem, "  [Ctrl+P]", &G::GotoPrevSelectedItem},
    {&G::miGotoNextSelectedItem, textid::kNextItem, "  [Ctrl+N]", &G::GotoNextSelectedItem},
    {&G::miGotoPrevSelectedGroup, textid::kPrevGroup, "  [Ctrl+Shift+P]", &G::GotoPrevSelectedGroup},
    {&G::miGotoNextSelectedGroup, textid::kNextGroup, "  [Ctrl+Shift+N]", &G::GotoNextSelectedGroup},
};

const TCommandItem kHideItems[] = {
    {&G::miHideSelected, textid::kSelectedDuplicates, "  [Ctrl+H]", &G::miHideSelectedClick},
    {&G::miHideSelectedGroups, textid::kSelectedGroups, "  [Ctrl+Shift+H]", &G::miHideSelectedGroupsClick},
};

const TCommandItem kSelectItems[] = {
    {&G::miSelectDuplicates, textid::kSelectDuplicates, "  [Shift+S]", &G::miSelectDuplicatesClick},
    {&G::miSelectAllExceptColumn1, textid::kAllExceptColumn1, "  [Ctrl+W]", &G::miSelectAllExceptColumn1Click},
    {&G::miSelectEntireGroups, textid::kEntireGroups, "  [Ctrl+Shift+A]", &G::miSelectEntireGroupsClick},
    {&G::miSelectSearchedFiles, textid::kSearchedFiles, "", &G::miSelectSearchedFilesClick},
    {&G::miSelectFaults, textid::kFaults, "", &G::miSelectFaultsClick},
    {nullptr, 0, "", nullptr},
    {&G::miSelectAll, textid::kSelectAll, "  [Ctrl+A]", &G::miSelectAllClick},
    {&G::miUnselectAll, textid::kUnselectAll, "  [Ctrl+U]", &G::miUnselectAllClick},
    {&G::miReverseColumn, textid::kReverseColumn, "", &G::miReverseColumnClick},
    {&G::miReverseLine, textid::kReverseLine, "", &G::miReverseLineClick},
    {&G::miReverseAll, textid::kReverseAll, "  [Ctrl+I]", &G::miReverseAllClick},
};

const TCommandItem kIdenticalItems[] = {
    {&G::miHighlightIdentical, textid::kHighlight, "  [Ctrl+G]", &G::miHighlightIdenticalClick, true},
    {&G::miGroupIdentical, textid::kGroup, "", &G::miGroupIdenticalClick},
};

const TCommandItem kViewItems[] = {
    {&G::miEnlargePanel, 0, "", &G::miEnlargePanelClick},
    {&G::miShowSimilarity, textid::kShowSimilarity, "  [F2]", &G::miShowSimilarityClick, true},
    {&G::miShowSingleItems, textid::kSingleItems, "  [F3]", &G::miShowSingleItemsClick, true},
    {&G::miShowHidden, textid::kShowHidden, "  [F4]", &G::miShowHiddenClick},
    {&G::miRefreshDisplay, textid::kRefresh, "  [F5]", &G::miRefreshDisplayClick},
    {&G::miFullScreen, textid::kFullScreen, "  [F11]", &G::miFullScreenClick},
};

// The clicked cell's file, the masters and the never-similar pairs.
const TCommandItem kOpenItems[] = {
    {&G::miOpen, textid::kOpenItem, "", &G::dgDblClick},
    {&G::miOpenFullScreen, textid::kOpenFullScreen, "  [F10]", &G::miOpenFullScreenClick},
    {&G::miExplorer, textid::kShowInFileManager, "", &G::miExplorerClick},
    {&G::miShowProperties, textid::kProperties, "", &G::miShowPropertiesClick},
};

const TCommandItem kMasterItems[] = {
    {&G::miRename, textid::kRenameItem, "", &G::miRenameClick},
    {&G::miLocate, textid::kLocateDuplicate, "  [Ctrl+F]", &G::miLocateClick},
    {&G::miDeleteEmptyDirs, textid::kDeleteEmptyDirs, "", &G::miDeleteEmptyDirsClick},
    {&G::miSetMaster, textid::kSetMaster, "", &G::miSetMasterClick},
};

const TCommandItem kSimilarityItems[] = {
    {&G::miForceAsNotSimilar, textid::kForceAsNotSimilar, "  [Ctrl+E]", &G::miForceAsNotSimilarClick},
    {&G::miCancelForceAsNotSimilar, 0, "", &G::miCancelForceAsNotSimilarClick},
};

const TCommandItem kNewMastersItems[] = {
    {&G::miSetNewMasters, textid::kSetNewMasters, "", &G::miSetNewMastersClick},
};

const TCommandItem kCopyPathItems[] = {
    {&G::miCopyPathName, textid::kCopyPathName, "  [Ctrl+Z]", &G::miCopyPathNameClick},
};

// The submenus of these entries: the field of each submenu's own item and its text.
const std::pair<TField, int32_t> kCommandSubmenus[] = {
    {&G::miSelection, textid::kSelection}, {&G::miGoto, textid::kGoto}, {&G::miHide, textid::kHide},
    {&G::miSelect, textid::kSelect},       {&G::miIdentical, textid::kIdentical},
};

// Makes an action for each row, stores it in the grid's member and connects its handler. The
// actions start without text, and CaptionCommands fills that in later, so the captions can be set
// again without building the menu anew.
template <size_t N>
void AddCommands(TScanDrawGrid* grid, QMenu* menu, const TCommandItem (&entries)[N])
{
    for (const TCommandItem& entry : entries) {
        if (!entry.Field) {
            menu->addSeparator();
            continue;
        }
        QAction* action = grid->*entry.Field = menu->addAction(QString());
        action->setCheckable(entry.Check);
        const auto handler = entry.Handler;
        QObject::connect(action, &QAction::triggered, grid, [grid, action, handler](bool checked) {
            // Qt has flipped a checkable action before it emits triggered. An unmarked entry
            // arrives here marked, with checked true, and is set back to unmarked, so the handler
            // finds the same state as when a key calls it directly.
            if (action->isCheckable()) action->setChecked(!checked);
            (grid->*handler)();
        });
    }
}

// Passes over separators, which have no field, and rows with text 0, whose captions are built
// elsewhere and would otherwise be overwritten with the wrong text.
template <size_t N>
void CaptionCommands(TScanDrawGrid* grid, const TCommandItem (&entries)[N])
{
    for (const TCommandItem& entry : entries)
        if (entry.Field && entry.TextId != 0)
            (grid->*entry.Field)->setText(Text(entry.TextId) + QLatin1String(entry.Shortcut));
}

// Stores the submenu's own action in the field, because captions, visibility and enabling are set
// through that action. The parent menu owns the new one.
QMenu* AddSubmenu(QMenu* parent, QAction*& field)
{
    auto* menu = new QMenu(parent);
    field = menu->menuAction();
    parent->addAction(field);
    return menu;
}

QAction* AddItem(QMenu* menu, bool checkable = true)
{
    QAction* action = menu->addAction(QString());
    action->setCheckable(checkable);
    return action;
}

} // namespace

// The order of the calls is the order of the entries. The selection submenu is made first so that
// it can be filled, but it enters the popup after the entries for the clicked item. The select and
// identical submenus follow it, then the orders, and the view entries come last. Captions are not
// set here: UpdateMenuCaptions needs all these members to exist first.
void TScanDrawGrid::BuildPopupMenu()
{
    FPopupMenu = new QMenu(this);
    auto* selection = new QMenu(FPopupMenu);
    miSelection = selection->menuAction();
    BuildFileCommandEntries(selection);
    BuildItemEntries();
    FPopupMenu->addAction(miSelection);
    BuildCommandEntries(selection);
    auto* order = new QMenu(FPopupMenu);
    miOrder = order->menuAction();
    FPopupMenu->addAction(miOrder);

    auto* items = new QMenu(order);
    miOrderItems = items->menuAction();
    order->addAction(miOrderItems);
    for (const TOrderItem& entry : kItemKeys) {
        // AddItem makes the entry checkable, since the marks show which key is in force.
        // Exclusivity comes from CheckRadio, as no QActionGroup is used.
        QAction* action = this->*entry.Field = AddItem(items);
        const int32_t key = entry.Key;
        // The handler sets the check marks itself.
        connect(action, &QAction::triggered, this, [this, action, key](bool checked) {
            action->setChecked(!checked);
            ChooseItemKey(key);
        });
    }
    items->addSeparator();
    miOrderReverse = AddItem(items, false);
    connect(miOrderReverse, &QAction::triggered, this, [this] { ReverseItems(); });
    items->addSeparator();
    miOrderAscending = AddItem(items);
    miOrderDescending = AddItem(items);
    // Unlike the key entries these need not undo Qt's flip: ChooseItemDirection sets the marks of
    // both directions anew, whatever state the click left them in.
    connect(miOrderAscending, &QAction::triggered, this, [this](bool) { ChooseItemDirection(true); });
    connect(miOrderDescending, &QAction::triggered, this, [this](bool) { ChooseItemDirection(false); });

    auto* groups = new QMenu(order);
    miOrderGroups = groups->menuAction();
    order->addAction(miOrderGroups);
    for (const TOrderItem& entry : kGroupKeys) {
        QAction* action = this->*entry.Field = AddItem(groups);
        const int32_t key = entry.Key;
        connect(action, &QAction::triggered, this, [this, action, key](bool checked) {
            // ChooseGroupKey may leave the marks alone while the search is still running. Without
            // this line the clicked entry would then keep the mark Qt gave it, beside that of the
            // key really marked before.
            action->setChecked(!checked);
            ChooseGroupKey(key);
        });
    }
    groups->addSeparator();
    miGroupOrderAscending = AddItem(groups);
    miGroupOrderDescending = AddItem(groups);
    connect(miGroupOrderAscending, &QAction::triggered, this, [this](bool) { ChooseGroupDirection(true); });
    connect(miGroupOrderDescending, &QAction::triggered, this, [this](bool) { ChooseGroupDirection(false); });

    // One direction has to be marked from the start, because ChooseItemKey and ChooseGroupKey read
    // the sign from these marks. The first Ctrl+S after this stores -4, the descending order.
    miOrderDescending->setChecked(true);
    miGroupOrderDescending->setChecked(true);
    BuildViewEntries();
}

// Go to and hide act on the selection and go into its submenu, while select and identical hang
// directly in the popup, so they can be reached even when miSelection is disabled for want of a
// selection.
void TScanDrawGrid::BuildCommandEntries(QMenu* selection)
{
    AddCommands(this, AddSubmenu(selection, miGoto), kGotoItems);
    BuildSimilarityEntries(selection);
    selection->addSeparator();
    AddCommands(this, selection, kCopyPathItems);
    BuildExportEntries(selection);
    AddCommands(this, AddSubmenu(selection, miHide), kHideItems);
    AddCommands(this, AddSubmenu(FPopupMenu, miSelect), kSelectItems);
    AddCommands(this, AddSubmenu(FPopupMenu, miIdentical), kIdenticalItems);
}

void TScanDrawGrid::BuildItemEntries()
{
    AddCommands(this, FPopupMenu, kOpenItems);
    mOpenSeparator = FPopupMenu->addSeparator();
    AddCommands(this, FPopupMenu, kMasterItems);
    mMasterSeparator = FPopupMenu->addSeparator();
}

void TScanDrawGrid::BuildSimilarityEntries(QMenu* selection)
{
    AddCommands(this, AddSubmenu(selection, miSimilarity), kSimilarityItems);
    AddCommands(this, selection, kNewMastersItems);
}

void TScanDrawGrid::UpdateItemCaptions()
{
    CaptionCommands(this, kOpenItems);
    CaptionCommands(this, kMasterItems);
    CaptionCommands(this, kSimilarityItems);
    CaptionCommands(this, kNewMastersItems);
    CaptionCommands(this, kCopyPathItems);
    miSimilarity->setText(Text(textid::kSimilarity));
    // Quotes the caption of the entry it undoes, taken from the text table and not from the
    // action, whose text also carries the shortcut.
    miCancelForceAsNotSimilar->setText(TLang::GetTextFmt(
            textid::kCancelForce, QLatin1Char('"') + Text(textid::kForceAsNotSimilar) + QLatin1Char('"')));
}

// Visibility follows the search criteria and whether a cell was clicked; enabling follows the
// clicked item and the selection. PrepareContextMenu must have stored FClickCol and FClickRow
// before this runs.
void TScanDrawGrid::PrepareItemEntries(bool onCell)
{
    TSearchCriteria c;
    if (FScan) c = FScan->Criteria();
    // The two separators go with their entries, or they would be left standing alone in a menu
    // opened on the header.
    for (QAction* action : {miOpen, miExplorer, miShowProperties, mOpenSeparator, miRename, miDeleteEmptyDirs,
                            mMasterSeparator})
        action->setVisible(onCell);
    miSetMaster->setVisible(onCell && c.bCompareContent);
    miSimilarity->setVisible(onCell && c.Mode == smMediaSimilarContent);
    // The clicked item's entries are hidden by now, so whether they are enabled no longer matters,
    // and without a clicked cell there is no item to ask.
    if (!onCell) return;
    // Beyond the last row or column, or past the group's visible items, there is no item.
    const TScanItem* item = FClickCol == -1 || FClickRow == -1 ? nullptr : GetItemAt(FClickCol, FClickRow);
    // A file deleted or moved away is no longer where its cell says: nothing opens or renames it.
    const bool present = item && IsPresent(item);
    // An item with a WpdObject can still be opened and renamed, but the file manager and
    // properties entries are disabled for it.
    const bool file = present && !item->WpdObject;
    for (QAction* action : {miOpen, miRename}) action->setEnabled(present);
    for (QAction* action : {miExplorer, miShowProperties}) action->setEnabled(file);
    // The files without a copy have no master to define.
    miSetMaster->setEnabled(item && IsPresent(item) && FClickCol > 1 && !ShowsSingleItems());
    miSetNewMasters->setEnabled(!ShowsSingleItems());
    bool single = false;
    // A single group for which GetInfo(false) gives 1 is enough to disable the entry: results of
    // 3, 2 and 1 disable it, 3 and 2 do not. An empty list leaves it enabled.
    for (const TGroupItems* group : *FGroups) single = single || group->GetInfo(false) == 1;
    miForceAsNotSimilar->setEnabled(!single);
    const std::vector<TScanItem*> shown = ShownSelection();
    // The size is tested first, as it guards the two accesses by index. With one file or three
    // selected in the shown list there is no pair to look up, and the entry is disabled.
    miCancelForceAsNotSimilar->setEnabled(shown.size() == 2 && FScan &&
                                          FScan->ForcedPairs().Contains(shown[0]->PathHash, shown[1]->PathHash));
}

void TScanDrawGrid::BuildViewEntries()
{
    mViewSeparator = FPopupMenu->addSeparator();
    AddCommands(this, FPopupMenu, kViewItems);
}

void TScanDrawGrid::UpdateCommandCaptions()
{
    for (const auto& [field, id] : kCommandSubmenus) (this->*field)->setText(Text(id));
    CaptionCommands(this, kGotoItems);
    CaptionCommands(this, kHideItems);
    CaptionCommands(this, kSelectItems);
    CaptionCommands(this, kIdenticalItems);
    CaptionCommands(this, kViewItems);
    // Whether the column counts as reduced is read from its exact width of 10, so this caption has
    // to be set again after the column's width changes.
    SetPanelCaption(ColWidth(0) == kCollapsedGroupColumnWidth);
}

void TScanDrawGrid::PrepareCommandEntries(bool onCell)
{
    TSearchCriteria c;
    if (FScan) c = FScan->Criteria();
    // Where files without a copy are already listed as groups of one, the switch to single items
    // is hidden. Both the mode and the setting are needed for that.
    const bool singlesAsGroups =
        c.Mode == smMediaNotSimilarContent && FScan && FScan->Parameters().DisplayGroupsWith1Item;
    for (QAction* action : {miLocate, miSelection, miSelect, mViewSeparator, miShowHidden}) action->setVisible(onCell);
    miSelectSearchedFiles->setVisible(onCell && TLang::HasText(textid::kSearchedFiles) && HasExplicitList());
    miIdentical->setVisible(onCell && c.bIdenticalDuplicatesMenu);
    miShowSingleItems->setVisible(onCell && !singlesAsGroups);
    miShowSimilarity->setVisible(onCell && c.Mode == smMediaSimilarContent);
    // For the group column below the header, which is outside onCell. This entry is therefore set
    // before the early return and has a condition of its own.
    miEnlargePanel->setVisible(FClickRow != 0 && FClickCol == 0);
    // These two do not depend on a cell, so the popup still has something to offer on the header
    // and on the group column.
    miRefreshDisplay->setVisible(true);
    miFullScreen->setVisible(true);
    if (!onCell) return;
    // Disabling the submenu's own action closes off everything inside it, so its entries need no
    // test of their own for an empty selection.
    miSelection->setEnabled(!ShownSelection().empty());
    miShowSingleItems->setEnabled(FScan && FScan->IsEnded(true));
}

// ---- the full-screen view ----

void TScanDrawGrid::PrepareFullScreenEntries(bool onCell)
{
    const bool singlesAsGroups = FScan && FScan->Parameters().DisplayGroupsWith1Item;
    miOpenFullScreen->setVisible(onCell && FScan &&
                                 (FScan->Criteria().Mode == smMediaNotSimilarContent || singlesAsGroups));
    if (!onCell) return;
    // Past the last row or column, or beyond a group's visible items, there is nothing to open.
    // The -1 tests come first so that GetItemAt is not asked about such a cell.
    miOpenFullScreen->setEnabled(FClickCol != -1 && FClickRow != -1 && GetItemAt(FClickCol, FClickRow));
}

void TScanDrawGrid::miOpenFullScreenClick() { OpenFullScreen(QPoint(FClickCol, FClickRow)); }

// The menu entry and F10 both come through here, so the refusal of smIdentical holds for either
// way in. Without a FullScreen service the call does nothing.
void TScanDrawGrid::OpenFullScreen(QPoint cell)
{
    if (!FScan || FScan->Criteria().Mode == smIdentical) return;
    if (mServices.FullScreen) mServices.FullScreen(*this, cell);
}

void TScanDrawGrid::OpenShownSelectionFullScreen()
{
    // The one selected file the list shows, wherever it is now, never the cell clicked last:
    // that may be another file, or one of the other list.
    const std::vector<TScanItem*> shown = ShownSelection();
    // With none or several selected it would be unclear which file to open, so nothing happens.
    if (shown.size() != 1) return;
    const QPoint cell = GetItemCell(shown.front());
    // A negative column means the item has no cell in the list, and then there is nothing to open.
    if (cell.x() >= 0) OpenFullScreen(cell);
}

void TScanDrawGrid::UpdateMenuCaptions()
{
    auto caption = [](int32_t id, const char* shortcut) { return Text(id) + QLatin1String(shortcut); };
    miOrder->setText(Text(textid::kOrder));
    miOrderItems->setText(Text(textid::kDuplicates));
    miOrderGroups->setText(Text(textid::kGroups));
    for (const TOrderItem& entry : kItemKeys)
        if (entry.TextId != 0) (this->*entry.Field)->setText(caption(entry.TextId, entry.Shortcut));
    miOrderByMetadataDate->setText(Text(textid::kByDate) + QStringLiteral(" (") + Text(textid::kMetadata) +
                                   QLatin1Char(')'));
    miOrderReverse->setText(caption(textid::kReverseOrder, "  [Ctrl+X]"));
    miOrderAscending->setText(caption(textid::kAscending, "  [Ctrl+ +]"));
    miOrderDescending->setText(caption(textid::kDescending, "  [Ctrl+ -]"));

    for (const TOrderItem& entry : kGroupKeys)
        if (entry.TextId != 0) (this->*entry.Field)->setText(caption(entry.TextId, entry.Shortcut));
    // The group entries copy finished captions from the item entries, so the item loop and the
    // line that builds the metadata date caption must have run before this point.
    miGroupOrderByMetadataDate->setText(miOrderByMetadataDate->text());
    miGroupOrderByDevice->setText(miOrderByDevice->text());
    miGroupOrderByTitle->setText(miOrderByTitle->text());
    miGroupOrderByAlbum->setText(miOrderByAlbum->text());
    miGroupOrderByArtist->setText(miOrderByArtist->text());
    // This caption depends on the search mode, so the method has to run again when the grid gets
    // another scan. No scan is treated like smIdentical and gives the file size text.
    const bool identical = !FScan || FScan->Criteria().Mode == smIdentical;
    miGroupOrderBySize->setText(caption(identical ? textid::kByFileSize : textid::kByMasterSize, "  [Ctrl+Shift+S]"));
    miGroupOrderAscending->setText(caption(textid::kAscending, "  [Ctrl+Shift+ +]"));
    miGroupOrderDescending->setText(caption(textid::kDescending, "  [Ctrl+Shift+ -]"));
    UpdateCommandCaptions();
    UpdateItemCaptions();
    UpdateFileCommandCaptions();
    UpdateExportCaptions();
}

// Stores the clicked cell first, because the Prepare methods and later the click handlers read
// FClickCol and FClickRow instead of getting a cell passed.
void TScanDrawGrid::PrepareContextMenu(QPoint point)
{
    const QPoint cell = MouseToCell(point);
    FClickCol = cell.x();
    FClickRow = cell.y();
    // Column 0 holds the groups and row 0 the header. A click beyond the last row or column gives
    // -1 and still counts as on a cell: the entries show, and those that need an item are disabled
    // in PrepareItemEntries.
    const bool onCell = FClickCol != 0 && FClickRow != 0;
    miOrder->setVisible(onCell);

    TSearchCriteria c;
    if (FScan) c = FScan->Criteria();
    const bool media = c.Mode != smIdentical;
    // Any one of the image criteria brings up both item orders, by device and by metadata date.
    // The group order by date asks for a day or time criterion: a search by GPS alone shows the
    // group order by device but not that by date.
    const bool deviceOrDate = c.bImages && (c.bImageSameDeviceName || c.bImageSameDay ||
                                            c.ImageSameTime != kNotUsed || c.ImageSameGps != kNotUsed);
    const bool tags = c.bAudios && (c.bAudioSameTitle || c.bAudioSameAlbum || c.bAudioSameArtist);
    const std::pair<QAction*, bool> rules[] = {
        {miGroupOrderByVolume, c.bCompareContent != 0},
        {miGroupOrderBySize, c.bCompareContent != 0},
        {miOrderByQuality, media},
        {miOrderByDimensions, media},
        {miOrderByBitrate, media},
        {miGroupOrderByMediaType, media},
        {miOrderByRate, c.bVideos || c.bAudios},
        {miOrderByDuration, c.bVideos || c.bAudios},
        {miOrderByMetadataDate, deviceOrDate},
        {miOrderByDevice, deviceOrDate},
        {miGroupOrderByDevice, deviceOrDate},
        {miGroupOrderByMetadataDate, c.bImageSameDay || c.ImageSameTime != kNotUsed},
        {miOrderByTitle, tags},
        {miOrderByAlbum, tags},
        {miOrderByArtist, tags},
        {miGroupOrderByTitle, tags},
        {miGroupOrderByAlbum, tags},
        {miGroupOrderByArtist, tags},
    };
    // Orders that fit any search, such as by size or by name, are not in the rules and stay
    // visible. On the header they disappear with miOrder, the submenu that holds them.
    for (const auto& [action, visible] : rules) action->setVisible(onCell && visible);
    PrepareCommandEntries(onCell);
    PrepareItemEntries(onCell);
    PrepareFullScreenEntries(onCell);
    PrepareFileCommandEntries(onCell);
}

// ---- orders ----

int32_t TScanDrawGrid::ItemSortKey() const { return FScan ? FScan->ItemSortOrder.load() : 0; }

std::vector<QAction*> TScanDrawGrid::ItemKeyActions() const
{
    std::vector<QAction*> list;
    for (const TOrderItem& entry : kItemKeys) list.push_back(this->*entry.Field);
    return list;
}

std::vector<QAction*> TScanDrawGrid::GroupKeyActions() const
{
    std::vector<QAction*> list;
    for (const TOrderItem& entry : kGroupKeys) list.push_back(this->*entry.Field);
    return list;
}

// Makes the marks exclusive by setting the whole group, so it does not matter what was marked
// before. setChecked does not emit triggered, so no handler runs again.
void TScanDrawGrid::CheckRadio(QAction* action, const std::vector<QAction*>& group)
{
    for (QAction* other : group) other->setChecked(other == action);
}

void TScanDrawGrid::ChooseItemKey(int32_t key)
{
    for (const TOrderItem& entry : kItemKeys)
        if (entry.Key == key) CheckRadio(this->*entry.Field, ItemKeyActions());
    // Key and direction share one number kept in the scan: 4 sorts by size ascending, -4
    // descending, and 0 means that no order is chosen.
    if (FScan) FScan->ItemSortOrder.store(miOrderAscending->isChecked() ? key : -key);
    SortItems();
}

void TScanDrawGrid::ChooseGroupKey(int32_t key)
{
    // While the search runs, or a job does, the check marks stay as they are.
    if (FScan && FScan->IsEnded(true))
        for (const TOrderItem& entry : kGroupKeys)
            if (entry.Key == key) CheckRadio(this->*entry.Field, GroupKeyActions());
    FGroupSortKey = miGroupOrderAscending->isChecked() ? key : -key;
    SortGroups();
}

void TScanDrawGrid::ChooseItemDirection(bool ascending)
{
    CheckRadio(ascending ? miOrderAscending : miOrderDescending, {miOrderAscending, miOrderDescending});
    if (FScan) {
        // Taking the magnitude first makes a repeated choice harmless: -4 set to descending stays
        // -4. A 0 stays 0, so SortItems then leaves the items alone, but the new direction mark
        // still counts for the next key chosen.
        const int32_t magnitude = std::abs(FScan->ItemSortOrder.load());
        FScan->ItemSortOrder.store(ascending ? magnitude : -magnitude);
    }
    SortItems();
}

void TScanDrawGrid::ChooseGroupDirection(bool ascending)
{
    CheckRadio(ascending ? miGroupOrderAscending : miGroupOrderDescending,
               {miGroupOrderAscending, miGroupOrderDescending});
    // The group key is kept in the grid, not in the scan. As with the items, -2 becomes 2 on
    // ascending and stays -2 on descending.
    FGroupSortKey = ascending ? std::abs(FGroupSortKey) : -std::abs(FGroupSortKey);
    SortGroups();
}

// Clears the key and its mark but leaves the direction marks, which ChooseItemKey needs for the
// next key.
void TScanDrawGrid::ResetItemOrderChecks()
{
    if (FScan) FScan->ItemSortOrder.store(0);
    for (QAction* action : ItemKeyActions()) action->setChecked(false);
}

void TScanDrawGrid::SortItems()
{
    // Without a chosen key the items keep the order they have, for instance the one ReverseItems
    // left behind.
    if (ItemSortKey() == 0) return;
    LockRedraw(this);
    // Hidden groups are passed over and keep their inner order.
    for (TGroupItems* group : *FGroups)
        if (!group->IsHidden()) SortGroupItems(group);
    UnlockRedraw(this);
    MastersChanged();
}

void TScanDrawGrid::ReverseItems()
{
    LockRedraw(this);
    // Reversed items no longer follow the chosen key. Were it kept, the menu would mark an order
    // that is not shown, and the next choice of a direction would sort by it again.
    ResetItemOrderChecks();
    for (TGroupItems* group : *FGroups)
        if (!group->IsHidden()) group->Reverse();
    UnlockRedraw(this);
    MastersChanged();
}

void TScanDrawGrid::SortGroups()
{
    LockRedraw(this);
    // Reorders the list of groups, so it ends by announcing a new layout; SortItems and
    // ReverseItems work inside the groups and end with MastersChanged instead.
    SortGroupsByKey(*FGroups, FGroupSortKey);
    UnlockRedraw(this);
    viewport()->update();
    AnnounceLayoutChange();
}

// Turns the list as it stands. FGroupSortKey and the marks are left as they were, unlike in
// ReverseItems.
void TScanDrawGrid::ReverseGroups()
{
    ReverseList(*FGroups);
    viewport()->update();
    AnnounceLayoutChange();
}

// ---- keys ----

void TScanDrawGrid::Zoom(int32_t step)
{
    // The mZoom callback is asked first, and if it returns true the grid does not change its own
    // level. A step of 0 goes back to the default level 2; from there a step of 1 gives level 3.
    if (mZoom && mZoom(step)) return;
    SetCellSizeLevel(step == 0 ? kDefaultCellSizeLevel : FCellSizeLevel + step);
}

// Works in two stages. The first switch takes the keys that need no Ctrl and returns for each one
// it handles; what is left goes on to the second switch if Ctrl is held and is ignored otherwise.
void TScanDrawGrid::dgKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool keypad = modifiers & Qt::KeypadModifier;
    // With 8 columns, left column 3 and 5 visible, columns 3 to 7 are shown and 3 + 5 >= 8 holds.
    // The first test excludes a left column past the end, so that End can still scroll back from
    // there.
    const bool lastColInView = mLeftCol < ColCount() && mLeftCol + VisibleColCount() >= ColCount();
    const bool lastRowInView = mTopRow < RowCount() && mTopRow + VisibleRowCount() >= RowCount();
    switch (key) {
    case Qt::Key_Control: SaveColWidths(); return;
    case Qt::Key_End:
        if (shift) {
            if (!lastColInView) SetLeftCol(ColCount());
        } else if (!lastRowInView) {
            SetTopRow(RowCount());
        }
        return;
    case Qt::Key_Home:
        // Scrolling starts at 1, since column 0 and row 0 are the group column and the header. The
        // arrow keys stop at the same bound.
        if (shift) SetLeftCol(1);
        else SetTopRow(1);
        return;
    case Qt::Key_Left:
        if (mLeftCol != 1) SetLeftCol(mLeftCol - 1);
        return;
    case Qt::Key_Up:
        if (mTopRow != 1) SetTopRow(mTopRow - 1);
        return;
    case Qt::Key_Right:
        if (!lastColInView) SetLeftCol(mLeftCol + 1);
        return;
    case Qt::Key_Down:
        if (!lastRowInView) SetTopRow(mTopRow + 1);
        return;
    case Qt::Key_Plus:
    case Qt::Key_Minus:
        // On the keypad the sign alone zooms, with Ctrl it sets the direction of the items and
        // with Ctrl+Shift that of the groups, plus being larger or ascending.
        if (keypad) {
            const bool up = key == Qt::Key_Plus;
            if (!ctrl) Zoom(up ? 1 : -1);
            else if (shift) ChooseGroupDirection(up);
            else ChooseItemDirection(up);
            return;
        }
        if (key == Qt::Key_Plus) Zoom(0); // the main keyboard's plus key
        return;
    // On many keyboards plus is Shift with the equals key, so both put the zoom back to its
    // default and Shift makes no difference.
    case Qt::Key_Equal:
        if (!keypad) Zoom(0);
        return;
    case Qt::Key_Delete:
        // Any modifiers; with Shift the files go for good.
        if (FFileCommands)
            FFileCommands->DeleteSelectedByKey(SelectionForJob(), shift ? TDeleteTo::ForGood : TDeleteTo::RecycleBin);
        return;
    // The menu's handlers are called directly here, with no flip by Qt beforehand. This is why
    // they have to change their check marks themselves.
    case Qt::Key_F2: miShowSimilarityClick(); return;
    case Qt::Key_F3: miShowSingleItemsClick(); return;
    case Qt::Key_F4: miShowHiddenClick(); return;
    case Qt::Key_F5: miRefreshDisplayClick(); return;
    // F10 opens the selected file, while the menu entry opens the cell that was clicked.
    case Qt::Key_F10: OpenShownSelectionFullScreen(); return;
    case Qt::Key_F11: miFullScreenClick(); return;
    case Qt::Key_S:
        // Shift+S alone selects the duplicates. Ctrl+S and Ctrl+Shift+S break out to the second
        // switch, where they choose an order.
        if (shift && !ctrl) {
            miSelectDuplicatesClick();
            return;
        }
        break;
    default: break;
    }
    if (!ctrl) return;
    switch (key) {
    case Qt::Key_A: shift ? miSelectEntireGroupsClick() : miSelectAllClick(); break;
    case Qt::Key_G:
        if (!shift) miHighlightIdenticalClick();
        break;
    case Qt::Key_H: shift ? miHideSelectedGroupsClick() : miHideSelectedClick(); break;
    case Qt::Key_I:
        if (!shift) miReverseAllClick();
        break;
    case Qt::Key_F: miLocateClick(); break;
    case Qt::Key_C:
        if (FFileCommands) FFileCommands->CopySelectedToFolder(SelectionForJob(), TSubFolders::None);
        break;
    case Qt::Key_M:
        if (FFileCommands)
            FFileCommands->MoveSelectedToStorage(SelectionForJob(), TSubFolders::None, TMoveTo::ChosenFolder);
        break;
    case Qt::Key_N: shift ? GotoNextSelectedGroup() : GotoNextSelectedItem(); break;
    case Qt::Key_P: shift ? GotoPrevSelectedGroup() : GotoPrevSelectedItem(); break;
    case Qt::Key_U:
        if (!shift) miUnselectAllClick();
        break;
    case Qt::Key_W:
        if (!shift) miSelectAllExceptColumn1Click();
        break;
    case Qt::Key_D:
        // The number is a key of kItemKeys, here by date. ChooseGroupKey takes its numbers from
        // kGroupKeys instead.
        if (!shift) ChooseItemKey(3);
        break;
    case Qt::Key_E:
        if (!shift) miForceAsNotSimilarClick();
        break;
    case Qt::Key_Z:
        if (!shift) miCopyPathNameClick();
        break;
    case Qt::Key_J:
        if (!shift) ChooseItemKey(1);
        break;
    case Qt::Key_K:
        if (!shift) ChooseItemKey(2);
        break;
    case Qt::Key_Q: shift ? ChooseGroupKey(1) : ChooseItemKey(6); break;
    case Qt::Key_R:
        if (!shift) ChooseItemKey(7);
        break;
    case Qt::Key_S: shift ? ChooseGroupKey(3) : ChooseItemKey(4); break;
    case Qt::Key_T:
        // The group order by media type is hidden from the menu in smIdentical, so its key does
        // nothing there, nor does it without a scan.
        if (!shift) ChooseItemKey(5);
        else if (FScan && FScan->Criteria().Mode != smIdentical) ChooseGroupKey(4);
        break;
    case Qt::Key_V:
        if (shift) ChooseGroupKey(2);
        break;
    // With Shift the groups are reversed, for which the order submenu of the groups has no entry.
    case Qt::Key_X: shift ? ReverseGroups() : ReverseItems(); break;
    default: break;
    }
}
