// The painting of one file's cell: backgrounds that tell its state, its thumbnail, file-type
// icon or deleted/moved label, its text lines, and the go-to, fault and list marks. Painting
// only queues work a cell lacks (media data, thumbnails); a row too low for its picture grows
// after the paint, which paints it again.
#include "grid/ScanGrid.h"

#include "foundation/Lang.h"
#include "foundation/LibClass.h"
#include "foundation/LibGenDate.h"
#include "foundation/LibGenFormat.h"
#include "foundation/TextIds.h"
#include "grid/CellPainting.h"
#include "grid/FileIcons.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "scan/forms/ScanPage.h"
#include "themes/Themes.h"

#include <QTimer>

#include <algorithm>

using namespace cellpaint;

namespace {

constexpr int32_t kIconSize = 48;
// In a narrower column the duration and the score would run into the dimensions on the same line,
// so the score is left out.
constexpr int32_t kSimilarityVideoMinWidth = 191;
// All bits set marks a size that is not known; the cell then shows no size at all.
constexpr uint64_t kUnknownSize = ~uint64_t(0);
constexpr uint32_t kOneHourMs = 3600000;

// Where the fault mark sits from the top-left corner of the upper area, by level.
constexpr QPoint kFaultMarkOffset[kCellSizeLevels] = {{8, 2}, {8, 5}, {1, 10}, {1, 10}, {1, 10}};

QColor SubGroupColour(int32_t subGroup)
{
    // The ten colours repeat, so sub-groups 2 and 12 look alike. The caller has to rule out
    // kNoSubGroup first, as it does not name a colour.
    const uint32_t rgb = SubGroupColours[subGroup % 10];
    return QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF);
}

} // namespace

QString TScanDrawGrid::FormatDuration(uint32_t milliseconds)
{
    // The hour field appears from one hour on: 3,599,999 ms still takes the two-field format,
    // 3,600,000 ms the three-field one.
    if (milliseconds < kOneHourMs) return FormatDurationMS(milliseconds, QStringLiteral("%.2d:%.2d"));
    return FormatDurationHMS(milliseconds, QStringLiteral("%.1d:%.2d:%.2d"));
}

// Draws the four corners of a frame, each from a horizontal and a vertical bar that overlap at the
// corner. With thickness 3 and arm 25, the values DrawItemCell passes, each bar is 25 long and 3
// thick.
void TScanDrawGrid::DrawTargetSight(QPainter& painter, const QRect& rect, int32_t thickness, int32_t arm,
                                    const QColor& colour)
{
    const int32_t L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom();
    Fill(painter, L, T, L + arm, T + thickness, colour);
    Fill(painter, L, T, L + thickness, T + arm, colour);
    Fill(painter, R - arm, T, R, T + thickness, colour);
    Fill(painter, R - thickness, T, R, T + arm, colour);
    Fill(painter, L, B - thickness, L + arm, B, colour);
    Fill(painter, L, B - arm, L + thickness, B, colour);
    Fill(painter, R - arm, B - thickness, R, B, colour);
    Fill(painter, R - thickness, B - arm, R, B, colour);
}

