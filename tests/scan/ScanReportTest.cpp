/*
 * Checks the text a scan writes about itself: a duration line, the totals at its end and a summary
 * of its search criteria. The builders get plain values and return one string that is compared
 * whole, so blanks, line ends and the order of lines are part of the expectation. Criteria start
 * from SwitchedOff and turn on what a case needs.
 */
#include "scan/Scan.h"

#include "foundation/Lang.h"
#include "support/OwnLanguage.h"

#include <gtest/gtest.h>

namespace {

// As the main window fills them: the signed switches are off unless chosen.
TSearchCriteria SwitchedOff()
{
    TSearchCriteria c;
    // kNotUsed is what keeps these lines out of the summary; 0 is a chosen value, as the Same
    // place line shows for ImageSameGps = 0.
    c.ImageOrientation = c.ImageSameTime = c.ImageSameGps = c.VideoOrientation = kNotUsed;
    return c;
}

class ScanReportTest : public ::testing::Test {
private:
    // Held for the whole of a test, since the expected labels are English.
    TOwnLanguage mEnglish;
};

TEST_F(ScanReportTest, CountsKeepOneBlankUntilTheyOutgrowTheirWidth)
{
    struct TCount {
        int64_t Value;
        int Width;
        const char* Text;
    };
    // Up to Width digits get one leading blank, not padding, so 0 in width 6 is a blank and a 0; a
    // seventh digit drops the blank.
    const TCount cases[] = {{123456, 6, " 123456"}, {1234567, 6, "1234567"}, {0, 6, " 0"},
                            {12345, 5, " 12345"},   {123456, 5, "123456"}};
    for (const TCount& c : cases) EXPECT_EQ(FormatReportCount(c.Value, c.Width), QString::fromLatin1(c.Text)) << c.Value;
}

TEST_F(ScanReportTest, DurationLineSpansIdentificationAndComparison)
{
    // Identification runs from 1000 to 3500, comparison from 3500 to 10000, and the sum equals the
    // whole span of 9000.
    EXPECT_EQ(BuildDurationLine(42, 1000, 3500, 10000), QStringLiteral("Result 42 Duration: 2500 + 6500 = 9000 ms"));
}

TEST_F(ScanReportTest, EndReportByMode)
{
    TEndReportTotals totals;
    totals.FilesToScan = 1234567;
    totals.GroupListCount = 12;
    // One apart from the list's count, so that a swap of the two group lines would show.
    totals.GroupsReceived = 13;
    totals.FilesReceived = 123456;
    totals.VolumeReceived = 900;
    TSearchCriteria identical = SwitchedOff();
    identical.Mode = smIdentical;
    identical.bCompareContent = 1;
    TSearchCriteria listing = SwitchedOff();
    listing.Mode = smMediaNotSimilarContent;
    const QString d = QStringLiteral("D");
    // The label "Number of groups:" comes twice outside the listing mode; a volume line only
    // when contents are compared.
    EXPECT_EQ(BuildEndReport(d, totals, identical),
              QStringLiteral("D\r\nNumber of files to scan:1234567\r\nNumber of groups: 12\r\nNumber of groups: 13"
                             "\r\nVolume:900 B"));
    EXPECT_EQ(BuildEndReport(d, totals, listing),
              QStringLiteral("D\r\nNumber of files to scan:1234567\r\nNumber of groups: 12\r\nNumber of files:123456"));
}

TEST_F(ScanReportTest, CriteriaSummary)
{
    const QStringList folders = {QStringLiteral("/home/a"), QStringLiteral("/mnt/b")};
    const QString tail =
        QStringLiteral("\r\n\r\nFolders analyzed:  \r\n  + /home/a\r\n  + /mnt/b");

    TSearchCriteria plain = SwitchedOff();
    plain.Mode = smIdentical;
    plain.bSameFileName = plain.bSameFileDate = 1;
    TSearchCriteria content = plain;
    content.bCompareContent = 1;
    content.bSameFileName = content.bSameFileDate = 0;

    // The summary shows the level relative to 3, with a sign: 6 becomes +3, 3 a plain 0, and 0
    // becomes -3.
    auto similar = [](int level) {
        TSearchCriteria c = SwitchedOff();
        c.Mode = smMediaSimilarContent;
        c.Sensibility = level;
        c.bImages = 1;
        c.bImageSameDimension = 1; // not listed without same proportions
        c.ImageSameGps = 0;
        return c;
    };
    TSearchCriteria listing = SwitchedOff();
    listing.Mode = smMediaNotSimilarContent;
    // Dimensions are listed here because same proportions is on too. The file size switch below
    // belongs to no media type, so its line comes after the media blocks.
    listing.bVideos = listing.bVideoSameProportion = listing.bVideoSameDimension = 1;
    listing.bAudios = listing.bAudioSameArtist = 1;
    listing.bSameFileSize = 1;

    const struct {
        const char* Name;
        TSearchCriteria Criteria = SwitchedOff();
        QString Text;
    } cases[] = {
        {"identical, properties only", plain,
         QStringLiteral("Identical mode\r\n\r\n    * Same name\r\n    * Same date") + tail},
        {"identical with content", content, QStringLiteral("Identical mode\r\n    + Same content") + tail},
        {"sensitivity 6", similar(6),
         QStringLiteral("Similar mode (1)\r\n\r\n  Sensitivity : +3\r\n  + Image files\r\n      * Same place") + tail},
        {"sensitivity 3", similar(3),
         QStringLiteral("Similar mode (1)\r\n\r\n  Sensitivity : 0\r\n  + Image files\r\n      * Same place") + tail},
        {"sensitivity 0", similar(0),
         QStringLiteral("Similar mode (1)\r\n\r\n  Sensitivity : -3\r\n  + Image files\r\n      * Same place") + tail},
        {"listing mode", listing,
         QStringLiteral("Similar mode (2)\r\n\r\n  + Video files\r\n      * Same proportions\r\n      * Same dimensions"
                        "\r\n  + Audio files\r\n      * Same artist\r\n\r\n    * Same size") +
             tail},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildCriteriaSummary(c.Criteria, folders), c.Text) << c.Name;
}

TEST_F(ScanReportTest, ImageSwitchesInTheirOrder)
{
    TSearchCriteria c = SwitchedOff();
    c.Mode = smMediaSimilarContent;
    c.Sensibility = 4;
    c.bImages = c.bImageSameProportion = c.bImageSameDimension = c.bRotSym = c.bNegative = 1;
    c.bImageSameDeviceName = c.bImageSameDay = 1;
    // At 1 these switches are listed just as ImageSameGps is at 0. The builder fixes the order of
    // lines: orientation comes before the date although it is assigned later.
    c.ImageOrientation = c.ImageSameTime = c.ImageSameGps = 1;
    // An empty folder list leaves the bare heading with its two trailing blanks.
    EXPECT_EQ(BuildCriteriaSummary(c, {}),
              QStringLiteral("Similar mode (1)\r\n\r\n  Sensitivity : +1\r\n  + Image files"
                             "\r\n      * Same proportions\r\n      * Same dimensions"
                             "\r\n      * Include rotations and symmetries\r\n      * Include negatives"
                             "\r\n      * Same device\r\n      * Same orientation\r\n      * Same date"
                             "\r\n      * Same period\r\n      * Same place\r\n\r\nFolders analyzed:  "));
}

} // namespace
