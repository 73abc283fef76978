#include "VideoPoolRig.h"

#include <gtest/gtest.h>

#include <vector>
#include <cstring>
#include <utility>

namespace {

// Keys at least 12 bits apart: each byte from a code whose words differ in 4 bits or more.
uint32_t K(int i)
{
    static const uint8_t code[] = {0x00, 0x0F, 0xF0, 0xFF, 0x33, 0xCC, 0x55, 0xAA};
    const uint32_t b = code[i];
    return b | b << 8 | b << 16;
}
// K(i) with its lowest n bits flipped.
uint32_t Near(int i, int n) { return K(i) ^ ((1u << n) - 1); }

using TKeys = std::vector<std::pair<uint32_t, int64_t>>; // key -> time

// An item whose comparison lookups are given directly.
void SetKeys(TScanItem* item, uint32_t duration, const TKeys& window0, const TKeys& window1)
{
    TScanItem::AllocHashes(item);
    auto* h = static_cast<TVideoFrameHashes*>(item->Hashes);
    item->Duration = duration;
    h->Lookup[0] = std::make_unique<std::map<uint32_t, int64_t>>(window0.begin(), window0.end());
    h->Lookup[1] = std::make_unique<std::map<uint32_t, int64_t>>(window1.begin(), window1.end());
    h->LookupSet = std::make_unique<std::set<uint32_t>>();
    h->Plan = std::make_unique<TSamplingPlan>(PlanOf(duration));
}

} // namespace

TEST(VideoCompare, LevelTablesAsData)
{
    EXPECT_EQ(VideoSensitivityLevels[3].KeyMask, 0x000FFFFFu);
    EXPECT_EQ(VideoSensitivityLevels[3].FrameDistance, 6);
    EXPECT_EQ(VideoSensitivityLevels[0].MinDurationRatio, 0.8f);
    EXPECT_EQ(VideoSensitivityLevels[6].MinMatchedRatio, 1.0f);
    EXPECT_EQ(&VideoSensitivityLevel(9), &VideoSensitivityLevels[6]);
    // The class of a mean duration: the last whose minimum it reaches.
    const TDurationClassRow& row = PooledDurationClasses[0];
    EXPECT_EQ(DurationClassOf(row, 0).MinMeanDuration, 0u);
    EXPECT_EQ(DurationClassOf(row, 99999).MinMeanDuration, 50000u);
    EXPECT_EQ(DurationClassOf(row, 100000).MinMeanDuration, 100000u);
    EXPECT_EQ(DurationClassOf(row, 0xFFFFFFFF).MinMeanDuration, 200000u);
    for (const auto* table : {&PooledDurationClasses, &SingleWindowDurationClasses})
        for (const TDurationClassRow& r : *table)
            for (const TDurationClass& entry : r) {
                EXPECT_EQ(entry.Stages[0].Distance, 0u);
                EXPECT_EQ(entry.Stages[3].Distance, 4u);
                EXPECT_EQ(entry.Stages[3].GoOn, -1);
                EXPECT_EQ(entry.Stages[1].OffsetRatio, entry.Stages[0].OffsetRatio);
            }
}

