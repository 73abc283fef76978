#pragma once
// The pictures and colours a search's tab button and page draw with. The theme object keeps
// the look of the theme it loaded, and the main window hands it to each page it makes; a page
// given none draws the built-in look. Tabs and pages read the look each time they build or
// refresh theirs, so a later theme reaches them at their next refresh. Colours are 0x00BBGGRR
// values, as theme files store them. Main thread only.
#include "foundation/DialogColors.h"

#include <QImage>

#include <array>
#include <cstdint>

// Looks of the tab picture (the theme's list ilTab).
enum TTabLook : int { tlNotSelected = 0, tlSelected = 1, tlRollover = 2 };
// Looks of the tab's close picture (the theme's list ilTabClose).
enum TTabCloseLook : int { tcNormal = 0, tcRollover = 1, tcDown = 2 };

// Indexes of the cell-hint icons (the main window's list ilCellHint).
namespace cellhint {
constexpr int kNotHidden = 1;
constexpr int kHidden = 2;
constexpr int kWritable = 3;
constexpr int kReadOnly = 4;
constexpr int kReparsePoint = 5;
constexpr int kOneLink = 6;        // 5 + the number of hard links, up to 8
constexpr int kManyLinks = 14;     // more than 8 hard links
constexpr int kArchiveKind1 = 15;
constexpr int kArchiveOther = 16;
constexpr int kCount = 17;         // index 0 is not used
} // namespace cellhint

struct TScanTheme {
    std::array<QImage, 3> Tab;                    // by TTabLook
    std::array<QImage, 3> TabClose;               // by TTabCloseLook; their size sizes the close picture
    std::array<QImage, cellhint::kCount> CellHint;
    TColor ColorTabSelectedFont = 0xFF0000;
    TColor ColorTabNotSelectedFont = 0xFF0000;
    TColor ColorCellHintBack = 0xE1FFFF;
    TColor ColorCellHintFont = 0x000000;
    TColor ColorExifFont = 0x000000;
    TColor ColorExifBack = 0xFFFFFF;
    TColor ColorExifFixedBack = 0xF0F0F0;
    int32_t CellHintBorderStyle = 1; // 1 raised, 2 lowered, 3 soft, other: none
};

// The look drawn in code, used until a theme is loaded.
TScanTheme DefaultScanTheme();
// The same, made once, for what is given no look.
const TScanTheme& BuiltInScanTheme();
// The look with each null picture replaced by the built-in one.
TScanTheme WithBuiltInPictures(TScanTheme theme);
