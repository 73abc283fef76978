#pragma once
// A page and grid that only record the groups handed to them, for tests of real pools.
#include "scan/ScanHeadlessPage.h"

#include <vector>

class TBatchGrid final : public IScanGrid {
public:
    void AddGroups(TGroupBatch& batch) override
    {
        if (batch.NewGroups)
            for (TGroupItems* group : *batch.NewGroups) Sizes.push_back(int(group->Items.size()));
    }
    int32_t GetGroupListCount() const override { return int32_t(Sizes.size()); }
    int32_t GetGroupsReceived() const override { return int32_t(Sizes.size()); }
    int32_t GetFilesReceived() const override { return 0; }
    uint64_t GetVolumeReceived() const override { return 0; }
    bool IsJobRunning() const override { return false; }
    void ResetDisplay(bool) override {}
    std::vector<int> Sizes;
};

class TBatchPage final : public TSilentPage {
public:
    explicit TBatchPage(IScanGrid& grid) : mGrid(grid) {}
    IScanGrid& Grid() override { return mGrid; }
    bool IsMediaFilterDown(int32_t mediaType) const override { return mediaType != FilterUp; }
    int32_t FilterUp = 2; // the one media type whose view filter is up

private:
    IScanGrid& mGrid;
};

