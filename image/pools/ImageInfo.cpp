/*
 * Fills in an item's width, height, bit depth and orientation, by a route picked from its format
 * code. RetrieveImageInfo is the way in: under a row lock it first looks for values already in the
 * item's row, and only without them calls RetrieveImageInfoNext to read the file. A route that
 * succeeds ends in Store, which sets InfoRead; one that fails either raises or returns with the
 * flag untouched. That flag then decides whether the row is written.
 */
#include "image/pools/ImageInfo.h"

#include "audiovideo/AVcodec.h"
#include "foundation/ExceptionEx.h"
#include "foundation/ImageResample.h"
#include "foundation/Logs.h"
#include "image/ImageHeaders.h"
#include "image/PictureDecoder.h"
#include "metadata/FileKind.h"
#include "metadata/MediaInfo.h"
#include "metadata/MetadataImage.h"
#include "metadata/Psd.h"
#include "platform/FileName.h"
#include "platform/ReadFile.h"
#include "scan/ContentPool.h"
#include "scan/ScanItem.h"

#include <memory>
#include <mutex>
#include <tuple>
#include <sys/stat.h>

constexpr QLatin1String kSourceUnit("ScanFileImage");

namespace {

// The routes' errors are reported under this one name, whichever helper raised them.
const char kNext[] = "RetrieveImageInfoNext";

[[noreturn]] void Raise(const TScanItem* item, const char* message, int32_t level)
{
    throw ExceptionEx(kSourceUnit, __LINE__, QString::fromLatin1(kNext), QString::fromLatin1(message), level,
                      TScanItem::ToLogText(item), -1);
}

// The low bits of a reader's values, as the row's columns hold them.
void Store(TScanItem* item, int64_t width, int64_t height, int64_t depth, uint8_t orientation)
{
    item->Depth = uint8_t(depth);
    // Sides above 32767 turn negative here but keep their bits: 40000 is held as -25536, and a
    // cast back to uint16_t gives 40000 again.
    item->Width = int16_t(uint16_t(width));
    item->Height = int16_t(uint16_t(height));
    item->Orientation = orientation;
    // After the fields it covers: a grid thread may be looking at the flag.
    std::atomic_ref<uint8_t>(item->InfoRead).store(1, std::memory_order_release);
}

// The size of the picture upright: a quarter turn exchanges the sides.
void StoreTurned(TScanItem* item, int64_t width, int64_t height, int64_t depth, uint8_t orientation)
{
    if (IsOrientationQuarterTurn(orientation))
        Store(item, height, width, depth, orientation);
    else
        Store(item, width, height, depth, orientation);
}

// The size the picture's decoding layer reads from the header; no pixel is decoded.
QSize HeaderSize(const TScanItem* item, const QString& path)
{
    std::unique_ptr<TPictureDecoder> reader;
    {
        // The lock covers the construction only. Opening the file runs outside it, so a slow file
        // does not keep other threads waiting here.
        const std::lock_guard<std::mutex> hold(ImageInfoLock);
        reader = std::make_unique<TPictureDecoder>();
    }
    bool opened = false;
    try {
        opened = reader->Open(path, false);
    } catch (...) {
        // The reader's own fault is the file's: reported below like any unreadable file.
    }
    if (!opened || !reader->Size().isValid()) Raise(item, "LoadFromFile failed!", llInfoData);
    return reader->Size();
}

// A file that cannot be opened or analysed raises nothing: the route returns before Store,
// InfoRead stays unset and no row is written.
void ExifRoute(TScanItem* item, const QString& path, const std::atomic<uint8_t>* stop)
{
    TExif exif;
    exif.SetStopFlag(stop);
    if (exif.Open(path) != 0 || exif.Analyse() != 0) return;
    const auto [width, height] = exif.GetDimensions();
    const uint8_t orientation = exif.ExifData() ? uint8_t(exif.GetOrientation()) : 0;
    StoreTurned(item, width, height, exif.GetBitsPerPixel(), orientation);
}

void TiffRoute(TScanItem* item, const QString& path, const std::atomic<uint8_t>* stop)
{
    TExif exif;
    exif.SetStopFlag(stop);
    if (exif.Open(path) != 0 || exif.Analyse() != 0) return;
    int64_t width = 0, height = 0, depth = 0;
    uint8_t orientation = 0;
    if (exif.ExifData()) {
        orientation = uint8_t(exif.GetOrientation());
        depth = exif.GetBitsPerPixel();
        std::tie(width, height) = exif.GetDimensions();
    }
    // One missing side is enough to distrust the set: all four values are replaced, the
    // orientation included, so the header's size is stored with orientation 0. The depth of 24 is
    // assumed, not read.
    if (width == 0 || height == 0) {
        const QSize size = HeaderSize(item, path);
        width = size.width();
        height = size.height();
        orientation = 0;
        depth = 24;
    }
    StoreTurned(item, width, height, depth, orientation);
}

void PngRoute(TScanItem* item, const QString& path)
{
    QByteArray head;
    TPngHeader header;
    if (ReadWholeFile(path, head, qsizetype(kImageHeadBytes)) != 0 ||
        !ReadPngHeader(reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size()), header))
        Raise(item, "LoadFromFile failed!", llInfoData);
    if (header.Width == 0 || header.Height == 0) Raise(item, "Image with dimension(s)=0", llInfoData);
    // PNG gives bits per sample, while the item holds bits per pixel, so the depth is multiplied
    // by the samples of the colour type: RGB (2) at 16 bits gives 48, RGBA (6) at 8 bits gives 32.
    // Grey and palette pictures have one sample; an unknown type leaves 0.
    const int64_t b = header.BitDepth;
    int64_t depth = 0;
    switch (header.ColourType) {
    case 0:
    case 3: depth = b; break;
    case 2: depth = 3 * b; break;
    case 4: depth = 2 * b; break;
    case 6: depth = 4 * b; break;
    default: break;
    }
    Store(item, header.Width, header.Height, depth, 1);
}

