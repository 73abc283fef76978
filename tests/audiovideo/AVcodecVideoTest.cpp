// The codec object's video path on videos that the system's FFmpeg encoders make in the test,
// and the refinement of a sampled window on window maps alone.
#include "audiovideo/AVcodec.h"

#include "AVcodecFixtures.h"
#include "audiovideo/SamplingPlan.h"
#include "foundation/BitmapEx.h"
#include "metadata/MediaInfo.h"
#include "settings/Settings.h"
#include "support/AvEncode.h"
#include "support/TempDir.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

namespace {

using avencode::TVideoRecipe;
using avencode::WriteVideo;

// ---- refinement over window maps ----

std::string Describe(const TSampleRequest& r)
{
    // The request in interval form for failure messages, with the end excluded and the step before
    // the fine step: "[6000, 21500) every 1000/1000".
    return "[" + std::to_string(r.start) + ", " + std::to_string(r.end) + ") every " + std::to_string(r.step) + "/" +
           std::to_string(r.fineStep) + (r.seekPerSample ? " seek" : "") + (r.acceptEarlyFrames ? " early" : "");
}

TFrameWindow MapOf(std::initializer_list<uint32_t> times)
{
    // Each time gets the same filler signature, because these tests compare times only. A time
    // listed twice would stay a single entry.
    TFrameWindow map;
    for (uint32_t t : times) map.emplace(t, 0x0F0F0F0Fu);
    return map;
}

// n times from `from`, `gap` apart.
TFrameWindow Regular(uint32_t from, uint32_t gap, int n)
{
    // n times make n - 1 gaps: Regular(0, 5000, 19) runs from 0 to 90000 with 18 gaps.
    TFrameWindow map;
    for (int i = 0; i < n; ++i) map.emplace(from + uint32_t(i) * gap, 0x0F0F0F0Fu);
    return map;
}

TFrameWindow Joined(TFrameWindow a, const TFrameWindow& b)
{
    // The first map is taken by value, so the caller's own stays as it was. Where both maps hold a
    // time, insert keeps the entry of the first.
    a.insert(b.begin(), b.end());
    return a;
}

TEST(VideoRefinement, GapStatisticsTakeTheSmallestOfEquallyFrequentGaps)
{
    // Times 0, 2000, 3000, 5000, 6000 have the gaps 2000, 1000, 2000, 1000: two of each, so 1000
    // is reported with count 2. In the last case the gaps are 0x80000000 and 0x70000000, once
    // each; read as signed numbers, those times would sort differently.
    const struct {
        const char* Name;
        TFrameWindow Map;
        int32_t Result;
        uint32_t Gap;
        int32_t Count;
    } cases[] = {
        {"empty: outputs untouched", {}, 1, 77, 77},
        {"one signature: no gap", MapOf({5000}), 0, 0, 0},
        {"one gap", MapOf({0, 4000}), 0, 4000, 1},
        {"a tie goes to the smaller", MapOf({0, 2000, 3000, 5000, 6000}), 0, 1000, 2},
        {"the longest run wins", MapOf({0, 3000, 6000, 7000, 10000}), 0, 3000, 3},
        {"unsigned time order", MapOf({0x10, 0x80000010u, 0xF0000010u}), 0, 0x70000000u, 1},
    };
    for (const auto& c : cases) {
        // Both outputs start at 77 to tell "not written" from "written as 0": the empty map
        // returns 1 and leaves them, while a lone signature returns 0 and sets both to 0.
        uint32_t gap = 77;
        int32_t count = 77;
        EXPECT_EQ(GetGapStatistics(c.Map, gap, count), c.Result) << c.Name;
        EXPECT_EQ(gap, c.Gap) << c.Name;
        EXPECT_EQ(count, c.Count) << c.Name;
    }
}

TEST(VideoRefinement, DenseResamplingOrGapFilling)
{
    // Twenty signatures in 105 s are about 11 a minute, below the limit of 14, and their usual gap
    // of 5000 is wider than the 3000 ms step: both are needed for the window to be read again.
    const TFrameWindow fiveSecondGaps = Joined(Regular(0, 5000, 19), MapOf({92000})); // 18 of 19 gaps 5000
    // Also twenty signatures, but the usual gap equals the 3000 ms step, so only the gap from
    // 54000 to 74000 is worth a request.
    const TFrameWindow threeSecondGaps = Joined(Regular(0, 3000, 19), MapOf({74000}));  // one gap of 20000
    const TFrameWindow bigGap = MapOf({0, 3000, 6000, 40000});
    // One map and window with the requests it must cause, in order. An empty Expected means that
    // the window is left as it is.
    struct TCase {
        const char* Name;
        TFrameWindow Map;
        uint32_t Length;
        AVCodecID Codec;
        int32_t Width, Height;
        std::vector<TSampleRequest> Expected; // in ms: the time base is 1/1000
    };
    // A gap is filled from its first signature, for half of what remains after one 3000 ms step:
    // 34000 gives (34000 - 3000) / 2 = 15500, so 6000 to 21500. At 1920 x 1080 the share is 0.35,
    // and 31000 * 0.35 is cut to 10849, so the end is 16849. The size also decides whether a gap
    // counts at all: 10500 ms is left alone at 1920 x 1080 and filled at 1919 x 1080.
    const TCase cases[] = {
        {"fewer than one signature a minute", MapOf({1000}), 105000, AV_CODEC_ID_MJPEG, 640, 480, {}},
        {"regular gaps of 5 s over 20 signatures: the whole window again",
         fiveSecondGaps, 105000, AV_CODEC_ID_MJPEG, 640, 480, {{false, false, 1000, 106000, 1000, 1000}}},
        {"regular gaps of 3 s: only the large gap is filled",
         threeSecondGaps, 105000, AV_CODEC_ID_MJPEG, 640, 480, {{false, false, 54000, 62500, 1000, 1000}}},
        {"more than 14 a minute is never dense", Joined(Regular(0, 3500, 15), MapOf({61000})), 64000,
         AV_CODEC_ID_MJPEG, 640, 480, {{false, false, 49000, 53500, 1000, 1000}}},
        {"the same at 13 a minute is dense", Joined(Regular(0, 3500, 15), MapOf({61000})), 70000,
         AV_CODEC_ID_MJPEG, 640, 480, {{false, false, 1000, 71000, 1000, 1000}}},
        {"a gap of 34 s", bigGap, 60000, AV_CODEC_ID_MJPEG, 640, 480, {{false, false, 6000, 21500, 1000, 1000}}},
        {"H.264 starts 100 ms early", bigGap, 60000, AV_CODEC_ID_H264, 640, 480,
         {{false, false, 5900, 21400, 1000, 1000}}},
        {"MPEG-4 Part 2 starts 100 ms early", bigGap, 60000, AV_CODEC_ID_MPEG4, 640, 480,
         {{false, false, 5900, 21400, 1000, 1000}}},
        {"1920 x 1080 fills a shorter part of the gap", bigGap, 60000, AV_CODEC_ID_MJPEG, 1920, 1080,
         {{false, false, 6000, 16849, 1000, 1000}}},
        {"1920 x 1080 leaves a gap under 11 s", MapOf({0, 3000, 6000, 16500}), 60000, AV_CODEC_ID_MJPEG, 1920, 1080, {}},
        {"one pixel less fills a gap of 10 s", MapOf({0, 3000, 6000, 16500}), 60000, AV_CODEC_ID_MJPEG, 1919, 1080,
         {{false, false, 6000, 9750, 1000, 1000}}},
        {"a lone signature: the whole window again", MapOf({20000}), 30000, AV_CODEC_ID_MJPEG, 640, 480,
         {{false, false, 1000, 31000, 1000, 1000}}},
    };
    for (const TCase& c : cases) {
        // Work on a copy, since the sampler adds to the map and the case table is const.
        TFrameWindow map = c.Map;
        // The window starts at 1000 and not at 0, which tells the two kinds of request apart:
        // reading it all again starts at 1000, filling a gap starts at the time of a signature.
        const TWindowRefinement window{0, c.Length, 3000, 1000, 1000, 1000 + c.Length, {1, 1000}, c.Codec, c.Width, c.Height};
        std::vector<TSampleRequest> requests;
        // Like the decoder, each request adds signatures to the map the refinement reads.
        const int32_t r = RefineVideoWindow(map, window, nullptr, [&](const TSampleRequest& request) {
            requests.push_back(request);
            // The added times may leave a gap that is still large: 54000 to 62500 adds times up to
            // 62000, and the 12000 ms from there to 74000 must not cause a second request.
            for (int64_t t = request.start; t < request.end; t += request.step) map.emplace(uint32_t(t), 0x0F0F0F0Fu);
            return 0;
        });
        EXPECT_EQ(r, 0) << c.Name;
        // The counts have to agree before the loop below indexes Expected.
        ASSERT_EQ(requests.size(), c.Expected.size()) << c.Name;
        for (size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(requests[i], c.Expected[i]) << c.Name << ": " << Describe(requests[i]);
    }
}

TEST(VideoRefinement, GapsInTimeBaseUnitsStopsAndFailures)
{
    // The gaps are 3000, 3000, 34000 and 20000. With the limit of 10000 passed below, the last two
    // are filled.
    const TFrameWindow map = MapOf({0, 3000, 6000, 40000, 60000});
    // A 1/12800 time base: 6 s is 76800 units, 100 ms 1280, 15.5 s 198400.
    const TWindowRefinement window{1, 60000, 3000, 1000, 0, 768000, {1, 12800}, AV_CODEC_ID_H264, 320, 240};
    std::vector<TSampleRequest> requests;
    int32_t answer = 0;
    // The sampler reads answer at the time of the call, so changing that variable turns the same
    // sampler from succeeding to failing. It leaves the map alone.
    const TSampler sampler = [&](const TSampleRequest& request) {
        requests.push_back(request);
        return answer;
    };
    EXPECT_EQ(ProcessVideoPass(map, window, 10000, 0.5f, nullptr, sampler), 0);
    ASSERT_EQ(requests.size(), 2u);
    // 6000 ms is 76800 units, less 1280 for the early start of H.264: 75520. The length is (34000
    // - 3000) * 0.5 = 15500 ms, or 198400 units.
    EXPECT_EQ(requests[0], (TSampleRequest{false, false, 75520, 75520 + 198400, 12800, 12800}));
    // 40000 ms is 512000 units, less 1280: 510720. The length is (20000 - 3000) * 0.5 = 8500 ms,
    // or 108800 units.
    EXPECT_EQ(requests[1], (TSampleRequest{false, false, 510720, 510720 + 108800, 12800, 12800}));

    requests.clear();
    answer = -4;
    // The sampler's own code is handed back, and the second gap is not requested any more.
    EXPECT_EQ(ProcessVideoPass(map, window, 10000, 0.5f, nullptr, sampler), -4) << "a failed thumbnail ends the pass";
    EXPECT_EQ(requests.size(), 1u);

    requests.clear();
    // The flag is up before the call, so the pass returns 1 without a request. The sampler would
    // still answer -4, which shows that it was not asked.
    const std::atomic<uint8_t> stop{1};
    EXPECT_EQ(ProcessVideoPass(map, window, 10000, 0.5f, &stop, sampler), 1);
    EXPECT_TRUE(requests.empty());
}

// ---- decoding generated videos ----

// What one video gave: the result, its properties and its two window maps.
struct TDecoded {
    // Holds -1 until Decode stores what ProcessVideo returned.
    int32_t Result = -1;
    TVideoProperties Properties;
    TFrameWindow Windows[2];
};

std::vector<uint32_t> TimesOf(const TFrameWindow& map)
{
    // The order of the map is kept, so the expected lists below have to be written in ascending
    // time.
    std::vector<uint32_t> out;
    for (const auto& [time, signature] : map) out.push_back(time);
    return out;
}

// Gives each test default settings, bound libraries and a directory for its files. Settings and
// media-information readers are shared by the whole process, so TearDown puts them back; otherwise
// one test's choices would reach the next.
class AVcodecVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The defaults come first, as setting them later would undo the thumbnail method chosen on
        // the next line.
        settings::SetDefaultSettings(true);
        settings::ThumbMethodVideo_F = 0; // the cases that look at thumbnails ask for them
        ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    }
    void TearDown() override
    {
        SetMediaInfoReaders(nullptr);
        settings::SetDefaultSettings(true);
    }

