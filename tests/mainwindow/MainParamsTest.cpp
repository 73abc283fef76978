// The settings page's storage folder (picked, opened, emptied, and the folders it refuses to
// empty) and the proxy dialog.
#include "foundation/Crashfiles.h"
#include "foundation/Lang.h"
#include "foundation/LangFile.h"
#include "foundation/LibSpec.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainChecks.h"
#include "mainwindow/MainParams.h"
#include "mainwindow/Proxy.h"
#include "platform/FileManager.h"
#include "platform/FileName.h"
#include "scan/ForceSimilarity.h"
#include "settings/Settings.h"
#include "startup/InitExeSteps.h"
#include "tablestore/DBLiteDesc.h"
#include "support/EnvVar.h"
#include "support/FileManagerFake.h"
#include "support/LogCapture.h"
#include "support/FsFixtures.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/Patience.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"
#include "themes/Themes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QAction>
#include <QMenu>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using fixtures::Exists;
using fixtures::MakeTree;
using fixtures::Names;

// Gives the tests a folder that exists (trash) and a path that does not yet (outside). Tests that
// need something at outside make it themselves. The order of the members matters: trash and
// outside are built from dir, so dir must be declared before them, and box must be in place before
// a test calls code that shows a message.
class StorageFolder : public ::testing::Test {
protected:
    // The body runs after the member initialisers, so trash already holds its full path here.
    StorageFolder() { QDir().mkpath(trash); }

    TOwnLanguage language;
    TFakeMsgDlg box;
    TTestDir dir;
    const QString trash = dir.File(QStringLiteral("Moved"));
    const QString outside = dir.File(QStringLiteral("outside"));
};

// Start-up makes the storage folder when it is missing; one that cannot be made is logged and
// the start goes on with the text as it was.
TEST_F(StorageFolder, StartUpMakesAMissingFolderOrLogsWhyNot)
{
    // A plain file stands where one case needs a folder. Nothing can be made below a file,
    // whatever the rights of the user running the tests, so that case fails to create its folder
    // in a predictable way.
    MakeTree(dir.Path(), {QStringLiteral("file")});
    const struct {
        const char* Name;
        QString Text;
        TMakeStorageFolder Make;
        // Shown does two jobs: it is the text expected in the edit afterwards and the path looked
        // up on disk. For the relative case the lookup resolves against the working folder, which
        // is the place where nothing may appear.
        QString Shown;
        bool Exists;
        // A folder that is absent and one that could not be made are told apart here. With
        // TMakeStorageFolder::No the folder stays missing and no warning is logged, since no
        // attempt was made.
        bool Warned;
    } cases[] = {
        {"empty setting, first start", QString(), TMakeStorageFolder::Yes, GetMovedDir(), true, false},
        {"a missing folder two levels down", dir.File(QStringLiteral("new/store")), TMakeStorageFolder::Yes,
         dir.File(QStringLiteral("new/store")), true, false},
        {"below a file", dir.File(QStringLiteral("file/store")), TMakeStorageFolder::Yes,
         dir.File(QStringLiteral("file/store")), false, true},
        {"a relative text is never made below the working folder", QStringLiteral("relative-store"),
         TMakeStorageFolder::Yes, QStringLiteral("relative-store"), false, true},
        {"the first build makes nothing", dir.File(QStringLiteral("first/store")), TMakeStorageFolder::No,
         dir.File(QStringLiteral("first/store")), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh capture for each case keeps the count below to that case. Shared between cases,
        // the warning from "below a file" would be counted again for the relative text.
        TLogCapture log;
        QLineEdit eTrash(c.Text);
        PrepareWorkingDirectoryStep3(&eTrash, c.Make);
        EXPECT_EQ(eTrash.text(), c.Shown);
        EXPECT_EQ(QFileInfo(c.Shown).isDir(), c.Exists);
        // Counts the warnings that hold this phrase, so a warning logged twice fails as surely as
        // one left out.
        EXPECT_EQ(log.Of(QStringLiteral("Warning")).filter(QStringLiteral("Cannot create trash folder")).size(),
                  c.Warned ? 1 : 0);
    }
}

// Leaving the edit for anything but its "..." button checks the folder.
TEST_F(StorageFolder, LeavingTheEditRefusesAFolderThatDoesNotExist)
{
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    QLineEdit* eTrash = main.Pages().eTrash;
    const QString invalid = QStringLiteral("Incorrect path. Please enter a valid path.");
    eTrash->setText(trash);
    // The handler is called directly, so the test does not depend on the window having the
    // keyboard focus.
    main.lTrashExit();
    EXPECT_TRUE(box.Calls.empty());
    // A link that leads to a folder is accepted when the edit is left, although EmptyStorageFolder
    // refuses to empty one. The two checks have different rules and must not be merged without
    // care.
    ASSERT_TRUE(fixtures::Link(trash, dir.File(QStringLiteral("link"))));
    eTrash->setText(dir.File(QStringLiteral("link")));
    main.lTrashExit();
    EXPECT_TRUE(box.Calls.empty());
    // The second text is the bare name of a folder that does exist inside dir. It is still
    // refused, so a name without its full path is not looked up beside the test's other folders.
    for (const QString& text : {dir.File(QStringLiteral("missing")), QStringLiteral("Moved")}) {
        eTrash->setText(text);
        main.lTrashExit();
    }
    // The calls were never cleared, so two in total means one warning for each bad text and none
    // from the two accepted folders before.
    ASSERT_EQ(box.Calls.size(), 2u);
    for (const auto& call : box.Calls) {
        EXPECT_EQ(call.Text, invalid);
        EXPECT_EQ(call.Kind, MsgDlgKind::Warning);
    }
}

TEST_F(StorageFolder, YesEmptiesItButKeepsReadOnlyFilesAndWhatLinksLeadTo)
{
    // The part after a colon is not in the file's name, as the checks on the names show. The tree
    // has a hidden file, nested folders and an empty folder, so emptying has to go down the levels
    // and remove folders as well as files.
    MakeTree(trash, {QStringLiteral("a.jpg:3"), QStringLiteral(".hidden:1"), QStringLiteral("ro.txt:2"),
                     QStringLiteral("tree/b/c.mp3:4"), QStringLiteral("tree/empty/")});
    MakeTree(outside, {QStringLiteral("kept.doc:5")});
    // On Unix the right to delete a file comes from its folder, not from the file's own mode. A
    // plain unlink would therefore remove this file despite 0444; it stays only if the emptying
    // looks at the mode itself.
    ASSERT_EQ(chmod(QFile::encodeName(trash + QStringLiteral("/ro.txt")).constData(), 0444), 0);
    // One link leads to a folder and one to a file, both outside the storage folder. The links
    // themselves must go, but following the first would delete kept.doc in outside.
    ASSERT_TRUE(fixtures::Link(outside, trash + QStringLiteral("/folderLink")));
    ASSERT_TRUE(fixtures::Link(outside + QStringLiteral("/kept.doc"), trash + QStringLiteral("/fileLink")));
    box.Answers = {mrYes};

    // Typed with a trailing slash and a dot: the question names the folder as resolved.
    EmptyStorageFolder(trash + QStringLiteral("/./"));

    // Only the read-only file is left, so both links and the tree folder are gone.
    EXPECT_EQ(Names(trash), QStringList{QStringLiteral("ro.txt")});
    EXPECT_EQ(Names(outside), QStringList{QStringLiteral("kept.doc")});
    ASSERT_EQ(box.Calls.size(), 2u);
    EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Question);
    // The canonical path also resolves links higher up, such as a temporary folder reached through
    // one. Comparing with trash as typed could fail on such a system.
    EXPECT_EQ(box.Calls[0].Text, TLang::GetText(10898) + QStringLiteral("\r\n\r\n") + QDir(trash).canonicalPath());
    EXPECT_EQ(box.Calls[1].Kind, MsgDlgKind::Information);
    // The closing message comes even though ro.txt was left behind, and it does not mention the
    // file.
    EXPECT_EQ(box.Calls[1].Text, QStringLiteral("Operation terminated."));
}

