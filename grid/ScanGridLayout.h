#pragma once
// The results grid's size tables by cell-size level (0 to 4) and the rules drawn from them:
// item column widths, group row heights, the group column and the header row. Constant tables
// but for the line heights, which every grid measures again when it is built (main thread).
#include <cstdint>

constexpr int32_t kCellSizeLevels = 5;
constexpr int32_t kDefaultCellSizeLevel = 2;
// A group column the user reduced keeps exactly this width when the level changes.
constexpr int32_t kCollapsedGroupColumnWidth = 10;

struct TCellGeometry {
    int32_t IconCellWidth;
    int32_t ThumbnailCellWidth;
    int32_t RowHeight[4]; // by media type of the group's pool: any file, image, video, audio
    int32_t GroupColumnWidth;
    int32_t HeaderRowHeight;
};
extern const TCellGeometry CellGeometry[kCellSizeLevels];

struct TCellLevelFont {
    int32_t FaultMarkShown;
    int32_t StateFontSize;
    int32_t ThumbnailSize;
    int32_t TextPadding;
    int32_t TextFontSize;
    int32_t LineHeight; // -1 until a grid has measured it
    int32_t LineGap;
    int32_t InnerPadding;
    int32_t CellMargin;
};
// Shared by every grid; LineHeight is written by MeasureLineHeights.
extern TCellLevelFont CellLevelFonts[kCellSizeLevels];

// Per level and media type of the group's pool (any file, image, video, audio): whether the
// group cell shows a picture, and how many text lines an item cell has.
struct TCellTextLines {
    uint8_t ShowGroupPicture;
    int32_t LineCount;
};
extern const TCellTextLines CellTextLines[kCellSizeLevels][4];

// The box of a text file's preview by level.
struct TTextPreviewSize {
    int32_t Width;
    int32_t Height;
};
extern const TTextPreviewSize TextPreviewSize[kCellSizeLevels];

// The tints of identical sub-groups (0xRRGGBB), by sub-group number modulo 10.
extern const uint32_t SubGroupColours[10];

// The height of an item cell's text block at the level for its group pool's media type.
int32_t TextBlockHeight(int32_t level, int32_t poolMediaType);

// The family every cell text is measured and drawn with; fontconfig gives its substitute.
extern const char* const kCellTextFontFamily;

// Level out of range is taken as the nearest level.
int32_t ClampCellSizeLevel(int32_t level);

// Width of an item column, also the narrowest an item column may be.
int32_t ItemColumnWidth(int32_t level, bool showItemIcons);
// Height of a group row for its pool's media type; the old system's look used type 0 always.
int32_t GroupRowHeight(int32_t level, int32_t mediaType, bool allRowsAsType0 = false);
// Width of the group column: the level's own with group thumbnails, else at most level 2's.
int32_t GroupColumnWidth(int32_t level, int32_t groupPictureKind);
int32_t HeaderRowHeight(int32_t level);

// Sets each level's LineHeight to the height of "Mg" in the cell font at the level's size.
void MeasureLineHeights();
