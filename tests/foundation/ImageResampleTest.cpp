#include "foundation/ImageResample.h"
#include "image/Imagehash.h"
#include "metadata/MediaInfo.h"

#include <QImage>
#include <QTransform>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>

namespace {

QImage Grey(int width, int height, const std::function<int(int x, int y)>& value)
{
    QImage img(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < width; ++x) row[x] = static_cast<uchar>(value(x, y));
    }
    return img;
}

QImage Colour(int width, int height, QRgb rgb, QImage::Format format = QImage::Format_BGR888)
{
    QImage img(width, height, format);
    img.fill(QColor::fromRgb(rgb));
    return img;
}

int BitsOf(const QImage& img)
{
    switch (img.format()) {
    case QImage::Format_Grayscale8: return 8;
    case QImage::Format_BGR888: return 24;
    default: return 32; // RGB32 / ARGB32: B, G, R, A in memory
    }
}

struct TResampler {
    TImageHash Hash;
    TImageBuffer Buffer;
    QImage Picture;

    TResampler() { Buffer.Owner = &Hash; }

    // The picture's bottom row is the buffer's first row, as the decoders hand it over.
    const TMatrix2D<int32_t>& Run(const QImage& img, int32_t degrees = 0)
    {
        Picture = img;
        const int h = Picture.height();
        EXPECT_FALSE(Buffer.SetPixels(Picture.constScanLine(h - 1), -static_cast<int32_t>(Picture.bytesPerLine()),
                                      BitsOf(Picture), Picture.width(), h, 0, nullptr));
        ResampleToGrid(Buffer, degrees);
        return Hash.Grid;
    }
    int32_t Counted() const
    {
        int32_t n = 0;
        for (int32_t v : Buffer.Histogram) n += v;
        return n;
    }
};

std::array<int32_t, 64> OnlyBin(int bin, int32_t count)
{
    std::array<int32_t, 64> h{};
    h[static_cast<size_t>(bin)] = count;
    return h;
}

bool AllCells(const TMatrix2D<int32_t>& g, int32_t value)
{
    for (int r = 0; r < g.Rows(); ++r)
        for (int c = 0; c < g.Cols(); ++c)
            if (g[r][c] != value) return false;
    return true;
}

TEST(ImageResample, SetPixelsRefusesOtherDepthsAndTakesDeclaredValues)
{
    TImageBuffer b;
    uint8_t pixels[4] = {};
    ASSERT_FALSE(b.SetPixels(pixels, 4, 8, 24, 30, 90, nullptr));
    b.Histogram[3] = 7;
    for (int32_t bits : {0, 1, 15, 16, 48}) {
        EXPECT_TRUE(b.SetPixels(nullptr, 8, bits, 99, 99, 0, nullptr)) << bits;
        EXPECT_EQ(b.FirstRow, pixels);
        EXPECT_EQ(b.BitsPerPixel, 8);
        EXPECT_EQ(b.Width, 24);
        EXPECT_EQ(b.Histogram[3], 7);
    }
    EXPECT_FALSE(b.SetPixels(pixels, -12, 32, 3, 2, 180, nullptr));
    EXPECT_EQ(b.Histogram, (std::array<int32_t, 64>{}));
    EXPECT_EQ(b.Stride, -12);
    EXPECT_EQ(b.BytesPerPixel, 4);
    EXPECT_EQ(b.SourceWidth, 3);
    EXPECT_EQ(b.SourceHeight, 2);
    EXPECT_EQ(b.SourceBitDepth, 32);
    EXPECT_EQ(b.Orientation, 180);

    TMediaInfo info;
    info.Width = 4000;
    info.Height = 3000;
    info.BitDepth = 48;
    info.Rotation = 270;
    EXPECT_FALSE(b.SetPixels(pixels, 72, 24, 24, 18, 0, &info));
    EXPECT_EQ(b.Width, 24);
    EXPECT_EQ(b.BytesPerPixel, 3);
    EXPECT_EQ(b.SourceWidth, 4000);
    EXPECT_EQ(b.SourceHeight, 3000);
    EXPECT_EQ(b.SourceBitDepth, 48);
    EXPECT_EQ(b.Orientation, 270);
}

