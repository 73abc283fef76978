/*
 * Tests the main window from construction to shutdown, together with two helpers that work without
 * a window. The window is built on a temporary settings folder, with its outside effects replaced
 * by callbacks and a message box fake that the tests can inspect. Step counter, loaded-defaults
 * flag, free observer and logs are shared program state, so the first test sets them before
 * building the window and reads the log folder after the window is gone. The remaining tests feed
 * tables of cases to the thread list, the close query and the cache trimming.
 */
#include "foundation/LibGenDate.h"
#include "foundation/LibGenFile.h"
#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "mainwindow/Taskbarprogress.h"
#include "metadata/Thumbnail2Image.h"
#include "settings/Settings.h"
#include "startup/InitExe.h"
#include "support/FsFixtures.h"
#include "support/LogReader.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"

#include <QComboBox>
#include <QTabWidget>
#include <QTableWidget>
#include <gtest/gtest.h>

namespace {

// Collects the texts in index order, so one comparison checks content, order and length of the
// list.
QStringList Items(const QComboBox& combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
    return items;
}

} // namespace

// The window lives in an inner block because its destructor is part of what is tested: the order
// of release and the complete log can be checked only after that block ends.
TEST(MainLifeCycle, ConstructionContinuesTheStepCounterAndFreesInOrder)
{
    TTestDir dir;
    SetLogs(std::make_shared<TLogs>(3, dir.File(QStringLiteral("logs"))));
    // A step raises the counter before it logs its number, so starting from 12 the first entry is
    // Step 13 and the constructor's last is Step 21.
    StartupStepCounter = 12;
    settings::DefaultsLoaded = true;
    std::vector<std::string> freed;
    // The observer is static and this lambda refers to a local vector, so it has to be taken off
    // again before the test returns.
    TfMain::SetFreeObserver([&freed](const char* what) { freed.emplace_back(what); });
    {
        TfMain main(nullptr, dir.File(QStringLiteral("settings")));
        EXPECT_EQ(StartupStepCounter, 21); // the theme list counts one of its own
        EXPECT_FALSE(settings::DefaultsLoaded);
        ASSERT_NE(main.TaskbarProgress(), nullptr);
        EXPECT_EQ(main.TaskbarProgress()->Window(), main.Handle());
        EXPECT_NE(main.CrashFiles(), nullptr);
        EXPECT_NE(main.Thumbnail2Image(), nullptr); // the image workers' one
        EXPECT_NE(main.Theme(), nullptr);
        EXPECT_NE(main.DiskGroups(), nullptr);
        ASSERT_NE(main.FolderView(), nullptr);
        EXPECT_NE(main.FolderView()->ComputerNode, nullptr);
        EXPECT_NE(main.FolderView()->SearchFilesNode, nullptr);
        EXPECT_EQ(main.sgFiles->model()->rowCount(), 0); // the header row is the table's header
        EXPECT_EQ(main.pcMain->currentWidget(), main.tsScanConfig);
        EXPECT_FALSE(main.pcMain->isTabVisible(main.pcMain->indexOf(main.tsDebug)));
        // The first activation runs once: the update check's steps and the start tip's post.
        int tipPosts = 0;
        // Counts the post and reports success in one expression, as the count is already 1 or more
        // when it is compared.
        main.PostDelayed = [&](uint32_t, uintptr_t, int) { return ++tipPosts > 0; };
        settings::NumStarts = 1;
        main.FormActivate();
        // The second activation must add nothing: the tip count stays at 1 and the log has no Step
        // 24.
        main.FormActivate();
        EXPECT_EQ(tipPosts, 1);
        // Nothing may be released while the window is alive, so all entries compared below come
        // from its destruction.
        EXPECT_TRUE(freed.empty());
    }
    TfMain::SetFreeObserver(nullptr);
    // The whole vector is compared, so a missing, additional or repeated release fails the test
    // just as a changed order does.
    const std::vector<std::string> order{"folder watchers", "list of scans", "timer",       "file-type tables", "disk groups",
                                         "language",      "table store", "theme",            "FFmpeg libraries",
                                         "folder tree", "folder view",
                                         "taskbar progress", "crash markers"};
    EXPECT_EQ(freed, order);
    // The logs are released before their folder is read back.
    FreeLogs();

    const TLogContent log = ReadLogFolder(dir.File(QStringLiteral("logs")));
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    // Joining the records lets an entry be found wherever it stands; the checks below prove
    // presence, not order.
    const QString all = log.Records.join(QString());
    for (const char* entry : {"Fct:\"RegistryLoadStep2\"\r\nDesc: Begin Step 13", "Fct:\"RegistryLoadStep2\"\r\nDesc: End Step 13",
                              "Fct:\"MainCreate\"\r\nDesc: Begin Step 14", "Fct:\"MainCreate\"\r\nDesc: End Step 18",
                              "Desc: Crash files defense:Off", "Desc: Force similarity",
                              "Fct:\"PrepareWorkingDirectoryStep3\"\r\nDesc: Begin Step 15",
                              "Fct:\"PrepareLogsStep2\"\r\nDesc: Begin Step 20", "Desc: Computer",
                              "Desc: Thumbnail windows cache", "Fct:\"PrepareProfile\"\r\nDesc: End Step 21",
                              "Desc: Begin Step (All steps finished)", "Desc: Configuration Issues"})
        EXPECT_TRUE(all.contains(QString::fromLatin1(entry))) << entry << "\n" << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Fct:\"CheckNewVersion\"\r\nDesc: Begin Step 22")));
    EXPECT_TRUE(all.contains(QStringLiteral("Fct:\"StatNewZqmInstall\"\r\nDesc: End Step 23")));
    EXPECT_FALSE(all.contains(QStringLiteral("Begin Step 24")));
    EXPECT_TRUE(all.contains(QStringLiteral("No issues detected")));
}