// Returns 0 when the preview was drawn, or the missing height as a negative number when the box is
// too low. In a box 60 high with a preview of 100 it returns -40 and draws nothing, and the caller
// makes the row 40 higher.
int32_t TScanDrawGrid::DrawTextPreview(QPainter& painter, TScanItem* item, QRect& box)
{
    const int32_t h = TextPreviewSize[FCellSizeLevel].Height;
    const int32_t L = box.left(), T = box.top(), R = box.right();
    if (box.bottom() - T < h) return box.bottom() - T - h;
    const int32_t B = T + h;
    box.setBottom(B);
    Fill(painter, L, T, R, B, QColor(238, 238, 238));

    const QStringList* lines = item->GridState ? item->GridState->TextLines.get() : nullptr;
    // A paint can come many times before the lines arrive. The set lets only the first one queue
    // the item, as insert reports true just once.
    if (!lines && item->GridState && mPreviewAsked.insert(item).second && FThreads->Info().Add(item, mHandle, true))
        mPreviewAsked.erase(item); // refused: asked again at the next paint
    if (lines) {
        painter.save();
        // R and B lie just past the box, while a QRect built from two points includes the second
        // one, hence the - 1.
        painter.setClipRect(QRect(QPoint(L, T), QPoint(R - 1, B - 1)));
        QFont font(QStringLiteral("Consolas"));
        font.setPointSize(8);
        painter.setFont(font);
        painter.setPen(QColor(194, 85, 77));
        for (qsizetype i = 0; i < lines->size() && T + 15 * i <= B; ++i)
            PaintText(painter, L + 2, T + 15 * int32_t(i), lines->at(i));
        painter.restore();
    }
    // A sunken inner edge: shadow above and left, light below and right.
    Fill(painter, L, T, R - 1, T + 1, QColor(160, 160, 160));
    Fill(painter, L, T, L + 1, B - 1, QColor(160, 160, 160));
    Fill(painter, L, B - 1, R, B, QColor(255, 255, 255));
    Fill(painter, R - 1, T, R, B, QColor(255, 255, 255));
    return 0;
}

