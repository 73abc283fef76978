// The main window's profiles at start-up, its keys, the full-screen cycle, the wheel over the
// folder box, the ribbon commands, and the file list under the tree: its painting and its popup.
#include "foundation/DialogColors.h"
#include "foundation/LibGenFormat.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainScanConfig.h"
#include "mainwindow/MainSettingsPages.h"
#include "mainwindow/Profiles.h"
#include "platform/FileManager.h"
#include "platform/FileName.h"
#include "platform/Registry.h"
#include "scan/ScanTabs.h"
#include "sources/forms/FilesGrid.h"
#include "sources/forms/TreeEx.h"
#include "sources/forms/TreeExWidgets.h"
#include "support/FileManagerFake.h"
#include "support/Contrast.h"
#include "support/FsFixtures.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/ShippedThemes.h"
#include "support/TempDir.h"
#include "support/UrlCatcher.h"
#include "tablestore/DBLiteDesc.h"
#include "support/Patience.h"
#include "support/WaitWithEvents.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <set>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

struct TMainRig {
    explicit TMainRig(const QString& root = QString()) : main(nullptr, root.isEmpty() ? dir.File("settings") : root)
    {
        main.Ticks = [this] { return Now; };
        main.KeyDown = [](int) { return false; };
        main.DbOpenState = [] { return int32_t(TDBLiteDesc::osFailed); };
    }
    ~TMainRig() { TTreeEx::SelectedNode = nullptr; }
    // A key released in a control of the window, as the keyboard sends it.
    void Release(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, quint32 scanCode = 0, QWidget* in = nullptr)
    {
        QKeyEvent event(QEvent::KeyRelease, key, modifiers, scanCode, 0, 0);
        QCoreApplication::sendEvent(in ? in : main.ScanConfig().cbFileName, &event);
    }
    // Profile "Alpha" stores a sensibility of 6; the controls are left at 1.
    void SaveAlphaAndLeave()
    {
        main.ScanConfig().tbSensibility->setValue(6);
        main.Profiles().SaveProfile(QStringLiteral("Alpha"));
        main.Profiles().FillProfilesMenu();
        main.ScanConfig().tbSensibility->setValue(1);
    }
    QString Checked()
    {
        const QAction* item = main.Profiles().GetCheckedProfileItem();
        return item ? item->text() : QString();
    }

    TTestDir dir;
    TOwnLanguage english;
    TfMain main;
    uint64_t Now = 100000;
};

QPixmap Filled(QSize size, QColor colour)
{
    QPixmap picture(size);
    picture.fill(colour);
    return picture;
}

const QString kDefaultItem = QStringLiteral("Default profile (*)   [Shift+0]");

} // namespace

TEST(MainKeys, EveryStartLoadsTheDefaultProfileAndTheFirstMakesIt)
{
    TTestDir dir;
    const QString root = dir.File(QStringLiteral("settings"));
    {
        TMainRig rig(root);
        TRegistry reg(root);
        ASSERT_TRUE(reg.OpenKeyByNames({QStringLiteral("Profiles"), QStringLiteral("__Default__")}, false));
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("ScanMode")), 1);
        EXPECT_EQ(reg.ReadInteger(QStringLiteral("tbSensibility")), 3);
        EXPECT_EQ(rig.Checked(), kDefaultItem);
        EXPECT_EQ(rig.main.ScanConfig().tbSensibility->value(), 3);
        // The user stores another configuration as the default profile.
        rig.main.ScanConfig().SetScanMode(2);
        rig.main.ScanConfig().sbVideos->setChecked(true);
        rig.main.ScanConfig().tbSensibility->setValue(5);
        rig.main.Profiles().SaveProfile(DefaultProfileDisplayName());
    }
    TMainRig rig(root);
    EXPECT_EQ(rig.main.ScanConfig().GetScanMode(), 2);
    EXPECT_TRUE(rig.main.ScanConfig().sbVideos->isChecked());
    EXPECT_EQ(rig.main.ScanConfig().tbSensibility->value(), 5);
    EXPECT_EQ(rig.Checked(), kDefaultItem);
}

