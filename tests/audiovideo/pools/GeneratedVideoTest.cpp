// Generated films, encoded by the system's FFmpeg, decoded as the video worker decodes them and
// compared as the video pool compares a pair: copies of a film are similar, other films are not.
#include "VideoPoolRig.h"

#include "audiovideo/AVcodec.h"
#include "audiovideo/pools/VideoCompare.h"
#include "settings/Settings.h"
#include "support/FilmCopies.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace avencode;

// What the decoding gave for one file.
struct TDecodedVideo {
    // Stays -1 when the copy could not be written, so the check for 0 in Item reports that too.
    int32_t Result = -1;
    TVideoProperties Properties;
    TFrameWindow Windows[2];
};

// Every file is made and decoded once per run, in one temporary folder.
const TDecodedVideo& Decoded(int seconds, const TCopy& copy)
{
    static TTestDir dir;
    // The key is length and copy name, so two copies sharing a name would share one result.
    // References into a std::map survive later insertions, so callers may hold several results at
    // once.
    static std::map<std::pair<int, std::string>, TDecodedVideo> done;
    const auto key = std::make_pair(seconds, std::string(copy.Name));
    if (const auto found = done.find(key); found != done.end()) return found->second;

    const int filmFrames = seconds * kFilmRate;
    static std::map<std::pair<int, uint32_t>, TFilmPictures> films; // their textures take a while
    // An OtherSeed of 0 means seed 1, the source's own film, so copies share its pictures and
    // differ only in how they are written.
    const uint32_t seed = copy.OtherSeed ? copy.OtherSeed : 1;
    const TFilmPictures& film = films.try_emplace({seconds, seed}, seed, filmFrames).first->second;
    // Numbered before the entry is added below: the first file for 40 s is 40-0, and the growing
    // count keeps names distinct.
    const QString path = dir.File(QStringLiteral("%1-%2").arg(seconds).arg(done.size()));
    // Entered before the work is done, so a failed write or decode is remembered as well and not
    // tried again.
    TDecodedVideo& out = done[key];
    if (!avencode::WriteFilmCopy(path, film, filmFrames, copy)) return out;
    TAVcodec codec(true, nullptr, nullptr);
    out.Result = codec.ProcessVideo(path, QStringLiteral("item"), out.Windows, out.Properties, false, false);
    return out;
}

class GeneratedVideos : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        settings::SetDefaultSettings(true);
        settings::ThumbMethodVideo_F = 0;
        // A fatal failure in SetUp keeps the test body from running without the libraries.
        ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    }
    void TearDown() override { settings::SetDefaultSettings(true); }

    // A scan item of the file, analysed as the video worker analyses it.
    TScanItem* Item(const TCopy& copy)
    {
        const TDecodedVideo& d = Decoded(GetParam(), copy);
        EXPECT_EQ(d.Result, 0) << copy.Name;
        TScanItem* item = Rig.Add();
        TScanItem::AllocHashes(item);
        auto* h = static_cast<TVideoFrameHashes*>(item->Hashes);
        // Copied, not moved: the decoded result is shared by later tests.
        h->Frames[0] = d.Windows[0];
        h->Frames[1] = d.Windows[1];
        item->Duration = uint32_t(d.Properties.Duration);
        item->Rate = d.Properties.FrameRate;
        item->Width = int16_t(d.Properties.Width);
        item->Height = int16_t(d.Properties.Height);
        Prepare(item);
        return item;
    }

    // The pool's pair test at a level, both ways round.
    static bool Candidate(const TScanItem* a, const TScanItem* b, int32_t level)
    {
        const TVideoSensitivityLevel& row = VideoSensitivityLevel(level);
        const bool ab = TVideoComparison::IsPairCandidate(a, b, row.MinSizeRatio, row.MinDurationRatio);
        EXPECT_EQ(TVideoComparison::IsPairCandidate(b, a, row.MinSizeRatio, row.MinDurationRatio), ab);
        return ab;
    }
    static bool Similar(const TScanItem* a, const TScanItem* b, int32_t level)
    {
        TTimeCoherence record(ReadVideoSampling(), VideoSensitivityLevel(level));
        // Frames are compared only for a pair that passes the size and duration ratios.
        const bool ab = Candidate(a, b, level) && TVideoComparison::CompareFrameHashes(record, a, b, level);
        const bool ba = Candidate(b, a, level) && TVideoComparison::CompareFrameHashes(record, b, a, level);
        EXPECT_EQ(ab, ba) << "the order of the pair";
        return ab;
    }

    // The level passed to Similar or Candidate picks the limits, so tests at other levels can use
    // this rig as well.
    TVideoPoolRig Rig{VideoCriteria(3)};
};

TEST_P(GeneratedVideos, EachCopyIsSimilarToItsSourceAtLevelThree)
{
    const TScanItem* source = Item(kSource);
    // Stops here if nothing was decoded, in place of one failure per copy.
    ASSERT_FALSE(static_cast<TVideoFrameHashes*>(source->Hashes)->Frames[0].empty());
    for (const TCopy& copy : kCopies) EXPECT_TRUE(Similar(source, Item(copy), 3)) << copy.Name;
}

// Level 0 is the loose end of the scale, so a match between different films would show up here
// first.
TEST_P(GeneratedVideos, OtherFilmsAreNotSimilarAtLevelZero)
{
    const TScanItem* source = Item(kSource);
    std::vector<const TScanItem*> others;
    for (const TCopy& other : kOtherFilms) {
        others.push_back(Item(other));
        EXPECT_FALSE(Similar(source, others.back(), 0)) << other.Name;
    }
    EXPECT_FALSE(Similar(others[0], others[1], 0));
}

// Cutting 15 % from 240 s leaves 204 s, a ratio of 0.85, which passes the 0.8 asked at level 0.
// Level 1 is left unchecked.
TEST_P(GeneratedVideos, TrimmedByFifteenPercentIsSimilarOnlyBelowLevelTwo)
{
    const TScanItem* source = Item(kSource);
    const TScanItem* trimmed = Item(kTrimmed15);
    EXPECT_TRUE(Similar(source, trimmed, 0));
    // Asks Candidate alone, so the refusal is shown to come before any frame is compared.
    for (int32_t level = 2; level <= 6; ++level)
        EXPECT_FALSE(Candidate(source, trimmed, level)) << "level " << level << ": the duration ratio";
}

// Each test runs once per length, with a name ending such as 40s.
INSTANTIATE_TEST_SUITE_P(Seconds, GeneratedVideos, ::testing::Values(40, 90, 240),
                         [](const auto& info) { return std::to_string(info.param) + "s"; });

} // namespace
