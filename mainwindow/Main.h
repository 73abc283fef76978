#pragma once
// The main form: built in code, it creates the objects that live for the whole run (taskbar
// progress, crash markers, file-type tables, theme, list of scans, disk groups, timer), keeps
// the settings pages, refuses to close while a search is busy, trims the caches when it closes,
// and frees its objects in a fixed order. Main thread only.
#include "grid/GridServices.h"
#include "mainwindow/MainChecks.h"
#include "mainwindow/MainDispatch.h"
#include "mainwindow/MainScanConfig.h"
#include "mainwindow/MainSettingsPages.h"
#include "mainwindow/SleepCountdown.h"
#include "platform/DateTime.h"
#include "scan/ScanDisplay.h"
#include "scan/ScanServices.h"
#include "sources/forms/DiskView.h"
#include "sources/forms/TreeExWidgets.h"
#include "themes/ThemeMainWindow.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <vector>

class QPlainTextEdit;
class QLabel;
class QPainter;
class QAction;
class QFont;
class QFontMetrics;
class QMenu;
class QScrollArea;
class QTableView;
class QTableWidget;
class TFilesGridModel;
class QComboBox;
class QMimeData;
class TCrashFiles;
class TDiskGroups;
class TGridLaunchers;
class TScanTabs;
class TTaskbarProgress;
class TTreeTypeAhead;
class TFileExtType;
class TThumbnail2Image;
class TTheme;
class TTimerEx;
class TItemRowBinding;
class TScan;
class TfSleepMode;
class TMainTabsView;
class IKeepAwake;
class QSplitter;
class TBackdrop;
class TProfiles;

// Creates the main form and runs the message loop until the form closes or SIGTERM, SIGINT or
// SIGHUP ends the run the same way, whatever box is open (taken by the run's TEndOfSession); one
// that came while the form was made closes it before it is shown. The program's main file hands
// it to the program entry.
void RunMainWindowLoop(const TMainStartup& startup);

// The local files a drop carries, as the file system names them (bytes kept).
QStringList DroppedLocalFiles(const QMimeData* data);

// Posted by the timer on every tick.
constexpr uint32_t WM_TimerTick = WM_USER + 35;

// The thread list: "0" (no limit) to the smaller of the processors and the setting.
void FillMaxThreads(QComboBox* combo, int processors, int maxSetting);
// Trims the caches of image and audio thumbnails, archive entries and device files: every file
// larger than maxBytes or, when hours is not 0, last written more than that many hours before
// now. The video thumbnails are kept.
void TrimCachesAtExit(const QString& cacheDir, int64_t maxBytes, int32_t hours, FILETIME now);

// One cell of the file list under the folder tree: filled in the theme's caption colours, the
// text cut with an ellipsis to the cell's width less 6 pixels (FilesCellText).
void sgFilesDrawCell(QPainter& canvas, const QFont& font, const QRect& rect, const QString& text, bool header,
                     bool selected);
QString FilesCellText(const QFontMetrics& metrics, int width, const QString& text);

// The program's name, kept scrambled in the program's data.
QString ProductName();

// An extension list of the expert page as its caption: "|" shown as a blank, in upper case.
QString ArchiveListCaption(const QString& extensions);

// What the closing rules ask of the list of scans.
struct TScansState {
    bool Busy = false;     // a search runs, or a results grid runs a file job
    bool TabsOpen = false; // results are still shown
};

class TfMain : public QMainWindow, public IThemeMainWindow, public IDiskViewHost, public IScanMainWindow {
public:
    // The store root of the settings pages and of the crash markers; the program's by default.
    explicit TfMain(QWidget* parent = nullptr, const QString& settingsRoot = QString(), TMainStartup startup = {});
    ~TfMain() override;

