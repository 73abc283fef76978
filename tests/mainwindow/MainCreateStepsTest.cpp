/*
 * Checks, one test at a time, what the main window does while it is being created: the
 * configuration and system version checks, the default storage folder, the tables behind the debug
 * grids, the auto-hide switch, the form texts, the page layout and the date format. The first
 * three tests call free functions directly with prepared input. The others build a real window
 * over a settings path in a temporary folder and read its widgets back. That folder is declared
 * before the window, so it outlives it. Where translated wording is compared, the language object
 * is made before the text is produced.
 */
#include "foundation/ExceptionEx.h"
#include "foundation/LibSpec.h"
#include "foundation/SysInfo.h"
#include "grid/ScanGrid.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainChecks.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanHeadlessPage.h"
#include "scan/ScanTabs.h"
#include "startup/InitExeSteps.h"
#include "tablestore/DBLiteDesc.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <gtest/gtest.h>

#include <map>

namespace {

// A page whose grid counts the calls that lay its rows out again.
class TCountingPage final : public TSilentPage, public TSilentGrid {
public:
    // Page and grid are one object, so a layout call that reaches the grid through its page ends
    // up in the counter below.
    IScanGrid& Grid() override { return *this; }
    void UpdateDimensions() override { ++(*Layouts); }

    // Points at the test's own counter, shared by several pages. UpdateDimensions dereferences it
    // unchecked, so it is set before the page is handed to its scan.
    int* Layouts = nullptr;
};

} // namespace

// A map takes the place of the registry, and the whole memo text is compared, so an extra line
// fails a case as surely as a missing one.
TEST(MainCreateSteps, ConfigurationIssuesListTheDisturbingValues)
{
    const QString explorer = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer");
    // Ends in a backslash so that "Client" or "Server" can be appended directly to form the key.
    const QString tls = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\");
    using TValues = std::map<QString, uint32_t>; // key + "|" + value name
    const QString thumbsFix = QStringLiteral(
        "Registry: Set HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\DisableThumbnails=0 (REG_DWORD)");
    // The advice names the key from CurrentControlSet on, without the SYSTEM prefix that the
    // lookup key carries.
    const QString clientFix = QStringLiteral(
        "Registry: Set CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\Client\\DisabledByDefault=0 (REG_DWORD)");
    const QString serverFix = QStringLiteral(
        "Registry: Set CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\Server\\DisabledByDefault=0 (REG_DWORD)");
    // Values is what the lookup finds, Memo the expected lines. Each reported issue takes three
    // lines: the finding, the remedy and a blank one.
    struct TCase {
        const char* Name;
        int32_t Version;
        TValues Values;
        QStringList Memo;
    };
    // The second case also stores a network-folder value of 2 and a disabled TLS client, and
    // neither may add a line on the newest system. In the third, 5 counts as disabled just like 1,
    // while DisableThumbnails=0 stays silent. In the last, the server value is missing and that
    // alone is no issue.
    const TCase cases[] = {
        {"nothing stored", kWindows10Code, {}, {}},
        {"thumbnails off, newest system: no TLS check",
         kWindows10Code,
         {{explorer + "|DisableThumbnails", 1}, {explorer + "|DisableThumbnailsOnNetworkFolders", 2},
          {tls + "Client|DisabledByDefault", 1}},
         {"DisableThumbnails is set to 1!", thumbsFix, ""}},
        {"older system, TLS 1.2 off both ways",
         1024,
         {{tls + "Client|DisabledByDefault", 1}, {tls + "Server|DisabledByDefault", 5}, {explorer + "|DisableThumbnails", 0}},
         {"TLS 1.2 not activated!", clientFix, "", "TLS 1.2 not activated!", serverFix, ""}},
        {"older system, TLS 1.2 on", 1024, {{tls + "Client|DisabledByDefault", 0}}, {}},
    };
    for (const TCase& c : cases) {
        QPlainTextEdit memo;
        // The first argument is ignored, so the cases don't check which root is asked for. A value
        // that is not in the map comes back as nullopt, which differs from a stored 0.
        ConfigIssues(&memo, c.Version, [&c](const QString&, const QString& key, const QString& name) -> std::optional<uint32_t> {
            const auto found = c.Values.find(key + QLatin1Char('|') + name);
            if (found == c.Values.end()) return std::nullopt;
            return found->second;
        });
        // The blank last entry leaves a trailing newline: {"a", "b", ""} becomes "a\nb\n", which
        // is how the memo returns an empty last paragraph.
        const QString expected = c.Memo.isEmpty() ? QString() : c.Memo.join(QLatin1Char('\n'));
        EXPECT_EQ(memo.toPlainText(), expected) << c.Name;
    }
}

