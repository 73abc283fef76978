#include "image/TiffAlpha.h"

#include <QIODevice>
#include <QImageReader>
#include <QRgba64>
#include <QTransform>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace tiffalpha {
namespace {

// The tags read; a directory's other tags are left alone.
enum : uint16_t {
    kWidth = 256,
    kHeight = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kOrientation = 274,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfig = 284,
    kPredictor = 317,
    kColourMap = 320,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kInkSet = 332,
    kExtraSamples = 338,
    kSampleFormat = 339,
};

enum : uint32_t { kMinIsWhite = 0, kMinIsBlack = 1, kPalette = 3, kSeparated = 5 };
enum : uint32_t { kNone = 1, kLzw = 5, kDeflate = 8, kAdobeDeflate = 32946, kPackBits = 32773 };

// More entries than any writer puts in a directory, more strips or tiles than any writer cuts
// a picture into.
constexpr uint32_t kMaxEntries = 1024;
constexpr uint64_t kMaxValues = uint64_t(1) << 20;
// CMYK, its alpha and a few more: a chunk's samples take no more than a few times the picture.
constexpr uint32_t kMaxSamples = 8;

uint64_t WholeChunks(uint64_t side, uint64_t chunk) { return (side + chunk - 1) / chunk; }

// PackBits: a count byte, then that many bytes plus one as they are, or one byte repeated.
bool UnpackBits(const uint8_t* in, size_t size, std::vector<uint8_t>& out)
{
    size_t at = 0, made = 0;
    while (at < size && made < out.size()) {
        const auto count = int8_t(in[at++]);
        if (count >= 0) {
            const size_t run = std::min({size_t(count) + 1, size - at, out.size() - made});
            std::memcpy(out.data() + made, in + at, run);
            at += size_t(count) + 1;
            made += run;
        } else if (count != -128 && at < size) {
            const size_t run = std::min(size_t(1 - count), out.size() - made);
            std::memset(out.data() + made, in[at++], run);
            made += run;
        }
    }
    return true;
}

// LZW as TIFF codes it: codes of 9 to 12 bits, the most significant bit first, each code
// widening one entry early. What a damaged stream made before its damage is kept.
bool UnpackLzw(const uint8_t* in, size_t size, std::vector<uint8_t>& out)
{
    constexpr uint32_t kClear = 256, kEnd = 257, kFirst = 258, kTableSize = 4096;
    std::array<uint16_t, kTableSize> prefix{}, length{};
    std::array<uint8_t, kTableSize> last{}, first{};
    for (uint32_t i = 0; i < 256; ++i) {
        last[i] = first[i] = uint8_t(i);
        length[i] = 1;
    }
    uint64_t bitAt = 0;
    const auto read = [&](uint32_t width, uint32_t& code) {
        if (bitAt + width > uint64_t(size) * 8) return false;
        code = 0;
        for (uint32_t i = 0; i < width; ++i, ++bitAt) code = code << 1 | (in[bitAt / 8] >> (7 - bitAt % 8) & 1);
        return true;
    };
    size_t made = 0;
    // A code's bytes, written from its last back to its first; cut at the end of the output.
    const auto emit = [&](uint32_t code) {
        const size_t n = length[code];
        for (size_t i = n; i-- > 0; code = prefix[code])
            if (made + i < out.size()) out[made + i] = last[code];
        made += n;
    };
    uint32_t next = kFirst, width = 9, code = 0;
    int64_t previous = -1;
    while (made < out.size() && read(width, code) && code != kEnd) {
        if (code == kClear) {
            next = kFirst;
            width = 9;
            previous = -1;
            continue;
        }
        if (previous < 0) {
            if (code > 255) return false;
            emit(code);
            previous = code;
            continue;
        }
        if (code > next) return false;
        const uint8_t head = code < next ? first[code] : first[previous];
        if (next < kTableSize) {
            prefix[next] = uint16_t(previous);
            last[next] = head;
            first[next] = first[previous];
            length[next] = uint16_t(length[previous] + 1);
            ++next;
        }
        if (code >= next) return false;
        emit(code);
        previous = code;
        if (next >= (1u << width) - 1 && width < 12) ++width;
    }
    return true;
}

bool Inflate(const uint8_t* in, size_t size, std::vector<uint8_t>& out)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<uint8_t*>(in);
    stream.avail_in = uInt(std::min<size_t>(size, std::numeric_limits<uInt>::max()));
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    // A stream cut short keeps what it made.
    return result == Z_STREAM_END || result == Z_BUF_ERROR || (result == Z_OK && stream.avail_out == 0);
}

