/*
 * Decides whether two analysed videos hold the same material, and scores how alike two files are.
 * VideoFramesMatch drives the content decision: EstimateTimeOffset finds the median shift between
 * agreeing frame keys, CollectPoints pairs the frames of both videos around that shift, and
 * TTimeCoherence judges how the pairs spread over the common span. The caller's TTimeCoherence is
 * scratch space refilled in each pass, so IsCoherent must follow the CollectPoints call it judges.
 * The tables set the strictness, by level and by mean duration. The duration check and the score
 * work on plain file facts and need no frames.
 */
#include "audiovideo/VideoCompare.h"

#include "settings/Settings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

// Going down the rows the allowed bit distance falls from 7 to 0, while the key mask widens from
// 12 to 32 bits and the ratios rise or stay equal, so a higher level accepts less.
const std::array<TVideoSensitivityLevel, 7> VideoSensitivityLevels = {{
    {7, 0x00000FFF, 0.0f, 0.80f, 0.30f, 0.15f, 0.15f},
    {7, 0x0000FFFF, 0.0f, 0.83f, 0.35f, 0.20f, 0.17f},
    {7, 0x000FFFFF, 0.0f, 0.86f, 0.40f, 0.25f, 0.18f},
    {6, 0x000FFFFF, 0.0f, 0.90f, 0.45f, 0.30f, 0.20f},
    {4, 0x0FFFFFFF, 0.0f, 0.94f, 0.60f, 0.60f, 0.20f},
    {3, 0x0FFFFFFF, 0.0f, 0.98f, 0.70f, 0.70f, 0.20f},
    {0, 0xFFFFFFFF, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f},
}};

const TVideoSensitivityLevel& VideoSensitivityLevel(int32_t level)
{
    // A level outside the table takes the nearest row: -1 gives row 0 and 9 gives row 6.
    return VideoSensitivityLevels[size_t(std::clamp(level, 0, 6))];
}

namespace {

// Stage 3 never goes on: it accepts or fails.
constexpr int32_t kLastStage = int32_t(0xFFFFFFFF);

// min mean, (a0, b0), (a1, b1), (a2, b2), b3, r: the distances are 0, 2, 3 and 4 throughout.
constexpr TDurationClass Class(uint32_t minMean, int32_t a0, uint32_t b0, int32_t a1, uint32_t b1, int32_t a2,
                               uint32_t b2, uint32_t b3, float r)
{
    // The distance test is strictly "below", so 0, 2, 3 and 4 mean equal keys, then keys at most
    // 1, 2 and 3 bits apart.
    return {minMean, {{{0, a0, b0, r}, {2, a1, b1, r}, {3, a2, b2, r}, {4, kLastStage, b3, r}}}};
}

} // namespace

// The longer the videos, the more agreeing offsets a stage asks for. From a mean of 50 seconds the
// ratio is 0, which leaves the size of the offset unlimited.
const std::array<TDurationClassRow, 3> PooledDurationClasses = {{
    {{Class(0, 0, 1, 0, 1, 0, 1, 1, 0.3f), Class(5000, 0, 1, 0, 1, 1, 1, 1, 0.2f),
      Class(25000, 0, 2, 0, 2, 2, 3, 3, 0.3f), Class(50000, 0, 2, 1, 3, 2, 3, 3, 0.0f),
      Class(100000, 1, 3, 1, 3, 2, 5, 7, 0.0f), Class(200000, 1, 5, 1, 5, 2, 7, 9, 0.0f)}},
    {{Class(0, 0, 1, 0, 1, 0, 1, 1, 0.3f), Class(5000, 0, 1, 0, 2, 1, 1, 1, 0.2f),
      Class(25000, 0, 2, 0, 2, 1, 3, 3, 0.3f), Class(50000, 0, 2, 1, 3, 2, 3, 3, 0.0f),
      Class(100000, 1, 3, 1, 3, 2, 5, 7, 0.0f), Class(200000, 1, 5, 1, 5, 2, 7, 9, 0.0f)}},
    {{Class(0, 0, 1, 0, 1, 0, 1, 1, 0.3f), Class(5000, 0, 1, 0, 2, 1, 1, 1, 0.2f),
      Class(25000, 0, 2, 0, 2, 1, 3, 3, 0.3f), Class(50000, 0, 2, 1, 3, 2, 3, 3, 0.0f),
      Class(100000, 0, 3, 1, 3, 2, 5, 7, 0.0f), Class(200000, 0, 5, 1, 5, 2, 7, 9, 0.0f)}},
}};

