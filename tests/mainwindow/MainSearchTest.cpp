// The main window's part of a search: the Start button, the window messages, the end of a
// search, the count-down and the drops, with a fake clock, a fake keep-awake and the message
// box fake.
#include "support/AudioPiece.h"
#include "audiovideo/AVcodec.h"
#include "foundation/Crashfiles.h"
#include "audiovideo/pools/ScanFileAudio.h"
#include "foundation/DiskInfo.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/forms/MsgDlgForm.h"
#include "foundation/Logs.h"
#include "foundation/Stringsbank.h"
#include "mainwindow/KeepAwake.h"
#include "mainwindow/Main.h"
#include "mainwindow/Taskbarprogress.h"
#include "platform/FileName.h"
#include "platform/SysError.h"
#include "scan/Scan.h"
#include "scan/ScanTabs.h"
#include "scan/ScanPageTemplates.h"
#include "scan/forms/ScanPage.h"
#include "settings/Settings.h"
#include "sources/PrepareGroupPool.h"
#include "sources/forms/PrepareGroupPoolForm.h"
#include "sources/forms/TreeEx.h"
#include "support/AvEncode.h"
#include "support/ChildTest.h"
#include "support/EscapedExceptions.h"
#include "support/FsFixtures.h"
#include "support/MediaStick.h"
#include "support/MountNamespace.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/ProgressSearch.h"
#include "support/SilentServer.h"
#include "support/SourceDir.h"
#include "support/SshfsFolder.h"
#include "support/TempDir.h"
#include "tablestore/DBLiteDesc.h"
#include "TickFolder.h"
#include "support/Patience.h"
#include "support/WaitWithEvents.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMimeData>
#include <QUrl>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QTableWidget>
#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/mount.h>
#include <unistd.h>

namespace {

bool Pump(const std::function<bool()>& done, int ms = kHangMs)
{
    return WaitRunning(done, ms, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // What was posted before a window's deferred deletion reaches it first, as in the
        // program's own loop.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

// The run's table store in the folder.
void OpenStoreIn(const QString& folder)
{
    const QString db = folder + QStringLiteral("/DB");
    QDir().mkpath(db);
    QDir().mkpath(folder + QStringLiteral("/DB_BCK"));
    Database = new TDBLiteDesc(db, folder + QStringLiteral("/DB_BCK"));
    ASSERT_EQ(Database->Open(0, false), 0);
    ASSERT_TRUE(Pump([] { return Database->GetOpenState() != TDBLiteDesc::osOpening; }));
}

// Similar audio alone, as the user chooses it, and Start.
void StartSimilarAudio(TfMain& main)
{
    TScanConfig& config = main.ScanConfig();
    config.SetScanMode(1);
    config.sbImages->setChecked(false);
    config.sbVideos->setChecked(false);
    config.sbAudios->setChecked(true);
    config.UpdateScanConfig();
    ASSERT_TRUE(config.bStart->isEnabled());
    config.bStart->click();
}

// The identification windows still there: result, threads running, shown.
std::string IdentificationState()
{
    std::string state;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<TfPrepareGroopPool*>(widget)) {
            const TIdentification& identification = window->Identification();
            state += std::to_string(identification.Result) + "/" + std::to_string(identification.RunningThreads) +
                     "/" + std::to_string(window->isVisible()) + "/" +
                     std::to_string(identification.Threads().size()) + " ";
        }
    return state;
}

struct TFakeKeepAwake final : IKeepAwake {
    void Request() override { ++Requests; }
    std::atomic<int> Requests{0};
};

// A main window on its own settings, a fake clock and keys, the English texts and the box fake.
class MainSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogs(std::make_shared<TLogs>(3, mDir.File(QStringLiteral("logs"))));
        MakeMain();
    }
    // The fixture's window, its searches getting these media pools.
    void MakeMain(const TGroupPoolMakers& poolMakers = {})
    {
        main = std::make_unique<TfMain>(nullptr, mDir.File(QStringLiteral("settings")), TMainStartup{.PoolMakers = poolMakers});
        main->Ticks = [this] { return Now; };
        main->KeyDown = [this](int key) { return key == VK_ESCAPE && Esc; };
        main->DbOpenState = [this] { return State; };
        main->SetKeepAwake(KeepAwake);
    }
    void TearDown() override
    {
        main.reset();
        FreeLogs();
    }

    // A table store of its own in the folder, the window asking it for its state.
    void OpenStore(const TTestDir& data)
    {
        OpenStoreIn(data.Path());
        main->DbOpenState = nullptr; // the store's own answer
    }
    // Mounts tree/served at tree/share (bindfs) and, once the share's row is under Computer,
    // ticks the folders given and then the share; identical files are searched, each Start far
    // from the last. Nothing more where the share does not mount here (its Skip says why).
    void TickShare(const TTestDir& tree, std::unique_ptr<TBindfsFolder>& share, const QStringList& before = {})
    {
        const QString point = tree.File(QStringLiteral("share"));
        share = std::make_unique<TBindfsFolder>(tree.File(QStringLiteral("served")), point);
        if (!share->Skip().isEmpty()) return;
        TTreeExNode* computer = main->FolderView()->ComputerNode;
        if (!computer->IsExpanded()) computer->Toggle();
        // Its row, should the Computer node show it, comes once the mount is heard of.
        ASSERT_TRUE(Pump([&] { return computer->FindChild(VolumeOfPath(point)) != nullptr; }));
        for (const QString& folder : before) ASSERT_NE(TickFolder(*main, folder), nullptr);
        ASSERT_NE(TickFolder(*main, point), nullptr);
        TScanConfig& config = main->ScanConfig();
        config.SetScanMode(0);
        config.UpdateScanConfig();
        main->Ticks = [this] { return Now += 90000; };
    }
    // A table store in data, and "kept" (a pair) and the share made in tree, both ticked as
    // TickShare does.
    void TickKeptAndShare(const TTestDir& data, const TTestDir& tree, std::unique_ptr<TBindfsFolder>& share)
    {
        OpenStore(data);
        if (HasFatalFailure()) return;
        QApplication::setQuitOnLastWindowClosed(false);
        // "spare" stays unticked: each tick stands for its own folder.
        fixtures::MakeTree(tree.Path(),
                           {"kept/a.txt:5", "kept/b.txt:5", "served/x.txt:3", "served/y.txt:3", "share/", "spare/"});
        TickShare(tree, share, {tree.File(QStringLiteral("kept"))});
    }
    QStringList BoxTexts() const
    {
        QStringList texts;
        for (const auto& call : box.Calls) texts << call.Text;
        return texts;
    }

    TTestDir mDir;
    TOwnLanguage language;
    TFakeMsgDlg box;
    uint64_t Now = 100000;
    bool Esc = false;
    int32_t State = TDBLiteDesc::osOpen;
    std::shared_ptr<TFakeKeepAwake> KeepAwake = std::make_shared<TFakeKeepAwake>();
    std::unique_ptr<TfMain> main;
};

const QString kNothingToScan =
    QStringLiteral("The search is impossible.\r\n\r\nCheck at least one folder containing files to analyze.");

// The box that names a share that did not answer.
QString SilentShareBox(const QString& point)
{
    return QStringLiteral("These folders on shares did not answer within 5 s and were not searched (their server is "
                          "away):\r\n") +
           point;
}

} // namespace

