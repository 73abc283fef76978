/*
 * Builds the widgets of one search's page and carries state and clicks between them and the scan.
 * Build makes the tab, the results grid over a status bar, and the information panel with its
 * buttons, filters, statistics and progress. Its helper files a control in mByRef and has Copy
 * apply the control's template, so that the template can be applied again later. CreateDisplay
 * hands the finished page to the scan before it refreshes the counters. From then on the scan sets
 * the controls through small methods, and clicks on the buttons go to the scan.
 */
#include "scan/forms/ScanPage.h"

#include "foundation/forms/PlainText.h"
#include "foundation/forms/ScrollWhenSmall.h"
#include "scan/Scan.h"
#include "scan/forms/ExifStringGrid.h"
#include "scan/forms/ScanTab.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

namespace {

const TControlTemplate& Template(TPageRef ref) { return ScanPageTemplates()[ref]; }

// The button takes no focus, so a click on it leaves the keyboard with the widget that had it.
QToolButton* NewSpeedButton(QWidget* parent, QStyle::StandardPixmap glyph, bool checkable)
{
    auto* button = new QToolButton(parent);
    button->setIcon(parent->style()->standardIcon(glyph));
    button->setCheckable(checkable);
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Only family, pixel size and weight come from the template; the other traits, such as italics,
// stay those of the base font.
QFont TemplateFont(const TControlTemplate& t, const QFont& base)
{
    QFont font = base;
    font.setFamily(t.FontName);
    font.setPixelSize(t.FontPixels);
    font.setBold(t.Bold);
    return font;
}

} // namespace

// The host may give no theme, in which case the built-in one is used. Build runs in the body
// because it needs both members set.
TScanPage::TScanPage(TScan& scan, const TScanPageHost& host)
    : mScan(scan), mTheme(host.Theme ? *host.Theme : BuiltInScanTheme())
{
    Build(host);
}

TScanPage::~TScanPage()
{
    // Override cursors form a stack for the whole application. A page that goes while its wait
    // cursor is up has to take its own entry off, or the program would keep showing it.
    if (mWaitCursor) QApplication::restoreOverrideCursor();
    // The controls hang below the main window's panels; they go with the page.
    delete mTabGuard.data();
    // The page's controls are descendants of this widget and are deleted with it. Deleting a null
    // pointer does nothing, so an empty guard needs no test.
    delete mPageGuard.data();
}

// Detaches the tab and the page, because a parent widget deletes its children when it goes. They
// are then freed by the destructor alone. A widget without a parent is a window of its own, which
// is why both are hidden first.
void TScanPage::KeepBeyondWindow()
{
    for (QWidget* w : {mPageGuard.data(), mTabGuard.data()}) {
        if (!w) continue;
        w->hide();
        w->setParent(nullptr);
    }
}

// Where a control is laid out by its parent's layout, its template gives no place.
void TScanPage::Copy(TPageRef ref)
{
    QWidget* w = mByRef[static_cast<size_t>(ref)];
    if (!w) return;
    const TControlTemplate& t = Template(ref);
    // Has to agree with the controls that Build adds to a layout or a scroll container; a geometry
    // set on one of those would last only until the next layout pass.
    const bool laidOut = ref == TPageRef::pRight || ref == TPageRef::sb || ref == TPageRef::dgScan ||
                         ref == TPageRef::pLeft || ref == TPageRef::imLeft;
    if (!laidOut) w->setGeometry(t.Bounds);
    if (!t.FontName.isEmpty()) w->setFont(TemplateFont(t, w->font()));
    QPalette palette = w->palette();
    const QColor font = ColorToQColor(t.FontColor);
    palette.setColor(QPalette::WindowText, font);
    palette.setColor(QPalette::ButtonText, font);
    palette.setColor(QPalette::Text, font);
    // Without a colour of its own the control keeps the background it has.
    if (t.Color != kNoColor) {
        palette.setColor(QPalette::Window, ColorToQColor(t.Color));
        palette.setColor(QPalette::Base, ColorToQColor(t.Color));
        w->setAutoFillBackground(true);
    }
    w->setPalette(palette);
    SetPlainHint(w, t.Hint);
    // A label holds either a picture or a text: QLabel drops the one when the other is set, so the
    // picture wins here.
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (!t.Picture.isNull())
            label->setPixmap(QPixmap::fromImage(t.Picture));
        else
            label->setText(t.Caption);
    } else if (auto* button = qobject_cast<QToolButton*>(w)) {
        button->setText(t.Caption);
        // The theme's glyph; without one the button keeps its standard picture.
        if (!t.Picture.isNull()) button->setIcon(QIcon(QPixmap::fromImage(t.Picture)));
    }
}

