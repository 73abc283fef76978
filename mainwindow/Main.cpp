#include "mainwindow/Main.h"

#include "actions/JobTh.h"
#include "actions/forms/OpenFullScreen.h"
#include "actions/forms/LocateItem.h"
#include "actions/forms/SelectItems.h"
#include "actions/forms/Launchers.h"
#include "foundation/BuildInfo.h"
#include "foundation/Crashfiles.h"
#include "foundation/DiskGroups.h"
#include "foundation/KeepToTheEnd.h"
#include "foundation/Lang.h"
#include "foundation/LibGenDate.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/SysInfo.h"
#include "foundation/Timerex.h"
#include "foundation/forms/FocusFrame.h"
#include "foundation/forms/PlainText.h"
#include "foundation/forms/ScrollWhenSmall.h"
#include "grid/ScanGrid.h"
#include "mainwindow/EndOfSession.h"
#include "mainwindow/FormBuild.h"
#include "mainwindow/KeepAwake.h"
#include "mainwindow/MainChecks.h"
#include "mainwindow/MainLog.h"
#include "mainwindow/MainPictures.h"
#include "mainwindow/MainTabsView.h"
#include "mainwindow/PageControl.h"
#include "mainwindow/Profiles.h"
#include "mainwindow/MainSettings.h"
#include "mainwindow/Taskbarprogress.h"
#include "metadata/Thumbnail2Image.h"
#include "scan/ForceSimilarity.h"
#include "scan/Scan.h"
#include "scan/ScanPageTemplates.h"
#include "scan/ScanTabs.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "sources/forms/FilesGrid.h"
#include "sources/forms/TreeExWidgets.h"
#include "sources/forms/TreeTypeAhead.h"
#include "tablestore/DBLiteDesc.h"
#include "themes/Themes.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace {

const QString kMainCreate = QStringLiteral("MainCreate");

// The files' list: with the keys in it and no file to mark (a folder without files), the whole
// list shows that it has them.
class TFilesView final : public QTableView {
public:
    using QTableView::QTableView;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QTableView::paintEvent(event);
        if (hasFocus() && !currentIndex().isValid()) DrawViewportFocusFrame(*this);
    }
};

std::function<void(const char*)>& FreeObserver()
{
    static std::function<void(const char*)> observer;
    return observer;
}

void Freeing(const char* what)
{
    if (FreeObserver()) FreeObserver()(what);
}

// Set by the end of the session: the main window closes without asking.
bool EndingFromOutside = false;

// The end of the session, Ctrl+C or a lost terminal: the program ends as when the user closes
// the main window, without asking, so the settings are written back and the log packed.
// Every running loop is left, an open box's included, and the open boxes are answered as closed
// (one opened from now on returns at once); the windows close once the loops are left
// (RunMainWindowLoop), never under a box's caller, whose results the window's end takes.
void EndFromOutside(int signal)
{
    LogEndOfSession(signal);
    EndingFromOutside = true;
    QCoreApplication::exit(0);
    CloseOpenBoxes();
}

QWidget* NewTab(QTabWidget* tabs, const QString& name)
{
    auto* page = new QWidget(tabs);
    page->setObjectName(name);
    tabs->addTab(page, QString());
    return page;
}

// A media switch that is off shows its picture grey and faded: with the picture alike in both
// states, only a faint pressed frame told an off switch from one that is on.
QIcon SwitchIcon(const QPixmap& glyph)
{
    if (glyph.isNull()) return QIcon();
    QImage off = glyph.toImage().convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < off.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(off.scanLine(y));
        for (int x = 0; x < off.width(); ++x) line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), 90);
    }
    QIcon icon;
    icon.addPixmap(glyph, QIcon::Normal, QIcon::On);
    icon.addPixmap(QPixmap::fromImage(off), QIcon::Normal, QIcon::Off);
    return icon;
}

} // namespace

