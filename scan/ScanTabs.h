#pragma once
// The main window's list of searches. It makes every scan, keeps them in the order of their
// tab buttons, remembers the identification windows that have not handed their scan over yet,
// deletes scans and answers the main window's questions (how many, which one is shown, how
// many are busy). It also applies the scans' messages to the main window: a message names
// its scan by token, and a scan no longer in the list is never touched.
//
// Main thread only; no lock. A scan leaves the list before it is destroyed, so nothing finds
// it half destroyed. The list owns its scans; the pending windows are the caller's until
// Clear, which destroys those still pending.
//
// The widgets (tab bar, page parent, the main window's page control) are reached through
// IScanTabsView, which the page layer binds; without one the list keeps its bookkeeping only.
#include "platform/Messages.h"
#include "scan/Scan.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TDiskGroups;
class TItemRowBinding;
class TItemRowStoreLink;
class TTableItemRowStore;

// An identification window as the list sees it: destroying it stops its threads and, when
// it was cancelled or found nothing, deletes its scan through the list.
class IPendingIdentification {
public:
    virtual ~IPendingIdentification() = default;
};

// The main window's side of the list.
class IScanTabsView {
public:
    virtual ~IScanTabsView() = default;
    // Lays the tab buttons of the scans that have one out on the tab bar (LayoutTabButtons).
    virtual void ArrangeTabs(const std::vector<TScan*>& scans) = 0;
    // The configuration page, or the results page, becomes the active page of pcMain.
    virtual void ShowConfigPage() = 0;
    virtual void ShowResultPage() = 0;
    // Shows or hides a scan's page and gives its tab button the selected look or not.
    virtual void ShowScanPage(TScan& scan, bool shown) = 0;
};

// Where the list's scans get what the run shares.
struct TScanTabsSetup {
    IScanMainWindow* MainWindow = nullptr;
    const TDiskGroups* DiskGroups = nullptr; // the run's, filled by the folder tree
    IScanTabsView* View = nullptr;
    // Makes a scan's pool of a media type; by default MakeGroupPool over DiskGroups.
    TScan::TPoolFactory MakePool;
    // Every scan's makers of the media pools where its services bring none, and its item rows
    // (bound as it is made).
    TGroupPoolMakers PoolMakers;
    TItemRowBinding* ItemRows = nullptr;
    // Every scan's screen size where its services bring none.
    QSize ThumbnailScreen{0, 0};
    TTickSource Ticks = MonotonicMs;
    QString SettingsRoot = GetRegKeyRoot();
    // The main window's auto-hide switch, read as each scan is made; none leaves it off.
    std::function<bool()> AutoHideOnDel;
};

class TScanTabs {
public:
    explicit TScanTabs(TScanTabsSetup setup);
    // Clear; scans that have not ended stay undeleted until then (the main window does not
    // close while one is busy), and go with the list. At the end of the session a grid may
    // still run a file job: the list waits for it (kJobEndWaitMs at most), and keeps a scan
    // whose job has not ended to the end of the process. A search still running is stopped as
    // its Stop does and its workers are waited for (kWorkersEndWaitMs at most, for them all);
    // one whose workers are still there then is kept to the end of the process too, and with
    // it the item rows they reach (TItemRowBinding::Keep).
    ~TScanTabs();
    static constexpr uint64_t kJobEndWaitMs = 30000;
    static constexpr uint64_t kWorkersEndWaitMs = 5000;
    TScanTabs(const TScanTabs&) = delete;
    TScanTabs& operator=(const TScanTabs&) = delete;

    // Makes the scan with its own copies of the records and paths, and the services the
    // identification hands it; the window (may be null) is pending until RemovePending. A
    // failure to make the scan propagates and adds nothing.
    TScan* Add(IPendingIdentification* window, const TScanParameters& parameters, const TSearchCriteria& criteria,
               const QStringList& paths, const TScanServices& services = {});
    // False when the scan is not in the list. With activateNeighbour, the scan before it (or the
    // new first one) is shown, or the configuration page when every scan left is pending.
    bool Delete(TScan* scan, bool activateNeighbour);
    void RemovePending(IPendingIdentification* window);
    // Destroys every pending window, then deletes the ended scans.
    void Clear();
    void ArrangeTabs();
    // Whether a scan's grid runs a file job.
    bool AnyJobRunning() const;
    // Scans not ended or aborted, and ended ones whose grid runs a file job.
    int32_t CountBusy() const;
    // All scans, or those whose identification has ended.
    int32_t GetCount(bool all) const;
    TScan* GetTab(int32_t index) const;
    // The first scan whose page is built and shown; null when none.
    TScan* FindActive() const;
    void UpdateStatisticsAll();
    void UpdateDisplayAll();
    void Activate(TScan* scan);
    // From the last scan to the first: deletes every ended or aborted scan whose grid runs no
    // job; then shows the first scan left when none is shown, or the configuration page.
    void DeleteEnded();

    TScan* Find(uintptr_t token) const;
    bool IsPending(const IPendingIdentification* window) const;

    // WM_ScanChangeStatus: applies the status to the scan it names; when that ended the scan,
    // runs the main window's own end-of-search handling.
    void OnScanChangeStatus(const TMessage& message);
    // WM_CloseScan: deletes the scan it names and shows a neighbour.
    void OnCloseScan(const TMessage& message);

    std::function<void(TScan&)> OnSearchEnded;

private:
    void DestroyScan(size_t index);

    TScanTabsSetup mSetup;
    std::vector<std::unique_ptr<TScan>> mScans;
    std::vector<IPendingIdentification*> mPending;
};

// The tab-bar layout: buttons left to right, a new row when the next one would pass the bar's
// width (even as the first of its row), rows a button's height plus 2 apart.
struct TTabButtonPlace {
    int32_t Left = 0;
    int32_t Top = 0;
};
struct TTabLayout {
    std::vector<TTabButtonPlace> Places;
    int32_t BarHeight = 0;
};
struct TTabButtonSize {
    int32_t Width = 0;
    int32_t Height = 0;
};
TTabLayout LayoutTabButtons(const std::vector<TTabButtonSize>& buttons, int32_t barWidth, int32_t minHeight);

// The search's pool of a media type: the identical-mode pool for type 0, and for types 1 to 3
// when media are compared as files; the search's own maker's pool (its PoolMakers) otherwise.
// None, with an error logged when the search includes the type, for a type without a maker.
std::unique_ptr<IGroupPool> MakeGroupPool(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);

// The table store's item rows over the run's database, made once its tables are open, so that
// searches read and keep what the store remembers of each file. Main thread. Its owner drops
// them before the database goes; a search still alive then finds no store.
class TItemRowBinding {
public:
    TItemRowBinding();
    // Drops the rows, unless they are kept: then the store is left to the process's end.
    ~TItemRowBinding();
    TItemRowBinding(const TItemRowBinding&) = delete;
    TItemRowBinding& operator=(const TItemRowBinding&) = delete;

    // Before a search is made: true when rows are reached through the store (bound now or before).
    bool Bind();
    // Drops the rows, unless they are kept.
    void Unbind();
    // Workers that outlive their list still reach the rows: they stay bound to the end of the
    // process, and so must the tables under them.
    void Keep() { mKept = true; }
    bool Kept() const { return mKept; }
    std::shared_ptr<const TItemRowStoreLink> Link() const { return mLink; }

private:
    std::shared_ptr<TItemRowStoreLink> mLink;
    std::unique_ptr<TTableItemRowStore> mStore;
    bool mKept = false;
};
