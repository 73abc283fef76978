/*
 * Runs one search from its creation to its report, holding one group pool per media type and
 * keeping the page in step with the status. Start and the pools' reports meet in
 * OnGroupPoolChangeStatus, which sets no status itself but posts: the next pool to the dispatcher
 * window, or a Pausing, Aborting or Ending report to the main window. OnChangeStatus compares such
 * a report with the status held by then and hands it to SetScanStatus or EndScan. Batches from
 * worker threads wait in mPendingBatches until the main thread moves them to the grid. The free
 * functions at the end build the texts of the log and the report hint.
 */
#include "scan/Scan.h"

#include "foundation/Lang.h"
#include "foundation/LibGenFormat.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/SysInfo.h"
#include "foundation/TextIds.h"
#include "platform/SysError.h"
#include "scan/ItemRowStore.h"
#include "scan/ScanDispatcher.h"

#include <stdexcept>

constexpr QLatin1String kSourceUnit("Scan");

namespace {

// Numbers the scans from 1 on. Status and close messages carry this number instead of a pointer,
// so one that arrives after its scan is gone matches no later scan.
std::atomic<uintptr_t> gNextToken{1};

QString Text(int32_t id) { return TLang::GetText(id); }

QString SearchIdText(const TScanParameters& parameters)
{
    return QStringLiteral("Search Id:") + QString::number(parameters.SearchId);
}

// Ending is left out on purpose: it is a posted report, and SetScanStatus does not store it as a
// status.
bool IsFinal(TScanSStatus status) { return status == TScanSStatus::Aboarted || status == TScanSStatus::Ended; }

// A key handed in with the services is used as it is; otherwise the search makes its own. When
// that fails, the exception leaves TScan's constructor from its initializer list, so no half-built
// scan remains.
TChecksumKey KeyOfSearch(const TScanServices& services)
{
    if (services.ChecksumKey) return *services.ChecksumKey;
    TChecksumKey key;
    if (!MakeChecksumKey(key)) throw std::runtime_error("no randomness for the checksum key");
    return key;
}

} // namespace

TScan::TScan(const TScanParameters& parameters, const TSearchCriteria& criteria, const QStringList& paths,
             IScanMainWindow& mainWindow, const TPoolFactory& makePool, TTickSource ticks,
             const QString& settingsRoot, const TScanServices& services)
    : mToken(gNextToken.fetch_add(1)), mParameters(parameters), mCriteria(criteria), mPaths(paths),
      mMainWindow(mainWindow), mTicks(ticks), mServices(services), mChecksumKey(KeyOfSearch(services))
{
    SV_LOG(QStringLiteral("Create scan"), llInfo, SearchIdText(mParameters), -1);
    mDispatcher = std::make_unique<TWM_Dispatcher>(*this);
    if (mServices.MakeDeviceObjects) mWpd = mServices.MakeDeviceObjects();
    mForcedPairs = std::make_unique<TForceSimilarity>(true, settingsRoot);
    // The duration line counts from here to Start as its first term, so the making of the pools
    // below falls into that term and not into the search proper.
    mCreateTick = mTicks();
    for (int type = 0; type < kMediaTypeCount; ++type)
        mGroupPools[static_cast<size_t>(type)] = makePool(*this, static_cast<uint8_t>(type));
    // The hold is taken last: if makePool throws above, the destructor does not run, and a hold
    // taken earlier would stay on the store. The pointer is remembered so that the destructor can
    // tell whether the link still leads to the same store.
    mHeldStore = RowStore();
    if (mHeldStore) mHeldStore->HoldRows(true);
}

TScan::~TScan()
{
    SV_LOG(QStringLiteral("Delete scan"), llInfo, SearchIdText(mParameters), -1);
    // No message may reach the scan once it is being taken apart.
    mDispatcher.reset();
    mForcedPairs.reset();
    // The grid goes before the pools that own what it shows.
    mPage.reset();
    for (auto& pool : mGroupPools) pool.reset();
    // A store dropped since is gone with what it held.
    if (mHeldStore && mHeldStore == RowStore()) mHeldStore->HoldRows(false);
}

// Asks the link again on each call, so the answer turns to null as soon as the link is emptied.
// Callers must expect null and should not keep the pointer without comparing it again.
IItemRowStore* TScan::RowStore() const { return mServices.RowStore ? mServices.RowStore->Get() : nullptr; }