// For labels whose text has changed since they were built: Copy puts the template's caption back,
// so the current text is saved before it and restored after. It suits labels with text only, as
// restoring the text would drop a picture.
void TScanPage::CopyCaption(QLabel* label, TPageRef ref, bool keepCaption)
{
    const QString caption = label->text();
    Copy(ref);
    if (keepCaption) label->setText(caption);
}

void TScanPage::Build(const TScanPageHost& host)
{
    // The control is filed first because Copy looks it up in mByRef. Visibility comes from the
    // template last, so a control that must start hidden regardless is hidden after this call.
    auto keep = [this](TPageRef ref, QWidget* w) {
        mByRef[static_cast<size_t>(ref)] = w;
        Copy(ref);
        w->setVisible(Template(ref).Visible);
    };

    // 1. Tab button.
    mTab = new TScanTab(mScan, mScan.Parameters().SearchId, host.TabBar, host.Tabs, mTheme);
    mTabGuard = mTab;
    mTab->show();

    // 2. The page, hidden until shown; it fills the page parent.
    C.pPage = new QWidget(host.PageParent);
    mPageGuard = C.pPage;
    C.pPage->setVisible(false);
    if (host.PageParent) {
        // A widget can have only one layout, so one that the parent already has is reused.
        if (!host.PageParent->layout()) {
            auto* fill = new QVBoxLayout(host.PageParent);
            fill->setContentsMargins(0, 0, 0, 0);
        }
        host.PageParent->layout()->addWidget(C.pPage);
    }
    auto* pageLayout = new QHBoxLayout(C.pPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    // 3. Right part: grid over the status bar.
    C.pRight = new QWidget(C.pPage);
    keep(TPageRef::pRight, C.pRight);
    auto* rightLayout = new QVBoxLayout(C.pRight);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);

    // 4. Results grid, with the default cell of its layout written into its template first.
    TScanPageTemplates& templates = ScanPageTemplates();
    // Layout 1 has cells 180 wide and 120 high, any other value 174 by 187. SetDefaultCellSize
    // further down takes the width first.
    if (mScan.Criteria().GridCellLayout == 1) {
        templates.GridDefaultRowHeight = 120;
        templates.GridDefaultColWidth = 180;
    } else {
        templates.GridDefaultRowHeight = 187;
        templates.GridDefaultColWidth = 174;
    }
    // The host must supply this factory; the assertion checks it in debug builds only.
    Q_ASSERT(host.MakeGrid);
    mGrid = host.MakeGrid(mScan, C.pRight);
    keep(TPageRef::dgScan, mGrid->Widget());
    mGrid->SetDefaultCellSize(templates.GridDefaultColWidth, templates.GridDefaultRowHeight);
    rightLayout->addWidget(mGrid->Widget(), 1);

    // 5. Status bar: the selection, then the current file's path.
    C.sb = new QFrame(C.pRight);
    keep(TPageRef::sb, C.sb);
    // Copy sets no geometry for the status bar, so the template's height has to be fixed here, as
    // the information panel's width is below.
    C.sb->setFixedHeight(Template(TPageRef::sb).Bounds.height());
    auto* sbLayout = new QHBoxLayout(C.sb);
    sbLayout->setContentsMargins(2, 0, 2, 0);
    C.sbPanel0 = NewPlainLabel(C.sb);
    C.sbPanel0->setFixedWidth(templates.StatusPanelWidths[0]);
    C.sbPanel1 = NewPlainLabel(C.sb);
    C.sbPanel1->setMinimumWidth(templates.StatusPanelWidths[1]);
    sbLayout->addWidget(C.sbPanel0);
    // The path takes all the width that is left over; the selection's panel stays fixed.
    sbLayout->addWidget(C.sbPanel1, 1);
    rightLayout->addWidget(C.sb);

    // 6-7. The information panel and its background picture.
    C.pLeft = new QFrame(C.pPage);
    keep(TPageRef::pLeft, C.pLeft);
    C.pLeft->setFixedWidth(Template(TPageRef::pLeft).Bounds.width());
    // Its controls have fixed places within the panel as drawn.
    C.pLeft->setMinimumHeight(Template(TPageRef::pLeft).Bounds.height());
    auto* leftLayout = new QVBoxLayout(C.pLeft);
    leftLayout->setContentsMargins(1, 1, 1, 1);
    C.imLeft = new TImageLabel(C.pLeft);
    // The picture stretches with the panel instead of keeping its own size.
    C.imLeft->setScaledContents(true);
    keep(TPageRef::imLeft, C.imLeft);
    leftLayout->addWidget(C.imLeft);
    C.imLeft->OnDblClick = [this] { ToggleInfoPanel(); };
    // On a short screen the panel scrolls to them.
    pageLayout->addWidget(new TScrollWhenSmall(C.pLeft, C.pPage, TScrollWhenSmall::TScroll::Vertical));
    pageLayout->addWidget(C.pRight, 1);

    // 8. The debug line of the running pool, hidden unless asked for.
    C.lNumThreads = NewPlainLabel(C.pLeft);
    keep(TPageRef::lNumThreads, C.lNumThreads);
    C.lNumThreads->clear();
    // Comes after the template has placed the label: the left edge stays and only the top changes.
    // Another Copy of this control would bring the template's top back.
    C.lNumThreads->move(C.lNumThreads->x(), 19);

    // 9. Metadata grid: the value column fills what the name column leaves.
    C.sgExif = new TExifStringGrid(C.pLeft, mTheme);
    keep(TPageRef::sgExif, C.sgExif);
    C.sgExif->move(C.sgExif->x(), 412);
    C.sgExif->setFrameShape(QFrame::NoFrame);
    C.sgExif->setFocusPolicy(Qt::NoFocus);
    C.sgExif->verticalHeader()->setDefaultSectionSize(templates.ExifRowHeight);
    C.sgExif->setColumnWidth(0, templates.ExifColWidths[0]);
    // With a grid 200 wide and a name column of 80, the value column gets 119, which leaves one
    // pixel free.
    C.sgExif->setColumnWidth(1, C.sgExif->width() - templates.ExifColWidths[0] - 1);
    // Read back from the columns instead of reckoned, so that a minimum width enforced by the
    // header is counted in. Automatic fitting is switched on only after this, as it shares out
    // this total.
    C.sgExif->FTotalWidth = C.sgExif->columnWidth(0) + C.sgExif->columnWidth(1);
    C.sgExif->FAutoFit = 1;

    // 10-11. Pause / continue and stop.
    C.sbPauseContinue = NewSpeedButton(C.pLeft, QStyle::SP_MediaPause, true);
    keep(TPageRef::sbPauseContinue, C.sbPauseContinue);
    // The button is also the context of the connection, which therefore ends with it; the captured
    // page is not called through a button that is gone. The other connections here follow the same
    // pattern.
    QObject::connect(C.sbPauseContinue, &QToolButton::clicked, C.sbPauseContinue,
                     [this] { mScan.sbPauseContinueClick(); });
    C.sbStop = NewSpeedButton(C.pLeft, QStyle::SP_MediaStop, false);
    keep(TPageRef::sbStop, C.sbStop);
    QObject::connect(C.sbStop, &QToolButton::clicked, C.sbStop, [this] { mScan.sbStopClick(); });

    // 12. Zoom of the grid's cells; every level is offered on this system.
    C.tbCellsSize = new QSlider(Qt::Horizontal, C.pLeft);
    keep(TPageRef::tbCellsSize, C.tbCellsSize);
    // The range goes before the value, because a slider clamps its value to the range it has at
    // that moment.
    C.tbCellsSize->setRange(0, templates.CellsSizeMax);
    C.tbCellsSize->setPageStep(1);
    C.tbCellsSize->setValue(templates.CellsSizePosition);
    C.tbCellsSize->setTickPosition(QSlider::TicksAbove);
    C.tbCellsSize->setFocusPolicy(Qt::NoFocus);
    // Connected after the starting value is set, so that building the page does not count as a
    // change of zoom.
    QObject::connect(C.tbCellsSize, &QSlider::valueChanged, C.tbCellsSize, [this] { tbCellsSizeChange(); });

    // 13. Media filters: only for the media types the search compares.
    const TSearchCriteria& criteria = mScan.Criteria();
    // Holds the addresses of the members, so that the loop can store each new button in its place
    // in C. The order is that of the media types 1, 2 and 3.
    const std::array<std::pair<QToolButton**, TPageRef>, 3> filters{{
        {&C.sbFilterFTimage, TPageRef::sbFilterFTimage},
        {&C.sbFilterFTvideo, TPageRef::sbFilterFTvideo},
        {&C.sbFilterFTaudio, TPageRef::sbFilterFTaudio},
    }};
    const QStyle::StandardPixmap glyphs[] = {QStyle::SP_DesktopIcon, QStyle::SP_MediaPlay, QStyle::SP_MediaVolume};
    for (int i = 0; i < 3; ++i) {
        QToolButton* button = NewSpeedButton(C.pLeft, glyphs[i], true);
        *filters[static_cast<size_t>(i)].first = button;
        keep(filters[static_cast<size_t>(i)].second, button);
        // setChecked does not emit clicked, so the scan's filter does not run while the page is
        // being built.
        button->setChecked(true);
        // The index plus one is the media type: 0 stands for images, type 1. A disabled filter
        // stays checked, so IsMediaFilterDown still answers true for it.
        button->setEnabled(criteria.Mode != smIdentical && criteria.IsTypeIncluded(i + 1));
        QObject::connect(button, &QToolButton::clicked, button, [this](bool down) { mScan.FilterClick(down); });
    }

    // 14. Spare label.
    C.lDebug = NewPlainLabel(C.pLeft);
    keep(TPageRef::lDebug, C.lDebug);
    // The template's caption is dropped; the two labels after this one keep theirs.
    C.lDebug->clear();
    C.lNotCompared = NewPlainLabel(C.pLeft);
    keep(TPageRef::lNotCompared, C.lNotCompared);
    C.lWaitedOn = NewPlainLabel(C.pLeft);
    keep(TPageRef::lWaitedOn, C.lWaitedOn);

    // 15-18. Activity panel of a running file job, over the grid.
    C.pJobRunning = new QFrame(C.pRight);
    keep(TPageRef::pJobRunning, C.pJobRunning);
    C.pJobRunning->setFrameStyle(QFrame::Box | QFrame::Plain);
    C.pJobRunning->setAutoFillBackground(true);
    // Follows the helper call, which may have made the panel visible.
    C.pJobRunning->setVisible(false);
    // The panel is a child of the right part but not in its layout, so it keeps the template's
    // place and has to be stacked above the grid.
    C.pJobRunning->raise();
    C.aiJobRunning = new QProgressBar(C.pJobRunning);
    keep(TPageRef::aiJobRunning, C.aiJobRunning);
    C.aiJobRunning->setTextVisible(false);
    // A range of 0 to 0 would make Qt show a moving busy bar; 0 to 1 keeps it at rest.
    C.aiJobRunning->setRange(0, 1);
    C.pJobRunningRight = new QFrame(C.pJobRunning);
    keep(TPageRef::pJobRunningRight, C.pJobRunningRight);
    C.pJobRunningRight->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    C.lJobRunning = NewPlainLabel(C.pJobRunningRight);
    keep(TPageRef::lJobRunning, C.lJobRunning);
    C.lJobRunning->setAlignment(Qt::AlignCenter);

    // 19-21. The cell hint, over the grid.
    C.pCellHint = new QFrame(C.pRight);
    keep(TPageRef::pCellHint, C.pCellHint);
    C.pCellHint->setAutoFillBackground(true);
    C.pCellHint->setVisible(false);
    C.pCellHint->raise();
    const std::array<std::pair<QLabel**, TPageRef>, 6> hintImages{{
        {&C.imCellHint, TPageRef::imCellHint},
        {&C.imCellHintLink, TPageRef::imCellHintLink},
        {&C.imCellHintIcon, TPageRef::imCellHintIcon},
        {&C.imCellHintVisible, TPageRef::imCellHintVisible},
        {&C.imCellHintReadOnly, TPageRef::imCellHintReadOnly},
        {&C.imCellHintZip, TPageRef::imCellHintZip},
    }};
    for (const auto& [member, ref] : hintImages) {
        *member = NewPlainLabel(C.pCellHint);
        keep(ref, *member);
    }
    C.lCellHint = NewPlainLabel(C.pCellHint);
    keep(TPageRef::lCellHint, C.lCellHint);
    C.lCellHintTime = NewPlainLabel(C.pCellHint);
    keep(TPageRef::lCellHintTime, C.lCellHintTime);

    // 22-23. The statistics: captions, then values.
    for (size_t i = 0; i < kStatCaptionRefs.size(); ++i) {
        // Captions and values are stored at the index of their reference tables, so the order of a
        // table decides which label an index means.
        C.Captions[i] = NewPlainLabel(C.pLeft);
        keep(kStatCaptionRefs[i], C.Captions[i]);
    }
    for (size_t i = 0; i < kStatValueRefs.size(); ++i) {
        C.Values[i] = NewPlainLabel(C.pLeft);
        keep(kStatValueRefs[i], C.Values[i]);
    }

    // 24-26. Report icon, pause bar, progress bar with its percentage.
    C.imNumFiles2Scan = NewPlainLabel(C.pLeft);
    keep(TPageRef::imNumFiles2Scan, C.imNumFiles2Scan);
    C.pbPausing = new QProgressBar(C.pLeft);
    C.pbPausing->setTextVisible(false);
    keep(TPageRef::pbPausing, C.pbPausing);
    C.pProgress = new QFrame(C.pLeft);
    keep(TPageRef::pProgress, C.pProgress);
    C.pProgress->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    C.pProgress->setLineWidth(templates.ProgressBevelWidth);
    C.imProgress = NewPlainLabel(C.pProgress);
    C.imProgress->setScaledContents(true);
    keep(TPageRef::imProgress, C.imProgress);
    C.lProgress = NewPlainLabel(C.pProgress);
    keep(TPageRef::lProgress, C.lProgress);

    // 27.
    UpdateProgress(false);

    // 28. The information panel's popup: collapse or expand.
    C.pmInfoPanel = new QMenu(C.sb);
    C.miInfoPanel = C.pmInfoPanel->addAction(QString());
    QObject::connect(C.miInfoPanel, &QAction::triggered, C.pmInfoPanel, [this] { ToggleInfoPanel(); });
    // With this policy Qt emits a signal instead of handling the menu itself. The signal gives the
    // point in the picture's coordinates, while the popup needs it on the screen.
    C.imLeft->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(C.imLeft, &QWidget::customContextMenuRequested, C.imLeft,
                     [this](const QPoint& at) { C.pmInfoPanel->popup(C.imLeft->mapToGlobal(at)); });

    // 29.
    UpdateDisplay();
}

