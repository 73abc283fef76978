// Vorbis comments in Ogg and Opus pages and in FLAC blocks, with their pictures, built byte by
// byte and read through the tag reader from files of a temporary folder.
#include "AudioTagFixtures.h"
#include "ExifFixtures.h"

#include "foundation/Base64.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fixtures;

namespace {

// The properties that CommentList can fill; a read that finds them all has exactly these bits in
// Present.
constexpr uint64_t kTexts = mpAlbum | mpArtist | mpTrack | mpTitle | mpYear;
constexpr uint64_t kAll = kAudioTagProperties;

// Only the signatures carry content; the zeros bring the headers to their usual sizes, 7 + 23 = 30
// bytes for Vorbis and 8 + 11 = 19 for Opus.
const QByteArray kVorbisHead = QByteArray("\x01vorbis") + QByteArray(23, '\0');
const QByteArray kOpusHead = QByteArray("OpusHead") + QByteArray(11, '\0');

QByteArray VorbisPacket(const QList<QByteArray>& comments) { return "\x03vorbis" + VorbisComments(comments); }

// The packet cut into pages of n x 255 bytes, the last page with the rest.
QByteArray Paged(const QByteArray& packet, int chunk)
{
    // The chunk must be a multiple of 255, since a packet that goes on in the next page fills its
    // lacing values with 255. The comparison is strict, so an exact multiple leaves a full last
    // page and not an empty one: 510 bytes in chunks of 255 make two pages.
    QByteArray pages;
    qsizetype at = 0;
    while (packet.size() - at > chunk) {
        pages += OggPage(packet.mid(at, chunk), true);
        at += chunk;
    }
    return pages + OggPage(packet.mid(at));
}

// Title, date and track come twice. The first title has to win, the entry without an equals sign
// must not make the read fail, and the date and track, given once with more than the plain number
// and once without, have to end as 2004 and 3.
const QByteArray kComments[] = {"title=Lower Name", "TITLE=second title", "no equals sign", "ArTiSt=Mixed",
                                "ALBUM=Album \xC3\xA9t\xC3\xA9", "DATE=2004-05-06", "DATE=2004", "TRACKNUMBER=3/12",
                                "tracknumber=03"};
QList<QByteArray> CommentList() { return QList<QByteArray>(std::begin(kComments), std::end(kComments)); }

// STREAMINFO, block type 0 with 34 bytes, is not marked as the last block, so the caller has to
// pass true to FlacBlock for the final one in blocks.
QByteArray FlacFile(const QByteArray& blocks) { return "fLaC" + FlacBlock(0, QByteArray(34, '\0')) + blocks; }

// One file and what reading it must give. Present is compared as a whole, so a property too many
// fails as well as one missing. Title, Year and Track are checked in failing cases too, where
// their defaults stand for nothing read.
struct TVorbisCase {
    const char* Name;
    const char* File;
    std::function<QByteArray()> Bytes;
    uint64_t Request;
    int32_t Result;
    uint32_t Present;
    QString Title = {};
    uint16_t Year = 0;
    uint16_t Track = 0;
    const char* Warning = nullptr;
};

const QList<TVorbisCase>& VorbisCases()
{
    static const QList<TVorbisCase> cases = {
        {"Vorbis: names in any case, the first of each name, values that do not convert skipped", "a.ogg",
         [] { return OggPage(kVorbisHead) + OggPage(VorbisPacket(CommentList())) + OggPage("audio"); }, kTexts, 0,
         uint32_t(kTexts), "Lower Name", 2004, 3},
        {"Opus: OpusTags read like Vorbis", "a.opus",
         [] { return OggPage(kOpusHead) + OggPage("OpusTags" + VorbisComments({"TITLE=opus"})); }, mpTitle, 0, mpTitle,
         "opus"},
        {"Theora comment header", "a.ogg", [] { return OggPage("\x81theora" + VorbisComments({"TITLE=theora"})); },
         mpTitle, 0, mpTitle, "theora"},
        {"a comment packet over three pages", "a.oga",
         [] {
             // The padding comment alone takes 610 bytes, more than two pages of 255, so the title
             // lies on the third page and is found only if the pages are joined.
             const QByteArray packet = VorbisPacket({"VENDORPAD=" + QByteArray(600, 'p'), "TITLE=spanning"});
             return OggPage(kVorbisHead) + Paged(packet, 255);
         },
         mpTitle, 0, mpTitle, "spanning"},
        {"no comment packet in the first 11 pages", "a.ogg",
         [] {
             QByteArray pages;
             // Eleven pages put the comment packet on the 12th, one past the limit. That is no
             // error: the result is 0 with nothing present. The next case has one page fewer and
             // finds its title.
             for (int i = 0; i < 11; ++i) pages += OggPage("audio");
             return pages + OggPage(VorbisPacket({"TITLE=late"}));
         },
         mpTitle, 0, 0},
        {"the comment packet on the 11th page", "a.ogg",
         [] {
             QByteArray pages;
             for (int i = 0; i < 10; ++i) pages += OggPage("audio");
             return pages + OggPage(VorbisPacket({"TITLE=eleventh"}));
         },
         mpTitle, 0, mpTitle, "eleventh"},
        {"the file's end ends the walk", "a.ogg", [] { return OggPage(kVorbisHead) + OggPage("audio") + "Og"; }, mpTitle, 0,
         0},
        {"a packet still open at the file's end is dropped", "a.ogg",
         [] { return OggPage(kVorbisHead) + OggPage(VorbisPacket({"TITLE=" + QByteArray(600, 't')}).left(510), true); },
         mpTitle, 0, 0},
        {"no OggS", "a.ogg", [] { return QByteArray("RIFF") + QByteArray(100, '\0'); }, mpTitle, 3, 0},
        {"more than 100 comments", "a.ogg",
         [] {
             QList<QByteArray> many;
             // One comment over the limit of 100 refuses the whole packet with result 3: not even
             // the first title is kept.
             for (int i = 0; i < 101; ++i) many << "TITLE=x";
             return OggPage(VorbisPacket(many));
         },
         mpTitle, 3, 0},
        {"a comment longer than its packet", "a.ogg",
         [] { return OggPage(VorbisPacket({"TITLE=ok"}).chopped(1)); }, mpTitle, 4, 0},
        {"a page whose data leaves the file", "a.ogg", [] { return OggPage(VorbisPacket({"TITLE=ok"})).chopped(3); },
         mpTitle, 4, 0, "", 0, 0, "Metadata extraction failed! Mapping too small!"},
        {"a page cut inside its lacing values", "a.ogg",
         [] { return OggPage(kVorbisHead) + OggPage(QByteArray(600, 'a')).left(29); }, mpTitle, 4, 0, "", 0, 0,
         "Metadata extraction failed! Mapping too small!"},
        {"a page cut before its segment count", "a.ogg",
         [] { return OggPage(kVorbisHead) + OggPage("audio").left(20); }, mpTitle, 4, 0, "", 0, 0,
         "Metadata extraction failed! Mapping too small!"},
        {"FLAC: comments after STREAMINFO", "a.flac",
         [] { return FlacFile(FlacBlock(4, VorbisComments(CommentList()), true)); }, kTexts, 0, uint32_t(kTexts),
         "Lower Name", 2004, 3},
        {"FLAC: 101 comments refused, the walk goes on", "a.flac",
         [] {
             QList<QByteArray> many;
             for (int i = 0; i < 101; ++i) many << "TITLE=x";
             // The comment block is not the last, so the walk can go on to the picture. The result
             // stays 3 although the cover is found, and Present holds the cover alone.
             return FlacFile(FlacBlock(4, VorbisComments(many)) +
                             FlacBlock(6, PictureBlock(3, "image/bmp", CoverBmp()), true));
         },
         kAll, 3, mpCover},
        {"FLAC without its signature", "a.flac", [] { return QByteArray("ID3") + QByteArray(100, '\0'); }, kAll, 1, 0},
        {"FLAC: a block that ends past the window", "a.flac",
         [] { return FlacFile(FlacBlock(1, QByteArray(1 << 20, '\0')) + FlacBlock(4, VorbisComments({}), true)); },
         mpTitle, 4, 0, "", 0, 0, "Thumbnail extraction failed! Mapping too small"},
    };
    return cases;
}

TEST(VorbisTag, PagesBlocksAndCommentsGiveTheirPropertiesAndResults)
{
    TTestDir dir;
    for (const TVorbisCase& c : VorbisCases()) {
        SCOPED_TRACE(c.Name);
        // A new log for each case, so that a warning from an earlier one is not counted here.
        TCapturedLog log(QStringLiteral("MetadataAudio"));
        TMediaInfo info;
        const QString name = QString::fromLatin1(c.File);
        const TAudioRead read = ReadAudioFile(dir, name, c.Bytes(), c.Request, info);
        // Opening succeeds even for files without a valid signature; what is wrong with them shows
        // in Result.
        EXPECT_EQ(read.Open, 0);
        EXPECT_EQ(read.Result, c.Result);
        EXPECT_EQ(info.Present, c.Present);
        EXPECT_EQ(info.Title, c.Title);
        EXPECT_EQ(info.Year, c.Year);
        EXPECT_EQ(info.Track, c.Track);
        // Only the two cases built from CommentList expect an album. The FLAC file with 101
        // comments requests it too but must not get it, hence the test on both masks.
        if (c.Request & mpAlbum && c.Present & mpAlbum) {
            EXPECT_EQ(info.Artist, QStringLiteral("Mixed"));
            EXPECT_EQ(info.Album, QString::fromUtf8("Album été"));
        }
        ExpectWarning(log.Entries(), c.Warning, dir.File(name));
    }
}

// Pages before the comment packet whose sizes add up to exactly size bytes (at least 56).
QByteArray FillerPages(qsizetype size)
{
    // A page of n data bytes takes 28 + n + n / 255 bytes; sizes it cannot take get an empty page first.
    for (const qsizetype empty : {0, 28}) {
        // A page has 27 fixed bytes, n / 255 + 1 lacing values and n data bytes. The sum n + n /
        // 255 jumps at each multiple of 255, from 254 to 256, so a page of 283 bytes (want = 255)
        // does not exist. An empty page of 28 first leaves want = 227, which does.
        const qsizetype want = size - empty - 28;
        // The sum never grows as n goes down, so the loop can stop once it falls below want. For
        // want = 600 it tries 600 and 599, then finds 598 + 2. A page has at most 255 lacing
        // values, so n has to stay below 65025.
        for (qsizetype n = want; n >= 0 && n + n / 255 >= want; --n)
            if (n + n / 255 == want) return (empty ? OggPage("") : QByteArray()) + OggPage(QByteArray(n, 'f'));
    }
    // Nothing fits, for instance when size is below 28; the caller's check of the file size then
    // fails.
    return {};
}

TEST(VorbisTag, OggPagesAreReadOnlyInsideTheWindow)
{
    // A comment packet over 21 whole pages, then a page whose header the window's end cuts after
    // inside bytes: before "OggS", inside it, before the segment count, before or among the
    // lacing values.
    const qsizetype window = qsizetype(kOggTagWindowUnits) * kAllocationGranularity;
    // The 7 signature bytes and the padding fill a page to its maximum, 255 lacing values of 255
    // bytes. With its header each such page takes 27 + 255 + 65025 = 65307 bytes.
    QByteArray packet = OggPage("\x03vorbis" + QByteArray(255 * 255 - 7, 'p'), true);
    for (int i = 1; i < 21; ++i) packet += OggPage(QByteArray(255 * 255, 'p'), true);
    TTestDir dir;
    // The segment count is the last of the 27 fixed header bytes, so 20 cuts before it and 27
    // right after it. The next page holds 300 bytes and needs two lacing values, 255 and 45, so 28
    // cuts between them.
    for (int inside : {0, 2, 20, 27, 28}) {
        SCOPED_TRACE(inside);
        // The filler takes up what is left, so that the page after the packet starts exactly
        // inside bytes before the window's end.
        QByteArray file = FillerPages(window - inside - packet.size()) + packet;
        ASSERT_EQ(file.size(), window - inside);
        // The file goes on well past the window, so it is the window and not the file's end that
        // cuts the page. This must give 4, whereas a walk that meets the file's end gives 0.
        file += OggPage(QByteArray(300, 'e')) + QByteArray(100000, 'a');
        TCapturedLog log(QStringLiteral("MetadataAudio"));
        TMediaInfo info;
        const TAudioRead read = ReadAudioFile(dir, QStringLiteral("w.ogg"), file, mpTitle, info);
        EXPECT_EQ(read.Result, 4);
        ExpectWarning(log.Entries(), "Metadata extraction failed! Mapping too small!", dir.File(QStringLiteral("w.ogg")));
    }
}

TEST(VorbisTag, PictureBlocksAndPictureComments)
{
    const QByteArray jpeg = CoverJpeg();       // 8 x 6
    const QByteArray png = CoverPngWithAlpha(); // 4 x 3
    const QByteArray bmp = CoverBmp();         // 5 x 2
    // The covers have different widths (JPEG 8, PNG 4, BMP 5, GIF 1), so Width tells which picture
    // was kept. Present is separate because the flag can stay set while the slot is empty, as
    // after a front cover that cannot be decoded.
    struct TCase {
        const char* Name;
        const char* File;
        QByteArray Bytes;
        uint64_t Request;
        int32_t Result;
        bool Present;
        int Width; // 0: the slot empty
    } cases[] = {
        {"FLAC: a front cover then another picture, more than the cover requested: the second stays", "a.flac",
         FlacFile(FlacBlock(6, PictureBlock(3, "image/jpeg", jpeg)) + FlacBlock(6, PictureBlock(4, "image/png", png), true)),
         kAll, 0, true, 4},
        {"FLAC: the same with the cover alone: the walk stops at the first", "a.flac",
         FlacFile(FlacBlock(6, PictureBlock(3, "image/jpeg", jpeg)) + FlacBlock(6, PictureBlock(4, "image/png", png), true)),
         mpCover, 0, true, 8},
        {"FLAC: a JPEG without its closing FF D9", "a.flac",
         FlacFile(FlacBlock(6, PictureBlock(4, "image/jpeg", jpeg.chopped(2)), true)), mpCover, 0, false, 0},
        {"FLAC: a front cover that fails empties the slot, the flag stays", "a.flac",
         FlacFile(FlacBlock(6, PictureBlock(0, "image/bmp", bmp)) +
                  FlacBlock(6, PictureBlock(3, "image/jpeg", "\xFF\xD8 broken \xFF\xD9"), true)),
         kAll, 0, true, 0},
        {"FLAC: MIME type refused", "a.flac", FlacFile(FlacBlock(6, PictureBlock(3, "image/webp", png), true)), mpCover, 0,
         false, 0},
        {"FLAC: picture data longer than its block", "a.flac",
         FlacFile(FlacBlock(6, PictureBlock(3, "image/png", png).chopped(1), true)), mpCover, 0, false, 0},
        {"FLAC: pictures not requested are not decoded", "a.flac",
         FlacFile(FlacBlock(6, PictureBlock(3, "image/png", png), true)), mpTitle, 0, false, 0},
        {"Ogg: METADATA_BLOCK_PICTURE, the first decoded wins", "a.ogg",
         OggPage(VorbisPacket({"METADATA_BLOCK_PICTURE=" + Base64Encode(PictureBlock(3, "image/gif", CoverGif()).constData(),
                                                                        size_t(PictureBlock(3, "image/gif", CoverGif()).size())),
                               "metadata_block_picture=" + Base64Encode(bmp.constData(), size_t(bmp.size()))})),
         mpCover | mpTitle, 0, true, 1},
    };
    TTestDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMediaInfo info;
        const TAudioRead read = ReadAudioFile(dir, QString::fromLatin1(c.File), c.Bytes, c.Request, info);
        // Each case expects 0 here: a picture that is refused or broken does not make the read
        // fail.
        EXPECT_EQ(read.Result, c.Result);
        ExpectCover(info, c.Present, c.Width);
    }
}

