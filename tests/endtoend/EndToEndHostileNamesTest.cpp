// Hostile names through the main window: a folder of copies named like markup (a picture tag,
// a bold tag, an entity, a line feed) and a folder named `<img src="` whose sub-folders spell
// the path of a picture outside the search, so that its files' paths read as a tag loading it.
// The tree, the search, the grid, a cell's hint, the status line, the full-screen view, the
// rename box and its message all show each name as typed; the picture named by the tags is
// never opened, and the window answers after every step.
#include "EndToEndSupport.h"
#include "actions/forms/OpenFullScreen.h"
#include "actions/forms/Rename1Item.h"
#include "foundation/forms/MsgDlgForm.h"
#include "scan/forms/ScanPage.h"
#include "support/MarkupShown.h"
#include "support/OwnLanguage.h"
#include "support/WaitWithEvents.h"

#include <QApplication>
#include <QBuffer>
#include <QLineEdit>
#include <QPointer>

#include <sys/inotify.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

using namespace endtoend;

namespace {

// Counts the opens and reads of the files of one folder.
class TReadWatch {
public:
    explicit TReadWatch(const QString& folder) : mFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(mFd, 0);
        EXPECT_GE(::inotify_add_watch(mFd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS), 0);
    }
    ~TReadWatch() { ::close(mFd); }
    TReadWatch(const TReadWatch&) = delete;
    TReadWatch& operator=(const TReadWatch&) = delete;

    // The events since the last call.
    int Reads()
    {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        for (ssize_t n; (n = ::read(mFd, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                ++count;
        return count;
    }

private:
    int mFd;
};

// Ends the run with a failure rather than let a window that stopped answering hang it.
class TWatchdog {
public:
    explicit TWatchdog(int seconds)
        : mThread([this, seconds] {
              std::unique_lock lock(mMutex);
              if (!mDone.wait_for(lock, std::chrono::seconds(seconds), [this] { return mOver; })) {
                  std::fprintf(stderr, "the window stopped answering: run ended\n");
                  std::_Exit(3);
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            std::lock_guard lock(mMutex);
            mOver = true;
        }
        mDone.notify_all();
        mThread.join();
    }

private:
    std::mutex mMutex;
    std::condition_variable mDone;
    bool mOver = false;
    std::thread mThread;
};

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Whether the main thread still runs its queued calls.
bool Answers()
{
    bool answered = false;
    QTimer::singleShot(0, [&answered] { answered = true; });
    return Pump([&] { return answered; });
}

// Runs the step that opens modal windows, with drive called from a timer while they show.
void WhileModal(const std::function<void()>& open, const std::function<bool(QWidget*)>& drive)
{
    QTimer driver;
    // A step of the driver may open another modal window, driven from inside that step.
    std::set<QWidget*> driving;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !driving.insert(modal).second) return;
        if (drive(modal)) driver.stop();
        driving.erase(modal);
    });
    driver.start(100);
    open();
    driver.stop();
}

} // namespace