void RunMainWindowLoop(const TMainStartup& startup)
{
    TfMain main(nullptr, QString(), startup);
    TEndOfSession* end = RunEndOfSession();
    // Asked for while the window was made: it closes as it would from its loop, never shown.
    if (const int signal = end ? end->Requested() : 0) {
        LogEndOfSession(signal);
        EndingFromOutside = true;
        main.close();
        return;
    }
    if (end) end->SetOnRequest(&EndFromOutside);
    main.show();
    QApplication::exec();
    if (end) end->SetOnRequest(nullptr);
    if (EndingFromOutside) {
        QApplication::closeAllWindows();
        // Another window that refused to close kept the main one from its turn.
        if (main.isVisible()) main.close();
    }
}

void FillMaxThreads(QComboBox* combo, int processors, int maxSetting)
{
    combo->clear();
    const int last = std::min(processors, maxSetting);
    for (int n = 0; n <= last; ++n) combo->addItem(QString::number(n));
}

void TrimCachesAtExit(const QString& cacheDir, int64_t maxBytes, int32_t hours, FILETIME now)
{
    FILETIME cutOff = 0;
    if (hours != 0) cutOff = std::max<FILETIME>(0, now - SecondsToFileTimeUnits(static_cast<int64_t>(hours) * 3600));
    for (const char* folder : {"THUMB/Image", "THUMB/Audio", "ZIP", "WPD"})
        DeleteFilesFromDir(cacheDir + QLatin1Char('/') + QLatin1String(folder), maxBytes, cutOff);
}

void TfMain::SetFreeObserver(std::function<void(const char*)> observer)
{
    FreeObserver() = std::move(observer);
}

TfMain::TfMain(QWidget* parent, const QString& settingsRoot, TMainStartup startup)
    : QMainWindow(parent), mSettingsRoot(settingsRoot.isEmpty() ? GetRegKeyRoot() : settingsRoot),
      mStartup(std::move(startup))
{
    setObjectName(QStringLiteral("fMain"));
    if (auto logs = GetLogs()) logs->SetWindow(mDispatch.Handle());
    InitSearchHandling();
    ScansState = [this] {
        if (!mScanTabs) return TScansState{};
        return TScansState{mScanTabs->CountBusy() > 0, mScanTabs->GetCount(true) > 0};
    };
    MainCreate();
    ConnectSearchControls();
}