TEST(MainKeys, F4StartsOnlyOnTheConfigurationPageWithTheClickGuard)
{
    TMainRig rig;
    TFakeMsgDlg boxes;
    struct TStep {
        const char* Name;
        bool ConfigPage;
        uint64_t Later; // ms since the step before
        size_t Boxes;   // the store's warning says Start was clicked
    };
    const TStep steps[] = {
        {"results page", false, 0, 0},
        {"configuration page", true, 0, 1},
        {"again within 1.5 s", true, 1000, 1},
        {"again after 1.5 s", true, 600, 2},
        {"results page after 1.5 s", false, 2000, 2},
    };
    for (const TStep& s : steps) {
        rig.Now += s.Later;
        rig.main.pcMain->setCurrentWidget(s.ConfigPage ? rig.main.tsScanConfig : rig.main.tsScanResult);
        rig.Release(Qt::Key_F4);
        EXPECT_EQ(boxes.Calls.size(), s.Boxes) << s.Name;
    }
}

// F4 and the Start button pass one gate: in every mode the key starts exactly when the button
// is enabled (a start reaches the store's check, whose warning the closed store gives).
TEST(MainKeys, F4AndStartAgreeInEveryMode)
{
    const struct {
        int Mode;
        bool SimilarVideos; // a pool for similar videos exists
        const char* Checked;
    } cases[] = {
        {0, false, ""},
        {0, false, "cbFileName"},
        {1, false, ""},
        {1, false, "sbImages"},
        {1, false, "sbVideos sbAudios"}, // no pools: the button is greyed
        {1, true, "sbVideos"},
        {2, false, ""},
        {2, false, "sbAudios"},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.Mode) + " " + c.Checked;
        TMainRig rig;
        TFakeMsgDlg boxes;
        TScanConfig& config = rig.main.ScanConfig();
        config.SimilarVideoAvailable = c.SimilarVideos;
        config.SimilarAudioAvailable = false;
        config.SetScanMode(c.Mode);
        QAbstractButton* const switches[] = {config.sbImages, config.sbVideos, config.sbAudios, config.cbFileName,
                                             config.cbAllFilesCRC};
        for (QAbstractButton* box : switches)
            box->setChecked(QString::fromLatin1(c.Checked).split(QLatin1Char(' ')).contains(box->objectName()));
        config.UpdateScanConfig();
        const bool enabled = config.bStart->isEnabled();
        rig.main.pcMain->setCurrentWidget(rig.main.tsScanConfig);
        rig.Release(Qt::Key_F4);
        EXPECT_EQ(boxes.Calls.size(), enabled ? 1u : 0u) << "F4 in " << name;
        // The button's own handler, as a click that reached it would run it.
        rig.Now += 2000;
        rig.main.bStartClick(Qt::NoModifier);
        EXPECT_EQ(boxes.Calls.size(), enabled ? 2u : 0u) << "Start in " << name;
    }
}

TEST(MainKeys, ShiftAndADigitLoadTheProfileAtThatPlace)
{
    TMainRig rig;
    TScanConfig& config = rig.main.ScanConfig();
    rig.SaveAlphaAndLeave();
    struct TStep {
        const char* Name;
        bool ConfigPage;
        int Key;
        quint32 ScanCode;
        int Sensibility;
        QString Checked;
    };
    const TStep steps[] = {
        {"Shift+3 with two profiles", true, Qt::Key_3, 0, 1, QString()},
        {"results page", false, Qt::Key_1, 0, 1, QString()},
        {"Shift+1", true, Qt::Key_1, 0, 6, QStringLiteral("Alpha   [Shift+1]")},
        {"Shift+0 by the key's place", true, Qt::Key_ParenRight, 19, 3, kDefaultItem},
        {"Shift+1 by the key's place", true, Qt::Key_Exclam, 10, 6, QStringLiteral("Alpha   [Shift+1]")},
    };
    for (const TStep& s : steps) {
        rig.main.pcMain->setCurrentWidget(s.ConfigPage ? rig.main.tsScanConfig : rig.main.tsScanResult);
        rig.Release(s.Key, Qt::ShiftModifier, s.ScanCode);
        EXPECT_EQ(config.tbSensibility->value(), s.Sensibility) << s.Name;
        EXPECT_EQ(rig.Checked(), s.Checked) << s.Name;
    }

    // Shift+P opens the manager once.
    rig.main.pcMain->setCurrentWidget(rig.main.tsScanConfig);
    rig.Release(Qt::Key_P, Qt::ShiftModifier);
    TfProfiles* manager = rig.main.Profiles().ProfilesForm();
    ASSERT_NE(manager, nullptr);
    rig.Release(Qt::Key_P, Qt::ShiftModifier);
    EXPECT_EQ(rig.main.Profiles().ProfilesForm(), manager);
    EXPECT_TRUE(rig.main.Profiles().ShowProfilesForm());
}