TEST(EndToEndHostileNames, EveryWindowShowsTheNamesAsTypedAndReadsNoOtherFile)
{
    const QString root = RunRoot(0);
    ASSERT_FALSE(root.isEmpty());
    const TWatchdog watchdog(840);
    TGroupPoolMakers poolMakers;
    ASSERT_TRUE(StartLikeTheProgramForPictures(poolMakers));

    // The picture the tags name, outside the search.
    const QString baitFolder = root + QStringLiteral("/bait");
    const QString bait = baitFolder + QStringLiteral("/bait.png");
    ASSERT_TRUE(QDir().mkpath(baitFolder));
    ASSERT_TRUE(SmoothPicture(3, 16, 16).save(bait, "PNG"));

    const QString fixture = root + QStringLiteral("/hostile");
    const QString tagFolder = fixture + QStringLiteral("/<img src=\"") + baitFolder;
    ASSERT_TRUE(QDir().mkpath(tagFolder));
    const QStringList names{QStringLiteral("<b>bold.jpg"), QStringLiteral("Tom &amp; Jerry.jpg"),
                            QStringLiteral("two\nlines.jpg"), QStringLiteral("<img src=bait.png>.jpg")};
    const QStringList tagNames{QStringLiteral("bait.png\">_1.jpg"), QStringLiteral("bait.png\">_2.jpg")};
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && SmoothPicture(11, 240, 160).save(&buffer, "JPG", 90));
    for (const QString& name : names) ASSERT_TRUE(Write(fixture + QLatin1Char('/') + name, jpeg)) << name.toStdString();
    for (const QString& name : tagNames) ASSERT_TRUE(Write(tagFolder + QLatin1Char('/') + name, jpeg)) << name.toStdString();
    const QString tagPath = tagFolder + QLatin1Char('/') + tagNames[0];
    ASSERT_TRUE(tagPath.contains(QStringLiteral("<img src=\"") + bait + QStringLiteral("\">")));

    TReadWatch reads(baitFolder);
    const auto checked = [&](const char* step) {
        EXPECT_EQ(MarkupShown(), QStringList()) << step;
        EXPECT_EQ(reads.Reads(), 0) << step << ": the picture the tags name was read";
        EXPECT_TRUE(Answers()) << step;
    };

    // The tree with the folder named as a tag, and the search.
    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture, poolMakers);
    ASSERT_NE(main, nullptr);
    checked("folder tree");
    // The similar-pictures search: the full-screen view belongs to it.
    ChooseSimilarMode(*main, 3, true, false, false);
    TScan* scan = StartWhenPossible(*main);
    ASSERT_NE(scan, nullptr);
    TScanDrawGrid* grid = GridOf(*scan);
    ASSERT_NE(grid, nullptr);
    TNames all;
    for (const QString& name : names + tagNames) all.insert(name.toStdString());
    ASSERT_EQ(GridGroups(*grid), std::set<TNames>{all});
    checked("search and grid");

    TScanItem* tagged = nullptr;
    for (int32_t col = 1; col <= grid->GetGroupAtRow(1)->Count(); ++col)
        if (TScanItem* item = grid->GetItemAt(col, 1); item && TScanItem::FullPath(item) == tagPath) tagged = item;
    ASSERT_NE(tagged, nullptr);
    const QPoint cell = grid->GetItemCell(tagged);
    grid->ScrollToCell(cell.x(), cell.y());
    const QRect rect = grid->GetCellRect(cell.x(), cell.y());

    // The hint over the cell's text lines, and the status line once it is clicked.
    auto* page = dynamic_cast<TScanPage*>(scan->Page());
    ASSERT_NE(page, nullptr);
    QWidget* hint = page->Controls().pCellHint;
    // The mouse rests on the cell's text lines, in the line of the file's name, till the hint shows.
    ASSERT_TRUE(WaitForCellsPainted(*grid));
    int nameLine = -1;
    for (const auto& [text, at] : DrawnTexts(*grid))
        if (rect.contains(at) && PaintsName(text, *tagged->FileName)) nameLine = at.y();
    ASSERT_GE(nameLine, 0) << "the cell paints no name";
    const int y = nameLine + 3;
    QTest::mouseMove(grid->viewport(), QPoint(rect.center().x() - 1, y));
    QTest::mouseMove(grid->viewport(), QPoint(rect.center().x(), y));
    EXPECT_TRUE(Pump([&] { return hint->isVisible(); })) << "no hint over the cell";
    EXPECT_TRUE(ShownAsTyped(tagNames[0]));
    checked("hint");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    ASSERT_EQ(grid->Selection(), std::vector<TScanItem*>{tagged});
    EXPECT_TRUE(ShownAsTyped(tagNames[0]));
    checked("status line");

    // The full-screen view.
    bool viewed = false;
    WhileModal([&] {
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_F10);
    }, [&](QWidget* modal) {
        auto* view = dynamic_cast<TfOpenFullScreen*>(modal);
        if (!view) return false;
        viewed = true;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view, kHangMs));
        EXPECT_TRUE(WaitWithEvents([&] { return !view->Loading(); }, kHangMs));
        EXPECT_EQ(view->lPathFilename->text(), tagPath);
        checked("full screen");
        QTest::keyClick(view, Qt::Key_Escape);
        return true;
    });
    EXPECT_TRUE(viewed) << "the view did not open";

    // The rename box over the bold name, refused for a name taken: the message names it.
    TScanItem* bold = nullptr;
    for (int32_t col = 1; col <= grid->GetGroupAtRow(1)->Count(); ++col)
        if (TScanItem* item = grid->GetItemAt(col, 1); item && *item->FileName == names[0]) bold = item;
    ASSERT_NE(bold, nullptr);
    const QPoint boldCell = grid->GetItemCell(bold);
    grid->ScrollToCell(boldCell.x(), boldCell.y());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->GetCellRect(boldCell.x(), boldCell.y()).center());
    ASSERT_EQ(grid->Selection(), std::vector<TScanItem*>{bold});
    QString told;
    bool renameShown = false;
    WhileModal([&] { grid->miRenameClick(); }, [&](QWidget* modal) {
        if (auto* box = dynamic_cast<TfRename1Item*>(modal)) {
            if (!told.isEmpty()) { // the refusal was answered
                box->reject();
                return true;
            }
            if (renameShown) return false;
            renameShown = true;
            EXPECT_EQ(box->eFilename->text(), names[0]);
            checked("rename box");
            box->eFilename->setText(names[1]);
            // Clicked once this tick is over: the timer drives the message box it opens.
            QTimer::singleShot(0, box, [box] { QTest::mouseClick(box->bRename, Qt::LeftButton); });
            return false;
        }
        if (auto* message = dynamic_cast<TfMsgDlg*>(modal)) {
            told = message->lMessage->text();
            checked("message box");
            QTest::mouseClick(message->bOk, Qt::LeftButton);
        }
        return false;
    });
    EXPECT_TRUE(renameShown) << "the rename box did not open";
    EXPECT_FALSE(told.isEmpty()) << "the refusal was not told";
    EXPECT_EQ(*bold->FileName, names[0]);
    EXPECT_TRUE(QFile::exists(fixture + QLatin1Char('/') + names[0]));
    checked("after the rename");

    CloseMainWindow(main);
    EXPECT_EQ(reads.Reads(), 0);
}
