// ID3 tags built byte by byte, read through the tag reader from files of a temporary folder.
#include "AudioTagFixtures.h"
#include "ExifFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fixtures;

namespace {

// A request for exactly these five is complete once each has been found, which ends the frame walk
// before any later frame is read.
constexpr uint64_t kTexts = mpAlbum | mpArtist | mpTrack | mpTitle | mpYear;
constexpr uint64_t kAll = kAudioTagProperties;

// The first byte of a text frame's data names its encoding: the cases expect 0 to read as
// Windows-1252, 1 as UTF-16 behind the mark FF FE, and 3 as UTF-8. Passing -1 stores the byte
// 0xFF, which names no encoding.
QByteArray Text(int encoding, const QByteArray& bytes) { return char(encoding) + bytes; }

// Audio after a tag: a frame sync, never an upper-case letter.
const QByteArray kAudio = Bytes({0xFF, 0xFB, 0x90, 0x64}) + QByteArray(200, '\x55');

// In this table a Result of 0 means that the walk ended normally or found no tag, 1 that it hit
// the frame limit or a start past the tag's end, 2 that the header was refused, and 4 that the
// data did not fit the mapped part of the file. Present can still carry bits beside 1 or 4,
// because what was read earlier stays.
struct TId3Case {
    const char* Name;
    // A function rather than bytes, so that a file of over a megabyte exists only while its own
    // case runs.
    std::function<QByteArray()> File;
    // Several cases ask for one property more than the file holds; otherwise the walk would stop
    // at the title and not reach the spot under test.
    uint64_t Request;
    int32_t Result;
    uint32_t Present;
    // A null QString equals an empty one, so only Present tells an absent text from an empty one.
    QString Title = {}, Artist = {}, Album = {};
    uint16_t Track = 0, Year = 0;
    const char* Warning = nullptr;
};

// The rows about the very end of a tag call Id3Tag without the fourth argument, 16 here, so that
// the frames end where the tag ends.
QByteArray V23(const QByteArray& frames, uint8_t flags = 0) { return Id3Tag(3, frames, flags, 16) + kAudio; }

const QList<TId3Case>& Id3Cases()
{
    // Writing 2 into byte 9, the low byte of the tag's size, leaves a tag of 2 bytes: the title
    // frame at 0 is still read, but the next would start at 12 (10 of header, 2 of data), so the
    // result is 1 with the title kept. The rows with 1 << 20 bytes of data make one frame longer
    // than the first window, and text, picture and version 2.2 frames each expect their own
    // warning.
    static const QList<TId3Case> cases = {
        {"v2.3 texts in Windows-1252, UTF-16 and UTF-8, numbers; all found stops the walk",
         [] {
             // Byte 0x80 becomes the euro sign, 0x9F becomes Ÿ, and 0x81, which Windows-1252
             // leaves undefined, stays U+0081, written C2 81 in the expected UTF-8. The UTF-16
             // units are little-endian, 3B 04 being U+043B, and both the artist and the album end
             // at their first zero, so x and second are dropped. The year completes the request,
             // so the final title does not replace the first.
             return V23(Id3Frame(3, "TIT2", Text(0, "Caf\xE9 \x80\x9F\x81")) +
                        Id3Frame(3, "TPE1", Text(1, Bytes({0xFF, 0xFE, 'A', 0, 0x3B, 0x04, 0, 0, 'x', 0}))) +
                        Id3Frame(3, "TALB", Text(3, QByteArray("\xC3\x9C" "ber\0second", 12))) + Id3Frame(3, "TRCK", Text(0, "7")) +
                        Id3Frame(3, "TYER", Text(0, "1999")) + Id3Frame(3, "TIT2", Text(0, "later")));
         },
         kTexts, 0, uint32_t(kTexts), QString::fromUtf8("Café €Ÿ\xC2\x81"), QString::fromUtf8("Aл"),
         QString::fromUtf8("Über"), 7, 1999},
        {"unreadable texts are empty but present; 3/12 gives no track",
         [] {
             // Three texts fail in different ways: a big-endian mark, half a UTF-16 unit after the
             // mark, and encoding 2. Each still sets its Present bit with an empty string. The
             // numbers behave differently: 3/12 is not a plain number and the year has no valid
             // encoding, so neither bit is set.
             return V23(Id3Frame(3, "TIT2", Text(1, Bytes({0xFE, 0xFF, 0, 'A'}))) +
                        Id3Frame(3, "TPE1", Text(1, Bytes({0xFF, 0xFE, 'A'}))) + Id3Frame(3, "TALB", Text(2, "x")) +
                        Id3Frame(3, "TRCK", Text(0, "3/12")) + Id3Frame(3, "TYER", Text(-1, "1999")));
         },
         kTexts, 0, mpTitle | mpArtist | mpAlbum, "", "", ""},
        {"the last of several frames wins",
         [] { return V23(Id3Frame(3, "TIT2", Text(0, "one")) + Id3Frame(3, "TIT2", Text(0, "two"))); }, mpTitle | mpArtist,
         0, mpTitle, "two"},
        {"v2.4 full date gives no year",
         [] { return Id3Tag(4, Id3Frame(4, "TDRC", Text(3, "2004-05-06")), 0, 8) + kAudio; }, mpYear, 0, 0},
        {"v2.4 year alone, sizes seven bits a byte",
         [] {
             // The 200 bytes of the first frame are stored as 01 48 in seven-bit groups (1 x 128 +
             // 72). Read as plain bytes that would be 328, beyond the TDRC frame, and the year
             // would be lost.
             return Id3Tag(4, Id3Frame(4, "TXXX", QByteArray(200, 'x')) + Id3Frame(4, "TDRC", Text(3, "2004")), 0, 8) +
                    kAudio;
         },
         mpYear, 0, mpYear, "", "", "", 0, 2004},
        {"unsynchronised frames: FF 00 reads as FF",
         [] { return V23(Id3Frame(3, "TIT2", Text(0, Bytes({0x41, 0xFF, 0x00, 0xE0, 0x42}))), 0x80); }, mpTitle, 0, mpTitle,
         QString::fromLatin1("A\xFF\xE0" "B")},
        {"an invalid frame ID ends the walk, keeping what was read",
         [] { return V23(Id3Frame(3, "TIT2", Text(0, "kept")) + Id3Frame(3, "T!T2", Text(0, "x"))); }, mpTitle | mpArtist, 0,
         mpTitle, "kept"},
        {"frames ending at the tag's end followed by audio",
         [] { return Id3Tag(3, Id3Frame(3, "TIT2", Text(0, "t"))) + kAudio; }, mpTitle | mpArtist, 0, mpTitle, "t"},
        {"60 frames and nothing found: the frame limit after 52",
         [] {
             QByteArray frames;
             // The title comes as the 61st frame, so a walk limited to 52 gives up with result 1
             // before reaching it.
             for (int i = 0; i < 60; ++i) frames += Id3Frame(3, "TXXX", Text(0, "x"));
             return V23(frames + Id3Frame(3, "TIT2", Text(0, "too late")));
         },
         mpTitle, 1, 0},
        {"a frame that starts past the tag's end", [] { return Id3Tag(3, Id3Frame(3, "TIT2", Text(0, "t"))).replace(9, 1, "\x02") + kAudio; },
         mpTitle | mpArtist, 1, mpTitle, "t"},
        {"v2.2 frames", [] {
             // Version 2.2 frames have three-letter IDs. The album claims UTF-16 but has no
             // byte-order mark, so it is expected empty yet present.
             return Id3Tag(2, Id3Frame(2, "TT2", Text(0, "title")) + Id3Frame(2, "TP1", Text(0, "artist")) +
                                  Id3Frame(2, "TAL", Text(1, "album")) + Id3Frame(2, "TRK", Text(0, "12")) +
                                  Id3Frame(2, "TYE", Text(0, "1987")), 0, 8) + kAudio;
         },
         kTexts, 0, uint32_t(kTexts), "title", "artist", "", 12, 1987},
        {"v2.0 is refused", [] { return Id3Tag(0, Id3Frame(3, "TIT2", Text(0, "t"))) + kAudio; }, mpTitle, 2, 0},
        {"extended header without ID3v1", [] { return V23(Id3Frame(3, "TIT2", Text(0, "t")), 0x40); }, mpTitle, 2, 0},
        {"extended header with ID3v1: the ID3v1 values",
         [] { return V23(Id3Frame(3, "TIT2", Text(0, "t")), 0x40) + Id3v1("v1 title", "", "", "", 9); }, mpTitle | mpTrack, 0,
         mpTitle, "v1 title"},
        {"major version 5: no tag and no ID3v1 lookup",
         [] { return Id3Tag(5, Id3Frame(3, "TIT2", Text(0, "t"))) + kAudio + Id3v1("v1", "", "", "", 0); }, kAll, 0, 0},
        {"no tag at all", [] { return kAudio + kAudio; }, kAll, 0, 0},
        {"a frame that crosses the first window",
         [] { return Id3Tag(3, Id3Frame(3, "TXXX", QByteArray(1 << 20, 'x'))) + kAudio; }, mpTitle, 4, 0, "", "", "", 0, 0,
         "Thumbnail extraction failed! Mapping too small"},
        {"a picture that crosses the first window",
         [] { return Id3Tag(3, Id3Frame(3, "APIC", ApicData(3, "image/jpeg", 3, QByteArray(1 << 20, 'x')))) + kAudio; },
         mpCover, 4, 0, "", "", "", 0, 0, "Thumbnail extraction failed! Mapping smaller than thumbnail size."},
        {"a tag that fills the file to its last byte", [] { return Id3Tag(3, Id3Frame(3, "TIT2", Text(0, "t"))); },
         mpTitle | mpArtist, 4, mpTitle, "t", "", "", 0, 0, "Thumbnail extraction failed! Mapping too small"},
        {"v2.2 frame across the window names its own function",
         [] { return Id3Tag(2, Id3Frame(2, "TT2", QByteArray(1 << 20, 'x'))) + kAudio; }, mpTitle, 4, 0, "", "", "", 0, 0,
         "GetMetadataId3V22"},
    };
    return cases;
}

TEST(Id3Tag, FramesAndTagsGiveTheirPropertiesAndResults)
{
    TTestDir dir;
    for (const TId3Case& c : Id3Cases()) {
        SCOPED_TRACE(c.Name);
        TCapturedLog log(QStringLiteral("MetadataAudio"));
        // Fresh for each case, since a bit left by the previous file would hide a property that
        // was not read.
        TMediaInfo info;
        const TAudioRead read = ReadAudioFile(dir, QStringLiteral("a.mp3"), c.File(), c.Request, info);
        // Opening succeeds even for a tag that is refused later; that outcome shows only in
        // Result.
        EXPECT_EQ(read.Open, 0);
        EXPECT_EQ(read.Result, c.Result);
        EXPECT_EQ(info.Present, c.Present);
        EXPECT_EQ(info.Title, c.Title);
        EXPECT_EQ(info.Artist, c.Artist);
        EXPECT_EQ(info.Album, c.Album);
        EXPECT_EQ(info.Track, c.Track);
        EXPECT_EQ(info.Year, c.Year);
        ExpectWarning(log.Entries(), c.Warning, dir.File(QStringLiteral("a.mp3")));
    }
}

TEST(Id3Tag, VersionOneAtTheEndOfALargeFile)
{
    TTestDir dir;
    // Three megabytes of audio put the ID3v1 tag, the last 128 bytes, far behind the first window,
    // so it has to be found from the file's end.
    const QByteArray audio(3 << 20, '\x55');
    struct TCase {
        const char* Name;
        // ID3v1.1 marks a track by a zero byte before a nonzero number at the comment's end, so
        // track 0 amounts to a version 1.0 tag.
        uint8_t Track;
        uint64_t Request;
        // Follows the tag's own form, 1 for v1.0 and 2 for v1.1, even when the track was not
        // requested.
        uint32_t Version;
        uint32_t Present;
        uint16_t ReadTrack;
    } cases[] = {
        {"v1.0: no track", 0, kTexts, 1, mpTitle | mpArtist | mpAlbum | mpYear, 0},
        {"v1.1: its track", 7, kTexts, 2, uint32_t(kTexts), 7},
        {"v1.1, track not requested", 7, mpTitle, 2, mpTitle, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMediaInfo info;
        const TAudioRead read =
            ReadAudioFile(dir, QStringLiteral("v1.mp3"), audio + Id3v1("Tit\x80le", "Artist  ", "Album", "1970", c.Track),
                          c.Request, info);
        EXPECT_EQ(read.Result, 0);
        EXPECT_EQ(read.Id3Version, c.Version);
        EXPECT_EQ(info.Present, c.Present);
        // Byte 0x80 reads as the euro sign here too, so ID3v1 texts are taken as Windows-1252 and
        // not Latin-1.
        EXPECT_EQ(info.Title, QString::fromUtf8("Tit€le"));
        // The artist bit stands for the whole text request, as the cases ask either for all five
        // or for the title alone. Trailing spaces are kept.
        if (c.Request & mpArtist) {
            EXPECT_EQ(info.Artist, QStringLiteral("Artist  "));
            EXPECT_EQ(info.Album, QStringLiteral("Album"));
            EXPECT_EQ(info.Year, 1970);
        }
        EXPECT_EQ(info.Track, c.ReadTrack);
    }
}

// The size of the kept cover tells which picture it came from.
struct TPictureCase {
    const char* Name;
    int Major;
    QList<QByteArray> Frames;
    uint64_t Request;
    bool Present;
    int Width; // 0: the slot empty
};

TEST(Id3Tag, PictureFramesKeepTheFrontCover)
{
    const QByteArray jpeg = CoverJpeg();                  // 8 x 6
    const QByteArray bmp = CoverBmp();                    // 5 x 2
    const QByteArray png = CoverPngWithAlpha();           // 4 x 3
    // The literal is split because the b would otherwise be read as another hex digit of the
    // escape.
    const QByteArray broken("\xFF\xD8" "broken");          // starts as a JPEG, decodes to nothing
    // The number after the MIME type is the picture type, 3 being the front cover. With kAll other
    // properties stay open, so the walk goes on and a front cover can replace the type 0 picture
    // (width 4 instead of 5). With mpCover alone the first picture already completes the request.
    const QList<TPictureCase> cases = {
        {"front cover first: the later picture is not read", 3,
         {ApicData(3, "image/jpeg", 3, jpeg), ApicData(3, "image/bmp", 4, bmp)}, kAll, true, 8},
        {"a front cover replaces an earlier picture", 3,
         {ApicData(3, "image/bmp", 0, bmp), ApicData(3, "image/png", 3, png)}, kAll, true, 4},
        {"the cover alone stops at the first picture", 3,
         {ApicData(3, "image/bmp", 0, bmp), ApicData(3, "image/png", 3, png)}, mpCover, true, 5},
        {"version 4 MIME type read four bytes further", 4, {ApicData(4, "image/png", 3, png)}, mpCover, true, 4},
        {"version 4 frame with the MIME type right after the encoding", 4, {ApicData(3, "image/png", 3, png)}, mpCover, false, 0},
        {"MIME type not accepted", 3, {ApicData(3, "image/webp", 3, png)}, mpCover, false, 0},
        {"MIME type in another case", 3, {ApicData(3, "Image/PNG", 3, png)}, mpCover, false, 0},
        {"unknown picture bytes", 3, {ApicData(3, "image/png", 3, "not a picture")}, mpCover, false, 0},
        {"a front cover that fails to decode still ends the search", 3,
         {ApicData(3, "image/jpeg", 3, broken), ApicData(3, "image/png", 3, png)}, kAll, false, 0},
        {"a description without its end", 3, {QByteArray(1, '\0') + "image/png" + '\0' + '\3' + "no end"}, mpCover, false, 0},
        {"PIC of version 2", 2, {QByteArray(1, '\0') + "PNG" + '\3' + "d" + '\0' + png}, mpCover, true, 4},
        {"PIC whose format letters are not accepted", 2, {QByteArray(1, '\0') + "GIF" + '\3' + "d" + '\0' + png}, mpCover,
         false, 0},
    };
    TTestDir dir;
    for (const TPictureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray frames;
        for (const QByteArray& data : c.Frames) frames += Id3Frame(c.Major, c.Major == 2 ? "PIC" : "APIC", data);
        TMediaInfo info;
        const TAudioRead read =
            ReadAudioFile(dir, QStringLiteral("c.mp3"), Id3Tag(c.Major, frames, 0, 8) + kAudio, c.Request, info);
        // An unaccepted or undecodable picture is not an error of the walk, so even rows without a
        // cover expect 0.
        EXPECT_EQ(read.Result, 0);
        ExpectCover(info, c.Present, c.Width);
    }
}

TEST(Id3Tag, FlaggedPictureFrameIsNotRead)
{
    TTestDir dir;
    for (uint8_t flags : {0x80, 0x40}) {
        TMediaInfo info;
        // The same kind of picture is accepted elsewhere without flags, so only the flag can be
        // what keeps it out.
        const QByteArray frame = Id3Frame(3, "APIC", ApicData(3, "image/bmp", 3, CoverBmp()), flags);
        ReadAudioFile(dir, QStringLiteral("f.mp3"), Id3Tag(3, frame, 0, 8) + kAudio, mpCover, info);
        EXPECT_FALSE(info.HasProperty(mpCover));
        EXPECT_EQ(info.Cover, nullptr);
    }
}

} // namespace
