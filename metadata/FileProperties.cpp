/*
 * Answers questions about single properties of a picture, video or sound file. The first Read runs
 * Load, which chooses a reader by the file's kind: a source from the registered factory for video
 * and sound, or for pictures the own, HEIF or raw reader, with Qt's as the fallback when no header
 * came out. The picture loaders fill shared fields, and Read and ReadExif answer from those.
 * NoSource means that nothing supplies the key for this file, Missing that a source exists but has
 * no value.
 */
#include "metadata/FileProperties.h"

#include "foundation/PngChunks.h"
#include "metadata/ExifTags.h"
#include "metadata/FileKind.h"
#include "metadata/HeifHeader.h"
#include "metadata/MetadataImage.h"
#include "metadata/RawLibrary.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"

#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>

#include <fcntl.h>

#include <atomic>

namespace {

constexpr uint8_t kJpegCode = formatcode::kJpeg;
// Load tests the picture codes as one range, 2 to 16, so the video frame code 17 just above stays
// outside it.
constexpr uint8_t kLastPictureCode = formatcode::kPhotoshop;
constexpr uint8_t kImageMediaType = 1;
constexpr uint8_t kVideoMediaType = 2;
constexpr uint8_t kAudioMediaType = 3;

// The bits a pixel holds, padding left out (Qt keeps RGB in 32 bits).
uint32_t PixelDepth(QImage::Format format)
{
    if (format == QImage::Format_Invalid) return 0;
    const QPixelFormat pixel = QImage::toPixelFormat(format);
    uint32_t bits = pixel.bitsPerPixel();
    // RGB32 counts 32 bits, 8 of them ignored alpha, which leaves 24.
    if (pixel.alphaUsage() == QPixelFormat::IgnoresAlpha) bits -= pixel.alphaSize();
    return bits;
}

// Qt's turn of a picture as an EXIF orientation code.
uint8_t TransformationToOrientation(QImageIOHandler::Transformations t)
{
    switch (int(t)) {
    case QImageIOHandler::TransformationNone: return 1;
    case QImageIOHandler::TransformationMirror: return 2;
    case QImageIOHandler::TransformationRotate180: return 3;
    case QImageIOHandler::TransformationFlip: return 4;
    case QImageIOHandler::TransformationFlipAndRotate90: return 5;
    case QImageIOHandler::TransformationRotate90: return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90: return 7;
    case QImageIOHandler::TransformationRotate270: return 8;
    // Read takes 0 as no orientation and answers Missing.
    default: return 0;
    }
}

// Like Real and Text below, sets just the field of its own type and leaves the others as they
// were, so the caller must know from the key which field to look at.
TPropertyRead Number(TPropertyValue& value, uint64_t number)
{
    value.Number = number;
    return TPropertyRead::Value;
}

TPropertyRead Real(TPropertyValue& value, double real)
{
    value.Real = real;
    return TPropertyRead::Value;
}

TPropertyRead Text(TPropertyValue& value, const QString& text)
{
    value.Texts = QStringList{text};
    return TPropertyRead::Value;
}

} // namespace

namespace {
// Atomic, so that setting the factory does not race with a Load on another thread. While it is
// null, video and sound files have no source.
std::atomic<TMediaPropertySourceFactory> gMediaSource{nullptr};
}

void SetMediaPropertySourceFactory(TMediaPropertySourceFactory factory) { gMediaSource.store(factory); }

TFilePropertySource::TFilePropertySource(const QString& path, const IFileKinds* kinds)
    : mPath(path), mKinds(kinds)
{
}

TFilePropertySource::~TFilePropertySource() = default;

void TFilePropertySource::Load()
{
    // Set before the early returns, so a file that cannot be read is tried once and not again at
    // each Read.
    mLoaded = true;
    const TFileKind kind = FileKindOf(mKinds, mPath);
    // Either sign is enough: a file with a picture's format code is a picture even if its media
    // type says otherwise.
    mPicture = (kind.FormatCode >= kJpegCode && kind.FormatCode <= kLastPictureCode) ||
               kind.MediaType == kImageMediaType;
    const bool media = !mPicture && (kind.MediaType == kVideoMediaType || kind.MediaType == kAudioMediaType);
    if (!mPicture && !media) return;
    // A pipe, a device or a folder under a media file's name: nothing to read, and no open that blocks.
    if (!IsRegularFile(mPath)) return;
    if (media) {
        if (const TMediaPropertySourceFactory factory = gMediaSource.load()) mMedia = factory(mPath);
        return;
    }
    // Tested first, so a file accepted here goes to the own reader even when its code is the one
    // for HEIF or camera raw.
    if (IsKnownRawExtension(kind.FormatCode, LowerExtension(mPath)) != 0) LoadOwn();
    else if (kind.FormatCode == formatcode::kHeif) LoadHeif();
    else if (kind.FormatCode == formatcode::kCameraRaw) LoadRaw();
    // EXIF data found by a reader that got no dimensions survives this second try, as LoadQt
    // leaves mExif alone.
    if (!mHeader) LoadQt();
}

