// The main window in the current theme: loading the theme chosen on the settings page, the
// tab painters bound while the theme has no style of its own, the theme's colours and sizes
// copied into the controls and into the templates of the search pages, and the window's
// answers to a change of size or page.
#include "mainwindow/Main.h"
#include "mainwindow/MainPictures.h"
#include "mainwindow/PageControl.h"
#include "scan/Scan.h"
#include "scan/ScanPageTemplates.h"
#include "scan/ScanTabs.h"
#include "sources/forms/TreeEx.h"
#include "sources/forms/TreeExWidgets.h"
#include "themes/Themes.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>

static void InitIconResources() { Q_INIT_RESOURCE(icons); }

namespace {

// The text colours of a control, whatever kind it is.
void SetFontColour(QWidget* control, TColor colour)
{
    QPalette palette = control->palette();
    const QColor c = ColorToQColor(colour);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, c);
    control->setPalette(palette);
}

// The font's colour while the control is enabled; disabled, it keeps the style's greyed text.
void SetEnabledFontColour(QWidget* control, TColor colour)
{
    QPalette palette = control->palette();
    const QColor c = ColorToQColor(colour);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, c);
    control->setPalette(palette);
}

// A panel's colour: it fills its background with it.
void SetBackColour(QWidget* control, TColor colour)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::Window, ColorToQColor(colour));
    control->setPalette(palette);
    control->setAutoFillBackground(true);
}

// Red, green and blue each replaced by 255 minus itself.
TColor Inverse(TColor colour)
{
    return ~colour & 0xFFFFFF;
}

} // namespace

void TfMain::FillTreePictures()
{
    if (!sbDirs) return;
    // A theme's caption colour, or the palette's text without one: never the desktop's text on the
    // theme's background.
    QPalette palette = sbDirs->palette();
    if (ColorTreeExCaptionFont != ColorTreeExCaptionBack)
        palette.setColor(QPalette::WindowText, ColorToQColor(ColorTreeExCaptionFont));
    FillTreeImages(mTreeArrows, mDirImages, palette);
    sbDirs->viewport()->update();
}

void TfMain::ApplyTheme(bool recolour)
{
    mTheme->Load(mPages->cbThemes->currentText());
    FillTreePictures();
    if (mTree) mTree->ApplyColours();
    // A theme with a style of its own draws the tabs; otherwise the window paints them.
    mOwnTabPainting = !mTheme->HasVclStyle;
    BindTabPainters(mOwnTabPainting);
    // The figures are drawn over the theme's left picture: in the theme's colours for it.
    SetScanPageStatsColors(ScanPageTemplates(), ColorStatsFont, ColorStatsValueFont);
    if (recolour) ApplyThemeColours();
}

void TfMain::cbThemesChange()
{
    ApplyTheme(true);
}

void TfMain::BindTabPainters(bool bind)
{
    const struct {
        QTabWidget* Control;
        TOwnTabBar::TDrawTab Painter;
    } painters[] = {
        {pcMain, [this](QPainter& canvas, int index, const QRect& rect) { pcMainDrawTab(canvas, index, rect); }},
        {mScanConfig->pcConfig,
         [this](QPainter& canvas, int index, const QRect& rect) { pcConfigDrawTab(canvas, index, rect); }},
        {mScanConfig->pcCriteria,
         [this](QPainter& canvas, int index, const QRect& rect) { pcCriteriaDrawTab(canvas, index, rect); }},
        {mPages->pcParams, [this](QPainter& canvas, int index, const QRect& rect) { pcParamsDrawTab(canvas, index, rect); }},
    };
    for (const auto& p : painters)
        if (TOwnTabBar* bar = OwnTabBar(p.Control)) bar->SetDrawTab(bind ? p.Painter : TOwnTabBar::TDrawTab());
}

void TfMain::pcMainDrawTab(QPainter& canvas, int index, const QRect& rect)
{
    pcDrawTab(canvas, *pcMain, index, ColorTabSelectedMainBack, pcMain->tabText(index), &ThemeImages().ilMainTabs, rect);
}

void TfMain::pcConfigDrawTab(QPainter& canvas, int index, const QRect& rect)
{
    QTabWidget& control = *mScanConfig->pcConfig;
    pcDrawTab(canvas, control, index, ColorTabSelectedConfigBack, control.tabText(index), &ThemeImages().ilMainTabs, rect);
}

// The page of a tab is the page at its index: a page without a tab in the chosen mode keeps
// its index, so no caption shifts.
void TfMain::pcCriteriaDrawTab(QPainter& canvas, int index, const QRect& rect)
{
    QTabWidget& control = *mScanConfig->pcCriteria;
    pcDrawTab(canvas, control, index, ColorTabSelectedCriteriaBack, control.tabText(index), nullptr, rect);
}

void TfMain::pcParamsDrawTab(QPainter& canvas, int index, const QRect& rect)
{
    QTabWidget& control = *mPages->pcParams;
    pcDrawTab(canvas, control, index, ColorTabSelectedParamsBack, control.tabText(index), nullptr, rect);
}

