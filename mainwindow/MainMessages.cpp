// The main form's own window messages, and a search's visible life from the end of its
// identification to the end of its comparison and the closing of its tab.
#include "foundation/Crashfiles.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/MsgDlg.h"
#include "foundation/Stringsbank.h"
#include "foundation/SysInfo.h"
#include "foundation/Timerex.h"
#include "themes/Themes.h"
#include "actions/GridJobs.h"
#include "actions/forms/Rename1Item.h"
#include "grid/ScanGrid.h"
#include "mainwindow/KeepAwake.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainLog.h"
#include "mainwindow/MainTabsView.h"
#include "mainwindow/SleepCountdown.h"
#include "mainwindow/Taskbarprogress.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "scan/Scan.h"
#include "scan/ScanPageInfo.h"
#include "scan/forms/ScanPage.h"
#include "sources/forms/PrepareGroupPoolForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

constexpr uint64_t kKeepAwakeEveryMs = 20000;

} // namespace

QStringList DroppedLocalFiles(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        // Percent-decoded bytes, so that a name that is not UTF-8 keeps its bytes.
        paths << FileNameFromBytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    }
    return paths;
}

// ---- the list of scans' view ----

void TMainTabsView::ArrangeTabs(const std::vector<TScan*>& scans)
{
    std::vector<TTabButtonSize> sizes;
    std::vector<IScanPage*> pages;
    for (TScan* scan : scans) {
        if (!scan->Page()) continue;
        sizes.push_back({scan->Page()->TabWidth(), scan->Page()->TabHeight()});
        pages.push_back(scan->Page());
    }
    const TTabLayout layout = LayoutTabButtons(sizes, mMain.pScanResultTabs->width(), 24);
    for (size_t i = 0; i < pages.size(); ++i) pages[i]->SetTabPos(layout.Places[i].Left, layout.Places[i].Top);
    mMain.pScanResultTabs->setFixedHeight(layout.BarHeight);
}

void TMainTabsView::ShowConfigPage()
{
    mMain.pcMain->setCurrentWidget(mMain.tsScanConfig);
}

void TMainTabsView::ShowResultPage()
{
    mMain.pcMain->setCurrentWidget(mMain.tsScanResult);
}

void TMainTabsView::ShowScanPage(TScan& scan, bool shown)
{
    if (!scan.Page()) return;
    if (shown) scan.Page()->ShowPage();
    else scan.Page()->HidePage();
}

int32_t TMainTabsView::CountCompleted() const
{
    TScanTabs* tabs = mMain.ScanTabs();
    int32_t count = 0;
    for (int32_t i = 0; tabs && i < tabs->GetCount(true); ++i)
        if (tabs->GetTab(i)->IsEnded(true)) ++count;
    return count;
}

void TMainTabsView::Activate(TScan& scan)
{
    if (mMain.ScanTabs()) mMain.ScanTabs()->Activate(&scan);
}

void TMainTabsView::CloseCompleted()
{
    if (mMain.ScanTabs()) mMain.ScanTabs()->DeleteEnded();
}

// ---- the form's messages ----

void TfMain::SetKeepAwake(std::shared_ptr<IKeepAwake> keepAwake)
{
    mKeepAwake = std::move(keepAwake);
}

void TfMain::Dispatch(TMessage& message)
{
    switch (message.Msg) {
    case WM_ScanChangeStatus:
        if (mScanTabs) mScanTabs->OnScanChangeStatus(message);
        break;
    case WM_TimerTick: OnTimerTick(); break;
    case WM_CloseScan: OnCloseScan(message); break;
    case WM_CheckIdle:
        if (!mScanTabs || mScanTabs->GetCount(true) == 0) StringsBank.Clear();
        break;
    case WM_IdentificationEnded: OnIdentificationEnded(message.WParam, static_cast<int32_t>(message.LParam)); break;
    case WM_ShowTip: ShowTip(static_cast<int>(message.WParam)); break;
    case WM_USER + 64:
    case WM_USER + 66:
    case WM_USER + 67: break;
    default: break;
    }
}