TEST(ImageResample, SmallGreyPictureOnePixelACell)
{
    // 24 x 24: every cell is one pixel. Value 10·x + (rows from the bottom).
    TResampler t;
    const auto& g = t.Run(Grey(24, 24, [](int x, int y) { return 10 * x + (23 - y); }));
    std::array<int32_t, 64> hist{};
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) {
            EXPECT_EQ(g[r][c], 10 * c + r) << r << "," << c;
            ++hist[static_cast<size_t>((10 * c + r) / 4)];
        }
    EXPECT_EQ(t.Buffer.Histogram, hist);
}

TEST(ImageResample, SmallColourPictures)
{
    // Left half red 200 (grey 60), right half white (grey 255); a colour mean is a third of
    // the grey level: 20 -> bin 5, 85 -> bin 21.
    for (QImage::Format format : {QImage::Format_BGR888, QImage::Format_RGB32}) {
        TResampler t;
        QImage img(24, 24, format);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) img.setPixel(x, y, x < 12 ? qRgb(200, 0, 0) : qRgb(255, 255, 255));
        const auto& g = t.Run(img);
        for (int r = 0; r < 24; ++r)
            for (int c = 0; c < 24; ++c) ASSERT_EQ(g[r][c], c < 12 ? 60 : 255) << r << "," << c;
        std::array<int32_t, 64> hist{};
        hist[5] = hist[21] = 288;
        EXPECT_EQ(t.Buffer.Histogram, hist) << BitsOf(img);
    }
}

TEST(ImageResample, PartlyCoveredEdgePixelsAreWeighted)
{
    // 36 wide: cells are 1.5 columns, so every second column is shared half and half.
    TResampler t;
    const auto& g = t.Run(Grey(36, 24, [](int x, int) { return 7 * x; }));
    std::array<int32_t, 64> hist{};
    for (int c = 0; c < 24; ++c) {
        const int m = c / 2;
        const double sum = c % 2 == 0 ? 7 * (3 * m) + 0.5 * 7 * (3 * m + 1)  // column 3m, half of 3m+1
                                      : 0.5 * 7 * (3 * m + 1) + 7 * (3 * m + 2); // half of 3m+1, column 3m+2
        for (int r = 0; r < 24; ++r) EXPECT_EQ(g[r][c], static_cast<int32_t>(sum)) << c;
        hist[static_cast<size_t>(static_cast<int>(sum / 1.5) / 4)] += 24;
    }
    EXPECT_EQ(t.Buffer.Histogram, hist);
}

TEST(ImageResample, IntegralCellsCoverWholeColumns)
{
    // 960: cells of exactly 40 columns and rows; stripes 40 wide must not leak into neighbours.
    TResampler t;
    const auto& g = t.Run(Grey(960, 960, [](int x, int) { return (x / 40) * 10; }));
    EXPECT_EQ(t.Buffer.StepX, 1);
    std::array<int32_t, 64> hist{};
    for (int c = 0; c < 24; ++c) {
        for (int r = 0; r < 24; ++r) ASSERT_EQ(g[r][c], 1600 * 10 * c) << r << "," << c;
        hist[static_cast<size_t>(10 * c / 4)] += 24;
    }
    EXPECT_EQ(t.Buffer.Histogram, hist);
}

TEST(ImageResample, SteppedSamplingFromOneThousandPixels)
{
    // Value 1 everywhere: a stepped cell counts whole pixels (41 x 41 at 1000), an area cell
    // its fractional extent (41.67 x 41.63 at 1000 x 999).
    const struct {
        int width, height;
        int32_t firstCell;
    } cases[] = {{1000, 1000, 41 * 41}, {1000, 999, 1734}, {999, 1000, 1734}, {999, 999, 1732}};
    for (const auto& c : cases) {
        TResampler t;
        const auto& g = t.Run(Grey(c.width, c.height, [](int, int) { return 1; }));
        EXPECT_EQ(g[0][0], c.firstCell) << c.width << "x" << c.height;
        EXPECT_EQ(t.Buffer.Histogram, OnlyBin(0, 576)) << c.width << "x" << c.height;
    }
}