TScanPage& CreateDisplay(TScan& scan, const TScanPageHost& host)
{
    auto page = std::make_unique<TScanPage>(scan, host);
    // Taken before the move, which leaves the pointer empty. The scan receives the page, so the
    // returned reference is good only while the page lives there.
    TScanPage& built = *page;
    // The scan counts its files to scan, puts the buttons in step with its status and marks
    // the page built.
    scan.BuildPage(std::move(page));
    // Has to wait for BuildPage, which counts the files to scan.
    built.UpdateCounters();
    return built;
}

// ---- what the scan sets ----

void TScanPage::SetTabProgressState(TProgressBarState state) { mTab->ProgressStrip()->SetState(state); }

void TScanPage::SetCursor(TCursor cursor)
{
    const bool wait = cursor == crHourGlass;
    // Each page pushes at most one override cursor: two requests for the hourglass in a row push
    // one entry, and a single request for another cursor takes it off.
    if (wait == mWaitCursor) return;
    mWaitCursor = wait;
    if (wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TScanPage::SetPauseContinue(bool enabled, bool down)
{
    C.sbPauseContinue->setEnabled(enabled);
    // Setting the state emits no clicked signal, so what the scan sets here does not come back to
    // it as a click.
    C.sbPauseContinue->setChecked(down);
}

void TScanPage::SetStopEnabled(bool enabled) { C.sbStop->setEnabled(enabled); }
void TScanPage::SetPauseBarVisible(bool visible) { C.pbPausing->setVisible(visible); }
void TScanPage::SetPauseBarMaximum(int32_t maximum) { C.pbPausing->setMaximum(maximum); }
void TScanPage::SetPauseBarPosition(int32_t position) { C.pbPausing->setValue(position); }
void TScanPage::SetReportHint(const QString& text) { SetPlainHint(C.imNumFiles2Scan, text); }

// Answers from the checked state alone, whether or not the button is enabled. A media type outside
// 1 to 3 has no button and counts as let through.
bool TScanPage::IsMediaFilterDown(int32_t mediaType) const
{
    switch (mediaType) {
    case 1: return C.sbFilterFTimage->isChecked();
    case 2: return C.sbFilterFTvideo->isChecked();
    case 3: return C.sbFilterFTaudio->isChecked();
    default: return true;
    }
}

// ---- the list of scans ----

int32_t TScanPage::TabWidth() const { return mTab->width(); }
int32_t TScanPage::TabHeight() const { return mTab->height(); }
void TScanPage::SetTabPos(int32_t left, int32_t top) { mTab->move(left, top); }

void TScanPage::Show()
{
    C.pPage->setVisible(true);
    mTab->SetSelected(true);
    // Posted once the page is visible and its tab selected.
    mGrid->PostPageShown();
}

void TScanPage::HidePage()
{
    C.pPage->setVisible(false);
    mTab->SetSelected(false);
}

// Asks for the page's own hidden flag. isVisible would also be false while a parent is hidden,
// although this page is still the one shown.
bool TScanPage::IsPageShown() const { return !C.pPage->isHidden(); }

void TScanPage::ResetViewButtons()
{
    // Only the buttons change: setChecked does not emit clicked, so FilterClick is not called from
    // here.
    for (QToolButton* button : {C.sbFilterFTimage, C.sbFilterFTvideo, C.sbFilterFTaudio}) button->setChecked(true);
}