HWND TScan::DispatcherHandle() const { return mDispatcher ? mDispatcher->Handle() : 0; }

// Takes ownership of the page. The item count starts again from zero, so it reflects what the
// pools hold at this moment.
void TScan::BuildPage(std::unique_ptr<IScanPage> page)
{
    mPage = std::move(page);
    mFilesToScan = 0;
    for (const auto& pool : mGroupPools)
        if (pool) mFilesToScan += pool->CountItems();
    mDisplayBuilt = true;
    // Sets the status to the value it already has: earlier changes found no page to act on, and
    // this gives the new one the cursor, buttons and bars that belong to the current status.
    SetScanStatus(mStatus.load());
    BuildReportText();
}

void TScan::UpdateStatistics()
{
    if (!mPage) return;
    mPage->UpdateStatistics();
}

void TScan::UpdateDisplay()
{
    if (!mPage) return;
    UpdateStatistics();
    mPage->UpdateProgress(IsFinal(mStatus.load()));
    BuildReportText();
}

void TScan::PauseClockStart() { mPauseStartTick = mTicks(); }

// A start tick of 0 means that no pause is open, so the first change to Run adds nothing. A pause
// from tick 1000 to 1800 adds 800, and the reset to 0 keeps a second Run from adding it again.
void TScan::PauseClockStop()
{
    if (mPauseStartTick == 0) return;
    mPausedTime += mTicks() - mPauseStartTick;
    mPauseStartTick = 0;
}

// The status must be Run before the second call, because that is the branch which picks a pool;
// the WaitingRun passed along only reaches the log. If no included pool has items, the same call
// posts Ending and the search finishes by the usual path.
void TScan::Start()
{
    mStartTick = mTicks();
    SetScanStatus(TScanSStatus::Run);
    OnGroupPoolChangeStatus(TScanSStatus::WaitingRun);
}

// Stores the status and brings the page in line with it; without a page the status and the clock
// still change. It does not check whether the step from the old status makes sense, so callers
// must do that first.
void TScan::SetScanStatus(TScanSStatus status)
{
    const TScanSStatus old = mStatus.load();
    SV_LOG(QStringLiteral("Scan Change Status"), llInfo,
           QStringLiteral("Scan Status: ") + SStatusToStr(old) + QStringLiteral("=>") + SStatusToStr(status), -1);
    IScanPage* page = mPage.get();
    switch (status) {
    case TScanSStatus::WaitingRun:
        mStatus.store(status);
        if (page) {
            page->SetCursor(crDefault);
            page->SetPauseContinue(false, false);
            page->SetStopEnabled(false);
        }
        break;
    case TScanSStatus::Run:
        mStatus.store(status);
        if (page) {
            page->SetTabProgressState(pbsPaused);
            page->SetCursor(crDefault);
            page->SetPauseContinue(true, false);
            page->SetStopEnabled(true);
        }
        PauseClockStop();
        break;
    // A transitional status: the pools have been asked to pause but may still have workers going.
    // The bar starts at 0 and ShowPauseProgress moves it on; stopping stays possible meanwhile.
    case TScanSStatus::Pausing:
        mStatus.store(status);
        if (page) {
            page->SetCursor(crHourGlass);
            page->SetPauseContinue(false, true);
            page->SetStopEnabled(true);
            page->SetPauseBarPosition(0);
            page->SetPauseBarVisible(true);
        }
        break;
    case TScanSStatus::Pause:
        if (page) page->UpdateProgress(false);
        mStatus.store(status);
        if (page) {
            page->SetTabProgressState(pbsError);
            page->SetCursor(crDefault);
            page->SetPauseContinue(true, true);
            page->SetStopEnabled(true);
            page->SetPauseBarVisible(false);
        }
        // The pause clock starts here and not at Pausing, so the time the workers take to come to
        // rest counts as running time.
        PauseClockStart();
        break;
    // The pause bar is hidden here too, since a stop can arrive while the scan is still Pausing
    // and the bar is showing.
    case TScanSStatus::Aborting:
        mStatus.store(status);
        if (page) {
            page->SetCursor(crHourGlass);
            page->SetPauseContinue(false, false);
            page->SetStopEnabled(false);
            page->SetPauseBarVisible(false);
        }
        break;
    case TScanSStatus::Aboarted:
    case TScanSStatus::Ended:
        mStatus.store(status);
        if (page) {
            page->SetTabProgressState(status == TScanSStatus::Ended ? pbsNormal : pbsError);
            page->SetCursor(crDefault);
            page->SetPauseContinue(false, false);
            page->SetStopEnabled(false);
        }
        // Completes a close the user confirmed while the scan was under way. The final status is
        // already stored, so IsEnded answers true inside RequestClose, unless a grid job is
        // running, and the close is posted without asking a second time.
        if (mCloseRequested) {
            RequestClose();
        } else if (status == TScanSStatus::Ended && mMainWindow.ShowHintChecked()) {
            for (const uintptr_t tip : {2u, 4u, 5u})
                PostMessageDelayed(mMainWindow.Handle(), WM_ShowTip, tip, 0, kTipDelayMs);
        }
        break;
    // Statuses without a case, Ending among them, are logged and leave mStatus as it was.
    default:
        SV_LOG(QStringLiteral("Unexpected case"), llError,
               QStringLiteral("eScanSStatus=") + QString::number(static_cast<int32_t>(status)), -1);
        break;
    }
}

