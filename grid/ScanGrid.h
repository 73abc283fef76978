#pragma once
// The results grid of one search: one row per group of duplicates below the fixed header
// row, one column per file of the group right of the fixed group column, the master in
// column 1. The grid refers to the search's groups and items and never frees them: the
// search destroys its page, and with it the grid, before its pools. It keeps the totals the
// search reports (files, groups, volumes), with FMasterVolume always the sum of the sizes of
// the duplicate groups' first items, whatever sort, reverse or join changed them; the unique
// files have no master.
// Main thread only; threads talk to it by the messages below, posted to Handle().
#include "actions/GridJobs.h"
#include "grid/GridFileCommands.h"
#include "grid/GridServices.h"
#include "grid/GridThreads.h"
#include "grid/ScanGridLayout.h"
#include "grid/Thumbnails.h"
#include "platform/Messages.h"
#include "platform/Rect.h"
#include "scan/ScanDisplay.h"
#include "scan/forms/ScanPageGrid.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

class QAccessibleInterface;
class QAction;
class QFocusEvent;
class QMenu;
class QPainter;
class QTimer;
class TGridAccessible;
class TGridCellAccessible;
class TGroupItems;
class TIconCache;
class TJobTh;
struct TMediaInfo;
class TScan;
class TScanItem;
class TScanPage;

constexpr uint32_t WM_TextPreviewReady = WM_USER + 32;    // wParam the item, lParam its lines
constexpr uint32_t WM_ThumbnailReady = WM_USER + 33;      // wParam the item
constexpr uint32_t WM_ThumbnailQueueEmpty = WM_USER + 34;
constexpr uint32_t WM_InfoQueueEmpty = WM_USER + 35;
constexpr uint32_t WM_MetadataReady = WM_USER + 36;       // wParam the item
constexpr uint32_t WM_GridPageShown = WM_USER + 37;
constexpr uint32_t WM_EqualizeColumns = WM_USER + 38;     // wParam the column
constexpr uint32_t WM_FileStatesRefreshed = WM_USER + 39;

// What the main window hands the pages to make their grids: each the search page's grid with
// the services, its zoom keys bound to the page's cell-size track bar.
std::function<IScanPageGrid*(TScan& scan, QWidget* parent)> ScanDrawGridMaker(TGridServices services);

struct TGridDimensions {
    int32_t VisibleGroups = 0;
    int32_t WidestGroup = 0;
    int32_t VisibleItems = 0;
    int32_t SelectedItems = 0;
};

struct TCellHint {
    int32_t State = 0; // 0 idle, 1 tracking, 2 waiting to show, 3 shown, 4 shown time over
    QTimer* Timer = nullptr;
    int32_t Col = -1;
    int32_t Row = -1;
    TScanItem* Item = nullptr;
};

class TScanDrawGrid : public QAbstractScrollArea, public IScanPageGrid, public IJobGrid {
    Q_OBJECT
public:
    // work: what the extraction threads do per item; none for the grid's own.
    TScanDrawGrid(TScan* scan, QWidget* parent, TGridServices services,
                  std::unique_ptr<IGridItemWork> work = nullptr);
    ~TScanDrawGrid() override;
    TScanDrawGrid(const TScanDrawGrid&) = delete;
    TScanDrawGrid& operator=(const TScanDrawGrid&) = delete;

    // IScanGrid
    void AddGroups(TGroupBatch& batch) override;
    int32_t GetGroupListCount() const override { return int32_t(FGroups->size()); }
    int32_t GetGroupsReceived() const override { return FGroupCount; }
    int32_t GetFilesReceived() const override { return FFileCount; }
    uint64_t GetVolumeReceived() const override { return FTotalVolume; }
    bool IsJobRunning() const override { return FJob != nullptr; }
    void ResetDisplay(bool applySizes) override;
    void SetEnding() override { mEnding = true; }

