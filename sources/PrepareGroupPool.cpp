#include "sources/PrepareGroupPool.h"

#include "foundation/DiskInfo.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenPath.h"
#include "foundation/Logs.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/MountTable.h"
#include "settings/Settings.h"
#include "sources/FileFilter.h"
#include "sources/Wpd.h"
#include "sources/walk/ArchiveListing.h"
#include "sources/walk/DeviceWalk.h"
#include "sources/walk/FolderWalk.h"
#include "sources/walk/RootProbe.h"
#include "sources/walk/StagePipe.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <type_traits>

namespace {

constexpr QLatin1String kSourceUnit("PrepareGroupPool");
constexpr uint64_t kProgressIntervalMs = 20;

// The path of a contained step: a text, or what makes it (only built when a step failed).
template <class P>
QString PathOf(const P& path)
{
    if constexpr (std::is_invocable_v<const P&>) return path();
    else return path;
}

// Runs one step of the walk; what it raises is logged with the path and the walk goes on.
template <class P, class F>
void Contained(const char* function, const P& path, F&& step)
{
    try {
        step();
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    } catch (const std::exception& e) {
        ::LogWrite(kSourceUnit, __LINE__, function, QStringLiteral("Identification error"), llError,
                   QStringLiteral("Filename=") + FileNameForDisplay(PathOf(path)) + QStringLiteral(" ") +
                       QString::fromUtf8(e.what()),
                   -1);
    } catch (...) {
        ::LogWrite(kSourceUnit, __LINE__, function, QStringLiteral("Identification error"), llError,
                   QStringLiteral("Filename=") + FileNameForDisplay(PathOf(path)), -1);
    }
}

} // namespace

void TSearchTie::Cut()
{
    std::unique_lock lock(mLock);
    mCut = true;
    mIdle.wait(lock, [this] { return mUnderWay == 0; });
}

bool TSearchTie::IsCut() const
{
    const std::lock_guard lock(mLock);
    return mCut;
}

TSearchTie::TLeave::~TLeave()
{
    const std::lock_guard lock(Tie.mLock);
    if (--Tie.mUnderWay == 0) Tie.mIdle.notify_all();
}

// What the listings hand their files to, and how they and the stages keep to the thread's
// pause points and stop.
class TDevicePathsTh::TOutput : public walk::IListingOutput {
public:
    explicit TOutput(TDevicePathsTh& owner) : mOwner(owner) {}
    void PausePoint() override { mOwner.PausePoint(); }
    void WaitWhilePaused() override { mOwner.WaitWhilePaused(); }
    bool Terminated() const override { return mOwner.Terminated(); }
    walk::TListedFile& Next() override { return mOwner.NextWalkEntry(); }
    void Added() override { mOwner.WalkEntryAdded(); }
    void ShowFolder(const QString& folder) override { mOwner.ShowCurrentPath(folder, QString()); }
    bool WantsFilePath() override { return MonotonicMs() >= mOwner.mNextProgressTick; }
    void ShowFile(const QString& folder, const QString& name) override { mOwner.ShowCurrentPath(folder, name); }
    void FolderClosed(const QString& path) override
    {
        if (mOwner.mJob.Sink) mOwner.mJob.Sink->FolderClosed(path);
    }

private:
    TDevicePathsTh& mOwner;
};

// What an archive's listing hands its entries to: the filter, here and now, so that they follow
// the archive.
class TDevicePathsTh::TArchiveOutput : public walk::IListingOutput {
public:
    explicit TArchiveOutput(TDevicePathsTh& owner) : mOwner(owner) {}
    void PausePoint() override {}
    void WaitWhilePaused() override {}
    bool Terminated() const override { return mOwner.Terminated(); }
    walk::TListedFile& Next() override
    {
        mEntry = walk::TListedFile();
        return mEntry;
    }
    void Added() override { mOwner.TakeListedFile(mEntry, mEntry.Folder, "ProcessArchive"); }
    void ShowFolder(const QString&) override {}
    bool WantsFilePath() override { return false; }
    void ShowFile(const QString&, const QString&) override {}

private:
    TDevicePathsTh& mOwner;
    walk::TListedFile mEntry;
};

// An accepted file on its way to the sink, or the end of a folder.
struct TDevicePathsTh::TSinkEntry {
    bool FolderEnd = false;
    uint8_t MediaType = 0;
    TIdentifiedFile File;
};

