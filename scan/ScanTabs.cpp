#include "scan/ScanTabs.h"

#include "foundation/DiskGroups.h"
#include "foundation/KeepToTheEnd.h"
#include "foundation/Logs.h"
#include "platform/Clock.h"
#include "scan/GroupPool.h"
#include "scan/ScanFileX.h"
#include "scan/TableItemRowStore.h"
#include "tablestore/DBLiteDesc.h"

#include <algorithm>
#include <array>

constexpr QLatin1String kSourceUnit("ScanTabs");

TScanTabs::TScanTabs(TScanTabsSetup setup) : mSetup(std::move(setup))
{
    Q_ASSERT(mSetup.MainWindow);
    if (!mSetup.MakePool) {
        Q_ASSERT(mSetup.DiskGroups);
        const TDiskGroups* groups = mSetup.DiskGroups;
        mSetup.MakePool = [groups](TScan& scan, uint8_t type) { return MakeGroupPool(scan, type, *groups); };
    }
}

bool TScanTabs::AnyJobRunning() const
{
    for (const auto& scan : mScans)
        if (scan->Page() && scan->Page()->Grid().IsJobRunning()) return true;
    return false;
}

TScanTabs::~TScanTabs()
{
    // A grid's file job writes into its scan's items and reports to its grid: give it time to
    // end, running its calls to the main thread meanwhile, with no box at its end.
    for (const auto& scan : mScans)
        if (scan->Page()) scan->Page()->Grid().SetEnding();
    if (AnyJobRunning() && !ServeSynchronizeFor([this] { return !AnyJobRunning(); }, kJobEndWaitMs))
        SV_LOG(QStringLiteral("File job still running at the end"), llWarning, QString(), -1);
    // A search the session's end finds running is stopped, and its workers are let go of the
    // rows and the tables before those go.
    const uint64_t deadline = MonotonicMs() + kWorkersEndWaitMs;
    for (const auto& scan : mScans) {
        if (scan->IsEnded(false)) continue;
        for (int type = 0; type < kMediaTypeCount; ++type) {
            IGroupPool* pool = scan->GetGroupPool(type);
            const uint64_t now = MonotonicMs();
            if (pool) pool->EndWorkers(deadline > now ? deadline - now : 0);
        }
    }
    Clear();
    // What is left has not ended: the main window does not close while a scan is busy. A scan
    // whose workers still run cannot be taken apart under them, so it is left to the end of the
    // process; the others go.
    while (!mScans.empty()) {
        std::unique_ptr<TScan> scan = std::move(mScans.back());
        mScans.pop_back();
        // A job that did not end keeps its scan, and its grid, to the end of the process too.
        bool running = scan->Page() && scan->Page()->Grid().IsJobRunning();
        {
            std::lock_guard<std::recursive_mutex> guard(scan->Lock);
            for (int type = 0; type < kMediaTypeCount; ++type)
                if (IGroupPool* pool = scan->GetGroupPool(type); pool && pool->HasRunningWorkers()) running = true;
        }
        if (running) {
            SV_LOG(QStringLiteral("Scan still running at the end"), llWarning,
                   QStringLiteral("Search Id:") + QString::number(scan->Parameters().SearchId), -1);
            if (scan->Page()) scan->Page()->KeepBeyondWindow();
            if (mSetup.ItemRows) mSetup.ItemRows->Keep();
            KeepToTheEnd(std::move(scan));
        }
    }
}

