#include "actions/forms/Launchers.h"

#include "actions/JobTh.h"
#include "foundation/Lang.h"
#include "foundation/LibGenPath.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <QDir>
#include <QFileDialog>

#include <algorithm>
#include <unordered_set>

namespace {

QString Text(int32_t id) { return TLang::GetText(id); }

// The question, then the file it is about after a blank line when it names one.
bool Ask(const QString& text, const QString& about = QString())
{
    const QString question = about.isEmpty() ? text : text + QStringLiteral("\r\n\r\n") + about;
    return ShowMsgDlg(question, MsgDlgKind::Question, mbYesNo) == mrYes;
}

bool IsAlive(const TScanItem* item) { return ItemFileState(item) < fsDeleted; }

// Refuses with 11498 while the grid's job runs.
bool RefusedWhileBusy(const TGridSelection& grid)
{
    if (!grid.Grid->Job()) return false;
    ShowMsgDlg(Text(textid::kTaskInProgress), MsgDlgKind::Warning);
    return true;
}

// A question about the one file a command deletes: the text, what becomes of the file, and
// the file after a blank line.
bool AskAboutFile(const QString& text, const QString& fate, const TScanItem* item)
{
    return Ask((text.isEmpty() ? fate : text + QStringLiteral("\r\n") + fate), TScanItem::FullPath(item));
}

// What becomes of the one file a command deletes, as its questions end.
QString FileFate(const TScanItem* item, TDeleteTo to)
{
    if (item->ArchiveEntry) return Text(textid::kDeleteEntryForGood);
    return Text(to == TDeleteTo::ForGood ? textid::kDeleteFileForGood : textid::kDeleteFileToTrash);
}

// What becomes of the selection's live files, as its deletion's questions end. Archive entries
// have no trash to go to: they go for good, and a selection of loose files and entries says how
// many go where.
QString SelectionFate(const std::vector<TScanItem*>& items, TDeleteTo to)
{
    const auto count = std::count_if(items.begin(), items.end(), IsAlive);
    const auto entries = std::count_if(items.begin(), items.end(),
                                       [](const TScanItem* item) { return IsAlive(item) && item->ArchiveEntry; });
    if (to == TDeleteTo::ForGood || (count > 0 && entries == count))
        return TLang::GetCountText(count, textid::kDeleteSelectedForGoodOne, textid::kDeleteSelectedForGood);
    if (entries > 0)
        return TLang::GetTextFmt2(textid::kDeleteSelectedSplit, QString::number(count - entries), QString::number(entries));
    return TLang::GetCountText(count, textid::kDeleteSelectedToTrashOne, textid::kDeleteSelectedToTrash);
}

// The question after a warning: what becomes of the files when the caller says so.
QString AfterWarning(const QString& fate) { return fate.isEmpty() ? Text(textid::kReallyContinue) : fate; }

// The system-file warning. Nothing to ask: kNotAsked; else the answer.
enum class TSystemWarning : uint8_t { NotAsked, Yes, No };
TSystemWarning WarnSystemFiles(const std::vector<TScanItem*>& items, int32_t textId = textid::kSystemFilesDelete,
                               const QString& fate = QString())
{
    for (const TScanItem* item : items) {
        if (!IsAlive(item) || !TScanItem::IsPotentialSystemFile(item)) continue;
        const bool yes = Ask(Text(textId) + QStringLiteral("\r\n\r\n") + AfterWarning(fate));
        return yes ? TSystemWarning::Yes : TSystemWarning::No;
    }
    return TSystemWarning::NotAsked;
}

// The questions of a deletion of the selection, each saying how many files go and whether to
// the trash or for good; true when it may go.
bool ConfirmSelectionDeletion(const std::vector<TScanItem*>& items, TDeleteTo to, std::vector<TVanishedItem>& vanished)
{
    const QString fate = SelectionFate(items, to);
    const TSystemWarning system = WarnSystemFiles(items, textid::kSystemFilesDelete, fate);
    if (system == TSystemWarning::No) return false;
    const TWholeGroupAnswer whole = ConfirmWholeGroupDeletion(items, &vanished, fate);
    if (whole == wgNo) return false;
    // One question is enough: either warning answered Yes stands for the confirmation; but an
    // archive entry has no trash to go to, and the user hears so before it goes.
    const bool entries = std::any_of(items.begin(), items.end(),
                                     [](const TScanItem* item) { return IsAlive(item) && item->ArchiveEntry; });
    const QString forGood = Text(textid::kArchiveEntriesForGood);
    if (system != TSystemWarning::NotAsked || whole != wgNotAsked)
        return !entries || Ask(forGood + QStringLiteral("\r\n") + Text(textid::kReallyContinue));
    return Ask(fate + (entries ? QStringLiteral("\r\n\r\n") + forGood : QString()));
}

// The questions of a deletion of one file, each naming it and saying what becomes of it: the
// warnings that apply, else the confirmation. True when it may go.
bool ConfirmFileDeletion(TScanItem* item, TDeleteTo to, std::vector<TVanishedItem>& vanished)
{
    const QString fate = FileFate(item, to);
    const bool system = IsAlive(item) && TScanItem::IsPotentialSystemFile(item);
    if (system && !AskAboutFile(Text(textid::kSystemFileDelete), fate, item)) return false;
    const TWholeGroupAnswer whole = ConfirmWholeGroupDeletion({item}, &vanished, fate, TQuestionsOf::TheFile);
    if (whole == wgNo) return false;
    return system || whole == wgYes || AskAboutFile(QString(), fate, item);
}

bool IgnoreReadOnlyNow(const TLauncherSettings& settings)
{
    return settings.IgnoreReadOnly && settings.IgnoreReadOnly();
}

void MarkVanished(const std::vector<TVanishedItem>& vanished)
{
    for (const TVanishedItem& v : vanished) MarkItemFaulty(v.Item, v.Code);
}

// A deletion whose questions were answered Yes: the earlier fault marks go, the files found gone
// meanwhile are marked, and the job's record is made.
TJobParams ConfirmedDeletion(const TGridSelection& grid, const std::vector<TScanItem*>& items, TDeleteTo to,
                             const std::vector<TVanishedItem>& vanished, const TLauncherSettings& settings)
{
    ClearFaultMarks(grid);
    MarkVanished(vanished);
    TJobParams params;
    params.Items = items;
    params.ToRecycleBin = to == TDeleteTo::RecycleBin;
    params.IgnoreReadOnly = IgnoreReadOnlyNow(settings);
    return params;
}

void StartJob(const TGridSelection& grid, TJobKind kind, const TJobParams& params)
{
    grid.Grid->SetJob(TJobTh::Start(kind, &params, grid.Grid));
}

QString& LastFolder()
{
    static QString folder;
    return folder;
}

QString Read(const std::function<QString()>& read) { return read ? read() : QString(); }

// The folder dialog from the last chosen folder; the folder confirmed becomes the last chosen.
QString ChooseFolder(const TLauncherSettings& settings)
{
    const auto& choose = settings.MoveCopy.ChooseFolder;
    const QString folder = choose ? choose(LastFolder()) : QString();
    if (!folder.isEmpty()) LastFolder() = folder;
    return folder;
}

// A move or copy of the selection to the folder: the earlier fault marks go, and each item's
// row, as the grid showed it when the command started, names its group's folder.
void StartMoveCopy(const TGridSelection& grid, TJobKind kind, const QString& folder, const QString& prefix,
                   bool keepTree, const TLauncherSettings& settings)
{
    ClearFaultMarks(grid);
    TJobParams params;
    params.Items = grid.Items;
    params.TargetFolder = folder;
    params.SubFolderPrefix = prefix;
    params.KeepTree = keepTree;
    if (kind == jkMove) params.IgnoreReadOnly = IgnoreReadOnlyNow(settings);
    if (!prefix.isEmpty()) params.Rows = grid.Rows;
    StartJob(grid, kind, params);
}

} // namespace

