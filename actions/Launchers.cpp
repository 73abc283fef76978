/*
 * Turns the grid's delete commands into jobs, after asking the user the questions they call for.
 * Each TGridLaunchers command first refuses while the grid has a job, then gathers its items, and
 * a No to any question ends it with nothing changed. Only after the last Yes are old fault marks
 * cleared and the job placed in the grid's job slot, which is the state the busy check reads. The
 * questions judge items by the atomic file state in their GridState.
 */
#include "actions/Launchers.h"

#include "actions/JobTh.h"
#include "foundation/Lang.h"
#include "foundation/LibGenPath.h"
#include "foundation/MsgDlg.h"
#include "grid/ScanGrid.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <unordered_set>

namespace {

namespace textid {
constexpr int32_t kDeleteSelected = 11280;
constexpr int32_t kDeleteFolders = 11295;
constexpr int32_t kWholeGroups = 11297;
constexpr int32_t kSystemFilesDelete = 11298;
constexpr int32_t kTaskInProgress = 11498;
constexpr int32_t kReallyContinue = 12214;
} // namespace textid

QString Text(int32_t id) { return TLang::GetText(id); }

// Any result other than mrYes counts as a no.
bool Ask(const QString& text) { return ShowMsgDlg(text, MsgDlgKind::Question, mbYesNo) == mrYes; }

// An item without GridState counts as present, so it is still alive for the checks below.
uint8_t FileStateOf(const TScanItem* item)
{
    return item->GridState ? item->GridState->FileState.load(std::memory_order_acquire) : uint8_t(fsPresent);
}

// Relies on the order of the state values: fsDeleted and everything above it count as gone.
bool IsAlive(const TScanItem* item) { return FileStateOf(item) < fsDeleted; }

// Refuses with 11498 while the grid's job runs.
bool RefusedWhileBusy(const TScanDrawGrid& grid)
{
    if (!grid.Job()) return false;
    ShowMsgDlg(Text(textid::kTaskInProgress), MsgDlgKind::Warning);
    return true;
}

// The system-file warning for deletions. Nothing to ask: kNotAsked; else the answer.
enum class TSystemWarning : uint8_t { NotAsked, Yes, No };
// The first live system file decides for the whole list, so the user gets at most one such
// question however many there are.
TSystemWarning WarnSystemFiles(const std::vector<TScanItem*>& items)
{
    for (const TScanItem* item : items) {
        if (!IsAlive(item) || !TScanItem::IsPotentialSystemFile(item)) continue;
        const bool yes = Ask(Text(textid::kSystemFilesDelete) + QStringLiteral("\r\n\r\n") + Text(textid::kReallyContinue));
        return yes ? TSystemWarning::Yes : TSystemWarning::No;
    }
    return TSystemWarning::NotAsked;
}

void StartJob(TScanDrawGrid& grid, TJobKind kind, const TJobParams& params)
{
    grid.SetJob(TJobTh::Start(kind, &params, &grid));
}

} // namespace

// Asks once for the whole list, at the first group that would lose all its live shown files. With
// three such files, deleting two gives alive 3 and gone 2 and no question; deleting all three
// asks.
TWholeGroupAnswer ConfirmWholeGroupDeletion(const std::vector<TScanItem*>& items)
{
    // A set, so an item listed twice counts once; items already gone are left out.
    std::unordered_set<const TScanItem*> going;
    for (const TScanItem* item : items)
        if (IsAlive(item)) going.insert(item);
    std::unordered_set<const TGroupItems*> seen;
    for (const TScanItem* item : items) {
        const TGroupItems* group = item->GridState ? item->GridState->Group : nullptr;
        if (!group || !seen.insert(group).second) continue;
        // The group's live shown files, and how many of them go.
        int32_t alive = 0, gone = 0;
        for (const TScanItem* member : group->Items) {
            // Hidden files do not count as survivors: a group with two shown files and one hidden
            // still asks when both shown ones go.
            if (!IsAlive(member) || TScanItem::IsHidden(member->GridState.get())) continue;
            ++alive;
            if (going.count(member)) ++gone;
        }
        // Without the gone > 0 test, a group with no live shown file left would ask too, as 0
        // equals 0.
        if (gone > 0 && gone == alive)
            return Ask(Text(textid::kWholeGroups) + QStringLiteral("\r\n") + Text(textid::kReallyContinue)) ? wgYes
                                                                                                             : wgNo;
    }
    return wgNotAsked;
}

