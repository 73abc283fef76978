// F10 and the full-screen view's Delete take the file the list on screen shows: a similar-images
// search over a picture, a smaller copy of it and an unrelated picture. The group's second file
// selected, F3: F10 opens nothing; the unrelated picture Ctrl+clicked there, F10 opens it; F3
// back, F10 opens that second file, not the cell clicked last. Delete there asks about it by name
// and deletes it alone; the file left is the group's last live file and asks the whole-group
// question; in F3, the unrelated picture, which has no copy, asks it too. Each file goes to the
// trash alone, and "Recovered Volume" counts them.
#include "EndToEndSupport.h"
#include "actions/forms/OpenFullScreen.h"
#include "scan/forms/ScanPage.h"
#include "support/OwnLanguage.h"

#include <QApplication>

using namespace endtoend;

namespace {

const QString kConfirm = QStringLiteral("Do you really want to move this file to the trash?");
const QString kLastCopy = QStringLiteral("This is the last copy of its group that is still there: once it is gone, "
                                         "no copy of it is left.\n") + kConfirm;
const QString kUniqueFile =
    QStringLiteral("This file has no duplicate: once it is gone, no copy of it is left.\n") + kConfirm;

// Presses F10 on the grid; while a full-screen view it opens runs, drive gets it, then Esc
// closes it. The item it opened on, or null when none opened.
TScanItem* F10(TScanDrawGrid& grid, const std::function<void(TfOpenFullScreen&)>& drive = {})
{
    TScanItem* opened = nullptr;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* view = dynamic_cast<TfOpenFullScreen*>(QApplication::activeModalWidget());
        if (!view) return;
        driver.stop();
        opened = view->CurrentItem();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view, kHangMs));
        if (drive) drive(*view);
        QTest::keyClick(view, Qt::Key_Escape);
    });
    driver.start(50);
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_F10);
    return opened;
}

// Delete in the view, every question answered Yes: the questions' texts.
QStringList DeleteShown(TfOpenFullScreen& view)
{
    TYesClicker yes;
    QTest::keyClick(&view, Qt::Key_Delete);
    return yes.Texts;
}

void F3(TScanDrawGrid& grid)
{
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_F3);
}

void ClickItem(TScanDrawGrid& grid, const TScanItem* item, Qt::KeyboardModifiers modifiers)
{
    const QPoint cell = grid.GetItemCell(item);
    ASSERT_GE(cell.x(), 1);
    grid.ScrollToCell(cell.x(), cell.y());
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, modifiers, grid.GetCellRect(cell.x(), cell.y()).center());
}

} // namespace

TEST(EndToEndFullScreenSelection, F10AndDeleteTakeTheFileTheListShows)
{
    const QString root = RunRoot(2);
    ASSERT_FALSE(root.isEmpty());
    TGroupPoolMakers poolMakers;
    ASSERT_TRUE(StartLikeTheProgramForPictures(poolMakers));

    const QString fixture = root + QStringLiteral("/shown");
    ASSERT_TRUE(WriteCopiesOfAPicture(fixture, {{QStringLiteral("half.png"), 180}}));

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture, poolMakers);
    ASSERT_NE(main, nullptr);
    TScan* scan = SearchSimilarPictures(*main);
    ASSERT_NE(scan, nullptr);
    TScanDrawGrid* grid = GridOf(*scan);
    ASSERT_EQ(GridGroups(*grid), (std::set<TNames>{{"picture.jpg", "half.png"}}));
    auto* page = dynamic_cast<TScanPage*>(scan->Page());
    ASSERT_NE(page, nullptr);
    const auto recovered = [&] { return page->Controls().Values[4]->text(); };
    const auto named = [](const QString& question, const TScanItem* item) {
        return QStringList{question + QStringLiteral("\n\n") + TScanItem::FullPath(item)};
    };
    const auto trashed = [&](const TScanItem* item) {
        return !QFile::exists(TScanItem::FullPath(item)) &&
               QFile::exists(root + QStringLiteral("/data/Trash/files/") + *item->FileName);
    };

    TScanItem* master = grid->GetItemAt(1, 1);
    TScanItem* copy = grid->GetItemAt(2, 1);
    ASSERT_TRUE(master && copy);
    ClickItem(*grid, copy, Qt::NoModifier);

    // F3: nothing selected is shown, and F10 opens nothing.
    F3(*grid);
    ASSERT_TRUE(grid->ShowsSingleItems());
    TScanItem* other = grid->GetItemAt(1, 1);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(*other->FileName, QStringLiteral("other.png"));
    EXPECT_EQ(F10(*grid), nullptr);

    // Selected here too: F10 opens it, and in the groups the copy, not the cell clicked last.
    ClickItem(*grid, other, Qt::ControlModifier);
    ASSERT_EQ(grid->Selection(), (std::vector<TScanItem*>{copy, other}));
    EXPECT_EQ(F10(*grid), other);
    F3(*grid);
    ASSERT_FALSE(grid->ShowsSingleItems());
    QStringList askedCopy, askedMaster;
    EXPECT_EQ(F10(*grid,
                  [&](TfOpenFullScreen& view) {
                      askedCopy = DeleteShown(view);
                      QTest::keyClick(&view, Qt::Key_Left);
                      EXPECT_EQ(view.CurrentItem(), master);
                      askedMaster = DeleteShown(view);
                  }),
              copy);
    EXPECT_EQ(askedCopy, named(kConfirm, copy));
    EXPECT_EQ(askedMaster, named(kLastCopy, master));
    EXPECT_TRUE(trashed(copy));
    EXPECT_TRUE(trashed(master));
    EXPECT_TRUE(QFile::exists(TScanItem::FullPath(other)));
    EXPECT_EQ(recovered(), FormatSizeText(copy->Size + master->Size));

    // The file with no copy, from the unique list's view.
    F3(*grid);
    QStringList askedOther;
    EXPECT_EQ(F10(*grid, [&](TfOpenFullScreen& view) { askedOther = DeleteShown(view); }), other);
    EXPECT_EQ(askedOther, named(kUniqueFile, other));
    EXPECT_TRUE(trashed(other));
    EXPECT_EQ(other->GridState->FileState.load(), fsDeleted);
    EXPECT_EQ(recovered(), FormatSizeText(copy->Size + master->Size + other->Size));

    CloseMainWindow(main);
}
