#include "audiovideo/pools/VideoCompare.h"

#include "scan/GroupPool.h"
#include "scan/ScanItem.h"

#include <algorithm>
#include <cstring>

namespace {

// What the comparison reads of an item: its frames, duration and rate, and the head of its
// path hash to order two videos of as many frames.
TComparedVideo Compared(const TScanItem* item)
{
    TComparedVideo video;
    video.Frames = static_cast<const TVideoFrameHashes*>(item->Hashes);
    video.Duration = item->Duration;
    video.Rate = item->Rate;
    std::memcpy(&video.Order, item->PathHash.data(), sizeof video.Order);
    return video;
}

} // namespace

bool TVideoComparison::IsPairCandidate(const TScanItem* x, const TScanItem* c, float minSizeRatio,
                                     float minDurationRatio)
{
    // Two names of one file are never a pair, whatever is compared.
    if (TScanItem::SameIdentity(x, c)) return false;
    const TSearchCriteria& criteria = x->Criteria();
    if (criteria.bCompareContent) {
        if (minSizeRatio != 0.0f &&
            SmallerToLarger(double(TScanItem::ContentSize(x)), double(TScanItem::ContentSize(c))) < minSizeRatio)
            return false;
        if (!VideoDurationsAgree(Compared(x), Compared(c), minDurationRatio)) return false;
    }
    if (criteria.bPropertiesCriteria && !TScanItem::CompareProperties(x, c)) return false;
    if (criteria.VideoExtensions && !TScanItem::CompareMetadata(x, c)) return false;
    return TScanItem::CompareVideoProperties(x, c);
}

int32_t TVideoComparison::EstimateTimeOffset(const TScanItem* a, const TScanItem* b, int32_t level, int32_t window)
{
    return ::EstimateTimeOffset(Compared(a), Compared(b), level, window);
}

bool TVideoComparison::CompareFrameHashes(TTimeCoherence& record, const TScanItem* x, const TScanItem* c, int32_t level)
{
    const TGroupPool* pool = x->Pool();
    const bool keptApart =
        pool && !pool->ForcedPairs().IsEmpty() && pool->ForcedPairs().Contains(x->PathHash, c->PathHash);
    return VideoFramesMatch(record, Compared(x), Compared(c), level, keptApart);
}