TEST_F(MainSearch, StartClicksAreGuardedAndTheStoreIsAsked)
{
    struct TClick {
        uint64_t After; // ms after the previous click
        Qt::KeyboardModifiers Modifiers;
        bool Esc;
        int32_t State;
        int32_t Searches; // the search counter after the click
        const char* Box;  // the message shown, if any
    };
    const TClick clicks[] = {
        {0, Qt::NoModifier, false, TDBLiteDesc::osOpen, 1, nullptr},
        {1000, Qt::NoModifier, false, TDBLiteDesc::osOpen, 1, nullptr}, // too soon
        {1000, Qt::NoModifier, true, TDBLiteDesc::osOpen, 2, nullptr},  // too soon, but Esc is held
        {5000, Qt::ControlModifier, false, TDBLiteDesc::osOpen, 2, nullptr},
        {10, Qt::AltModifier, false, TDBLiteDesc::osOpen, 2, nullptr},
        {10, Qt::NoModifier, false, TDBLiteDesc::osOpen, 3, nullptr}, // Ctrl and Alt moved nothing
        {5000, Qt::NoModifier, false, TDBLiteDesc::osOpening, 3,
         "Sorvane has not yet fully started. Please try again in a moment."},
        {1000, Qt::NoModifier, false, TDBLiteDesc::osOpen, 3, nullptr}, // the refusal still counts
        {600, Qt::NoModifier, false, TDBLiteDesc::osOpen, 4, nullptr},
        {5000, Qt::NoModifier, false, TDBLiteDesc::osFailed, 4,
         "A problem has been detected with the memory cache.\r\n\r\n\t-Restart the computer to resolve the problem.\r\n"
         "\t-If the problem persists, uninstall and reinstall Sorvane."},
    };
    int line = 0;
    for (const TClick& click : clicks) {
        ++line;
        Now += click.After;
        Esc = click.Esc;
        State = click.State;
        box.Calls.clear();
        main->bStartClick(click.Modifiers);
        EXPECT_EQ(main->SearchCount(), click.Searches) << "click " << line;
        if (click.Box) {
            ASSERT_EQ(box.Calls.size(), 1u) << "click " << line;
            EXPECT_EQ(box.Calls[0].Text, QString::fromUtf8(click.Box));
            EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning);
        } else {
            EXPECT_TRUE(box.Calls.empty()) << "click " << line;
        }
    }
    // No folder was ticked: each search ends its identification with nothing to scan, is
    // deleted, and the text bank is emptied once none is left.
    box.Calls.clear();
    EXPECT_TRUE(Pump([&] { return box.Calls.size() == 4 && main->ScanTabs()->GetCount(true) == 0; }))
        << box.Calls.size() << " " << main->ScanTabs()->GetCount(true) << " " << BoxTexts().join("|").toStdString();
    EXPECT_EQ(BoxTexts(), QStringList(4, kNothingToScan));
    // Refused searches showed no result: the next search is "Result 1" again.
}

TEST_F(MainSearch, OverlappingSearchesAndTheCountDown)
{
    main->Pages().leSleepModeThresholdDuration->setText(QStringLiteral("2"));
    struct TCase {
        const char* What;
        TScanSStatus SecondEnds;
        uint64_t Lasting; // ms from the first search's comparison to the second's end
        bool CountDown;
    };
    const TCase cases[] = {
        {"beyond the threshold", TScanSStatus::Ended, 120001, true},
        {"at the threshold", TScanSStatus::Ended, 120000, false},
        {"aborted after an hour", TScanSStatus::Aboarted, 3600000, false},
    };
    for (const TCase& c : cases) {
        TScanTabs& tabs = *main->ScanTabs();
        TSearchCriteria criteria;
        criteria.bSameContent = 1;
        criteria.Calculate();
        TScanParameters parameters;
        parameters.SearchId = 1;
        TScan* first = tabs.Add(nullptr, parameters, criteria, {});
        parameters.SearchId = 2;
        TScan* second = tabs.Add(nullptr, parameters, criteria, {});
        const uint64_t began = Now;
        main->ComparisonStarts(*first);
        Now += 1000;
        main->ComparisonStarts(*second); // shown now
        EXPECT_EQ(main->RunStartTick(), began) << c.What;
        EXPECT_TRUE(main->TimerRunning());

        // The first ends while the second is busy: nothing but the log; not the one shown.
        const int32_t taskbarBefore = main->TaskbarProgress()->Last();
        first->SetScanStatus(TScanSStatus::Ended);
        main->OnScanEnded(*first);
        EXPECT_TRUE(main->TimerRunning()) << c.What;
        EXPECT_EQ(main->TaskbarProgress()->Last(), taskbarBefore) << c.What;
        EXPECT_EQ(main->SleepForm(), nullptr) << c.What;
        EXPECT_EQ(main->RunStartTick(), began);

        Now = began + c.Lasting;
        second->SetScanStatus(c.SecondEnds);
        main->OnScanEnded(*second);
        EXPECT_FALSE(main->TimerRunning()) << c.What;
        EXPECT_EQ(main->TaskbarProgress()->Last(), 100) << c.What;
        EXPECT_EQ(main->SleepForm() != nullptr, c.CountDown) << c.What;
        EXPECT_EQ(main->RunStartTick(), 0u) << c.What;
        if (TfSleepMode* form = main->SleepForm()) {
            form->bCancelClick();
            EXPECT_TRUE(Pump([&] { return main->SleepForm() == nullptr; }));
        }

        // Closing the tabs; the last one sets the taskbar to 0 and empties the text bank.
        StringsBank.Add(QStringLiteral("kept until the last tab goes"));
        main->OnCloseScan(TMessage{WM_CloseScan, first->Token(), 0});
        EXPECT_EQ(main->TaskbarProgress()->Last(), 100);
        main->OnCloseScan(TMessage{WM_CloseScan, second->Token(), 0});
        EXPECT_EQ(main->TaskbarProgress()->Last(), 0);
        EXPECT_EQ(tabs.GetCount(true), 0);
    }
    // A threshold of 0 switches the count-down off.
    main->Pages().leSleepModeThresholdDuration->setText(QStringLiteral("0"));
    TSearchCriteria criteria;
    TScan* only = main->ScanTabs()->Add(nullptr, TScanParameters{}, criteria, {});
    main->ComparisonStarts(*only);
    Now += 10 * 3600000ull;
    only->SetScanStatus(TScanSStatus::Ended);
    main->OnScanEnded(*only);
    EXPECT_EQ(main->SleepForm(), nullptr);
}

// The session ends (SIGTERM) while a search runs: the window's ordered end, which the signal
// runs, takes the search's running mark away, so that the next start does not take the end for
// a crash and switch the crash-file defence on for a day.
TEST_F(MainSearch, AnOrderedEndDuringASearchIsNoCrashAtTheNextStart)
{
    const QString settings = mDir.File(QStringLiteral("settings"));
    TProgressSearch search(*main);
    ASSERT_NE(search.Scan, nullptr);
    ASSERT_FALSE(search.Scan->IsEnded(true));
    ASSERT_TRUE(IsScanRunning(settings));
    main->FormClose();
    EXPECT_FALSE(IsScanRunning(settings));
    const TCrashFiles next(settings);
    EXPECT_FALSE(next.GetCrashMode());
}

