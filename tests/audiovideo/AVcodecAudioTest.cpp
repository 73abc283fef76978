// The codec object's audio path on sound that libavcodec's own encoders make in the test.
#include "audiovideo/AVcodecAudio.h"

#include "audiovideo/AVcodec.h"
#include "audiovideo/AudioHash.h"
#include "support/AudioPiece.h"
#include "support/AvEncode.h"
#include "support/Patience.h"
#include "support/ProcessMemory.h"
#include "support/TempDir.h"
#include "settings/Settings.h"

#include "../foundation/LiveLog.h"
#include "../metadata/AudioTagFixtures.h"
#include "../scan/ItemRig.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

namespace {

using avencode::EncodeAudio;
using avencode::MonkeysAudioFile;
using avencode::TAudioFile;

constexpr uint32_t kNoWord = 0xDEADBEEF;

// The piece the signature's own tests hash: seed 1 after a second of silence.
std::vector<int16_t> Piece(int rate, int channels, double music = 20.0)
{
    TPiece piece;
    piece.Rate = rate;
    piece.Channels = channels;
    piece.Music = music;
    return piece.Make();
}

class AVcodecAudio : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(LoadAVcodecDlls(AvLibraries())); }

    // The file, or an empty path with the reason the system cannot write it.
    QString Encoded(const QString& name, const TAudioFile& file, const std::vector<int16_t>& pcm,
                    std::string* why = nullptr)
    {
        const QString path = Dir.File(name);
        const std::string reason = EncodeAudio(path, file, pcm);
        if (why) *why = reason;
        return reason.empty() ? path : QString();
    }

    struct TResult {
        TAudioStreamInfo Info;
        std::vector<uint32_t> Words = std::vector<uint32_t>(kAudioHashWords, kNoWord);
    };
    TResult Process(const QString& path, bool informationOnly, const std::atomic<uint8_t>* abort = nullptr)
    {
        TAVcodec codec(true, abort, nullptr);
        TResult r;
        codec.ProcessAudio(path, QStringLiteral("[item]"), r.Words.data(), r.Info, informationOnly);
        return r;
    }

    TTestDir Dir;
};

// One format of the system's encoders, named by its file.
struct TFormatCase {
    const char* Name;
    TAudioFile File;
};

const TFormatCase kFormats[] = {
    {"flac.flac", {"flac", "flac"}},
    {"lame.mp3", {"mp3", "libmp3lame"}},
    {"aac.m4a", {"ipod", "aac"}},
    {"vorbis.ogg", {"ogg", "libvorbis"}},
    {"opus.opus", {"ogg", "libopus", 48000}},
    {"ac3.ac3", {"ac3", "ac3"}},
    {"mp2.mp2", {"mp2", "mp2"}},
    {"wma.wma", {"asf", "wmav2"}},
    {"wavpack.wv", {"wv", "wavpack"}},
    {"mono.mp3", {"mp3", "libmp3lame", 44100, 1}},
};

class AVcodecAudioFormat : public AVcodecAudio, public ::testing::WithParamInterface<TFormatCase> {};

