#pragma once
// A search whose video pool is the real one over made-up videos: each video's frames are drawn
// from a seeded film along its own sampling plan, so copies, trims and speed changes of one
// film share frame signatures at the times where they show the same picture.
#include "../../foundation/LiveLog.h"
#include "audiovideo/pools/ScanFileVideo.h"
#include "support/MediaPoolRig.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

// The picture a film shows in a given second.
inline uint32_t FilmFrame(uint64_t seed, int64_t second)
{
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + uint64_t(second) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t(z ^ (z >> 31));
}

// A stretch of a video's own time, [From, To) in ms, that shows another film.
struct TPart {
    uint64_t Seed;
    int64_t From;
    int64_t To;
};

// One video of a film: what it shows at its own time t (ms) is the film's picture at
// (t - Delay) * Speed, stored at time t + Misplace; window 1 and parts may show other films.
// The film changes its picture every second, or every Hold ms from HoldFrom on.
struct TFilm {
    uint64_t Seed = 1;
    uint32_t Duration = 60000;
    int32_t Rate = 25000;
    int64_t Delay = 0;
    double Speed = 1.0;
    uint32_t Flip = 0;       // bits flipped in every signature
    int64_t Misplace = 0;    // frames stored away from the times the plan samples
    uint64_t Seed1 = 0;      // not 0: window 1 shows this film
    int32_t Step = 1000;     // sampling step, ms
    std::vector<TPart> Parts{};
    int64_t Hold = 1000;     // from HoldFrom on, each picture is shown this long, ms
    int64_t HoldFrom = 0;
};

inline TSamplingPlan PlanOf(uint32_t duration) { return SamplingPlanOf(int32_t(duration), TVideoSampling{}); }

// Fills the item's frames as the decoding would have, and its duration and frame rate.
inline void Shoot(TScanItem* item, const TFilm& film)
{
    TScanItem::AllocHashes(item);
    auto* h = static_cast<TVideoFrameHashes*>(item->Hashes);
    item->Duration = film.Duration;
    item->Rate = film.Rate;
    const TSamplingPlan plan = PlanOf(film.Duration);
    const int32_t starts[2] = {plan.start0, plan.start1};
    const int32_t lengths[2] = {plan.length0, plan.length1};
    for (int w = 0; w < 2; ++w) {
        const uint64_t seed = w == 1 && film.Seed1 ? film.Seed1 : film.Seed;
        for (int64_t t = starts[w]; t < int64_t(starts[w]) + lengths[w]; t += film.Step) {
            const int64_t shown = int64_t(double(t - film.Delay) * film.Speed);
            uint64_t from = seed;
            for (const TPart& part : film.Parts)
                if (t >= part.From && t < part.To) from = part.Seed;
            h->Frames[w][uint32_t(t + film.Misplace)] = FilmFrame(from, (t >= film.HoldFrom ? shown / film.Hold * film.Hold : shown) / 1000) ^ film.Flip;
        }
    }
}

// Builds the comparison lookups as the grouping does, with the given bucket-key mask.
inline void Prepare(TScanItem* item, uint32_t keyMask = 0)
{
    TScanItem::BuildVideoLookups(static_cast<TVideoFrameHashes*>(item->Hashes), 0x00FFFFFF, keyMask, item->Duration);
}

inline TSearchCriteria VideoCriteria(int32_t level)
{
    TSearchCriteria c = RigCriteria(smMediaSimilarContent);
    c.bVideos = 1;
    c.Sensibility = level;
    return c;
}

class TVideoPoolRig : public TMediaPoolRig<TScanFileVideo, 2> {
public:
    explicit TVideoPoolRig(const TSearchCriteria& criteria, bool speedSwitch = false, int32_t workers = 2,
                           const TScanServices& services = {})
        : TMediaPoolRig(criteria, speedSwitch, workers, services)
    {
        Pool().Devices[0]->ThreadLimit = workers;
    }

    // A video named v<count>.mp4; with a film, one already analysed.
    TScanItem* Add(const TFilm* film = nullptr)
    {
        TScanItem* item = AddNumbered(QStringLiteral("/vid"), QStringLiteral("v%1.mp4"), 1000000);
        if (film) Shoot(item, *film);
        return item;
    }
};

// The workers' content step: the frames of each item from a table filled beforehand.
class TFilmTable {
public:
    void Set(const TScanItem* item, const TFilm& film)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mTable[item] = film;
    }
    TVideoItemStep Step()
    {
        return [this](TScanFileVideoTh&, TScanItem* item) {
            TFilm film;
            {
                std::lock_guard<std::mutex> guard(mLock);
                auto it = mTable.find(item);
                if (it == mTable.end()) return;
                film = it->second;
            }
            Shoot(item, film);
        };
    }

private:
    std::mutex mLock;
    std::map<const TScanItem*, TFilm> mTable;
};
