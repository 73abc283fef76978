// The grid's cell painting: the dispatch by cell, the header row, the group column and the
// message of the empty grid. Item cells are in ScanGridItemPaint.cpp. Main thread, inside the
// grid's paint; sizes the paint finds too small change only after it (GrowRowAfterPaint).
#include "grid/ScanGrid.h"

#include "foundation/Lang.h"
#include "foundation/LibGenFormat.h"
#include "foundation/TextIds.h"
#include "grid/CellPainting.h"
#include "grid/FileIcons.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "themes/Themes.h"

#include <QAction>
#include <QRegularExpression>

#include <algorithm>

using namespace cellpaint;

namespace {

// Side of the square reserved for a file icon in the group cell, and also the least row height at
// which the icon is drawn.
constexpr int32_t kGroupIconSize = 48;

// Pausing, paused, aborting and ending scans still count as searching, so the empty grid does not
// announce a missing result before the scan is over. EmptyText and PaintEmptyMessage both ask here
// and therefore agree on the state.
bool IsSearching(TScanSStatus status)
{
    switch (status) {
    case TScanSStatus::WaitingRun:
    case TScanSStatus::Run:
    case TScanSStatus::Pausing:
    case TScanSStatus::Pause:
    case TScanSStatus::Aborting:
    case TScanSStatus::Ending: return true;
    default: return false;
    }
}

} // namespace


// The menu action may not exist yet, hence the check. QAction::setChecked emits toggled only when
// the value changes, so setting the same value again triggers nothing. The update only schedules a
// repaint.
void TScanDrawGrid::SetHighlightSubGroups(bool on)
{
    mHighlightSubGroups = on;
    if (miHighlightIdentical) miHighlightIdentical->setChecked(on);
    viewport()->update();
}

void TScanDrawGrid::SetShowSimilarity(bool on)
{
    mShowSimilarity = on;
    if (miShowSimilarity) miShowSimilarity->setChecked(on);
    viewport()->update();
}

// Only the pointer is stored and a repaint scheduled; the item is not read here, so null is
// accepted.
void TScanDrawGrid::SetGotoItem(TScanItem* item)
{
    FGotoItem = item;
    viewport()->update();
}

// Here y is the top of the line, while QPainter::drawText expects the baseline, hence the added
// ascent: with an ascent of 12, a y of 100 draws at 112. The hook, if set, receives the top-left
// point and the pen colour, so callers must set font and pen first.
void TScanDrawGrid::PaintText(QPainter& painter, int32_t x, int32_t y, const QString& text)
{
    if (mTextHook) mTextHook(text, QPoint(x, y), painter.pen().color());
    painter.drawText(x, y + painter.fontMetrics().ascent(), text);
}

void TScanDrawGrid::PaintLines(QPainter& painter, const QString& text, const QRect& rect, int32_t gap)
{
    // The two-character break must come first in the pattern; otherwise "\r\n" would count as two
    // breaks and leave an empty line between. Being static, the expression is built once.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    // Empty parts are kept, so blank lines hold their place and an empty text still gives one
    // line. The layout must return a point for each line, as the loop indexes both lists together.
    const QStringList lines = text.split(breaks);
    const QVector<QPoint> at = LayoutMultiLineText(painter.fontMetrics(), lines, rect, gap);
    for (qsizetype i = 0; i < lines.size(); ++i) PaintText(painter, at[i].x(), at[i].y(), lines[i]);
}

// Only notes the wanted height, since changing a row inside the paint would move cells being
// drawn; ApplyRowGrowth carries it out. A new map entry starts at 0 and the largest request wins:
// 80, 120 and 100 for one row leave 120.
void TScanDrawGrid::GrowRowAfterPaint(int32_t row, int32_t height)
{
    int32_t& wanted = mRowGrowth[row];
    wanted = std::max(wanted, height);
}

