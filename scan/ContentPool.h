#pragma once
// The start, stop, pause, resume and worker-replacement machine shared by the pools whose
// workers analyse file contents. A kind of pool brings its workers (NewWorker) and what it
// prepares before they start and frees after the last one.
//
// Threads: StartScan, Stop, Pause, Resume and destruction run on the main thread; a worker
// reports its end on its own thread (ThreadChangingStatus) and counts its pause at its pause
// point. The scan's Lock guards Threads, Status and PausedCount, the worker starts and
// replacements and the pool's end. Only a Pausing pool becomes Pause: a stop that comes first
// leaves it Aborting, whatever the workers then do. A worker counts itself paused at its pause
// point and off again when it wakes, so a pause asked before every worker woke from the last
// one still completes.
#include "foundation/ThreadPause.h"
#include "scan/GroupPool.h"
#include "scan/ItemRowStore.h"
#include "scan/PiecesInOrder.h"
#include "scan/ScanServices.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>

class TContentPool;

class TContentWorker : public TThreadPause {
public:
    TContentWorker(TScan& scan, TContentPool& pool, int32_t index);

    TScan* Scan;
    int32_t Index;
    int32_t ItemsTreated = 0;

protected:
    // The worker's body between its start and end entries in the log: whatever escapes `run`
    // is logged and ends the worker (unknownText names what is not an exception of ours).
    void ExecuteLogged(const std::function<void()>& run, const QString& unknownText);
    // The worker's pause point: counts its pause, waits until resumed; false when stopped.
    bool PausePoint();
    // The last thing a worker does with its pool: 3 it ended, 4 it died in its work.
    void ReportEnd(int32_t change);
    // Runs a step of the grouping. A failed grouping is the batch's, not a file's: logged once,
    // and the work goes on without marking a file.
    void GroupingLogged(const std::function<void()>& step);

    TContentPool* mPool;
};

// Where the kinds of media worker differ in their log.
struct TMediaWorkerTexts {
    const char* Destructor;    // the function of "Thread crash!"
    QString NoBatchLeft;       // the worker found no more work
    QString UnknownInExecute;  // what escaped the worker and is no exception
    QString UnknownInItem;     // empty: such a thing is not caught, and the worker dies of it
    QString UnknownInRetrieve; // the same, out of the content step
    bool LogsPriority;         // warns when its priority could not be set
    bool BeginShowsSize;       // the file's size in "Begin processing file"
};

// How a kind of media worker's analysis of a file ends when it raises.
struct TAnalysisFailures {
    bool VideoMarks;     // the crash files' marks of a video, kept in every crash mode
    QString NoDecoder;   // a back end's message for a file it has no decoder for
    QString UnknownText; // what raised and is no exception, as CalculateHash's; empty: passed on as raised
};

// The worker of a media pool: takes batches from its pool's devices, brings each item of a
// batch to its analysis (the kind's TreatItem) with a pause point before it, and has each
// batch grouped on the main thread. An item whose step raises fails for this search; the
// worker dies only of what its kind does not catch, and its item is then marked as crashing.
class TMediaWorker : public TContentWorker {
public:
    TMediaWorker(TScan& scan, TContentPool& pool, int32_t index, const TMediaWorkerTexts& texts);
    // On the worker's own thread, after the kind's own members went: reports the end, or the
    // crash of the item it was processing.
    ~TMediaWorker() override;

    bool bRunning = true;
    TScanItem* CurrentItem = nullptr; // set only while one item is processed
    TBatchRequest Range;

    // Finds (or makes) the item's row and takes its lock; false when the row could not be had.
    static bool LockOwnRow(TScanItem* item, TRowLock& lock);
    // Runs a step of the item's information path: whatever it raises fails the item for this
    // search (state 2) and goes on, an ExceptionEx as it is, anything else as one of unit's function.
    static void FailItemOnError(TScanItem* item, QLatin1String unit, const QString& function,
                                const std::function<void()>& step);

protected:
    // The item's row: Stored when it holds an earlier analysis (no lock held), Locked for this
    // worker's analysis, Missing when there is no row.
    enum class TOwnRow { Stored, Locked, Missing };
    static TOwnRow FindOwnRow(TScanItem* item, TRowLock& lock);
    // The frame of a content step: the table of files, its begin and end entries, and what
    // escapes `step` as an ExceptionEx of the kind's unit.
    void RetrieveLogged(TScanItem* item, const std::function<void(IItemRowStore& store)>& step);
    // Loads the stored words. When they do not load the item fails for this search, with the
    // warning, and the row loses them so that the next search analyses the file again.
    bool LoadStoredHashes(TScanItem* item, IItemRowStore& store, int32_t expectedCount, TItemTable table);
    // Clears the stored count and every dependent row of the file id.
    static void ForgetStoredHashes(IItemRowStore& store, TScanItem* item, TItemTable table);
    // Runs a file's analysis, then `keep`, which takes what it found, between the file's crash
    // marks. When the analysis raises, the item is refused (state 1, stored: the file is skipped
    // until it changes) if the worker was not stopped, FileAtFault blames the file and every byte
    // of the file can still be read; else it failed for this search (state 2): a disk that failed
    // a read the decoder told as bad data fails that one too. The error goes on, as an
    // ExceptionEx of the pool's unit, to be logged with the item.
    void AnalyseFile(TScanItem* item, const TAnalysisFailures& failures, const std::function<void()>& analyse,
                     const std::function<void()>& keep);
    // The state into the item, and into its row when it has one.
    static void MarkAnalysed(TScanItem* item, uint8_t state);
    // Whether an error of the analysis blames the file rather than the system, a missing back
    // end or a fault nobody expected: an ExceptionEx of ours without a system code, below level
    // Error, and not the back ends' want of a decoder.
    virtual bool FileAtFault(const std::exception_ptr& error, const TAnalysisFailures& failures);
    // The pool's content step when contents are compared, else its information step when
    // information is asked; a step not set leaves the item as it is.
    template <class Worker, class Step>
    static void RunPoolStep(Worker& worker, TScanItem* item, const TSearchCriteria& criteria, const Step& content,
                            const Step& information)
    {
        if (criteria.bCompareContent) {
            TScanItem::AllocHashes(item);
            if (content) content(worker, item);
        } else if (criteria.bRetrieveInfo) {
            if (information) information(worker, item);
        }
    }

