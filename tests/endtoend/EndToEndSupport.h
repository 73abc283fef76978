#pragma once
// What the end-to-end runs share: pumping the loop, the shipped themes, a cell's texts, the
// similar mode chosen with clicks, the grid's groups.
#include "audiovideo/AVcodec.h"
#include "foundation/BuildInfo.h"
#include "foundation/Logs.h"
#include "foundation/forms/MsgDlgForm.h"
#include "grid/GridThreads.h"
#include "grid/ScanGrid.h"
#include "image/pools/ScanFileImage.h"
#include "mainwindow/Main.h"
#include "mainwindow/TickFolder.h"
#include "mainwindow/Tip.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "scan/ScanPageInfo.h"
#include "scan/ScanTabs.h"
#include "settings/Settings.h"
#include "sources/HeadlessSearch.h"
#include "support/EscapedExceptions.h"
#include "support/Patience.h"
#include "support/SourceDir.h"
#include "startup/InitExeSteps.h"
#include "tablestore/DBLiteDesc.h"
#if SORVANE_BUILD_NUMBER == 2
#include "export/ExportResults.h"
#endif

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalBlocker>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace endtoend {

// Where a run leaves its pictures: beside its results in the build folder, wherever it was started.
inline QString ShotPath(const QString& name) { return TestProgramDir() + '/' + name; }

// Slow random colour changes: a few random colours stretched smoothly.
inline QImage SmoothPicture(uint32_t seed, int width, int height)
{
    QRandomGenerator random(seed);
    QImage coarse(5, 4, QImage::Format_RGB888);
    for (int y = 0; y < coarse.height(); ++y)
        for (int x = 0; x < coarse.width(); ++x)
            coarse.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    return coarse.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}


inline bool Pump(const std::function<bool()>& done, int ms = kHangMs)
{
    return WaitRunning(done, ms, [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}

// The run's temporary folder, when this program is the given build (0 for any) on a real X
// server; empty, with a failure, otherwise.
inline QString RunRoot(int build)
{
    if (build != 0 && CurrentBuild().Number != build) {
        ADD_FAILURE() << "this is build " << CurrentBuild().Number << ", not " << build;
        return {};
    }
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        ADD_FAILURE() << "run it under xvfb-run";
        return {};
    }
    const QString root = qEnvironmentVariable("SORVANE_TEST_ROOT");
    if (root.isEmpty()) ADD_FAILURE() << "no SORVANE_TEST_ROOT";
    return root;
}

// The shipped themes where start-up would have unpacked them.
inline bool InstallThemes()
{
    const QString source = TestSourceDir() + QStringLiteral("/resources/themes");
    const QString target = GetThemesFolder();
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString copy = target + file.mid(source.size());
        if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(file, copy)) return false;
    }
    return true;
}

// The texts a repaint of the grid draws, each with where it begins, in drawing order.
inline std::vector<std::pair<QString, QPoint>> DrawnTexts(TScanDrawGrid& grid)
{
    std::vector<std::pair<QString, QPoint>> drawn;
    grid.SetTextHook([&](const QString& text, QPoint at, const QColor&) { drawn.emplace_back(text, at); });
    grid.viewport()->repaint();
    grid.SetTextHook(nullptr);
    return drawn;
}

// The texts a repaint of the grid draws inside one cell, in drawing order.
inline QStringList CellTexts(TScanDrawGrid& grid, int32_t col, int32_t row)
{
    const QRect cell = grid.GetCellRect(col, row);
    QStringList texts;
    for (const auto& [text, at] : DrawnTexts(grid))
        if (cell.contains(at)) texts << text;
    return texts;
}

// Whether a text the grid painted is the file's name, whole or cut short with an ellipsis.
inline bool PaintsName(const QString& text, const QString& name)
{
    const QChar ellipsis(0x2026);
    return text == name || (text.size() > 1 && text.endsWith(ellipsis) && name.startsWith(text.chopped(1)));
}