TWholeGroupAnswer ConfirmWholeGroupDeletion(const std::vector<TScanItem*>& items, std::vector<TVanishedItem>* vanished,
                                            const QString& fate, TQuestionsOf questions)
{
    std::unordered_set<const TScanItem*> going;
    for (const TScanItem* item : items)
        if (IsAlive(item)) going.insert(item);
    const TJobFileOps& ops = JobFileOps();
    std::unordered_set<const TGroupItems*> seen;
    bool ask = false;
    for (const TScanItem* item : items) {
        const TGroupItems* group = item->GridState ? item->GridState->Group : nullptr;
        if (!group) continue;
        // A file of the unique list has no copy anywhere: it is a whole group of its own.
        if (group->Kind != 0) {
            ask = ask || going.count(item) != 0;
            continue;
        }
        if (!seen.insert(group).second) continue;
        // Whether one of the group's live shown files that stay is still the file the search
        // found; the grid's states alone miss what changed on disk since.
        bool goes = false, stays = false;
        for (TScanItem* member : group->Items) {
            if (!IsAlive(member) || TScanItem::IsHidden(member->GridState.get())) continue;
            if (going.count(member)) {
                goes = true;
                continue;
            }
            // Going with a job of another tab: no copy that stays.
            if (IsBeingDeleted(member)) continue;
            const int32_t code = ops.CheckItem ? ops.CheckItem(member) : 0;
            if (code == 0) stays = true;
            else if (vanished) vanished->push_back({member, code});
        }
        if (goes && !stays) ask = true;
    }
    if (!ask) return wgNotAsked;
    if (questions == TQuestionsOf::TheFile && items.size() == 1) {
        const TScanItem* item = items.front();
        const bool unique = item->GridState && item->GridState->Group && item->GridState->Group->Kind != 0;
        const int32_t text = unique ? textid::kUniqueFileDelete : textid::kLastCopyDelete;
        return AskAboutFile(Text(text), fate, item) ? wgYes : wgNo;
    }
    return Ask(Text(textid::kWholeGroups) + QStringLiteral("\r\n") + AfterWarning(fate)) ? wgYes : wgNo;
}

