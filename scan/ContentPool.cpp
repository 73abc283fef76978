#include "scan/ContentPool.h"

#include "foundation/Crashfiles.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/Messages.h"
#include "platform/ReadFile.h"
#include "scan/Scan.h"
#include "scan/ScanGroup.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabs.h"
#include "settings/Settings.h"

#include <algorithm>
#include <utility>

#include <unistd.h>

// ---- worker ----

TContentWorker::TContentWorker(TScan& scan, TContentPool& pool, int32_t index)
    : TThreadPause(true, false), Scan(&scan), Index(index), mPool(&pool)
{
    // A replacement born while its pool pauses must pause too, before its body can run past
    // its first pause point (the caller holds the scan's Lock).
    if (pool.Status == int32_t(TScanSStatus::Pausing)) Pause();
}

bool TContentWorker::PausePoint()
{
    // Again while a pause was asked anew between the resume and the wake-up.
    while (PauseState.load() == 1 && !Terminated()) {
        PauseState = 2;
        {
            std::lock_guard<std::recursive_mutex> guard(Scan->Lock);
            ++mPool->PausedCount;
            mPool->PostPauseProgress();
            mPool->SetPausedWhenAllPaused();
        }
        PauseManual();
        // Counted off on waking, not by the resume: a worker that has not woken yet when the
        // next pause comes still waits, and must still count.
        std::lock_guard<std::recursive_mutex> guard(Scan->Lock);
        --mPool->PausedCount;
    }
    return !Terminated();
}

void TContentWorker::ReportEnd(int32_t change) { mPool->ThreadChangingStatus(this, change); }

void TContentWorker::GroupingLogged(const std::function<void()>& step)
{
    try {
        step();
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    } catch (const std::exception& e) {
        LogWrite(mPool->LogUnit(), __LINE__, "GroupBatch", QString::fromUtf8(e.what()), llError, QString(), -1);
    } catch (...) {
        LogWrite(mPool->LogUnit(), __LINE__, "GroupBatch", QStringLiteral("Exception..."), llError, QString(), -1);
    }
}

// ---- pool ----