TEST(MainCreateSteps, OnlyAWorkstationOlderThanXpSp1IsRefused)
{
    TOwnLanguage english;
    struct TCase { int32_t Version; bool Server; bool Refused; };
    // 256 and 257 lie on either side of the limit. The same 256 passes once the server flag is
    // set, so the version alone does not decide.
    const TCase cases[] = {{256, false, true}, {256, true, false}, {257, false, false}, {kWindows10Code, false, false}};
    for (const TCase& c : cases) {
        // Both outcomes are checked: a call that returns must not have been marked Refused, and
        // one that throws must have been. An exception of another type escapes the loop and fails
        // the test.
        try {
            MinimalSystem(ProgramDisplayName(), c.Version, c.Server);
            EXPECT_FALSE(c.Refused) << c.Version;
        } catch (const ExceptionEx& e) {
            EXPECT_TRUE(c.Refused) << c.Version;
            EXPECT_EQ(e.Message, QStringLiteral("This version of windows is not supported by Sorvane."));
            EXPECT_EQ(e.Level, 4);
        }
    }
    // Called with the name alone, the check must accept the machine the tests run on.
    EXPECT_NO_THROW(MinimalSystem(ProgramDisplayName()));
}

TEST(MainCreateSteps, AnEmptyStorageFolderBecomesTheMovedFilesFolder)
{
    QLineEdit trash;
    // An empty edit is filled in, while the second call below must leave a path that is already
    // there untouched.
    PrepareWorkingDirectoryStep3(&trash);
    EXPECT_EQ(trash.text(), GetMovedDir());
    trash.setText(QStringLiteral("/srv/keep"));
    PrepareWorkingDirectoryStep3(&trash);
    EXPECT_EQ(trash.text(), QStringLiteral("/srv/keep"));
}

TEST(MainCreateSteps, DebugGridsAreBoundToTheTablesInOrder)
{
    TTestDir dir;
    // The store is assigned to the global before the window is constructed, because the binding
    // under test happens during that construction.
    Database = new TDBLiteDesc(dir.File(QStringLiteral("DB")), dir.File(QStringLiteral("DB_BCK")));
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    // Stops the test here if the store is gone, since the list below dereferences it for every
    // table.
    ASSERT_NE(Database, nullptr);
    const std::pair<TDBTable*, QTableWidget*> bound[] = {
        {Database->TA, main.sgDebugAdmin}, {Database->TF, main.sgDebugFiles}, {Database->TISH, main.sgDebugISH},
        {Database->TVSH, main.sgDebugVSH}, {Database->TASH, main.sgDebugASH}, {Database->TM, main.sgDebugMETA},
    };
    for (const auto& [table, grid] : bound) EXPECT_EQ(table->DisplayGrid, grid);
    // The window frees the store with its tables.
}

