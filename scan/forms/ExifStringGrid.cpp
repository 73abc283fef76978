/*
 * Shows label and value pairs in a two-column table that paints its own cells. SetRows fills the
 * cells, appends a position row when there is one, keeps its map address in FMapAddress and fits
 * the height; a click on that row opens the address. An event filter on the parent fits the height
 * again after each resize, and once FAutoFit is set the value column follows the label column.
 */
#include "scan/forms/ExifStringGrid.h"

#include "foundation/DialogColors.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/ProgramConfig.h"
#include "foundation/TextIds.h"
#include "scan/ScanTheme.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

class TExifCellDelegate final : public QStyledItemDelegate {
public:
    explicit TExifCellDelegate(TExifStringGrid* grid) : QStyledItemDelegate(grid), mGrid(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Only the rectangle of the option is passed on, so a selected cell looks like the others.
        mGrid->sgExifDrawCell(*painter, index.column(), index.row(), option.rect);
    }

private:
    TExifStringGrid* mGrid;
};

QTableWidgetItem* TextCell(const QString& text)
{
    auto* cell = new QTableWidgetItem(text);
    cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return cell;
}

} // namespace

TExifStringGrid::TExifStringGrid(QWidget* parent, const TScanTheme& theme) : QTableWidget(0, 2, parent), mTheme(theme)
{
    setItemDelegate(new TExifCellDelegate(this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The panel's height decides how much of the grid shows.
    if (parent) parent->installEventFilter(this);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTableWidget::cellClicked, this, [this] { sgExifClick(); });
    // Setting the value column's width in ColWidthsChanged raises this signal again for section 1;
    // the test for section 0 stops it there.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section) {
        if (section == 0) ColWidthsChanged();
    });
}

TExifStringGrid::~TExifStringGrid() = default;

void TExifStringGrid::SetRows(const QStringList& labels, const QStringList& values, const QString& latitude,
                              const QString& longitude, const QString& altitude)
{
    QStringList names = labels;
    QStringList texts = values;
    // Cleared first, so that rows without a position do not keep the address of the rows before
    // them.
    FMapAddress.clear();
    if (!latitude.isEmpty() && !longitude.isEmpty()) {
        // Six characters of each are shown: 48.858370 and 2.294481 become "48.858, 2.2944". The
        // map address gets the full texts.
        QString place = latitude.left(6) + QStringLiteral(", ") + longitude.left(6);
        if (!altitude.isEmpty()) place += QStringLiteral(" (") + altitude + QStringLiteral("m)");
        FMapAddress = MapAddress(latitude, longitude);
        names << QStringLiteral("GPS");
        // The place pairs with its label by index too, so labels and values have to come in
        // equally long.
        texts << place;
    }

    const int rows = int(names.size()) + kFixedRows;
    setRowCount(rows);
    setItem(0, 0, TextCell(QStringLiteral(" ") + TLang::GetText(textid::kMetadata)));
    setItem(0, 1, TextCell(QStringLiteral(" ") + TLang::GetText(textid::kValue)));
    for (int i = 0; i < names.size(); ++i) {
        setItem(kFixedRows + i, 0, TextCell(names.at(i)));
        setItem(kFixedRows + i, 1, TextCell(i < texts.size() ? texts.at(i) : QString()));
    }
    FitHeight();
    // Rows are only ever a reason to show the grid; an empty list leaves its visibility as it was.
    if (!labels.isEmpty()) setVisible(true);
}

void TExifStringGrid::FitHeight()
{
    // Every row: the rows' lengths (each with its grid line) and the frame.
    const int whole = verticalHeader()->defaultSectionSize() * rowCount() + 2 * frameWidth() + 1;
    const QWidget* panel = parentWidget();
    const int room = panel ? panel->height() - y() : whole;
    // With sections of 17 and ten rows in no frame, whole is 171. A room of 100 gives a height of
    // 100 and the grid scrolls; a room below 17, even a negative one, still leaves one row.
    setFixedHeight(std::max(verticalHeader()->defaultSectionSize(), std::min(whole, room)));
}

bool TExifStringGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != parentWidget()) return QTableWidget::eventFilter(watched, event);
    if (event->type() == QEvent::Resize) FitHeight();
    // The resize is only watched here; false lets the panel go on to handle it.
    return false;
}

QString TExifStringGrid::MapAddress(const QString& latitude, const QString& longitude)
{
    QString host;
    try {
        host = GetConfigText(QLatin1String(progconf::kMapHost)).trimmed();
    } catch (const ExceptionEx&) {
        // A setting that cannot be read counts as no host, and the empty address makes a click do
        // nothing.
        return {};
    }
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    address.setHost(host, QUrl::StrictMode);
    // A host that is not one (a path, a blank) is refused and leaves none.
    if (address.host().isEmpty()) return {};
    address.setPath(QStringLiteral("/maps"));
    // A decimal comma would split the pair.
    QString place = latitude;
    place.replace(QLatin1Char(','), QLatin1Char('.'));
    // 48,85 and 2,29 end as "48.85,2.29": the one comma left separates the two numbers.
    place += QLatin1Char(',') + QString(longitude).replace(QLatin1Char(','), QLatin1Char('.'));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), place);
    address.setQuery(query);
    if (!address.isValid()) return {};
    // Fully encoded, because the click parses the text again in strict mode.
    return address.toString(QUrl::FullyEncoded);
}

void TExifStringGrid::sgExifClick()
{
    // Without a current row the item is null. The row is known by its label, so the text compared
    // below must stay the one SetRows appends.
    const QTableWidgetItem* label = item(currentRow(), 0);
    if (!label || label->text() != QLatin1String("GPS") || FMapAddress.isEmpty()) return;
    QDesktopServices::openUrl(QUrl(FMapAddress, QUrl::StrictMode));
}

QFont TExifStringGrid::CellFont(int row) const
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(row == 0 ? 9 : 8);
    font.setBold(row == 0);
    return font;
}

void TExifStringGrid::sgExifDrawCell(QPainter& painter, int col, int row, const QRect& rect) const
{
    const TScanTheme& theme = mTheme;
    // One pixel taller than the cell's rectangle, for the fill and the clip alike.
    const QRect cellRect = rect.adjusted(0, 0, 0, 1);
    const QColor back = ColorToQColor(row == 0 ? theme.ColorExifFixedBack : theme.ColorExifBack);
    painter.save();
    painter.fillRect(cellRect, back);
    painter.setFont(CellFont(row));
    painter.setPen(ColorToQColor(theme.ColorExifFont));
    const QTableWidgetItem* cell = item(row, col);
    const QString text = cell ? cell->text() : QString();
    const QFontMetrics metrics(painter.font());
    painter.setClipRect(cellRect);
    // drawText takes the baseline, not the top, hence the ascent: a top of 20 and an ascent of 11
    // put it at 33. Text that is too long is cut by the clip.
    painter.drawText(cellRect.left() + 3, cellRect.top() + 2 + metrics.ascent(), text);
    painter.restore();
}

void TExifStringGrid::ColWidthsChanged()
{
    // Off until the total width is known; with a total of 0 the value column would get a negative
    // width.
    if (!FAutoFit) return;
    const int value = FTotalWidth - columnWidth(0);
    if (columnWidth(1) != value) setColumnWidth(1, value);
}