// One channel of a pixel of either picture this makes: R, G, B, A as 0 to 3, 16 bits wide or
// 8 (the top byte of the value).
class TPixels {
public:
    explicit TPixels(QImage& picture)
        : mBits(picture.bits()), mLine(picture.bytesPerLine()), mWide(picture.depth() == 64)
    {
    }
    uint32_t Get(uint32_t x, uint32_t y, int channel) const
    {
        if (mWide) {
            const QRgba64 p = Wide(x, y);
            return channel == 0 ? p.red() : channel == 1 ? p.green() : channel == 2 ? p.blue() : p.alpha();
        }
        return (Narrow(x, y) >> kShift[channel] & 0xFF) * 257;
    }
    void Set(uint32_t x, uint32_t y, int channel, uint32_t value)
    {
        if (mWide) {
            QRgba64& p = Wide(x, y);
            const auto v = uint16_t(value);
            if (channel == 0) p.setRed(v);
            else if (channel == 1) p.setGreen(v);
            else if (channel == 2) p.setBlue(v);
            else p.setAlpha(v);
            return;
        }
        QRgb& p = Narrow(x, y);
        p = (p & ~(0xFFu << kShift[channel])) | (value >> 8 & 0xFF) << kShift[channel];
    }

    void SetAll(uint32_t x, uint32_t y, const uint32_t* rgb, uint32_t alpha)
    {
        if (mWide)
            Wide(x, y) = qRgba64(uint16_t(rgb[0]), uint16_t(rgb[1]), uint16_t(rgb[2]), uint16_t(alpha));
        else
            Narrow(x, y) = qRgba(int(rgb[0] >> 8), int(rgb[1] >> 8), int(rgb[2] >> 8), int(alpha >> 8));
    }

private:
    static constexpr int kShift[4] = {16, 8, 0, 24};
    QRgba64& Wide(uint32_t x, uint32_t y) const { return reinterpret_cast<QRgba64*>(mBits + y * mLine)[x]; }
    QRgb& Narrow(uint32_t x, uint32_t y) const { return reinterpret_cast<QRgb*>(mBits + y * mLine)[x]; }
    uchar* mBits;
    qsizetype mLine;
    bool mWide;
};

// How a pixel's colour samples become red, green and blue: a grey level (white or black as
// zero), a palette entry, or cyan, magenta, yellow and black; a premultiplied colour stays
// within its alpha. Samples of 16 bits each.
struct TColourRule {
    uint32_t Photometric;
    uint32_t Colours;
    bool Associated;
    const std::vector<uint16_t>& Map;

    void Put(TPixels& pixels, uint32_t x, uint32_t y, const uint32_t* colour, uint32_t alpha) const
    {
        uint32_t rgb[3];
        if (Photometric == kPalette) {
            for (int channel = 0; channel < 3; ++channel) rgb[channel] = Map[size_t(256 * channel) + (colour[0] >> 8)];
        } else if (Colours == 1) {
            rgb[0] = rgb[1] = rgb[2] = Photometric == kMinIsWhite ? 65535 - colour[0] : colour[0];
        } else {
            for (int channel = 0; channel < 3; ++channel)
                rgb[channel] = (65535 - colour[channel]) * (65535 - colour[3]) / 65535;
        }
        if (Associated)
            for (uint32_t& c : rgb) c = std::min(c, alpha);
        pixels.SetAll(x, y, rgb, alpha);
    }
};

} // namespace
} // namespace tiffalpha

using namespace tiffalpha;

bool TTiffAlphaReader::Open(QIODevice& device)
{
    mDevice = &device;
    if (!device.seek(0)) return false;
    const QByteArray header = device.read(8);
    if (header.size() < 8) return false;
    if (header.startsWith(QByteArray("II*\0", 4))) mLittle = true;
    else if (header.startsWith(QByteArray("MM\0*", 4))) mLittle = false;
    else return false;
    const auto* h = reinterpret_cast<const uint8_t*>(header.constData());
    const uint32_t first = mLittle ? uint32_t(h[4] | h[5] << 8 | h[6] << 16) | uint32_t(h[7]) << 24
                                   : uint32_t(h[4]) << 24 | uint32_t(h[5] << 16 | h[6] << 8 | h[7]);
    return ReadDirectory(first);
}

