#pragma once
// Whether two analysed videos are copies of one another, from their frame signatures and
// durations alone: the time offset between them from the frames whose keys agree, then how
// coherently their frames line up in time once shifted. Everything here runs on the main
// thread, inside the video pool's grouping.
#include "audiovideo/SamplingPlan.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

// Video signatures: frame time (ms) -> frame signature, per sampling window, and the lookups
// the comparison stage builds from them.
struct TVideoFrameHashes {
    std::map<uint32_t, uint32_t> Frames[2];
    std::unique_ptr<TSamplingPlan> Plan;
    std::unique_ptr<std::map<uint32_t, int64_t>> Lookup[2]; // masked signature -> frame time
    std::unique_ptr<std::set<uint32_t>> LookupSet;
};

// One video of a pair as the comparison reads it.
struct TComparedVideo {
    const TVideoFrameHashes* Frames = nullptr; // none: nothing to compare
    uint32_t Duration = 0;                     // ms
    int32_t Rate = 0;                          // frame rate
    uint64_t Order = 0; // of two videos with as many frames, the greater is the reference
};

// One row of the video pool's level table, 0 the loosest level.
struct TVideoSensitivityLevel {
    int32_t FrameDistance;  // two frame signatures match within this many bits
    uint32_t KeyMask;       // the bits of a frame signature that form its bucket key
    float MinSizeRatio;     // 0: the file sizes are not compared
    float MinDurationRatio;
    float MinSpanRatio;     // the coherence tests
    float MinCoveredRatio;
    float MinMatchedRatio;
};
extern const std::array<TVideoSensitivityLevel, 7> VideoSensitivityLevels;
const TVideoSensitivityLevel& VideoSensitivityLevel(int32_t level);

// One stage of the offset estimate: keys agree below Distance bits (0: equal keys); with fewer
// than GoOn offsets the estimate fails, with at least Accept it takes their median, which may be
// at most OffsetRatio times the mean duration when that ratio is not 0.
struct TMatchStage {
    uint32_t Distance;
    int32_t GoOn;
    uint32_t Accept;
    float OffsetRatio;
};

// The stages for pairs whose mean duration reaches MinMeanDuration (ms).
struct TDurationClass {
    uint32_t MinMeanDuration;
    std::array<TMatchStage, 4> Stages;
};
using TDurationClassRow = std::array<TDurationClass, 6>;

// Both windows compared together, and one window alone; the row follows the level.
extern const std::array<TDurationClassRow, 3> PooledDurationClasses;
extern const std::array<TDurationClassRow, 3> SingleWindowDurationClasses;
extern const std::array<int32_t, 7> DurationClassRowOfLevel;

// The class of a mean duration: the last of the row whose minimum it reaches.
const TDurationClass& DurationClassOf(const TDurationClassRow& row, uint32_t meanDuration);

// No offset: the videos do not agree.
constexpr int32_t kNoTimeOffset = 0x7FFFFFFF;

// Times (ms) paired across two videos in one pass, and the span they are judged against.
class TTimeCoherence {
public:
    // Room for two points per sampling step of the longer window.
    TTimeCoherence(const TVideoSampling& sampling, const TVideoSensitivityLevel& level);

    // Dropped once the record is full.
    void Add(int64_t point);
    // Whether the points cover the overlap coherently: at least two of the span, the covered
    // time and the share of paired frames reach the level's ratios.
    bool IsCoherent(const TVideoFrameHashes& x, const TVideoFrameHashes& y, int32_t pass);

    int32_t Capacity = 0;
    int32_t Count = 0;
    std::vector<int32_t> Points;
    std::vector<int32_t> Gaps;
    TVideoSensitivityLevel Level;
    int32_t Overlap = 0;
};

// smaller / larger: 1 when both are 0, 0 when only one is.
double SmallerToLarger(double a, double b);
// Whether the durations of two videos agree at the level's ratio, allowing for a change of
// frame rate (a film sped up from 24 to 25 frames a second is shorter by 24/25).
bool VideoDurationsAgree(const TComparedVideo& a, const TComparedVideo& b, float minDurationRatio);
// The median of (time in b - time in a) over agreeing frame keys, in ms, or kNoTimeOffset;
// window -1 takes both windows, 0 or 1 that window alone. kNoTimeOffset too when either video
// has no lookups or plan yet.
int32_t EstimateTimeOffset(const TComparedVideo& a, const TComparedVideo& b, int32_t level, int32_t window);
// The content decision; false when either video has no lookups or plan yet. keptApart: the
// user forced the pair apart, which only the debugging setting overrides.
bool VideoFramesMatch(TTimeCoherence& record, const TComparedVideo& a, const TComparedVideo& b, int32_t level,
                      bool keptApart);

// What the video score reads of a file.
struct TVideoScoreFacts {
    int16_t Width = 0;
    int16_t Height = 0;
    uint64_t Size = 0;
    uint32_t Codec = 0;
    int32_t Quality = 0; // the bit rate, or the file's figure for it
    uint8_t Depth = 0;   // audio channels
    int32_t Rate = 0;    // frame rate
    int16_t FrameCount = 0;
    uint32_t Duration = 0; // ms
};
// The score the results grid shows for two videos, 1 to 100: 100 for the same dimensions (93
// otherwise), less points for each property in which they differ.
int32_t VideoSimilarityScore(const TVideoScoreFacts& a, const TVideoScoreFacts& b);