// Posting defers the change: by the time the report is handled the status may have moved on, which
// is why OnChangeStatus compares the two again.
void TScan::PostStatus(TScanSStatus status)
{
    PostMessage(mMainWindow.Handle(), WM_ScanChangeStatus, mToken, static_cast<intptr_t>(status));
}

// Decides by the scan's own status what follows a pool's report. The pool's status matters in the
// Pausing branch alone; elsewhere it just goes to the log.
void TScan::OnGroupPoolChangeStatus(TScanSStatus poolStatus)
{
    const TScanSStatus status = mStatus.load();
    SV_LOG(QStringLiteral("GroupPool change status"), llInfo,
           QStringLiteral("ScanId=") + QString::number(mParameters.SearchId) + QStringLiteral(" ScanSStatus=") +
               SStatusToStr(status) + QStringLiteral(" GroupPoolSStatus=") + SStatusToStr(poolStatus),
           -1);
    switch (status) {
    case TScanSStatus::Run: {
        // GetNextGroupPool passes over pools that are no longer WaitingRun, so this one call
        // serves for the first pool as well as for the one after a pool that has ended.
        IGroupPool* next = GetNextGroupPool();
        mCurrentGroupPool.store(next);
        if (next)
            PostToDispatcher(WM_StartGroupPool, reinterpret_cast<uintptr_t>(next), 0);
        else
            PostStatus(TScanSStatus::Ending);
        break;
    }
    case TScanSStatus::Pausing:
        // A pool can end while the pause is on its way. If another pool still waits, the pause
        // goes ahead so that it can be resumed later; if none does, there is nothing left to pause
        // and the scan ends.
        if (poolStatus == TScanSStatus::Ended)
            PostStatus(GetNextGroupPool() ? TScanSStatus::Pausing : TScanSStatus::Ending);
        else
            PostStatus(TScanSStatus::Pausing);
        break;
    case TScanSStatus::Aborting:
        PostStatus(TScanSStatus::Aborting);
        break;
    case TScanSStatus::Ended:
        break;
    default:
        SV_LOG(QStringLiteral("Unexpected case"), llError, QStringLiteral("eScanSStatus=") + SStatusToStr(status), -1);
        break;
    }
}

// Returns true when the report was acted on. Where it no longer fits the status, the case breaks
// out to the log line at the end. For example, a Pausing report that arrives after the user
// pressed stop finds Aborting and is dropped.
bool TScan::OnChangeStatus(int32_t posted)
{
    const TScanSStatus status = mStatus.load();
    switch (static_cast<TScanSStatus>(posted)) {
    case TScanSStatus::Pausing:
        if (status != TScanSStatus::Pausing) break;
        SetScanStatus(TScanSStatus::Pause);
        return true;
    case TScanSStatus::Aborting:
        if (status != TScanSStatus::Aborting) break;
        EndScan(TScanSStatus::Aborting);
        return true;
    case TScanSStatus::Ending:
        // An end that crossed a stop still ends the scan, as stopped.
        if (status == TScanSStatus::Aborting) {
            EndScan(TScanSStatus::Aborting);
            return true;
        }
        // Pausing is accepted beside Run because the last pool may end during a pause request. A
        // scan already Ended or Aboarted fails this test, so the end report is not written twice.
        if (status != TScanSStatus::Run && status != TScanSStatus::Pausing) break;
        EndScan(TScanSStatus::Ending);
        return true;
    default:
        SV_LOG(QStringLiteral("Unexpected case"), llError, QStringLiteral("eSStatus=") + SStatusToStr(posted), -1);
        return false;
    }
    // A report that crossed the user's pause or stop, or a second one for an ended scan.
    SV_LOG(QStringLiteral("Late status report dropped"), llInfo,
           QStringLiteral("eSStatus=") + SStatusToStr(posted) + QStringLiteral(" ScanSStatus=") + SStatusToStr(status),
           -1);
    return false;
}