    // IScanPageGrid
    uint64_t GetVolumeMasters() const override { return FMasterVolume; }
    void DrawEmptyMessage() override;
    void SetCellSizeLevel(int32_t level) override;
    // Every column and row takes the default, as the page sets it before the grid is shown.
    void SetDefaultCellSize(int columnWidth, int rowHeight) override;
    void ShowItemMetadata() override { ShowItemMetadata(nullptr); }
    // The metadata panel for the item, else for the only selected one; hidden without one.
    void ShowItemMetadata(TScanItem* item);
    void UpdateMenuCaptions() override;
    void PostPageShown() override;
    QWidget* Widget() override { return this; }

    // The window the threads and the search post to.
    HWND Handle() const { return mHandle; }
    void Dispatch(TMessage& message);

    int32_t GroupCount() const { return FGroupCount; }
    int32_t FileCount() const { return FFileCount; }
    uint64_t TotalVolume() const { return FTotalVolume; }
    uint64_t MasterVolume() const { return FMasterVolume; }
    const std::vector<TGroupItems*>& Groups() const { return *FGroups; }
    TScan* Scan() const { return FScan; }
    const TGridServices& Services() const { return mServices; }
    // The order of the cells' dates: the services' choice, else 0.
    int32_t DateFormat() const { return mServices.DateFormat ? mServices.DateFormat() : 0; }

    // ---- cells, groups and items ----
    TGroupItems* GetGroupAtRow(int32_t row) const;
    // The same by walking the list; what GetGroupAtRow answers when groups may be hidden.
    TGroupItems* FindGroupAtRow(int32_t row) const;
    int32_t GetGroupRow(const TGroupItems* group) const;
    TScanItem* GetItemAt(int32_t col, int32_t row) const;
    QPoint GetItemCell(const TScanItem* item) const; // (-1, -1) when not shown
    QSize GetItemGridSize() const;
    int32_t GetGroupRowCount() const;
    QRect GetCellRect(int32_t col, int32_t row) const;
    void ScrollToCell(int32_t col, int32_t row);
    TGridDimensions ComputeDimensions() const;
    // Set by the commands that hide groups, cleared by the one that shows them all again.
    void SetHasHiddenGroups(bool on) { FHasHiddenGroups = on; }
    void UpdateDimensions();
    void UpdateRowHeights();

    // ---- sizes ----
    int32_t CellSizeLevel() const { return FCellSizeLevel; }
    int32_t ItemWidth() const;

    // ---- the grid's shape ----
    int32_t ColCount() const { return int32_t(mColWidths.size()); }
    int32_t RowCount() const { return int32_t(mRowHeights.size()); }
    void SetColCount(int32_t count);
    void SetRowCount(int32_t count);
    int32_t ColWidth(int32_t col) const;
    // A change of width tells ColWidthsChanged, as the user's sizing does.
    void SetColWidth(int32_t col, int32_t width);
    int32_t RowHeight(int32_t row) const;
    void SetRowHeight(int32_t row, int32_t height);
    int32_t LeftCol() const { return mLeftCol; }
    int32_t TopRow() const { return mTopRow; }
    void SetLeftCol(int32_t col);
    void SetTopRow(int32_t row);
    // Columns and rows fully in view right of and below the fixed ones.
    int32_t VisibleColCount() const;
    int32_t VisibleRowCount() const;
    // The cell under a client point; (-1, -1) outside every cell.
    QPoint MouseToCell(QPoint point) const;

    // ---- orders ----
    void SortItems();
    void ReverseItems();
    void SortGroups();
    void ReverseGroups();
    void ResetItemOrderChecks();
    int32_t ItemSortKey() const;
    int32_t GroupSortKey() const { return FGroupSortKey; }
    void ChooseItemKey(int32_t key);  // a file key item: 1 to 15
    void ChooseGroupKey(int32_t key); // a group key item
    void ChooseItemDirection(bool ascending);
    void ChooseGroupDirection(bool ascending);