// Whether every file cell in the grid's view paints its file's name, no thumbnail of theirs on its
// way: the grid has painted, grown the rows its paint found too low for a cell's picture or icon
// (a cell paints no text till then: the row grows after that paint), and taken the thumbnails it
// asked for. Each call repaints the grid once.
inline bool CellsPainted(TScanDrawGrid& grid)
{
    if (!grid.isVisible()) return false;
    const std::vector<std::pair<QString, QPoint>> drawn = DrawnTexts(grid);
    const int32_t lastRow = std::min(grid.RowCount(), grid.TopRow() + std::max(grid.VisibleRowCount(), 1)) - 1;
    for (int32_t row = grid.TopRow(); row <= lastRow; ++row) {
        const int32_t lastCol = std::min(grid.ColCount(), grid.LeftCol() + std::max(grid.VisibleColCount(), 1)) - 1;
        for (int32_t col = grid.LeftCol(); col <= lastCol; ++col) {
            const TScanItem* item = grid.GetItemAt(col, row);
            if (!item || !item->GridState) continue;
            if (item->GridState->ThumbnailState.load() == ThumbRequested) return false;
            const QRect cell = grid.GetCellRect(col, row);
            if (std::none_of(drawn.begin(), drawn.end(), [&](const auto& text) {
                    return cell.contains(text.second) && PaintsName(text.first, *item->FileName);
                }))
                return false;
        }
    }
    return true;
}

// Waits, as long as only a hang takes, till the cells in the grid's view are painted.
inline bool WaitForCellsPainted(TScanDrawGrid& grid)
{
    return Pump([&] { return CellsPainted(grid); });
}

// The screen's picture beside the test's results, once the grid's cells are painted and every
// window has put its latest paint on the screen; false when either failed.
inline bool SaveScreenShot(TScanDrawGrid& grid, const QString& name)
{
    if (!WaitForCellsPainted(grid)) return false;
    // A repaint puts the window's picture on the screen at once; the grab asks the same server after it.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->repaint();
    return QGuiApplication::primaryScreen()->grabWindow(0).save(ShotPath(name), "PNG");
}

// Clicks Start and waits for the search, the first of the list of scans, to end; null when it
// did not within the time.
inline TScan* StartSearch(TfMain& main, int ms = kHangMs)
{
    QTest::mouseClick(main.ScanConfig().bStart, Qt::LeftButton);
    TScan* scan = nullptr;
    const bool ended = Pump([&] {
        scan = main.ScanTabs()->GetCount(true) > 0 ? main.ScanTabs()->GetTab(0) : nullptr;
        return scan && scan->IsEnded(false);
    }, ms);
    return ended ? scan : nullptr;
}

// What the program's main file hands its main window, the grids' exports included.
inline TMainStartup EndToEndStartup()
{
    TMainStartup startup{ProgramDisplayName(), &CreateAllCacheDirectories};
#if SORVANE_BUILD_NUMBER == 2
    startup.GridExports = &ResultExport();
#endif
    return startup;
}

// The main window over logs, a table store and settings below root, its searches getting the
// media pools, shown, with the folder ticked in its tree; null (with a failure) when a step
// failed. The caller keeps its language.
inline std::unique_ptr<TfMain> OpenMainWindow(const QString& root, const QString& folder,
                                              const TGroupPoolMakers& poolMakers = {})
{
    SetLogs(std::make_shared<TLogs>(3, root + QStringLiteral("/logs")));
    if (!OpenTableStore(root + QStringLiteral("/data")) || !InstallThemes()) {
        ADD_FAILURE() << "no table store or no themes";
        return nullptr;
    }
    TMainStartup startup = EndToEndStartup();
    startup.PoolMakers = poolMakers;
    auto main = std::make_unique<TfMain>(nullptr, root + QStringLiteral("/settings"), std::move(startup));
    main->show();
    if (!QTest::qWaitForWindowExposed(main.get(), kHangMs) || !TickFolder(*main, folder)) {
        ADD_FAILURE() << "the window was not shown or the folder not ticked";
        return nullptr;
    }
    return main;
}

