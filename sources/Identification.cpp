/*
 * Carries one identification from its setup to the message that ends it. The constructor makes the
 * search and its sink and shares the paths out among one thread per disk group; StartDeviceThreads
 * then starts those that got paths. Their reports arrive on the main thread and count down two
 * numbers: threads still to tell about their roots, and threads still running. When the second
 * reaches zero, or the bound after a stop runs out, PostEnd posts the token and the result. The
 * receiver finds the object by the token and deletes it, and the destructor decides whether the
 * search survives.
 */
#include "sources/Identification.h"

#include "foundation/DiskGroups.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "scan/ItemRowStore.h"
#include "sources/Fileexttype.h"
#include "sources/Wpd.h"
#include "sources/Zip.h"

#include <QTimer>

#include <algorithm>
#include <map>

namespace {

constexpr QLatin1String kSource("PrepareGroupPool");
// Beside the walk's own three threads; more read no faster.
constexpr int32_t kMaxWalkHelpers = 3;

// Maps tokens to the identifications that exist now. The constructor enters each one and the
// destructor takes it out, so a message handled late finds nothing instead of a dangling pointer.
std::map<uintptr_t, TIdentification*>& Live()
{
    static std::map<uintptr_t, TIdentification*> live; // main thread only
    return live;
}

// Counts up from 1 and does not reuse a number, so a late message cannot name a newer
// identification.
uintptr_t NextToken()
{
    static uintptr_t last = 0;
    return ++last;
}

// Threads cut off their search, each freed once it has ended; main thread only. Never freed
// itself: the process's end must not wait on a share.
std::vector<std::unique_ptr<TDevicePathsTh>>& LeftBehind()
{
    static auto* left = new std::vector<std::unique_ptr<TDevicePathsTh>>;
    return *left;
}

// Drops only threads that report Finished and waits for none; the others stay until a later call,
// made when an identification is constructed or ThreadsLeftBehind is asked.
void FreeThoseEnded()
{
    std::vector<std::unique_ptr<TDevicePathsTh>>& left = LeftBehind();
    left.erase(std::remove_if(left.begin(), left.end(), [](const auto& thread) { return thread->Finished(); }),
               left.end());
}

} // namespace

QString UnsearchableText(const QStringList& paths)
{
    QStringList shown;
    for (const QString& path : paths) shown << FileNameForDisplay(path);
    return TLang::GetTextFmt(kUnsearchableTextId, shown.join(QStringLiteral("\n")));
}

QString LeftOutText(const QStringList& unsearchable, const QStringList& notAnswering)
{
    QStringList parts;
    if (!unsearchable.isEmpty()) parts << UnsearchableText(unsearchable);
    if (!notAnswering.isEmpty()) {
        QStringList shown;
        for (const QString& path : notAnswering) shown << FileNameForDisplay(path);
        // The limit is rounded up to whole seconds: 2500 ms gives (2500 + 999) / 1000 = 3, and
        // 3000 ms also gives 3.
        parts << TLang::GetTextFmt2(kNotAnsweringTextId, shown.join(QStringLiteral("\n")),
                                    QString::number((identification::RootAnswerMs.load() + 999) / 1000));
    }
    return parts.join(QStringLiteral("\r\n\r\n"));
}

void UseDiskGroups(TPrepareSetup& setup, TDiskGroups& groups)
{
    // A volume mounted since the groups were made gets its group before they are counted.
    for (const QString& path : setup.Paths) groups.IndexOfPathMadeIfMissing(path);
    setup.DiskGroupCount = groups.Count();
    setup.DiskGroupOfPath = [&groups](const QString& path) { return groups.IndexOfPath(path); };
    setup.WalkHelpersOfGroup = [&groups](int32_t index) {
        // A spinning disk is walked by one thread: more would only move its heads about.
        const TDiskGroup* group = groups.Get(index);
        if (group->Kind != gkLocal || (group->DiskKind != dkSsd && group->DiskKind != dkRamDisk)) return 0;
        // Half the logical processors less one, held between 1 and 3: 2 processors give 0, raised
        // to 1; 8 give 3; 16 give 7, cut to 3.
        return std::clamp(int32_t(GetLogicalProcessorCount()) / 2 - 1, 1, kMaxWalkHelpers);
    };
}