// Files left out (for want of room in the database, for paths too long to open, sounds too
// short or pictures too large to compare, files that could not be read or are closed to the
// user) and folders closed to the user are told once, at their search's end, and only for the
// search that left them out, the counts written as the panel writes them; once the message is
// closed, that search's information panel still shows how many files.
TEST_F(MainSearch, FilesLeftOutAreToldOnceAtTheEndAndStayOnThePanel)
{
    const QString unread = QStringLiteral("2 files could not be read (the disk went away or gave a read error) and "
                                          "were not compared in this search: /media/STICK/a.bin…");
    const struct {
        const char* Name;
        std::function<void(TScan&)> LeaveOut;
        QString Box;   // none: no box
        QString Panel; // none: hidden
    } cases[] = {
        {"nothing left out", [](TScan&) {}, QString(), QString()},
        {"every cause of a file",
         [](TScan& scan) {
             scan.ItemsNotStored = 1793;
             scan.ItemsPathTooLong = 2;
             scan.ItemsTooShort = 1;
             scan.ItemsTooLarge = 2;
             // Its stick pulled out in the middle: the first file that could not be read is named.
             scan.NoteUnreadable(QStringLiteral("/media/STICK/a.bin"), syserr::kNotReady);
             scan.NoteUnreadable(QStringLiteral("/media/STICK/b.bin"), -1);
         },
         QStringLiteral("The program's database or the disk that holds it is full: 1 793 files could not be stored "
                        "and were not compared in this search.\r\n\r\nFree some room on that disk, then search "
                        "again.\r\n\r\n2 files have paths longer than the system can open (4,095 bytes) and "
                        "were not compared in this search.\r\n\r\n1 sound file is shorter than the 15 seconds "
                        "that the comparison of sounds needs and was not compared in this search.\r\n\r\n2 "
                        "pictures are larger than the search decodes (100,000,000 bytes or 50,000,000 pixels) "
                        "and were not compared in this search.\r\n\r\n") +
             unread,
         QStringLiteral("Files not compared: 1 800")},
        {"thousands that could not be read",
         [](TScan& scan) {
             for (int i = 0; i < 4000; ++i) scan.NoteUnreadable(QStringLiteral("/media/STICK/%1.bin").arg(i), -1);
         },
         QStringLiteral("4 000 files could not be read (the disk went away or gave a read error) and were not "
                        "compared in this search: /media/STICK/0.bin…"),
         QStringLiteral("Files not compared: 4 000")},
        {"files closed to the user beside one that could not be read",
         [](TScan& scan) {
             scan.NoteUnreadable(QStringLiteral("/home/other/a.jpg"), syserr::kAccessDenied);
             scan.NoteUnreadable(QStringLiteral("/media/STICK/a.bin"), -1);
             scan.NoteUnreadable(QStringLiteral("/home/other/b.jpg"), syserr::kAccessDenied);
         },
         QStringLiteral("1 file could not be read (the disk went away or gave a read error) and was not compared in "
                        "this search: /media/STICK/a.bin\r\n\r\n2 files are closed to you (your permissions do not "
                        "allow reading) and were not compared in this search: /home/other/a.jpg…"),
         QStringLiteral("Files not compared: 3")},
        {"a file and folders closed to the user",
         [](TScan& scan) {
             scan.NoteUnreadable(QStringLiteral("/home/other/a.jpg"), syserr::kAccessDenied);
             scan.NoteFolderClosed(QStringLiteral("/home/other/private"));
             scan.NoteFolderClosed(QStringLiteral("/home/other/.cache"));
         },
         QStringLiteral("1 file is closed to you (your permissions do not allow reading) and was not compared in "
                        "this search: /home/other/a.jpg\r\n\r\n2 folders are closed to you (your permissions do "
                        "not allow opening) and were not searched: /home/other/private…"),
         QStringLiteral("Files not compared: 1")},
        {"only a folder closed to the user",
         [](TScan& scan) { scan.NoteFolderClosed(QStringLiteral("/home/other/private")); },
         QStringLiteral("1 folder is closed to you (your permissions do not allow opening) and was not searched: "
                        "/home/other/private"),
         QString()},
    };
    const auto panel = [](TScan* scan) { return dynamic_cast<TScanPage*>(scan->Page())->Controls().lNotCompared; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TScanTabs& tabs = *main->ScanTabs();
        TSearchCriteria criteria;
        TScan* scan = tabs.Add(nullptr, TScanParameters{}, criteria, {});
        TScan* fine = tabs.Add(nullptr, TScanParameters{}, criteria, {});
        main->ComparisonStarts(*scan);
        main->ComparisonStarts(*fine);
        c.LeaveOut(*scan);
        box.Calls.clear();
        for (TScan* ended : {scan, fine}) {
            ended->SetScanStatus(TScanSStatus::Ended);
            ended->Page()->UpdateProgress(true); // as the scan's end does, before it tells the window
            main->OnScanEnded(*ended);
        }
        EXPECT_EQ(BoxTexts(), c.Box.isEmpty() ? QStringList() : QStringList{c.Box});
        for (const auto& call : box.Calls) EXPECT_EQ(call.Kind, MsgDlgKind::Warning);
        EXPECT_EQ(panel(scan)->isHidden(), c.Panel.isEmpty());
        if (!c.Panel.isEmpty()) {
            EXPECT_EQ(panel(scan)->text(), c.Panel);
        }
        EXPECT_TRUE(panel(fine)->isHidden());
        tabs.DeleteEnded();
    }
}

TEST_F(MainSearch, KeepAwakeAtMostEveryTwentySeconds)
{
    main->Pages().cbKeepSystemAwake->setChecked(false);
    main->KeepSystemAwakeTick(false); // the box is off: not even the first call counts
    Now += 60000;
    main->KeepSystemAwakeTick(false);
    EXPECT_EQ(KeepAwake->Requests.load(), 0);
    // The identification threads force it; the first call only starts the clock.
    main->KeepSystemAwakeTick(true);
    Now += 20000;
    main->KeepSystemAwakeTick(true);
    EXPECT_EQ(KeepAwake->Requests.load(), 0);
    Now += 1;
    main->KeepSystemAwakeTick(true);
    EXPECT_EQ(KeepAwake->Requests.load(), 1);
    main->Pages().cbKeepSystemAwake->setChecked(true);
    Now += 19000;
    main->KeepSystemAwakeTick(false);
    EXPECT_EQ(KeepAwake->Requests.load(), 1);
    Now += 1001;
    main->KeepSystemAwakeTick(false);
    EXPECT_EQ(KeepAwake->Requests.load(), 2);
}

TEST_F(MainSearch, TimerTicksFollowTheShownSearch)
{
    TSearchCriteria criteria;
    TScan* scan = main->ScanTabs()->Add(nullptr, TScanParameters{}, criteria, {});
    main->ComparisonStarts(*scan);
    EXPECT_EQ(main->TaskbarProgress()->Last(), -1);
    main->Pages().cbKeepSystemAwake->setChecked(true);
    TMessage tick{WM_TimerTick, 0, 0};
    main->Dispatch(tick);
    EXPECT_EQ(main->TickCounter(), 1u);
    EXPECT_EQ(main->TaskbarProgress()->Last(), 0); // the shown search's percentage
    Now += 20001;
    main->Dispatch(tick);
    EXPECT_EQ(KeepAwake->Requests.load(), 1);
    main->Pages().cbKeepSystemAwake->setChecked(false);
    Now += 30000;
    main->Dispatch(tick);
    EXPECT_EQ(KeepAwake->Requests.load(), 1);
    EXPECT_EQ(main->TickCounter(), 3u);
    // An ended search is left alone.
    scan->SetScanStatus(TScanSStatus::Ended);
    main->TaskbarProgress()->SetProgress(42);
    main->Dispatch(tick);
    EXPECT_EQ(main->TaskbarProgress()->Last(), 42);
}

