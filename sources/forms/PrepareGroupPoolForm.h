#pragma once
// The small window that lives while the files of a new search are identified: counters, the
// path under examination, pause, cancel and compare-now. It shows itself only when
// identification lasts more than a second, posts the end of identification to the main window
// once the last started thread has ended (or at once when nothing is to be scanned), and is
// freed after closing. All of it runs on the main thread; the threads reach it only through
// Synchronize. The end is posted with the window's token, never its address, and a window
// being destroyed posts no end at all.
#include "scan/ScanTabs.h"
#include "sources/GroupPoolSink.h"
#include "sources/PrepareGroupPool.h"

#include <QDialog>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

class TfPrepareGroopPool : public QDialog, public IIdentificationForm, public IPendingIdentification {
public:
    explicit TfPrepareGroopPool(const TPrepareSetup& setup);
    ~TfPrepareGroopPool() override;

    bool StartDeviceThreads();
    uintptr_t Token() const { return mToken; }
    // The search made for this window; null without a list of scans, and once deleted.
    TScan* Scan() const { return mScan; }

    // IIdentificationForm
    void UpdateProgress(int32_t filesDelta, int32_t itemsDelta, const QString& folder, const QString& name) override;
    void OnThreadsEnded() override;

    void bCancelClick();
    void bScanClick();
    void bPauseClick();
    void tStatusTimer();
    void tProgressTimer();

    int32_t Result = irDone;
    int32_t RunningThreads = 0;
    int32_t FilesFoundTotal = 0;
    int32_t ItemsAddedTotal = 0;
    const std::vector<std::unique_ptr<TDevicePathsTh>>& Threads() const { return mThreads; }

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
    bool CreateDevicesPath();
    void StopThreads(int32_t result, const char* function, const QString& message);
    void CloseWindow();

    void PauseClock(bool paused);

    TPrepareSetup mSetup; // its Job is what the threads read
    TScan* mScan = nullptr;
    std::unique_ptr<TGroupPoolSink> mSink;
    const uintptr_t mToken;
    std::vector<std::unique_ptr<TDevicePathsTh>> mThreads;
    int mProgressTag = 0;
    bool mMayClose = false;
    bool mDestroying = false;
};
