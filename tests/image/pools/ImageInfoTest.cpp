// The properties of image items read from their headers and kept in their file rows: every
// route over files made in the test, the row lock around the reading, and the install of the
// reader that the scan item's information loader and the workers call.
#include "ImageStoreRig.h"
#include "PictureFiles.h"

#include "../../metadata/DngFixture.h"
#include "../../metadata/HeifFixture.h"
#include "../../metadata/ImageFileFixtures.h"
#include "audiovideo/AVcodec.h"
#include "foundation/ExceptionEx.h"
#include "image/pools/ImageInfo.h"
#include "sources/Fileexttype.h"
#include "support/AvEncode.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace pictures;

namespace {

// What the five property columns of a file row hold.
struct TColumns {
    uint32_t Depth = 0;
    uint32_t Width = 0; // the low 16 bits, unsigned
    uint32_t Height = 0;
    uint32_t Orientation = 0;
    uint32_t Info = 0;
    bool operator==(const TColumns&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TColumns& c)
{
    return out << "depth " << c.Depth << ", " << c.Width << " x " << c.Height << ", orientation " << c.Orientation
               << ", flag " << c.Info;
}

TColumns RowColumns(IItemRowStore& store, const TScanItem* item)
{
    uint8_t row[kFileRowSize];
    store.ReadFileRow(item->RowId, row);
    const auto column = [&](int index) {
        uint32_t value = 0;
        std::memcpy(&value, row + kFileRowColumns[index].Offset, kFileRowColumns[index].Width);
        return value;
    };
    return {column(7), column(17), column(18), column(16), column(11)};
}

TColumns ItemColumns(const TScanItem* item)
{
    return {item->Depth, uint16_t(item->Width), uint16_t(item->Height), item->Orientation, item->InfoRead};
}

// A PNG of its signature and header alone: the routes read nothing more.
QByteArray PngHead(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType)
{
    const QByteArray header = Big32(width) + Big32(height) + Bytes({depth, colourType, 0, 0, 0});
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) + PngChunk("IEND", {});
}

// An uncompressed 24-bit TGA, which only the FFmpeg probe reads.
QByteArray Tga(uint32_t width, uint32_t height)
{
    QByteArray out = Bytes({0, 0, 2, 0, 0, 0, 0, 0}) + Little16(0) + Little16(0) + Little16(width) +
                     Little16(height) + Bytes({24, 0x20});
    out += QByteArray(int(width * height * 3), char(0x60));
    return out;
}

QByteArray Patched(QByteArray bytes, int at, const QByteArray& with)
{
    bytes.replace(at, with.size(), with);
    return bytes;
}

QByteArray HeifBytes(int width, int height)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.heic"));
    if (!fixtures::WriteHeif(path, width, height)) return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray IcoOf(const QImage& picture) { return Saved(picture, "ICO"); }

// A row lock held by another thread until the end of the scope.
class THeldRow {
public:
    THeldRow(IItemRowStore& store, uint64_t row)
        : mThread([this, &store, row] {
              store.LockFileRow(row);
              mHeld = true;
              while (!mRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              store.UnlockFileRow(row);
          })
    {
        while (!mHeld) std::this_thread::yield();
    }
    ~THeldRow()
    {
        mRelease = true;
        mThread.join();
    }

private:
    std::atomic<bool> mHeld{false}, mRelease{false};
    std::thread mThread;
};

// A second item of the item's path, as another thread or a later search has it.
TScanItem* SamePath(TStoreRig& rig, const TScanItem* item)
{
    TScanItem* other = rig.File(QStringLiteral("other ") + *item->FileName, QByteArray(), item->FormatCode);
    QFile::remove(TScanItem::FullPath(other));
    other->Folder = item->Folder;
    other->FileName = item->FileName;
    other->PathHash = item->PathHash;
    return other;
}

// A TIFF whose only directory gives an orientation and no size.
QByteArray NoSizeTiff()
{
    fixtures::TTiffBuilder b(false);
    b.SetFirst(b.AddIfd({b.Short(274, 6)}));
    return b.Bytes();
}

// The run's file kinds (the camera raw list among them), by which a raw file's reader is picked.
class ImageInfo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_FALSE(LoadAVcodecDlls(AvLibraries())); }
    static TScanServices WithRawKinds()
    {
        TScanServices services;
        services.FileKinds = std::make_shared<const TFileExtType>(std::vector<TRegisteredExt>{},
                                                                  QString::fromLatin1(settings::kImageRawExt),
                                                                  QString(), QString(), QString(), QString());
        return services;
    }