void TScanDrawGrid::ApplyRowGrowth()
{
    // The flag is cleared and the map emptied into a local before any row changes, so requests
    // made during SetRowHeight go into a fresh map and cannot disturb this loop.
    mRowGrowthQueued = false;
    std::map<int32_t, int32_t> growth;
    growth.swap(mRowGrowth);
    // Rows only grow here: a request of 120 for a row that has meanwhile reached 130 is dropped.
    for (const auto& [row, height] : growth)
        if (height > RowHeight(row)) SetRowHeight(row, height);
}

// Row 0 is the header, column 0 the group column, and their shared corner is only filled. The font
// and background mode are set anew for each cell because the cell painters change the painter's
// font.
void TScanDrawGrid::DrawCell(QPainter& painter, int32_t col, int32_t row, const QRect& rect)
{
    painter.setFont(font());
    painter.setBackgroundMode(Qt::TransparentMode);
    if (row != 0 && col == 0) {
        DrawGroupCell(painter, row, rect);
    } else if (row != 0) {
        // Item cells are drawn only when there are groups. Without any, cell (1, 1) carries the
        // message and the other cells get plain background.
        if (!FGroups->empty()) {
            DrawItemCell(painter, col, row, rect);
        } else if (col == 1 && row == 1) {
            PaintEmptyMessage(painter);
        } else {
            Fill(painter, rect.left(), rect.top(), rect.right(), rect.bottom(), Theme(ColorCellBack));
        }
    } else if (col != 0) {
        DrawColumnHeader(painter, col, rect);
    } else {
        Fill(painter, rect.left(), rect.top(), rect.right(), rect.bottom(), Theme(ColorCellFixedBack));
    }
}

// The title is the column number, with the master file label added to column 1 from size level 2
// up. The font must be set before the metrics are taken, as they centre the text; a text wider
// than the column starts left of the cell's edge.
void TScanDrawGrid::DrawColumnHeader(QPainter& painter, int32_t col, const QRect& rect)
{
    const int32_t L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom();
    Fill(painter, L, T, R, B, Theme(ColorCellFixedBack));
    Frame(painter, L - 1, T - 1, R + 1, B + 1, Theme(ColorFixedBorder));

    QString text = QString::number(col);
    // The unique files have no master.
    if (col == 1 && FCellSizeLevel >= 2 && HasMasterColumn())
        text += QStringLiteral(" (") + TLang::GetText(textid::kMasterFile) + QLatin1Char(')');
    QFont headerFont = font();
    headerFont.setFamily(QString::fromLatin1(kCellTextFontFamily));
    painter.setFont(headerFont);
    painter.setPen(Theme(col == 1 ? ColorColumnMasterFileFont : ColorColumnFont));
    const QFontMetrics metrics = painter.fontMetrics();
    const int32_t w = metrics.horizontalAdvance(text), h = metrics.height();
    PaintText(painter, L + FloorHalf(ColWidth(col) - w), T + FloorHalf(RowHeight(0) - h), text);
}

// True only for a content comparison shown as groups of duplicates. Without a scan it is false,
// and the order of the tests keeps a null FScan from being read. The header label and the volume
// line of the group cell both depend on it.
bool TScanDrawGrid::HasMasterColumn() const
{
    return FScan && FScan->Criteria().bCompareContent && !ShowsSingleItems();
}

