// Frame signatures of frame images built in the test.
#include "audiovideo/AVcodec.h"
#include "audiovideo/Videohash.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

// A grey picture, rows top first.
struct TGrey {
    // Pixels holds W * H bytes with no padding between rows, so pixel (5, 2) of a picture 320 wide
    // is byte 2 * 320 + 5 = 645. At does not check its arguments.
    int W = 0, H = 0;
    std::vector<uint8_t> Pixels;
    uint8_t& At(int x, int y) { return Pixels[size_t(y) * W + x]; }
    uint8_t At(int x, int y) const { return Pixels[size_t(y) * W + x]; }
};

// Calls value once for each pixel, left to right and top row first. The callbacks return grey
// levels from 0 to 255.
TGrey Make(int w, int h, const std::function<uint8_t(int, int)>& value)
{
    TGrey g{w, h, std::vector<uint8_t>(size_t(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) g.At(x, y) = value(x, y);
    return g;
}

// A smooth seeded pattern that never reaches black.
TGrey Pattern(uint32_t seed, int w = 320, int h = 180)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> freq(0.5, 3.0), phase(0, 2 * M_PI), amp(0.3, 1.0);
    struct TWave {
        double Fx, Fy, P, A;
    };
    std::vector<TWave> waves;
    // A braced list is evaluated left to right, so the four draws always come in the same order.
    // Changing the order, the ranges or the number of waves changes every pattern, and with it the
    // golden signature tested below.
    for (int i = 0; i < 4; ++i) waves.push_back({freq(rng), freq(rng), phase(rng), amp(rng)});
    return Make(w, h, [&](int x, int y) {
        // Positions are fractions of the width and height, so a frequency counts cycles across the
        // whole picture and a seed describes the same image at another size.
        const double u = double(x) / w, v = double(y) / h;
        double s = 0, norm = 0;
        for (const TWave& wave : waves) {
            s += wave.A * std::cos(2 * M_PI * (wave.Fx * u + wave.Fy * v) + wave.P);
            norm += wave.A;
        }
        // The sum of the waves never exceeds norm in size, so the grey stays between 28 and 228.
        // That keeps the pattern clear of the black that the box search trims away.
        return uint8_t(std::lround(128 + 100 * s / norm));
    });
}

// The picture as a bottom-up BMP file image of 8 (with a grey palette) or 24 bits a pixel.
std::vector<uint8_t> Bmp(const TGrey& g, int bits = 24)
{
    // BMP rows are padded to a multiple of 4 bytes: 21 pixels of 24 bits take 63 bytes and are
    // stored in 64. The pixels start after 54 bytes of headers, plus 256 palette entries of 4
    // bytes for 8-bit images, which makes 1078.
    const int bpp = bits / 8, stride = (g.W * bpp + 3) & ~3, offset = 54 + (bits == 8 ? 1024 : 0);
    std::vector<uint8_t> out(size_t(offset) + size_t(stride) * g.H);
    // Writes the low bytes of v in little-endian order, as the BMP headers require, whatever the
    // byte order of the machine.
    const auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put(2, uint32_t(out.size()), 4);
    put(10, uint32_t(offset), 4);
    put(14, 40, 4);
    put(18, uint32_t(g.W), 4);
    // A positive height means that the rows are stored bottom line first. Tests below overwrite
    // these four bytes to make a false header.
    put(22, uint32_t(g.H), 4);
    put(26, 1, 2);
    put(28, uint32_t(bits), 2);
    put(34, uint32_t(stride * g.H), 4);
    // Entry i is the grey (i, i, i), so in an 8-bit image the pixel byte is both the palette index
    // and the grey level.
    for (int i = 0; bits == 8 && i < 256; ++i) put(54 + size_t(i) * 4, uint32_t(i * 0x010101), 4);
    // Row 0 of the picture goes to the last stored row, H - 1. With 24 bits the same grey fills
    // all three colour bytes.
    for (int y = 0; y < g.H; ++y)
        for (int x = 0; x < g.W; ++x)
            for (int c = 0; c < bpp; ++c) out[size_t(offset) + size_t(g.H - 1 - y) * stride + size_t(x) * bpp + c] = g.At(x, y);
    return out;
}

// Runs one picture through the hashing at time 0 in window 0 and returns the result, whether it
// was accepted or not. The windows live only as long as this call, so a caller that adds frames
// itself must first call BeginFrameHashing with windows of its own.
TFrameResult Hash(TFrameHashing& hashing, const TGrey& g, int bits = 24, uint8_t flags = 0)
{
    const std::vector<uint8_t> image = Bmp(g, bits);
    TFrameResult result;
    TFrameWindow windows[2];
    hashing.BeginFrameHashing(windows, 1000);
    hashing.AddFrameHash(image.data(), image.size(), 0, 0, flags, result);
    return result;
}

// Counts the bits in which two signatures differ: 1010 and 0110 differ in 1100, a distance of 2.
int Distance(uint32_t a, uint32_t b) { return std::popcount(a ^ b); }

TEST(Videohash, ContentBoxTrimmingAndRejection)
{
    TFrameHashing hashing;
    const TGrey content = Pattern(1);
    const struct {
        const char* Name;
        TGrey Frame;
        // The right and bottom edges are inclusive. Picture rows 50 to 89 of 180 become stored
        // rows 179 - 89 = 90 to 179 - 50 = 129. A direction in which no content was found keeps an
        // inverted pair, the size first and 0 last, as in the black frame.
        TContentBox Box; // in stored rows: row 0 is the bottom line
        int32_t Status;
    } cases[] = {
        {"whole frame", content, {0, 0, 319, 179}, 1},
        {"all black", Make(320, 180, [](int, int) { return 0; }), {320, 180, 0, 0}, 2},
        {"letter-boxed",
         Make(320, 240, [&](int x, int y) { return y < 30 || y >= 210 ? 0 : content.At(x, y - 30); }),
         {0, 30, 319, 209},
         1},
        {"pillar-boxed",
         Make(440, 180, [&](int x, int y) { return x < 60 || x >= 380 ? 0 : content.At(x - 60, y); }),
         {60, 0, 379, 179},
         1},
        // A bar that crosses no probe row or column is not seen.
        {"corner bar", Make(320, 180, [&](int x, int y) { return x < 100 && y >= 160 ? 0 : content.At(x, y); }),
         {0, 0, 319, 179},
         1},
        {"content narrower than a quarter",
         Make(320, 180, [&](int x, int y) { return x >= 140 && x < 200 ? content.At(x, y) : 0; }),
         {140, 180, 199, 0},
         2},
        {"content lower than a quarter",
         Make(320, 180, [&](int x, int y) { return y >= 50 && y < 90 ? content.At(x, y) : 0; }),
         {0, 90, 319, 129},
         2},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> image = Bmp(c.Frame);
        TFrameImage frame;
        // An ASSERT ends the test here, because the box search needs a registered frame.
        ASSERT_TRUE(frame.Register(image.data(), image.size())) << c.Name;
        const TContentBox box = hashing.Calculator->FindContentBox(frame);
        EXPECT_EQ(box.left, c.Box.left) << c.Name;
        EXPECT_EQ(box.top, c.Box.top) << c.Name;
        EXPECT_EQ(box.right, c.Box.right) << c.Name;
        EXPECT_EQ(box.bottom, c.Box.bottom) << c.Name;
        // Status 1 is a frame that got a usable signature, 2 a rejected one. The narrow content is
        // 60 columns wide where a quarter is 80, and the low one 40 rows where a quarter is 45.
        EXPECT_EQ(Hash(hashing, c.Frame).status, c.Status) << c.Name;
    }
}

// Trimmed to 17 pixels a side, each block is one pixel and the last column and row are never summed.
TEST(Videohash, BlocksFollowTheirFormulas)
{
    // The value 200 marks column 18 and picture row 2, which is stored row 18. Everything else is
    // between 1 and 7, so a sum that touched the excluded edge would stand out at once.
    TFrameHashing hashing;
    // 21 x 21: the box 0..20 loses 2 a side, leaving 2..18.
    const TGrey frame = Make(21, 21, [](int x, int y) { return uint8_t(x == 18 || y == 2 ? 200 : 1 + (x + y) % 7); });
    Hash(hashing, frame);
    // The block sums stay in the calculator after Hash returns and belong to the last frame
    // hashed, so Hash has to come first.
    const TMatrix2D<int32_t>& sums = hashing.Calculator->BlockSums;
    for (int m = 0; m < 16; ++m)
        for (int t = 0; t < 16; ++t) {
            // Block (m, t) is pixel (2 + floor(t * 1.0625), stored row 2 + floor(m * 1.0625)).
            const int x = 2 + int(t * 1.0625), storedRow = 2 + int(m * 1.0625);
            // The sums are in stored rows and At counts from the top, hence 20 - storedRow. The
            // last index gives 2 + floor(15.9375) = 17, one short of the marked edge.
            ASSERT_EQ(sums[m][t], frame.At(x, 20 - storedRow)) << m << " " << t;
        }
}

TEST(Videohash, FlatFrames)
{
    TFrameHashing hashing;
    const struct {
        const char* Name;
        TGrey Frame;
        TContentBox Box;
        // Size matters as well as contrast. The stripes count as flat when the box is only two
        // rows high, while even grey does not when the box runs from 10 to 29, a difference of 19.
        bool Flat;
    } cases[] = {
        {"even grey", Make(200, 100, [](int, int) { return 120; }), {10, 10, 190, 90}, true},
        {"gentle slope", Make(200, 100, [](int x, int) { return uint8_t(100 + x / 10); }), {10, 10, 190, 90}, true},
        {"stripes", Make(200, 100, [](int x, int) { return uint8_t(x % 40 < 20 ? 20 : 230); }), {10, 10, 190, 90}, false},
        {"two rows high", Make(200, 100, [](int x, int) { return uint8_t(x % 40 < 20 ? 20 : 230); }), {10, 10, 190, 12}, true},
        {"narrower than 20", Make(200, 100, [](int, int) { return 120; }), {10, 10, 29, 90}, false},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> image = Bmp(c.Frame);
        TFrameImage frame;
        ASSERT_TRUE(frame.Register(image.data(), image.size()));
        EXPECT_EQ(hashing.Calculator->IsFlatFrame(frame, c.Box), c.Flat) << c.Name;
    }
    // The flag asks for the test; the answer changes nothing else.
    const TGrey pattern = Pattern(3);
    // The two calls differ only in the last argument, the flag that asks for the flatness test.
    const TFrameResult plain = Hash(hashing, pattern), tested = Hash(hashing, pattern, 24, 1);
    EXPECT_EQ(plain.signature, tested.signature);
    EXPECT_EQ(plain.flat, 0);
    EXPECT_EQ(Hash(hashing, Make(320, 180, [](int, int) { return 90; }), 24, 1).flat, 1);
}

TEST(Videohash, SignaturesKeptOnlyWhenUsable)
{
    const struct {
        uint32_t Signature;
        // Signatures with 2, 29 and 30 bits set pass, and those with 0, 1, 31 or 32 fail.
        // 0xFEFEFEFE is refused although its 28 bits lie within that span.
        bool Usable;
    } cases[] = {{0, false}, {1, false}, {3, true}, {0xFEFEFEFE, false}, {0xFEFEFEFF, true},
                 {0x3FFFFFFF, true}, {0x7FFFFFFF, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) EXPECT_EQ(IsUsableFrameSignature(c.Signature), c.Usable) << std::hex << c.Signature;

    TFrameHashing hashing;
    TFrameWindow windows[2];
    hashing.BeginFrameHashing(windows, 5000);
    const std::vector<uint8_t> first = Bmp(Pattern(1)), second = Bmp(Pattern(2));
    const std::vector<uint8_t> even = Bmp(Make(320, 180, [](int, int) { return 90; }));
    TFrameResult r1, r2, r3, r4;
    // The return value tells whether the window already held a signature for that time, not
    // whether the frame was accepted: it is false here although the status is 1.
    EXPECT_FALSE(hashing.AddFrameHash(first.data(), first.size(), 40, 1, 0, r1));
    EXPECT_EQ(r1.status, 1);
    // The same time again keeps the first signature.
    EXPECT_TRUE(hashing.AddFrameHash(second.data(), second.size(), 40, 1, 0, r2));
    // The fourth argument chose window 1, which now maps time 40 to the first frame's signature.
    // The second frame left no trace.
    EXPECT_EQ(windows[1], (TFrameWindow{{40, r1.signature}}));
    // An even frame has no bit set: rejected and not stored.
    EXPECT_FALSE(hashing.AddFrameHash(even.data(), even.size(), 80, 0, 0, r3));
    EXPECT_EQ(r3.status, 2);
    EXPECT_TRUE(windows[0].empty());
    // Headers whose rows do not fit are refused before any pixel is read.
    std::vector<uint8_t> lying = first;
    // The low byte of the height goes from 180 to 255. At 960 bytes a row that would need 244800
    // bytes, and the image has 172800.
    lying[22] = 0xFF; // a taller picture than the bytes hold
    EXPECT_FALSE(hashing.AddFrameHash(lying.data(), lying.size(), 120, 0, 0, r4));
    EXPECT_EQ(r4.status, 2);
    std::vector<uint8_t> flat = first;
    std::fill(flat.begin() + 22, flat.begin() + 26, 0); // no rows at all
    TFrameResult r5;
    EXPECT_FALSE(hashing.AddFrameHash(flat.data(), flat.size(), 160, 0, 0, r5));
    // Forty bytes are fewer than the 54 of the headers, so even the header fields cannot all be
    // read.
    EXPECT_FALSE(hashing.AddFrameHash(first.data(), 40, 160, 0, 0, r5));
    // Neither the even frame nor the three malformed images, all sent to window 0, may leave an
    // entry.
    EXPECT_TRUE(windows[0].empty());
}

// The signature of the calculator's own block sums, by plain double-precision arithmetic; `sure`
// marks the bits whose coefficient is clear of its block's mean.
uint32_t DoubleSignature(const TMatrix2D<int32_t>& blocks, uint32_t& sure)
{
    // c is the orthonormal DCT-II basis for 16 points, and out[u][v] the two-dimensional transform
    // of the blocks, with u the vertical and v the horizontal frequency. The direct sum takes
    // 65536 steps, which is acceptable for a single check.
    double c[16][16], out[16][16];
    for (int u = 0; u < 16; ++u)
        for (int x = 0; x < 16; ++x) c[u][x] = (u == 0 ? std::sqrt(1.0 / 16) : std::sqrt(2.0 / 16)) * std::cos(M_PI * u * (2 * x + 1) / 32);
    for (int u = 0; u < 16; ++u)
        for (int v = 0; v < 16; ++v) {
            double s = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) s += c[u][y] * blocks[y][x] * c[v][x];
            out[u][v] = s;
        }
    // The constant term is cleared before the means are taken, otherwise the overall brightness
    // would dominate the mean of the first block.
    out[0][0] = 0;
    // Entry n gives the coefficient (u, v) behind bit n, so bit 3 is (1, 0). The order is part of
    // the signature: swapping two entries gives another word for the same picture.
    const int map[32][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3},
                            {3, 0}, {3, 1}, {3, 2}, {3, 3}, {0, 4}, {1, 4}, {4, 0}, {4, 1}, {0, 5}, {1, 5}, {5, 0},
                            {5, 1}, {2, 4}, {4, 2}, {2, 5}, {5, 2}, {4, 3}, {3, 4}, {5, 3}, {3, 5}, {4, 4}};
    uint32_t signature = 0;
    sure = 0;
    for (int bit = 0; bit < 32; ++bit) {
        // Rounds down to the 4 x 4 block holding the coefficient: (5, 1) is compared with the mean
        // of rows 4 to 7 and columns 0 to 3.
        const int u = map[bit][0], v = map[bit][1], bu = u / 4 * 4, bv = v / 4 * 4;
        double mean = 0;
        for (int i = bu; i < bu + 4; ++i)
            for (int j = bv; j < bv + 4; ++j) mean += out[i][j] / 16;
        if (out[u][v] > mean) signature |= 1u << bit;
        // The margin grows with the mean, and the added 1 keeps it above zero when the mean is
        // near 0. For a mean of 50 a coefficient must be more than 0.051 away to be sure.
        if (std::abs(out[u][v] - mean) > 1e-3 * (std::abs(mean) + 1)) sure |= 1u << bit;
    }
    return signature;
}

