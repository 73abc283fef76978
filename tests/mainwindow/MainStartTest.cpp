/*
 * Checks how the state of the scan and settings controls becomes the records a scan starts with,
 * and how those records read as report text. Most tests change a control or an input on a
 * TStartRig and ask for the parameters again. Each request first reads the search criteria and
 * then passes them to ReadScanParameters, because the criteria affect the sub-group switches. The
 * size conversion, the sub-group rule and the report texts are also called directly with hand-made
 * values.
 */
#include "mainwindow/Main.h"
#include "mainwindow/MainStart.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Holds the controls and inputs for one test. The window comes first because the two sets of
// controls take it as parent.
struct TStartRig {
    TStartRig()
    {
        // The tests lean on these defaults: the size test, for one, expects the size filter to be
        // on without switching it on.
        config.miScanConfigDefaultClick(0, nullptr);
        // Without items in the list, choosing index 3 in the thread test would select nothing.
        FillMaxThreads(pages.cbMaxThreads, 8, 64);
    }
    QWidget window;
    TScanConfig config{&window};
    TSettingsPages pages{&window};
    TStartInputs inputs;

    // Nothing is kept between calls, so a record taken earlier does not follow later changes to
    // the controls.
    TScanParameters Parameters() { return ReadScanParameters(config, pages, ReadSearchCriteria(config), inputs); }
};

} // namespace

TEST(StartRecords, SizesFromTheEdits)
{
    struct TCase { const char* Text; int Unit; uint64_t Bytes; };
    // The unit is a power of 1024: "12" with unit 2 is 12 x 1024 x 1024 = 12582912, and unit 0 is
    // plain bytes. The last row needs 64-bit arithmetic, as its number alone already fills 32
    // bits.
    const TCase cases[] = {
        {"12", 2, 12582912}, {"0", 3, 0}, {"", 1, 0}, {"100", 0, 100},
        {"4294967295", 3, 4294967295ull * 1073741824ull},
    };
    for (const TCase& c : cases) EXPECT_EQ(SizeFromEdit(QString::fromLatin1(c.Text), c.Unit), c.Bytes) << c.Text;

    TStartRig rig;
    rig.config.lFileSizeMin->setText(QStringLiteral("12"));
    rig.config.cbFileSizeMinUnit->setCurrentIndex(2);
    rig.config.lFileSizeMax->setText(QString());
    TScanParameters p = rig.Parameters();
    // The mode is 0 with the filter off, 1 with it on and 255 with it inverted.
    EXPECT_EQ(p.FileSizeMode, 1);
    EXPECT_EQ(p.FileSizeMin, 12582912u);
    EXPECT_EQ(p.FileSizeMax, 0u); // an empty edit is 0
    rig.config.cbMinMaxFileSizeInv->setChecked(true);
    EXPECT_EQ(rig.Parameters().FileSizeMode, 255);
    // Switching the filter off wins over the inversion box, which is still ticked, and opens the
    // range fully although the edit still says 12.
    rig.config.tsMinMaxFileSize->setChecked(false);
    p = rig.Parameters();
    EXPECT_EQ(p.FileSizeMode, 0);
    EXPECT_EQ(p.FileSizeMin, 0u);
    EXPECT_EQ(p.FileSizeMax, uint64_t(INT64_MAX));

    // The device range: a maximum of 0 is no limit.
    rig.inputs.FileSizeSlowMax = 0;
    EXPECT_EQ(rig.Parameters().WpdSizeMax, uint64_t(INT64_MAX));
    rig.inputs.FileSizeSlowMax = 777;
    EXPECT_EQ(rig.Parameters().WpdSizeMax, 777u);
}

