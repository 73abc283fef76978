#include "sources/forms/PrepareGroupPoolForm.h"

#include "foundation/DiskGroups.h"
#include "foundation/Lang.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibGenPath.h"
#include "foundation/Logs.h"
#include "foundation/ThemePictures.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "foundation/DialogColors.h"
#include "scan/ItemRowStore.h"

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <map>

namespace {

constexpr QLatin1String kSource("PrepareGroupPool");
constexpr int kPathLabelMaxWidth = 470;

namespace ids {
constexpr int32_t kCancel = 124;
constexpr int32_t kFilesToAnalyze = 11152;
constexpr int32_t kPause = 11182;
constexpr int32_t kContinue = 11186;
constexpr int32_t kPauseHint = 11197;
constexpr int32_t kCaption = 13500;
constexpr int32_t kNumberOfFiles = 13520;
constexpr int32_t kCancelHint = 13531;
constexpr int32_t kSearch = 13532;
constexpr int32_t kSearchHint = 13533;
} // namespace ids

std::map<uintptr_t, TfPrepareGroopPool*>& LiveWindows()
{
    static std::map<uintptr_t, TfPrepareGroopPool*> windows; // main thread only
    return windows;
}

uintptr_t NextToken()
{
    static uintptr_t last = 0;
    return ++last;
}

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

void SetColor(QWidget* widget, QPalette::ColorRole role, TColor color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, ColorToQColor(color));
    widget->setPalette(palette);
}

} // namespace

void UseDiskGroups(TPrepareSetup& setup, const TDiskGroups& groups)
{
    setup.DiskGroupCount = groups.Count();
    setup.DiskGroupOfPath = [&groups](const QString& path) { return groups.IndexOfPath(path); };
}

TfPrepareGroopPool* CreatePrepareGroopPool(const TPrepareSetup& setup)
{
    return new TfPrepareGroopPool(setup);
}

bool StartDeviceThreads(TfPrepareGroopPool* window)
{
    return window->StartDeviceThreads();
}

TfPrepareGroopPool* FindPrepareGroopPool(uintptr_t token)
{
    const auto found = LiveWindows().find(token);
    return found == LiveWindows().end() ? nullptr : found->second;
}

TfPrepareGroopPool::TfPrepareGroopPool(const TPrepareSetup& setup)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowStaysOnTopHint),
      mSetup(setup),
      mToken(NextToken())
{
    LiveWindows()[mToken] = this;
    setAttribute(Qt::WA_DeleteOnClose);
    BuildControls();
    ApplyTexts();
    if (mSetup.Tabs) {
        mScan = mSetup.Tabs->Add(this, mSetup.Parameters, mSetup.Criteria, mSetup.Paths);
        mSink = std::make_unique<TGroupPoolSink>(*mScan);
        mSetup.Job.Sink = mSink.get();
        // The items read what the table store remembers of their files on this thread.
        if (IItemRowStore* store = GetItemRowStore(); store && !mSetup.Job.RegisterThread) {
            mSetup.Job.RegisterThread = [store] { store->RegisterThread(); };
            mSetup.Job.UnregisterThread = [store] { store->UnregisterThread(); };
        }
    }
    if (!CreateDevicesPath()) Result = irNothingToScan;
}

TfPrepareGroopPool::~TfPrepareGroopPool()
{
    // From here on a thread's end notification must post nothing for this window.
    mDestroying = true;
    for (auto& thread : mThreads) {
        const int32_t state = thread->PauseState.load();
        if (state == 1 || state == 2) thread->Resume();
        thread->Terminate();
    }
    mThreads.clear(); // each waits for its thread to end
    LiveWindows().erase(mToken);
    // Freed before the main window took it off the list: the list must not free it again.
    if (mSetup.Tabs) mSetup.Tabs->RemovePending(this);
    if (Result == irCancelled || Result == irNothingToScan) {
        if (mScan) {
            mSetup.Tabs->Delete(mScan, false);
            mScan = nullptr;
        } else if (mSetup.DeleteSearch) {
            mSetup.DeleteSearch();
        }
        PostMessage(mSetup.MainWindow, WM_CheckIdle, 0, 0);
    }
}