TEST(Videohash, GoldenSignatureAgreesWithADoubleEvaluation)
{
    TFrameHashing hashing;
    const TFrameResult result = Hash(hashing, Pattern(1));
    ASSERT_EQ(result.status, 1);
    // This pins the exact word, so a change to the pattern, the trimming, the block sums or the
    // transform can show up here.
    EXPECT_EQ(result.signature, 0x958BF394u);
    uint32_t sure = 0;
    // Starting from the calculator's own sums checks the transform and the bit order, but not the
    // trimming or the summing. It has to run before the next Hash replaces those sums.
    const uint32_t expected = DoubleSignature(hashing.Calculator->BlockSums, sure);
    // Near the mean, rounding can tip a bit either way, so only the sure bits are compared.
    EXPECT_EQ(result.signature & sure, expected & sure);
    // An 8-bit frame image of the same picture gives the same word.
    EXPECT_EQ(Hash(hashing, Pattern(1), 8).signature, result.signature);
    // Rows count in stored order: upside down, odd vertical frequencies turn over.
    const TGrey upright = Pattern(1);
    const TGrey flipped = Make(320, 180, [&](int x, int y) { return upright.At(x, 179 - y); });
    const uint32_t odd = 0b1111000 | 0b1111 << 11 | 1u << 16 | 1u << 18 | 1u << 20 | 1u << 22 | 1u << 29 | 1u << 30;
    EXPECT_NE(Hash(hashing, flipped).signature & odd, result.signature & odd);
}