// Every encoder of the system gives the words of the same music in a WAV file, near enough for
// the strictest level that still forgives lossy coding. A format whose encoder the system
// lacks is skipped alone.
TEST_P(AVcodecAudioFormat, MatchesItsWave)
{
    const TFormatCase& f = GetParam();
    std::string why;
    const QString path = Encoded(QLatin1String(f.Name), f.File, Piece(f.File.Rate, f.File.Channels), &why);
    if (path.isEmpty()) GTEST_SKIP() << why;
    const int rate = f.File.Rate, channels = f.File.Channels;
    const TResult wave = Process(
        Encoded(QStringLiteral("%1-%2.wav").arg(rate).arg(channels), {"wav", "pcm_s16le", rate, channels}, Piece(rate, channels)),
        false);
    ASSERT_EQ(wave.Info.Status, 0);
    EXPECT_EQ(wave.Info.BitRate, rate * channels * 16);

    const TResult r = Process(path, false);
    EXPECT_EQ(r.Info.Status, 0);
    EXPECT_EQ(r.Info.SampleRate, rate);
    EXPECT_EQ(r.Info.Channels, channels);
    EXPECT_EQ(r.Info.BytesPerSample, 2);
    EXPECT_NEAR(r.Info.Duration, 21000, 150);
    EXPECT_GT(r.Info.DurationAfterSilence, 19000u);
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    int made = 0;
    const auto item = [&](const std::vector<uint32_t>& words) {
        TScanItem* it = rig.AddRecord(3, QStringLiteral("/a"), QString::number(++made), 100);
        TScanItem::AllocHashes(it);
        TScanItem::AllocHashBuffer(it, 0);
        std::copy(words.begin(), words.end(), reinterpret_cast<uint32_t*>(static_cast<TBlockHashes*>(it->Hashes)->Block));
        return it;
    };
    EXPECT_TRUE(TScanItem::CompareAudioHashes(item(wave.Words), item(r.Words), 3, 0));
}

INSTANTIATE_TEST_SUITE_P(Formats, AVcodecAudioFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<TFormatCase>& info) {
                             std::string name = info.param.Name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// The description alone: no signature is started, so a file too short for one keeps status 0
// and the words stay as they were.
TEST_F(AVcodecAudio, InformationPathDescribesOnly)
{
    const QString path = Encoded(QStringLiteral("short.flac"), {"flac", "flac", 22050, 1}, Piece(22050, 1, 9.0));
    const TResult info = Process(path, true);
    EXPECT_EQ(info.Info.Status, 0);
    EXPECT_EQ(info.Info.SampleRate, 22050);
    EXPECT_EQ(info.Info.Channels, 1);
    EXPECT_EQ(info.Info.BytesPerSample, 2);
    EXPECT_EQ(info.Info.Duration, 10000u);
    EXPECT_EQ(info.Info.DurationAfterSilence, 0u);
    EXPECT_EQ(info.Words, std::vector<uint32_t>(kAudioHashWords, kNoWord));

    // The full path refuses the same file as too short, before decoding.
    const TResult full = Process(path, false);
    EXPECT_EQ(full.Info.Status, 2);
    EXPECT_EQ(full.Info.DurationAfterSilence, 0u);
    EXPECT_EQ(full.Words, info.Words);
}

// A FLAC with a cover of 7000 x 7000 pixels: the cover is never decoded, so the signature costs
// what the sound costs, less than 50 MB above where the process stood.
TEST_F(AVcodecAudio, ACoverIsNotDecodedForTheSignature)
{
    const QString path = Encoded(QStringLiteral("covered.flac"), {"flac", "flac"}, Piece(44100, 2));
    ASSERT_FALSE(path.isEmpty());
    QByteArray png;
    {
        QImage cover(7000, 7000, QImage::Format_RGB888);
        for (int y = 0; y < cover.height(); ++y) std::memset(cover.scanLine(y), y % 251, size_t(cover.bytesPerLine()));
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && cover.save(&buffer, "PNG"));
    }
    ASSERT_LT(png.size(), 1 << 24); // a picture block's length has 24 bits
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The picture block after the stream information, which comes first.
    constexpr qsizetype kStreamInfoEnd = 4 + 4 + 34;
    ASSERT_TRUE(bytes.startsWith("fLaC") && (uint8_t(bytes[4]) & 0x7F) == 0);
    const bool last = (uint8_t(bytes[4]) & 0x80) != 0;
    bytes[4] = char(uint8_t(bytes[4]) & 0x7F);
    bytes.insert(kStreamInfoEnd, fixtures::FlacBlock(6, fixtures::PictureBlock(3, "image/png", png), last));
    ASSERT_TRUE(file.seek(0) && file.write(bytes) == bytes.size());
    file.close();
    png.clear();
    png.squeeze();
    bytes.clear();
    bytes.squeeze();

    // The program's own limit, which lets a picture of 49 megapixels through.
    const int32_t resolution = settings::ImageResolutionMax.load();
    settings::ImageResolutionMax = 50000000;
    const TPeakGrowth growth;
    ASSERT_TRUE(growth.Reset());
    const TResult r = Process(path, false);
    settings::ImageResolutionMax = resolution;
    RecordProperty("peak_growth_kb", std::to_string(growth.Kb()));
    EXPECT_EQ(r.Info.Status, 0);
    EXPECT_NE(r.Words, std::vector<uint32_t>(kAudioHashWords, kNoWord));
    EXPECT_LT(growth.Kb(), (kSanitized ? 100 : 50) * 1024);
}

