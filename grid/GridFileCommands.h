#pragma once
// The file commands that the second build adds to every results grid: "Delete this
// duplicate", the "Delete", "Copy to", "Move to" and "Replace the duplicates with" entries of
// the "Selection" submenu and the Delete, Ctrl+C and Ctrl+M keys lead here.
// Their launchers start file jobs, so they live in a higher layer, which hands them to each grid
// in its services; a grid made without them (the first build) shows none of these entries and
// ignores the key.
// Main thread only.
#include "actions/GridJobs.h"

#include <cstdint>

class TScanDrawGrid;

// Where deleted files go: to the trash, or for good (Shift held).
enum class TDeleteTo : uint8_t { RecycleBin, ForGood };
// Whether moved or copied files go into one numbered sub-folder per group.
enum class TSubFolders : uint8_t { None, Numbered };
// Where moved files go: a folder the user picks, or the storage folder below their source tree.
enum class TMoveTo : uint8_t { ChosenFolder, StorageFolder };

// Each takes what the grid hands it as the command starts (TScanDrawGrid::SelectionForJob).
class IGridFileCommands {
public:
    virtual ~IGridFileCommands() = default;
    // "Delete this duplicate": the item the popup menu was opened on, while the grid still
    // shows it.
    virtual void DeleteClickedItem(const TGridSelection& grid, TDeleteTo to) = 0;
    // "The selected duplicates" under "Delete", and the Delete key.
    virtual void DeleteSelectedByKey(const TGridSelection& grid, TDeleteTo to) = 0;
    // "The selected duplicates folder" under "Delete".
    virtual void DeleteSelectedFolders(const TGridSelection& grid, TDeleteTo to) = 0;
    // The full-screen view's Delete key: the item it shows (none: nothing), deleted inline.
    virtual void DeleteShownItem(const TGridSelection& grid, TScanItem* item, TDeleteTo to) = 0;
    // "Symbolic links…" and "Hard links…" under "Replace the duplicates with": each selected
    // duplicate becomes a link to the file in column 1 of its group.
    virtual void ReplaceSelectedByLinks(const TGridSelection& grid, bool symbolic) = 0;
    // The entries of "Move to", and Ctrl+M (a chosen folder, no sub-folders).
    virtual void MoveSelectedToStorage(const TGridSelection& grid, TSubFolders subFolders, TMoveTo to) = 0;
    // The entries of "Copy to", and Ctrl+C (no sub-folders).
    virtual void CopySelectedToFolder(const TGridSelection& grid, TSubFolders subFolders) = 0;
};

// "CSV", "HTML" and "XML" under "Selection" > "Export properties in file…": the exports live
// in the second build's own layer, above the launchers, whose start-up hands them to the main
// window for its grids' services. A grid made without them shows no export entry.
class IGridExportCommands {
public:
    virtual ~IGridExportCommands() = default;
    virtual void miExportCsvClick(TScanDrawGrid& grid) = 0;
    virtual void miExportHtmlClick(TScanDrawGrid& grid) = 0;
    virtual void miExportXmlClick(TScanDrawGrid& grid) = 0;
};
