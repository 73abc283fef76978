// The main window in its theme: every colour and size of the theme in its control, a theme
// picked at run time recolouring the window and an open search page, and the tabs painted in
// the theme's colours with its pictures, or left to a theme's own style.
#include "support/ProgressSearch.h"
#include "mainwindow/Main.h"
#include "mainwindow/PageControl.h"
#include "scan/Scan.h"
#include "scan/ScanPageTemplates.h"
#include "scan/ScanTabs.h"
#include "scan/forms/ScanPage.h"
#include "support/OwnLanguage.h"
#include "support/Patience.h"
#include "support/TempDir.h"
#include "themes/ThemeFixtures.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace fixtures;

namespace {

// Every colour key of the theme a colour of its own, in the file's 0xRRGGBB order.
std::map<QString, QColor> DistinctColours()
{
    // The i-th colour key gets red 10+3i, green 250-3i and blue (40+37i) mod 256: (10,250,40) for
    // the first, (13,247,77) for the second, and blue 262-256=6 for the seventh. Red rises with
    // each key, so no two keys share a colour and a value that lands in the wrong control shows.
    // Red and green stay within QColor's range of 0 to 255 for up to 82 keys.
    std::map<QString, QColor> colours;
    int i = 0;
    for (const TThemeValue& value : ThemeValues())
        if (value.Kind == TThemeValueKind::Colour) {
            colours[QLatin1String(value.Key)] = QColor(10 + i * 3, 250 - i * 3, (40 + i * 37) % 256);
            ++i;
        }
    return colours;
}

// The keys come from ThemeValues(), which also says which section a line belongs in; a key without
// an entry in the map gets no line. The text in more goes to [Common] ahead of the colours, so it
// has to be whole lines, each with its line end.
QByteArray IniWith(const std::map<QString, QColor>& colours, const QByteArray& more)
{
    QByteArray common = "[Common]\n" + more;
    QByteArray scan = "[Scan]\n";
    for (const TThemeValue& value : ThemeValues()) {
        const auto found = colours.find(QLatin1String(value.Key));
        if (found == colours.end()) continue;
        // QColor::name() gives "#0afa28" for (10,250,40). Without its first character and in
        // capitals it becomes "=$0AFA28" after the key.
        const QByteArray line = QByteArray(value.Key) + "=$" + found->second.name().mid(1).toUpper().toLatin1() + '\n';
        (qstrcmp(value.Section, "Common") == 0 ? common : scan) += line;
    }
    return common + scan;
}

// A main window on its own settings, and themes written into its themes folder for the test.
class MainTheme : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings lie in the test's own folder, so no choice made in one test reaches the
        // next. The themes folder is then asked of the window itself, because that is where it
        // looks for the themes that Pick writes.
        main = std::make_unique<TfMain>(nullptr, mDir.File(QStringLiteral("settings")));
        mThemesDir = main->Theme()->ThemesDir();
    }
    void TearDown() override
    {
        // The window goes before the theme folders it may still be using. Only the folders named
        // in mThemes are removed, so other themes in that folder stay.
        main.reset();
        for (const QString& name : mThemes) QDir(Themes() + QLatin1Char('/') + name).removeRecursively();
        // The style sheet belongs to the whole application, not to the window. One set by a styled
        // theme would otherwise colour the windows of the tests that follow.
        qApp->setStyleSheet(QString());
    }
    QString Themes() const { return mThemesDir; }
    // Writes the theme and picks it as the user does.
    void Pick(const QString& name, const QByteArray& ini, bool pictures = false)
    {
        // The first pick of a name writes its folder and adds it to the box; a later pick of the
        // same name only selects it and ignores the ini passed in. The name in mThemes is also
        // what makes TearDown remove the folder. Theme.ini is written after the fixture's
        // pictures, so that the caller's text is the one that stands.
        if (!mThemes.contains(name)) {
            mThemes << name;
            if (pictures) WriteFixtureTheme(Themes() + QLatin1Char('/') + name, "k");
            WriteBytes(Themes() + QLatin1Char('/') + name + QStringLiteral("/Theme.ini"), ini);
            main->Pages().cbThemes->addItem(name);
        }
        // QComboBox emits activated only for a choice the user makes, not for setCurrentIndex. The
        // handler is therefore called by hand, and only once the index is set.
        QComboBox* themes = main->Pages().cbThemes;
        themes->setCurrentIndex(themes->findText(name));
        main->cbThemesChange();
    }

    TTestDir mDir;
    TOwnLanguage english;
    QStringList mThemes;
    QString mThemesDir;
    // Declared last, so that it would be destroyed before the language and the folder it was built
    // on even if TearDown had not already emptied it.
    std::unique_ptr<TfMain> main;
};