// Frees the table store with the window, then the logs. A tip the window's own timers brought up
// (after the first duplicates, or a search's end, on a slow machine) goes with it: no test here
// is about it, and it would outlive the test.
inline void CloseMainWindow(std::unique_ptr<TfMain>& main)
{
    main.reset();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (dynamic_cast<TfTip*>(window)) delete window;
    Database = nullptr;
    FreeLogs();
}

// What the program's start-up brings to a picture search: the settings' defaults, the picture
// pool (into poolMakers) and the FFmpeg libraries. False when the libraries do not load.
inline bool StartLikeTheProgramForPictures(TGroupPoolMakers& poolMakers)
{
    settings::SetDefaultSettings(true);
    InitScanFileImageUnit(poolMakers);
    return !LoadAVcodecDlls(AvLibraries());
}

inline TScanDrawGrid* GridOf(TScan& scan)
{
    return scan.Page() ? dynamic_cast<TScanDrawGrid*>(&scan.Page()->Grid()) : nullptr;
}

// The identical mode chosen with a click, Start clicked and the search waited for, the page
// painted: the search's grid, or null (with a failure). scan (when given) gets the search.
inline TScanDrawGrid* SearchIdentical(TfMain& main, TScan** scan = nullptr)
{
    TScanConfig& config = main.ScanConfig();
    config.pcConfig->setCurrentWidget(config.tsMode);
    auto* identical = main.findChild<QLabel*>(QStringLiteral("lModeFileX"));
    if (!identical) {
        ADD_FAILURE() << "no identical mode";
        return nullptr;
    }
    QTest::mouseClick(identical, Qt::LeftButton);
    TScan* search = StartSearch(main);
    if (scan) *scan = search;
    TScanDrawGrid* grid = search ? GridOf(*search) : nullptr;
    if (!grid) ADD_FAILURE() << "the search did not end with a grid";
    else if (!WaitForCellsPainted(*grid)) ADD_FAILURE() << "the grid's cells were not painted";
    return grid;
}

using TNames = std::set<std::string>;

// The grid's groups by their files' names.
inline std::set<TNames> GridGroups(TScanDrawGrid& grid)
{
    std::set<TNames> groups;
    for (int32_t row = 1; row <= grid.GetGroupListCount(); ++row) {
        const TGroupItems* group = grid.GetGroupAtRow(row);
        if (!group) continue;
        TNames names;
        for (int32_t col = 1; col <= group->Count(); ++col)
            if (const TScanItem* item = grid.GetItemAt(col, row)) names.insert(item->FileName->toStdString());
        groups.insert(names);
    }
    return groups;
}

// Types a text into a line, a key event a character. QTest's keyClicks takes ASCII alone, and a
// path may hold any character. A control character (a line feed or a tab in a folder's name) is
// no key a line takes: it goes in as a paste puts it.
inline void TypeText(QLineEdit* edit, const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].category() == QChar::Other_Control) {
            edit->insert(text.mid(i, 1));
            continue;
        }
        if (text[i].unicode() < 0x80) {
            QTest::keyClick(edit, text[i].toLatin1());
            continue;
        }
        // A character beyond the first plane is two units, typed as one.
        const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, text.mid(i, units), Qt::NoModifier);
        i += units - 1;
    }
}

// Presses a tool button or ticks a box with a click when it is not as wanted.
inline void SetByClick(QAbstractButton* button, bool down)
{
    ASSERT_NE(button, nullptr);
    if (button->isChecked() != down) QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(button->isChecked(), down) << button->objectName().toStdString();
}

