// The selection assistant from the main window: an identical search over duplicates kept in two
// folders A and B; a cell of A clicked, Shift+S; the folder switch on, B typed, Select: exactly
// the duplicates in B selected, with the same count in the status bar and in the window; the
// go-to buttons walking the grid's target from one selected file to the next, the window moving
// off the file it went to; Unselect all; the search's tab closed, and the assistant with it. The
// screen's picture, and the window's own, land beside the test's results.
#include "EndToEndSupport.h"
#include "actions/forms/SelectItems.h"
#include "actions/forms/ToggleSwitch.h"
#include "foundation/BuildInfo.h"
#include "scan/forms/ScanPage.h"
#include "scan/forms/ScanTab.h"
#include "support/FsFixtures.h"
#include "support/OwnLanguage.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace endtoend;

namespace {

std::set<TScanItem*> Selected(TScanDrawGrid& grid)
{
    return {grid.Selection().begin(), grid.Selection().end()};
}

} // namespace

TEST(EndToEndSelect, TheAssistantSelectsTheDuplicatesOfOneFolder)
{
    const QString root = RunRoot(2);
    ASSERT_FALSE(root.isEmpty());

    // Two groups across A and B, three of their copies in B; one file without a copy.
    const QString fixture = root + QStringLiteral("/select");
    const QString a = fixture + QStringLiteral("/A"), b = fixture + QStringLiteral("/B");
    ASSERT_TRUE(QDir().mkpath(a) && QDir().mkpath(b));
    const QByteArray p(4000, 'p'), q(3000, 'q'), unique(3000, 'u');
    fixtures::Write(a + QStringLiteral("/p.bin"), p);
    fixtures::Write(b + QStringLiteral("/p.bin"), p);
    fixtures::Write(a + QStringLiteral("/q.bin"), q);
    fixtures::Write(b + QStringLiteral("/q.bin"), q);
    fixtures::Write(b + QStringLiteral("/q copy.bin"), q);
    fixtures::Write(a + QStringLiteral("/unique.bin"), unique);

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture);
    ASSERT_NE(main, nullptr);
    TScan* scan = nullptr;
    TScanDrawGrid* grid = SearchIdentical(*main, &scan);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetGroupListCount(), 2);

    // A click on a cell of A, then Shift+S.
    std::set<TScanItem*> inB;
    QPoint cellOfA;
    for (int32_t row = 1; row <= 2; ++row)
        for (int32_t col = 1; col <= grid->GetGroupAtRow(row)->Count(); ++col) {
            TScanItem* item = grid->GetItemAt(col, row);
            ASSERT_NE(item, nullptr);
            if (*item->Folder == b) inB.insert(item);
            if (*item->Folder == a) cellOfA = {col, row};
        }
    ASSERT_EQ(inB.size(), 3u);
    ASSERT_FALSE(cellOfA.isNull());
    grid->ScrollToCell(cellOfA.x(), cellOfA.y());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->GetCellRect(cellOfA.x(), cellOfA.y()).center());
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_S, Qt::ShiftModifier);
    ASSERT_TRUE(Pump([] { return SelectItemsWindow() != nullptr; }));
    QPointer<TfSelectItems> window = SelectItemsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.data(), kHangMs));
    EXPECT_EQ(window->ePath->text(), a);

    // The name switch off, the folder switch on, B typed over A, Select.
    SetByClick(window->tsSelectFilename, false);
    SetByClick(window->tsSelectInDir, true);
    QTest::mouseClick(window->ePath, Qt::LeftButton);
    QTest::keyClick(window->ePath, Qt::Key_A, Qt::ControlModifier);
    TypeText(window->ePath, b);
    EXPECT_EQ(window->ePath->text(), b);
    QTest::mouseClick(window->bSelect, Qt::LeftButton);
    EXPECT_EQ(Selected(*grid), inB);
    EXPECT_EQ(grid->SelectedVolume(), uint64_t(p.size() + 2 * q.size()));
    auto* page = dynamic_cast<TScanPage*>(grid->Scan()->Page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Controls().sbPanel0->text(), SelectionText(3, grid->SelectedVolume()));
    EXPECT_EQ(window->lNumSelectedItems->text(), QStringLiteral("Number of duplicates selected: 3/5"));
    EXPECT_TRUE(SaveScreenShot(*grid, QStringLiteral("endtoend-select.png")));
    // The window alone, as the guide shows it.
    EXPECT_TRUE(window->grab().save(ShotPath(QStringLiteral("selection-window.png")), "PNG"));

    // The next-file button takes the grid's target to each selected file in turn, then round to
    // the first; the previous-file button steps back.
    std::vector<TScanItem*> visited;
    for (int i = 0; i < 3; ++i) {
        QTest::mouseClick(window->bSearchSelectedItemNext, Qt::LeftButton);
        visited.push_back(grid->GotoItem());
    }
    EXPECT_EQ(std::set<TScanItem*>(visited.begin(), visited.end()), inB);
    // The window put over the file a step goes to moves off it.
    const auto onScreen = [&](const TScanItem* item) {
        const QPoint cell = grid->GetItemCell(item);
        const QRect rect = grid->GetCellRect(cell.x(), cell.y());
        return QRect(grid->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    };
    const auto stepOnto = [&](QToolButton* button, const TScanItem* target) {
        const QRect cell = onScreen(target);
        window->move(cell.center() - QPoint(window->frameGeometry().width() / 2, window->frameGeometry().height() / 2));
        ASSERT_TRUE(Pump([&] { return window->frameGeometry().intersects(cell); }));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(grid->GotoItem(), target);
        EXPECT_TRUE(Pump([&] { return !window->frameGeometry().intersects(onScreen(target)); }));
    };
    stepOnto(window->bSearchSelectedItemNext, visited.front());
    stepOnto(window->bSearchSelectedItemPrev, visited.back());

    QTest::mouseClick(window->bUnselectAll, Qt::LeftButton);
    EXPECT_TRUE(grid->Selection().empty());
    EXPECT_EQ(page->Controls().sbPanel0->text(), QString());
    EXPECT_EQ(window->lNumSelectedItems->text(), QStringLiteral("Number of duplicates selected: 0/5"));

    // The search's tab closed with its close picture: the assistant goes with its grid.
    std::vector<TScanTab*> tabs;
    for (QFrame* frame : main->findChildren<QFrame*>())
        if (auto* tab = dynamic_cast<TScanTab*>(frame)) tabs.push_back(tab);
    ASSERT_EQ(tabs.size(), 1u);
    QTest::mouseClick(tabs.front()->ClosePicture(), Qt::LeftButton);
    EXPECT_TRUE(Pump([&] { return window.isNull() && main->ScanTabs()->GetCount(true) == 0; }));
    EXPECT_EQ(SelectItemsWindow(), nullptr);

    CloseMainWindow(main);
}