void TScan::EndScan(TScanSStatus posted)
{
    // Batches handed over by the last workers count in the report.
    TakePendingGroups();
    mEndTick = mTicks();
    const QString duration = BuildDurationLine(mParameters.SearchId, mCreateTick, mStartTick, mEndTick);
    // A stopped scan logs its duration without totals, and its progress is updated as not
    // finished.
    if (posted == TScanSStatus::Aborting) {
        LogWrite(kSourceUnit, __LINE__, "OnChangeStatus", QStringLiteral("Aborting Scan."), llInfo, duration, -1);
        SetScanStatus(TScanSStatus::Aboarted);
        if (mPage) mPage->UpdateProgress(false);
        return;
    }
    // The grid's totals are read after TakePendingGroups has emptied the queue, otherwise late
    // batches would be missing from them. Without a page there is no grid, and the fields keep
    // their defaults.
    TEndReportTotals totals;
    totals.FilesToScan = static_cast<int32_t>(mFilesToScan);
    if (mPage) {
        const IScanGrid& grid = mPage->Grid();
        totals.GroupListCount = grid.GetGroupListCount();
        totals.GroupsReceived = grid.GetGroupsReceived();
        totals.FilesReceived = grid.GetFilesReceived();
        totals.VolumeReceived = grid.GetVolumeReceived();
    }
    LogWrite(kSourceUnit, __LINE__, "OnChangeStatus", QStringLiteral("Ending Scan."), llInfo,
             BuildEndReport(duration, totals, mCriteria), -1);
    SetScanStatus(TScanSStatus::Ended);
    if (mPage) mPage->UpdateProgress(true);
}

// Returns the first pool that waits and has items, or null when the search has nothing left to
// start. Pools without items are skipped and stay in WaitingRun.
IGroupPool* TScan::GetNextGroupPool()
{
    auto waitingWithItems = [](IGroupPool* pool) {
        return pool && pool->GetStatus() == TScanSStatus::WaitingRun && pool->CountItems() > 0;
    };
    // When type 0 is included, its pool is the only candidate and the pools from 1 on are not
    // looked at; otherwise the included types take their turn in ascending order.
    if (mCriteria.IsTypeIncluded(0)) {
        IGroupPool* pool = mGroupPools[0].get();
        return waitingWithItems(pool) ? pool : nullptr;
    }
    for (int type = 1; type < kMediaTypeCount; ++type) {
        IGroupPool* pool = mGroupPools[static_cast<size_t>(type)].get();
        if (mCriteria.IsTypeIncluded(type) && waitingWithItems(pool)) return pool;
    }
    return nullptr;
}

IGroupPool* TScan::GetGroupPool(int mediaType) const
{
    if (mediaType < 0 || mediaType >= kMediaTypeCount) return nullptr;
    return mGroupPools[static_cast<size_t>(mediaType)].get();
}

int32_t TScan::GetThreadCount() const
{
    // A setting of 0 means one thread per logical processor.
    if (mParameters.NumMaxThread != 0) return mParameters.NumMaxThread;
    return static_cast<int32_t>(GetLogicalProcessorCount());
}

bool TScan::PostToDispatcher(uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    return PostMessage(DispatcherHandle(), msg, wParam, lParam);
}

// On the main thread the batch goes straight into the grid; on any other it is queued and a
// message is posted once mPendingLock is released. A null batch is allowed: it still leads to the
// message or to a new group count.
void TScan::PushGroups(std::unique_ptr<TGroupBatch> batch)
{
    if (!IsMainThread()) {
        // The grid belongs to the main thread; a worker must not wait for it either, as it may
        // hold Lock, which the main thread takes to stop the pools.
        if (batch) {
            std::lock_guard<std::mutex> guard(mPendingLock);
            mPendingBatches.push_back(std::move(batch));
        }
        PostToDispatcher(WM_PushGroups, 0, 0);
        return;
    }
    // What workers queued earlier goes in before this batch, so the grid receives the batches in
    // the order they were handed over.
    TakePendingGroups();
    if (batch && mPage) mPage->Grid().AddGroups(*batch);
    batch.reset();
    if (mPage) mPage->UpdateGroupCount();
}

