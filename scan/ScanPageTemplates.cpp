/*
 * Fills the record that describes each control of a search's page, and later overwrites parts of
 * it. The constructor sets places, fonts, first colours and pictures; LoadScanPageTexts then
 * writes captions and hints, and SetScanPageStatsColors the statistics' colours. Both change only
 * the fields they name, so the layout survives a change of language or theme. ScanPageTemplates
 * hands out one shared record, so a change made through it is seen by every later reader.
 */
#include "scan/ScanPageTemplates.h"

#include "foundation/Lang.h"
#include "foundation/TextIds.h"

#include <QPainter>

namespace {

constexpr TColor kStatsColor = 11633242; // the statistics' blue
constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kSilver = 0xC0C0C0;

QImage Solid(int width, int height, TColor colour)
{
    // A new QImage holds undefined pixels, so the fill has to cover it before it is used.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(ColorToQColor(colour));
    return image;
}

// The filled part of the progress bar: a band a little lighter at the top.
QImage ProgressPicture()
{
    QImage image(130, 14, QImage::Format_RGB32);
    QPainter painter(&image);
    // The gradient spans the full 14 pixels of height, so the colour changes from row to row and
    // stays the same along a row.
    QLinearGradient gradient(0, 0, 0, 14);
    gradient.setColorAt(0, QColor(0x7C, 0xD6, 0x7C));
    gradient.setColorAt(1, QColor(0x1E, 0x8C, 0x1E));
    painter.fillRect(image.rect(), gradient);
    return image;
}

} // namespace

TScanPageTemplates::TScanPageTemplates()
{
    auto& t = *this;
    // Returns the entry itself, not a copy, so the calls below can go on to set its picture,
    // colour or visibility. Bounds are relative to the parent: imLeft at 1, 1 sits inside pLeft
    // and leaves it a border of one pixel.
    auto place = [&](TPageRef ref, int x, int y, int w, int h) -> TControlTemplate& {
        TControlTemplate& c = t[ref];
        c.Bounds = QRect(x, y, w, h);
        return c;
    };
    // Controls that never pass through here keep an empty font name and so take their parent's
    // font.
    auto font = [](TControlTemplate& c, const char* name, int pixels, bool bold = false) {
        c.FontName = QString::fromLatin1(name);
        c.FontPixels = pixels;
        c.Bold = bold;
    };

    font(place(TPageRef::pLeft, 1, 1, 202, 422), "Arial", 13);
    place(TPageRef::imLeft, 1, 1, 200, 420).Picture = Solid(200, 420, kStatsColor);
    place(TPageRef::sbFilterFTimage, 15, 330, 40, 26);
    place(TPageRef::sbFilterFTvideo, 80, 330, 40, 26);
    place(TPageRef::sbFilterFTaudio, 144, 330, 40, 26);
    place(TPageRef::sbPauseContinue, 114, 282, 63, 26);
    place(TPageRef::sbStop, 23, 282, 63, 26);

    // Caption and value are paired by index, so both arrays must keep the same order and length.
    // Rows are 40 pixels apart, with the figure above its caption: the last row (i = 5) has its
    // value at 206 and its caption from 224 to 242, just above lNotCompared at 243.
    for (size_t i = 0; i < kStatCaptionRefs.size(); ++i) {
        const int step = 40 * static_cast<int>(i);
        TControlTemplate& caption = place(kStatCaptionRefs[i], 56, 24 + step, 140, 18);
        font(caption, "Trebuchet MS", 11);
        caption.FontColor = kWhite;
        TControlTemplate& value = place(kStatValueRefs[i], 56, 6 + step, 140, i == 0 ? 24 : 22);
        font(value, "Arial", 20, true);
        value.FontColor = kWhite;
    }

    place(TPageRef::lDebug, 2, 244, 59, 16);
    // Between the duration and the progress bar; shown once a file is left out.
    TControlTemplate& notCompared = place(TPageRef::lNotCompared, 10, 243, 186, 16);
    font(notCompared, "Arial", 11, true);
    notCompared.FontColor = kWhite;
    notCompared.Visible = false;
    // Below the buttons and the pause bar, clear of both: shown while results wait for files
    // still being read, which is when a click on Stop must reach it.
    TControlTemplate& waitedOn = place(TPageRef::lWaitedOn, 9, 312, 183, 16);
    // The line takes the rows from 312 to 328: the pause bar ends at 311 and the filter buttons
    // begin at 330, so a taller font or box would run into them.
    font(waitedOn, "Arial", 11);
    waitedOn.FontColor = kWhite;
    waitedOn.Visible = false;
    TControlTemplate& threads = place(TPageRef::lNumThreads, 10, 390, 80, 14);
    font(threads, "Arial", 11);
    threads.FontColor = kWhite;
    threads.Visible = false;
    place(TPageRef::imNumFiles2Scan, 16, 8, 25, 30).Picture = Solid(25, 30, kWhite);
    place(TPageRef::tbCellsSize, 7, 356, 187, 22);
    place(TPageRef::pProgress, 9, 260, 183, 16);
    // One pixel inside pProgress on the left, top and bottom, which leaves room for its bevel; the
    // picture has exactly the size of these bounds.
    place(TPageRef::imProgress, 1, 1, 130, 14).Picture = ProgressPicture();
    // Room for "100%" in a bold face a little wider than the one it was drawn for.
    TControlTemplate& progress = place(TPageRef::lProgress, 70, 0, 46, 15);
    font(progress, "Arial", 12, true);
    progress.Caption = QStringLiteral("100%");
    TControlTemplate& exif = place(TPageRef::sgExif, 2, 408, 196, 70);
    font(exif, "Arial", 11);
    exif.Visible = false;
    // Starts at 308, where the pause button ends (282 + 26), and ends at the button's right edge,
    // 177.
    place(TPageRef::pbPausing, 115, 308, 62, 3).Visible = false;

    // Begins where pLeft ends (1 + 202). Inside it the grid's 402 rows and the status bar's 20 add
    // up to the panel's 422, so a change to one height needs the other changed too.
    place(TPageRef::pRight, 203, 1, 415, 422).Color = kSilver;
    place(TPageRef::sb, 0, 402, 415, 20);
    TControlTemplate& grid = place(TPageRef::dgScan, 0, 0, 415, 402);
    font(grid, "Consolas", 12);
    grid.Color = kSilver;
    place(TPageRef::pJobRunning, 16, 313, 297, 83);
    place(TPageRef::aiJobRunning, 9, 9, 64, 64).FontColor = kWhite;
    place(TPageRef::pJobRunningRight, 82, 1, 210, 77);
    font(place(TPageRef::lJobRunning, 0, 29, 209, 22), "Trebuchet MS", 13);

    place(TPageRef::pCellHint, 88, 168, 289, 87);
    place(TPageRef::imCellHint, 2, 2, 239, 63);
    font(place(TPageRef::lCellHintTime, 177, 41, 90, 18), "Trebuchet MS", 12);
    font(place(TPageRef::lCellHint, 29, 5, 64, 18), "Trebuchet MS", 12);
    // The five small icons share one row at 65, right below imCellHint (2 + 63), at steps of 25
    // from 5 to 105.
    place(TPageRef::imCellHintLink, 30, 65, 16, 16);
    place(TPageRef::imCellHintVisible, 55, 65, 16, 16);
    place(TPageRef::imCellHintReadOnly, 80, 65, 16, 16);
    place(TPageRef::imCellHintIcon, 5, 65, 16, 16);
    place(TPageRef::imCellHintZip, 105, 65, 16, 16);
}

