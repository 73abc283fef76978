// The end of a file job in its grid: the freed volume, the items' marks and the grid's shape
// brought up to date by kind, the user told how the job went, and deleted masters replaced.
// Everything here runs on the main thread while the job's thread waits for it.
#include "grid/ScanGrid.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "foundation/LibGenPath.h"
#include "foundation/MsgDlg.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "scan/forms/ScanPage.h"

#include <QDir>

#include <algorithm>

void TScanDrawGrid::NotifyJobStarted()
{
    if (TScanPage* page = ScanPage()) page->ShowActivityIndicator(true);
    if (IScanMainWindow* main = mServices.MainWindow) main->GridJobStarted();
}

void TScanDrawGrid::OnJobEvent(TJobKind kind, bool cancelled, const TJobResult& result)
{
    if (TScanPage* page = ScanPage()) page->ShowActivityIndicator(false);
    FJob = nullptr;
    if (IScanMainWindow* main = mServices.MainWindow) main->GridJobEnded();

    const QString extra = JobResultText(kind, result);
    switch (kind) {
    case jkDeleteItems:
        if (FScan) FScan->AddVolume(result.Volume);
        UpdateDimensions();
        break;
    case jkDeleteDirItem:
        if (FScan) FScan->AddVolume(result.Volume);
    {
        // A folder may have held files of any group, shown or not. Moved files are gone from
        // their place already and stay moved. Only a file below a folder the job deleted, or
        // began to empty, is taken for deleted when its path finds nothing: one whose folder
        // moved away still is.
        std::vector<TScanItem*> present;
        for (TGroupItems* group : FDuplicateGroups)
            for (TScanItem* item : group->Items) {
                if (!item->GridState || !IsPresent(item)) continue;
                const QString folder = QDir::cleanPath(*item->Folder);
                if (std::any_of(result.DeletedFolders.begin(), result.DeletedFolders.end(),
                                [&](const QString& deleted) { return ComparePaths(deleted, folder, kPathContains); }))
                    present.push_back(item);
            }
        RefreshFileStates(std::move(present));
        viewport()->update();
        UpdateDimensions();
        break;
    }
    case jkMove:
        UpdateDimensions();
        break;
    case jkReplaceByLinks:
        if (FScan) FScan->AddVolume(result.Volume);
        break;
    default:
        break;
    }

    viewport()->update();
    if (mEnding) return;
    ReportJobResult(kind, cancelled, extra, result.NotHandledCount());
    if (ReplaceDeletedMasters() > 0) viewport()->update();
}

void TScanDrawGrid::OnInlineJobEnded(TJobKind, const TJobResult& result)
{
    if (FScan) FScan->AddVolume(result.Volume);
}

void TScanDrawGrid::RefreshFileStates(std::vector<TScanItem*> items)
{
    const HWND window = mHandle;
    // A refresh still running is waited for by the next one, never by the main thread.
    FStateRefresh = std::thread([this, window, items = std::move(items), previous = std::move(FStateRefresh)]() mutable {
        if (previous.joinable()) previous.join();
        for (TScanItem* item : items) {
            if (FStateRefreshStop) return;
            try {
                if (!TScanItem::FileExists(item)) TScanItem::SetDeleted(item);
            } catch (const ExceptionEx&) {
                // A device that does not open says nothing of its objects: they stay as shown.
            }
        }
        PostMessage(window, WM_FileStatesRefreshed, 0, 0);
    });
}

void TScanDrawGrid::StopFileStateRefresh()
{
    FStateRefreshStop = true;
    if (FStateRefresh.joinable()) FStateRefresh.join();
}

int32_t TScanDrawGrid::CountSelectedFaults() const
{
    int32_t faults = 0;
    for (const TScanItem* item : FSelection)
        if (item->GridState->FileState.load(std::memory_order_acquire) == fsFault) ++faults;
    return faults;
}

void TScanDrawGrid::ReportJobResult(TJobKind kind, bool cancelled, const QString& extra, int32_t jobFaults)
{
    // Over the grid's own window: the job ends whichever window is in front then.
    ::ReportJobResult(kind, cancelled, extra, std::max(CountSelectedFaults(), jobFaults), window());
}

int32_t TScanDrawGrid::ReplaceDeletedMasters()
{
    if (!FScan || !FScan->Criteria().bCompareContent) return 0;
    const TMasterReplacementSetting& bound = mServices.MasterReplacement;
    int32_t setting = bound.Read ? bound.Read() : mOwnMasterReplacement;
    if (setting == AlwaysAnswerNo) return 0;

    int32_t replaced = 0;
    const bool needed = std::any_of(FGroups->begin(), FGroups->end(),
                                    [](const TGroupItems* group) { return group->IsMasterDeleted(); });
    bool agreed = needed && setting == AlwaysAnswerYes;
    if (needed && setting != AlwaysAnswerYes)
        agreed = ShowMsgDlg(window(), TLang::GetText(textid::kReplaceDeletedMasters), MsgDlgKind::Question,
                            mbKindDefault, -1, &setting) == mrYes;
    if (agreed) {
        for (TGroupItems* group : *FGroups)
            if (group->ReplaceDeletedMaster()) ++replaced;
        if (replaced > 0) MastersChanged();
    }
    if (bound.Write)
        bound.Write(setting);
    else
        mOwnMasterReplacement = setting;
    return replaced;
}
