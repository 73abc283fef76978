// Speed of the folder tree opening and closing a folder of 5,000 and 50,000 sub-folders, with
// the pointer over the tree, as a click on the expander does: the first open lists the rows as
// the folder view does, the close frees them; with rows kept (a ticked child), open and close
// only show and hide them. Each is laid out and painted. The baseline, made in the same run, is
// the making of the same rows without showing them; the ratios are printed at the end.
#include "sources/forms/TreeEx.h"
#include "sources/forms/TreeExWidgets.h"
#include "support/TreePictures.h"

#include <QApplication>
#include <QCursor>
#include <QScrollArea>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

std::map<std::string, double> gNsPerRun;

// A tree in a shown window with one closed folder, its owner listing `count` sub-folders when
// the folder opens, the pointer resting over the rows.
class TBenchTree {
public:
    explicit TBenchTree(int count) : mCount(count)
    {
        mHost.resize(300, 700);
        mTree = std::make_unique<TTreeEx>([this](TTreeExNode* node, int32_t event) { OnEvent(node, event); }, &mHost,
                                          &mPictures.Arrows, &mPictures.Nodes);
        TTreeEx::HideRoot = true;
        TTreeEx::FreeCollapsedChildren = true;
        TTreeExNode* root = mTree->AddNode(nullptr, tenDesktop, QStringLiteral("Desktop"), QString(), QString());
        TTreeExNodeOptions options;
        options.Expandable = true;
        options.NotifySelect = true;
        options.FreeOnCollapse = true;
        Folder = mTree->AddNode(root, tenFolder, QStringLiteral("tmp"), QStringLiteral("/tmp"), QString(), options);
        mTree->UpdateScrollRange();
        mHost.show();
        if (!QTest::qWaitForWindowExposed(&mHost)) std::fprintf(stderr, "The window was never shown.\n");
        const QPoint over(mHost.viewport()->width() / 2, 5 + TTreeEx::kLineHeight * 3);
        QCursor::setPos(mHost.viewport()->mapToGlobal(over));
        QTest::mouseMove(mHost.viewport(), over);
        Settle();
    }
    ~TBenchTree()
    {
        mTree.reset();
        TTreeEx::SelectedNode = nullptr;
    }

    // What a click on the folder's expander does, then the painting.
    void Click()
    {
        Folder->GetExpander()->OnClick();
        Settle();
    }
    void MakeRows()
    {
        for (int i = 0; i < mCount; ++i) {
            const QString name = QStringLiteral("day-%1").arg(i, 6, 10, QLatin1Char('0'));
            mTree->AddNode(Folder, tenFolder, name, name, QString());
        }
    }
    static void Settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    TTreeExNode* Folder = nullptr;

private:
    void OnEvent(TTreeExNode*, int32_t event)
    {
        if (event == TreeExFillChildren) MakeRows();
        if (event == TreeExFillChildren || event == TreeExLayoutChanged) mTree->UpdateScrollRange();
    }

    int mCount;
    TTreePictures mPictures;
    QScrollArea mHost;
    std::unique_ptr<TTreeEx> mTree;
};

// The baseline: the rows made, never shown.
void BM_MakeRows(benchmark::State& state)
{
    TBenchTree tree(int(state.range(0)));
    for (auto _ : state) {
        tree.MakeRows();
        state.PauseTiming();
        tree.Click(); // opened with its rows, then closed: they go
        tree.Click();
        state.ResumeTiming();
    }
}

// First open: the rows listed and shown; the close frees them.
void BM_OpenListing(benchmark::State& state)
{
    TBenchTree tree(int(state.range(0)));
    for (auto _ : state) {
        tree.Click();
        state.PauseTiming();
        tree.Click();
        state.ResumeTiming();
    }
}

void BM_CloseFreeing(benchmark::State& state)
{
    TBenchTree tree(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        tree.Click();
        state.ResumeTiming();
        tree.Click();
    }
}

// A ticked row keeps them all: open and close only show and hide them.
void BM_OpenCloseKept(benchmark::State& state)
{
    TBenchTree tree(int(state.range(0)));
    tree.Click();
    tree.Folder->GetChild(0)->GetCheckBox()->click();
    tree.Click();
    for (auto _ : state) {
        tree.Click();
        tree.Click();
    }
    if (tree.Folder->GetChildCount() != int(state.range(0))) state.SkipWithError("the rows were freed");
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);
}
BENCHMARK(BM_MakeRows)->Apply(Sizes);
BENCHMARK(BM_OpenListing)->Apply(Sizes);
BENCHMARK(BM_CloseFreeing)->Apply(Sizes);
BENCHMARK(BM_OpenCloseKept)->Apply(Sizes);

class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Wall time: the user waits for the window, whatever the processor does meanwhile.
        for (const Run& run : runs)
            if (run.iterations > 0) gNsPerRun[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* count : {"5000", "50000"}) {
        const double make = gNsPerRun[std::string("BM_MakeRows/") + count + "/iterations:3"];
        if (make <= 0) continue;
        for (const char* name : {"BM_OpenListing", "BM_CloseFreeing", "BM_OpenCloseKept"}) {
            const double ns = gNsPerRun[std::string(name) + "/" + count + "/iterations:3"];
            if (ns > 0) std::printf("%s/%s: %.2f times making the rows\n", name, count, ns / make);
        }
    }
    benchmark::Shutdown();
    return 0;
}
