// Speed of the grid's paint over a large result: 10,000 groups of 10 files in a full-HD grid,
// the whole view painted as the window system asks for it, with and without the keyboard's
// focus on the grid, and scrolled a row further at each paint so that no two paints draw the
// same cells. A change to the paint is judged by running the program built before it and the
// one built after it one after the other, on the same load; the figures are processor time.
#include "GridBench.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kGroups = 10000;
constexpr int kPerGroup = 10;

class TBenchGrid : public TBenchGridFrame {
public:
    TBenchGrid()
        : TBenchGridFrame(kGroups, kPerGroup, [](int n) {
              return std::pair(QStringLiteral("/data/folder%1").arg(n / kPerGroup % 97), QStringLiteral("file%1.bin").arg(n));
          })
    {
        Grid->UpdateDimensions();
        Grid->resize(1920, 1080);
        Grid->show();
        // Every tenth file selected, so that the selected cells' paint is in the mix.
        for (size_t i = 0; i < Grid->Groups().size(); ++i)
            Grid->SelectItem(Grid->Groups()[i]->Items[i % kPerGroup]);
        Grid->SelectionChanged(false);
        // The first paints size the fixed row and column and grow the rows; what they queue
        // runs before the measure.
        for (int i = 0; i < 3; ++i) {
            Grid->viewport()->repaint();
            Settle();
        }
    }

    static void Settle()
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    void PaintRun(benchmark::State& state)
    {
        int32_t row = 1;
        for (auto _ : state) {
            Grid->SetTopRow(row);
            Grid->viewport()->repaint();
            row = row + 1 < Grid->RowCount() - 20 ? row + 1 : 1;
        }
        Grid->SetTopRow(1);
        state.counters["cells"] = double(Grid->VisibleColCount() * Grid->VisibleRowCount());
    }
};

// Made once the application exists, gone before it ends.
TBenchGrid* gBench = nullptr;

void BM_PaintView(benchmark::State& state)
{
    gBench->Grid->clearFocus();
    gBench->PaintRun(state);
}

void BM_PaintViewFocused(benchmark::State& state)
{
    QApplication::setActiveWindow(gBench->Grid.get());
    // As Tab gives it: the style then draws its focus frame.
    gBench->Grid->setFocus(Qt::TabFocusReason);
    gBench->PaintRun(state);
    state.counters["focused"] = gBench->Grid->hasFocus() ? 1 : 0;
    gBench->Grid->clearFocus();
}

BENCHMARK(BM_PaintView)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintViewFocused)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto bench = std::make_unique<TBenchGrid>();
    gBench = bench.get();
    benchmark::RunSpecifiedBenchmarks();
    gBench = nullptr;
    bench.reset();
    benchmark::Shutdown();
    return 0;
}
