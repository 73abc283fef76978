#pragma once
// What the status machine and the end-of-scan report ask of the scan's page, its tab button,
// its results grid and the main window. Widget-free: the page implements these interfaces
// with its controls.
#include "platform/Messages.h"
#include "scan/ScanPools.h"

#include <QString>
#include <QStringList>

#include <cstdint>

enum TProgressBarState : int32_t { pbsNormal = 0, pbsError = 1, pbsPaused = 2 };
enum TCursor : int32_t { crDefault = 0, crHourGlass = -11 };

class IScanGrid {
public:
    virtual ~IScanGrid() = default;
    // Appends the batch's groups and single items and counts them.
    virtual void AddGroups(TGroupBatch& batch) = 0;
    virtual int32_t GetGroupListCount() const = 0;
    virtual int32_t GetGroupsReceived() const = 0;
    virtual int32_t GetFilesReceived() const = 0;
    virtual uint64_t GetVolumeReceived() const = 0;
    virtual bool IsJobRunning() const = 0;
    virtual void ResetDisplay(bool down) = 0;
    // Rows and columns again, after the rule that hides deleted and moved items changed.
    virtual void UpdateDimensions() {}
    // The program is ending: a file job's end is taken in without a message or a question.
    virtual void SetEnding() {}
};

class IScanPage {
public:
    virtual ~IScanPage() = default;
    virtual IScanGrid& Grid() = 0;
    // The tab button's progress bar.
    virtual void SetTabProgressState(TProgressBarState state) = 0;
    // The application-wide mouse cursor.
    virtual void SetCursor(TCursor cursor) = 0;
    virtual void SetPauseContinue(bool enabled, bool down) = 0;
    virtual void SetStopEnabled(bool enabled) = 0;
    // The pause bar: a progress bar of the workers already paused.
    virtual void SetPauseBarVisible(bool visible) = 0;
    virtual void SetPauseBarMaximum(int32_t maximum) = 0;
    virtual void SetPauseBarPosition(int32_t position) = 0;
    virtual void UpdateProgress(bool final) = 0;
    virtual void UpdateGroupCount() = 0;
    virtual void UpdateVolume() = 0;
    // The figures; a page also takes the templates' look again (a new theme or language).
    virtual void UpdateStatistics()
    {
        UpdateGroupCount();
        UpdateVolume();
    }
    // The hint of the picture beside the number of files to scan.
    virtual void SetReportHint(const QString& text) = 0;
    // Whether the view-filter button of media type 1 to 3 is down (its files shown).
    virtual bool IsMediaFilterDown(int32_t mediaType) const
    {
        (void)mediaType;
        return true;
    }
    // The tab button, for the list of scans to lay the tabs out.
    virtual int32_t TabWidth() const { return 0; }
    virtual int32_t TabHeight() const { return 0; }
    virtual void SetTabPos(int32_t left, int32_t top)
    {
        (void)left;
        (void)top;
    }
    // Shows the page with its tab selected (the grid takes the focus), or hides it with its
    // tab back to the not-selected look.
    virtual void ShowPage() {}
    virtual void HidePage() {}
    virtual bool IsPageShown() const { return false; }
    // Takes the page's controls out of the main window, so that the window's end does not
    // take them along: for a page kept to the end of the process.
    virtual void KeepBeyondWindow() {}
    // The metadata panel: a label and a value per row, and a position (empty texts: none); no
    // names or none at all hide it.
    virtual void ShowExifGrid(const QStringList* names, const QStringList& values, const QString& latitude,
                              const QString& longitude, const QString& altitude)
    {
        (void)names, (void)values, (void)latitude, (void)longitude, (void)altitude;
    }
    virtual void HideExifGrid() {}
};

class IScanMainWindow {
public:
    virtual ~IScanMainWindow() = default;
    // Asked from worker threads too: a handle fixed for the window's life.
    virtual HWND Handle() const = 0;
    // The main window's check box cbShowHint.
    virtual bool ShowHintChecked() const = 0;
    // The check box cbShowExif: the grids fill the metadata panel only while it is ticked.
    virtual bool ShowExifChecked() const { return true; }

    // What the grids' full-screen command moves: the window's state, its frame, the ribbon
    // picture pRibbon and the check box cbRibbonVisible. A window without a frame of its own
    // (a test's, a headless search's) keeps the defaults.
    enum class TWindowShow : uint8_t { Normal, Maximized, Minimized };
    virtual TWindowShow WindowShow() const { return TWindowShow::Normal; }
    virtual void SetWindowShow(TWindowShow show) { (void)show; }
    virtual bool HasSizeableBorder() const { return true; }
    virtual void SetSizeableBorder(bool sizeable) { (void)sizeable; }
    virtual void SetRibbonShown(bool shown) { (void)shown; }
    virtual bool RibbonVisibleChecked() const { return true; }
    // The check box cbAlsoDeleteEmptySystemDirs, read as the grids delete empty folders.
    virtual bool AlsoDeleteEmptySystemDirsChecked() const { return false; }
    // The check box cbShowCellHint: whether resting on a cell's text shows its hint.
    virtual bool ShowCellHintChecked() const { return true; }
    // Main thread: a results grid's file job is about to run, and has ended (the grid holds
    // no job any more).
    virtual void GridJobStarted() {}
    virtual void GridJobEnded() {}
};

// A total for the end-of-scan report: a blank and the decimal value, the blank left out when
// the value has more digits than the width.
QString FormatReportCount(int64_t value, int width);