TEST_F(MainSearch, MessagesWithoutMeaningAreConsumed)
{
    // The tip, the construction's marker and the two unused numbers: nothing happens.
    for (uint32_t msg : {WM_USER + 40, WM_USER + 64, WM_USER + 66, WM_USER + 67}) {
        TMessage message{msg, 123, 456};
        main->Dispatch(message);
    }
    EXPECT_TRUE(box.Calls.empty());
    EXPECT_EQ(main->ScanTabs()->GetCount(true), 0);
    // An identification end for a window that is gone: only nothing.
    main->OnIdentificationEnded(987654, irDone);
    main->OnIdentificationEnded(987654, irCancelled);
    EXPECT_TRUE(box.Calls.empty());
    main->OnIdentificationEnded(987654, irNothingToScan);
    EXPECT_EQ(BoxTexts(), QStringList{kNothingToScan});
}

TEST_F(MainSearch, DroppedFilesJoinTheExplicitList)
{
    TTestDir files;
    fixtures::MakeTree(files.Path(), {"a.jpg:1", "B.jpg:1", "b.jpg:1"});
    const QString odd = FileNameFromBytes(FileNameToBytes(files.Path()) + "/caf\xe9.jpg");
    // "Search for files" chosen while it is empty says how to fill it; once filled, what it lists.
    const auto* caption = main->findChild<QLabel*>(QStringLiteral("lFilesCaption"));
    ASSERT_NE(caption, nullptr);
    main->FolderView()->SearchFilesNode->Select();
    EXPECT_TRUE(caption->text().startsWith(QStringLiteral("No files to search yet"))) << caption->text().toStdString();
    main->OnDropFiles({files.File("a.jpg"), files.File("B.jpg"), files.File("b.jpg")});
    EXPECT_EQ(main->FolderView()->FileList.Count(), 3);
    EXPECT_EQ(caption->text(), QStringLiteral("Files added to \"Search for files\""));
    EXPECT_EQ(main->sgFiles->model()->rowCount(), 3);
    main->OnDropFiles({files.File("a.jpg")}); // already there: nothing
    EXPECT_EQ(main->FolderView()->FileList.Count(), 3);

    // Through a drop event: local files only, a name that is not UTF-8 with its bytes.
    QMimeData data;
    QUrl url = QUrl::fromLocalFile(files.Path());
    url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral("/caf%E9.jpg"), QUrl::TolerantMode);
    data.setUrls({url, QUrl(QStringLiteral("https://example.org/x.jpg"))});
    const QStringList dropped = DroppedLocalFiles(&data);
    EXPECT_EQ(dropped, QStringList{odd});
    main->OnDropFiles(dropped);
    EXPECT_EQ(main->FolderView()->FileList.Count(), 4);
    EXPECT_TRUE(main->FolderView()->FileList.Contains(odd));
}