void TfPrepareGroopPool::BuildControls()
{
    setFixedSize(499, 179);
    setFont(PixelFont("Tahoma", 11));
    setAutoFillBackground(true);

    pTop = new QWidget(this);
    pTop->setObjectName(QStringLiteral("pTop"));
    pTop->setGeometry(0, 0, 499, 118);
    pTop->setAutoFillBackground(true);

    imProgress = new QLabel(pTop);
    imProgress->move(16, 13);
    imNumItems = new QLabel(pTop);
    imNumItems->setGeometry(141, 34, 30, 34);
    lNumItemsValue = new QLabel(pTop);
    lNumItemsValue->setGeometry(177, 31, 120, 24);
    lNumItemsValue->setFont(PixelFont("Arial", 23, true));
    lNumItems = new QLabel(pTop);
    lNumItems->setGeometry(177, 53, 120, 16);
    lNumItems->setFont(PixelFont("Trebuchet MS", 11));
    imNumFiles = new QLabel(pTop);
    imNumFiles->setGeometry(311, 34, 30, 34);
    lNumFilesValue = new QLabel(pTop);
    lNumFilesValue->setGeometry(347, 31, 120, 24);
    lNumFilesValue->setFont(PixelFont("Arial", 23, true));
    lNumFiles = new QLabel(pTop);
    lNumFiles->setGeometry(347, 53, 120, 16);
    lNumFiles->setFont(PixelFont("Trebuchet MS", 11));
    lFileInProgress = new QLabel(pTop);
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

    setWindowTitle(TLang::GetText(ids::kCaption));
    bCancel->setText(TLang::GetText(ids::kCancel));
    bScan->setText(TLang::GetText(ids::kSearch));
    bPause->setText(TLang::GetText(ids::kPause));
    if (mSetup.ShowHints) {
        bCancel->setToolTip(TLang::GetText(ids::kCancelHint));
        bScan->setToolTip(TLang::GetText(ids::kSearchHint));
        bPause->setToolTip(TLang::GetText(ids::kPauseHint));
    }
    lNumFiles->setText(TLang::GetText(ids::kNumberOfFiles));
    lNumItems->setText(TLang::GetText(ids::kFilesToAnalyze));
    lNumItemsValue->setText(QStringLiteral("0"));
    lNumFilesValue->setText(QStringLiteral("0"));
    lFileInProgress->clear();

    imNumFiles->setPixmap(LoadThemePicture(QStringLiteral("Common/PrepareGroupPool/imNumFiles.png")));
    imNumItems->setPixmap(LoadThemePicture(QStringLiteral("Common/PrepareGroupPool/imNumItems.png")));
    const QPixmap first = ThemeImage(TThemeList::ProgressCell, 0);
    if (!first.isNull()) imProgress->resize(first.size());
}

bool TfPrepareGroopPool::CreateDevicesPath()
{
    for (int32_t i = 0; i < mSetup.DiskGroupCount; ++i)
        mThreads.push_back(std::make_unique<TDevicePathsTh>(i, mSetup.Job, this));
    bool any = false;
    for (const QString& path : mSetup.Paths) {
        const int32_t index = mSetup.DiskGroupOfPath ? mSetup.DiskGroupOfPath(path) : -1;
        if (index < 0 || index >= static_cast<int32_t>(mThreads.size())) {
            ::LogWrite(kSource, __LINE__, "CreateDevicesPath", QStringLiteral("No TDevice found for this path to scan"),
                       llWarning, FileNameForDisplay(path), -1);
            continue;
        }
        mThreads[static_cast<size_t>(index)]->Paths.append(path);
        any = true;
    }
    return any;
}

bool TfPrepareGroopPool::StartDeviceThreads()
{
    if (Result == irNothingToScan) {
        PostMessage(mSetup.MainWindow, WM_IdentificationEnded, mToken, Result);
        tStatus->stop();
        CloseWindow();
        return true;
    }
    for (const auto& thread : mThreads)
        if (!thread->Paths.isEmpty()) ++RunningThreads;
    if (RunningThreads == 0) return true;
    bool first = true;
    for (const auto& thread : mThreads) {
        if (thread->Paths.isEmpty()) continue;
        thread->TakesExplicitList = first && mSetup.Job.Options.SearchFilesMode != 0;
        first = false;
        thread->Start();
    }
    return false;
}

