#pragma once
// Which stretches of a video are sampled, and how densely, from its duration alone: two videos
// of one duration always get one plan, so the comparison can rebuild a stored video's plan.
#include <cstdint>

// All times in milliseconds.
struct TSamplingPlan {
    int32_t start0 = 0;
    int32_t length0 = 0;
    int32_t interval0 = 0;
    int32_t start1 = 0;  // 0 with one window
    int32_t length1 = 0; // 0 with one window
    int32_t interval1 = 0;
    bool longVideo = false;

    bool operator==(const TSamplingPlan&) const = default;
};

// The video sampling settings as the plan, the video pool and the decoding use them.
struct TVideoSampling {
    int32_t S0ND = 105000; // window 0's length in a two-window plan
    int32_t S1ND = 115000; // window 1's length
    int32_t S1B = 1000000; // where window 1's end tends for very long videos
    int32_t SPL = 1000;    // divisor of the pool's frame times
};

// The settings in force. Values that would divide by zero or make an empty window (SPL < 1,
// S0ND or S1ND below SPL) give the defaults instead, with one warning in the log.
TVideoSampling ReadVideoSampling();

// The plan of a video of `duration` ms under the given settings.
TSamplingPlan SamplingPlanOf(int32_t duration, const TVideoSampling& sampling);