// The reading of one folder's rows.
struct TDevicePathsTh::TRowsEntry {
    std::function<void()> Read;
};

void TDevicePathsTh::TTakeWalk::operator()(walk::TListedFile& entry) const
{
    Owner->TakeWalkEntry(entry);
}

void TDevicePathsTh::TTakeSink::operator()(TSinkEntry& entry) const
{
    Owner->TakeSinkEntry(entry);
}

void TDevicePathsTh::TTakeRows::operator()(TRowsEntry& entry) const
{
    Contained("Run", QString(), [&] { entry.Read(); });
}

TDevicePathsTh::TDevicePathsTh(int32_t diskGroupIndex, const TIdentificationJob& job, IIdentificationProgress* progress)
    : TThreadPause(true, true),
      mDiskGroupIndex(diskGroupIndex),
      mJob(job),
      mProgress(progress),
      mOutput(std::make_unique<TOutput>(*this)),
      mWalkState(std::make_unique<walk::TWalkState>(
          walk::TWalkOptions{bool(job.Parameters.ScanHiddenFolders), bool(job.Parameters.FollowJunctionPoints),
                             job.AppDataDir, job.TrashDir, [this](const QString& path) { return ShareAnswers(path); }},
          *mOutput))
{
    SetFreeOnTerminate(false);
    SetPriority(identification::ThreadPriority.load());
}

TDevicePathsTh::~TDevicePathsTh()
{
    TerminateAndResume();
    WaitFor();
}

int32_t TDevicePathsTh::FoldersNotOpened() const
{
    return mWalkState->FoldersNotOpened();
}

void TDevicePathsTh::Execute()
{
    mKeepFoundText = LogKeepsLevel(llInfoData);
    mFilter = std::make_unique<TFileFilter>(mJob, settings::ImageRawExt.Get());
    mNextProgressTick = MonotonicMs() + kProgressIntervalMs;
    const uint64_t start = MonotonicMs();
    Contained("Execute", QString(), [this] { Run(); });
    // The identification counts on one word from each thread about its folders.
    if (!mRootsReported) Tell([this] { mProgress->RootsProbed({}, {}, true); });
    // Drained before the end is told, whatever Run raised.
    mWalkState->StopHelpers();
    EndStages();
    const uint64_t elapsed = MonotonicMs() - start;

    QString summary = QString::number(mFilesFound) + QStringLiteral(" files found. Analysis duration: ") +
                      QString::number(elapsed / 1000) + QStringLiteral(" seconds.\r\nPaths to scan:\r\n");
    for (const QString& path : Paths) summary += FileNameForDisplay(path) + QStringLiteral("\r\n");
    SV_LOG(QStringLiteral("Files identification finished"), llInfo, summary, -1);

    // Whatever happened above, the window hears of the end: it waits for every started thread.
    Contained("Execute", QString(), [this] { Tell([this] { SyncProgress(); }); });
    Tell([this] { mProgress->OnThreadsEnded(); });
}

void TDevicePathsTh::Tell(const std::function<void()>& call)
{
    // Cut off, it has no one to tell, and the program may be past its loop.
    if (mTie.IsCut()) return;
    Synchronize([&] { mTie.Through(call); });
}

void TDevicePathsTh::Run()
{
    // Items read their rows through this thread's own views of the tables.
    if (mJob.RegisterThread) mTie.Through([this] { mJob.RegisterThread(); });
    StartStages();
    mWalkState->StartHelpers(WalkHelpers, ReadAheadMeanNames);
    if (TakesExplicitList) mWork.push_back(std::make_unique<walk::TExplicitListing>(mJob.ExplicitFiles));
    for (const QString& path : ProbeRoots()) {
        if (IsWpdPath(path))
            ProcessDevice(path);
        else
            mWork.push_back(std::make_unique<walk::TFolderWalk>(*mWalkState, path));
    }
    for (std::unique_ptr<walk::IListing>& listing : Listings) mWork.push_back(std::move(listing));
    Listings.clear();
    while (!mWork.empty() && !Terminated()) {
        const std::unique_ptr<walk::IListing> listing = std::move(mWork.front());
        mWork.pop_front();
        // One listing failing must not cost the others.
        Contained(listing->Function(), [&] { return listing->Path(); }, [&] { listing->List(*mOutput); });
    }
    mWork.clear();
    mWalkState->StopHelpers();
    NextWalkEntry().FolderEnd = true;
    WalkEntryAdded();
    EndStages();
    if (mJob.UnregisterThread) mTie.Through([this] { mJob.UnregisterThread(); });
    if (!mFoundText.isEmpty())
        SV_LOG(QStringLiteral("Device visible filenames"), llInfo, QStringLiteral("\r\n") + mFoundText, -1);
}

