#include "metadata/RawLibrary.h"

#include "platform/FileName.h"
#include "platform/FileStat.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <libraw/libraw.h>


#include <atomic>
#include <cstring>
#include <memory>

namespace {

// LibRaw's own object is large (its tone curve alone is 128 KiB): one on the heap per call.
class TOpenRaw {
public:
    // Opens and identifies the file: the header and the preview's place, no pixels.
    bool Open(const QString& path)
    {
        // A pipe or a device would block or never end; LibRaw opens by name.
        if (!IsRegularFile(path)) return false;
        const QByteArray name = FileNameToBytes(path);
        mRaw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        return mRaw->open_file(name.constData()) == LIBRAW_SUCCESS;
    }
    LibRaw& Raw() { return *mRaw; }

private:
    std::unique_ptr<LibRaw> mRaw;
};

QSize JpegSize(const char* bytes, size_t length)
{
    QByteArray data = QByteArray::fromRawData(bytes, qsizetype(length));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.size();
}

class TLibRaw final : public IRawLibrary {
public:
    bool ReadHeader(const QString& path, TRawHeader& header) override
    {
        try {
            TOpenRaw file;
            if (!file.Open(path)) return false;
            const libraw_data_t& data = file.Raw().imgdata;
            if (data.sizes.width == 0 || data.sizes.height == 0) return false;
            header.Width = data.sizes.width;
            header.Height = data.sizes.height;
            // The developed picture has three channels, of 16 bits once the sensor gives more than 8.
            header.BitDepth = data.color.maximum > 255 ? 48 : 24;
            header.Orientation = RawFlipToOrientation(data.sizes.flip);
            return true;
        } catch (...) {
            return false; // LibRaw's allocations, or anything it lets out, end this file only
        }
    }

    bool ReadPreview(const QString& path, TRawPreview& preview, bool withBytes) override
    {
        try {
            TOpenRaw file;
            if (!file.Open(path)) return false;
            LibRaw& raw = file.Raw();
            // The preview's kind is known only once its bytes are in; they are small beside
            // the sensor data, and decoding them is the cost a caller weighs.
            if (raw.unpack_thumb() != LIBRAW_SUCCESS) return false;
            const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
            if (thumb.thumb == nullptr || thumb.tlength == 0) return false;
            TRawPreviewKind kind = TRawPreviewKind::None;
            if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) kind = TRawPreviewKind::Jpeg;
            if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP) kind = TRawPreviewKind::Bitmap;
            if (kind == TRawPreviewKind::None) return false;
            uint32_t width = thumb.twidth;
            uint32_t height = thumb.theight;
            std::vector<uint8_t> bytes;
            if (!TakeBytes(thumb, kind, width, height, bytes)) return false;
            if (width == 0 || height == 0) return false;
            preview.Kind = kind;
            preview.Width = width;
            preview.Height = height;
            if (withBytes) preview.Bytes = std::move(bytes);
            else preview.Bytes.clear();
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    static bool TakeBytes(const libraw_thumbnail_t& thumb, TRawPreviewKind kind, uint32_t& width,
                          uint32_t& height, std::vector<uint8_t>& bytes)
    {
        const auto* begin = reinterpret_cast<const uint8_t*>(thumb.thumb);
        if (kind == TRawPreviewKind::Jpeg) {
            if (thumb.tlength < 4 || begin[0] != 0xFF || begin[1] != 0xD8) return false;
            // The stream's own header holds over the directory, which some makers leave out.
            const QSize size = JpegSize(thumb.thumb, thumb.tlength);
            if (!size.isValid()) return false;
            width = uint32_t(size.width());
            height = uint32_t(size.height());
            bytes.assign(begin, begin + thumb.tlength);
            return true;
        }
        // Rows of one (grey) or three channels of 8 bits; the caller always gets three.
        const uint64_t pixels = uint64_t(width) * height;
        if (pixels == 0 || (thumb.tcolors != 1 && thumb.tcolors != 3)) return false;
        if (uint64_t(thumb.tlength) < pixels * uint64_t(thumb.tcolors)) return false;
        if (thumb.tcolors == 3) {
            bytes.assign(begin, begin + pixels * 3);
            return true;
        }
        bytes.resize(pixels * 3);
        for (uint64_t i = 0; i < pixels; ++i) std::memset(&bytes[i * 3], begin[i], 3);
        return true;
    }
};

TLibRaw gLibRaw;
std::atomic<IRawLibrary*> gReplacement{nullptr};

} // namespace

IRawLibrary& RawLibrary()
{
    IRawLibrary* replacement = gReplacement.load();
    return replacement != nullptr ? *replacement : gLibRaw;
}

void SetRawLibrary(IRawLibrary* library) { gReplacement.store(library); }

uint8_t RawFlipToOrientation(int flip)
{
    switch (flip) {
    case 3: return 3;
    case 5: return 8; // a quarter turn counter-clockwise
    case 6: return 6;
    default: return 1;
    }
}
