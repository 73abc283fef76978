/*
 * Checks a scan's page and tab button through their real widgets. Each test builds a TPageRig,
 * changes an input such as the scan status, pool progress, grid counters, theme, language or
 * clock, calls the update method that should carry it, and reads the controls back. Widths of text
 * are computed from the font in use, so they hold on machines with other fonts. Language, page
 * templates, clock and settings belong to the whole process: the rig frees the language and puts
 * the templates back when it goes, so a test may change them freely while its rig lives.
 */
#include "PageRig.h"

#include "platform/FileName.h"
#include "scan/ScanPageInfo.h"
#include "scan/forms/ExifStringGrid.h"
#include "settings/Settings.h"
#include "support/TempDir.h"
#include "support/Patience.h"

#include <QAction>
#include <QFile>
#include <QFontMetrics>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// With bCompareContent set, the files of a group are duplicates of one another, and the page
// counts only those beyond the first of each group; GroupFiguresByComparison clears the flag to
// get the plain file count.
TSearchCriteria Identical()
{
    TSearchCriteria c;
    c.Mode = smIdentical;
    c.bCompareContent = 1;
    return c;
}

// Only bImages is set, so just one of the three media filters becomes usable. GridCellLayout 1
// gives the 180 by 120 cells that the media test expects in place of 174 by 187.
TSearchCriteria ImagesOnly()
{
    TSearchCriteria c;
    c.Mode = smMediaSimilarContent;
    c.bImages = 1;
    c.GridCellLayout = 1;
    return c;
}

// Measures with the widget's own font, so an expected width follows whatever font the control
// really has.
int TextWidth(const QWidget* w, const QString& text) { return QFontMetrics(w->font()).horizontalAdvance(text); }

QColor TextColour(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

// Both sides go to one pixel format first, because QImage treats images of different formats as
// unequal even when they look alike. Size counts too, so a scaled picture does not match.
bool SamePicture(const QLabel* label, const QImage& image)
{
    return label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32) == image.convertToFormat(QImage::Format_ARGB32);
}

// Writes three bytes, the size most hint tests pass along. ASSERT_TRUE needs a void function and
// leaves only this one on failure: the calling test is marked failed but goes on.
void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
}

// ---- tab button ----

TEST(ScanTab, WidthFollowsTheCaptionAndTheClosePicture)
{
    // A short and a long search number give captions of different widths, so a fixed tab width
    // could not pass both rounds.
    for (const int32_t id : {12, 12345}) {
        TPageRig rig(Identical(), id);
        const TScanTab& tab = rig.Tab();
        const QString caption = QStringLiteral("Result ") + QString::number(id);
        EXPECT_EQ(tab.Caption()->text(), caption);
        const int close = rig.Look.TabClose[tcNormal].width();
        // From left to right: 10 pixels of margin, the caption, 10 of gap, the close picture and 2
        // at the end. A caption of 50 and a picture of 12 make 10 + 50 + 10 + 12 + 2 = 84.
        const int expected = 10 + TextWidth(tab.Caption(), caption) + 10 + close + 2;
        EXPECT_EQ(tab.width(), expected) << id;
        EXPECT_EQ(rig.Page->TabWidth(), expected);
        EXPECT_EQ(tab.ClosePicture()->x(), 10 + TextWidth(tab.Caption(), caption) + 10);
        // The strip reaches one pixel past the tab on the left and two on the right, along its bottom.
        EXPECT_EQ(tab.ProgressStrip()->geometry(), QRect(-1, tab.height() - 2, expected + 3, 3));
        // The bar's minimum height is 26 in the rig, which makes the tab 24 high.
        EXPECT_EQ(tab.height(), rig.TabBar->minimumHeight() - 2);
    }
}

// Calls the handlers directly instead of moving a pointer, so the order of enter, leave, down and
// up is exact and no window has to be shown.
TEST(ScanTab, RolloverLooksFollowTheMouse)
{
    TPageRig rig(Identical());
    TScanTab& tab = rig.Tab();
    const TScanTheme& theme = rig.Look;
    auto tabLook = [&](TTabLook look) { return SamePicture(tab.TabPicture(), theme.Tab[look]); };
    auto closeLook = [&](TTabCloseLook look) { return SamePicture(tab.ClosePicture(), theme.TabClose[look]); };
    EXPECT_TRUE(closeLook(tcNormal));
    tab.ClosePicture()->OnEnter();
    EXPECT_TRUE(closeLook(tcRollover));
    EXPECT_TRUE(tabLook(tlRollover));
    // Leaving the close picture restores only the close picture.
    tab.ClosePicture()->OnLeave();
    EXPECT_TRUE(closeLook(tcNormal));
    EXPECT_TRUE(tabLook(tlRollover));
    // Leaving the caption is what takes the rollover look off the tab; leaving the close picture
    // above did not.
    tab.Caption()->OnLeave();
    EXPECT_TRUE(tabLook(tlNotSelected));
    tab.ClosePicture()->OnEnter();
    tab.ClosePicture()->OnMouseDown();
    EXPECT_TRUE(closeLook(tcDown));
    tab.ClosePicture()->OnMouseUp();
    EXPECT_TRUE(closeLook(tcRollover));
    // After a press and release on the close picture the tab is back to its unselected look,
    // although no leave was sent, while the close picture itself keeps its rollover look.
    EXPECT_TRUE(tabLook(tlNotSelected));
}

