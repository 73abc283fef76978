// On a screen smaller than a page needs (1366x768 at 150 % leaves about 910x470 points to the
// window, 1024x768 at 200 % about 512x350), the window still takes the screen's size and its
// pages scroll rather than squeeze: no two of the named controls overlap, and each of them can be
// brought into view. On a large screen nothing scrolls.
#include "support/ProgressSearch.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainScanConfig.h"
#include "scan/forms/ScanPage.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"
#include "support/Patience.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct TNamed {
    QWidget* Control;
    QString Name;
};

QRect InWindow(const QWidget* window, const QWidget* control)
{
    return {control->mapTo(window, QPoint(0, 0)), control->size()};
}

// Whether the control lies whole inside the window and every widget that holds it, once each
// scroll area above it has scrolled it into view.
testing::AssertionResult Reachable(QWidget* window, QWidget* control)
{
    for (QWidget* w = control->parentWidget(); w && w != window; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) area->ensureWidgetVisible(control, 0, 0);
    const QRect shown = InWindow(window, control);
    const auto cut = [&](const char* by, QRect place) {
        return testing::AssertionFailure() << "at " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                           << shown.height() << ", cut by " << by << " at " << place.x() << ","
                                           << place.y() << " " << place.width() << "x" << place.height();
    };
    for (const QWidget* w = control->parentWidget(); w && w != window; w = w->parentWidget())
        if (!InWindow(window, w).contains(shown)) return cut(w->metaObject()->className(), InWindow(window, w));
    if (!window->rect().contains(shown)) return cut("the window", window->rect());
    return testing::AssertionSuccess();
}

// Any scroll bar shown between the control and the window.
bool Scrolled(const QWidget* window, const QWidget* control)
{
    for (const QWidget* w = control->parentWidget(); w && w != window; w = w->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w))
            if (area->verticalScrollBar()->isVisible() || area->horizontalScrollBar()->isVisible()) return true;
    return false;
}

class MainSmallScreen : public ::testing::Test {
protected:
    void SetUp() override { main = std::make_unique<TfMain>(nullptr, mDir.File(QStringLiteral("settings"))); }
    void TearDown() override { main.reset(); }

    std::vector<TNamed> ModePage()
    {
        TScanConfig& config = main->ScanConfig();
        std::vector<TNamed> named = {
            {config.imModeFileX, "mode picture 1"},
            {config.lModeFileX, "mode caption 1"},
            {config.imModeMediaSimilairContent, "mode picture 2"},
            {config.lModeMediaSimilarContent, "mode caption 2"},
            {config.imModeMediaNotSimilairContent, "mode picture 3"},
            {config.lModeMediaNotSimilarContent, "mode caption 3"},
            {config.sbImages, "images switch"},
            {config.lImages, "images caption"},
            {config.sbVideos, "videos switch"},
            {config.lVideos, "videos caption"},
            {config.sbAudios, "audios switch"},
            {config.lAudios, "audios caption"},
            {config.lSensibility, "sensitivity title"},
            {config.tbSensibility, "sensitivity scale"},
            {config.bStart, "Start"},
        };
        for (int i = 0; i < config.SensibilityLabels.size(); ++i)
            named.push_back({config.SensibilityLabels[i], QStringLiteral("sensitivity caption %1").arg(i)});
        return named;
    }

    std::vector<TNamed> ResultsPanel(const TScanPage::TControls& c)
    {
        return {
            {c.pProgress, "progress"},
            {c.sbStop, "Stop"},
            {c.sbPauseContinue, "Pause"},
            {c.lWaitedOn, "waited-on line"},
            {c.sbFilterFTimage, "images filter"},
            {c.sbFilterFTvideo, "videos filter"},
            {c.sbFilterFTaudio, "audios filter"},
            {c.tbCellsSize, "cell size"},
        };
    }

    // The window at the size given, the page shown, then its named controls.
    void Check(QSize size, QWidget* page, const std::vector<TNamed>& named, bool large)
    {
        main->pcMain->setCurrentWidget(page);
        // The window's least size comes from the screen it opens on, so on a small screen it is
        // no larger than the screen.
        main->setMinimumSize(main->minimumSize().boundedTo(size));
        main->resize(size);
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get(), kHangMs));
        QApplication::processEvents();
        EXPECT_LE(main->width(), size.width()) << "the window is wider than the screen";
        EXPECT_LE(main->height(), size.height()) << "the window is taller than the screen";
        std::vector<std::pair<QRect, QString>> placed;
        for (const TNamed& n : named) {
            ASSERT_TRUE(n.Control->isVisible()) << n.Name.toStdString();
            placed.emplace_back(InWindow(main.get(), n.Control), n.Name);
        }
        for (size_t i = 0; i < placed.size(); ++i)
            for (size_t j = i + 1; j < placed.size(); ++j)
                EXPECT_FALSE(placed[i].first.intersects(placed[j].first))
                    << placed[i].second.toStdString() << " overlaps " << placed[j].second.toStdString();
        for (const TNamed& n : named) {
            EXPECT_TRUE(Reachable(main.get(), n.Control)) << n.Name.toStdString() << " cannot be brought into view";
            if (large) {
                EXPECT_FALSE(Scrolled(main.get(), n.Control)) << n.Name.toStdString() << " scrolls";
            }
        }
    }

    TTestDir mDir;
    TOwnLanguage english;
    std::unique_ptr<TfMain> main;
};

struct TScreen {
    const char* Name;
    QSize Size;
    bool Large;
};
const TScreen kScreens[] = {
    {"1366x768 at 150 %", {910, 470}, false},
    {"1024x768 at 200 %", {512, 350}, false},
    {"1920x1080", {1900, 1000}, true},
};

} // namespace

TEST_F(MainSmallScreen, TheModePageScrollsRatherThanSqueeze)
{
    for (const TScreen& screen : kScreens) {
        SCOPED_TRACE(screen.Name);
        main->ScanConfig().pcConfig->setCurrentWidget(main->ScanConfig().tsMode);
        Check(screen.Size, main->tsScanConfig, ModePage(), screen.Large);
    }
}

TEST_F(MainSmallScreen, TheResultsPanelScrollsRatherThanFallOffTheScreen)
{
    TProgressSearch search(*main, false);
    ASSERT_NE(search.Pool, nullptr);
    auto* page = dynamic_cast<TScanPage*>(search.Scan->Page());
    ASSERT_NE(page, nullptr);
    search.Pool->WaitedOn = {2, QStringLiteral("/data/films/a long film.mkv")};
    for (const TScreen& screen : kScreens) {
        SCOPED_TRACE(screen.Name);
        page->UpdateProgress(false);
        Check(screen.Size, main->tsScanResult, ResultsPanel(page->Controls()), screen.Large);
    }
    // Folded and unfolded, the panel's scroll area takes the panel's width, with no room beside.
    const QWidget* panel = page->Controls().pLeft;
    const QWidget* area = panel->parentWidget()->parentWidget();
    ASSERT_NE(qobject_cast<const QScrollArea*>(area), nullptr);
    for (const int width : {10, 202}) {
        page->ToggleInfoPanel();
        QApplication::processEvents();
        EXPECT_EQ(panel->width(), width);
        EXPECT_EQ(area->width(), width);
    }
}
