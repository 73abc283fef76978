/*
 * Feeds Photoshop files built in memory to TPsd and checks the size and depth from the header, the
 * EXIF tags passed to the attached TExifData, and the embedded JPEG thumbnail. The first three
 * tests parse bytes through TParsed; the last goes through a path, where Open has to come before
 * Parse. Result 2 refuses a header, while 0 also covers a file whose lengths do not fit, and then
 * what was read before that point stays.
 */
#include "ImageFileFixtures.h"

#include "foundation/JpegImage.h"
#include "metadata/Psd.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

QByteArray SmallJpeg() { return EncodeJpeg(CornerPicture(8, 6)); }

// Models of more than 3 characters, which the directory keeps at an offset.
QByteArray ExifModel(const char* model)
{
    // Big-endian, and the count includes the closing zero: Even0 gives 6 bytes, more than the four
    // an entry can hold itself.
    TTiffBuilder b(false);
    const uint32_t at = b.Add(QByteArray(model) + '\0');
    b.SetFirst(b.AddIfd({b.At(272, 2, uint32_t(qstrlen(model)) + 1, at)}));
    return b.Bytes();
}

// A parse over a copy of the bytes, kept with the record it fills.
struct TParsed {
    explicit TParsed(const QByteArray& file) : Bytes(file), Reader(&Exif)
    {
        Result = Reader.ParseData(reinterpret_cast<const uint8_t*>(Bytes.constData()), uint64_t(Bytes.size()),
                                  QStringLiteral("t.psd"));
    }
    QByteArray Bytes;
    // Declared before Reader, which gets its address, so that the record is built first and
    // destroyed last.
    TExifData Exif;
    TPsd Reader;
    int32_t Result = -1;
};

} // namespace

