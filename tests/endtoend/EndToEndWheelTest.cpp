// The mouse wheel over the results: two identical searches in two tabs, each with more groups
// than the page shows; a wheel turn handed to the window at a cell, and at the grid's empty
// area, takes the toolkit's route to the widget under the pointer and scrolls the grid a row,
// in either tab, also where the Search page's folder box lies hidden behind the results.
#include "EndToEndSupport.h"
#include "sources/forms/TreeExWidgets.h"
#include "support/FsFixtures.h"
#include "support/OwnLanguage.h"

#include <QScrollBar>
#include <QTabWidget>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>

using namespace endtoend;

namespace {

// A wheel turn of one notch, delivered to the window as the X server's would be: the window
// finds the widget under the point, and the application's filters see it on the way.
void TurnWheel(TfMain& main, QWidget& over, QPoint at, bool down)
{
    QWindow* window = main.windowHandle();
    ASSERT_NE(window, nullptr);
    const QPointF local = over.mapTo(&main, at);
    QWheelEvent wheel(local, over.mapToGlobal(QPointF(at)), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(window, &wheel);
}

// Ends once every search of the list has ended and there are count of them.
bool SearchesEnded(TfMain& main, int32_t count)
{
    return Pump([&] {
        if (main.ScanTabs()->GetCount(true) != count) return false;
        for (int32_t i = 0; i < count; ++i)
            if (!main.ScanTabs()->GetTab(i)->IsEnded(false)) return false;
        return true;
    });
}

} // namespace

TEST(EndToEndWheel, TheWheelScrollsTheResultsGridInEveryTab)
{
    const QString root = RunRoot(0);
    ASSERT_FALSE(root.isEmpty());
    const QString fixture = root + QStringLiteral("/wheel");
    constexpr int kPairs = 40;
    ASSERT_TRUE(QDir().mkpath(fixture + QStringLiteral("/a")) && QDir().mkpath(fixture + QStringLiteral("/b")));
    for (int i = 0; i < kPairs; ++i) {
        const QByteArray bytes = QByteArray::number(i).repeated(300 + i);
        fixtures::Write(fixture + QStringLiteral("/a/%1.bin").arg(i), bytes);
        fixtures::Write(fixture + QStringLiteral("/b/%1.bin").arg(i), bytes);
    }

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(SearchIdentical(*main), nullptr);
    // The program counts Start clicks closer together than 1.5 s as one, by the clock.
    QTest::qWait(1600);
    QTest::mouseClick(main->ScanConfig().bStart, Qt::LeftButton);
    ASSERT_TRUE(SearchesEnded(*main, 2));

    for (int32_t tab = 0; tab < 2; ++tab) {
        TScan* scan = main->ScanTabs()->GetTab(tab);
        main->ScanTabs()->Activate(scan);
        TScanDrawGrid* grid = GridOf(*scan);
        ASSERT_NE(grid, nullptr);
        ASSERT_TRUE(WaitForCellsPainted(*grid)) << tab;
        ASSERT_EQ(main->pcMain->currentWidget(), main->tsScanResult);
        ASSERT_EQ(grid->GetGroupListCount(), kPairs);
        ASSERT_GT(grid->RowCount(), grid->VisibleRowCount() + 3) << "more groups than the page shows";
        grid->SetTopRow(1);
        QWidget& viewport = *grid->viewport();

        // Over a cell: down two notches, then up one.
        const QPoint cell = grid->GetCellRect(1, 2).center();
        ASSERT_EQ(viewport.childAt(cell), nullptr);
        TurnWheel(*main, viewport, cell, true);
        EXPECT_EQ(grid->TopRow(), 2) << "over a cell, tab " << tab;
        TurnWheel(*main, viewport, cell, true);
        EXPECT_EQ(grid->TopRow(), 3) << "over a cell, tab " << tab;
        TurnWheel(*main, viewport, cell, false);
        EXPECT_EQ(grid->TopRow(), 2) << "over a cell, tab " << tab;

        // Over the grid where no cell is: right of the last column of a row.
        const QRect last = grid->GetCellRect(grid->ColCount() - 1, 2);
        const QPoint empty(std::min(last.right() + 20, viewport.width() - 4), last.center().y());
        TurnWheel(*main, viewport, empty, true);
        EXPECT_EQ(grid->TopRow(), 3) << "over the empty area, tab " << tab;

        // Over the place of the folder box of the Search page, which lies hidden behind.
        const QRect box(main->sbDirs->mapTo(main.get(), QPoint(0, 0)), main->sbDirs->size());
        const QRect shown(viewport.mapTo(main.get(), QPoint(0, 0)), viewport.size());
        const QRect both = box.intersected(shown);
        ASSERT_FALSE(both.isEmpty()) << "the grid covers the folder box's place";
        const int folderLine = main->sbDirs->verticalScrollBar()->value();
        TurnWheel(*main, viewport, viewport.mapFrom(main.get(), both.center()), true);
        EXPECT_EQ(grid->TopRow(), 4) << "over the folder box's place, tab " << tab;
        EXPECT_EQ(main->sbDirs->verticalScrollBar()->value(), folderLine) << tab;
    }
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("endtoend-wheel.png")), "PNG"));
    CloseMainWindow(main);
}
