#pragma once
// A page and grid that only record the groups handed to them, for tests of real pools.
#include "scan/ScanHeadlessPage.h"

#include <vector>

class TBatchGrid final : public IScanGrid {
public:
    void AddGroups(TGroupBatch& batch) override
    {
        if (!batch.NewGroups) return;
        for (TGroupItems* group : *batch.NewGroups) {
            Sizes.push_back(int(group->Items.size()));
            PlaceFoundGroup(Groups, static_cast<const TGroupItems*>(group));
        }
    }
    int32_t GetGroupListCount() const override { return int32_t(Sizes.size()); }
    int32_t GetGroupsReceived() const override { return int32_t(Sizes.size()); }
    int32_t GetFilesReceived() const override { return 0; }
    uint64_t GetVolumeReceived() const override { return 0; }
    bool IsJobRunning() const override { return false; }
    void ResetDisplay(bool) override {}
    std::vector<int> Sizes;
    std::vector<const TGroupItems*> Groups; // each in its place, as a grid lists them
};

class TBatchPage final : public TSilentPage {
public:
    explicit TBatchPage(IScanGrid& grid) : mGrid(grid) {}
    IScanGrid& Grid() override { return mGrid; }
    bool IsMediaFilterDown(int32_t mediaType) const override { return mediaType != FilterUp; }
    int32_t FilterUp = 2; // the one media type whose view filter is up

    // The metadata panel: what it was last given, and how often it was filled or hidden.
    void ShowExifGrid(const QStringList* names, const QStringList& values, const QString& latitude,
                      const QString& longitude, const QString& altitude) override
    {
        ++ExifShown;
        ExifNames = names ? *names : QStringList();
        ExifValues = values;
        ExifPlace = QStringList{latitude, longitude, altitude};
    }
    void HideExifGrid() override { ++ExifHidden; }
    int ExifShown = 0;
    int ExifHidden = 0;
    QStringList ExifNames, ExifValues, ExifPlace;

private:
    IScanGrid& mGrid;
};