void TfMain::BuildForm()
{
    // The first size fits the screen the window opens on.
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1366, 768);
    resize(std::min(1280, screen.width() * 19 / 20), std::min(860, screen.height() * 9 / 10));
    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    imgRibbon = NewPlainLabel(central);
    imgRibbon->setObjectName(QStringLiteral("imgRibbon"));
    imgRibbon->setScaledContents(true);
    imgRibbon->hide(); // until the theme gives it a picture
    centralLayout->addWidget(imgRibbon);
    pcMain = new TPageControlEx(central, TTabStyle::FlatButtons);
    pcMain->setObjectName(QStringLiteral("pcMain"));
    centralLayout->addWidget(pcMain, 1);
    setCentralWidget(central);
    tsScanConfig = NewTab(pcMain, QStringLiteral("tsScanConfig"));
    tsScanResult = NewTab(pcMain, QStringLiteral("tsScanResult"));
    tsParams = NewTab(pcMain, QStringLiteral("tsParams"));
    tsHelp = NewTab(pcMain, QStringLiteral("tsHelp"));
    tsAbout = NewTab(pcMain, QStringLiteral("tsAbout"));
    tsDebug = NewTab(pcMain, QStringLiteral("tsDebug"));
    // Their pictures among the theme's tab pictures.
    SetImageIndex(tsScanConfig, 0);
    SetImageIndex(tsScanResult, 1);
    SetImageIndex(tsParams, 2);
    SetImageIndex(tsAbout, 3);
    SetImageIndex(tsHelp, 7);
    imScanConfig = new TBackdrop(tsScanConfig, QStringLiteral("imScanConfig"), true);
    imScanResultLeft = new TBackdrop(tsScanResult, QStringLiteral("imScanResultLeft"), false);

    auto* config = new QHBoxLayout(tsScanConfig);
    spScanConfig = new QSplitter(Qt::Horizontal, tsScanConfig);
    spScanConfig->setObjectName(QStringLiteral("spScanConfig"));
    spScanConfig->setChildrenCollapsible(false);
    // Wide enough to find with the mouse.
    spScanConfig->setHandleWidth(8);
    // Narrower than both sides need, the page scrolls sideways; shorter, the left side scrolls.
    config->addWidget(new TScrollWhenSmall(spScanConfig, tsScanConfig));
    mScanConfig = std::make_unique<TScanConfig>(tsScanConfig);
    spScanConfig->addWidget(
        new TScrollWhenSmall(mScanConfig->pScanConfigLeft, spScanConfig, TScrollWhenSmall::TScroll::Vertical));
    auto* folders = new QWidget(spScanConfig);
    auto* foldersLayout = new QVBoxLayout(folders);
    foldersLayout->setContentsMargins(0, 0, 0, 0);
    sbDirs = new TTreeExView(folders);
    sbDirs->setObjectName(QStringLiteral("sbDirs"));
    // Wide enough for the root captions of the tree.
    sbDirs->setMinimumWidth(260);
    sgFiles = new TFilesView(folders);
    sgFiles->setObjectName(QStringLiteral("sgFiles"));
    mFilesGrid = new TFilesGridModel(sgFiles);
    sgFiles->setModel(mFilesGrid);
    // Columns fit the rows shown, never measuring (and reading) the files out of sight; sizes and
    // dates widen their columns as the files are read.
    sgFiles->horizontalHeader()->setResizeContentsPrecision(0);
    QObject::connect(mFilesGrid, &QAbstractItemModel::dataChanged, sgFiles,
                     [this](const QModelIndex& first, const QModelIndex& last) {
                         if (!mFilesGrid->Folder()) return; // fixed rows are measured once filled
                         for (int column = std::max(first.column(), 1); column <= last.column(); ++column) {
                             const int was = sgFiles->columnWidth(column);
                             sgFiles->resizeColumnToContents(column);
                             if (sgFiles->columnWidth(column) < was) sgFiles->setColumnWidth(column, was);
                         }
                     });
    // The grid's row 0 is its header: the table's own header shows it, with no row numbers.
    sgFiles->verticalHeader()->hide();
    auto* filesCaption = NewPlainLabel(folders);
    filesCaption->setObjectName(QStringLiteral("lFilesCaption"));
    filesCaption->setBuddy(sgFiles);
    foldersLayout->addWidget(sbDirs, 3);
    foldersLayout->addWidget(filesCaption);
    foldersLayout->addWidget(sgFiles, 1);
    spScanConfig->addWidget(folders);
    spScanConfig->setStretchFactor(0, 0);
    spScanConfig->setStretchFactor(1, 1);

    auto* results = new QVBoxLayout(tsScanResult);
    pScanResultTabs = new QWidget(tsScanResult);
    pScanResultTabs->setObjectName(QStringLiteral("pScanResultTabs"));
    pScanResultRight = new QWidget(tsScanResult);
    pScanResultRight->setObjectName(QStringLiteral("pScanResultRight"));
    results->addWidget(pScanResultTabs);
    results->addWidget(pScanResultRight, 1);

    auto* params = new QHBoxLayout(tsParams);
    params->setContentsMargins(0, 0, 0, 0);
    pParamsLeft = form::AddLeftPanel(params, tsParams, QStringLiteral("pParamsLeft"), QStringLiteral("lParamsLeft"), lParamsLeft);
    // The theme's picture in the panel, under its title.
    imParamsLeft = new TBackdrop(pParamsLeft, QStringLiteral("imParamsLeft"), false);
    mPages = std::make_unique<TSettingsPages>(tsParams);
    // The tabs and the default button scroll together; the panel sizes the scroll box (tsParamsShow).
    pParams = new QWidget(tsParams);
    pParams->setObjectName(QStringLiteral("pParams"));
    params->addWidget(pParams, 1);
    sbParams = new QScrollArea(pParams);
    sbParams->setObjectName(QStringLiteral("sbParams"));
    sbParams->setFrameShape(QFrame::NoFrame);
    sbParams->setWidgetResizable(true);
    // The settings' controls take the keyboard and bring themselves into view: the area is no stop.
    sbParams->setFocusPolicy(Qt::NoFocus);
    auto* scrolled = new QWidget(sbParams);
    auto* column = new QVBoxLayout(scrolled);
    column->addWidget(mPages->pcParams, 1);
    column->addWidget(mPages->bParamsDefault, 0, Qt::AlignLeft);
    sbParams->setWidget(scrolled);

    auto* aboutPage = new QHBoxLayout(tsAbout);
    aboutPage->setContentsMargins(0, 0, 0, 0);
    pAboutLeft = form::AddLeftPanel(aboutPage, tsAbout, QStringLiteral("pAboutLeft"), QStringLiteral("lAboutLeft"), lAboutLeft);
    imAboutLeft = new TBackdrop(pAboutLeft, QStringLiteral("imAboutLeft"), false);
    pAbout = new QWidget(tsAbout);
    pAbout->setObjectName(QStringLiteral("pAbout"));
    aboutPage->addWidget(new TScrollWhenSmall(pAbout, tsAbout), 1);
    auto* about = new QVBoxLayout(pAbout);
    cbLang = new QComboBox(pAbout);
    cbLang->setObjectName(QStringLiteral("cbLang"));
    lVersionLang = NewPlainLabel(pAbout);
    lVersionLang->setObjectName(QStringLiteral("lVersionLang"));
    about->addWidget(cbLang);
    about->addWidget(lVersionLang);
    BuildHelpPage();
}

