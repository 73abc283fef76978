// The audio signature from PCM held in memory, one thread: whole signatures per second (feeding
// 15 s of 44.1 kHz stereo and computing), and the feeding alone per second of sound, against a
// baseline that only reads every sample once.
#include "audiovideo/AudioHash.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kRate = 44100;

// 16 s of stereo noise shaped into a few moving tones, after 10 ms of silence.
const std::vector<int16_t>& Pcm()
{
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> out(size_t(kRate) * 16 * 2);
        uint32_t x = 0x12345678u;
        for (size_t i = 441; i < out.size() / 2; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const double t = double(i) / kRate;
            const double v = 6000 * std::sin(2 * M_PI * (220 + 40 * std::floor(t * 4)) * t) + double(x % 2001) - 1000;
            out[2 * i] = out[2 * i + 1] = int16_t(v);
        }
        return out;
    }();
    return pcm;
}

TAudioStreamInfo Stream()
{
    TAudioStreamInfo s;
    s.SampleRate = kRate;
    s.Channels = 2;
    s.BytesPerSample = 2;
    s.Duration = 16000;
    return s;
}

void Feed(TAudioHash& hash, TAudioStreamInfo& stream, uint32_t* words)
{
    const std::vector<int16_t>& pcm = Pcm();
    hash.InitNewAudio(words, QString(), stream);
    const int32_t frames = int32_t(pcm.size() / 2);
    for (int32_t at = 0; at < frames; at += 4096)
        if (hash.AddSamples(pcm.data() + size_t(at) * 2, std::min(4096, frames - at), 2) == 0) break;
}

void BM_Signature(benchmark::State& state)
{
    TAudioHash hash;
    uint32_t words[kAudioHashWords];
    for (auto _ : state) {
        TAudioStreamInfo stream = Stream();
        Feed(hash, stream, words);
        hash.Compute(stream);
        benchmark::DoNotOptimize(words);
    }
    state.counters["signatures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Signature)->Unit(benchmark::kMillisecond);

// Seconds of 44.1 kHz stereo fed per second.
void BM_AddSamples(benchmark::State& state)
{
    TAudioHash hash;
    uint32_t words[kAudioHashWords];
    for (auto _ : state) {
        TAudioStreamInfo stream = Stream();
        Feed(hash, stream, words);
    }
    state.counters["sound s/s"] = benchmark::Counter(double(state.iterations()) * 15.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddSamples)->Unit(benchmark::kMillisecond);

void BM_ReadOnceBaseline(benchmark::State& state)
{
    const std::vector<int16_t>& pcm = Pcm();
    const size_t used = size_t(kRate) * 15 * 2;
    for (auto _ : state) {
        int64_t sum = 0;
        for (size_t i = 0; i < used; i += 2) sum += (pcm[i] + pcm[i + 1]) >> 1;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["sound s/s"] = benchmark::Counter(double(state.iterations()) * 15.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadOnceBaseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
