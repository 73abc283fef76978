// Time of the delete job, for good and to the trash, for 2,000 and 20,000 small files (4 KiB) on
// the temporary folder's file system and on tmpfs, beside `rm` of the same files followed by a
// sync of that file system (`sync -f`), and `gio trash` of them where it is installed, in the
// same run (gio refuses to trash on tmpfs). The home trash lies on the files' own file system
// for the job and for gio alike.
// Only the job, or the peer and its sync, is timed: the files, the items and the job object are
// made, and everything written so far is synced, before the clock runs. The load average at the
// start goes with the figures. Goals: for good at most 1.5 times `rm` + sync on ext4; to the
// trash at most `gio trash`'s time.
//
//   bench_delete_job [--folder DIR] [--tmpfs DIR] [benchmark flags]
//
// DIR (default: the temporary folder) holds the files; the tmpfs ones go below /dev/shm unless
// told otherwise. `gio` comes with libglib2.0-bin (apt-get install libglib2.0-bin); without it
// its rounds are left out.
#include "actions/JobRig.h"
#include "foundation/LibGenShell.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

struct TPlace {
    const char* Name;
    QString Folder;
};

TJobRig* gRig = nullptr;
int gRound = 0;

// count files of 4 KiB in a new folder below place, written now; the home trash (XDG_DATA_HOME)
// goes to the same file system.
QString WriteFiles(const QString& place, int count)
{
    const QString folder = place + QStringLiteral("/src%1").arg(++gRound);
    QDir().mkpath(folder);
    const QByteArray bytes(4096, 'x');
    for (int f = 0; f < count; ++f) {
        QFile file(folder + QStringLiteral("/file%1.bin").arg(f));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return QString();
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(place + QStringLiteral("/data")));
    return folder;
}

// The untimed end of a round: the files left, and the trash emptied.
void Clear(const QString& place, const QString& folder)
{
    QDir(folder).removeRecursively();
    QDir(place + QStringLiteral("/data/Trash")).removeRecursively();
}

void Job(benchmark::State& state, const TPlace& place, int count, bool toTrash)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = WriteFiles(place.Folder, count);
        TJobParams params;
        params.ToRecycleBin = toTrash;
        for (int f = 0; f < count; ++f) params.Items.push_back(gRig->Item(folder, QStringLiteral("file%1.bin").arg(f)));
        auto job = std::make_unique<TJobTh>();
        ::sync();
        state.ResumeTiming();
        job->SetJob(jkDeleteItems, &params, true);
        state.PauseTiming();
        const bool handled = job->Result().NotHandledCount() == 0;
        job.reset();
        Clear(place.Folder, folder);
        if (!handled) {
            state.SkipWithError("files not handled");
            break;
        }
        state.ResumeTiming();
    }
}

// A peer program given every file, then a sync of the file system.
void Peer(benchmark::State& state, const TPlace& place, int count, const QString& program, const QStringList& first)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = WriteFiles(place.Folder, count);
        QStringList args = first;
        for (int f = 0; f < count; ++f) args << folder + QStringLiteral("/file%1.bin").arg(f);
        ::sync();
        state.ResumeTiming();
        const bool done = ShellExecuteWait(program, args) == 0 &&
                          ShellExecuteWait(QStringLiteral("sync"), {QStringLiteral("-f"), folder}) == 0;
        state.PauseTiming();
        const bool left = !QDir(folder).isEmpty();
        Clear(place.Folder, folder);
        if (!done || left) {
            state.SkipWithError(left ? "the peer left files" : "the peer or sync failed");
            break;
        }
        state.ResumeTiming();
    }
}

void Register(const TPlace& place, int count, bool gio)
{
    const std::string at = std::string(place.Name) + "/" + std::to_string(count);
    auto unit = [count](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(count > 5000 ? 2 : 5)->UseRealTime();
    };
    unit(benchmark::RegisterBenchmark(("ForGood/" + at).c_str(),
                                      [=](benchmark::State& s) { Job(s, place, count, false); }));
    unit(benchmark::RegisterBenchmark(("RmSync/" + at).c_str(), [=](benchmark::State& s) {
        Peer(s, place, count, QStringLiteral("rm"), {QStringLiteral("-f")});
    }));
    unit(benchmark::RegisterBenchmark(("ToTrash/" + at).c_str(),
                                      [=](benchmark::State& s) { Job(s, place, count, true); }));
    if (gio)
        unit(benchmark::RegisterBenchmark(("GioTrash/" + at).c_str(), [=](benchmark::State& s) {
            Peer(s, place, count, QStringLiteral("gio"), {QStringLiteral("trash")});
        }));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    QString folder, tmpfs = QStringLiteral("/dev/shm");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) folder = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--tmpfs") == 0 && i + 1 < argc) tmpfs = QString::fromLocal8Bit(argv[++i]);
    }
    QTemporaryDir here(folder.isEmpty() ? QString() : folder + QStringLiteral("/bench-XXXXXX"));
    QTemporaryDir shm(tmpfs + QStringLiteral("/bench-XXXXXX"));
    if (!here.isValid() || !shm.isValid()) return 1;
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly)) benchmark::AddCustomContext("load", load.readAll().trimmed().toStdString());
    const bool gio = !QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty();
    if (!gio) std::fprintf(stderr, "gio is not installed (apt-get install libglib2.0-bin): its rounds are left out\n");
    TJobRig rig;
    gRig = &rig;
    // gio refuses to trash on a system's internal mount such as /dev/shm.
    for (const int count : {2000, 20000}) Register(TPlace{"tmp", here.path()}, count, gio);
    for (const int count : {2000, 20000}) Register(TPlace{"tmpfs", shm.path()}, count, false);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
