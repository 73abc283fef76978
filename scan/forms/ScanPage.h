#pragma once
// A search's page in the main window's result area and its tab button. The page is built from
// the main window's template record (ScanPageTemplates): every control takes its template's
// place, font, colours, texts and picture, and takes them again when the page refreshes after
// a change of language (UpdateDisplay) or theme (UpdateStatistics). On the left the
// information panel: figures, progress, pause and stop, media filters, zoom, metadata; on the
// right the results grid, a status bar, the activity panel of a file job and the cell hint.
// The scan owns the page (IScanPage) and the page owns its controls and its tab. Main thread only.
#include "platform/Rect.h"
#include "scan/ScanDisplay.h"
#include "scan/ScanPageTemplates.h"
#include "scan/ScanTheme.h"
#include "scan/forms/ScanPageGrid.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class IScanTabsHost;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QSlider;
class QToolButton;
class TExifStringGrid;
class TImageLabel;
class TScan;
class TScanItem;
class TScanTab;

using TGridFactory = std::function<IScanPageGrid*(TScan& scan, QWidget* parent)>;

// Where the main window puts a search's page and tab.
struct TScanPageHost {
    QWidget* PageParent = nullptr; // pScanResultRight
    QWidget* TabBar = nullptr;     // pScanResultTabs
    IScanTabsHost* Tabs = nullptr; // the list of scans
    TGridFactory MakeGrid;         // always given: the page has no grid of its own
    const TScanTheme* Theme = nullptr; // the theme's look, which outlives the page; none: the built-in one
};

// The file of a cell, as the cell hint needs it.
struct TCellHintFile {
    QString Name;
    QString Folder;
    uint64_t Size = 0;
    bool InArchive = false;
    QString ArchivePath;
    QStringList OtherNames; // other paths of the same file found by the search
};

class TScanPage final : public IScanPage {
public:
    static constexpr int kCollapsedWidth = 10;

    TScanPage(TScan& scan, const TScanPageHost& host);
    ~TScanPage() override;
    TScanPage(const TScanPage&) = delete;
    TScanPage& operator=(const TScanPage&) = delete;

    // IScanPage
    IScanGrid& Grid() override { return *mGrid; }
    void SetTabProgressState(TProgressBarState state) override;
    void SetCursor(TCursor cursor) override;
    void SetPauseContinue(bool enabled, bool down) override;
    void SetStopEnabled(bool enabled) override;
    void SetPauseBarVisible(bool visible) override;
    void SetPauseBarMaximum(int32_t maximum) override;
    void SetPauseBarPosition(int32_t position) override;
    void UpdateProgress(bool final) override;
    void UpdateGroupCount() override;
    void UpdateVolume() override;
    void SetReportHint(const QString& text) override;
    bool IsMediaFilterDown(int32_t mediaType) const override;
    int32_t TabWidth() const override;
    int32_t TabHeight() const override;
    void SetTabPos(int32_t left, int32_t top) override;
    void ShowPage() override { Show(); }
    void HidePage() override;
    bool IsPageShown() const override;
    void KeepBeyondWindow() override;

    IScanPageGrid& PageGrid() { return *mGrid; }
    // The page visible, its tab selected, the grid's focus asked for.
    void Show();
    // The three media filters down: every type shown.
    void ResetViewButtons();

    void UpdateCounters();
    void UpdateDuration();
    // The statistics' controls take their templates again, then every figure is refreshed.
    void UpdateStatistics() override;
    // Every text of the page again, from the templates and the current language.
    void UpdateDisplay();

    // The cell hint of an item, placed by the grid's rectangle and the cell's target
    // rectangle (both in pRight's coordinates, right and bottom outside), near the mouse.
    void ShowItemInfo(const TRect& grid, const TRect& target, const TScanItem& item);
    void ShowCellHint(const TRect& grid, const TRect& target, const TCellHintFile& file, int mouseX);
    void HideInfoControl();
    void ShowItemPath(const TScanItem* item);
    void SetStatusPath(const QString& text);
    void SetStatusSelection(int32_t count, uint64_t size);
    void ShowExifGrid(const QStringList* names, const QStringList& values, const QString& latitude,
                      const QString& longitude, const QString& altitude) override;
    void HideExifGrid() override;
    void ShowActivityIndicator(bool show);
    bool IsInfoPanelCollapsed() const;
    void CollapseInfoPanel();
    void ExpandInfoPanel();
    void ToggleInfoPanel();
    void tbCellsSizeChange();
    void SetZoom(int32_t step);

