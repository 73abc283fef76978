#pragma once
// What a search's page asks of its results grid beyond what the scan asks (IScanGrid). The
// results grid implements IScanPageGrid over its own widget.
#include "scan/ScanDisplay.h"

#include <cstdint>

class QWidget;

class IScanPageGrid : public IScanGrid {
public:
    // The volume of the groups' master files.
    virtual uint64_t GetVolumeMasters() const = 0;
    virtual void DrawEmptyMessage() = 0;
    // The zoom level, 0 to 4, of the cells.
    virtual void SetCellSizeLevel(int level) = 0;
    virtual void SetDefaultCellSize(int columnWidth, int rowHeight) = 0;
    // The metadata of the single selected item, or hides the metadata grid.
    virtual void ShowItemMetadata() = 0;
    virtual void UpdateMenuCaptions() = 0;
    // The page is shown: the grid takes the keyboard focus once the event loop gets to it.
    virtual void PostPageShown() = 0;
    virtual QWidget* Widget() = 0;
};