// Returns three lines: the row number, the file count and a volume. DrawGroupCell works out the
// picture's position from the number of lines.
QStringList TScanDrawGrid::GroupCellLines(int32_t row, const TGroupItems& group) const
{
    const QString space = QStringLiteral(" ");
    QStringList lines{TLang::GetText(textid::kGroupNumber) + space + QString::number(row),
                      TLang::GetText(textid::kGroupFileCount) + space + QString::number(group.Count())};
    // A group of unique files holds no duplicates: its whole volume is its own.
    if (HasMasterColumn()) {
        // The first item is taken as the master, and its size is left out of the duplicate volume:
        // three files of 500 bytes give 1500 - 500 = 1000. The values are unsigned, so TotalSize
        // must include the first item.
        const uint64_t master = group.Items.empty() ? 0 : group.Items.front()->Size;
        lines << TLang::GetText(textid::kGroupDuplicateVolume) + space +
                     FormatSize(int64_t(group.TotalSize - master), 2) + TLang::GetText(textid::kBytes);
    } else {
        lines << TLang::GetText(textid::kGroupVolume) + space + FormatSize(int64_t(group.TotalSize), 2) +
                     TLang::GetText(textid::kBytes);
    }
    return lines;
}

// Draws the text lines from the top and then, if the size level allows it, one picture centred in
// the space below them. A collapsed column gets only its background and frame.
void TScanDrawGrid::DrawGroupCell(QPainter& painter, int32_t row, const QRect& rect)
{
    const int32_t L = rect.left(), T = rect.top(), R = rect.right(), B = rect.bottom();
    Fill(painter, L, T, R, B, Theme(ColorCellFixedBack));
    Frame(painter, L - 1, T - 1, R + 1, B + 1, Theme(ColorFixedBorder));
    if (ColWidth(0) == kCollapsedGroupColumnWidth) return;
    TGroupItems* group = GetGroupAtRow(row);
    if (!group) return;

    const int32_t level = FCellSizeLevel;
    // Text stops growing at level 2, while the pictures below still use the real level.
    const int32_t textLevel = level <= 1 ? level : 2;
    const TCellLevelFont& f = CellLevelFonts[textLevel];
    const int32_t step = f.LineHeight + f.LineGap + (level <= 1 ? 0 : 2);
    painter.setFont(TextFont(f.TextFontSize));
    painter.setPen(Theme(ColorGroupFont));

    const QStringList lines = GroupCellLines(row, *group);
    int32_t y = T + 3;
    for (qsizetype i = 0; i < lines.size(); ++i) PaintText(painter, L + 5, y + int32_t(i) * step, lines[i]);
    // With T at 0 and a step of 18, three lines start at 3, 21 and 39. Here y becomes 39, and the
    // later step moves it to 57, where the picture area begins.
    y += int32_t(lines.size() - 1) * step; // the last line's top

    // The value indexes the text line table and the picture list, so it is held to 0 to 3; a group
    // without a pool counts as 0.
    const int32_t mediaType = group->Pool ? std::clamp<int32_t>(group->Pool->MediaType, 0, 3) : 0;
    if (!CellTextLines[level][mediaType].ShowGroupPicture) return;
    y += step;
    const int32_t kind = GroupPictureKind();
    const int32_t centreX = (L + R) / 2, centreY = (y + B) / 2;

    // Kind 2 draws the picture of the media type. Lists other than the duplicates get it whatever
    // the kind; for duplicates, kind 0 draws a preview of a file and kind 1 its icon.
    if (FGroups != &FDuplicateGroups || kind == 2) {
        const TThemeImageList& list = level >= 2 ? ThemeImages().ilIconGPNormal : ThemeImages().ilIconGPSmall;
        const QPixmap picture = list.Image(mediaType);
        if (!picture.isNull())
            painter.drawPixmap(centreX - picture.width() / 2, centreY - picture.height() / 2, picture);
        return;
    }
    if (kind != 0 && kind != 1) return;

    // The picture comes from the first item whose state is present or fault; an item without grid
    // state counts as present. If none qualifies, the space stays empty.
    TScanItem* first = nullptr;
    for (TScanItem* item : group->Items) {
        const uint8_t state = item->GridState ? item->GridState->FileState.load() : uint8_t(fsPresent);
        if (state == fsPresent || state == fsFault) {
            first = item;
            break;
        }
    }
    if (!first) return;

    if (kind == 0) {
        const int32_t top = y + 5, bottom = B - 5;
        int32_t result;
        if (first->MediaType == 4) {
            const int32_t width = TextPreviewSize[level].Width;
            // QRect built from two points includes both corners: a centre of 100 and a width of 60
            // give 70 to 130, which is 61 pixels.
            QRect box(QPoint(centreX - width / 2, top), QPoint(centreX - width / 2 + width, bottom));
            result = DrawTextPreview(painter, first, box);
        } else {
            const int32_t width = CellLevelFonts[level].ThumbnailSize;
            const QRect box(QPoint(centreX - width / 2, top), QPoint(centreX - width / 2 + width, bottom));
            result = DrawThumbnail(painter, first, box, nullptr);
        }
        // A negative result is taken as the number of pixels missing, so -20 in a row of 100
        // requests 120.
        if (result < 0) GrowRowAfterPaint(row, RowHeight(row) - result);
        return;
    }

    // A row that is too low gets no icon in this paint; it only asks for the height needed.
    if (RowHeight(row) < kGroupIconSize) {
        GrowRowAfterPaint(row, kGroupIconSize);
        return;
    }
    const QPixmap icon = FIconCache->GetIcon(first);
    if (!icon.isNull()) painter.drawPixmap(centreX - kGroupIconSize / 2, centreY - kGroupIconSize / 2, icon);
}