// A video stream before the audio is passed over; a file with video only has no sound.
TEST_F(AVcodecAudio, TakesTheFirstAudioStream)
{
    const QString both =
        Encoded(QStringLiteral("both.mkv"), {"matroska", "flac", 44100, 2, true}, Piece(44100, 2));
    const TResult r = Process(both, false);
    EXPECT_EQ(r.Info.Status, 0);
    EXPECT_EQ(r.Info.Channels, 2);
    EXPECT_NEAR(r.Info.Duration, 21000, 50); // the container's: its streams have no duration of their own
    EXPECT_NE(r.Words[0], kNoWord);
}

TEST_F(AVcodecAudio, FailuresAreLoggedWithStatus99)
{
    const QString text = Dir.File(QStringLiteral("notes.mp3"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Not a sound at all, only a few words of plain text.\n");
    }
    const QString video = Encoded(QStringLiteral("video.mkv"), {"matroska", nullptr, 44100, 2, true}, {});
    const QString ape = Dir.File(QStringLiteral("monkey.ape"));
    {
        QFile file(ape);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(MonkeysAudioFile());
    }
    // Only a file that could not be read at all, or a name too long to open, is the system's
    // failure; what FFmpeg read and refused is the file's.
    const struct {
        QString Path;
        const char* Message;
        bool SystemFailure = false;
        const char* Level = "[Error]";
        const char* Detail = "Dump: [[item]]";
    } cases[] = {
        {text, "AVcodec: avformat_open_input failed: Couldn't open file!"},
        {Dir.File(QStringLiteral("missing.mp3")), "AVcodec: avformat_open_input failed: Couldn't open file!", true},
        {video, "AVcodec: Failed!"},
        {QLatin1Char('/') + QString(999, QLatin1Char('x')), "AVcodec: Couldn't open file! UTF8 buffer too small.", true},
        // A decoder the program does not trust with its files, named by FFmpeg 5.1's number.
        {ape, "AVcodec: Failed! Can not decode this format!", false, "[Warning]", "Dump: [[item] CodecId=86048]"},
    };
    for (const auto& c : cases)
        for (const bool informationOnly : {true, false}) {
            TLiveLog log;
            const TResult r = Process(c.Path, informationOnly);
            EXPECT_EQ(r.Info.Status, 99) << c.Message;
            EXPECT_EQ(r.Info.SystemFailure, c.SystemFailure) << c.Path.toStdString();
            EXPECT_EQ(r.Words[0], kNoWord);
            const QStringList entries = log.With(QLatin1String(c.Message));
            ASSERT_EQ(entries.size(), 1) << c.Message;
            EXPECT_TRUE(entries[0].startsWith(QLatin1String(c.Level))) << entries[0].toStdString();
            EXPECT_TRUE(entries[0].contains(QLatin1String(c.Detail))) << entries[0].toStdString();
        }
}

// The name's own bytes are opened, not a protocol that the name looks like.
TEST_F(AVcodecAudio, OpensTheNamedFileOnly)
{
    const QString wave = Encoded(QStringLiteral("piece.wav"), {"wav", "pcm_s16le"}, Piece(44100, 2));
    ASSERT_TRUE(QFile::copy(wave, Dir.File(QStringLiteral("pipe:0"))));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Dir.Path()));
    const TResult r = Process(QStringLiteral("pipe:0"), true);
    QDir::setCurrent(old);
    EXPECT_EQ(r.Info.Status, 0);
    EXPECT_EQ(r.Info.SampleRate, 44100);
}