    HWND Handle() const override { return mDispatch.Handle(); }
    bool ShowHintChecked() const override;
    bool ShowCellHintChecked() const override;
    bool ShowExifChecked() const override;
    TWindowShow WindowShow() const override;
    void SetWindowShow(TWindowShow show) override;
    bool HasSizeableBorder() const override;
    void SetSizeableBorder(bool sizeable) override;
    void SetRibbonShown(bool shown) override;
    bool RibbonVisibleChecked() const override;
    bool AlsoDeleteEmptySystemDirsChecked() const override;
    // The cache erase waits for every grid's file job, also one started after its search ended.
    void GridJobStarted() override;
    void GridJobEnded() override;

    // Called by the destructor with the name of each object before it is freed.
    static void SetFreeObserver(std::function<void(const char*)> observer);

    // Whether the form may close now; asks when results are still open.
    bool FormCloseQuery();
    // Frees the pending tabs, writes the settings pages back and trims the caches.
    void FormClose();
    void FormActivate();
    // ---- The first activation and the tips (MainActivate.cpp) ----
    // WM_ShowTip: the kind's tip when its countdown says so.
    void ShowTip(int kind);
    // Test seams, each the real one while empty: the delayed post to this window, the UTC clock
    // in seconds, the new-version notice shown modally.
    std::function<bool(uint32_t msg, uintptr_t wParam, int delayMs)> PostDelayed;
    std::function<uint32_t()> UnixClock;
    std::function<void(const QString& version)> ShowNewVersion;

    void LoadFormTexts();
    // Loads the theme named in cbThemes and binds the tab painters, or leaves the tabs to the
    // theme's style; with recolour its colours go into the controls too.
    // The tree's arrows and node pictures, the arrows in the captions' colour.
    void FillTreePictures();
    void ApplyTheme(bool recolour);
    // The theme's sizes and colours into the controls and the search pages' templates.
    void ApplyThemeColours();
    // The user picked a theme.
    void cbThemesChange();
    // The search tab buttons laid out again for the new width.
    void FormResize();
    // Another page of pcMain is active: the results page shows its search again.
    void pcMainChange();
    // Whether the window paints its tabs (no style of the theme's own).
    bool OwnTabPainting() const { return mOwnTabPainting; }

    // ---- The help page and the links (MainHelp.cpp) ----
    // A help link while the page shows: its picture and its label.
    struct THelpLinkEntry {
        QLabel* Icon = nullptr;
        QLabel* Link = nullptr;
    };
    // Null while the help page is hidden.
    const std::vector<THelpLinkEntry>* HelpLinks() const { return mHelpLinks.get(); }
    void tsHelpShow();
    void tsHelpHide();
    // The settings page's panel and its scroll box, which stops 8 pixels above the panel's foot.
    QWidget* pParams;
    QScrollArea* sbParams;
    void tsParamsShow();
    // The left panels of the pages with their titles, and the about page's own panel.
    QWidget* pHelpLeft;
    QLabel* lHelpLeft;
    QWidget* pParamsLeft;
    QLabel* lParamsLeft;
    QWidget* pAboutLeft;
    QLabel* lAboutLeft;
    QWidget* pAbout;
    QScrollArea* sbHelp;
    QLabel* lHelpVideo;
    // Where the guide (README.md beside the program) and this run's log are.
    QLabel* lHelpFiles;
    // The about page's credit line, whose link names the archiver.
    QLabel* ll7ZipLink;

    // Test seam: the state the closing rules read (the list of scans' by default).
    std::function<TScansState()> ScansState;

    TSettingsPages& Pages() { return *mPages; }
    TScanConfig& ScanConfig() { return *mScanConfig; }
    TTaskbarProgress* TaskbarProgress() const { return mTaskbar.get(); }
    TCrashFiles* CrashFiles() const { return mCrashFiles.get(); }
    const TThumbnail2Image* Thumbnail2Image() const { return mThumbnail2Image.get(); }
    TTheme* Theme() const { return mTheme.get(); }
    TScanTabs* ScanTabs() const { return mScanTabs.get(); }
    // What each results grid is made with.
    const TGridServices& GridServices() const { return mGridServices; }
    TDiskGroups* DiskGroups() const { return mDiskGroups.get(); }
    TTreeEx* FolderTree() const { return mTree.get(); }
    TDiskView* FolderView() const { return mDiskView.get(); }
    TTreeTypeAhead* TypeAhead() const { return mTypeAhead; }