void TFilePropertySource::LoadOwn()
{
    mOwn = std::make_unique<TExif>();
    // Marked before the file is opened: if reading fails, the EXIF and orientation keys answer
    // Missing rather than NoSource.
    mExifSource = mOrientationSource = true;
    if (mOwn->Open(mPath) != 0 || mOwn->Analyse() != 0) return;
    mExif = mOwn->ExifData();
    // EXIF is taken before the dimensions are checked, so it stays usable when they are not. The
    // pointer is borrowed from mOwn, which must therefore outlive the load.
    if (mExif != nullptr) mOrientation = uint8_t(mExif->Orientation);
    const auto [width, height] = mOwn->GetDimensions();
    if (width <= 0 || height <= 0) return;
    mHeader = true;
    mWidth = uint32_t(width);
    mHeight = uint32_t(height);
    // A negative depth becomes 0, which Read reports as Missing.
    mBitDepth = uint32_t(std::max(mOwn->GetBitsPerPixel(), 0));
}

void TFilePropertySource::LoadHeif()
{
    mExifSource = mOrientationSource = true;
    THeifHeader header;
    if (!ReadHeifHeader(mPath, header)) return;
    mHeader = true;
    mWidth = header.Width;
    mHeight = header.Height;
    mBitDepth = header.BitDepth;
    // A block under 8 bytes counts as no EXIF: the dimensions stay valid, while mExif stays null
    // and its keys answer Missing.
    if (header.Exif.size() < 8) return;
    // The local header ends with this method; the member keeps the bytes that block points to.
    mHeifExifBlock = header.Exif;
    mHeifExifData = std::make_unique<TExifData>();
    const auto* block = reinterpret_cast<const uint8_t*>(mHeifExifBlock.constData());
    // A damaged block keeps what was read before the damage, as in any other picture.
    AnalyseData(*mHeifExifData, block, uint64_t(mHeifExifBlock.size()), 42, mPath, formatcode::kHeif);
    mExif = mHeifExifData.get();
    mOrientation = uint8_t(mExif->Orientation);
}

void TFilePropertySource::LoadRaw()
{
    // Only the orientation is claimed here. Without mExifSource the EXIF keys of a raw file read
    // this way answer NoSource.
    mOrientationSource = true;
    TRawHeader header;
    if (!RawLibrary().ReadHeader(mPath, header)) return;
    mHeader = true;
    mWidth = header.Width;
    mHeight = header.Height;
    mBitDepth = header.BitDepth;
    mOrientation = header.Orientation;
}

