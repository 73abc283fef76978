// Speed of the grid's "Reverse all" over 100,000 shown files (10,000 groups of 10, every
// tenth group hidden, a file in seven hidden), beside a bare walk over the same visible files.
// Each run of the command flips the whole selection, so the runs alternate between taking
// every file out of it and putting every file in. Prints the ratio of processor times at the
// end: the selection list must keep the command within twice the walk, never quadratic.
// The selection assistant's Select with its four criteria on runs over the same files, its
// ratio printed beside: the goal is at most three times the walk.
#include "GridBench.h"
#include "actions/forms/SelectItems.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "actions/forms/ToggleSwitch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kGroups = 10000;
constexpr int kPerGroup = 10;

std::map<std::string, double> gNsPerRun;

class TBenchGrid : public TBenchGridFrame {
public:
    TBenchGrid()
        : TBenchGridFrame(
              kGroups, kPerGroup, [](int n) { return std::pair(QStringLiteral("/data"), QStringLiteral("f%1").arg(n)); },
              [](TGroupItems& group, TScanItem* item, int g, int n) {
                  if (n % 7 == 0) item->GridState->Hidden = 1;
                  if (g % 10 == 0) group.Hidden = 1;
              })
    {
        Grid->SetHasHiddenGroups(true);
        Grid->UpdateDimensions();
    }
};

// Made once the application exists, gone before it ends.
TBenchGrid* gBench = nullptr;
TBenchGrid& Bench() { return *gBench; }

void BM_BareWalk(benchmark::State& state)
{
    TScanDrawGrid& grid = *Bench().Grid;
    for (auto _ : state) {
        uint64_t seen = 0;
        for (const TGroupItems* group : grid.Groups()) {
            if (group->IsHidden()) continue;
            for (const TScanItem* item : group->Items)
                if (!TScanItem::IsHidden(item->GridState.get())) seen += item->GridState->Selected + 1;
        }
        benchmark::DoNotOptimize(seen);
    }
}

void BM_ReverseAll(benchmark::State& state)
{
    TScanDrawGrid& grid = *Bench().Grid;
    for (auto _ : state) grid.miReverseAllClick();
    state.counters["selected"] = double(grid.Selection().size());
}

// Every criterion on, each one passed by most files, so that every test runs for them.
void BM_SelectDuplicates(benchmark::State& state)
{
    TScanDrawGrid& grid = *Bench().Grid;
    TfSelectItems window(&grid, &grid.Groups(), QStringLiteral("/data"), QStringLiteral("f1"), false, 0);
    window.tsSelectFilename->setChecked(true);
    window.eFilename->setText(QStringLiteral("f*"));
    window.tsSelectInDir->setChecked(true);
    window.cbIncludeSubDirs->setChecked(false);
    window.tsSelectSize->setChecked(true);
    window.leSizeFrom->setText(QStringLiteral("1"));
    window.cbSizeFrom->setCurrentIndex(0);
    window.leSizeTo->setText(QStringLiteral("1"));
    window.cbSizeTo->setCurrentIndex(2);
    window.tsSelectDate->setChecked(true);
    window.leDateFrom->clear();
    window.leDateTo->clear();
    for (auto _ : state) window.bSelectClick();
    state.counters["selected"] = double(grid.Selection().size());
    grid.UnselectAll();
}

BENCHMARK(BM_BareWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReverseAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectDuplicates)->Unit(benchmark::kMicrosecond);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Processor time: the machine may be busy with other work. With repetitions, the median.
        for (const Run& run : runs) {
            if (run.iterations <= 0) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            gNsPerRun[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto bench = std::make_unique<TBenchGrid>();
    gBench = bench.get();
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    gBench = nullptr;
    bench.reset();
    const double walk = gNsPerRun["BM_BareWalk"];
    const double reverse = gNsPerRun["BM_ReverseAll"];
    if (walk > 0 && reverse > 0) std::printf("Reverse all: %.2f times the bare walk\n", reverse / walk);
    const double select = gNsPerRun["BM_SelectDuplicates"];
    if (walk > 0 && select > 0) std::printf("Select duplicates: %.2f times the bare walk\n", select / walk);
    benchmark::Shutdown();
    return 0;
}