void TfMain::MainCreate()
{
    mSearchCount = 0;
    mActivated = false;
    mLastStartClick = 0;
    mRunStartTick = 0;
    BuildForm();
    BuildMoreControls();
    mProfiles = std::make_unique<TProfiles>(*mScanConfig, mSettingsRoot, this);
    BindWindowCommands();

    pcMain->setCurrentWidget(tsScanConfig);
    mPages->pcParams->setCurrentWidget(mPages->tsParamsGeneral);
    mPages->pcParamsExpert->setCurrentWidget(mPages->tsParamsExpert0);
    mPages->pcParams->setTabVisible(mPages->pcParams->indexOf(mPages->tsParamsExpert), false);

    HintHidePause = 4000;
    qApp->installEventFilter(this);

    mTaskbar = std::make_unique<TTaskbarProgress>(Handle(), true);

    FillMaxThreads(mPages->cbMaxThreads, static_cast<int>(GetLogicalProcessorCount()),
                   settings::NumMaxThreadsX32_F.load());
    RegistryLoadStep2(*mPages, mSettingsRoot);

    mCrashFiles = std::make_unique<TCrashFiles>(mSettingsRoot);
    mThumbnail2Image = std::make_unique<TThumbnail2Image>();
    {
        const bool on = mCrashFiles->GetCrashMode();
        const QString list = mCrashFiles->GetListText();
        LogMain(__LINE__, kMainCreate,
                QStringLiteral("Crash files defense:") + (on ? QStringLiteral("On") : QStringLiteral("Off")), llInit,
                list.isEmpty() ? QStringLiteral("Empty list") : list);
        mPages->cbCrashMode->setChecked(on);
        // Files a dead run left marked are shown on the settings page from the start.
        mPages->mCrashFiles->setPlainText(list);
    }
    {
        const TForceSimilarity forced(true, mSettingsRoot);
        QString names;
        for (const QString& name : forced.Names()) names += name + QStringLiteral("\r\n");
        LogMain(__LINE__, kMainCreate, QStringLiteral("Force similarity"), llInit,
                names.isEmpty() ? QStringLiteral("Empty list") : names);
    }

    LogMainStepBegin(__LINE__, kMainCreate);
    mFileExtTypes = TFileExtType::Load(settings::ImageDarkExt.Get(), settings::VideoDarkExt.Get(),
                                       settings::AudioDarkExt.Get(), settings::TextDarkExt.Get());
    LogMainStepEnd(__LINE__, kMainCreate);

    SetFilesGridRowCount(1);

    PrepareWorkingDirectoryStep3(mPages->eTrash,
                                 CurrentBuild().Number == 2 ? TMakeStorageFolder::Yes : TMakeStorageFolder::No);
    MinimalSystem(mStartup.DisplayName);
    BindDebugGrids();

    {
        TControlTemplate& report = ScanPageTemplates()[TPageRef::imNumFiles2Scan];
        report.Picture = ReportPicture(report.Bounds.size());
    }
    mTheme = std::make_unique<TTheme>(this);
    mTheme->Init(mPages->cbThemes, settings::Theme.Get());
    ApplyTheme(false);

    LogMainStepBegin(__LINE__, kMainCreate);
    mDiskGroups = std::make_unique<TDiskGroups>();
    LogMainStepEnd(__LINE__, kMainCreate);

    // The list hands the run's disk groups to every scan, so it comes once they exist.
    TScanTabsSetup scans;
    scans.MainWindow = this;
    scans.DiskGroups = mDiskGroups.get();
    scans.SettingsRoot = mSettingsRoot;
    scans.View = mTabsView.get();
    scans.AutoHideOnDel = [this] { return mPages->cbAutoHideOnDel->isChecked(); };
    scans.PoolMakers = mStartup.PoolMakers;
    scans.ThumbnailScreen = mStartup.ThumbnailScreen;
    mItemRows = std::make_unique<TItemRowBinding>();
    scans.ItemRows = mItemRows.get();
    mScanTabs = std::make_unique<TScanTabs>(scans);

    mGridServices.SelectItems = &ShowSelectItems;
    mGridServices.FullScreen = [this](TScanDrawGrid& grid, QPoint cell) {
        ShowFullScreen(grid, cell, mTheme ? mTheme->Pictures() : nullptr);
    };
    mGridServices.LocateItem = &ShowLocateItem;
    mGridServices.ThumbnailScreen = mStartup.ThumbnailScreen;
    // The second build's grids launch deletions, moves and copies from their menus and keys.
    RecoverPrivateFileNames();
    if (CurrentBuild().Number == 2) {
        // No job of this single instance runs yet: what an interrupted one left goes back first.
        RecoverInterruptedLinkJobs();
        // Its video and audio pools start no workers: the mode says so rather than find nothing.
        mScanConfig->SimilarVideoAvailable = false;
        mScanConfig->SimilarAudioAvailable = false;
        TLauncherSettings launchers;
        launchers.IgnoreReadOnly = [this] { return mPages->cbIgnoreReadOnly->isChecked(); };
        launchers.MoveCopy = {[this] { return mPages->eTrash->text(); },
                              [this] { return mPages->lePrefixCopyMove2SubFolders->text(); },
                              [this](const QString& start) { return ChooseFolderDialog(this, start); }};
        mLaunchers = std::make_unique<TGridLaunchers>(std::move(launchers));
        mGridServices.FileCommands = mLaunchers.get();
        mGridServices.ExportCommands = mStartup.GridExports;
        QObject::connect(mPages->eTrash, &QLineEdit::editingFinished, this, [this] { lTrashExit(); });
    }

    FillTreePictures();
    LogMainStepBegin(__LINE__, kMainCreate);
    mTree = std::make_unique<TTreeEx>(
        [this](TTreeExNode* node, int32_t event) {
            if (mDiskView) mDiskView->OnTreeEvent(node, event);
            if (event == TreeExNodeSelected) UpdateFilesCaption();
        },
        sbDirs, &mTreeArrows, &mDirImages);
    mTypeAhead = new TTreeTypeAhead(*mTree, [this] { return Ticks(); });
    LogMainStepEnd(__LINE__, kMainCreate);

    LogMainStepBegin(__LINE__, kMainCreate);
    mDiskView = std::make_unique<TDiskView>();
    mDiskView->Init(mTree.get(), this, mPages->cbDateFormat->currentIndex(), true, mDiskGroups.get());
    LogMainStepEnd(__LINE__, kMainCreate);

    mTimer = new TTimerEx(2, 800, true);
    mTimer->SetPostMessage(Handle(), WM_TimerTick, 0, 0);

    pcMain->setTabVisible(pcMain->indexOf(tsDebug), false);
    lVersionLang->hide();
    mPages->leDeleteCacheTooOld->hide();

    setMinimumSize(std::min(width(), 1024), std::min(height(), 640));
    if (const int32_t kept = ReadConfigSplitter(mSettingsRoot); kept > 0)
        spScanConfig->setSizes({kept, std::max(1, width() - kept)});

    LoadFormTexts();
    ApplyThemeColours();
    QObject::connect(mPages->cbThemes, &QComboBox::activated, this, [this] { cbThemesChange(); });
    QObject::connect(pcMain, &QTabWidget::currentChanged, this, [this] { pcMainChange(); });
    mScanConfig->miScanConfigDefaultClick(mPages->cbDateFormat->currentIndex(), nullptr);
    PrepareLogsStep2(Handle());
    PrepareProfile(*mProfiles);

    LogMain(__LINE__, kMainCreate, QStringLiteral("Begin Step (All steps finished)"), llInit);
    LogMain(__LINE__, kMainCreate, QStringLiteral("End Step (All steps finished)"), llInit);
    setAcceptDrops(true);
    ConfigIssues(mConfigIssues, GetWindowsVersionCode(), NoConfigValue);
    ShowReleaseReadiness(lReady4Release);
}

