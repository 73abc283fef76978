// The codec object on pictures that libavcodec's own encoders make in the test.
#include "audiovideo/AVcodec.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "image/Imagehash.h"
#include "metadata/MediaInfo.h"
#include "AVcodecFixtures.h"
#include "support/AvEncode.h"
#include "support/LogReader.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using avencode::Encode;
using avencode::TEncoded;

// Fixture for the picture tests: a picture is encoded in memory, written under Dir, and its path
// handed to a TAVcodec. The libraries are loaded before each test, so a test body may call the
// encoders straight away.
class AVcodecImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings::SetDefaultSettings(true); // the size guards read the defaults
        // LoadAVcodecDlls returns true on failure. A fatal failure in SetUp keeps the test body
        // from running, so no test goes on without the libraries.
        ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    }

    // Stores the bytes as they are and returns the path. The QFile closes, and so flushes, when it
    // goes out of scope at the return, before the caller hands the path to the codec.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile file(Dir.File(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    // Keeps the encoded file and drops the source pixels; a test that compares pixels calls Encode
    // itself and holds on to both.
    QString Picture(const QString& name, AVCodecID id, AVPixelFormat fmt, int w, int h)
    {
        return Write(name, Encode(id, fmt, w, h).File);
    }

    TTestDir Dir;
};

// A grid made straight from grey pixels (rows top first), bottom row handed first.
// The grid of rows top first, no padding: B,G,R pixels, or grey ones (bytes 1) handed on as
// colour, as every picture route hands its rows.
TMatrix2D<int32_t> ReferenceGrid(const std::vector<uint8_t>& pixels, int bytes, int w, int h, const TMediaInfo& info)
{
    std::vector<uint8_t> bgr = pixels;
    // A grey value is repeated for blue, green and red, so 7 becomes 7, 7, 7 and the rest of the
    // function deals with three bytes a pixel.
    if (bytes == 1) {
        bgr.clear();
        for (const uint8_t value : pixels) bgr.insert(bgr.end(), 3, value);
    }
    TImageHash hash;
    TImageBuffer buffer;
    // The grid is read back from hash, not from buffer, so the owner must be set before the
    // resampling.
    buffer.Owner = &hash;
    // The pointer is to the last row and the stride is negative, so stepping by it climbs to the
    // top row. For 61 x 45 the start is byte 44 * 61 * 3 = 8052 and each step goes back 183 bytes.
    // SetPixels returns false on success.
    EXPECT_FALSE(buffer.SetPixels(bgr.data() + size_t(h - 1) * w * 3, -w * 3, 24, w, h, 0, &info));
    ResampleToGrid(buffer, 0);
    return hash.Grid;
}

// Compares 24 x 24 cells for exact equality and stops at the first difference; both grids must
// have at least that size.
bool SameGrid(const TMatrix2D<int32_t>& a, const TMatrix2D<int32_t>& b)
{
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c)
            if (a[r][c] != b[r][c]) return false;
    return true;
}

