#include "grid/ScanGridLayout.h"

#include <QFont>
#include <QFontMetrics>

#include <algorithm>

const TCellGeometry CellGeometry[kCellSizeLevels] = {
    {70, 55, {60, 45, 45, 84}, 105, 11},
    {120, 96, {110, 90, 90, 125}, 120, 14},
    {180, 174, {120, 187, 176, 235}, 145, 16},
    {200, 300, {120, 150, 150, 235}, 270, 16},
    {200, 550, {120, 150, 150, 235}, 530, 16},
};

TCellLevelFont CellLevelFonts[kCellSizeLevels] = {
    {0, 7, 32, 2, 7, -1, -2, 5, 5},
    {0, 8, 64, 2, 8, -1, -1, 5, 10},
    {1, 10, 128, 2, 9, -1, -1, 8, 15},
    {1, 11, 256, 2, 10, -1, 2, 5, 15},
    {1, 12, 512, 2, 11, -1, 3, 5, 15},
};

const char* const kCellTextFontFamily = "Arial";

int32_t ClampCellSizeLevel(int32_t level) { return std::clamp(level, 0, kCellSizeLevels - 1); }

int32_t ItemColumnWidth(int32_t level, bool showItemIcons)
{
    const TCellGeometry& g = CellGeometry[ClampCellSizeLevel(level)];
    return showItemIcons ? g.IconCellWidth : g.ThumbnailCellWidth;
}

int32_t GroupRowHeight(int32_t level, int32_t mediaType, bool allRowsAsType0)
{
    if (allRowsAsType0 || mediaType < 0 || mediaType > 3) mediaType = 0;
    return CellGeometry[ClampCellSizeLevel(level)].RowHeight[mediaType];
}

int32_t GroupColumnWidth(int32_t level, int32_t groupPictureKind)
{
    level = ClampCellSizeLevel(level);
    if (groupPictureKind != 0) level = std::min(level, 2);
    return CellGeometry[level].GroupColumnWidth;
}

int32_t HeaderRowHeight(int32_t level) { return CellGeometry[ClampCellSizeLevel(level)].HeaderRowHeight; }

void MeasureLineHeights()
{
    QFont font(QString::fromLatin1(kCellTextFontFamily));
    for (TCellLevelFont& row : CellLevelFonts) {
        font.setPointSize(row.TextFontSize);
        row.LineHeight = QFontMetrics(font).height();
    }
}