TfMain::~TfMain()
{
    // First: what follows waits for threads, and a watcher's report served meanwhile would read
    // folders into a tree that is about to go.
    Freeing("folder watchers");
    if (mDiskView) mDiskView->StopFollowing();
    EndSearchHandling();
    Freeing("list of scans");
    mScanTabs.reset();
    // The searches' item rows reach the tables through this binding: gone before the store.
    if (mItemRows) mItemRows->Unbind();
    Freeing("timer");
    if (mTimer) mTimer->TerminateAndWake();
    mTimer = nullptr;
    Freeing("file-type tables");
    mFileExtTypes.reset();
    Freeing("disk groups");
    mDiskGroups.reset();
    Freeing("language");
    FreeLang();
    Freeing("table store");
    // Workers that did not end in time still reach the tables: they go with the process.
    if (mItemRows && mItemRows->Kept()) KeepToTheEnd(std::unique_ptr<TDBLiteDesc>(std::exchange(Database, nullptr)));
    else FreeDatabase();
    Freeing("theme");
    mTheme.reset();
    // The FFmpeg libraries stay bound until the process ends: nothing to free here.
    Freeing("FFmpeg libraries");
    Freeing("folder tree");
    delete mTypeAhead;
    mTypeAhead = nullptr;
    mTree.reset();
    Freeing("folder view");
    if (mDiskView) mDiskView->Clear();
    mDiskView.reset();
    Freeing("taskbar progress");
    mTaskbar.reset();
    Freeing("crash markers");
    // A search's workers left running mark their files and ask for thumbnails through these.
    if (mItemRows && mItemRows->Kept()) {
        KeepToTheEnd(std::move(mCrashFiles));
        KeepToTheEnd(std::move(mThumbnail2Image));
    }
    mCrashFiles.reset();
    mThumbnail2Image.reset();
    if (auto logs = GetLogs()) logs->SetWindow(0);
}