TEST(VorbisTag, PictureBeyondTheWindowIsSkippedAndTheWalkGoesOn)
{
    TTestDir dir;
    TCapturedLog log(QStringLiteral("MetadataAudio"));
    TMediaInfo info;
    // The title's block comes first and is read before the picture block of more than 1 MiB, which
    // does not fit the window. The title therefore has to survive although the result is 4.
    const QByteArray file = FlacFile(FlacBlock(4, VorbisComments({"TITLE=kept"})) +
                                     FlacBlock(6, PictureBlock(3, "image/png", QByteArray(1 << 20, 'x')), true));
    const TAudioRead read = ReadAudioFile(dir, QStringLiteral("big.flac"), file, kAll, info);
    EXPECT_EQ(read.Result, 4);
    EXPECT_EQ(info.Title, QStringLiteral("kept"));
    EXPECT_FALSE(info.HasProperty(mpCover));
    ExpectWarning(log.Entries(), "Thumbnail extraction failed! Mapping smaller than thumbnail size.",
                  dir.File(QStringLiteral("big.flac")));
}

TEST(VorbisTag, SplitVorbisComment)
{
    QString name, value;
    // The split is at the first equals sign, so the value may contain others.
    EXPECT_EQ(SplitVorbisComment(QStringLiteral("A=b=c"), name, value), 0);
    EXPECT_EQ(name, QStringLiteral("A"));
    EXPECT_EQ(value, QStringLiteral("b=c"));
    EXPECT_EQ(SplitVorbisComment(QStringLiteral("none"), name, value), 3);
    // Both strings still held text from the call above, so this shows that a failure clears them.
    EXPECT_TRUE(name.isEmpty() && value.isEmpty());
}

} // namespace