int32_t ThreadsLeftBehind()
{
    FreeThoseEnded();
    return int32_t(LeftBehind().size());
}

TIdentification* FindIdentification(uintptr_t token)
{
    const auto found = Live().find(token);
    return found == Live().end() ? nullptr : found->second;
}

TIdentification::TIdentification(const TPrepareSetup& setup, IPendingIdentification* pending)
    : mSetup(setup),
      mPending(pending ? pending : this),
      mToken(NextToken())
{
    Live()[mToken] = this;
    FreeThoseEnded();
    // A reference into mSetup: the fields set below must be in place before CreateDevicesPath
    // passes this same job to the threads.
    TIdentificationJob& job = mSetup.Job;
    if (mSetup.ExtTypes) job.ExtTypes = mSetup.ExtTypes.get();
    for (int type = 0; type < 4; ++type) job.TypeIncluded[size_t(type)] = mSetup.Criteria.IsTypeIncluded(type);
    job.NameCriteria = mSetup.Criteria.bNameCriteria != 0;
    if (mSetup.Tabs) {
        TScanServices services;
        services.ArchiveEntries = &ZipEntries();
        services.MakeDeviceObjects = &MakeSearchDevices;
        services.CrashFiles = job.CrashFiles;
        services.Thumbnail2Image = job.Thumbnail2Image;
        services.FileKinds = mSetup.ExtTypes;
        services.ChecksumKey = mSetup.ChecksumKey;
        mScan = mSetup.Tabs->Add(mPending, job.Parameters, mSetup.Criteria, mSetup.Paths, services);
        if (TWpd* devices = WpdOfSearch(*mScan)) job.Devices = devices;
        mSink = std::make_unique<TGroupPoolSink>(*mScan);
        job.Sink = mSink.get();
        // The items read what the table store remembers of their files on this thread.
        if (IItemRowStore* store = mScan->RowStore(); store && !job.RegisterThread) {
            job.RegisterThread = [store] { store->RegisterThread(); };
            job.UnregisterThread = [store] { store->UnregisterThread(); };
        }
    }
    // Only the result is noted here. The end is posted by StartDeviceThreads, which leaves the
    // caller time to set its handlers.
    if (!CreateDevicesPath()) Result = irNothingToScan;
}

// The order matters: the threads are stopped, waited for within the bound and, if still running,
// cut off, before the thread objects and the search whose pools they fill are deleted.
TIdentification::~TIdentification()
{
    // From here on a thread's end notification must post nothing.
    mDestroying = true;
    mStopBound.reset();
    for (auto& thread : mThreads) {
        const int32_t state = thread->PauseState.load();
        // A paused thread has to run again before it can notice that it was told to end.
        if (state == 1 || state == 2) thread->Resume();
        thread->Terminate();
    }
    const auto ended = [this] {
        for (const auto& thread : mThreads)
            if (thread->Started() && !thread->Finished() && !thread->IsCutOff()) return false;
        return true;
    };
    // Serves the threads' Synchronize calls while waiting; a plain wait would block a thread that
    // is itself waiting for the main thread, and use up the whole bound.
    if (!ended()) ServeSynchronizeFor(ended, kThreadsEndWithinMs);
    LeaveBehind();
    mThreads.clear(); // those left are over, or never started
    Live().erase(mToken);
    // Freed before the main window took it off the list: the list must not free it again.
    if (mSetup.Tabs) mSetup.Tabs->RemovePending(mPending);
    // For the other results the search stays in the list, ready to be compared.
    if (Result == irCancelled || Result == irNothingToScan) {
        if (mScan) {
            mSetup.Tabs->Delete(mScan, false);
            mScan = nullptr;
        } else if (mSetup.DeleteSearch) {
            mSetup.DeleteSearch();
        }
        PostMessage(mSetup.MainWindow, WM_CheckIdle, 0, 0);
    }
}