void TfMain::OnIdentificationEnded(uintptr_t token, int32_t result)
{
    // The window may already be freed when its message comes: its search is found by the
    // token it was started with, and only while the list still holds it.
    TfPrepareGroopPool* window = FindPrepareGroopPool(token);
    TScan* scan = nullptr;
    int32_t searchId = 0;
    QString leftOut;
    if (const auto started = mIdentifying.find(token); started != mIdentifying.end()) {
        scan = mScanTabs->Find(started->second.Scan);
        searchId = started->second.SearchId;
        leftOut = started->second.LeftOut;
        mIdentifying.erase(started);
    }
    if ((result == irDone || result == irCompareNow) && scan) {
        ComparisonStarts(*scan);
        scan->Start();
    } else if (result == irNothingToScan) {
        GiveBackSearchNumber(searchId);
        QString text = TLang::GetText(11113) + QStringLiteral("\r\n\r\n") + TLang::GetText(11114);
        if (!leftOut.isEmpty()) text += QStringLiteral("\r\n\r\n") + leftOut;
        ShowMsgDlg(this, text, MsgDlgKind::Warning);
    }
    if (window && mScanTabs) mScanTabs->RemovePending(window);
}

void TfMain::GiveBackSearchNumber(int32_t searchId)
{
    // A search refused for want of folders showed no result: the next one takes its number,
    // unless a later search holds a number above it.
    if (searchId <= 0) return;
    mRefusedSearchIds.insert(searchId);
    while (mSearchCount > 0 && mRefusedSearchIds.erase(mSearchCount) != 0) --mSearchCount;
}

void TfMain::ComparisonStarts(TScan& scan)
{
    TScanPageHost host;
    host.PageParent = pScanResultRight;
    host.TabBar = pScanResultTabs;
    host.Tabs = mTabsView.get();
    host.MakeGrid = ScanDrawGridMaker(mGridServices);
    if (mTheme) host.Theme = &mTheme->ScanLook();
    CreateDisplay(scan, host);
    mScanTabs->Activate(&scan);
    if (mTimer) mTimer->Start(0);
    mTimerRunning = true;
    SetCacheButtonsEnabled(false);
    if (mRunStartTick == 0) mRunStartTick = Ticks();
    SetScanRunning(mSettingsRoot);
}

void TfMain::SetCacheButtonsEnabled(bool enabled)
{
    for (const char* name : {"bCacheErase", "bCrashFileBlackListClear"})
        if (auto* button = findChild<QWidget*>(QString::fromLatin1(name))) button->setEnabled(enabled);
}

void TfMain::GridJobStarted() { mPages->bCacheErase->setEnabled(false); }

void TfMain::GridJobEnded() { mPages->bCacheErase->setEnabled(!ScansState().Busy); }

void TfMain::OnScanEnded(TScan& scan)
{
    LogMain(__LINE__, QStringLiteral("OnScanEnded"), QStringLiteral("Memory Snapshot"), llInfo, GetMemorySnapshot());
    const QString line = QString(43, QLatin1Char('-'));
    LogMain(__LINE__, QStringLiteral("OnScanEnded"), QStringLiteral("Scan completed"), llInfo,
            QStringLiteral("\r\n|") + line + QStringLiteral("|\r\n|") + QStringLiteral("\t         SCAN   COMPLETED  (") +
                QString::number(scan.Parameters().SearchId) + QStringLiteral(")            |\r\n") +
                QStringLiteral("|") + line + QStringLiteral("|\r\n"));
    // Told once, whatever else ends with the search: the results lack these files.
    const QStringList notCompared = LeftOutTexts(scan);
    if (!notCompared.isEmpty()) {
        const QString text = notCompared.join(QStringLiteral("\r\n\r\n"));
        LogMain(__LINE__, QStringLiteral("OnScanEnded"), QStringLiteral("Files not compared"), llWarning, text);
        ShowMsgDlg(this, text, MsgDlgKind::Warning);
    }
    if (mScanTabs->CountBusy() != 0) {
        if (mScanTabs->FindActive() == &scan) mTaskbar->SetProgress(100);
        return;
    }
    SetCacheButtonsEnabled(true);
    if (mTimer) mTimer->Stop();
    mTimerRunning = false;
    mTaskbar->SetProgress(100);
    ClearScanRunning(mSettingsRoot);
    // An empty edit is 0 minutes: no count-down.
    const uint64_t threshold = uint64_t(mPages->leSleepModeThresholdDuration->text().trimmed().toUInt()) * 60000;
    if (threshold != 0 && mRunStartTick != 0 && Ticks() - mRunStartTick > threshold &&
        scan.GetStatus() == TScanSStatus::Ended) {
        mSleepForm = new TfSleepMode(nullptr, TLang::GetText(textid::kSleepCountdown),
                                     TLang::GetText(textid::kSleepCountdownOne));
        mSleepForm->adjustSize();
        mSleepForm->move(frameGeometry().center() - mSleepForm->rect().center());
        mSleepForm->show();
    }
    mRunStartTick = 0;
}

