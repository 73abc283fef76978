/*
 * Turns a cell-size level into the pixel sizes the grid is laid out with, read from tables that
 * hold one row for each of the five levels. The lookup functions clamp the level to 0..4 and take
 * a media type outside 0..3 as 0, so that no caller can index past a table. CellLevelFonts alone
 * changes at run time: its line heights start at -1, and TextBlockHeight gives a usable height
 * once MeasureLineHeights has replaced them.
 */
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

const TCellTextLines CellTextLines[kCellSizeLevels][4] = {
    {{1, 1}, {0, 1}, {0, 1}, {0, 1}},
    {{1, 2}, {1, 2}, {1, 2}, {1, 2}},
    {{1, 3}, {1, 4}, {1, 4}, {1, 4}},
    {{1, 3}, {1, 4}, {1, 4}, {1, 4}},
    {{1, 3}, {1, 4}, {1, 4}, {1, 4}},
};

const TTextPreviewSize TextPreviewSize[kCellSizeLevels] = {{100, 45}, {111, 60}, {129, 90}, {249, 180}, {519, 360}};

const uint32_t SubGroupColours[10] = {0xB7FCA1, 0x18FFC1, 0x8181D8, 0xD0E234, 0x8CDDFB,
                                      0xDDBEC2, 0xFDBAF7, 0xAFAFAF, 0x6C6C6C, 0xFBDD9D};

int32_t TextBlockHeight(int32_t level, int32_t poolMediaType)
{
    level = ClampCellSizeLevel(level);
    if (poolMediaType < 0 || poolMediaType > 3) poolMediaType = 0;
    const int32_t n = CellTextLines[level][poolMediaType].LineCount;
    if (n == 0) return 0;
    const TCellLevelFont& f = CellLevelFonts[level];
    // The gap counts between lines, not after the last, and may be negative to pull lines
    // together. Level 2 with type 1 has 4 lines, padding 8 and gap -1: at a line height of 15 that
    // is 60 + 16 - 3 = 73.
    return n * f.LineHeight + 2 * f.TextPadding + (n - 1) * f.LineGap;
}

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
    // Without group thumbnails levels 3 and 4 take 145, the width of level 2, instead of 270 and
    // 530.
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