// The list runs from 0 up to the smaller of processor count and setting: 4 processors with setting
// 24 end at 4, with setting 2 at 2.
TEST(MainLifeCycle, ThreadListGoesUpToProcessorsOrTheSetting)
{
    struct TCase { int Processors; int Setting; QStringList Items; };
    const TCase cases[] = {
        {4, 24, {"0", "1", "2", "3", "4"}},
        {4, 2, {"0", "1", "2"}},
        {1, 24, {"0", "1"}},
    };
    // One combo box serves all cases and starts with a foreign item, so each fill has to remove
    // what was there before.
    QComboBox combo;
    combo.addItem(QStringLiteral("stale"));
    for (const TCase& c : cases) {
        FillMaxThreads(&combo, c.Processors, c.Setting);
        EXPECT_EQ(Items(combo), c.Items) << c.Processors << " " << c.Setting;
    }
}

// A running search refuses the close with a plain notice, open results leave the decision to the
// user, and with neither the window closes without a box.
TEST(MainLifeCycle, ClosingAsksOnlyWhenResultsAreOpen)
{
    TTestDir dir;
    TOwnLanguage english;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    struct TCase {
        TScansState State;
        int32_t Answer;
        bool MayClose;
        int32_t Boxes;
        MsgDlgKind Kind;
        QString Text;
    };
    const QString busy = QStringLiteral("Search for duplicates is still in progress\r\n\r\nPlease stop it before quitting Sorvane.");
    const QString open = QStringLiteral("Results of the search for duplicates are still open.\r\n\r\nDo you really want to quit Sorvane?");
    // The first row answers Yes and is still refused, which shows that the answer has no influence
    // while a search is busy. In the last row no box appears, so its kind and text are not
    // compared.
    const TCase cases[] = {
        {{true, true}, mrYes, false, 1, MsgDlgKind::Information, busy},
        {{false, true}, mrNo, false, 1, MsgDlgKind::Question, open},
        {{false, true}, mrYes, true, 1, MsgDlgKind::Question, open},
        {{false, false}, mrNo, true, 0, MsgDlgKind::Question, {}},
    };
    for (const TCase& c : cases) {
        // A new fake for each case keeps the recorded calls of one case out of the next.
        TFakeMsgDlg box;
        box.DefaultAnswer = c.Answer;
        main.ScansState = [&c] { return c.State; };
        EXPECT_EQ(main.FormCloseQuery(), c.MayClose) << c.State.Busy << c.State.TabsOpen << c.Answer;
        // This stops the test on a wrong count, because the lines below index the first call.
        ASSERT_EQ(static_cast<int32_t>(box.Calls.size()), c.Boxes);
        if (c.Boxes == 0) continue;
        EXPECT_EQ(box.Calls[0].Kind, c.Kind);
        EXPECT_EQ(box.Calls[0].Text, c.Text);
        if (c.Kind == MsgDlgKind::Question) {
            EXPECT_EQ(box.Calls[0].Buttons, mbYesNo);
        }
    }
    // A refused close keeps the window.
    TFakeMsgDlg box;
    main.ScansState = [] { return TScansState{true, true}; };
    main.show();
    EXPECT_FALSE(main.close());
    EXPECT_TRUE(main.isVisible());
    main.ScansState = [] { return TScansState{}; };
}

