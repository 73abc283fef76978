// The grid's metadata thread: what it asks of each media type, from which readers, and the
// record of a real JPEG that reaches the item.
#include "GridRig.h"
#include "../metadata/ImageFileFixtures.h"
#include "../metadata/PhotoFixture.h"

#include "grid/Thumbnails.h"
#include "metadata/MediaInfo.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/JpegFixture.h"
#include "support/OwnLanguage.h"

#include <gtest/gtest.h>

namespace {

struct TAsked {
    int Own = 0;
    int Provider = 0;
    uint32_t Flags = 0;
};
TAsked gAsked;

const TMediaInfoReaders kRecording{
    [](TMediaInfo&, const QString&, uint32_t flags) {
        ++gAsked.Own;
        gAsked.Flags = flags;
        return TOwnReadResult::Read;
    },
    [](TMediaInfo&, const QString&, uint32_t flags, const IFileKinds*) {
        ++gAsked.Provider;
        gAsked.Flags = flags;
    },
    [](TMediaInfo&, const QString&, uint32_t flags) {
        ++gAsked.Own;
        gAsked.Flags = flags;
        return int32_t(0);
    }};

// The run's file-type table and settings as a search has them.
class GridMetadata : public ::testing::Test {
protected:
    void SetUp() override
    {
        mRawList = settings::ImageRawExt.Get();
        mAlgo = settings::MetadataAlgo_F.exchange(1);
        settings::ImageRawExt = QString::fromLatin1(settings::kImageRawExt);
        mSearch.FileKinds = std::make_shared<const TFileExtType>(
            std::vector<TRegisteredExt>{}, settings::ImageRawExt.Get(), QString(), QString(), QString(), QString());
    }
    void TearDown() override
    {
        SetMediaInfoReaders(nullptr);
        settings::MetadataAlgo_F = mAlgo;
        settings::ImageRawExt = mRawList;
    }
    // Two files of one photo with a camera, an exposure and a position, grouped in the grid.
    static std::pair<TScanItem*, TScanItem*> TwoPhotos(TGridRig& rig)
    {
        const QByteArray jpeg = fixtures::WithApp1(fixtures::EncodeJpeg(fixtures::CornerPicture(40, 30)),
                                                   fixtures::PhotoExif(true));
        TScanItem* a = rig.Items.AddFile(1, QStringLiteral("a.jpg"), jpeg);
        TScanItem* b = rig.Items.AddFile(1, QStringLiteral("b.jpg"), jpeg);
        a->FormatCode = b->FormatCode = 2;
        rig.Push(1, {rig.Group(1, {a, b})});
        return {a, b};
    }

    QString mRawList;
    int32_t mAlgo = 0;
    TScanServices mSearch; // what the searches are made with: the table
};

TEST_F(GridMetadata, MaskAndOwnReadersByMediaType)
{
    const struct {
        int Type;
        const char* Name;
        uint8_t FormatCode;
        int Own, Provider;
        uint32_t Flags;
    } cases[] = {
        {1, "p.jpg", 2, 0, 1, 0x10C01F08}, // own readers not allowed for a JPEG
        {1, "p.tif", 5, 0, 1, 0x10C01F08},
        {1, "p.dng", 14, 1, 0, 0x10C01F08},
        {1, "p.psd", 16, 1, 0, 0x10C01F08},
        {2, "v.mp4", 21, 0, 1, 0x120100},
        {3, "a.mp3", 24, 1, 0, 0x203C000},
        {4, "n.txt", 0, 0, 0, 0},
    };
    SetMediaInfoReaders(&kRecording);
    TItemRig items(GridCriteria(smMediaSimilarContent), {}, 1, TRigPools::Test, {}, {}, mSearch);
    TGridItemWork work;
    for (const auto& c : cases) {
        TScanItem* item = items.AddRecord(std::min(c.Type, 3), QStringLiteral("/data"), QLatin1String(c.Name), 10);
        item->MediaType = uint8_t(c.Type); // a search has no pool of other types
        item->FormatCode = c.FormatCode;
        gAsked = TAsked();
        TMediaInfo record;
        work.ReadMetadata(item, record);
        EXPECT_EQ(gAsked.Own, c.Own) << c.Name;
        EXPECT_EQ(gAsked.Provider, c.Provider) << c.Name;
        EXPECT_EQ(gAsked.Flags, c.Flags) << c.Name;
    }
}

TEST_F(GridMetadata, TheRecordOfAJpegReachesTheItem)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent), false, {0, 0}, {}, mSearch);
    auto [a, b] = TwoPhotos(rig);
    ASSERT_TRUE(rig.Grid->Threads().Metadata().Add(a, rig.Grid->Handle()));
    ASSERT_TRUE(PumpUntil([&] { return a->GridState->Metadata != nullptr; }));
    ASSERT_NE(a->GridState->Metadata, nullptr);
    const auto* record = static_cast<const TMediaInfo*>(a->GridState->Metadata.get());
    EXPECT_EQ(record->CameraModel, QStringLiteral("Body 7"));
    EXPECT_EQ(record->Iso, 400);
    EXPECT_EQ(record->ExposureDenominator, 250u);
    EXPECT_NEAR(record->Latitude, -33.865, 1e-3);
    EXPECT_TRUE(record->HasProperty(mpDateTaken));
    EXPECT_FALSE(record->HasProperty(mpImageSize)) << "not asked for";
}

TEST_F(GridMetadata, ThePanelShowsAnItemOnceItsRecordComes)
{
    TOwnLanguage language;
    TGridMainWindow main;
    TGridRig rig(GridCriteria(smMediaSimilarContent), false, {0, 0}, main.Services(), mSearch);
    auto [a, b] = TwoPhotos(rig);
    TBatchPage& page = *rig.Page;

    // No record yet: the panel keeps what it has until the thread answers.
    rig.SelectOnly({a});
    EXPECT_EQ(page.ExifShown, 0);
    ASSERT_TRUE(PumpUntil([&] { return page.ExifShown == 1; }));
    for (const char* label : {"Date", "Model", "Exposure time", "ISO"})
        EXPECT_TRUE(page.ExifNames.contains(QString::fromLatin1(label))) << label;
    EXPECT_EQ(page.ExifValues.at(page.ExifNames.indexOf(QStringLiteral("Model"))), QStringLiteral("Body 7 SN:SN-0042"));
    EXPECT_TRUE(page.ExifPlace.at(0).startsWith(QStringLiteral("-33"))) << page.ExifPlace.join(QLatin1Char(' ')).toStdString();

    // b is asked for, a shown again at once from its record; b's answer still shows b.
    rig.SelectOnly({b});
    rig.SelectOnly({a});
    EXPECT_EQ(page.ExifShown, 2);
    ASSERT_TRUE(PumpUntil([&] { return page.ExifShown == 3; }));
    EXPECT_NE(b->GridState->Metadata, nullptr);
}

} // namespace
