#pragma once
// The main window's template record of a search's page: for each control of the page its
// place and size in its parent, font, colours, texts and picture, as the main window's form
// description gives them. Pages are built from this record and take it again when they
// refresh, so the texts the main window writes in at each language load
// (LoadScanPageTexts) and the colours it writes in at each theme load reach every page at
// its next refresh. Widget-free; main thread only.
#include "foundation/DialogColors.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>

enum class TPageRef : int {
    pLeft, imLeft, sbFilterFTimage, sbFilterFTvideo, sbFilterFTaudio, sbPauseContinue, sbStop,
    lNumFiles2Scan, lNumGroupsDupl, lNumFilesDupl, lVolumeDupl, lVolumeRecov, lDuration,
    lNumFiles2ScanValue, lNumGroupsDuplValue, lNumFilesDuplValue, lVolumeDuplValue, lVolumeRecovValue,
    lDurationValue, lDebug, lNumThreads, imNumFiles2Scan, tbCellsSize, pProgress, imProgress, lProgress,
    sgExif, pbPausing, pRight, sb, dgScan, pJobRunning, aiJobRunning, pJobRunningRight, lJobRunning,
    pCellHint, imCellHint, lCellHintTime, lCellHint, imCellHintLink, imCellHintVisible, imCellHintReadOnly,
    imCellHintIcon, imCellHintZip, lNotCompared, lWaitedOn,
    Count
};

// The statistics of the information panel, in their order on the panel: files to scan,
// groups, duplicates, duplicated volume, recovered volume, duration.
constexpr std::array<TPageRef, 6> kStatCaptionRefs{TPageRef::lNumFiles2Scan, TPageRef::lNumGroupsDupl,
                                                   TPageRef::lNumFilesDupl,  TPageRef::lVolumeDupl,
                                                   TPageRef::lVolumeRecov,   TPageRef::lDuration};
constexpr std::array<TPageRef, 6> kStatValueRefs{TPageRef::lNumFiles2ScanValue, TPageRef::lNumGroupsDuplValue,
                                                 TPageRef::lNumFilesDuplValue,  TPageRef::lVolumeDuplValue,
                                                 TPageRef::lVolumeRecovValue,   TPageRef::lDurationValue};

// A colour that leaves the parent's showing through.
constexpr TColor kNoColor = 0xFFFFFFFF;

struct TControlTemplate {
    QRect Bounds;       // in the parent's client area
    QString FontName;   // empty: the parent's font
    int FontPixels = 0; // character height in pixels
    bool Bold = false;
    TColor FontColor = 0;
    TColor Color = kNoColor;
    QString Caption;
    QString Hint;
    bool Visible = true;
    QImage Picture;
};

struct TScanPageTemplates {
    TScanPageTemplates();

    TControlTemplate& operator[](TPageRef ref) { return Controls[static_cast<size_t>(ref)]; }
    const TControlTemplate& operator[](TPageRef ref) const { return Controls[static_cast<size_t>(ref)]; }

    std::array<TControlTemplate, static_cast<size_t>(TPageRef::Count)> Controls;
    // The grid's default cell, written by each page before it takes the grid's template.
    int GridDefaultColWidth = 200;
    int GridDefaultRowHeight = 145;
    int CellsSizeMax = 4;
    int CellsSizePosition = 2;
    std::array<int, 2> StatusPanelWidths{100, 200};
    std::array<int, 2> ExifColWidths{86, 28};
    int ExifRowHeight = 18;
    int ProgressBevelWidth = 1;
};

// The main window's record.
TScanPageTemplates& ScanPageTemplates();
// The texts the main window's text loading writes into the templates, from the current language.
void LoadScanPageTexts(TScanPageTemplates& templates);
// The theme's colours of the statistics' captions and values.
void SetScanPageStatsColors(TScanPageTemplates& templates, TColor captions, TColor values);