void ClearFaultMarks(const TScanDrawGrid& grid)
{
    for (const TGroupItems* group : grid.Groups())
        for (TScanItem* item : group->Items) {
            if (!item->GridState || item->GridState->FileState.load() != fsFault) continue;
            // The code is reset before the state, so a thread that reads fsPresent from this store
            // does not find the old error code.
            item->GridState->ErrorCode.store(0);
            item->GridState->FileState.store(fsPresent);
        }
}

// Does not check the job slot itself; the launchers below do so before they call it.
void DeleteSelected(TScanDrawGrid& grid, const std::vector<TScanItem*>& items, TDeleteTo to, TJobRun run)
{
    const TSystemWarning system = WarnSystemFiles(items);
    if (system == TSystemWarning::No) return;
    const TWholeGroupAnswer whole = ConfirmWholeGroupDeletion(items);
    if (whole == wgNo) return;
    // One question is enough: either warning answered Yes stands for the confirmation.
    if (system == TSystemWarning::NotAsked && whole == wgNotAsked && !Ask(Text(textid::kDeleteSelected))) return;

    ClearFaultMarks(grid);
    TJobParams params;
    params.Items = items;
    params.ToRecycleBin = to == TDeleteTo::RecycleBin;
    if (run == TJobRun::Thread) {
        StartJob(grid, jkDeleteItems, params);
        return;
    }
    TJobTh job;
    // The slot points at a job on this stack frame, so it must be emptied again before the
    // function returns.
    grid.SetJob(&job);
    job.SetJob(jkDeleteItems, &params, true);
    grid.SetJob(nullptr);
}

void TGridLaunchers::DeleteClickedItem(TScanDrawGrid& grid, TDeleteTo to)
{
    if (RefusedWhileBusy(grid)) return;
    const QPoint cell = grid.ClickCell();
    TScanItem* item = grid.GetItemAt(cell.x(), cell.y());
    if (!item || !IsAlive(item)) return;
    DeleteSelected(grid, {item}, to, TJobRun::Thread);
}

void TGridLaunchers::DeleteSelectedByKey(TScanDrawGrid& grid, TDeleteTo to)
{
    if (RefusedWhileBusy(grid)) return;
    if (grid.Selection().empty()) return;
    // A copy: the job's end changes the selection.
    const std::vector<TScanItem*> selection = grid.Selection();
    DeleteSelected(grid, selection, to, TJobRun::Thread);
}

void TGridLaunchers::DeleteSelectedFolders(TScanDrawGrid& grid, TDeleteTo to)
{
    if (RefusedWhileBusy(grid)) return;
    const std::vector<TScanItem*> selection = grid.Selection();
    if (selection.empty()) return;
    if (WarnSystemFiles(selection) == TSystemWarning::No) return;

    // Every file in or below these folders goes, selected or not.
    QStringList folders;
    for (const TScanItem* item : selection)
        if (!folders.contains(*item->Folder)) folders << *item->Folder;
    std::vector<TScanItem*> going;
    for (const TGroupItems* group : grid.Groups())
        for (TScanItem* item : group->Items)
            for (const QString& folder : folders)
                if (ComparePaths(folder, *item->Folder, kPathContains)) {
                    // One match is enough: with /a and /a/b both selected, a file in /a/b lies
                    // under both but is added once.
                    going.push_back(item);
                    break;
                }
    if (ConfirmWholeGroupDeletion(going) == wgNo) return;
    // Asked even after a Yes to the whole-group question, unlike in DeleteSelected.
    if (!Ask(Text(textid::kDeleteFolders))) return;

    ClearFaultMarks(grid);
    TJobParams params;
    // The job gets the selection, not the wider list, which serves only the whole-group question.
    params.Items = selection;
    params.ToRecycleBin = to == TDeleteTo::RecycleBin;
    StartJob(grid, jkDeleteDirItem, params);
}

IGridFileCommands& GridLaunchers()
{
    // Built on the first call and shared by all callers until the program ends.
    static TGridLaunchers launchers;
    return launchers;
}