// Files go when they are larger than the size limit or older than the age limit, subfolders
// included, while the video thumbnails and files directly in the cache root stay.
TEST(MainLifeCycle, ExitTrimRemovesBigAndOldFilesButNoVideoThumbnails)
{
    TTestDir dir;
    const QString cache = dir.Path();
    // The number after the colon is the file size. With a limit of 100, entry.bin at 101 is
    // removed and keep.bin at exactly 100 stays, so the limit itself is still allowed.
    fixtures::MakeTree(cache, {"THUMB/Image/small.jpg:10", "THUMB/Image/big.jpg:200", "THUMB/Image/old.jpg:10",
                               "THUMB/Image/sub/deep-big.jpg:150", "THUMB/Audio/a.jpg:10", "THUMB/Audio/old.jpg:10",
                               "THUMB/Video/big.jpg:500", "THUMB/Video/old.jpg:10", "ZIP/x/entry.bin:101",
                               "ZIP/keep.bin:100", "WPD/old.dat:1", "WPD/new.dat:1", "other.bin:999"});
    // One fixed time is used for both setting the file dates and trimming, so the ages do not
    // depend on how long the test runs.
    const FILETIME now = GetCurrentFileTime();
    const FILETIME threeHoursAgo = now - SecondsToFileTimeUnits(3 * 3600);
    const FILETIME oneHourAgo = now - SecondsToFileTimeUnits(3600);
    for (const char* old : {"THUMB/Image/old.jpg", "THUMB/Audio/old.jpg", "THUMB/Video/old.jpg", "WPD/old.dat"})
        ASSERT_EQ(SetFileDateTime(dir.File(QString::fromLatin1(old)), threeHoursAgo), 0);
    ASSERT_EQ(SetFileDateTime(dir.File(QStringLiteral("THUMB/Audio/a.jpg")), oneHourAgo), 0);

    // With an age limit of 2 hours, the files set back 3 hours are removed and a.jpg, set back 1
    // hour, is kept.
    TrimCachesAtExit(cache, 100, 2, now);
    struct TExpect { const char* File; bool Kept; };
    const TExpect after[] = {
        {"THUMB/Image/small.jpg", true},  {"THUMB/Image/big.jpg", false}, {"THUMB/Image/old.jpg", false},
        {"THUMB/Image/sub/deep-big.jpg", false}, {"THUMB/Audio/a.jpg", true}, {"THUMB/Audio/old.jpg", false},
        {"THUMB/Video/big.jpg", true},    {"THUMB/Video/old.jpg", true},  {"ZIP/x/entry.bin", false},
        {"ZIP/keep.bin", true},           {"WPD/old.dat", false},         {"WPD/new.dat", true},
        {"other.bin", true},
    };
    for (const TExpect& e : after) EXPECT_EQ(QFile::exists(dir.File(QString::fromLatin1(e.File))), e.Kept) << e.File;

    // No age given: by size only.
    fixtures::MakeTree(cache, {"WPD/ancient.dat:1"});
    ASSERT_EQ(SetFileDateTime(dir.File(QStringLiteral("WPD/ancient.dat")), threeHoursAgo), 0);
    // An age of 0 turns the age check off: the file is 3 hours old but has size 1, so it stays.
    TrimCachesAtExit(cache, 100, 0, now);
    EXPECT_TRUE(QFile::exists(dir.File(QStringLiteral("WPD/ancient.dat"))));
}
