// Generated films, encoded by the system's FFmpeg, decoded as the video worker decodes them and
// compared as the video pool compares a pair: copies of a film are similar, other films are not.
#include "VideoPoolRig.h"

#include "audiovideo/AVcodec.h"
#include "audiovideo/VideoCompare.h"
#include "startup/Settings.h"
#include "support/AvEncode.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 128; // 16:9
constexpr int kHeight = 72;
constexpr int kFilmRate = 24;
// Textures are therefore 216 x 160, and a picture may start anywhere from 0 to 88 in both
// directions.
constexpr int kPan = 88; // the room a scene's texture leaves for panning, px

// The finishing step of SplitMix64: a pure function, so a seed yields the same film in every run.
// Zero stays zero, and the constructor adds 1 before mixing its state.
uint64_t Mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A film of seeded scenes of 2.5 to 6.5 s; each scene is a cloudy texture, coarse and fine,
// panned at its own slow speed, as a camera moves over a subject.
class TFilmPictures {
public:
    // Lays scenes end to end until they cover the given frames; the last may run past them. At
    // least one frame is needed, or there is no scene for Draw to find.
    TFilmPictures(uint32_t seed, int frames)
    {
        uint64_t state = Mix(seed * 0x9E3779B97F4A7C15ull + 1);
        for (int first = 0; first < frames;) {
            TScene scene;
            scene.First = first;
            state = Mix(state + 1);
            // Speeds run from -4 to 4. The remainder by 9, then the quotients by 9 and 81, take
            // different parts of one state for the two speeds and the length.
            scene.Dx = int(state % 9) - 4;
            scene.Dy = int(state / 9 % 9) - 4;
            scene.Texture = Texture(state);
            mScenes.push_back(std::move(scene));
            // 60 to 156 frames, which at 24 a second is 2.5 to 6.5 s.
            first += 60 + int(state / 81 % 97);
        }
    }

    // Frame n of the film, kWidth x kHeight luma, rows top first.
    void Draw(int n, uint8_t* out) const
    {
        // Finds the first scene that starts after n; the one before it holds n. With scenes at 0,
        // 60 and 150, frame 60 finds 150 and steps back to 60. The first scene starts at 0, so for
        // n >= 0 there is one to step back to.
        const auto at = std::upper_bound(mScenes.begin(), mScenes.end(), n,
                                         [](int frame, const TScene& s) { return frame < s.First; });
        const TScene& s = *(at - 1);
        const int k = n - s.First; // eighths of a pixel a frame
        // The pan starts in the middle, at 44, and stops at the edge: at speed 4 it reaches 88
        // after 88 frames and rests there. Without the clamp a long scene would read outside its
        // texture.
        const int x0 = std::clamp(kPan / 2 + k * s.Dx / 8, 0, kPan);
        const int y0 = std::clamp(kPan / 2 + k * s.Dy / 8, 0, kPan);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(out + size_t(y) * kWidth, &s.Texture[size_t(y0 + y) * (kWidth + kPan) + size_t(x0)], kWidth);
    }

private:
    struct TScene {
        int First = 0;
        int Dx = 0;
        int Dy = 0;
        std::vector<uint8_t> Texture;
    };