TEST(MainKeys, ShiftWithALetterOrADigitTypedIntoAFieldStaysText)
{
    TMainRig rig;
    TScanConfig& config = rig.main.ScanConfig();
    rig.SaveAlphaAndLeave();
    rig.main.pcMain->setCurrentWidget(rig.main.tsScanConfig);
    QWidget* field = config.cobFilenameWildcards;
    rig.main.show();
    rig.main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.main, kHangMs));
    config.pcConfig->setCurrentWidget(config.tsFilters);
    config.tsFilenameWildcards->setChecked(true);
    config.tsMinMaxFileDate->setChecked(true);
    field->setFocus();
    ASSERT_EQ(rig.main.focusWidget(), field);

    rig.Release(Qt::Key_P, Qt::ShiftModifier, 0, field);
    EXPECT_EQ(rig.main.Profiles().ProfilesForm(), nullptr);
    rig.Release(Qt::Key_1, Qt::ShiftModifier, 0, field);
    config.leDateFrom->setFocus();
    ASSERT_EQ(rig.main.focusWidget(), config.leDateFrom);
    rig.Release(Qt::Key_Exclam, Qt::ShiftModifier, 10, config.leDateFrom);
    EXPECT_EQ(config.tbSensibility->value(), 1);
    EXPECT_NE(rig.Checked(), QStringLiteral("Alpha   [Shift+1]"));
    // The function keys still reach the window from a field.
    const auto before = rig.main.WindowShow();
    rig.Release(Qt::Key_F11, Qt::NoModifier, 0, field);
    EXPECT_NE(rig.main.WindowShow(), before);
}

TEST(MainKeys, F11CyclesNormalMaximizedFullScreenAndTheRibbonFollowsItsBox)
{
    using TShow = IScanMainWindow::TWindowShow;
    for (const bool ribbon : {true, false}) {
        TMainRig rig;
        rig.main.show();
        rig.main.SetImage(TMainImage::imgRibbon, Filled(QSize(80, 20), Qt::blue));
        rig.main.Pages().cbRibbonVisible->setChecked(ribbon);
        struct TState {
            TShow Show;
            bool Sizeable;
            bool Ribbon;
        };
        const TState states[] = {{TShow::Maximized, true, false}, {TShow::Maximized, false, false}, {TShow::Normal, true, ribbon}};
        for (const TState& s : states) {
            rig.Release(Qt::Key_F11);
            EXPECT_EQ(rig.main.WindowShow(), s.Show) << ribbon;
            EXPECT_EQ(rig.main.HasSizeableBorder(), s.Sizeable) << ribbon;
            EXPECT_EQ(!rig.main.imgRibbon->isHidden(), s.Ribbon) << ribbon;
        }
    }

    // The box shows and hides the ribbon; a double click on the ribbon clears the box.
    TMainRig rig;
    rig.main.SetImage(TMainImage::imgRibbon, Filled(QSize(80, 20), Qt::blue));
    QCheckBox* box = rig.main.Pages().cbRibbonVisible;
    box->setChecked(false);
    EXPECT_TRUE(rig.main.imgRibbon->isHidden());
    box->setChecked(true);
    EXPECT_FALSE(rig.main.imgRibbon->isHidden());
    const QPointF at(5, 5);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, rig.main.imgRibbon->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(rig.main.imgRibbon, &twice);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(rig.main.imgRibbon->isHidden());
    // And so does the ribbon's popup command.
    box->setChecked(true);
    EXPECT_EQ(rig.main.miHideRibbon->text(), QStringLiteral("Hide the ribbon"));
    rig.main.miHideRibbon->trigger();
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(rig.main.imgRibbon->isHidden());
    // No build check fails here: the release-readiness label stays hidden and empty.
    EXPECT_TRUE(rig.main.lReady4Release->isHidden());
    EXPECT_EQ(rig.main.lReady4Release->text(), QString());
}

TEST(MainKeys, TheEmptyResultsPanelShowsWhileThereIsNoSearch)
{
    TMainRig rig;
    rig.main.show();
    for (const bool search : {false, true}) {
        if (search) rig.main.ScanTabs()->Add(nullptr, TScanParameters{}, TSearchCriteria{}, {});
        rig.main.pcMain->setCurrentWidget(rig.main.tsScanConfig);
        rig.main.pcMain->setCurrentWidget(rig.main.tsScanResult);
        EXPECT_EQ(rig.main.pScanEmptyLeft->isHidden(), search);
    }
}