const std::array<TDurationClassRow, 3> SingleWindowDurationClasses = {{
    {{Class(0, 0, 1, 0, 1, 0, 1, 1, 0.3f), Class(5000, 0, 1, 0, 1, 1, 1, 1, 0.2f),
      Class(25000, 0, 2, 0, 2, 1, 3, 3, 0.3f), Class(50000, 0, 2, 1, 3, 1, 3, 3, 0.0f),
      Class(100000, 0, 2, 1, 2, 1, 3, 5, 0.0f), Class(200000, 0, 3, 1, 3, 1, 5, 5, 0.0f)}},
    {{Class(0, 0, 1, 0, 1, 0, 1, 1, 0.3f), Class(5000, 0, 1, 0, 2, 1, 2, 1, 0.2f),
      Class(25000, 0, 2, 0, 2, 1, 3, 3, 0.3f), Class(50000, 0, 2, 1, 3, 1, 3, 3, 0.0f),
      Class(100000, 0, 2, 1, 2, 1, 3, 5, 0.0f), Class(200000, 0, 3, 1, 3, 1, 5, 5, 0.0f)}},
    {{Class(0, 0, 1, 0, 1, 0, 1, 1, 0.3f), Class(5000, 0, 1, 0, 2, 1, 2, 1, 0.2f),
      Class(25000, 0, 2, 0, 2, 1, 3, 3, 0.3f), Class(50000, 0, 2, 0, 3, 1, 3, 3, 0.0f),
      Class(100000, 0, 2, 0, 2, 1, 3, 4, 0.0f), Class(200000, 0, 3, 0, 3, 1, 4, 4, 0.0f)}},
}};

// Level 0 uses row 2 and level 1 row 1; the stricter levels share row 0. In the pooled table at
// 100000 ms, row 0 gives up when no key is equal, while row 2 still goes on to the looser stages.
const std::array<int32_t, 7> DurationClassRowOfLevel = {2, 1, 0, 0, 0, 0, 0};

const TDurationClass& DurationClassOf(const TDurationClassRow& row, uint32_t meanDuration)
{
    // Starting from the first entry means there is always a result, even for a mean below every
    // minimum. A mean of 60000 ends on the 50000 entry.
    const TDurationClass* found = &row[0];
    for (const TDurationClass& entry : row)
        if (entry.MinMeanDuration <= meanDuration && entry.MinMeanDuration >= found->MinMeanDuration) found = &entry;
    return *found;
}

// ---- time coherence ----

TTimeCoherence::TTimeCoherence(const TVideoSampling& sampling, const TVideoSensitivityLevel& level)
    // The sampling settings are checked where they are read: the capacity is at least 2.
    : Capacity(2 * (std::max(sampling.S0ND, sampling.S1ND) / sampling.SPL)),
      Points(size_t(std::max(Capacity, 2))),
      Gaps(size_t(std::max(Capacity, 2) - 1)),
      Level(level)
{
}

void TTimeCoherence::Add(int64_t point)
{
    // Count, not the vector's size, tells how many entries are valid; the rest may be left from an
    // earlier pass.
    if (Count < Capacity) Points[size_t(Count++)] = int32_t(point);
}

bool TTimeCoherence::IsCoherent(const TVideoFrameHashes& x, const TVideoFrameHashes& y, int32_t pass)
{
    const int32_t n = Count;
    // Both span ends are always among the points; fewer means a record too small to judge.
    if (n < 2) return false;
    // Points can arrive out of order: with offset 0, frames at 1000 and 2000 paired with 6000 and
    // 3000 give the midpoints 3500 and 2500. The gaps below need ascending times.
    std::sort(Points.begin(), Points.begin() + n);
    for (int32_t i = 0; i + 1 < n; ++i) Gaps[size_t(i)] = Points[size_t(i + 1)] - Points[size_t(i)];
    // The outermost points are the span ends that CollectPoints adds itself, so the span is
    // measured between the second and the last but one, that is, between paired frames. With only
    // the two ends it is not positive.
    const int64_t span = int64_t(Points[size_t(n - 2)]) - Points[1];
    auto share = [](int64_t whole, float ratio) { return int64_t(std::trunc(double(whole) * double(ratio))); };
    const bool spanned = span >= share(Overlap, Level.MinSpanRatio);
    // Gaps longer than 10 seconds count as uncovered. Points at 0, 4000, 9000 and 30000 cover 4000
    // + 5000 = 9000 ms; the gap of 21000 adds nothing.
    int64_t covered = 0;
    for (int32_t i = 0; i + 1 < n; ++i)
        if (Gaps[size_t(i)] <= 10000) covered += Gaps[size_t(i)];
    const bool coveredEnough = covered >= share(Overlap, Level.MinCoveredRatio);
    const int64_t frames = int64_t(std::min(x.Frames[pass].size(), y.Frames[pass].size()));
    // n includes the two span ends. With 20 frames in the smaller set and a ratio of 0.20, 4
    // points are needed, so two paired frames are enough.
    const bool matched = n >= share(frames, Level.MinMatchedRatio);
    return int(spanned) + int(coveredEnough) + int(matched) >= 2;
}

