// What FFmpeg may open of a scanned file, through every path that hands it one: files made to
// read other files, to never end, to block, or to decode into pictures far beyond the limit.
#include "audiovideo/AVcodec.h"
#include "audiovideo/AVproperties.h"
#include "audiovideo/AudioHash.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/AvEncode.h"
#include "support/OpenFiles.h"
#include "support/Patience.h"
#include "support/TempDir.h"

#include "AVcodecFixtures.h"
#include "../metadata/AudioTagFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

namespace {

// The descriptors the process holds, by number.
// Every open of a file in the watched folders, by name, as the kernel reports it.
class TOpenWatch {
public:
    TOpenWatch() : mFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~TOpenWatch() { ::close(mFd); }
    void Watch(const QString& folder)
    {
        const int wd = inotify_add_watch(mFd, QFile::encodeName(folder).constData(), IN_OPEN);
        ASSERT_GE(wd, 0);
        mFolders[wd] = folder;
    }
    // The opens since the last call, by path.
    std::map<QString, int> Take()
    {
        std::map<QString, int> opens;
        alignas(inotify_event) char buffer[65536];
        for (ssize_t n; (n = ::read(mFd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                ++opens[name.isEmpty() ? mFolders[event->wd] : mFolders[event->wd] + QLatin1Char('/') + name];
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return opens;
    }

private:
    int mFd;
    std::map<int, QString> mFolders;
};

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The four ways the program hands FFmpeg a file; each says whether it read anything of it.
struct TPath {
    const char* Name;
    std::function<bool(const QString&, const std::atomic<uint8_t>*)> Reads;
};

// The turn look-up asks the property provider, which knows a video by its extension.
const TFileExtType& VideoKinds()
{
    static const TFileExtType table(std::vector<TRegisteredExt>{}, QString(), QString(), QString(), QString(),
                                    QString());
    return table;
}

const TPath kPaths[] = {
    {"picture",
     [](const QString& path, const std::atomic<uint8_t>* stop) {
         TAVcodec codec(true, stop, nullptr);
         TDecodedPicture picture;
         return codec.ProcessImage(path, QStringLiteral("item"), false, 0, nullptr, &picture) == 0;
     }},
    {"audio",
     [](const QString& path, const std::atomic<uint8_t>* stop) {
         TAVcodec codec(true, stop, nullptr);
         std::vector<uint32_t> words(kAudioHashWords);
         TAudioStreamInfo info;
         codec.ProcessAudio(path, QStringLiteral("item"), words.data(), info, false);
         return info.Status != 99;
     }},
    {"video",
     [](const QString& path, const std::atomic<uint8_t>* stop) {
         TAVcodec codec(true, stop, nullptr);
         codec.FileKinds = &VideoKinds();
         TFrameWindow windows[2];
         TVideoProperties properties;
         return codec.ProcessVideo(path, QStringLiteral("item"), windows, properties, false, false) == 0;
     }},
    {"properties",
     [](const QString& path, const std::atomic<uint8_t>*) {
         TAvPropertySource source(path);
         TPropertyValue value;
         return source.Read(TPropertyKey::MediaDuration, value) != TPropertyRead::NoSource;
     }},
};

class AvInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings::SetDefaultSettings(true);
        settings::ThumbMethodVideo_F = 2; // the video path looks the turn up too: a second open
        ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
        ASSERT_TRUE(QDir().mkpath(Items()));
        ASSERT_TRUE(QDir().mkpath(Other()));
    }
    void TearDown() override { settings::SetDefaultSettings(true); }

    QString Items() const { return Dir.File(QStringLiteral("items")); }
    QString Other() const { return Dir.File(QStringLiteral("other")); }

    TTestDir Dir;
};

// Each playlist, manifest and list, whatever it names and whatever it is called, is refused by
// every path: no other file is opened (its own name at most twice, by the video path's turn
// look-up and its decoding), and every descriptor is given back.
TEST_F(AvInput, PlaylistsManifestsAndListsReadNothingElse)
{
    const QString target = Other() + QStringLiteral("/target.wav");
    const QString fifo = Other() + QStringLiteral("/pipe");
    ASSERT_TRUE(WriteFile(target, SilentWave()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const QByteArray hls = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                           "#EXTINF:1.0,\n@\n#EXTINF:1.0,\n@\n#EXT-X-ENDLIST\n";
    const QByteArray dash = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                            "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" type=\"static\" "
                            "mediaPresentationDuration=\"PT1S\" minBufferTime=\"PT1S\"><Period><AdaptationSet "
                            "mimeType=\"audio/wav\"><Representation id=\"a\" bandwidth=\"128000\"><BaseURL>@</BaseURL>"
                            "</Representation></AdaptationSet></Period></MPD>\n";
    const QByteArray concat = "ffconcat version 1.0\nfile '@'\nfile '@'\n";
    // "@" stands for what the file names; "SELF" for its own name.
    const struct {
        const char* Name;
        QByteArray Text;
        QString Names;
    } cases[] = {
        {"hls-other", hls, target},
        {"hls-url", hls, QStringLiteral("file://") + target},
        {"hls-self", hls, QStringLiteral("SELF")},
        {"hls-fifo", hls, fifo},
        {"hls-http", hls, QStringLiteral("http://127.0.0.1:9/a.ts")},
        {"dash-other", dash, QStringLiteral("../other/target.wav")},
        {"dash-self", dash, QStringLiteral("SELF")},
        {"concat-other", concat, QStringLiteral("../other/target.wav")},
        {"concat-self", concat, QStringLiteral("SELF")},
        {"concat-fifo", concat, fifo},
        {"subfile", concat, QStringLiteral("subfile,,start,0,end,16000,,:") + target},
        {"crypto", concat, QStringLiteral("crypto:") + target},
        {"fifo-itself", {}, {}},
    };
    TOpenWatch watch;
    watch.Watch(Items());
    watch.Watch(Other());
    for (const auto& c : cases)
        for (const char* extension : {".mp3", ".mp4", ".avi"}) {
            const QString name = QLatin1String(c.Name) + QLatin1String(extension);
            const QString path = Items() + QLatin1Char('/') + name;
            if (c.Text.isEmpty()) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else {
                const QString named = c.Names == QLatin1String("SELF") ? name : c.Names;
                ASSERT_TRUE(WriteFile(path, QByteArray(c.Text).replace('@', named.toUtf8())));
            }
            for (const TPath& route : kPaths) {
                const std::string what = name.toStdString() + " through the " + route.Name + " path";
                watch.Take();
                const int descriptors = OpenDescriptors();
                EXPECT_FALSE(route.Reads(path, nullptr)) << what;
                EXPECT_EQ(OpenDescriptors(), descriptors) << what;
                const std::map<QString, int> opens = watch.Take();
                for (const auto& [opened, count] : opens)
                    if (opened == path)
                        EXPECT_LE(count, 2) << what;
                    else
                        ADD_FAILURE() << what << " opened " << opened.toStdString();
            }
        }
}

// Stop while the file opens: the sound path, and a .mp4 whose turn is looked up first, end.
TEST_F(AvInput, StopEndsABlockedOpen)
{
    for (const char* name : {"blocked.mp3", "blocked.mp4"}) {
        const QString path = EndlessWave(Items() + QLatin1Char('/') + QLatin1String(name));
        if (path.isEmpty()) GTEST_SKIP() << "no sparse terabyte file here";
        const TPath& route = kPaths[QByteArray(name).endsWith(".mp3") ? 1 : 2];
        std::atomic<uint8_t> stop{0};
        auto worker = std::async(std::launch::async, [&] { return route.Reads(path, &stop); });
        // Well into the holes, so the open is under way, not just begun.
        const auto giveUp = std::chrono::steady_clock::now() + kHangTime;
        while (ReadPosition(path) < (int64_t(1) << 20) && std::chrono::steady_clock::now() < giveUp &&
               worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
        ASSERT_NE(worker.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name << " did not block";
        stop = 1;
        ASSERT_EQ(worker.wait_for(kHangTime), std::future_status::ready) << name;
        worker.get(); // what a stopped call leaves is the worker's to ignore
        QFile::remove(path);
    }
}

uint32_t BigEndian(const uchar* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void PutBigEndian(QByteArray& out, uint32_t value, int bytes = 4)
{
    for (int i = bytes - 1; i >= 0; --i) out.append(char(value >> (8 * i)));
}

// A grey PNG of side x side black pixels: small on disk, side x side bytes once decoded.
QByteArray BlackPng(uint32_t side)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    PutBigEndian(header, side);
    PutBigEndian(header, side);
    header.append(char(8)).append(char(0)).append(3, '\0'); // 8 bits grey, no interlace
    png += fixtures::PngChunk("IHDR", header);
    z_stream z{};
    deflateInit(&z, 1);
    const std::vector<Bytef> row(side + 1, 0); // filter byte and the pixels
    std::vector<Bytef> out(1 << 16);
    QByteArray idat;
    for (uint32_t y = 0; y <= side; ++y) {
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = y < side ? uInt(row.size()) : 0;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, y < side ? Z_NO_FLUSH : Z_FINISH);
            idat.append(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    png += fixtures::PngChunk("IDAT", idat);
    png += fixtures::PngChunk("IEND", {});
    return png;
}

// A small JPEG whose frame header claims side x side.
QByteArray ClaimingJpeg(uint16_t side)
{
    QByteArray jpeg = avencode::Encode(AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, 64, 48).File;
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    for (const int at : {5, 7}) {
        jpeg[sof + at] = char(side >> 8);
        jpeg[sof + at + 1] = char(side & 0xFF);
    }
    return jpeg;
}

// The packets as the one video stream of a container, declared width x height, 25 a second.
bool MuxPictures(const QString& path, const char* container, AVCodecID codec, int width, int height,
                 const std::vector<QByteArray>& packets)
{
    const avencode::TMuxFunctions& m = avencode::Mux();
    const QByteArray name = QFile::encodeName(path);
    AVFormatContext* out = nullptr;
    if (m.avformat_alloc_output_context2(&out, nullptr, container, name.constData()) < 0) return false;
    AVStream* stream = m.avformat_new_stream(out, nullptr);
    stream->time_base = {1, 25};
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = codec;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    bool ok = m.avio_open(&out->pb, name.constData(), AVIO_FLAG_WRITE) >= 0 && m.avformat_write_header(out, nullptr) >= 0;
    AVPacket* packet = Av.av_packet_alloc();
    for (size_t i = 0; ok && i < packets.size(); ++i) {
        packet->data = reinterpret_cast<uint8_t*>(const_cast<char*>(packets[i].constData()));
        packet->size = int(packets[i].size());
        packet->flags = AV_PKT_FLAG_KEY;
        packet->pts = packet->dts = int64_t(i);
        packet->duration = 1;
        packet->stream_index = 0;
        m.av_packet_rescale_ts(packet, AVRational{1, 25}, stream->time_base);
        ok = m.av_interleaved_write_frame(out, packet) >= 0;
    }
    packet->data = nullptr;
    packet->size = 0;
    Av.av_packet_free(&packet);
    if (ok) ok = m.av_write_trailer(out) >= 0;
    m.avio_closep(&out->pb);
    m.avformat_free_context(out);
    return ok;
}

// A FLAC file of a second of sound with the picture as its front cover, ahead of the sound.
bool FlacWithCover(const QString& path, const QByteArray& picture)
{
    std::vector<int16_t> pcm(44100 * 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i * 37) % 2000 - 1000);
    if (!avencode::EncodeAudio(path, {"flac", "flac"}, pcm).empty()) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    QByteArray flac = file.readAll();
    // The stream information block is the first: the cover follows it and takes its last mark.
    const bool last = (uchar(flac[4]) & 0x80) != 0;
    flac[4] = char(uchar(flac[4]) & 0x7F);
    QByteArray block;
    block.append(char((last ? 0x80 : 0) | 6));
    QByteArray body;
    PutBigEndian(body, 3); // front cover
    PutBigEndian(body, 9);
    body.append("image/png");
    PutBigEndian(body, 0);
    for (int i = 0; i < 4; ++i) PutBigEndian(body, 0); // the sizes it states: none
    PutBigEndian(body, uint32_t(picture.size()));
    body.append(picture);
    PutBigEndian(block, uint32_t(body.size()), 3);
    block.append(body);
    flac.insert(4 + 4 + int(BigEndian(reinterpret_cast<const uchar*>(flac.constData()) + 4) & 0xFFFFFF), block);
    file.seek(0);
    return file.write(flac) == flac.size();
}

long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Pictures of 16000 x 16000, stated by the container or only by the picture itself, are refused
// before they are decoded or converted, covers too; the sound of the FLAC file is still read,
// its cover never decoded. The process's peak memory stays far below one such picture.
TEST_F(AvInput, HugePicturesAreRefused)
{
    constexpr int kSide = 16000;
    const QByteArray png = BlackPng(kSide);
    const QByteArray jpeg = ClaimingJpeg(kSide);
    const long before = PeakKilobytes();
    const struct {
        const char* Name;
        const char* Container;
        AVCodecID Codec;
        int Side; // as the container states it
        const QByteArray& Picture;
    } videos[] = {
        {"stated.avi", "avi", AV_CODEC_ID_MJPEG, kSide, jpeg},
        {"unstated.avi", "avi", AV_CODEC_ID_MJPEG, 64, jpeg},
        {"stated.mkv", "matroska", AV_CODEC_ID_PNG, kSide, png},
        {"unstated.mkv", "matroska", AV_CODEC_ID_PNG, 64, png},
    };
    for (const auto& v : videos) {
        const QString path = Items() + QLatin1Char('/') + QLatin1String(v.Name);
        ASSERT_TRUE(MuxPictures(path, v.Container, v.Codec, v.Side, v.Side, {v.Picture, v.Picture, v.Picture})) << v.Name;
        EXPECT_FALSE(kPaths[0].Reads(path, nullptr)) << v.Name << " as a picture";
        EXPECT_FALSE(kPaths[2].Reads(path, nullptr)) << v.Name << " as a video";
    }
    const QString flac = Items() + QStringLiteral("/cover.flac");
    ASSERT_TRUE(FlacWithCover(flac, png));
    TAVcodec codec(true, nullptr, nullptr);
    std::vector<uint32_t> words(kAudioHashWords);
    TAudioStreamInfo info;
    codec.ProcessAudio(flac, QStringLiteral("item"), words.data(), info, false);
    EXPECT_NE(info.Status, 99);
    EXPECT_EQ(info.SampleRate, 44100);
    EXPECT_TRUE(kPaths[3].Reads(flac, nullptr)) << "the properties of its sound";
    EXPECT_FALSE(kPaths[0].Reads(flac, nullptr)) << "its cover as a picture";
    EXPECT_LT(PeakKilobytes() - before, 100 * 1024) << "kB more at the peak";
}

// A video whose frames change size and pixel format half way: every frame is converted as it
// comes, and both halves give signatures.
TEST_F(AvInput, FramesOfAnotherSizeAreConverted)
{
    settings::ThumbMethodVideo_F = 0;
    avencode::TVideoRecipe recipe;
    std::vector<QByteArray> packets;
    constexpr int kFrames = 250; // ten seconds
    for (int i = 0; i < kFrames; ++i) {
        const bool second = i >= kFrames / 2;
        const int width = second ? 96 : 64, height = second ? 64 : 48;
        recipe.Width = width;
        recipe.Height = height;
        const auto grey = [&recipe, i](int x, int y) { return avencode::VideoLuma(recipe, x, y, i * 4); };
        const AVPixelFormat format = second ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P;
        packets.push_back(avencode::Encode(AV_CODEC_ID_MJPEG, format, width, height, grey).File);
    }
    const QString path = Items() + QStringLiteral("/resized.avi");
    ASSERT_TRUE(MuxPictures(path, "avi", AV_CODEC_ID_MJPEG, 64, 48, packets));

    TAVcodec codec(true, nullptr, nullptr);
    TFrameWindow windows[2];
    TVideoProperties properties;
    ASSERT_EQ(codec.ProcessVideo(path, QStringLiteral("item"), windows, properties, false, false), 0);
    int firstHalf = 0, secondHalf = 0;
    for (const TFrameWindow& window : windows)
        for (const auto& [ms, signature] : window) ++(ms < 5000 ? firstHalf : secondHalf);
    EXPECT_GT(firstHalf, 0);
    EXPECT_GT(secondHalf, 0);
}

} // namespace
