// The audio tag reader as its users meet it: opening, file types, the mapping windows, and the
// decoding of cover pictures.
#include "AudioTagFixtures.h"
#include "ExifFixtures.h"

#include "sources/Fileexttype.h"

#include <QImageReader>

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

constexpr uint64_t kAll = kAudioTagProperties;

TEST(AudioTagReader, FileTypesAgreeWithTheFormatCodes)
{
    for (const char* name : {"a.mp3", "b.MP3", "c.flac", "d.ogg", "e.OGA", "f.opus", "g.wav", "h.m4a", "dir.mp3/i",
                             "noext", "j.mp3.bak"}) {
        SCOPED_TRACE(name);
        const QString path = QStringLiteral("/music/") + QString::fromLatin1(name);
        const uint8_t code = GetFileExtIndex(path, QString());
        const bool ours = code == 24 || code == 25 || code == 33 || code == 34;
        EXPECT_EQ(AudioTagFileType(path), ours ? code : 0);
    }
}

TEST(AudioTagReader, OpenFailuresAreLoggedOnceAndReadNothing)
{
    TTestDir dir;
    struct TCase {
        const char* Name;
        const char* File;
        bool Create;
        const char* Message;
    } cases[] = {
        {"missing file", "missing.mp3", false, "CreateFile failed!"},
        {"empty file", "empty.mp3", true, "CreateFileMapping error"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.File(QString::fromLatin1(c.File));
        if (c.Create) QFile(path).open(QIODevice::WriteOnly);
        TCapturedLog log(QStringLiteral("MemoryMappedFile"), 3); // the InfoData entries too
        TMetadataAudio reader;
        EXPECT_EQ(reader.Open(path), 1);
        TMediaInfo info;
        info.Title = QStringLiteral("before");
        EXPECT_EQ(reader.GetMetadata(kAll, info), 1);
        EXPECT_EQ(info.Title, QStringLiteral("before"));
        EXPECT_EQ(info.Present, 0u);
        const QStringList entries = log.Entries();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_TRUE(entries[0].contains(QString::fromLatin1(c.Message))) << entries[0].toStdString();
    }
}

TEST(AudioTagReader, FileTypesWithoutAReaderGiveOne)
{
    TTestDir dir;
    TMediaInfo info;
    // A WAV file whose bytes would read as an MP3's tag: the type decides, not the bytes.
    const QByteArray tag = Id3Tag(3, Id3Frame(3, "TIT2", QByteArray("\0t", 2)), 0, 8);
    EXPECT_EQ(ReadAudioFile(dir, QStringLiteral("a.wav"), tag, kAll, info).Result, 1);
    EXPECT_EQ(ReadAudioFile(dir, QStringLiteral("a.mp3"), tag, kAll, info).Result, 0);
    EXPECT_EQ(info.Title, QStringLiteral("t"));
}

TEST(AudioTagReader, WindowsOfSixteenAndTwentyOneGranules)
{
    // A tag that ends just inside 16 granules is read; one byte more is beyond the MP3 window.
    // An Ogg comment packet over 1 MiB is read inside its 21 granules.
    const qsizetype mp3Window = qsizetype(kAudioTagWindowUnits) * kAllocationGranularity;
    EXPECT_EQ(mp3Window, 1048576);
    EXPECT_EQ(qsizetype(kOggTagWindowUnits) * kAllocationGranularity, 1376256);
    const QByteArray audio(mp3Window, '\x55');
    auto mp3 = [&](qsizetype frameEnd) {
        const QByteArray title = Id3Frame(3, "TIT2", QByteArray("\0t", 2));
        const QByteArray filler = Id3Frame(3, "TXXX", QByteArray(frameEnd - 10 - title.size() - 10, 'x'));
        return Id3Tag(3, filler + title) + audio;
    };
    TTestDir dir;
    {
        TMediaInfo info;
        EXPECT_EQ(ReadAudioFile(dir, QStringLiteral("in.mp3"), mp3(mp3Window - 1), mpTitle, info).Result, 0);
        EXPECT_EQ(info.Title, QStringLiteral("t"));
    }
    {
        TMediaInfo info;
        EXPECT_EQ(ReadAudioFile(dir, QStringLiteral("out.mp3"), mp3(mp3Window + 1), mpTitle, info).Result, 4);
        EXPECT_FALSE(info.HasProperty(mpTitle));
    }
    {
        QByteArray packet = "\x03vorbis" + VorbisComments({"PAD=" + QByteArray(1100000, 'p'), "TITLE=far"});
        packet += QByteArray(255 - packet.size() % 255, '\0');
        QByteArray file;
        for (qsizetype at = 0; at < packet.size(); at += 255 * 255)
            file += OggPage(packet.mid(at, 255 * 255), at + 255 * 255 < packet.size());
        TMediaInfo info;
        EXPECT_EQ(ReadAudioFile(dir, QStringLiteral("far.ogg"), file + audio, mpTitle, info).Result, 0);
        EXPECT_EQ(info.Title, QStringLiteral("far"));
    }
}

// Each kind of cover through an ID3 picture frame, with the colour of its top-left pixel.
TEST(AudioTagReader, CoverPicturesOfEveryKindAreDecoded)
{
    struct TCase {
        const char* Name;
        QByteArray Picture;
        int Width, Height;
        QRgb TopLeft;
    } cases[] = {
        {"JPEG", CoverJpeg(), 8, 6, 0},
        // Half-transparent red on white, and the transparent pixels white.
        {"PNG with transparency", CoverPngWithAlpha(), 4, 3, qRgb(255, 127, 127)},
        {"GIF", CoverGif(), 1, 1, qRgb(255, 0, 0)},
        {"BMP", CoverBmp(), 5, 2, qRgb(0, 0, 255)},
    };
    TTestDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMediaInfo info;
        const QByteArray tag = Id3Tag(3, Id3Frame(3, "APIC", ApicData(3, "image/png", 3, c.Picture)), 0, 8);
        EXPECT_EQ(ReadAudioFile(dir, QStringLiteral("c.mp3"), tag, mpCover, info).Result, 0);
        ASSERT_TRUE(info.HasProperty(mpCover));
        ASSERT_NE(info.Cover, nullptr);
        EXPECT_EQ(info.Cover->Width(), c.Width);
        EXPECT_EQ(info.Cover->Height(), c.Height);
        EXPECT_NE(info.Cover->firstScanLine, nullptr);
        const QImage image = info.Cover->ToImage();
        if (c.TopLeft != 0) {
            const QRgb pixel = image.pixel(0, 0);
            EXPECT_NEAR(qRed(pixel), qRed(c.TopLeft), 2);
            EXPECT_NEAR(qGreen(pixel), qGreen(c.TopLeft), 2);
            EXPECT_NEAR(qBlue(pixel), qBlue(c.TopLeft), 2);
        }
        if (c.Picture == CoverPngWithAlpha()) {
            EXPECT_FALSE(image.hasAlphaChannel() && qAlpha(image.pixel(3, 2)) != 255);
            EXPECT_EQ(image.pixel(3, 2) & 0xFFFFFF, 0xFFFFFFu);
        }
    }
}