TEST(ImageResample, Steps)
{
    const struct {
        int size, step;
    } cases[] = {{24, 1}, {1103, 1}, {1104, 1}, {2159, 1}, {2160, 2}, {3240, 3}};
    for (const auto& c : cases) {
        TResampler t;
        t.Run(Grey(c.size, 24, [](int, int) { return 0; }));
        EXPECT_EQ(t.Buffer.StepX, c.step) << c.size;
        EXPECT_EQ(t.Buffer.StepY, 1) << c.size;
        t.Run(Grey(24, c.size, [](int, int) { return 0; }));
        EXPECT_EQ(t.Buffer.StepX, 1) << c.size;
        EXPECT_EQ(t.Buffer.StepY, c.step) << c.size;
    }
}

TEST(ImageResample, SteppedHistograms)
{
    TResampler t;
    // All 200 in 8 bits: every cell in bin 50.
    EXPECT_EQ(t.Run(Grey(1000, 1000, [](int, int) { return 200; }))[0][0], 41 * 41 * 200);
    EXPECT_EQ(t.Buffer.Histogram, OnlyBin(50, 576));

    // White in colour: a third of 255 is 85, bin 21, never above.
    t.Run(Colour(1080, 1080, qRgb(255, 255, 255)));
    EXPECT_TRUE(AllCells(t.Hash.Grid, 45 * 45 * 255));
    EXPECT_EQ(t.Buffer.Histogram, OnlyBin(21, 576));

    // Grey 100 in 32 bits: 100 / 3 = 33, bin 8.
    t.Run(Colour(1080, 1080, qRgb(100, 100, 100), QImage::Format_RGB32));
    EXPECT_TRUE(AllCells(t.Hash.Grid, 45 * 45 * 100));
    EXPECT_EQ(t.Buffer.Histogram, OnlyBin(8, 576));
}

TEST(ImageResample, SteppedColourSamplesLoseTheirFraction)
{
    // Green 1 is grey 0.6: each stepped sample adds nothing, the area sampler adds it up.
    TResampler t;
    EXPECT_TRUE(AllCells(t.Run(Colour(1080, 1080, qRgb(0, 1, 0))), 0));
    EXPECT_EQ(t.Buffer.Histogram, OnlyBin(0, 576));
    const auto& area = t.Run(Colour(960, 960, qRgb(0, 1, 0)));
    EXPECT_EQ(area[0][0], 960); // 1600 samples of 0.6
}

TEST(ImageResample, StepsReadOnlyEveryStepthPixel)
{
    // Even columns 100, odd 0: with step 2 only the even ones are read.
    const auto stripes = [](int x, int) { return x % 2 == 0 ? 100 : 0; };
    TResampler t;
    EXPECT_TRUE(AllCells(t.Run(Grey(2160, 1080, stripes)), 45 * 45 * 100)); // stepped
    EXPECT_EQ(t.Buffer.Histogram, OnlyBin(25, 576));
    EXPECT_TRUE(AllCells(t.Run(Grey(2160, 24, stripes)), 45 * 100)); // area, 45 samples a row
    EXPECT_EQ(t.Buffer.Histogram, OnlyBin(25, 576));
}

TEST(ImageResample, MeansAboveTheTopBinAreNotCounted)
{
    // 2184 wide, step 2: 46 samples a cell against a nominal 45.5, so white cells exceed 255.
    TResampler t;
    EXPECT_TRUE(AllCells(t.Run(Grey(2184, 24, [](int, int) { return 255; })), 46 * 255));
    EXPECT_EQ(t.Counted(), 0);
}

