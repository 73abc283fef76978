// The Computer node following the volumes while a desktop mounts and unmounts a stick at a
// user's place (/media/STICK), one change every 50 ms, 100 mounts and 100 unmounts, with 1,000
// more mounts beside (small memory file systems below a temporary folder), in a shown window:
//   Follow     the folder view built and following the changes;
//   LoopAlone  the same changes with no folder view, the baseline.
// Counters: longest_stall_ms, the longest the event loop went without answering a 5 ms timer
// (goal: under 50 ms while following), rows_seen, the stick's row coming and going as the timer
// saw it, and reach_ms_median and reach_ms_max, from a change to its row's change as that timer
// saw it. The ratio of the stalls
// is printed at the end.
// The mounts are made in a mount namespace of the bench's own (as root, or as a user where the
// kernel gives user namespaces), which lets go of the machine's other mounts first; the stick is
// a folder of the temporary folder's disk bound at its place, so that folder must not be on a
// memory file system.
//
//   bench_tree_volumes [benchmark flags]
#include "TreeBench.h"
#include "foundation/DiskInfo.h"
#include "support/MountNamespace.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kChanges = 200; // 100 mounts, 100 unmounts
constexpr auto kEvery = std::chrono::milliseconds(50);
const QByteArray kStick = "/media/STICK";

QString gSource; // the folder bound as the stick
std::map<std::string, double> gStallMs;

bool StickShown(const TShownTree& shown)
{
    return shown.View->ComputerNode->FindChild(QString::fromLatin1(kStick)) != nullptr;
}

void Changes(benchmark::State& state, bool follow)
{
    for (auto _ : state) {
        std::unique_ptr<TShownTree> shown = follow ? std::make_unique<TShownTree>() : nullptr;
        if (shown) shown->View->ComputerNode->Toggle();
        std::atomic<int> made{0};
        std::atomic<bool> failed{false};
        std::atomic<qint64> lastChangeNs{0};
        QElapsedTimer clock;
        clock.start();
        std::thread desktop([&] {
            const QByteArray source = QFile::encodeName(gSource);
            for (int i = 0; i < kChanges && !failed; ++i) {
                std::this_thread::sleep_for(kEvery);
                const bool mounting = i % 2 == 0;
                const int done = mounting ? mount(source.constData(), kStick.constData(), nullptr, MS_BIND, nullptr)
                                          : umount2(kStick.constData(), 0);
                if (done != 0) failed = true;
                lastChangeNs = clock.nsecsElapsed();
                ++made;
            }
        });
        qint64 longest = 0;
        std::vector<qint64> reaches;
        int seen = 0;
        bool shownBefore = false;
        QElapsedTimer last;
        last.start();
        QTimer ticks;
        const auto look = [&] {
            if (!shown || StickShown(*shown) == shownBefore) return;
            shownBefore = !shownBefore;
            ++seen;
            reaches.push_back(clock.nsecsElapsed() - lastChangeNs.load());
        };
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longest = std::max(longest, last.nsecsElapsed());
            last.restart();
            look();
        });
        ticks.start(5);
        // Until the last change is in and, while following, shown.
        while (made < kChanges && !failed) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 end = clock.nsecsElapsed() + 2'000'000'000;
        while (shown && StickShown(*shown) && clock.nsecsElapsed() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        look();
        ticks.stop();
        desktop.join();
        if (failed) state.SkipWithError("the stick could not be mounted or unmounted");
        state.counters["longest_stall_ms"] = double(longest) / 1e6;
        state.counters["rows_seen"] = seen;
        std::sort(reaches.begin(), reaches.end());
        state.counters["reach_ms_median"] = reaches.empty() ? 0 : double(reaches[reaches.size() / 2]) / 1e6;
        state.counters["reach_ms_max"] = reaches.empty() ? 0 : double(reaches.back()) / 1e6;
        gStallMs[follow ? "Follow" : "LoopAlone"] = double(longest) / 1e6;
        state.counters["lines"] = double(LiveMountTable()->Entries().size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: a mount namespace is a process's own only while it has one thread.
    if (const QByteArray why = MountsOfOurOwn(); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", why.constData());
        return 1;
    }
    if (mount("tmpfs", "/media", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0 ||
        !QDir().mkpath(QString::fromLatin1(kStick))) {
        std::perror("No memory file system over /media");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir mounts, source;
    if (!mounts.isValid() || !source.isValid()) return 1;
    gSource = source.path();
    std::vector<QByteArray> points;
    // Unmounted before the folders go, whatever the end.
    const auto unmountAll = [&points] {
        for (const QByteArray& point : points) umount2(point.constData(), MNT_DETACH);
        points.clear();
    };
    for (int i = 0; i < 1000; ++i) {
        const QString point = mounts.path() + QStringLiteral("/m%1").arg(i);
        const QByteArray bytes = QFile::encodeName(point);
        if (!QDir().mkpath(point) || mount("tmpfs", bytes.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") != 0) {
            std::perror("The mounts beside cannot be made");
            unmountAll();
            return 1;
        }
        points.push_back(bytes);
    }
    benchmark::AddCustomContext("mount lines", std::to_string(LiveMountTable()->Entries().size()));
    benchmark::RegisterBenchmark("Follow", [](benchmark::State& s) { Changes(s, true); })
        ->Iterations(1)
        ->Repetitions(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("LoopAlone", [](benchmark::State& s) { Changes(s, false); })
        ->Iterations(1)
        ->Repetitions(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    if (gStallMs["LoopAlone"] > 0)
        std::printf("\nLongest stall, following / loop alone (last runs): %.2f ms / %.2f ms\n", gStallMs["Follow"],
                    gStallMs["LoopAlone"]);
    benchmark::Shutdown();
    unmountAll();
    return 0;
}
