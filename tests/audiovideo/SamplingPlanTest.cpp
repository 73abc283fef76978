/*
 * Checks how a video's duration and four sampling settings turn into a plan of one or two time
 * windows. The first test passes settings straight to SamplingPlanOf and compares each field with
 * known numbers. The second writes the global settings, reads them back through ReadVideoSampling,
 * and checks that TAVcodec::GetSamplingPlan gives the plan SamplingPlanOf makes from the same
 * values. Because those settings are shared by the whole program, the second test saves them first
 * and puts them back when it ends.
 */
#include "audiovideo/AVcodec.h"
#include "audiovideo/SamplingPlan.h"
#include "settings/Settings.h"

#include "../foundation/LiveLog.h"

#include <gtest/gtest.h>

namespace {

TEST(SamplingPlan, PlansByDurationAndSettings)
{
    const TVideoSampling defaults;
    // SPL is left at its default here, so the rows using these settings differ from the others
    // through the two window lengths and S1B alone.
    TVideoSampling shorter;
    shorter.S0ND = 60000;
    shorter.S1ND = 60000;
    shorter.S1B = 500000;
    const struct {
        int32_t D;
        const TVideoSampling& Settings;
        // A single window runs to the end of the video: 9356 + 219999 = 229355. One millisecond
        // more leaves 229356 - 9356 = 220000, exactly 105000 + 115000, and the plan splits in two.
        // With the shorter settings the room needed is 120000, so 130000 - 3218 = 126782 already
        // splits. Where there is one window, start1 and length1 are 0 and interval1 repeats
        // interval0.
        TSamplingPlan Plan; // start0, length0, interval0, start1, length1, interval1, long
    } cases[] = {
        {0, defaults, {0, 0, 1000, 0, 0, 1000, false}},
        {5000, defaults, {0, 5000, 1000, 0, 0, 1000, false}},
        {10000, defaults, {0, 10000, 1000, 0, 0, 1000, false}},
        {20000, defaults, {25, 19975, 1019, 0, 0, 1019, false}},
        {60000, defaults, {609, 59391, 1417, 0, 0, 1417, false}},
        {120000, defaults, {2739, 117261, 2428, 0, 0, 2428, false}},
        {120001, defaults, {2739, 117262, 2428, 0, 0, 2428, true}},
        {180000, defaults, {6036, 173964, 3000, 0, 0, 3000, true}},
        // The switch to two windows: window 1 right after window 0's room.
        {229355, defaults, {9356, 219999, 3000, 0, 0, 3000, true}},
        {229356, defaults, {9356, 105000, 3000, 114356, 115000, 3000, true}},
        {240000, defaults, {10122, 105000, 3000, 115122, 115000, 3000, true}},
        {300000, defaults, {14618, 105000, 3000, 119618, 115000, 3000, true}},
        {600000, defaults, {177727, 105000, 3000, 430454, 115000, 3000, true}},
        {3600000, defaults, {393687, 105000, 3000, 862375, 115000, 3000, true}},
        // Past 2^24 ms the duration enters the curve rounded to single precision.
        {16777217, defaults, {404467, 105000, 3000, 883935, 115000, 3000, true}},
        {16777219, defaults, {404467, 105000, 3000, 883935, 115000, 3000, true}},
        {20000000, defaults, {404625, 105000, 3000, 884250, 115000, 3000, true}},
        {100000, shorter, {1881, 98119, 2088, 0, 0, 2088, false}},
        {130000, shorter, {3218, 60000, 2582, 63218, 60000, 2582, true}},
        {600000, shorter, {91363, 60000, 3000, 212727, 60000, 3000, true}},
        {3600000, shorter, {199343, 60000, 3000, 428687, 60000, 3000, true}},
    };
    for (const auto& c : cases) {
        const TSamplingPlan plan = SamplingPlanOf(c.D, c.Settings);
        // Comparing field by field, with the duration appended, lets a failure name both the field
        // and the row.
        EXPECT_EQ(plan.start0, c.Plan.start0) << c.D;
        EXPECT_EQ(plan.length0, c.Plan.length0) << c.D;
        EXPECT_EQ(plan.interval0, c.Plan.interval0) << c.D;
        EXPECT_EQ(plan.start1, c.Plan.start1) << c.D;
        EXPECT_EQ(plan.length1, c.Plan.length1) << c.D;
        EXPECT_EQ(plan.interval1, c.Plan.interval1) << c.D;
        EXPECT_EQ(plan.longVideo, c.Plan.longVideo) << c.D;
    }
}

// The settings feed divisions and window lengths: out of range, all four defaults, and one warning
// each time they go out of range.
TEST(SamplingPlan, SettingsOutOfRangeGiveTheDefaults)
{
    struct TSaved {
        // The initializers copy the globals when the object is built. Inside this struct the bare
        // names mean the members, so the globals need their settings:: prefix here and in the
        // destructor.
        int64_t S0ND = settings::S0ND, S1ND = settings::S1ND, S1B = settings::S1B, SPL = settings::SPL;
        ~TSaved()
        {
            settings::S0ND = S0ND;
            settings::S1ND = S1ND;
            settings::S1B = S1B;
            settings::SPL = SPL;
        }
    } saved;
    // The log has to exist before the loop, since the warnings raised by all the rows are counted
    // together at the end.
    TLiveLog log;
    const struct {
        int64_t S0ND, S1ND, S1B, SPL;
        // One bad value discards the whole row, even when the other three would do. An S1ND of 999
        // is refused beside an SPL of 1000, while 1 passes beside an SPL of 1.
        bool Kept;
    } cases[] = {
        {60000, 70000, 500000, 500, true},
        {1, 1, 5, 1, true},
        {105000, 115000, 1000000, 0, false},
        {0, 115000, 1000000, 1000, false},
        {105000, 999, 1000000, 1000, false},
        {105000, 115000, 1000000, -5, false},
        {60000, 70000, 500000, 500, true}, // back in range, then out again: a second warning
        {105000, 115000, 1000000, 0, false},
        {0, 115000, 1000000, 1000, false},
    };
    for (const auto& c : cases) {
        settings::S0ND = c.S0ND;
        settings::S1ND = c.S1ND;
        settings::S1B = c.S1B;
        settings::SPL = c.SPL;
        const TVideoSampling read = ReadVideoSampling();
        const TVideoSampling expected =
            c.Kept ? TVideoSampling{int32_t(c.S0ND), int32_t(c.S1ND), int32_t(c.S1B), int32_t(c.SPL)} : TVideoSampling{};
        EXPECT_EQ(read.S0ND, expected.S0ND) << c.S0ND << " " << c.SPL;
        EXPECT_EQ(read.S1ND, expected.S1ND) << c.S1ND;
        EXPECT_EQ(read.S1B, expected.S1B);
        EXPECT_EQ(read.SPL, expected.SPL);
        // The codec object's plan follows the settings read.
        TSamplingPlan plan;
        // No settings are passed in, so the plan can follow this row only if the codec object
        // picks up the values written above.
        TAVcodec::GetSamplingPlan(plan, 3600000);
        EXPECT_EQ(plan, SamplingPlanOf(3600000, expected));
    }
    // Six rows are out of range but they form two runs, rows three to six and the last two, so two
    // warnings are expected.
    EXPECT_EQ(log.With(QStringLiteral("Video sampling settings out of range: defaults used")).size(), 2);
}

} // namespace
