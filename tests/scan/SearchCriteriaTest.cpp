/*
 * Checks how a set of search criteria turns into the values that a scan works from. A test sets
 * switches, calls Calculate, then compares the derived switches, layouts, key modes, extension
 * lists or the whole report text with fixed expectations. File types are plain numbers throughout:
 * 0 for the files of the identical mode, 1 for images, 2 for videos and 3 for audio. Results of
 * Calculate follow a changed switch once it is called again, whereas IsTypeIncluded and
 * UsesTimeOrGps take a switch set since then into account.
 */
#include "scan/SearchCriteria.h"

#include <gtest/gtest.h>

namespace {

// These four fields hold a choice or a tolerance rather than a yes or no, and kNotUsed is what
// turns them off. Zero would not do for the orientations, where it is the first entry.
TSearchCriteria Chosen(int32_t mode)
{
    TSearchCriteria c;
    c.Mode = mode;
    c.ImageOrientation = c.ImageSameTime = c.ImageSameGps = c.VideoOrientation = kNotUsed;
    return c;
}

TEST(SearchCriteria, ReportTexts)
{
    TSearchCriteria identical = Chosen(smIdentical);
    identical.bSameContent = 1;
    identical.bSameFileSize = 1;
    // The last block of the report prints what Calculate derived, so it must run before ToText.
    // Comparing content in this mode also turns on bCompareContentWithSameCRC2.
    identical.Calculate();
    EXPECT_EQ(identical.ToText(),
              QStringLiteral("Mode: Identical\r\n\tSame content:true\r\n"
                             "Properties criteria\r\n\tSame filename:false\r\n\tSame extension:false\r\n"
                             "\tSame path:false\r\n\tSame size:true\r\n\tSame date:false\r\n\r\n"
                             "\r\nConstantes calculated\r\n\tbCompareContent:true\r\n"
                             "\tbCompareContentWithSameCRC2:true\r\n\tbRetrieveInfo:false\r\n"
                             "\tbModeMediaAsModeFileX:false\r\n"));

    const QString media =
        QStringLiteral("Image criteria\r\n\tImages:true\r\n\tSame proportion:false\r\n\tSame Dimension:false\r\n"
                       "\tInclude bRotSym:false\r\n\tInclude bNegative:false\r\n\tSame device name:false\r\n"
                       "\tSame day:false\r\n\tSame time:false\r\n\tSame GPS:true\r\n\tSame orientation:false\r\n"
                       "Video criteria\r\n\tVideos:false\r\n\tSame dimension:false\r\n\tSame orientation:false\r\n"
                       "\tSame fps:false\r\n"
                       "Audio criteria\r\n\tAudios:false\r\n\tSame title:false\r\n\tSame album:false\r\n"
                       "\tSame artist:false\r\n\tSame sampling rate:false\r\n");
    TSearchCriteria similar = Chosen(smMediaSimilarContent);
    similar.Sensibility = 4;
    similar.bImages = 1;
    // The report shows a tolerance as true or false, not by its value: 100 prints as "Same
    // GPS:true", and the ones left at kNotUsed print false.
    similar.ImageSameGps = 100;
    similar.Calculate();
    EXPECT_EQ(similar.ToText(),
              QStringLiteral("Mode: Media Similar Content\r\n\tSensibility:4\r\n") + media +
                  QStringLiteral("\r\nConstantes calculated\r\n\tbCompareContent:true\r\n"
                                 "\tbCompareContentWithSameCRC2:false\r\n\tbRetrieveInfo:false\r\n"
                                 "\tbModeMediaAsModeFileX:false\r\n\tbRetrieveMetadata:true\r\n"));

    // Starts from criteria already calculated for another mode, so Calculate must also take back
    // what it set: bCompareContent goes from true to false. Sensibility is still 4, but this mode
    // leaves it out of the report.
    TSearchCriteria listing = similar;
    listing.Mode = smMediaNotSimilarContent;
    listing.Calculate();
    EXPECT_EQ(listing.ToText(),
              QStringLiteral("Mode: Media Not Similar Content\r\n") + media +
                  QStringLiteral("\r\nConstantes calculated\r\n\tbCompareContent:false\r\n"
                                 "\tbCompareContentWithSameCRC2:false\r\n\tbRetrieveInfo:false\r\n"
                                 "\tbModeMediaAsModeFileX:true\r\n\tbRetrieveMetadata:true\r\n"));
}

TEST(SearchCriteria, CalculatedSwitchesAndGridLayouts)
{
    struct TCase {
        const char* Name;
        TSearchCriteria Criteria;
        uint8_t Content, SameCrc2, AsFileX, Menu;
        int32_t Cell, Column;
    };
    TSearchCriteria plain = Chosen(smIdentical);
    TSearchCriteria byExt = plain;
    byExt.bSameFileExt = 1;
    TSearchCriteria content = plain;
    content.bSameContent = 1;
    // Level 6 is where a similar search also turns on bCompareContentWithSameCRC2 and
    // bModeMediaAsModeFileX; at 5 both are off. The listing below is given 6 as well, to show that
    // its mode decides and not the level: its two content switches stay 0.
    TSearchCriteria level6 = Chosen(smMediaSimilarContent);
    level6.Sensibility = 6;
    TSearchCriteria level5 = level6;
    level5.Sensibility = 5;
    TSearchCriteria listing = Chosen(smMediaNotSimilarContent);
    listing.Sensibility = 6;
    const TCase cases[] = {
        {"identical, properties only", plain, 0, 0, 0, 1, 0, 2},
        {"identical by extension", byExt, 0, 0, 0, 1, 0, 1},
        {"identical with content", content, 1, 1, 0, 0, 1, 0},
        {"similar level 6", level6, 1, 1, 1, 1, 0, 2},
        {"similar level 5", level5, 1, 0, 0, 1, 0, 2},
        {"not similar", listing, 0, 0, 1, 1, 0, 2},
    };
    // Taken by copy, because Calculate writes into the criteria and the table is const.
    for (TCase c : cases) {
        c.Criteria.Calculate();
        EXPECT_EQ(c.Criteria.bCompareContent, c.Content) << c.Name;
        EXPECT_EQ(c.Criteria.bCompareContentWithSameCRC2, c.SameCrc2) << c.Name;
        EXPECT_EQ(c.Criteria.bModeMediaAsModeFileX, c.AsFileX) << c.Name;
        EXPECT_EQ(c.Criteria.bIdenticalDuplicatesMenu, c.Menu) << c.Name;
        EXPECT_EQ(c.Criteria.GridCellLayout, c.Cell) << c.Name;
        EXPECT_EQ(c.Criteria.GridGroupColumnLayout, c.Column) << c.Name;
    }
}

// Keys holds the expected mode for types 0 to 3. In the identical mode the first switch set wins,
// in the order size, date, name, folder, extension, and the four types answer alike: date with
// name gives 2, name with folder gives 3. Name with extension has a mode of its own, 4. In the
// media modes each type goes by its own switches, so one number can have different sources: 8
// comes from bVideoSameFps for type 2, but from audio switches for type 3.
TEST(SearchCriteria, KeyModes)
{
    struct TCase {
        const char* Name;
        void (*Set)(TSearchCriteria&);
        int32_t Mode;
        int32_t Keys[4];
    };
    const TCase cases[] = {
        {"nothing", [](TSearchCriteria&) {}, smIdentical, {0, 0, 0, 0}},
        {"size before all", [](TSearchCriteria& c) { c.bSameFileSize = c.bSameFileDate = c.bSameFileName = 1; },
         smIdentical, {1, 1, 1, 1}},
        {"date", [](TSearchCriteria& c) { c.bSameFileDate = c.bSameFileName = 1; }, smIdentical, {2, 2, 2, 2}},
        {"name with extension", [](TSearchCriteria& c) { c.bSameFileName = c.bSameFileExt = 1; }, smIdentical,
         {4, 4, 4, 4}},
        {"name", [](TSearchCriteria& c) { c.bSameFileName = c.bSameFilePath = 1; }, smIdentical, {3, 3, 3, 3}},
        {"folder", [](TSearchCriteria& c) { c.bSameFilePath = c.bSameFileExt = 1; }, smIdentical, {6, 6, 6, 6}},
        {"extension", [](TSearchCriteria& c) { c.bSameFileExt = 1; }, smIdentical, {5, 5, 5, 5}},
        {"level 6 keys by size", [](TSearchCriteria& c) { c.Sensibility = 6; }, smMediaSimilarContent, {1, 1, 1, 1}},
        {"media switches by type",
         [](TSearchCriteria& c) {
             c.bImages = c.bVideos = c.bAudios = 1;
             c.bImageSameDay = c.bImageSameDeviceName = 1;
             c.bVideoSameFps = 1;
             c.bAudioSameAlbum = c.bAudioSameArtist = 1;
         },
         smMediaSimilarContent, {0, 10, 8, 15}},
        {"proportion first",
         [](TSearchCriteria& c) {
             c.bImages = c.bVideos = c.bAudios = 1;
             c.bImageSameProportion = c.bImageSameDay = c.bVideoSameProportion = c.bVideoSameFps = 1;
             c.bAudioSameSampleRate = c.bAudioSameTitle = 1;
         },
         smMediaSimilarContent, {0, 7, 7, 8}},
        {"orientation entries 0..4 only",
         [](TSearchCriteria& c) {
             // Entry 4 gives images the mode 13, while 5 is beyond the last entry and leaves
             // videos at 0, as if no switch were set.
             c.bImages = c.bVideos = 1;
             c.ImageOrientation = 4;
             c.VideoOrientation = 5;
         },
         smMediaNotSimilarContent, {0, 13, 0, 0}},
        {"media switches of a type left out", [](TSearchCriteria& c) { c.bImageSameDeviceName = c.bAudioSameTitle = 1; },
         smMediaSimilarContent, {0, 0, 0, 0}},
    };
    for (const TCase& c : cases) {
        TSearchCriteria criteria = Chosen(c.Mode);
        c.Set(criteria);
        criteria.Calculate();
        for (int type = 0; type < 4; ++type)
            EXPECT_EQ(criteria.GetPropertiesMode(type), c.Keys[type]) << c.Name << " type " << type;
    }
}

TEST(SearchCriteria, ExtensionListsInCodeUnitOrder)
{
    TSearchCriteria gps = Chosen(smMediaSimilarContent);
    gps.ImageSameGps = 10;
    gps.Calculate();
    ASSERT_TRUE(gps.ImageExtensions.has_value());
    // Each entry sorts together with its closing bar. The bar's code, 0x7C, is above that of f,
    // 0x66, so ".tiff|" comes before ".tif|".
    EXPECT_EQ(*gps.ImageExtensions, QStringLiteral(".cr2|.crw|.erf|.jfif|.jpeg|.jpg|.mrw|.nef|.nrw|.orf|.pef|.rw2|"
                                                   ".srw|.tiff|.tif|"));
    EXPECT_FALSE(gps.AudioExtensions.has_value());
    EXPECT_FALSE(gps.UsesTimeOrGps(1)) << "images are not included";
    gps.bImages = 1;
    EXPECT_TRUE(gps.UsesTimeOrGps(1));
    EXPECT_FALSE(gps.UsesTimeOrGps(0));

    // Device name and capture time together: the union, each entry once.
    TSearchCriteria all = Chosen(smMediaSimilarContent);
    all.bImageSameDeviceName = all.bImageSameDay = 1;
    all.bAudios = all.bAudioSameTitle = 1;
    all.Calculate();
    // A missing list becomes an empty text here, so the comparison fails with a message instead of
    // reading an optional that holds nothing.
    EXPECT_EQ(all.ImageExtensions.value_or(QString()),
              QStringLiteral(".arw|.cr2|.crw|.dng|.erf|.heic|.heif|.jfif|.jpeg|.jpg|.mrw|.nef|.nrw|.orf|.pef|.psd|"
                             ".rw2|.srw|.tiff|.tif|"));
    EXPECT_EQ(all.AudioExtensions.value_or(QString()),
              QStringLiteral(".asf|.flac|.m4a|.mp3|.oga|.ogg|.opus|.wav|.wma|"));
    EXPECT_FALSE(all.VideoExtensions.has_value());
    EXPECT_EQ(all.GetExtensionList(3), all.AudioExtensions);
    EXPECT_FALSE(all.GetExtensionList(0).has_value());

    // Audio tags while audio files are left out: no list, no metadata to read.
    TSearchCriteria tagsOnly = Chosen(smMediaSimilarContent);
    tagsOnly.bAudioSameTitle = 1;
    tagsOnly.Calculate();
    EXPECT_FALSE(tagsOnly.AudioExtensions.has_value());
    EXPECT_FALSE(tagsOnly.bRetrieveMetadata);

    // Nothing is built in the identical mode, and a copy owns its own texts.
    TSearchCriteria identical = all;
    // The lists came over already built, so Calculate has to remove them, not just refrain from
    // building new ones.
    identical.Mode = smIdentical;
    identical.Calculate();
    EXPECT_FALSE(identical.ImageExtensions.has_value());
    TSearchCriteria copy = TSearchCriteria::Copy(all);
    all.Clear();
    EXPECT_TRUE(copy.ImageExtensions.has_value());
    EXPECT_FALSE(all.ImageExtensions.has_value());
}

// The identical mode includes type 0 and not images, even with bImages set; the media modes leave
// out 0 and follow the switch of each type. The position tables start at 0 and answer kNotUsed
// outside their range: 8 is the last time position and 9 is past it, and -1 is refused for GPS.
TEST(SearchCriteria, IncludedTypesAndTolerances)
{
    TSearchCriteria media = Chosen(smMediaNotSimilarContent);
    media.bImages = media.bVideos = media.bAudios = 1;
    EXPECT_FALSE(media.IsTypeIncluded(0));
    for (int type = 1; type < 4; ++type) EXPECT_TRUE(media.IsTypeIncluded(type));
    TSearchCriteria identical = Chosen(smIdentical);
    identical.bImages = 1;
    EXPECT_TRUE(identical.IsTypeIncluded(0));
    EXPECT_FALSE(identical.IsTypeIncluded(1));

    EXPECT_EQ(ImageSameTimeOfPosition(0), 86400);
    EXPECT_EQ(ImageSameTimeOfPosition(8), 1);
    EXPECT_EQ(ImageSameTimeOfPosition(9), kNotUsed);
    EXPECT_EQ(ImageSameGpsOfPosition(7), 1);
    EXPECT_EQ(ImageSameGpsOfPosition(-1), kNotUsed);
}

} // namespace
