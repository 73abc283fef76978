// The second build from its main window to the trash: a folder ticked in the tree, the
// identical mode chosen, Start clicked; a duplicate clicked in the grid, Delete, Yes in the
// program's message box; the file in the home trash, its cell and the recovered volume
// updated; the window's picture saved, and the file put back where its .trashinfo says. Then
// another copy replaced on disk after the search: Delete leaves it, and its cell shows the fault.
#include "EndToEndSupport.h"
#include "foundation/BuildInfo.h"
#include "foundation/Logs.h"
#include "foundation/forms/MsgDlgForm.h"
#include "grid/ScanGrid.h"
#include "mainwindow/Main.h"
#include "mainwindow/TickFolder.h"
#include "platform/SysError.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "scan/ScanPageInfo.h"
#include "scan/ScanTabs.h"
#include "scan/forms/ScanPage.h"
#include "startup/InitExeSteps.h"
#include "support/FsFixtures.h"
#include "support/OwnLanguage.h"
#include "tablestore/DBLiteDesc.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdio>

using namespace endtoend;

namespace {

QByteArray Bytes(char fill, int size, int salt)
{
    QByteArray bytes(size, fill);
    for (int i = 0; i < size; i += 97) bytes[i] = char(salt + i);
    return bytes;
}


} // namespace

