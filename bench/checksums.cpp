// Speed of the file checksums over a 256 MiB file in the page cache, whole and sampled, beside
// a plain pread loop over the same file and `xxhsum -H3` run on it as a child program, all in
// the same run. Prints each checksum's rate and its ratios to both at the end; xxhsum is a
// yardstick only, and is skipped with a note when it is not installed.
#include "foundation/Crc3264.h"
#include "foundation/Murmurhash3.h"
#include "foundation/Xxhash.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "platform/Spawn.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <map>
#include <string>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr qsizetype kFileSize = qsizetype(256) << 20;
constexpr int32_t kSamplePercent = 5;
QString gPath;

// Maps each sampled 4 KiB block through the reader and sums its 64-bit words: how samples
// were read before they were read into a buffer, kept to show the difference.
class TMappedSample : public TFileHash {
public:
    explicit TMappedSample(uint32_t blockSize) : TFileHash(blockSize) {}
    uint64_t HashRange(uint64_t offset)
    {
        uint64_t sum = 0;
        const uint64_t gap = uint64_t(100 / mPercent) * kHashSampleBlock - kHashSampleBlock;
        for (;;) {
            const TMappedView view = Map(offset, kHashSampleBlock);
            if (!view.data) return sum;
            Access(view, [&sum](const uint8_t* data, uint64_t length) {
                for (uint64_t i = 0; i + 8 <= length; i += 8) {
                    uint64_t w;
                    std::memcpy(&w, data + i, 8);
                    sum += w;
                }
            });
            offset += view.length + gap;
        }
    }
};

uint64_t BytesRead(int32_t percent)
{
    if (percent == 100) return uint64_t(kFileSize);
    const uint64_t step = uint64_t(100 / percent) * kHashSampleBlock;
    return (uint64_t(kFileSize) + step - 1) / step * kHashSampleBlock;
}

// Reads the file in spans of the checksums' span size and looks at nothing: the ceiling that
// copying from the page cache sets. sampled reads only the sampled 4 KiB blocks.
void MeasurePread(benchmark::State& state, int32_t percent)
{
    constexpr size_t kSpan = size_t(4) << 20;
    void* buffer = std::aligned_alloc(4096, kSpan);
    const uint64_t step = percent == 100 ? kSpan : uint64_t(100 / percent) * kHashSampleBlock;
    const size_t length = percent == 100 ? kSpan : kHashSampleBlock;
    for (auto _ : state) {
        const int fd = ::open(QFile::encodeName(gPath).constData(), O_RDONLY | O_CLOEXEC);
        if (percent == 100) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        for (uint64_t at = 0; at < uint64_t(kFileSize); at += step)
            benchmark::DoNotOptimize(::pread(fd, buffer, length, off_t(at)));
        ::close(fd);
    }
    std::free(buffer);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BytesRead(percent)));
}

// Best rate of `xxhsum -H3` over the file in a few runs, process start included; 0 when it
// cannot be run.
double XxhsumRate(int runs)
{
    const QByteArray path = QFile::encodeName(gPath);
    char* argv[] = {const_cast<char*>("xxhsum"), const_cast<char*>("-H3"), const_cast<char*>(path.constData()), nullptr};
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        SetCleanSignals(attributes);
        pid_t pid = -1;
        const auto start = std::chrono::steady_clock::now();
        const int rc = posix_spawnp(&pid, "xxhsum", &actions, &attributes, argv, environ);
        int status = 0;
        if (rc == 0) ::waitpid(pid, &status, 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
        best = std::max(best, double(kFileSize) / seconds);
    }
    return best;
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
struct TMappedRun {
    uint64_t operator()(TMappedSample& h) const { return h.HashRange(0); }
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

    // Whole files: the CRCs fold 1 MiB blocks, the others 4 KiB blocks; samples read 4 KiB
    // blocks. The two sampled baselines compare reading each sampled block with mapping it.
    Register("pread_loop/whole", [](benchmark::State& s) { MeasurePread(s, 100); });
    Register("pread_loop/sampled", [](benchmark::State& s) { MeasurePread(s, kSamplePercent); });
    Register("plain_read/sampled_mapped", [](benchmark::State& s) { Measure<TMappedSample>(s, 4096, kSamplePercent, TMappedRun{}); });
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

    // xxhsum runs after the rows above, over the same file, still in the page cache.
    const double xxhsum = XxhsumRate(10);
    if (xxhsum == 0) std::printf("\nxxhsum -H3 could not be run (not installed?): no comparison with it.\n");
    else std::printf("\nxxhsum -H3: %.0f MB/s (best of 10 runs, process start included)\n", xxhsum / 1e6);

    const struct {
        const char* checksum;
        const char* baseline;
    } pairs[] = {
        {"crc32/whole", "pread_loop/whole"},      {"crc64/whole", "pread_loop/whole"},
        {"murmur3/whole", "pread_loop/whole"},    {"xxh3/whole", "pread_loop/whole"},
        {"crc32/sampled", "pread_loop/sampled"},  {"crc64/sampled", "pread_loop/sampled"},
        {"murmur3/sampled", "pread_loop/sampled"}, {"xxh3/sampled", "pread_loop/sampled"},
        {"plain_read/sampled_mapped", "pread_loop/sampled"},
        {"memory/xxh3_chained", "memory/plain_sum"}, {"memory/xxh3_xor", "memory/plain_sum"},
    };
    std::printf("\n%-26s %9s %-19s %9s %8s %10s  (MB/s of bytes read; sample = %d%%)\n", "checksum", "MB/s",
                "baseline", "base MB/s", "ratio", "x xxhsum", kSamplePercent);
    for (const auto& p : pairs) {
        const auto c = reporter.Rates.find(p.checksum);
        const auto b = reporter.Rates.find(p.baseline);
        if (c == reporter.Rates.end() || b == reporter.Rates.end()) continue;
        std::printf("%-26s %9.0f %-19s %9.0f %8.3f", p.checksum, c->second / 1e6, p.baseline, b->second / 1e6,
                    c->second / b->second);
        if (xxhsum > 0 && std::strstr(p.checksum, "/whole")) std::printf(" %10.3f", c->second / xxhsum);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
