#pragma once
// A grid for the page's tests: it keeps the counters and draws the empty-grid message, and
// tells what the page asked of it.
#include "scan/forms/ScanPageGrid.h"

#include <QWidget>

#include <cstdint>

class TScanGridStandIn final : public QWidget, public IScanPageGrid {
public:
    explicit TScanGridStandIn(QWidget* parent);

    void AddGroups(TGroupBatch& batch) override;
    int32_t GetGroupListCount() const override { return mListCount; }
    int32_t GetGroupsReceived() const override { return mGroups; }
    int32_t GetFilesReceived() const override { return mFiles; }
    uint64_t GetVolumeReceived() const override { return mVolume; }
    uint64_t GetVolumeMasters() const override { return mMasters; }
    bool IsJobRunning() const override { return JobRunning; }
    void ResetDisplay(bool down) override { (void)down; update(); }
    void DrawEmptyMessage() override { ++EmptyMessages; update(); }
    void SetCellSizeLevel(int level) override { CellSizeLevel = level; }
    void SetDefaultCellSize(int columnWidth, int rowHeight) override;
    void ShowItemMetadata() override {}
    void UpdateMenuCaptions() override {}
    void PostPageShown() override;
    QWidget* Widget() override { return this; }

    // Counters as a grid that received those groups would have them.
    void SetCounters(int32_t groups, int32_t files, uint64_t volume, uint64_t masters);

    bool JobRunning = false;
    int CellSizeLevel = 2;
    int DefaultColumnWidth = 0;
    int DefaultRowHeight = 0;
    int EmptyMessages = 0;
    int PageShownPosts = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int32_t mListCount = 0;
    int32_t mGroups = 0;
    int32_t mFiles = 0;
    uint64_t mVolume = 0;
    uint64_t mMasters = 0;
};