// A ticked folder that is gone when Start is pressed (its stick pulled out, or renamed away with
// its row and tick) is named: alone, in the box that says the search is impossible; beside a
// folder that is searched, in a box of its own while the search runs; at that Start only.
TEST_F(MainSearch, ATickedFolderThatIsGoneIsNamedInWords)
{
    TTestDir data;
    OpenStore(data);
    if (HasFatalFailure()) return;
    QApplication::setQuitOnLastWindowClosed(false);
    TTestDir tree;
    // "spare" stays unticked: each tick stands for its own folder.
    fixtures::MakeTree(tree.Path(),
                       {"kept/a.txt:5", "kept/b.txt:5", "gone/x.txt:3", "gone too/y.txt:3", "other/", "spare/"});
    TScanConfig& config = main->ScanConfig();
    config.SetScanMode(0);
    config.UpdateScanConfig();
    const QString said = QStringLiteral(
        "These checked folders were not searched: no mounted volume holds them, or they are no longer there:\r\n");

    // Removed before the tree hears of it.
    const QString gone = tree.File(QStringLiteral("gone"));
    const TTreeExNode* goneNode = TickFolder(*main, gone);
    ASSERT_NE(goneNode, nullptr);
    TTreeExNode* treeNode = goneNode->Parent;
    ASSERT_TRUE(QDir(gone).removeRecursively());
    main->bStartClick(Qt::NoModifier);
    ASSERT_EQ(main->SearchCount(), 1);
    EXPECT_TRUE(Pump([&] { return !box.Calls.empty(); }));
    EXPECT_EQ(BoxTexts(), QStringList{kNothingToScan + QStringLiteral("\r\n\r\n") + said + gone});

    box.Calls.clear();
    Now += 5000;
    // The folder's watcher may have taken the gone folder's row away by now, or not yet.
    if (TTreeExNode* stale = treeNode->FindChild(QStringLiteral("gone")); stale && stale->GetCheckState() == tecChecked) {
        ASSERT_TRUE(treeclick::CheckBox(*main->FolderTree(), stale));
    }
    const QString goneToo = tree.File(QStringLiteral("gone too"));
    ASSERT_NE(TickFolder(*main, tree.File(QStringLiteral("kept"))), nullptr);
    ASSERT_NE(TickFolder(*main, goneToo), nullptr);
    ASSERT_TRUE(QDir(goneToo).removeRecursively());
    main->Ticks = [this] { return Now += 90000; };
    main->bStartClick(Qt::NoModifier);
    ASSERT_EQ(main->SearchCount(), 1);
    EXPECT_TRUE(Pump([&] { return !box.Calls.empty(); }));
    EXPECT_EQ(BoxTexts(), QStringList{said + goneToo});
    TScan* scan = nullptr;
    ASSERT_TRUE(Pump([&] {
        scan = main->ScanTabs()->GetCount(true) > 0 ? main->ScanTabs()->GetTab(0) : nullptr;
        return scan && scan->IsEnded(false);
    }, 60000)) << IdentificationState();
    ASSERT_NE(scan->Page(), nullptr);
    EXPECT_EQ(scan->Page()->Grid().GetGroupListCount(), 1);

    // Renamed away once ticked, its row and tick taken away before Start: still named there, once.
    box.Calls.clear();
    const QString renamed = tree.File(QStringLiteral("other"));
    const TTreeExNode* renamedNode = TickFolder(*main, renamed);
    ASSERT_NE(renamedNode, nullptr);
    ASSERT_TRUE(QDir().rename(renamed, tree.File(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(Pump([&] {
        return !treeNode->FindChild(QStringLiteral("other")) && !treeNode->FindChild(QStringLiteral("gone too"));
    }));
    main->bStartClick(Qt::NoModifier);
    ASSERT_EQ(main->SearchCount(), 2);
    EXPECT_TRUE(Pump([&] { return !box.Calls.empty(); }));
    EXPECT_EQ(BoxTexts(), QStringList{said + renamed});
    ASSERT_TRUE(Pump([&] { return main->ScanTabs()->GetCount(true) == 2 && main->ScanTabs()->GetTab(1)->IsEnded(false); },
                     60000))
        << IdentificationState();
    box.Calls.clear();
    main->bStartClick(Qt::NoModifier);
    ASSERT_EQ(main->SearchCount(), 3);
    ASSERT_TRUE(Pump([&] { return main->ScanTabs()->GetCount(true) == 3 && main->ScanTabs()->GetTab(2)->IsEnded(false); },
                     60000))
        << IdentificationState();
    EXPECT_TRUE(box.Calls.empty()) << BoxTexts().join(QStringLiteral(" | ")).toStdString();
}

// A ticked folder on a stick pulled out while the window is open (in a mount namespace of the
// test's own, the stick a folder of the temporary folder's disk bound below /media): its row and
// tick go, and the next Start names it, once; plugged in, ticked and pulled again, again. One
// plugged in and ticked again before Start is searched, and not named.
TEST(MainSearchPulledStick, ItsTickedFolderIsNamedAtTheNextStartOnly)
{
    if (const QString why = WhyNoMediaStickHere(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    if (!QFileInfo(QStringLiteral("/media")).isDir()) GTEST_SKIP() << "this system has no /media";
    QByteArray run;
    RunAloneInOwnMounts("MainSearch.DISABLED_APulledStickIsNamedAtStart", MountPlaceForSticks, run);
}

TEST_F(MainSearch, DISABLED_APulledStickIsNamedAtStart)
{
    TTestDir data;
    OpenStore(data);
    if (HasFatalFailure()) return;
    QApplication::setQuitOnLastWindowClosed(false);
    TTestDir stickFiles, tree;
    // "spare" stays unticked: each tick stands for its own folder.
    fixtures::MakeTree(stickFiles.Path(), {"pair/a.bin:7", "pair/b.bin:7", "spare/"});
    fixtures::MakeTree(tree.Path(), {"kept/a.txt:5", "kept/b.txt:5", "spare/"});
    const QString pair = kMediaStick + QStringLiteral("/pair");
    const QString kept = tree.File(QStringLiteral("kept"));
    TScanConfig& config = main->ScanConfig();
    config.SetScanMode(0);
    config.UpdateScanConfig();
    main->Ticks = [this] { return Now += 90000; };
    TTreeExNode* computer = main->FolderView()->ComputerNode;
    if (!computer->IsExpanded()) computer->Toggle();
    const QString said = QStringLiteral(
        "These checked folders were not searched: no mounted volume holds them, or they are no longer there:\r\n");
    // How many of the searches started so far have ended.
    const auto endedSearches = [&] {
        int ended = 0;
        for (int i = 0; i < main->ScanTabs()->GetCount(true); ++i) ended += main->ScanTabs()->GetTab(i)->IsEnded(false);
        return ended;
    };

    // Plugged in as a desktop does it: its folder made and the stick mounted there.
    const auto plugIn = [&] {
        ASSERT_TRUE(QDir().mkpath(kMediaStick));
        ASSERT_EQ(mount(FileNameToBytes(stickFiles.Path()).constData(), FileNameToBytes(kMediaStick).constData(),
                        nullptr, MS_BIND, nullptr),
                  0)
            << strerror(errno);
        ASSERT_TRUE(WaitWithEvents([&] { return computer->FindChild(kMediaStick) != nullptr; }));
    };
    // Pulled out as a desktop does it: unmounted and its folder removed. Its row and tick go.
    const auto pullOut = [&] {
        ASSERT_EQ(umount2(FileNameToBytes(kMediaStick).constData(), 0), 0) << strerror(errno);
        ASSERT_TRUE(QDir().rmdir(kMediaStick));
        ASSERT_TRUE(WaitWithEvents([&] { return computer->FindChild(kMediaStick) == nullptr; }));
    };

    struct TCase {
        const char* What;
        bool Beside;      // the other folder ticked too
        bool TickedAgain; // plugged in and its folder ticked again before Start
        QStringList FirstBoxes, SecondBoxes;
    };
    const TCase cases[] = {
        {"plugged in and ticked again", false, true, {}, {}},
        {"its folder alone", false, false, {kNothingToScan + QStringLiteral("\r\n\r\n") + said + pair}, {kNothingToScan}},
        {"beside a folder with a pair", true, false, {said + pair}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        plugIn();
        if (HasFatalFailure()) return;
        ASSERT_NE(TickFolder(*main, pair), nullptr);
        if (c.Beside) {
            ASSERT_NE(TickFolder(*main, kept), nullptr);
        }
        pullOut();
        if (HasFatalFailure()) return;
        QStringList ticked;
        main->FolderTree()->GetCheckedPaths(ticked);
        EXPECT_EQ(ticked, c.Beside ? QStringList{kept} : QStringList{}) << ticked.join(' ').toStdString();
        const TTreeExNode* tickedAgain = nullptr;
        if (c.TickedAgain) {
            plugIn();
            if (HasFatalFailure()) return;
            tickedAgain = TickFolder(*main, pair);
            ASSERT_NE(tickedAgain, nullptr);
        }

        // Each Start: the boxes it shows, and with a folder to search, that search's end; the second
        // names the stick no more (the search's end, or the refusal's box, bounds that wait).
        for (const QStringList& boxes : {c.FirstBoxes, c.SecondBoxes}) {
            box.Calls.clear();
            const int ended = endedSearches();
            main->bStartClick(Qt::NoModifier);
            if (c.Beside || c.TickedAgain) {
                ASSERT_TRUE(WaitWithEvents(
                    [&] { return endedSearches() == ended + 1 && box.Calls.size() >= size_t(boxes.size()); }, 60000))
                    << IdentificationState() << BoxTexts().join(QStringLiteral(" | ")).toStdString();
                TScan* scan = main->ScanTabs()->GetTab(main->ScanTabs()->GetCount(true) - 1);
                ASSERT_NE(scan->Page(), nullptr);
                EXPECT_EQ(scan->Page()->Grid().GetGroupListCount(), 1);
                EXPECT_EQ(BoxTexts(), boxes) << BoxTexts().join(QStringLiteral(" | ")).toStdString();
            } else {
                ASSERT_TRUE(WaitWithEvents([&] { return !box.Calls.empty(); })) << IdentificationState();
                EXPECT_EQ(BoxTexts(), boxes) << BoxTexts().join(QStringLiteral(" | ")).toStdString();
            }
        }
        // Unticked first: the next case's pull is the only one named.
        if (tickedAgain) {
            ASSERT_TRUE(treeclick::CheckBox(*main->FolderTree(), tickedAgain));
            pullOut();
            if (HasFatalFailure()) return;
        }
    }
}

// A ticked folder on a share whose server stopped answering (bindfs, its daemon stopped), beside
// one that answers, in a mount namespace of the test's own: Start returns at once, the window
// keeps answering while the search waits for the share and shows it waiting, names it once the
// wait is over and searches the rest; a search stopped while it waits ends then.
TEST(MainSearchSilentShare, TheWindowAnswersNamesTheShareAndSearchesTheRest)
{
    RunSilentShareTest("MainSearch.DISABLED_ASilentShareIsNamedWhileTheWindowAnswers");
}

TEST_F(MainSearch, DISABLED_ASilentShareIsNamedWhileTheWindowAnswers)
{
    TTestDir data, tree;
    std::unique_ptr<TBindfsFolder> share;
    TickKeptAndShare(data, tree, share);
    if (share && !share->Skip().isEmpty()) GTEST_SKIP() << share->Skip().toStdString();
    if (HasFatalFailure()) return;
    const QString point = tree.File(QStringLiteral("share"));

    TSilentServer silent(share->Daemon());
    ASSERT_TRUE(silent.Stopped());
    // The Start click included.
    TLoopAnswers loop;
    main->bStartClick(Qt::NoModifier);
    loop.Held();
    ASSERT_EQ(main->SearchCount(), 1);
    const bool named = Pump([&] { return !box.Calls.empty(); });
    const qint64 namedAfter = loop.Elapsed();
    TScan* scan = nullptr;
    const bool ended = Pump([&] {
        scan = main->ScanTabs()->GetCount(true) > 0 ? main->ScanTabs()->GetTab(0) : nullptr;
        return scan && scan->IsEnded(false);
    });

    // Stopped while it waits for the share: the search ends then, not when the wait would have.
    const QStringList firstBoxes = BoxTexts();
    box.Calls.clear();
    main->bStartClick(Qt::NoModifier);
    const auto waiting = [&]() -> TfPrepareGroopPool* {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = dynamic_cast<TfPrepareGroopPool*>(widget)) return window;
        return nullptr;
    };
    const bool shown = Pump([&] { return waiting() && waiting()->Identification().CurrentFolder == point; });
    qint64 stoppedAfter = -1;
    if (shown) {
        const qint64 stopped = loop.Elapsed();
        waiting()->bCancel->click();
        if (Pump([&] { return !waiting() && main->ScanTabs()->GetCount(true) == 1; }))
            stoppedAfter = loop.Elapsed() - stopped;
    }
    loop.Stop();
    silent.Continue();
    const qint64 longest = loop.Longest();
    std::printf("The window's longest wait: %lld ms; the share named after %lld ms; a stop took %lld ms\n",
                static_cast<long long>(longest), static_cast<long long>(namedAfter), static_cast<long long>(stoppedAfter));
    // A window that waits on the share waits for as long as it is silent (here, the watchdog's
    // far deadline); one that does not, only as long as a loaded machine holds it now and then.
    EXPECT_LT(longest, identification::RootAnswerMs.load() / 2);
    ASSERT_TRUE(named);
    EXPECT_EQ(firstBoxes, QStringList{SilentShareBox(point)});
    ASSERT_TRUE(ended) << IdentificationState();
    ASSERT_NE(scan->Page(), nullptr);
    EXPECT_EQ(scan->Page()->Grid().GetGroupListCount(), 1);
    ASSERT_TRUE(shown) << "the waiting search does not show the share it waits for";
    EXPECT_GE(stoppedAfter, 0) << IdentificationState();
    EXPECT_LT(stoppedAfter, identification::RootAnswerMs.load() / 2);
    EXPECT_TRUE(box.Calls.empty()) << BoxTexts().join(QStringLiteral(" | ")).toStdString();
}

// The walk of a ticked share whose server stops answering in the middle of a folder (bindfs, its
// daemon stopped while the walk is paused there, in a mount namespace of the test's own): the
// main window refuses to close while the share is listed, with the words it says during a
// comparison, and Stop ends the search at once, its walk left waiting on the share.
TEST(MainSearchSilentShare, AStopWhileTheWalkWaitsOnTheShareEndsTheSearchAtOnce)
{
    RunSilentShareTest("MainSearch.DISABLED_AStopWhileTheWalkWaitsOnTheShareEndsAtOnce");
}

TEST_F(MainSearch, DISABLED_AStopWhileTheWalkWaitsOnTheShareEndsAtOnce)
{
    TTestDir data;
    OpenStore(data);
    if (HasFatalFailure()) return;
    QApplication::setQuitOnLastWindowClosed(false);
    TTestDir tree;
    MakeShareOfThousands(tree.Path());
    std::unique_ptr<TBindfsFolder> share;
    TickShare(tree, share);
    if (HasFatalFailure()) return;
    if (!share->Skip().isEmpty()) GTEST_SKIP() << share->Skip().toStdString();
    main->show();

    main->bStartClick(Qt::NoModifier);
    TfPrepareGroopPool* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<TfPrepareGroopPool*>(widget)) window = found;
    ASSERT_NE(window, nullptr);
    QPointer<TfPrepareGroopPool> alive(window);
    TDevicePathsTh* walk = PauseTheWalk(*window);
    ASSERT_NE(walk, nullptr) << IdentificationState();
    TSilentServer silent(share->Daemon());
    ASSERT_TRUE(silent.Stopped());
    ASSERT_TRUE(LetTheWalkWaitOnTheShare(*window, *walk)) << IdentificationState();

    TLoopAnswers loop;
    main->close();
    loop.Held();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(BoxTexts(), QStringList{QStringLiteral("Search for duplicates is still in progress\r\n\r\nPlease stop "
                                                     "it before quitting Sorvane.")});
    const qint64 stopped = loop.Elapsed();
    window->bCancel->click();
    const bool ended = Pump([&] { return !alive && main->ScanTabs()->GetCount(true) == 0; });
    const qint64 stoppedAfter = loop.Elapsed() - stopped;
    loop.Stop();
    std::printf("The window's longest wait: %lld ms; a stop took %lld ms\n", static_cast<long long>(loop.Longest()),
                static_cast<long long>(stoppedAfter));
    ASSERT_TRUE(ended) << IdentificationState();
    EXPECT_LT(stoppedAfter, identification::RootAnswerMs.load() / 2);
    EXPECT_LT(loop.Longest(), identification::RootAnswerMs.load() / 2);
    // The walk waits on alone; once the share answers it ends, and nothing of it is left.
    EXPECT_EQ(ThreadsLeftBehind(), 1);
    silent.Continue();
    EXPECT_TRUE(Pump([] { return ThreadsLeftBehind() == 0; }));
}

// A silent share mounted below a ticked folder, which the walk meets after the first look: it is
// named in a box of its own once its wait is over, and the rest of the folder is searched.
TEST(MainSearchSilentShare, OneBelowATickedFolderIsNamedAndTheRestSearched)
{
    RunSilentShareTest("MainSearch.DISABLED_ASilentShareBelowATickedFolderIsNamed");
}

TEST_F(MainSearch, DISABLED_ASilentShareBelowATickedFolderIsNamed)
{
    TTestDir data;
    OpenStore(data);
    if (HasFatalFailure()) return;
    QApplication::setQuitOnLastWindowClosed(false);
    TTestDir tree;
    fixtures::MakeTree(tree.Path(), {"top/a.txt:5", "top/b.txt:5", "top/share/", "served/x.txt:3", "served/y.txt:3"});
    const QString point = tree.File(QStringLiteral("top/share"));
    TBindfsFolder share(tree.File(QStringLiteral("served")), point);
    if (!share.Skip().isEmpty()) GTEST_SKIP() << share.Skip().toStdString();
    ASSERT_NE(TickFolder(*main, tree.File(QStringLiteral("top"))), nullptr);
    TScanConfig& config = main->ScanConfig();
    config.SetScanMode(0);
    config.UpdateScanConfig();
    main->Ticks = [this] { return Now += 90000; };

    TSilentServer silent(share.Daemon());
    ASSERT_TRUE(silent.Stopped());
    main->bStartClick(Qt::NoModifier);
    TScan* scan = nullptr;
    const bool ended = Pump([&] {
        scan = main->ScanTabs()->GetCount(true) > 0 ? main->ScanTabs()->GetTab(0) : nullptr;
        return scan && scan->IsEnded(false) && !box.Calls.empty();
    });
    silent.Continue();
    ASSERT_TRUE(ended) << IdentificationState() << BoxTexts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(BoxTexts(), QStringList{SilentShareBox(point)});
    ASSERT_NE(scan->Page(), nullptr);
    EXPECT_EQ(scan->Page()->Grid().GetGroupListCount(), 1);
    EXPECT_EQ(scan->Page()->Grid().GetFilesReceived(), 2);
}

// The same share as the user meets it: the main window in front, Start, nothing touched. The box
// that names the share comes while the search's identification window is in front, and is still
// up, over the main window, once that window has gone with the search's end.
TEST(MainSearchSilentShare, ItsBoxOutlivesTheIdentificationWindow)
{
    RunSilentShareTest("MainSearch.DISABLED_TheBoxNamingASilentShareOutlivesTheIdentificationWindow");
}

TEST_F(MainSearch, DISABLED_TheBoxNamingASilentShareOutlivesTheIdentificationWindow)
{
    TTestDir data, tree;
    std::unique_ptr<TBindfsFolder> share;
    TickKeptAndShare(data, tree, share);
    if (share && !share->Skip().isEmpty()) GTEST_SKIP() << share->Skip().toStdString();
    if (HasFatalFailure()) return;
    // The real box, which the window's end answers no more than the user does.
    SetMsgDlgProvider(nullptr);
    main->show();
    main->activateWindow();
    ASSERT_TRUE(Pump([&] { return QApplication::activeWindow() == main.get(); }));

    const auto ended = [&] {
        TScan* scan = main->ScanTabs()->GetCount(true) > 0 ? main->ScanTabs()->GetTab(0) : nullptr;
        return scan && scan->IsEnded(false) && IdentificationState().empty();
    };
    // Looked at from the box's own loop, which holds the test's: the box, and how it is once the
    // search has ended and its identification window is gone; then answered.
    QPointer<TfMsgDlg> box;
    bool seen = false;
    struct TAtTheEnd {
        QString Text;
        QWidget* Owner = nullptr;
        bool Visible = false;
    };
    std::optional<TAtTheEnd> atTheEnd;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TfMsgDlg*>(widget); dialog && !seen) {
                box = dialog;
                seen = true;
            }
        if (!box || !ended()) return;
        atTheEnd = TAtTheEnd{box->lMessage->text(), box->parentWidget(), box->isVisible()};
        look.stop();
        box->done(mrOk);
    });
    look.start();

    TSilentServer silent(share->Daemon());
    ASSERT_TRUE(silent.Stopped());
    main->bStartClick(Qt::NoModifier);
    ASSERT_EQ(main->SearchCount(), 1);
    ASSERT_TRUE(Pump([&] { return seen && !box && ended(); })) << IdentificationState();
    silent.Continue();
    ASSERT_TRUE(atTheEnd.has_value()) << "the box went with the identification window";
    EXPECT_EQ(atTheEnd->Owner, main.get());
    EXPECT_TRUE(atTheEnd->Visible);
    // As the box shows it, its lines broken by "\n".
    EXPECT_EQ(atTheEnd->Text, SilentShareBox(tree.File(QStringLiteral("share"))).replace(QStringLiteral("\r\n"),
                                                                                         QStringLiteral("\n")));
}

TEST_F(MainSearch, ASearchStartedFromTheWindowEndsWithItsGroupsInItsGrid)
{
    TTestDir data;
    OpenStore(data);
    if (HasFatalFailure()) return;
    // The identification window shows itself after a second; the main window is not shown here,
    // so that window's closing must not end the run.
    QApplication::setQuitOnLastWindowClosed(false);

    TTestDir tree;
    fixtures::MakeTree(tree.Path(), {"a.txt:5", "sub/a.txt:5", "c.txt:7", "sub/d.txt:7", "e.txt:9"});
    // Reached from its volume in the folder tree and ticked.
    TTreeExNode* node = TickFolder(*main, tree.Path());
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetCheckState(), tecChecked);

    TScanConfig& config = main->ScanConfig();
    config.SetScanMode(0);
    config.UpdateScanConfig();
    ASSERT_TRUE(config.bStart->isEnabled());
    main->Pages().leSleepModeThresholdDuration->setText(QStringLiteral("1"));
    // Each look at the clock is a minute and a half later.
    main->Ticks = [this] { return Now += 90000; };
    config.bStart->click();
    ASSERT_EQ(main->SearchCount(), 1);
    TScan* scan = nullptr;
    ASSERT_TRUE(Pump([&] {
        scan = main->ScanTabs()->GetCount(true) > 0 ? main->ScanTabs()->GetTab(0) : nullptr;
        return scan && scan->IsEnded(false);
    }, 60000)) << main->ScanTabs()->GetCount(true) << " " << (scan ? int(scan->GetStatus()) : -1) << " "
        << BoxTexts().join("|").toStdString() << " page " << (scan && scan->Page()) << " shown "
        << (main->pcMain->currentWidget() == main->tsScanResult) << " files " << (scan ? scan->FilesToScan() : -1)
        << " window " << IdentificationState();
    ASSERT_NE(scan->Page(), nullptr);
    EXPECT_EQ(scan->Page()->Grid().GetGroupListCount(), 2);
    EXPECT_EQ(scan->Page()->Grid().GetFilesReceived(), 4);
    EXPECT_EQ(main->pcMain->currentWidget(), main->tsScanResult);
    EXPECT_EQ(main->TaskbarProgress()->Last(), 100);
    EXPECT_FALSE(main->TimerRunning());
    EXPECT_TRUE(box.Calls.empty());
    // Ended normally, longer than the minute of the threshold: the count-down.
    ASSERT_NE(main->SleepForm(), nullptr);
    main->SleepForm()->bCancelClick();
    main.reset(); // frees the table store with the window
    Database = nullptr;
}