TEST(ScanTab, MenuOffersWhatTheStatusAllows)
{
    struct TCase {
        TScanSStatus Status;
        int32_t CompletedInList;
        bool JobRunning;
        bool Close, Stop, CloseCompleted, Pause;
        const char* PauseText;
    };
    // CompletedInList is what the list of scans reports, and an ended scan without a running job
    // is counted in it. So 1 with Ended means only this scan and hides the item, 2 means there is
    // another to close. For a scan that is Pausing, or Ended with its job still running, 1 is
    // already another scan.
    const TCase cases[] = {
        {TScanSStatus::Run, 0, false, false, true, false, true, "Pause the search"},
        {TScanSStatus::Pause, 0, false, false, true, false, true, "Restart the search"},
        {TScanSStatus::Pausing, 1, false, false, false, true, false, nullptr},
        {TScanSStatus::Aborting, 0, false, false, false, false, false, nullptr},
        {TScanSStatus::Ended, 1, false, true, false, false, false, nullptr},   // only itself
        {TScanSStatus::Ended, 2, false, true, false, true, false, nullptr},
        {TScanSStatus::Aboarted, 1, false, true, false, false, false, nullptr},
        {TScanSStatus::Ended, 1, true, false, false, true, false, nullptr},    // its job runs: another one is the completed
    };
    // One rig serves all the cases, so each round sets all three inputs before UpdateMenu;
    // otherwise a value of the previous case would leak into the next.
    TPageRig rig(Identical());
    for (const TCase& c : cases) {
        rig.Scan->SetScanStatus(c.Status);
        rig.Tabs.Completed = c.CompletedInList;
        rig.GridStandIn->JobRunning = c.JobRunning;
        TScanTab& tab = rig.Tab();
        tab.UpdateMenu();
        const int status = static_cast<int>(c.Status);
        EXPECT_EQ(tab.CloseItem()->isVisible(), c.Close) << status;
        EXPECT_EQ(tab.StopItem()->isVisible(), c.Stop) << status;
        EXPECT_EQ(tab.CloseCompletedItem()->isVisible(), c.CloseCompleted) << status << " " << c.CompletedInList;
        EXPECT_EQ(tab.PauseItem()->isVisible(), c.Pause) << status;
        // A null text marks the cases where the pause item is hidden and its caption does not
        // matter.
        if (c.PauseText) {
            EXPECT_EQ(tab.PauseItem()->text(), QString::fromLatin1(c.PauseText));
        }
        EXPECT_EQ(tab.CloseItem()->text(), QStringLiteral("Close"));
        EXPECT_EQ(tab.StopItem()->text(), QStringLiteral("Stop the search"));
        EXPECT_EQ(tab.CloseCompletedItem()->text(), QStringLiteral("Close all the completed searches"));
    }
}