TEST(AVcodecBits, BitsPerPixelOfPixelFormats)
{
    // This is a plain TEST, so the fixture's SetUp does not run and the libraries have to be
    // loaded here.
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const struct {
        // Plain integers rather than FFmpeg's enums, so that the table can hold values outside
        // them, such as -1 and 100000. Those give 0 bits for PNG, while MJPEG gives 24 whatever
        // the format. YUV420P gives 12: 8 bits of luma plus two chroma planes at a quarter of the
        // resolution, 2 bits each.
        int32_t Codec, Format, Bits;
    } cases[] = {
        {AV_CODEC_ID_MJPEG, AV_PIX_FMT_GRAY8, 24}, {AV_CODEC_ID_MJPEG, -1, 24},
        {AV_CODEC_ID_PNG, -1, 0},                  {AV_CODEC_ID_NONE, AV_PIX_FMT_BGR24, 24},
        {AV_CODEC_ID_PNG, AV_PIX_FMT_NB, 0},       {AV_CODEC_ID_PNG, 100000, 0},
        {AV_CODEC_ID_PNG, AV_PIX_FMT_YUV420P, 12}, {AV_CODEC_ID_PNG, AV_PIX_FMT_YUYV422, 16},
        {AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, 24},   {AV_CODEC_ID_PNG, AV_PIX_FMT_GRAY8, 8},
        {AV_CODEC_ID_PNG, AV_PIX_FMT_MONOWHITE, 1}, {AV_CODEC_ID_PNG, AV_PIX_FMT_MONOBLACK, 1},
        {AV_CODEC_ID_PNG, AV_PIX_FMT_PAL8, 8},     {AV_CODEC_ID_PNG, AV_PIX_FMT_BGRA, 32},
        {AV_CODEC_ID_PNG, AV_PIX_FMT_RGBA64LE, 64}, {AV_CODEC_ID_PNG, AV_PIX_FMT_VAAPI, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(BitsPerPixelOfPixFmt(c.Codec, c.Format), c.Bits) << c.Codec << " " << c.Format;
}

TEST_F(AVcodecImage, NoCodecObjectWithoutTheLibraries)
{
    static const TAvLibrary kMissing[] = {{"libnothing:", "libsorvane-absent.so.0", "nothing_version", {}}};
    // Two ways to be without libraries: unloaded on purpose, then a load that fails. The second
    // round starts with the real libraries loaded, so it also shows that a failed load does not
    // leave the earlier ones in use.
    for (bool unload : {true, false}) {
        if (unload)
            UnloadAVcodec();
        else
            EXPECT_TRUE(LoadAVcodecDlls(kMissing));
        try {
            TAVcodec codec(true, nullptr, nullptr);
            // Reached when the constructor did not throw; without this line the test would pass
            // silently in that case.
            ADD_FAILURE() << "constructed";
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Message, QStringLiteral("AVcodec: Error with Dlls!"));
            EXPECT_EQ(e.Function, QStringLiteral("TAVcodec"));
            EXPECT_EQ(e.Level, llError);
            EXPECT_TRUE(e.Detail.isEmpty());
        }
        // Brings the real libraries back, both for the next round and for tests that run later in
        // the same process.
        ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
        EXPECT_NO_THROW(TAVcodec(true, nullptr, nullptr));
    }
}

// One codec object reads every picture in turn: nothing of one call is left for the next.
TEST_F(AVcodecImage, InformationOnlyFillsTheProperties)
{
    // The shorter sides go down to 24 in the PBM, which is accepted; the failure test below has 23
    // refused.
    const struct {
        const char* Name;
        AVCodecID Codec;
        AVPixelFormat Format;
        int W, H;
        uint32_t Bits;
    } cases[] = {
        {"a.png", AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, 40, 30, 24},
        {"b.png", AV_CODEC_ID_PNG, AV_PIX_FMT_GRAY8, 30, 41, 8},
        {"c.jpg", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, 64, 48, 24},
        {"d.tga", AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24, 33, 25, 24},
        {"e.pcx", AV_CODEC_ID_PCX, AV_PIX_FMT_RGB24, 50, 26, 24},
        {"f.sgi", AV_CODEC_ID_SGI, AV_PIX_FMT_RGB24, 27, 60, 24},
        {"g.pbm", AV_CODEC_ID_PBM, AV_PIX_FMT_MONOWHITE, 48, 24, 1},
        {"h.bmp", AV_CODEC_ID_BMP, AV_PIX_FMT_BGR24, 25, 25, 24},
    };
    TAVcodec codec(true, nullptr, nullptr);
    for (const auto& c : cases) {
        const QString path = Picture(QString::fromLatin1(c.Name), c.Codec, c.Format, c.W, c.H);
        // A fresh object for each picture, so a value left over from the previous one can come
        // from the codec object alone.
        TMediaInfo info;
        // With hash 0 and no picture to fill, the call delivers just the properties, and the codec
        // needs no image buffer.
        EXPECT_EQ(codec.ProcessImage(path, QStringLiteral("item"), false, 0, &info, nullptr), 0) << c.Name;
        EXPECT_EQ(info.Width, uint32_t(c.W)) << c.Name;
        EXPECT_EQ(info.Height, uint32_t(c.H)) << c.Name;
        // The depth follows the stored format, 8 for the grey PNG and 1 for the PBM, but the JPEG
        // counts as 24 although YUVJ420P takes 12 bits a pixel.
        EXPECT_EQ(info.BitDepth, c.Bits) << c.Name;
        EXPECT_EQ(info.Rotation, 1) << c.Name;
        EXPECT_EQ(info.Present, 0u) << c.Name;
    }
}

// Grey or colour, the picture reaches the buffer as B,G,R rows: its grid is the one any other
// route makes of the same pixels.
TEST_F(AVcodecImage, SignatureModeHandsColourRowsToTheBuffer)
{
    // A row is 61 * 3 = 183 bytes, which a BMP fills up to 184; a wrong stride would shift the
    // rows and change the grid.
    const int w = 61, h = 45; // rows padded in the BMP
    const struct {
        const char* Name;
        AVCodecID Codec;
        AVPixelFormat Format;
        // Bytes for each pixel in the encoder's source pixels, which tells ReferenceGrid whether
        // to widen grey to colour.
        int Bytes;
    } cases[] = {
        {"grey.png", AV_CODEC_ID_PNG, AV_PIX_FMT_GRAY8, 1},
        {"colour.tga", AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TEncoded picture = Encode(c.Codec, c.Format, w, h);
        const QString path = Write(QString::fromLatin1(c.Name), picture.File);
        TImageHash hash;
        TImageBuffer buffer;
        buffer.Owner = &hash;
        TAVcodec codec(true, nullptr, &buffer);
        TMediaInfo info;
        // Hash 1 sends the decoded picture to the buffer given to the constructor, and the grid
        // arrives in the hash that owns that buffer.
        ASSERT_EQ(codec.ProcessImage(path, QStringLiteral("item"), false, 1, &info, nullptr), 0);
        EXPECT_EQ(buffer.BitsPerPixel, 24);
        EXPECT_EQ(buffer.Width, w);
        EXPECT_EQ(buffer.Height, h);
        // The reference is built with the info that the call above has just filled, so both grids
        // rest on the same properties.
        EXPECT_TRUE(SameGrid(hash.Grid, ReferenceGrid(picture.Pixels, c.Bytes, w, h, info)));
    }
}

TEST_F(AVcodecImage, PictureModeGivesABgrBmp)
{
    const int w = 25, h = 31; // 75 bytes a row, stored as 76
    const TEncoded rgb = Encode(AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, w, h);
    const QString path = Write(QStringLiteral("rgb.png"), rgb.File);
    TAVcodec codec(true, nullptr, nullptr);
    TDecodedPicture picture;
    // The properties pointer may be null when a picture is asked for.
    ASSERT_EQ(codec.ProcessImage(path, QStringLiteral("item"), false, 0, nullptr, &picture), 0);
    EXPECT_EQ(picture.Width, w);
    EXPECT_EQ(picture.Height, h);
    EXPECT_EQ(picture.BytesPerPixel, 3);
    // A BMP has a file header of 14 bytes and an information header of 40; the size must be known
    // before the header fields below are read.
    ASSERT_GE(picture.Size, 54);
    const uint8_t* bmp = picture.Image.get();
    ASSERT_EQ(bmp[0], 'B');
    ASSERT_EQ(bmp[1], 'M');
    uint32_t offset, dataSize;
    // The start of the pixels is at byte 10 and their total size at byte 34. Neither is a multiple
    // of four, hence memcpy instead of a cast pointer.
    std::memcpy(&offset, bmp + 10, 4);
    std::memcpy(&dataSize, bmp + 34, 4);
    EXPECT_EQ(bmp[28], 24);
    // The stride is worked out from the header: 31 rows of 76 bytes are 2356, and 2356 / 31 gives
    // 76 back.
    const uint32_t stride = dataSize / h;
    EXPECT_EQ(stride, 76u);
    // Checked before any pixel is read, so that the pointers in the loop stay inside the image.
    ASSERT_LE(offset + stride * h, uint32_t(picture.Size));
    // Bottom row first, blue byte first.
    for (int y : {0, h - 1})
        for (int x : {0, 7, w - 1}) {
            // Row 0 of the source is the last one stored, at 30 * 76 = 2280 bytes past the offset,
            // and x = 7 adds 21.
            const uint8_t* stored = bmp + offset + size_t(h - 1 - y) * stride + size_t(x) * 3;
            // The source rows run from the top and have no padding, so the index uses the bare
            // width of 25 pixels.
            const uint8_t* source = &rgb.Pixels[(size_t(y) * w + x) * 3];
            EXPECT_EQ(stored[0], source[2]) << x << "," << y;
            EXPECT_EQ(stored[1], source[1]) << x << "," << y;
            EXPECT_EQ(stored[2], source[0]) << x << "," << y;
        }

    // A grey picture becomes a BGR24 BMP as well, its rows after no palette.
    TDecodedPicture grey;
    ASSERT_EQ(codec.ProcessImage(Picture(QStringLiteral("g.png"), AV_CODEC_ID_PNG, AV_PIX_FMT_GRAY8, 30, 30),
                                     QStringLiteral("item"), false, 0, nullptr, &grey),
              0);
    EXPECT_EQ(grey.Image[28], 24);
    // BytesPerPixel is 1 here although the BMP holds 24 bits a pixel, so it must not be used to
    // step through the stored rows.
    EXPECT_EQ(grey.BytesPerPixel, 1);
}

// The name's own bytes are opened: a name that reads as a protocol or a sequence is a file.
TEST_F(AVcodecImage, OpensTheNamedFileOnly)
{
    const QByteArray png = Encode(AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, 32, 32).File;
    Write(QStringLiteral("pipe:0"), png);
    Write(QStringLiteral("a%d.png"), png);
    const QString old = QDir::currentPath();
    // The names have to be relative: behind a directory, "pipe:0" would no longer begin like a
    // protocol.
    ASSERT_TRUE(QDir::setCurrent(Dir.Path()));
    TAVcodec codec(true, nullptr, nullptr);
    for (const char* name : {"pipe:0", "a%d.png"}) {
        TMediaInfo info;
        EXPECT_EQ(codec.ProcessImage(QString::fromLatin1(name), QStringLiteral("item"), false, 0, &info, nullptr), 0)
            << name;
        // The width shows that this PNG was read, not standard input or a numbered sequence.
        EXPECT_EQ(info.Width, 32u) << name;
    }
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(old);
}

TEST_F(AVcodecImage, FailuresAreLoggedAndReturnThree)
{
    const QString small = Picture(QStringLiteral("small.png"), AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, 16, 16);
    // One pixel under the limit in width while the height is ample, so one short side is enough
    // for a refusal.
    const QString narrow = Picture(QStringLiteral("narrow.tga"), AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24, 23, 500);
    const QString good = Picture(QStringLiteral("good.png"), AV_CODEC_ID_PNG, AV_PIX_FMT_GRAY8, 30, 30);
    const QString text = Write(QStringLiteral("empty.png"), QByteArray());
    const QString wave = Write(QStringLiteral("silence.wav"), SilentWave());
    const QString longName = QLatin1Char('/') + QString(999, QLatin1Char('x')); // 1001 bytes with the zero

    const struct {
        QString Path;
        bool Thumbnail, NoBuffer;
        uint8_t Hash;
        bool Picture;
        int32_t Result;
        // Looked for as a part of the log text, so a row may give just the beginning of a message,
        // as the one for the empty file does.
        const char* Message;
    } cases[] = {
        {small, false, false, 0, false, 3, "AVcodec: Bad image dimension!"},
        {narrow, false, false, 0, true, 3, "AVcodec: Bad image dimension!"},
        {narrow, false, false, 1, false, 3, "AVcodec: Bad image dimension!"},
        {narrow, true, false, 0, false, 3, "AVcodec: Bad image dimension!"},
        {Dir.File(QStringLiteral("missing.png")), false, false, 0, false, 3,
         "AVcodec: avformat_open_input failed: Couldn't open file!"},
        {text, false, false, 0, false, 3, "AVcodec: avformat_open_input failed"},
        {wave, false, false, 1, false, 3, "AVcodec: No video stream found!"},
        {longName, false, false, 0, false, 3, "AVcodec: Couldn't open file! UTF8 buffer too small."},
        // A picture the image buffer cannot take is not counted as hashed.
        {good, false, true, 1, false, 3, "AVcodec: failed!"},
        // No thumbnail store on this path yet.
        {good, true, false, 0, false, 4, "AVcodec: failed!"},
    };
    TImageHash hash;
    TImageBuffer buffer;
    buffer.Owner = &hash;
    // Both codec objects serve the whole table, so a failure in one row must not upset the rows
    // after it.
    TAVcodec withBuffer(true, nullptr, &buffer);
    TAVcodec withoutBuffer(false, nullptr, nullptr);
    for (const auto& c : cases) {
        TCapturedLog log;
        TMediaInfo info;
        TDecodedPicture picture;
        TAVcodec& codec = c.NoBuffer ? withoutBuffer : withBuffer;
        EXPECT_EQ(codec.ProcessImage(c.Path, QStringLiteral("item"), c.Thumbnail, c.Hash, &info,
                                         c.Picture ? &picture : nullptr),
                  c.Result)
            << c.Path.toStdString();
        EXPECT_TRUE(log.Text().contains(QLatin1String(c.Message))) << c.Path.toStdString() << " " << c.Message;
        // Matters for the row that passes a picture: a refused size hands out no image. In the
        // other rows the picture stays as it was constructed.
        EXPECT_EQ(picture.Image, nullptr);
    }

    // A rejected size still leaves the dimensions for the caller, and says them.
    TCapturedLog log;
    TMediaInfo info;
    EXPECT_EQ(withBuffer.ProcessImage(small, QStringLiteral("item"), false, 0, &info, nullptr), 3);
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 16u);
    EXPECT_EQ(info.BitDepth, 24u);
    EXPECT_TRUE(log.Text().contains(QLatin1String("item 16x16")));
}

// Each thread with its own codec object; only the opening of decoders is shared.
TEST_F(AVcodecImage, EightThreadsDecodeAtOnce)
{
    const int w = 48, h = 40;
    const TEncoded grey = Encode(AV_CODEC_ID_PNG, AV_PIX_FMT_GRAY8, w, h);
    const QString path = Write(QStringLiteral("grey.png"), grey.File);
    // Filled by hand with what the codec reports for a grey PNG, so the expected grid can be made
    // before any thread starts.
    TMediaInfo info;
    info.Width = w;
    info.Height = h;
    info.BitDepth = 8;
    info.Rotation = 1;
    const TMatrix2D<int32_t> expected = ReferenceGrid(grey.Pixels, 1, w, h, info);
    // One counter for each thread, so no lock is needed; the assertions run on the main thread
    // after the join.
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Hash, buffer and codec live inside the thread. What is shared, the path and the
            // expected grid, is just read.
            TImageHash hash;
            TImageBuffer buffer;
            buffer.Owner = &hash;
            TAVcodec codec(true, nullptr, &buffer);
            for (int i = 0; i < 10; ++i) {
                TMediaInfo own;
                // The grid is compared when the call returned 0; either kind of failure adds one
                // to the thread's count.
                if (codec.ProcessImage(path, QStringLiteral("item"), false, 1, &own, nullptr) != 0 ||
                    !SameGrid(hash.Grid, expected))
                    ++failures[t];
            }
        });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}

} // namespace