TContentPool::TContentPool(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
    : TGroupPool(scan, mediaType, diskGroups)
{
}

bool TContentPool::AskWorkersToEnd()
{
    std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
    if (Threads.empty()) return false;
    mDestroying = true;
    StopFlag = 1;
    for (TThread* thread : Threads) static_cast<TContentWorker*>(thread)->TerminateAndResume();
    return true;
}

void TContentPool::StopWorkersAndWait()
{
    if (!AskWorkersToEnd()) return;
    // A worker may be waiting for the main thread in a synchronous call before it can end.
    if (IsMainThread()) {
        ServeSynchronize([this] { return mAllEnded.load(); });
        // The last worker set the flag under the Lock: once it is ours, that worker is done with it.
        std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
        return;
    }
    std::unique_lock<std::recursive_mutex> guard(Scan().Lock);
    mEndedSignal.wait(guard, [this] { return Threads.empty(); });
}

bool TContentPool::EndWorkers(uint64_t limitMs)
{
    Q_ASSERT(IsMainThread());
    if (!AskWorkersToEnd()) return true;
    // The flag is read without the Lock: a worker's end takes the Lock, then the waiters'.
    if (!ServeSynchronizeFor([this] { return mAllEnded.load(); }, limitMs)) return false;
    std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
    return true;
}

void TContentPool::AddWorker(int32_t index) { Threads.push_back(NewWorker(index)); }

void TContentPool::StartScan()
{
    if (!ComparesContent) {
        // Without workers nobody would ever end the pool, and the search would wait for it forever.
        LogWrite(LogUnit(), __LINE__, "StartScan", QStringLiteral("No comparison for this media type"), llWarning,
                 QStringLiteral("MediaType=") + QString::number(MediaType), -1);
        std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
        ReleaseAfterLastWorker();
        Status = int32_t(TScanSStatus::Ended);
        Scan().OnGroupPoolChangeStatus(TScanSStatus::Ended);
        return;
    }
    PrepareStart();
    BatchesInOrder.Reset(DeviceItemCounts());
    const int32_t n = std::max(1, Scan().GetThreadCount());
    LogWrite(LogUnit(), __LINE__, "StartScan",
             QStringLiteral("Starting GP(") + QString::number(MediaType) + QStringLiteral(") Scan. ") +
                 QString::number(CountItems()) + QStringLiteral(" files to scan. ") + QString::number(n) +
                 QStringLiteral(" thread(s) started."),
             llInfo, QString(), -1);
    Status = int32_t(TScanSStatus::Run);
    // A worker that finds no work cannot report its end before it is in the list.
    std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
    for (int32_t i = 0; i < n; ++i) AddWorker(i);
}

void TContentPool::Stop()
{
    std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
    StopFlag = 1;
    for (TThread* thread : Threads) static_cast<TContentWorker*>(thread)->TerminateAndResume();
    Status = int32_t(TScanSStatus::Aborting);
}

bool TContentPool::Pause()
{
    std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
    if (Status != int32_t(TScanSStatus::Run)) return false;
    Status = int32_t(TScanSStatus::Pausing);
    for (TThread* thread : Threads) static_cast<TContentWorker*>(thread)->Pause();
    // Workers still asleep from the last pause count as paused already.
    SetPausedWhenAllPaused();
    return true;
}

bool TContentPool::Resume()
{
    std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
    if (Status != int32_t(TScanSStatus::Pause)) return false;
    Status = int32_t(TScanSStatus::Run);
    for (TThread* thread : Threads) static_cast<TContentWorker*>(thread)->Resume();
    return true;
}

void TContentPool::SetPausedWhenAllPaused()
{
    if (Status == int32_t(TScanSStatus::Pausing) && PausedCount == int32_t(Threads.size())) SetPaused();
}

void TContentPool::ThreadChangingStatus(TContentWorker* worker, int32_t change)
{
    std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
    if (change != 3 && change != 4) {
        LogWrite(LogUnit(), __LINE__, "ThreadChangingStatus", QStringLiteral("Unexpected case"), llError,
                 QStringLiteral("eStatus=") + QString::number(change), -1);
        return;
    }
    Threads.erase(std::remove(Threads.begin(), Threads.end(), worker), Threads.end());
    if (mDestroying) {
        // The pool is going away: no replacement, no report to a scan that goes with it.
        if (Threads.empty()) {
            mAllEnded = true;
            mEndedSignal.notify_all();
            WakeSynchronizeWaiters();
        }
        return;
    }
    const int32_t status = Status.load();
    const bool running = status == int32_t(TScanSStatus::Run) || status == int32_t(TScanSStatus::Pausing);
    if (change == 4 && running) {
        LogWrite(LogUnit(), __LINE__, "ThreadChangingStatus",
                 QStringLiteral("Restarting new thread to replace thread crash"), llWarning,
                 QString::asprintf("ThreadIndex:%d CrashThreadId:0x%x", worker->Index, unsigned(gettid())), -1);
        AddWorker(worker->Index); // asked to pause at once when the pool is Pausing
        return;
    }
    // A crashed last worker outside Run and Pausing ends the pool like an ended one.
    if (!Threads.empty()) {
        SetPausedWhenAllPaused();
        return;
    }
    LogWrite(LogUnit(), __LINE__, "ThreadChangingStatus",
             QStringLiteral("Ending GP(") + QString::number(MediaType) + QStringLiteral(") Scan."), llInfo, QString(),
             -1);
    ReleaseAfterLastWorker();
    OnGroupPoolTerminated();
}

void TContentPool::AddWaitedOn(TWaitedOn& waited) const
{
    // What waits is grouped after the files in work before the last piece ended.
    if (const auto held = BatchesInOrder.Held()) AddLargeInWork(waited, held->To);
    else TGroupPool::AddWaitedOn(waited);
}

bool TContentPool::CandidateHashesPresent(TScanItem* item, int32_t expectedCount) const
{
    if (TScanItem::LoadHashes(item, expectedCount) >= 0) return true;
    LogWrite(LogUnit(), __LINE__, "ManageItems", QStringLiteral("Wrong number of SubHash"), llWarning,
             TScanItem::ToLogText(item) + QStringLiteral("\r\nNumSubHash=-1 Expected=") + QString::number(expectedCount),
             -1);
    return false;
}

std::unique_ptr<TGroupBatch>
TContentPool::GuardManageItems(const std::function<std::unique_ptr<TGroupBatch>()>& stage) const
{
    try {
        return stage();
    } catch (const ExceptionEx&) {
        throw;
    } catch (const std::exception& e) {
        throw ExceptionEx(LogUnit(), __LINE__, QStringLiteral("ManageItems"), e, llError, QString(), -1);
    } catch (...) {
        throw ExceptionEx(LogUnit(), __LINE__, QStringLiteral("ManageItems"), QStringLiteral("Exception..."), llError,
                          QString(), -1);
    }
}

void TContentWorker::ExecuteLogged(const std::function<void()>& run, const QString& unknownText)
{
    const QLatin1String unit = mPool->LogUnit();
    LogWrite(unit, __LINE__, "Execute", QStringLiteral("Starting thread"), llInfo,
             QStringLiteral("ThreadIndex:") + QString::number(Index), -1);
    try {
        run();
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
        Terminate();
    } catch (const std::exception& e) {
        LogWrite(unit, __LINE__, "Execute", QString::fromUtf8(e.what()), llError, QString(), -1);
        Terminate();
    } catch (...) {
        LogWrite(unit, __LINE__, "Execute", unknownText, llError, QString(), -1);
        Terminate();
    }
    LogWrite(unit, __LINE__, "Execute", QStringLiteral("Ending thread"), llInfo,
             QString::number(ItemsTreated) + QStringLiteral(" items treated."), -1);
}

TGroupPoolMaker ContentPoolMaker(TContentPoolMaker make, int32_t minLevel, int32_t maxLevel)
{
    return [make, minLevel, maxLevel](TScan& scan, uint8_t type, const TDiskGroups& groups) {
        std::unique_ptr<IGroupPool> pool;
        const TSearchCriteria& criteria = scan.Criteria();
        if (criteria.bCompareContent && criteria.Sensibility >= minLevel && criteria.Sensibility <= maxLevel)
            pool = make(scan, type, groups);
        return pool;
    };
}

// ---- media worker ----

TMediaWorker::TMediaWorker(TScan& scan, TContentPool& pool, int32_t index, const TMediaWorkerTexts& texts)
    : TContentWorker(scan, pool, index), mTexts(texts), mUnit(pool.LogUnit())
{
    SetFreeOnTerminate(true);
    SetPriority(int32_t(settings::STP_F.load()));
}

TMediaWorker::~TMediaWorker()
{
    const bool crashed = bRunning && CurrentItem;
    if (crashed) {
        // The item's own analysis broke off outside its guard: later searches leave it out.
        if (TCrashFiles* crashes = Scan->CrashFiles()) crashes->MarkCrashed(TScanItem::FullPath(CurrentItem));
        if (IItemRowStore* store = Scan->RowStore(); store && CurrentItem->RowId != 0)
            store->UnlockFileRow(CurrentItem->RowId);
        if (Range.Items && Range.Device) {
            Range.Device->ThreadEnded(Range.First);
            // Given up, so that the batches after it are grouped all the same.
            TBatchRequest given = Range;
            given.First = std::max(Range.First, mNotEnded);
            given.Items = nullptr;
            mPool->BatchesInOrder.End(mPool->DeviceIndex(Range.Device), given.First, Range.Last, given);
        }
        LogWrite(mUnit, __LINE__, mTexts.Destructor, QStringLiteral("Thread crash!"), llError,
                 TScanItem::ToLogText(CurrentItem), -1);
    }
    if (mRegistered)
        if (IItemRowStore* store = Scan->RowStore()) store->UnregisterThread();
    ReportEnd(crashed ? 4 : 3);
}

void TMediaWorker::Execute()
{
    if (mTexts.LogsPriority && PriorityError() != 0)
        LogWrite(mUnit, __LINE__, "Execute", QStringLiteral("Thread priority not set"), llWarning,
                 QStringLiteral("STP_F=") + QString::number(settings::STP_F.load()), PriorityError());
    // Linux has no apartment to enter: the work loop runs at once.
    ExecuteLogged(
        [this] {
            PrepareRun();
            Run();
        },
        mTexts.UnknownInExecute);
}

void TMediaWorker::Run()
{
    if (IItemRowStore* store = Scan->RowStore()) {
        store->RegisterThread();
        mRegistered = true;
    }
    while (!Terminated()) {
        TGroopPoolDevice* previous = Range.Device;
        mPool->ProcessDevices(Range);
        if (Range.Device && Range.Device != previous)
            LogWrite(mUnit, __LINE__, "Run", QStringLiteral("Thread assigned to new TGroopPoolDevice"), llInfo,
                     QStringLiteral("GPD=") + Range.Device->Name, -1);
        if (!Range.Items) {
            LogWrite(mUnit, __LINE__, "Run", mTexts.NoBatchLeft, llInfo, QStringLiteral("GPD=None"), -1);
            // Batches left waiting behind one a crashed worker gave up.
            if (mPool->BatchesInOrder.Waiting()) GroupInOrder();
            break;
        }
        ItemsTreated += Range.Last - Range.First + 1;
        const size_t list = mPool->DeviceIndex(Range.Device);
        for (int32_t i = Range.First; i <= Range.Last; ++i) {
            // The items treated so far are not grouped when the worker stops here.
            if (!PausePoint()) break;
            mNotEnded = i;
            CurrentItem = (*Range.Items)[size_t(i)];
            Range.Device->Working(Range.First, i);
            ProcessItem(CurrentItem);
            CurrentItem = nullptr;
            // An item is grouped after those before it only: ended one by one, the items of a
            // batch never wait for the rest of it, nor hold back what other workers ended.
            TBatchRequest done = Range;
            done.First = done.Last = i;
            mPool->BatchesInOrder.End(list, i, i, done);
            mNotEnded = i + 1;
            if (i < Range.Last && mPool->BatchesInOrder.DueWithOthersBeyond(list, Range.Last) && !Terminated())
                GroupInOrder();
        }
        if (!Terminated()) GroupInOrder();
    }
    bRunning = false;
}

void TMediaWorker::GroupInOrder()
{
    GroupingLogged([&] {
        Synchronize([&] {
            TPiecesInOrder<TBatchRequest>& order = mPool->BatchesInOrder;
            std::optional<TBatchRequest> due;
            // Stopped while it waited for the main thread: the scan may be going away.
            while (!Terminated() && (due || (due = order.TakeDue()))) {
                TBatchRequest run = *std::exchange(due, std::nullopt);
                // Items of one batch ended one by one are grouped in one go.
                while (run.Items && (due = order.TakeDue()) && due->Items == run.Items && due->First == run.Last + 1) {
                    run.Last = due->Last;
                    due.reset();
                }
                if (run.Items)
                    GroupingLogged([&] {
                        if (std::unique_ptr<TGroupBatch> batch = ManageBatch(run)) Scan->PushGroups(std::move(batch));
                    });
                mPool->ProcessMessagesEverySecond();
            }
        });
    });
}

void TMediaWorker::ProcessItem(TScanItem* item)
{
    if (!TScanItem::NeedsAnalysis(item)) {
        LogWrite(mUnit, __LINE__, "ProcessItem", QStringLiteral("File excluded (NotWorkable)!"), llInfoData,
                 TScanItem::ToLogText(item) + QStringLiteral(" Status=") + QString::number(item->State), -1);
        LeftOut(item);
        return;
    }
    try {
        TreatItem(item);
    } catch (ExceptionEx& e) {
        TScanItem::SetAnalysed(item, isFailed);
        e.Detail += QStringLiteral("\r\n") + TScanItem::ToLogText(item);
        LogWriteException(e);
        NoteIfUnreadable(item);
    } catch (const std::exception& e) {
        TScanItem::SetAnalysed(item, isFailed);
        LogWrite(mUnit, __LINE__, "ProcessItem", QString::fromUtf8(e.what()), llError, TScanItem::ToLogText(item), -1);
        NoteIfUnreadable(item);
    } catch (...) {
        if (mTexts.UnknownInItem.isEmpty()) throw;
        TScanItem::SetAnalysed(item, isFailed);
        LogWrite(mUnit, __LINE__, "ProcessItem", mTexts.UnknownInItem, llError, TScanItem::ToLogText(item), -1);
        NoteIfUnreadable(item);
    }
}

int32_t TMediaWorker::ReadError(TScanItem* item) const
{
    // Every byte: a disk that fails further in still yields the first ones, and a decoder that
    // met its failure may have told it as bad data.
    const QString local = TScanItem::CacheFile4Analysis(item, false, nullptr);
    return local.isEmpty() ? -1 : ReadThrough(local, &mPool->StopFlag);
}

bool TMediaWorker::Stopped() const { return Terminated() || mPool->StopFlag.load() != 0; }

void TMediaWorker::NoteIfUnreadable(TScanItem* item)
{
    if (Stopped()) return;
    const int32_t error = ReadError(item);
    // A stop in the middle of the read tells nothing of the file either.
    if (error == 0 || Stopped()) return;
    Scan->NoteUnreadable(TScanItem::FullPath(item), error);
}

bool TMediaWorker::LockOwnRow(TScanItem* item, TRowLock& lock)
{
    if (item->RowId != 0) {
        lock.Take(item->RowId);
        TScanItem::ReadFileRow(item, true);
        return true;
    }
    if (TScanItem::InsertFileRow(item, true, false)) {
        lock.Adopt(item->RowId);
        return true;
    }
    TScanItem::LocateFileRow(item);
    if (item->RowId == 0) return false;
    lock.Take(item->RowId);
    TScanItem::ReadFileRow(item, true);
    return true;
}

void TMediaWorker::FailItemOnError(TScanItem* item, QLatin1String unit, const QString& function,
                                   const std::function<void()>& step)
{
    try {
        step();
    } catch (const ExceptionEx&) {
        TScanItem::SetAnalysed(item, isFailed);
        throw;
    } catch (const std::exception& e) {
        TScanItem::SetAnalysed(item, isFailed);
        throw ExceptionEx(unit, __LINE__, function, e, llError, QString(), -1);
    } catch (...) {
        TScanItem::SetAnalysed(item, isFailed);
        throw ExceptionEx(unit, __LINE__, function, QStringLiteral("Exception..."), llError, QString(), -1);
    }
}

TMediaWorker::TOwnRow TMediaWorker::FindOwnRow(TScanItem* item, TRowLock& lock)
{
    // Stored by an earlier search: no lock.
    if (item->RowId != 0 && item->SubHashCount != 0) return TOwnRow::Stored;
    if (!LockOwnRow(item, lock)) return TOwnRow::Missing;
    if (item->SubHashCount == 0) return TOwnRow::Locked;
    // Another worker, or an earlier search, analysed the file meanwhile.
    lock.Release();
    return TOwnRow::Stored;
}

void TMediaWorker::RetrieveLogged(TScanItem* item, const std::function<void(IItemRowStore& store)>& step)
{
    IItemRowStore* store = Scan->RowStore();
    if (!store)
        throw ExceptionEx(mUnit, __LINE__, QStringLiteral("RetrieveData"), QStringLiteral("No table of files"), llError,
                          TScanItem::ToLogText(item), -1);
    if (LogKeepsLevel(llInfoData))
        LogWrite(mUnit, __LINE__, "RetrieveData", QStringLiteral("Begin processing file"), llInfoData,
                 TScanItem::ToLogText(item) +
                     (mTexts.BeginShowsSize ? QStringLiteral(" FileSize=") + QString::number(item->Size) : QString()),
                 -1);
    try {
        step(*store);
    } catch (const ExceptionEx&) {
        throw;
    } catch (const std::exception& e) {
        throw ExceptionEx(mUnit, __LINE__, QStringLiteral("RetrieveData"), e, llError, QString(), -1);
    } catch (...) {
        throw ExceptionEx(mUnit, __LINE__, QStringLiteral("RetrieveData"), mTexts.UnknownInRetrieve, llError, QString(),
                          -1);
    }
    if (LogKeepsLevel(llInfoData))
        LogWrite(mUnit, __LINE__, "RetrieveData", QStringLiteral("End processing file"), llInfoData,
                 TScanItem::ToLogText(item), -1);
}

void TMediaWorker::ForgetStoredHashes(IItemRowStore& store, TScanItem* item, TItemTable table)
{
    // The next search analyses the file and writes fresh rows, never after stale ones.
    item->SubHashCount = 0;
    if (item->RowId == 0 || item->FileId == 0) return;
    {
        TRowBracket bracket(store, TItemTable::TF, true);
        store.WriteFileColumn(item->RowId, fcSubHashCount, &item->SubHashCount, sizeof item->SubHashCount);
    }
    TRowBracket bracket(store, table, true);
    store.DeleteDependentRows(table, item->FileId);
}

void TMediaWorker::MarkAnalysed(TScanItem* item, uint8_t state)
{
    // A file without a row keeps a refusal in memory only: nothing may be stored under file id 0.
    if (item->RowId != 0) TScanItem::SetAnalysed(item, state);
    else item->State = state;
}

bool TMediaWorker::FileAtFault(const std::exception_ptr& error, const TAnalysisFailures& failures)
{
    try {
        std::rethrow_exception(error);
    } catch (const ExceptionEx& e) {
        return e.Message != failures.NoDecoder && e.Error == -1 && e.Level != llError;
    } catch (...) {
        // Exhausted memory and whatever else no back end raises say nothing about the file.
        return false;
    }
}

void TMediaWorker::AnalyseFile(TScanItem* item, const TAnalysisFailures& failures,
                               const std::function<void()>& analyse, const std::function<void()>& keep)
{
    const QString path = TScanItem::FullPath(item);
    TCrashFiles* crashes = Scan->CrashFiles();
    auto endMarker = [&] {
        if (crashes) crashes->EndFile(path, failures.VideoMarks);
    };
    auto endMarkerQuietly = [&] {
        try {
            endMarker();
        } catch (...) {
            // The analysis's own failure is the one to report.
        }
    };
    if (crashes) crashes->BeginFile(path, failures.VideoMarks);
    try {
        analyse();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        endMarkerQuietly();
        // The file the analysis was given can still be read: the refusal was the file's, not the disk's.
        const bool refused = !Stopped() && FileAtFault(error, failures) && Readable(item);
        MarkAnalysed(item, refused ? uint8_t(isAnalysed) : uint8_t(isFailed));
        if (failures.UnknownText.isEmpty()) throw;
        try {
            std::rethrow_exception(error);
        } catch (const ExceptionEx&) {
            throw;
        } catch (const std::exception& e) {
            throw ExceptionEx(mUnit, __LINE__, QStringLiteral("CalculateHash"), e, llError, QString(), -1);
        } catch (...) {
            throw ExceptionEx(mUnit, __LINE__, QStringLiteral("CalculateHash"), failures.UnknownText, llError,
                              QString(), -1);
        }
    }
    try {
        keep();
    } catch (...) {
        endMarkerQuietly();
        throw;
    }
    endMarker();
}

bool TMediaWorker::LoadStoredHashes(TScanItem* item, IItemRowStore& store, int32_t expectedCount, TItemTable table)
{
    if (TScanItem::LoadHashes(item, expectedCount) >= 0) return true;
    TScanItem::SetAnalysed(item, isFailed);
    LogWrite(mUnit, __LINE__, "RetrieveData", QStringLiteral("Wrong number of SubHash"), llWarning,
             TScanItem::ToLogText(item) + QStringLiteral("\r\nNumSubHash=-1 Expected=24"), -1);
    // Left as it is, the row would fail every later search the same way.
    TRowLock lock(store);
    lock.Take(item->RowId);
    ForgetStoredHashes(store, item, table);
    return false;
}
