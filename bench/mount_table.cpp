// What many mounts cost, as a desktop with snaps or a container host has hundreds:
//   Volumes/N        the Computer node's volumes built as the folder view builds them (the
//                    volumes listed, each one's record read and put in its disk group), the
//                    mount table changed just before, as at the start;
//   VolumesF5/N      the same again with the table unchanged, as F5 builds them;
//                    both over mount tables of 20, 200 and 1,000 lines;
//   CopyToShared/M   the copy job of 5,000 files of 4 KiB into a folder that is not the user's
//                    own (open to all), beside 40 and 1,000 mounts;
//   Trash/M          the delete job of 2,000 files of 4 KiB to the trash, beside 40 and 1,000
//                    mounts, and `gio trash` of the same files (Debian's libglib2.0-bin; left
//                    out where absent) as the peer.
// The extra mounts are small memory file systems below a temporary folder, mounted in a mount
// namespace of the bench's own (as root, or as a user where the kernel gives user namespaces),
// which lets go of the machine's other mounts first: the machine's own lines are those kept.
// Goals: the volumes built in under 50 ms at 1,000 lines, growing at most linearly; the copy and
// the trash with 1,000 mounts within 1.1x of the same with 40. The ratios are printed at the
// end (medians of runs interleaved in a random order), with the load average at the start.
//
//   bench_mount_table [benchmark flags]
#include "actions/JobRig.h"
#include "foundation/DiskGroups.h"
#include "foundation/DiskInfo.h"
#include "foundation/LibGenShell.h"
#include "platform/MountTable.h"
#include "support/MountNamespace.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

QString gMountFolder;
QString gWork;
std::vector<QByteArray> gMounted;
int gBaseLines = 0;
int gRound = 0;
TJobRig* gRig = nullptr;
std::map<std::string, double> gMsPerRun;

int Lines()
{
    return static_cast<int>(LiveMountTable()->Entries().size());
}

// Mounts or unmounts memory file systems till the table has `lines` lines (never fewer than
// the machine's own); false when a mount fails.
bool SetMountLines(int lines)
{
    while (gBaseLines + static_cast<int>(gMounted.size()) < lines) {
        const QString point = gMountFolder + QStringLiteral("/m%1").arg(gMounted.size());
        QDir().mkpath(point);
        const QByteArray bytes = QFile::encodeName(point);
        if (mount("tmpfs", bytes.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") != 0) return false;
        gMounted.push_back(bytes);
    }
    while (!gMounted.empty() && gBaseLines + static_cast<int>(gMounted.size()) > lines) {
        umount2(gMounted.back().constData(), MNT_DETACH);
        gMounted.pop_back();
    }
    return true;
}

// A mount and its unmount: the table the next reader gets is read again.
void TouchMountTable()
{
    const QString point = gMountFolder + QStringLiteral("/touch");
    QDir().mkpath(point);
    const QByteArray bytes = QFile::encodeName(point);
    if (mount("tmpfs", bytes.constData(), "tmpfs", 0, "size=4k") == 0) umount2(bytes.constData(), MNT_DETACH);
}

// What the folder view does for the Computer node, but the tree's rows.
int BuildVolumes()
{
    TDiskGroups groups;
    int volumes = 0;
    for (const QString& drive : GetLogicalDrives(QString())) {
        const TDiskInfo info = GetVolumeDiskInfo(drive);
        if (!info.Valid && info.DriveType != DRIVE_CDROM) continue;
        groups.AddVolume(info);
        ++volumes;
    }
    return volumes;
}

void Volumes(benchmark::State& state, bool changed)
{
    const int lines = static_cast<int>(state.range(0));
    if (!SetMountLines(lines)) {
        state.SkipWithError("the extra mounts could not be made");
        return;
    }
    int volumes = 0;
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            TouchMountTable();
            state.ResumeTiming();
        }
        volumes = BuildVolumes();
    }
    state.counters["lines"] = Lines();
    state.counters["volumes"] = volumes;
}

// `count` files of 4 KiB in a new folder, written now.
QString WriteFiles(int count)
{
    const QString folder = gWork + QStringLiteral("/src%1").arg(++gRound);
    QDir().mkpath(folder);
    const QByteArray bytes(4096, char('a' + gRound % 26));
    for (int f = 0; f < count; ++f) {
        QFile file(folder + QStringLiteral("/file%1.bin").arg(f));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return QString();
    }
    return folder;
}

TJobParams ItemsOf(const QString& folder, int count)
{
    TJobParams params;
    for (int f = 0; f < count; ++f) params.Items.push_back(gRig->Item(folder, QStringLiteral("file%1.bin").arg(f)));
    return params;
}

