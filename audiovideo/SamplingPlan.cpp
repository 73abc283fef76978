/*
 * Derives from a video's duration which one or two stretches are sampled and at what interval.
 * Settings are read and checked first, then SamplingPlanOf works from its arguments alone, so
 * equal durations under equal settings give equal plans.
 */
#include "audiovideo/SamplingPlan.h"

#include "audiovideo/AVcodec.h"
#include "foundation/LibGenNumeric.h"
#include "foundation/Logs.h"
#include "settings/Settings.h"

#include <algorithm>
#include <atomic>

namespace {
constexpr QLatin1String kSourceUnit("AVcodec");
} // namespace

TVideoSampling ReadVideoSampling()
{
    TVideoSampling s;
    s.S0ND = int32_t(settings::S0ND.load());
    s.S1ND = int32_t(settings::S1ND.load());
    s.S1B = int32_t(settings::S1B.load());
    s.SPL = int32_t(settings::SPL.load());
    // One warning each time the settings go out of range, not one per video read with them.
    static std::atomic<bool> warned{false};
    // Returning to valid settings rearms the warning, so a later bad change is logged again. The
    // exchange below lets one of several concurrent callers write it.
    if (s.SPL >= 1 && s.S0ND >= s.SPL && s.S1ND >= s.SPL) {
        if (warned.load(std::memory_order_relaxed)) warned = false;
        return s;
    }
    if (!warned.exchange(true))
        LogWrite(kSourceUnit, __LINE__, "ReadVideoSampling",
                 QStringLiteral("Video sampling settings out of range: defaults used"), llWarning,
                 QStringLiteral("S0ND=%1 S1ND=%2 S1B=%3 SPL=%4").arg(s.S0ND).arg(s.S1ND).arg(s.S1B).arg(s.SPL), -1);
    return TVideoSampling{};
}

TSamplingPlan SamplingPlanOf(int32_t d, const TVideoSampling& sampling)
{
    TSamplingPlan plan;
    int32_t skipped;
    if (d <= 10000)
        skipped = 0;
    else if (d >= 600000)
        skipped = 30000;
    else
        skipped = int32_t(Polynomial3(float(d - 10000), -2.9214283e-13f, 2.585464e-7f, 0.0f, 0.0f));

    // One window runs to the end when both do not fit. With the defaults, 200000 ms skips about
    // 7300, and 7300 + 105000 + 115000 exceeds 200000.
    if (int64_t(skipped) + sampling.S0ND + sampling.S1ND > d) {
        plan.start0 = skipped;
        plan.length0 = d - skipped;
    } else {
        const int32_t t = int32_t(CurveValue(float(d), float(sampling.S1B), 3e11f, 0.0f, 0.0f));
        // The min keeps window 1 inside the video, the max keeps it from overlapping window 0.
        plan.start1 = std::max(std::min(t, d) - sampling.S1ND, skipped + sampling.S0ND);
        plan.length1 = sampling.S1ND;
        // Centres window 0 in the room before window 1: skipped 30000 and start1 500000 leave
        // 365000 spare, so it starts at 212500.
        plan.start0 = skipped + ((plan.start1 - skipped - sampling.S0ND) >> 1);
        plan.length0 = sampling.S0ND;
    }

    int32_t interval;
    if (d <= 10000)
        interval = 1000;
    else if (d <= 180000)
        interval = int32_t(Polynomial3(float(d - 10000), -8.141664e-13f, 2.0761246e-7f, 0.0f, 1000.0f));
    else
        interval = 3000;
    plan.interval0 = plan.interval1 = interval;
    plan.longVideo = d > 120000;
    return plan;
}

void TAVcodec::GetSamplingPlan(TSamplingPlan& plan, int32_t duration)
{
    plan = SamplingPlanOf(duration, ReadVideoSampling());
}