// Similar audio chosen alone: Start runs the audio pool over the folder, and the piece and its
// FLAC copy fill the grid as one group; another piece stays out.
TEST_F(MainSearch, ASimilarAudioSearchFillsTheGrid)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    // The window's settings here are not the program's defaults: FLAC needs FFmpeg allowed.
    const int32_t avc = settings::AudioAvc_F.load();
    settings::AudioAvc_F = 1;
    TGroupPoolMakers poolMakers;
    InitScanFileAudioUnit(poolMakers);
    main.reset();
    MakeMain(poolMakers);
    TTestDir data;
    OpenStore(data);
    if (HasFatalFailure()) return;
    QApplication::setQuitOnLastWindowClosed(false);

    TTestDir tree;
    TPiece piece;
    piece.Music = 25.0;
    TPiece other = piece;
    other.Seed = 5;
    ASSERT_EQ(avencode::EncodeAudio(tree.File(QStringLiteral("piece.wav")), {"wav", "pcm_s16le"}, piece.Make()), "");
    ASSERT_EQ(avencode::EncodeAudio(tree.File(QStringLiteral("piece.flac")), {"flac", "flac"}, piece.Make()), "");
    ASSERT_EQ(avencode::EncodeAudio(tree.File(QStringLiteral("other.wav")), {"wav", "pcm_s16le"}, other.Make()), "");
    TTreeExNode* node = TickFolder(*main, tree.Path());
    ASSERT_NE(node, nullptr);

    StartSimilarAudio(*main);
    if (HasFatalFailure()) return;
    ASSERT_EQ(main->SearchCount(), 1);
    TScan* scan = nullptr;
    ASSERT_TRUE(Pump([&] {
        scan = main->ScanTabs()->GetCount(true) > 0 ? main->ScanTabs()->GetTab(0) : nullptr;
        return scan && scan->IsEnded(false);
    }, 120000)) << BoxTexts().join("|").toStdString() << " window " << IdentificationState();
    ASSERT_NE(scan->Page(), nullptr);
    EXPECT_EQ(scan->Page()->Grid().GetGroupListCount(), 1);
    EXPECT_EQ(scan->Page()->Grid().GetFilesReceived(), 2);
    EXPECT_TRUE(box.Calls.empty()) << BoxTexts().join("|").toStdString();
    if (main->SleepForm()) main->SleepForm()->bCancelClick();
    main.reset();
    Database = nullptr;
    settings::AudioAvc_F = avc;
}