    TStoreRig Rig{false, true, true, false, WithRawKinds()};
    TAVcodec Codec{true, nullptr, nullptr};
};

enum class TOutcome { Stored, Quiet, Raised };

struct TInfoCase {
    const char* Name;
    QByteArray Bytes;
    uint8_t Code;
    TOutcome Outcome;
    TColumns Want;             // Stored
    const char* Message = "";  // Raised
    int32_t Level = llInfoData;
    bool WithCodec = true;
    bool Missing = false; // the file is gone before it is read
};

} // namespace

// Files of every route to the columns stored in their rows: sizes and depths from headers, the
// upright size for a quarter turn, the low 16 bits of large or negative sides, and the files a
// route refuses (raised: the item failed, nothing stored) or does not understand (nothing
// stored, nothing raised). No row stays locked.
TEST_F(ImageInfo, EachRouteStoresItsColumns)
{
    const QByteArray jpeg = Saved(Smooth(64, 48), "JPEG", 90);
    const QByteArray bmp = Bmp(Smooth(30, 100), 24);
    const QByteArray png = Saved(Smooth(40, 30), "PNG");
    fixtures::TDngLayout dng; // its preview and its raw picture of one size
    dng.Orientation = 6;
    dng.PreviewWidth = dng.RawWidth;
    dng.PreviewHeight = dng.RawHeight;
    const TInfoCase cases[] = {
        {"turned.jpg", fixtures::WithApp1(jpeg, fixtures::TiffHeaderBlock(true, 42, 6)), 2, TOutcome::Stored,
         {24, 48, 64, 6, 1}},
        {"plain.jpg", jpeg, 2, TOutcome::Stored, {24, 64, 48, 0, 1}},
        {"text.jpg", "no picture here", 2, TOutcome::Stored, {32, 0, 0, 0, 1}},
        {"missing.jpg", jpeg, 2, TOutcome::Quiet, {}, "", llInfoData, true, true},
        {"rgba16.png", PngHead(30, 20, 16, 6), 3, TOutcome::Stored, {64, 30, 20, 1, 1}},
        {"rgb8.png", PngHead(30, 20, 8, 2), 3, TOutcome::Stored, {24, 30, 20, 1, 1}},
        {"palette8.png", PngHead(30, 20, 8, 3), 3, TOutcome::Stored, {8, 30, 20, 1, 1}},
        {"grey2.png", PngHead(30, 20, 2, 0), 3, TOutcome::Stored, {2, 30, 20, 1, 1}},
        {"greyalpha8.png", PngHead(30, 20, 8, 4), 3, TOutcome::Stored, {16, 30, 20, 1, 1}},
        {"type5.png", PngHead(30, 20, 8, 5), 3, TOutcome::Stored, {0, 30, 20, 1, 1}},
        {"wide.png", PngHead(70000, 20, 8, 2), 3, TOutcome::Stored, {24, 4464, 20, 1, 1}},
        {"empty.png", PngHead(0, 20, 8, 2), 3, TOutcome::Raised, {}, "Image with dimension(s)=0"},
        {"text.png", "no picture here", 3, TOutcome::Raised, {}, "LoadFromFile failed!"},
        {"a.bmp", Bmp(Smooth(30, 20), 24), 4, TOutcome::Stored, {24, 30, 20, 1, 1}},
        {"topdown.bmp", Patched(bmp, 22, Little32(uint32_t(-100))), 4, TOutcome::Stored, {24, 30, 65436, 1, 1}},
        {"six.bmp", "BM" + Little32(6), 4, TOutcome::Stored, {0, 0, 0, 1, 1}},
        {"badsize.bmp", Patched(bmp, 2, Little32(7)), 4, TOutcome::Raised, {}, "File is not a BMP!"},
        {"empty.bmp", QByteArray(), 4, TOutcome::Raised, {}, "File is not a BMP!"},
        {"missing.bmp", bmp, 4, TOutcome::Quiet, {}, "", llInfoData, true, true},
        {"a.tif", Saved(Smooth(40, 30).convertToFormat(QImage::Format_RGB888), "TIFF"), 5, TOutcome::Stored,
         {24, 40, 30, 1, 1}},
        // No size in its metadata: the picture reader's header is asked, and refuses it.
        {"nosize.tif", NoSizeTiff(), 5, TOutcome::Raised, {}, "LoadFromFile failed!"},
        {"a.gif", Gif(40, 30, {qRgb(0, 0, 0), qRgb(255, 255, 255)}, {{std::vector<uint8_t>(1200, 1)}}), 6,
         TOutcome::Stored, {8, 40, 30, 1, 1}},
        {"a.ico", IcoOf(Smooth(32, 32)), 7, TOutcome::Stored, {32, 32, 32, 1, 1}},
        {"a.heic", HeifBytes(64, 40), 15, TOutcome::Stored, {24, 64, 40, 1, 1}},
        {"other.png", png, 17, TOutcome::Stored, {0, 40, 30, 1, 1}},
        {"text.gif", "no picture here", 6, TOutcome::Raised, {}, "LoadFromFile failed!"},
        {"a.tga", Tga(40, 30), 11, TOutcome::Stored, {24, 40, 30, 1, 1}},
        {"nocodec.tga", Tga(40, 30), 11, TOutcome::Raised, {}, "Avcodec not found!", llError, false},
        {"narrow.tga", Tga(20, 500), 11, TOutcome::Raised, {}, "Retrieve media dimension failed!"},
        {"a.dng", fixtures::BuildDng(dng), 14, TOutcome::Stored, {24, 64, 48, 6, 1}},
        {"text.dng", "no picture here", 14, TOutcome::Raised, {}, "Retrieve media dimension failed!"},
        {"a.psd", fixtures::PsdFile({}), 16, TOutcome::Stored, {16, 640, 480, 1, 1}},
        {"text.psd", "no picture here", 16, TOutcome::Quiet, {}},
    };
    for (const TInfoCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScanItem* item = Rig.File(QString::fromLatin1(c.Name), c.Bytes, c.Code);
        if (c.Missing) {
            ASSERT_TRUE(QFile::remove(TScanItem::FullPath(item)));
        }
        QString message;
        int32_t level = 0;
        try {
            RetrieveImageInfo(item, c.WithCodec ? &Codec : nullptr, nullptr);
        } catch (const ExceptionEx& e) {
            message = e.Message;
            level = e.Level;
            EXPECT_EQ(e.Function, QStringLiteral("RetrieveImageInfoNext"));
            EXPECT_EQ(e.Detail, TScanItem::ToLogText(item));
        }
        ASSERT_NE(item->RowId, 0u);
        EXPECT_FALSE(Rig.Store().IsLocked(item->RowId));
        switch (c.Outcome) {
        case TOutcome::Stored:
            EXPECT_EQ(message, QString());
            EXPECT_EQ(ItemColumns(item), c.Want);
            EXPECT_EQ(RowColumns(Rig.Store(), item), c.Want);
            break;
        case TOutcome::Quiet:
        case TOutcome::Raised:
            EXPECT_EQ(message, QString::fromLatin1(c.Message));
            if (c.Outcome == TOutcome::Raised) {
                EXPECT_EQ(level, c.Level);
            }
            EXPECT_EQ(item->InfoRead, 0);
            EXPECT_EQ(RowColumns(Rig.Store(), item), TColumns{});
            EXPECT_EQ(item->State, c.Outcome == TOutcome::Raised ? isFailed : isNotAnalysed);
            break;
        }
    }
}