// The picture at a scale, by box averaging or pixel repetition.
TGrey Scaled(const TGrey& g, int w, int h)
{
    return Make(w, h, [&](int x, int y) {
        // Each target pixel covers a box of source pixels. Halving 320 to 160, pixel 5 averages
        // columns 10 and 11. Doubling to 640, pixels 4 and 5 both take column 2. The max keeps at
        // least one pixel in the box, without which the division below would be by zero.
        const int x0 = x * g.W / w, x1 = std::max(x0 + 1, (x + 1) * g.W / w);
        const int y0 = y * g.H / h, y1 = std::max(y0 + 1, (y + 1) * g.H / h);
        int sum = 0;
        for (int yy = y0; yy < y1; ++yy)
            for (int xx = x0; xx < x1; ++xx) sum += g.At(xx, yy);
        return uint8_t(sum / ((x1 - x0) * (y1 - y0)));
    });
}

// The picture's luma through a system encoder and back.
TGrey Reencoded(const TGrey& g, AVCodecID id, AVPixelFormat fmt)
{
    // The calls through Av below need the libraries loaded first. The function returns a value,
    // and gtest's ASSERT forms need a void one, so the checks are EXPECT ones and a failed step
    // does not stop it.
    EXPECT_FALSE(LoadAVcodecDlls(AvLibraries()));
    AVFrame* frame = Av.av_frame_alloc();
    frame->width = g.W;
    frame->height = g.H;
    frame->format = fmt;
    // An alignment of 1 packs the planes without padding. The vector owns the memory and the frame
    // only points into it, so it must live until encoding is over.
    std::vector<uint8_t> planes(size_t(Av.av_image_get_buffer_size(fmt, g.W, g.H, 1)));
    Av.av_image_fill_arrays(frame->data, frame->linesize, planes.data(), fmt, g.W, g.H, 1);
    for (int y = 0; y < g.H; ++y) std::memcpy(frame->data[0] + y * frame->linesize[0], &g.Pixels[size_t(y) * g.W], size_t(g.W));
    // Both colour planes are half size each way, as in 4:2:0, and 128 is their neutral value, so
    // the picture stays grey.
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < g.H / 2; ++y) std::memset(frame->data[p] + y * frame->linesize[p], 128, size_t(g.W / 2));
    const AVCodec* encoder = Av.avcodec_find_encoder(id);
    AVCodecContext* enc = Av.avcodec_alloc_context3(encoder);
    enc->width = g.W;
    enc->height = g.H;
    enc->pix_fmt = fmt;
    enc->time_base = {1, 25};
    enc->bit_rate = 400000;
    AVPacket* packet = Av.av_packet_alloc();
    EXPECT_GE(Av.avcodec_open2(enc, encoder, nullptr), 0);
    EXPECT_GE(Av.avcodec_send_frame(enc, frame), 0);
    // A null frame tells the encoder that no more input is coming. An encoder that holds frames
    // back would otherwise have no packet to give yet. The null packet does the same for the
    // decoder below.
    EXPECT_GE(Av.avcodec_send_frame(enc, nullptr), 0);
    EXPECT_GE(Av.avcodec_receive_packet(enc, packet), 0);
    const AVCodec* decoder = Av.avcodec_find_decoder(id);
    AVCodecContext* dec = Av.avcodec_alloc_context3(decoder);
    EXPECT_GE(Av.avcodec_open2(dec, decoder, nullptr), 0);
    EXPECT_GE(Av.avcodec_send_packet(dec, packet), 0);
    EXPECT_GE(Av.avcodec_send_packet(dec, nullptr), 0);
    AVFrame* decoded = Av.av_frame_alloc();
    EXPECT_GE(Av.avcodec_receive_frame(dec, decoded), 0);
    // A decoder may pad its rows, so they are stepped by linesize and not by the width. The pixels
    // are copied out here, before the frame that holds them is freed.
    TGrey out = Make(g.W, g.H, [&](int x, int y) { return decoded->data[0][y * decoded->linesize[0] + x]; });
    Av.av_frame_free(&decoded);
    Av.avcodec_free_context(&dec);
    Av.av_packet_free(&packet);
    Av.avcodec_free_context(&enc);
    Av.av_frame_free(&frame);
    return out;
}

