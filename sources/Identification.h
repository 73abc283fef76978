#pragma once
// The life of one search's identification: one thread per disk group, their counters, pause,
// stop, and the end posted to the main window once the last started thread has ended (or at
// once when nothing is to be scanned). No widgets: the identification window shows it, and a
// headless search runs it alone.
//
// All of it runs on the main thread; the threads reach it only through Synchronize. The end is
// posted with the identification's token, never its address, and one being destroyed posts no
// end at all. Destroying it stops the threads, and deletes a cancelled or empty search.
//
// Neither a stop nor the end waits on a thread stuck in a call to a share that stopped
// answering: a thread that has not ended within a bound after it was told to stop is cut off its
// search and left behind (TDevicePathsTh::CutOff), the end posted without it; it is freed once
// it has ended.
#include "foundation/ChecksumKey.h"
#include "scan/ScanTabs.h"
#include "sources/GroupPoolSink.h"
#include "sources/PrepareGroupPool.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class IThemePictures;
class TDiskGroups;
class QTimer;

constexpr uint32_t WM_CheckIdle = WM_USER + 37;           // main window: both parameters 0
constexpr uint32_t WM_IdentificationEnded = WM_USER + 38; // main window: wParam token, lParam result

// Results posted with WM_IdentificationEnded.
enum TIdentificationResult : int32_t {
    irDone = 0,         // every thread ended by itself
    irCompareNow = 1,   // the user asked to compare what was found so far
    irCancelled = 2,    // the user cancelled the search
    irNothingToScan = 3 // no checked path belongs to a disk group
};

// The search's pause clock, which identification moves while it is paused.
struct TPauseClock {
    uint64_t PauseStartTick = 0;
    uint64_t PausedTime = 0;
};

struct TPrepareSetup {
    // With a list of scans, the identification makes its search there (with copies of the
    // parameters and criteria, and Paths), hands the items to its pools, and deletes it for
    // results 2 and 3; DeleteSearch and PauseClock are then the search's own.
    TScanTabs* Tabs = nullptr;
    // The table store's, for the search made there; none: the search makes its own.
    std::optional<TChecksumKey> ChecksumKey;
    // The run's extension table: the walk reads it through Job.ExtTypes, set from it, and the
    // search made there keeps it for its readers.
    std::shared_ptr<const TFileExtType> ExtTypes;
    TSearchCriteria Criteria; // the job's media types and name switch come from it
    TIdentificationJob Job;   // the identification keeps its own copy for its threads
    QStringList Paths;        // the checked paths, in the tree's order
    int32_t DiskGroupCount = 0;
    std::function<int32_t(const QString&)> DiskGroupOfPath; // -1: none
    std::function<int32_t(int32_t)> WalkHelpersOfGroup;     // by group index; none: 0
    HWND MainWindow = 0;                                   // receives the identification's messages
    std::function<void()> DeleteSearch;                    // for results 2 and 3, at destruction
    TPauseClock* PauseClock = nullptr;
    bool ShowHints = true;
    const IThemePictures* Pictures = nullptr; // what its window draws with; none draws nothing
};

// The disk-group lookups of the run's groups (which must outlive the identification); a path
// on a volume mounted since the groups were made gets that volume's group.
void UseDiskGroups(TPrepareSetup& setup, TDiskGroups& groups);
// The words that tell the user which checked folders were not searched.
constexpr int32_t kUnsearchableTextId = 17511;
QString UnsearchableText(const QStringList& paths);
// The words for the checked folders that did not answer in time.
constexpr int32_t kNotAnsweringTextId = 17550;
// The words for all the checked folders left out: those gone, then those silent; empty for none.
QString LeftOutText(const QStringList& unsearchable, const QStringList& notAnswering);

class TIdentification final : public IIdentificationProgress, public IPendingIdentification {
public:
    // `pending` is what the list of scans frees should it be cleared first: the window that
    // owns this identification, or null for the identification itself.
    explicit TIdentification(const TPrepareSetup& setup, IPendingIdentification* pending = nullptr);
    ~TIdentification() override;
    TIdentification(const TIdentification&) = delete;
    TIdentification& operator=(const TIdentification&) = delete;

    // Starts the threads that got paths; true when none was started. With nothing to scan,
    // the end is posted at once.
    bool StartDeviceThreads();
    // Asks every thread to stop (resuming paused ones); the end follows the last thread's.
    void Stop(int32_t result, const char* function, const QString& message);
    void Cancel();
    void CompareNow();
    // Pauses the threads, or resumes them; true when they are now paused.
    bool TogglePause();

    // How long the threads have to end once told to stop, before they are left behind.
    static constexpr int32_t kThreadsEndWithinMs = 500;

    uintptr_t Token() const { return mToken; }
    // The search made for this identification; null without a list of scans, and once deleted.
    TScan* Scan() const { return mScan; }
    IPendingIdentification* Pending() const { return mPending; }
    const TPrepareSetup& Setup() const { return mSetup; }
    const std::vector<std::unique_ptr<TDevicePathsTh>>& Threads() const { return mThreads; }

    // IIdentificationProgress
    void UpdateProgress(int32_t filesDelta, int32_t itemsDelta, const QString& folder, const QString& name) override;
    void OnThreadsEnded() override;
    void RootsProbed(const QStringList& gone, const QStringList& silent, bool walksSomething) override;
    void ShareSilent(const QString& path) override;
    // Once every started thread told about its folders (at once when none starts): nothing of
    // them is walked, and there is nothing else to search.
    bool NothingWalked() const;

    int32_t Result = irDone;
    int32_t RunningThreads = 0;
    int32_t FilesFoundTotal = 0;
    int32_t ItemsAddedTotal = 0;
    QString CurrentFolder;
    QString CurrentName;
    bool Paused = false;
    // The checked paths left out: no mounted volume holds them, or they are not there (known
    // once the threads looked); and the checked folders and shares met by the walk that did not
    // answer in time.
    QStringList Unsearchable;
    QStringList NotAnswering;

    // Main thread: the counters or the current path changed; the end was posted.
    std::function<void()> OnProgress;
    std::function<void()> OnEnded;
    // Main thread, once: the threads told which checked folders they leave out; a handler may
    // not wait on the user (the threads wait for it).
    std::function<void()> OnRootsKnown;
    // Main thread: a share met by the walk after that did not answer in time (one met before is
    // among NotAnswering then).
    std::function<void(const QString& path)> OnShareSilent;

private:
    bool CreateDevicesPath();
    void PostEnd();
    void RootsKnown();
    void MovePauseClock(bool paused);
    // Cuts off the started threads that have not ended and hands them to those left behind.
    void LeaveBehind();

    TPrepareSetup mSetup; // its Job is what the threads read
    IPendingIdentification* const mPending;
    TScan* mScan = nullptr;
    std::unique_ptr<TGroupPoolSink> mSink;
    const uintptr_t mToken;
    std::vector<std::unique_ptr<TDevicePathsTh>> mThreads;
    bool mDestroying = false;
    bool mEndPosted = false;
    std::unique_ptr<QTimer> mStopBound; // from a stop to LeaveBehind
    int32_t mThreadsToProbe = 0;
    bool mRootsKnown = false;
    bool mAnyWalked = false;
};

// The live identification a WM_IdentificationEnded names, or none once it is gone.
TIdentification* FindIdentification(uintptr_t token);
// The identification threads left behind that have not ended yet.
int32_t ThreadsLeftBehind();