// A PNG that declares 60,000 x 60,000 pixels over a few bytes of data: its size comes from the
// header, where any decoder would have to fail (or first claim gigabytes).
TEST_F(ImageInfo, AHugeDeclaredPictureIsNeverDecoded)
{
    QByteArray bytes = Saved(Smooth(32, 32), "PNG");
    bytes.replace(8, 25, PngChunk("IHDR", Big32(60000) + Big32(60000) + bytes.mid(24, 5)));
    TScanItem* item = Rig.File(QStringLiteral("huge.png"), bytes, 3);
    QImageReader reader(TScanItem::FullPath(item));
    ASSERT_EQ(reader.size(), QSize(60000, 60000));
    ASSERT_TRUE(reader.read().isNull()); // what a decode of the file comes to

    ASSERT_NO_THROW(RetrieveImageInfo(item, nullptr, nullptr));
    EXPECT_EQ(RowColumns(Rig.Store(), item), (TColumns{24, 60000, 60000, 1, 1}));
}

// Properties already in an item with a row cost nothing: its file is gone, its row held by
// another thread, and neither is noticed. Properties already in its row cost one reload.
TEST_F(ImageInfo, PropertiesAlreadyReadOpenNoFile)
{
    TScanItem* item = Rig.File(QStringLiteral("a.png"), PngHead(30, 20, 8, 2), 3);
    RetrieveImageInfo(item, nullptr, nullptr);
    ASSERT_EQ(item->InfoRead, 1);
    ASSERT_TRUE(QFile::remove(TScanItem::FullPath(item)));
    {
        THeldRow held(Rig.Store(), item->RowId);
        EXPECT_NO_THROW(RetrieveImageInfo(item, nullptr, nullptr));
    }
    EXPECT_EQ(ItemColumns(item), (TColumns{24, 30, 20, 1, 1}));

    // The same file as a later search finds it: its row is reloaded, the file left alone.
    TScanItem* again = SamePath(Rig, item);
    EXPECT_NO_THROW(RetrieveImageInfo(again, nullptr, nullptr));
    EXPECT_EQ(again->RowId, item->RowId);
    EXPECT_EQ(ItemColumns(again), (TColumns{24, 30, 20, 1, 1}));
    EXPECT_FALSE(Rig.Store().IsLocked(item->RowId));
}

