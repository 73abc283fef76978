// The grid's commands on the clicked cell's file (open it, show it in the file manager, its
// properties), the removal of empty folders, the masters of the groups and the pairs of files
// declared never similar. Main thread only.
#include "grid/ScanGrid.h"

#include "actions/JobTh.h"
#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "foundation/LibGenPath.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/LibGenShell.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

constexpr QLatin1String kSourceUnit("ScanGrid");
const QString kShellFailed = QStringLiteral("ShellExecute failed!");


// Any answer other than Yes, closing the box included, counts as a refusal.
bool Confirmed() { return ShowMsgDlg(TLang::GetText(textid::kConfirmOperation), MsgDlgKind::Question) == mrYes; }

} // namespace

void TScanDrawGrid::dgDblClick()
{
    TScanItem* item = GetItemAt(FClickCol, FClickRow);
    // A file deleted or moved away is no longer where its cell says, as the greyed Open tells.
    if (!item || !IsPresent(item)) return;
    // An archive entry's or a device object's copy in the cache, present or not.
    const QString path = TScanItem::CacheFile4Analysis(item, false, nullptr);
    if (!OpenLocalPathOrTell(path)) LogWrite(kSourceUnit, __LINE__, "dgDblClick", kShellFailed, llWarning, path);
}

void TScanDrawGrid::miExplorerClick()
{
    const TScanItem* item = GetItemAt(FClickCol, FClickRow);
    // A device object has no path in the local file system, so there is nothing for the file
    // manager to show.
    if (!item || item->WpdObject) return;
    const QString path = TScanItem::FullPath(item);
    if (!ShowInFileManagerOrTell(path, *item->Folder)) LogWrite(kSourceUnit, __LINE__, "miExplorerClick", kShellFailed, llWarning, path);
}

void TScanDrawGrid::miShowPropertiesClick()
{
    const TScanItem* item = GetItemAt(FClickCol, FClickRow);
    if (!item || item->WpdObject) return;
    if (!ShowPropertiesOrTell(TScanItem::FullPath(item)))
        LogWrite(kSourceUnit, __LINE__, "miShowPropertiesClick", kShellFailed, llWarning, TScanItem::ToLogText(item));
}

void TScanDrawGrid::miRenameClick()
{
    TScanItem* item = GetItemAt(FClickCol, FClickRow);
    // The repaint comes only when the rename box reports success; without an item or the service
    // nothing happens.
    if (item && mServices.RenameBox && mServices.RenameBox(item)) viewport()->update();
}

void TScanDrawGrid::miDeleteEmptyDirsClick()
{
    // One job at a time: FJob is set below by the job's start. The check comes before the
    // question, so the user is not asked to confirm something that can't start.
    if (FJob) {
        ShowMsgDlg(TLang::GetText(textid::kTaskInProgress), MsgDlgKind::Warning);
        return;
    }
    if (!Confirmed()) return;
    TJobParams params;
    params.AlsoSystemFolders = mServices.MainWindow && mServices.MainWindow->AlsoDeleteEmptySystemDirsChecked();
    if (FScan)
        for (const QString& folder : FScan->Paths())
            if (!IsWpdPath(folder)) params.Folders.append(folder);
    FJob = TJobTh::Start(jkDeleteEmptyDir, &params, this);
}

void TScanDrawGrid::miSetMasterClick()
{
    // The files without a copy have no master to define.
    if (ShowsSingleItems()) return;
    TScanItem* item = GetItemAt(FClickCol, FClickRow);
    if (!item) return;
    // The master of a group is simply its first item, so moving the file to the front is all it
    // takes; MastersChanged then brings the rest of the grid into line.
    item->GridState->Group->MakeFirst(item);
    MastersChanged();
}

// Two passes: all the groups are checked before the first one changes, so the error message leaves
// every master as it was.
void TScanDrawGrid::miSetNewMastersClick()
{
    if (ShowsSingleItems()) return;
    const std::vector<TScanItem*> shown = ShownSelection();
    if (shown.empty()) return;
    for (const TScanItem* item : shown)
        if (item->GridState->Group->GetInfo(true) > 1) {
            ShowMsgDlg(TLang::GetText(textid::kOneMasterPerGroup), MsgDlgKind::Error);
            return;
        }
    // The check counted present items only: a deleted or moved one stays where it is.
    for (TScanItem* item : shown)
        if (IsPresent(item)) item->GridState->Group->MakeFirst(item);
    MastersChanged();
}

void TScanDrawGrid::miForceAsNotSimilarClick()
{
    // One group with a single selected file stops the whole command, before any question: a lone
    // file has no partner to be declared different from. Groups with no selection don't matter.
    for (const TGroupItems* group : *FGroups)
        if (group->GetInfo(false) == 1) return;
    if (!FScan || !Confirmed()) return;
    QString log;
    std::vector<TScanItem*> selected;
    for (const TGroupItems* group : *FGroups) {
        if (group->GetInfo(false) < 2) continue;
        selected.clear();
        group->GetSelected(selected);
        for (size_t i = 0; i < selected.size(); ++i)
            for (size_t j = i + 1; j < selected.size(); ++j) {
                // A pair is stored by the hashes of the two paths, so it belongs to the files'
                // places and not to their contents.
                const QString key = FScan->ForcedPairs().Add(selected[i]->PathHash, selected[j]->PathHash);
                log += TScanItem::ToLogText(selected[i]) + QLatin1Char(' ') + TScanItem::ToLogText(selected[j]) +
                       QStringLiteral(" -> ") + key + QStringLiteral("\r\n");
            }
    }
    LogWrite(kSourceUnit, __LINE__, "miForceAsNotSimilarClick", QStringLiteral("Add to similarity as no similar"), llInfo, log);
}

void TScanDrawGrid::miCancelForceAsNotSimilarClick()
{
    const std::vector<TScanItem*> shown = ShownSelection();
    // The command undoes one pair, so exactly two files must be selected; they need not come from
    // the same group.
    if (shown.size() != 2 || !FScan) return;
    const TScanItem* a = shown[0];
    const TScanItem* b = shown[1];
    // Looks the pair up before asking, so no confirmation appears for two files that were not
    // declared.
    if (!FScan->ForcedPairs().Contains(a->PathHash, b->PathHash) || !Confirmed()) return;
    const QString key = FScan->ForcedPairs().Remove(a->PathHash, b->PathHash);
    LogWrite(kSourceUnit, __LINE__, "miCancelForceAsNotSimilarClick", QStringLiteral("Remove from similarity "), llInfo,
             TScanItem::ToLogText(a) + QLatin1Char(' ') + TScanItem::ToLogText(b) + QStringLiteral(" -> ") + key);
}

void TScanDrawGrid::miCopyPathNameClick()
{
    const std::vector<TScanItem*> shown = ShownSelection();
    // An empty selection leaves the clipboard as it is instead of clearing it.
    if (shown.empty()) return;
    QStringList lines;
    lines.reserve(qsizetype(shown.size()));
    for (const TScanItem* item : shown) lines << TScanItem::FullPath(item);
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}