QStringList TDevicePathsTh::ProbeRoots()
{
    QStringList asked;
    std::vector<bool> remote;
    for (const QString& path : Paths) {
        if (IsWpdPath(path) || !path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//"))) continue;
        asked << path;
        remote.push_back(MayStopAnswering(path));
    }
    const std::vector<walk::TRootState> states = Probe(asked, remote);
    QStringList gone, silent;
    for (size_t i = 0; i < states.size(); ++i) {
        const QString& path = asked[qsizetype(i)];
        if (states[i] == walk::TRootState::Gone) {
            gone << path;
            SV_LOG(QStringLiteral("No TDevice found for this path to scan"), llWarning, FileNameForDisplay(path), -1);
        } else if (states[i] == walk::TRootState::Silent) {
            silent << path;
        }
    }
    QStringList walked;
    for (const QString& path : Paths)
        if (!gone.contains(path) && !silent.contains(path)) walked << path;
    const bool walks = TakesExplicitList || !walked.isEmpty();
    mRootsReported = true;
    Tell([&] { mProgress->RootsProbed(gone, silent, walks); });
    return walked;
}

bool TDevicePathsTh::ShareAnswers(const QString& path)
{
    const walk::TRootState state = Probe({path}, {true}).front();
    // Stopped while it waited: nothing more is asked of it.
    if (Terminated()) return false;
    if (state == walk::TRootState::Silent) Synchronize([&] { mProgress->ShareSilent(path); });
    return state == walk::TRootState::There;
}

std::vector<walk::TRootState> TDevicePathsTh::Probe(const QStringList& paths, const std::vector<bool>& remote)
{
    std::vector<walk::TRootState> states =
        walk::ProbeRoots(paths, remote, std::chrono::milliseconds(identification::RootAnswerMs.load()), *mOutput,
                         [this](const QString& path) { ShowCurrentPath(path, QString()); });
    for (size_t i = 0; i < states.size(); ++i)
        if (states[i] == walk::TRootState::Silent)
            SV_LOG(QStringLiteral("Folder does not answer!"), llWarning, FileNameForDisplay(paths[qsizetype(i)]), -1);
    return states;
}

void TDevicePathsTh::ProcessDevice(const QString& path)
{
    // A device not attached, or not found, when the search began is left out; Open logs its failure.
    TWpdDevice* device = mJob.Devices ? mJob.Devices->FindDevice(path) : nullptr;
    if (!device || device->Open() != 0) return;
    mWork.push_back(std::make_unique<walk::TDeviceWalk>(*device, mJob.ExtTypes));
}

void TDevicePathsTh::StartStages()
{
    // A stage's end step and its registering with the tables are contained like its entries.
    const auto stageOptions = [this](void (TDevicePathsTh::*atEnd)(bool), bool registers) {
        walk::TStageOptions options;
        if (atEnd)
            options.AtEnd = [this, atEnd](bool stopped) {
                Contained("Run", QString(), [&] { (this->*atEnd)(stopped); });
            };
        if (registers && mJob.RegisterThread)
            options.RegisterThread = [this] {
                Contained("Run", QString(), [this] { mTie.Through([this] { mJob.RegisterThread(); }); });
            };
        if (registers && mJob.UnregisterThread)
            options.UnregisterThread = [this] {
                Contained("Run", QString(), [this] { mTie.Through([this] { mJob.UnregisterThread(); }); });
            };
        return options;
    };
    if (mJob.Sink) {
        auto rows = std::make_unique<TRowsPipe>(*mOutput, TTakeRows{}, stageOptions(nullptr, true));
        rows->TakesAll = true;
        try {
            rows->Start();
            mRowsPipe = std::move(rows);
        } catch (const std::system_error&) {
            // No thread to spare: the sink's thread reads the rows itself.
        }
        auto pipe = std::make_unique<TSinkPipe>(*mOutput, TTakeSink{this},
                                                stageOptions(&TDevicePathsTh::SinkPipeEnded, true));
        try {
            pipe->Start();
            mPipe = std::move(pipe);
        } catch (const std::system_error&) {
            // No thread to spare: the filter feeds the sink itself.
        }
    }
    // The filter's thread reads rows itself only when the sink has no thread.
    auto pipe = std::make_unique<TWalkPipe>(*mOutput, TTakeWalk{this},
                                            stageOptions(&TDevicePathsTh::WalkPipeEnded, !mPipe));
    pipe->GiverPauses = true;
    try {
        pipe->Start();
        mWalkPipe = std::move(pipe);
    } catch (const std::system_error&) {
        // No thread to spare: this one filters itself.
        mWalkEntry = std::make_unique<walk::TListedFile>();
    }
    // The sink's giver is the filter's thread, or this one, whose pause points pause it; so is
    // the rows' giver when neither of the others has a thread.
    if (mPipe && !mWalkPipe) mPipe->GiverPauses = true;
    if (mRowsPipe && !mPipe && !mWalkPipe) mRowsPipe->GiverPauses = true;
}

void TDevicePathsTh::EndStages()
{
    if (mWalkPipe) mWalkPipe->Drain(); // and, at its end, the sink's, and at that one's the rows'
    if (mPipe) mPipe->Drain();
    if (mRowsPipe) mRowsPipe->Drain();
    mWalkPipe.reset();
    mPipe.reset();
    mRowsPipe.reset();
}

void TDevicePathsTh::PausePoint()
{
    int32_t asked = 1;
    if (PauseState.compare_exchange_strong(asked, 2)) PauseManual();
}

void TDevicePathsTh::ShowCurrentPath(const QString& folder, const QString& name)
{
    if (MonotonicMs() < mNextProgressTick) return; // dropped, not queued
    mCurrentFolder = folder;
    mCurrentName = name;
    Tell([this] { SyncProgress(); });
    mNextProgressTick = MonotonicMs() + kProgressIntervalMs;
    if (mJob.KeepSystemAwake) mTie.Through([this] { mJob.KeepSystemAwake(); });
}

void TDevicePathsTh::SyncProgress()
{
    const int32_t itemsAdded = mItemsAdded.load(); // read once: the pipe may be adding
    mProgress->UpdateProgress(mFilesFound - mFilesFoundShown, itemsAdded - mItemsAddedShown, mCurrentFolder,
                          mCurrentName);
    mFilesFoundShown = mFilesFound;
    mItemsAddedShown = itemsAdded;
}

void TDevicePathsTh::ProcessFile(const QString& folder, const TFindRecord& find, const walk::TDeviceObject* device,
                                 int16_t archivePathLength, bool fromExplicitList, const walk::TFollowedLink* link,
                                 const std::shared_ptr<TArchiveOrigin>& origin, const QString& listed)
{
    // The items of the last folder are complete.
    if (mFilter->EnterFolder(folder)) EndOfFolder();
    TIdentifiedFile file;
    TFileFilter::TDecision decision;
    // The filter reads the run's tables and the window's switch.
    if (!mTie.Through([&] {
            decision = mFilter->ProcessFile(folder, find, device, archivePathLength, fromExplicitList, link, file);
        }))
        return;
    switch (decision.Outcome) {
    case TFileFilter::TOutcome::Accepted:
        file.ArchiveOrigin = origin;
        file.ArchiveListedPath = listed;
        AddItem(decision.MediaType, file);
        ++mFilesFound;
        break;
    case TFileFilter::TOutcome::Counted:
        ++mFilesFound;
        break;
    case TFileFilter::TOutcome::TooLarge:
        if (mJob.Sink) mTie.Through([this] { mJob.Sink->PictureTooLarge(); });
        ++mFilesFound;
        break;
    case TFileFilter::TOutcome::Rejected:
        break;
    }
    // An archive inside an archive has no path on disk to list.
    if (decision.ListArchive && archivePathLength == 0) ListArchive(folder, find);
}

void TDevicePathsTh::ListArchive(const QString& folder, const TFindRecord& archiveFind)
{
    walk::TArchiveListing listing(folder, archiveFind, mJob.Parameters.ArchivesFileSizeMax);
    TArchiveOutput out(*this);
    listing.List(out);
}

void TDevicePathsTh::AddFoundText(const QString& folder, const QString& name)
{
    if (mKeepFoundText) mFoundText += FileNameForDisplay(JoinPath(folder, name)) + QStringLiteral("\r\n");
}

walk::TListedFile& TDevicePathsTh::NextWalkEntry()
{
    if (mWalkPipe) return mWalkPipe->Next();
    *mWalkEntry = walk::TListedFile();
    return *mWalkEntry;
}

void TDevicePathsTh::WalkEntryAdded()
{
    if (mWalkPipe) mWalkPipe->Added();
    else TakeWalkEntry(*mWalkEntry);
}

void TDevicePathsTh::TakeWalkEntry(walk::TListedFile& entry)
{
    if (entry.FolderEnd) {
        EndOfFolder();
        return;
    }
    if (!entry.Folder.isNull()) {
        mWalkedFolder = entry.Folder;
        mWalkedListing = entry.Listing;
    }
    TakeListedFile(entry, mWalkedFolder, entry.FromExplicitList ? "Run" : "ScanDirectory");
}

void TDevicePathsTh::TakeListedFile(walk::TListedFile& entry, const QString& folder, const char* function)
{
    // The walk leaves the find record to this thread.
    TFindRecord made;
    if (!entry.Find) {
        const char* nameData = mWalkedListing.constData() + entry.NameAt;
        walk::FillFromStatx(entry.Stat,
                            entry.Name.isNull() ? FileNameFromBytes(nameData, qsizetype(strlen(nameData))) : entry.Name,
                            made);
    }
    const TFindRecord& find = entry.Find ? *entry.Find : made;
    // Written here, where an archive's entries follow it, and not by the walk, which runs ahead.
    if (!entry.FromExplicitList) AddFoundText(folder, find.FileName);
    Contained(function, [&] { return JoinPath(folder, find.FileName); },
              [&] {
                  if (entry.Archive)
                      ProcessFile(folder, find, nullptr, entry.ArchivePathLength, false, nullptr, entry.Archive->Origin,
                                  entry.Archive->Listed);
                  else
                      ProcessFile(folder, find, entry.Device.get(), entry.ArchivePathLength, entry.FromExplicitList,
                                  entry.Link.get());
              });
}

void TDevicePathsTh::WalkPipeEnded(bool)
{
    // After a stop too: the sink's thread ends at it.
    if (mPipe) mPipe->Drain();
}

void TDevicePathsTh::TakeSinkEntry(TSinkEntry& entry)
{
    if (entry.FolderEnd) {
        Contained("Run", QString(), [this] { SinkEndOfFolder(); });
        return;
    }
    TIdentifiedFile& file = entry.File;
    Contained("ScanDirectory", [&] { return JoinPath(file.Folder, file.FindData.FileName); },
              [&] { SinkAddItem(entry.MediaType, file); });
}

void TDevicePathsTh::SinkPipeEnded(bool stopped)
{
    // As the walk's own end does after a stop: the items handed on read their rows.
    if (stopped) SinkEndOfFolder();
    if (mRowsPipe) mRowsPipe->Drain();
}

void TDevicePathsTh::EndOfFolder()
{
    if (!mPipe) return SinkEndOfFolder();
    mPipe->Next().FolderEnd = true;
    mPipe->Added();
}

void TDevicePathsTh::AddItem(uint8_t mediaType, TIdentifiedFile& file)
{
    if (!mPipe) return SinkAddItem(mediaType, file);
    TSinkEntry& entry = mPipe->Next();
    entry.MediaType = mediaType;
    entry.File = std::move(file);
    mPipe->Added();
}

void TDevicePathsTh::SinkEndOfFolder()
{
    if (!mJob.Sink) return;
    try {
        std::function<void()> read;
        mTie.Through([&] { read = mJob.Sink->TakeEndOfFolder(mDiskGroupIndex); });
        if (!read) return;
        // The rows are read later, should the tie hold then.
        std::function<void()> tied = [this, read = std::move(read)] { mTie.Through(read); };
        if (!mRowsPipe) return tied();
        mRowsPipe->Next().Read = std::move(tied);
        mRowsPipe->Added();
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    }
}

void TDevicePathsTh::SinkAddItem(uint8_t mediaType, TIdentifiedFile& file)
{
    if (!mJob.Sink) return;
    try {
        bool added = false;
        mTie.Through([&] { added = mJob.Sink->AddItem(mediaType, mDiskGroupIndex, file); });
        if (added) ++mItemsAdded;
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    }
}
