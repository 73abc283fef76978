// The file grid below the folder tree: a folder's files are named from its listing at once and
// each is read (size, date) on the listing thread when the grid shows it.
#include "sources/forms/FilesGrid.h"

#include "platform/FileName.h"
#include "sources/forms/DiskViewParts.h"
#include "support/FsFixtures.h"
#include "support/Patience.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

using diskview::TGridFolder;

// A folder's files in the grid, read on a listing thread of the test's own.
struct TShownFolder {
    explicit TShownFolder(const QString& path)
    {
        diskview::TFolderFiles listing;
        Listed = diskview::ReadFolderFiles(path, listing, [] { return false; });
        Folder = std::make_shared<TGridFolder>(path, std::move(listing.Files), 0,
                                               [this](std::function<void()> job, std::function<void()> done) {
                                                   Thread.Run(Given, std::move(job), std::move(done));
                                               });
        Model.SetFolder(Folder);
    }
    ~TShownFolder() { Folder->Detach(); }

    QString Cell(int row, int column) const { return Model.index(row, column).data().toString(); }

    diskview::TListingThread Thread;
    diskview::TListingThread::TGiven Given = std::make_shared<std::atomic<bool>>(false);
    bool Listed = false;
    std::shared_ptr<TGridFolder> Folder;
    TFilesGridModel Model;
};

} // namespace

// A grid a few rows high over a folder of thousands: the rows shown get their sizes and dates,
// the files out of sight are never read until the grid scrolls to them.
TEST(FilesGrid, AFolderOfThousandsReadsOnlyTheFilesTheGridShows)
{
    TTestDir dir;
    constexpr int kFiles = 3000;
    QStringList entries;
    for (int i = 0; i < kFiles; ++i) entries << QStringLiteral("f%1.txt:%2").arg(i, 5, 10, QLatin1Char('0')).arg(i % 7 + 1);
    fixtures::MakeTree(dir.Path(), entries);

    TShownFolder shown(dir.Path());
    ASSERT_TRUE(shown.Listed);
    ASSERT_EQ(shown.Model.rowCount(), kFiles);
    EXPECT_EQ(shown.Folder->ReadCount(), 0) << "the listing names the files without reading them";

    QTableView view;
    view.setModel(&shown.Model);
    view.horizontalHeader()->setResizeContentsPrecision(0);
    view.resize(300, 150);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.resizeColumnsToContents();
    ASSERT_TRUE(WaitWithEvents([&] { return shown.Cell(0, 1) == QStringLiteral("1 B") && !shown.Cell(0, 2).isEmpty(); },
                                kHangMs));
    EXPECT_LT(shown.Folder->ReadCount(), 100);

    // The last row, once scrolled to, is read with its own size.
    view.scrollToBottom();
    const int last = kFiles - 1;
    ASSERT_TRUE(WaitWithEvents([&] { return !shown.Cell(last, 1).isEmpty(); }, kHangMs));
    EXPECT_EQ(shown.Cell(last, 0), QStringLiteral("f%1.txt").arg(last, 5, 10, QLatin1Char('0')));
    EXPECT_EQ(shown.Cell(last, 1), QStringLiteral("%1 B").arg(last % 7 + 1));
    EXPECT_LT(shown.Folder->ReadCount(), 200);
}

// Each row tells its file as the disk has it: a name that is not text keeps its bytes behind the
// name shown, a link is read as what it points to, and a file gone before it was read shows no
// size and no date.
TEST(FilesGrid, EachRowTellsItsFileAsTheDiskHasIt)
{
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"a.txt:5", "gone.txt:3", "sub/"});
    const QByteArray oddBytes = FileNameToBytes(dir.Path()) + QByteArray("/caf\xe9");
    const int fd = open(oddBytes.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "12", 2), 2);
    close(fd);
    ASSERT_TRUE(fixtures::Link(dir.Path() + QStringLiteral("/a.txt"), dir.Path() + QStringLiteral("/link")));

    TShownFolder shown(dir.Path());
    ASSERT_TRUE(shown.Listed);
    ASSERT_TRUE(QFile::remove(dir.Path() + QStringLiteral("/gone.txt")));
    const QString odd = FileNameFromBytes(QByteArray("caf\xe9"));
    struct TRow {
        QString Name;
        QString Shown;
        QString Size;
        bool Dated;
    };
    // In code-unit order of the names; the folder is no row.
    const TRow rows[] = {
        {QStringLiteral("a.txt"), QStringLiteral("a.txt"), QStringLiteral("5 B"), true},
        {odd, QStringLiteral("caf\uFFFD"), QStringLiteral("2 B"), true},
        {QStringLiteral("gone.txt"), QStringLiteral("gone.txt"), QString(), false},
        {QStringLiteral("link"), QStringLiteral("link"), QStringLiteral("5 B"), true},
    };
    ASSERT_EQ(shown.Model.rowCount(), int(std::size(rows)));
    for (int row = 0; row < shown.Model.rowCount(); ++row) shown.Cell(row, 1); // the grid asks for each
    ASSERT_TRUE(WaitWithEvents([&] { return shown.Folder->ReadCount() == shown.Model.rowCount(); }, kHangMs));
    for (int row = 0; row < int(std::size(rows)); ++row) {
        const TRow& want = rows[row];
        const QModelIndex name = shown.Model.index(row, 0);
        EXPECT_EQ(name.data(TFilesGridModel::kNameRole).toString(), want.Name) << row;
        EXPECT_EQ(name.data().toString(), want.Shown) << row;
        EXPECT_EQ(shown.Cell(row, 1), want.Size) << row;
        EXPECT_EQ(!shown.Cell(row, 2).isEmpty(), want.Dated) << row;
    }
}

// Fixed rows (the explicit file list) and a folder take turns; the titles stay.
TEST(FilesGrid, FixedRowsAndAFolderTakeTurnsUnderTheTitles)
{
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"one.txt:1", "two.txt:2"});
    TShownFolder shown(dir.Path());
    TFilesGridModel& grid = shown.Model;
    grid.SetCell(0, 0, QStringLiteral("Name"));
    EXPECT_EQ(grid.RowCount(), 3);
    grid.SetCell(0, 1, QStringLiteral("ignored")); // a folder's rows are its files'
    EXPECT_EQ(shown.Cell(0, 0), QStringLiteral("one.txt"));

    grid.SetRowCount(2);
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(shown.Cell(0, 0), QString());
    grid.SetCell(0, 1, QStringLiteral("/data/x.jpg"));
    grid.SetCell(3, 1, QStringLiteral("no such column"));
    grid.SetCell(0, 5, QStringLiteral("no such row"));
    EXPECT_EQ(shown.Cell(0, 0), QStringLiteral("/data/x.jpg"));
    EXPECT_EQ(grid.index(0, 0).data(TFilesGridModel::kNameRole).toString(), QStringLiteral("/data/x.jpg"));
    EXPECT_EQ(grid.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Name"));
    // The folder left reads nothing more for the grid.
    EXPECT_FALSE(shown.Folder->OnRead);
}