// The similar mode, the media types and the level by its label (6 the strictest), each with a
// click on the mode page, the ended searches closed first.
inline void ChooseSimilarMode(TfMain& main, int level, bool images, bool videos, bool audios)
{
    main.ScanTabs()->DeleteEnded();
    TScanConfig& config = main.ScanConfig();
    config.pcConfig->setCurrentWidget(config.tsMode);
    auto* similar = main.findChild<QLabel*>(QStringLiteral("lModeMediaSimilarContent"));
    ASSERT_NE(similar, nullptr);
    QTest::mouseClick(similar, Qt::LeftButton);
    SetByClick(config.sbImages, images);
    SetByClick(config.sbVideos, videos);
    SetByClick(config.sbAudios, audios);
    QTest::mouseClick(config.SensibilityLabels[6 - level], Qt::LeftButton);
    EXPECT_EQ(config.tbSensibility->value(), 6 - level);
}

// Start, once the mode page shows it can; null when the search did not end.
inline TScan* StartWhenPossible(TfMain& main)
{
    TScanConfig& config = main.ScanConfig();
    config.pcConfig->setCurrentWidget(config.tsMode);
    EXPECT_TRUE(config.bStart->isEnabled());
    // The program counts Start clicks closer together than 1.5 s as one, by the clock: so does
    // the test. Only a lower bound, which no slowness breaks.
    QTest::qWait(1600);
    return StartSearch(main);
}

inline bool ThumbnailShown(const TScanItem* item)
{
    const uint8_t state = item->GridState->ThumbnailState.load();
    return state == ThumbDone || state == ThumbInWinCache;
}

// A folder of a picture (picture.jpg), its copies reduced to the widths given (each a PNG of that
// name) and one unrelated picture (other.png); false when one was not written.
inline bool WriteCopiesOfAPicture(const QString& folder, const std::vector<std::pair<QString, int>>& copies)
{
    if (!QDir().mkpath(folder)) return false;
    const QImage picture = SmoothPicture(7, 360, 240);
    bool written = picture.save(folder + QStringLiteral("/picture.jpg"), "JPG", 90);
    for (const auto& [name, width] : copies)
        written = written && picture.scaled(width, width * 2 / 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .save(folder + QLatin1Char('/') + name, "PNG");
    return written && SmoothPicture(99, 360, 240).save(folder + QStringLiteral("/other.png"), "PNG");
}

// The similar-images search at level 3 chosen with clicks, started and waited for: the search,
// or null (with a failure).
inline TScan* SearchSimilarPictures(TfMain& main)
{
    ChooseSimilarMode(main, 3, true, false, false);
    TScan* scan = StartWhenPossible(main);
    if (!scan || !GridOf(*scan)) ADD_FAILURE() << "the search did not end with a grid";
    return scan && GridOf(*scan) ? scan : nullptr;
}

// Gives the path to a file dialog in its name box and accepts it, as Return does; returns the
// path that the text typed names in the dialog's folder. The path is given in one step and the dialog accepted at once: keys typed one by
// one race the dialog's listing of its folder, which selects entries as they arrive and writes
// their names into the box. The box reads quotes as marks around the names of several files,
// so a path that holds one is typed as a user would: its name, in its folder.
inline QString TypeIntoFileDialog(QFileDialog& dialog, QLineEdit& box, const QString& path)
{
    QString typed = path;
    if (path.contains(QLatin1Char('"'))) {
        const QFileInfo info(path);
        dialog.setDirectory(info.path());
        typed = info.fileName();
    }
    box.setFocus();
    for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>()) view->clearSelection();
    {
        const QSignalBlocker quiet(&box);
        box.setText(typed);
    }
    const QString named = dialog.directory().absoluteFilePath(box.text());
    static_cast<QDialog&>(dialog).accept(); // QFileDialog::accept
    return named;
}

// Answers the program's next message boxes with Yes (or OK where that is all), as the user
// would, keeping their texts.
class TYesClicker {
public:
    TYesClicker()
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<TfMsgDlg*>(QApplication::activeModalWidget());
            if (!box) return;
            QPushButton* answer = box->bYes && box->bYes->isVisible() ? box->bYes : box->bOk;
            if (!answer || !answer->isVisible()) return;
            Texts << box->lMessage->text();
            QTest::mouseClick(answer, Qt::LeftButton);
        });
        mTimer.start(100);
    }
    QStringList Texts;

private:
    QTimer mTimer;
};

} // namespace endtoend