TScan* TScanTabs::Add(IPendingIdentification* window, const TScanParameters& parameters,
                      const TSearchCriteria& criteria, const QStringList& paths, const TScanServices& services)
{
    // A maker handed in with the search goes before the list's own.
    TScanServices own = services;
    for (size_t type = 0; type < own.PoolMakers.size(); ++type)
        if (!own.PoolMakers[type]) own.PoolMakers[type] = mSetup.PoolMakers[type];
    if (own.ThumbnailScreen.isEmpty()) own.ThumbnailScreen = mSetup.ThumbnailScreen;
    // The search reads and keeps checksums through the table store from its first item on.
    if (mSetup.ItemRows) {
        mSetup.ItemRows->Bind();
        own.RowStore = mSetup.ItemRows->Link();
    }
    auto scan = std::make_unique<TScan>(parameters, criteria, paths, *mSetup.MainWindow, mSetup.MakePool, mSetup.Ticks,
                                        mSetup.SettingsRoot, own);
    if (mSetup.AutoHideOnDel) scan->AutoHideOnDel.store(mSetup.AutoHideOnDel());
    TScan* added = scan.get();
    mScans.push_back(std::move(scan));
    if (window) mPending.push_back(window);
    ArrangeTabs();
    return added;
}

void TScanTabs::DestroyScan(size_t index)
{
    // Out of the list before it goes, so nothing finds it half destroyed.
    std::unique_ptr<TScan> doomed = std::move(mScans[index]);
    mScans.erase(mScans.begin() + std::ptrdiff_t(index));
    doomed.reset();
}

bool TScanTabs::Delete(TScan* scan, bool activateNeighbour)
{
    const auto it = std::find_if(mScans.begin(), mScans.end(), [scan](const auto& s) { return s.get() == scan; });
    if (it == mScans.end()) return false;
    const size_t index = size_t(it - mScans.begin());
    DestroyScan(index);
    if (activateNeighbour) {
        if (mScans.size() == mPending.size()) {
            if (mSetup.View) mSetup.View->ShowConfigPage();
        } else {
            Activate(mScans[index > 0 ? index - 1 : 0].get());
        }
    }
    ArrangeTabs();
    return true;
}

void TScanTabs::RemovePending(IPendingIdentification* window)
{
    mPending.erase(std::remove(mPending.begin(), mPending.end(), window), mPending.end());
}

bool TScanTabs::IsPending(const IPendingIdentification* window) const
{
    return std::find(mPending.begin(), mPending.end(), window) != mPending.end();
}

void TScanTabs::Clear()
{
    while (!mPending.empty()) {
        IPendingIdentification* window = mPending.front();
        mPending.erase(mPending.begin());
        delete window; // may delete its own scan through Delete
    }
    DeleteEnded();
}

void TScanTabs::ArrangeTabs()
{
    if (!mSetup.View) return;
    std::vector<TScan*> scans;
    scans.reserve(mScans.size());
    for (const auto& scan : mScans) scans.push_back(scan.get());
    mSetup.View->ArrangeTabs(scans);
}

int32_t TScanTabs::CountBusy() const
{
    int32_t busy = 0;
    for (const auto& scan : mScans)
        if (!scan->IsEnded(true)) ++busy;
    return busy;
}

int32_t TScanTabs::GetCount(bool all) const
{
    return int32_t(all ? mScans.size() : mScans.size() - mPending.size());
}

TScan* TScanTabs::GetTab(int32_t index) const
{
    Q_ASSERT(index >= 0 && size_t(index) < mScans.size());
    return mScans[size_t(index)].get();
}

TScan* TScanTabs::FindActive() const
{
    for (const auto& scan : mScans)
        if (scan->DisplayBuilt() && scan->IsShown()) return scan.get();
    return nullptr;
}

void TScanTabs::UpdateStatisticsAll()
{
    for (const auto& scan : mScans)
        if (scan->DisplayBuilt()) scan->UpdateStatistics();
}

void TScanTabs::UpdateDisplayAll()
{
    for (const auto& scan : mScans)
        if (scan->DisplayBuilt()) scan->UpdateDisplay();
}

void TScanTabs::Activate(TScan* scan)
{
    TScan* shown = FindActive();
    if (shown && shown != scan) {
        shown->SetShown(false);
        if (mSetup.View) mSetup.View->ShowScanPage(*shown, false);
    }
    if (scan) {
        scan->Show();
        if (mSetup.View && scan->DisplayBuilt()) mSetup.View->ShowScanPage(*scan, true);
    }
    ArrangeTabs();
    if (mSetup.View) mSetup.View->ShowResultPage();
}