// Returns false when the cell holds no item to paint and true otherwise, even if the painting was
// cut short because the row must grow first. The parameter again marks the one restart allowed
// after a thumbnail has failed.
bool TScanDrawGrid::DrawItemCell(QPainter& painter, int32_t col, int32_t row, const QRect& rect, bool again)
{
    const int32_t L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom();

    if (mLeftCol != FLastLeftCol || mTopRow != FLastTopRow) {
        // The grid scrolled: a hint shown for a cell would now point at another one.
        FLastLeftCol = mLeftCol;
        FLastTopRow = mTopRow;
        FCellHint.Col = FCellHint.Row = -1;
        if (FCellHint.Timer) FCellHint.Timer->stop();
        FCellHint.Item = nullptr;
        FCellHint.State = 0;
        if (auto* page = FScan ? dynamic_cast<TScanPage*>(FScan->Page()) : nullptr) page->HideInfoControl();
    }

    // Comes before all the early returns, so a cell that has lost its item is wiped clean.
    Fill(painter, L, T, R + 1, B + 1, Theme(ColorCellBack));
    if (col == 0 || row == 0) return false;
    TGroupItems* group = GetGroupAtRow(row);
    if (!group || group->Count() < col) return false;
    TScanItem* item = group->GetVisibleItem(col - 1);
    if (!item || !item->GridState) return false;
    // The rectangle no longer matches the row's height, so anything placed in it would be out of
    // position; only the background is painted.
    if (RowHeight(row) != B - T) return true;

    TScanItemGridState& state = *item->GridState;
    const int32_t level = FCellSizeLevel;
    const TCellLevelFont& f = CellLevelFonts[level];
    const int32_t m = f.CellMargin, p = f.InnerPadding;
    // Indexes the tables of text lines, so it is held within 0 to 3; a group without a pool counts
    // as 0.
    const int32_t poolType = group->Pool ? std::clamp<int32_t>(group->Pool->MediaType, 0, 3) : 0;
    const int32_t h = TextBlockHeight(level, poolType);

    Fill(painter, L + m, T + m, R - m, B - m - h, Theme(ColorTopBack));
    const bool tinted = mHighlightSubGroups && state.IdenticalSubGroup != kNoSubGroup;
    if (tinted) Fill(painter, L, T, R, B, SubGroupColour(state.IdenticalSubGroup));
    if (state.Selected) {
        // The selected colour would cover the sub-group's tint, so it is drawn 4 pixels further in
        // and the tint remains as a frame.
        const int32_t inset = tinted ? 4 : 0;
        Fill(painter, L + inset, T + inset, R - inset, B - inset, Theme(ColorCellSelectedBack));
    }

    // The thumbnail box; the icon stands in the middle of the upper area.
    const int32_t boxLeft = L + m + p, boxTop = T + m + p, boxRight = R - m - p, boxBottom = B - m - h - p;
    // Draws the icon and returns true, or asks for a higher row and returns false when the box
    // can't hold it: a box 30 high makes the row 18 higher. A missing icon is no reason to stop,
    // and the text still follows.
    auto iconRule = [&]() {
        if (boxBottom - boxTop < kIconSize) {
            GrowRowAfterPaint(row, RowHeight(row) + kIconSize - (boxBottom - boxTop));
            return false;
        }
        const QPixmap icon = FIconCache->GetIcon(item);
        if (!icon.isNull()) painter.drawPixmap((L + R) / 2 - kIconSize / 2, ((B - m - h) + (T + m)) / 2 - kIconSize / 2, icon);
        return true;
    };
    // The file-type icon holds the place of a thumbnail that will be made into the program's cache.
    auto placeholderRule = [&]() { return TScanItem::UsesSystemThumbnailCache(item) ? iconRule() : true; };

    // Read once, so that the label, the picture and the fault mark below all follow the same state
    // even if it changes during the paint.
    const uint8_t fileState = state.FileState.load();
    bool goOn = true;
    if (fileState > fsFault) {
        painter.setFont(TextFont(f.StateFontSize));
        painter.setPen(Theme(ColorMessageFont));
        const QString text = fileState == fsDeleted ? TLang::GetText(textid::kDeleted)
                             : fileState == fsMoved ? TLang::GetText(textid::kMoved)
                                                    : QString();
        if (!text.isEmpty()) PaintLines(painter, text, EdgeRect(L + m, T + m, R - m, B - m - h), level >= 2 ? 5 : 0);
    } else if (ShowItemIcons()) {
        goOn = iconRule();
    } else {
        switch (state.ThumbnailState) {
        case 0:
        case 2:
        case 3: {
            int32_t result;
            // The preview is chosen by the item's own media type, as poolType is cut off at 3.
            if (item->MediaType == 4) {
                QRect box(QPoint(boxLeft + 5, boxTop + 5), QPoint(boxRight - 5, boxBottom - 5));
                result = DrawTextPreview(painter, item, box);
            } else {
                result = DrawThumbnail(painter, item, QRect(QPoint(boxLeft, boxTop), QPoint(boxRight, boxBottom)), nullptr);
            }
            // Both drawing methods report the same way: negative is the height missing, positive
            // means no picture could be drawn, 0 means done. Subtracting a result of -40 makes the
            // row 40 higher.
            if (result < 0) {
                GrowRowAfterPaint(row, RowHeight(row) - result);
                goOn = false;
            } else if (result > 0) {
                // A thumbnail that failed just now shows the icon: the cell starts again.
                if (state.ThumbnailState == 4 && !again) return DrawItemCell(painter, col, row, rect, true);
                goOn = placeholderRule();
            }
            break;
        }
        case 1: goOn = placeholderRule(); break;
        default: goOn = iconRule(); break;
        }
    }
    // The row is about to grow and the cell will be painted anew, so the text is left out for now.
    if (!goOn) return true;

    // The text block.
    painter.setFont(TextFont(f.TextFontSize));
    Fill(painter, L + m, B - m - h, R - m, B - m, Theme(ColorDataBack));
    const int32_t lineCount = CellTextLines[level][poolType].LineCount;
    // The width left for text between both margins and paddings: a cell 200 wide with a margin of
    // 2 and a padding of 3 leaves 190.
    const int32_t W = (R - L) - 2 * m - 2 * p;
    const QFontMetrics metrics = painter.fontMetrics();
    auto lineTop = [&](int32_t i) { return B - m - h + f.TextPadding + i * (f.LineHeight + f.LineGap); };
    auto left = [&](int32_t i, const QString& text, TColor colour) {
        painter.setPen(Theme(colour));
        PaintText(painter, L + m + p, lineTop(i), text);
    };
    auto right = [&](int32_t i, const QString& text, TColor colour) {
        const int32_t w = metrics.horizontalAdvance(text);
        painter.setPen(Theme(colour));
        PaintText(painter, w == 0 ? L + m + p : R - w - m - p, lineTop(i), text);
    };
    if (lineCount >= 1 && item->FileName) left(0, FitTextToWidth(metrics, W, *item->FileName), ColorDataFilenameFont);
    if (level >= 1 && item->Folder) left(1, ElidePathInMiddle(metrics, W, *item->Folder), ColorDataPathFont);
    if (level >= 2) {
        if (item->Size != kUnknownSize)
            left(2, FormatSize(int64_t(item->Size), 2) + TLang::GetText(textid::kBytes), ColorDataSizeFont);
        right(2, Date16ToStr(item->Day, DateFormat()), ColorDataDateFont);
    }
    if (level >= 2) {
        if (!ItemInfoRead(item)) {
            // InfoQueued keeps repeated paints from asking again. Until the data is read, this
            // line stays empty, as a guess would show wrong values.
            if (!state.InfoQueued) RequestItemInfo(item);
        } else {
            // Column 1 holds the file that the others are compared with, so a score makes sense
            // only from column 2 on.
            const bool similarity = col >= 2 && mShowSimilarity;
            auto score = [&]() {
                // The first visible item, not the first of the group: if the master is hidden, the
                // scores refer to the file now in column 1.
                const TScanItem* reference = group->GetVisibleItem(0);
                return QString::number(TScanItem::GetSimilarityScore(item, reference, nullptr, nullptr, nullptr)) +
                       QLatin1Char('%');
            };
            const QString dimensions = item->Width != 0 && item->Height != 0
                                           ? QString::number(uint16_t(item->Width)) + QStringLiteral(" x ") + QString::number(uint16_t(item->Height))
                                           : QString();
            switch (poolType) {
            case 1:
                left(3, dimensions, ColorDataExtraFont);
                if (similarity) right(3, score(), ColorDataExtraFont);
                break;
            case 2: {
                left(3, dimensions, ColorDataExtraFont);
                QString text;
                if (item->Duration != 0) text = FormatDurationHMS(item->Duration, QStringLiteral("%.1d:%.2d:%.2d"));
                if (similarity && ColWidth(col) >= kSimilarityVideoMinWidth) text += QStringLiteral("   ") + score();
                right(3, text, ColorDataExtraFont);
                break;
            }
            case 3: {
                left(3, FormatDuration(item->Duration), ColorDataExtraFont);
                // The division drops the rest, so 192,500 is shown as 192 kbps.
                QString text = QString::number(TScanItem::GetImageQuality(item) / 1000) + QStringLiteral(" kbps");
                if (similarity) text += QStringLiteral("  ") + score();
                right(3, text, ColorDataExtraFont);
                break;
            }
            default: break;
            }
        }
    }

    // Drawn after the picture and the text, which would otherwise cover the corners.
    if (item == FGotoItem) DrawTargetSight(painter, rect, 3, 25, Theme(ColorCellTargetSight));
    if (fileState == fsFault && f.FaultMarkShown == 1) {
        const QPixmap mark = ThemeImages().ilIconCells.Image(0);
        if (!mark.isNull()) painter.drawPixmap(L + m + kFaultMarkOffset[level].x(), T + m + kFaultMarkOffset[level].y(), mark);
    }
    // The dashed border marks the files that miSelectSearchedFilesClick would select.
    Frame(painter, L + m, T + m, R - m, B - m, Theme(ColorCellBorder), item->FromExplicitList ? Qt::DashLine : Qt::SolidLine);
    return true;
}