TEST(MainCreateSteps, TheAutoHideBoxLaysOutEveryGridAgain)
{
    TTestDir dir;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    int layouts = 0;
    std::vector<TScan*> scans;
    // Two searches get a counting page and a third gets none, so the switch also has to cope with
    // a search that has nothing to lay out.
    for (int i = 0; i < 2; ++i) {
        TScan* scan = main.ScanTabs()->Add(nullptr, TScanParameters{}, TSearchCriteria{}, {});
        auto page = std::make_unique<TCountingPage>();
        page->Layouts = &layouts;
        scan->BuildPage(std::move(page));
        scans.push_back(scan);
    }
    scans.push_back(main.ScanTabs()->Add(nullptr, TScanParameters{}, TSearchCriteria{}, {})); // no page yet
    // Captures the list by reference, so the search appended later is included in the next
    // reading: three values at first, then four.
    const auto switches = [&scans] {
        std::vector<bool> on;
        for (const TScan* scan : scans) on.push_back(scan->AutoHideOnDel.load());
        return on;
    };

    QCheckBox* box = main.Pages().cbAutoHideOnDel;
    // The box must start unchecked, because setting a check box to the state it already has emits
    // no toggle and nothing would be counted.
    ASSERT_FALSE(box->isChecked());
    EXPECT_EQ(switches(), std::vector<bool>(3, false));
    box->setChecked(true);
    EXPECT_EQ(switches(), std::vector<bool>(3, true));
    // One layout for each of the two pages. The third search takes the switch without adding to
    // the count.
    EXPECT_EQ(layouts, 2);
    // A search made while the box is checked starts with it.
    scans.push_back(main.ScanTabs()->Add(nullptr, TScanParameters{}, TSearchCriteria{}, {}));
    EXPECT_EQ(switches(), std::vector<bool>(4, true));
    box->setChecked(false);
    EXPECT_EQ(switches(), std::vector<bool>(4, false));
    // Two from checking and two from unchecking. Adding the fourth search in between laid out
    // neither page again.
    EXPECT_EQ(layouts, 4);
}

