#pragma once
// Identification: one thread per disk group walks that group's checked paths, filters every
// file it meets and hands each accepted one to the search's pools, sub-pool = its disk group.
// So each sub-pool has one writer during identification and takes no lock.
//
// The thread ties three parts together: listings (sources/walk: the folders, the explicit list,
// a device, an archive the filter meets), the filter (sources/FileFilter) and the sink. Whatever
// a listing raises is caught, logged and the next one goes on; the thread always reports its end
// to the identification, which counts on it.
//
// The counters and the current path are written by the thread alone and read on the main
// thread only inside Synchronize, while the thread waits.
//
// Everything of the search the thread reaches (the identification, the pools, the table store,
// the run's tables and the window's switches) it reaches through its tie, which a thread stuck
// on a share that stopped answering is cut from: it then owns only itself and its own copy of
// the job, and what it finds or reports from then on goes nowhere.
#include "foundation/LibGenPath.h"
#include "foundation/ThreadPause.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "scan/SearchCriteria.h"
#include "sources/IdentificationJob.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TFileFilter;
struct TArchiveOrigin;

namespace walk {
enum class TRootState : uint8_t;
class IListing;
class TWalkState;
struct TDeviceObject;
struct TListedFile;
struct TFollowedLink;
template <class TEntry, class TTake>
class TStagePipe;
} // namespace walk

namespace identification {
// The identification threads' priority on TThread::SetPriority's scale: the lowest, so that a
// search leaves the machine to its user. The stages a thread starts inherit it.
inline std::atomic<int32_t> ThreadPriority{1};
// How long a thread waits for its checked folders on shares to answer before it leaves the
// silent ones out, in milliseconds: a server that answers at all answers in less.
inline std::atomic<int32_t> RootAnswerMs{5000};
} // namespace identification

// The search's identification as its threads see it; main thread only (through Synchronize).
class IIdentificationProgress {
public:
    virtual ~IIdentificationProgress() = default;
    virtual void UpdateProgress(int32_t filesDelta, int32_t itemsDelta, const QString& folder, const QString& name) = 0;
    virtual void OnThreadsEnded() = 0;
    // Once per started thread, before it walks: its checked folders that are gone, those that did
    // not answer in time, and whether it walks anything at all (what is left, a device, the
    // explicit list).
    virtual void RootsProbed(const QStringList& gone, const QStringList& silent, bool walksSomething)
    {
        (void)gone;
        (void)silent;
        (void)walksSomething;
    }
    // A share that the walk met did not answer in time and is not walked.
    virtual void ShareSilent(const QString& path) { (void)path; }
};

// What ties a thread's work to its search. Calls through it never wait on a volume, so cutting
// it waits only for those under way.
class TSearchTie {
public:
    // Runs the call unless the tie was cut; false when it was.
    template <class F>
    bool Through(F&& call)
    {
        {
            const std::lock_guard lock(mLock);
            if (mCut) return false;
            ++mUnderWay;
        }
        const TLeave leave{*this};
        call();
        return true;
    }
    // From here on nothing goes through; returns once the calls under way are over.
    void Cut();
    bool IsCut() const;

private:
    struct TLeave {
        TSearchTie& Tie;
        ~TLeave();
    };
    mutable std::mutex mLock;
    std::condition_variable mIdle;
    int32_t mUnderWay = 0;
    bool mCut = false;
};

class TDevicePathsTh : public TThreadPause {
public:
    // Built suspended; the identification fills Paths and TakesExplicitList before Start. The
    // thread keeps its own copy of the job.
    TDevicePathsTh(int32_t diskGroupIndex, const TIdentificationJob& job, IIdentificationProgress* progress);
    // Stops the walk and waits for the thread to end (serving its synchronous calls).
    ~TDevicePathsTh() override;

    // Main thread: lets the thread go on alone, for as long as a silent share holds it; nothing
    // of it reaches the search any more. It may be freed only once it has ended.
    void CutOff() { mTie.Cut(); }
    bool IsCutOff() const { return mTie.IsCut(); }

    QStringList Paths;
    bool TakesExplicitList = false;
    // Listed after the explicit list and Paths, in order; given before Start.
    std::vector<std::unique_ptr<walk::IListing>> Listings;
    // Threads that read folders ahead of the walk: for a disk that serves many reads at once.
    // The items and their order are the same with any number.
    int32_t WalkHelpers = 0;
    // They read while the folders walked hold at least this many names on average: handing a
    // folder of a few names to another thread and back costs more than reading it.
    uint32_t ReadAheadMeanNames = 32;

    int32_t DiskGroupIndex() const { return mDiskGroupIndex; }
    int32_t FilesFound() const { return mFilesFound.load(); }
    int32_t ItemsAdded() const { return mItemsAdded.load(); }
    int32_t FoldersNotOpened() const;

