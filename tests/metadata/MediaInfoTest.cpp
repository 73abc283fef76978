/*
 * Checks TMediaInfo without reading a file: the orientation conversions, the presence bits, the
 * reset, and the filling from an EXIF record. The tests put values into TExifData by hand, keyed
 * by tag number and sorted by value type, and ReadExif takes over what its mask asks for. Present
 * tells which properties were delivered, while the fields have unset values of their own, so the
 * tests check both.
 */
#include "foundation/BitmapEx.h"
#include "metadata/MediaInfo.h"
#include "metadata/MetadataImage.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Both count units of 100 ns. They differ by 666,050,000,000, which is 66,605 seconds or 18:30:05.
constexpr FILETIME k20190714T183005 = 132076026050000000LL;
constexpr FILETIME k20190714 = 132075360000000000LL;

} // namespace

TEST(MediaInfo, OrientationConversions)
{
    struct TCase {
        uint8_t code;
        int32_t degrees;
        int32_t negativeDegrees;
        bool quarter;
    };
    // Code 6 is the one whose result depends on the flag: 270 or -90 for the same turn. The
    // mirrored codes 2, 4, 5 and 7 and the values outside 1 to 8 come out as 0 degrees, so
    // converting to degrees and back loses them.
    const TCase codes[] = {{1, 0, 0, false}, {2, 0, 0, false}, {3, 180, 180, false}, {4, 0, 0, false},
                           {5, 0, 0, false}, {6, 270, -90, true},  {7, 0, 0, false},    {8, 90, 90, true},
                           {0, 0, 0, false}, {9, 0, 0, false}};
    for (const TCase& c : codes) {
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(OrientationToDegrees(c.code, false), c.degrees);
        EXPECT_EQ(OrientationToDegrees(c.code, true), c.negativeDegrees);
        EXPECT_EQ(IsOrientationQuarterTurn(c.code), c.quarter);
    }
    // -90 is accepted next to 270, but -270 is not normalised: it equals 90 as an angle, yet it
    // falls back to code 1, like 45.
    const std::pair<int32_t, uint8_t> degrees[] = {{0, 1}, {90, 8}, {180, 3}, {270, 6}, {-90, 6}, {45, 1}, {-270, 1}};
    for (const auto& [d, code] : degrees) EXPECT_EQ(DegreesToOrientation(d), code) << d;
    for (const int32_t d : {90, 270, -90}) EXPECT_TRUE(IsQuarterTurn(d)) << d;
    for (const int32_t d : {0, 180, -270, 45, 360}) EXPECT_FALSE(IsQuarterTurn(d)) << d;
}

TEST(MediaInfo, ClearAndPresence)
{
    TMediaInfo info;
    EXPECT_EQ(info.Rotation, 32767);
    info.Width = 4;
    info.Rotation = 90;
    info.Latitude = 1.0f;
    info.Altitude = 3;
    info.CameraModel = QStringLiteral("Cam");
    info.DateTime = 5;
    info.Cover = std::make_unique<TBitmapEx>();
    // Presence is set by hand here, since HasProperty goes by these bits and not by the fields
    // filled above.
    info.Present = mpOrientation;
    EXPECT_TRUE(info.HasProperty(mpImageSize | mpBitDepth | mpOrientation)) << "any bit of the mask";
    EXPECT_FALSE(info.HasProperty(mpImageSize | mpBitDepth));

    info.Clear();
    EXPECT_EQ(info.Width, 0u);
    EXPECT_EQ(info.Rotation, 32767);
    // The unset position lies outside the real coordinates, because 0 is a valid latitude and
    // longitude.
    EXPECT_EQ(info.Latitude, -32768.0f);
    EXPECT_EQ(info.Longitude, -32768.0f);
    EXPECT_EQ(info.Altitude, -32768);
    EXPECT_TRUE(info.CameraModel.isEmpty());
    EXPECT_EQ(info.DateTime, 0);
    EXPECT_EQ(info.Cover, nullptr);
    EXPECT_EQ(info.Present, 0u);
    EXPECT_FALSE(info.HasProperty(0xFFFFFFFFu));
}

