// The property provider's audio and video groups over files muxed in the test.
#include "audiovideo/AVproperties.h"
#include "metadata/MediaInfo.h"
#include "metadata/ShellProperties.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/AvMedia.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using avencode::TMediaRecipe;
using avencode::WriteMedia;

// The masks are compared with Present by equality, so a group too many fails a test just as a
// missing one does.
constexpr uint32_t kAudioGroups = mpChannels | mpSampleRate | mpDuration | mpAudioBitRate;
constexpr uint32_t kVideoGroups = mpVideoSize | mpVideoOrientation | mpFrameRate | mpVideoBitRate;
constexpr uint32_t kTagGroups = mpTitle | mpAlbum | mpArtist | mpTrack | mpYear;
// Requests with all 32 bits set, so Present afterwards shows what the file gave and not what the
// caller left out.
constexpr uint32_t kEverything = 0xFFFFFFFFu;

// The track and date are written in their longer forms: "3/12" has to come back as track 3 and
// "2019-06-01" as year 2019.
const std::vector<std::pair<const char*, const char*>> kTags = {
    {"title", "Low Tide"}, {"album", "Shore"}, {"artist", "Nine Gulls"}, {"track", "3/12"}, {"date", "2019-06-01"}};

class AvProperties : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings::SetDefaultSettings(true);
        // A false result means the libraries loaded. They are loaded for each test because the
        // last one unloads them, and the assertion ends SetUp if that fails.
        ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
        mExtTypes = std::make_unique<TFileExtType>(std::vector<TRegisteredExt>{}, QString(), QString(), QString(),
                                                   QString(), QString());
    }

    QString Make(const char* name, const TMediaRecipe& recipe)
    {
        const QString path = mDir.File(QLatin1String(name));
        // ASSERT_TRUE would not compile in a function that returns a value, so a failed write is
        // only recorded here and the path is still returned.
        EXPECT_TRUE(WriteMedia(path, recipe)) << name;
        return path;
    }
    // A record read afresh: nothing of an earlier read left in it.
    std::unique_ptr<TMediaInfo> Read(const QString& path, uint32_t requested = kEverything) const
    {
        auto info = std::make_unique<TMediaInfo>();
        ReadShellProperties(*info, path, requested, mExtTypes.get());
        return info;
    }

    TTestDir mDir;
    std::unique_ptr<TFileExtType> mExtTypes;
};

