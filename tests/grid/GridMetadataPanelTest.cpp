// The metadata panel: the rows an item and its record give, and which item the panel shows
// as the selection changes and the metadata thread answers.
#include "GridRig.h"

#include "foundation/LibGenDate.h"
#include "foundation/LibGenFormat.h"
#include "grid/GridThreads.h"
#include "metadata/MediaInfo.h"
#include "support/OwnLanguage.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <gtest/gtest.h>

#include <QLocale>

#include <functional>

namespace {

// A comma as the decimal separator, so that every number shows which separator it took.
class GridMetadataPanel : public ::testing::Test {
protected:
    // QLocale's default is one setting for the whole process, so the one in force is kept here
    // before it is replaced, and TearDown puts it back for the tests that follow.
    void SetUp() override
    {
        mLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override { QLocale::setDefault(mLocale); }

    // Pairs each label with the value at the same index, as "Label=value", so that one list
    // comparison checks texts and order together. value(i) gives an empty string past the end of
    // Values, so a missing value shows up as "Label=" instead of failing the access.
    static QStringList Rows(const TScanDrawGrid::TMetadataRows& rows)
    {
        QStringList pairs;
        for (int i = 0; i < rows.Labels.size(); ++i) pairs << rows.Labels.at(i) + QLatin1Char('=') + rows.Values.value(i);
        return pairs;
    }

    // Built with the fixture, so it is in place before SetUp runs and lasts until after TearDown.
    TOwnLanguage mLanguage;
    QLocale mLocale;
};

// Gives one moment in two forms: the FILETIME goes into a record, the SYSTEMTIME is what the
// expected date text is made from. Fields not set here, such as the milliseconds, stay zero.
FILETIME CaptureTime(SYSTEMTIME& time)
{
    time = SYSTEMTIME{};
    time.wYear = 2021;
    time.wMonth = 6;
    time.wDay = 14;
    time.wHour = 9;
    time.wMinute = 30;
    time.wSecond = 5;
    FILETIME fileTime = 0;
    SystemTimeToFileTime(time, fileTime);
    return fileTime;
}

// The pool decides first where the rows come from: pools 1 to 3 have their own sets, while pool 0
// compares plain files and takes its rows by media type from the record. Each case fills one item
// and one record and lists the expected rows in order; values that must give no row are set on
// purpose in many cases.
TEST_F(GridMetadataPanel, RowsByPoolMediaTypeAndPresence)
{
    SYSTEMTIME capture;
    const FILETIME captureTime = CaptureTime(capture);
    const QString date = DateTimeRecToStr(capture, 0);
    using TSetup = std::function<void(TScanItem&, TMediaInfo&)>;
    // Pool is where the item is made and Type is written to its MediaType; the two differ for
    // plain files, as with pool 0 and type 2 for a video.
    const struct {
        const char* Name;
        int Pool;
        uint8_t Type;
        TSetup Setup;
        QStringList Expected;
    } cases[] = {
        {"photo in the image pool", 1, 1,
         [&](TScanItem& item, TMediaInfo& r) {
             // Neither the keyword nor the date has a bit in this set, yet both get rows. In the
             // third case, where Present is 0, a keyword gives none.
             r.Present = mpRating | mpCameraModel | mpExposure | mpIso | mpFNumber | mpFocalLength;
             r.Rating = 4;
             r.Keyword = QStringLiteral("sea");
             r.DateTime = captureTime;
             r.CameraModel = QStringLiteral("X100");
             r.CameraSerial = QStringLiteral("42");
             r.ExposureNumerator = 1;
             r.ExposureDenominator = 250;
             // 40000 does not fit a signed 16-bit number, so a signed reading on the way to the
             // text would show as a negative value.
             r.Iso = 40000;
             // F-stop and focal length take two decimals with the locale's comma: 2.8 becomes 2,80
             // and 4.5 becomes 4,50.
             r.FNumber = 2.8;
             r.FocalLength = 4.5;
             r.Width = 4000; // the image pool shows no dimensions
             r.Height = 3000;
             item.Orientation = 6;
             item.Depth = 24;
         },
         {QStringLiteral("Rating=") + RatingToStars(4), QStringLiteral("Keywords=sea"), QStringLiteral("Date=") + date,
          QStringLiteral("Model=X100 SN:42"), QStringLiteral("Orientation=-90°"),
          QStringLiteral("Exposure time=1/250 s"), QStringLiteral("ISO=40000"), QStringLiteral("F-Stop=F/2,80"),
          QStringLiteral("Focal length=4,50 mm"), QStringLiteral("Color depth=24")}},
        {"presence bits set on zero values", 1, 1,
         [](TScanItem& item, TMediaInfo& r) {
             // A set bit is not enough for most values: exposure, ISO, F-stop and focal length at
             // zero drop their rows. A rating of 0 is a valid rating and keeps its row.
             r.Present = mpRating | mpExposure | mpIso | mpFNumber | mpFocalLength | mpTrack | mpYear;
             r.ExposureNumerator = 1; // over 0: no row
             item.Orientation = 1;
         },
         {QStringLiteral("Rating=") + RatingToStars(0), QStringLiteral("Orientation=0°")}},
        {"values without their presence bits", 1, 1,
         [](TScanItem&, TMediaInfo& r) {
             // Present stays 0, so filled fields alone must give no rows; the item's zero
             // orientation and depth add none either.
             r.CameraModel = QStringLiteral("X100");
             r.Title = QStringLiteral("t");
             r.Artist = QStringLiteral("a");
             r.Album = QStringLiteral("b");
             r.Iso = 100;
             r.Rating = 5;
             r.Keyword = QStringLiteral("k");
         },
         {}},
        {"music in the audio pool", 3, 3,
         [](TScanItem& item, TMediaInfo& r) {
             r.Present = mpTitle | mpTrack | mpArtist | mpAlbum | mpYear;
             r.Title = QStringLiteral("Song");
             // The largest unsigned 16-bit number, which a signed reading would turn into -1.
             r.Track = 65535;
             r.Artist = QStringLiteral("Band");
             r.Album = QStringLiteral("Disc");
             r.Year = 1999;
             r.Duration = 5000; // pool rows come from the item only
             item.Rate = 44100;
             // For sound and video pools Depth holds the channel count; in the image pool the same
             // field is the colour depth.
             item.Depth = 2;
         },
         {QStringLiteral("Title=Song"), QStringLiteral("Track=65535"), QStringLiteral("Artist=Band"),
          QStringLiteral("Album=Disc"), QStringLiteral("Year=1999"), QStringLiteral("Sample rate=44100 Hz"),
          QStringLiteral("Channels=2")}},
        {"audio pool item without rate or channels", 3, 3, [](TScanItem&, TMediaInfo&) {},
         {QStringLiteral("Sample rate=0 Hz"), QStringLiteral("Channels=0")}},
        {"video in the video pool", 2, 2,
         [](TScanItem& item, TMediaInfo& r) {
             // The record's numbers differ from the item's, so a row taken from the wrong one is
             // noticed: its frame rate would read 25,00 instead of 29,97.
             r.Width = 1920;
             r.Height = 1080;
             r.Duration = 61000;
             r.BitRate = 999000;
             r.FrameRate = 25000;
             item.Codec = AV_CODEC_ID_H264;
             // Bits per second are divided by 1000 and cut, not rounded: 2500999 gives 2500 kbps.
             item.BitRate = 2500999;
             item.Rate = 29970;
             item.Depth = 2;
         },
         {QStringLiteral("Codec=H264"), QStringLiteral("Bitrate=2500 kbps"), QStringLiteral("Frame rate=29,97 fps"),
          QStringLiteral("Channels=2")}},
        {"video pool item that knows nothing", 2, 2,
         [](TScanItem& item, TMediaInfo&) { item.Codec = AV_CODEC_ID_AV1; },
         {QStringLiteral("Codec="), QStringLiteral("Channels=0")}},
        {"video compared as a plain file", 0, 2,
         [](TScanItem& item, TMediaInfo& r) {
             r.Width = 1920;
             r.Height = 1080;
             r.Duration = 61000;
             r.BitRate = 1500999;
             // Frame rates are held in thousandths and rounded to two decimals: 23976 is 23.976
             // and shows as 23,98. The bit rate above is cut instead, 1500999 to 1500.
             r.FrameRate = 23976;
             r.Channels = 6;
             r.SampleRate = 48000; // a video shows no sample rate
             // The item's codec and rate must leave no trace here: there is no codec row, and the
             // frame rate is the record's.
             item.Codec = AV_CODEC_ID_H264;
             item.Rate = 50000;
         },
         {QStringLiteral("Dimensions=1920x1080"), QStringLiteral("Duration=01:01"),
          QStringLiteral("Bitrate=1500 kbps"), QStringLiteral("Frame rate=23,98 fps"), QStringLiteral("Channels=6")}},
        {"video as a plain file with zero values", 0, 2, [](TScanItem&, TMediaInfo& r) { r.Width = 1920; }, {}},
        {"sound compared as a plain file", 0, 3,
         [](TScanItem&, TMediaInfo& r) {
             // 3723000 ms are 3723 s, that is 3600 + 120 + 3, shown as 1:02:03. The frame rate and
             // the dimensions set below belong to no row of a sound file.
             r.Duration = 3723000;
             r.BitRate = 320000;
             r.FrameRate = 25000;
             r.SampleRate = 44100;
             r.Channels = 2;
             r.Width = 10;
             r.Height = 10;
         },
         {QStringLiteral("Duration=1:02:03"), QStringLiteral("Bitrate=320 kbps"), QStringLiteral("Sample rate=44100 Hz"),
          QStringLiteral("Channels=2")}},
        {"picture compared as a plain file", 0, 1,
         [](TScanItem& item, TMediaInfo& r) {
             // A picture outside the image pool gives its dimensions alone; the duration, the
             // channels and the item's depth are there to be ignored.
             r.Width = 640;
             r.Height = 480;
             r.Duration = 1000;
             r.Channels = 2;
             item.Depth = 24;
         },
         {QStringLiteral("Dimensions=640x480")}},
        {"text file", 0, 4,
         [](TScanItem&, TMediaInfo& r) {
             r.Width = 640;
             r.Height = 480;
             r.Duration = 1000;
         },
         {}},
    };
    TGridRig rig(GridCriteria(smMediaSimilarContent));
    for (const auto& c : cases) {
        TScanItem* item = rig.Item(c.Pool, QStringLiteral("f"), 1000);
        // Set after the item is made, since the pool number does not always name the media type.
        item->MediaType = c.Type;
        TMediaInfo record;
        c.Setup(*item, record);
        const TScanDrawGrid::TMetadataRows rows = TScanDrawGrid::MetadataRows(*item, record, 0);
        EXPECT_EQ(Rows(rows), c.Expected) << c.Name;
        // No case sets mpGps, so the position texts, which stand apart from the rows, must stay
        // empty.
        EXPECT_TRUE(rows.Latitude.isEmpty() && rows.Longitude.isEmpty() && rows.Altitude.isEmpty()) << c.Name;
    }
}

// The texts are those of the stored floats, not of the decimals written in the table: 48.8584f is
// exactly 48.8583984375. A single zero coordinate is still a position, and an altitude of 0 is
// shown; when both coordinates are zero the altitude goes as well.
TEST_F(GridMetadataPanel, PositionTexts)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent));
    TScanItem* item = rig.Item(1, QStringLiteral("p.jpg"), 1000);
    const struct {
        uint32_t Present;
        float Latitude, Longitude;
        int16_t Altitude;
        const char* Expected[3];
    } cases[] = {
        {mpGps, 48.8584f, 2.29448f, 35, {"48,8583984375", "2,29448008537292", "35"}},
        {mpGps, -33.5f, -70.25f, -12, {"-33,5", "-70,25", "-12"}},
        {mpGps, 0.0f, 2.5f, 0, {"0", "2,5", "0"}},
        {mpGps, 0.0f, 0.0f, 100, {"", "", ""}},            // 0.0, 0.0 is no position
        {0, 48.8584f, 2.29448f, 35, {"", "", ""}},          // bit clear
    };
    for (const auto& c : cases) {
        TMediaInfo record;
        // The camera bit is set in each case, so Present is never 0 and the last case depends on
        // the missing mpGps bit alone.
        record.Present = c.Present | mpCameraModel;
        record.Latitude = c.Latitude;
        record.Longitude = c.Longitude;
        record.Altitude = c.Altitude;
        const TScanDrawGrid::TMetadataRows rows = TScanDrawGrid::MetadataRows(*item, record, 0);
        EXPECT_EQ(QStringList({rows.Latitude, rows.Longitude, rows.Altitude}),
                  QStringList({QString::fromLatin1(c.Expected[0]), QString::fromLatin1(c.Expected[1]),
                               QString::fromLatin1(c.Expected[2])}));
    }
}

