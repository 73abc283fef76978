/*
 * Drives a scan without real workers or widgets, so a test decides when each status change
 * happens. The test moves a TFakePool through its statuses, and Paused and End take the scan's
 * lock and report to the scan. Messages that reach TFakeMainWindow's handle are recorded, and the
 * status and close ones go on to TScanTabs. Posted messages wait until events are delivered, so a
 * test calls Pump before it looks at what was received. The fakes keep plain references to the
 * scan, the grid and the tabs, which must outlive them.
 */
#pragma once
// Fakes around one scan: pools driven by the test as their workers would drive them, a page
// and grid that record what the scan set, and a main window that applies the scans' messages
// through the list of scans as they are delivered.
#include "scan/Scan.h"
#include "scan/ScanTabs.h"

#include <atomic>
#include <QCoreApplication>

#include <array>
#include <optional>
#include <thread>
#include <vector>

class TFakePool final : public IGroupPool {
public:
    // The counter behind starts belongs to the test. StartScan writes through it unchecked, so it
    // must be valid by then; pools given the same counter add up their starts.
    TFakePool(TScan& scan, uint8_t type, int32_t items, int* starts) : mScan(scan), mType(type), mItems(items), mStarts(starts) {}

    void StartScan() override
    {
        ++*mStarts;
        Status = TScanSStatus::Run;
        Running = true;
    }
    void Stop() override
    {
        // Stop holds this lock while End takes it again on the same thread, which works only
        // because the mutex is recursive.
        std::lock_guard<std::recursive_mutex> guard(mScan.Lock);
        Status = TScanSStatus::Aborting;
        // A pool that was not started has no run to end and stays Aborting. Without EndOnStop a
        // running pool also stays Aborting until the test calls End.
        if (EndOnStop && Running) End();
    }
    // Only asks for the pause: the status stays Pausing until the test calls Paused.
    bool Pause() override
    {
        if (Status != TScanSStatus::Run) return false;
        Status = TScanSStatus::Pausing;
        return true;
    }
    bool Resume() override
    {
        // A pool still in Pausing is refused too; the pause must be complete first.
        if (Status != TScanSStatus::Pause) return false;
        Status = TScanSStatus::Run;
        return true;
    }
    TScanSStatus GetStatus() const override { return Status; }
    uint8_t GetMediaType() const override { return mType; }
    int32_t CountItems() const override { return mItems; }
    // Pausing leaves Running set, so a paused pool still counts its two workers.
    int32_t GetWorkerCount() const override { return Running ? 2 : 0; }
    bool HasRunningWorkers() const override { return Running; }

    // What the worker that completes the pause does.
    void Paused()
    {
        std::lock_guard<std::recursive_mutex> guard(mScan.Lock);
        // Set before the scan is told, so that a scan asking GetStatus from the callback finds the
        // new status.
        Status = TScanSStatus::Pause;
        mScan.OnGroupPoolChangeStatus(TScanSStatus::Pause);
    }
    // What the pool's last worker does at the end of its run.
    void End()
    {
        std::lock_guard<std::recursive_mutex> guard(mScan.Lock);
        // Aborting is the only status that turns into Aboarted. The call below passes Ended either
        // way, so the two outcomes differ only in what GetStatus returns.
        Status = Status == TScanSStatus::Aborting ? TScanSStatus::Aboarted : TScanSStatus::Ended;
        // Cleared before the callback, so the scan sees no running workers when it hears of the
        // end.
        Running = false;
        mScan.OnGroupPoolChangeStatus(TScanSStatus::Ended);
    }

    TScanSStatus Status = TScanSStatus::WaitingRun;
    bool Running = false;
    bool EndOnStop = false; // its workers end inside Stop, as they would when they were idle

private:
    TScan& mScan;
    uint8_t mType;
    int32_t mItems;
    int* mStarts;
};

class TFakeBatch final : public TGroupBatch {
public:
    TFakeBatch(int32_t groups, int32_t files, uint64_t volume) : Groups(groups), Files(files), Volume(volume) {}
    int32_t Groups;
    int32_t Files;
    uint64_t Volume;
};