TEST_F(StorageFolder, AnyAnswerButYesTouchesNothing)
{
    MakeTree(trash, {QStringLiteral("a.jpg:3"), QStringLiteral("tree/b.png:1")});
    // The list and the queue are both reset for each answer, so the count of one below belongs to
    // that answer alone.
    for (const int32_t answer : {mrNo, mrCancel, mrNone}) {
        box.Calls.clear();
        box.Answers = {answer};
        EmptyStorageFolder(trash);
        EXPECT_EQ(Names(trash), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("tree")}));
        EXPECT_TRUE(Exists(trash + QStringLiteral("/tree/b.png")));
        // One call means the question and nothing after it: a declined question gives no closing
        // message, unlike a folder that is missing or one that was emptied.
        ASSERT_EQ(box.Calls.size(), 1u);
    }
}

TEST_F(StorageFolder, AMissingFolderIsReportedWithItsPathThenTheEnd)
{
    // This path is never created, and no answer is queued because no question is expected for it.
    const QString missing = dir.File(QStringLiteral("gone"));
    EmptyStorageFolder(missing);
    ASSERT_EQ(box.Calls.size(), 2u);
    EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Error);
    EXPECT_EQ(box.Calls[0].Text, QStringLiteral("Cannot find the storage folder \"%1\".").arg(missing));
    EXPECT_EQ(box.Calls[1].Text, QStringLiteral("Operation terminated."));
}

// Each refused folder holds a file that would have been lost; no question is asked, even a Yes
// waiting in the queue is never used.
TEST_F(StorageFolder, FoldersThatAreNotAStorageFolderOfTheirOwnAreRefused)
{
    // A home folder of the test's own, placed directly in dir, which makes dir.Path() the folder
    // above home that one of the cases needs.
    const QString home = dir.File(QStringLiteral("home"));
    MakeTree(home, {QStringLiteral("Documents/thesis.odt:9")});
    MakeTree(outside, {QStringLiteral("kept.doc:5")});
    const QString link = dir.File(QStringLiteral("link"));
    ASSERT_TRUE(fixtures::Link(outside, link));
    const QString data = GetAppDataDir();
    MakeTree(data, {QStringLiteral("Cache/marker:1")});
    // QDir::homePath() reads HOME on Unix, so from here on the temporary folder counts as home.
    // The variable has to be set before the cases run, or the two home cases would be ordinary
    // folders.
    TEnvVar homeVar("HOME", QFile::encodeName(home));

    struct TCase {
        const char* Name;
        QString Typed;
        // The file that must still exist after the call, given by its full path so that the check
        // does not depend on how the typed text was resolved.
        QString Kept;
    };
    const TCase cases[] = {
        {"empty text", QString(), home + QStringLiteral("/Documents/thesis.odt")},
        {"relative path", QStringLiteral("Documents"), home + QStringLiteral("/Documents/thesis.odt")},
        {"the root", QStringLiteral("/"), home + QStringLiteral("/Documents/thesis.odt")},
        {"the home folder", home, home + QStringLiteral("/Documents/thesis.odt")},
        {"above the home folder", dir.Path(), home + QStringLiteral("/Documents/thesis.odt")},
        {"a link to a folder", link, outside + QStringLiteral("/kept.doc")},
        {"a file", outside + QStringLiteral("/kept.doc"), outside + QStringLiteral("/kept.doc")},
        {"the data folder", data, data + QStringLiteral("/Cache/marker")},
        {"above the data folder", QFileInfo(data).path(), data + QStringLiteral("/Cache/marker")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        box.Calls.clear();
        // The queue is set anew for each case. If a question were asked by mistake it would get a
        // Yes, and the file in Kept would show the damage.
        box.Answers = {mrYes};
        EmptyStorageFolder(c.Typed);
        EXPECT_TRUE(Exists(c.Kept));
        // Exactly one box: a refusal ends without "Operation terminated.", whereas a missing
        // folder gives an error and then that message.
        ASSERT_EQ(box.Calls.size(), 1u);
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Error);
        EXPECT_TRUE(box.Calls[0].Text.contains(QStringLiteral("cannot be emptied"))) << box.Calls[0].Text.toStdString();
    }
}

