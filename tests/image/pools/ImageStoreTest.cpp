#include "ImageStoreRig.h"

#include "../../metadata/ImageFileFixtures.h"
#include "PictureFiles.h"
#include "audiovideo/AVcodec.h"
#include "metadata/FileKind.h"
#include "support/JpegFixture.h"
#include "scan/ScanTabs.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

const QByteArray kBytes("some picture bytes, never decoded here");

} // namespace

// A file analysed by an earlier search is loaded, never decoded: four sub-hashes without
// rotations, nine with them.
TEST(ImageStore, StoredSubHashesAreLoadedWithoutDecoding)
{
    for (const bool rotations : {false, true}) {
        TStoreRig rig(rotations);
        TScanItem* item = rig.File(QStringLiteral("a.png"), kBytes, 3);
        rig.StoreAnalysis(item, 0x500);
        rig.Run();
        const size_t expected = rotations ? 9 : 4;
        EXPECT_EQ(rig.Decodes(), 0) << rotations;
        EXPECT_EQ(TStoreRig::Words(item, expected), TStoreRig::Sequence(0x500, expected)) << rotations;
        EXPECT_EQ(item->State, isNotAnalysed) << rotations;
        EXPECT_FALSE(rig.Store().IsLocked(item->RowId)) << rotations;
    }
}