    // ---- selection, mouse and job results ----
    // The selection: each selected item once, in the order selected, exactly while its Selected
    // flag is set; FSelectedVolume their sizes' sum. Only present items (file state 0 or 1) join;
    // one that a job deletes or moves later stays until the selection is cleared.
    struct TColumnSelection {
        int32_t Selected = 0;
        int32_t Present = 0;
    };
    const std::vector<TScanItem*>& Selection() const { return FSelection; }
    uint64_t SelectedVolume() const { return FSelectedVolume; }
    // The selected items that have a cell, in the order selected: all that the file commands
    // act on and the status line counts. The rest of the selection (made in the other list, or
    // hidden since) stays selected and waits until it is shown again.
    std::vector<TScanItem*> ShownSelection() const;
    TScanItem* GotoItem() const { return FGotoItem; }
    QPoint ClickCell() const { return {FClickCol, FClickRow}; }
    // The item of the cell the popup menu was opened on (null on none): its entries act on
    // that item, wherever later changes move the cells.
    TScanItem* PopupItem() const { return FPopupItem; }
    QPoint PrevClickCell() const { return {FPrevClickCol, FPrevClickRow}; }
    const TCellHint& CellHint() const { return FCellHint; }
    // The hint timer's tick: the wait over, the hint is shown; its time over, it is hidden.
    void tmCellHintTimer();
    bool IsDragging() const { return mDragging; }
    void UnselectAll();
    void SelectAll();
    void SelectItem(TScanItem* item);
    void UnselectItem(TScanItem* item);
    // The items of the cells between a and b (both corners included); clear empties first.
    void SelectRange(QPoint a, QPoint b, bool clear);
    void SelectRow(int32_t row, bool select);
    void SelectColumn(int32_t col, bool select);
    TColumnSelection CountColumnSelection(int32_t col) const;
    // Refresh after others changed the selection.
    void SelectionChanged(bool keepMetadata);

    // The mouse, in client coordinates; Shift and Ctrl come with the event.
    void dgMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int32_t x, int32_t y);
    void dgMouseUp();
    // Whether the file dragged from the clicked cell may be dropped at the point.
    bool dgDragOver(int32_t x, int32_t y) const;
    void dgDragDrop(int32_t x, int32_t y);
    void dgMouseWheelDown(Qt::KeyboardModifiers modifiers);
    void dgMouseWheelUp(Qt::KeyboardModifiers modifiers);
    void dgMouseMove(int32_t x, int32_t y);
    void dgMouseLeave();

    // The running job: the launcher sets it right after making the job; the job's end clears it.
    TJobTh* Job() const override { return FJob; }
    void SetJob(TJobTh* job) override { FJob = job; }
    // What the file commands read: the selection shown with its rows, the popup item while
    // shown, the groups.
    TGridSelection SelectionForJob();
    void NotifyJobStarted() override;
    void OnJobEvent(TJobKind kind, bool cancelled, const TJobResult& result) override;
    void OnInlineJobEnded(TJobKind kind, const TJobResult& result) override;
    void ReportJobResult(TJobKind kind, bool cancelled, const QString& extra, int32_t jobFaults);
    // Puts a present item at the head of each group whose master was deleted, when the user
    // (or the setting) agrees; the number of groups changed.
    int32_t ReplaceDeletedMasters();
    // Selected items left in fault, over every group shown.
    int32_t CountSelectedFaults() const;

