#include "image/TiffAlpha.h"

#include <QImageReader>
#include <QRgba64>
#include <QTransform>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tiffalpha {
namespace {

enum : uint16_t { kMinIsWhite = 0, kMinIsBlack = 1, kPalette = 3, kSeparated = 5 };

// A tile of 1024 x 1024 CMYK and alpha samples of 16 bits and more: what the largest tiles
// writers cut take, whatever the picture's size.
constexpr uint64_t kChunkFloor = uint64_t(16) << 20;

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* source = static_cast<TTiffSource*>(handle);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(source->Fd, static_cast<char*>(buffer) + done, size_t(size - done),
                                    off_t(source->Position + uint64_t(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    source->Position += uint64_t(done);
    return done;
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

uint64_t FileSize(const TTiffSource& source)
{
    struct stat status {};
    return ::fstat(source.Fd, &status) == 0 ? uint64_t(status.st_size) : 0;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TTiffSource*>(handle);
    const uint64_t base = whence == SEEK_CUR ? source->Position : whence == SEEK_END ? FileSize(*source) : 0;
    const auto signedOffset = int64_t(offset);
    if ((signedOffset < 0 && uint64_t(-signedOffset) > base) ||
        (signedOffset > 0 && uint64_t(signedOffset) > uint64_t(std::numeric_limits<int64_t>::max()) - base))
        return toff_t(-1);
    source->Position = base + uint64_t(signedOffset);
    return source->Position;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return FileSize(*static_cast<const TTiffSource*>(handle)); }
// Never mapped: a file cut short under a mapping would end the program.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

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
    bool IsWide() const { return mWide; }
    uchar* Row(uint32_t y) const { return mBits + qsizetype(y) * mLine; }

private:
    static constexpr int kShift[4] = {16, 8, 0, 24};
    QRgba64& Wide(uint32_t x, uint32_t y) const { return reinterpret_cast<QRgba64*>(Row(y))[x]; }
    QRgb& Narrow(uint32_t x, uint32_t y) const { return reinterpret_cast<QRgb*>(Row(y))[x]; }
    uchar* mBits;
    qsizetype mLine;
    bool mWide;
};

// How a pixel's colour samples become red, green and blue: a grey level (white or black as
// zero), a palette entry, or cyan, magenta, yellow and black; a premultiplied colour stays
// within its alpha. Samples of 16 bits each.
struct TColourRule {
    uint16_t Photometric;
    uint32_t Colours;
    bool Associated;
    const std::vector<uint16_t>& Map;

    void Rgb(const uint32_t* colour, uint32_t alpha, uint32_t* rgb) const
    {
        if (Photometric == kPalette) {
            for (int channel = 0; channel < 3; ++channel) rgb[channel] = Map[size_t(256 * channel) + (colour[0] >> 8)];
        } else if (Colours == 1) {
            rgb[0] = rgb[1] = rgb[2] = Photometric == kMinIsWhite ? 65535 - colour[0] : colour[0];
        } else {
            for (int channel = 0; channel < 3; ++channel)
                rgb[channel] = (65535 - colour[channel]) * (65535 - colour[3]) / 65535;
        }
        if (Associated)
            for (int channel = 0; channel < 3; ++channel) rgb[channel] = std::min(rgb[channel], alpha);
    }
};

// How a row's colour samples are read: a grey level, black or white as zero, a palette index,
// or cyan, magenta, yellow and black.
enum class TKind { Black, White, Palette, Cmyk };

// A row of whole pixels, `samples` apart, into the picture's row: the loop the pictures spend
// their time in, one for each width of sample and of pixel, kind and alpha. 8-bit samples
// into an 8-bit picture are worked in 8 bits, the rest in 16.
// The loop is worth running several pixels at once even where GCC's cost model at -O2 says not.
#if defined(__GNUC__) && !defined(__clang__)
#define SORVANE_VECTORISE __attribute__((optimize("vect-cost-model=cheap")))
#else
#define SORVANE_VECTORISE
#endif

template <typename T, bool Wide>
[[gnu::always_inline]] inline uint32_t SampleValue(T sample)
{
    if constexpr (sizeof(T) == 1 && Wide) return uint32_t(sample) * 257;
    else return sample;
}

template <typename T, bool Wide, TKind Kind, bool Associated, uint32_t Samples>
SORVANE_VECTORISE void PutPixels(const TColourRule& rule, const T* __restrict in, uint32_t count, uint32_t samples, uint32_t alphaAt,
               uchar* __restrict out)
{
    // The usual pixel, its colour then its alpha, known to the compiler, which then runs the
    // loop several pixels at once.
    if constexpr (Samples != 0) {
        samples = Samples;
        alphaAt = Samples - 1;
    }
    constexpr bool kNarrow = sizeof(T) == 1 && !Wide;
    constexpr uint32_t kMax = kNarrow ? 255 : 65535;
    auto* __restrict narrow = reinterpret_cast<QRgb*>(out);
    auto* __restrict wide = reinterpret_cast<QRgba64*>(out);
    for (uint32_t x = 0; x < count; ++x) {
        const T* pixel = in + size_t(x) * samples;
        const uint32_t alpha = SampleValue<T, Wide>(pixel[alphaAt]);
        uint32_t r, g, b;
        if constexpr (Kind == TKind::Black) {
            r = g = b = SampleValue<T, Wide>(pixel[0]);
        } else if constexpr (Kind == TKind::White) {
            r = g = b = kMax - SampleValue<T, Wide>(pixel[0]);
        } else if constexpr (Kind == TKind::Palette) {
            const size_t index = pixel[0];
            constexpr int kShift = kNarrow ? 8 : 0;
            r = rule.Map[index] >> kShift;
            g = rule.Map[256 + index] >> kShift;
            b = rule.Map[512 + index] >> kShift;
        } else {
            const uint32_t white = kMax - SampleValue<T, Wide>(pixel[3]);
            r = (kMax - SampleValue<T, Wide>(pixel[0])) * white / kMax;
            g = (kMax - SampleValue<T, Wide>(pixel[1])) * white / kMax;
            b = (kMax - SampleValue<T, Wide>(pixel[2])) * white / kMax;
        }
        if constexpr (Associated) {
            r = std::min(r, alpha);
            g = std::min(g, alpha);
            b = std::min(b, alpha);
        }
        if constexpr (Wide)
            wide[x] = qRgba64(uint16_t(r), uint16_t(g), uint16_t(b), uint16_t(alpha));
        else if constexpr (kNarrow)
            narrow[x] = alpha << 24 | r << 16 | g << 8 | b;
        else
            narrow[x] = (alpha >> 8) << 24 | (r >> 8) << 16 | (g >> 8) << 8 | b >> 8;
    }
}

using TPut = void (*)(const TColourRule&, const void*, uint32_t, uint32_t, uint32_t, uchar*);

template <typename T, bool Wide, TKind Kind, bool Associated, uint32_t Samples>
void PutAny(const TColourRule& rule, const void* in, uint32_t count, uint32_t samples, uint32_t alphaAt, uchar* out)
{
    PutPixels<T, Wide, Kind, Associated, Samples>(rule, static_cast<const T*>(in), count, samples, alphaAt, out);
}

template <typename T, bool Wide, TKind Kind> TPut PutFor(bool associated, bool usual)
{
    constexpr uint32_t kUsual = Kind == TKind::Cmyk ? 5 : 2;
    if (usual) return associated ? &PutAny<T, Wide, Kind, true, kUsual> : &PutAny<T, Wide, Kind, false, kUsual>;
    return associated ? &PutAny<T, Wide, Kind, true, 0> : &PutAny<T, Wide, Kind, false, 0>;
}

// usual: the pixel is its colour, then its alpha, and nothing more.
template <typename T, bool Wide> TPut PutFor(TKind kind, bool associated, bool usual)
{
    switch (kind) {
    case TKind::Black: return PutFor<T, Wide, TKind::Black>(associated, usual);
    case TKind::White: return PutFor<T, Wide, TKind::White>(associated, usual);
    case TKind::Palette: return PutFor<T, Wide, TKind::Palette>(associated, usual);
    default: return PutFor<T, Wide, TKind::Cmyk>(associated, usual);
    }
}

} // namespace
} // namespace tiffalpha

using namespace tiffalpha;

void TTiffAlphaReader::TClose::operator()(tiff* file) const { TIFFClose(file); }

TTiffAlphaReader::TTiffAlphaReader() = default;
TTiffAlphaReader::~TTiffAlphaReader() = default;

uint64_t TTiffAlphaReader::ChunkLimit(uint64_t pictureBytes) { return std::max(kChunkFloor, pictureBytes / 4); }

int TTiffAlphaReader::OnError(tiff*, void* self, const char* module, const char* format, va_list args)
{
    auto* reader = static_cast<TTiffAlphaReader*>(self);
    if (reader->mLibraryError.isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        reader->mLibraryError = QString::fromUtf8(module ? module : "TIFF") + QStringLiteral(": ") + QString::fromUtf8(text);
    }
    return 1;
}

int TTiffAlphaReader::OnWarning(tiff*, void*, const char*, const char*, va_list) { return 1; }

bool TTiffAlphaReader::Open(int fd)
{
    mTiff.reset();
    mLibraryError.clear();
    // No allocation of libtiff's beyond what the largest picture Qt's readers may make takes.
    const int limitMb = QImageReader::allocationLimit();
    const uint64_t largest = limitMb > 0 ? uint64_t(limitMb) << 20 : uint64_t(std::numeric_limits<int32_t>::max());
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return false;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(ChunkLimit(largest)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TTiffAlphaReader::OnError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TTiffAlphaReader::OnWarning, this);
    // Read at offsets, so that the file's own position, which Qt's reader uses, stays put.
    mSource = {fd, 0};
    // Read only, never mapped; the strip and tile tables read as they are needed, never whole.
    mTiff.reset(TIFFClientOpenExt("TIFF", "rmO", &mSource, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                  MapProc, UnmapProc, options));
    TIFFOpenOptionsFree(options);
    if (!mTiff) return false;
    TIFF* t = mTiff.get();

    uint32_t width = 0, height = 0;
    uint16_t photometric = 0, samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT, inkSet = INKSET_CMYK;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkSet);
    if (width == 0 || height == 0 || width > uint32_t(std::numeric_limits<int>::max()) ||
        height > uint32_t(std::numeric_limits<int>::max()))
        return false;
    // The kinds Qt reads without their alpha: grey, palette and CMYK with an alpha sample.
    uint32_t colours = 0;
    if (photometric == kMinIsWhite || photometric == kMinIsBlack || photometric == kPalette) colours = 1;
    else if (photometric == kSeparated && inkSet == INKSET_CMYK) colours = 4;
    else return false;
    uint16_t extraCount = 0;
    const uint16_t* extra = nullptr;
    if (!TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) || extraCount == 0 || !extra ||
        samples != colours + extraCount)
        return false;
    // The first sample marked alpha; else a first one marked unspecified, as other readers take it.
    const auto* alpha = std::find_if(extra, extra + extraCount, [](uint16_t kind) {
        return kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA;
    });
    if (alpha == extra + extraCount) alpha = extra[0] == EXTRASAMPLE_UNSPECIFIED ? extra : nullptr;
    if (!alpha) return false;
    if ((bits != 8 && bits != 16) || (photometric == kPalette && bits != 8) || format != SAMPLEFORMAT_UINT ||
        !TIFFIsCODECConfigured(compression))
        return false;
    if (photometric == kPalette) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return false;
        mColourMap.assign(red, red + 256);
        mColourMap.insert(mColourMap.end(), green, green + 256);
        mColourMap.insert(mColourMap.end(), blue, blue + 256);
    }
    mWidth = width;
    mHeight = height;
    mBits = bits;
    mSamples = samples;
    mColours = colours;
    mAlphaAt = colours + uint32_t(alpha - extra);
    mAssociated = *alpha == EXTRASAMPLE_ASSOCALPHA;
    mPhotometric = photometric;
    mOrientation = orientation;
    mPlanar = planar == PLANARCONFIG_SEPARATE && samples > 1;
    return true;
}

