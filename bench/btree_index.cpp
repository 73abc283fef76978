// Inserts and look-ups per second of a unique B+-tree index over 10^6 random 64-bit keys,
// beside std::map over the same keys in the same run. Prints the tree's ratio to the map at
// the end (above 1: the tree is faster).
#include "tablestore/BTreeIndex.h"
#include "tablestore/PrivateHeap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// One fixed key set feeds four timed functions, an insert and a look-up for the tree and the same
// pair for the map, so both sides do equal work. main must fill the two key vectors before the
// benchmarks run, since these only read them. Each function reports its item count, the library
// turns that into a rate, and the reporter stores the median rate by benchmark name. main then
// pairs those names to print the ratios.
constexpr int kKeys = 1000000;
std::vector<uint64_t> gKeys;   // in insertion order
std::vector<uint64_t> gLookUp; // the same keys in another order

void MakeKeys()
{
    // The fixed seed makes the generator yield the same numbers in each run.
    std::mt19937_64 rng(7);
    gKeys.resize(kKeys);
    for (uint64_t &k : gKeys)
        k = rng();
    std::sort(gKeys.begin(), gKeys.end());
    // Duplicates can only be dropped while the keys are sorted. The set may end up smaller than
    // kKeys, so later counts use gKeys.size().
    gKeys.erase(std::unique(gKeys.begin(), gKeys.end()), gKeys.end());
    // Without this shuffle the keys would go in ascending order, not at random.
    std::shuffle(gKeys.begin(), gKeys.end(), rng);
    gLookUp = gKeys;
    std::shuffle(gLookUp.begin(), gLookUp.end(), rng);
}

void BTreeInsert(benchmark::State &state)
{
    for (auto _ : state) {
        TPrivateHeap heap;
        TBTreeIndex<uint64_t> index(TIndexUniqueness::Unique, heap);
        for (std::size_t i = 0; i < gKeys.size(); ++i)
            benchmark::DoNotOptimize(index.Insert(gKeys[i], i + 1));
        // Freeing the tree's contents is kept out of the insert time, as clearing the map is in
        // MapInsert.
        state.PauseTiming();
        index.Free();
        state.ResumeTiming();
    }
    // Three iterations over 1,000,000 keys count as 3,000,000 items; without this call there is no
    // items_per_second for the reporter to find.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(gKeys.size()));
}

void MapInsert(benchmark::State &state)
{
    for (auto _ : state) {
        std::map<uint64_t, uint64_t> map;
        for (std::size_t i = 0; i < gKeys.size(); ++i)
            benchmark::DoNotOptimize(map.try_emplace(gKeys[i], i + 1));
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(gKeys.size()));
}

void BTreeFind(benchmark::State &state)
{
    TPrivateHeap heap;
    TBTreeIndex<uint64_t> index(TIndexUniqueness::Unique, heap);
    for (std::size_t i = 0; i < gKeys.size(); ++i)
        index.Insert(gKeys[i], i + 1);
    for (auto _ : state) {
        uint64_t sum = 0;
        // The result is dereferenced unchecked, which relies on gLookUp holding exactly the keys
        // inserted above.
        for (uint64_t k : gLookUp)
            sum += index.Find(k)->Row;
        // Using the sum keeps the compiler from dropping the look-ups.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(gLookUp.size()));
}

void MapFind(benchmark::State &state)
{
    std::map<uint64_t, uint64_t> map;
    for (std::size_t i = 0; i < gKeys.size(); ++i)
        map.try_emplace(gKeys[i], i + 1);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint64_t k : gLookUp)
            sum += map.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(gLookUp.size()));
}

// Keeps each benchmark's median items per second for the closing ratios.
class TRateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Rates;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            const auto it = r.counters.find("items_per_second");
            // With five repetitions the library also reports other aggregates, such as the mean;
            // only the median is kept.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && it != r.counters.end())
                Rates[r.run_name.function_name] = it->second.value;
        }
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    MakeKeys();
    const struct {
        const char *name;
        void (*fn)(benchmark::State &);
    } runs[] = {{"btree/insert", BTreeInsert}, {"map/insert", MapInsert}, {"btree/find", BTreeFind}, {"map/find", MapFind}};
    for (const auto &r : runs)
        benchmark::RegisterBenchmark(r.name, r.fn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

    // Interleaving keeps a noisy neighbour on the shared machine from falling on one side only.
    std::vector<char *> args{argv[0], const_cast<char *>("--benchmark_enable_random_interleaving=true")};
    // The user's arguments follow the built-in flag, so a repeated flag from the command line
    // takes effect last.
    args.insert(args.end(), argv + 1, argv + argc);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    TRateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-8s %14s %14s %8s  (%zu keys)\n", "", "btree/s", "std::map/s", "ratio", gKeys.size());
    for (const char *what : {"insert", "find"}) {
        const auto b = reporter.Rates.find(std::string("btree/") + what);
        const auto m = reporter.Rates.find(std::string("map/") + what);
        // A filter on the command line can leave out one side, and then no ratio is printed.
        if (b == reporter.Rates.end() || m == reporter.Rates.end())
            continue;
        // For example, 3,000,000 against 1,500,000 items per second prints 2.00.
        std::printf("%-8s %14.0f %14.0f %8.2f\n", what, b->second, m->second, b->second / m->second);
    }
    benchmark::Shutdown();
    return 0;
}