TEST(Videohash, OneFrameInOtherFormsStaysClose)
{
    TFrameHashing hashing;
    const TGrey original = Pattern(1);
    const uint32_t word = Hash(hashing, original).signature;
    const struct {
        const char* Name;
        TGrey Frame;
    } forms[] = {
        {"letter-boxed", Make(320, 240, [&](int x, int y) { return y < 30 || y >= 210 ? 0 : original.At(x, y - 30); })},
        {"pillar-boxed", Make(440, 180, [&](int x, int y) { return x < 60 || x >= 380 ? 0 : original.At(x - 60, y); })},
        {"halved", Scaled(original, 160, 90)},
        {"doubled", Scaled(original, 640, 360)},
        {"MJPEG", Reencoded(original, AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P)},
        {"MPEG-4 Part 2", Reencoded(original, AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P)},
    };
    for (const auto& f : forms) {
        const TFrameResult r = Hash(hashing, f.Frame);
        EXPECT_EQ(r.status, 1) << f.Name;
        // Up to 6 of the 32 bits may differ between forms of one picture, while the 20 other
        // patterns below must differ in at least 8. The gap between the two limits is what lets a
        // threshold tell them apart.
        EXPECT_LE(Distance(r.signature, word), 6) << f.Name << " " << std::hex << r.signature << " " << word;
    }
    for (uint32_t seed = 2; seed <= 21; ++seed)
        EXPECT_GT(Distance(Hash(hashing, Pattern(seed)).signature, word), 7) << seed;
}

} // namespace