namespace {

// n frames of a moving pattern, each encoded alone by the codec id's encoder at 25 frames a
// second; the packets one after another make a raw stream file.
QByteArray RawVideo(AVCodecID id, AVPixelFormat fmt, int w, int h, int n)
{
    // Av holds the loaded library functions, so this may be called only after LoadAVcodecDlls has
    // succeeded.
    const AVCodec* encoder = Av.avcodec_find_encoder(id);
    AVCodecContext* context = Av.avcodec_alloc_context3(encoder);
    context->width = w;
    context->height = h;
    context->pix_fmt = fmt;
    // One tick is one frame, which lets the loop below use the frame number as its time stamp.
    context->time_base = {1, 25};
    context->framerate = {25, 1};
    context->gop_size = 5;
    EXPECT_GE(Av.avcodec_open2(context, encoder, nullptr), 0) << id;
    AVFrame* frame = Av.av_frame_alloc();
    std::vector<uint8_t> planes(size_t(Av.av_image_get_buffer_size(fmt, w, h, 1)));
    // This just points the frame's planes into the vector. The frame does not own them, so the
    // vector must live as long as the frame is in use.
    Av.av_image_fill_arrays(frame->data, frame->linesize, planes.data(), fmt, w, h, 1);
    frame->width = w;
    frame->height = h;
    frame->format = fmt;
    AVPacket* packet = Av.av_packet_alloc();
    QByteArray out;
    // Collects whatever packets are ready. Both "needs more input" and "end of stream" come back
    // as negative codes, and either ends the loop.
    const auto drain = [&] {
        while (Av.avcodec_receive_packet(context, packet) >= 0) {
            out.append(reinterpret_cast<const char*>(packet->data), packet->size);
            Av.av_packet_unref(packet);
        }
    };
    for (int i = 0; i < n; ++i) {
        // Multiplication binds before the exclusive or: frame 1, x 2, y 3 gives 45 ^ 15 = 34. The
        // pattern moves three pixels to the left with each frame, and larger values keep their low
        // eight bits.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) frame->data[0][y * frame->linesize[0] + x] = uint8_t((x + 3 * i) * 9 ^ y * 5);
        // The two chroma planes are half as wide and half as high, so fmt must be a planar 4:2:0
        // format and w and h even. Their value rises by one a frame, from 128.
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < h / 2; ++y) std::memset(frame->data[p] + y * frame->linesize[p], 128 + i, size_t(w / 2));
        frame->pts = i;
        EXPECT_GE(Av.avcodec_send_frame(context, frame), 0);
        drain();
    }
    // A null frame tells the encoder that the input has ended; the drain after it fetches packets
    // still held back, without which the file could lose its last frames.
    Av.avcodec_send_frame(context, nullptr);
    drain();
    Av.av_packet_free(&packet);
    Av.av_frame_free(&frame);
    Av.avcodec_free_context(&context);
    return out;
}

} // namespace