TEST(StartRecords, ThreadsDatesAndWalkSwitches)
{
    TStartRig rig;
    rig.inputs.Processors = 6;
    // Index 0 takes the processor count from the inputs, here 6, while index 3 means three
    // threads.
    rig.pages.cbMaxThreads->setCurrentIndex(0);
    EXPECT_EQ(rig.Parameters().NumMaxThread, 6);
    rig.pages.cbMaxThreads->setCurrentIndex(3);
    EXPECT_EQ(rig.Parameters().NumMaxThread, 3);
    // Debug mode forces one thread even though the list still stands at 3.
    rig.pages.cbUserDebugMode->setChecked(true);
    EXPECT_EQ(rig.Parameters().NumMaxThread, 1);

    rig.pages.cbScanHiddenFolders->setChecked(true);
    EXPECT_EQ(rig.Parameters().ScanHiddenFolders, 1);
    // The input overrides the box, which stays ticked.
    rig.inputs.SkipHiddenDir = true;
    EXPECT_EQ(rig.Parameters().ScanHiddenFolders, 0);

    TScanParameters p = rig.Parameters();
    EXPECT_EQ(p.FileDateMode, 0);
    EXPECT_EQ(p.FileDateMin, 0x0021);
    EXPECT_EQ(p.FileDateMax, 0xFF9F);
    EXPECT_EQ(p.FilenameWildcards, QStringLiteral("*.*"));
    rig.config.tsMinMaxFileDate->setChecked(true);
    rig.config.leDateFrom->setText(QStringLiteral("02/01/1970"));
    rig.config.leDateTo->setText(QStringLiteral("31/12/2097"));
    rig.config.tsFilenameWildcards->setChecked(true);
    rig.config.cbFilenameWildcardsInv->setChecked(true);
    rig.config.cobFilenameWildcards->setCurrentIndex(2);
    p = rig.Parameters();
    EXPECT_EQ(p.FileDateMode, 1);
    // The dates are read day first, and both results fit (year - 1970) x 512 + month x 32 + day.
    // 02/01/1970 gives 0 + 32 + 2 = 0x0022, and 31/12/2097 gives 65024 + 384 + 31 = 0xFF9F. These
    // limits also fill 16 bits, so the order of the parts matters when comparing.
    EXPECT_EQ(p.FileDateMin, 0x0022);
    EXPECT_EQ(p.FileDateMax, 0xFF9F);
    EXPECT_EQ(p.FilenameWildcardsMode, 255);
    EXPECT_TRUE(p.FilenameWildcards.startsWith(QStringLiteral("*.bmp|")));
}

TEST(StartRecords, CriteriaFromTheControls)
{
    TStartRig rig;
    TScanConfig& c = rig.config;
    c.cbImageMetadataSameTime->setChecked(true);
    c.cbImageMetadataSameGPS->setChecked(true);
    c.cbImageSameProportion->setChecked(false);
    c.cbImageSameDimension->setChecked(true); // disabled, still counts
    c.cbVideoSameDimension->setChecked(true); // disabled: does not count
    c.sbAudios->setChecked(true);
    c.tbSensibility->setValue(1);
    TSearchCriteria criteria = ReadSearchCriteria(c);
    EXPECT_EQ(criteria.Mode, 1);
    // The record holds converted values, not slider positions: tbSensibility at 1 gives 5 below.
    // The time and GPS sliders are not moved here, so 3600 and 500 come from the rig's defaults.
    EXPECT_EQ(criteria.ImageSameTime, 3600);
    EXPECT_EQ(criteria.ImageSameGps, 500);
    // The image and video boxes are treated differently while disabled, so one shared rule for
    // both would fail one of these two checks.
    EXPECT_EQ(criteria.bImageSameDimension, 1);
    EXPECT_EQ(criteria.bVideoSameDimension, 0);
    EXPECT_EQ(criteria.Sensibility, 5);
    EXPECT_EQ(criteria.bImages, 1);
    EXPECT_EQ(criteria.bAudios, 1);
    // Off is -1 because 0 is a valid index in the orientation list.
    EXPECT_EQ(criteria.ImageOrientation, -1);
    c.cbImageMetadataSameTime->setChecked(false);
    c.cbImageMetadataSameGPS->setChecked(false);
    c.cbVideoSameOrientation->setChecked(true);
    c.cmbVideoOrientation->setCurrentIndex(4);
    criteria = ReadSearchCriteria(c);
    EXPECT_EQ(criteria.ImageSameTime, -1);
    EXPECT_EQ(criteria.ImageSameGps, -1);
    EXPECT_EQ(criteria.VideoOrientation, 4);
    // In the identical mode the media buttons and the disabled size box give nothing.
    c.SetScanMode(0);
    c.cbFileSize->setChecked(true);
    // Called after SetScanMode and before the controls are read, here and in the sub-group test.
    c.UpdateScanConfig();
    criteria = ReadSearchCriteria(c);
    EXPECT_EQ(criteria.bImages, 0);
    EXPECT_EQ(criteria.bAudios, 0);
    // This comes from the mode, as the test ticks no box for it.
    EXPECT_EQ(criteria.bSameContent, 1);
    EXPECT_EQ(criteria.bSameFileSize, 0);
}