void TFilePropertySource::LoadQt()
{
    // Opened here, not by Qt, so that a name that is no UTF-8 reaches the right file.
    TFd fd;
    if (OpenRegularFile(mPath, fd) != syserr::kSuccess) return;
    QFile file;
    // QFile only borrows the descriptor, which still belongs to fd; fd is declared first so that
    // it outlives the file and the reader.
    if (!file.open(fd.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return;
    // Qt's PNG reader reads the chunks before the pixels, each allocated as long as it claims.
    if (file.peek(8) == QByteArray("\x89PNG\r\n\x1A\n", 8) && !PngFileChunksInside(mPath)) return;
    // The extension names the reader to try first (TGA has no signature); the content decides after.
    QImageReader reader(&file, LowerExtension(mPath).mid(1).toLatin1());
    const QSize size = reader.size(); // the header only
    // isValid alone lets a width or height of 0 through; isEmpty turns it away.
    if (size.isValid() && !size.isEmpty()) {
        mHeader = true;
        mWidth = uint32_t(size.width());
        mHeight = uint32_t(size.height());
        mBitDepth = PixelDepth(reader.imageFormat());
    }
    // An orientation claimed by an earlier loader stands, even if it found none. Formats whose Qt
    // reader has no such option leave the key at NoSource.
    if (!mOrientationSource && reader.supportsOption(QImageIOHandler::ImageTransformation)) {
        mOrientationSource = true;
        mOrientation = TransformationToOrientation(reader.transformation());
    }
}

TPropertyRead TFilePropertySource::Read(TPropertyKey key, TPropertyValue& value)
{
    if (!mLoaded) Load();
    if (mMedia) return mMedia->Read(key, value);
    // Also reached by video and sound files for which Load made no source.
    if (!mPicture) return TPropertyRead::NoSource;
    switch (key) {
    case TPropertyKey::ImageHorizontalSize: return mHeader ? Number(value, mWidth) : TPropertyRead::Missing;
    case TPropertyKey::ImageVerticalSize: return mHeader ? Number(value, mHeight) : TPropertyRead::Missing;
    // Tests the depth itself, not mHeader, because a header can give a size and still no depth.
    case TPropertyKey::ImageBitDepth: return mBitDepth != 0 ? Number(value, mBitDepth) : TPropertyRead::Missing;
    case TPropertyKey::PhotoOrientation:
        if (!mOrientationSource) return TPropertyRead::NoSource;
        return mOrientation != 0 ? Number(value, mOrientation) : TPropertyRead::Missing;
    default: return ReadExif(key, value);
    }
}

TPropertyRead TFilePropertySource::ReadExif(TPropertyKey key, TPropertyValue& value) const
{
    using K = TPropertyKey;
    // Sorts out the keys EXIF can never answer before looking at the file's data, so they get
    // NoSource whether or not it has EXIF. A new key must be added to this list and to the switch
    // below; with only the latter it would never get there.
    switch (key) {
    case K::GpsLongitude:
    case K::GpsLongitudeRef:
    case K::GpsLatitude:
    case K::GpsLatitudeRef:
    case K::GpsAltitude:
    case K::PhotoCameraModel:
    case K::PhotoCameraSerialNumber:
    case K::PhotoExposureTimeNumerator:
    case K::PhotoExposureTimeDenominator:
    case K::PhotoIsoSpeed:
    case K::PhotoFNumber:
    case K::PhotoFocalLength:
    case K::PhotoDateTaken: break;
    default: return TPropertyRead::NoSource;
    }
    if (!mExifSource) return TPropertyRead::NoSource;
    if (mExif == nullptr) return TPropertyRead::Missing;
    const TExifData& e = *mExif;
    // In the switch below, a break means no value and leads to the Missing at the end.
    bool found = false;
    switch (key) {
    case K::GpsLongitude:
        if (!e.GpsLongitudePresent) break;
        // Degrees, minutes and seconds carry no hemisphere; the matching Ref key gives it as a
        // letter.
        value.Vector = {e.GpsLongitudeDeg, e.GpsLongitudeMin, e.GpsLongitudeSec};
        return TPropertyRead::Value;
    case K::GpsLatitude:
        if (!e.GpsLatitudePresent) break;
        value.Vector = {e.GpsLatitudeDeg, e.GpsLatitudeMin, e.GpsLatitudeSec};
        return TPropertyRead::Value;
    case K::GpsLongitudeRef:
        if (e.GpsLongitudeRef == 0) break;
        return Text(value, QString(QLatin1Char(e.GpsLongitudeRef)));
    case K::GpsLatitudeRef:
        if (e.GpsLatitudeRef == 0) break;
        return Text(value, QString(QLatin1Char(e.GpsLatitudeRef)));
    case K::GpsAltitude: {
        // Read as an integer, so the altitude has no fraction of a metre.
        const int64_t metres = e.GetTagInteger(exiftag::kGpsAltitude, &found);
        return found ? Real(value, double(metres)) : TPropertyRead::Missing;
    }
    case K::PhotoCameraModel: {
        const QString text = e.GetTagText(exiftag::kModel, &found);
        return found ? Text(value, text) : TPropertyRead::Missing;
    }
    case K::PhotoCameraSerialNumber: {
        const QString text = e.GetTagText(exiftag::kCameraSerialNumber, &found);
        return found ? Text(value, text) : TPropertyRead::Missing;
    }
    case K::PhotoExposureTimeNumerator:
    case K::PhotoExposureTimeDenominator: {
        const auto exposure = e.GetTagRational(exiftag::kExposureTime, &found);
        if (!found) break;
        // Both keys read the same tag and return its parts unreduced: 10/2500 gives 10 and 2500,
        // not 1 and 250.
        return Number(value, key == K::PhotoExposureTimeNumerator ? exposure.first : exposure.second);
    }
    case K::PhotoIsoSpeed: {
        const int64_t iso = e.GetTagInteger(exiftag::kIso, &found);
        return found ? Number(value, uint64_t(iso)) : TPropertyRead::Missing;
    }
    case K::PhotoFNumber: {
        const auto f = e.GetTagRational(exiftag::kFNumber, &found);
        // 28/10 gives 2.8. A zero denominator gives 0.0, still reported as a value.
        return found ? Real(value, ExifRational(f)) : TPropertyRead::Missing;
    }
    case K::PhotoFocalLength: {
        const auto f = e.GetTagRational(exiftag::kFocalLength, &found);
        return found ? Real(value, ExifRational(f)) : TPropertyRead::Missing;
    }
    case K::PhotoDateTaken: {
        QString text = e.GetTagText(exiftag::kDateTimeOriginal, &found);
        // Falls back when the original date is absent or empty. The call overwrites found, so the
        // test below speaks for the tag that text finally came from.
        if (!found || text.isEmpty()) text = e.GetTagText(exiftag::kDateTime, &found);
        FILETIME time = 0;
        // Text that holds no real date ends as Missing, so time is never handed out unset.
        if (found && ExifDateToFileTime(text, time)) return Number(value, uint64_t(time));
        break;
    }
    default: break;
    }
    return TPropertyRead::Missing;
}
