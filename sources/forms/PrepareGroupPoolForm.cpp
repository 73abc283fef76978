/*
 * Shows the progress of an identification in a small dialog and passes its Cancel, Pause and
 * Search buttons on to it. The window owns the identification and hears from it through two
 * callbacks: OnProgress refreshes the counters and the path, OnEnded closes the window. It stays
 * hidden for the first second, so a run that ends sooner is never seen. Two timers drive the
 * display: tStatus fires once to show the window, then tProgress moves the busy animation. Only
 * the end of the identification lets the window close, and closing frees it.
 */
#include "sources/forms/PrepareGroupPoolForm.h"

#include "foundation/DialogColors.h"
#include "foundation/Lang.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibGenPath.h"
#include "foundation/TextIds.h"
#include "foundation/ThemePictures.h"
#include "foundation/forms/PlainText.h"
#include "platform/FileName.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

// In pixels. The label starts at x 16, so it ends at 486 at most, inside the 499 wide window.
constexpr int kPathLabelMaxWidth = 470;

QFont PixelFont(const char* family, int height, bool bold = false)
{
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(height);
    font.setBold(bold);
    return font;
}

QString Counter(int32_t value)
{
    return InsertThousandSeparators(QString::number(value), QStringLiteral(" "));
}

// Changes one role on a copy of the palette, so the widget's other colours stay as they are.
void SetColor(QWidget* widget, QPalette::ColorRole role, TColor color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, ColorToQColor(color));
    widget->setPalette(palette);
}

} // namespace

// The window comes back hidden and frees itself on closing, so the caller must neither delete it
// nor use it after its end.
TfPrepareGroopPool* CreatePrepareGroopPool(const TPrepareSetup& setup)
{
    return new TfPrepareGroopPool(setup);
}

bool StartDeviceThreads(TfPrepareGroopPool* window)
{
    return window->Identification().StartDeviceThreads();
}

// Null when the token finds no identification, or when what is pending there is not this kind of
// window.
TfPrepareGroopPool* FindPrepareGroopPool(uintptr_t token)
{
    TIdentification* identification = FindIdentification(token);
    return identification ? dynamic_cast<TfPrepareGroopPool*>(identification->Pending()) : nullptr;
}

// The flags name no close button, and closeEvent refuses other ways of closing.
TfPrepareGroopPool::TfPrepareGroopPool(const TPrepareSetup& setup)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowStaysOnTopHint),
      mShowHints(setup.ShowHints), mPictures(setup.Pictures)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The controls and texts come before the identification, as its callbacks write to the labels
    // and stop tStatus.
    BuildControls();
    ApplyTexts();
    mIdentification = std::make_unique<TIdentification>(setup, this);
    mIdentification->OnProgress = [this] { ShowProgress(); };
    mIdentification->OnEnded = [this] {
        tStatus->stop(); // a window not shown yet stays hidden
        CloseWindow();
    };
}

// The identification goes first, while the window is whole: it stops its threads (leaving
// behind those stuck on a share), whose last reports are no longer shown.
TfPrepareGroopPool::~TfPrepareGroopPool()
{
    mIdentification->OnProgress = nullptr;
    mIdentification->OnEnded = nullptr;
    mIdentification.reset();
}