// ---- pair test ----

namespace {

using TFrameMap = std::map<uint32_t, uint32_t>; // time (ms) -> frame signature

// Nothing to compare: no frames, no lookups or no plan yet.
bool Prepared(const TVideoFrameHashes* h) { return h && h->Lookup[0] && h->Lookup[1] && h->Plan; }

} // namespace

double SmallerToLarger(double a, double b)
{
    // Tested first so that two zeros give 1 instead of dividing 0 by 0.
    if (a == b) return 1.0;
    if (a == 0 || b == 0) return 0.0;
    return std::min(a, b) / std::max(a, b);
}

bool VideoDurationsAgree(const TComparedVideo& a, const TComparedVideo& b, float minDurationRatio)
{
    if (SmallerToLarger(a.Duration, b.Duration) >= minDurationRatio) return true;
    // With rates within one percent a speed change cannot explain the difference, so the failed
    // direct comparison stands.
    if (SmallerToLarger(a.Rate, b.Rate) > 0.99) return false;
    const TComparedVideo& slow = a.Rate <= b.Rate ? a : b;
    const TComparedVideo& fast = &slow == &a ? b : a;
    // Converts the slower video's length to the faster rate: 100000 ms at 24 becomes 96000 at 25,
    // which agrees fully with a 96000 ms copy although the direct ratio of 0.96 would fail at
    // 0.98.
    const double atFastRate = std::trunc(double(slow.Duration) * double(slow.Rate) / double(fast.Rate));
    return SmallerToLarger(atFastRate, fast.Duration) >= minDurationRatio;
}

int32_t EstimateTimeOffset(const TComparedVideo& a, const TComparedVideo& b, int32_t level, int32_t window)
{
    const TVideoFrameHashes* ha = a.Frames;
    const TVideoFrameHashes* hb = b.Frames;
    if (!Prepared(ha) || !Prepared(hb)) return kNoTimeOffset;
    const uint32_t mean = (a.Duration + b.Duration) >> 1;
    const size_t row = size_t(DurationClassRowOfLevel[size_t(std::clamp(level, 0, 6))]);
    const TDurationClass& entry =
        DurationClassOf(window == -1 ? PooledDurationClasses[row] : SingleWindowDurationClasses[row], mean);
    const int first = window == -1 ? 0 : window;
    const int last = window == -1 ? 1 : window;

    std::vector<int32_t> offsets;
    const TMatchStage* accepted = nullptr;
    for (size_t stage = 0; stage < entry.Stages.size() && !accepted; ++stage) {
        const TMatchStage& s = entry.Stages[stage];
        // Each stage counts afresh. The looser stages find the equal keys again, so keeping the
        // earlier offsets would count them twice.
        offsets.clear();
        // Each window with the same window of the other video, never across.
        for (int w = first; w <= last; ++w) {
            const auto& keysA = *ha->Lookup[w];
            const auto& keysB = *hb->Lookup[w];
            // Stage 0 has distance 0, which the "below" test further down could never meet; equal
            // keys are looked up directly instead.
            if (stage == 0) {
                for (const auto& [key, ta] : keysA)
                    if (const auto found = keysB.find(key); found != keysB.end())
                        offsets.push_back(int32_t(found->second - ta));
                continue;
            }
            for (const auto& [keyA, ta] : keysA)
                for (const auto& [keyB, tb] : keysB)
                    if (uint32_t(std::popcount(keyA ^ keyB)) < s.Distance) offsets.push_back(int32_t(tb - ta));
        }
        // Example from pooled row 0 at a mean of 60000 ms: one equal key is short of the 2 to
        // accept but may go on; the next stage accepts 3 offsets, goes on with 1 or 2 and fails
        // with none.
        const int64_t n = int64_t(offsets.size());
        if (n >= int64_t(s.Accept))
            accepted = &s;
        else if (n < s.GoOn || stage + 1 == entry.Stages.size())
            return kNoTimeOffset;
    }
    if (!accepted || offsets.empty()) return kNoTimeOffset;

    std::sort(offsets.begin(), offsets.end());
    const size_t n = offsets.size();
    // The median keeps a few chance key matches from moving the offset. An even count averages the
    // middle two, summed in 64 bits so they cannot overflow: 100 and 103 give 101.
    const int32_t median =
        n % 2 ? offsets[n / 2] : int32_t((int64_t(offsets[n / 2]) + int64_t(offsets[n / 2 - 1])) >> 1);
    // Short videos may not be shifted far: at a mean of 30000 ms and a ratio of 0.3, a median of
    // 12000 is a share of 0.4 and is refused.
    if (accepted->OffsetRatio != 0.0f) {
        const double share = double(std::llabs(int64_t(median))) / double(int32_t(mean));
        // A mean of 0 gives no order (0/0) or an unbounded share: both fail.
        if (std::isnan(share) || share > double(accepted->OffsetRatio)) return kNoTimeOffset;
    }
    return median;
}