// Reads what the theme put into the palette, not what is drawn. Tests that care about the drawn
// result grab the widget instead.
QColor Role(const QWidget* widget, QPalette::ColorRole role) { return widget->palette().color(role); }

} // namespace

TEST_F(MainTheme, EveryColourAndSizeOfTheThemeReachesItsControl)
{
    const std::map<QString, QColor> colours = DistinctColours();
    // The sizes and switches differ from theme to theme only through these lines; the checks at
    // the end of the test expect the same 33, 29 and 77 in the controls.
    Pick(QStringLiteral("Fixture Colours"),
         IniWith(colours, "PcMainTabHeight=33\nPcSelectParamsTabHeight=29\nPcSelectParamsOwnerDraw=1\nSgFilesHeight=77\n"
                          "SelectDirsBeveled=1\n"));
    TfMain& m = *main;
    TScanConfig& c = m.ScanConfig();
    TSettingsPages& p = m.Pages();
    // These helpers return functions, not colours, so that each row of the table below reads its
    // control only when its own check runs.
    const auto font = [](const QWidget* w) { return [w] { return Role(w, QPalette::WindowText); }; };
    // A background in the palette is not painted unless the widget fills its background. Without
    // that flag the result is an invalid QColor, whose name is "#000000"; no theme colour here
    // matches it, since their red starts at 10.
    const auto back = [](const QWidget* w) {
        return [w] { return w->autoFillBackground() ? Role(w, QPalette::Window) : QColor(); };
    };
    // No search page is open in this test, so the colours meant for its controls are read from the
    // templates. The fontColour flag chooses between a template's text colour and its background.
    const auto templ = [](TPageRef ref, bool fontColour) {
        return [ref, fontColour] {
            const TControlTemplate& t = ScanPageTemplates()[ref];
            return ColorToQColor(fontColour ? t.FontColor : t.Color);
        };
    };
    // One key may have to reach several controls, so it appears once for each of them. A control
    // added to the theme needs a row of its own here.
    const struct {
        const char* Key;
        std::function<QColor()> Shown;
    } cases[] = {
        {"ColorModeFont", font(c.lModeFileX)},
        {"ColorModeFont", font(c.lModeMediaSimilarContent)},
        {"ColorModeFont", font(c.lModeMediaNotSimilarContent)},
        {"ColorGroopPoolFont", font(c.lImages)},
        {"ColorGroopPoolFont", font(c.lVideos)},
        {"ColorGroopPoolFont", font(c.lAudios)},
        {"ColorSensibilityFont", font(c.lSensibility)},
        {"ColorSensibilityLevelsFont", font(c.SensibilityLabels[0])},
        {"ColorSensibilityLevelsFont", font(c.SensibilityLabels[3])},
        {"ColorSensibilityLevelsFont", font(c.SensibilityLabels[6])},
        {"ColorStatsFont", templ(TPageRef::lNumFiles2Scan, true)},
        {"ColorStatsFont", templ(TPageRef::lDuration, true)},
        {"ColorStatsValueFont", templ(TPageRef::lVolumeRecovValue, true)},
        {"ColorProgressBarFont", templ(TPageRef::lProgress, true)},
        {"ColorProgressBarBack", templ(TPageRef::pProgress, false)},
        {"ColorStatsBack", templ(TPageRef::lNumGroupsDupl, false)},
        {"ColorTitle2Font", font(m.lHelpLeft)},
        {"ColorTitle2Font", font(m.lParamsLeft)},
        {"ColorTitle2Font", font(m.lAboutLeft)},
        {"ColorSelectDirs", back(m.pSelectDirs)},
        {"ColorMsgBoxTopBack", templ(TPageRef::pJobRunning, false)},
        {"ColorMsgBoxBottomBack", templ(TPageRef::pJobRunningRight, false)},
        {"ColorMsgBoxBottomFont", templ(TPageRef::lJobRunning, true)},
        {"ColorTreeExCaptionBack", back(m.sbDirs)},
        {"ColorMainBack", back(&m)},
        {"ColorRibbonBack", back(m.imgRibbon)},
        {"ColorPanelResultLeftBack", templ(TPageRef::pLeft, false)},
        {"ColorPanelMainLeftBack", back(c.pScanConfigLeft)},
        {"ColorPanelLeftBack", back(m.pHelpLeft)},
        {"ColorPanelLeftBack", back(m.pParamsLeft)},
        {"ColorPanelLeftBack", back(m.pAboutLeft)},
        {"ColorPanelRightBack", back(m.tsParams)},
        {"ColorPanelRightBack", back(m.pAbout)},
        {"ColorPanelRightBack", back(m.pScanResultRight)},
        {"ColorPanelRightBack", back(m.sbHelp->widget())},
        {"ColorPanelRightBack", back(p.tsParamsGeneral)},
        {"ColorPanelRightBack", back(p.tsParamsAdvanced)},
        {"ColorPanelRightBack", back(p.tsParamsExpert0)},
        {"ColorPanelRightBack", back(c.tsProperties)},
        {"ColorPanelRightBack", back(c.tsFileX)},
        {"ColorPanelRightBack", back(c.tsAudio)},
    };
    int n = 0;
    for (const auto& k : cases) {
        // The row number is part of the trace because keys repeat and the key alone would not tell
        // which control failed. The lookup with at() throws for a key that ThemeValues() does not
        // list as a colour, so a misspelt key cannot pass unnoticed.
        SCOPED_TRACE(std::to_string(n++) + " " + k.Key);
        EXPECT_EQ(k.Shown().name(), colours.at(QLatin1String(k.Key)).name());
    }
    // The panel's text in the inverse of its colour.
    const QColor right = colours.at(QStringLiteral("ColorPanelRightBack"));
    // Each channel is taken from 255: a panel of (10,250,40) would need text of (245,5,215).
    EXPECT_EQ(Role(m.pScanResultRight, QPalette::WindowText), QColor(255 - right.red(), 255 - right.green(), 255 - right.blue()));

    // Sizes and switches.
    EXPECT_EQ(m.pcMain->tabBar()->tabRect(0).height(), 33);
    EXPECT_EQ(c.pcConfig->tabBar()->tabRect(0).height(), 29);
    EXPECT_TRUE(OwnTabBar(c.pcConfig)->Painted());
    EXPECT_TRUE(OwnTabBar(c.pcCriteria)->Painted());
    // The limit is checked, not the actual height, because the window is not shown here and its
    // layout need not have settled.
    EXPECT_EQ(m.sgFiles->maximumHeight(), 77);
    EXPECT_EQ(m.pSelectDirs->frameShape(), QFrame::Panel);
    // A maximum of 6 goes with the seven captions at indexes 0 to 6, of which the table above
    // checks the first, the middle and the last.
    EXPECT_EQ(c.tbSensibility->maximum(), 6);
    EXPECT_FALSE(m.windowIcon().isNull());

    // Without owner drawing the criteria and configuration tabs are the style's.
    Pick(QStringLiteral("Fixture No Owner Draw"), IniWith(colours, "PcSelectParamsOwnerDraw=0\n"));
    // The same window goes from a theme with the switch on to one with it off, so the painters
    // must also be taken away again. The switch covers just these two controls; the main tabs and
    // the settings tabs keep their painter.
    EXPECT_FALSE(OwnTabBar(c.pcConfig)->Painted());
    EXPECT_FALSE(OwnTabBar(c.pcCriteria)->Painted());
    EXPECT_TRUE(OwnTabBar(m.pcMain)->Painted());
    EXPECT_TRUE(OwnTabBar(p.pcParams)->Painted());
}