TEST_F(AvProperties, VideoContainersGiveBothStreamsAndTheirTags)
{
    TMediaRecipe mp4;
    mp4.Video = AV_CODEC_ID_MPEG4;
    mp4.Frames = 50; // 2 s at 25 frames per second
    mp4.Audio = AV_CODEC_ID_AAC;
    mp4.Seconds = 2.0;
    mp4.Tags = kTags;
    // The copy keeps the video codec, the tags and the 2 s of audio; the lines below change the
    // rest, so the two containers differ in size, rates and channels too.
    TMediaRecipe mkv = mp4;
    mkv.Container = "matroska";
    mkv.Width = 80;
    mkv.Height = 60;
    // Frame rates are read back in thousandths: 30000 / 1001 is 29.97003, which gives 29970 and
    // still fits the 16-bit field.
    mkv.FrameRate = {30000, 1001};
    // 60 frames at 29.97 per second last 2.002 s, which keeps the duration inside the same 2000 ms
    // check as the MP4.
    mkv.Frames = 60;
    mkv.Audio = AV_CODEC_ID_FLAC;
    mkv.SampleRate = 48000;
    mkv.Channels = 1;
    const struct {
        const char* Name;
        // A reference, so the recipes must be declared before this table and outlive it.
        const TMediaRecipe& Recipe;
        uint16_t FrameRate;
    } cases[] = {{"v.mp4", mp4, 25000}, {"v.mkv", mkv, 29970}};
    for (const auto& c : cases) {
        const auto info = Read(Make(c.Name, c.Recipe));
        EXPECT_EQ(info->Present, kAudioGroups | kVideoGroups | kTagGroups) << c.Name;
        EXPECT_EQ(info->Width, uint32_t(c.Recipe.Width)) << c.Name;
        EXPECT_EQ(info->Height, uint32_t(c.Recipe.Height)) << c.Name;
        EXPECT_EQ(info->Rotation, 0) << c.Name << ": no display matrix";
        EXPECT_EQ(info->FrameRate, c.FrameRate) << c.Name;
        EXPECT_NEAR(double(info->Duration), 2000.0, 80.0) << c.Name;
        EXPECT_EQ(info->Channels, uint32_t(c.Recipe.Channels)) << c.Name;
        EXPECT_EQ(info->SampleRate, uint32_t(c.Recipe.SampleRate)) << c.Name;
        EXPECT_GT(info->BitRate, 0u) << c.Name << ": the audio's, read last";
        EXPECT_EQ(info->Title, QStringLiteral("Low Tide")) << c.Name;
        EXPECT_EQ(info->Album, QStringLiteral("Shore")) << c.Name;
        EXPECT_EQ(info->Artist, QStringLiteral("Nine Gulls")) << c.Name;
        EXPECT_EQ(info->Track, 3) << c.Name;
        EXPECT_EQ(info->Year, 2019) << c.Name;
        // Both bit rates land in the one BitRate field, and a full read leaves the audio's there.
        // Asking for the video group alone is the way to see the video's.
        const auto video = Read(Make(c.Name, c.Recipe), mpVideoBitRate);
        // The recipe's rate is only the encoder's target, so the result may miss it by up to 60
        // percent either way.
        EXPECT_NEAR(double(video->BitRate), double(c.Recipe.VideoBitRate), c.Recipe.VideoBitRate * 0.6) << c.Name;
    }
}

TEST_F(AvProperties, AudioFilesLeaveTheirTagsToTheOwnReader)
{
    TMediaRecipe mp3;
    mp3.Container = "mp3";
    mp3.Audio = AV_CODEC_ID_MP3;
    mp3.Seconds = 3.0;
    mp3.Tags = kTags;
    TMediaRecipe flac = mp3;
    flac.Container = "flac";
    flac.Audio = AV_CODEC_ID_FLAC;
    flac.SampleRate = 48000;
    flac.Channels = 1;
    for (const auto& [name, recipe] : {std::pair{"a.mp3", mp3}, std::pair{"a.flac", flac}}) {
        const auto info = Read(Make(name, recipe));
        // The recipes do carry kTags, so the missing tag groups come from the provider leaving
        // them out, not from files without tags.
        EXPECT_EQ(info->Present, kAudioGroups) << name << ": no video groups, and no tags";
        EXPECT_EQ(info->Rotation, kNoRotation) << name;
        EXPECT_EQ(info->Width, 0u) << name;
        EXPECT_TRUE(info->Title.isEmpty()) << name;
        EXPECT_EQ(info->Channels, uint32_t(recipe.Channels)) << name;
        EXPECT_EQ(info->SampleRate, uint32_t(recipe.SampleRate)) << name;
        EXPECT_NEAR(double(info->Duration), 3000.0, 60.0) << name;
        EXPECT_GT(info->BitRate, 0u) << name;
    }
    // The MP3 stream states its own rate; the FLAC one none, and the container's stands in.
    const auto mp3Info = Read(mDir.File(QStringLiteral("a.mp3")), mpAudioBitRate);
    // Asks for one group of the file the loop above has already written, so a.mp3 must have been
    // made by then.
    EXPECT_EQ(mp3Info->BitRate, 128000u);
    // An MP4 of audio alone has its tags read here.
    TMediaRecipe m4a = mp3;
    m4a.Container = "ipod";
    m4a.Audio = AV_CODEC_ID_AAC;
    const auto m4aInfo = Read(Make("a.m4a", m4a));
    // The same tags that were left out for a.mp3 are reported here, while the video groups stay
    // absent.
    EXPECT_EQ(m4aInfo->Present, kAudioGroups | kTagGroups);
    EXPECT_EQ(m4aInfo->Artist, QStringLiteral("Nine Gulls"));
}

