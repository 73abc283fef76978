#pragma once
// The file commands that the second build adds to every results grid: "Delete this
// duplicate", the "Delete" and "Replace the duplicates with" entries of the "Selection"
// submenu and the Delete key lead here.
// Their launchers start file jobs, so they live in a higher layer, which binds them; a grid
// made while none are bound (the first build) shows none of these entries and ignores the key.
// Main thread only.
#include <cstdint>

class TScanDrawGrid;

// Where deleted files go: to the trash, or for good (Shift held).
enum class TDeleteTo : uint8_t { RecycleBin, ForGood };

class IGridFileCommands {
public:
    virtual ~IGridFileCommands() = default;
    // "Delete this duplicate": the item the popup menu was opened on, while the grid still
    // shows it.
    virtual void DeleteClickedItem(TScanDrawGrid& grid, TDeleteTo to) = 0;
    // "The selected duplicates" under "Delete", and the Delete key.
    virtual void DeleteSelectedByKey(TScanDrawGrid& grid, TDeleteTo to) = 0;
    // "The selected duplicates folder" under "Delete".
    virtual void DeleteSelectedFolders(TScanDrawGrid& grid, TDeleteTo to) = 0;
    // "Symbolic links…" and "Hard links…" under "Replace the duplicates with": each selected
    // duplicate becomes a link to the file in column 1 of its group.
    virtual void ReplaceSelectedByLinks(TScanDrawGrid& grid, bool symbolic) = 0;
};

// Binds the commands of the grids made from now on; null unbinds. Returns the former binding.
IGridFileCommands* SetGridFileCommands(IGridFileCommands* commands);
IGridFileCommands* GridFileCommands();

// "CSV", "HTML" and "XML" under "Selection" > "Export properties in file…": the exports live
// in the second build's own layer, above the launchers, which binds them apart. A grid made
// while none are bound shows no export entry.
class IGridExportCommands {
public:
    virtual ~IGridExportCommands() = default;
    virtual void miExportCsvClick(TScanDrawGrid& grid) = 0;
    virtual void miExportHtmlClick(TScanDrawGrid& grid) = 0;
    virtual void miExportXmlClick(TScanDrawGrid& grid) = 0;
};

// As SetGridFileCommands, for the exports.
IGridExportCommands* SetGridExportCommands(IGridExportCommands* commands);