// Two threads on one new file: the second waits for the row the first holds, reloads it, finds
// the properties and returns without opening the file (gone by then). And two real readers at
// once both end with the properties, the row free.
TEST_F(ImageInfo, TwoThreadsOnOneNewFile)
{
    TScanItem* first = Rig.File(QStringLiteral("a.png"), PngHead(30, 20, 8, 2), 3);
    TScanItem* second = SamePath(Rig, first);
    ASSERT_TRUE(TScanItem::InsertFileRow(first, true, false)); // the first reader, busy
    std::atomic<bool> done{false}, failed{false};
    std::thread waiter([&] {
        try {
            RetrieveImageInfo(second, nullptr, nullptr);
        } catch (...) {
            failed = true;
        }
        done = true;
    });
    // A pause on the clock, to show that the second reader waits for the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    first->Width = 300;
    first->Height = 200;
    first->Depth = 24;
    first->Orientation = 1;
    first->InfoRead = 1;
    TScanItem::WriteRow(first);
    EXPECT_TRUE(QFile::remove(TScanItem::FullPath(first)));
    Rig.Store().UnlockFileRow(first->RowId);
    waiter.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(ItemColumns(second), (TColumns{24, 300, 200, 1, 1}));

    TScanItem* a = Rig.File(QStringLiteral("b.png"), PngHead(50, 40, 8, 6), 3);
    TScanItem* b = SamePath(Rig, a);
    std::thread other([&] { RetrieveImageInfo(b, nullptr, nullptr); });
    RetrieveImageInfo(a, nullptr, nullptr);
    other.join();
    EXPECT_EQ(a->RowId, b->RowId);
    EXPECT_EQ(ItemColumns(a), (TColumns{32, 50, 40, 1, 1}));
    EXPECT_EQ(ItemColumns(b), (TColumns{32, 50, 40, 1, 1}));
    EXPECT_FALSE(Rig.Store().IsLocked(a->RowId));
}

// A failure on an item whose row existed before (locked, reloaded, then the route raises)
// leaves the row free for the next reader, which would otherwise wait for ever.
TEST_F(ImageInfo, ARowLockedForAFailedReadIsReleased)
{
    TScanItem* item = Rig.File(QStringLiteral("a.png"), PngHead(0, 20, 8, 2), 3);
    TScanItem::InsertFileRow(item, false, false);
    ASSERT_NE(item->RowId, 0u);
    EXPECT_THROW(RetrieveImageInfo(item, nullptr, nullptr), ExceptionEx);
    EXPECT_EQ(item->State, isFailed);
    EXPECT_FALSE(Rig.Store().IsLocked(item->RowId));
}

// The reader fills an image item and its row, and the image workers read only the properties
// when the criteria ask for nothing more.
TEST(ImageInfoReader, TheLoaderAndTheWorkersReadProperties)
{
    {
        TStoreRig rig;
        TScanItem* item = rig.File(QStringLiteral("a.png"), PngHead(30, 20, 8, 2), 3);
        RetrieveImageInfo(item, nullptr, nullptr);
        EXPECT_EQ(RowColumns(rig.Store(), item), (TColumns{24, 30, 20, 1, 1}));
    }

    TSearchCriteria criteria = RigCriteria(smMediaNotSimilarContent);
    criteria.bImages = 1;
    criteria.bImageSameProportion = 1;
    TImagePoolRig rig(criteria, false, 1);
    TScanItem* item = rig.Rig.AddFile(1, QStringLiteral("b.png"), PngHead(50, 40, 16, 2));
    item->FormatCode = 3;
    rig.Pool().StartScan();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Ended(); }));
    EXPECT_EQ(ItemColumns(item), (TColumns{48, 50, 40, 1, 1}));
    EXPECT_EQ(rig.Pool().Decodes.load(), 0);
}