// Places everything by fixed coordinates, without layouts. The top panel takes 118 of the 179
// pixels in height; the buttons, 33 high at y 132, leave 14 pixels above and below them in the
// rest.
void TfPrepareGroopPool::BuildControls()
{
    setFixedSize(499, 179);
    setFont(PixelFont("Tahoma", 11));
    setAutoFillBackground(true);

    pTop = new QWidget(this);
    pTop->setObjectName(QStringLiteral("pTop"));
    pTop->setGeometry(0, 0, 499, 118);
    // Without this a child widget would not paint the Window colour that ApplyTexts gives it.
    pTop->setAutoFillBackground(true);

    imProgress = NewPlainLabel(pTop);
    imProgress->move(16, 13);
    imNumItems = NewPlainLabel(pTop);
    imNumItems->setGeometry(141, 34, 30, 34);
    lNumItemsValue = NewPlainLabel(pTop);
    lNumItemsValue->setGeometry(177, 31, 120, 24);
    lNumItemsValue->setFont(PixelFont("Arial", 23, true));
    lNumItems = NewPlainLabel(pTop);
    lNumItems->setGeometry(177, 53, 120, 16);
    lNumItems->setFont(PixelFont("Trebuchet MS", 11));
    imNumFiles = NewPlainLabel(pTop);
    imNumFiles->setGeometry(311, 34, 30, 34);
    lNumFilesValue = NewPlainLabel(pTop);
    lNumFilesValue->setGeometry(347, 31, 120, 24);
    lNumFilesValue->setFont(PixelFont("Arial", 23, true));
    lNumFiles = NewPlainLabel(pTop);
    lNumFiles->setGeometry(347, 53, 120, 16);
    lNumFiles->setFont(PixelFont("Trebuchet MS", 11));
    lFileInProgress = NewPlainLabel(pTop);
    lFileInProgress->move(16, 92);
    lFileInProgress->setMaximumWidth(kPathLabelMaxWidth);
    lFileInProgress->setFont(PixelFont("Tahoma", 11));

    bCancel = new QPushButton(this);
    bCancel->setGeometry(36, 132, 103, 33);
    bPause = new QPushButton(this);
    bPause->setGeometry(198, 132, 103, 33);
    bScan = new QPushButton(this);
    bScan->setGeometry(360, 132, 103, 33);
    bScan->setDefault(true);
    connect(bCancel, &QPushButton::clicked, this, [this] { bCancelClick(); });
    connect(bPause, &QPushButton::clicked, this, [this] { bPauseClick(); });
    connect(bScan, &QPushButton::clicked, this, [this] { bScanClick(); });

    tStatus = new QTimer(this);
    tStatus->setInterval(1000);
    connect(tStatus, &QTimer::timeout, this, [this] { tStatusTimer(); });
    // The delay before the window appears counts from construction, not from the start of the
    // threads.
    tStatus->start();
    tProgress = new QTimer(this);
    tProgress->setInterval(200);
    connect(tProgress, &QTimer::timeout, this, [this] { tProgressTimer(); });
}

void TfPrepareGroopPool::ApplyTexts()
{
    for (QLabel* label : {lNumFilesValue, lNumFiles, lNumItemsValue, lNumItems, lFileInProgress})
        SetColor(label, QPalette::WindowText, ColorMsgBoxTopFont);
    SetColor(pTop, QPalette::Window, ColorMsgBoxTopBack);
    SetColor(this, QPalette::Window, ColorMsgBoxBottomBack);

    setWindowTitle(TLang::GetText(textid::kPrepareCaption));
    bCancel->setText(TLang::GetText(textid::kCancel));
    bScan->setText(TLang::GetText(textid::kPrepareSearch));
    bPause->setText(TLang::GetText(textid::kPreparePause));
    if (mShowHints) {
        SetPlainHint(bCancel, TLang::GetText(textid::kPrepareCancelHint));
        SetPlainHint(bScan, TLang::GetText(textid::kPrepareSearchHint));
        SetPlainHint(bPause, TLang::GetText(textid::kMenuPause));
    }
    lNumFiles->setText(TLang::GetText(textid::kPrepareNumberOfFiles));
    lNumItems->setText(TLang::GetText(textid::kFilesToAnalyze));
    lNumItemsValue->setText(QStringLiteral("0"));
    lNumFilesValue->setText(QStringLiteral("0"));
    lFileInProgress->clear();

    imNumFiles->setPixmap(LoadThemePicture(mPictures, QStringLiteral("Common/PrepareGroupPool/imNumFiles.png")));
    imNumItems->setPixmap(LoadThemePicture(mPictures, QStringLiteral("Common/PrepareGroupPool/imNumItems.png")));
    const QPixmap first = ThemeImage(mPictures, TThemeList::ProgressCell, 0);
    // No layout sizes this label, so it takes the size of the first frame here; setPixmap alone
    // would not resize it.
    if (!first.isNull()) imProgress->resize(first.size());
}

