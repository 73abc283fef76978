#pragma once
// Stand-ins for what the scan item takes from its neighbours until they are built: the video
// sampling plan.
#include "platform/DateTime.h"

#include <cstdint>

// The frame-sampling plan of a video of a duration.
struct TSamplingPlan {
    uint32_t DurationMs = 0;
};