TEST(AudioTagReader, CoverOfAHugeDeclaredSizeIsRefused)
{
    // A few hundred bytes that declare 60,000 x 60,000 pixels: Qt's reader limit refuses them,
    // the slot stays empty and nothing is allocated for the picture.
    ASSERT_GT(QImageReader::allocationLimit(), 0);
    const QByteArray png = HugePng(60000, 60000);
    std::unique_ptr<TBitmapEx> slot = std::make_unique<TBitmapEx>();
    EXPECT_EQ(LoadCoverPicture(ckPng, reinterpret_cast<const uint8_t*>(png.constData()), uint64_t(png.size()), slot), 1);
    EXPECT_EQ(slot, nullptr);

    TTestDir dir;
    TMediaInfo info;
    const QByteArray flac = "fLaC" + FlacBlock(6, PictureBlock(3, "image/png", png), true);
    EXPECT_EQ(ReadAudioFile(dir, QStringLiteral("huge.flac"), flac, mpCover, info).Result, 0);
    EXPECT_FALSE(info.HasProperty(mpCover));
    EXPECT_EQ(info.Cover, nullptr);

    // The other kinds that declare their size in a header are held to the same limit.
    QByteArray jpeg = CoverJpeg();
    SetFrameSize(jpeg, 60000, 60000);
    QByteArray gif = CoverGif();
    gif.replace(6, 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF})).replace(24, 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    QByteArray bmp = CoverBmp();
    bmp.replace(18, 8, Le32(60000) + Le32(60000));
    for (const auto& [kind, bytes] : {std::pair{ckJpeg, jpeg}, std::pair{ckGif, gif}, std::pair{ckBmp, bmp}}) {
        SCOPED_TRACE(int(kind));
        slot = std::make_unique<TBitmapEx>();
        EXPECT_EQ(LoadCoverPicture(kind, reinterpret_cast<const uint8_t*>(bytes.constData()), uint64_t(bytes.size()), slot), 1);
        EXPECT_EQ(slot, nullptr);
    }

    // The same picture at a sane size decodes, so the refusal is the size's.
    const QByteArray small = HugePng(4, 4);
    EXPECT_EQ(LoadCoverPicture(ckPng, reinterpret_cast<const uint8_t*>(small.constData()), uint64_t(small.size()), slot), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->Width(), 4);
}

TEST(AudioTagReader, ReaderIsReadAgainWithTheSameResult)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("again.mp3"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Id3Tag(3, Id3Frame(3, "TIT2", QByteArray("\0t", 2)), 0, 8) + QByteArray(300, '\x55'));
    file.close();
    TMetadataAudio reader;
    ASSERT_EQ(reader.Open(path), 0);
    for (int i = 0; i < 2; ++i) {
        TMediaInfo info;
        EXPECT_EQ(reader.GetMetadata(mpTitle, info), 0);
        EXPECT_EQ(info.Title, QStringLiteral("t"));
        EXPECT_EQ(reader.Id3Version(), 131u);
    }
}

} // namespace