// Swaps the whole queue out under the lock and feeds the grid after releasing it, so workers can
// queue more meanwhile. If three batches were queued with three messages, the first call takes all
// three and the later ones return at the empty check. Without a page the batches are discarded.
void TScan::TakePendingGroups()
{
    std::vector<std::unique_ptr<TGroupBatch>> pending;
    {
        std::lock_guard<std::mutex> guard(mPendingLock);
        pending.swap(mPendingBatches);
    }
    if (pending.empty()) return;
    if (!mPage) return;
    for (auto& batch : pending) mPage->Grid().AddGroups(*batch);
    mPage->UpdateGroupCount();
}

void TScan::AddVolume(uint64_t bytes)
{
    mReclaimedVolume += bytes;
    if (mPage) mPage->UpdateVolume();
}

void TScan::NoteUnreadable(const QString& path, int32_t error)
{
    const bool closed = error == syserr::kAccessDenied;
    std::lock_guard<std::mutex> guard(mUnreadableLock);
    // fetch_add returns the count before the addition, so 0 marks the first file of its kind and
    // just that path is kept. Counting and storing under one lock keeps a reader of the path from
    // coming between the two.
    if ((closed ? ItemsClosed : ItemsUnreadable).fetch_add(1) == 0) (closed ? mFirstClosed : mFirstUnreadable) = path;
}

void TScan::NoteFolderClosed(const QString& path)
{
    std::lock_guard<std::mutex> guard(mUnreadableLock);
    if (FoldersClosed.fetch_add(1) == 0) mFirstClosedFolder = path;
}

QString TScan::FirstUnreadable() const
{
    std::lock_guard<std::mutex> guard(mUnreadableLock);
    return mFirstUnreadable;
}

QString TScan::FirstClosed() const
{
    std::lock_guard<std::mutex> guard(mUnreadableLock);
    return mFirstClosed;
}

QString TScan::FirstClosedFolder() const
{
    std::lock_guard<std::mutex> guard(mUnreadableLock);
    return mFirstClosedFolder;
}

// With withoutJob set, a final status is not enough: a job still running in the grid makes the
// answer false. A missing page counts as having no job.
bool TScan::IsEnded(bool withoutJob) const
{
    if (!IsFinal(mStatus.load())) return false;
    return !withoutJob || !mPage || !mPage->Grid().IsJobRunning();
}

// Closes at once when the scan is final and the grid is idle; otherwise it asks the user first,
// and any answer but yes changes nothing.
void TScan::RequestClose()
{
    const TScanSStatus status = mStatus.load();
    if (IsEnded(true)) {
        PostMessage(mMainWindow.Handle(), WM_CloseScan, mToken, 0);
        return;
    }
    if (ShowMsgDlg(Text(textid::kStopSearchingQuestion), MsgDlgKind::Question) != mrYes) return;
    // Set before the stop, so that SetScanStatus finds it when the scan reaches its final status
    // and calls back here to post the close.
    mCloseRequested = true;
    if (status == TScanSStatus::Run || status == TScanSStatus::Pause) sbStopClick();
}

void TScan::sbPauseContinueClick()
{
    const TScanSStatus status = mStatus.load();
    if (status == TScanSStatus::Pause) {
        // The status changes before any pool resumes, so a pool that reports straight away is
        // handled under Run and not under Pause.
        SetScanStatus(TScanSStatus::Run);
        int resumed = 0;
        for (const auto& pool : mGroupPools) {
            if (!pool || pool->GetStatus() != TScanSStatus::Pause) continue;
            pool->Resume();
            ++resumed;
        }
        // No pool was paused when the pause fell between two pools, for example with the first
        // ended and the second still WaitingRun. Nothing would report then, so the next pool is
        // asked for here.
        if (resumed == 0) OnGroupPoolChangeStatus(TScanSStatus::Run);
    } else if (status == TScanSStatus::Run) {
        // Set before the pools are told, so that their reports meet the Pausing branch of
        // OnGroupPoolChangeStatus.
        SetScanStatus(TScanSStatus::Pausing);
        for (const auto& pool : mGroupPools)
            if (pool) pool->Pause();
    } else {
        return; // the button is disabled in every other status; a late click changes nothing
    }
    if (mPage) mPage->UpdateProgress(false);
}