// Gives an empty string when there are groups. Having no scan is treated like an ended one, so the
// text then depends only on which list is shown.
QString TScanDrawGrid::EmptyText() const
{
    if (!FGroups->empty()) return {};
    if (IsSearching(FScan ? FScan->GetStatus() : TScanSStatus::Ended)) return TLang::GetText(textid::kSearching);
    return TLang::GetText(FGroups == &FDuplicateGroups ? textid::kNoDuplicates : textid::kNoSingleFile);
}

// Fills cell (1, 1) and writes the message into it. During a search a progress picture stands
// above the text; otherwise the text alone is laid out, line by line.
void TScanDrawGrid::PaintEmptyMessage(QPainter& painter)
{
    const QRect cell = GetCellRect(1, 1);
    const int32_t L = cell.left(), T = cell.top();
    Fill(painter, L, T, cell.right(), cell.bottom(), Theme(ColorCellBack));
    if (!FGroups->empty()) return;
    const TScanSStatus status = FScan ? FScan->GetStatus() : TScanSStatus::Ended;
    const TCellLevelFont& f = CellLevelFonts[FCellSizeLevel];
    painter.setFont(TextFont(f.StateFontSize));
    painter.setPen(Theme(ColorMessageFont));

    if (IsSearching(status)) {
        const QString text = EmptyText();
        const QFontMetrics metrics = painter.fontMetrics();
        const int32_t w = metrics.horizontalAdvance(text), h = metrics.height();
        const TThemeImageList& frames = ThemeImages().ilProgressCell;
        const int32_t P = frames.Size().height();
        // The free height is split into three equal gaps: above the picture, between it and the
        // text, and below. A row of 200 with a picture of 32 and text of 18 gives 50, so the
        // picture starts at 50 and the text at 132.
        const int32_t v = (RowHeight(1) - P - h) / 3;
        // The frame advances once per paint and only in the Run state, so the picture stands still
        // while the scan is paused or ending. After the last frame it starts again at 0.
        if (status == TScanSStatus::Run && ++FProgressFrame >= frames.Count()) FProgressFrame = 0;
        const QPixmap frame = frames.Image(FProgressFrame);
        if (!frame.isNull()) painter.drawPixmap(L + FloorHalf(ColWidth(1) - frames.Size().width()), T + v, frame);
        PaintText(painter, L + FloorHalf(ColWidth(1) - w), T + 2 * v + P, text);
        return;
    }
    const QString text = EmptyText();
    PaintLines(painter, text, EdgeRect(L, T, cell.right(), cell.bottom()), FCellSizeLevel >= 2 ? 5 : 0);
}