bool TfMain::FormCloseQuery()
{
    const TScansState state = ScansState ? ScansState() : TScansState{};
    bool canClose = true;
    const QString product = QStringLiteral("Sorvane");
    if (state.Busy) {
        ShowMsgDlg(TLang::GetTextFmt(10120, product), MsgDlgKind::Information);
        canClose = false;
    } else if (state.TabsOpen) {
        canClose = ShowMsgDlg(TLang::GetTextFmt(10121, product), MsgDlgKind::Question, mbYesNo) == mrYes;
    }
    LogMain(__LINE__, QStringLiteral("FormCloseQuery"), QStringLiteral("ZQM closing"), llInfo);
    return canClose;
}

void TfMain::FormClose()
{
    // Written first: a session's end kills the program should anything below take too long.
    RegistrySaveStep2(*mPages, mSettingsRoot);
    WriteConfigSplitter(mSettingsRoot, spScanConfig->sizes().value(0));
    if (mScanTabs) mScanTabs->Clear();
    // An ordered end, the session's included, is no crash: a search still running ends with the
    // program, as a stopped one does, and the next start must not take its mark for a crash.
    ClearScanRunning(mSettingsRoot);
    const int64_t size = NumberEditValue(*mPages, QStringLiteral("AutoPurgeCacheFileSize"));
    const int unit = std::max(0, mPages->cbAutoPurgeCacheFileSize->currentIndex());
    int64_t maxBytes = size;
    for (int i = 0; i < unit; ++i) maxBytes *= 1024;
    bool ok = false;
    int32_t hours = mPages->leDeleteCacheTooOld->text().toInt(&ok);
    if (!ok) hours = settings::DeleteCacheTooOld.load();
    TrimCachesAtExit(GetCacheDir(), maxBytes, hours, GetCurrentFileTime());
}