TEST(Psd, HeaderAndResourceWalk)
{
    const QByteArray jpeg = SmallJpeg();
    const QByteArray thumb = PsdResource(0x040C, "", PsdThumbnailData(jpeg));
    struct TCase {
        const char* what;
        QByteArray file;
        int32_t result;
        bool sized;
        const char* model; // nullptr: no EXIF tag read
        bool thumbnail;
    };
    // A resource name is a length byte and its text, padded to an even total: lengths 0, 3 and 4
    // take 2, 4 and 6 bytes. Data is padded likewise, 5 bytes to 6, so a wrong step would miss the
    // next 8BIM and the model behind it. Swapping the last two JPEG bytes for xy keeps the sizes
    // right but removes the end marker. A later thumbnail in another format leaves the earlier one
    // in place, while a later JPEG with a broken stream clears it.
    const TCase cases[] = {
        {"large-document version", PsdFile({}, 2), 2, false, nullptr, false},
        {"not Photoshop", QByteArray("8BPX") + PsdFile({}).mid(4), 2, false, nullptr, false},
        {"empty resources", PsdFile({}), 0, true, nullptr, false},
        {"odd name length 3", PsdFile({PsdResource(0x0422, "abc", ExifModel("OddName"))}), 0, true, "OddName", false},
        {"even name length 0", PsdFile({PsdResource(0x0422, "", ExifModel("Even0"))}), 0, true, "Even0", false},
        {"even name length 4", PsdFile({PsdResource(0x0422, "abcd", ExifModel("Even4"))}), 0, true, "Even4", false},
        {"odd data size padded", PsdFile({PsdResource(0x03ED, "", "12345"), PsdResource(0x0422, "x", ExifModel("Padded"))}),
         0, true, "Padded", false},
        {"old thumbnail id stepped over",
         PsdFile({PsdResource(0x0409, "", PsdThumbnailData(jpeg)), PsdResource(0x0422, "", ExifModel("After"))}), 0, true,
         "After", false},
        {"thumbnail", PsdFile({thumb}), 0, true, nullptr, true},
        {"raw-pixel thumbnail", PsdFile({PsdResource(0x040C, "", PsdThumbnailData(jpeg, 0))}), 0, true, nullptr, false},
        {"32-bit thumbnail", PsdFile({PsdResource(0x040C, "", PsdThumbnailData(jpeg, 1, 32))}), 0, true, nullptr, false},
        {"truncated thumbnail stream",
         PsdFile({PsdResource(0x040C, "", PsdThumbnailData(jpeg.left(jpeg.size() - 2) + "xy"))}), 0, true, nullptr,
         false},
        {"later thumbnail of another format leaves it",
         PsdFile({thumb, PsdResource(0x040C, "", PsdThumbnailData(jpeg, 0))}), 0, true, nullptr, true},
        {"later thumbnail with a broken stream clears",
         PsdFile({thumb, PsdResource(0x040C, "", PsdThumbnailData(jpeg.left(jpeg.size() - 2) + "xy"))}), 0, true,
         nullptr, false},
        {"walk stops at a block without 8BIM",
         PsdFile({thumb.left(3) + "X" + thumb.mid(4), PsdResource(0x0422, "", ExifModel("Never"))}), 0, true, nullptr,
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TParsed p(c.file);
        EXPECT_EQ(p.Result, c.result);
        EXPECT_EQ(p.Reader.Width(), c.sized ? 640 : 0);
        EXPECT_EQ(p.Reader.Height(), c.sized ? 480 : 0);
        EXPECT_EQ(p.Reader.Depth(), c.sized ? 16 : 0);
        EXPECT_EQ(p.Exif.GetTagText(272), c.model ? QString::fromLatin1(c.model) : QString());
        EXPECT_EQ(p.Reader.Thumbnail() != nullptr, c.thumbnail);
        TJPEGImage image;
        EXPECT_EQ(p.Reader.LoadThumbnail(image), c.thumbnail ? 0 : 1);
        if (c.thumbnail) {
            // The length covers the JPEG stream alone, without the thumbnail fields in front of
            // it.
            EXPECT_EQ(p.Reader.ThumbnailLength(), uint32_t(jpeg.size()));
            EXPECT_EQ(image.Width(), 8);
            EXPECT_EQ(image.Height(), 6);
        }
    }
}

TEST(Psd, TwoExifResourcesFillOneRecord)
{
    // The two blocks use different byte orders, so each has to be read by its own header. Tag 271
    // stands in the first alone and must survive the second.
    TTiffBuilder first(true);
    const uint32_t make = first.Add(QByteArray("Maker\0", 6));
    first.SetFirst(first.AddIfd({first.At(271, 2, 6, make), first.Short(274, 6)}));
    TTiffBuilder second(false);
    second.SetFirst(second.AddIfd({second.Short(274, 8)}));
    TParsed p(PsdFile({PsdResource(0x0422, "", first.Bytes()), PsdResource(0x0422, "ab", second.Bytes())}));
    ASSERT_EQ(p.Result, 0);
    EXPECT_EQ(p.Exif.GetTagText(271), QStringLiteral("Maker"));
    EXPECT_EQ(p.Exif.GetTagInteger(274), 8) << "the second resource overwrites";
}

TEST(Psd, LengthsThatLeaveTheDataEndTheWalkWithWhatWasRead)
{
    const QByteArray jpeg = SmallJpeg();
    const QByteArray exif = PsdResource(0x0422, "", ExifModel("First"));
    const QByteArray good = PsdFile({exif, PsdResource(0x040C, "", PsdThumbnailData(jpeg))});
    const qsizetype second = good.indexOf("8BIM", good.indexOf("8BIM") + 4);
    // Signature 4, id 2 and an empty name padded to 2 put the size field 8 bytes into the
    // resource.
    const qsizetype thumbSize = second + 4 + 2 + 2;         // the thumbnail resource's data size
    // Past the 4-byte size field, 20 bytes of thumbnail fields come before the compressed size.
    const qsizetype compressed = thumbSize + 4 + 20;        // its compressed-size field
    const auto patched = [&](qsizetype at, uint32_t value) {
        QByteArray f = good;
        f.replace(at, 4, Be32(value));
        return f;
    };
    struct TCase {
        const char* what;
        QByteArray file;
        bool sized;
        bool exif;
        bool thumbnail = false;
    };
    // Offset 26 is where the header ends and the colour-mode length begins, so a cut at 20 leaves
    // no size. 0xFFFFFFF0 would wrap around if added to a 32-bit position, so it has to be
    // compared with what is left. The cut at second + 7 keeps the signature, the id and one byte
    // of the name.
    const TCase cases[] = {
        {"header cut short", good.left(20), false, false},
        {"colour-mode length past the end", patched(26, 0xFFFFFF00u), true, false},
        {"resources length past the end: blocks read while they fit", patched(33, 0x7FFFFFFFu), true, true, true},
        {"resource data size past the end", patched(thumbSize, 0xFFFFFFF0u), true, true},
        {"compressed size past the end", patched(compressed, uint32_t(good.size())), true, true},
        {"name past the end", good.left(second + 7), true, true},
        {"file cut inside the thumbnail", good.left(good.size() - 20), true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TParsed p(c.file);
        // Damage behind the signature is no error: the result stays 0, and the fields show how far
        // the walk came.
        EXPECT_EQ(p.Result, 0);
        EXPECT_EQ(p.Reader.Width(), c.sized ? 640 : 0);
        EXPECT_EQ(p.Exif.GetTagText(272), c.exif ? QStringLiteral("First") : QString());
        EXPECT_EQ(p.Reader.Thumbnail() != nullptr, c.thumbnail);
        EXPECT_EQ(p.Reader.ThumbnailLength(), c.thumbnail ? uint32_t(jpeg.size()) : 0u);
    }
}

TEST(Psd, OpenReadsAFileAndRefusesAMissingOne)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("a.psd"));
    Write(path, PsdFile({PsdResource(0x0422, "", ExifModel("Disk"))}));
    TExifData exif;
    TPsd reader(&exif);
    ASSERT_EQ(reader.Open(path), 0);
    EXPECT_EQ(reader.Parse(), 0);
    EXPECT_EQ(reader.Width(), 640);
    EXPECT_EQ(exif.GetTagText(272), QStringLiteral("Disk"));

    TPsd missing(&exif);
    EXPECT_EQ(missing.Open(dir.File(QStringLiteral("none.psd"))), 1);
    // Parse without an opened file reports 1, unlike a damaged file, which gives 0.
    EXPECT_EQ(missing.Parse(), 1);
}
