// Speed of the folder tree with a folder of 5,000, 50,000 and 200,000 sub-folders, in a shown
// window with the pointer over the tree, each step laid out and painted as the user sees it: the
// first open (the rows listed as the folder view lists them), the close that frees them, open and
// close with the rows kept (a ticked child), a tick on the folder, a child unticked, F5 (the tree
// saved, cleared, rebuilt and given back, the folder open and partly ticked) and the end (the tree
// freed with the folder open). The baseline, made in the same run, is the making of the same rows
// without showing them; the ratios are printed at the end.
#include "sources/forms/TreeEx.h"
#include "sources/forms/TreeExWidgets.h"
#include "support/TreePictures.h"

#include <QApplication>
#include <QCursor>
#include <QScrollBar>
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
        mHost.show();
        if (!QTest::qWaitForWindowExposed(&mHost)) std::fprintf(stderr, "The window was never shown.\n");
        Build();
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

    // A new tree with the folder closed.
    void Build()
    {
        mTree.reset();
        mTree = std::make_unique<TTreeEx>([this](TTreeExNode* node, int32_t event) { OnEvent(node, event); }, &mHost,
                                          &mPictures.Arrows, &mPictures.Nodes);
        TTreeEx::HideRoot = true;
        TTreeEx::FreeCollapsedChildren = true;
        AddRoots();
        mTree->UpdateScrollRange();
    }
    void AddRoots()
    {
        TTreeExNode* root = mTree->AddNode(nullptr, tenDesktop, QStringLiteral("Desktop"), QString(), QString());
        Folder = mTree->AddNode(root, tenFolder, QStringLiteral("tmp"), QStringLiteral("/tmp"), QString(), Freeable());
    }
    static TTreeExNodeOptions Freeable() { return FreeableFolder(); }

    // What a click on the folder's expander does, then the painting.
    void Click()
    {
        treeclick::Expander(*mTree, Folder);
        Settle();
    }
    void Tick(TTreeExNode* node)
    {
        mTree->EnsureVisible(node);
        treeclick::CheckBox(*mTree, node);
        Settle();
    }
    // F5 as the folder view gives it: saved, cleared, rebuilt, given back.
    void Refresh()
    {
        const TTreeExState state = mTree->SaveState();
        mTree->Clear();
        AddRoots();
        mTree->UpdateScrollRange();
        mTree->RestoreState(state);
        Settle();
    }
    // The end: the tree freed with whatever it holds.
    void End()
    {
        mTree.reset();
        Folder = nullptr;
        Settle();
    }
    void MakeRows()
    {
        for (int i = 0; i < mCount; ++i) {
            const QString name = QStringLiteral("day-%1").arg(i, 6, 10, QLatin1Char('0'));
            mTree->AddNode(Folder, tenFolder, name, name, QString(), Freeable());
        }
    }
    static void Settle() { QCoreApplication::processEvents(); }

    TTreeEx& Tree() { return *mTree; }
    TTreeExView& Host() { return mHost; }
    TTreeExNode* Folder = nullptr;

private:
    void OnEvent(TTreeExNode* node, int32_t event)
    {
        if (event == TreeExFillChildren && node == Folder) MakeRows();
        if (event == TreeExFillChildren || event == TreeExLayoutChanged) mTree->UpdateScrollRange();
    }

    int mCount;
    TTreePictures mPictures;
    TTreeExView mHost;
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
    tree.Tick(tree.Folder->GetChild(0));
    tree.Click();
    for (auto _ : state) {
        tree.Click();
        tree.Click();
    }
    if (tree.Folder->GetChildCount() != int(state.range(0))) state.SkipWithError("the rows were freed");
}

// The open folder ticked, then unticked: every row below follows.
void BM_TickParent(benchmark::State& state)
{
    TBenchTree tree(int(state.range(0)));
    tree.Click();
    for (auto _ : state) {
        tree.Tick(tree.Folder);
        state.PauseTiming();
        tree.Tick(tree.Folder);
        state.ResumeTiming();
    }
}

// One child of the ticked folder unticked, at the end of the list.
void BM_UntickOneChild(benchmark::State& state)
{
    TBenchTree tree(int(state.range(0)));
    tree.Click();
    TTreeExNode* last = tree.Folder->GetChild(tree.Folder->GetChildCount() - 1);
    for (auto _ : state) {
        state.PauseTiming();
        tree.Tick(tree.Folder);
        tree.Tree().EnsureVisible(last);
        tree.Settle();
        state.ResumeTiming();
        tree.Tick(last);
    }
    if (tree.Folder->GetCheckState() != tecGrayed) state.SkipWithError("the folder is not grayed");
}

// F5 with the folder open, ticked but for a few children, scrolled half way.
void BM_RefreshOpenPartlyTicked(benchmark::State& state)
{
    TBenchTree tree(int(state.range(0)));
    tree.Click();
    tree.Tick(tree.Folder);
    for (int i = 0; i < 3; ++i) tree.Tick(tree.Folder->GetChild(tree.Folder->GetChildCount() / 4 * (i + 1)));
    QScrollBar* bar = tree.Host().verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int top = bar->value();
    for (auto _ : state) tree.Refresh();
    if (tree.Folder->GetChildCount() != int(state.range(0)) || tree.Folder->GetCheckState() != tecGrayed ||
        bar->value() != top)
        state.SkipWithError("the refresh lost the open folder, its ticks or the place");
}

// The end with the folder open: the tree freed.
void BM_EndWithFolderOpen(benchmark::State& state)
{
    TBenchTree tree(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        tree.Build();
        tree.Click();
        state.ResumeTiming();
        tree.End();
    }
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);
}
BENCHMARK(BM_MakeRows)->Apply(Sizes);
BENCHMARK(BM_OpenListing)->Apply(Sizes);
BENCHMARK(BM_CloseFreeing)->Apply(Sizes);
BENCHMARK(BM_OpenCloseKept)->Apply(Sizes);
BENCHMARK(BM_TickParent)->Apply(Sizes);
BENCHMARK(BM_UntickOneChild)->Apply(Sizes);
BENCHMARK(BM_RefreshOpenPartlyTicked)->Apply(Sizes);
BENCHMARK(BM_EndWithFolderOpen)->Apply(Sizes);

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
    for (const char* count : {"5000", "50000", "200000"}) {
        const double make = gNsPerRun[std::string("BM_MakeRows/") + count + "/iterations:3"];
        if (make <= 0) continue;
        for (const char* name : {"BM_OpenListing", "BM_CloseFreeing", "BM_OpenCloseKept", "BM_TickParent",
                                 "BM_UntickOneChild", "BM_RefreshOpenPartlyTicked", "BM_EndWithFolderOpen"}) {
            const double ns = gNsPerRun[std::string(name) + "/" + count + "/iterations:3"];
            if (ns > 0) std::printf("%s/%s: %.2f times making the rows\n", name, count, ns / make);
        }
    }
    benchmark::Shutdown();
    return 0;
}