TEST(ImageResample, TurnsFollowTheDegrees)
{
    std::mt19937 gen(5);
    const QImage img = Grey(48, 48, [&gen](int, int) { return static_cast<int>(gen() % 256); });
    TResampler t;
    const TMatrix2D<int32_t> plain = t.Run(img, 0);
    for (int32_t degrees : {-90, 45, 360, 1}) EXPECT_EQ(t.Run(img, degrees), plain) << degrees;

    const struct {
        int32_t degrees;
        void (*turn)(TMatrix2D<int32_t>&);
    } cases[] = {{90, RotateMatrix90}, {180, RotateMatrix180}, {270, RotateMatrix270}};
    for (const auto& c : cases) {
        TMatrix2D<int32_t> expected = plain;
        c.turn(expected);
        EXPECT_EQ(t.Run(img, c.degrees), expected) << c.degrees;
    }
}

TEST(ImageResample, TurnedGridMatchesTheUprightPicture)
{
    // A picture stored turned, resampled with its degrees, gives the grid of the upright
    // picture: 90 means the stored picture is turned a quarter turn anticlockwise to be
    // upright, 270 clockwise. This holds only with the bottom row first.
    std::mt19937 gen(11);
    const auto noise = [&gen](int, int) { return static_cast<int>(gen() % 256); };
    const QImage pictures[] = {
        Grey(48, 72, noise),                               // area cells of whole pixels
        Grey(1008, 1032, noise),                           // stepped cells
        Grey(48, 72, noise).convertToFormat(QImage::Format_RGB32),
    };
    for (const QImage& stored : pictures)
        for (int32_t degrees : {90, 180, 270}) {
            TResampler t;
            const TMatrix2D<int32_t> fromStored = t.Run(stored, degrees);
            const QImage upright = stored.transformed(QTransform().rotate(-degrees));
            EXPECT_EQ(t.Run(upright, 0), fromStored) << stored.width() << "x" << stored.height() << " " << degrees;
        }
}

TEST(ImageResample, AlphaBlendTable)
{
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(AlphaBlendTable[0][v], 128) << v;
        EXPECT_EQ(AlphaBlendTable[255][v], v) << v;
    }
    EXPECT_EQ(AlphaBlendTable[128][255], 191);
    EXPECT_EQ(AlphaBlendTable[128][0], 63);
}

TEST(ImageResample, FlattenAlpha)
{
    // Grey with alpha: top half transparent turns 128, bottom half opaque keeps its values.
    const int w = 5, h = 4;
    std::vector<uint8_t> grey(w * h), alpha(w * h);
    for (int i = 0; i < w * h; ++i) {
        grey[i] = static_cast<uint8_t>(i * 11);
        alpha[i] = i < w * h / 2 ? 0 : 255;
    }
    const std::vector<uint8_t> before = grey;
    FlattenPngAlphaGray(grey.data(), w, alpha.data(), w, w, h);
    for (int i = 0; i < w * h; ++i) EXPECT_EQ(grey[i], i < w * h / 2 ? 128 : before[i]) << i;

    // RGB with alpha: opaque becomes its grey third (0..85), transparent mid grey.
    const uint8_t bgr[4][3] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 200}, {50, 100, 200}};
    const uint8_t expectedOpaque[4] = {0, 85, 20, 41}; // trunc((0.3 R + 0.6 G + 0.1 B) / 3)
    for (uint8_t a : {uint8_t(255), uint8_t(0)}) {
        std::vector<uint8_t> px(&bgr[0][0], &bgr[0][0] + 12);
        const std::vector<uint8_t> alphaRow(4, a);
        FlattenPngAlphaRgb(px.data(), 12, alphaRow.data(), 4, 4, 1);
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(px[i * 3 + k], a ? expectedOpaque[i] : 128) << i;
    }
}