// The seven captions of the sensitivity scale are drawn in the theme's colour while the scale
// is active (similar mode) and greyed, without it, while it is not.
TEST_F(MainTheme, TheScalesCaptionsLookActiveExactlyWhenTheScaleIs)
{
    const std::map<QString, QColor> colours = DistinctColours();
    Pick(QStringLiteral("Fixture Colours"), IniWith(colours, ""));
    const QColor levels = colours.at(QStringLiteral("ColorSensibilityLevelsFont"));
    TScanConfig& c = main->ScanConfig();
    // The active mode comes first and both others follow on the same window, so the captions have
    // to lose the colour they had, not merely start without it.
    for (const int mode : {1, 0, 2}) {
        c.SetScanMode(mode);
        c.UpdateScanConfig();
        ASSERT_EQ(c.SensibilityLabels.size(), 7);
        for (QWidget* label : c.SensibilityLabels) {
            // Pixels are searched instead of the palette, because a greyed label can keep the
            // theme's colour in its palette without drawing with it. One pixel of exactly that
            // colour is enough; the smoothed edges of the letters are mixtures and do not count.
            const QImage shot = label->grab().toImage();
            bool themed = false;
            for (int y = 0; y < shot.height() && !themed; ++y)
                for (int x = 0; x < shot.width() && !themed; ++x) themed = shot.pixelColor(x, y).rgb() == levels.rgb();
            EXPECT_EQ(themed, mode == 1) << "mode " << mode << " " << label->objectName().toStdString();
        }
    }
}

