// What the cells ask of the grid's extraction work (thumbnails, media data). Until the grid has its thumbnail and
// file-information threads, cells draw no thumbnail and queue nothing: every cell shows the
// file-type icon where the program keeps thumbnail files, and no media line.
#include "grid/ScanGrid.h"

int32_t TScanDrawGrid::DrawThumbnail(QPainter&, TScanItem*, const QRect&, QRect*)
{
    return 4; // no thumbnails yet
}

void TScanDrawGrid::RequestItemInfo(TScanItem*) {}
