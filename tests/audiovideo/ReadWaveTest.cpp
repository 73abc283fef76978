/*
 * Writes small wave files and checks what the reader makes of them on its two paths: GetInfo,
 * which describes a file, and GetInfoData, which also computes the words of its audio signature.
 * The expected words come from TAudioHash, given the same frames in one block, so any difference
 * lies in how the reader cuts up and hands over the samples. The words are filled with a marker
 * before each run, which shows whether a refused or too short file left them alone. Refusals
 * arrive as ExceptionEx, and the reader must be closed again afterwards.
 */
#include "audiovideo/ReadWave.h"

#include "support/AudioPiece.h"
#include "WaveFile.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

// Marks words that nobody has written.
constexpr uint32_t kNoWord = 0xDEADBEEF;

class ReadWave : public ::testing::Test {
protected:
    // Each call replaces the same a.wav. The QFile closes on return, so the bytes are in the file
    // before a reader opens the path.
    QString Write(const QByteArray& bytes)
    {
        const QString path = Dir.File(QStringLiteral("a.wav"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    // The full path's record and words.
    TAudioStreamInfo Read(const QByteArray& bytes, std::vector<uint32_t>& words)
    {
        // Filled afresh on each call, so words left from an earlier file cannot pass for a result.
        words.assign(kAudioHashWords, kNoWord);
        TAudioStreamInfo info;
        Reader.GetInfoData(info, Write(bytes), QStringLiteral("[a.wav]"), words.data());
        EXPECT_FALSE(Reader.IsOpen());
        return info;
    }

    // What the signature makes of the same frames handed over in one block.
    static TAudioStreamInfo Direct(const std::vector<int16_t>& pcm, int channels, int rate,
                                   std::vector<uint32_t>& words, uint64_t statedFrames = 0)
    {
        TAudioHash hash;
        // Sized before InitNewAudio, which takes the pointer; resizing the vector before Compute
        // could leave that pointer dangling.
        words.assign(kAudioHashWords, kNoWord);
        const int32_t frames = int32_t(pcm.size() / size_t(channels));
        TAudioStreamInfo info;
        info.SampleRate = rate;
        info.Channels = channels;
        info.BytesPerSample = 2;
        // Milliseconds, from the stated number of frames if one is given, otherwise from the real
        // one. The 64-bit product comes before the division: 1000 frames at 44100 Hz give 22.
        info.Duration = uint32_t((statedFrames ? statedFrames : uint64_t(frames)) * 1000 / uint64_t(rate));
        hash.InitNewAudio(words.data(), QStringLiteral("[a.wav]"), info);
        hash.AddSamples(pcm.data(), frames, channels);
        hash.Compute(info);
        return info;
    }

    // Declared before the reader and so destroyed after it: the folder outlives whatever the
    // reader holds.
    TTestDir Dir;
    TReadWave Reader;
};

TEST_F(ReadWave, HeadersAcceptedAndRefused)
{
    const QByteArray frames(4000, '\1'); // 1000 stereo frames
    // Starts from the default layout, which is accepted, so a refusal is due to the fields the
    // case changes.
    const auto with = [](std::function<void(TWaveLayout&)> change) {
        TWaveLayout layout;
        change(layout);
        return layout;
    };
    // The length is passed explicitly because the text contains zero bytes, at which a plain
    // conversion would stop.
    const QByteArray list = Chunk("LIST", QByteArray("INFOISFT\4\0\0\0abc\0", 16));
    // Accepted are 16-bit samples in 2-byte slots, as PCM with a 16-byte fmt chunk or extensible
    // with a 40-byte one, and at most one LIST chunk before the data. Other chunks, a second LIST
    // or a single byte after the RIFF chunk lead to refusal.
    const struct {
        const char* Name;
        TWaveLayout Layout;
        bool Accepted;
    } cases[] = {
        {"plain PCM", TWaveLayout{}, true},
        {"LIST before data", with([&](TWaveLayout& l) { l.Between = list; }), true},
        {"extensible 16 bits", with([](TWaveLayout& l) { l.Tag = 0xFFFE, l.FmtSize = 40; }), true},
        {"fact chunk", with([](TWaveLayout& l) { l.Between = Chunk("fact", Le32(1000)); }), false},
        {"JUNK chunk", with([](TWaveLayout& l) { l.Between = Chunk("JUNK", QByteArray(28, '\0')); }), false},
        {"LIST then JUNK", with([&](TWaveLayout& l) { l.Between = list + Chunk("JUNK", QByteArray(4, '\0')); }), false},
        {"two LIST", with([&](TWaveLayout& l) { l.Between = list + list; }), false},
        {"8 bits", with([](TWaveLayout& l) { l.Bits = 8; }), false},
        {"17 bits", with([](TWaveLayout& l) { l.Bits = 17, l.BlockAlign = 4; }), false},
        {"20 bits", with([](TWaveLayout& l) { l.Bits = 20, l.BlockAlign = 4; }), false},
        {"23 bits", with([](TWaveLayout& l) { l.Bits = 23, l.BlockAlign = 4; }), false},
        {"24 bits", with([](TWaveLayout& l) { l.Bits = 24; }), false},
        {"16 bits in 3-byte slots", with([](TWaveLayout& l) { l.BlockAlign = 6; }), false},
        {"float", with([](TWaveLayout& l) { l.Tag = 3, l.Bits = 32; }), false},
        {"float tag at 16 bits", with([](TWaveLayout& l) { l.Tag = 3; }), false},
        {"PCM with an 18-byte fmt", with([](TWaveLayout& l) { l.FmtSize = 18; }), false},
        {"extensible with a 16-byte fmt", with([](TWaveLayout& l) { l.Tag = 0xFFFE; }), false},
        {"one byte after the RIFF chunk", with([](TWaveLayout& l) { l.After = QByteArray(1, '\0'); }), false},
        {"no channel", with([](TWaveLayout& l) { l.Channels = 0, l.BlockAlign = 0; }), false},
        {"rate 0", with([](TWaveLayout& l) { l.Rate = 0; }), false},
        {"not RIFF", with([](TWaveLayout& l) { l.Riff = "RIFX"; }), false},
        {"LIST past the end of the file",
         with([](TWaveLayout& l) { l.Between = QByteArray("LIST", 4) + Le32(0x7FFFFFF0); }), false},
        {"LIST past the first view of either path",
         with([](TWaveLayout& l) { l.Between = Chunk("LIST", QByteArray(5 * 65536, '\0')); }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = Write(c.Layout.Make(frames));
        TAudioStreamInfo info;
        // The exception is kept so that its fields can be checked below, which EXPECT_THROW would
        // not allow.
        std::optional<ExceptionEx> error;
        try {
            Reader.GetInfo(info, path);
        } catch (const ExceptionEx& e) {
            error = e;
        }
        // Holds after an accepted header and after a refused one.
        EXPECT_FALSE(Reader.IsOpen());
        if (c.Accepted) {
            ASSERT_FALSE(error) << error->Message.toStdString();
            EXPECT_EQ(info.SampleRate, 44100);
            EXPECT_EQ(info.Channels, 2);
            EXPECT_EQ(info.BytesPerSample, 2);
            // 44100 frames of 2 channels with 16 bits each.
            EXPECT_EQ(info.BitRate, 1411200);
            EXPECT_EQ(info.FrameCount, 1000u);
            EXPECT_EQ(info.Duration, 1000u * 1000 / 44100);
            EXPECT_EQ(info.DurationAfterSilence, 0u);
            EXPECT_EQ(info.Status, 0);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Message, QStringLiteral("Wave header format error"));
        EXPECT_EQ(error->Function, QStringLiteral("GetInfo"));
        EXPECT_EQ(error->Level, llInfoData);
        EXPECT_EQ(error->Error, -1);
        // The full path must refuse the same headers with the same message, though it names
        // another function as the source.
        std::vector<uint32_t> words;
        try {
            Read(c.Layout.Make(frames), words);
            ADD_FAILURE() << "read on the full path";
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Message, QStringLiteral("Wave header format error"));
            EXPECT_EQ(e.Function, QStringLiteral("ProcessSamples"));
        }
        // The refusal must come before any word is written.
        EXPECT_EQ(words, std::vector<uint32_t>(kAudioHashWords, kNoWord));
    }
}

TEST_F(ReadWave, ShortFilesAndMissingFilesRaise)
{
    TAudioStreamInfo info;
    // One file ends right after the name of the fmt chunk, the other is empty.
    for (const QByteArray& bytes : {QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16), QByteArray()}) {
        const QString path = Write(bytes);
        EXPECT_THROW(Reader.GetInfo(info, path), ExceptionEx) << bytes.size();
        EXPECT_FALSE(Reader.IsOpen());
    }
    EXPECT_THROW(Reader.GetInfo(info, Dir.File(QStringLiteral("none.wav"))), ExceptionEx);
}

TEST_F(ReadWave, TenSecondsAreDescribedButNotSigned)
{
    TPiece piece;
    // Gives a piece of 10,000 ms in all, as the durations below show.
    piece.Music = 9.0;
    const QByteArray bytes = TWaveLayout{}.Make(piece.Make());
    TAudioStreamInfo info;
    Reader.GetInfo(info, Write(bytes));
    EXPECT_EQ(info.Duration, 10000u);
    EXPECT_EQ(info.Status, 0);

    std::vector<uint32_t> words;
    const TAudioStreamInfo full = Read(bytes, words);
    EXPECT_EQ(full.Duration, 10000u);
    // Status 2 goes with words left untouched; the header path above reports 0 for the same file.
    EXPECT_EQ(full.Status, 2);
    EXPECT_EQ(full.DurationAfterSilence, 0u);
    EXPECT_EQ(words, std::vector<uint32_t>(kAudioHashWords, kNoWord));
}

// Frames cut by the end of a view, on even and odd addresses, reach the signature whole and
// in order: the words are those of the same frames handed over at once.
TEST_F(ReadWave, FramesAcrossViewsAreReadWhole)
{
    // Without a LIST the samples start at byte 44; a LIST adds 8 and its body. The first view is 5
    // * 65536 = 327680 bytes. A body 54 short of that puts the first sample at 327678, so a 6-byte
    // frame is cut after 2 bytes; 52 short puts it at 327680, the first byte after the view.
    const struct {
        int Channels;
        int ListBody; // bytes of a LIST chunk that moves the samples off their usual place
    } cases[] = {{2, 0}, {2, 2}, {1, 1}, {3, 2}, {3, 5},
                 // The samples start with a cut frame, or just after the end, of the first view.
                 {3, 5 * 65536 - 54}, {2, 5 * 65536 - 52}};
    TPiece piece;
    const std::vector<int16_t> stereo = piece.Make();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Channels << " channels, LIST of " << c.ListBody);
        std::vector<int16_t> pcm;
        // The piece is interleaved stereo, so each step takes one frame; mono keeps its first
        // channel.
        for (size_t i = 0; i < stereo.size(); i += 2) {
            if (c.Channels == 1) {
                pcm.push_back(stereo[i]);
                continue;
            }
            pcm.push_back(stereo[i]);
            pcm.push_back(stereo[i + 1]);
            // A third channel unlike the others: a frame read from its middle changes the mix.
            if (c.Channels == 3) pcm.push_back(int16_t(-stereo[i] / 2));
        }
        TWaveLayout layout;
        layout.Channels = uint16_t(c.Channels);
        // For 0 there is no LIST chunk at all, rather than an empty one.
        if (c.ListBody) layout.Between = Chunk("LIST", QByteArray(c.ListBody, 'x'));
        std::vector<uint32_t> words, expected;
        const TAudioStreamInfo info = Read(layout.Make(pcm), words);
        const TAudioStreamInfo direct = Direct(pcm, c.Channels, 44100, expected);
        // Checked first: if the direct run made no signature, two sets of untouched words would
        // compare equal and prove nothing.
        ASSERT_EQ(direct.Status, 0);
        EXPECT_EQ(info.Status, 0);
        EXPECT_EQ(info.DurationAfterSilence, direct.DurationAfterSilence);
        EXPECT_EQ(words, expected);
    }
}

// A data size that claims more than the file holds: the reader stops at the last whole frame.
TEST_F(ReadWave, DataSizePastTheEndOfTheFile)
{
    const struct {
        double Music;
        // Fewer than the 4 bytes of a stereo frame, so they never make a whole one.
        int TrailingBytes; // of a cut frame at the end of the file
        int32_t Status;
    } cases[] = {{20.0, 0, 0}, {20.0, 3, 0}, {10.0, 0, 1}, {10.0, 1, 1}, {10.0, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Music << " s, " << c.TrailingBytes << " more bytes");
        TPiece piece;
        piece.Music = c.Music;
        const std::vector<int16_t> pcm = piece.Make();
        QByteArray samples(reinterpret_cast<const char*>(pcm.data()), qsizetype(pcm.size() * 2));
        // Large values, so a partial frame taken for sound could show in the words.
        samples.append(QByteArray(c.TrailingBytes, '\x7F'));
        TWaveLayout layout;
        // Four times the bytes present, the cut frame included.
        layout.DataSize = 4 * samples.size();
        std::vector<uint32_t> words, expected;
        const TAudioStreamInfo info = Read(layout.Make(samples), words);
        const uint64_t statedFrames = uint64_t(layout.DataSize) / 4;
        // The count follows the header, not the frames found.
        EXPECT_EQ(info.FrameCount, statedFrames);
        EXPECT_EQ(info.Status, c.Status);
        // Gets the whole frames without the trailing bytes, but the stated count, since the reader
        // too takes the duration from the header.
        const TAudioStreamInfo direct = Direct(pcm, 2, 44100, expected, statedFrames);
        EXPECT_EQ(direct.Status, c.Status);
        // Compared for status 1 as well: a piece that ends too soon must leave the same words on
        // both routes.
        EXPECT_EQ(words, expected);
    }
}

} // namespace
