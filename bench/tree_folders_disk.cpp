// The folder tree following the disk with a folder of 5,000, 50,000 and 200,000 sub-folders open
// below its volume: one folder made and one removed among them, timed from the change on disk
// until the tree shows both (the watcher's report, the folder read again, the rows added and
// freed); and the main window's end with that folder open, as SIGTERM ends it (the settings
// written back, then everything freed). The baseline, measured in the same run, is one listing
// of the folder (BM_ListFolder, and "listing_ms" beside each refresh): the "listings" counter says
// how many listings a refresh costs.
// And the window's answer with such a folder beside one of 50,000 (BM_WindowAnswers): the first
// open of the folder until all its rows are in (the click itself, and the longest the window then
// fails to answer a 5 ms timer), an arrow key among the rows shown, the folder selected by a key
// (its files listed away from the window: the longest stall likewise), and F5 with both open, set
// against one listing of each.
// And a folder of 50,000 and 200,000 files selected (BM_GridShowsFiles): until the grid names
// them, until the rows it shows have their sizes, and the longest stall meanwhile.
#include "foundation/DiskInfo.h"
#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "settings/Settings.h"
#include "sources/forms/DiskView.h"
#include "sources/forms/DiskViewParts.h"
#include "sources/forms/FilesGrid.h"
#include "sources/forms/TreeEx.h"
#include "sources/forms/TreeExWidgets.h"
#include "support/TreePictures.h"
#include "TreeBench.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
    // Shown, as the user reaches it: "Computer" open too.
    if (view.ComputerNode && !view.ComputerNode->IsExpanded()) view.ComputerNode->Toggle();
    const QString mount = VolumeOfPath(folder);
    TTreeExNode* node = view.ComputerNode ? view.ComputerNode->FindChild(mount) : nullptr;
    // A folder of thousands gives its rows as they come.
    const auto open = [&view](TTreeExNode* at) {
        if (!at->IsExpanded()) at->Toggle();
        Pump([&] { return !view.Filling(at); });
    };
    for (const QString& name : folder.mid(mount.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!node) return nullptr;
        open(node);
        node = node->FindChild(name);
    }
    if (node) open(node);
    return node;
}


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
    TShownTree shown;
    TTreeExNode* folder = OpenFolder(*shown.View, big.Path());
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

// The longest the event loop went without answering a 5 ms timer until `done`.
double LongestStallMs(const std::function<bool()>& done)
{
    QElapsedTimer last;
    last.start();
    qint64 longest = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, last.nsecsElapsed());
        last.restart();
    });
    ticks.start(5);
    Pump(done);
    longest = std::max(longest, last.nsecsElapsed());
    return double(longest) / 1e6;
}

double MsOf(const std::function<void()>& step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return double(timer.nsecsElapsed()) / 1e6;
}