// Too few stored rows: the item fails for this search, with the warning, and the stored count
// and the rows left go, so that the next search decodes the file instead of failing again.
TEST(ImageStore, MissingSubHashRowsFailTheItemAndAreRepaired)
{
    TLiveLog log;
    TStoreRig rig;
    TScanItem* item = rig.File(QStringLiteral("a.png"), kBytes, 3);
    rig.StoreAnalysis(item, 0x500);
    rig.Store().Dependent[TItemTable::TISH][item->FileId].resize(3);
    rig.Run();
    EXPECT_EQ(rig.Decodes(), 0) << "not decoded in this search";
    EXPECT_EQ(item->State, isFailed);
    EXPECT_TRUE(TStoreRig::Words(item, 1).empty());
    EXPECT_EQ(rig.Store().Column<int16_t>(item->RowId, 14), 0);
    EXPECT_EQ(rig.Store().Column<uint8_t>(item->RowId, 6), 0) << "failed for this search only";
    EXPECT_TRUE(rig.Stored(item->FileId).empty());
    EXPECT_FALSE(rig.Store().IsLocked(item->RowId));
    const QStringList warnings = log.With(QStringLiteral("Wrong number of SubHash"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(TScanItem::ToLogText(item) + QStringLiteral("\r\nNumSubHash=-1 Expected=24")));
    EXPECT_EQ(log.With(QStringLiteral("Too few image SubHash in database")).size(), 1);
}

// A byte-identical file's stored analysis is copied with its own rows instead of decoding,
// unless the twins are JPEGs hashed from their previews or the copy is switched off.
TEST(ImageStore, AByteIdenticalFileBorrowsTheAnalysis)
{
    const struct {
        const char* Name;
        const char* Extension;
        uint8_t Code;
        bool ExifThumb;
        bool Recopy;
        bool Borrowed;
    } cases[] = {
        {"png", "png", 3, true, true, true},
        {"jpeg without previews", "jpg", 2, false, true, true},
        {"jpeg with previews", "jpg", 2, true, true, false},
        {"copy switched off", "png", 3, true, false, false},
    };
    for (const auto& c : cases) {
        TStoreRig rig(false, c.ExifThumb, c.Recopy);
        const QString ext = QString::fromLatin1(c.Extension);
        TScanItem* twin = rig.File(QStringLiteral("twin.") + ext, kBytes, c.Code);
        TScanItem* source = rig.File(QStringLiteral("source.") + ext, kBytes, c.Code);
        rig.StoreAnalysis(source, 0x700);
        rig.Run();
        EXPECT_EQ(rig.Decodes(), c.Borrowed ? 0 : 1) << c.Name;
        if (!c.Borrowed) {
            EXPECT_EQ(twin->SubHashCount, 0) << c.Name;
            continue;
        }
        EXPECT_EQ(TStoreRig::Words(twin, 4), TStoreRig::Sequence(0x700, 4)) << c.Name;
        EXPECT_EQ(rig.Stored(twin->FileId), TStoreRig::Sequence(0x700, 9)) << c.Name << ": its own nine rows";
        EXPECT_NE(twin->FileId, source->FileId) << c.Name;
        EXPECT_EQ(rig.Store().Column<int16_t>(twin->RowId, 14), 9) << c.Name;
        EXPECT_EQ(rig.Store().Column<int16_t>(twin->RowId, 17), 300) << c.Name;
        EXPECT_EQ(rig.Store().Column<uint8_t>(twin->RowId, 16), 6) << c.Name;
        EXPECT_FALSE(rig.Store().IsLocked(twin->RowId)) << c.Name;
    }
}

// A twin whose stored rows do not load gives nothing to copy: the file is decoded, and its row
// never keeps the twin's count without rows of its own.
TEST(ImageStore, ATwinWithoutRowsIsDecodedInstead)
{
    TStoreRig rig;
    TScanItem* twin = rig.File(QStringLiteral("twin.ico"), kBytes, 7);
    TScanItem* source = rig.File(QStringLiteral("source.ico"), kBytes, 7);
    rig.StoreAnalysis(source, 0x700);
    rig.Store().Dependent[TItemTable::TISH][source->FileId].clear();
    rig.Run();
    EXPECT_GE(rig.Decodes(), 1);
    EXPECT_EQ(rig.Store().Column<int16_t>(twin->RowId, 14), 0);
    EXPECT_TRUE(rig.Stored(twin->FileId).empty());
    EXPECT_TRUE(TStoreRig::Words(twin, 1).empty() || twin->State == isFailed);
    EXPECT_FALSE(rig.Store().IsLocked(twin->RowId));
}

// A picture that is bad in itself is stored as such (state 1) and later searches leave it out;
// a file that cannot be read now, a format whose back end is missing, or a stop fails this
// search only. Nothing else of the failed picture is stored, and its row is released.
TEST(ImageStore, AFailedDecodeIsStoredByItsCause)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const QByteArray main = fixtures::EncodeJpeg(fixtures::CornerPicture(64, 48));
    QByteArray narrow = main;
    fixtures::SetFrameSize(narrow, 4000, 20);
    const QByteArray thumbnail = fixtures::EncodeJpeg(fixtures::CornerPicture(160, 120));
    const QByteArray narrowWithPreview = fixtures::WithApp1(narrow, fixtures::ExifWithThumbnail(true, thumbnail, 1));
    // Cut off inside its frame header: the codec refuses it.
    const QByteArray corrupt = main.left(fixtures::FindMarker(main, 0xC0) + 4);
    const QByteArray psdWithout = fixtures::PsdFile({});
    enum class TDo { Nothing, Delete, Stop, NoCodec };
    const struct {
        const char* Name;
        const char* File;
        QByteArray Bytes;
        uint8_t Code;
        TDo Do;
        uint8_t State;
        const char* Message;
    } cases[] = {
        {"Photoshop file without thumbnail", "a.psd", psdWithout, 16, TDo::Nothing, isAnalysed,
         "No thumbnail found in psd!"},
        {"JPEG of 4000 x 20", "a.jpg", narrowWithPreview, 2, TDo::Nothing, isAnalysed, "Bad image dimension!"},
        {"corrupt JPEG", "a.jpg", corrupt, 2, TDo::Nothing, isAnalysed, "Not a valid JPEG picture"},
        {"no codec", "a.pcx", kBytes, 10, TDo::NoCodec, isFailed, "File skipped: Cannot be processed!"},
        {"file gone", "a.psd", psdWithout, 16, TDo::Delete, isFailed, "No thumbnail found in psd!"},
        {"stopped", "a.psd", psdWithout, 16, TDo::Stop, isFailed, "Search stopped"},
    };
    for (const auto& c : cases) {
        TLiveLog log;
        TStoreRig rig(false, true, false);
        TScanItem* item = rig.File(QString::fromLatin1(c.File), c.Bytes, c.Code);
        if (c.Do == TDo::Delete) QFile::remove(TScanItem::FullPath(item));
        TScanFileImage& pool = rig.R.Pool();
        pool.RetrieveData = [&](TScanFileImageTh& worker, TScanItem* it) {
            if (c.Do == TDo::Stop) pool.StopFlag = 1;
            if (c.Do == TDo::NoCodec) worker.Decoder.reset();
            worker.RetrieveData(it);
        };
        rig.Run();
        EXPECT_EQ(rig.Decodes(), 1) << c.Name;
        ASSERT_NE(item->RowId, 0u) << c.Name;
        EXPECT_EQ(rig.Store().Column<uint8_t>(item->RowId, 6), c.State == isAnalysed ? 1 : 0) << c.Name;
        EXPECT_EQ(rig.Store().Column<int16_t>(item->RowId, 14), 0) << c.Name;
        EXPECT_EQ(rig.Store().Column<int16_t>(item->RowId, 17), 0) << c.Name;
        EXPECT_EQ(rig.Store().Column<uint8_t>(item->RowId, 11), 0) << c.Name;
        EXPECT_TRUE(rig.Stored(item->FileId).empty()) << c.Name;
        EXPECT_FALSE(rig.Store().IsLocked(item->RowId)) << c.Name;
        EXPECT_FALSE(TScanItem::NeedsAnalysis(item)) << c.Name << ": not again in this search";
        EXPECT_EQ(log.With(QString::fromLatin1(c.Message)).size(), 1) << c.Name;
        if (c.Do == TDo::Delete) continue;
        // The next search reads the file's row as it lists the file.
        TScanItem* later = rig.R.Rig.AddExisting(1, rig.R.Rig.Dir.Path(), QString::fromLatin1(c.File));
        TScanItem::ReadFileRows({later});
        EXPECT_EQ(later->RowId, item->RowId) << c.Name;
        EXPECT_EQ(TScanItem::NeedsAnalysis(later), c.State != isAnalysed) << c.Name << ": decoded at the next search";
    }
}