TEST(MediaInfo, ReadExifDates)
{
    struct TCase {
        const char* what;
        std::function<void(TExifData&)> fill;
        FILETIME dateTime;
        bool present;
    };
    const auto original = [](const char* text) {
        return [text](TExifData& e) { e.Texts[36867] = QString::fromLatin1(text); };
    };
    // Two forms are read: 19 characters with a time, and 10 characters as midnight. The
    // 16-character form and dates that the calendar does not have give 0 without presence. An
    // original date that is stored but empty lets DateTime take its place.
    const TCase cases[] = {
        {"original date and time", original("2019:07:14 18:30:05"), k20190714T183005, true},
        {"plain date as DateTime",
         [](TExifData& e) { e.Texts[306] = QStringLiteral("2019:07:14"); }, k20190714, true},
        {"original empty, DateTime absent", original(""), 0, false},
        {"original empty, DateTime used",
         [](TExifData& e) {
             e.Texts[36867] = QString();
             e.Texts[306] = QStringLiteral("2019:07:14 18:30:05");
         },
         k20190714T183005, true},
        {"16 characters read as zero", original("2019:07:14 18:30"), 0, false},
        {"year 0", original("0000:00:00 00:00:00"), 0, false},
        {"blanks in place of digits", original("    :  :     :  :  "), 0, false},
        {"impossible month", original("2019:13:14 18:30:05"), 0, false},
        {"impossible day", original("2019:02:30"), 0, false},
        {"no date tag", [](TExifData&) {}, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TExifData exif;
        c.fill(exif);
        TMediaInfo info;
        EXPECT_NO_THROW(info.ReadExif(exif, mpDateTaken));
        EXPECT_EQ(info.DateTime, c.dateTime);
        EXPECT_EQ(info.HasProperty(mpDateCreated), c.present);
        EXPECT_FALSE(info.HasProperty(mpDateTaken)) << "the EXIF date is marked as created";
    }
}

TEST(MediaInfo, ReadExifValues)
{
    TExifData exif;
    exif.Texts[272] = QStringLiteral("Model X");
    exif.Texts[50735] = QStringLiteral("SN42");
    exif.Integers[274] = 8;
    exif.Rationals[33434] = {1, 250};
    // The sum is 65,936; Iso keeps the low 16 bits, 400.
    exif.Integers[34855] = 0x10000 + 400;
    exif.Integers[18246] = 4;
    exif.Rationals[33437] = {28, 10};
    // With a zero denominator there is no quotient: FocalLength is 0.0, yet the property still
    // counts as present.
    exif.Rationals[37386] = {0x100000001ULL, 0};
    exif.Floats[20481] = 2.5f;
    exif.Floats[20482] = -48.25f;
    exif.Integers[20483] = -12;

    TMediaInfo info;
    info.ReadExif(exif, 0xFFFFFFFFu);
    EXPECT_EQ(info.CameraModel, QStringLiteral("Model X"));
    EXPECT_EQ(info.CameraSerial, QStringLiteral("SN42"));
    EXPECT_EQ(info.Rotation, 90);
    EXPECT_EQ(info.ExposureNumerator, 1u);
    EXPECT_EQ(info.ExposureDenominator, 250u);
    EXPECT_EQ(info.Iso, 400) << "low 16 bits";
    EXPECT_EQ(info.Rating, 4);
    EXPECT_DOUBLE_EQ(info.FNumber, 2.8);
    EXPECT_EQ(info.FocalLength, 0.0) << "denominator 0";
    EXPECT_EQ(info.Longitude, 2.5f);
    EXPECT_EQ(info.Latitude, -48.25f);
    EXPECT_EQ(info.Altitude, -12);
    const uint32_t filled = mpCameraModel | mpCameraSerial | mpOrientation | mpExposure | mpIso | mpRating |
                            mpFNumber | mpFocalLength | mpGps;
    EXPECT_EQ(info.Present, filled) << "sizes, audio, keyword and the date are not served from these tags";

    TMediaInfo only;
    // The mask limits what is copied, not just what is marked: the orientation is in the record
    // but was not asked for, so Rotation keeps its unset value.
    only.ReadExif(exif, mpIso);
    EXPECT_EQ(only.Present, uint32_t(mpIso));
    EXPECT_TRUE(only.CameraModel.isEmpty());
    EXPECT_EQ(only.Rotation, 32767);
}

TEST(MediaInfo, ReadExifAbsentTags)
{
    TExifData exif;
    exif.Floats[20481] = 2.5f;
    exif.Floats[20482] = 48.0f; // no altitude: no position at all
    TMediaInfo info;
    // Rotation changes even so: an absent orientation that was asked for becomes 0 degrees, while
    // Present stays 0, so the two must be read together to tell upright from unknown.
    info.ReadExif(exif, 0xFFFFFFFFu);
    EXPECT_EQ(info.Present, 0u);
    EXPECT_EQ(info.Rotation, 0) << "asked for and absent";
    EXPECT_EQ(info.Longitude, -32768.0f);
    EXPECT_EQ(info.Latitude, -32768.0f);
    EXPECT_EQ(info.Altitude, -32768);
    EXPECT_EQ(info.ExposureDenominator, 0u);
    EXPECT_EQ(info.FNumber, 0.0);
}