// ---- which item the panel shows ----

class GridMetadataFlow : public GridMetadataPanel {
protected:
    // Two pictures in one group of the image pool, in a grid bound to the main window's services.
    // The tests read the page's counters of shows and hides to see what the panel was told.
    GridMetadataFlow() : mRig(GridCriteria(smMediaSimilarContent), false, {}, mMain.Services())
    {
        A = mRig.Item(1, QStringLiteral("a.jpg"), 1000);
        B = mRig.Item(1, QStringLiteral("b.jpg"), 1000);
        mRig.Push(1, {mRig.Group(1, {A, B})});
    }
    // Puts a finished record on the item, so that selecting it can fill the panel at once without
    // waiting for the metadata thread. With the camera model as its one value, the panel shows
    // exactly one row.
    static void GiveRecord(TScanItem* item, const QString& model)
    {
        auto record = std::make_shared<TMediaInfo>();
        record->Present = mpCameraModel;
        record->CameraModel = model;
        item->GridState->Metadata = record;
    }
    void Select(std::initializer_list<TScanItem*> items) { mRig.SelectOnly(items); }
    TBatchPage& Page() { return *mRig.Page; }

    // Must stay declared before mRig: members are built in this order, and mRig's initializer
    // calls mMain.Services().
    TGridMainWindow mMain;
    TGridRig mRig;
    TScanItem* A = nullptr;
    TScanItem* B = nullptr;
};