    // The filter for one file, and what follows from it. A link's target is followed here
    // unless the listing gives what following it gave.
    // origin: an archive entry's archive as listed; listed: the entry's path as the archive
    // program knows it, when that is not the path the item is named by.
    void ProcessFile(const QString& folder, const TFindRecord& find, const walk::TDeviceObject* device,
                     int16_t archivePathLength, bool fromExplicitList, const walk::TFollowedLink* link = nullptr,
                     const std::shared_ptr<TArchiveOrigin>& origin = nullptr, const QString& listed = QString());
    void ShowCurrentPath(const QString& folder, const QString& name);
    // Lists the archive folder/name and filters each of its entries after it.
    void ListArchive(const QString& folder, const TFindRecord& archiveFind);
    // Queues the walk of the device that the path names, when the search has it and it opens.
    void ProcessDevice(const QString& path);

protected:
    void Execute() override;
    // The walk of the explicit list, of Paths and of Listings.
    virtual void Run();
    void PausePoint();

private:
    class TOutput;
    class TArchiveOutput;
    struct TSinkEntry;
    struct TRowsEntry;
    struct TTakeWalk {
        TDevicePathsTh* Owner;
        void operator()(walk::TListedFile& entry) const;
    };
    struct TTakeSink {
        TDevicePathsTh* Owner;
        void operator()(TSinkEntry& entry) const;
    };
    struct TTakeRows {
        void operator()(TRowsEntry& entry) const;
    };
    using TWalkPipe = walk::TStagePipe<walk::TListedFile, TTakeWalk>;
    using TSinkPipe = walk::TStagePipe<TSinkEntry, TTakeSink>;
    using TRowsPipe = walk::TStagePipe<TRowsEntry, TTakeRows>;

    // Asks whether the checked folders are there and tells the identification; the folders
    // to walk.
    QStringList ProbeRoots();
    // The walk's question before it crosses into a share: whether it answered in time. A silent
    // one is told to the identification.
    bool ShareAnswers(const QString& path);
    // The states of the paths, asked with the bound for those that `remote` marks; the silent
    // ones logged.
    std::vector<walk::TRootState> Probe(const QStringList& paths, const std::vector<bool>& remote);
    void StartStages();
    void EndStages();
    // Hand a listed file on to the filter: through its pipe when it runs, else here.
    walk::TListedFile& NextWalkEntry();
    void WalkEntryAdded();
    void TakeWalkEntry(walk::TListedFile& entry);
    // The filter for a listed file of the folder given; function names the step in the log.
    void TakeListedFile(walk::TListedFile& entry, const QString& folder, const char* function);
    void WalkPipeEnded(bool stopped);
    // Hand on to the sink: through its pipe when it runs, else here.
    void AddItem(uint8_t mediaType, TIdentifiedFile& file);
    void EndOfFolder();
    void TakeSinkEntry(TSinkEntry& entry);
    void SinkPipeEnded(bool stopped);
    void SinkAddItem(uint8_t mediaType, TIdentifiedFile& file);
    void SinkEndOfFolder();
    void SyncProgress();
    // Runs the call on the main thread (Synchronize) while the tie holds.
    void Tell(const std::function<void()>& call);
    // A line of the found files' log text, when the log keeps it: files of the folder walk and
    // archive entries, in the filter's order.
    void AddFoundText(const QString& folder, const QString& name);

    const int32_t mDiskGroupIndex;
    const TIdentificationJob mJob;
    IIdentificationProgress* mProgress; // through mTie only
    TSearchTie mTie;
    std::unique_ptr<TOutput> mOutput; // what the listings hand on to, and pause through
    std::unique_ptr<walk::TWalkState> mWalkState;
    std::unique_ptr<TFileFilter> mFilter;
    // What is left to list, the next first; a listing that a file turns out to hold (an
    // archive) would go in front.
    std::deque<std::unique_ptr<walk::IListing>> mWork;
    QString mFoundText; // the filter's
    bool mKeepFoundText = false;
    std::atomic<int32_t> mFilesFound{0}; // written by the filter's thread when it runs
    std::atomic<int32_t> mItemsAdded{0}; // written by the sink's thread when it runs
    bool mRootsReported = false;
    QString mCurrentFolder;
    QString mCurrentName;
    int32_t mFilesFoundShown = 0;
    int32_t mItemsAddedShown = 0;
    uint64_t mNextProgressTick = 0;
    // The filter's work, the sink's and the rows' reading, each on a thread of its own, fed in
    // the walk's order: the walk's system calls, the filters, the item making and the row
    // reading overlap, while one thread alone walks the disk (its helpers only read ahead).
    std::unique_ptr<TWalkPipe> mWalkPipe;
    std::unique_ptr<TSinkPipe> mPipe;
    std::unique_ptr<TRowsPipe> mRowsPipe; // the rows of the items, read a folder at a time
    std::unique_ptr<walk::TListedFile> mWalkEntry; // the one entry when no filter thread runs
    QString mWalkedFolder; // the filter's: the folder of the listed files, and its names
    QByteArray mWalkedListing;
};