void ClearFaultMarks(const TGridSelection& grid)
{
    for (const TGroupItems* group : *grid.Groups)
        for (TScanItem* item : group->Items) {
            if (!item->GridState || item->GridState->FileState.load() != fsFault) continue;
            item->GridState->ErrorCode.store(0);
            item->GridState->FileState.store(fsPresent);
        }
}

void DeleteSelected(const TGridSelection& grid, const std::vector<TScanItem*>& items, TDeleteTo to, TJobRun run,
                    const TLauncherSettings& settings, TQuestionsOf questions)
{
    std::vector<TVanishedItem> vanished;
    const bool confirmed = questions == TQuestionsOf::TheFile && items.size() == 1
                               ? ConfirmFileDeletion(items.front(), to, vanished)
                               : ConfirmSelectionDeletion(items, to, vanished);
    if (!confirmed) {
        MarkVanished(vanished);
        return;
    }

    const TJobParams params = ConfirmedDeletion(grid, items, to, vanished, settings);
    if (run == TJobRun::Thread) {
        StartJob(grid, jkDeleteItems, params);
        return;
    }
    TJobTh job;
    grid.Grid->SetJob(&job);
    job.SetJob(jkDeleteItems, &params, true);
    grid.Grid->SetJob(nullptr);
    grid.Grid->OnInlineJobEnded(jkDeleteItems, job.Result());
}

void DeleteShownItem(const TGridSelection& grid, TScanItem* item, TDeleteTo to, const TLauncherSettings& settings)
{
    if (RefusedWhileBusy(grid)) return;
    // A file shown as deleted or moved has nothing left to delete.
    if (!item || !IsAlive(item)) return;
    // The view shows one file at a time, selected or not: each question names it.
    DeleteSelected(grid, {item}, to, TJobRun::Inline, settings, TQuestionsOf::TheFile);
}

void TGridLaunchers::DeleteClickedItem(const TGridSelection& grid, TDeleteTo to)
{
    if (RefusedWhileBusy(grid)) return;
    // The item the menu was opened on, while the grid still shows it: a job that ended while
    // the menu was open may have moved the cells, and the cell would now name another file.
    TScanItem* item = grid.Clicked;
    if (!item || !IsAlive(item)) return;
    DeleteSelected(grid, {item}, to, TJobRun::Thread, mSettings, TQuestionsOf::TheFile);
}

void TGridLaunchers::DeleteSelectedByKey(const TGridSelection& grid, TDeleteTo to)
{
    if (RefusedWhileBusy(grid)) return;
    if (grid.Items.empty()) return;
    DeleteSelected(grid, grid.Items, to, TJobRun::Thread, mSettings);
}