void CopyToShared(benchmark::State& state)
{
    constexpr int kFiles = 5000;
    if (!SetMountLines(static_cast<int>(state.range(0)))) {
        state.SkipWithError("the extra mounts could not be made");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const QString source = WriteFiles(kFiles);
        TJobParams params = ItemsOf(source, kFiles);
        params.TargetFolder = gWork + QStringLiteral("/shared%1").arg(gRound);
        QDir().mkpath(params.TargetFolder);
        // Open to all, as a team's folder: not the user's own.
        ::chmod(QFile::encodeName(params.TargetFolder).constData(), 0777);
        auto job = std::make_unique<TJobTh>();
        ::sync();
        state.ResumeTiming();
        job->SetJob(jkCopy, &params, true);
        state.PauseTiming();
        if (job->Result().NotHandledCount() != 0) state.SkipWithError("files not copied");
        job.reset();
        QDir(source).removeRecursively();
        QDir(params.TargetFolder).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["lines"] = Lines();
}

void Trash(benchmark::State& state, bool peer)
{
    constexpr int kFiles = 2000;
    if (!SetMountLines(static_cast<int>(state.range(0)))) {
        state.SkipWithError("the extra mounts could not be made");
        return;
    }
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (peer && gio.isEmpty()) {
        state.SkipWithError("gio is not installed (apt-get install libglib2.0-bin)");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const QString source = WriteFiles(kFiles);
        QStringList arguments{QStringLiteral("trash")};
        TJobParams params;
        if (peer) {
            for (int f = 0; f < kFiles; ++f) arguments << source + QStringLiteral("/file%1.bin").arg(f);
        } else {
            params = ItemsOf(source, kFiles);
            params.ToRecycleBin = true;
        }
        auto job = std::make_unique<TJobTh>();
        ::sync();
        state.ResumeTiming();
        if (peer) {
            if (ShellExecuteWait(gio, arguments) != 0) state.SkipWithError("gio trash failed");
        } else {
            job->SetJob(jkDeleteItems, &params, true);
        }
        state.PauseTiming();
        if (!peer && job->Result().NotHandledCount() != 0) state.SkipWithError("files not trashed");
        job.reset();
        QDir(source).removeRecursively();
        QDir(gRig->Trash).removeRecursively();
        state.ResumeTiming();
    }
    state.counters["lines"] = Lines();
}

// Keeps each benchmark's median time for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    TRatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred && run.aggregate_name == "median")
                gMsPerRun[run.run_name.function_name + '/' + run.run_name.args] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

void PrintRatio(const char* what, const std::string& of, const std::string& to)
{
    const auto a = gMsPerRun.find(of), b = gMsPerRun.find(to);
    if (a == gMsPerRun.end() || b == gMsPerRun.end() || b->second <= 0) return;
    std::printf("%-48s %.2fx\n", what, a->second / b->second);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: a mount namespace is a process's own only while it has one thread.
    if (const QByteArray why = MountsOfOurOwn(); !why.isEmpty()) {
        std::fprintf(stderr, "%s\n", why.constData());
        return 1;
    }
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char* a) { return std::strstr(a, "interleaving") != nullptr; }))
        args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    QTemporaryDir mounts;
    QTemporaryDir work;
    if (!mounts.isValid() || !work.isValid()) return 1;
    gMountFolder = mounts.path();
    gWork = work.path();
    gBaseLines = Lines();
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly)) benchmark::AddCustomContext("load", load.readAll().trimmed().toStdString());
    benchmark::AddCustomContext("machine's own mount lines", std::to_string(gBaseLines));
    TJobRig rig;
    gRig = &rig;

    // The sizes' runs interleaved in a random order, so that the machine's load of the moment
    // weighs on each alike; the medians are compared.
    for (const int lines : {20, 200, 1000}) {
        benchmark::RegisterBenchmark("Volumes", [](benchmark::State& s) { Volumes(s, true); })
            ->Arg(lines)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark("VolumesF5", [](benchmark::State& s) { Volumes(s, false); })
            ->Arg(lines)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
    const auto job = [](benchmark::internal::Benchmark* b, int lines) {
        b->Arg(lines)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseRealTime();
        b->ReportAggregatesOnly(true);
    };
    for (const int lines : {40, 1000}) {
        job(benchmark::RegisterBenchmark("CopyToShared", CopyToShared), lines);
        job(benchmark::RegisterBenchmark("Trash", [](benchmark::State& s) { Trash(s, false); }), lines);
        job(benchmark::RegisterBenchmark("GioTrash", [](benchmark::State& s) { Trash(s, true); }), lines);
    }
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nMedians:\n");
    PrintRatio("Volumes, 1,000 lines / 20 lines", "Volumes/1000", "Volumes/20");
    PrintRatio("VolumesF5, 1,000 lines / 20 lines", "VolumesF5/1000", "VolumesF5/20");
    PrintRatio("CopyToShared, 1,000 mounts / 40 (goal <= 1.1)", "CopyToShared/1000", "CopyToShared/40");
    PrintRatio("Trash, 1,000 mounts / 40 (goal <= 1.1)", "Trash/1000", "Trash/40");
    PrintRatio("GioTrash, 1,000 mounts / 40", "GioTrash/1000", "GioTrash/40");
    PrintRatio("Trash / gio trash, 40 mounts", "Trash/40", "GioTrash/40");
    PrintRatio("Trash / gio trash, 1,000 mounts", "Trash/1000", "GioTrash/1000");
    SetMountLines(0);
    benchmark::Shutdown();
    return 0;
}