// A stop while the whole file's checksum is computed ends the item without a signature, without
// a decode, and with its row released.
TEST(ImageStore, AStopDuringTheChecksumEndsTheItem)
{
    TStoreRig rig;
    TScanItem* item = rig.File(QStringLiteral("a.png"), QByteArray(1 << 20, 'x'), 3);
    TScanFileImage& pool = rig.R.Pool();
    pool.RetrieveData = [&](TScanFileImageTh& worker, TScanItem* it) {
        pool.StopFlag = 1;
        worker.RetrieveData(it);
    };
    rig.Run();
    EXPECT_EQ(rig.Decodes(), 0);
    EXPECT_TRUE(TStoreRig::Words(item, 1).empty());
    ASSERT_NE(item->RowId, 0u);
    EXPECT_FALSE(rig.Store().IsLocked(item->RowId));
    EXPECT_EQ(rig.Store().Column<uint8_t>(item->RowId, 9), 0) << "no checksum stored";
    EXPECT_EQ(rig.Store().Column<uint8_t>(item->RowId, 6), 0);
}

// A search stopped while its worker is inside a picture: the worker ends within that picture,
// whatever its route. The picture is not kept, stored or refused (the next search decodes it),
// and no other picture is begun.
TEST(ImageStore, AStoppedSearchsWorkerEndsWithinThePictureItIsIn)
{
    const QImage picture = pictures::Smooth(96, 64);
    const struct {
        const char* Name;
        const char* File;
        QByteArray Bytes;
        uint8_t Code;
    } cases[] = {
        {"PNG", "a.png", pictures::Saved(picture, "PNG"), formatcode::kPng},
        {"JPEG", "a.jpg", pictures::Saved(picture, "JPG", 90), formatcode::kJpeg},
        {"TIFF", "a.tif", pictures::Saved(picture, "TIFF"), formatcode::kTiff},
        {"BMP", "a.bmp", pictures::Bmp(picture, 24), formatcode::kBmp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TStoreRig rig(false, true, false);
        TScanItem* item = rig.File(QString::fromLatin1(c.File), c.Bytes, c.Code);
        rig.File(QStringLiteral("b") + QString::fromLatin1(c.File), c.Bytes, c.Code);
        TScanFileImage& pool = rig.R.Pool();
        int begun = 0;
        pool.RetrieveData = [&](TScanFileImageTh& worker, TScanItem* it) {
            // As the pool's Stop does to its workers.
            if (++begun == 1) {
                pool.StopFlag = 1;
                worker.Terminate();
            }
            worker.RetrieveData(it);
        };
        rig.Run();
        EXPECT_EQ(begun, 1);
        EXPECT_EQ(item->State, isFailed);
        ASSERT_NE(item->RowId, 0u);
        EXPECT_EQ(rig.Store().Column<int16_t>(item->RowId, 14), 0) << "no signature stored";
        EXPECT_EQ(rig.Store().Column<uint8_t>(item->RowId, 6), 0) << "not refused";
        EXPECT_TRUE(rig.Stored(item->FileId).empty());
        EXPECT_FALSE(rig.Store().IsLocked(item->RowId));
    }
}

// A step that fails after the row was locked (here the twin's rows cannot be read) releases
// the row before the failure reaches the worker.
TEST(ImageStore, TheRowIsReleasedWhenALaterStepFails)
{
    TLiveLog log;
    TStoreRig rig;
    TScanItem* twin = rig.File(QStringLiteral("twin.png"), kBytes, 3);
    TScanItem* source = rig.File(QStringLiteral("source.png"), kBytes, 3);
    rig.StoreAnalysis(source, 0x700);
    rig.Store().FailReadOf = source->FileId;
    rig.Run();
    EXPECT_EQ(twin->State, isFailed);
    EXPECT_FALSE(rig.Store().IsLocked(twin->RowId));
    const QStringList failures = log.With(QStringLiteral("rows unreadable"));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("Fct:\"RetrieveData\"")));
}

