// What the cells ask of the grid's extraction threads, and the grid's side of them: starting
// them, the thumbnails of its cells, the prefetch below the view, the media data and the
// metadata records the threads hand over.
#include "foundation/Logs.h"
#include "grid/ScanGrid.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <QPainter>

#include <algorithm>

namespace {
constexpr int32_t kPrefetchRows = 11;
}

void TScanDrawGrid::StartExtraction()
{
    if (!FItemWork) FItemWork = std::make_unique<TGridItemWork>(FScan, mServices.ThumbnailScreen);
    TFreedesktopThumbnails cache;
    if (!cache.Open()) {
        if (auto logs = GetLogs())
            logs->Log(QLatin1String("ScanGrid"), 1031, QStringLiteral("TScanDrawGrid"),
                      QStringLiteral("Thumbnail cache not usable!"), llWarning,
                      QStringLiteral("Thumbnail extraction not possible!") + cache.Root(), -1);
    }
    FThumbnailMemory = std::make_unique<TThumbnailMemory>();
    FThreads = std::make_unique<TGridThreads>(*FItemWork);
}

TThumbnailContext TScanDrawGrid::ThumbnailContext()
{
    TThumbnailContext context;
    context.Memory = FThumbnailMemory.get();
    TExtractThumbnailTh* thread = &FThreads->Thumbnails();
    const HWND window = mHandle;
    TThumbnailMemory* memory = context.Memory;
    context.Queue = [thread, window, memory](TScanItem* item, int32_t size, bool urgent) {
        return thread->Add(item, size, window, urgent, memory);
    };
    IGridItemWork* work = FItemWork.get();
    context.Method = [work](TScanItem* item) { return work->GetThumbnailMethod(item); };
    return context;
}

int32_t TScanDrawGrid::DrawThumbnail(QPainter& painter, TScanItem* item, const QRect& target, QRect* out)
{
    // The cells give their boxes by the corners they would fill to, one short of their edges.
    const QRect box(target.topLeft(), QSize(target.right() - target.left(), target.bottom() - target.top()));
    return ::DrawThumbnail(painter, ThumbnailContext(), item, CellLevelFonts[FCellSizeLevel].ThumbnailSize, box, out);
}

void TScanDrawGrid::RequestItemInfo(TScanItem* item) { FThreads->Info().Add(item, mHandle); }

void TScanDrawGrid::PrefetchThumbnails()
{
    int32_t first = TopRow() + VisibleRowCount();
    if (first >= RowCount()) --first;
    const int32_t last = std::min(RowCount() - 1, first + kPrefetchRows);
    if (first >= last) return;
    int32_t lastCol = LeftCol() + VisibleColCount();
    if (lastCol >= ColCount()) --lastCol;
    const int32_t size = CellLevelFonts[FCellSizeLevel].ThumbnailSize;
    TExtractThumbnailTh& thread = FThreads->Thumbnails();
    for (int32_t row = first + 1; row <= last; ++row) {
        TGroupItems* group = GetGroupAtRow(row);
        if (!group) continue;
        for (int32_t col = LeftCol(); col <= lastCol; ++col) {
            TScanItem* item = group->GetVisibleItem(col - 1);
            if (!item || !item->GridState || item->GridState->ThumbnailState.load() != ThumbNone) break;
            // Behind everything the view asked for; the first refusal ends the prefetch.
            if (thread.Add(item, size, mHandle, false, FThumbnailMemory.get())) return;
        }
    }
}

void TScanDrawGrid::TakeTextPreview(TMessage& message)
{
    std::unique_ptr<TTextPreviewHandOver> handOver(reinterpret_cast<TTextPreviewHandOver*>(message.LParam));
    auto* item = reinterpret_cast<TScanItem*>(message.WParam);
    if (!item || !item->GridState || !handOver) return;
    item->GridState->TextLines = std::make_unique<QStringList>(std::move(handOver->Lines));
    viewport()->update();
}

void TScanDrawGrid::TakeMetadata(TMessage& message)
{
    std::unique_ptr<TMetadataHandOver> handOver(reinterpret_cast<TMetadataHandOver*>(message.LParam));
    auto* item = reinterpret_cast<TScanItem*>(message.WParam);
    if (!item || !item->GridState || !handOver) return;
    item->GridState->Metadata = std::move(handOver->Record);
    ShowItemMetadata(item);
    viewport()->update(); // its information may have come with it
}