Q_SIGNALS:
    // F3 changed the list shown, the groups of duplicates or the unique files.
    void ShownListChanged();

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    // File state 0 or 1: the file is where the search found it.
    static bool IsPresent(const TScanItem* item);
    // Whether the item has a cell now: its group belongs to the list shown (the duplicates or
    // the unique files) and neither is hidden.
    bool IsShown(const TScanItem* item) const;
    TScanPage* ScanPage() const;
    // A click on the cell, by the mouse or by a screen reader's action.
    void CellClick(int32_t col, int32_t row, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void ItemCellClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void HeaderCellClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void GroupCellClick(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
    void CornerClick();
    void ClickRefresh();
    void ShowSelectionStatus();
    // The metadata panel and both status panels after the other list came on screen.
    void DescribeShownList();
    void ClearSelection();
    void DragMove(QPoint at, Qt::MouseButtons buttons);
    bool DragRelease(QPoint at);

    bool mDragArmed = false; // a Ctrl+click on an item: a drag once the pointer moved far enough
    bool mDragging = false;
    QPoint mDragStart;

public:
    // ---- menu ----
    QMenu* PopupMenu() const { return FPopupMenu; }
    // Adapts the menu to a right click at the client point.
    void PrepareContextMenu(QPoint point);
    // The key handler: the key (Qt's code) with its modifiers.
    void dgKeyDown(int key, Qt::KeyboardModifiers modifiers);

    // The zoom keys go to the handler first (a step of 0 resets to the middle level), which
    // moves the page's cell-size track bar; when it has none to move, the grid changes its
    // level itself.
    void SetZoomHandler(std::function<bool(int32_t)> handler) { mZoom = std::move(handler); }

    QAction *miOrder = nullptr, *miOrderItems = nullptr, *miOrderGroups = nullptr;
    QAction *miOrderBySize = nullptr, *miOrderByDate = nullptr, *miOrderByFormat = nullptr,
            *miOrderByPathName = nullptr, *miOrderByName = nullptr, *miOrderByDimensions = nullptr,
            *miOrderByDuration = nullptr, *miOrderByQuality = nullptr, *miOrderByBitrate = nullptr,
            *miOrderByRate = nullptr, *miOrderByMetadataDate = nullptr, *miOrderByDevice = nullptr,
            *miOrderByTitle = nullptr, *miOrderByAlbum = nullptr, *miOrderByArtist = nullptr;
    QAction *miOrderReverse = nullptr, *miOrderAscending = nullptr, *miOrderDescending = nullptr;
    QAction *miGroupOrderByCount = nullptr, *miGroupOrderByVolume = nullptr, *miGroupOrderBySize = nullptr,
            *miGroupOrderByMediaType = nullptr, *miGroupOrderByMetadataDate = nullptr,
            *miGroupOrderByDevice = nullptr, *miGroupOrderByTitle = nullptr, *miGroupOrderByAlbum = nullptr,
            *miGroupOrderByArtist = nullptr;
    QAction *miGroupOrderAscending = nullptr, *miGroupOrderDescending = nullptr;
    QAction *miSelect = nullptr, *miSelectDuplicates = nullptr, *miSelectAllExceptColumn1 = nullptr, *miSelectEntireGroups = nullptr,
            *miSelectSearchedFiles = nullptr, *miSelectFaults = nullptr, *miSelectAll = nullptr,
            *miUnselectAll = nullptr, *miReverseColumn = nullptr, *miReverseLine = nullptr, *miReverseAll = nullptr;
    QAction *miGoto = nullptr, *miGotoPrevSelectedItem = nullptr, *miGotoNextSelectedItem = nullptr,
            *miGotoPrevSelectedGroup = nullptr, *miGotoNextSelectedGroup = nullptr;
    QAction *miHide = nullptr, *miHideSelected = nullptr, *miHideSelectedGroups = nullptr;
    QAction *miIdentical = nullptr, *miHighlightIdentical = nullptr, *miGroupIdentical = nullptr;
    QAction *miEnlargePanel = nullptr, *miShowSimilarity = nullptr, *miShowSingleItems = nullptr,
            *miShowHidden = nullptr, *miRefreshDisplay = nullptr, *miFullScreen = nullptr;
    QAction* miOpenFullScreen = nullptr;

    // ---- selection, hiding and view commands (ScanGridCommands.cpp) ----
    // None touches a file. Each keeps the selection sound: an item is listed exactly while its
    // Selected flag is set, and the volume is the listed sizes' sum.
    void miSelectAllClick();
    // The selection assistant, proposing the clicked item's folder and name.
    void miSelectDuplicatesClick();
    void miSelectAllExceptColumn1Click();
    void miSelectEntireGroupsClick();
    void miSelectSearchedFilesClick();
    void miSelectFaultsClick();
    void miUnselectAllClick();
    void miReverseColumnClick();
    void miReverseLineClick();
    void miReverseAllClick();
    void miHideSelectedClick();
    void miHideSelectedGroupsClick();
    void miShowHiddenClick();
    void miHighlightIdenticalClick();
    void miGroupIdenticalClick();
    void miShowSimilarityClick();
    void miShowSingleItemsClick();
    void miRefreshDisplayClick();
    void miEnlargePanelClick();
    void miFullScreenClick();
    // The full-screen view on the clicked cell; nothing in the identical mode.
    void miOpenFullScreenClick();
    // F10: the full-screen view on the one selected file the list shows; nothing without
    // exactly one.
    void OpenShownSelectionFullScreen();
    // The items no group holds, one group per pool; built once, owned by the grid.
    void BuildSingleGroups();
    void RestoreGroupColumnWidth();
    bool ShowsSingleItems() const { return FGroups == &FSingleGroups; }
    const std::vector<TGroupItems*>& DuplicateGroups() const { return FDuplicateGroups; }
    const std::vector<TGroupItems*>& SingleGroups() const { return FSingleGroups; }

    // ---- the go-to cursor ----
    void GotoPrevSelectedItem();
    void GotoNextSelectedItem();
    void GotoPrevSelectedGroup();
    void GotoNextSelectedGroup();
    // The item's path in the status bar, its cell scrolled into view when shown; moveCursor
    // puts the cursor on it.
    void ShowItem(TScanItem* item, bool moveCursor);
    // The group after (before) the given one, round the list, with a selected item that is not
    // hidden; the first such from the start without one. Never the given group itself.
    TGroupItems* NextSelectedGroup(const TGroupItems* group) const;
    TGroupItems* PrevSelectedGroup(const TGroupItems* group) const;
    // "Locate a duplicate…": the locate box with the clicked cell's path, then LocateItem.
    void miLocateClick();
    // The go-to cursor on the file of that path among the groups that are not hidden, when the
    // file is shown; else "Duplicate file not found.". The path is compared as typed, letter
    // case included, with folder, "/" and name; a later group's file wins.
    void LocateItem(const QString& path);
    QAction* miLocate = nullptr;

    // ---- commands on the clicked cell's file, masters and never-similar pairs
    // (grid/ScanGridItemCommands.cpp) ----
    // The file is handed over as a file URL made from its name's bytes; no program is started.
    // Open, the double click: the desktop's application for the file, else only a log entry.
    void dgDblClick();
    // The file manager shows the file in its folder; without one on the bus the folder is
    // opened as a file URL. Not for device objects.
    void miExplorerClick();
    // The file manager's properties box; without one, only a log entry. Not for device objects.
    void miShowPropertiesClick();
    // The rename box for the clicked cell's item, device objects too.
    void miRenameClick();
    // A job removes the empty folders below the search's folders (device folders left out).
    void miDeleteEmptyDirsClick();
    // The clicked cell's file becomes the master of its group; not among the unique files.
    void miSetMasterClick();
    // Each selected item shown becomes the master of its group; refused when a group holds
    // more than one selected present item; not among the unique files.
    void miSetNewMastersClick();
    // Every pair of selected items of a group is declared never similar.
    void miForceAsNotSimilarClick();
    // Withdraws the pair the two selected items shown form.
    void miCancelForceAsNotSimilarClick();
    // The shown selected duplicates' paths and names on the clipboard, one a line.
    void miCopyPathNameClick();
    QAction *miOpen = nullptr, *miExplorer = nullptr, *miShowProperties = nullptr, *miRename = nullptr,
            *miDeleteEmptyDirs = nullptr, *miSetMaster = nullptr;
    QAction *miSimilarity = nullptr, *miForceAsNotSimilar = nullptr, *miCancelForceAsNotSimilar = nullptr,
            *miSetNewMasters = nullptr, *miCopyPathName = nullptr;

    // ---- the file commands of the second build (grid/ScanGridFileCommands.cpp) ----
    // None in the first build.
    IGridFileCommands* FileCommands() const { return FFileCommands; }
    QAction *miDeleteItem = nullptr, *miSelection = nullptr, *miDelete = nullptr, *miDeleteSelected = nullptr,
            *miDeleteFolders = nullptr;
    QAction *miCopyTo = nullptr, *miCopyToFolder = nullptr, *miCopyToSubFolders = nullptr;
    QAction *miMoveTo = nullptr, *miMoveToFolder = nullptr, *miMoveToSubFolders = nullptr, *miMoveToStorage = nullptr;
    QAction *miReplace = nullptr, *miReplaceBySymbolicLinks = nullptr, *miReplaceByHardLinks = nullptr;
    QAction *miExport = nullptr, *miExportCsv = nullptr, *miExportHtml = nullptr, *miExportXml = nullptr;

    // ---- cell painting (ScanGridPaint.cpp, ScanGridItemPaint.cpp, ScanGridThumbnail.cpp) ----
    // Every text a cell draws goes through the hook when one is set: the text, the top-left
    // corner of its box and its colour.
    using TTextHook = std::function<void(const QString& text, QPoint at, const QColor& colour)>;
    void SetTextHook(TTextHook hook) { mTextHook = std::move(hook); }
    // The check states of "Highlight" (identical sub-groups) and "Show the degree of similarity".
    void SetHighlightSubGroups(bool on);
    void SetShowSimilarity(bool on);
    bool HighlightSubGroups() const { return mHighlightSubGroups; }
    bool ShowSimilarity() const { return mShowSimilarity; }
    // The item the go-to cursor marks with a target sight; none clears it.
    void SetGotoItem(TScanItem* item);
    TIconCache& IconCache() { return *FIconCache; }
    // Draws the item's thumbnail centred in `target`: 0 drawn or nothing to do now, negative the
    // pixels of height the target lacks, positive not drawn (the thumbnail state says why).
    int32_t DrawThumbnail(QPainter& painter, TScanItem* item, const QRect& target, QRect* out);
    // The same convention for a text file's first lines; on success the box's bottom is moved
    // to the preview's. The lines are read once, on the information thread: until they are
    // there the box is painted empty, and their message repaints it.
    int32_t DrawTextPreview(QPainter& painter, TScanItem* item, QRect& box);
    // Asks the file-information thread for the item's media data.
    void RequestItemInfo(TScanItem* item);
    // Bars of `thickness` x `arm` pixels flush with each corner of the cell.
    static void DrawTargetSight(QPainter& painter, const QRect& rect, int32_t thickness, int32_t arm, const QColor& colour);
    // "mm:ss" below an hour, "h:mm:ss" from an hour on.
    static QString FormatDuration(uint32_t milliseconds);
    // The metadata panel's rows of an item with its record, and its position (empty: none).
    struct TMetadataRows {
        QStringList Labels;
        QStringList Values;
        QString Latitude;
        QString Longitude;
        QString Altitude;
    };
    static TMetadataRows MetadataRows(const TScanItem& item, const TMediaInfo& record, int32_t dateFormat);

    // ---- extraction threads and thumbnails ----
    // The grid owns its three threads; its destructor stops, wakes and joins them first.
    TGridThreads& Threads() { return *FThreads; }
    // What the paint-time thumbnail code works with: the main thread's view of the shared
    // cache, the thumbnail thread's queue and this window.
    TThumbnailContext ThumbnailContext();
    // Queues the rows below the view when the thumbnail queue has run empty.
    void PrefetchThumbnails();

protected:
    // A column width changed; ctrlHeld comes with the event that changed it.
    virtual void ColWidthsChanged(bool ctrlHeld);
    // One cell's painting; the group and item cells are drawn by the painting of later work.
    virtual void DrawCell(QPainter& painter, int32_t col, int32_t row, const QRect& rect);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // ---- accessibility (ScanGridAccessible.cpp) ----
    // The grid is a table to the screen readers: its interfaces read the cells from here. Once
    // one listens, the grid tells it when its rows change (a reset, as a view's model says),
    // which cells joined or left the selection since it last told, and which cell the
    // keyboard's focus stands on.
    friend class TGridAccessible;
    friend class TGridCellAccessible;
    // Hands the screen readers the grid's table in place of a bare widget; once a process.
    static void InstallAccessibility();
    void AnnounceLayoutChange();
    void AnnounceSelection();
    void AnnounceCurrentCell();
    // The reader hears of the file the keys marked (Ctrl+N, Ctrl+P), as of a cell the focus moved to.
    void AnnounceMarkedCell(const TScanItem* item);
    // The clicked cell while it still is one, else the first file's; (-1, -1) on an empty grid.
    QPoint CurrentCell() const;
    // What an empty grid says on its face ("No duplicates found!", or that it is searching); empty
    // with groups.
    QString EmptyText() const;
    // The style's focus frame round the current cell when in view, else round the grid.
    void PaintFocusFrame(QPainter& painter);
    // Column 1 holds the masters: the files were compared by content and the list shown is
    // that of the duplicates.
    bool HasMasterColumn() const;
    // What the group's cell says, line by line, for the group in that row.
    QStringList GroupCellLines(int32_t row, const TGroupItems& group) const;
    QAccessibleInterface* mAccessible = nullptr; // the table the screen readers were handed, if any
    std::unordered_set<const TScanItem*> mAnnouncedSelection;

    bool NoGroupCanBeHidden() const;
    bool HasExplicitList() const;
    bool ShowItemIcons() const;
    int32_t GroupPictureKind() const;
    // Whether the group was put in its place above groups already listed.
    bool TakeGroup(TGroupItems* group);
    int64_t SortGroupItems(TGroupItems* group);
    void EqualizeColumns(int32_t col);
    void SaveColWidths();
    void UpdateScrollBars();
    int32_t MaxLeftCol() const;
    int32_t MaxTopRow() const;
    void BuildPopupMenu();
    void BuildCommandEntries(QMenu* selection);
    void BuildViewEntries();
    void UpdateCommandCaptions();
    void PrepareCommandEntries(bool onCell);
    void PrepareFullScreenEntries(bool onCell);
    // The entries of the clicked cell's file, the masters and the never-similar pairs.
    void BuildItemEntries();
    void BuildSimilarityEntries(QMenu* selection);
    void UpdateItemCaptions();
    void PrepareItemEntries(bool onCell);
    QAction* mOpenSeparator = nullptr;
    QAction* mMasterSeparator = nullptr;
    // Toggles each item the walk hands over (each once), then mends the selection list in one
    // pass at most: unselecting one by one would search the list for every item.
    template <class Walk>
    void ToggleItems(Walk&& walk);
    // Hides, clears the selection and sizes the grid again (the two Hide commands).
    void AfterHide();
    void OpenFullScreen(QPoint cell);
    // After a command changed masters: the masters' volume counted again over the groups of
    // duplicates, the search's figures and the cells brought up to date.
    void MastersChanged();
    // The go-to commands: to the next or previous selected item, or group.
    void GotoSelected(bool forward, bool byGroup);
    void FinishSelection();
    void SetPanelCaption(bool collapsed);
    // The visible items of the visible groups, in rows and columns.
    template <class F>
    void ForEachVisibleItem(F&& visit) const;
    void CheckRadio(QAction* action, const std::vector<QAction*>& group);
    std::vector<QAction*> ItemKeyActions() const;
    std::vector<QAction*> GroupKeyActions() const;
    void Zoom(int32_t step);
    int32_t ColumnBorderAt(QPoint point) const;
    // The lines of the cell's text block less their paddings: where the pointer asks for a hint.
    TRect CellHintZone(int32_t col, int32_t row) const;

    // Totals of the groups taken.
    int32_t FGroupCount = 0;
    int32_t FFileCount = 0;
    uint64_t FTotalVolume = 0;
    uint64_t FMasterVolume = 0;
    TScan* FScan = nullptr;
    TGridServices mServices;
    // The choice for deleted masters when the services hold none; 0 asks.
    int32_t mOwnMasterReplacement = 0;
    std::vector<TGroupItems*>* FGroups = nullptr;
    std::vector<TGroupItems*> FDuplicateGroups;
    std::vector<TGroupItems*> FSingleGroups;
    std::vector<std::unique_ptr<TGroupItems>> mSingleGroupsOwned;
    bool mSingleGroupsBuilt = false;
    std::vector<int32_t> FSavedColWidths;
    TJobTh* FJob = nullptr;
    uint64_t FSelectedVolume = 0;
    std::vector<TScanItem*> FSelection;
    TScanItem* FGotoItem = nullptr;
    int32_t FPrevClickCol = 1, FPrevClickRow = 1;
    int32_t FCellSizeLevel = kDefaultCellSizeLevel;
    int32_t FDrawCellCount = 0;
    int32_t FLastLeftCol = 1, FLastTopRow = 1;
    TCellHint FCellHint;
    int32_t FClickX = 0, FClickY = 0;
    int32_t FClickCol = 0, FClickRow = 0;
    TScanItem* FPopupItem = nullptr;
    bool mEnding = false; // the program ends: a job's end shows nothing and asks nothing
    bool FLeftDown = false, FRightDown = false, FMiddleDown = false;
    QMenu* FPopupMenu = nullptr;
    bool FHasHiddenGroups = false;
    int32_t FProgressFrame = 0;
    bool FSettingCellSize = false;
    // The group order lives with the grid, as long as the search's page.
    int32_t FGroupSortKey = 4;

    // ---- extraction threads and thumbnails ----
    void StartExtraction();
    void TakeMetadata(TMessage& message);
    void TakeTextPreview(TMessage& message);
    std::unordered_set<const TScanItem*> mPreviewAsked;
    std::unique_ptr<IGridItemWork> FItemWork; // outlives the threads
    std::unique_ptr<TThumbnailMemory> FThumbnailMemory; // outlives the threads that fill it
    std::unique_ptr<TGridThreads> FThreads;
    // After a folder deletion: which items' files are gone is looked at off the main thread,
    // so a slow mount never holds the window.
    void RefreshFileStates(std::vector<TScanItem*> items);
    void StopFileStateRefresh();
    std::thread FStateRefresh;
    std::atomic<bool> FStateRefreshStop{false};

    HWND mHandle = 0;
    std::vector<int32_t> mColWidths;
    std::vector<int32_t> mRowHeights;
    int32_t mDefaultColWidth = 0;
    int32_t mDefaultRowHeight = 0;
    int32_t mLeftCol = 1;
    int32_t mTopRow = 1;
    int32_t mSizingCol = -1; // the column whose right border the user drags
    int32_t mSizingStartX = 0;
    int32_t mSizingStartWidth = 0;
    bool mSyncingScrollBars = false;
    std::function<bool(int32_t)> mZoom;

    // The file commands of the second build.
    void BuildFileCommandEntries(QMenu* selection);
    void UpdateFileCommandCaptions();
    void PrepareFileCommandEntries(bool onCell);
    IGridFileCommands* FFileCommands = nullptr;
    QAction* mFileCommandsSeparator = nullptr;
    void BuildExportEntries(QMenu* selection);
    void UpdateExportCaptions();
    IGridExportCommands* FExportCommands = nullptr;
    QAction* mViewSeparator = nullptr;

    // ---- cell painting ----
    void DrawColumnHeader(QPainter& painter, int32_t col, const QRect& rect);
    void DrawGroupCell(QPainter& painter, int32_t row, const QRect& rect);
    void PaintEmptyMessage(QPainter& painter);
    bool DrawItemCell(QPainter& painter, int32_t col, int32_t row, const QRect& rect, bool again = false);
    // Draws one text with its box's top-left corner at (x, y) in the painter's pen colour.
    void PaintText(QPainter& painter, int32_t x, int32_t y, const QString& text);
    // Centred lines in the rectangle, `gap` pixels between them.
    void PaintLines(QPainter& painter, const QString& text, const QRect& rect, int32_t gap);
    // A row the paint found too low: it takes the height after the paint, then paints again.
    void GrowRowAfterPaint(int32_t row, int32_t height);
    void ApplyRowGrowth();
    std::unique_ptr<TIconCache> FIconCache;
    std::map<int32_t, int32_t> mRowGrowth; // row -> the height it needs
    bool mRowGrowthQueued = false;
    bool mHighlightSubGroups = false;
    bool mShowSimilarity = false;
    TTextHook mTextHook;
};