// Searches that compare image content get the image pool once the image unit is started, and
// none before; other searches keep theirs.
TEST(ImageStore, TheImageUnitRegistersItsPool)
{
    TScanServices services;
    {
        TImagePoolRig before(ImageCriteria(3, false), false, 1, services);
        EXPECT_EQ(MakeGroupPool(*before.Rig.Scan, 1, before.Rig.DiskGroups), nullptr);
    }
    InitScanFileImageUnit(services.PoolMakers);
    TImagePoolRig r(ImageCriteria(3, false), false, 1, services);
    TScan& scan = *r.Rig.Scan;
    EXPECT_NE(dynamic_cast<TScanFileImage*>(MakeGroupPool(scan, 1, r.Rig.DiskGroups).get()), nullptr);
    EXPECT_EQ(MakeGroupPool(scan, 2, r.Rig.DiskGroups), nullptr);
    EXPECT_NE(dynamic_cast<TScanFileX*>(MakeGroupPool(scan, 0, r.Rig.DiskGroups).get()), nullptr);
}

// A decoded picture's nine sub-hashes and properties are stored with its row; another item of
// the same file, met later, loads them and decodes nothing.
TEST(ImageStore, ADecodedPictureIsStoredAndNotDecodedAgain)
{
    for (const bool rotations : {false, true}) {
        TStoreRig rig(rotations);
        const QByteArray png = pictures::Saved(pictures::Smooth(96, 64), "PNG");
        TScanItem* first = rig.File(QStringLiteral("a.png"), png, 3);
        TScanItem* again = rig.R.Rig.AddExisting(1, rig.R.Rig.Dir.Path(), QStringLiteral("a.png"));
        again->FormatCode = 3;
        rig.Run();
        EXPECT_EQ(rig.Decodes(), 1) << rotations;
        ASSERT_EQ(first->RowId, again->RowId) << rotations;
        const uint64_t row = first->RowId;
        EXPECT_EQ(rig.Store().Column<uint8_t>(row, 6), 0) << rotations;
        EXPECT_EQ(rig.Store().Column<uint8_t>(row, 7), 24) << rotations;
        EXPECT_EQ(rig.Store().Column<uint8_t>(row, 11), 1) << rotations;
        EXPECT_EQ(rig.Store().Column<int16_t>(row, 14), 9) << rotations;
        EXPECT_EQ(rig.Store().Column<uint8_t>(row, 16), 1) << rotations;
        EXPECT_EQ(rig.Store().Column<int16_t>(row, 17), 96) << rotations;
        EXPECT_EQ(rig.Store().Column<int16_t>(row, 18), 64) << rotations;
        const std::vector<uint64_t> stored = rig.Stored(first->FileId);
        ASSERT_EQ(stored.size(), 9u) << rotations;
        const size_t kept = rotations ? 9 : 4;
        const std::vector<uint64_t> head(stored.begin(), stored.begin() + ptrdiff_t(kept));
        EXPECT_EQ(TStoreRig::Words(first, kept), head) << rotations;
        EXPECT_EQ(TStoreRig::Words(again, kept), head) << rotations;
        EXPECT_FALSE(rig.Store().IsLocked(row)) << rotations;
    }
}

// A table with no room for the item's row: the picture is still hashed for this search, and
// nothing is stored under file id 0.
TEST(ImageStore, AnItemWithoutARowStoresNothing)
{
    TStoreRig rig;
    TScanItem* item = rig.File(QStringLiteral("a.png"), pictures::Saved(pictures::Smooth(96, 64), "PNG"), 3);
    rig.Store().RefuseInserts = true;
    rig.Run();
    EXPECT_EQ(rig.Decodes(), 1);
    EXPECT_EQ(item->RowId, 0u);
    EXPECT_EQ(TStoreRig::Words(item, 4).size(), 4u);
    EXPECT_TRUE(rig.Store().Dependent[TItemTable::TISH].empty());
}