// One selected item with a record fills the panel; two items, none, or a moved or deleted item
// hide it.
TEST_F(GridMetadataFlow, SelectionChoosesWhatThePanelShows)
{
    GiveRecord(A, QStringLiteral("A-cam"));
    GiveRecord(B, QStringLiteral("B-cam"));
    Select({A});
    EXPECT_EQ(Page().ExifValues, QStringList{QStringLiteral("A-cam")});
    // Only growth is checked against this count, so the number of hides that selecting two items
    // takes is left open.
    const int hidden = Page().ExifHidden;
    Select({A, B});
    EXPECT_GT(Page().ExifHidden, hidden) << "two items";
    Select({B});
    EXPECT_EQ(Page().ExifValues, QStringList{QStringLiteral("B-cam")});

    const int shown = Page().ExifShown, hiddenBefore = Page().ExifHidden;
    // The state is written straight into the item, without a selection change, so ShowItemMetadata
    // is called by hand after each change.
    B->GridState->FileState = fsMoved;
    mRig.Grid->ShowItemMetadata();
    EXPECT_EQ(Page().ExifHidden, hiddenBefore + 1) << "a moved item";
    B->GridState->FileState = fsDeleted;
    mRig.Grid->ShowItemMetadata();
    EXPECT_EQ(Page().ExifHidden, hiddenBefore + 2) << "a deleted item";
    B->GridState->FileState = fsFault;
    mRig.Grid->ShowItemMetadata();
    EXPECT_EQ(Page().ExifShown, shown + 1) << "a file with a fault still shows";

    // The third hide since hiddenBefore: moved, deleted and now nothing selected. The fault in
    // between added a show and no hide.
    Select({});
    EXPECT_EQ(Page().ExifHidden, hiddenBefore + 3) << "no item";
}

// With ShowExif off, neither a show nor a hide may reach the page, even for an item whose record
// is ready. The counts are compared with 0, so building the rig must not touch the panel either.
TEST_F(GridMetadataFlow, UntickedBoxLeavesThePanelAlone)
{
    GiveRecord(A, QStringLiteral("A-cam"));
    mMain.ShowExif = false;
    Select({A});
    Select({});
    Select({A, B});
    EXPECT_EQ(Page().ExifShown, 0);
    EXPECT_EQ(Page().ExifHidden, 0);
}

} // namespace
