// Speed of the file checksums over a file in the page cache, whole and sampled, beside the
// speed of merely reading the same bytes through the same mapped views in the same run.
// Prints each checksum's ratio to that plain read at the end.
#include "foundation/Crc3264.h"
#include "foundation/Murmurhash3.h"
#include "foundation/Xxhash.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr qsizetype kFileSize = qsizetype(256) << 20;
constexpr int32_t kSamplePercent = 5;
QString gPath;

// Reads every byte of the walk the checksums make, as 64-bit words, and folds nothing.
class TPlainRead : public TFileHash {
public:
    explicit TPlainRead(uint32_t blockSize) : TFileHash(blockSize) {}
    uint64_t HashRange(uint64_t offset)
    {
        uint64_t sum = 0;
        Walk(offset, nullptr, [&sum](const uint8_t* data, uint64_t length) {
            uint64_t i = 0;
            for (; i + 8 <= length; i += 8) {
                uint64_t w;
                std::memcpy(&w, data + i, 8);
                sum += w;
            }
            for (; i < length; ++i) sum += data[i];
        });
        return sum;
    }
};

uint64_t BytesRead(int32_t percent)
{
    if (percent == 100) return uint64_t(kFileSize);
    const uint64_t step = uint64_t(100 / percent) * kHashSampleBlock;
    return (uint64_t(kFileSize) + step - 1) / step * kHashSampleBlock;
}

template <class Hasher, class Run>
void Measure(benchmark::State& state, uint32_t blockSize, int32_t percent, Run run)
{
    for (auto _ : state) {
        Hasher h = [&] {
            if constexpr (std::is_same_v<Hasher, TFileHashCrc3264>) return Hasher(blockSize, run.crc32);
            else return Hasher(blockSize);
        }();
        h.Open(gPath, 0);
        h.SetPercent(percent);
        benchmark::DoNotOptimize(run(h));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BytesRead(percent)));
}

struct TCrcRun {
    bool crc32;
    uint64_t operator()(TFileHashCrc3264& h) const { return h.HashRange(0, 0, nullptr); }
};
struct TMurmurRun {
    uint64_t operator()(TFileHashMurmur3& h) const { return h.HashRange(0, nullptr, nullptr).h1; }
};
struct TXxh3Run {
    uint64_t operator()(TFileHashXxh3& h) const { return h.HashRange(0, 0, nullptr); }
};
struct TPlainRun {
    uint64_t operator()(TPlainRead& h) const { return h.HashRange(0); }
};

// The fold alone, over bytes already in memory in 4 KiB blocks: the chained XXH3 of the file
// checksum beside a plain XOR of unseeded block hashes and a plain sum.
std::vector<uint8_t> gMemory;

template <class Fold>
void MeasureMemory(benchmark::State& state, Fold fold)
{
    for (auto _ : state) {
        uint64_t acc = 0;
        for (size_t at = 0; at < gMemory.size(); at += kHashSampleBlock) acc = fold(acc, gMemory.data() + at);
        benchmark::DoNotOptimize(acc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gMemory.size()));
}

uint64_t SumBlock(uint64_t acc, const uint8_t* block)
{
    for (uint32_t i = 0; i < kHashSampleBlock; i += 8) {
        uint64_t w;
        std::memcpy(&w, block + i, 8);
        acc += w;
    }
    return acc;
}