TEST(MainKeys, AClickOnTheFolderBoxOutsideTheNodesClearsTheSelection)
{
    TMainRig rig;
    rig.main.resize(1200, 800);
    rig.main.show();
    QCoreApplication::processEvents();
    TTreeExNode* node = rig.main.FolderView()->SearchFilesNode;
    ASSERT_NE(node, nullptr);
    const auto press = [&](QWidget* on, QPoint at) {
        const QPointF where(at);
        QMouseEvent event(QEvent::MouseButtonPress, where, on->mapToGlobal(where), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(on, &event);
    };
    TTreeEx& tree = *rig.main.FolderTree();
    QWidget* canvas = tree.GetCanvas();
    QWidget* viewport = rig.main.sbDirs->viewport();
    const QRect caption = tree.CaptionRect(node);
    ASSERT_FALSE(caption.isEmpty());
    // Below the last node there is only the box.
    const QPoint below(viewport->width() / 2, viewport->height() - 2);
    ASSERT_EQ(tree.NodeAt(canvas->mapFrom(viewport, below)), nullptr);
    const struct {
        const char* Where;
        QWidget* On;
        QPoint At;
        bool Kept;
    } cases[] = {
        {"on the node's caption", canvas, caption.center(), true},
        {"on the node's box", canvas, tree.CheckBoxRect(node).center(), true},
        {"on its line, past the caption", canvas, QPoint(caption.right() + 20, caption.center().y()), false},
        {"below the nodes", canvas->geometry().contains(below) ? canvas : viewport,
         canvas->geometry().contains(below) ? canvas->mapFrom(viewport, below) : below, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Where);
        node->Select();
        ASSERT_EQ(TTreeEx::SelectedNode, node);
        press(c.On, c.At);
        EXPECT_EQ(TTreeEx::SelectedNode, c.Kept ? node : nullptr);
    }
}

TEST(MainKeys, TheWheelScrollsTheFolderBoxOneLineInsideItOnly)
{
    TMainRig rig;
    rig.main.resize(1200, 800);
    rig.main.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = rig.main.sbDirs->verticalScrollBar();
    const auto wheel = [&](QWidget* over, int delta) {
        bar->setRange(0, 1000);
        const QPointF at = QRectF(over->rect()).center();
        QWheelEvent event(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(over, &event);
    };
    bar->setRange(0, 1000);
    bar->setValue(100);
    const int line = bar->singleStep();
    struct TCase {
        const char* Name;
        QWidget* Over;
        int Delta;
        int Value;
    };
    const TCase cases[] = {
        {"down inside", rig.main.sbDirs->viewport(), -120, 100 + line},
        {"two notches up inside", rig.main.sbDirs->viewport(), 240, 100 - line},
        {"over the file list", rig.main.sgFiles->viewport(), -120, 100 - line},
    };
    for (const TCase& c : cases) {
        wheel(c.Over, c.Delta);
        EXPECT_EQ(bar->value(), c.Value) << c.Name;
    }
    // Strictly inside: the box's own edge is outside.
    const QPoint corner = rig.main.sbDirs->mapTo(&rig.main, QPoint(0, 0));
    EXPECT_FALSE(rig.main.FormMouseWheel(corner, true));
    EXPECT_TRUE(rig.main.FormMouseWheel(corner + QPoint(1, 1), true));
    // Behind the results page the box takes no turn: the results grid lies over its place.
    rig.main.pcMain->setCurrentWidget(rig.main.tsScanResult);
    QCoreApplication::processEvents();
    bar->setValue(100);
    EXPECT_FALSE(rig.main.FormMouseWheel(corner + QPoint(1, 1), true));
    EXPECT_EQ(bar->value(), 100);
}

TEST(MainKeys, F5RebuildsTheTreeAndKeepsTheSelectedNode)
{
    TMainRig rig;
    rig.main.SetFilesGridRowCount(4);
    for (int row = 1; row < 4; ++row) rig.main.SetFilesGridCell(0, row, QStringLiteral("f%1").arg(row));
    const QString header = rig.main.sgFiles->model()->headerData(0, Qt::Horizontal).toString();
    TTreeEx::SelectedNode = rig.main.FolderView()->SearchFilesNode;

    rig.main.pcMain->setCurrentWidget(rig.main.tsScanResult);
    rig.Release(Qt::Key_F5);
    EXPECT_EQ(rig.main.FilesGridRowCount(), 4) << "only on the configuration page";

    rig.main.pcMain->setCurrentWidget(rig.main.tsScanConfig);
    rig.Release(Qt::Key_F5, Qt::NoModifier, 0, rig.main.sgFiles);
    // The list shows what the node, selected again in the new tree, holds: nothing yet.
    EXPECT_EQ(rig.main.FilesGridRowCount(), 1);
    EXPECT_EQ(rig.main.sgFiles->model()->headerData(0, Qt::Horizontal).toString(), header);
    ASSERT_NE(rig.main.FolderView()->SearchFilesNode, nullptr);
    EXPECT_EQ(TTreeEx::SelectedNode, rig.main.FolderView()->SearchFilesNode);
}

TEST(MainKeys, TheFileListPaintsInTheTreeCaptionColours)
{
    const TColor saved[] = {ColorTreeExCaptionFont, ColorTreeExCaptionBack, ColorTreeExCaptionSelectedFont,
                            ColorTreeExCaptionSelectedBack};
    ColorTreeExCaptionFont = 0x000000;
    ColorTreeExCaptionBack = 0xF0F0F0;
    ColorTreeExCaptionSelectedFont = 0xFFFFFF;
    ColorTreeExCaptionSelectedBack = 0x804000;
    const QString longName = QStringLiteral("a very long file name that never fits its column.jpeg");
    const QFont font(QStringLiteral("DejaVu Sans"), 9);
    const QFontMetrics metrics(font);
    struct TCase {
        const char* Name;
        bool Header;
        bool Selected;
        TColor Back;
        TColor Font;
    };
    const TCase cases[] = {
        {"header", true, false, 0xF0F0F0, 0x000000},
        {"header, selected or not", true, true, 0xF0F0F0, 0x000000},
        {"row", false, false, 0xF0F0F0, 0x000000},
        {"selected row", false, true, 0x804000, 0xFFFFFF},
    };
    for (const TCase& c : cases) {
        QImage image(200, 30, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        {
            QPainter canvas(&image);
            sgFilesDrawCell(canvas, font, QRect(10, 5, 158, 18), longName, c.Header, c.Selected);
        }
        const QColor back = ColorToQColor(c.Back);
        EXPECT_EQ(image.pixelColor(11, 6), back) << c.Name;
        // Rows fill one pixel more at the bottom; the header keeps to its rectangle.
        EXPECT_EQ(image.pixelColor(11, 23), c.Header ? QColor(Qt::magenta) : back) << c.Name;
        // The text ends with the ellipsis within the column less 6 pixels, and nothing
        // reaches the last three.
        bool inked = false, beyond = false;
        for (int y = 5; y < 23; ++y) {
            for (int x = 10 + 158 - 30; x < 10 + 158 - 3; ++x) inked |= image.pixelColor(x, y) != back;
            for (int x = 10 + 158 - 3; x < 10 + 158; ++x) beyond |= image.pixelColor(x, y) != back;
        }
        EXPECT_TRUE(inked) << c.Name;
        EXPECT_FALSE(beyond) << c.Name;
    }
    const QString shown = FilesCellText(metrics, 158, longName);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(shown), 152);
    EXPECT_EQ(FilesCellText(metrics, 158, QStringLiteral("a.jpg")), QStringLiteral("a.jpg"));

    // The grid itself paints its header and its selected row so.
    {
        TMainRig rig;
        // The theme the window loaded set its own colours.
        ColorTreeExCaptionBack = 0xF0F0F0;
        ColorTreeExCaptionSelectedBack = 0x804000;
        rig.main.SetFilesGridRowCount(3);
        rig.main.SetFilesGridCell(0, 1, QStringLiteral("one"));
        rig.main.SetFilesGridCell(0, 2, QStringLiteral("two"));
        rig.main.sgFiles->resize(300, 200);
        rig.main.sgFiles->selectRow(1);
        const QImage grabbed = rig.main.sgFiles->grab().toImage();
        QHeaderView* header = rig.main.sgFiles->horizontalHeader();
        const QPoint inHeader = header->mapTo(rig.main.sgFiles, QPoint(1, header->height() / 2));
        EXPECT_EQ(grabbed.pixelColor(inHeader), ColorToQColor(0xF0F0F0));
        for (int row = 0; row < 2; ++row) {
            const QRect cell = rig.main.sgFiles->visualRect(rig.main.sgFiles->model()->index(row, 0));
            const QPoint at = rig.main.sgFiles->viewport()->mapTo(rig.main.sgFiles, QPoint(cell.left() + 1, cell.center().y()));
            EXPECT_EQ(grabbed.pixelColor(at), ColorToQColor(row == 1 ? 0x804000 : 0xF0F0F0)) << row;
        }
    }
    ColorTreeExCaptionFont = saved[0];
    ColorTreeExCaptionBack = saved[1];
    ColorTreeExCaptionSelectedFont = saved[2];
    ColorTreeExCaptionSelectedBack = saved[3];
}

TEST(MainKeys, TheFileListsCommandsReachTheDesktopWithTheNamesBytes)
{
    TFileManagerBus bus;
    SORVANE_NEED_BUS(bus);
    ASSERT_TRUE(bus.Serve());
    BindFileManagerBus(QStringLiteral("client"));
    TMainRig rig;
    TUrlCatcher urls;
    const QString odd = FileNameFromBytes("a b#%\xe9.txt");
    const QString oddUri = QStringLiteral("file:///data/a%20b%23%25%E9.txt");
    TTreeExNode* data =
        rig.main.FolderTree()->AddNode(rig.main.FolderView()->ComputerNode, tenFolder, QStringLiteral("data"),
                                       QStringLiteral("/data"), QString());
    // The grid filled as the folder view fills it: the names shown stand in for the bytes.
    const auto folderFile = [&] {
        rig.main.SetFilesGridFolder(std::make_shared<diskview::TGridFolder>(
            QStringLiteral("/data"), std::vector<diskview::TGridFile>{{odd}}, 0, nullptr));
    };
    const auto listedFile = [&] { rig.main.OnDropFiles({QStringLiteral("/data/") + odd}); };
    const auto anyRow = [&] {
        rig.main.SetFilesGridRowCount(2);
        rig.main.SetFilesGridCell(0, 1, odd);
    };
    struct TCase {
        const char* Name;
        TTreeExNode* Node;
        std::function<void()> Fill;
        QStringList Opened;
    };
    const TCase cases[] = {
        {"no node selected", nullptr, anyRow, {}},
        {"a folder's file", data, folderFile, {oddUri}},
        {"a file added to the search", rig.main.FolderView()->SearchFilesNode, listedFile, {oddUri}},
    };
    for (const TCase& c : cases) {
        TTreeEx::SelectedNode = c.Node;
        c.Fill();
        ASSERT_EQ(rig.main.FilesGridRowCount(), 2) << c.Name;
        rig.main.sgFiles->setCurrentIndex(rig.main.sgFiles->model()->index(0, 0));
        urls.Opened.clear();
        const size_t before = bus.Calls().size();
        rig.main.miFilesOpen->trigger();
        rig.main.miFilesExplorer->trigger();
        rig.main.miFilesProperties->trigger();
        EXPECT_EQ(urls.Opened, c.Opened) << c.Name;
        std::vector<TFakeFileManager::TCall> asked;
        if (!c.Opened.isEmpty())
            asked = {{QStringLiteral("ShowItems"), c.Opened}, {QStringLiteral("ShowItemProperties"), c.Opened}};
        const std::vector<TFakeFileManager::TCall> calls = bus.Calls();
        EXPECT_EQ(std::vector<TFakeFileManager::TCall>(calls.begin() + std::ptrdiff_t(before), calls.end()), asked)
            << c.Name;
    }
    TTreeEx::SelectedNode = nullptr;
    BindFileManagerBus(QString());
}

namespace {

// A stop of the Tab walk as it looks with the keyboard in it, and once the next key took it away.
struct TTabStop {
    QWidget* Widget;
    QImage Focused;
    QImage Away;
};

// Walks the window by Tab (Shift+Tab backwards) from the control with the focus round to it
// again; each stop is left by the next key, unless it is the page's only one. `atStop` may move
// the focus within the stop's group.
std::vector<TTabStop> TabWalk(bool forward, const std::function<void(QWidget*)>& atStop = {})
{
    std::vector<TTabStop> stops;
    for (int i = 0; i < 100; ++i) {
        QWidget* at = QApplication::focusWidget();
        if (!at || (!stops.empty() && at == stops.front().Widget)) break;
        if (atStop) atStop(at);
        at = QApplication::focusWidget();
        const QImage focused = at->grab().toImage();
        QTest::keyClick(at, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        const bool alone = QApplication::focusWidget() == at;
        if (alone) at->clearFocus();
        stops.push_back({at, focused, at->grab().toImage()});
        if (alone) {
            EXPECT_EQ(stops.size(), 1u) << at->objectName().toStdString() << " keeps the keyboard";
            break;
        }
    }
    return stops;
}

} // namespace

// ---- How a stop shows the keyboard, and where it stands on the page ----

namespace focusmark {

// The desktop's palette, light or dark, while the window is made and walked.
class TDesktop {
public:
    explicit TDesktop(bool dark)
    {
        if (dark) QApplication::setPalette(DarkDesktop());
    }
    ~TDesktop() { QApplication::setPalette(mLight); }
    TDesktop(const TDesktop&) = delete;
    TDesktop& operator=(const TDesktop&) = delete;

private:
    QPalette mLight = QApplication::palette();
};

// A mark seen: its pixels stand at least 3:1 against what lay there without it, as many as a
// frame round a 16-pixel square has.
constexpr double kLeastContrast = 3.0;
constexpr int kLeastPixels = 4 * 16;

int MarkPixels(const QImage& focused, const QImage& away)
{
    if (focused.size() != away.size()) return 0;
    int pixels = 0;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            if (Contrast(QColor(focused.pixel(x, y)), QColor(away.pixel(x, y))) >= kLeastContrast) ++pixels;
    return pixels;
}

void ExpectSeen(const QImage& focused, const QImage& away)
{
    EXPECT_GE(MarkPixels(focused, away), kLeastPixels) << "the focus mark hardly stands out";
}

// Where a control stands in its window.
QRect PlaceOf(const QWidget* w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// Each stop comes after the one before as the page reads: lower down, or beside it the way the
// page reads (the next control of a row, or the top of the next column).
void ExpectReadingOrder(const std::vector<TTabStop>& stops)
{
    for (size_t i = 1; i < stops.size(); ++i) {
        const QWidget* before = stops[i - 1].Widget;
        const QWidget* at = stops[i].Widget;
        const QRect was = PlaceOf(before);
        const QRect is = PlaceOf(at);
        const bool beside = at->isRightToLeft() ? is.right() <= was.left() : is.left() >= was.right();
        EXPECT_TRUE(beside || is.top() >= was.top())
            << at->objectName().toStdString() << " " << at->metaObject()->className() << " at " << is.x() << ","
            << is.y() << " comes after " << before->objectName().toStdString() << " at " << was.x() << "," << was.y();
    }
}

// The list of a folder without files, reached from the tree by Tab, shows it has the keys.
void ExpectEmptyListSeen(TfMain& main)
{
    TTestDir empty;
    TTreeExNode* node = main.FolderTree()->AddNode(main.FolderView()->ComputerNode, tenFolder,
                                                   QStringLiteral("empty"), empty.Path(), QString());
    main.pcMain->setCurrentIndex(0);
    node->Select();
    ASSERT_EQ(main.FilesGridRowCount(), 1);
    main.sbDirs->setFocus(Qt::TabFocusReason);
    QTest::keyClick(main.sbDirs, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), main.sgFiles);
    const QImage focused = main.sgFiles->grab().toImage();
    QTest::keyClick(main.sgFiles, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), main.sgFiles);
    ExpectSeen(focused, main.sgFiles->grab().toImage());
}

} // namespace focusmark

// With a folder of files selected, Tab walks the whole window from its first control round to
// it, and Shift+Tab back, light and dark: every stop is a control a reader names, each is left by
// the next key and shows that it has the keyboard by a mark that stands out 3:1 from what is
// around it, and the stops follow the page as it reads; the modes are one stop, chosen by the
// arrows as radio buttons are, and read as radio buttons with the chosen one checked. The list
// of a folder without files shows the keyboard too.
TEST(MainKeys, TabWalksEveryControlOfBothPagesAndEachShowsItsFocus)
{
    const TShippedThemes shipped;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark desktop" : "light desktop");
        const focusmark::TDesktop desktop(dark);
        TMainRig rig;
        TTestDir folder;
        for (const char* name : {"a.jpg", "b.jpg", "c.txt"}) fixtures::Write(folder.File(QString::fromLatin1(name)), "x");
        TTreeExNode* node = rig.main.FolderTree()->AddNode(rig.main.FolderView()->ComputerNode, tenFolder,
                                                           QStringLiteral("folder"), folder.Path(), QString());
        rig.main.show();
        rig.main.activateWindow();
        ASSERT_TRUE(WaitWithEvents([&] { return QTest::qWaitForWindowActive(&rig.main, 0); }));
        node->Select();
        ASSERT_TRUE(WaitWithEvents([&] { return rig.main.FilesGridRowCount() == 4; }));
        TScanConfig& config = rig.main.ScanConfig();
        config.SetScanMode(1);

        for (int page = 0; page < 2; ++page) {
            SCOPED_TRACE(page);
            rig.main.pcMain->setCurrentIndex(page);
            // The first control, reached by the keys.
            rig.main.pcMain->tabBar()->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), rig.main.pcMain->tabBar());
            int modesMet = 0;
            const auto chooseMode = [&](QWidget* at) {
                if (!dynamic_cast<TModeChoice*>(at)) return;
                ++modesMet;
                EXPECT_EQ(at, config.ModeChoices[config.GetScanMode()]) << "Tab reaches the chosen mode";
                // The arrows choose, as among radio buttons; the reader hears the chosen one checked.
                for (const auto& [key, mode] : {std::pair{Qt::Key_Up, 0}, std::pair{Qt::Key_Down, 1},
                                                std::pair{Qt::Key_Down, 2}, std::pair{Qt::Key_Up, 1}}) {
                    QTest::keyClick(QApplication::focusWidget(), key);
                    EXPECT_EQ(config.GetScanMode(), mode);
                    EXPECT_EQ(QApplication::focusWidget(), config.ModeChoices[mode]);
                    for (int i = 0; i < 3; ++i) {
                        QAccessibleInterface* choice = QAccessible::queryAccessibleInterface(config.ModeChoices[i]);
                        EXPECT_EQ(choice->role(), QAccessible::RadioButton);
                        EXPECT_EQ(bool(choice->state().checked), i == mode);
                    }
                }
            };
            const std::vector<TTabStop> stops = TabWalk(true, chooseMode);
            std::set<QWidget*> reached;
            for (size_t i = 0; i < stops.size(); ++i) {
                QWidget* at = stops[i].Widget;
                SCOPED_TRACE(at->objectName().toStdString() + " " + at->metaObject()->className());
                reached.insert(at);
                EXPECT_FALSE(QAccessible::queryAccessibleInterface(at)->text(QAccessible::Name).trimmed().isEmpty());
                // Away from the keyboard it looks otherwise, by a mark that stands out.
                EXPECT_NE(stops[i].Away, stops[i].Focused) << "no focus shown";
                focusmark::ExpectSeen(stops[i].Focused, stops[i].Away);
            }
            focusmark::ExpectReadingOrder(stops);
            EXPECT_EQ(modesMet, page == 0 ? 1 : 0);
            if (page == 0) {
                for (QWidget* control : std::initializer_list<QWidget*>{
                         config.ModeChoices[1], config.sbImages, config.tbSensibility, config.bStart, rig.main.sbDirs,
                         rig.main.sgFiles}) {
                    EXPECT_TRUE(reached.count(control)) << control->objectName().toStdString();
                }
            }
            // Back by Shift+Tab, the same stops.
            rig.main.pcMain->tabBar()->setFocus(Qt::TabFocusReason);
            std::set<QWidget*> back;
            for (const TTabStop& stop : TabWalk(false)) back.insert(stop.Widget);
            EXPECT_EQ(back, reached);
        }
        focusmark::ExpectEmptyListSeen(rig.main);
    }
}

// Right to left the page reads from the right: Tab walks its stops in that order too.
TEST(MainKeys, RightToLeftTabFollowsTheMirroredPage)
{
    TMainRig rig;
    rig.main.setLayoutDirection(Qt::RightToLeft);
    rig.main.show();
    rig.main.activateWindow();
    ASSERT_TRUE(WaitWithEvents([&] { return QTest::qWaitForWindowActive(&rig.main, 0); }));
    rig.main.ScanConfig().SetScanMode(1);
    rig.main.pcMain->setCurrentIndex(0);
    rig.main.pcMain->tabBar()->setFocus(Qt::TabFocusReason);
    const std::vector<TTabStop> stops = TabWalk(true);
    EXPECT_GT(stops.size(), 5u);
    focusmark::ExpectReadingOrder(stops);
}