// Runs once, a second after construction, unless OnEnded stopped the timer first.
void TfPrepareGroopPool::tStatusTimer()
{
    tStatus->stop();
    tProgress->start();
    // Draws the first frame now; otherwise the window would open without a picture until the first
    // tick, 200 ms later.
    tProgressTimer();
    show();
}

void TfPrepareGroopPool::tProgressTimer()
{
    // The frames of the current theme's busy animation, read at each tick: a theme load
    // between two ticks may change their number.
    const int32_t frames = ThemeImageCount(mPictures, TThemeList::ProgressCell);
    if (frames == 0) return;
    // Catches a theme with fewer frames: with the tag at 6 and only 4 frames left, the animation
    // starts over at 0.
    if (mProgressTag >= frames) mProgressTag = 0;
    imProgress->setPixmap(ThemeImage(mPictures, TThemeList::ProgressCell, mProgressTag));
    // Wraps after the last frame: of 8 frames, number 7 is followed by 0.
    if (++mProgressTag >= frames) mProgressTag = 0;
}

// Also runs while the window is still hidden, so it opens with current figures.
void TfPrepareGroopPool::ShowProgress()
{
    const TIdentification& identification = *mIdentification;
    lNumFilesValue->setText(Counter(identification.FilesFoundTotal));
    lNumItemsValue->setText(Counter(identification.ItemsAddedTotal));

    const QString shownFolder = FileNameForDisplay(identification.CurrentFolder);
    const QString shownName = FileNameForDisplay(identification.CurrentName);
    // Between files there may be a folder but no name; then the folder stands alone.
    QString text = shownName.isEmpty() ? shownFolder : JoinPath(shownFolder, shownName);
    // A text of 469 pixels is shown whole; from 470 on, the middle of the path gives way to dots
    // while the file name is kept. The shortened text is not measured again: the label's maximum
    // width cuts off what still does not fit.
    if (QFontMetrics(lFileInProgress->font()).horizontalAdvance(text) >= kPathLabelMaxWidth)
        text = GetPathPrefixByLevel(shownFolder, 3) + QStringLiteral("/.../") + shownName;
    lFileInProgress->setText(text);
    lFileInProgress->adjustSize();
}

// Used once Cancel or Search has been chosen: the window stays until the identification reports
// its end, and no second order may be given meanwhile. Nothing here enables the buttons again.
void TfPrepareGroopPool::DisableButtons()
{
    bCancel->setEnabled(false);
    bPause->setEnabled(false);
    bScan->setEnabled(false);
}

// Only asks for the end; the window closes when OnEnded comes. Even if that happens inside Cancel,
// the buttons still exist for DisableButtons, since closing frees the window later.
void TfPrepareGroopPool::bCancelClick()
{
    mIdentification->Cancel();
    DisableButtons();
}

void TfPrepareGroopPool::bScanClick()
{
    mIdentification->CompareNow();
    DisableButtons();
}

void TfPrepareGroopPool::bPauseClick()
{
    // The answer is the new state, and both the animation and the button's text follow it, so they
    // cannot drift apart from the identification.
    const bool paused = mIdentification->TogglePause();
    if (paused) tProgress->stop();
    else tProgress->start();
    bPause->setText(TLang::GetText(paused ? textid::kPrepareContinue : textid::kPreparePause));
}

void TfPrepareGroopPool::CloseWindow()
{
    // Must be set before close(), which asks closeEvent at once.
    mMayClose = true;
    close(); // freed after the messages already queued
}

// A refused event keeps the window open and also keeps Qt from deleting it on close, so the
// identification never loses its window while it runs.
void TfPrepareGroopPool::closeEvent(QCloseEvent* event)
{
    if (mMayClose) event->accept();
    else event->ignore();
}