namespace {

// One pass over the frames of the reference video x and the other video y, whose times run
// `offset` ms after x's; false when their shifted spans do not overlap.
bool CollectPoints(TTimeCoherence& record, const TFrameMap& x, const TFrameMap& y, int64_t xs, int64_t xe,
                   int64_t ys, int64_t ye, int64_t offset)
{
    constexpr int64_t kReach = 8000;
    // The common span in x's time; ylo and yhi are the same span in y's time. For two videos from
    // 0 to 60000 and an offset of 5000, x is read from 0 to 55000 and y from 5000 to 60000.
    const int64_t lo = std::max(xs, ys - offset), hi = std::min(xe, ye - offset);
    if (hi - lo <= 0 || lo < 0 || hi < 0) return false;
    const int64_t ylo = std::max(ys, xs + offset), yhi = std::min(ye, xe + offset);
    record.Overlap = int32_t(std::min(hi - lo, yhi - ylo));
    // Restarts the record for this pass; without it the points of the previous window would be
    // judged again.
    record.Count = 0;
    record.Add((lo + ylo) >> 1);
    for (auto it = x.lower_bound(uint32_t(lo)); it != x.end() && int64_t(it->first) < hi; ++it) {
        const int64_t t = it->first;
        const int64_t expected = t + offset;
        const int64_t from = std::max(ylo, expected - kReach), to = std::min(yhi, expected + kReach);
        if (from >= to) continue;
        int64_t best = -1, bestDistance = std::numeric_limits<int64_t>::max();
        // Among y's frames within 8 seconds of the expected time, takes the closest whose full
        // signature matches. With offset 5000, a frame at 10000 expects 15000; matches at 14000
        // and 18000 give 14000 and the point 12000. A frame of y may serve several frames of x.
        for (auto at = y.lower_bound(uint32_t(std::max<int64_t>(from, 0))); at != y.end() && int64_t(at->first) < to;
             ++at) {
            if (std::popcount(at->second ^ it->second) > record.Level.FrameDistance) continue;
            const int64_t distance = std::llabs(int64_t(at->first) - expected);
            if (distance < bestDistance) {
                best = at->first;
                bestDistance = distance;
                if (distance == 0) break;
            }
        }
        if (best >= 0 && bestDistance <= kReach) record.Add((t + best) >> 1);
    }
    record.Add((hi + yhi) >> 1);
    return true;
}

// The frames of both windows, a time present in both keeping its window-0 signature.
TFrameMap Merged(const TVideoFrameHashes& h)
{
    TFrameMap all = h.Frames[0];
    all.insert(h.Frames[1].begin(), h.Frames[1].end());
    return all;
}

} // namespace