// Makes a thread for each group, even one that gets no path, so that a group's index is also its
// thread's index. Returns false when no path found a group.
bool TIdentification::CreateDevicesPath()
{
    for (int32_t i = 0; i < mSetup.DiskGroupCount; ++i) {
        mThreads.push_back(std::make_unique<TDevicePathsTh>(i, mSetup.Job, this));
        if (mSetup.WalkHelpersOfGroup) mThreads.back()->WalkHelpers = mSetup.WalkHelpersOfGroup(i);
    }
    bool any = false;
    for (const QString& path : mSetup.Paths) {
        const int32_t index = mSetup.DiskGroupOfPath ? mSetup.DiskGroupOfPath(path) : -1;
        // Whether it is there is asked by its thread: a share that stopped answering would hold
        // the window.
        if (index < 0 || index >= static_cast<int32_t>(mThreads.size())) {
            ::LogWrite(kSource, __LINE__, "CreateDevicesPath", QStringLiteral("No TDevice found for this path to scan"),
                       llWarning, FileNameForDisplay(path), -1);
            Unsearchable.append(path);
            continue;
        }
        mThreads[static_cast<size_t>(index)]->Paths.append(path);
        any = true;
    }
    return any;
}

bool TIdentification::StartDeviceThreads()
{
    if (Result == irNothingToScan) {
        RootsKnown();
        PostEnd();
        return true;
    }
    // Both counters hold their full number before the first Start, so the reports count down from
    // the right total.
    for (const auto& thread : mThreads)
        if (!thread->Paths.isEmpty()) ++RunningThreads;
    mThreadsToProbe = RunningThreads;
    if (RunningThreads == 0) {
        RootsKnown();
        return true;
    }
    bool first = true;
    for (const auto& thread : mThreads) {
        if (thread->Paths.isEmpty()) continue;
        // Just the first thread that has paths takes the explicit list; otherwise it would be
        // taken once per disk group.
        thread->TakesExplicitList = first && mSetup.Job.Parameters.SearchFilesMode != 0;
        first = false;
        thread->Start();
    }
    return false;
}

void TIdentification::UpdateProgress(int32_t filesDelta, int32_t itemsDelta, const QString& folder,
                                     const QString& name)
{
    // The threads send differences, which add up across the disk groups; the current path is
    // simply that of the latest report.
    FilesFoundTotal += filesDelta;
    ItemsAddedTotal += itemsDelta;
    CurrentFolder = folder;
    CurrentName = name;
    if (OnProgress) OnProgress();
}

// Called once for each started thread. With three threads the third report brings the count to
// zero and makes the roots known; one thread with something to walk is enough to set mAnyWalked
// for good.
void TIdentification::RootsProbed(const QStringList& gone, const QStringList& silent, bool walksSomething)
{
    Unsearchable += gone;
    NotAnswering += silent;
    mAnyWalked = mAnyWalked || walksSomething;
    if (--mThreadsToProbe == 0) RootsKnown();
}

// A share is listed once, however many reports name it. Before the roots are known it is only
// added to the list, where the OnRootsKnown handler can read it.
void TIdentification::ShareSilent(const QString& path)
{
    if (NotAnswering.contains(path)) return;
    NotAnswering << path;
    if (mRootsKnown && OnShareSilent) OnShareSilent(path);
}

void TIdentification::RootsKnown()
{
    // Set before the handler runs, so that NothingWalked already gives its final answer inside it.
    mRootsKnown = true;
    if (OnRootsKnown) OnRootsKnown();
}

bool TIdentification::NothingWalked() const
{
    return Result == irNothingToScan || (mRootsKnown && !mAnyWalked);
}