// B,G,R,A pixels of any format: an alpha opaque everywhere leaves the colour as it is; grey
// pixels (whatever a transparent one holds) become one blended grey byte each, as a grey PNG
// with alpha does; colour pixels their blended grey third in all three bytes, as an RGB PNG.
TEST(ImageResample, FlattenAlphaBgra)
{
    const struct {
        const char* Label;
        std::vector<uint8_t> Bgra; // one row
        int32_t Bits;
        std::vector<uint8_t> Out; // the grey bytes, or each pixel's B = G = R
    } cases[] = {
        {"opaque colour", {0, 0, 200, 255, 50, 100, 200, 255}, 32, {}},
        {"grey, a transparent pixel holding colour", {90, 90, 90, 255, 200, 10, 30, 0, 255, 255, 255, 128}, 8,
         {90, 128, 191}},
        {"colour", {0, 0, 200, 255, 50, 100, 200, 0, 255, 255, 255, 128}, 32, {20, 128, 105}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        std::vector<uint8_t> pixels = c.Bgra;
        std::vector<uint8_t> grey;
        const auto width = int32_t(pixels.size() / 4);
        ASSERT_EQ(FlattenAlphaBgra(pixels.data(), 0, width, 1, grey), c.Bits);
        if (c.Out.empty()) {
            EXPECT_EQ(pixels, c.Bgra);
        } else if (c.Bits == 8) {
            EXPECT_EQ(grey, c.Out);
        } else {
            for (int32_t x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) EXPECT_EQ(pixels[size_t(4 * x + k)], c.Out[size_t(x)]) << x;
        }
    }
}

} // namespace

// Fed one row at a time, top row first, the grid and the histogram are bit for bit those of
// the whole picture, for sides that split unevenly into bands and steps, in colour, in grey
// and turned; sides under 1000 are not read stepped, so not row by row either.
TEST(ImageResample, RowsFedOneAtATimeGiveTheWholePicturesGrid)
{
    const struct {
        int Width, Height, Bits, Degrees;
    } cases[] = {{1000, 1000, 24, 0}, {3240, 2160, 24, 0}, {2160, 3241, 24, 90}, {2161, 1103, 8, 180},
                 {1999, 3241, 32, 270}, {1080, 2200, 24, 0}};
    uint32_t noise = 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << ", " << c.Bits << " bits");
        const int bytes = c.Bits / 8;
        const QImage::Format format = c.Bits == 8    ? QImage::Format_Grayscale8
                                      : c.Bits == 24 ? QImage::Format_BGR888
                                                     : QImage::Format_RGB32;
        QImage picture(c.Width, c.Height, format);
        // Noise over a slope: grey levels with every fraction, sums large enough to round.
        for (int y = 0; y < c.Height; ++y) {
            uchar* row = picture.scanLine(y);
            for (int x = 0; x < c.Width * bytes; ++x) {
                noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
                row[x] = uchar((x / bytes + y) / 16 + noise % 64);
            }
        }
        TResampler whole;
        whole.Run(picture, c.Degrees);

        TImageHash hash;
        TImageBuffer buffer;
        buffer.Owner = &hash;
        ASSERT_TRUE(TGridRows::Fits(c.Width, c.Height));
        ASSERT_FALSE(buffer.SetPixels(nullptr, 0, c.Bits, c.Width, c.Height, 0, nullptr));
        TGridRows rows(buffer);
        for (int y = 0; y < c.Height; ++y) std::memcpy(rows.Row(y), picture.constScanLine(y), size_t(c.Width * bytes));
        rows.Finish(c.Degrees);
        for (int r = 0; r < 24; ++r)
            for (int k = 0; k < 24; ++k) ASSERT_EQ(hash.Grid[r][k], whole.Hash.Grid[r][k]) << r << ", " << k;
        EXPECT_EQ(buffer.Histogram, whole.Buffer.Histogram);
    }
    EXPECT_FALSE(TGridRows::Fits(999, 4000));
    EXPECT_FALSE(TGridRows::Fits(4000, 999));
}