    // Value noise: lattices of 32 and 8 px, bilinear between their seeded points.
    static std::vector<uint8_t> Texture(uint64_t seed)
    {
        const int w = kWidth + kPan, h = kHeight + kPan;
        const auto noise = [seed](int cell, int x, int y, uint64_t salt) {
            const auto point = [&](int i, int j) {
                // Lattice points are computed when asked for, not stored, so the neighbours i + 1
                // and j + 1 need no bounds check. The salt gives the coarse and the fine lattice
                // different values.
                return double(Mix(seed ^ salt ^ (uint64_t(i) << 20) ^ uint64_t(j)) % 1000) / 1000.0;
            };
            // For x = 40 and a cell of 32, i is 1 and fx is 0.25: a quarter of the way from point
            // 1 to point 2.
            const int i = x / cell, j = y / cell;
            const double fx = double(x % cell) / cell, fy = double(y % cell) / cell;
            const double top = point(i, j) * (1 - fx) + point(i + 1, j) * fx;
            const double bottom = point(i, j + 1) * (1 - fx) + point(i + 1, j + 1) * fx;
            return top * (1 - fy) + bottom * fy;
        };
        // Both noises stay below 1, so the values lie between 30 and 230 and fit a byte.
        std::vector<uint8_t> t(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                t[size_t(y) * w + x] = uint8_t(30 + 160 * noise(32, x, y, 1) + 40 * noise(8, x, y, 2));
        return t;
    }

    std::vector<TScene> mScenes;
};

// How a file is made from a film.
struct TCopy {
    // Also the key under which Decoded keeps the result, so two recipes with one name would share
    // a single file.
    const char* Name;
    AVCodecID Codec = AV_CODEC_ID_MPEG4;
    AVPixelFormat Format = AV_PIX_FMT_YUV420P;
    const char* Container = "mp4";
    int Rate = kFilmRate;
    int Width = kWidth;
    int Height = kHeight;
    double Cut = 0; // share of the film cut from its start
    uint32_t OtherSeed = 0; // not 0: another film
};

const TCopy kSource{"source"};
// Fields left out keep the source's values, so an entry shows just what sets the copy apart. The
// letterboxed one is 128 x 96, which leaves bars of 12 rows.
const TCopy kCopies[] = {
    {"mjpeg", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, "avi"},
    {"ffv1", AV_CODEC_ID_FFV1, AV_PIX_FMT_YUV420P, "matroska"},
    {"h264", AV_CODEC_ID_H264},
    {.Name = "halved", .Width = kWidth / 2, .Height = kHeight / 2},
    {.Name = "letterboxed to 4:3", .Height = kWidth * 3 / 4},
    {.Name = "25 fps", .Rate = 25},
    {.Name = "trimmed by 5 %", .Cut = 0.05},
};
const TCopy kTrimmed15{.Name = "trimmed by 15 %", .Cut = 0.15};
const TCopy kOtherFilms[] = {{.Name = "seed 2", .OtherSeed = 2}, {.Name = "seed 3", .OtherSeed = 3}};

// What the decoding gave for one file.
struct TDecodedVideo {
    // Stays -1 when the file could not be written; Item expects 0.
    int32_t Result = -1;
    TVideoProperties Properties;
    TFrameWindow Windows[2];
};

// Every file is made and decoded once per run, in one temporary folder.
const TDecodedVideo& Decoded(int seconds, const TCopy& copy)
{
    static TTestDir dir;
    // References into a std::map survive later insertions, so a caller may hold one result while
    // further files are decoded.
    static std::map<std::pair<int, std::string>, TDecodedVideo> done;
    const auto key = std::make_pair(seconds, std::string(copy.Name));
    if (const auto found = done.find(key); found != done.end()) return found->second;

    const int filmFrames = seconds * kFilmRate;
    static std::map<std::pair<int, uint32_t>, TFilmPictures> films; // their textures take a while
    // Seed 1 is the source's film; another film must use a different one.
    const uint32_t seed = copy.OtherSeed ? copy.OtherSeed : 1;
    // try_emplace builds the film only for a new key, so copies of one film and length share its
    // textures.
    const TFilmPictures& film = films.try_emplace({seconds, seed}, seed, filmFrames).first->second;
    // For 40 s, a cut of 0.05 drops the first 48 of 960 frames.
    const int first = int(filmFrames * copy.Cut);
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight);
    avencode::TVideoRecipe recipe;
    recipe.Codec = copy.Codec;
    recipe.Format = copy.Format;
    recipe.Container = copy.Container;
    recipe.Width = copy.Width;
    recipe.Height = copy.Height;
    recipe.Rate = {copy.Rate, 1};
    // The rate does not change the count: at 25 fps the same 960 frames last 38.4 s instead of 40,
    // a slightly faster film with no frame repeated.
    recipe.Frames = filmFrames - first;
    // Two seconds at either rate: 48 frames at 24 fps, 50 at 25.
    recipe.Gop = 2 * copy.Rate;
    recipe.Draw = [&](uint8_t* luma, int stride, int n) {
        // n counts from the start of the file, so the cut is added to find the film's frame.
        film.Draw(first + n, picture.data());
        const int bar = (copy.Height - kHeight) / 2; // black bars of a letter-boxed copy
        for (int y = 0; y < copy.Height; ++y)
            for (int x = 0; x < copy.Width; ++x) {
                uint8_t& v = luma[y * stride + x];
                // This case comes first because the bar height is negative for the halved copy.
                // Each pixel is the mean of a 2 x 2 block, with 2 added to round to nearest.
                if (copy.Width == kWidth / 2) {
                    const uint8_t* p = &picture[size_t(2 * y) * kWidth + size_t(2 * x)];
                    v = uint8_t((p[0] + p[1] + p[kWidth] + p[kWidth + 1] + 2) / 4);
                } else if (y < bar || y >= bar + kHeight) {
                    // Black in limited-range luma.
                    v = 16;
                } else {
                    v = picture[size_t(y - bar) * kWidth + size_t(x)];
                }
            }
    };
    // The number is taken before the result is inserted below, so each new file gets a name not
    // used before.
    const QString path = dir.File(QStringLiteral("%1-%2").arg(seconds).arg(done.size()));
    // The entry exists before the encoding starts, so a failure is remembered too and not tried
    // again.
    TDecodedVideo& out = done[key];
    if (!avencode::WriteVideo(path, recipe)) return out;
    TAVcodec codec(true, nullptr, nullptr);
    out.Result = codec.ProcessVideo(path, QStringLiteral("item"), out.Windows, out.Properties, false, false);
    return out;
}