bool TTiffAlphaReader::ReadDirectory(uint64_t at)
{
    const auto fileSize = uint64_t(std::max<qint64>(mDevice->size(), 0));
    const auto readAt = [&](uint64_t offset, uint64_t size) {
        if (offset > fileSize || size > fileSize - offset || !mDevice->seek(qint64(offset))) return QByteArray();
        const QByteArray bytes = mDevice->read(qint64(size));
        return uint64_t(bytes.size()) == size ? bytes : QByteArray();
    };
    const auto number = [&](const uint8_t* p, int size) {
        uint64_t v = 0;
        for (int i = 0; i < size; ++i) v |= uint64_t(p[i]) << (8 * (mLittle ? i : size - 1 - i));
        return v;
    };
    const QByteArray countBytes = readAt(at, 2);
    if (countBytes.isEmpty()) return false;
    const auto count = uint32_t(number(reinterpret_cast<const uint8_t*>(countBytes.constData()), 2));
    if (count == 0 || count > kMaxEntries) return false;
    const QByteArray entries = readAt(at + 2, 12 * uint64_t(count));
    if (entries.isEmpty()) return false;
    // Each tag's values, read where the entry keeps them: in its own four bytes, or at the
    // offset they hold. Only whole numbers of one, two and four bytes are taken.
    std::vector<std::vector<uint64_t>> values(kSampleFormat + 1);
    for (uint32_t i = 0; i < count; ++i) {
        const auto* e = reinterpret_cast<const uint8_t*>(entries.constData()) + 12 * i;
        const auto tag = uint16_t(number(e, 2)), type = uint16_t(number(e + 2, 2));
        const uint64_t n = number(e + 4, 4);
        const int size = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;
        if (tag > kSampleFormat || size == 0 || n == 0 || n > kMaxValues || !values[tag].empty()) continue;
        QByteArray held(reinterpret_cast<const char*>(e + 8), 4);
        if (n * uint64_t(size) > 4) held = readAt(number(e + 8, 4), n * uint64_t(size));
        if (held.isEmpty()) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(held.constData());
        values[tag].resize(size_t(n));
        for (uint64_t j = 0; j < n; ++j) values[tag][j] = number(p + j * uint64_t(size), size);
    }
    const auto one = [&](uint16_t tag, uint64_t absent) { return values[tag].empty() ? absent : values[tag][0]; };

    mWidth = uint32_t(std::min<uint64_t>(one(kWidth, 0), std::numeric_limits<int>::max()));
    mHeight = uint32_t(std::min<uint64_t>(one(kHeight, 0), std::numeric_limits<int>::max()));
    mSamples = uint32_t(std::min<uint64_t>(one(kSamplesPerPixel, 1), kMaxSamples + 1));
    mPhotometric = uint32_t(one(kPhotometric, ~uint64_t(0)));
    mCompression = uint32_t(one(kCompression, kNone));
    mPredictor = uint32_t(one(kPredictor, 1));
    mOrientation = uint32_t(one(kOrientation, 1));
    mPlanar = one(kPlanarConfig, 1) == 2;
    mBits = uint32_t(one(kBitsPerSample, 1));
    if (mWidth == 0 || mHeight == 0) return false;
    // The kinds Qt reads without their alpha: grey, palette and CMYK with an alpha sample.
    if (mPhotometric == kMinIsWhite || mPhotometric == kMinIsBlack || mPhotometric == kPalette) mColours = 1;
    else if (mPhotometric == kSeparated && one(kInkSet, 1) == 1) mColours = 4;
    else return false;
    const std::vector<uint64_t>& extra = values[kExtraSamples];
    if (mSamples <= mColours || mSamples > kMaxSamples || extra.size() != mSamples - mColours) return false;
    const auto alpha = std::find_if(extra.begin(), extra.end(), [](uint64_t kind) { return kind == 1 || kind == 2; });
    if (alpha == extra.end()) return false;
    mAlphaAt = mColours + uint32_t(alpha - extra.begin());
    mAssociated = *alpha == 1;
    // Every sample a whole number of 8 or 16 bits, stored in bytes as they come.
    for (const uint64_t bits : values[kBitsPerSample])
        if (bits != mBits) return false;
    for (const uint64_t format : values[kSampleFormat])
        if (format != 1) return false;
    if ((mBits != 8 && mBits != 16) || (mPhotometric == kPalette && mBits != 8) || one(kFillOrder, 1) != 1)
        return false;
    if (mCompression != kNone && mCompression != kLzw && mCompression != kDeflate && mCompression != kAdobeDeflate &&
        mCompression != kPackBits)
        return false;
    if (mPredictor != 1 && mPredictor != 2) return false;
    if (mPhotometric == kPalette) {
        const std::vector<uint64_t>& map = values[kColourMap];
        if (map.size() != 3 * 256) return false;
        mColourMap.assign(map.begin(), map.end());
    }

    // Strips of whole rows, or tiles within the picture rounded up to whole tiles of 16; in
    // planes, one set of either for each sample.
    mTiled = !values[kTileOffsets].empty() || !values[kTileWidth].empty();
    const std::vector<uint64_t>& offsets = values[mTiled ? kTileOffsets : kStripOffsets];
    const std::vector<uint64_t>& counts = values[mTiled ? kTileByteCounts : kStripByteCounts];
    if (mTiled) {
        mChunkWidth = uint32_t(std::min<uint64_t>(one(kTileWidth, 0), (uint64_t(mWidth) + 15) / 16 * 16));
        mChunkHeight = uint32_t(std::min<uint64_t>(one(kTileLength, 0), (uint64_t(mHeight) + 15) / 16 * 16));
        if (mChunkWidth != one(kTileWidth, 0) || mChunkHeight != one(kTileLength, 0)) return false;
    } else {
        mChunkWidth = mWidth;
        mChunkHeight = uint32_t(std::min<uint64_t>(one(kRowsPerStrip, mHeight), mHeight));
    }
    if (mChunkWidth == 0 || mChunkHeight == 0) return false;
    const uint64_t chunks =
        WholeChunks(mWidth, mChunkWidth) * WholeChunks(mHeight, mChunkHeight) * (mPlanar ? mSamples : 1);
    if (offsets.size() < chunks || counts.size() < chunks) return false;
    mChunks.clear();
    for (uint64_t i = 0; i < chunks; ++i) {
        // A chunk that reaches past the file's end keeps what the file holds of it.
        const uint64_t offset = std::min(offsets[i], fileSize);
        mChunks.push_back({offset, std::min(counts[i], fileSize - offset)});
    }
    return true;
}