// A stop ends decoding at once; the signature then has too little sound.
TEST_F(AVcodecAudio, StopWhileDecoding)
{
    const QString path = Encoded(QStringLiteral("piece.flac"), {"flac", "flac"}, Piece(44100, 2));
    std::atomic<uint8_t> stop{1};
    const TResult stopped = Process(path, false, &stop);
    EXPECT_EQ(stopped.Info.Status, 99) << "the open itself ends at the flag";
    EXPECT_TRUE(stopped.Info.SystemFailure);
    EXPECT_EQ(stopped.Words[0], kNoWord);
    stop = 0;
    EXPECT_EQ(Process(path, false, &stop).Info.Status, 0);
}

// Bad data part way through the sound ends the decoding with an error: the status is the one the
// signature gives what came before (too little sound), and no word is written.
TEST_F(AVcodecAudio, AnErrorPartWayLeavesTheSignaturesStatus)
{
    const QString path = Encoded(QStringLiteral("piece.mkv"), {"matroska", "flac"}, Piece(44100, 2));
    ASSERT_TRUE(avencode::BreakFlacFrame(path, 6.0 / 21.0));
    TAVcodec codec(true, nullptr, nullptr);
    TResult r;
    EXPECT_EQ(codec.ProcessAudio(path, QStringLiteral("[item]"), r.Words.data(), r.Info, false), 3);
    EXPECT_EQ(r.Info.Status, 1);
    EXPECT_FALSE(r.Info.SystemFailure);
    EXPECT_EQ(r.Words[0], kNoWord);
    EXPECT_EQ(r.Info.Duration, 21000u);
}

