#pragma once
// The metadata grid of a search's page: a header row, then one label and value per row, the
// position last. It paints its own cells in the theme's colours and is as tall as its rows
// when its panel has the room; otherwise it ends at the panel's foot and scrolls. Main thread
// only.
#include "scan/ScanTheme.h"

#include <QTableWidget>

#include <cstdint>

class QPainter;

class TExifStringGrid : public QTableWidget {
    Q_OBJECT
public:
    static constexpr int kFixedRows = 1;

    // theme: the colours it paints with, which outlive it.
    TExifStringGrid(QWidget* parent, const TScanTheme& theme);
    ~TExifStringGrid() override;

    // Labels and values pair by index. An empty latitude or longitude means no position.
    void SetRows(const QStringList& labels, const QStringList& values, const QString& latitude,
                 const QString& longitude, const QString& altitude);

    // The map page of a position on the configured host, the numbers with points as decimal
    // separators; empty when the host is not configured.
    static QString MapAddress(const QString& latitude, const QString& longitude);

    // Paints one cell (the header row included) within rect.
    void sgExifDrawCell(QPainter& painter, int col, int row, const QRect& rect) const;
    QFont CellFont(int row) const;
    // A click on the position row opens its map page.
    void sgExifClick();
    // The value column takes what the label column leaves of the total width.
    void ColWidthsChanged();
    // As tall as its rows, but never past the foot of its panel.
    void FitHeight();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const TScanTheme& mTheme;

public:
    int32_t FAutoFit = 0;
    int32_t FTotalWidth = 0;
    QString FMapAddress;
};
