#pragma once
// The tips: five short texts, each shown in a small stay-on-top window at its own occasion (the
// start, a search's first groups, the end of a search). A countdown per tip, kept in the
// settings, shows a tip at its first occasions and then every tenth time, until the user hides
// it (-1) or all tips (the main window's hint box unticked). Several tip windows may be open at
// once; each frees itself when closed. A tip stays on top of other windows, so it never shows
// while a modal box is open: it waits, out of sight, until the box closes. Main thread only.
#include "settings/Settings.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

// The kinds of WM_ShowTip's wParam.
enum TTipKind : int {
    tkStart = 0,
    tkFirstGroups = 1,
    tkMinMaxPanels = 2,
    tkClickTab = 4,
    tkMoveCell = 5,
};
// A shown tip's countdown starts again from here.
inline constexpr int32_t kTipRepeat = 10;
// While another page is shown, the start tip waits this long and asks again.
inline constexpr int kStartTipRetryMs = 5000;

// The countdown of a kind; null for any other number.
TSettingInt* TipCounter(int kind);
// The tip's text in the current language.
QString TipText(int kind);

class TfTip : public QDialog {
public:
    // Shows itself at once with delayMs 0, else after delayMs. pictureIndex -1 shows no
    // picture; without a box or a countdown the matching check box stays hidden.
    TfTip(QWidget* owner, int delayMs, int pictureIndex, QCheckBox* showHintBox, TSettingInt* tipCounter,
          const QString& text);

    void tShowTimer();
    void bOkClick() { close(); }

    QWidget* pTop = nullptr;
    QLabel* imIconTip = nullptr;
    QLabel* lInfo = nullptr;
    QLabel* imTipUp = nullptr;
    QLabel* imTipDown = nullptr;
    QPushButton* bOk = nullptr;
    QCheckBox* cbDoNotShowThisTipAgain = nullptr;
    QCheckBox* cbShowDoNotShowAnyHintAgain = nullptr;
    QTimer* tShow = nullptr;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape ends the dialog without a close event.
    void done(int result) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormShow();
    void FormClose();
    // Shows the tip now, or once no modal box is open.
    void ShowWhenNoModal();
    void FollowModalBoxes();

    QString mTipText;
    TSettingInt* mTipCounter = nullptr;
    QPointer<QCheckBox> mShowHintBox;
    // The window and control the user was in when the tip came: a tip never takes the keys
    // from them, even where the window manager activates every new window.
    QPointer<QWidget> mWindowBefore;
    QPointer<QWidget> mFocusBefore;
    bool mGiveBack = false;
    bool mLaidOut = false;
    bool mClosed = false;
    // Due to show, held back by a modal box.
    bool mWaitingForModal = false;
    bool mFollowQueued = false;
};

// What the tips need of the main window.
struct TTipHost {
    QCheckBox* ShowHint = nullptr;
    std::function<bool()> ScanConfigShown;
    // Posts WM_ShowTip for the kind again after delayMs.
    std::function<void(int kind, int delayMs)> PostAgain;
};
// The handler of WM_ShowTip: counts the kind's countdown down and shows its tip when due; the
// tip shown, or null.
TfTip* ShowTipFor(int kind, const TTipHost& host);