// The stages of the estimate through entries of both tables: exact keys first, then keys
// within 1, 2 and 3 bits, each stage accepting, failing or handing on by its counts; the
// median of what the accepting stage collected, bounded by the entry's ratio.
TEST(VideoCompare, EstimateTimeOffsetStages)
{
    const struct {
        const char* name;
        int32_t level;
        int32_t window;
        uint32_t duration; // both videos
        TKeys a0, a1, b0, b1;
        int32_t expected;
    } cases[] = {
        {"three exact keys over both windows accept at once (odd median)", 3, -1, 120000,
         {{K(0), 1000}, {K(1), 2000}}, {{K(2), 3000}}, {{K(0), 1500}, {K(1), 2700}}, {{K(2), 12000}}, 700},
        {"four exact keys give the mean of the middle two", 3, -1, 120000,
         {{K(0), 0}, {K(1), 0}, {K(2), 0}, {K(3), 0}}, {}, {{K(0), 500}, {K(1), 700}, {K(2), 900}, {K(3), 9000}}, {},
         800},
        {"one exact key goes on to the keys one bit apart", 3, -1, 120000,
         {{K(0), 0}, {K(1), 0}, {K(2), 0}}, {}, {{K(0), 100}, {Near(1, 1), 300}, {Near(2, 1), 200}}, {}, 200},
        {"no exact key fails at once where the entry asks for one", 3, -1, 120000,
         {{K(0), 0}, {K(1), 0}, {K(2), 0}}, {}, {{Near(0, 1), 100}, {Near(1, 1), 300}, {Near(2, 1), 200}}, {},
         kNoTimeOffset},
        {"level 0 reads the row that asks for no exact key", 0, -1, 120000,
         {{K(0), 0}, {K(1), 0}, {K(2), 0}}, {}, {{Near(0, 1), 100}, {Near(1, 1), 300}, {Near(2, 1), 200}}, {}, 200},
        {"two exact keys go through every stage and fail", 3, -1, 120000,
         {{K(0), 0}, {K(1), 0}}, {}, {{K(0), 100}, {K(1), 100}}, {}, kNoTimeOffset},
        {"keys two bits apart accept at stage 2", 3, -1, 60000,
         {{K(0), 0}, {K(1), 0}, {K(2), 0}}, {}, {{Near(0, 1), 100}, {Near(1, 2), 400}, {Near(2, 2), 250}}, {}, 250},
        {"one window: keys three bits apart accept at stage 3", 3, 0, 100000,
         {{K(0), 0}, {K(1), 0}, {K(2), 0}, {K(3), 0}, {K(4), 0}}, {},
         {{Near(0, 1), 100}, {Near(1, 2), 200}, {Near(2, 3), 300}, {Near(3, 3), 400}, {Near(4, 3), 500}}, {}, 300},
        {"one window: one key fewer and stage 3 fails", 3, 0, 100000,
         {{K(0), 0}, {K(1), 0}, {K(2), 0}, {K(3), 0}}, {},
         {{Near(0, 1), 100}, {Near(1, 2), 200}, {Near(2, 3), 300}, {Near(3, 3), 400}}, {}, kNoTimeOffset},
        {"window 1 alone, an even count of negative offsets", 3, 1, 30000,
         {{K(2), 0}}, {{K(0), 5000}, {K(1), 6000}}, {{K(2), 20000}}, {{K(0), 3999}, {K(1), 4000}}, -1501},
        {"windows never meet across", 3, -1, 30000, {{K(0), 0}}, {}, {}, {{K(0), 0}}, kNoTimeOffset},
        {"an offset of 0 with both durations 0 fails the ratio", 3, -1, 0, {{K(0), 0}}, {}, {{K(0), 0}}, {},
         kNoTimeOffset},
        {"an offset beyond the ratio of the mean duration", 3, -1, 10000, {{K(0), 0}}, {}, {{K(0), 2500}}, {},
         kNoTimeOffset},
        {"an offset within the ratio", 3, -1, 10000, {{K(0), 0}}, {}, {{K(0), 1500}}, {}, 1500},
    };
    for (const auto& c : cases) {
        TVideoPoolRig r(VideoCriteria(c.level));
        TScanItem* a = r.Add();
        TScanItem* b = r.Add();
        SetKeys(a, c.duration, c.a0, c.a1);
        SetKeys(b, c.duration, c.b0, c.b1);
        EXPECT_EQ(TScanFileVideo::EstimateTimeOffset(a, b, c.level, c.window), c.expected) << c.name;
    }
}