// Records what the desktop is asked to open.
class TOpened : public QObject {
    Q_OBJECT
public:
    // Qt keeps one handler for each URL scheme in the whole process and calls it by the slot's
    // name. While this object lives, file URLs come here and no real file manager starts; the
    // destructor must undo it, or Qt would be left with a handler that is gone.
    TOpened() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~TOpened() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QByteArray> Urls;

public Q_SLOTS:
    // The encoded form is kept because it shows the exact bytes. Turned into display text, a byte
    // that is not valid UTF-8 could no longer be compared.
    void Open(const QUrl& url) { Urls << url.toEncoded(); }
};

TEST_F(StorageFolder, OpeningGivesTheFileManagerAUrlOfTheNamesBytes)
{
    TOpened opened;
    // The name holds the single byte E9, which is not valid UTF-8 on its own. It must come out as
    // %E9 and the space as %20, while & may stand in a path unescaped and stays.
    OpenStorageFolder(FileNameFromBytes(QByteArray("/tmp/caf\xe9 & co")));
    // An empty name opens nothing, which is why the list below has one URL after two calls.
    OpenStorageFolder(QString());
    ASSERT_EQ(opened.Urls.size(), 1);
    EXPECT_EQ(opened.Urls[0], QByteArray("file:///tmp/caf%E9%20&%20co"));
}

TEST_F(StorageFolder, ThePickerTakesOnlyAnEmptyFolder)
{
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    QLineEdit* eTrash = main.Pages().eTrash;
    eTrash->setText(trash);
    MakeTree(outside, {QStringLiteral("one.txt")});
    const QString empty = dir.File(QStringLiteral("empty"));
    QDir().mkpath(empty);

    QString offered;
    QString answer;
    // The replacement for the folder dialog captures both variables by reference. Setting answer
    // before a click therefore decides what the next pick returns, and offered tells which folder
    // the dialog would have started in.
    main.PickFolder = [&](const QString& start) {
        offered = start;
        return answer;
    };
    // This folder holds one file, so the pick is refused with a message and the edit keeps its old
    // text.
    answer = outside;
    main.btTrashClick();
    EXPECT_EQ(offered, trash);
    EXPECT_EQ(eTrash->text(), trash);
    ASSERT_EQ(box.Calls.size(), 1u);
    EXPECT_EQ(box.Calls[0].Text, QStringLiteral("The folder must be completely empty."));

    answer = QString(); // cancelled
    main.btTrashClick();
    EXPECT_EQ(eTrash->text(), trash);

    answer = empty;
    main.btTrashClick();
    EXPECT_EQ(eTrash->text(), empty);
    // Still the one box from the refused pick: neither cancelling nor taking an empty folder shows
    // a message.
    EXPECT_EQ(box.Calls.size(), 1u);

    // The empty button works on what the edit names.
    MakeTree(empty, {QStringLiteral("moved.jpg:2")});
    // The folder may hold files by now. It has to be empty when it is picked, not later.
    box.Answers = {mrYes};
    main.bTrashEmptyClick();
    EXPECT_TRUE(Names(empty).isEmpty());
}