TEST(StartRecords, SubGroupRule)
{
    struct TCase {
        const char* What;
        TSearchCriteria Criteria;
        bool Image, Video, Audio; // kept
    };
    const auto make = [](auto fill) {
        TSearchCriteria c;
        c.Mode = smMediaNotSimilarContent;
        // Time and GPS start at -1, their off value. A real value such as 60 counts as a property
        // and would keep the image sub-groups in every row.
        c.ImageSameTime = -1;
        c.ImageSameGps = -1;
        fill(c);
        return c;
    };
    // A type keeps its sub-groups only when some property that counts can tell its files apart.
    // Image orientation and image dimension do not count, while the file date keeps all three
    // types, even those not searched for.
    const TCase cases[] = {
        {"images alone", make([](TSearchCriteria& c) { c.bImages = 1; }), false, false, false},
        {"images, same proportion", make([](TSearchCriteria& c) { c.bImages = 1; c.bImageSameProportion = 1; }), true,
         false, false},
        {"images, same time", make([](TSearchCriteria& c) { c.bImages = 1; c.ImageSameTime = 60; }), true, false, false},
        {"images, orientation plays no part",
         make([](TSearchCriteria& c) { c.bImages = 1; c.ImageOrientation = 2; c.bImageSameDimension = 1; }), false, false,
         false},
        {"videos, same proportion", make([](TSearchCriteria& c) { c.bVideos = 1; c.bVideoSameProportion = 1; }), false,
         true, false},
        {"videos, same fps", make([](TSearchCriteria& c) { c.bVideos = 1; c.bVideoSameFps = 1; }), false, true, false},
        {"audios, same artist", make([](TSearchCriteria& c) { c.bAudios = 1; c.bAudioSameArtist = 1; }), false, false,
         true},
        {"a property keeps every type", make([](TSearchCriteria& c) { c.bImages = 1; c.bSameFileDate = 1; }), true,
         true, true},
    };
    for (const TCase& c : cases) {
        TScanParameters p;
        // All three start switched on, so a 0 afterwards can only come from the rule.
        p.IdentifySubGroupsImage = p.IdentifySubGroupsVideo = p.IdentifySubGroupsAudio = 1;
        ApplySubGroupRule(p, c.Criteria);
        EXPECT_EQ(p.IdentifySubGroupsImage != 0, c.Image) << c.What;
        EXPECT_EQ(p.IdentifySubGroupsVideo != 0, c.Video) << c.What;
        EXPECT_EQ(p.IdentifySubGroupsAudio != 0, c.Audio) << c.What;
    }

    // Through the controls: only in the mode without content, only with the setting.
    TStartRig rig;
    rig.pages.cbIdentifySubGroupsImage->setChecked(true);
    rig.config.SetScanMode(2);
    rig.config.UpdateScanConfig();
    EXPECT_EQ(rig.Parameters().IdentifySubGroupsImage, 0);
    // The mode is still 2 here, so the change from 0 to 1 is due to this input alone. The last
    // step turns it back on and changes the mode instead.
    rig.inputs.NoIdentifySubGroupsIfMNSC = false;
    EXPECT_EQ(rig.Parameters().IdentifySubGroupsImage, 1);
    rig.inputs.NoIdentifySubGroupsIfMNSC = true;
    rig.config.SetScanMode(1);
    rig.config.UpdateScanConfig();
    EXPECT_EQ(rig.Parameters().IdentifySubGroupsImage, 1);
}

TEST(StartRecords, ReportTexts)
{
    TScanParameters p;
    p.SearchId = 3;
    p.NumMaxThread = 4;
    p.IdentifySubGroupsImage = 1;
    p.IdentifySubGroupsAutoRegroup = 1;
    p.ScanHiddenFiles = 1;
    p.DisplayGroupsWith1Item = 1;
    // The whole text is compared, so adding, moving or renaming a line in ToText means changing
    // this string, blank lines and line ends included.
    const QString withoutArchives = QStringLiteral(
        "Search Id:3\r\nIdentifySubGroupsImage:true\r\nIdentifySubGroupsVideo:false\r\nIdentifySubGroupsAudio:false\r\n"
        "IdentifySubGroupsAutoRegroup:true\r\n\r\nSearchFilesMode:false\r\n\r\nScanHiddenFolders:false\r\n"
        "ScanHiddenFiles:true\r\nScanSystemFolders:false\r\nFollowJunctionPoints:false\r\nProcessExcludedItems:false\r\n"
        "ScanArchives:false\r\nScanArchivesUnalterable:false\r\nDisplay Groups With 1 Item:true\r\nNumMaxThread:4\r\n");
    EXPECT_EQ(p.ToText(), withoutArchives);
    p.ScanArchives = 1;
    // This is 5 x 1024 x 1024 x 1024, too large for 32 bits. The two size lines appear only while
    // archives are scanned.
    p.ArchivesSizeMax = 5368709120ull;
    p.ArchivesFileSizeMax = 1024;
    EXPECT_TRUE(p.ToText().contains(QStringLiteral(
        "ScanArchives:true\r\nScanArchivesUnalterable:false\r\nArchivesSizeMax:5368709120 bytes\r\n"
        "ArchivesFileSizeMax:1024 bytes\r\nDisplay Groups With 1 Item:true\r\n")));

    TSearchCriteria criteria;
    criteria.bSameContent = 1;
    criteria.Calculate();
    const QString rule = QString(43, QLatin1Char('-'));
    // The 3 in the title is the SearchId set above. Criteria come before parameters, each under
    // its own heading.
    EXPECT_EQ(BuildStartBanner(p, criteria),
              "\r\n|" + rule + "|\r\n|\t         STARTING   SCAN   (3)            |\r\n|" + rule +
                  "|\r\nsCriteria:\r\n=========\r\n" + criteria.ToText() + "sScanParams:\r\n===========\r\n" +
                  p.ToText());
}
