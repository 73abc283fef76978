// Videos decoded with frame signatures, as the video workers decode them: files per second and
// the real-time factor (seconds of video per second of wall time), by duration class, with 1 to
// N threads that each own a codec object. The baseline decodes every frame of the same files
// and converts none. A second pair compares the BMP encoder opened for every frame under the
// process-wide lock with the bare cost of writing the same bytes.
//   ninja -C build bench_video_decode && build/bench/bench_video_decode
#include "audiovideo/AVcodec.h"
#include "settings/Settings.h"
#include "support/AvEncode.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct TClass {
    const char* Name;
    AVRational Rate;
    int Frames;
};
// 5 s, 1 min and 10 min; the long one at a low frame rate, as screen recordings are.
const TClass kClasses[] = {{"5s", {25, 1}, 125}, {"1min", {25, 1}, 1500}, {"10min", {5, 1}, 3000}};
constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFilesPerClass = 4;

struct TCorpus {
    QTemporaryDir Folder;
    std::vector<QString> Files[std::size(kClasses)];
    double Seconds[std::size(kClasses)] = {};

    TCorpus()
    {
        settings::SetDefaultSettings(true);
        settings::ThumbMethodVideo_F = 0; // no thumbnails: nothing to keep them
        LoadAVcodecDlls(AvLibraries());
        for (size_t c = 0; c < std::size(kClasses); ++c) {
            Seconds[c] = double(kClasses[c].Frames) * kClasses[c].Rate.den / kClasses[c].Rate.num;
            for (int i = 0; i < kFilesPerClass; ++i) {
                avencode::TVideoRecipe recipe;
                recipe.Width = kWidth;
                recipe.Height = kHeight;
                recipe.Rate = kClasses[c].Rate;
                recipe.Frames = kClasses[c].Frames;
                recipe.Gop = 50;
                recipe.Seed = uint32_t(c * 100 + i + 1);
                const QString path = Folder.filePath(QStringLiteral("%1-%2.mp4").arg(c).arg(i));
                avencode::WriteVideo(path, recipe);
                Files[c].push_back(path);
            }
        }
    }
};

const TCorpus& Corpus()
{
    static const TCorpus corpus;
    return corpus;
}

// Every frame of the file decoded, none converted.
void DecodeAll(const QString& path)
{
    AVFormatContext* format = nullptr;
    const QByteArray name = path.toUtf8();
    if (Av.avformat_open_input(&format, name.constData(), nullptr, nullptr) != 0) return;
    Av.avformat_find_stream_info(format, nullptr);
    const AVStream* stream = format->streams[0];
    const AVCodec* codec = Av.avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* context = Av.avcodec_alloc_context3(codec);
    Av.avcodec_parameters_to_context(context, stream->codecpar);
    {
        std::lock_guard lock(DecoderOpenLock);
        Av.avcodec_open2(context, codec, nullptr);
    }
    AVPacket* packet = Av.av_packet_alloc();
    AVFrame* frame = Av.av_frame_alloc();
    while (Av.av_read_frame(format, packet) >= 0) {
        if (Av.avcodec_send_packet(context, packet) >= 0)
            while (Av.avcodec_receive_frame(context, frame) >= 0) Av.av_frame_unref(frame);
        Av.av_packet_unref(packet);
    }
    Av.av_frame_free(&frame);
    Av.av_packet_free(&packet);
    Av.avcodec_free_context(&context);
    Av.avformat_close_input(&format);
}

// Each thread takes the next file until the class's files are done.
template <typename Decode>
void RunThreads(const std::vector<QString>& files, int threads, Decode decode)
{
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            TAVcodec codec(true, nullptr, nullptr);
            for (size_t i = next++; i < files.size(); i = next++) decode(codec, files[i]);
        });
    for (std::thread& thread : pool) thread.join();
}

