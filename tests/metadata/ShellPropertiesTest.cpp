/*
 * Checks how media properties are turned into a TMediaInfo record, on two levels. The
 * PropertyConversions tests hand ReadProperties a scripted source, so unit changes, truncation,
 * group order and the difference between a missing key and an absent source can be set up exactly.
 * The ProviderFiles tests write real or deliberately broken files into a temporary folder and go
 * through ReadShellProperties, which picks a reader with the help of the extension table built in
 * SetUp. Both levels look at the field values and at the Present bits, because a field can be
 * written while its bit stays clear.
 */
#include "DngFixture.h"
#include "HeifFixture.h"
#include "ImageFileFixtures.h"
#include "PhotoFixture.h"

#include "metadata/RawLibrary.h"
#include "metadata/ShellProperties.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/JpegFixture.h"
#include "support/TempDir.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

using namespace fixtures;

namespace {

// ---- conversions, through a source that answers what the test gives it ----

class TFakeSource final : public IPropertySource {
public:
    // Looked up before Missing, so a key entered in both maps answers with its value.
    std::map<TPropertyKey, TPropertyValue> Values;
    std::map<TPropertyKey, TPropertyRead> Missing; // Missing or NoSource; anything else: NoSource
    // Keys in the order they were requested, repeats included. Tests use it to prove that a key
    // was not asked, which the resulting record alone could not show.
    std::vector<TPropertyKey> Asked;
    // The default matches none of the keys the tests ask for, so a source throws only when a test
    // sets this.
    TPropertyKey ThrowOn = TPropertyKey(-1);