    QTabWidget* pcMain;
    QWidget* tsScanConfig;
    QWidget* tsScanResult;
    QWidget* tsParams;
    QWidget* tsHelp;
    QWidget* tsAbout;
    QWidget* tsDebug;
    TTreeExView* sbDirs;
    QTableView* sgFiles;
    TFilesGridModel* mFilesGrid; // sgFiles' rows
    QWidget* pScanResultRight;
    QWidget* pScanResultTabs;
    QComboBox* cbLang;
    QLabel* lVersionLang;
    // The configuration and the folder tree side by side; its place is kept in the settings.
    QSplitter* spScanConfig;
    // The theme's pictures: the ribbon over the pages, and the pictures behind the pages.
    QLabel* imgRibbon;
    TBackdrop* imScanConfig;
    TBackdrop* imScanResultLeft;
    TBackdrop* imParamsLeft;
    TBackdrop* imAboutLeft;
    TBackdrop* imHelpLeft;

    // IThemeMainWindow
    void SetImage(TMainImage image, const QPixmap& picture) override;
    void SetGlyph(TMainGlyph button, const QPixmap& glyph) override;
    void SetTemplateBackColor(TColor color) override;
    void RefreshSensibilitySlider() override;

    // IDiskViewHost
    void FilesGridBeginUpdate() override;
    void FilesGridEndUpdate() override;
    int32_t FilesGridRowCount() const override;
    void SetFilesGridRowCount(int32_t count) override;
    void SetFilesGridCell(int32_t column, int32_t row, const QString& text) override;
    void SetFilesGridFolder(std::shared_ptr<diskview::TGridFolder> folder) override;
    void ResetFolderGridRows() override;
    // The caption over the files table: what it lists, or how to fill "Search for files".
    void UpdateFilesCaption();

    // ---- Named profiles, the file list's commands, the window's keys (MainKeys.cpp) ----
    TProfiles& Profiles() { return *mProfiles; }
    // The path of the file list's selected row; empty when no tree node is selected.
    QString SelectedFilePath() const;
    void sgFilesDblClick();
    void miFilesExplorerClick();
    void miFilesPropertiesClick();
    QMenu* pmFiles;
    QAction* miFilesOpen;
    QAction* miFilesExplorer;
    QAction* miFilesProperties;
    // A key released anywhere in the window, while the configuration page shows; true when it
    // was a command. scanCode: the key's place on the keyboard, for Shift and a digit.
    bool FormKeyUp(int key, Qt::KeyboardModifiers shift, quint32 scanCode = 0);
    // Normal, maximized, full screen, normal again.
    void ToggleFullScreen();
    // A wheel notch at a point of the window scrolls the folder box one line when the point
    // lies strictly inside it; false elsewhere.
    bool FormMouseWheel(const QPoint& at, bool down);
    // The ribbon's popup; the release-readiness label on the ribbon, always hidden here.
    QMenu* pmRibbon;
    QAction* miHideRibbon;
    QLabel* lReady4Release;
    // The results page's panel while there is no search to show.
    QWidget* pScanEmptyLeft;
    void tsScanResultShow();
    void WaitCursorOn() override;
    void WaitCursorOff() override;
    int32_t DateFormatIndex() const override;
    QStringList ChooseFilesToAdd() override;
    QStringList TypedNetServers() const override;
    bool ShowHiddenShares() const override;