void TfMain::closeEvent(QCloseEvent* event)
{
    if (!EndingFromOutside && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TfMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
    QMainWindow::changeEvent(event);
}

void TfMain::FormActivate()
{
    if (mActivated) return;
    mActivated = true;
    FirstActivation();
}

void TfMain::SetImage(TMainImage image, const QPixmap& picture)
{
    switch (image) {
    case TMainImage::imgRibbon:
        imgRibbon->setPixmap(picture);
        if (picture.isNull()) imgRibbon->clear();
        imgRibbon->setFixedHeight(picture.isNull() ? 0 : picture.height());
        imgRibbon->setVisible(!picture.isNull());
        break;
    case TMainImage::imScanConfig: imScanConfig->SetPicture(picture); break;
    case TMainImage::imScanResultLeft: imScanResultLeft->SetPicture(picture); break;
    case TMainImage::imParamsLeft: imParamsLeft->SetPicture(picture); break;
    case TMainImage::imAboutLeft: imAboutLeft->SetPicture(picture); break;
    case TMainImage::imHelpLeft: imHelpLeft->SetPicture(picture); break;
    // The search pages copy these from their templates.
    case TMainImage::imLeftRef: ScanPageTemplates()[TPageRef::imLeft].Picture = picture.toImage(); break;
    case TMainImage::imProgressRef: ScanPageTemplates()[TPageRef::imProgress].Picture = picture.toImage(); break;
    }
}

void TfMain::SetGlyph(TMainGlyph button, const QPixmap& glyph)
{
    QToolButton* target = button == TMainGlyph::sbImages   ? mScanConfig->sbImages
                          : button == TMainGlyph::sbVideos ? mScanConfig->sbVideos
                          : button == TMainGlyph::sbAudios ? mScanConfig->sbAudios
                                                           : nullptr;
    if (target) {
        target->setIcon(SwitchIcon(glyph));
        return;
    }
    // The search pages' buttons take theirs from the templates.
    const TPageRef ref = button == TMainGlyph::sbPauseContinueRef   ? TPageRef::sbPauseContinue
                         : button == TMainGlyph::sbStopRef          ? TPageRef::sbStop
                         : button == TMainGlyph::sbFilterFTimageRef ? TPageRef::sbFilterFTimage
                         : button == TMainGlyph::sbFilterFTvideoRef ? TPageRef::sbFilterFTvideo
                                                                    : TPageRef::sbFilterFTaudio;
    ScanPageTemplates()[ref].Picture = glyph.toImage();
}

void TfMain::SetTemplateBackColor(TColor color)
{
    ScanPageTemplates()[TPageRef::pRight].Color = color;
    ScanPageTemplates()[TPageRef::dgScan].Color = color;
}

bool TfMain::ShowHintChecked() const
{
    return mPages->cbShowHint->isChecked();
}

bool TfMain::ShowCellHintChecked() const
{
    return mPages->cbShowCellHint->isChecked();
}

bool TfMain::ShowExifChecked() const { return mPages->cbShowExif->isChecked(); }

bool TfMain::AlsoDeleteEmptySystemDirsChecked() const
{
    return mPages->cbAlsoDeleteEmptySystemDirs->isChecked();
}

IScanMainWindow::TWindowShow TfMain::WindowShow() const
{
    if (isMinimized()) return TWindowShow::Minimized;
    return isMaximized() || isFullScreen() ? TWindowShow::Maximized : TWindowShow::Normal;
}

void TfMain::SetWindowShow(TWindowShow show)
{
    switch (show) {
    case TWindowShow::Normal: setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized)); break;
    case TWindowShow::Maximized: setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized); break;
    case TWindowShow::Minimized: setWindowState(windowState() | Qt::WindowMinimized); break;
    }
}

