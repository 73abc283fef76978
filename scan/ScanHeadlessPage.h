#pragma once
// A page and results grid that show nothing, for a search run without windows (the benchmark
// program, the end-to-end tests): the groups stay in the pools, where the caller reads them.
// It counts the batches handed over and can act on each, on the main thread, while the worker
// that handed it waits.
#include "scan/ScanDisplay.h"
#include "scan/ScanGroup.h"
#include "scan/ScanGroupItems.h"

#include <functional>
#include <unordered_set>
#include <vector>

// A page whose display calls do nothing; its grid is the caller's to give.
class TSilentPage : public IScanPage {
public:
    void SetTabProgressState(TProgressBarState) override {}
    void SetCursor(TCursor) override {}
    void SetPauseContinue(bool, bool) override {}
    void SetStopEnabled(bool) override {}
    void SetPauseBarVisible(bool) override {}
    void SetPauseBarMaximum(int32_t) override {}
    void SetPauseBarPosition(int32_t) override {}
    void UpdateProgress(bool) override {}
    void UpdateGroupCount() override {}
    void UpdateVolume() override {}
    void SetReportHint(const QString&) override {}
};

// A grid that keeps nothing and shows nothing.
class TSilentGrid : public IScanGrid {
public:
    void AddGroups(TGroupBatch&) override {}
    int32_t GetGroupListCount() const override { return 0; }
    int32_t GetGroupsReceived() const override { return 0; }
    int32_t GetFilesReceived() const override { return 0; }
    uint64_t GetVolumeReceived() const override { return 0; }
    bool IsJobRunning() const override { return false; }
    void ResetDisplay(bool) override {}
};

class TScanHeadlessPage final : public TSilentPage, public TSilentGrid {
public:
    IScanGrid& Grid() override { return *this; }

    void AddGroups(TGroupBatch& batch) override
    {
        ++Batches;
        if (batch.NewGroups)
            for (TGroupItems* group : *batch.NewGroups)
                // Not marked as in a grid: a grid made later for the same search takes them.
                if (group && ReceivedSet.insert(group).second) PlaceFoundGroup(Received, static_cast<const TGroupItems*>(group));
        if (OnBatch) OnBatch();
    }

    int32_t Batches = 0;
    // The groups as a grid lists them: each pool's in the order it found them.
    std::vector<const TGroupItems*> Received;
    std::unordered_set<const TGroupItems*> ReceivedSet;
    std::function<void()> OnBatch;
};