TEST_F(MainTheme, HintsShowExactlyWhenTheBoxIsChecked)
{
    main->show();
    QWidget* hinted = main->ScanConfig().lModeFileX;
    // Without a text no hint could appear, and the unchecked pass would then succeed without
    // proving anything.
    ASSERT_FALSE(hinted->toolTip().isEmpty());
    for (const bool shown : {true, false}) {
        main->Pages().cbShowHint->setChecked(shown);
        QToolTip::hideText();
        // QToolTip may hide a hint with a delay, so events are processed until it is gone or
        // kHangMs has passed. A hint left from the checked pass would otherwise be taken for one
        // shown in the unchecked pass.
        QElapsedTimer waited;
        waited.start();
        while (QToolTip::isVisible() && waited.elapsed() < kHangMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(QToolTip::isVisible());
        // The event is sent straight to the label, which spares the test a real mouse pointer and
        // the wait before a hint opens.
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), hinted->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(hinted, &help);
        EXPECT_EQ(QToolTip::isVisible(), shown) << shown;
    }
    QToolTip::hideText();
}

TEST_F(MainTheme, AThemePickedAtRunTimeRecoloursTheWindowAndAnOpenSearchPage)
{
    // The page is opened before a theme is picked, so its controls already exist. Changing the
    // templates alone would not recolour them.
    TProgressSearch search(*main, false);
    ASSERT_NE(search.Pool, nullptr);
    auto* page = dynamic_cast<TScanPage*>(search.Scan->Page());
    ASSERT_NE(page, nullptr);
    const TScanPage::TControls& shown = page->Controls();

    // The second theme shows that a pick also replaces the colours of an earlier pick. From
    // "$112233" come the theme name "Run Time 112233" and the expected colour "#112233", both by
    // skipping the first character.
    for (const char* hex : {"$112233", "$C0FFEE"}) {
        SCOPED_TRACE(hex);
        const QByteArray colour(hex);
        const QString name = QStringLiteral("Run Time ") + QLatin1String(hex + 1);
        // One colour goes to four keys, two of them for the window and its configuration page and
        // two for the open search page.
        Pick(name, "[Common]\nColorMainBack=" + colour + "\nColorModeFont=" + colour + "\n[Scan]\nColorStatsFont=" + colour +
                       "\nColorProgressBarBack=" + colour + "\n");
        const QColor expected(QLatin1Char('#') + QLatin1String(hex + 1));
        EXPECT_EQ(Role(main.get(), QPalette::Window), expected);
        EXPECT_EQ(Role(main->ScanConfig().lModeFileX, QPalette::WindowText), expected);
        EXPECT_EQ(Role(shown.Captions[0], QPalette::WindowText), expected);
        EXPECT_EQ(Role(shown.pProgress, QPalette::Window), expected);
    }
}