// The parameter is the film's length in seconds. Each test has its own rig and items, while the
// decoded files are shared by the whole run.
class GeneratedVideos : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        settings::SetDefaultSettings(true);
        settings::ThumbMethodVideo_F = 0;
        ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    }
    // The settings are global, so the defaults are put back for the tests that follow.
    void TearDown() override { settings::SetDefaultSettings(true); }

    // A scan item of the file, analysed as the video worker analyses it.
    TScanItem* Item(const TCopy& copy)
    {
        const TDecodedVideo& d = Decoded(GetParam(), copy);
        // A failed decoding is reported but does not stop here: a fatal assertion needs a function
        // that returns void.
        EXPECT_EQ(d.Result, 0) << copy.Name;
        TScanItem* item = Rig.Add();
        // The hashes must be allocated before the frame windows can be copied into them. The
        // cached windows are only read, so a file can serve several items.
        TScanItem::AllocHashes(item);
        auto* h = static_cast<TVideoFrameHashes*>(item->Hashes);
        h->Frames[0] = d.Windows[0];
        h->Frames[1] = d.Windows[1];
        item->Duration = uint32_t(d.Properties.Duration);
        item->Rate = d.Properties.FrameRate;
        item->Width = int16_t(d.Properties.Width);
        item->Height = int16_t(d.Properties.Height);
        // Comes last, when the windows, duration, rate and size are all in the item.
        Prepare(item);
        return item;
    }

    // The pool's pair test at a level, both ways round.
    static bool Candidate(const TScanItem* a, const TScanItem* b, int32_t level)
    {
        const TVideoSensitivityLevel& row = VideoSensitivityLevel(level);
        const bool ab = TVideoComparison::IsPairCandidate(a, b, row.MinSizeRatio, row.MinDurationRatio);
        // Size and duration ratios must not depend on which item comes first.
        EXPECT_EQ(TVideoComparison::IsPairCandidate(b, a, row.MinSizeRatio, row.MinDurationRatio), ab);
        return ab;
    }
    static bool Similar(const TScanItem* a, const TScanItem* b, int32_t level)
    {
        TTimeCoherence record(ReadVideoSampling(), VideoSensitivityLevel(level));
        // Frames are compared only for pairs that pass the ratio test, so a false result may come
        // from either stage. One record serves both directions.
        const bool ab = Candidate(a, b, level) && TVideoComparison::CompareFrameHashes(record, a, b, level);
        const bool ba = Candidate(b, a, level) && TVideoComparison::CompareFrameHashes(record, b, a, level);
        EXPECT_EQ(ab, ba) << "the order of the pair";
        return ab;
    }

    TVideoPoolRig Rig{VideoCriteria(3)};
};

TEST_P(GeneratedVideos, EachCopyIsSimilarToItsSourceAtLevelThree)
{
    const TScanItem* source = Item(kSource);
    // Without frames in the source, the comparisons below would say nothing about the films.
    ASSERT_FALSE(static_cast<TVideoFrameHashes*>(source->Hashes)->Frames[0].empty());
    for (const TCopy& copy : kCopies) EXPECT_TRUE(Similar(source, Item(copy), 3)) << copy.Name;
}

TEST_P(GeneratedVideos, OtherFilmsAreNotSimilarAtLevelZero)
{
    const TScanItem* source = Item(kSource);
    std::vector<const TScanItem*> others;
    for (const TCopy& other : kOtherFilms) {
        others.push_back(Item(other));
        EXPECT_FALSE(Similar(source, others.back(), 0)) << other.Name;
    }
    // The other two films must differ from each other as well, not just from the source.
    EXPECT_FALSE(Similar(others[0], others[1], 0));
}

TEST_P(GeneratedVideos, TrimmedByFifteenPercentIsSimilarOnlyBelowLevelTwo)
{
    const TScanItem* source = Item(kSource);
    const TScanItem* trimmed = Item(kTrimmed15);
    EXPECT_TRUE(Similar(source, trimmed, 0));
    // What remains is about 0.85 of the source's length. These levels refuse the pair on the
    // ratios alone, before any frame is compared, whereas level 0 lets it through and finds the
    // frames similar.
    for (int32_t level = 2; level <= 6; ++level)
        EXPECT_FALSE(Candidate(source, trimmed, level)) << "level " << level << ": the duration ratio";
}

INSTANTIATE_TEST_SUITE_P(Seconds, GeneratedVideos, ::testing::Values(40, 90, 240),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

} // namespace
