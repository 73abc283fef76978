#pragma once
// A search's tab button in the main window's tab bar: the theme's tab picture, the caption
// "Result <id>", a close picture and a 3-pixel progress strip along the bottom edge drawn in
// the colour of the search's status; its popup menu closes, stops, pauses or restarts the
// search, or closes every completed one. The page owns the tab; the tab refers to its scan
// and asks the list of scans (IScanTabsHost) for what spans all scans. Main thread only.
#include "scan/ScanDisplay.h"
#include "scan/ScanTheme.h"

#include <QFrame>
#include <QLabel>

#include <cstdint>
#include <functional>

class IScanTabsHost;
class QAction;
class QMenu;
class TScan;

// A picture that reports the mouse: the pictures of the tab and of the information panel.
class TImageLabel : public QLabel {
public:
    // Its captions are folder and file names: never read as markup.
    explicit TImageLabel(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    std::function<void()> OnEnter, OnLeave, OnMouseDown, OnMouseUp, OnClick, OnDblClick;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// The thin bar under the caption: the share done, in the colour of the state.
class TTabProgressStrip : public QWidget {
public:
    explicit TTabProgressStrip(QWidget* parent);
    void SetState(TProgressBarState state);
    TProgressBarState State() const { return mState; }
    void SetPosition(int percent);
    int Position() const { return mPosition; }
    static QColor StateColor(TProgressBarState state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TProgressBarState mState = pbsPaused;
    int mPosition = 0;
};

class TScanTab : public QFrame {
public:
    static constexpr int kCaptionLeft = 10;
    static constexpr int kCaptionTop = 3;
    static constexpr int kCloseGap = 10;
    static constexpr int kRightMargin = 2;
    static constexpr int kCloseTop = 5;
    static constexpr int kStripHeight = 3;

    // theme: the look it draws, which outlives it.
    TScanTab(TScan& scan, int32_t number, QWidget* tabBar, IScanTabsHost* tabs, const TScanTheme& theme);
    ~TScanTab() override;

    // Caption from the current language, then the layout that follows its width.
    void UpdateCaption();
    // The selected or not-selected look, as the selected flag says.
    void RestoreLook();
    void SetSelected(bool selected);
    bool Selected() const { return mSelected; }
    // The theme's close picture again (after a change of theme).
    void ReloadClosePicture();
    // The menu's captions and which items the scan's status offers; run as the menu opens.
    void UpdateMenu();

    TTabProgressStrip* ProgressStrip() const { return mProgress; }
    TImageLabel* Caption() const { return mCaption; }
    TImageLabel* TabPicture() const { return mTabPicture; }
    TImageLabel* ClosePicture() const { return mClosePicture; }
    QMenu* Menu() const { return mMenu; }
    QAction* CloseItem() const { return mCloseItem; }
    QAction* StopItem() const { return mStopItem; }
    QAction* CloseCompletedItem() const { return mCloseCompletedItem; }
    QAction* PauseItem() const { return mPauseItem; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void SetTabLook(TTabLook look);
    void SetCloseLook(TTabCloseLook look);
    void Activate();

    const TScanTheme& Theme() const { return mTheme; }

    TScan& mScan;
    IScanTabsHost* mTabs;
    const TScanTheme& mTheme;
    int32_t mNumber;
    bool mSelected = false;
    TImageLabel* mTabPicture = nullptr;
    TImageLabel* mCaption = nullptr;
    TImageLabel* mClosePicture = nullptr;
    TTabProgressStrip* mProgress = nullptr;
    QMenu* mMenu = nullptr;
    QAction* mCloseItem = nullptr;
    QAction* mStopItem = nullptr;
    QAction* mCloseCompletedItem = nullptr;
    QAction* mPauseItem = nullptr;
};