bool TfMain::HasSizeableBorder() const { return !(windowFlags() & Qt::FramelessWindowHint); }

void TfMain::SetSizeableBorder(bool sizeable)
{
    if (HasSizeableBorder() == sizeable) return;
    const bool shown = isVisible();
    // A change of flags takes the window off the screen; it comes back in the same state.
    setWindowFlag(Qt::FramelessWindowHint, !sizeable);
    if (shown) show();
}

void TfMain::SetRibbonShown(bool shown)
{
    // Without the theme's picture there is nothing to show.
    const QPixmap picture = imgRibbon->pixmap();
    imgRibbon->setVisible(shown && !picture.isNull());
}

bool TfMain::RibbonVisibleChecked() const { return mPages->cbRibbonVisible->isChecked(); }

void TfMain::FilesGridBeginUpdate()
{
    sgFiles->setUpdatesEnabled(false);
}

void TfMain::FilesGridEndUpdate()
{
    sgFiles->setUpdatesEnabled(true);
}

// The folder view counts the header as row 0; the model holds the files from its row 0.
int32_t TfMain::FilesGridRowCount() const
{
    return mFilesGrid->RowCount();
}

void TfMain::SetFilesGridRowCount(int32_t count)
{
    mFilesGrid->SetRowCount(count);
}

void TfMain::SetFilesGridCell(int32_t column, int32_t row, const QString& text)
{
    mFilesGrid->SetCell(column, row, text);
}

void TfMain::SetFilesGridFolder(std::shared_ptr<diskview::TGridFolder> folder)
{
    mFilesGrid->SetFolder(std::move(folder));
}

void TfMain::ResetFolderGridRows()
{
    sgFiles->resizeColumnsToContents();
    UpdateFilesCaption();
}

void TfMain::UpdateFilesCaption()
{
    auto* caption = findChild<QLabel*>(QStringLiteral("lFilesCaption"));
    if (!caption) return;
    // "Search for files" lists what was added to it: while it holds nothing, say how to add.
    const bool list = mDiskView && mDiskView->SearchFilesNode && TTreeEx::SelectedNode == mDiskView->SearchFilesNode;
    caption->setText(TLang::GetText(!list ? 11013 : mDiskView->FileList.Count() == 0 ? 11014 : 11016));
}

void TfMain::WaitCursorOn()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TfMain::WaitCursorOff()
{
    QApplication::restoreOverrideCursor();
}

int32_t TfMain::DateFormatIndex() const
{
    return mPages->cbDateFormat->currentIndex();
}

QStringList TfMain::ChooseFilesToAdd()
{
    return QFileDialog::getOpenFileNames(this, QString(), QString(), QStringLiteral("*.*"));
}

QStringList TfMain::TypedNetServers() const
{
    return mPages->mAddNetServerEnum->toPlainText().split(QLatin1Char('\n'));
}

bool TfMain::ShowHiddenShares() const
{
    return mPages->cbShowHiddenShares->isChecked();
}

void TfMain::RefreshSensibilitySlider()
{
    mScanConfig->tbSensibility->hide();
    mScanConfig->tbSensibility->show();
}
