// The full-screen view from the main window: a folder of a picture, two smaller copies of it
// and one unrelated picture; a similar-images search, a copy clicked in the grid, F10; the
// view fills the screen with it, Right shows the next copy, Delete and Yes (to a question that
// names it) send that one to the trash and put "Duplicate deleted" in its place, Esc goes back to the grid, whose cell
// says the same. The view's picture lands beside the test's results.
#include "EndToEndSupport.h"
#include "actions/forms/OpenFullScreen.h"
#include "audiovideo/AVcodec.h"
#include "foundation/BuildInfo.h"
#include "image/pools/ScanFileImage.h"
#include "settings/Settings.h"
#include "support/OwnLanguage.h"
#include "support/WaitWithEvents.h"

#include <QApplication>
#include <QImage>
#include <QScreen>

using namespace endtoend;

TEST(EndToEndFullScreen, AChosenCopyFillsTheScreenAndTheNextOneIsDeletedFromTheView)
{
    const QString root = RunRoot(2);
    ASSERT_FALSE(root.isEmpty());
    TGroupPoolMakers poolMakers;
    ASSERT_TRUE(StartLikeTheProgramForPictures(poolMakers));

    const QString fixture = root + QStringLiteral("/pictures");
    ASSERT_TRUE(
        WriteCopiesOfAPicture(fixture, {{QStringLiteral("half.png"), 180}, {QStringLiteral("third.png"), 120}}));

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture, poolMakers);
    ASSERT_NE(main, nullptr);
    TScan* scan = SearchSimilarPictures(*main);
    ASSERT_NE(scan, nullptr);
    TScanDrawGrid* grid = GridOf(*scan);
    ASSERT_EQ(GridGroups(*grid), (std::set<TNames>{{"picture.jpg", "half.png", "third.png"}}));

    // A copy that has another item after it in its row.
    QPoint chosenCell;
    TScanItem* chosen = nullptr;
    for (int32_t col = 1; col < 3 && !chosen; ++col) {
        TScanItem* item = grid->GetItemAt(col, 1);
        if (item && *item->FileName != QStringLiteral("picture.jpg")) {
            chosen = item;
            chosenCell = {col, 1};
        }
    }
    ASSERT_NE(chosen, nullptr);
    TScanItem* next = grid->GetItemAt(chosenCell.x() + 1, 1);
    ASSERT_NE(next, nullptr);
    const QString nextPath = TScanItem::FullPath(next);
    grid->ScrollToCell(chosenCell.x(), chosenCell.y());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->GetCellRect(chosenCell.x(), chosenCell.y()).center());
    ASSERT_EQ(grid->Selection(), std::vector<TScanItem*>{chosen});

    // The view runs modally inside F10: it is driven from a timer once it shows.
    bool driven = false;
    QStringList asked;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* view = dynamic_cast<TfOpenFullScreen*>(QApplication::activeModalWidget());
        if (!view || driven) return;
        driven = true;
        driver.stop();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view, kHangMs));
        // The picture is decoded off the main thread and shown when it arrives.
        EXPECT_TRUE(WaitWithEvents([&] { return !view->Loading(); }, kHangMs));
        EXPECT_EQ(view->CurrentItem(), chosen);
        EXPECT_EQ(view->geometry(), view->screen()->geometry()) << "the view fills the screen";
        EXPECT_FALSE(view->DefaultPictureShown());
        EXPECT_FALSE(view->imPicture->Picture().isNull());
        EXPECT_EQ(view->lPathFilename->text(), TScanItem::FullPath(chosen));
        const QImage shot = view->grab().toImage();
        EXPECT_TRUE(shot.save(ShotPath(QStringLiteral("endtoend-fullscreen.png")), "PNG"));
        // Nothing covers the picture: its middle is on the screen as it is in the file.
        const QImage shown = view->imPicture->Picture();
        const QRect drawn = view->imPicture->DrawnRect();
        ASSERT_EQ(drawn.size(), shown.size()) << "a small picture is not enlarged";
        const QPoint middle = view->imPicture->mapTo(view, drawn.topLeft()) + QPoint(shown.width() / 2, shown.height() / 2);
        EXPECT_EQ(shot.pixel(middle), shown.pixel(shown.width() / 2, shown.height() / 2));

        QTest::keyClick(view, Qt::Key_Right);
        EXPECT_EQ(view->CurrentItem(), next);
        EXPECT_TRUE(WaitWithEvents([&] { return !view->Loading(); }, kHangMs));
        EXPECT_FALSE(view->imPicture->Picture().isNull());
        {
            TYesClicker yes;
            QTest::keyClick(view, Qt::Key_Delete);
            asked = yes.Texts;
        }
        EXPECT_EQ(view->CurrentItem(), next);
        EXPECT_EQ(view->lMessage->text().simplified(), QStringLiteral("Duplicate deleted"));
        EXPECT_TRUE(view->imPicture->Picture().isNull());
        QTest::keyClick(view, Qt::Key_Escape);
    });
    driver.start(100);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F10);
    driver.stop();
    ASSERT_TRUE(driven) << "the view did not open";
    // The question names the file the view showed, not the one selected in the grid.
    const QString confirm = QStringLiteral("Do you really want to move this file to the trash?");
    EXPECT_EQ(asked, QStringList{confirm + QStringLiteral("\n\n") + nextPath});
    EXPECT_EQ(next->GridState->FileState.load(), fsDeleted);
    EXPECT_FALSE(QFile::exists(nextPath));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/data/Trash/files/") + *next->FileName));

    const QPoint cell = grid->GetItemCell(next);
    const QString cellText = CellTexts(*grid, cell.x(), cell.y()).join(QLatin1Char(' ')).simplified();
    EXPECT_TRUE(cellText.contains(QStringLiteral("Duplicate deleted"))) << cellText.toStdString();

    CloseMainWindow(main);
}