class TFakeGrid final : public IScanGrid {
public:
    void AddGroups(TGroupBatch& batch) override
    {
        // The cast is unchecked: a test may hand this grid TFakeBatch objects only.
        const auto& b = static_cast<TFakeBatch&>(batch);
        GroupsReceived += b.Groups;
        FilesReceived += b.Files;
        VolumeReceived += b.Volume;
        // Kept apart from GroupsReceived so a test can set the length of the list without changing
        // what was received.
        ListCount += b.Groups;
        // Once set it stays set, so one batch added off the main thread shows even after later
        // ones on it.
        AddedOffMainThread = AddedOffMainThread || !IsMainThread();
    }
    int32_t GetGroupListCount() const override { return ListCount; }
    int32_t GetGroupsReceived() const override { return GroupsReceived; }
    int32_t GetFilesReceived() const override { return FilesReceived; }
    uint64_t GetVolumeReceived() const override { return VolumeReceived; }
    bool IsJobRunning() const override { return JobRunning; }
    void ResetDisplay(bool down) override { LastReset = down; }
    void SetEnding() override { Ending = true; }

    int32_t ListCount = 0;
    int32_t GroupsReceived = 0;
    int32_t FilesReceived = 0;
    uint64_t VolumeReceived = 0;
    // Atomic, as is Ending, so another thread may use them during a test; the plain counters have
    // no such protection.
    std::atomic<bool> JobRunning{false};
    std::atomic<bool> Ending{false};
    bool AddedOffMainThread = false;
    std::optional<bool> LastReset;
};

// Every control starts "never set", so a test can tell a control left alone.
struct TPageState {
    std::optional<TProgressBarState> Tab;
    std::optional<TCursor> Cursor;
    std::optional<std::pair<bool, bool>> PauseContinue; // enabled, down
    std::optional<bool> StopEnabled;
    std::optional<bool> PauseBarVisible;
    std::optional<int32_t> PauseBarMaximum;
    std::optional<int32_t> PauseBarPosition;
};

// The setters overwrite, so State holds the last value of each control, while the update calls are
// counted or listed and repeats stay visible.
class TFakePage final : public IScanPage {
public:
    explicit TFakePage(TFakeGrid& grid) : mGrid(grid) {}
    IScanGrid& Grid() override { return mGrid; }
    void SetTabProgressState(TProgressBarState s) override { State.Tab = s; }
    void SetCursor(TCursor c) override { State.Cursor = c; }
    void SetPauseContinue(bool enabled, bool down) override { State.PauseContinue = {enabled, down}; }
    void SetStopEnabled(bool enabled) override { State.StopEnabled = enabled; }
    void SetPauseBarVisible(bool visible) override { State.PauseBarVisible = visible; }
    void SetPauseBarMaximum(int32_t maximum) override { State.PauseBarMaximum = maximum; }
    void SetPauseBarPosition(int32_t position) override { State.PauseBarPosition = position; }
    void UpdateProgress(bool final) override { Progress.push_back(final); }
    void UpdateGroupCount() override { ++GroupCountUpdates; }
    void UpdateVolume() override { ++VolumeUpdates; }
    void SetReportHint(const QString& text) override { Hint = text; }

    TPageState State;
    std::vector<bool> Progress; // UpdateProgress calls: final or not
    int GroupCountUpdates = 0;
    int VolumeUpdates = 0;
    QString Hint;

private:
    TFakeGrid& mGrid;
};

class TFakeMainWindow final : public IScanMainWindow {
public:
    explicit TFakeMainWindow(TScanTabs& tabs) : mTabs(tabs)
    {
        // The handler captures this, so the handle is unregistered in the destructor. Each message
        // is copied into Received before it is passed on, so the record keeps it as it arrived.
        mHandle = RegisterWindow([this](TMessage& m) {
            Received.push_back(m);
            if (m.Msg == WM_ScanChangeStatus) mTabs.OnScanChangeStatus(m);
            if (m.Msg == WM_CloseScan) mTabs.OnCloseScan(m);
        });
    }
    ~TFakeMainWindow() override { UnregisterWindow(mHandle); }
    HWND Handle() const override { return mHandle; }
    bool ShowHintChecked() const override { return ShowHint; }

    // Counts delivered messages; one that is still queued is not included.
    int Count(uint32_t msg) const
    {
        int n = 0;
        for (const TMessage& m : Received) n += m.Msg == msg ? 1 : 0;
        return n;
    }

    std::vector<TMessage> Received;
    bool ShowHint = false;

private:
    TScanTabs& mTabs;
    HWND mHandle = 0;
};

// Delivers every posted message, including those posted while delivering.
inline void Pump()
{
    // Delivers only to objects of the calling thread and does not wait: what another thread posts
    // after the last round stays queued.
    for (int i = 0; i < 8; ++i) QCoreApplication::sendPostedEvents();
}