    // The page's controls, for the scan's handlers and the tests.
    struct TControls {
        QWidget* pPage = nullptr;
        QWidget* pRight = nullptr;
        QFrame* sb = nullptr;
        QLabel* sbPanel0 = nullptr;
        QLabel* sbPanel1 = nullptr;
        QFrame* pLeft = nullptr;
        TImageLabel* imLeft = nullptr;
        QLabel* lNumThreads = nullptr;
        TExifStringGrid* sgExif = nullptr;
        QToolButton* sbPauseContinue = nullptr;
        QToolButton* sbStop = nullptr;
        QSlider* tbCellsSize = nullptr;
        QToolButton* sbFilterFTimage = nullptr;
        QToolButton* sbFilterFTvideo = nullptr;
        QToolButton* sbFilterFTaudio = nullptr;
        QLabel* lDebug = nullptr;
        QLabel* lNotCompared = nullptr; // the files left out of the comparison, once there are any
        QLabel* lWaitedOn = nullptr;    // the files that results wait for, while there are any
        QFrame* pJobRunning = nullptr;
        QProgressBar* aiJobRunning = nullptr;
        QFrame* pJobRunningRight = nullptr;
        QLabel* lJobRunning = nullptr;
        QFrame* pCellHint = nullptr;
        QLabel* imCellHint = nullptr;
        QLabel* imCellHintLink = nullptr;
        QLabel* imCellHintIcon = nullptr;
        QLabel* imCellHintVisible = nullptr;
        QLabel* imCellHintReadOnly = nullptr;
        QLabel* imCellHintZip = nullptr;
        QLabel* lCellHint = nullptr;
        QLabel* lCellHintTime = nullptr;
        std::array<QLabel*, 6> Captions{}; // files to scan, groups, duplicates, volume, recovered, duration
        std::array<QLabel*, 6> Values{};
        QLabel* imNumFiles2Scan = nullptr;
        QProgressBar* pbPausing = nullptr;
        QFrame* pProgress = nullptr;
        QLabel* imProgress = nullptr;
        QLabel* lProgress = nullptr;
        QMenu* pmInfoPanel = nullptr;
        QAction* miInfoPanel = nullptr;
    };
    const TControls& Controls() const { return C; }
    TScanTab& Tab() const { return *mTab; }
    int32_t LastPercentage() const { return mLastPercentage; }
    // The cell-hint icon last put in each of its places: the icon's index, 0 for none.
    int CellHintLinkIcon() const { return mLinkIcon; }
    int CellHintZipIcon() const { return mZipIcon; }

private:
    void Build(const TScanPageHost& host);
    void Copy(TPageRef ref);
    void UpdateFigures();
    // The bar's length for the value shown, in the frame's width of the moment.
    void DrawProgressBar();
    void UpdateNotCompared();
    void UpdateWaitedOn(bool final);
    void CopyCaption(QLabel* label, TPageRef ref, bool keepCaption);

    TScan& mScan;
    const TScanTheme& mTheme;
    TControls C;
    TScanTab* mTab = nullptr;
    IScanPageGrid* mGrid = nullptr;
    std::array<QWidget*, static_cast<size_t>(TPageRef::Count)> mByRef{};
    QPointer<QWidget> mPageGuard;
    QPointer<QWidget> mTabGuard;
    int32_t mLastPercentage = 0;
    float mProgressValue = 0.0f;
    int mLinkIcon = 0;
    int mZipIcon = 0;
    bool mWaitCursor = false;
};

// Builds the search's page and tab and hands the page to the scan, which counts its files to
// scan and puts the buttons in step with its status.
TScanPage& CreateDisplay(TScan& scan, const TScanPageHost& host);