TEST_F(MainTheme, TabsArePaintedInTheThemesColoursUnlessItHasAStyle)
{
    // The sheet must be in place before the "Styled" theme, whose ini refers to it, is picked. Its
    // folder is put into mThemes only so that TearDown removes it; it is never picked as a theme.
    QDir().mkpath(Themes() + QStringLiteral("/__VclStyles"));
    WriteBytes(Themes() + QStringLiteral("/__VclStyles/MainThemeTest.qss"), "QTabBar::tab { background: #000000; }");
    mThemes << QStringLiteral("__VclStyles");
    const QByteArray tabs = "[Common]\nColorTabSelectedMainBack=$2040A0\nColorTabNotSelectedBack=$A0C020\n";
    main->resize(1100, 700);
    main->show();
    // The pixel lies two in from the left edge and two up from the bottom, where the tab's fill
    // shows beside its picture and caption. The bar is grabbed anew on each call, so the helper
    // also serves after a change of theme.
    const auto sample = [this](int tab) {
        QTabBar* bar = main->pcMain->tabBar();
        const QImage shot = bar->grab().toImage();
        const QRect rect = bar->tabRect(tab);
        return shot.pixelColor(rect.left() + 2, rect.bottom() - 2).name();
    };
    Pick(QStringLiteral("Painted"), tabs, true);
    ASSERT_TRUE(main->OwnTabPainting());
    // This page is the first tab, so tab 0 has to show the selected colour and tab 1 the other.
    main->pcMain->setCurrentWidget(main->tsScanConfig);
    EXPECT_EQ(sample(0), QStringLiteral("#2040a0"));
    EXPECT_EQ(sample(1), QStringLiteral("#a0c020"));
    // The Start button is drawn from the theme's start pictures, by its state.
    TImageButton* start = main->ScanConfig().bStart;
    EXPECT_EQ(start->sizeHint(), QSize(140, 47));
    for (const bool enabled : {true, false}) {
        start->setEnabled(enabled);
        // The alpha byte is set to 255 before comparing, so that only red, green and blue decide,
        // whatever alpha the grabbed picture holds.
        EXPECT_EQ(start->grab().toImage().pixel(2, 2) | 0xFF000000,
                  FixtureColour(enabled ? QStringLiteral("Common/Start/2-Default.png") : QStringLiteral("Common/Start/0-Disabled.png")))
            << enabled;
    }
    // The loop above leaves the button disabled, so it has to be enabled again before the pressed
    // picture, index 3, can be expected.
    start->setDown(true);
    start->setEnabled(true);
    EXPECT_EQ(start->ShownIndex(), 3);
    start->setDown(false);
    // The picture is written beside the test program for a person to look at. Only the saving is
    // checked; its content is compared with nothing.
    const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/painted-tabs.png");
    EXPECT_TRUE(main->grab().save(shot)) << shot.toStdString();

    // The tab colours and pictures are the same as in "Painted", so the VclStyle line alone
    // accounts for the painters being off.
    Pick(QStringLiteral("Styled"), tabs + "VclStyle=MainThemeTest.qss\n", true);
    EXPECT_FALSE(main->OwnTabPainting());
    for (QTabWidget* control : {main->pcMain, main->ScanConfig().pcConfig, main->ScanConfig().pcCriteria, main->Pages().pcParams})
        EXPECT_FALSE(OwnTabBar(control)->Painted()) << control->objectName().toStdString();
    EXPECT_EQ(sample(0), QStringLiteral("#000000")); // the sheet's
    EXPECT_NE(sample(1), QStringLiteral("#a0c020"));

    // Back to a theme without a style: the painters again.
    Pick(QStringLiteral("Painted"), tabs, true);
    // The second pick of "Painted" writes nothing and only selects it. The sheet must have been
    // dropped as well, or tab 1 would not show the theme's colour again.
    EXPECT_TRUE(OwnTabBar(main->pcMain)->Painted());
    EXPECT_EQ(sample(1), QStringLiteral("#a0c020"));
}