bool VideoFramesMatch(TTimeCoherence& record, const TComparedVideo& a, const TComparedVideo& b, int32_t level,
                      bool keptApart)
{
    const TVideoFrameHashes* ha = a.Frames;
    const TVideoFrameHashes* hb = b.Frames;
    if (!Prepared(ha) || !Prepared(hb)) return false;

    // A debugging aid: the pair is taken as similar at once.
    if (settings::VideoTutoForce_F.load() == 6047 && !ha->Frames[0].empty() && !hb->Frames[0].empty() &&
        (ha->Frames[0].begin()->second & 0xFFFF) == (hb->Frames[0].begin()->second & 0xFFFF))
        return true;
    if (keptApart) return false;

    const bool twoWindows = ha->Plan->length1 != 0 && hb->Plan->length1 != 0;
    const bool sameRate = SmallerToLarger(a.Rate, b.Rate) > 0.99;
    int32_t offsets[2];
    int32_t passes = 2;
    // At different rates the shift grows along the film: from 24 to 25, the moment at 60000 ms
    // moves by 2400 and the one at 600000 by 24000. One pooled median would not fit both windows,
    // so each gets its own.
    if (twoWindows && !sameRate) {
        offsets[0] = EstimateTimeOffset(a, b, level, 0);
        offsets[1] = EstimateTimeOffset(a, b, level, 1);
    } else {
        offsets[0] = offsets[1] = EstimateTimeOffset(a, b, level, -1);
        if (!twoWindows) passes = 1;
    }
    if (offsets[0] == kNoTimeOffset || offsets[1] == kNoTimeOffset) return false;

    bool coherent = false;
    for (int32_t p = 0; p < passes; ++p) {
        const size_t na = ha->Frames[p].size(), nb = hb->Frames[p].size();
        // The video with fewer frames leads, since each of its frames adds at most one point. On a
        // tie Order decides, so swapping a and b keeps the same reference when their orders
        // differ.
        const bool aIsReference = na != nb ? na < nb : b.Order < a.Order;
        const TVideoFrameHashes& rx = aIsReference ? *ha : *hb;
        const TVideoFrameHashes& ry = aIsReference ? *hb : *ha;
        // The estimate is b's time minus a's, while CollectPoints wants the other video's time
        // minus the reference's, hence the sign change when b leads.
        const int64_t o = aIsReference ? int64_t(offsets[p]) : -int64_t(offsets[p]);
        const TSamplingPlan& px = *rx.Plan;
        const TSamplingPlan& py = *ry.Plan;
        const int64_t xs = p == 0 ? px.start0 : px.start1, xl = p == 0 ? px.length0 : px.length1;
        const int64_t ys = p == 0 ? py.start0 : py.start1, yl = p == 0 ? py.length0 : py.length1;
        bool overlapping;
        if (passes == 1) {
            // One pass over all frames of each video.
            const TFrameMap fx = rx.Plan->length1 != 0 ? Merged(rx) : rx.Frames[0];
            const TFrameMap fy = ry.Plan->length1 != 0 ? Merged(ry) : ry.Frames[0];
            overlapping = CollectPoints(record, fx, fy, xs, xs + xl, ys, ys + yl, o);
        } else {
            overlapping = CollectPoints(record, rx.Frames[p], ry.Frames[p], xs, xs + xl, ys, ys + yl, o);
        }
        // Every pass has to succeed: one window without overlap or coherence rejects the pair.
        if (!overlapping) return false;
        coherent = record.IsCoherent(rx, ry, p);
        if (!coherent) return false;
    }
    return coherent;
}

int32_t VideoSimilarityScore(const TVideoScoreFacts& a, const TVideoScoreFacts& b)
{
    int32_t s = a.Width == b.Width && a.Height == b.Height ? 100 : 93;
    if (a.Size != b.Size) s -= 5;
    if (a.Codec != b.Codec) s -= 3;
    if (a.Quality != b.Quality) s -= 3;
    if (a.Depth != b.Depth) s -= 3;
    // The cast cuts the fraction off, so even a rate difference of 1 costs a whole point: 92 -
    // 0.002 becomes 91.
    s = int32_t(double(s) - 0.002 * std::fabs(double(a.Rate) - double(b.Rate)));
    s -= std::min(std::abs(int32_t(a.FrameCount) - int32_t(b.FrameCount)), 19);
    // One point for each full second, so 2900 ms costs 2. Unlike the frame count, capped at 19,
    // this has no limit, and the final max keeps the score at 1 or more.
    s -= int32_t(std::llabs(int64_t(a.Duration) - int64_t(b.Duration)) / 1000);
    return std::max(s, 1);
}