// Every sample format, mono and stereo: what the signature is handed for one frame of samples.
TEST(AVcodecAudioConvert, EverySampleFormat)
{
    struct TFed {
        std::vector<int16_t> Samples;
        int32_t Channels = 0;
        const int16_t* Where = nullptr;
    };
    const auto bytes = [](const auto& values) {
        std::vector<uint8_t> out(values.size() * sizeof(values[0]));
        std::memcpy(out.data(), values.data(), out.size());
        return out;
    };
    const std::vector<uint8_t> u8 = {0x80, 0xFF, 0x00, 0x81};
    const std::vector<int16_t> s16 = {0, 32767, -32768, -1};
    const std::vector<int32_t> s32 = {0x7FFFFFFF, int32_t(0x80000000), 0x00018000, -0x00010001};
    const std::vector<float> f32 = {1.0f, -1.0f, 1.5f, -0.00001f};
    const std::vector<double> f64 = {0.5, -2.0, 1.2, -1.1};
    const struct {
        AVSampleFormat Format;
        std::vector<uint8_t> Plane; // interleaved: a0 b0 a1 b1; planar: plane 0 = a0 a1, plane 1 = b0 b1
        std::vector<int16_t> Mono;   // the plane read as one channel, every sample
        std::vector<int16_t> Stereo; // the two frames mixed
    } cases[] = {
        {AV_SAMPLE_FMT_U8, bytes(u8), {0, 32512, -32768, 256}, {16256, -16256}},
        {AV_SAMPLE_FMT_U8P, bytes(u8), {0, 32512, -32768, 256}, {-16384, 16384}},
        {AV_SAMPLE_FMT_S16P, bytes(s16), {0, 32767, -32768, -1}, {-16384, 16383}},
        {AV_SAMPLE_FMT_S32, bytes(s32), {32767, -32768, 1, -2}, {-1, 0}},
        {AV_SAMPLE_FMT_S32P, bytes(s32), {32767, -32768, 1, -2}, {16384, -16385}},
        // Scaled to +-28672; beyond 16 bits the sample saturates with its own sign.
        {AV_SAMPLE_FMT_FLT, bytes(f32), {28672, -28672, 32767, 0}, {0, 21503}},
        {AV_SAMPLE_FMT_FLTP, bytes(f32), {28672, -28672, 32767, 0}, {32767, -14336}},
        {AV_SAMPLE_FMT_DBL, bytes(f64), {14336, -32768, 32767, -31539}, {-21504, 1433}},
        {AV_SAMPLE_FMT_DBLP, bytes(f64), {14336, -32768, 32767, -31539}, {24371, -32768}},
    };
    for (const auto& c : cases) {
        const TAudioFrameFormat mono = MakeAudioFrameFormat(c.Format, 1);
        const TAudioFrameFormat stereo = MakeAudioFrameFormat(c.Format, 2);
        EXPECT_EQ(mono.Planar, c.Format >= AV_SAMPLE_FMT_U8P) << c.Format;
        const uint8_t* plane0 = c.Plane.data();
        const uint8_t* plane1 = plane0 + c.Plane.size() / 2;
        TFed fed;
        const TAudioSink sink = [&fed](const int16_t* samples, int32_t frames, int32_t channels) {
            fed.Samples.assign(samples, samples + size_t(frames) * channels);
            fed.Channels = channels;
            fed.Where = samples;
            return 1;
        };
        EXPECT_TRUE(ConvertAudioFrame(sink, mono, plane0, nullptr, 4)) << c.Format;
        EXPECT_EQ(fed.Samples, c.Mono) << c.Format;
        EXPECT_EQ(fed.Channels, 1);
        EXPECT_TRUE(ConvertAudioFrame(sink, stereo, plane0, stereo.Planar ? plane1 : nullptr, 2)) << c.Format;
        EXPECT_EQ(fed.Samples, c.Stereo) << c.Format;
        EXPECT_EQ(fed.Channels, 1);
    }

    // Signed 16-bit interleaved frames, and one planar channel, go to the signature in place.
    const std::pair<AVSampleFormat, int> direct[] = {{AV_SAMPLE_FMT_S16, 2}, {AV_SAMPLE_FMT_S16, 1}, {AV_SAMPLE_FMT_S16P, 1}};
    for (const auto& [format, channels] : direct) {
        TFed fed;
        const TAudioSink sink = [&fed](const int16_t* samples, int32_t, int32_t ch) {
            fed.Where = samples;
            fed.Channels = ch;
            return 0; // full
        };
        EXPECT_FALSE(ConvertAudioFrame(sink, MakeAudioFrameFormat(format, channels),
                                       reinterpret_cast<const uint8_t*>(s16.data()), nullptr, 4 / channels));
        EXPECT_EQ(fed.Where, s16.data()) << format;
        EXPECT_EQ(fed.Channels, channels) << format;
    }

    // A format without a conversion feeds nothing and wants no more.
    bool called = false;
    const TAudioSink never = [&called](const int16_t*, int32_t, int32_t) {
        called = true;
        return 1;
    };
    EXPECT_FALSE(ConvertAudioFrame(never, MakeAudioFrameFormat(AV_SAMPLE_FMT_S64, 1), u8.data(), nullptr, 1));
    EXPECT_FALSE(called);
}

TEST(AVcodecAudioConvert, FloatSaturatesWithItsSign)
{
    const struct {
        double In;
        int16_t Out;
    } cases[] = {
        {1.0, 28672},           {-1.0, -28672},         {32767.5 / 28672, 32767}, {32768.5 / 28672, 32767}, {-32768.5 / 28672, -32768},
        {1.5, 32767},           {-1.5, -32768},         {1e300, 32767},           {-1e300, -32768},
        {0.99999 / 28672, 0},   {-1.99 / 28672, -1},    {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToSample(c.In), c.Out) << c.In;
}

} // namespace