TEST_F(MainTheme, EachCriteriaTabNamesItsOwnPageInEveryMode)
{
    TScanConfig& c = main->ScanConfig();
    // The pages stay in the control in each mode and only their tabs are hidden, so count() covers
    // hidden ones too. Captions are trimmed because blanks around them do not matter here.
    const auto visibleCaptions = [&c] {
        QStringList captions;
        for (int i = 0; i < c.pcCriteria->count(); ++i)
            if (c.pcCriteria->isTabVisible(i)) captions << c.pcCriteria->tabText(i).trimmed();
        return captions;
    };
    const struct {
        int Mode;
        QStringList Captions;
    } cases[] = {
        {0, {QStringLiteral("File content"), QStringLiteral("Properties")}},
        {1, {QStringLiteral("Properties"), QStringLiteral("Image"), QStringLiteral("Video"), QStringLiteral("Audio")}},
        {2, {QStringLiteral("Properties"), QStringLiteral("Image"), QStringLiteral("Video"), QStringLiteral("Audio")}},
    };
    // The modes run one after another on one window: the media tabs hidden in mode 0 have to come
    // back in mode 1, and "File content" has to go. Comparing the lists checks the order of the
    // tabs as well.
    for (const auto& k : cases) {
        c.SetScanMode(k.Mode);
        c.UpdateScanConfig();
        EXPECT_EQ(visibleCaptions(), k.Captions) << k.Mode;
    }
}

// A media switch that is off looks off: its picture loses its colour, whatever frame the style
// draws around a pressed button. Tested with each switch under the mode that offers all three.
TEST_F(MainTheme, AMediaSwitchThatIsOffLooksOff)
{
    QPixmap glyph(32, 32);
    glyph.fill(QColor(220, 30, 30));
    TScanConfig& c = main->ScanConfig();
    c.SetScanMode(2);
    c.UpdateScanConfig();
    // The pixels in the middle of the button as drawn (its picture, not the style's frame) that
    // are plainly coloured.
    const auto coloured = [](QToolButton* button) {
        // The square is 24 pixels wide around the centre: in a button of 40 by 40 the centre is
        // (19,19) and the square runs from 7 to 30. That keeps it inside a picture of 32 by 32.
        const QImage shot = button->grab().toImage();
        const QRect middle(shot.rect().center() - QPoint(12, 12), QSize(24, 24));
        int count = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x) {
                const QColor p = shot.pixelColor(x, y);
                // The gap between the strongest and the weakest channel measures colour: it is
                // 220-30=190 for the test picture and 0 for any grey.
                count += std::max({p.red(), p.green(), p.blue()}) - std::min({p.red(), p.green(), p.blue()}) > 100;
            }
        return count;
    };
    const std::pair<TMainGlyph, QToolButton*> switches[] = {
        {TMainGlyph::sbImages, c.sbImages}, {TMainGlyph::sbVideos, c.sbVideos}, {TMainGlyph::sbAudios, c.sbAudios}};
    for (const auto& [which, button] : switches) {
        SCOPED_TRACE(button->objectName().toStdString());
        // A picture of one flat colour replaces the switch's own, so that each pixel of the square
        // can be expected to be coloured or not. The button is brought to its size hint because no
        // layout has sized it in a window that is not shown.
        main->SetGlyph(which, glyph);
        button->resize(button->sizeHint());
        // A disabled button may be drawn grey by the style anyway, and the check of the off state
        // would then prove nothing.
        ASSERT_TRUE(button->isEnabled());
        button->setChecked(true);
        EXPECT_EQ(coloured(button), 24 * 24);
        button->setChecked(false);
        EXPECT_EQ(coloured(button), 0);
    }
}