void BM_WindowAnswers(benchmark::State& state)
{
    const int count = int(state.range(0));
    constexpr int kSide = 50000;
    TBigFolder big(count);
    TBigFolder side(kSide);
    if (!big.Valid() || !side.Valid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    TShownTree shown;
    TTreeExView& area = shown.Area;
    TDiskView* view = shown.View.get();
    TBenchHost& host = shown.Host;
    TTreeEx* tree = shown.Tree.get();
    area.setFocus();
    if (!QTest::qWaitForWindowExposed(&area)) std::fprintf(stderr, "The window was never shown.\n");
    const auto settle = [] { QCoreApplication::processEvents(); };
    const auto key = [&](Qt::Key k) {
        QTest::keyClick(&area, k);
        settle();
    };

    for (auto _ : state) {
        // The first open, its listing included, laid out and painted.
        TTreeExNode* parent = OpenFolder(*view, QFileInfo(big.Path()).path());
        TTreeExNode* folder = parent ? parent->FindChild(QStringLiteral("big")) : nullptr;
        if (!folder) {
            state.SkipWithError("the folder was not found");
            break;
        }
        // The first open, from the click until every row is in: what the click itself takes, and
        // the longest the window goes without answering meanwhile.
        QElapsedTimer whole;
        whole.start();
        double toggleMs = 0;
        const double openStallMs = LongestStallMs([&] {
            if (toggleMs == 0) toggleMs = MsOf([&] { folder->Toggle(); });
            return !view->Filling(folder);
        });
        const double openMs = double(whole.nsecsElapsed()) / 1e6;
        TTreeExNode* other = OpenFolder(*view, side.Path());
        if (folder->GetChildCount() != count || !other || other->GetChildCount() != kSide) {
            state.SkipWithError("the folders did not open with their rows");
            break;
        }
        settle();

        // Arrow keys among the rows shown, each selecting a folder whose files are listed.
        other->GetChild(kSide / 2)->Select();
        tree->EnsureVisible(other->GetChild(kSide / 2));
        settle();
        constexpr int kKeys = 50;
        const double keysMs = MsOf([&] {
            for (int i = 0; i < kKeys; ++i) key(Qt::Key_Down);
        });

        // The folder of thousands selected by a key from the line above it.
        parent->Select();
        tree->EnsureVisible(parent);
        settle();
        const int filled = host.Filled;
        double selectMs = 0;
        const double stallMs = LongestStallMs([&] {
            if (selectMs == 0) selectMs = MsOf([&] { key(Qt::Key_Down); });
            return host.Filled > filled;
        });
        if (tree->GetSelectedNode() != folder) {
            const TTreeExNode* at = tree->GetSelectedNode();
            std::fprintf(stderr, "The key reached %s.\n", at ? qPrintable(at->GetPath()) : "no folder");
            state.SkipWithError("the key did not reach the folder");
        }

        // F5 with both open, against one listing of each.
        const double listingMs = MsOf([&] {
            for (const QString& path : {big.Path(), side.Path()}) {
                diskview::TSubFolders listed;
                diskview::ReadSubFolders(path, true, listed);
            }
        });
        const double refreshMs = MsOf([&] {
            view->OnTreeEvent(nullptr, TreeExRefresh);
            settle();
        });

        state.counters["rows"] = double(tree->ShownNodes().size());
        state.counters["open_ms"] = openMs;
        state.counters["open_click_ms"] = toggleMs;
        state.counters["open_stall_ms"] = openStallMs;
        state.counters["key_ms"] = keysMs / kKeys;
        state.counters["select_key_ms"] = selectMs;
        state.counters["longest_stall_ms"] = stallMs;
        state.counters["listings_ms"] = listingMs;
        state.counters["f5_ms"] = refreshMs;
        state.counters["f5_beyond_listing_ms"] = refreshMs - listingMs;
    }
}

// A folder of `count` files selected: until the grid names them all, until the rows it shows
// have their sizes, and the longest the window goes without answering meanwhile; against reading
// every file of the folder, which the listing no longer does.
void BM_GridShowsFiles(benchmark::State& state)
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    const QString folderPath = dir.path() + QStringLiteral("/files");
    QDir().mkpath(folderPath);
    for (int i = 0; i < count; ++i) {
        QFile file(folderPath + QLatin1Char('/') + DayName(i) + QStringLiteral(".jpg"));
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("the files could not be made");
            return;
        }
    }
    TShownTree shown;
    TBenchHost& host = shown.Host;
    for (auto _ : state) {
        TTreeExNode* parent = OpenFolder(*shown.View, dir.path());
        TTreeExNode* folder = parent ? parent->FindChild(QStringLiteral("files")) : nullptr;
        if (!folder) {
            state.SkipWithError("the folder was not found");
            break;
        }
        parent->Select();
        Pump([&] { return host.FilesGridRowCount() == 1; });
        QElapsedTimer whole;
        whole.start();
        double namedMs = 0;
        const double stallMs = LongestStallMs([&] {
            if (TTreeEx::SelectedNode != folder) folder->Select();
            if (namedMs == 0 && host.Grid.rowCount() == count) namedMs = double(whole.nsecsElapsed()) / 1e6;
            return namedMs > 0 && !host.Grid.index(0, 1).data().toString().isEmpty();
        });
        const double shownMs = double(whole.nsecsElapsed()) / 1e6;
        const double statAllMs = MsOf([&] {
            const QByteArray base = QFile::encodeName(folderPath) + '/';
            for (int i = 0; i < count; ++i) {
                struct stat st {};
                stat((base + QFile::encodeName(DayName(i)) + ".jpg").constData(), &st);
            }
        });
        state.counters["named_ms"] = namedMs;
        state.counters["shown_ms"] = shownMs;
        state.counters["longest_stall_ms"] = stallMs;
        state.counters["files_read"] = host.Grid.Folder() ? host.Grid.Folder()->ReadCount() : 0;
        state.counters["stat_all_ms"] = statAllMs;
    }
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(5000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_ListFolder)->Apply(Sizes)->Iterations(10);
BENCHMARK(BM_RefreshAfterChange)->Apply(Sizes)->UseManualTime()->Iterations(10);
BENCHMARK(BM_WindowEndWithFolderOpen)->Apply(Sizes)->Iterations(1);
BENCHMARK(BM_WindowAnswers)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GridShowsFiles)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
