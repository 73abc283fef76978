#pragma once
// What a results grid reaches above its own layer, handed in when the grid is made: the main
// window, the second build's file and export commands, and the windows of the higher layers.
// An empty entry leaves its commands doing nothing (the first build has no file or export
// commands, so their entries are not made). The grid keeps its own copy.
#include "actions/GridJobs.h"

#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class IGridExportCommands;
class IGridFileCommands;
class IScanMainWindow;
class QWidget;
class TGroupItems;
class TScanDrawGrid;
class TScanItem;

// The rename box: shown modally for the item; true when the grid is to repaint.
using TGridRenameBox = std::function<bool(TScanItem* item)>;
// The selection assistant; true when a window was open already.
using TShowSelectItems = bool (*)(TScanDrawGrid* grid, const std::vector<TGroupItems*>* groups, const QString& folder,
                                  const QString& fileName, bool showHints, int32_t dateKind);
// The full-screen view, run modally on a cell of the grid.
using TShowFullScreen = std::function<void(TScanDrawGrid& grid, QPoint cell)>;
// The locate box, shown modally with the proposed path: true with the path to look for in text
// when the user chose Locate.
using TShowLocateItem = bool (*)(QWidget* owner, bool showHints, QString& text);

struct TGridServices {
    // Its handle, its check boxes and its frame for the full-screen command.
    IScanMainWindow* MainWindow = nullptr;
    // "Delete", "Copy to", "Move to", "Replace…" and their keys: the second build's.
    IGridFileCommands* FileCommands = nullptr;
    // "Export properties in file…": the second build's.
    IGridExportCommands* ExportCommands = nullptr;
    TGridRenameBox RenameBox;
    // "Duplicates…" and Shift+S.
    TShowSelectItems SelectItems = nullptr;
    // "Open in full screen" and F10.
    TShowFullScreen FullScreen;
    // "Locate a duplicate…" and Ctrl+F.
    TShowLocateItem LocateItem = nullptr;
    // The order of the cells' dates (an item index of the main window's date format box), read
    // on the main thread as the grid paints; none is order 0.
    std::function<int32_t()> DateFormat;
    // The choice for masters a job deleted, read and written on the main thread as a job ends.
    TMasterReplacementSetting MasterReplacement;
    // The screen's size, which its threads and its full-screen view reduce video thumbnails
    // into; empty: not reduced.
    QSize ThumbnailScreen{0, 0};
};