TEST(EndToEnd, SecondBuildSendsAChosenDuplicateToTheTrashAndItComesBack)
{
    // This is the build that scripts/run starts: the one whose Delete works.
    const QString root = RunRoot(2);
    ASSERT_FALSE(root.isEmpty());
    const QString home = root + QStringLiteral("/home");
    const QString data = root + QStringLiteral("/data");
    ASSERT_EQ(QDir::homePath(), home);

    // Three identical files, two identical files of other content, one unique file.
    const QString fixture = root + QStringLiteral("/fixture");
    const QByteArray same = Bytes('a', 4000, 1), other = Bytes('b', 3000, 2), unique = Bytes('c', 3000, 3);
    QDir().mkpath(fixture + QStringLiteral("/sub"));
    for (const char* name : {"same1.bin", "sub/same2.bin", "same3.bin"}) fixtures::Write(fixture + '/' + name, same);
    for (const char* name : {"other1.bin", "sub/other2.bin"}) fixtures::Write(fixture + '/' + name, other);
    fixtures::Write(fixture + QStringLiteral("/unique.bin"), unique);

    SetLogs(std::make_shared<TLogs>(3, root + QStringLiteral("/logs")));
    const TOwnLanguage english;
    QDir().mkpath(data + QStringLiteral("/DB"));
    QDir().mkpath(data + QStringLiteral("/DB_BCK"));
    Database = new TDBLiteDesc(data + QStringLiteral("/DB"), data + QStringLiteral("/DB_BCK"));
    ASSERT_EQ(Database->Open(0, false), 0);
    ASSERT_TRUE(Pump([] { return Database->GetOpenState() != TDBLiteDesc::osOpening; }));

    ASSERT_TRUE(InstallThemes());
    auto main = std::make_unique<TfMain>(nullptr, root + QStringLiteral("/settings"), EndToEndStartup());
    ASSERT_NE(main->GridServices().FileCommands, nullptr); // the grids get the deletion launchers
    ASSERT_NE(main->GridServices().ExportCommands, nullptr); // and the exports
    // The window at its own first size, which fits the screen.
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get(), kHangMs));
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("endtoend-before.png")), "PNG"));

    // The fixture folder, reached from its volume in the folder tree, ticked.
    TTreeExNode* node = TickFolder(*main, fixture);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetCheckState(), tecChecked);

    // The identical mode, then Start.
    TScanConfig& config = main->ScanConfig();
    config.pcConfig->setCurrentWidget(config.tsMode);
    auto* identical = main->findChild<QLabel*>(QStringLiteral("lModeFileX"));
    ASSERT_NE(identical, nullptr);
    QTest::mouseClick(identical, Qt::LeftButton);
    ASSERT_TRUE(config.bStart->isEnabled());
    TScan* scan = StartSearch(*main);
    ASSERT_NE(scan, nullptr);
    TScanDrawGrid* grid = GridOf(*scan);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetGroupListCount(), 2);
    EXPECT_EQ(grid->GetFilesReceived(), 5);
    EXPECT_TRUE(WaitForCellsPainted(*grid));
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("endtoend-search.png")), "PNG"));

    // Every cell shows its file.
    TScanItem* chosen = nullptr;
    QPoint chosenCell;
    for (int32_t row = 1; row <= 2; ++row) {
        const TGroupItems* group = grid->GetGroupAtRow(row);
        ASSERT_NE(group, nullptr);
        for (int32_t col = 1; col <= group->Count(); ++col) {
            TScanItem* item = grid->GetItemAt(col, row);
            ASSERT_NE(item, nullptr);
            EXPECT_TRUE(CellTexts(*grid, col, row).join(QLatin1Char('\n')).contains(*item->FileName))
                << item->FileName->toStdString();
            if (group->Count() == 3 && col == 2) {
                chosen = item;
                chosenCell = {col, row};
            }
        }
    }
    ASSERT_NE(chosen, nullptr);
    const QString chosenPath = TScanItem::FullPath(chosen);
    const QByteArray chosenBytes = fixtures::Read(chosenPath);
    ASSERT_EQ(chosenBytes, same);

    // A click on the duplicate's cell, Delete, Yes.
    grid->ScrollToCell(chosenCell.x(), chosenCell.y());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->GetCellRect(chosenCell.x(), chosenCell.y()).center());
    ASSERT_EQ(grid->Selection(), std::vector<TScanItem*>{chosen});
    TYesClicker yes;
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Delete);
    ASSERT_TRUE(Pump([&] { return grid->Job() == nullptr && chosen->GridState->FileState.load() == fsDeleted; }));
    EXPECT_EQ(yes.Texts, QStringList{QStringLiteral("Do you really want to move 1 selected duplicate to the trash?")});
    EXPECT_FALSE(QFile::exists(chosenPath));

    // In the home trash, with a .trashinfo naming it.
    const QString trashed = data + QStringLiteral("/Trash/files/") + *chosen->FileName;
    const QString info = data + QStringLiteral("/Trash/info/") + *chosen->FileName + QStringLiteral(".trashinfo");
    ASSERT_TRUE(QFile::exists(trashed));
    QString infoPath;
    for (const QByteArray& line : fixtures::Read(info).split('\n'))
        if (line.startsWith("Path=")) infoPath = QUrl::fromPercentEncoding(line.mid(5).trimmed());
    EXPECT_EQ(infoPath, chosenPath);

    // Its cell and the recovered volume.
    const QPoint cell = grid->GetItemCell(chosen);
    const QString cellText = CellTexts(*grid, cell.x(), cell.y()).join(QLatin1Char(' ')).simplified();
    EXPECT_TRUE(cellText.contains(QStringLiteral("Duplicate deleted"))) << cellText.toStdString();
    EXPECT_EQ(scan->ReclaimedVolume(), uint64_t(same.size()));
    auto* page = dynamic_cast<TScanPage*>(scan->Page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Controls().Values[4]->text(), FormatSizeText(uint64_t(same.size())));

    // The window's picture beside the test's results.
    const QString shot = ShotPath(QStringLiteral("endtoend-deleted.png"));
    EXPECT_TRUE(main->grab().save(shot, "PNG")) << shot.toStdString();

    // Back from the trash to the path its .trashinfo gives, byte for byte.
    ASSERT_FALSE(infoPath.isEmpty());
    ASSERT_TRUE(QFile::rename(trashed, infoPath));
    QFile::remove(info);
    EXPECT_EQ(fixtures::Read(infoPath), chosenBytes);

    // Another copy of the group replaced since the search by a file of the same name and size:
    // Delete leaves it where it is, and its cell shows the fault.
    TScanItem* replaced = nullptr;
    QPoint replacedCell;
    for (int32_t col = 1; col <= chosen->GridState->Group->Count(); ++col) {
        TScanItem* item = grid->GetItemAt(col, chosenCell.y());
        if (item && item != chosen && col != 1) {
            replaced = item;
            replacedCell = {col, chosenCell.y()};
        }
    }
    ASSERT_NE(replaced, nullptr);
    const QString replacedPath = TScanItem::FullPath(replaced);
    const QByteArray newBytes = Bytes('n', same.size(), 9);
    fixtures::Write(replacedPath + QStringLiteral(".new"), newBytes);
    ASSERT_TRUE(::rename(QFile::encodeName(replacedPath + QStringLiteral(".new")).constData(),
                         QFile::encodeName(replacedPath).constData()) == 0);
    const QRect replacedRect = grid->GetCellRect(replacedCell.x(), replacedCell.y());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, replacedRect.center());
    ASSERT_EQ(grid->Selection(), std::vector<TScanItem*>{replaced});
    const QImage before = grid->viewport()->grab(replacedRect).toImage();
    yes.Texts.clear();
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Delete);
    ASSERT_TRUE(Pump([&] { return grid->Job() == nullptr && replaced->GridState->FileState.load() == fsFault; }));
    ASSERT_TRUE(Pump([&] { return yes.Texts.size() == 2; })); // the job's report of the fault
    EXPECT_EQ(yes.Texts.front(), QStringLiteral("Do you really want to move 1 selected duplicate to the trash?"));
    EXPECT_EQ(fixtures::Read(replacedPath), newBytes);
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("/Trash/files/") + *replaced->FileName));
    EXPECT_EQ(syserr::ErrorText(replaced->GridState->ErrorCode.load()),
              QStringLiteral("The file has changed since the search."));
    EXPECT_EQ(scan->ReclaimedVolume(), uint64_t(same.size())); // nothing more recovered
    const QString replacedText = CellTexts(*grid, replacedCell.x(), replacedCell.y()).join(QLatin1Char(' '));
    EXPECT_FALSE(replacedText.contains(QStringLiteral("Duplicate deleted"))) << replacedText.toStdString();
    EXPECT_NE(grid->viewport()->grab(replacedRect).toImage(), before) << "the fault mark";
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("endtoend-changed.png")), "PNG"));

    main.reset(); // frees the table store with the window
    Database = nullptr;
    FreeLogs();
}