// The child of the next test: the window's own search of similar audio in crash mode, over the
// folder and settings the parent names, whose worker hangs in its reading of bad.wav until the
// parent kills the process.
TEST(MainSearchChild, DISABLED_AudioWorkerHangsInTheFileItReads)
{
    const QString folder = qEnvironmentVariable("SORVANE_TEST_FOLDER");
    ASSERT_FALSE(folder.isEmpty());
    SetLogs(std::make_shared<TLogs>(3, folder + QStringLiteral("/child-logs")));
    const TOwnLanguage language;
    TFakeMsgDlg box;
    QApplication::setQuitOnLastWindowClosed(false);
    const auto read = [](TAudioStreamInfo& info, const QString& path, const QString&, uint32_t*, bool) {
        if (!path.endsWith(QStringLiteral("/bad.wav"))) {
            info.Status = 99;
            return;
        }
        std::printf("READING %s\n", qPrintable(path));
        std::fflush(stdout);
        for (;;) pause();
    };
    TGroupPoolMakers poolMakers;
    poolMakers[3] = [read](TScan& scan, uint8_t type, const TDiskGroups& groups) {
        auto pool = std::make_unique<TScanFileAudio>(scan, type, groups);
        pool->BackEnds = TAudioBackEnds{read, {}, {}, read};
        return std::unique_ptr<IGroupPool>(std::move(pool));
    };
    TfMain main(nullptr, folder + QStringLiteral("/settings"), TMainStartup{.PoolMakers = poolMakers});
    OpenStoreIn(folder + QStringLiteral("/child-data"));
    if (HasFatalFailure()) return;
    main.Pages().cbCrashMode->setChecked(false);
    main.Pages().cbCrashMode->click();
    ASSERT_TRUE(main.CrashFiles()->GetCrashMode());
    // One worker: when it hangs in bad.wav, no other file is between its marker and its end.
    main.Pages().cbMaxThreads->setCurrentIndex(1);
    ASSERT_NE(TickFolder(main, folder + QStringLiteral("/tree")), nullptr);
    StartSimilarAudio(main);
    if (HasFatalFailure()) return;
    Pump([] { return false; }); // ends with the process, killed while it reads the file
    ADD_FAILURE() << "not killed while it read the file";
}