bool TTiffAlphaReader::ChunkFits(uint64_t pictureBytes, bool& rowAtATime) const
{
    TIFF* t = mTiff.get();
    const uint64_t limit = ChunkLimit(pictureBytes);
    rowAtATime = false;
    // A tile may reach past the picture, but not by more than the picture is worth.
    if (TIFFIsTiled(t)) return uint64_t(std::max<tmsize_t>(TIFFTileSize(t), 0)) <= limit;
    uint32_t rowsPerStrip = mHeight;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (uint64_t(std::max<tmsize_t>(TIFFVStripSize(t, std::clamp<uint32_t>(rowsPerStrip, 1, mHeight)), 0)) <= limit)
        return true;
    // A strip larger than that, as one strip of a whole large picture is, is read a row at a
    // time, each plane in its turn.
    rowAtATime = true;
    return uint64_t(std::max<tmsize_t>(TIFFScanlineSize(t), 0)) <= limit;
}

bool TTiffAlphaReader::Decode(QImage& picture, bool rowAtATime, QString& error)
{
    TIFF* t = mTiff.get();
    TPixels pixels(picture);
    const TColourRule rule{uint16_t(mPhotometric), mColours, mAssociated, mColourMap};
    const uint32_t inChunk = mPlanar ? 1 : mSamples, planes = mPlanar ? mSamples : 1, bytes = mBits / 8;
    const auto fail = [&](const char* what) {
        error = mLibraryError.isEmpty() ? QString::fromLatin1(what) : mLibraryError;
        return false;
    };

    const TKind kind = mPhotometric == kPalette      ? TKind::Palette
                       : mPhotometric == kMinIsWhite ? TKind::White
                       : mColours == 4               ? TKind::Cmyk
                                                     : TKind::Black;
    const bool usual = mSamples == mColours + 1 && mAlphaAt == mColours;
    const TPut putPixels = bytes == 1        ? PutFor<uint8_t, false>(kind, mAssociated, usual)
                           : pixels.IsWide() ? PutFor<uint16_t, true>(kind, mAssociated, usual)
                                             : PutFor<uint16_t, false>(kind, mAssociated, usual);
    // A run of `count` pixels of one row, from samples laid out as their chunk lays them.
    const auto put = [&](uint32_t plane, uint32_t x0, uint32_t y, const uint8_t* in, uint32_t count) {
        if (!mPlanar) {
            putPixels(rule, in, count, mSamples, mAlphaAt, pixels.Row(y) + size_t(x0) * (pixels.IsWide() ? 8 : 4));
            return;
        }
        // One sample of each pixel, kept in its own channel till the last plane.
        const auto* wide = reinterpret_cast<const uint16_t*>(in);
        for (uint32_t c = 0; c < count; ++c) {
            const uint32_t x = x0 + c, v = bytes == 2 ? wide[c] : uint32_t(in[c]) * 257;
            if (plane == mAlphaAt) {
                pixels.Set(x, y, 3, v);
            } else if (plane < 3 && plane < mColours) {
                pixels.Set(x, y, int(plane), v);
            } else if (plane == 3 && mColours == 4) {
                // Black darkens the cyan, magenta and yellow kept so far into red, green, blue.
                for (int channel = 0; channel < 3; ++channel)
                    pixels.Set(x, y, channel, (65535 - pixels.Get(x, y, channel)) * (65535 - v) / 65535);
            }
        }
    };

    std::vector<uint8_t> buffer;
    if (TIFFIsTiled(t)) {
        uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t size = TIFFTileSize(t);
        if (tileWidth == 0 || tileHeight == 0 || size <= 0) return fail("TIFF picture's tiles not readable");
        buffer.resize(size_t(size));
        const size_t line = size_t(tileWidth) * inChunk * bytes;
        for (uint32_t plane = 0; plane < planes; ++plane)
            for (uint32_t y0 = 0; y0 < mHeight; y0 += tileHeight)
                for (uint32_t x0 = 0; x0 < mWidth; x0 += tileWidth) {
                    const uint32_t tile = TIFFComputeTile(t, x0, y0, 0, uint16_t(plane));
                    if (TIFFReadEncodedTile(t, tile, buffer.data(), size) < 0)
                        return fail("TIFF picture's data not readable");
                    const uint32_t rows = std::min(tileHeight, mHeight - y0), count = std::min(tileWidth, mWidth - x0);
                    for (uint32_t r = 0; r < rows; ++r) put(plane, x0, y0 + r, buffer.data() + r * line, count);
                }
    } else {
        uint32_t rowsPerStrip = mHeight;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, mHeight);
        const tmsize_t stripSize = TIFFVStripSize(t, rowsPerStrip), line = TIFFScanlineSize(t);
        if (stripSize <= 0 || line <= 0) return fail("TIFF picture's strips not readable");
        if (!rowAtATime) {
            buffer.resize(size_t(stripSize));
            for (uint32_t plane = 0; plane < planes; ++plane)
                for (uint32_t y0 = 0; y0 < mHeight; y0 += rowsPerStrip) {
                    const uint32_t rows = std::min(rowsPerStrip, mHeight - y0);
                    const uint32_t strip = TIFFComputeStrip(t, y0, uint16_t(plane));
                    if (TIFFReadEncodedStrip(t, strip, buffer.data(), TIFFVStripSize(t, rows)) < 0)
                        return fail("TIFF picture's data not readable");
                    for (uint32_t r = 0; r < rows; ++r)
                        put(plane, 0, y0 + r, buffer.data() + size_t(r) * size_t(line), mWidth);
                }
        } else {
            buffer.resize(size_t(line));
            for (uint32_t plane = 0; plane < planes; ++plane)
                for (uint32_t y = 0; y < mHeight; ++y) {
                    if (TIFFReadScanline(t, buffer.data(), y, uint16_t(plane)) < 0)
                        return fail("TIFF picture's data not readable");
                    put(plane, 0, y, buffer.data(), mWidth);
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
            const uint32_t alpha = pixels.Get(x, y, 3);
            uint32_t rgb[3];
            rule.Rgb(colour, alpha, rgb);
            for (int channel = 0; channel < 3; ++channel) pixels.Set(x, y, channel, rgb[channel]);
        }
    return true;
}

QImage TTiffAlphaReader::Read(const QSize& scaled, bool transform, QString& error)
{
    if (!mTiff) {
        error = QStringLiteral("No picture opened");
        return {};
    }
    const bool wide = mBits == 16;
    const uint64_t bytes = uint64_t(mWidth) * mHeight * (wide ? 8 : 4);
    const int limitMb = QImageReader::allocationLimit();
    if (limitMb > 0 && bytes > uint64_t(limitMb) << 20) {
        error = QStringLiteral("TIFF picture larger than the allocation limit");
        return {};
    }
    const QImage::Format format = wide ? (mAssociated ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64)
                                       : (mAssociated ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
    bool rowAtATime = false;
    if (!ChunkFits(bytes, rowAtATime)) {
        error = QStringLiteral("TIFF picture's tiles or strips larger than the picture");
        return {};
    }
    try {
        QImage picture(int(mWidth), int(mHeight), format);
        if (picture.isNull()) {
            error = QStringLiteral("Out of memory");
            return {};
        }
        // Every pixel is written whole, but for planes, whose channels come one at a time.
        if (mPlanar) picture.fill(0);
        if (!Decode(picture, rowAtATime, error)) return {};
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
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Out of memory");
        return {};
    }
}
