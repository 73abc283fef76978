// The folder tree following the disk with a folder of 5,000, 50,000 and 200,000 sub-folders open
// below its volume: one folder made and one removed among them, timed from the change on disk
// until the tree shows both (the watcher's report, the folder read again, the rows added and
// freed); and the main window's end with that folder open, as SIGTERM ends it (the settings
// written back, then everything freed). The baseline, measured in the same run, is one listing
// of the folder (BM_ListFolder, and "listing_ms" beside each refresh): the "listings" counter says
// how many listings a refresh costs.
#include "foundation/DiskInfo.h"
#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "settings/Settings.h"
#include "sources/forms/DiskView.h"
#include "sources/forms/DiskViewParts.h"
#include "sources/forms/TreeEx.h"
#include "support/TreePictures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

constexpr qint64 kLimitMs = 600000;

QString DayName(int day) { return QStringLiteral("day-%1").arg(day, 6, 10, QLatin1Char('0')); }

// A temporary folder holding `count` sub-folders, made once per size.
class TBigFolder {
public:
    explicit TBigFolder(int count)
    {
        QDir big(mDir.path());
        big.mkdir(QStringLiteral("big"));
        big.cd(QStringLiteral("big"));
        for (int i = 0; i < count; ++i) big.mkdir(DayName(i));
    }
    QString Path() const { return mDir.path() + QStringLiteral("/big"); }
    bool Valid() const { return mDir.isValid(); }

private:
    QTemporaryDir mDir;
};

// Runs the event loop until `done`; false when the limit passed first.
bool Pump(const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > kLimitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Opens the folder's node level by level from its volume under "Computer", as the user does.
TTreeExNode* OpenFolder(TDiskView& view, const QString& folder)
{
    const QString mount = VolumeOfPath(folder);
    TTreeExNode* node = view.ComputerNode ? view.ComputerNode->FindChild(mount) : nullptr;
    for (const QString& name : folder.mid(mount.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!node) return nullptr;
        if (!node->IsExpanded()) node->Toggle();
        node = node->FindChild(name);
    }
    if (node && !node->IsExpanded()) node->Toggle();
    return node;
}

// The window's side of the folder tree, without a file grid to fill.
class TBenchHost : public IDiskViewHost {
public:
    void FilesGridBeginUpdate() override {}
    void FilesGridEndUpdate() override {}
    int32_t FilesGridRowCount() const override { return mRows; }
    void SetFilesGridRowCount(int32_t count) override { mRows = count; }
    void SetFilesGridCell(int32_t, int32_t, const QString&) override {}
    void ResetFolderGridRows() override {}
    void WaitCursorOn() override {}
    void WaitCursorOff() override {}
    int32_t DateFormatIndex() const override { return 0; }
    QStringList ChooseFilesToAdd() override { return {}; }
    QStringList TypedNetServers() const override { return {}; }
    bool ShowHiddenShares() const override { return false; }

private:
    int32_t mRows = 1;
};

// The refresh after one folder made and one removed, from the change on disk until the tree
// shows it; each round removes the next of the original folders.
void BM_RefreshAfterChange(benchmark::State& state)
{
    const int count = int(state.range(0));
    TBigFolder big(count);
    if (!big.Valid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    TTreePictures pictures;
    QScrollArea area;
    area.resize(300, 700);
    std::unique_ptr<TDiskView> view = std::make_unique<TDiskView>();
    TBenchHost host;
    auto tree = std::make_unique<TTreeEx>([&view](TTreeExNode* node, int32_t event) { view->OnTreeEvent(node, event); },
                                          &area, &pictures.Arrows, &pictures.Nodes);
    view->Init(tree.get(), &host, 0, true);
    area.show();
    TTreeExNode* folder = OpenFolder(*view, big.Path());
    if (!folder || folder->GetChildCount() != count) {
        state.SkipWithError("the folder did not open with its rows");
        return;
    }

    // The baseline: the folder read once.
    QElapsedTimer timer;
    timer.start();
    constexpr int kListings = 5;
    for (int i = 0; i < kListings; ++i) {
        diskview::TSubFolders listed;
        diskview::ReadSubFolders(big.Path(), true, listed);
    }
    const double listingNs = double(timer.nsecsElapsed()) / kListings;

    QDir dir(big.Path());
    int round = 0;
    double refreshNs = 0;
    for (auto _ : state) {
        const QString made = QStringLiteral("new-%1").arg(round);
        const QString gone = DayName(round);
        ++round;
        timer.restart();
        dir.mkdir(made);
        dir.rmdir(gone);
        const bool followed = Pump([&] { return folder->FindChild(made) && !folder->FindChild(gone); });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        refreshNs += double(timer.nsecsElapsed());
        if (!followed) {
            state.SkipWithError("the change was never shown");
            break;
        }
    }
    if (round > 0 && listingNs > 0) {
        state.counters["listings"] = refreshNs / round / listingNs;
        state.counters["listing_ms"] = listingNs / 1e6;
    }
    tree.reset();
    view.reset();
    TTreeEx::SelectedNode = nullptr;
}

// The baseline alone: the folder read once as a refresh reads it.
void BM_ListFolder(benchmark::State& state)
{
    TBigFolder big(int(state.range(0)));
    for (auto _ : state) {
        diskview::TSubFolders listed;
        diskview::ReadSubFolders(big.Path(), true, listed);
        if (listed.Present.size() != state.range(0)) state.SkipWithError("the folder was not read whole");
    }
}

// The main window's end as SIGTERM brings it, with the folder open and its disk followed: the
// close that writes the settings back, then the window freed.
void BM_WindowEndWithFolderOpen(benchmark::State& state)
{
    const int count = int(state.range(0));
    TBigFolder big(count);
    // The window's settings, data and caches in a folder of the run's, never the user's.
    QTemporaryDir settingsDir;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = settingsDir.path() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(folder);
        qputenv(name, QFile::encodeName(folder));
    }
    for (auto _ : state) {
        state.PauseTiming();
        settings::DefaultsLoaded = true;
        auto* main = new TfMain(nullptr, settingsDir.path() + QStringLiteral("/settings"));
        main->show();
        TTreeExNode* folder = main->FolderView() ? OpenFolder(*main->FolderView(), big.Path()) : nullptr;
        if (!folder || folder->GetChildCount() != count) {
            state.SkipWithError("the folder did not open with its rows");
            delete main;
            break;
        }
        // A change heard just before the end.
        QDir(big.Path()).mkdir(QStringLiteral("late"));
        Pump([&] { return folder->FindChild(QStringLiteral("late")) != nullptr; });
        QDir(big.Path()).rmdir(QStringLiteral("late"));
        state.ResumeTiming();
        main->close();
        delete main;
    }
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ListFolder)->Apply(Sizes)->Iterations(10);
BENCHMARK(BM_RefreshAfterChange)->Apply(Sizes)->UseManualTime()->Iterations(10);
BENCHMARK(BM_WindowEndWithFolderOpen)->Apply(Sizes)->Iterations(1);

} // namespace
