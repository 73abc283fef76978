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
#include "tablestore/DBLiteDesc.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <map>

namespace {

// A page whose grid counts the calls that lay its rows out again.
class TCountingPage final : public TSilentPage, public TSilentGrid {
public:
    IScanGrid& Grid() override { return *this; }
    void UpdateDimensions() override { ++(*Layouts); }

    int* Layouts = nullptr;
};

} // namespace

TEST(MainCreateSteps, ConfigurationIssuesListTheDisturbingValues)
{
    const QString explorer = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer");
    const QString tls = QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\");
    using TValues = std::map<QString, uint32_t>; // key + "|" + value name
    const QString thumbsFix = QStringLiteral(
        "Registry: Set HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\DisableThumbnails=0 (REG_DWORD)");
    const QString clientFix = QStringLiteral(
        "Registry: Set CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\Client\\DisabledByDefault=0 (REG_DWORD)");
    const QString serverFix = QStringLiteral(
        "Registry: Set CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\Server\\DisabledByDefault=0 (REG_DWORD)");
    struct TCase {
        const char* Name;
        int32_t Version;
        TValues Values;
        QStringList Memo;
    };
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
        ConfigIssues(&memo, c.Version, [&c](const QString&, const QString& key, const QString& name) -> std::optional<uint32_t> {
            const auto found = c.Values.find(key + QLatin1Char('|') + name);
            if (found == c.Values.end()) return std::nullopt;
            return found->second;
        });
        const QString expected = c.Memo.isEmpty() ? QString() : c.Memo.join(QLatin1Char('\n'));
        EXPECT_EQ(memo.toPlainText(), expected) << c.Name;
    }
}

TEST(MainCreateSteps, OnlyAWorkstationOlderThanXpSp1IsRefused)
{
    TOwnLanguage english;
    struct TCase { int32_t Version; bool Server; bool Refused; };
    const TCase cases[] = {{256, false, true}, {256, true, false}, {257, false, false}, {kWindows10Code, false, false}};
    for (const TCase& c : cases) {
        try {
            MinimalSystem(c.Version, c.Server);
            EXPECT_FALSE(c.Refused) << c.Version;
        } catch (const ExceptionEx& e) {
            EXPECT_TRUE(c.Refused) << c.Version;
            EXPECT_EQ(e.Message, QStringLiteral("This version of windows is not supported by Sorvane."));
            EXPECT_EQ(e.Level, 4);
        }
    }
    EXPECT_NO_THROW(MinimalSystem());
}

TEST(MainCreateSteps, AnEmptyStorageFolderBecomesTheMovedFilesFolder)
{
    QLineEdit trash;
    PrepareWorkingDirectoryStep3(&trash);
    EXPECT_EQ(trash.text(), GetMovedDir());
    trash.setText(QStringLiteral("/srv/keep"));
    PrepareWorkingDirectoryStep3(&trash);
    EXPECT_EQ(trash.text(), QStringLiteral("/srv/keep"));
}

TEST(MainCreateSteps, DebugGridsAreBoundToTheTablesInOrder)
{
    TTestDir dir;
    Database = new TDBLiteDesc(dir.File(QStringLiteral("DB")), dir.File(QStringLiteral("DB_BCK")));
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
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
    for (int i = 0; i < 2; ++i) {
        TScan* scan = main.ScanTabs()->Add(nullptr, TScanParameters{}, TSearchCriteria{}, {});
        auto page = std::make_unique<TCountingPage>();
        page->Layouts = &layouts;
        scan->BuildPage(std::move(page));
    }
    main.ScanTabs()->Add(nullptr, TScanParameters{}, TSearchCriteria{}, {}); // no page yet

    QCheckBox* box = main.Pages().cbAutoHideOnDel;
    ASSERT_FALSE(box->isChecked());
    box->setChecked(true);
    EXPECT_TRUE(GetAutoHideOnDel());
    EXPECT_EQ(layouts, 2);
    box->setChecked(false);
    EXPECT_FALSE(GetAutoHideOnDel());
    EXPECT_EQ(layouts, 4);
}

TEST(MainCreateSteps, FormTextsNameTheProgramAndLabelTheEdits)
{
    TTestDir dir;
    TOwnLanguage english;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    main.LoadFormTexts();
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Sorvane    v8.001  x32"));
    struct TLabel { const char* Name; const char* Text; const char* Before; };
    const TLabel labels[] = {
        {"lLang", "Language", "cbLang"},
        {"lDateFormat", "Date format", "cbDateFormat"},
        {"leCsvSeparatorLabel", "CSV field delimiters", "leCsvSeparator"},
        {"leDateToLabel", "Max.", "leDateTo"},
        {"lArchivesScanRegularArchives", ".7Z .TAR .XZ .WIM .ZIP .CB7 .CBT .CBZ ", "leArchivesSizeMax"},
        {"lArchivesScanUnalterableArchives", ".AR .ARJ .GZ .BZ2 .CAB .DMG .ISO .LZH .LZMA .MSI .RAR .CBR ",
         "cbArchivesScanArchivesUnalterable"},
    };
    for (const TLabel& l : labels) {
        auto* label = main.findChild<QLabel*>(QString::fromLatin1(l.Name));
        ASSERT_NE(label, nullptr) << l.Name;
        EXPECT_EQ(label->text(), QString::fromLatin1(l.Text));
        EXPECT_EQ(label->buddy(), main.findChild<QWidget*>(QString::fromLatin1(l.Before)));
    }
    // Loading again rewrites the same labels rather than adding more.
    main.LoadFormTexts();
    EXPECT_EQ(main.findChildren<QLabel*>(QStringLiteral("lLang")).size(), 1);
    EXPECT_EQ(main.sgFiles->item(0, 2)->text(), QStringLiteral("Modified on"));
    EXPECT_EQ(main.pSelectDirs->text(), QStringLiteral("Check the files to analyze"));
    EXPECT_EQ(main.lVersionAppli->text(), QStringLiteral(" v8.001 (32 bits)"));
    EXPECT_TRUE(main.Pages().cbActivateLogs->toolTip().startsWith(
        QStringLiteral("Only activate on request.\r\nThe logs are in the folder:\r\n")));
    // The search mode page: nothing the user chooses from is left blank.
    TScanConfig& config = main.ScanConfig();
    EXPECT_EQ(config.lModeFileX->text(), QStringLiteral("Search for identical files"));
    EXPECT_EQ(config.lModeMediaNotSimilarContent->text(), QStringLiteral("Sort media by criteria"));
    EXPECT_EQ(config.lImages->text(), QStringLiteral("\r\n  Image files\r\n"));
    EXPECT_EQ(config.bStart->text(), QStringLiteral("      Start"));
    EXPECT_EQ(config.bStart->toolTip(), QStringLiteral("Start a new\r\nduplicate search  [F4]"));
    ASSERT_EQ(config.SensibilityLabels.size(), 7);
    EXPECT_EQ(config.SensibilityLabels[0]->text(), QStringLiteral("Maximum"));
    EXPECT_EQ(config.SensibilityLabels[1]->text(), QString(10, QLatin1Char(' ')));
    EXPECT_EQ(config.SensibilityLabels[6]->toolTip(), config.SensibilityLabels[5]->toolTip());
}

TEST(MainCreateSteps, GridsPaintDatesInTheChosenFormat)
{
    TTestDir dir;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    EXPECT_EQ(GetGridDateFormat(), main.Pages().cbDateFormat->currentIndex());
    for (int index : {2, 1, 0}) {
        main.Pages().cbDateFormat->setCurrentIndex(index);
        EXPECT_EQ(GetGridDateFormat(), index);
    }
}