void TfMain::ApplyThemeColours()
{
    TScanConfig& config = *mScanConfig;
    TScanPageTemplates& templates = ScanPageTemplates();

    // 1. Sizes and switches.
    OwnTabBar(pcMain)->SetTabHeight(PcMainTabHeight);
    OwnTabBar(config.pcConfig)->SetTabHeight(PcSelectParamsTabHeight);
    OwnTabBar(config.pcConfig)->SetOwnerDraw(PcSelectParamsOwnerDraw);
    OwnTabBar(config.pcCriteria)->SetOwnerDraw(PcSelectParamsOwnerDraw);
    OwnTabBar(pcMain)->SetCaptionMargin(32);
    OwnTabBar(config.pcConfig)->SetCaptionMargin(32);

    // 2. The fonts and controls of the theme's keys.
    for (QWidget* label : {config.lModeFileX, config.lModeMediaSimilarContent, config.lModeMediaNotSimilarContent})
        SetFontColour(label, ColorModeFont);
    for (QWidget* label : {config.lImages, config.lVideos, config.lAudios}) SetFontColour(label, ColorGroopPoolFont);
    SetFontColour(config.lSensibility, ColorSensibilityFont);
    // Every level's caption, and only while the scale is active: greyed, it must look so.
    for (QWidget* level : config.SensibilityLabels) SetEnabledFontColour(level, ColorSensibilityLevelsFont);
    SetScanPageStatsColors(templates, ColorStatsFont, ColorStatsValueFont);
    templates[TPageRef::lProgress].FontColor = ColorProgressBarFont;
    templates[TPageRef::pProgress].Color = ColorProgressBarBack;
    for (TPageRef ref : kStatCaptionRefs) templates[ref].Color = ColorStatsBack;
    for (QWidget* title : {lParamsLeft, lAboutLeft, lHelpLeft}) SetFontColour(title, ColorTitle2Font);
    SetFontColour(pScanResultRight, Inverse(ColorPanelRightBack));
    SetBackColour(pSelectDirs, ColorSelectDirs);
    templates[TPageRef::pJobRunning].Color = ColorMsgBoxTopBack;
    templates[TPageRef::pJobRunningRight].Color = ColorMsgBoxBottomBack;
    templates[TPageRef::lJobRunning].FontColor = ColorMsgBoxBottomFont;
    SetBackColour(sbDirs, ColorTreeExCaptionBack);

    // 3.
    sgFiles->setFixedHeight(std::max(0, SgFilesHeight));
    pSelectDirs->setFrameShape(SelectDirsBeveled ? QFrame::Panel : QFrame::NoFrame);
    pSelectDirs->setFrameShadow(QFrame::Raised);

    // 4. The mode shown again, from the picture that carries the mark.
    config.SetSearchMode(Tag(config.imModeFileX) == 1 ? 0 : Tag(config.imModeMediaSimilairContent) == 1 ? 1 : 2);

    // 5. The pages' tabs take theirs as they paint.
    config.bStart->SetImages(&ThemeImages().ilStart);

    // 6. Built into the program: a start never ends for want of it.
    InitIconResources();
    setWindowIcon(QIcon(QStringLiteral(":/icons/Sorvane.png")));

    // 7.
    config.tbSensibility->setMaximum(6);

    // 8. The window and its panels.
    SetBackColour(this, ColorMainBack);
    SetBackColour(imgRibbon, ColorRibbonBack);
    templates[TPageRef::pLeft].Color = ColorPanelResultLeftBack;
    SetBackColour(config.pScanConfigLeft, ColorPanelMainLeftBack);
    if (config.pModes) SetBackColour(config.pModes, ColorPanelMainLeftBack);
    for (QWidget* panel : {pScanEmptyLeft, pParamsLeft, pAboutLeft, pHelpLeft}) SetBackColour(panel, ColorPanelLeftBack);
    for (QWidget* panel : {tsParams, pParams, sbParams->widget(), pAbout, pScanResultRight, sbHelp->widget(),
                           mPages->tsParamsGeneral, mPages->tsParamsSearch, mPages->tsParamsAdvanced,
                           config.tsProperties, config.tsFileX, config.tsImage, config.tsVideo, config.tsAudio})
        SetBackColour(panel, ColorPanelRightBack);
    for (int i = 0; i < mPages->pcParamsExpert->count(); ++i) SetBackColour(mPages->pcParamsExpert->widget(i), ColorPanelRightBack);
    // The hints follow cbShowHint when they are about to show (eventFilter).

    // 9. Open search pages take the new look from the templates.
    if (mScanTabs) mScanTabs->UpdateStatisticsAll();

    // 10.
    AllocateHandlesRecursive(this);
}

void TfMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TfMain::FormResize()
{
    if (mScanTabs) mScanTabs->ArrangeTabs();
}

void TfMain::pcMainChange()
{
    if (pcMain->currentWidget() != tsScanResult || !mScanTabs) return;
    if (TScan* shown = mScanTabs->FindActive()) shown->Show();
}
