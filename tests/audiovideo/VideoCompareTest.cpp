/*
 * Checks the rules for comparing a pair of videos: whether their durations agree, whether their
 * frames match, and what score the pair gets. Durations and scores are tested from tables, and
 * each row is run in both orders because the answer must not depend on which video comes first.
 * The frame test covers only pairs that have nothing to compare.
 */
#include "audiovideo/VideoCompare.h"

#include <gtest/gtest.h>

namespace {

// Only the duration, in milliseconds, and the rate are set. Frames is left as TComparedVideo
// initializes it, which the test of empty videos relies on.
TComparedVideo Video(uint32_t duration, int32_t rate)
{
    TComparedVideo video;
    video.Duration = duration;
    video.Rate = rate;
    return video;
}

} // namespace

// Durations agree at the ratio, or once the slower video is played at the faster one's rate.
TEST(VideoPair, DurationsAgreeAcrossFrameRates)
{
    const struct {
        const char* Name;
        TComparedVideo A, B;
        // From 24 to 30 frames a second, 100000 ms becomes 100000 * 24 / 30 = 80000, an exact
        // match. From 24 to 25 it becomes 96000, and 85000 / 96000 is about 0.885, below the 0.9
        // asked for.
        bool Agree;
    } cases[] = {
        {"within the ratio", Video(100000, 25), Video(95000, 25), true},
        {"too short at the same rate", Video(100000, 25), Video(80000, 25), false},
        {"sped up from 24 to 30 frames a second", Video(100000, 24), Video(80000, 30), true},
        {"shorter than a change of rate explains", Video(100000, 24), Video(85000, 25), false},
        {"rates 1 % apart count as one", Video(100000, 1000), Video(85000, 1009), false},
        {"both without a duration", Video(0, 25), Video(0, 30), true},
        {"one without a duration", Video(0, 25), Video(1000, 25), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoDurationsAgree(c.A, c.B, 0.9f), c.Agree) << c.Name;
        EXPECT_EQ(VideoDurationsAgree(c.B, c.A, 0.9f), c.Agree) << c.Name << " (reversed)";
    }
}

// Two videos without frames, lookups or plan are never alike, even kept together.
TEST(VideoPair, NothingToCompareIsNoMatch)
{
    TTimeCoherence record(TVideoSampling{}, VideoSensitivityLevel(3));
    TVideoFrameHashes empty;
    TComparedVideo a = Video(10000, 25), b = Video(10000, 25);
    EXPECT_EQ(EstimateTimeOffset(a, b, 3, -1), kNoTimeOffset);
    EXPECT_FALSE(VideoFramesMatch(record, a, b, 3, false));
    // Both videos now point at the same empty set of hashes, so even identical contents must not
    // count as a match. The set is declared before the videos and outlives their pointers.
    a.Frames = b.Frames = &empty;
    EXPECT_EQ(EstimateTimeOffset(a, b, 3, 0), kNoTimeOffset);
    EXPECT_FALSE(VideoFramesMatch(record, a, b, 3, false));
}

// The grid's score of two videos: 100 for the same dimensions, 93 otherwise, less the points
// of each difference, and never below 1.
TEST(VideoPair, ScoreOfAPair)
{
    const TVideoScoreFacts base{320, 180, 5000, 27, 800000, 2, 25, 40, 60000};
    // Each call changes a fresh copy of base, so a row differs from it only in the fields its
    // lambda sets.
    auto with = [&base](auto change) {
        TVideoScoreFacts facts = base;
        change(facts);
        return facts;
    };
    const struct {
        const char* Name;
        TVideoScoreFacts Other;
        // Duration costs a point for each whole second: 2999 ms takes 2 points, and an hour would
        // take 3600, so the score stops at 1. Rates 5 and 300 apart both cost 1 point, 1250 apart
        // costs 3.
        int32_t Score;
    } cases[] = {
        {"the same", base, 100},
        {"another width", with([](auto& f) { f.Width = 640; }), 93},
        {"another size, codec, quality and channels", with([](auto& f) {
             f.Size = 1;
             f.Codec = 1;
             f.Quality = 1;
             f.Depth = 1;
         }),
         100 - 5 - 3 - 3 - 3},
        {"a frame rate 5 apart", with([](auto& f) { f.Rate = 30; }), 99},
        {"a frame rate 300 apart", with([](auto& f) { f.Rate = 325; }), 99},
        {"a frame rate 1250 apart", with([](auto& f) { f.Rate = 1275; }), 97},
        {"5 frames fewer", with([](auto& f) { f.FrameCount = 35; }), 95},
        {"frame counts far apart", with([](auto& f) { f.FrameCount = 400; }), 81},
        {"2.999 s longer", with([](auto& f) { f.Duration = 62999; }), 98},
        {"an hour longer", with([](auto& f) { f.Duration = 3660000; }), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoSimilarityScore(base, c.Other), c.Score) << c.Name;
        EXPECT_EQ(VideoSimilarityScore(c.Other, base), c.Score) << c.Name << " (reversed)";
    }
}