void TfMain::OnTimerTick()
{
    ++mTickCounter;
    TScan* shown = mScanTabs->FindActive();
    if (mPages->cbKeepSystemAwake->isChecked()) KeepSystemAwakeTick(false);
    const auto running = [](const TScan* scan) {
        return scan->GetStatus() != TScanSStatus::Aboarted && scan->GetStatus() != TScanSStatus::Ended;
    };
    if (shown && running(shown) && shown->Page()) {
        shown->Page()->UpdateProgress(false);
        if (auto* page = dynamic_cast<TScanPage*>(shown->Page())) shown->ProgressPercent.store(page->LastPercentage());
        mTaskbar->SetProgress(shown->ProgressPercent.load());
    }
    if (mTickCounter % 2 != 0) return;
    for (int32_t i = 0; i < mScanTabs->GetCount(true); ++i) {
        TScan* scan = mScanTabs->GetTab(i);
        if (scan && scan != shown && running(scan) && scan->Page()) scan->Page()->UpdateProgress(false);
    }
}

void TfMain::OnCloseScan(const TMessage& message)
{
    mScanTabs->OnCloseScan(message);
    if (mScanTabs->GetCount(true) == 0) {
        mTaskbar->SetProgress(0);
        StringsBank.Clear();
    }
}

void TfMain::KeepSystemAwakeTick(bool forced)
{
    // Read from the identification threads too: the switch is only ever read here.
    if (!forced && !mPages->cbKeepSystemAwake->isChecked()) return;
    const uint64_t now = Ticks();
    if (!mKeepAwakeStarted.exchange(true)) mLastKeepAwake.store(now);
    if (now > mLastKeepAwake.load() + kKeepAwakeEveryMs) {
        mLastKeepAwake.store(now);
        if (mKeepAwake) mKeepAwake->Request();
    }
}

void TfMain::OnDropFiles(const QStringList& paths)
{
    if (!mDiskView) return;
    for (const QString& path : paths) mDiskView->FileList.Add(path);
    mDiskView->RefreshFileListIfSelected();
}

void TfMain::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedLocalFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TfMain::dropEvent(QDropEvent* event)
{
    const QStringList paths = DroppedLocalFiles(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    OnDropFiles(paths);
}

void TfMain::InitSearchHandling()
{
    Ticks = MonotonicMs;
    KeyDown = IsKeyDown;
    mTabsView = std::make_unique<TMainTabsView>(*this);
    mKeepAwake = std::make_shared<TLogindKeepAwake>();
    mDispatch.Other = [this](TMessage& message) { Dispatch(message); };
    mGridServices.MainWindow = this;
    mGridServices.RenameBox = [this](TScanItem* item) {
        TfRename1Item box(this, item);
        return box.exec() == QDialog::Accepted;
    };
}

void TfMain::EndSearchHandling()
{
    mDispatch.Other = nullptr;
}

void TfMain::ConnectSearchControls()
{
    mScanTabs->OnSearchEnded = [this](TScan& scan) { OnScanEnded(scan); };
    mScanConfig->DateFormat = [this] { return mPages->cbDateFormat->currentIndex(); };
    mScanConfig->ThemeDir = [this] { return mTheme ? mTheme->GetThemeDir() : QString(); };
    QObject::connect(mScanConfig->bStart, &QPushButton::clicked, this,
                     [this] { bStartClick(QApplication::keyboardModifiers()); });
    QObject::connect(mPages->cbProcessExcludedItems, &QCheckBox::toggled, this,
                     [this](bool on) { mProcessExcludedItems.store(on); });
    mProcessExcludedItems.store(mPages->cbProcessExcludedItems->isChecked());
    // The grids paint dates in the chosen order and keep the deleted-master choice in its box.
    QComboBox* dateFormat = mPages->cbDateFormat;
    mGridServices.DateFormat = [dateFormat] { return int32_t(dateFormat->currentIndex()); };
    QComboBox* masters = mPages->cbMasterFileReplacement;
    mGridServices.MasterReplacement = {[masters] { return int32_t(masters->currentIndex()); },
                                       [masters](int32_t value) { masters->setCurrentIndex(value); }};
    mScanConfig->SetScanMode(mScanConfig->GetScanMode());
    mScanConfig->UpdateScanConfig();
}
