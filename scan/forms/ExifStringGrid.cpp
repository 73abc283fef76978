#include "scan/forms/ExifStringGrid.h"

#include "foundation/DialogColors.h"
#include "foundation/Lang.h"
#include "scan/ScanTheme.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

constexpr int32_t kMetadataText = 15950;
constexpr int32_t kValueText = 15951;

class TExifCellDelegate final : public QStyledItemDelegate {
public:
    explicit TExifCellDelegate(TExifStringGrid* grid) : QStyledItemDelegate(grid), mGrid(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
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

TExifStringGrid::TExifStringGrid(QWidget* parent) : QTableWidget(0, 2, parent)
{
    setItemDelegate(new TExifCellDelegate(this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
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
    FMapAddress.clear();
    if (!latitude.isEmpty() && !longitude.isEmpty()) {
        QString place = latitude.left(6) + QStringLiteral(", ") + longitude.left(6);
        if (!altitude.isEmpty()) place += QStringLiteral(" (") + altitude + QStringLiteral("m)");
        names << QStringLiteral("GPS");
        texts << place;
    }

    const int rows = int(names.size()) + kFixedRows;
    setRowCount(rows);
    setItem(0, 0, TextCell(QStringLiteral(" ") + TLang::GetText(kMetadataText)));
    setItem(0, 1, TextCell(QStringLiteral(" ") + TLang::GetText(kValueText)));
    for (int i = 0; i < names.size(); ++i) {
        setItem(kFixedRows + i, 0, TextCell(names.at(i)));
        setItem(kFixedRows + i, 1, TextCell(i < texts.size() ? texts.at(i) : QString()));
    }
    // Every row shows: the rows' lengths (each with its grid line) and the frame.
    setFixedHeight(verticalHeader()->defaultSectionSize() * rows + 2 * frameWidth() + 1);
    if (!labels.isEmpty()) setVisible(true);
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
    const TScanTheme& theme = CurrentScanTheme();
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
    painter.drawText(cellRect.left() + 3, cellRect.top() + 2 + metrics.ascent(), text);
    painter.restore();
}

void TExifStringGrid::ColWidthsChanged()
{
    if (!FAutoFit) return;
    const int value = FTotalWidth - columnWidth(0);
    if (columnWidth(1) != value) setColumnWidth(1, value);
}