void TfPrepareGroopPool::tStatusTimer()
{
    tStatus->stop();
    tProgress->start();
    tProgressTimer();
    show();
}

void TfPrepareGroopPool::tProgressTimer()
{
    // The frames of the current theme's busy animation, read at each tick: a theme load
    // between two ticks may change their number.
    const int32_t frames = ThemeImageCount(TThemeList::ProgressCell);
    if (frames == 0) return;
    if (mProgressTag >= frames) mProgressTag = 0;
    imProgress->setPixmap(ThemeImage(TThemeList::ProgressCell, mProgressTag));
    if (++mProgressTag >= frames) mProgressTag = 0;
}

void TfPrepareGroopPool::UpdateProgress(int32_t filesDelta, int32_t itemsDelta, const QString& folder,
                                        const QString& name)
{
    FilesFoundTotal += filesDelta;
    ItemsAddedTotal += itemsDelta;
    lNumFilesValue->setText(Counter(FilesFoundTotal));
    lNumItemsValue->setText(Counter(ItemsAddedTotal));

    const QString shownFolder = FileNameForDisplay(folder);
    const QString shownName = FileNameForDisplay(name);
    QString text = shownName.isEmpty() ? shownFolder : JoinPath(shownFolder, shownName);
    if (QFontMetrics(lFileInProgress->font()).horizontalAdvance(text) >= kPathLabelMaxWidth)
        text = GetPathPrefixByLevel(shownFolder, 3) + QStringLiteral("/.../") + shownName;
    lFileInProgress->setText(text);
    lFileInProgress->adjustSize();
}

void TfPrepareGroopPool::OnThreadsEnded()
{
    --RunningThreads;
    if (RunningThreads > 0 || mDestroying) return;
    PostMessage(mSetup.MainWindow, WM_IdentificationEnded, mToken, Result);
    tStatus->stop(); // a window not shown yet stays hidden
    CloseWindow();
}

void TfPrepareGroopPool::StopThreads(int32_t result, const char* function, const QString& message)
{
    ::LogWrite(kSource, __LINE__, function, message, llInfo, QString(), -1);
    Result = result;
    for (const auto& thread : mThreads) {
        const int32_t state = thread->PauseState.load();
        if (state == 1 || state == 2) thread->Resume();
        thread->Terminate();
    }
    bCancel->setEnabled(false);
    bPause->setEnabled(false);
    bScan->setEnabled(false);
}

void TfPrepareGroopPool::bCancelClick()
{
    StopThreads(irCancelled, "bCancelClick", QStringLiteral("User has canceled file identification."));
}

void TfPrepareGroopPool::bScanClick()
{
    StopThreads(irCompareNow, "bScanClick", QStringLiteral("User has started before the end of the file identification."));
}

void TfPrepareGroopPool::bPauseClick()
{
    for (const auto& thread : mThreads) {
        const int32_t state = thread->PauseState.load();
        if (state == 1 || state == 2) thread->Resume();
        else thread->Pause();
    }
    if (tProgress->isActive()) tProgress->stop();
    else tProgress->start();
    const bool paused = !tProgress->isActive();
    bPause->setText(TLang::GetText(paused ? ids::kContinue : ids::kPause));
    PauseClock(paused);
}

void TfPrepareGroopPool::PauseClock(bool paused)
{
    if (mScan) {
        if (paused) mScan->PauseClockStart();
        else mScan->PauseClockStop();
        return;
    }
    if (!mSetup.PauseClock) return;
    const uint64_t now = GetTickCount64();
    if (paused) {
        mSetup.PauseClock->PauseStartTick = now;
    } else {
        mSetup.PauseClock->PausedTime += now - mSetup.PauseClock->PauseStartTick;
        mSetup.PauseClock->PauseStartTick = 0;
    }
}

void TfPrepareGroopPool::CloseWindow()
{
    mMayClose = true;
    close(); // freed after the messages already queued
}

void TfPrepareGroopPool::closeEvent(QCloseEvent* event)
{
    if (mMayClose) event->accept();
    else event->ignore();
}