// Reads up to four bytes, lowest first, starting from the highest: 42 4D at offset 0 gives 0x4D,
// then 0x4D42. Bytes past the end count as zero, so a short file needs no check of its own.
uint32_t Little(const QByteArray& bytes, int at, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | (at + i < bytes.size() ? uint8_t(bytes[at + i]) : 0);
    return value;
}

void BmpRoute(TScanItem* item, const QString& path)
{
    QByteArray head;
    struct stat st {};
    const int32_t error = ReadWholeFile(path, head, 30);
    if (error != 0 || ::stat(FileNameToBytes(path).constData(), &st) != 0) {
        // An unreadable file says nothing about the picture: logged, and the item stays without.
        LogWrite(kSourceUnit, __LINE__, kNext, QStringLiteral("CreateFile failed!"), llInfoData,
                 TScanItem::ToLogText(item), error != 0 ? error : -1);
        return;
    }
    const uint64_t size = uint64_t(st.st_size);
    // The size the header declares must equal the real one in its low 32 bits, so a cut file, or
    // one with bytes added at its end, is refused.
    if (size < 1 || Little(head, 0, 2) != 0x4D42 || Little(head, 2, 4) != uint32_t(size))
        Raise(item, "File is not a BMP!", llInfoData);
    // Two bytes of each side are enough, since Store keeps sixteen bits. The last byte used is at
    // offset 28, within the 30 asked for above.
    Store(item, Little(head, 18, 2), Little(head, 22, 2), Little(head, 28, 1), 1);
}

void CodecRoute(TScanItem* item, TAVcodec* codec, const QString& path)
{
    // Raised at llError, unlike the failure below, because a missing codec says nothing about the
    // file.
    if (!codec) Raise(item, "Avcodec not found!", llError);
    TMediaInfo record;
    if (codec->ProcessImage(path, TScanItem::ToLogText(item), false, 0, &record, nullptr) != 0)
        Raise(item, "Retrieve media dimension failed!", llInfoData);
    Store(item, record.Width, record.Height, record.BitDepth, DegreesToOrientation(record.Rotation));
}

void RawRoute(TScanItem* item, const QString& path)
{
    const TMediaInfo record(path, mpImageSize | mpBitDepth | mpOrientation, true, TScanItem::FileKinds(item));
    if (!record.HasProperty(mpImageSize | mpBitDepth | mpOrientation))
        Raise(item, "Retrieve media dimension failed!", llInfoData);
    // Each property is tested on its own: a missing size or depth is stored as 0, and a missing
    // orientation is converted from kNoRotation.
    const bool sized = record.HasProperty(mpImageSize);
    Store(item, sized ? record.Width : 0, sized ? record.Height : 0,
          record.HasProperty(mpBitDepth) ? record.BitDepth : 0,
          DegreesToOrientation(record.HasProperty(mpOrientation) ? record.Rotation : kNoRotation));
}