void TGridLaunchers::DeleteSelectedFolders(const TGridSelection& grid, TDeleteTo to)
{
    if (RefusedWhileBusy(grid)) return;
    const std::vector<TScanItem*>& selection = grid.Items;
    if (selection.empty()) return;
    if (WarnSystemFiles(selection) == TSystemWarning::No) return;

    // Every file in or below these folders goes, selected or not.
    QStringList folders;
    for (const TScanItem* item : selection)
        if (!folders.contains(*item->Folder)) folders << *item->Folder;
    std::vector<TScanItem*> going;
    for (const TGroupItems* group : *grid.Groups)
        for (TScanItem* item : group->Items)
            for (const QString& folder : folders)
                if (ComparePaths(folder, *item->Folder, kPathContains)) {
                    going.push_back(item);
                    break;
                }
    std::vector<TVanishedItem> vanished;
    if (ConfirmWholeGroupDeletion(going, &vanished) == wgNo || !Ask(Text(textid::kDeleteFolders))) {
        MarkVanished(vanished);
        return;
    }

    StartJob(grid, jkDeleteDirItem, ConfirmedDeletion(grid, selection, to, vanished, mSettings));
}

void TGridLaunchers::ReplaceSelectedByLinks(const TGridSelection& grid, bool symbolic)
{
    if (RefusedWhileBusy(grid)) return;
    if (grid.Items.empty()) return;
    // The file in column 1 stays as it is: it would become a link to itself.
    std::vector<TScanItem*> items;
    for (TScanItem* item : grid.Items)
        if (!IsOwnMaster(item)) items.push_back(item);
    if (items.size() != grid.Items.size()) ShowMsgDlg(Text(textid::kNoLinkToItself), MsgDlgKind::Information);
    if (items.empty()) return;
    if (!Ask(Text(textid::kConfirmOperation))) return;
    ClearFaultMarks(grid);
    TJobParams params;
    params.Items = std::move(items);
    params.SymbolicLinks = symbolic;
    params.IgnoreReadOnly = IgnoreReadOnlyNow(mSettings);
    StartJob(grid, jkReplaceByLinks, params);
}

QString ChooseFolderDialog(QWidget* owner, const QString& start)
{
    QFileDialog dialog(owner, QString(), start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // The program's own dialog, the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.selectedFiles().value(0);
}

QString LastChosenFolder() { return LastFolder(); }

void MoveSelectedToStorage(const TGridSelection& grid, const QString& prefix, TMoveTo to,
                           const TLauncherSettings& settings)
{
    const std::vector<TScanItem*>& selection = grid.Items;
    if (selection.empty()) return;
    QString folder;
    if (to == TMoveTo::StorageFolder) {
        folder = Read(settings.MoveCopy.StorageFolder);
        if (folder.isEmpty()) return;
        // A relative text would move the files below the program's working folder.
        if (!QDir::isAbsolutePath(folder)) {
            ShowMsgDlg(Text(textid::kInvalidPath), MsgDlgKind::Warning);
            return;
        }
    }
    if (WarnSystemFiles(selection, textid::kSystemFilesMove) == TSystemWarning::No) return;
    if (to == TMoveTo::StorageFolder) {
        if (!Ask(Text(textid::kMoveToStorage))) return;
    } else {
        folder = ChooseFolder(settings);
        if (folder.isEmpty()) return;
    }
    StartMoveCopy(grid, jkMove, folder, prefix, to == TMoveTo::StorageFolder, settings);
}

void CopySelectedToFolder(const TGridSelection& grid, const QString& prefix, const TLauncherSettings& settings)
{
    if (grid.Items.empty()) return;
    const QString folder = ChooseFolder(settings);
    if (folder.isEmpty()) return;
    StartMoveCopy(grid, jkCopy, folder, prefix, false, settings);
}

void TGridLaunchers::MoveSelectedToStorage(const TGridSelection& grid, TSubFolders subFolders, TMoveTo to)
{
    if (RefusedWhileBusy(grid)) return;
    const QString prefix = subFolders == TSubFolders::Numbered ? Read(mSettings.MoveCopy.SubFolderPrefix) : QString();
    ::MoveSelectedToStorage(grid, prefix, to, mSettings);
}

void TGridLaunchers::CopySelectedToFolder(const TGridSelection& grid, TSubFolders subFolders)
{
    if (RefusedWhileBusy(grid)) return;
    const QString prefix = subFolders == TSubFolders::Numbered ? Read(mSettings.MoveCopy.SubFolderPrefix) : QString();
    ::CopySelectedToFolder(grid, prefix, mSettings);
}

void TGridLaunchers::DeleteShownItem(const TGridSelection& grid, TScanItem* item, TDeleteTo to)
{
    ::DeleteShownItem(grid, item, to, mSettings);
}