// The pair test and the frame comparison over made-up copies of seeded films, each pair also
// in the other order: the decision does not depend on which video is the new one. The videos
// last 60 s, sampled every second from 0.61 s on, unless told otherwise. The reference
// video, whose frames are paired, has the fewer frames, or with equal counts the larger leading
// key half. A copy that holds each picture for 2 s after its first 30 s pairs all those frames
// with the source, which pairs only half of its own there.
TEST(VideoCompare, PairsOfVideos)
{
    const double faster = 25.0 / 24.0;
    const struct {
        const char* name;
        int32_t level;
        TFilm a, b;
        bool candidate;
        bool similar;
        uint64_t headA = 0; // leading key halves, when set
        uint64_t headB = 0;
        int32_t points = -1; // points the comparison of a with b collected, when set
    } cases[] = {
        {"a copy", 3, {}, {}, true, true},
        {"another film", 3, {}, {.Seed = 2}, true, false},
        {"a copy that starts 5 s later", 3, {}, {.Delay = 5000}, true, true},
        {"a copy sampled half as often is the reference", 3, {.Hold = 2000, .HoldFrom = 30000}, {.Step = 2000},
         true, true, 0, 0, 30 + 2},
        {"equal counts: the larger key half is the reference", 3, {.Hold = 2000, .HoldFrom = 30000}, {}, true, true,
         2, 1, 60 + 2},
        {"equal counts: the other way round", 3, {.Hold = 2000, .HoldFrom = 30000}, {}, true, true, 1, 2,
         30 + 15 + 2},
        {"a copy whose signatures differ in 3 bits", 3, {}, {.Flip = 0x07000000}, true, true},
        {"keys agree, no frame pairs: two points only", 3, {}, {.Flip = 0xFF000000}, true, false, 0, 0, 2},
        {"keys agree on spans that do not overlap", 3, {}, {.Misplace = 100000}, true, false},
        {"25 fps in place of 24: the length at the higher rate", 5, {.Duration = 90000, .Rate = 24000},
         {.Duration = 86400, .Rate = 25000, .Speed = faster}, true, true},
        {"25 and 25 fps: the durations differ too much", 5, {.Duration = 90000},
         {.Duration = 86400, .Speed = faster}, false, true},
        {"rates within 1 %: no allowance", 6, {.Duration = 90000, .Rate = 24000},
         {.Duration = 89256, .Rate = 24200}, false, true},
        {"two windows each, 25 fps in place of 24", 5, {.Duration = 300000, .Rate = 24000},
         {.Duration = 288000, .Rate = 25000, .Speed = faster}, true, true},
        {"two windows against one: one pass over all frames", 3, {.Duration = 240000}, {.Duration = 225000}, true,
         true},
        {"two windows, the second showing another film", 3, {.Duration = 300000},
         {.Duration = 300000, .Seed1 = 9}, true, false},
        {"two windows, the first showing another film", 3, {.Duration = 300000},
         {.Seed = 9, .Duration = 300000, .Seed1 = 1}, true, false},
        {"20 minutes, 25 fps in place of 24: each window its own offset", 5, {.Duration = 1200000, .Rate = 24000},
         {.Duration = 1152000, .Rate = 25000, .Speed = faster}, true, true},
        {"two windows, a copy", 3, {.Duration = 300000}, {.Duration = 300000}, true, true},
        {"the strictest level, a copy", 6, {}, {}, true, true},
    };
    for (const auto& c : cases) {
        TVideoPoolRig r(VideoCriteria(c.level));
        TScanItem* x = r.Add(&c.a);
        TScanItem* y = r.Add(&c.b);
        if (c.headA != c.headB) {
            std::memcpy(x->PathHash.data(), &c.headA, 8);
            std::memcpy(y->PathHash.data(), &c.headB, 8);
        }
        Prepare(x);
        Prepare(y);
        const TVideoSensitivityLevel& row = VideoSensitivityLevel(c.level);
        EXPECT_EQ(TScanFileVideo::IsPairCandidate(x, y, row.MinSizeRatio, row.MinDurationRatio), c.candidate) << c.name;
        EXPECT_EQ(TScanFileVideo::IsPairCandidate(y, x, row.MinSizeRatio, row.MinDurationRatio), c.candidate) << c.name;
        TTimeCoherence& record = r.Pool().Coherence;
        EXPECT_EQ(TScanFileVideo::CompareFrameHashes(record, x, y, c.level), c.similar) << c.name;
        if (c.points >= 0) {
            EXPECT_EQ(record.Count, c.points) << c.name;
        }
        EXPECT_EQ(TScanFileVideo::CompareFrameHashes(record, y, x, c.level), c.similar) << c.name << " (reversed)";
    }
}

// The coherence criteria alone, over points laid out by hand: two of three must hold.
TEST(VideoCompare, IsCoherentNeedsTwoOfThree)
{
    TVideoFrameHashes x, y;
    for (uint32_t t = 0; t < 100; ++t) x.Frames[0][t * 1000] = y.Frames[0][t * 1000] = t;
    auto spaced = [](int count, int32_t step, std::vector<int32_t> more = {}) {
        for (int i = 0; i < count; ++i) more.push_back(i * step);
        return more;
    };
    // At level 3 over 100 s and 100 frames: a span of 45 s, 30 s covered, 20 points.
    const struct {
        const char* name;
        std::vector<int32_t> points;
        bool coherent;
    } cases[] = {
        {"two points only", {0, 100000}, false},
        {"dense over the whole span", spaced(101, 1000), true},
        {"span and cover with too few points", spaced(11, 5000, {0, 100000}), true},
        {"enough points close together", spaced(20, 100), false},
        {"enough points over the span, gaps too wide to cover", spaced(20, 12000), true},
    };
    for (const auto& c : cases) {
        TTimeCoherence record(TVideoSampling{}, VideoSensitivityLevels[3]);
        record.Overlap = 100000;
        for (const int32_t p : c.points) record.Add(p);
        EXPECT_EQ(record.IsCoherent(x, y, 0), c.coherent) << c.name;
    }
}