void TIdentification::OnThreadsEnded()
{
    --RunningThreads;
    // During destruction the count still goes down but no end is posted, as the token is about to
    // become void.
    if (RunningThreads > 0 || mDestroying) return;
    PostEnd();
}

// Threads that finished or never started stay in mThreads. The moved ones leave null pointers,
// erased at the end, so positions here may no longer match the group indexes afterwards.
void TIdentification::LeaveBehind()
{
    for (auto& thread : mThreads) {
        if (!thread || !thread->Started() || thread->Finished()) continue;
        thread->CutOff();
        ::LogWrite(kSource, __LINE__, "LeaveBehind", QStringLiteral("Identification thread left behind"), llWarning,
                   QStringLiteral("Folder=") + FileNameForDisplay(CurrentFolder), -1);
        LeftBehind().push_back(std::move(thread));
    }
    mThreads.erase(std::remove(mThreads.begin(), mThreads.end(), nullptr), mThreads.end());
}

void TIdentification::PostEnd()
{
    // The last thread's end and the stop's timer can both lead here; the flag lets only the first
    // post.
    if (mEndPosted) return;
    mEndPosted = true;
    // Every checked folder turned out gone or silent: there was nothing to search.
    if (Result != irCancelled && NothingWalked()) Result = irNothingToScan;
    PostMessage(mSetup.MainWindow, WM_IdentificationEnded, mToken, Result);
    if (OnEnded) OnEnded();
}

void TIdentification::Stop(int32_t result, const char* function, const QString& message)
{
    ::LogWrite(kSource, __LINE__, function, message, llInfo, QString(), -1);
    // Set before the threads are told to end, so that the end they bring about carries this
    // result.
    Result = result;
    for (const auto& thread : mThreads) {
        const int32_t state = thread->PauseState.load();
        if (state == 1 || state == 2) thread->Resume();
        thread->Terminate();
    }
    // With no thread running there is nothing to bound. A second stop changes the result but keeps
    // the first one's timer, so repeated stops do not lengthen the wait.
    if (RunningThreads == 0 || mStopBound) return;
    // A thread stuck on a silent share would hold the stop for as long as the share is silent.
    mStopBound = std::make_unique<QTimer>();
    mStopBound->setSingleShot(true);
    QObject::connect(mStopBound.get(), &QTimer::timeout, [this] {
        if (RunningThreads == 0 || mDestroying) return;
        LeaveBehind();
        // The threads cut off are no longer waited for, so the count is cleared and the end posted
        // in their place.
        RunningThreads = 0;
        PostEnd();
    });
    mStopBound->start(kThreadsEndWithinMs);
}

void TIdentification::Cancel()
{
    Stop(irCancelled, "bCancelClick", QStringLiteral("User has canceled file identification."));
}

void TIdentification::CompareNow()
{
    Stop(irCompareNow, "bScanClick", QStringLiteral("User has started before the end of the file identification."));
}

bool TIdentification::TogglePause()
{
    for (const auto& thread : mThreads) {
        const int32_t state = thread->PauseState.load();
        if (state == 1 || state == 2) thread->Resume();
        else thread->Pause();
    }
    Paused = !Paused;
    MovePauseClock(Paused);
    return Paused;
}

// Uses the search's own clock when there is a search, otherwise the one given in the setup, if
// there is one. There a pause from tick 5000 to tick 8000 adds 3000 to PausedTime.
void TIdentification::MovePauseClock(bool paused)
{
    if (mScan) {
        if (paused) mScan->PauseClockStart();
        else mScan->PauseClockStop();
        return;
    }
    if (!mSetup.PauseClock) return;
    const uint64_t now = MonotonicMs();
    if (paused) {
        mSetup.PauseClock->PauseStartTick = now;
    } else {
        mSetup.PauseClock->PausedTime += now - mSetup.PauseClock->PauseStartTick;
        mSetup.PauseClock->PauseStartTick = 0;
    }
}
