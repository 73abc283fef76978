#pragma once
// The video pool's pair decision on its items: the cheap tests the search's criteria ask of a
// pair, and the content decision on the items' frame signatures (audiovideo/VideoCompare.h).
// Everything here runs on the main thread, inside the video pool's grouping.
#include "audiovideo/VideoCompare.h"

#include <cstdint>

class TScanItem;

// The video pool's pair decision (the pool derives from it).
class TVideoComparison {
public:
    // The cheap test of a pair: durations (allowing for a change of frame rate), sizes and the
    // search's property criteria.
    static bool IsPairCandidate(const TScanItem* x, const TScanItem* c, float minSizeRatio, float minDurationRatio);
    // The content decision; both items' frames are loaded and their lookups built.
    static bool CompareFrameHashes(TTimeCoherence& record, const TScanItem* x, const TScanItem* c, int32_t level);
    // The median of (time in b - time in a) over agreeing frame keys, in ms, or kNoTimeOffset;
    // window -1 takes both windows, 0 or 1 that window alone.
    static int32_t EstimateTimeOffset(const TScanItem* a, const TScanItem* b, int32_t level, int32_t window);
};
