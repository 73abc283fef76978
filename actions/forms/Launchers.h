#pragma once
// The launchers of the second build's file jobs: what the grid's "Delete", "Copy to", "Move
// to" and "Replace the duplicates with" entries and its Delete, Ctrl+C and Ctrl+M keys start. Each refuses while the grid runs a job,
// asks its warnings and its confirmation, clears the fault marks of the grid's items and
// starts a job that reports back to the grid.
//
// The warnings look at the items that will go, not only at the selection: a single item
// deleted on its own gets the system-file and whole-group warnings that it calls for, and the
// folder deletion counts every item in or below the folders that go.
// Main thread only.
#include "grid/GridFileCommands.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QWidget;
class TScanItem;

// Where the deletion runs: on a job thread of its own, or to its end inside the call (the
// grid's end-of-job handling then does not run; the job marks the items itself).
enum class TJobRun : uint8_t { Thread, Inline };

// The answer of the whole-group question.
enum TWholeGroupAnswer : int32_t { wgNotAsked = 0, wgYes = 1, wgNo = 2 };

// A file that the grid shows alive but that is no longer the file the search found, and why.
struct TVanishedItem {
    TScanItem* Item;
    int32_t Code;
};

// Whom a deletion's questions speak of: the selected duplicates, told how many go and whether
// to the trash or for good, or the one file a command takes, selected or not, named by its path
// and told the same.
enum class TQuestionsOf : uint8_t { Selection, TheFile };

// Asks the whole-group question when deleting the items would leave one of their groups
// without a live (not deleted or moved) shown file, or would delete a file of the unique list,
// which has no copy. The files that stay are checked on disk: one deleted, moved or changed
// outside this grid (another results tab, another program) no longer counts, and is added to
// vanished (when given) for its fault mark. fate: what becomes of the files, asked in place of
// "continue?"; of one item deleted alone (TheFile), the question speaks of that file and names it.
TWholeGroupAnswer ConfirmWholeGroupDeletion(const std::vector<TScanItem*>& items,
                                            std::vector<TVanishedItem>* vanished = nullptr,
                                            const QString& fate = QString(),
                                            TQuestionsOf questions = TQuestionsOf::Selection);

// Every item of the grid's groups marked faulty by an earlier job becomes normal again.
void ClearFaultMarks(const TGridSelection& grid);

// What the move and copy launchers read of the main window, on the main thread as they run:
// the storage folder's text, the prefix of numbered sub-folders, and the folder dialog (the
// folder chosen, empty when cancelled). Empty, the texts are empty and no folder is chosen.
struct TMoveCopySettings {
    std::function<QString()> StorageFolder;
    std::function<QString()> SubFolderPrefix;
    std::function<QString(const QString& start)> ChooseFolder;
};

// The main window's settings the launchers are handed.
struct TLauncherSettings {
    // The "ignore read-only" switch, read on the main thread as a deletion is launched and
    // handed to its job. Empty, read-only files are kept.
    std::function<bool()> IgnoreReadOnly;
    TMoveCopySettings MoveCopy;
};

// The folder dialog the main window hands the launchers: an existing folder picked below
// the owner.
QString ChooseFolderDialog(QWidget* owner, const QString& start);
// The folder confirmed last in a move or copy dialog of any grid; it starts the next dialog.
QString LastChosenFolder();

// Moves the grid's selection: to the storage folder below each file's source tree (which must
// be an absolute path; a relative one is refused with a warning), or to a folder the user
// picks, optionally into one sub-folder per group named by the prefix and the group's row.
void MoveSelectedToStorage(const TGridSelection& grid, const QString& prefix, TMoveTo to,
                           const TLauncherSettings& settings);
// Copies the grid's selection to a folder the user picks; no question asked.
void CopySelectedToFolder(const TGridSelection& grid, const QString& prefix, const TLauncherSettings& settings);

// Asks the warnings and the confirmation for deleting the items, then deletes them. The
// list stays the caller's. The job slot is its callers' to check. Inline, the grid takes in
// what the job freed.
void DeleteSelected(const TGridSelection& grid, const std::vector<TScanItem*>& items, TDeleteTo to, TJobRun run,
                    const TLauncherSettings& settings, TQuestionsOf questions = TQuestionsOf::Selection);

// The full-screen view's Delete key: refuses while the grid runs a job, then deletes the one
// item (none, or one shown as deleted or moved: nothing) inline, after the warnings and the
// confirmation, each naming its file.
void DeleteShownItem(const TGridSelection& grid, TScanItem* item, TDeleteTo to, const TLauncherSettings& settings);

// The launchers the second build's main window hands to its grids, with its settings.
class TGridLaunchers final : public IGridFileCommands {
public:
    explicit TGridLaunchers(TLauncherSettings settings = {}) : mSettings(std::move(settings)) {}

    void DeleteClickedItem(const TGridSelection& grid, TDeleteTo to) override;
    void DeleteSelectedByKey(const TGridSelection& grid, TDeleteTo to) override;
    void DeleteSelectedFolders(const TGridSelection& grid, TDeleteTo to) override;
    void DeleteShownItem(const TGridSelection& grid, TScanItem* item, TDeleteTo to) override;
    void ReplaceSelectedByLinks(const TGridSelection& grid, bool symbolic) override;
    void MoveSelectedToStorage(const TGridSelection& grid, TSubFolders subFolders, TMoveTo to) override;
    void CopySelectedToFolder(const TGridSelection& grid, TSubFolders subFolders) override;

private:
    const TLauncherSettings mSettings;
};