    QString Video(const QString& name, const TVideoRecipe& recipe)
    {
        const QString path = Dir.File(name);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
        // compile in a function that returns one. The path comes back even when writing failed.
        EXPECT_TRUE(WriteVideo(path, recipe));
        return path;
    }
    QString Write(const QString& name, const QByteArray& bytes)
    {
        // The local QFile closes when the function returns, so the bytes are flushed before a
        // codec object opens the path.
        QFile file(Dir.File(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    QByteArray Read(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
    TDecoded Decode(TAVcodec& codec, const QString& path, bool informationOnly = false, bool thumbnailOnly = false)
    {
        // Each call starts with empty windows, so the signatures of one call cannot hide those of
        // the next. A test that needs signatures known beforehand calls ProcessVideo itself.
        TDecoded out;
        out.Result = codec.ProcessVideo(path, QStringLiteral("item"), out.Windows, out.Properties, informationOnly,
                                        thumbnailOnly);
        return out;
    }

    TTestDir Dir;
};

TEST_F(AVcodecVideo, FiveSecondsAtTwentyFiveFramesEachCodec)
{
    const struct {
        const char* Name;
        AVCodecID Codec;
        AVPixelFormat Format;
        const char* Container;
    } cases[] = {
        {"mpeg4.mp4", AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P, "mp4"},
        {"mjpeg.avi", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, "avi"},
        {"ffv1.mkv", AV_CODEC_ID_FFV1, AV_PIX_FMT_YUV420P, "matroska"},
        {"h264.mp4", AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, "mp4"},
    };
    // One codec object takes all four files in turn, so anything it wrongly kept from one would
    // show in the next.
    TAVcodec codec(true, nullptr, nullptr);
    for (const auto& c : cases) {
        TVideoRecipe recipe;
        recipe.Codec = c.Codec;
        recipe.Format = c.Format;
        recipe.Container = c.Container;
        const TDecoded d = Decode(codec, Video(QLatin1String(c.Name), recipe));
        EXPECT_EQ(d.Result, 0) << c.Name;
        // The rate is in thousandths of a frame per second: 25 becomes 25000, and 30000/1001
        // further down becomes 29970.
        EXPECT_EQ(d.Properties.FrameRate, 25000) << c.Name;
        EXPECT_EQ(d.Properties.Width, 48) << c.Name;
        EXPECT_EQ(d.Properties.Height, 32) << c.Name;
        EXPECT_EQ(d.Properties.Codec, c.Codec) << c.Name;
        EXPECT_EQ(d.Properties.Duration, 5000) << c.Name;
        EXPECT_EQ(d.Properties.Rotation, 0) << c.Name;
        // One window [0, 5000) read from one seek, a frame every second; the last frame at
        // 4960 ms never reaches the end, and the gaps are too small to fill.
        EXPECT_EQ(TimesOf(d.Windows[0]), (std::vector<uint32_t>{0, 1000, 2000, 3000, 4000})) << c.Name;
        EXPECT_TRUE(d.Windows[1].empty()) << c.Name;
    }
}

TEST_F(AVcodecVideo, TenMinutesSeekEachTargetInBothWindows)
{
    TVideoRecipe recipe;
    recipe.Rate = {1, 1};
    // At one frame a second this is 600 s, long enough for two separate windows.
    recipe.Frames = 600;
    recipe.Gop = 5; // a key frame every 5 s: where the seeks can land
    recipe.Width = 32;
    recipe.Height = 24;
    TAVcodec codec(true, nullptr, nullptr);
    const TDecoded d = Decode(codec, Video(QStringLiteral("ten.mp4"), recipe));
    ASSERT_EQ(d.Result, 0);
    EXPECT_EQ(d.Properties.Duration, 600000);
    EXPECT_EQ(d.Properties.FrameRate, 1000);
    // Windows [177727, 282727) and [430454, 545454), every 3000 ms. Each target is reached by
    // its own seek, which lands on the next key frame: the first pass gives the key frames up
    // to the first one past the window's end. Found at regular gaps of 5 s, they make the
    // window be read again at the fine step from its start to its end.
    const auto expected = [](uint32_t from, uint32_t to, uint32_t pastTheEnd) {
        std::vector<uint32_t> times;
        for (uint32_t t = from; t <= to; t += 1000) times.push_back(t);
        times.push_back(pastTheEnd);
        return times;
    };
    // 180000 is the first key frame after the start at 177727, and 283000 the first frame past the
    // end at 282727. The entry at 285000 is the key frame that the first pass took beyond the end;
    // the second reading adds to the map and removes nothing.
    EXPECT_EQ(TimesOf(d.Windows[0]), expected(180000, 283000, 285000));
    // The same for the second window: the first key frame after 430454 is at 435000, the first
    // frame past 545454 at 546000, and the first pass left 550000.
    EXPECT_EQ(TimesOf(d.Windows[1]), expected(435000, 546000, 550000));
}

TEST_F(AVcodecVideo, InformationOnlyAddsNoSignature)
{
    const struct {
        const char* Name;
        const char* Container;
        int Channels;
        bool BitRate; // the container tells it
    } cases[] = {{"info.mp4", "mp4", 0, true}, {"sound first.mkv", "matroska", 2, false}};
    TAVcodec codec(true, nullptr, nullptr);
    for (const auto& c : cases) {
        TVideoRecipe recipe;
        // Sixty frames of 1001/30000 s last 2.002 s, hence the duration of 2002 ms below.
        recipe.Rate = {30000, 1001};
        recipe.Frames = 60;
        recipe.Container = c.Container;
        recipe.AudioChannels = c.Channels;
        const TDecoded d = Decode(codec, Video(QLatin1String(c.Name), recipe), true);
        EXPECT_EQ(d.Result, 0) << c.Name;
        EXPECT_EQ(d.Properties.FrameRate, 29970) << c.Name;
        EXPECT_EQ(d.Properties.Width, 48) << c.Name;
        EXPECT_EQ(d.Properties.Height, 32) << c.Name;
        EXPECT_EQ(d.Properties.Codec, AV_CODEC_ID_MPEG4) << c.Name;
        EXPECT_EQ(d.Properties.Duration, 2002) << c.Name;
        EXPECT_EQ(d.Properties.BitRate > 0, c.BitRate) << c.Name;
        EXPECT_EQ(d.Properties.AudioChannels, c.Channels) << c.Name << ": the video stream is found after the sound";
        EXPECT_TRUE(d.Windows[0].empty() && d.Windows[1].empty()) << c.Name;
    }
}

// The video's turn comes from the media-information retrieval; its provider is faked here with
// the answer it gives for the display matrix the file carries.
void TurnedProvider(TMediaInfo& info, const QString& path, uint32_t flags, const IFileKinds*)
{
    // Answers only when the orientation is asked for and only for this file name. The bit in
    // Present marks Rotation as filled in.
    if ((flags & mpVideoOrientation) && path.endsWith(QLatin1String("turned.mp4"))) {
        info.Rotation = 90;
        info.Present |= mpVideoOrientation;
    }
}

TEST_F(AVcodecVideo, QuarterTurnExchangesWidthAndHeightAndTurnsTheThumbnail)
{
    // Static, so that the address given to the setter stays valid after the test body; TearDown
    // takes the readers out again.
    static const TMediaInfoReaders readers{nullptr, TurnedProvider, nullptr};
    SetMediaInfoReaders(&readers);
    TVideoRecipe recipe;
    recipe.Rotation = 90;
    const QString turned = Video(QStringLiteral("turned.mp4"), recipe);
    // Written with the same quarter turn as the other file, yet it must report 0: the turn comes
    // from the provider, which knows only turned.mp4.
    const QString plain = Video(QStringLiteral("plain.mp4"), recipe);

    TAVcodec codec(true, nullptr, nullptr);
    codec.ThumbnailBox = QSize(640, 480);
    std::vector<std::array<int32_t, 5>> saved; // angle, box, bitmap size
    codec.ThumbnailSaver = [&](TBitmapEx& bitmap, int32_t angle, int32_t maxWidth, int32_t maxHeight) {
        saved.push_back({angle, maxWidth, maxHeight, bitmap.Width(), bitmap.Height()});
    };
    settings::ThumbMethodVideo_F = 2;
    TDecoded d = Decode(codec, turned, true);
    EXPECT_EQ(d.Result, 0);
    EXPECT_EQ(d.Properties.Rotation, 90);
    EXPECT_EQ(d.Properties.Width, 32);
    EXPECT_EQ(d.Properties.Height, 48);

    d = Decode(codec, turned, false, true);
    EXPECT_EQ(d.Result, 0);
    EXPECT_TRUE(d.Windows[0].empty()) << "a thumbnail alone computes no signature";
    // One entry after two calls: the information-only call before it made no thumbnail.
    ASSERT_EQ(saved.size(), 1u);
    // The bitmap arrives as decoded, 48 x 32, together with the angle 90; turning it is left to
    // the saver. The properties above already give the exchanged size, 32 x 48.
    EXPECT_EQ(saved[0], (std::array<int32_t, 5>{90, 640, 480, 48, 32})) << "the decoded frame, turned on saving";
    EXPECT_EQ(codec.ThumbnailState(), 1);

    d = Decode(codec, plain, true);
    EXPECT_EQ(d.Properties.Rotation, 0) << "another file keeps no turn of the last";
    EXPECT_EQ(d.Properties.Width, 48);

    settings::ThumbMethodVideo_F = 1; // the turn is read only when the program makes the thumbnails
    d = Decode(codec, turned, true);
    EXPECT_EQ(d.Properties.Rotation, 0);
    EXPECT_EQ(d.Properties.Width, 48);
}

TEST_F(AVcodecVideo, AFlatThumbnailIsReplacedByALaterFrame)
{
    // The thumbnail is taken from the second half of the window: 3000 ms is the first target
    // there, and its frame is almost black.
    TVideoRecipe recipe;
    // At 25 frames a second, frames 70 to 89 cover 2800 to 3560 ms. The frame at 3000 ms is number
    // 75 and dark, the one at 4000 ms is number 100 and bright.
    recipe.Dark = [](int frame) { return frame >= 70 && frame < 90; };
    const QString path = Video(QStringLiteral("dark.mp4"), recipe);
    settings::ThumbMethodVideo_F = 2;
    TAVcodec codec(true, nullptr, nullptr);
    std::vector<uint8_t> bright;   // of each thumbnail made, in order
    std::vector<int32_t> before; // the state each one found
    codec.ThumbnailSaver = [&](TBitmapEx& bitmap, int32_t, int32_t, int32_t) {
        // Read before this thumbnail counts, so it tells what the codec object thought of the one
        // before.
        before.push_back(codec.ThumbnailState());
        const QImage image = bitmap.ToImage();
        int64_t sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) sum += qGray(image.pixel(x, y));
        // The mean grey level over the whole picture; above 80 counts as bright.
        bright.push_back(sum / (image.width() * image.height()) > 80 ? 1 : 0);
    };
    const TDecoded d = Decode(codec, path);
    EXPECT_EQ(d.Result, 0);
    EXPECT_EQ(d.Windows[0].size(), 5u);
    EXPECT_EQ(bright, (std::vector<uint8_t>{0, 1})) << "the dark frame at 3000 ms first, then the one at 4000 ms";
    // The state is 0 before the first thumbnail, -1 after a flat one that a later frame may
    // replace, and 1 once a good one is made.
    EXPECT_EQ(before, (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(codec.ThumbnailState(), 1);

    // Without a place to keep it, the thumbnail fails the call.
    codec.ThumbnailSaver = nullptr;
    // The state of 1 from the call before does not carry over: a thumbnail is due again, and
    // without a saver the result is 4.
    EXPECT_EQ(Decode(codec, path).Result, 4);
}

TEST_F(AVcodecVideo, AFrameThatGivesNoNewSignatureMovesTheTargetByTheFineStep)
{
    TVideoRecipe recipe;
    const QString path = Video(QStringLiteral("fine.mp4"), recipe);
    // The fine step in ms. It differs from the normal step of 1000, so the times found show which
    // of the two moved the target.
    settings::SPL = 200;
    TAVcodec codec(true, nullptr, nullptr);
    TDecoded d;
    d.Windows[0].emplace(1000, 0x12345678u); // already known: no new signature at 1000 ms
    d.Result = codec.ProcessVideo(path, QStringLiteral("item"), d.Windows, d.Properties, false, false);
    EXPECT_EQ(d.Result, 0);
    // 0 is new, so the target moves by 1000. The frame at 1000 is already known, so it moves by
    // 200 only, to 1200. That one is new, and full steps follow: 2200, 3200, 4200; the next, 5200,
    // lies past the end.
    EXPECT_EQ(TimesOf(d.Windows[0]), (std::vector<uint32_t>{0, 1000, 1200, 2200, 3200, 4200}));
    EXPECT_EQ(d.Windows[0].at(1000), 0x12345678u) << "a known time keeps its signature";
}

TEST_F(AVcodecVideo, StopDuringTheFirstWindowKeepsWhatWasFound)
{
    TVideoRecipe recipe;
    const QString path = Video(QStringLiteral("stop.mp4"), recipe);
    settings::ThumbMethodVideo_F = 2;
    std::atomic<uint8_t> stop{0};
    TAVcodec codec(true, &stop, nullptr);
    // The first thumbnail is made at 3000 ms: the stop comes with it.
    bool stopAtThumbnail = true;
    // The saver runs inside ProcessVideo, so the flag changes at a known frame and the test needs
    // no second thread or timing.
    codec.ThumbnailSaver = [&](TBitmapEx&, int32_t, int32_t, int32_t) { stop = stopAtThumbnail; };
    const TDecoded d = Decode(codec, path);
    EXPECT_EQ(d.Result, 1);
    // The frame at 3000 ms still gets its signature; the stop takes effect before the one at 4000
    // ms.
    EXPECT_EQ(TimesOf(d.Windows[0]), (std::vector<uint32_t>{0, 1000, 2000, 3000}));

    // The codec object holds a pointer to this flag, so it has to be lowered before the object is
    // used again. The saver still runs in the second call but now stores 0.
    stop = 0;
    stopAtThumbnail = false;
    EXPECT_EQ(Decode(codec, path).Result, 0) << "the next call starts afresh";
}

TEST_F(AVcodecVideo, FilesThatCannotBeSampledAreLoggedAndFail)
{
    TVideoRecipe recipe;
    const QByteArray whole = Read(Video(QStringLiteral("whole.mp4"), recipe));
    recipe.Codec = AV_CODEC_ID_MPEG4;
    recipe.Container = "avi";
    // The replacement below is as long as the tag, four bytes, so the sizes and offsets stored in
    // the AVI file still hold and only the codec lookup fails. Both spellings are replaced,
    // wherever they occur.
    QByteArray unknown = Read(Video(QStringLiteral("known.avi"), recipe));
    // The stream's four-character code, in its header and its format, names no codec.
    for (const char* tag : {"FMP4", "fmp4"})
        for (qsizetype at = unknown.indexOf(tag); at >= 0; at = unknown.indexOf(tag, at + 1)) unknown.replace(at, 4, "QZQZ");
    // The three files fail at successive stages: opening, finding a video stream, finding its
    // decoder. All return 3, so only the logged message tells them apart.
    const struct {
        const char* Name;
        QByteArray Bytes;
        const char* Message;
        const char* Level;
    } cases[] = {
        {"cut.mp4", whole.left(whole.size() / 2), "AVcodec: Couldn't open file!", "Error"},
        {"sound.wav", SilentWave(), "AVcodec: No video stream found!", "Warning"},
        {"unknown.avi", unknown, "AVcodec: Codec not found!", "Warning"},
    };
    for (const auto& c : cases) {
        const QString path = Write(QLatin1String(c.Name), c.Bytes);
        // A new capture for each file, so that a message from the one before cannot satisfy the
        // check.
        TCapturedLog log;
        TAVcodec codec(true, nullptr, nullptr);
        const TDecoded d = Decode(codec, path);
        EXPECT_EQ(d.Result, 3) << c.Name;
        EXPECT_TRUE(d.Windows[0].empty()) << c.Name;
        const QString text = log.Text();
        EXPECT_TRUE(text.contains(QLatin1String(c.Message))) << c.Name << ": " << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("ProcessVideo"))) << c.Name;
    }
}

} // namespace

namespace {

// The BMP encoder's bytes for a packed picture.
std::vector<uint8_t> EncoderBmp(const std::vector<uint8_t>& pixels, AVPixelFormat format, int width, int height)
{
    // The encoder is reached through the shared table Av, so the libraries must be bound before
    // this function is called.
    const AVCodec* encoder = Av.avcodec_find_encoder(AV_CODEC_ID_BMP);
    AVCodecContext* context = Av.avcodec_alloc_context3(encoder);
    context->width = width;
    context->height = height;
    context->pix_fmt = format;
    // FFmpeg requires the caller to set a time base for encoding; for a single picture its value
    // makes no difference to the bytes.
    context->time_base = {1, 25};
    AVFrame* frame = Av.av_frame_alloc();
    // The frame only points into pixels, with rows packed at alignment 1. The vector therefore has
    // to outlive the frame, and freeing the frame leaves it alone.
    Av.av_image_fill_arrays(frame->data, frame->linesize, pixels.data(), format, width, height, 1);
    frame->width = width;
    frame->height = height;
    frame->format = format;
    AVPacket* packet = Av.av_packet_alloc();
    std::vector<uint8_t> out;
    // The chain stops at the first call that fails and leaves out empty, which the caller checks
    // for. The three objects are freed below either way.
    if (Av.avcodec_open2(context, encoder, nullptr) >= 0 && Av.avcodec_send_frame(context, frame) >= 0 &&
        Av.avcodec_receive_packet(context, packet) >= 0)
        out.assign(packet->data, packet->data + packet->size);
    Av.av_packet_free(&packet);
    Av.av_frame_free(&frame);
    Av.avcodec_free_context(&context);
    return out;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at)
{
    // Little-endian, as BMP headers are. The bytes are widened to 32 unsigned bits before the
    // shift, since a high byte moved by 24 would not fit a signed int. The caller makes sure that
    // four bytes exist from at on.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

} // namespace

TEST(BmpImage, TheSameBytesAsTheEncoder)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    // The pixels start after headers of 14 + 40 = 54 bytes; grey adds a palette of 256 entries of
    // 4 bytes, giving 1078. Rows are padded to a multiple of 4: five BGR pixels are 15 bytes and
    // take 16.
    const struct {
        AVPixelFormat Format;
        int Width, Height;
        uint32_t Offset, Stride;
    } cases[] = {
        {AV_PIX_FMT_BGR24, 1, 1, 54, 4},          {AV_PIX_FMT_BGR24, 5, 3, 54, 16},
        {AV_PIX_FMT_BGR24, 4, 2, 54, 12},         {AV_PIX_FMT_BGR24, 1920, 1080, 54, 5760},
        {AV_PIX_FMT_GRAY8, 3, 2, 1078, 4},        {AV_PIX_FMT_GRAY8, 16, 5, 1078, 16},
    };
    uint32_t seed = 7;
    for (const auto& c : cases) {
        const int bytesPerPixel = c.Format == AV_PIX_FMT_BGR24 ? 3 : 1;
        std::vector<uint8_t> pixels(size_t(c.Width) * c.Height * bytesPerPixel);
        // Reproducible noise: the generator wraps in unsigned arithmetic, and bits 16 to 23 become
        // the pixel. The seed runs on from case to case, so the pictures differ from each other
        // but not from run to run.
        for (uint8_t& p : pixels) p = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
        std::vector<uint8_t> ours(3, 0xEE); // whatever was there before goes
        // The source rows are passed without padding, so the writer has to add it itself: 15 bytes
        // in, 16 out for a width of five.
        ASSERT_TRUE(WriteBmpImage(pixels.data(), c.Width * bytesPerPixel, c.Format, c.Width, c.Height, ours));
        const std::vector<uint8_t> theirs = EncoderBmp(pixels, c.Format, c.Width, c.Height);
        ASSERT_FALSE(theirs.empty()) << c.Width;
        EXPECT_TRUE(ours == theirs) << c.Format << " " << c.Width << "x" << c.Height;
        EXPECT_EQ(U32At(ours, 10), c.Offset);
        // The header's image size at byte 34 counts the padding, so dividing it by the height
        // gives the padded row length.
        EXPECT_EQ(U32At(ours, 34) / uint32_t(c.Height), c.Stride);
    }
    std::vector<uint8_t> image;
    const uint8_t pixel[4] = {};
    EXPECT_FALSE(WriteBmpImage(pixel, 4, AV_PIX_FMT_RGBA, 1, 1, image)) << "only the two formats the program converts to";
    EXPECT_FALSE(WriteBmpImage(pixel, 3, AV_PIX_FMT_BGR24, 0, 1, image));
    // 40000 * 40000 * 3 is 4.8 billion bytes, more than a 32-bit size field can state. The source
    // is just four bytes long, so the refusal must come before a pixel is read.
    EXPECT_FALSE(WriteBmpImage(pixel, 3, AV_PIX_FMT_BGR24, 40000, 40000, image)) << "larger than a BMP can hold";
}