bool TTiffAlphaReader::Unpack(const QByteArray& coded, std::vector<uint8_t>& out, uint64_t rowSamples) const
{
    const auto* in = reinterpret_cast<const uint8_t*>(coded.constData());
    const auto size = size_t(coded.size());
    bool ok = true;
    switch (mCompression) {
    case kNone: std::memcpy(out.data(), in, std::min(size, out.size())); break;
    case kLzw: ok = UnpackLzw(in, size, out); break;
    case kPackBits: ok = UnpackBits(in, size, out); break;
    default: ok = Inflate(in, size, out); break;
    }
    if (!ok) return false;
    // 16-bit samples in this machine's order, then the differences between neighbours summed.
    const uint32_t step = mPlanar ? 1 : mSamples;
    if (mBits == 16) {
        auto* samples = reinterpret_cast<uint16_t*>(out.data());
        const size_t n = out.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const auto* b = out.data() + 2 * i;
            samples[i] = mLittle ? uint16_t(b[0] | b[1] << 8) : uint16_t(b[0] << 8 | b[1]);
        }
        if (mPredictor == 2)
            for (size_t row = 0; row + rowSamples <= n; row += rowSamples)
                for (size_t i = row + step; i < row + rowSamples; ++i)
                    samples[i] = uint16_t(samples[i] + samples[i - step]);
    } else if (mPredictor == 2) {
        for (size_t row = 0; row + rowSamples <= out.size(); row += rowSamples)
            for (size_t i = row + step; i < row + rowSamples; ++i) out[i] = uint8_t(out[i] + out[i - step]);
    }
    return true;
}