void PsdRoute(TScanItem* item, const QString& path)
{
    TExifData data;
    TPsd psd(&data);
    // An unreadable file is left without values here, not raised as an error.
    if (psd.Open(path) != 0 || psd.Parse() != 0) return;
    Store(item, psd.Width(), psd.Height(), psd.Depth(), 1);
}

void PictureRoute(TScanItem* item, const QString& path)
{
    const QSize size = HeaderSize(item, path);
    // The reader supplies only the size, so the depth follows from the format code; formats not
    // listed get 0.
    int64_t depth = 0;
    switch (item->FormatCode) {
    case formatcode::kGif: depth = 8; break;
    case formatcode::kIcon: depth = 32; break;
    case formatcode::kHeif: depth = 24; break;
    default: break;
    }
    Store(item, size.width(), size.height(), depth, 1);
}

// The five property columns, in the order a reader of the row relies on: the flag last.
void WriteProperties(IItemRowStore& store, TScanItem* item)
{
    TRowBracket bracket(store, TItemTable::TF, true);
    TScanItem::WriteColumns(store, item, {fcDepth, fcWidth, fcHeight, fcOrientation, fcInfoRead});
}

} // namespace

// Works on the item alone and never touches its row; locking and writing the row are the caller's
// part. GIF, icon and HEIF pictures take the default route.
void RetrieveImageInfoNext(TScanItem* item, TAVcodec* codec, const std::atomic<uint8_t>* stop)
{
    const QString path = TScanItem::CacheFile4Analysis(item, true, stop);
    switch (item->FormatCode) {
    case formatcode::kJpeg: ExifRoute(item, path, stop); break;
    case formatcode::kPng: PngRoute(item, path); break;
    case formatcode::kBmp: BmpRoute(item, path); break;
    case formatcode::kTiff: TiffRoute(item, path, stop); break;
    case formatcode::kJpeg2000:
    case formatcode::kIff:
    case formatcode::kPcx:
    case formatcode::kTga:
    case formatcode::kPbm:
    case formatcode::kSgi: CodecRoute(item, codec, path); break;
    case formatcode::kCameraRaw: RawRoute(item, path); break;
    case formatcode::kPhotoshop: PsdRoute(item, path); break;
    default: PictureRoute(item, path); break;
    }
}

void RetrieveImageInfo(TScanItem* item, TAVcodec* codec, const std::atomic<uint8_t>* stop)
{
    // An item that has its values but no row goes on, so that it can be given one below.
    if (item->RowId != 0 && item->InfoRead != 0) return;
    IItemRowStore* store = TScanItem::RowStore(item);
    TMediaWorker::FailItemOnError(item, kSourceUnit, QStringLiteral("RetrieveImageInfo"), [&] {
        // Declared outside the block so that the lock lasts until the properties are written; an
        // exception releases it too. Without a store it stays null.
        std::unique_ptr<TRowLock> lock;
        if (store) {
            lock = std::make_unique<TRowLock>(*store);
            // A row just inserted is adopted by this lock. Otherwise the row is looked up, and its
            // lock must be taken first.
            if (item->RowId == 0 && TScanItem::InsertFileRow(item, true, false)) {
                lock->Adopt(item->RowId);
            } else {
                if (item->RowId == 0) TScanItem::LocateFileRow(item);
                if (item->RowId != 0) {
                    // Stopped while another thread reads the file: it stores what it finds.
                    if (!lock->Take(item->RowId, stop)) return;
                    // Read only once the lock is held: another thread may have filled the row
                    // during the wait, and the check below then spares a second reading of the
                    // file.
                    TScanItem::ReadFileRow(item, true);
                }
            }
            if (item->InfoRead != 0) return;
        }
        RetrieveImageInfoNext(item, codec, stop);
        // Nothing is written when the route found nothing, or when there is no store or row; in
        // the last two cases the values stay in the item only.
        if (item->InfoRead == 0 || !store || item->RowId == 0) return;
        WriteProperties(*store, item);
    });
}
