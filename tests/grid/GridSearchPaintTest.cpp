// The grid of a real identical search over a folder of files, painted at every cell-size level.
#include "grid/ScanGrid.h"

#include "foundation/LibGenFormat.h"
#include "grid/CellPainting.h"
#include "grid/FileIcons.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "sources/SearchRig.h"
#include "support/OwnLanguage.h"

#include <QFile>
#include <QFontMetrics>
#include <QImage>

// Runs a real search over six small files, hands the groups it found to a grid, and paints that
// grid at each cell-size level. A hook collects the strings as they are drawn, so the checks
// compare text rather than pixels. The expected strings are worked out from the grid's own column
// widths and the level's font.
TEST(GridSearchPaint, AnIdenticalSearchPaintedAtEveryLevel)
{
    TOwnLanguage language;
    TSearchRig rig;
    const QString root = rig.Tree.Path();
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(root + QLatin1Char('/') + name).path());
        QFile file(root + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(QStringLiteral("a/photo.jpg"), QByteArray(3000, 'x'));
    write(QStringLiteral("b/photo copy.jpg"), QByteArray(3000, 'x'));
    write(QStringLiteral("b/notes.txt"), QByteArray(700, 'n'));
    write(QStringLiteral("c/notes.txt"), QByteArray(700, 'n'));
    write(QStringLiteral("c/notes (2).txt"), QByteArray(700, 'n'));
    // Same length as the notes files but other bytes, so only a comparison of content keeps it out
    // of their group. That leaves two groups, one of two files and one of three.
    write(QStringLiteral("c/alone.txt"), QByteArray(700, 'z'));

    TScan* scan = rig.Search();
    ASSERT_EQ(scan->GetStatus(), TScanSStatus::Ended);
    auto* pool = dynamic_cast<TGroupPool*>(scan->GetGroupPool(0));
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(pool->Groups.Count(), 2);

    TScanDrawGrid grid(scan, nullptr, {});
    grid.resize(1400, 1000);
    grid.show();
    TGroupBatch batch;
    batch.Init(0);
    for (int32_t g = 0; g < pool->Groups.Count(); ++g) batch.Add(pool->Groups.Get(g));
    grid.AddGroups(batch);
    ASSERT_EQ(grid.GroupCount(), 2);

    std::vector<QString> texts;
    grid.SetTextHook([&](const QString& text, QPoint, const QColor&) { texts.push_back(text); });
    for (int level = 0; level < kCellSizeLevels; ++level) {
        grid.SetCellSizeLevel(level);
        // A paint can ask for new column and row sizes, which the grid takes in a posted call, so
        // events must run between paints before the widths are read below.
        for (int i = 0; i < 3; ++i) {
            grid.viewport()->grab();
            QCoreApplication::processEvents();
        }
        // Drops the strings of the settling paints, which may have been cut to older widths.
        texts.clear();
        const QImage picture = grid.viewport()->grab().toImage();
        ASSERT_FALSE(picture.isNull());
        auto has = [&](const QString& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
        EXPECT_TRUE(has(QStringLiteral("Group number: 2"))) << "level " << level;
        const TCellLevelFont& f = CellLevelFonts[level];
        QFont font(QString::fromLatin1(kCellTextFontFamily));
        font.setPointSize(f.TextFontSize);
        const QFontMetrics metrics(font);
        // Row 0 and column 0 are the fixed ones, so groups and their items count from 1.
        for (int32_t row = 1; row <= 2; ++row) {
            const TGroupItems* group = grid.GetGroupAtRow(row);
            ASSERT_NE(group, nullptr);
            EXPECT_TRUE(has(QStringLiteral("Number of files: %1").arg(group->Count())));
            for (int32_t col = 1; col <= group->Count(); ++col) {
                const TScanItem* item = grid.GetItemAt(col, row);
                // Margin and padding come off both sides: a 120 wide column with margin 2 and
                // padding 3 leaves 110. A different width could elide the text elsewhere and miss
                // the exact match.
                const int W = grid.ColWidth(col) - 2 * f.CellMargin - 2 * f.InnerPadding;
                EXPECT_TRUE(has(FitTextToWidth(metrics, W, *item->FileName)))
                    << "level " << level << " " << item->FileName->toStdString();
                if (level >= 1) {
                    EXPECT_TRUE(has(cellpaint::ElidePathInMiddle(metrics, W, *item->Folder)));
                }
                if (level >= 2) {
                    EXPECT_TRUE(has(FormatSize(int64_t(item->Size), 2) + QStringLiteral("B")));
                }
            }
        }
        // The count runs over the grid's whole life, so it stays at 1 through three .txt files and
        // every level.
        EXPECT_EQ(grid.IconCache().LookupCount(TIconCache::ExtensionKey(QStringLiteral(".txt"))), 1);
    }
}
