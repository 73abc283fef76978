#pragma once
// The small window that shows a search's identification: counters, the path under examination,
// pause, cancel and compare-now. It shows itself only when identification lasts more than a
// second, closes once the end is posted, and is freed after closing. Main thread only.
#include "sources/Identification.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

class TfPrepareGroopPool : public QDialog, public IPendingIdentification {
public:
    explicit TfPrepareGroopPool(const TPrepareSetup& setup);
    ~TfPrepareGroopPool() override;

    TIdentification& Identification() const { return *mIdentification; }
    uintptr_t Token() const { return mIdentification->Token(); }
    TScan* Scan() const { return mIdentification->Scan(); }

    void bCancelClick();
    void bScanClick();
    void bPauseClick();
    void tStatusTimer();
    void tProgressTimer();

    QWidget* pTop = nullptr;
    QLabel* imProgress = nullptr;
    QLabel* imNumItems = nullptr;
    QLabel* lNumItemsValue = nullptr;
    QLabel* lNumItems = nullptr;
    QLabel* imNumFiles = nullptr;
    QLabel* lNumFilesValue = nullptr;
    QLabel* lNumFiles = nullptr;
    QLabel* lFileInProgress = nullptr;
    QPushButton* bCancel = nullptr;
    QPushButton* bPause = nullptr;
    QPushButton* bScan = nullptr;
    QTimer* tStatus = nullptr;
    QTimer* tProgress = nullptr;

protected:
    void reject() override {} // no way out but the end of identification
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void ApplyTexts();
    void ShowProgress();
    void DisableButtons();
    void CloseWindow();

    const bool mShowHints;
    const IThemePictures* const mPictures;
    std::unique_ptr<TIdentification> mIdentification;
    int mProgressTag = 0;
    bool mMayClose = false;
};

// Builds the window hidden, with one suspended thread per disk group. Main thread.
TfPrepareGroopPool* CreatePrepareGroopPool(const TPrepareSetup& setup);
// Starts the threads that got paths; true when none was started.
bool StartDeviceThreads(TfPrepareGroopPool* window);
// The live window a WM_IdentificationEnded names, or none once it is gone.
TfPrepareGroopPool* FindPrepareGroopPool(uintptr_t token);