TEST(ScanTab, AClickOnTheTabOrItsCaptionShowsTheScan)
{
    TPageRig rig(Identical());
    rig.Window.show();
    QTest::mouseClick(rig.Tab().Caption(), Qt::LeftButton);
    EXPECT_EQ(rig.Tabs.Activated, rig.Scan.get());
    // Cleared so that the second click has to set it again; the pointer left by the first would
    // satisfy the check by itself.
    rig.Tabs.Activated = nullptr;
    QTest::mouseClick(&rig.Tab(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(rig.Tabs.Activated, rig.Scan.get());
}

// Triggers the actions as the menu would and looks for the effect on the scan's status or in the
// recording list, which proves the wiring and not just the captions.
TEST(ScanTab, MenuItemsReachTheScanAndTheList)
{
    TPageRig rig(Identical());
    rig.Scan->Start();
    ASSERT_EQ(rig.Scan->GetStatus(), TScanSStatus::Run);
    rig.Tab().PauseItem()->trigger();
    // The request alone leads to Pausing, not to Pause.
    EXPECT_EQ(rig.Scan->GetStatus(), TScanSStatus::Pausing);
    rig.Tab().CloseCompletedItem()->trigger();
    EXPECT_EQ(rig.Tabs.CloseCompletedCalls, 1);
    // Pause is set by hand to complete the pausing, because the menu offers Stop in Run and Pause
    // but not in Pausing.
    rig.Scan->SetScanStatus(TScanSStatus::Pause);
    rig.Tab().StopItem()->trigger();
    EXPECT_EQ(rig.Scan->GetStatus(), TScanSStatus::Aborting);
}

TEST(ScanTab, ProgressStripTakesTheColourOfTheStatus)
{
    TPageRig rig(Identical());
    rig.Window.show();
    TTabProgressStrip* strip = rig.Tab().ProgressStrip();
    // Half filled, so that one grab of the strip holds both a filled pixel near the left end and
    // an unfilled one near the right.
    strip->SetPosition(50);
    QList<QRgb> seen;
    for (const TProgressBarState state : {pbsNormal, pbsError, pbsPaused}) {
        rig.Page->SetTabProgressState(state);
        EXPECT_EQ(strip->State(), state);
        const QImage shot = strip->grab().toImage();
        const QRgb filled = shot.pixel(2, 1);
        EXPECT_EQ(filled, TTabProgressStrip::StateColor(state).rgb()) << state;
        EXPECT_NE(shot.pixel(shot.width() - 2, 1), filled) << "the rest is not filled";
        // Gathers the colours of the earlier rounds: without this check, three states sharing one
        // colour would still pass the comparison with StateColor.
        EXPECT_FALSE(seen.contains(filled)) << "each state has its own colour";
        seen.append(filled);
    }
    // The scan sets it as the status changes.
    rig.Scan->SetScanStatus(TScanSStatus::Ended);
    // The loop ended on pbsPaused, so pbsNormal here can only come from the change of status.
    EXPECT_EQ(strip->State(), pbsNormal);
}

// ---- page construction ----

TEST(ScanPage, BuiltFromTheTemplates)
{
    TPageRig rig(Identical());
    const auto& c = rig.C();
    // The expected width is read from the same templates the page was built from, while the
    // geometries below are fixed numbers and pin the layout itself.
    const TScanPageTemplates& t = ScanPageTemplates();
    EXPECT_FALSE(rig.Page->IsPageShown());
    EXPECT_EQ(c.pLeft->maximumWidth(), t[TPageRef::pLeft].Bounds.width());
    EXPECT_EQ(c.Captions[0]->geometry(), QRect(56, 24, 140, 18));
    EXPECT_EQ(c.Values[0]->geometry(), QRect(56, 6, 140, 24));
    EXPECT_EQ(c.Values[5]->geometry(), QRect(56, 206, 140, 22));
    EXPECT_EQ(c.Values[0]->font().pixelSize(), 20);
    EXPECT_TRUE(c.Values[0]->font().bold());
    EXPECT_EQ(c.Captions[0]->font().pixelSize(), 11);
    EXPECT_EQ(c.Captions[0]->text(), QStringLiteral("Files to analyze"));
    EXPECT_EQ(c.Values[0]->toolTip(), QStringLiteral("Number of files to analyze"));
    EXPECT_EQ(c.sbStop->geometry(), QRect(23, 282, 63, 26));
    EXPECT_EQ(c.sgExif->geometry(), QRect(2, 412, 196, 70));
    // The second column takes what the first leaves: 196 - 86 - 1 = 109. The total is likewise one
    // pixel short of the control's 196, that is 195.
    EXPECT_EQ(c.sgExif->columnWidth(1), 196 - 86 - 1);
    EXPECT_EQ(c.sgExif->FTotalWidth, 196 - 1);
    EXPECT_TRUE(c.sgExif->FAutoFit);
    EXPECT_EQ(c.sgExif->FMapAddress, QString());
    EXPECT_TRUE(c.sgExif->isHidden());
    EXPECT_TRUE(c.lNumThreads->isHidden());
    EXPECT_EQ(c.lNumThreads->y(), 19);
    EXPECT_TRUE(c.pCellHint->isHidden());
    EXPECT_TRUE(c.pJobRunning->isHidden());
    EXPECT_EQ(c.tbCellsSize->maximum(), 4);
    EXPECT_EQ(c.tbCellsSize->value(), 2);
    // The identical mode shows no media filter.
    for (const QToolButton* filter : {c.sbFilterFTimage, c.sbFilterFTvideo, c.sbFilterFTaudio}) {
        // Disabled but still checked: the filters cannot be used in this mode, yet each stays in
        // its pressed state.
        EXPECT_FALSE(filter->isEnabled());
        EXPECT_TRUE(filter->isChecked());
    }
    // Waiting to run: neither pause nor stop.
    EXPECT_FALSE(c.sbPauseContinue->isEnabled());
    EXPECT_FALSE(c.sbStop->isEnabled());
    EXPECT_EQ(rig.GridStandIn->DefaultColumnWidth, 174);
    EXPECT_EQ(rig.GridStandIn->DefaultRowHeight, 187);
    EXPECT_FALSE(c.imNumFiles2Scan->toolTip().isEmpty()) << "the criteria report";
}

TEST(ScanPage, MediaSearchEnablesItsFiltersAndCellsWithoutThumbnails)
{
    TPageRig rig(ImagesOnly());
    const auto& c = rig.C();
    EXPECT_TRUE(c.sbFilterFTimage->isEnabled());
    EXPECT_FALSE(c.sbFilterFTvideo->isEnabled());
    EXPECT_FALSE(c.sbFilterFTaudio->isEnabled());
    EXPECT_EQ(rig.GridStandIn->DefaultColumnWidth, 180);
    EXPECT_EQ(rig.GridStandIn->DefaultRowHeight, 120);
    // A click releases the button, which starts pressed. ResetViewButtons must press it again
    // without a further click.
    c.sbFilterFTimage->click();
    EXPECT_FALSE(rig.Page->IsMediaFilterDown(1));
    rig.Page->ResetViewButtons();
    EXPECT_TRUE(rig.Page->IsMediaFilterDown(1));
}

// Follows one page through being shown and hidden. The tab's picture and font colour must change
// together both times, and showing must ask the grid exactly once for its after-show step.
TEST(ScanPage, ShowSelectsTheTabAndHideLetsItGo)
{
    TPageRig rig(Identical());
    const TScanTheme& theme = rig.Look;
    rig.Page->ShowPage();
    EXPECT_TRUE(rig.Page->IsPageShown());
    EXPECT_TRUE(rig.Tab().Selected());
    EXPECT_TRUE(SamePicture(rig.Tab().TabPicture(), theme.Tab[tlSelected]));
    // Theme colours are stored as plain numbers, so they go through ColorToQColor before they can
    // be compared with a palette.
    EXPECT_EQ(TextColour(rig.Tab().Caption()), ColorToQColor(theme.ColorTabSelectedFont));
    EXPECT_EQ(rig.GridStandIn->PageShownPosts, 1);
    rig.Page->HidePage();
    EXPECT_FALSE(rig.Page->IsPageShown());
    EXPECT_TRUE(SamePicture(rig.Tab().TabPicture(), theme.Tab[tlNotSelected]));
    EXPECT_EQ(TextColour(rig.Tab().Caption()), ColorToQColor(theme.ColorTabNotSelectedFont));
}

// Each text has an id, and the language is switched to show that id in angle brackets. A control
// still showing English would reveal a text that UpdateDisplay does not rewrite.
TEST(ScanPage, LanguageChangeReachesEveryText)
{
    TPageRig rig(Identical());
    TTestDir empty;
    UseLanguage(LangSourceOnlyMsgId, empty.Path()); // every text shows its id
    // UseLanguage reloads only the templates' texts; the controls already built keep the old ones
    // until this call.
    rig.Page->UpdateDisplay();
    const auto& c = rig.C();
    EXPECT_EQ(c.Captions[0]->text(), QStringLiteral("<11152>"));
    EXPECT_EQ(c.Captions[2]->text(), QStringLiteral("<11158>"));
    EXPECT_EQ(c.Values[0]->toolTip(), QStringLiteral("<11153>"));
    EXPECT_EQ(c.miInfoPanel->text(), QStringLiteral("<11350>"));
    const TScanTab& tab = rig.Tab();
    // The caption is the bare id, without the search number 12, and the width checked next must
    // have been worked out again from this other text.
    EXPECT_EQ(tab.Caption()->text(), QStringLiteral("<10220>"));
    EXPECT_EQ(tab.width(), 10 + TextWidth(tab.Caption(), QStringLiteral("<10220>")) + 10 +
                               rig.Look.TabClose[tcNormal].width() + 2);
    // The figures are written again after the captions.
    EXPECT_EQ(c.Values[0]->text(), QStringLiteral("0"));
}

// Changes the theme and the templates after the page is built and shown, then expects one
// UpdateStatistics to bring both to the controls. The page has to be shown first, since the
// selected font colour applies only to a selected tab.
TEST(ScanPage, ThemeChangeReachesColoursAndPictures)
{
    TPageRig rig(Identical());
    rig.Page->ShowPage();
    TScanTheme theme = DefaultScanTheme();
    theme.ColorTabSelectedFont = 0x00FF00;
    QImage close(12, 12, QImage::Format_ARGB32);
    close.fill(Qt::magenta);
    theme.TabClose[tcNormal] = close;
    // The page holds a pointer to rig.Look, so assigning to it replaces the theme the page reads;
    // changing the local copy alone would have no effect.
    rig.Look = theme;
    // The lowest byte is red and the third is blue: 0x0000FF colours the captions red and 0xFF0000
    // the values blue. The grey set next reads the same in either order.
    SetScanPageStatsColors(ScanPageTemplates(), 0x0000FF, 0xFF0000);
    ScanPageTemplates()[TPageRef::pRight].Color = 0x808080;
    rig.Page->UpdateStatistics();
    const auto& c = rig.C();
    EXPECT_EQ(TextColour(c.Captions[0]), QColor(Qt::red));
    EXPECT_EQ(TextColour(c.Values[3]), QColor(Qt::blue));
    EXPECT_EQ(c.pRight->palette().color(QPalette::Window), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(TextColour(rig.Tab().Caption()), QColor(Qt::green));
    EXPECT_TRUE(SamePicture(rig.Tab().ClosePicture(), close));
    // A rebuilt statistic keeps its figure.
    EXPECT_EQ(c.Values[1]->text(), QStringLiteral("0"));
}

// ---- information panel ----

TEST(ScanPage, GroupFiguresByComparison)
{
    // Both rounds use the same counters, so any difference in the figures comes from
    // bCompareContent alone.
    for (const bool content : {true, false}) {
        TSearchCriteria criteria = Identical();
        criteria.bCompareContent = content ? 1 : 0;
        TPageRig rig(criteria);
        // With content compared, the masters are taken off: 6 - 3 = 3 duplicates and 600 - 300 =
        // 300 KB. Without it the page shows all 6 files and all 600 KB.
        rig.GridStandIn->SetCounters(3, 6, 600 * 1024, 300 * 1024); // three groups of two files
        rig.Page->UpdateGroupCount();
        const auto& c = rig.C();
        EXPECT_EQ(c.Values[1]->text(), QStringLiteral("3"));
        EXPECT_EQ(c.Values[2]->text(), content ? QStringLiteral("3") : QStringLiteral("6"));
        EXPECT_EQ(c.Values[3]->text(), FormatSizeText(content ? 300 * 1024 : 600 * 1024));
        EXPECT_EQ(c.Captions[2]->text(), content ? QStringLiteral("Duplicates") : QStringLiteral("Files"));
    }
}

// Walks one scan through a full pool, a pause, a resume and the end. The number, the bar on the
// page and the strip on the tab must agree at each limit.
TEST(ScanPage, ProgressCapsAtNinetyNinePointNineUntilTheEnd)
{
    TPageRig rig(Identical());
    // The rig's pools exist as soon as the scan is built, so progress can be set before Start.
    // 1000 of 1000 is a true 100 %, which the page must still hold down to 99.9.
    rig.Pools[0]->Total = 1000;
    rig.Pools[0]->Done = 1000;
    rig.Scan->Start();
    const auto& c = rig.C();
    // The bar lies inside the panel with one pixel free on each side, so its full length is the
    // width less 2.
    const int inner = c.pProgress->width() - 2;
    // The figure is written with the system's decimal sign, so the expected text takes it from the
    // same place.
    const QString dp = QLocale::system().decimalPoint();
    rig.Page->UpdateProgress(false);
    EXPECT_EQ(c.lProgress->text(), QStringLiteral("99") + dp + QStringLiteral("9%"));
    // The length is cut, not rounded: an inner width of 180 gives 179.82 and so 179. The tab strip
    // cuts 99.9 to 99 in the same way.
    EXPECT_EQ(c.imProgress->width(), static_cast<int>(99.9f * static_cast<float>(inner) / 100.0f));
    EXPECT_EQ(rig.Tab().ProgressStrip()->Position(), 99);
    EXPECT_EQ(rig.Page->LastPercentage(), 99);

    // A paused scan keeps what it shows.
    rig.Scan->SetScanStatus(TScanSStatus::Pause);
    // 10 of 1000 is 1.0 %. It must not show while the scan is paused, but appears after the return
    // to Run, so the page also accepts a figure lower than the last.
    rig.Pools[0]->Done = 10;
    rig.Page->UpdateProgress(false);
    EXPECT_EQ(c.lProgress->text(), QStringLiteral("99") + dp + QStringLiteral("9%"));

    rig.Scan->SetScanStatus(TScanSStatus::Run);
    rig.Page->UpdateProgress(false);
    EXPECT_EQ(c.lProgress->text(), QStringLiteral("1") + dp + QStringLiteral("0%"));
    // The pool still stands at 10 of 1000; the argument true alone makes the page show the end.
    rig.Page->UpdateProgress(true);
    EXPECT_EQ(c.lProgress->text(), QStringLiteral("100%"));
    EXPECT_GE(c.lProgress->width(), c.lProgress->fontMetrics().horizontalAdvance(QStringLiteral("99") + dp + QStringLiteral("9%")))
        << "the widest figure is not cut";
    EXPECT_EQ(c.imProgress->width(), inner);
    EXPECT_EQ(rig.Tab().ProgressStrip()->Position(), 100);
}

// Runs the same update with and without the code, so that only the setting can account for the
// line appearing.
TEST(ScanPage, DebugLineOnlyWithTheAccessCode)
{
    TPageRig rig(Identical());
    const QLabel* line = rig.C().lNumThreads;
    rig.Page->UpdateProgress(false);
    EXPECT_TRUE(line->isHidden());
    settings::DbgCode_F = 6047;
    rig.Page->UpdateProgress(false);
    // The setting is global, so it is cleared before the checks and no later test finds the debug
    // line switched on.
    settings::DbgCode_F = 0;
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), QStringLiteral("GP-     # Threads: 0"));
}

// While the line names the large files waited on, it covers no control of the panel and holds
// its text's height, in the smallest page and in a large one; a click at the centre or the top
// edge of Stop and of Pause reaches the button through the window, as the user's click does.
TEST(ScanPage, TheWaitedOnLineLeavesEveryControlFree)
{
    // Button is a pointer to a member of TControls, which lets one loop body pick either button;
    // After is the status that a click reaching it must produce.
    struct TClick {
        const char* Name;
        QToolButton* TScanPage::TControls::*Button;
        bool TopEdge;
        TScanSStatus After;
    };
    const TClick clicks[] = {
        {"Stop, centre", &TScanPage::TControls::sbStop, false, TScanSStatus::Aborting},
        {"Stop, top edge", &TScanPage::TControls::sbStop, true, TScanSStatus::Aborting},
        {"Pause, centre", &TScanPage::TControls::sbPauseContinue, false, TScanSStatus::Pausing},
        {"Pause, top edge", &TScanPage::TControls::sbPauseContinue, true, TScanSStatus::Pausing},
    };
    // Two page sizes with four clicks each give eight rounds. Each needs its own rig, because a
    // click that arrives changes the status of the scan.
    for (const bool smallest : {true, false})
        for (const TClick& click : clicks) {
            SCOPED_TRACE(std::string(click.Name) + (smallest ? ", smallest page" : ", large page"));
            TPageRig rig(Identical());
            const auto& c = rig.C();
            rig.Pools[0]->WaitedOn = {8, QStringLiteral("/data/a rather long folder name/D-1 of the large files.bin")};
            rig.Scan->Start();
            rig.Page->ShowPage();
            // The smallest page that holds the panel as drawn, and a large screen's.
            const QSize panel = ScanPageTemplates()[TPageRef::pLeft].Bounds.size();
            // The size hint alone could be smaller than the panel as drawn, so the larger of the
            // two is taken in each direction.
            const QSize size = smallest ? c.pPage->minimumSizeHint().expandedTo(panel) : QSize(3840, 2160);
            // The page starts 30 pixels down, below the tab bar, so the window is that much
            // higher: 2190 for a page of 2160.
            rig.Window.resize(size + QSize(0, rig.PageParent->y()));
            rig.PageParent->setGeometry(QRect(QPoint(0, rig.PageParent->y()), size));
            rig.Window.show();
            // The click below goes to the native window, which has to be on screen first; kHangMs
            // bounds the wait.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.Window, kHangMs));
            // This update writes the waited-on line from the pool's WaitedOn, so it comes before
            // any look at the line.
            rig.Page->UpdateProgress(false);
            const QLabel* line = c.lWaitedOn;
            ASSERT_TRUE(line->isVisible());
            EXPECT_GE(line->height(), line->fontMetrics().height());
            // A geometry is relative to the parent, so only direct children of the panel can be
            // compared with the line. Hidden controls take no clicks and are left out.
            for (const QWidget* control : c.pLeft->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (control == line || control == c.imLeft || control->isHidden()) continue;
                EXPECT_FALSE(control->geometry().intersects(line->geometry()))
                    << control->metaObject()->className() << " at " << control->y() << "+" << control->height();
            }
            const QToolButton* button = c.*click.Button;
            // A disabled button would swallow the click and leave the status unchanged, which
            // would look like a covered one.
            ASSERT_TRUE(button->isEnabled());
            // Row 0 is the topmost row of the button, the first to be lost if something above it
            // reached too far down.
            const QPoint at(button->width() / 2, click.TopEdge ? 0 : button->height() / 2);
            // Sent to the window and not to the button, so Qt itself finds the widget under the
            // point. A click given straight to the button would succeed even with a label lying
            // over it.
            QTest::mouseClick(rig.Window.windowHandle(), Qt::LeftButton, {}, button->mapTo(&rig.Window, at));
            EXPECT_EQ(rig.Scan->GetStatus(), click.After);
        }
}

// The scan takes its start from the clock during construction, so the rig receives the creation
// tick and the test then moves gNow forward.
TEST(ScanPage, DurationRunsOnTheSixtyFourBitClock)
{
    // Created just before a 32-bit millisecond tick would wrap.
    TPageRig rig(Identical(), 12, 0xFFFFFFFFULL - 500);
    // The distance is 500 + 4501 = 5001 ms, shown as 5 seconds. Cut to 32 bits, the clock would
    // read 4500 here, far below the start.
    pagerig::gNow = 0xFFFFFFFFULL + 4501;
    rig.Page->UpdateDuration();
    EXPECT_EQ(rig.C().Values[5]->text(), QStringLiteral("0 min  05 s"));
}

// Closes the panel through its menu item and opens it by a direct call, so both ways must share
// one state. The caption names what the next click will do, not the present state.
TEST(ScanPage, InfoPanelCollapsesAndExpands)
{
    TPageRig rig(Identical());
    const auto& c = rig.C();
    EXPECT_FALSE(rig.Page->IsInfoPanelCollapsed());
    EXPECT_EQ(c.miInfoPanel->text(), QStringLiteral("Reduce the panel"));
    EXPECT_EQ(c.pmInfoPanel->actions().size(), 1);
    c.miInfoPanel->trigger();
    EXPECT_TRUE(rig.Page->IsInfoPanelCollapsed());
    EXPECT_EQ(c.pLeft->maximumWidth(), 10);
    EXPECT_EQ(c.miInfoPanel->text(), QStringLiteral("Enlarge the panel"));
    rig.Page->ToggleInfoPanel();
    EXPECT_FALSE(rig.Page->IsInfoPanelCollapsed());
    // Back to the template's full width, not to some width remembered from the narrow state.
    EXPECT_EQ(c.pLeft->maximumWidth(), 202);
}

// The slider starts at 2 and ends at 4, so two steps up reach the top.
TEST(ScanPage, ZoomStepsWithinItsRange)
{
    TPageRig rig(Identical());
    rig.Page->SetZoom(+1);
    rig.Page->SetZoom(+1);
    EXPECT_EQ(rig.GridStandIn->CellSizeLevel, 4);
    // A mark no zoom level uses: any call to SetCellSizeLevel would overwrite it, so its survival
    // shows that the grid was not called.
    rig.GridStandIn->CellSizeLevel = -1;
    rig.Page->SetZoom(+1); // already at the top: no change reaches the grid
    EXPECT_EQ(rig.GridStandIn->CellSizeLevel, -1);
    // Zero is not an empty step but a return to the middle level, here from 4 to 2.
    rig.Page->SetZoom(0);
    EXPECT_EQ(rig.GridStandIn->CellSizeLevel, 2);
    EXPECT_EQ(rig.C().tbCellsSize->value(), 2);
}

TEST(ScanPage, StatusBarAndActivityPanel)
{
    TPageRig rig(Identical());
    const auto& c = rig.C();
    rig.Page->SetStatusSelection(3, 1572864);
    // 1572864 bytes are 1.5 times 1048576, hence 1.50 MB, with the number of selected files in
    // brackets.
    EXPECT_EQ(c.sbPanel0->text(), QStringLiteral("1") + QLocale::system().decimalPoint() + QStringLiteral("50 MB (3)"));
    // The size is unchanged on purpose: a count of zero alone must empty the text.
    rig.Page->SetStatusSelection(0, 1572864);
    EXPECT_EQ(c.sbPanel0->text(), QString());
    rig.Page->ShowActivityIndicator(true);
    EXPECT_FALSE(c.pJobRunning->isHidden());
    rig.Page->ShowActivityIndicator(false);
    EXPECT_TRUE(c.pJobRunning->isHidden());
    const QStringList names{QStringLiteral("Camera")}, values{QStringLiteral("X100")};
    rig.Page->ShowExifGrid(&names, values, QString(), QString(), QString());
    EXPECT_FALSE(c.sgExif->isHidden());
    EXPECT_EQ(c.sgExif->item(1, 1)->text(), QStringLiteral("X100")); // below the header row
    // A null list of names hides the panel even though values are given.
    rig.Page->ShowExifGrid(nullptr, values, QString(), QString(), QString());
    EXPECT_TRUE(c.sgExif->isHidden());
    // A position alone makes no panel.
    rig.Page->ShowExifGrid(&names, values, QString(), QString(), QString());
    const QStringList none;
    // The panel was shown again just before, so it must be this call that hides it: names that are
    // present but empty count as no data, even with three position texts.
    rig.Page->ShowExifGrid(&none, none, QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"));
    EXPECT_TRUE(c.sgExif->isHidden());
}

// ---- cell hint ----

TEST(ScanPage, NamesHoldingMarkupShowAsWritten)
{
    TPageRig rig(Identical());
    TTestDir dir;
    // Holds both a tag and an entity. Read as rich text, the tag would vanish and the entity
    // shrink to one character, changing the text and its width.
    const QString name = QStringLiteral("<b>bold &amp; x.txt");
    Touch(dir.File(name));
    rig.Page->ShowCellHint({0, 0, 600, 500}, {10, 10, 100, 100}, {name, dir.Path(), 3, false, QString(), {}}, 50);
    const auto& c = rig.C();
    EXPECT_EQ(c.lCellHint->text(), name + QLatin1Char('\n') + dir.Path() + QStringLiteral("\n3 bytes"));
    const QStringList lines = c.lCellHint->text().split(QLatin1Char('\n'));
    EXPECT_EQ(c.lCellHint->textFormat(), Qt::PlainText);
    // Sized to the characters as written, tags included.
    int widest = 0;
    for (const QString& line : lines) widest = std::max(widest, TextWidth(c.lCellHint, line));
    // An exact width: a label measured as rich text would come out narrower and cut the name.
    EXPECT_EQ(c.lCellHint->width(), widest);
    // QRect::right() is the last pixel inside, so 1 is added to get the edge, then 10 of margin.
    // If the wider label ends at pixel 149, the frame is 149 + 1 + 10 = 160 wide.
    EXPECT_EQ(c.pCellHint->width(), std::max(c.lCellHint->geometry().right(), c.lCellHintTime->geometry().right()) + 1 + 10);

    const QString path = dir.Path() + QStringLiteral("/<i>folder/") + name;
    rig.Page->SetStatusPath(path);
    EXPECT_EQ(c.sbPanel1->text(), path);
    EXPECT_EQ(c.sbPanel1->textFormat(), Qt::PlainText);
    // Line by line: the temporary folder's path may hold a line feed.
    for (const QString& line : path.split(QLatin1Char('\n')))
        EXPECT_GE(c.sbPanel1->sizeHint().width(), TextWidth(c.sbPanel1, line));
}

// Other names of the file go below the size; the icons and the frame make room for them.
TEST(ScanPage, CellHintListsTheOtherNamesOfTheFile)
{
    TPageRig rig(Identical());
    TTestDir dir;
    Touch(dir.File(QStringLiteral("Wood.jpg")));
    const auto& c = rig.C();
    rig.Page->ShowCellHint({0, 0, 900, 700}, {10, 10, 100, 100}, {QStringLiteral("Wood.jpg"), dir.Path(), 3, false, QString(), {}}, 50);
    // Height and icon position without other names serve as the base for the comparisons below.
    const int height = c.pCellHint->height();
    const int iconTop = c.imCellHintLink->y();
    const QString other = dir.Path() + QStringLiteral("/backup/Wood.jpg");
    TCellHintFile file{QStringLiteral("Wood.jpg"), dir.Path(), 3, false, QString(), {}};
    file.OtherNames = QStringList{other};
    rig.Page->ShowCellHint({0, 0, 900, 700}, {10, 10, 100, 100}, file, 50);
    // The paths, in the temporary folder, may hold line feeds of their own.
    EXPECT_TRUE(c.lCellHint->text().endsWith(QStringLiteral("\n3 bytes\nOther names of this file:\n") + other))
        << c.lCellHint->text().toStdString();
    // Two lines are added, the heading and the one other name, plus one for each line feed in that
    // path. At a line spacing of 14 a plain path adds 28 pixels.
    const int added = int(2 + other.count(QLatin1Char('\n'))) * QFontMetrics(c.lCellHint->font()).lineSpacing();
    EXPECT_EQ(c.pCellHint->height(), height + added);
    for (const QLabel* icon : {c.imCellHintLink, c.imCellHintVisible, c.imCellHintReadOnly, c.imCellHintIcon}) {
        // The icons move down by exactly what the text gained; otherwise the new lines would run
        // into them.
        EXPECT_EQ(icon->y(), iconTop + added);
        EXPECT_GE(icon->y(), c.lCellHint->geometry().bottom());
    }
    for (const QString& line : other.split(QLatin1Char('\n'))) EXPECT_GE(c.lCellHint->width(), TextWidth(c.lCellHint, line));
    // The next file without other names takes the first size again.
    rig.Page->ShowCellHint({0, 0, 900, 700}, {10, 10, 100, 100}, {QStringLiteral("Wood.jpg"), dir.Path(), 3, false, QString(), {}}, 50);
    // The frame is measured afresh for each file, so a tall hint leaves nothing behind for the
    // next.
    EXPECT_EQ(c.pCellHint->height(), height);
    EXPECT_EQ(c.imCellHintLink->y(), iconTop);
}

// Uses real files, because the hint reads link count, time and attributes from the disk while name
// and size come from the caller.
TEST(ScanPage, CellHintShowsLinksAndAttributes)
{
    TPageRig rig(Identical());
    TTestDir dir;
    const auto file = [&](const char* name) { return dir.File(QString::fromLatin1(name)); };
    Touch(file("one"));
    Touch(file("two"));
    ASSERT_EQ(::link(FileNameToBytes(file("two")).constData(), FileNameToBytes(file("two-b")).constData()), 0);
    Touch(file("nine"));
    // Eight further links and the first name give the file a link count of nine.
    for (int i = 1; i < 9; ++i)
        ASSERT_EQ(::link(FileNameToBytes(file("nine")).constData(), FileNameToBytes(file("nine") + QString::number(i)).constData()), 0);
    ASSERT_EQ(::symlink(FileNameToBytes(file("two")).constData(), FileNameToBytes(file("to-two")).constData()), 0);
    Touch(file(".hidden"));

    const TScanTheme& theme = rig.Look;
    const auto& c = rig.C();
    // For plain files the icon is 5 plus the link count: 1 gives 6, 2 gives 7 and 9 gives 14. The
    // symbolic link has icon 5 although its target has two links, so the link itself is examined
    // and not followed.
    const std::pair<const char*, int> cases[] = {{"one", 6}, {"two", 7}, {"nine", 14}, {"to-two", 5}};
    for (const auto& [name, icon] : cases) {
        rig.Page->ShowCellHint({0, 0, 600, 500}, {10, 10, 100, 100}, {QString::fromLatin1(name), dir.Path(), 3, false, QString(), {}}, 50);
        EXPECT_EQ(rig.Page->CellHintLinkIcon(), icon) << name;
        EXPECT_TRUE(SamePicture(c.imCellHintLink, theme.CellHint[static_cast<size_t>(icon)])) << name;
        EXPECT_FALSE(c.imCellHintLink->isHidden());
        EXPECT_FALSE(c.lCellHintTime->text().isEmpty());
        EXPECT_TRUE(SamePicture(c.imCellHintVisible, theme.CellHint[cellhint::kNotHidden])) << name;
    }
    rig.Page->ShowCellHint({0, 0, 600, 500}, {10, 10, 100, 100}, {QStringLiteral(".hidden"), dir.Path(), 3, false, QString(), {}}, 50);
    // The leading dot in the name is what makes the file hidden; its content and permissions are
    // like those of the others.
    EXPECT_TRUE(SamePicture(c.imCellHintVisible, theme.CellHint[cellhint::kHidden]));

    // Gone since the search found it: name and size still, no time, no attribute icons.
    rig.Page->ShowCellHint({0, 0, 600, 500}, {10, 10, 100, 100}, {QStringLiteral("gone"), dir.Path(), 1234567, false, QString(), {}}, 50);
    EXPECT_TRUE(c.lCellHintTime->text().isEmpty());
    EXPECT_TRUE(c.imCellHintLink->isHidden());
    EXPECT_TRUE(c.imCellHintVisible->isHidden());
    EXPECT_TRUE(c.imCellHintReadOnly->isHidden());
    // The size is the one passed in, as there is no file to ask, with its digits grouped in threes
    // by spaces.
    EXPECT_TRUE(c.lCellHint->text().endsWith(QStringLiteral("1 234 567 bytes")));

    // In an archive: the icon of its kind.
    rig.Page->ShowCellHint({0, 0, 600, 500}, {10, 10, 100, 100},
                           {QStringLiteral("a.jpg"), QStringLiteral("/x/pack.zip/in"), 3, true, QStringLiteral("/x/pack.zip"), {}}, 50);
    // The test creates no such archive, so the kind has to follow from the path it passes.
    EXPECT_EQ(rig.Page->CellHintZipIcon(), cellhint::kArchiveKind1);
    EXPECT_FALSE(c.imCellHintZip->isHidden());
}

// Places a cell near the bottom right corner, where a hint put below or to the right would leave
// the grid.
TEST(ScanPage, CellHintStaysInsideTheGridNearItsEdges)
{
    TPageRig rig(Identical());
    TTestDir dir;
    Touch(dir.File(QStringLiteral("f")));
    const TCellHintFile file{QStringLiteral("f"), dir.Path(), 3, false, QString(), {}};
    const QFrame* hint = rig.C().pCellHint;
    // The hint shows the folder, as long as the temp folder's path: the grid leaves room for it.
    rig.Page->ShowCellHint({0, 0, 100000, 400}, {10, 10, 100, 100}, file, 50);
    // The hint's own width was measured in a very wide grid just before. A hint of 350 gives 500,
    // one of 620 gives 720, so at least 100 pixels stay free whatever the folder's length.
    const int right = std::max(500, hint->width() + 100);
    const TRect grid{0, 0, right, 400};
    rig.Page->ShowCellHint(grid, {right - 100, 300, right - 10, 380}, file, right - 20);
    EXPECT_FALSE(hint->isHidden());
    // The hint ends 25 pixels before the right edge: with a grid of 500 and a hint of 350 it
    // starts at 125. The room reserved above keeps this at 75 or more.
    EXPECT_EQ(hint->x(), grid.Right - hint->width() - 25);
    // Only 20 pixels remain under the cell, so the hint goes above it with a gap of 5: a height of
    // 60 puts its top at 300 - 60 - 5 = 235.
    EXPECT_EQ(hint->y(), 300 - hint->height() - 5);
    rig.Page->HideInfoControl();
    EXPECT_TRUE(hint->isHidden());
}

} // namespace