// The cache copies and temporary files are kept while a search or a file job runs, and when
// the question is not answered Yes.
TEST_F(StorageFolder, TheCacheIsErasedOnlyWhenNothingRunsAndTheUserSaysYes)
{
    // Counts how often the start-up step that makes the Thumbnails folder is run. The step reports
    // 0 for success and 1 for failure.
    int created = 0;
    const TMainStartup startup{ProgramDisplayName(), [&] {
                                   ++created;
                                   return int32_t(QDir().mkpath(GetCacheDir(QStringLiteral("Thumbnails"))) ? 0 : 1);
                               }};
    TfMain main(nullptr, dir.File(QStringLiteral("settings")), startup);
    // Replaces the window's view of the database with a fixed "open", so the outcome of the cases
    // depends only on ScansState and the answer.
    main.DbOpenState = [] { return int32_t(TDBLiteDesc::osOpen); };
    const QString cached = GetCacheDir() + QStringLiteral("/ImageCopies/a.bmp");
    const QString temporary = GetAppTempDir() + QStringLiteral("/part.tmp");
    MakeTree(GetCacheDir(), {QStringLiteral("ImageCopies/a.bmp:4")});
    MakeTree(GetAppTempDir(), {QStringLiteral("part.tmp:2")});

    struct TCase {
        const char* Name;
        bool Busy;
        int32_t Answer;
        bool Erased;
    };
    // The order matters: the files are made once before the loop, so the case that erases them has
    // to come last. The two before it need them still there.
    const TCase cases[] = {
        {"a search or a job runs", true, mrYes, false},
        {"answered No", false, mrNo, false},
        {"answered Yes", false, mrYes, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        box.Calls.clear();
        box.Answers = {c.Answer};
        main.ScansState = [&] { return TScansState{c.Busy, c.Busy}; };
        // click() does nothing on a disabled button, so the box counted below also shows that the
        // button was enabled, even in the busy case.
        main.Pages().bCacheErase->click();
        EXPECT_EQ(Exists(cached), !c.Erased);
        EXPECT_EQ(Exists(temporary), !c.Erased);
        ASSERT_EQ(box.Calls.size(), 1u);
        // When busy, the user gets a warning in place of the question, so the queued Yes is not
        // used and the files stay.
        EXPECT_EQ(box.Calls[0].Kind, c.Busy ? MsgDlgKind::Warning : MsgDlgKind::Question);
    }
    // One run over the three cases: the two that erase nothing do not run the step, and the one
    // that erases makes the Thumbnails folder again, as the next check shows.
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(QFileInfo(GetCacheDir(QStringLiteral("Thumbnails"))).isDir());
    // The temporary folder itself must outlast the erase; only what was in it goes.
    EXPECT_TRUE(QFileInfo(GetAppTempDir()).isDir());
}

// A grid's file job started after its search ended disables the erase until it ends, unless a
// search or another job still runs then.
TEST_F(StorageFolder, TheCacheEraseButtonIsDisabledWhileAGridRunsAJob)
{
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    QPushButton* erase = main.Pages().bCacheErase;
    bool busy = false;
    // The first flag follows busy, which each case changes, while the second stays true
    // throughout. As the first case ends with the button enabled, the second flag alone does not
    // keep it disabled.
    main.ScansState = [&] { return TScansState{busy, true}; };
    ASSERT_TRUE(erase->isEnabled());
    struct TCase {
        const char* Name;
        bool BusyAtEnd;
        bool EnabledAtEnd;
    };
    const TCase cases[] = {{"nothing else runs", false, true}, {"a search or another job runs", true, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Puts the button in the same state before each case, so a case does not depend on how the
        // one before it ended.
        erase->setEnabled(true);
        main.GridJobStarted();
        EXPECT_FALSE(erase->isEnabled());
        // Set between start and end because the state is what counts at the moment the job ends.
        // With busy true the button stays disabled after GridJobEnded.
        busy = c.BusyAtEnd;
        main.GridJobEnded();
        EXPECT_EQ(erase->isEnabled(), c.EnabledAtEnd);
    }
    // The job notices concern the cache button only; the button that clears the crash list stays
    // usable.
    EXPECT_TRUE(main.Pages().bCrashFileBlackListClear->isEnabled());
}

// Builds a full main window for each test and works on its settings pages. The settings themselves
// are globals that outlive the window, so MoveAway changes them, the reset buttons act on them,
// and the destructor puts them back.
class SettingsResets : public ::testing::Test {
protected:
    SettingsResets()
    {
        // The list is replaced by two fixed names, so the tests do not depend on which themes are
        // installed.
        pages.cbThemes->clear();
        pages.cbThemes->addItems({QStringLiteral("Dark"), QStringLiteral("ZQM 8.x")});
    }
    // Runs while the window still exists, because members are destroyed after this body. Without
    // it, a value such as the changed proxy switch would carry over to the next test.
    ~SettingsResets() override { settings::SetDefaultSettings(true); }

    bool ExpertShown() const { return pages.pcParams->isTabVisible(pages.pcParams->indexOf(pages.tsParamsExpert)); }
    // Changes settings that have a control on the pages and some that are set directly, such as
    // ProxyON and NumStarts. A reset that only went through the controls would miss the second
    // kind. The 9 in NumStarts tells the two resets apart: one keeps it and the other makes it 0.
    void MoveAway()
    {
        pages.cbShowParamsExpert->setChecked(true);
        pages.cbAutoHideOnDel->setChecked(true);
        pages.cbShowHint->setChecked(false);
        pages.cbCrashMode->setChecked(true);
        pages.cbActivateLogs->setChecked(true);
        pages.cbUserDebugMode->setChecked(true);
        pages.eTrash->setText(QStringLiteral("/elsewhere"));
        pages.leArchivesSizeMax->setText(QStringLiteral("7"));
        pages.cbThemes->setCurrentIndex(0);
        settings::Theme = QStringLiteral("Dark");
        settings::ProxyON = 1;
        settings::NumStarts = 9;
    }
    // The check boxes and texts of the pages at their page defaults.
    void ExpectPageDefaults()
    {
        // Walks the page's own table of bindings, so a control added there is checked without a
        // change here. The casts rely on Kind: a Check entry must hold a QCheckBox, a Text or
        // Number entry a QLineEdit. Other kinds are passed over.
        for (const TPageBinding& b : pages.Bindings()) {
            if (b.Kind == TPageControl::Check) {
                EXPECT_EQ(static_cast<QCheckBox*>(b.Control)->isChecked(), b.Default != 0) << b.Name.toStdString();
            } else if (b.Kind == TPageControl::Text || b.Kind == TPageControl::Number) {
                EXPECT_EQ(static_cast<QLineEdit*>(b.Control)->text(), b.DefaultText) << b.Name.toStdString();
            }
        }
        EXPECT_FALSE(pages.cbCrashMode->isChecked());
        EXPECT_FALSE(pages.cbUserDebugMode->isChecked());
        // Log detail 2 and crash mode off follow from the boxes.
        EXPECT_EQ(GetLogs()->GetMask(), 0x37);
        EXPECT_FALSE(main.CrashFiles()->GetCrashMode());
        EXPECT_FALSE(ExpertShown());
        EXPECT_EQ(settings::ProxyON.load(), 0);
    }

    TOwnLanguage language;
    TFakeMsgDlg box;
    TLogCapture logs;
    TTestDir dir;
    // Declared after dir, whose path it uses, and before pages, which refers into it.
    TfMain main{nullptr, dir.File(QStringLiteral("settings"))};
    TSettingsPages& pages = main.Pages();
};

TEST_F(SettingsResets, TheExpertTabShowsOnlyWhileItsBoxIsCheckedAndBecomesThePageShown)
{
    EXPECT_FALSE(ExpertShown());
    // Another tab is made current first; otherwise the check that the expert tab becomes the page
    // shown could pass without a switch.
    pages.pcParams->setCurrentWidget(pages.tsParamsSearch);
    pages.cbShowParamsExpert->setChecked(true);
    EXPECT_TRUE(ExpertShown());
    EXPECT_EQ(pages.pcParams->currentWidget(), pages.tsParamsExpert);
    pages.cbShowParamsExpert->setChecked(false);
    EXPECT_FALSE(ExpertShown());
}

TEST_F(SettingsResets, TheGridsFillTheMetadataPanelWhileItsBoxIsChecked)
{
    // Read through the interface, so the test covers the answer given to callers that know the
    // window only as an IScanMainWindow.
    const IScanMainWindow& window = main;
    for (const bool checked : {false, true}) {
        pages.cbShowExif->setChecked(checked);
        EXPECT_EQ(window.ShowExifChecked(), checked);
    }
}

TEST_F(SettingsResets, TheDefaultConfigurationKeepsTheStartCounterAndAppliesTheDefaultTheme)
{
    MoveAway();
    pages.bParamsDefault->click();
    ExpectPageDefaults();
    // The main difference from the factory reset: the counter set by MoveAway survives.
    EXPECT_EQ(settings::NumStarts.load(), 9);
    EXPECT_EQ(pages.cbThemes->currentText(), QStringLiteral("ZQM 8.x"));
    // Checks the theme in force as well as the name in the list, since changing the list alone
    // would leave the window's look as it was.
    EXPECT_EQ(main.Theme()->Name, QStringLiteral("ZQM 8.x"));
    EXPECT_TRUE(box.Calls.empty());
}

TEST_F(SettingsResets, TheFactorySettingsAskFirstClearTheStartCounterAndKeepTheTheme)
{
    MoveAway();
    // The name of the theme in force, not the setting or the list entry, which MoveAway has set to
    // "Dark". It has to be the same after the reset.
    const QString theme = main.Theme()->Name;
    box.Answers = {mrNo};
    pages.bParamsDefaultLowLevel->click();
    EXPECT_TRUE(ExpertShown());
    EXPECT_EQ(pages.eTrash->text(), QStringLiteral("/elsewhere"));
    EXPECT_EQ(settings::NumStarts.load(), 9);
    // 0x77 is the mask while the log box is checked. After a No it must not have dropped to 0x37,
    // the value ExpectPageDefaults wants after a reset.
    EXPECT_EQ(GetLogs()->GetMask(), 0x77);
    EXPECT_TRUE(main.CrashFiles()->GetCrashMode());

    box.Answers = {mrYes};
    pages.bParamsDefaultLowLevel->click();
    // The calls run on from the first click, so index 1 is the question that was answered Yes.
    ASSERT_EQ(box.Calls.size(), 2u);
    EXPECT_EQ(box.Calls[1].Text, QStringLiteral("Do you really want to reinitialize all the parameters of Sorvane?"));
    ExpectPageDefaults();
    EXPECT_EQ(settings::NumStarts.load(), 0);
    EXPECT_EQ(pages.cbThemes->currentText(), QStringLiteral("Dark"));
    EXPECT_EQ(main.Theme()->Name, theme);
}

TEST_F(SettingsResets, TheCrashListAndTheForcedSimilaritiesAreClearedWhenPressed)
{
    const QString root = dir.File(QStringLiteral("settings"));
    {
        // A second object on the same folder marks a file behind the window's back and is gone
        // before the click. The window read its list when it opened, so the name can only appear
        // if the button reads the disk again.
        TCrashFiles other(root);
        other.MarkCrashed(QStringLiteral("/music/bad.flac"));
    }
    pages.bCrashFileBlackListRefresh->click();
    EXPECT_EQ(pages.mCrashFiles->toPlainText(), QStringLiteral("/music/bad.flac\n")); // one name a line
    pages.bCrashFileBlackListClear->click();
    EXPECT_TRUE(pages.mCrashFiles->toPlainText().isEmpty());
    // A new object reads the folder afresh, which shows that the stored list was cleared and not
    // just the text on the page.
    EXPECT_TRUE(TCrashFiles(root).GetListText().isEmpty());

    TPathHash a{}, b{};
    b[0] = 1;
    // Each object here lives for one statement only. What the next one finds has therefore gone
    // through the settings folder and not through shared memory.
    TForceSimilarity(true, root).Add(a, b);
    ASSERT_FALSE(TForceSimilarity(true, root).IsEmpty());
    pages.bClearForceSimilarityCache->click();
    EXPECT_TRUE(TForceSimilarity(true, root).IsEmpty());
}

TEST_F(SettingsResets, EditsAndTheHintBoxActAtOnce)
{
    pages.leCloudX0->setText(QStringLiteral("Vault"));
    pages.leCloudX1->setText(QStringLiteral("Drive 2"));
    pages.leDeleteCacheTooOld->setText(QStringLiteral("30"));
    EXPECT_EQ(settings::CloudCloudX0.Get(), QStringLiteral("Vault"));
    EXPECT_EQ(settings::CloudCloudX1.Get(), QStringLiteral("Drive 2"));
    EXPECT_EQ(settings::DeleteCacheTooOld.load(), 30);
    // An emptied edit leaves the last number in force: the setting stays 30 and does not become 0.
    pages.leDeleteCacheTooOld->clear();
    EXPECT_EQ(settings::DeleteCacheTooOld.load(), 30);

    // Unchecking leaves the tips as they are; checking restarts them, switched-off ones too.
    pages.cbShowHint->setChecked(true);
    // Set after the box is checked, because checking it restarts the tips and would overwrite the
    // -1.
    settings::TipOnStarting1 = -1;
    pages.cbShowHint->click();
    EXPECT_EQ(settings::TipOnStarting1.load(), -1);
    pages.cbShowHint->click();
    EXPECT_EQ(settings::TipOnStarting1.load(), 1);
    // The last click left 1, so -1 is put back to show that the second hint box restarts the tips
    // on its own.
    settings::TipOnStarting1 = -1;
    pages.cbShowCellHint->click();
    EXPECT_EQ(settings::TipOnStarting1.load(), 1);
}

TEST_F(SettingsResets, TheButtonsSitOnTheirPagesWithTheirTexts)
{
    // Must come before the checks, as it fills in the captions and hints. The spaces in the tab
    // texts are part of the expected captions.
    main.LoadFormTexts();
    EXPECT_EQ(pages.pcParamsExpert->tabText(pages.pcParamsExpert->indexOf(pages.tsParamsExpert0)), QStringLiteral(" Search and results    "));
    EXPECT_EQ(pages.pcParamsExpert->tabText(pages.pcParamsExpert->indexOf(pages.tsParamsExpert3)), QStringLiteral(" Network    "));
    struct TCase {
        QPushButton* Button;
        QWidget* Page;
        QString Caption;
        QString Hint;
    };
    const TCase cases[] = {
        {pages.bTrashOpenExplorer, pages.tsParamsGeneral, QStringLiteral("Open the storage folder"), QString()},
        {pages.bTrashEmpty, pages.tsParamsGeneral, QStringLiteral("Empty the storage folder"),
         QStringLiteral("Delete the files in the storage folder")},
        {pages.bCacheErase, pages.tsParamsAdvanced, QStringLiteral("Clear the cache"),
         QStringLiteral("Delete the statistical data for each file.\r\nIt will only be reconstructed with the next search.")},
        {pages.bParamsDefaultLowLevel, pages.tsParamsExpert0, QStringLiteral("Restore factory settings"), QString()},
        {pages.bProxy, pages.tsParamsExpert3, QStringLiteral("Proxy"), QStringLiteral("Configure a proxy")},
        // Below the tabs, on whichever tab is shown.
        {pages.bParamsDefault, main.sbParams->widget(), QStringLiteral("Restore default configuration"),
         QStringLiteral("Restore default configuration values ")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button->objectName().toStdString());
        // isAncestorOf accepts a button at a deeper level too, so it may sit in a group box on its
        // page.
        EXPECT_TRUE(c.Page->isAncestorOf(c.Button));
        EXPECT_EQ(c.Button->text(), c.Caption);
        EXPECT_EQ(c.Button->toolTip(), c.Hint);
    }
    EXPECT_FALSE(pages.pcParams->isAncestorOf(pages.bParamsDefault));
    EXPECT_TRUE(pages.tsParamsExpert0->isAncestorOf(pages.cbCrashMode));
}

TEST_F(SettingsResets, TheScrollBoxStopsEightPixelsAboveThePanelsFootWhenShownAndResized)
{
    main.resize(900, 700);
    main.show();
    // Sizes are only reliable once the window is on screen, so the test waits for that before it
    // switches to the settings page.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, kHangMs));
    main.pcMain->setCurrentWidget(main.tsParams);
    // A panel 600 high needs a scroll box 592 high and of equal width. The lower bound of 100
    // keeps out a panel that has not been laid out yet.
    const auto fitted = [&] {
        return main.pParams->height() > 100 && main.sbParams->height() == main.pParams->height() - 8 &&
               main.sbParams->width() == main.pParams->width();
    };
    EXPECT_TRUE(WaitWithEvents(fitted, kHangMs));
    const int before = main.pParams->height();
    main.resize(1000, 800);
    // The new height must exceed the old one as well. The old sizes already fit each other, so
    // without this the wait could end before the resize had any effect.
    EXPECT_TRUE(WaitWithEvents([&] { return main.pParams->height() > before && fitted(); }, kHangMs));
}

TEST(SettingsLanguage, APickedLanguageRewritesTheTextsAtOnceAndOneThatFailsIsUndone)
{
    TFakeMsgDlg box;
    TTestDir langs;
    // The three files differ only in entry 4, the language's name, and entry 10000, the text that
    // appears on the search tab.
    const auto write = [&](const char* file, const char* name, const char* search) {
        fixtures::Write(langs.File(QString::fromLatin1(file)),
                        WriteLangFile({{1, "<LANGUAGE>"}, {2, "<Sorvane>"}, {4, name}, {5, "8.001"}, {8, "1252"},
                                       {10, "9"}, {10000, search}}));
    };
    write("LangAAx32.lng", "Aish", "Search");
    write("LangBBx32.lng", "Bish", "Suche");
    write("LangCCx32.lng", "Cish", "Chercher");
    auto lang = std::make_shared<TLang>(langs.Path(), QString::fromLatin1(kProductMarkerText));
    ASSERT_TRUE(lang->SetSourceMode(LangSourceFromLocalResIfNotInDll));
    ASSERT_GE(lang->LoadDllByName(QStringLiteral("LangAAx32.lng")), 0);
    // The window takes its texts from the global language, so this has to be set before the window
    // is built.
    SetLang(lang);
    const QString savedLangDll = settings::LangDll.Get();
    TTestDir dir;
    {
        TfMain main(nullptr, dir.File(QStringLiteral("settings")));
        main.LoadFormTexts();
        const auto searchTab = [&] { return main.pcMain->tabText(main.pcMain->indexOf(main.tsScanConfig)); };
        ASSERT_EQ(main.cbLang->count(), 3);
        EXPECT_EQ(searchTab(), QStringLiteral(" Search "));

        main.cbLang->setCurrentIndex(1);
        main.cbLangChange();
        EXPECT_EQ(searchTab(), QStringLiteral(" Suche "));
        // The setting keeps the file's name without "x32.lng": LangBBx32.lng is stored as LangBB.
        EXPECT_EQ(settings::LangDll.Get(), QStringLiteral("LangBB"));
        EXPECT_EQ(main.cbLang->currentIndex(), 1);
        // The language already loaded: nothing is done.
        settings::LangDll = QStringLiteral("untouched");
        main.cbLangChange();
        EXPECT_EQ(settings::LangDll.Get(), QStringLiteral("untouched"));

        // Removed after the window has filled its list, so the third entry can still be chosen but
        // fails to load.
        QFile::remove(langs.File(QStringLiteral("LangCCx32.lng")));
        main.cbLang->setCurrentIndex(2);
        main.cbLangChange();
        ASSERT_EQ(box.Calls.size(), 1u);
        EXPECT_EQ(box.Calls[0].Text, QStringLiteral("Error in loading dll language."));
        // After the failure the list returns to the second entry, and the tab text and the loaded
        // index still agree with it.
        EXPECT_EQ(main.cbLang->currentIndex(), 1);
        EXPECT_EQ(searchTab(), QStringLiteral(" Suche "));
        EXPECT_EQ(lang->GetLoadedIndex(), 1);
    }
    // Done after the block above has ended, so the window is gone before the language it shows is
    // released.
    FreeLang();
    settings::LangDll = savedLangDll;
}

// Gives each test a log of its own in a folder whose name is awkward on purpose. The window's
// check boxes then act on this log through GetLogs().
class Diagnostics : public ::testing::Test {
protected:
    // Detail 0 at the start, so that a box that leaves the log alone shows.
    Diagnostics() { SetLogs(std::make_shared<TLogs>(0, logDir)); }
    ~Diagnostics() override
    {
        // The log is released before its files are removed. rmdir works only on an empty folder,
        // so both files have to go first; a file that was never written makes unlink fail, which
        // does no harm here.
        FreeLogs();
        // The temporary folder cannot remove a name that is not UTF-8: it goes by its bytes.
        const QByteArray folder = FileNameToBytes(logDir);
        for (const char* file : {"/Logs.dat", "/Logs.zip"}) ::unlink((folder + file).constData());
        ::rmdir(folder.constData());
    }
    static int32_t Mask() { return GetLogs()->GetMask(); }

    TOwnLanguage language;
    TFakeMsgDlg box;
    TTestDir dir;
    // The name has a byte that is not valid UTF-8, a space and a #. The menu test needs these to
    // show that each is escaped in the address.
    const QString logDir = dir.File(FileNameFromBytes(QByteArray("logs\xe9 #1")));
};

// Each box acts on its own change only; the boxes may then disagree with what is in force.
TEST_F(Diagnostics, EachBoxSetsWhatItNamesAndTheLastChangeDecides)
{
    // The values are used as indexes into boxes and expected below, so the order here and the
    // order in boxes must stay the same.
    enum TBox { Logs, Debug, Crash };
    struct TCase {
        const char* Name;
        std::vector<std::pair<TBox, bool>> Steps;
        int32_t Mask;
        bool CrashMode;
    };
    // The fifth case in steps: logs on gives 0x77, debug on keeps 0x77 and starts crash mode, logs
    // off lowers the mask to 0x37. Crash mode stays on, since the log box does not touch it.
    const TCase cases[] = {
        {"logs on", {{Logs, true}}, 0x77, false},
        {"logs on and off", {{Logs, true}, {Logs, false}}, 0x37, false},
        {"crash mode alone leaves the log", {{Crash, true}}, 0x00, true},
        {"debug on", {{Debug, true}}, 0x77, true},
        {"debug on, then logs off", {{Logs, true}, {Debug, true}, {Logs, false}}, 0x37, true},
        {"debug off beats a checked crash box", {{Crash, true}, {Debug, true}, {Debug, false}}, 0x37, false},
        {"crash box off after debug on", {{Debug, true}, {Crash, true}, {Crash, false}}, 0x77, false},
    };
    int run = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Brings the mask back to 0. Otherwise "crash mode alone leaves the log" would find the
        // mask of the case before and not 0x00.
        GetLogs()->SetLevel(0);
        // Crash mode is kept in the settings folder, so each case gets a new one and starts with
        // it off.
        TfMain main(nullptr, dir.File(QStringLiteral("settings%1").arg(run++)));
        TSettingsPages& pages = main.Pages();
        QCheckBox* const boxes[] = {pages.cbActivateLogs, pages.cbUserDebugMode, pages.cbCrashMode};
        bool expected[] = {false, false, false};
        for (const auto& [which, checked] : c.Steps) {
            // setChecked signals only when the state changes. Each step in the table is a real
            // change, so each one reaches the window's handler.
            boxes[which]->setChecked(checked);
            expected[which] = checked;
        }
        EXPECT_EQ(Mask(), c.Mask);
        EXPECT_EQ(main.CrashFiles()->GetCrashMode(), c.CrashMode);
        // Confirms that a box never moves another: checking debug starts crash mode, yet the crash
        // box stays unchecked.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(boxes[i]->isChecked(), expected[i]) << i;
    }
}

TEST_F(Diagnostics, UncheckingTheCrashBoxEndsTheDayOfCrashModeLeftByADeadRun)
{
    const QString root = dir.File(QStringLiteral("settings"));
    {
        TCrashFiles earlier(root);
    }
    // An end one hour ahead is still in force when the window opens, so the window has to start
    // with crash mode on and its box checked.
    SetCrashModeUntil(UnixNow() + 3600, root);
    TfMain main(nullptr, root);
    ASSERT_TRUE(main.Pages().cbCrashMode->isChecked());
    ASSERT_TRUE(main.CrashFiles()->GetCrashMode());

    main.Pages().cbCrashMode->setChecked(false);
    EXPECT_FALSE(main.CrashFiles()->GetCrashMode());
    // Zero means that no end time is stored. The new object on the next line stands for the next
    // start, which must not find crash mode again.
    EXPECT_EQ(GetCrashModeUntil(root), 0u);
    EXPECT_FALSE(TCrashFiles(root).GetCrashMode());
}

// Files an earlier run marked, one that crashed and one a dead run was analysing, are on the
// settings page as the window opens, before any "Read the list again".
TEST_F(Diagnostics, TheCrashListShowsTheMarkedFilesFromTheStart)
{
    const QString root = dir.File(QStringLiteral("settings"));
    {
        TCrashFiles earlier(root);
        earlier.MarkCrashed(QStringLiteral("/music/bad.flac"));
        // Begun and never ended, which is the trace left by a run that died while it was working
        // on the file.
        earlier.BeginFile(QStringLiteral("/films/dead.mkv"), true);
    }
    TfMain main(nullptr, root);
    // The film comes first although it was begun after the other file was marked.
    EXPECT_EQ(main.Pages().mCrashFiles->toPlainText(), QStringLiteral("/films/dead.mkv\n/music/bad.flac\n"));
}

TEST_F(Diagnostics, TheLogsMenuShowsLogsDatByTheBytesOfItsName)
{
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    main.LoadFormTexts();
    QAction* item = main.Pages().miOpenExplorerLogsDir;
    EXPECT_EQ(item->text(), QStringLiteral("Show the log file in the file manager"));
    EXPECT_EQ(main.Pages().pmLogs->actions(), QList<QAction*>{item});
    // Byte E9 becomes %E9, the space %20 and the # %23. Left as it is, the # would start the URL's
    // fragment and cut the name short.
    const QString folderUri = FileUriOfPath(dir.Path()) + QStringLiteral("/logs%E9%20%231");

    // No file manager on the bus: the log's folder opens.
    {
        BindFileManagerBus(QStringLiteral("none"));
        // Lives only in this block, because the URL handler is shared by the whole process. The
        // second TOpened below must not be registered while this one can still unregister it.
        TOpened opened;
        item->trigger();
        BindFileManagerBus(QString());
        EXPECT_EQ(opened.Urls, QList<QByteArray>{folderUri.toLatin1()});
    }

    TFileManagerBus bus;
    SORVANE_NEED_BUS(bus);
    ASSERT_TRUE(bus.Serve());
    BindFileManagerBus(QStringLiteral("client"));
    TOpened opened;
    item->trigger();
    BindFileManagerBus(QString());
    // With a file manager present, it gets the address of Logs.dat itself and not of its folder,
    // and the desktop is asked for nothing.
    const std::vector<TFakeFileManager::TCall> expected{
        {QStringLiteral("ShowItems"), {folderUri + QStringLiteral("/Logs.dat")}}};
    EXPECT_EQ(bus.Calls(), expected);
    EXPECT_TRUE(opened.Urls.isEmpty());
}

// Starts each test with the proxy on and five known values in the global settings, and puts
// neutral ones back afterwards so that later tests do not see them.
class ProxyDialog : public ::testing::Test {
protected:
    ProxyDialog() { Store(1, QStringLiteral("proxy.lan"), 3128, QStringLiteral("ann"), QStringLiteral("s3cret")); }
    ~ProxyDialog() override { Store(0, QString(), 8080, QString(), QString()); }
    static void Store(int on, const QString& host, int port, const QString& user, const QString& password)
    {
        settings::ProxyON = on;
        settings::ProxyHost = host;
        settings::ProxyPort = port;
        settings::ProxyUsername = user;
        settings::ProxyPassword = password;
    }
    // Takes the same arguments as Store, so a test can show that nothing changed by repeating what
    // the constructor stored.
    static void ExpectStored(int on, const QString& host, int port, const QString& user, const QString& password)
    {
        EXPECT_EQ(settings::ProxyON.load(), on);
        EXPECT_EQ(settings::ProxyHost.Get(), host);
        EXPECT_EQ(settings::ProxyPort.load(), port);
        EXPECT_EQ(settings::ProxyUsername.Get(), user);
        EXPECT_EQ(settings::ProxyPassword.Get(), password);
    }

    TOwnLanguage language;
    TFakeMsgDlg box;
};

TEST_F(ProxyDialog, ShowsTheSettingsWithTheEditsFollowingTheSwitchAndThePasswordMasked)
{
    // Switched off before the dialog is built, because the dialog reads the settings when it is
    // made.
    settings::ProxyON = 0;
    TfProxy proxy;
    EXPECT_EQ(proxy.windowTitle(), QStringLiteral("Configure a proxy"));
    EXPECT_FALSE(proxy.cbUseProxy->isChecked());
    EXPECT_EQ(proxy.leHost->text(), QStringLiteral("proxy.lan"));
    EXPECT_EQ(proxy.lePort->text(), QStringLiteral("3128"));
    EXPECT_EQ(proxy.leUsername->text(), QStringLiteral("ann"));
    EXPECT_EQ(proxy.lePassword->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(proxy.lePassword->echoMode(), QLineEdit::Password);
    for (QLineEdit* edit : {proxy.leHost, proxy.lePort, proxy.leUsername, proxy.lePassword}) {
        EXPECT_FALSE(edit->isEnabled());
        // The switch is turned on and off again for each edit, so each one is seen both disabled
        // and enabled.
        proxy.cbUseProxy->setChecked(true);
        EXPECT_TRUE(edit->isEnabled());
        proxy.cbUseProxy->setChecked(false);
    }
}

TEST_F(ProxyDialog, OkStoresAllFiveAndClosesCancelStoresNothing)
{
    {
        TfProxy proxy;
        proxy.cbUseProxy->setChecked(false);
        proxy.leHost->setText(QStringLiteral(" other "));
        // The highest port allowed, so the upper limit itself must be accepted.
        proxy.lePort->setText(QStringLiteral("65535"));
        proxy.lePassword->setText(QStringLiteral("new"));
        proxy.bCancel->click();
        EXPECT_EQ(proxy.result(), QDialog::Rejected);
        ExpectStored(1, QStringLiteral("proxy.lan"), 3128, QStringLiteral("ann"), QStringLiteral("s3cret"));
        // The same dialog is used after Cancel and still holds the edited texts. That shows Cancel
        // neither stored them nor put the old ones back.
        proxy.bOk->click();
        EXPECT_EQ(proxy.result(), QDialog::Accepted);
    }
    // Unchecked still stores the texts, untrimmed.
    ExpectStored(0, QStringLiteral(" other "), 65535, QStringLiteral("ann"), QStringLiteral("new"));
    EXPECT_TRUE(box.Calls.empty());
}

TEST_F(ProxyDialog, APortOutsideOneTo65535IsRefusedBeforeAnythingIsStored)
{
    // 0 and 65536 lie just outside the range. The larger ones would fit it again if cut to 16
    // bits, as 70000 becomes 4464 and 99999 becomes 34463, so the check has to be made on the full
    // number.
    for (const char* port : {"", "0", "65536", "70000", "99999"}) {
        SCOPED_TRACE(port);
        box.Calls.clear();
        TfProxy proxy;
        // The port is checked even when the proxy is being switched off.
        proxy.cbUseProxy->setChecked(false);
        proxy.leHost->setText(QStringLiteral("changed"));
        proxy.lePort->setText(QString::fromLatin1(port));
        proxy.leUsername->setText(QStringLiteral("bob"));
        proxy.bOk->click();
        EXPECT_NE(proxy.result(), QDialog::Accepted);
        ASSERT_EQ(box.Calls.size(), 1u);
        EXPECT_EQ(box.Calls[0].Text, QStringLiteral("The port must be a number from 1 to 65535."));
        // The host, the user name and the switch were changed too, and none of them is stored: the
        // port is checked before the first setting is written.
        ExpectStored(1, QStringLiteral("proxy.lan"), 3128, QStringLiteral("ann"), QStringLiteral("s3cret"));
    }
}

} // namespace

#include "MainParamsTest.moc"
