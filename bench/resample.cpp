// Pictures per second of the grey-grid resampling, 24-bit pixels, against a baseline that reads
// every pixel once (what the resampling would cost without its stepped sampling).
#include "foundation/ImageResample.h"
#include "image/Imagehash.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

struct TPicture {
    int32_t Width;
    int32_t Height;
    // Bytes from one row to the next, rounded up to a multiple of 4: a width of 5 gives 15 bytes
    // of pixels and a stride of 16.
    int32_t Stride;
    std::vector<uint8_t> Bytes;

    TPicture(int32_t width, int32_t height)
        : Width(width), Height(height), Stride((width * 3 + 3) & ~3),
          Bytes(static_cast<size_t>(Stride) * static_cast<size_t>(height))
    {
        // Xorshift noise from a fixed seed, so each run measures the same bytes; the seed must not
        // be zero, as the shifts would then yield only zeros.
        uint32_t x = 0x12345678u;
        for (uint8_t& b : Bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
    }
};

void BM_ResampleToGrid(benchmark::State& state)
{
    const TPicture pic(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    TImageHash hash;
    TImageBuffer buffer;
    // The grid read below is the hash's own, reached through this pointer.
    buffer.Owner = &hash;
    for (auto _ : state) {
        buffer.SetPixels(pic.Bytes.data(), pic.Stride, 24, pic.Width, pic.Height, 0, nullptr);
        ResampleToGrid(buffer, 0);
        benchmark::DoNotOptimize(hash.Grid[0][0]);
    }
    // One picture an iteration, so the item rate reads as pictures per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_FullPassBaseline(benchmark::State& state)
{
    const TPicture pic(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        double sum = 0;
        for (int32_t y = 0; y < pic.Height; ++y) {
            // Each row starts from the stride, which skips any padding.
            const uint8_t* p = pic.Bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(pic.Stride);
            for (int32_t x = 0; x < pic.Width; ++x, p += 3) sum += 0.3 * p[2] + 0.6 * p[1] + 0.1 * p[0];
        }
        // Without a use of the sum the compiler could drop the loops.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* b)
{
    // Width, then height, as range(0) and range(1) read them; the largest takes 36000 x 9000 = 324
    // million bytes.
    b->Args({640, 480})->Args({4000, 3000})->Args({12000, 9000})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_ResampleToGrid)->Apply(Sizes);
BENCHMARK(BM_FullPassBaseline)->Apply(Sizes);
BENCHMARK_MAIN();