TEST(MainCreateSteps, FormTextsNameTheProgramAndLabelTheEdits)
{
    TTestDir dir;
    TOwnLanguage english;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")), {ProgramDisplayName()});
    main.LoadFormTexts();
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Sorvane    v8.001  x64"));
    // Before names the widget the label must have as its buddy. With nullptr only the text is
    // compared.
    struct TLabel { const char* Name; const char* Text; const char* Before; };
    const TLabel labels[] = {
        {"lLang", "Language", "cbLang"},
        {"lDateFormat", "Date format", "cbDateFormat"},
        {"leCsvSeparatorLabel", "CSV field delimiters", "leCsvSeparator"},
        {"leDateToLabel", "Max.", "leDateTo"},
        {"eTrashLabel", "Storage folder for moved duplicates", "eTrash"},
        {"leSleepModeThresholdDurationLabel", "Put in sleep mode after a long task is completed (minutes)",
         "leSleepModeThresholdDuration"},
        {"gbFilters", "Analyze files:", "tsFilenameWildcards"},
        {"imImageMetadataSameTime", "Time interval: 1 h", nullptr},
        {"imImageMetadataSameGPS", "Distance: 500 m", nullptr},
        {"lArchivesScanRegularArchives", ".7Z .TAR .XZ .WIM .ZIP .CB7 .CBT .CBZ ", "leArchivesSizeMax"},
        {"lArchivesScanUnalterableArchives", ".AR .ARJ .GZ .BZ2 .CAB .DMG .ISO .LZH .LZMA .MSI .RAR .CBR ",
         "cbArchivesScanArchivesUnalterable"},
    };
    for (const TLabel& l : labels) {
        auto* label = main.findChild<QLabel*>(QString::fromLatin1(l.Name));
        // Ends the test on a missing label, as the next lines dereference it.
        ASSERT_NE(label, nullptr) << l.Name;
        EXPECT_EQ(label->text(), QString::fromLatin1(l.Text));
        if (l.Before) {
            EXPECT_EQ(label->buddy(), main.findChild<QWidget*>(QString::fromLatin1(l.Before)));
        }
    }
    // Loading again rewrites the same labels rather than adding more.
    main.LoadFormTexts();
    // A second label created under the same object name would make this 2.
    EXPECT_EQ(main.findChildren<QLabel*>(QStringLiteral("lLang")).size(), 1);
    // The files table under the tree: named columns, a caption, no row numbers.
    EXPECT_EQ(main.sgFiles->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Modified on"));
    EXPECT_TRUE(main.sgFiles->verticalHeader()->isHidden());
    EXPECT_GE(main.spScanConfig->handleWidth(), 8);
    EXPECT_EQ(main.findChild<QLabel*>(QStringLiteral("lFilesCaption"))->text(),
              QStringLiteral("Files of the folder under the cursor"));
    main.SetFilesGridRowCount(3);
    // The arguments are column, then row, and this row number is one higher than the model's: row
    // 2 is read back below as model row 1.
    main.SetFilesGridCell(0, 2, QStringLiteral("b.txt"));
    EXPECT_EQ(main.FilesGridRowCount(), 3);
    EXPECT_EQ(main.sgFiles->model()->index(1, 0).data().toString(), QStringLiteral("b.txt"));
    EXPECT_EQ(main.pSelectDirs->text(), QStringLiteral("Check the files to analyze"));
    EXPECT_EQ(main.lVersionAppli->text(), QStringLiteral(" v8.001 (64 bits)"));
    // Only the beginning is compared, because the folder that follows depends on the machine.
    EXPECT_TRUE(main.Pages().cbActivateLogs->toolTip().startsWith(
        QStringLiteral("Only activate on request.\r\nThe logs are in the folder:\r\n")));
    // The search mode page: nothing the user chooses from is left blank.
    TScanConfig& config = main.ScanConfig();
    EXPECT_EQ(config.lModeFileX->text(), QStringLiteral("Search for identical files"));
    EXPECT_EQ(config.lModeMediaNotSimilarContent->text(), QStringLiteral("Sort media by criteria"));
    EXPECT_EQ(config.lImages->text(), QStringLiteral("\r\n  Image files\r\n"));
    EXPECT_EQ(config.bStart->text(), QStringLiteral("      Start"));
    EXPECT_EQ(config.bStart->toolTip(), QStringLiteral("Start a new\r\nduplicate search  [F4]"));
    // Guards the indexing below, which reads entries 0 to 6.
    ASSERT_EQ(config.SensibilityLabels.size(), 7);
    const char* const levels[] = {"Maximum", "Very high", "High", "Default", "Low", "Very low", "Minimum"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(config.SensibilityLabels[i]->text(), QString::fromLatin1(levels[i]));
    // The filters: each switch says what it filters, each inversion box what it does.
    EXPECT_EQ(config.tsFilenameWildcards->text(), QStringLiteral("having the file name:"));
    EXPECT_EQ(config.tsMinMaxFileDate->text(), QStringLiteral("having a date between:"));
    EXPECT_EQ(config.tsMinMaxFileSize->text(), QStringLiteral("having a size between:"));
    for (const QCheckBox* inverse : {config.cbFilenameWildcardsInv, config.cbMinMaxFileDateInv, config.cbMinMaxFileSizeInv})
        EXPECT_EQ(inverse->text(), QStringLiteral("Rev."));
    EXPECT_FALSE(config.bbDateFrom->text().isEmpty());
    // The scale labels follow their track bars.
    config.tbImageMetadataSameTime->setValue(6);
    // No texts are loaded again after this, so moving the bars alone must turn "1 h" into "15 min"
    // and "500 m" into "100 km".
    config.tbImageMetadataSameGPS->setValue(1);
    EXPECT_EQ(config.imImageMetadataSameTime->text(), QStringLiteral("Time interval: 15 min"));
    EXPECT_EQ(config.imImageMetadataSameGPS->text(), QStringLiteral("Distance: 100 km"));
    // "Same content" stays ticked in every mode; only the identical-files search compares bit for bit.
    for (const int mode : {0, 1, 2}) {
        config.SetScanMode(mode);
        config.UpdateScanConfig();
        // Mode 0 mentions only the bit-for-bit comparison, mode 1 mentions it together with
        // similarity, and mode 2 mentions neither.
        EXPECT_EQ(config.cbAllFilesCRC->toolTip().contains(QStringLiteral("bit-for-bit")), mode != 2) << mode;
        EXPECT_EQ(config.cbAllFilesCRC->toolTip().contains(QStringLiteral("similarity")), mode == 1) << mode;
    }
    // The two lowest levels share one tooltip.
    EXPECT_EQ(config.SensibilityLabels[6]->toolTip(), config.SensibilityLabels[5]->toolTip());
}

// The Filters page and the image criteria page at 1366 x 768: every caption shown, inside the
// window, with its text. The end-to-end run keeps their pictures as the program shows them.
TEST(MainCreateSteps, FiltersAndCriteriaPagesShowTheirCaptions)
{
    TTestDir dir;
    TOwnLanguage english;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    main.LoadFormTexts();
    main.resize(1366, 768);
    // Without this, isVisible() would be false for every widget, whatever page is selected.
    main.show();
    TScanConfig& config = main.ScanConfig();
    main.pcMain->setCurrentWidget(main.tsScanConfig);
    // An ASSERT inside the lambda leaves only the lambda, so the remaining captions are still
    // checked after a missing one.
    const auto captionShown = [&](const QWidget* widget, const QString& text, const char* what) {
        ASSERT_NE(widget, nullptr) << what;
        EXPECT_TRUE(widget->isVisible()) << what;
        // The widget's top-left corner is translated into window coordinates, and its full size
        // must then fit, so a caption cut off at an edge fails.
        EXPECT_TRUE(main.rect().contains(QRect(widget->mapTo(&main, QPoint(0, 0)), widget->size()))) << what;
        QString shown;
        // A widget that is neither label nor button leaves the text empty and fails the
        // comparison.
        if (auto* label = qobject_cast<const QLabel*>(widget)) shown = label->text();
        if (auto* button = qobject_cast<const QAbstractButton*>(widget)) shown = button->text();
        EXPECT_EQ(shown, text) << what;
    };
    config.pcConfig->setCurrentWidget(config.tsFilters);
    // Lets pending layout events run after the page change, so that positions are measured on the
    // page as it is laid out.
    QCoreApplication::processEvents();
    captionShown(main.findChild<QLabel*>(QStringLiteral("gbFilters")), QStringLiteral("Analyze files:"), "group");
    captionShown(config.tsFilenameWildcards, QStringLiteral("having the file name:"), "names");
    captionShown(config.tsMinMaxFileDate, QStringLiteral("having a date between:"), "dates");
    captionShown(config.tsMinMaxFileSize, QStringLiteral("having a size between:"), "sizes");
    captionShown(config.cbMinMaxFileSizeInv, QStringLiteral("Rev."), "inversion");
    captionShown(config.bbDateFrom, QStringLiteral("..."), "calendar");

    config.SetScanMode(1);
    config.UpdateScanConfig();
    config.pcConfig->setCurrentWidget(config.tsCriteria);
    // Both nested page controls have to be switched: a widget on a page that is not current counts
    // as hidden.
    config.pcCriteria->setCurrentWidget(config.tsImage);
    QCoreApplication::processEvents();
    captionShown(config.imImageMetadataSameTime, QStringLiteral("Time interval: 1 h"), "time scale");
    captionShown(config.imImageMetadataSameGPS, QStringLiteral("Distance: 500 m"), "place scale");

    config.pcConfig->setCurrentWidget(config.tsMode);
    QCoreApplication::processEvents();
    captionShown(config.SensibilityLabels[1], QStringLiteral("Very high"), "sensitivity");
    captionShown(config.SensibilityLabels[5], QStringLiteral("Very low"), "sensitivity");
}

TEST(MainCreateSteps, GridsPaintDatesInTheChosenFormat)
{
    TTestDir dir;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    // Taken once, before the format changes. The callable must therefore read the combo box at
    // each call and not keep an index from creation.
    const TGridServices& services = main.GridServices();
    ASSERT_TRUE(services.DateFormat);
    EXPECT_EQ(services.DateFormat(), main.Pages().cbDateFormat->currentIndex());
    // Whatever index the box starts with, at least two of these three steps are real changes.
    for (int index : {2, 1, 0}) {
        main.Pages().cbDateFormat->setCurrentIndex(index);
        EXPECT_EQ(services.DateFormat(), index);
    }
}