    // Writes to value only when it returns Value; for Missing and NoSource the caller's object
    // stays as it was.
    TPropertyRead Read(TPropertyKey key, TPropertyValue& value) override
    {
        // Logged before the possible throw, so a key whose read fails still counts as asked.
        Asked.push_back(key);
        if (key == ThrowOn) throw std::runtime_error("handler");
        if (auto it = Values.find(key); it != Values.end()) {
            value = it->second;
            return TPropertyRead::Value;
        }
        auto it = Missing.find(key);
        return it != Missing.end() ? it->second : TPropertyRead::NoSource;
    }
    // The four setters go through operator[], which creates the entry. From then on Read answers
    // Value for that key, even if what was stored is 0 or an empty list.
    void Number(TPropertyKey key, uint64_t n) { Values[key].Number = n; }
    void Real(TPropertyKey key, double r) { Values[key].Real = r; }
    void Text(TPropertyKey key, const QStringList& texts) { Values[key].Texts = texts; }
    void Dms(TPropertyKey key, std::vector<double> dms) { Values[key].Vector = std::move(dms); }
};

using K = TPropertyKey;

TEST(PropertyConversions, NumbersToTheRecordsUnits)
{
    // Each row gives one raw value and the number expected in the record. 72000000000 units of 100
    // ns are 7200 s, stored as 7200000 ms. Narrow fields keep the low bits: 120000 - 65536 =
    // 54464, 0x10000 + 800 gives 800, and 0x20007 gives 7. Orientation uses the low byte, so 0x103
    // counts as 3 and becomes 180 degrees.
    const struct {
        const char* Label;
        uint32_t Flag;
        K Key;
        uint64_t Value;
        // The lambdas capture nothing, so they convert to plain function pointers and one table
        // can check fields of different types, each widened to uint64_t.
        uint64_t (*Field)(const TMediaInfo&);
        uint64_t Expected;
    } cases[] = {
        {"2 h of 100 ns", mpDuration, K::MediaDuration, 72000000000ULL, [](const TMediaInfo& i) { return uint64_t(i.Duration); }, 7200000},
        {"59.94 fps", mpFrameRate, K::VideoFrameRate, 59940, [](const TMediaInfo& i) { return uint64_t(i.FrameRate); }, 59940},
        {"120 fps: low 16 bits", mpFrameRate, K::VideoFrameRate, 120000, [](const TMediaInfo& i) { return uint64_t(i.FrameRate); }, 54464},
        {"orientation 6", mpOrientation, K::PhotoOrientation, 6, [](const TMediaInfo& i) { return uint64_t(i.Rotation); }, 270},
        {"orientation 5 mirrored", mpOrientation, K::PhotoOrientation, 5, [](const TMediaInfo& i) { return uint64_t(i.Rotation); }, 0},
        {"orientation low byte", mpOrientation, K::PhotoOrientation, 0x103, [](const TMediaInfo& i) { return uint64_t(i.Rotation); }, 180},
        {"video turn as given", mpVideoOrientation, K::VideoOrientation, 90, [](const TMediaInfo& i) { return uint64_t(i.Rotation); }, 90},
        {"ISO low 16 bits", mpIso, K::PhotoIsoSpeed, 0x10000 + 800, [](const TMediaInfo& i) { return uint64_t(i.Iso); }, 800},
        {"track low 16 bits", mpTrack, K::MusicTrackNumber, 0x20007, [](const TMediaInfo& i) { return uint64_t(i.Track); }, 7},
        {"year", mpYear, K::MediaYear, 1999, [](const TMediaInfo& i) { return uint64_t(i.Year); }, 1999},
        {"audio bit rate", mpAudioBitRate, K::AudioEncodingBitrate, 320000, [](const TMediaInfo& i) { return uint64_t(i.BitRate); }, 320000},
        {"channels", mpChannels, K::AudioChannelCount, 6, [](const TMediaInfo& i) { return uint64_t(i.Channels); }, 6},
        {"date as given", mpDateTaken, K::PhotoDateTaken, 132000000000000000ULL, [](const TMediaInfo& i) { return uint64_t(i.DateTime); }, 132000000000000000ULL},
    };
    for (const auto& c : cases) {
        // A new source and record for each row, so a value left from an earlier row cannot satisfy
        // a later one.
        TFakeSource source;
        source.Number(c.Key, c.Value);
        TMediaInfo info;
        ReadProperties(info, source, c.Flag);
        EXPECT_EQ(c.Field(info), c.Expected) << c.Label;
        // Compared for equality, not masked: the group read must set its own bit and no other.
        EXPECT_EQ(info.Present, c.Flag) << c.Label;
    }
}

TEST(PropertyConversions, NothingAskedNothingRead)
{
    TFakeSource source;
    // A value is on offer, so a width of 0 below means the flags stopped the read, not that there
    // was nothing to find.
    source.Number(K::ImageHorizontalSize, 5);
    TMediaInfo info;
    ReadProperties(info, source, 0);
    EXPECT_TRUE(source.Asked.empty());
    EXPECT_EQ(info.Width, 0u);
}

TEST(PropertyConversions, LaterGroupsOverwriteSharedFields)
{
    // A picture asked for both sizes: the video keys come second and, known but missing, write 0.
    TFakeSource source;
    source.Number(K::ImageHorizontalSize, 640);
    source.Number(K::ImageVerticalSize, 480);
    // Missing and NoSource lead to different results. Missing says the key is known but has no
    // value, and that makes the reader write 0.
    source.Missing[K::VideoFrameWidth] = source.Missing[K::VideoFrameHeight] = TPropertyRead::Missing;
    TMediaInfo info;
    ReadProperties(info, source, mpImageSize | mpVideoSize);
    // The width was 640 after the picture group and became 0 when the video group wrote to the
    // same field. The mpImageSize bit set by the first group stays, so Present alone does not
    // prove that the size is still there.
    EXPECT_EQ(info.Width, 0u);
    EXPECT_EQ(info.Present, uint32_t(mpImageSize));

    // Without a source for the video keys the group is skipped and the picture keeps its size.
    TFakeSource picture;
    picture.Number(K::ImageHorizontalSize, 640);
    picture.Number(K::ImageVerticalSize, 480);
    TMediaInfo kept;
    // The two date groups are asked as well and have no source, so they must add no bits.
    ReadProperties(kept, picture, mpImageSize | mpVideoSize | mpDateTaken | mpDateCreated);
    EXPECT_EQ(kept.Width, 640u);
    EXPECT_EQ(kept.Height, 480u);
    EXPECT_EQ(kept.Present, uint32_t(mpImageSize));
}

TEST(PropertyConversions, MissingNumberWritesZeroAndStaysAbsent)
{
    // PhotoOrientation is known but missing, while the camera model has no source at all. Neither
    // may set a bit, but the first still changes its field.
    TFakeSource source;
    source.Missing[K::PhotoOrientation] = TPropertyRead::Missing;
    TMediaInfo info;
    ReadProperties(info, source, mpOrientation | mpCameraModel);
    EXPECT_EQ(info.Rotation, 0) << "asked for and not read: 0, not 32767";
    EXPECT_EQ(info.Present, 0u);
    TMediaInfo untouched;
    TFakeSource none;
    ReadProperties(untouched, none, mpOrientation);
    // A new record starts with kNoRotation, and a group without a source leaves it there. Callers
    // can therefore tell "not read" from the 0 of a missing orientation.
    EXPECT_EQ(untouched.Rotation, kNoRotation) << "no source: the group is not read";
}

TEST(PropertyConversions, GpsPosition)
{
    // Degrees, minutes and seconds add up as d + m/60 + s/3600: 33 + 51/60 + 54/3600 = 33.865,
    // negative for "S". Parts left out count as 0, so {2, 30} with "W" gives -2.5. Only the
    // capital letters S and W change the sign. A coordinate without its letter is dropped, and one
    // good coordinate is enough for the mpGps bit.
    const struct {
        const char* Label;
        std::vector<double> Latitude;
        const char* LatitudeRef;
        std::vector<double> Longitude;
        const char* LongitudeRef;
        bool Altitude;
        float ExpectLatitude, ExpectLongitude;
        bool Present;
    } cases[] = {
        {"south and east", {33, 51, 54}, "S", {151, 12, 36}, "E", true, -33.865f, 151.21f, true},
        {"lower case does not negate", {33, 51, 54}, "s", {151, 12, 36}, "w", true, 33.865f, 151.21f, true},
        {"degrees only", {48}, "N", {2, 30}, "W", false, 48.0f, -2.5f, true},
        {"longitude missing", {10, 30, 0}, "N", {}, nullptr, true, 10.5f, kNoCoordinate, true},
        {"no reference letter", {10, 30, 0}, nullptr, {}, nullptr, true, kNoCoordinate, kNoCoordinate, false},
    };
    for (const auto& c : cases) {
        TFakeSource source;
        // An empty vector or null letter means the key is never entered, so the source answers
        // NoSource for it instead of an empty value.
        if (!c.Latitude.empty()) source.Dms(K::GpsLatitude, c.Latitude);
        if (c.LatitudeRef) source.Text(K::GpsLatitudeRef, {QLatin1String(c.LatitudeRef)});
        if (!c.Longitude.empty()) source.Dms(K::GpsLongitude, c.Longitude);
        if (c.LongitudeRef) source.Text(K::GpsLongitudeRef, {QLatin1String(c.LongitudeRef)});
        if (c.Altitude) source.Real(K::GpsAltitude, 123.9);
        TMediaInfo info;
        ReadProperties(info, source, mpGps);
        EXPECT_NEAR(info.Latitude, c.ExpectLatitude, 1e-3) << c.Label;
        EXPECT_NEAR(info.Longitude, c.ExpectLongitude, 1e-3) << c.Label;
        // In the last row the altitude is read as 123 although mpGps stays clear: the bit stands
        // for a position, and altitude alone does not set it.
        EXPECT_EQ(info.HasProperty(mpGps), c.Present) << c.Label;
        EXPECT_EQ(info.Altitude, c.Altitude ? 123 : kNoAltitude) << c.Label;
    }
}

TEST(PropertyConversions, AltitudeCutTowardZero)
{
    // The fraction is dropped, not rounded: 123.9 gives 123 and -5.5 gives -5, not -6. Whatever
    // int16_t cannot hold, too high, too low or not a number, must end as -32768 and not wrap
    // round; 40000 would otherwise come out as -25536.
    const struct {
        double Metres;
        int16_t Expected;
    } cases[] = {{123.9, 123}, {-5.5, -5}, {40000.0, -32768}, {-40000.0, -32768}, {NAN, -32768}};
    for (const auto& c : cases) {
        TFakeSource source;
        source.Real(K::GpsAltitude, c.Metres);
        TMediaInfo info;
        ReadProperties(info, source, mpGps);
        EXPECT_EQ(info.Altitude, c.Expected) << c.Metres;
    }
}

TEST(PropertyConversions, KeywordAndStars)
{
    // The rows sit on both sides of each step: 1 to 12 is one star, 13 to 37 two, 38 to 62 three,
    // 63 to 87 four, and 88 upwards five. Only 0 gives no stars.
    const struct {
        uint64_t Rating;
        uint8_t Stars;
    } cases[] = {{0, 0}, {1, 1}, {12, 1}, {13, 2}, {37, 2}, {38, 3}, {50, 3}, {62, 3}, {63, 4}, {87, 4}, {88, 5}, {99, 5}};
    for (const auto& c : cases) {
        TFakeSource source;
        // The content of the text does not matter here. It has to exist, because the numeric
        // rating is read only after a rating text was found.
        source.Text(K::RatingText, {QStringLiteral("x")});
        source.Number(K::Rating, c.Rating);
        TMediaInfo info;
        ReadProperties(info, source, mpRating);
        EXPECT_EQ(info.Rating, c.Stars) << c.Rating;
        EXPECT_TRUE(info.HasProperty(mpRating));
    }
    TFakeSource noText;
    // Of several keywords the record keeps the first, and it does so even though the rating half
    // of the same group finds nothing.
    noText.Text(K::Keywords, {QStringLiteral("beach"), QStringLiteral("family")});
    noText.Number(K::Rating, 99);
    TMediaInfo info;
    ReadProperties(info, noText, mpRating);
    EXPECT_EQ(info.Keyword, QStringLiteral("beach"));
    EXPECT_EQ(info.Rating, 0) << "without a rating text the rating is not read";
    // A rating of 0 could also come from a value read and then dropped; the log shows that the key
    // was never requested.
    EXPECT_EQ(std::count(noText.Asked.begin(), noText.Asked.end(), K::Rating), 0);
}

TEST(PropertyConversions, TextsAndAGroupThatThrows)
{
    TFakeSource source;
    // The exception must stay inside its own group. If it left ReadProperties, this test would end
    // here and the groups after the camera model would be lost.
    source.ThrowOn = K::PhotoCameraModel;
    source.Text(K::PhotoCameraSerialNumber, {QStringLiteral("SN1")});
    source.Text(K::MusicArtist, {QStringLiteral("First"), QStringLiteral("Second")});
    // The entry exists, so Read answers Value, but with no texts in it. Such an answer must not
    // set mpAlbum.
    source.Text(K::MusicAlbumTitle, {});
    TMediaInfo info;
    ReadProperties(info, source, mpCameraModel | mpCameraSerial | mpArtist | mpAlbum | mpTitle);
    EXPECT_TRUE(info.CameraModel.isEmpty());
    EXPECT_EQ(info.CameraSerial, QStringLiteral("SN1")) << "read after the failed group";
    EXPECT_EQ(info.Artist, QStringLiteral("First"));
    EXPECT_EQ(info.Present, uint32_t(mpCameraSerial | mpArtist)) << "an empty text vector is no album";
}

TEST(PropertyConversions, GroupsAskedInTheirOrder)
{
    TFakeSource source;
    TMediaInfo info;
    // All 32 bits are set, including any that belong to no group; those must not lead to extra
    // reads.
    ReadProperties(info, source, 0xFFFFFFFFu);
    // The order matters because groups share fields: image and video size, the two orientations
    // and the two bit rates each write the same ones, and the later group wins. The GPS reference
    // letters and K::Rating do not appear, since they are asked only after their coordinate or
    // rating text was found, and this source has none.
    const std::vector<K> expected = {
        K::ImageHorizontalSize, K::ImageVerticalSize, K::VideoFrameWidth, K::VideoFrameHeight, K::ImageBitDepth,
        K::PhotoOrientation, K::VideoOrientation, K::AudioChannelCount, K::AudioSampleRate, K::MediaDuration,
        K::GpsLongitude, K::GpsLatitude, K::GpsAltitude, K::PhotoCameraModel, K::PhotoCameraSerialNumber,
        K::PhotoExposureTimeNumerator, K::PhotoExposureTimeDenominator, K::PhotoIsoSpeed, K::PhotoFNumber,
        K::PhotoFocalLength, K::MusicAlbumTitle, K::MusicArtist, K::MusicTrackNumber, K::MediaYear, K::Title,
        K::VideoEncodingBitrate, K::AudioEncodingBitrate, K::VideoFrameRate, K::PhotoDateTaken,
        K::DocumentDateCreated, K::Keywords, K::RatingText};
    EXPECT_EQ(source.Asked, expected);
    EXPECT_EQ(info.Present, 0u);
}

// ---- files made in the test ----

class ProviderFiles : public ::testing::Test {
protected:
    // The raw extension list is a global setting, so the old value is kept for TearDown. The new
    // list has to be in place before the table is built, because the table is constructed from the
    // setting.
    void SetUp() override
    {
        mRawList = settings::ImageRawExt.Get();
        settings::ImageRawExt = QString::fromLatin1(settings::kImageRawExt);
        mExtTypes = std::make_unique<TFileExtType>(std::vector<TRegisteredExt>{}, settings::ImageRawExt.Get(),
                                                   QString(), QString(), QString(), QString());
    }
    void TearDown() override
    {
        settings::ImageRawExt = mRawList;
    }
    // Returns the full path for the reader under test. The file is closed when the local QFile
    // goes out of scope, so its content is on disk before the caller uses the path. The check is
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile file(mDir.File(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    // GoogleTest builds a new fixture object for each test, so each test gets its own folder and
    // names such as "p.jpg" can be reused.
    TTestDir mDir;
    QString mRawList;
    std::unique_ptr<TFileExtType> mExtTypes;
};

// The groups that describe the shot. They are kept apart from kPictureGroups because several
// readers deliver size, depth and orientation but nothing about the camera.
constexpr uint32_t kPhotoGroups = mpDateTaken | mpGps | mpCameraModel | mpCameraSerial | mpExposure | mpIso |
                                  mpFNumber | mpFocalLength;
constexpr uint32_t kPictureGroups = mpImageSize | mpBitDepth | mpOrientation;
constexpr uint32_t kEverything = 0xFFFFFFFFu;

// A 64 x 48 picture of 8-bit RGB with the values of PhotoExif, everything asked for.
void ExpectPhoto(const TMediaInfo& info, const char* label)
{
    // Exact equality: although callers ask for everything, groups such as rating, title or
    // duration must not show up.
    EXPECT_EQ(info.Present, kPictureGroups | kPhotoGroups) << label;
    EXPECT_EQ(info.Width, 64u) << label;
    EXPECT_EQ(info.Height, 48u) << label;
    // Bits per pixel, not per channel: 3 channels of 8 bits.
    EXPECT_EQ(info.BitDepth, 24u) << label;
    EXPECT_EQ(info.CameraModel, QStringLiteral("Body 7")) << label;
    EXPECT_EQ(info.CameraSerial, QStringLiteral("SN-0042")) << label;
    EXPECT_EQ(info.ExposureNumerator, 1u) << label;
    EXPECT_EQ(info.ExposureDenominator, 250u) << label;
    EXPECT_EQ(info.Iso, 400) << label;
    EXPECT_DOUBLE_EQ(info.FNumber, 2.8) << label;
    EXPECT_DOUBLE_EQ(info.FocalLength, 35.0) << label;
    EXPECT_NEAR(info.Latitude, -33.865, 1e-3) << label;
    EXPECT_NEAR(info.Longitude, 151.21, 1e-3) << label;
    EXPECT_EQ(info.Altitude, 58) << label;
    // FILETIME counts units of 100 ns from its own epoch, which lies 11644473600 s before the Unix
    // epoch. The sum in seconds is therefore multiplied by 10000000.
    EXPECT_EQ(info.DateTime, FILETIME(1622901789LL + 11644473600LL) * 10000000) << label;
    // The record holds degrees, not the EXIF number; orientation 6 is stored as 270.
    EXPECT_EQ(info.Rotation, 270) << label;
}

TEST_F(ProviderFiles, JpegWithExif)
{
    const QString path = Write(QStringLiteral("p.jpg"), WithApp1(EncodeJpeg(CornerPicture(64, 48)), PhotoExif(false)));
    TMediaInfo info;
    ReadShellProperties(info, path, kEverything, mExtTypes.get());
    ExpectPhoto(info, "jpeg");
    // These were asked for too, since kEverything sets all bits, and must keep their empty values.
    EXPECT_EQ(info.Rating, 0);
    EXPECT_TRUE(info.Keyword.isEmpty());
    EXPECT_EQ(info.Duration, 0u);
}

TEST_F(ProviderFiles, JpegWithoutExifHasOnlyItsHeader)
{
    const QString path = Write(QStringLiteral("p.jpeg"), EncodeJpeg(CornerPicture(30, 20)));
    TMediaInfo info;
    ReadShellProperties(info, path, kPictureGroups | kPhotoGroups, mExtTypes.get());
    // The orientation was requested, but without EXIF only the size and depth can be known. Its
    // bit stays clear even though Rotation was written as 0.
    EXPECT_EQ(info.Present, uint32_t(mpImageSize | mpBitDepth));
    EXPECT_EQ(info.Width, 30u);
    EXPECT_EQ(info.Rotation, 0) << "an orientation asked for and missing";
    EXPECT_EQ(info.Latitude, kNoCoordinate);
    EXPECT_EQ(info.ExposureDenominator, 0u);
}

TEST_F(ProviderFiles, PngFromQtsHeaderReader)
{
    // One picture with an alpha channel and one with a single channel, so the depth has to come
    // from the file's own format: 32 and 8 bits, not a fixed 24.
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QImage grey(12, 9, QImage::Format_Grayscale8);
    grey.fill(7);
    ASSERT_TRUE(picture.save(mDir.File(QStringLiteral("a.png")), "PNG"));
    ASSERT_TRUE(grey.save(mDir.File(QStringLiteral("g.png")), "PNG"));
    TMediaInfo alpha;
    ReadShellProperties(alpha, mDir.File(QStringLiteral("a.png")), kEverything, mExtTypes.get());
    EXPECT_EQ(alpha.Width, 40u);
    EXPECT_EQ(alpha.Height, 30u);
    EXPECT_EQ(alpha.BitDepth, 32u);
    // The orientation bit is masked out, so the test passes whether or not the reader reports an
    // orientation for a PNG. All other bits must match exactly.
    EXPECT_EQ(alpha.Present & ~uint32_t(mpOrientation), uint32_t(mpImageSize | mpBitDepth)) << "no photo groups";
    TMediaInfo greyInfo;
    ReadShellProperties(greyInfo, mDir.File(QStringLiteral("g.png")), mpImageSize | mpBitDepth, mExtTypes.get());
    EXPECT_EQ(greyInfo.BitDepth, 8u);
}

TEST_F(ProviderFiles, HeifEncodedWithLibheif)
{
    const QString path = mDir.File(QStringLiteral("p.heic"));
    // The same EXIF values as in the JPEG test, so ExpectPhoto can demand the same record from a
    // different container.
    ASSERT_TRUE(WriteHeif(path, 64, 48, PhotoExif(true)));
    TMediaInfo info;
    ReadShellProperties(info, path, kEverything, mExtTypes.get());
    ExpectPhoto(info, "heif");

    const QString plain = mDir.File(QStringLiteral("q.heif"));
    ASSERT_TRUE(WriteHeif(plain, 32, 32));
    TMediaInfo without;
    ReadShellProperties(without, plain, kPictureGroups | kPhotoGroups, mExtTypes.get());
    EXPECT_EQ(without.Present, uint32_t(mpImageSize | mpBitDepth));
}

TEST_F(ProviderFiles, TiffWrittenByQt)
{
    QImage picture(50, 20, QImage::Format_RGB888);
    picture.fill(Qt::red);
    const QString path = mDir.File(QStringLiteral("t.tif"));
    ASSERT_TRUE(picture.save(path, "TIFF"));
    TMediaInfo info;
    ReadShellProperties(info, path, kPictureGroups | kPhotoGroups, mExtTypes.get());
    EXPECT_EQ(info.Width, 50u);
    EXPECT_EQ(info.Height, 20u);
    EXPECT_EQ(info.BitDepth, 24u);
    // Orientation is not checked here, neither its bit nor the Rotation field.
    EXPECT_TRUE(info.HasProperty(mpImageSize | mpBitDepth));
    EXPECT_FALSE(info.HasProperty(kPhotoGroups));
}

TEST_F(ProviderFiles, DngThroughTheOwnReaderAndLibRaw)
{
    TDngLayout layout;
    // Orientation 8 is expected as 90 degrees from both readers.
    layout.Orientation = 8;
    layout.JpegPreview = EncodeJpeg(CornerPicture(160, 120));
    TTiffBuilder b(true);
    // The 200 stored under this tag has to come back as Iso from the own reader.
    layout.ExtraIfd0 = {b.Short(34855, 200)};
    const QByteArray dng = BuildDng(layout);
    // ".dng" the own reader reads; ".cr3" it leaves to LibRaw, which reads any DNG.
    TMediaInfo own;
    // The bytes are identical in both halves of the test; only the extension differs, and it alone
    // decides which reader gets the file.
    ReadShellProperties(own, Write(QStringLiteral("r.dng"), dng), kPictureGroups | kPhotoGroups, mExtTypes.get());
    EXPECT_EQ(own.Rotation, 90);
    EXPECT_EQ(own.CameraModel, QStringLiteral("Test body"));
    EXPECT_EQ(own.Iso, 200);
    EXPECT_TRUE(own.HasProperty(mpImageSize));

    TMediaInfo raw;
    ReadShellProperties(raw, Write(QStringLiteral("r.cr3"), dng), kPictureGroups | kPhotoGroups, mExtTypes.get());
    EXPECT_EQ(raw.Present, kPictureGroups) << "LibRaw gives no photo groups";
    EXPECT_EQ(raw.Width, 64u);
    EXPECT_EQ(raw.Height, 48u);
    // Three channels of 16 bits.
    EXPECT_EQ(raw.BitDepth, 48u);
    EXPECT_EQ(raw.Rotation, 90);
}

class TFakeRaw final : public IRawLibrary {
public:
    int Headers = 0;
    // Succeeds for any path, so the file content plays no part. The braces fill width, height, bit
    // depth and orientation in that order, and the 6 has to reach the record as 270 degrees.
    bool ReadHeader(const QString&, TRawHeader& header) override
    {
        ++Headers;
        header = {6000, 4000, 48, 6};
        return true;
    }
    bool ReadPreview(const QString&, TRawPreview&, bool) override { return false; }
};

TEST_F(ProviderFiles, RawKindsTheOwnReaderLeavesGoToTheRawLibrary)
{
    TFakeRaw fake;
    // The registration is global and points at a local object, so it has to be taken back before
    // the test returns. The checks up to that point are EXPECT, which do not leave the function
    // early.
    SetRawLibrary(&fake);
    for (const char* name : {"a.crw", "a.cr3", "a.raw"}) {
        TMediaInfo info;
        ReadShellProperties(info, Write(QLatin1String(name), QByteArray(64, 'x')), kPictureGroups | kPhotoGroups,
                            mExtTypes.get());
        EXPECT_EQ(info.Width, 6000u) << name;
        EXPECT_EQ(info.BitDepth, 48u) << name;
        EXPECT_EQ(info.Rotation, 270) << name;
        EXPECT_EQ(info.Present, kPictureGroups) << name;
    }
    TMediaInfo notRaw;
    // The content is the same as before and no parser could use it. Even when its own reader
    // fails, a ".nef" is not passed on, so the count stays at 3.
    ReadShellProperties(notRaw, Write(QStringLiteral("a.nef"), QByteArray(64, 'x')), kPictureGroups, mExtTypes.get());
    SetRawLibrary(nullptr);
    EXPECT_EQ(fake.Headers, 3) << "the own reader's kinds never reach LibRaw";
}

TEST_F(ProviderFiles, WhatHasNoSourceIsLeftAlone)
{
    const QString text = Write(QStringLiteral("n.txt"), QByteArray("hello"));
    const QString video = Write(QStringLiteral("v.mp4"), QByteArray(100, '\0'));
    for (const QString& path : {text, video}) {
        TMediaInfo info;
        ReadShellProperties(info, path, kEverything, mExtTypes.get());
        EXPECT_EQ(info.Present, 0u);
        // Tells this case from the next one: a kind without a source leaves the record alone,
        // while a picture that cannot be read has its fields overwritten with 0.
        EXPECT_EQ(info.Rotation, kNoRotation) << "not even the zeros of a missing key";
        EXPECT_EQ(info.Width, 0u);
    }
    // A picture that is not there, or is a folder: its keys are missing.
    for (const QString& path : {mDir.File(QStringLiteral("gone.png")), Write(QStringLiteral("bad.png"), "no"),
                                mDir.Path() + QStringLiteral("/.png")}) {
        TMediaInfo info;
        // A starting value other than 0, because otherwise a width that was never written would
        // look the same as one reset to 0.
        info.Width = 9;
        ReadShellProperties(info, path, kEverything, mExtTypes.get());
        EXPECT_EQ(info.Present, 0u);
        EXPECT_EQ(info.Width, 0u) << "asked for and missing";
    }
}

} // namespace