void TScanTabs::DeleteEnded()
{
    for (size_t i = mScans.size(); i-- > 0;) {
        if (!mScans[i]->IsEnded(true)) continue;
        DestroyScan(i);
        ArrangeTabs();
    }
    if (!mScans.empty()) {
        if (!FindActive()) Activate(mScans.front().get());
    } else if (mSetup.View) {
        mSetup.View->ShowConfigPage();
    }
}

TScan* TScanTabs::Find(uintptr_t token) const
{
    for (const auto& scan : mScans)
        if (scan->Token() == token) return scan.get();
    return nullptr;
}

void TScanTabs::OnScanChangeStatus(const TMessage& message)
{
    TScan* scan = Find(message.WParam);
    if (!scan) return;
    const auto status = static_cast<int32_t>(message.LParam);
    LogWrite(kSourceUnit, __LINE__, "WM_ScanChangeStatus", QStringLiteral("Scan Change Status"), llInfo,
             QStringLiteral("ScanId=") + QString::number(scan->Parameters().SearchId) + QStringLiteral(" eSStatus") +
                 QString::number(status),
             -1);
    const bool applied = scan->OnChangeStatus(status);
    const bool ends = status == static_cast<int32_t>(TScanSStatus::Aborting) ||
                      status == static_cast<int32_t>(TScanSStatus::Ending);
    if (applied && ends && OnSearchEnded) OnSearchEnded(*scan);
}

void TScanTabs::OnCloseScan(const TMessage& message)
{
    if (TScan* scan = Find(message.WParam)) Delete(scan, true);
}

// ---- tab layout ----

TTabLayout LayoutTabButtons(const std::vector<TTabButtonSize>& buttons, int32_t barWidth, int32_t minHeight)
{
    TTabLayout layout;
    layout.BarHeight = minHeight;
    int32_t left = 0;
    int32_t top = 0;
    for (const TTabButtonSize& button : buttons) {
        if (left + button.Width > barWidth) {
            top += button.Height + 2;
            layout.BarHeight += button.Height + 2;
            left = 0;
        }
        layout.Places.push_back({left, top + 1});
        left += button.Width + 3;
    }
    return layout;
}

// ---- pools ----

std::unique_ptr<IGroupPool> MakeGroupPool(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
{
    if (mediaType == 0 || scan.Criteria().bModeMediaAsModeFileX)
        return std::make_unique<TScanFileX>(scan, mediaType, diskGroups);
    const TGroupPoolMakers& makers = scan.PoolMakers();
    if (mediaType < makers.size() && makers[mediaType])
        if (std::unique_ptr<IGroupPool> pool = makers[mediaType](scan, mediaType, diskGroups)) return pool;
    // The search takes no file of this type and ends without it.
    if (scan.Criteria().IsTypeIncluded(mediaType))
        SV_LOG(QStringLiteral("No comparison for this media type"), llError,
               QStringLiteral("MediaType=") + QString::number(mediaType), -1);
    return nullptr;
}

// ---- table store ----

TItemRowBinding::TItemRowBinding() : mLink(std::make_shared<TItemRowStoreLink>()) {}

TItemRowBinding::~TItemRowBinding()
{
    Unbind();
    // Workers left running still write through it: it goes with the process.
    if (mKept) KeepToTheEnd(std::move(mStore));
}

bool TItemRowBinding::Bind()
{
    if (mStore) return true;
    if (!Database || Database->GetOpenState() != TDBLiteDesc::osOpen) {
        SV_LOG(QStringLiteral("Table store not open: checksums are not kept"), llWarning, QString(), -1);
        return false;
    }
    mStore = std::make_unique<TTableItemRowStore>(*Database->TF, *Database->TISH, *Database->TVSH, *Database->TASH,
                                                  *Database->TM);
    mLink->Set(mStore.get());
    return true;
}

void TItemRowBinding::Unbind()
{
    if (!mStore || mKept) return;
    mLink->Set(nullptr);
    mStore.reset();
}
