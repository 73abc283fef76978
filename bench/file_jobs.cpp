// Time of the copy job and of the move job to another file system, for 2,000 files of 64 KiB
// and (with --big) one file of 1 GiB, beside `cp` of the same files followed by a sync of the
// file system they went to, in the same run. The sources are written before each round and read
// from the page cache by both. Only the job, or `cp` and its sync, is timed: the set, the items
// and the job object are made, and everything written so far is synced, before the clock runs;
// the baseline syncs the target file system as the job does, not every file system of the
// machine. The load average at the start goes with the figures. Goal: each job at most twice
// `cp` + sync.
//
//   bench_file_jobs [--folder DIR] [--other DIR] [--big] [benchmark flags]
//
// DIR (default: the temporary folder) holds the sources and the copies; the moves go to OTHER,
// which must be another file system (default /dev/shm).
#include "actions/JobRig.h"
#include "foundation/LibGenShell.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TSet {
    const char* Name;
    int Files;
    qint64 Size;
};
constexpr TSet kSmall{"2000x64KiB", 2000, 64 * 1024};
constexpr TSet kBig{"1x1GiB", 1, qint64(1) << 30};

QString gFolder;
QString gOther = QStringLiteral("/dev/shm");
TJobRig* gRig = nullptr;

// The set's files in a new folder below `root`, written now (and so in the page cache).
QString WriteSet(const QString& root, const TSet& set, int round)
{
    const QString folder = root + QStringLiteral("/src%1").arg(round);
    QDir().mkpath(folder);
    QByteArray chunk(1 << 20, '\0');
    for (int i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 31 + round) & 0xff);
    for (int f = 0; f < set.Files; ++f) {
        QFile file(folder + QStringLiteral("/file%1.bin").arg(f));
        if (!file.open(QIODevice::WriteOnly)) return QString();
        for (qint64 left = set.Size; left > 0; left -= chunk.size())
            file.write(chunk.constData(), std::min<qint64>(left, chunk.size()));
    }
    return folder;
}

void RemoveTree(const QString& folder) { QDir(folder).removeRecursively(); }

int gRound = 0;

void Job(benchmark::State& state, const TSet& set, TJobKind kind)
{
    const QString target = kind == jkMove ? gOther : gFolder;
    for (auto _ : state) {
        state.PauseTiming();
        const int round = ++gRound;
        const QString source = WriteSet(gFolder, set, round);
        TJobParams params;
        for (int f = 0; f < set.Files; ++f) params.Items.push_back(gRig->Item(source, QStringLiteral("file%1.bin").arg(f)));
        params.TargetFolder = target + QStringLiteral("/dst%1").arg(round);
        auto job = std::make_unique<TJobTh>();
        ::sync();
        state.ResumeTiming();
        job->SetJob(kind, &params, true);
        state.PauseTiming();
        if (job->Result().NotHandledCount() != 0) state.SkipWithError("files not handled");
        job.reset();
        RemoveTree(source);
        RemoveTree(params.TargetFolder);
        state.ResumeTiming();
    }
}

// `cp` of the set's folder and a sync of the file system it went to (`sync -f`, the job's own
// sync): the copy's baseline, and the move's (a move to another file system is a copy and a
// removal).
void CpSync(benchmark::State& state, const TSet& set, bool other)
{
    for (auto _ : state) {
        state.PauseTiming();
        const int round = ++gRound;
        const QString source = WriteSet(gFolder, set, round);
        const QString to = (other ? gOther : gFolder) + QStringLiteral("/dst%1").arg(round);
        ::sync();
        state.ResumeTiming();
        if (ShellExecuteWait(QStringLiteral("cp"), {QStringLiteral("-r"), source, to}) != 0 ||
            ShellExecuteWait(QStringLiteral("sync"), {QStringLiteral("-f"), to}) != 0)
            state.SkipWithError("cp or sync failed");
        state.PauseTiming();
        RemoveTree(source);
        RemoveTree(to);
        state.ResumeTiming();
    }
}

void Register(const TSet& set)
{
    const std::string name = set.Name;
    const int rounds = set.Files > 1 ? 5 : 3;
    auto unit = [rounds](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(rounds)->UseRealTime();
    };
    unit(benchmark::RegisterBenchmark(("CopyJob/" + name).c_str(), [set](benchmark::State& s) { Job(s, set, jkCopy); }));
    unit(benchmark::RegisterBenchmark(("CpSync/" + name).c_str(), [set](benchmark::State& s) { CpSync(s, set, false); }));
    unit(benchmark::RegisterBenchmark(("MoveJobOtherFs/" + name).c_str(),
                                      [set](benchmark::State& s) { Job(s, set, jkMove); }));
    unit(benchmark::RegisterBenchmark(("CpSyncOtherFs/" + name).c_str(),
                                      [set](benchmark::State& s) { CpSync(s, set, true); }));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    bool big = false;
    QString folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--big") == 0) big = true;
        else if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) folder = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--other") == 0 && i + 1 < argc) gOther = QString::fromLocal8Bit(argv[++i]);
    }
    QTemporaryDir here(folder.isEmpty() ? QString() : folder + QStringLiteral("/bench-XXXXXX"));
    QTemporaryDir there(gOther + QStringLiteral("/bench-XXXXXX"));
    if (!here.isValid() || !there.isValid()) return 1;
    gFolder = here.path();
    gOther = there.path();
    struct stat a {}, b {};
    if (::stat(QFile::encodeName(gFolder).constData(), &a) != 0 || ::stat(QFile::encodeName(gOther).constData(), &b) != 0 ||
        a.st_dev == b.st_dev) {
        std::fprintf(stderr, "%s and %s are on one file system\n", qPrintable(gFolder), qPrintable(gOther));
        return 1;
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly)) benchmark::AddCustomContext("load", load.readAll().trimmed().toStdString());
    TJobRig rig;
    gRig = &rig;
    Register(kSmall);
    if (big) Register(kBig);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
