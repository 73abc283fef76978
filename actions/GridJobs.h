#pragma once
// What a results grid and the file job it launched say to each other, and what the user is
// told when the job has ended. The job calls the grid, which lives above it, through IJobGrid on
// the main thread; the grid holds at most one job at a time.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class QWidget;
class TGroupItems;
class TJobTh;
class TScanItem;

// The job's kind; any other value makes a job that does nothing and still reports its end.
enum TJobKind : int32_t {
    jkNone = 0,
    jkDeleteItems = 1,    // delete the items' files
    jkDeleteDirItem = 2,  // delete the folder of each item with everything in it
    jkDeleteEmptyDir = 3, // remove the empty folders below the given folders
    jkMove = 4,
    jkCopy = 5,
    jkReplaceByLinks = 6,
};

struct TJobResult {
    uint64_t Volume = 0;        // bytes deleted (kinds 1, 2) or replaced by links (kind 6)
    int32_t RemovedFolders = 0; // kind 3
    QStringList DeletedFolders; // kind 2: the folders it deleted or began to empty, by the paths their items name
    // What the job did not handle (files; kind 3: folders), counted by reason, a system code.
    std::map<int32_t, int32_t> NotHandled;
    // The job's own words for a reason, in place of the system's text, where it has more to say
    // (the folder it is about).
    std::map<int32_t, QString> Told;
    int32_t NotHandledCount() const;
};

// What the job needs of its results grid.
class IJobGrid {
public:
    virtual ~IJobGrid() = default;
    // Main thread, as the threaded job is built: shows the search's activity indicator.
    virtual void NotifyJobStarted() = 0;
    // Main thread, once the threaded job has ended (also after an exception): hides the
    // indicator, empties the grid's job slot and takes in the result.
    virtual void OnJobEvent(TJobKind kind, bool cancelled, const TJobResult& result) = 0;
    // Main thread, once a job run inline (the full-screen view's deletion) has ended: takes in
    // the volume it freed; the rest of the end-of-job handling does not run.
    virtual void OnInlineJobEnded(TJobKind kind, const TJobResult& result) = 0;
    // The grid's one job slot: the launcher sets it right after making the job; the job's end
    // clears it.
    virtual TJobTh* Job() const = 0;
    virtual void SetJob(TJobTh* job) = 0;
};

// What a file command reads of its results grid, built by the grid as the command starts:
// the selected items it shows, in the order selected, with the row each shows in, the item the
// popup menu was opened on, and the grid's groups. The items and groups stay the grid's.
struct TGridSelection {
    IJobGrid* Grid = nullptr;       // where the job is started and reports
    std::vector<TScanItem*> Items;  // the selected items shown, in the order selected
    std::vector<int32_t> Rows;      // the row each of them shows in
    TScanItem* Clicked = nullptr;   // the popup menu's item, while a cell shows it
    const std::vector<TGroupItems*>* Groups = nullptr;
};

// The lines a job adds to its report: the removed-folder count of kind 3, then how many files
// (kind 3: folders) it did not handle, with one line per reason; empty when there is nothing.
QString JobResultText(TJobKind kind, const TJobResult& result);
// Nothing after a cancelled job. Otherwise a warning when items are in fault (selected ones, or
// the job's own), no box for a plain deletion that went well, and "successfully terminated" for
// the other kinds; a non-empty text comes after a blank line. The box shows over owner (null:
// the active window).
void ReportJobResult(TJobKind kind, bool cancelled, const QString& text, int32_t faults, QWidget* owner = nullptr);

// The main window's choice for deleted masters (0 ask, 1 never replace, 2 replace without
// asking), which the grid reads after a job and writes back when the user answered "always".
// A grid given none keeps the value itself, starting at 0.
struct TMasterReplacementSetting {
    std::function<int32_t()> Read;
    std::function<void(int32_t)> Write;
};