    // ---- Starting a search, the window's messages, the end of a search ----
    // The Start button: modifiers are those held at the click.
    void bStartClick(Qt::KeyboardModifiers modifiers);
    bool VerifyDbLiteReady();
    // The ticked folders whose rows went since the last Start, less those searched now and
    // those the last Start named already.
    QStringList GoneTicks(const QStringList& ticked);
    void StartScan();
    // The program's own messages to the form (all but the log's lines).
    void Dispatch(TMessage& message);
    void OnIdentificationEnded(uintptr_t window, int32_t result);
    // The search's page built and shown, the timer and the run's marks on: its comparison
    // may start.
    void ComparisonStarts(TScan& scan);
    void OnScanEnded(TScan& scan);
    void OnTimerTick();
    void OnCloseScan(const TMessage& message);
    // Any thread: asks the system to stay awake, at most every 20 seconds.
    void KeepSystemAwakeTick(bool forced);
    // Dropped local files join the explicit list of "Search for files".
    void OnDropFiles(const QStringList& paths);
    // Test seams: the 64-bit clock, the key state, the table store's open state (the store's
    // by default), the keep-awake request (logind's idle inhibitor by default).
    std::function<uint64_t()> Ticks;
    std::function<bool(int)> KeyDown;
    std::function<int32_t()> DbOpenState;
    void SetKeepAwake(std::shared_ptr<IKeepAwake> keepAwake);
    int32_t SearchCount() const { return mSearchCount; }
    uint64_t RunStartTick() const { return mRunStartTick; }
    uint32_t TickCounter() const { return mTickCounter; }
    bool TimerRunning() const { return mTimerRunning; }
    // The sleep count-down last shown, while it lives.
    TfSleepMode* SleepForm() const { return mSleepForm.data(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void InitSearchHandling();
    void EndSearchHandling();
    void ConnectSearchControls();
    std::unique_ptr<TMainTabsView> mTabsView;
    std::atomic<bool> mProcessExcludedItems{false};
    std::atomic<uint64_t> mLastKeepAwake{0};
    std::atomic<bool> mKeepAwakeStarted{false};
    std::shared_ptr<IKeepAwake> mKeepAwake;
    uint32_t mTickCounter = 0;
    bool mTimerRunning = false;
    // The searches whose identification runs: the window's token to the search's token and number.
    struct TIdentifying {
        uintptr_t Scan = 0;
        int32_t SearchId = 0;
        QString LeftOut; // the checked folders left out, named when nothing else is searched
    };
    std::map<uintptr_t, TIdentifying> mIdentifying;
    // The folders the last Start named as gone while their rows were still ticked: the rows'
    // going, heard of later, names them no more.
    QSet<QString> mNamedGone;
    TTreeTypeAhead* mTypeAhead = nullptr; // a child of the tree's host
    // Numbers of searches refused before they showed anything; the counter steps back over them.
    std::set<int32_t> mRefusedSearchIds;
    void GiveBackSearchNumber(int32_t searchId);
    void SetCacheButtonsEnabled(bool enabled);
    QPointer<TfSleepMode> mSleepForm;
    // ---- end of the search block ----

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void MainCreate();
    void FirstActivation();
    void BuildForm();
    void BuildHelpPage();
    void BindTabPainters(bool bind);
    void pcMainDrawTab(QPainter& canvas, int index, const QRect& rect);
    void pcConfigDrawTab(QPainter& canvas, int index, const QRect& rect);
    void pcCriteriaDrawTab(QPainter& canvas, int index, const QRect& rect);
    void pcParamsDrawTab(QPainter& canvas, int index, const QRect& rect);
    std::unique_ptr<std::vector<THelpLinkEntry>> mHelpLinks;

    TMainDispatch mDispatch;
    QString mSettingsRoot;
    const TMainStartup mStartup;

    int32_t mSearchCount = 0;
    bool mActivated = false;
    uint64_t mLastStartClick = 0;
    uint64_t mRunStartTick = 0;
    bool mOwnTabPainting = false;

    std::unique_ptr<TSettingsPages> mPages;
    std::unique_ptr<TScanConfig> mScanConfig;
    std::unique_ptr<TProfiles> mProfiles;
    std::unique_ptr<TTaskbarProgress> mTaskbar;
    std::unique_ptr<TCrashFiles> mCrashFiles;
    std::unique_ptr<TThumbnail2Image> mThumbnail2Image; // the run's one, for the image workers
    // The run's extension table, shared with the searches, which may outlive the window.
    std::shared_ptr<const TFileExtType> mFileExtTypes;
    std::unique_ptr<TTheme> mTheme;
    std::unique_ptr<TGridLaunchers> mLaunchers; // the second build's, with this window's settings
    std::unique_ptr<TItemRowBinding> mItemRows; // the searches' rows, dropped before the store
    std::unique_ptr<TScanTabs> mScanTabs;
    TGridServices mGridServices;
    std::unique_ptr<TDiskGroups> mDiskGroups;
    TTimerEx* mTimer = nullptr; // frees itself once terminated
    TImageList mDirImages;      // the folder pictures by node kind
    TImageList mTreeArrows;     // the four expander pictures
    std::unique_ptr<TTreeEx> mTree;
    std::unique_ptr<TDiskView> mDiskView;

    // ---- the debug page, the configuration issues, hints, the auto-hide box ----
public:
    // The grids of the debug page, one per table of the store, in the tables' order.
    QTableWidget* sgDebugAdmin;
    QTableWidget* sgDebugFiles;
    QTableWidget* sgDebugISH;
    QTableWidget* sgDebugVSH;
    QTableWidget* sgDebugASH;
    QTableWidget* sgDebugMETA;
    // The title above the folder tree, and the program's version on the About page.
    QLabel* pSelectDirs;
    QLabel* lVersionAppli;
    // The group "Configuration issues" of the fourth expert page.
    QPlainTextEdit* mConfigIssues;
    // How long a hint stays up, in milliseconds.
    int HintHidePause = 4000;

    // The box hides deleted and moved duplicates in every search's grid.
    void cbAutoHideOnDelClick();

    // ---- The settings page's storage folder and proxy (MainParams.cpp) ----
    // The folder picker (test seam; a folder dialog by default): the chosen folder, or "".
    std::function<QString(const QString& start)> PickFolder;
    void btTrashClick();
    // Leaving the storage folder's edit for anything but its "..." button: a folder that does
    // not exist is refused and the edit gets the focus back.
    void lTrashExit();
    void bTrashOpenExplorerClick();
    void bTrashEmptyClick();
    void bProxyClick();
    // Empties the cache, only while no search runs and no grid runs a file job.
    void bCacheEraseClick();
    void bCrashFileBlackListClearClick();
    void bCrashFileBlackListRefreshClick();
    void bClearForceSimilarityCacheClick();
    // A user's click on either hint box: checked, the tips count down again from the start.
    void cbShowHintClick();
    // The user picked a language: loaded and every text of the window rewritten in it; one that
    // cannot be loaded leaves the language and the choice as they were.
    void cbLangChange();
    // Shows the expert tab, and makes it the page shown, while the box is checked.
    void cbShowParamsExpertClick();
    // The default configuration: settings and controls back to their defaults, the default
    // theme selected and applied; the start counter, language and limits are kept.
    void bParamsDefaultClick();
    // The factory settings, after a question: every setting back to its default, the start
    // counter cleared; the theme in use is kept.
    void bParamsDefaultLowLevelClick();
    // The diagnostic boxes act on their own change only, so they may disagree with the log
    // detail and crash mode in force: the last change decides. Detail 3 while logs are on, else 2.
    void cbActivateLogsClick();
    // Detail 3 and crash mode on, or detail 2 and crash mode off (its pending day cancelled).
    void cbUserDebugModeClick();
    void cbCrashModeClick();
    // Shows "Logs.dat" in the file manager, or opens its folder when no file manager answers.
    void miOpenExplorerLogsDirClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMoreControls();
    void BindWindowCommands();
    void FilesMenuTexts();
    // The keys, the wheel and the ribbon's double click, seen before the control gets them.
    bool WindowCommandEvent(QObject* watched, QEvent* event);
    void BindDebugGrids();
    void ConnectParamsActions();
};