// Keeps each benchmark's median bytes per second for the closing ratios.
class TRateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Rates;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            const auto it = r.counters.find("bytes_per_second");
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && it != r.counters.end())
                Rates[r.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void Register(const std::string& name, void (*fn)(benchmark::State&))
{
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(0.5)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    gPath = dir.filePath(QStringLiteral("checksums.bin"));
    {
        QByteArray bytes(kFileSize, Qt::Uninitialized);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (qsizetype i = 0; i + 8 <= kFileSize; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(bytes.data() + i, &x, 8);
        }
        QFile f(gPath);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != kFileSize) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(gPath));
            return 1;
        }
        // Written back before measuring, so that no writeback runs beside the reads.
        f.flush();
        ::fsync(f.handle());
    }

    // Whole files: the CRCs read 1 MiB views, the others 4 KiB blocks; samples read 4 KiB blocks.
    Register("plain_read/whole_1MiB_views", [](benchmark::State& s) { Measure<TPlainRead>(s, 0, 100, TPlainRun{}); });
    Register("plain_read/whole_4KiB_blocks", [](benchmark::State& s) { Measure<TPlainRead>(s, 4096, 100, TPlainRun{}); });
    Register("plain_read/sampled", [](benchmark::State& s) { Measure<TPlainRead>(s, 4096, kSamplePercent, TPlainRun{}); });
    Register("crc32/whole", [](benchmark::State& s) { Measure<TFileHashCrc3264>(s, 0, 100, TCrcRun{true}); });
    Register("crc32/sampled", [](benchmark::State& s) { Measure<TFileHashCrc3264>(s, 0, kSamplePercent, TCrcRun{true}); });
    Register("crc64/whole", [](benchmark::State& s) { Measure<TFileHashCrc3264>(s, 0, 100, TCrcRun{false}); });
    Register("crc64/sampled", [](benchmark::State& s) { Measure<TFileHashCrc3264>(s, 0, kSamplePercent, TCrcRun{false}); });
    Register("murmur3/whole", [](benchmark::State& s) { Measure<TFileHashMurmur3>(s, 4096, 100, TMurmurRun{}); });
    Register("murmur3/sampled", [](benchmark::State& s) { Measure<TFileHashMurmur3>(s, 4096, kSamplePercent, TMurmurRun{}); });
    Register("xxh3/whole", [](benchmark::State& s) { Measure<TFileHashXxh3>(s, 4096, 100, TXxh3Run{}); });
    Register("xxh3/sampled", [](benchmark::State& s) { Measure<TFileHashXxh3>(s, 4096, kSamplePercent, TXxh3Run{}); });

    gMemory.resize(size_t(64) << 20);
    for (size_t i = 0; i < gMemory.size(); ++i) gMemory[i] = uint8_t(i * 2654435761u >> 24);
    Register("memory/plain_sum", [](benchmark::State& s) { MeasureMemory(s, SumBlock); });
    Register("memory/xxh3_chained", [](benchmark::State& s) {
        MeasureMemory(s, [](uint64_t acc, const uint8_t* b) { return XXH3_64bits_withSeed(b, kHashSampleBlock, acc); });
    });
    Register("memory/xxh3_xor", [](benchmark::State& s) {
        MeasureMemory(s, [](uint64_t acc, const uint8_t* b) { return acc ^ XXH3_64bits(b, kHashSampleBlock); });
    });

    // Repetitions run interleaved by default, so that a slow spell of the machine spreads over
    // all rows instead of falling on one; a flag given on the command line still wins.
    std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_enable_random_interleaving=true")};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    TRateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const struct {
        const char* checksum;
        const char* baseline;
    } pairs[] = {
        {"crc32/whole", "plain_read/whole_1MiB_views"},  {"crc64/whole", "plain_read/whole_1MiB_views"},
        {"murmur3/whole", "plain_read/whole_4KiB_blocks"}, {"xxh3/whole", "plain_read/whole_4KiB_blocks"},
        {"crc32/sampled", "plain_read/sampled"},          {"crc64/sampled", "plain_read/sampled"},
        {"murmur3/sampled", "plain_read/sampled"},        {"xxh3/sampled", "plain_read/sampled"},
        {"memory/xxh3_chained", "memory/plain_sum"},      {"memory/xxh3_xor", "memory/plain_sum"},
    };
    std::printf("\n%-16s %10s %12s %10s  (MB/s of bytes read; sample = %d%%)\n", "checksum", "MB/s", "plain MB/s",
                "ratio", kSamplePercent);
    for (const auto& p : pairs) {
        const auto c = reporter.Rates.find(p.checksum);
        const auto b = reporter.Rates.find(p.baseline);
        if (c == reporter.Rates.end() || b == reporter.Rates.end()) continue;
        std::printf("%-16s %10.0f %12.0f %10.3f\n", p.checksum, c->second / 1e6, b->second / 1e6,
                    c->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}
