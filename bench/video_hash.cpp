// Frame signatures per second (AddFrameHash alone) on 24-bit bottom-up frame images, against a
// baseline that reads each frame's first bytes once.
#include "audiovideo/Videohash.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Builds a grey BMP image in memory: a 54-byte header, then rows padded to a multiple of 4 bytes.
// A width of 5 takes 15 bytes of pixels and a stride of 16. The vector starts zeroed, so header
// fields not put below and the padding stay 0.
std::vector<uint8_t> Frame(int w, int h)
{
    const int stride = (w * 3 + 3) & ~3;
    std::vector<uint8_t> out(54 + size_t(stride) * h);
    const auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = uint8_t(v >> (8 * i));
    };
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, uint32_t(w), 4);
    put(22, uint32_t(h), 4);
    put(28, 24, 2);
    put(34, uint32_t(stride * h), 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The product of cosine and sine lies in -1 to 1, so the value stays within 28 to 228
            // and the cast to a byte cannot wrap.
            const double v = 128 + 100 * std::cos(6.0 * x / w + 3.0 * y / h) * std::sin(4.0 * y / h + 1.0);
            for (int c = 0; c < 3; ++c) out[54 + size_t(y) * stride + size_t(x) * 3 + c] = uint8_t(v);
        }
    return out;
}

void BM_AddFrameHash(benchmark::State& state)
{
    const std::vector<uint8_t> image = Frame(int(state.range(0)), int(state.range(1)));
    TFrameHashing hashing;
    TFrameWindow windows[2];
    // Hashing object, windows and time live outside the loop, so the calls form one sequence of
    // the same image with the time rising by one.
    hashing.BeginFrameHashing(windows, 0);
    uint32_t time = 0;
    for (auto _ : state) {
        TFrameResult result;
        hashing.AddFrameHash(image.data(), image.size(), time++, 0, 0, result);
        benchmark::DoNotOptimize(result);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AddFrameHash)->Args({1920, 1080})->Args({640, 360});

// Sums the first of the three bytes of every pixel, 2,073,600 reads for 1920 x 1080; DoNotOptimize
// keeps the loop from being removed.
void BM_ReadOnceBaseline(benchmark::State& state)
{
    const int w = int(state.range(0)), h = int(state.range(1)), stride = (w * 3 + 3) & ~3;
    const std::vector<uint8_t> image = Frame(w, h);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) sum += image[54 + size_t(y) * stride + size_t(x) * 3];
        benchmark::DoNotOptimize(sum);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadOnceBaseline)->Args({1920, 1080})->Args({640, 360});

} // namespace

BENCHMARK_MAIN();