// The clockwise turn is minus the matrix's counter-clockwise angle, taken into 0-359: a matrix
// set to turn clockwise by 90 degrees gives 90. The retrieval hands it on to whoever asks for
// the video's orientation.
TEST_F(AvProperties, OrientationFromTheDisplayMatrix)
{
    // Negative turns come back as their positive equivalent: -90 + 360 gives 270. A matrix of 0
    // still has to report the orientation group, with rotation 0.
    const struct {
        double Matrix;
        int32_t Rotation;
    } cases[] = {{90, 90}, {-90, 270}, {270, 270}, {180, 180}, {0, 0}};
    for (const auto& c : cases) {
        TMediaRecipe recipe;
        recipe.Video = AV_CODEC_ID_MPEG4;
        recipe.Frames = 5;
        recipe.Matrix = c.Matrix;
        const QString path = Make("r.mp4", recipe);
        TMediaInfo info;
        // This test goes through the record's own retrieval instead of Read, and clears the record
        // first so that nothing is left from before.
        info.Clear();
        info.RetreiveInfo(path, mpVideoOrientation | mpVideoSize, true, mExtTypes.get());
        // The file also has a frame rate and a bit rate, but only the two requested groups may be
        // marked.
        EXPECT_EQ(info.Present, uint32_t(mpVideoOrientation | mpVideoSize)) << c.Matrix;
        EXPECT_EQ(info.Rotation, c.Rotation) << c.Matrix;
        EXPECT_EQ(info.Width, 64u) << c.Matrix << ": the frame as stored";
    }
    // Rounding comes before the wrap into 0-359: -359.6 turns into 359.6, rounds to 360 and ends
    // as 0, while 89.6 turns into -89.6, rounds to -90 and ends as 270.
    const struct {
        double CounterClockwise;
        uint32_t Clockwise;
    } angles[] = {{-180, 180}, {180, 180}, {-0.4, 0}, {-359.6, 0}, {89.6, 270}, {-1, 1}};
    for (const auto& a : angles) EXPECT_EQ(ClockwiseDegrees(a.CounterClockwise), a.Clockwise) << a.CounterClockwise;
}

TEST_F(AvProperties, WhatCannotBeOpenedHasNoSource)
{
    TMediaRecipe recipe;
    recipe.Video = AV_CODEC_ID_MPEG4;
    recipe.Frames = 10;
    QFile whole(Make("w.mkv", recipe));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // Only the first 24 bytes are kept, so the name promises a video that the content cannot
    // deliver.
    const QByteArray head = whole.read(24);
    const QString cut = mDir.File(QStringLiteral("cut.mkv"));
    QFile truncated(cut);
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(head);
    // Closing flushes the bytes to disk before the provider opens the file by its path.
    truncated.close();
    const QString folder = mDir.File(QStringLiteral("d.mp4"));
    // A folder with a video extension checks that the name alone is not enough to be read as
    // media.
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString& path : {cut, mDir.File(QStringLiteral("gone.mp4")), folder}) {
        const auto info = Read(path);
        EXPECT_EQ(info->Present, 0u) << path.toStdString();
        // kNoRotation keeps "nothing read" apart from 0, which stands for a video that is not
        // turned.
        EXPECT_EQ(info->Rotation, kNoRotation) << path.toStdString();
    }
    // Must come after the other reads, which need the libraries. The complete w.mkv is used so
    // that the unloading is the only reason for an empty result.
    UnloadAVcodec();
    const auto unloaded = Read(whole.fileName());
    EXPECT_EQ(unloaded->Present, 0u) << "without the libraries nothing is read";
}

} // namespace