// Crash mode on, a search started as the window starts it, whose worker is killed with its
// process while it reads one file: the next run leaves that file out of its search and lists
// it on the settings page.
TEST_F(MainSearch, AFileThatKilledTheSearchIsLeftOutOfTheNextOne)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TTestDir folder;
    const QString tree = folder.File(QStringLiteral("tree"));
    QDir().mkpath(tree);
    TPiece piece;
    piece.Music = 25.0;
    for (const char* name : {"/piece.wav", "/copy.wav", "/bad.wav"})
        ASSERT_EQ(avencode::EncodeAudio(tree + QLatin1String(name), {"wav", "pcm_s16le"}, piece.Make()), "");
    const QString bad = tree + QStringLiteral("/bad.wav");
    // One window at a time, as one run of the program has: the fixture's goes.
    main.reset();
    {
        QProcess child;
        StartChildTest(child, QStringLiteral("MainSearchChild.DISABLED_AudioWorkerHangsInTheFileItReads"),
                       {QStringLiteral("SORVANE_TEST_FOLDER=") + folder.Path()});
        QByteArray said;
        while (!said.contains("READING") && child.waitForReadyRead(kHangMs)) said += child.readAll();
        ASSERT_TRUE(said.contains("READING " + bad.toUtf8())) << said.toStdString();
        child.kill();
        ASSERT_TRUE(child.waitForFinished(kHangMs));
    }
    const QString childSettings = folder.File(QStringLiteral("settings"));
    // bad.wav is marked. On a loaded machine another file may also have been under analysis
    // when the process went, and is marked as well: the next search leaves out what is marked.
    const QString marked = TCrashFiles(childSettings).GetListText();
    EXPECT_TRUE(marked.startsWith(bad + QStringLiteral("\r\n"))) << marked.toStdString();
    const int left = 3 - int(marked.count(QStringLiteral("\r\n")));

    // The next start of the program, on the settings the killed run left.
    const int32_t avc = settings::AudioAvc_F.load();
    settings::AudioAvc_F = 1;
    TGroupPoolMakers poolMakers;
    InitScanFileAudioUnit(poolMakers);
    main = std::make_unique<TfMain>(nullptr, childSettings, TMainStartup{.PoolMakers = poolMakers});
    main->DbOpenState = nullptr;
    TTestDir data;
    OpenStoreIn(data.Path());
    if (HasFatalFailure()) return;
    QApplication::setQuitOnLastWindowClosed(false);
    ASSERT_NE(TickFolder(*main, tree), nullptr);
    StartSimilarAudio(*main);
    if (HasFatalFailure()) return;
    TScan* scan = nullptr;
    ASSERT_TRUE(Pump([&] {
        scan = main->ScanTabs()->GetCount(true) > 0 ? main->ScanTabs()->GetTab(0) : nullptr;
        return scan && scan->IsEnded(false);
    })) << BoxTexts().join("|").toStdString() << " window " << IdentificationState();
    ASSERT_NE(scan->Page(), nullptr);
    // The two good copies make the group; the third, as like them, is not in it.
    EXPECT_EQ(scan->Page()->Grid().GetGroupListCount(), left == 2 ? 1 : 0) << marked.toStdString();
    EXPECT_EQ(scan->Page()->Grid().GetFilesReceived(), left == 2 ? 2 : 0) << marked.toStdString();
    main->Pages().bCrashFileBlackListRefresh->click();
    EXPECT_EQ(main->Pages().mCrashFiles->toPlainText(), QString(marked).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    if (main->SleepForm()) main->SleepForm()->bCancelClick();
    main.reset();
    Database = nullptr;
    settings::AudioAvc_F = avc;
}

// The bar of a similar-pictures search is drawn at its value from the first moment, before the
// timer's first tick too.
TEST_F(MainSearch, TheProgressBarIsDrawnAtItsValue)
{
    main->resize(1366, 768);
    main->show();
    // The theme's bar picture, as the theme hands it to the window; the run's own comes back after.
    const QImage runs = ScanPageTemplates()[TPageRef::imProgress].Picture;
    QPixmap bar(130, 14);
    bar.fill(QColor(0x1E, 0xB0, 0x1E));
    main->SetImage(TMainImage::imProgressRef, bar);
    {
        TProgressSearch search(*main);
        ASSERT_NE(search.Pool, nullptr);
        auto* page = dynamic_cast<TScanPage*>(search.Scan->Page());
        ASSERT_NE(page, nullptr);
        const TScanPage::TControls& c = page->Controls();
        const int bevel = c.pProgress->lineWidth();
        const int inner = c.pProgress->width() - 2 * bevel;
        ASSERT_GT(inner, 100);
        for (const int percent : {0, 50}) {
            search.Pool->Done = search.Pool->Total * percent / 100;
            // Before the timer's first tick too, the bar shows what the page last computed.
            if (percent != 0) {
                TMessage tick{WM_TimerTick, 0, 0};
                main->Dispatch(tick);
            }
            QCoreApplication::processEvents();
            EXPECT_NEAR(DrawnBarLength(c.pProgress->grab().toImage(), bevel, bar.toImage()), inner * percent / 100, 3)
                << percent << " %";
        }
    }
    ScanPageTemplates()[TPageRef::imProgress].Picture = runs;
}