TEST_F(AVcodecImage, StreamDurationOfSmallVideos)
{
    const struct {
        const char* Name;
        AVCodecID Codec;
        AVPixelFormat Format;
    } cases[] = {{"clip.mjpeg", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P}, {"clip.m4v", AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P}};
    for (const auto& c : cases) {
        const QString path = Write(QLatin1String(c.Name), RawVideo(c.Codec, c.Format, 32, 32, 25));
        TAVcodec codec(true, nullptr, nullptr);
        // Starts as zero, so the check that num is above 0 shows that the call filled it in.
        AVRational timeBase{};
        const int64_t duration = codec.ReadStreamDuration(path, &timeBase);
        // Raw streams tell neither a duration nor a frame count: the last of 25 frames starts
        // at 24/25 s, and its own duration is not added.
        ASSERT_GT(timeBase.num, 0) << c.Name;
        // Says duration * num / den = 24 / 25 without a division that would round. With a time
        // base of 1/25 the duration is 24, and both sides are 600.
        EXPECT_EQ(duration * 25 * timeBase.num, 24LL * timeBase.den) << c.Name << " " << duration;
    }
    TAVcodec codec(true, nullptr, nullptr);
    // The time base may be left out, and a file that cannot be opened gives AV_NOPTS_VALUE rather
    // than 0, which could pass for a real duration.
    EXPECT_EQ(codec.ReadStreamDuration(Dir.File(QStringLiteral("absent.m4v"))), AV_NOPTS_VALUE);
}