    // On the worker's thread before its first batch.
    virtual void PrepareRun() {}
    // An item its row marks as not workable, left out without a look at the file.
    virtual void LeftOut(TScanItem*) {}
    // The kind's step for one workable item.
    virtual void TreatItem(TScanItem* item) = 0;
    // The kind's grouping of a batch, on the main thread.
    virtual std::unique_ptr<TGroupBatch> ManageBatch(const TBatchRequest& range) = 0;

private:
    void Execute() override;
    void Run();
    void ProcessItem(TScanItem* item);
    // The system's code of a read of every byte of the file the analysis was given: 0 when it
    // reads or the worker was stopped meanwhile, -1 when there is no file to read.
    int32_t ReadError(TScanItem* item) const;
    // Whether the file still yields every byte; false when the worker was stopped meanwhile.
    bool Readable(TScanItem* item) const { return ReadError(item) == 0 && !Stopped(); }
    bool Stopped() const;
    // After an item failed: unless the worker was stopped, a file that no longer reads is told
    // at the search's end.
    void NoteIfUnreadable(TScanItem* item);
    // On the main thread, with the worker waiting: groups every piece now due, in the order of
    // the items.
    void GroupInOrder();

    const TMediaWorkerTexts& mTexts;
    QLatin1String mUnit;
    int32_t mNotEnded = -1; // the first item of the batch in work not yet ended
    bool mRegistered = false;
};

class TContentPool : public TGroupPool {
public:
    TContentPool(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);

    // A pool that compares nothing ends at once, with no group.
    void StartScan() override;
    void Stop() override;
    bool EndWorkers(uint64_t limitMs) override;
    bool Pause() override;
    bool Resume() override;

    // change 3: the worker ended normally; 4: it died and is replaced while the pool runs.
    void ThreadChangingStatus(TContentWorker* worker, int32_t change);
    // The files in work that groups ended later wait for; else those the last groups wait for.
    void AddWaitedOn(TWaitedOn& waited) const override;

    // Set by Stop: a long read under way returns early.
    std::atomic<uint8_t> StopFlag{0};
    // False in a build that does not compare this media type's content: no worker starts.
    bool ComparesContent = true;
    // The media workers' items, ended one by one and grouped in the order of the items whoever
    // ends one first: an item is compared with those placed before it, so that order makes the
    // groups and masters. Taken on the main thread only. A piece without items was given up.
    TPiecesInOrder<TBatchRequest> BatchesInOrder;

protected:
    // The source unit that the pool's log entries name.
    virtual QLatin1String LogUnit() const = 0;
    // Creates and starts a worker of this kind; under the scan's Lock.
    virtual TContentWorker* NewWorker(int32_t index) = 0;
    // Main thread, before the first worker.
    virtual void PrepareStart() {}
    // The last worker has ended, before the pool's end is reported; under the scan's Lock.
    virtual void ReleaseAfterLastWorker() { ReleaseWorkData(true); }
    // A comparison stage's candidate: its words are loaded when not in memory. One whose
    // stored words do not load is warned about and passed over (false).
    bool CandidateHashesPresent(TScanItem* item, int32_t expectedCount) const;
    // Runs a comparison stage: what escapes it reaches the worker's synchronous call as an
    // ExceptionEx of this pool.
    std::unique_ptr<TGroupBatch> GuardManageItems(const std::function<std::unique_ptr<TGroupBatch>()>& stage) const;
    // Every derived destructor calls this first: stops the workers that still run and waits
    // until they have all reported, serving their synchronous calls meanwhile.
    void StopWorkersAndWait();

private:
    void AddWorker(int32_t index);
    // Asks every worker to end with nothing more reported; false when none was left.
    bool AskWorkersToEnd();
    // Under the scan's Lock: the last worker that has not paused went, or paused.
    void SetPausedWhenAllPaused();

    friend class TContentWorker;
    friend class TMediaWorker;
    bool mDestroying = false;              // under the scan's Lock
    std::atomic<bool> mAllEnded{false};    // while destroying: no worker is left
    std::condition_variable_any mEndedSignal; // with the scan's Lock, off the main thread
};

using TContentPoolMaker = std::unique_ptr<TContentPool> (*)(TScan& scan, uint8_t mediaType,
                                                            const TDiskGroups& diskGroups);
template <class TPool>
std::unique_ptr<TContentPool> MakeContentPool(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
{
    return std::make_unique<TPool>(scan, mediaType, diskGroups);
}
// A media unit's maker for the searches' PoolMakers: its pool serves the searches that compare
// content at a level from minLevel to maxLevel.
TGroupPoolMaker ContentPoolMaker(TContentPoolMaker make, int32_t minLevel = std::numeric_limits<int32_t>::min(),
                                 int32_t maxLevel = std::numeric_limits<int32_t>::max());