void Report(benchmark::State& state, size_t c)
{
    const double files = double(state.iterations()) * kFilesPerClass;
    state.counters["files/s"] = benchmark::Counter(files, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(files * Corpus().Seconds[c], benchmark::Counter::kIsRate);
    state.SetLabel(kClasses[c].Name);
}

void BM_DecodeWithSignatures(benchmark::State& state)
{
    const size_t c = size_t(state.range(0));
    const TCorpus& corpus = Corpus();
    for (auto _ : state)
        RunThreads(corpus.Files[c], int(state.range(1)), [](TAVcodec& codec, const QString& path) {
            TFrameWindow windows[2];
            TVideoProperties properties;
            benchmark::DoNotOptimize(codec.ProcessVideo(path, QStringLiteral("bench"), windows, properties, false, false));
        });
    Report(state, c);
}

void BM_DecodeEveryFrameBaseline(benchmark::State& state)
{
    const size_t c = size_t(state.range(0));
    const TCorpus& corpus = Corpus();
    for (auto _ : state)
        RunThreads(corpus.Files[c], int(state.range(1)), [](TAVcodec&, const QString& path) { DecodeAll(path); });
    Report(state, c);
}

void ThreadCounts(benchmark::internal::Benchmark* b)
{
    const int most = std::clamp(int(std::thread::hardware_concurrency()), 1, kFilesPerClass);
    for (int c = 0; c < int(std::size(kClasses)); ++c)
        for (int threads = 1; threads <= most; threads *= 2) b->Args({c, threads});
}
BENCHMARK(BM_DecodeWithSignatures)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEveryFrameBaseline)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

// One BGR24 frame of the benchmark's size.
struct TBgrFrame {
    std::vector<uint8_t> Bytes = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3, 90);
    AVFrame* Frame = Av.av_frame_alloc();
    TBgrFrame()
    {
        Corpus(); // the libraries
        Av.av_image_fill_arrays(Frame->data, Frame->linesize, Bytes.data(), AV_PIX_FMT_BGR24, kWidth, kHeight, 1);
        Frame->width = kWidth;
        Frame->height = kHeight;
        Frame->format = AV_PIX_FMT_BGR24;
    }
    ~TBgrFrame() { Av.av_frame_free(&Frame); }
};

void BM_BmpEncoderPerFrame(benchmark::State& state)
{
    TBgrFrame frame;
    const AVCodec* encoder = Av.avcodec_find_encoder(AV_CODEC_ID_BMP);
    AVPacket* packet = Av.av_packet_alloc();
    for (auto _ : state) {
        AVCodecContext* context = Av.avcodec_alloc_context3(encoder);
        context->width = kWidth;
        context->height = kHeight;
        context->pix_fmt = AV_PIX_FMT_BGR24;
        context->time_base = {1, 25};
        {
            std::lock_guard lock(DecoderOpenLock);
            Av.avcodec_open2(context, encoder, nullptr);
        }
        Av.avcodec_send_frame(context, frame.Frame);
        Av.avcodec_receive_packet(context, packet);
        benchmark::DoNotOptimize(packet->data);
        Av.av_packet_unref(packet);
        Av.avcodec_free_context(&context);
    }
    Av.av_packet_free(&packet);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BmpEncoderPerFrame)->ThreadRange(1, 4)->UseRealTime();

// The same bytes without the encoder: a header and the rows copied bottom line first.
void BM_BmpRowsCopiedBaseline(benchmark::State& state)
{
    TBgrFrame frame;
    const int stride = (kWidth * 3 + 3) & ~3;
    std::vector<uint8_t> out(54 + size_t(stride) * kHeight);
    for (auto _ : state) {
        std::memset(out.data(), 0, 54);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(out.data() + 54 + size_t(kHeight - 1 - y) * stride, frame.Frame->data[0] + y * frame.Frame->linesize[0],
                        size_t(kWidth) * 3);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BmpRowsCopiedBaseline)->ThreadRange(1, 4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