void TScan::sbStopClick()
{
    const TScanSStatus status = mStatus.load();
    if (status != TScanSStatus::Run && status != TScanSStatus::Pausing && status != TScanSStatus::Pause) return;
    // Aborting is stored before the pools stop, since reports that come in under Run would start
    // the next pool.
    SetScanStatus(TScanSStatus::Aborting);
    for (const auto& pool : mGroupPools)
        if (pool) pool->Stop();
    // With no worker left to report, nothing else would bring the scan to its end.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    bool running = false;
    for (const auto& pool : mGroupPools)
        if (pool && pool->HasRunningWorkers()) running = true;
    // Should a worker's report post Aborting as well, the second message does no harm: after the
    // first the status is Aboarted, and OnChangeStatus drops it.
    if (!running) PostStatus(TScanSStatus::Aborting);
}

void TScan::FilterClick(bool down)
{
    if (mPage) mPage->Grid().ResetDisplay(down);
}

void TScan::StartGroupPool(IGroupPool* pool)
{
    const TScanSStatus status = mStatus.load();
    // Only a pool of this scan is ever started through its window.
    bool own = false;
    // The pool arrives as a number in a message, so it is compared with the scan's own pools
    // before it is used; an unknown pointer is not dereferenced.
    for (const auto& p : mGroupPools) own = own || (pool && p.get() == pool);
    if (!own) pool = nullptr;
    if (pool && status == TScanSStatus::Run) {
        pool->StartScan();
        return;
    }
    // The user paused or stopped while the start was on its way: a pause completes with the
    // pool still waiting; a stop found no running pool and has already asked for the end.
    if (status == TScanSStatus::Pausing) PostStatus(TScanSStatus::Pausing);
    SV_LOG(QStringLiteral("Group pool not started"), llInfo, QStringLiteral("ScanSStatus=") + SStatusToStr(status), -1);
}

// With 4 workers, the first to pause shows the bar at 1 of 4, and the fourth hides it. A single
// worker makes 1 of 1, which shows the bar and hides it in the same call.
void TScan::ShowPauseProgress(int32_t workers, int32_t paused)
{
    if (!mPage) return;
    if (paused == 1) mPage->SetPauseBarVisible(true);
    if (workers == paused) {
        mPage->SetPauseBarVisible(false);
        return;
    }
    mPage->SetPauseBarMaximum(workers);
    mPage->SetPauseBarPosition(paused);
}

QString TScan::BuildReportText()
{
    const QString text = BuildCriteriaSummary(mCriteria, mPaths);
    if (mPage) mPage->SetReportHint(text);
    return text;
}

// ---- report texts ----

QString BuildDurationLine(int32_t searchId, uint64_t createTick, uint64_t startTick, uint64_t endTick)
{
    // The difference is cast to signed, so an end tick before the start tick reads as a negative
    // number and not as a huge one. Ticks 1000, 1500 and 4500 give "500 + 3000 = 3500 ms"; time
    // spent paused is included.
    const auto span = [](uint64_t from, uint64_t to) { return QString::number(static_cast<int64_t>(to - from)); };
    return TLang::GetTextFmt(textid::kResultOfSearch, QString::number(searchId)) + QStringLiteral(" Duration: ") +
           span(createTick, startTick) + QStringLiteral(" + ") + span(startTick, endTick) + QStringLiteral(" = ") +
           span(createTick, endTick) + QStringLiteral(" ms");
}

// Extends the duration line with one total per line. The mode decides whether files or groups
// received are shown, and the volume appears only when contents were compared.
QString BuildEndReport(const QString& durationLine, const TEndReportTotals& totals, const TSearchCriteria& criteria)
{
    QString text = durationLine;
    text += QStringLiteral("\r\nNumber of files to scan:") + FormatReportCount(totals.FilesToScan, 6);
    text += QStringLiteral("\r\nNumber of groups:") + FormatReportCount(totals.GroupListCount, 6);
    if (criteria.Mode == smMediaNotSimilarContent)
        text += QStringLiteral("\r\nNumber of files:") + FormatReportCount(totals.FilesReceived, 5);
    else
        text += QStringLiteral("\r\nNumber of groups:") + FormatReportCount(totals.GroupsReceived, 5);
    if (criteria.bCompareContent)
        text += QStringLiteral("\r\nVolume:") + FormatSize(static_cast<int64_t>(totals.VolumeReceived), 2) +
                Text(textid::kBytes);
    return text;
}