TScanPageTemplates& ScanPageTemplates()
{
    // Built at the first call and kept until the program ends, so the reference stays valid for
    // callers that hold on to it.
    static TScanPageTemplates templates;
    return templates;
}

void LoadScanPageTexts(TScanPageTemplates& t)
{
    auto text = [](int32_t id) { return TLang::GetText(id); };
    t[TPageRef::lNumFiles2Scan].Caption = text(textid::kFilesToAnalyze);
    t[TPageRef::lNumFiles2ScanValue].Hint = text(textid::kFilesToAnalyzeHint);
    t[TPageRef::lNumGroupsDupl].Caption = text(textid::kGroupsIdentified);
    t[TPageRef::lNumGroupsDuplValue].Hint = text(textid::kGroupsIdentifiedHint);
    t[TPageRef::lNumFilesDupl].Caption = text(textid::kDuplicateFiles);
    t[TPageRef::lVolumeRecov].Caption = text(textid::kRecoveredVolume);
    t[TPageRef::lVolumeRecovValue].Hint = text(textid::kRecoveredVolumeHint);
    t[TPageRef::lDuration].Caption = text(textid::kSearchDuration);
    // Written even while the label is hidden, so the text is already there when the label is first
    // shown.
    t[TPageRef::lNotCompared].Caption = text(textid::kNotCompared);
    t[TPageRef::lDurationValue].Hint = text(textid::kSearchDurationHint);
    t[TPageRef::sbFilterFTimage].Hint = text(textid::kFilterImagesHint);
    t[TPageRef::sbFilterFTvideo].Hint = text(textid::kFilterVideosHint);
    t[TPageRef::sbFilterFTaudio].Hint = text(textid::kFilterAudiosHint);
}

void SetScanPageStatsColors(TScanPageTemplates& t, TColor captions, TColor values)
{
    // The two notices below take the captions' colour as well, since they stand on the same
    // background; without this they would keep the white set at construction.
    for (TPageRef ref : kStatCaptionRefs) t[ref].FontColor = captions;
    t[TPageRef::lNotCompared].FontColor = captions;
    t[TPageRef::lWaitedOn].FontColor = captions;
    for (TPageRef ref : kStatValueRefs) t[ref].FontColor = values;
}