bool TTiffAlphaReader::Decode(QImage& picture, QString& error)
{
    TPixels pixels(picture);
    const TColourRule rule{mPhotometric, mColours, mAssociated, mColourMap};
    const uint32_t inChunk = mPlanar ? 1 : mSamples, bytes = mBits / 8;
    const uint64_t across = WholeChunks(mWidth, mChunkWidth), down = WholeChunks(mHeight, mChunkHeight);
    const uint64_t rowSamples = uint64_t(mChunkWidth) * inChunk;
    std::vector<uint8_t> samples;
    // The planes in the order of their samples: a CMYK pixel's black comes after its colours.
    for (size_t index = 0; index < mChunks.size(); ++index) {
        const uint64_t plane = index / (across * down), at = index % (across * down);
        const uint32_t x0 = uint32_t(at % across * mChunkWidth), y0 = uint32_t(at / across * mChunkHeight);
        const uint32_t rows = mTiled ? mChunkHeight : std::min(mChunkHeight, mHeight - y0);
        if (!mDevice->seek(qint64(mChunks[index].Offset))) {
            error = mDevice->errorString();
            return false;
        }
        samples.assign(size_t(rowSamples * rows * bytes), 0);
        // No coding makes a chunk much larger than its samples: LZW's codes at worst half as
        // large again. A count beyond that reads no more.
        const uint64_t most = 2 * uint64_t(samples.size()) + 4096;
        const QByteArray coded = mDevice->read(qint64(std::min(mChunks[index].Bytes, most)));
        if (!Unpack(coded, samples, rowSamples)) {
            error = QStringLiteral("TIFF picture's data not readable");
            return false;
        }
        const auto* wide = reinterpret_cast<const uint16_t*>(samples.data());
        const auto value = [&](size_t i) { return bytes == 2 ? uint32_t(wide[i]) : uint32_t(samples[i]) * 257; };
        for (uint32_t r = 0; r < rows && y0 + r < mHeight; ++r)
            for (uint32_t c = 0; c < mChunkWidth && x0 + c < mWidth; ++c) {
                const size_t first = size_t((uint64_t(r) * mChunkWidth + c) * inChunk);
                const uint32_t x = x0 + c, y = y0 + r;
                if (!mPlanar) {
                    // A whole pixel: its colour and alpha at once.
                    uint32_t colour[4] = {};
                    for (uint32_t k = 0; k < mColours; ++k) colour[k] = value(first + k);
                    rule.Put(pixels, x, y, colour, value(first + mAlphaAt));
                    continue;
                }
                // One sample of each pixel, kept in its own channel till the last plane.
                const auto sample = uint32_t(plane);
                const uint32_t v = value(first);
                if (sample == mAlphaAt) {
                    pixels.Set(x, y, 3, v);
                } else if (sample < 3 && sample < mColours) {
                    pixels.Set(x, y, int(sample), v);
                } else if (sample == 3 && mColours == 4) {
                    // Black darkens the cyan, magenta and yellow kept so far into red, green, blue.
                    for (int channel = 0; channel < 3; ++channel)
                        pixels.Set(x, y, channel, (65535 - pixels.Get(x, y, channel)) * (65535 - v) / 65535);
                }
            }
    }
    if (!mPlanar) return true;
    for (uint32_t y = 0; y < mHeight; ++y)
        for (uint32_t x = 0; x < mWidth; ++x) {
            uint32_t colour[4] = {pixels.Get(x, y, 0), pixels.Get(x, y, 1), pixels.Get(x, y, 2), 0};
            if (mColours == 4) {
                // Already red, green and blue: as cyan, magenta and yellow without black.
                for (uint32_t& c : colour) c = 65535 - c;
                colour[3] = 0;
            }
            rule.Put(pixels, x, y, colour, pixels.Get(x, y, 3));
        }
    return true;
}

QImage TTiffAlphaReader::Read(const QSize& scaled, bool transform, QString& error)
{
    const bool wide = mBits == 16;
    const uint64_t bytes = uint64_t(mWidth) * mHeight * (wide ? 8 : 4);
    const int limitMb = QImageReader::allocationLimit();
    if (limitMb > 0 && bytes > uint64_t(limitMb) << 20) {
        error = QStringLiteral("TIFF picture larger than the allocation limit");
        return {};
    }
    const QImage::Format format = wide ? (mAssociated ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64)
                                       : (mAssociated ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    QImage picture(int(mWidth), int(mHeight), format);
    if (picture.isNull()) {
        error = QStringLiteral("Out of memory");
        return {};
    }
    picture.fill(0);
    if (!Decode(picture, error)) return {};
    if (scaled.isValid() && scaled != picture.size())
        picture = picture.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (transform && mOrientation >= 2 && mOrientation <= 8) {
        // Turned a quarter first when it is, then mirrored across or upside down.
        const bool quarter = mOrientation >= 5;
        const bool across = mOrientation == 2 || mOrientation == 5;
        const bool upsideDown = mOrientation == 4 || mOrientation == 7;
        if (mOrientation == 3 || mOrientation == 8) picture = picture.transformed(QTransform().rotate(180));
        if (quarter) picture = picture.transformed(QTransform().rotate(90));
        if (across || upsideDown) picture = picture.mirrored(across, upsideDown);
    }
    if (picture.isNull()) error = QStringLiteral("Out of memory");
    return picture;
}