// Lists the criteria in effect, leaving out those switched off. The switches of a media type
// appear under its heading and only outside the identical mode, while the file properties and
// folders close the text in every mode.
QString BuildCriteriaSummary(const TSearchCriteria& c, const QStringList& folders)
{
    const QString mediaLine = QStringLiteral("\r\n  + ");
    const QString switchLine = QStringLiteral("\r\n      * ");
    QString text;
    auto addSwitch = [&](bool on, int32_t id) {
        if (on) text += switchLine + Text(id);
    };
    if (c.Mode == smIdentical) {
        text = Text(textid::kIdenticalMode);
        if (c.bCompareContent) text += QStringLiteral("\r\n    + ") + Text(textid::kSameContent);
    } else {
        if (c.Mode == smMediaSimilarContent) {
            // Shown relative to 3: a Sensibility of 5 reads "+2", 3 reads "0" and 1 reads "-2".
            // The plus is added by hand, as QString::number writes a minus sign but no plus.
            const int32_t shown = c.Sensibility - 3;
            text = Text(textid::kSimilarMode) + QStringLiteral(" (1)\r\n") + QStringLiteral("\r\n  ") +
                   Text(textid::kSensitivity) + QStringLiteral(" : ") + (shown > 0 ? QStringLiteral("+") : QString()) +
                   QString::number(shown);
        } else {
            text = Text(textid::kSimilarMode) + QStringLiteral(" (2)\r\n");
        }
        if (c.IsTypeIncluded(1)) {
            text += mediaLine + Text(textid::kImageFiles);
            addSwitch(c.bImageSameProportion, textid::kSameProportions);
            // Same dimensions is listed only together with same proportions; set alone, it leaves
            // no line here. The video switches below follow the same rule.
            addSwitch(c.bImageSameProportion && c.bImageSameDimension, textid::kSameDimensions);
            addSwitch(c.bRotSym, textid::kIncludeRotations);
            addSwitch(c.bNegative, textid::kIncludeNegatives);
            addSwitch(c.bImageSameDeviceName, textid::kSameDevice);
            addSwitch(c.ImageOrientation != kNotUsed, textid::kSameOrientation);
            addSwitch(c.bImageSameDay, textid::kSameDate);
            addSwitch(c.ImageSameTime != kNotUsed, textid::kSamePeriod);
            addSwitch(c.ImageSameGps != kNotUsed, textid::kSamePlace);
        }
        if (c.IsTypeIncluded(2)) {
            text += mediaLine + Text(textid::kVideoFiles);
            addSwitch(c.bVideoSameProportion, textid::kSameProportions);
            addSwitch(c.bVideoSameProportion && c.bVideoSameDimension, textid::kSameDimensions);
            addSwitch(c.VideoOrientation != kNotUsed, textid::kSameOrientation);
        }
        if (c.IsTypeIncluded(3)) {
            text += mediaLine + Text(textid::kAudioFiles);
            addSwitch(c.bAudioSameTitle, textid::kSameTitle);
            addSwitch(c.bAudioSameAlbum, textid::kSameAlbum);
            addSwitch(c.bAudioSameArtist, textid::kSameArtist);
        }
    }
    // Collected apart from the main text so that the blank line before the block appears only if
    // at least one property is on.
    QString properties;
    auto addProperty = [&](bool on, int32_t id) {
        if (on) properties += QStringLiteral("\r\n    * ") + Text(id);
    };
    addProperty(c.bSameFileName, textid::kSameName);
    addProperty(c.bSameFileExt, textid::kSameExtension);
    addProperty(c.bSameFilePath, textid::kSameFolder);
    addProperty(c.bSameFileSize, textid::kSameSize);
    addProperty(c.bSameFileDate, textid::kSameDate);
    if (!properties.isEmpty()) text += QStringLiteral("\r\n") + properties;
    text += QStringLiteral("\r\n\r\n") + Text(textid::kFoldersAnalyzed) + QStringLiteral("  ");
    for (const QString& folder : folders) text += mediaLine + folder;
    return text;
}
