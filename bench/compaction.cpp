// Time of a table's closing that compacts a 256 MB file with half of its rows dead, beside
// `cp` of the same file in the same run (both from the page cache, into the same folder).
// The compaction also syncs its new file and the folder, which `cp` does not: the time of
// `cp` followed by `sync` of the copy and that of the closing with its syncs skipped are
// printed too. Goal: at most twice `cp`.
// Run by hand: bench_compaction [folder] (default: the temporary folder).
#include "tablestore/DBLite.h"
#include "tablestore/DBLiteSys.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using namespace dblite;

// Rows of exactly 128 bytes.
constexpr TDBColumnDesc kColumns[] = {
    {"", dbtUInt32, 4, ikNone, seqNone},
    {"", dbtUInt64, 8, ikNone, seqNone},
    {"", dbtFixedText, 100, ikNone, seqNone},
};
constexpr uint64_t kFileSize = uint64_t(256) << 20;

double Seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int Run(std::vector<const char*> argv)
{
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-XXXXXX") : QString());
    if (!dir.isValid()) return 1;
    const QString folder = dir.path();

    // The sparse table: rows up to 256 MB, every other one freed, closed without compaction.
    {
        TDBTable table(folder, QStringLiteral("TB"), kColumns, 3, 1, TDBReuseFreeSpace::No);
        if (table.Create(TDBOverwrite::No) != 0 || table.Open(2) != 0) return 1;
        std::vector<uint64_t> rows;
        uint8_t data[112] = {};
        TDBWritePassage passage(table);
        for (uint32_t n = 0; kFirstRowOffset + uint64_t(rows.size() + 1) * 128 <= kFileSize; ++n) {
            std::memcpy(data, &n, 4);
            uint8_t* row = table.InsertRow(data, 0);
            if (!row) return 1;
            rows.push_back(table.File.GetRowID(row));
        }
        for (size_t i = 0; i + 1 < rows.size(); i += 2) table.FreeRow(table.File.GetRowPtr(rows[i]));
    }
    const QString sparse = folder + QStringLiteral("/TB.dbl");
    const QString pristine = folder + QStringLiteral("/pristine.dbl");
    QFile::copy(sparse, pristine);
    const QByteArray from = pristine.toLocal8Bit();
    const QByteArray copy = (folder + QStringLiteral("/copy.dbl")).toLocal8Bit();

    std::vector<double> cp, cpSync, compact, compactUnsynced;
    for (int round = 0; round < 6; ++round) {
        if (round % 2 == 0) {
            QFile::remove(QString::fromLocal8Bit(copy));
            Run({"sync"}); // nothing of the run's own files left to write back meanwhile
            const auto start = std::chrono::steady_clock::now();
            if (Run({"cp", from.constData(), copy.constData()}) != 0) return 1;
            cp.push_back(Seconds(start));
            if (Run({"sync", copy.constData()}) != 0) return 1;
            cpSync.push_back(Seconds(start));
        }
        // Every other closing without its syncs, to tell the disk's part from the work's.
        const bool unsynced = round % 2 == 1;
        QFile::remove(sparse);
        QFile::copy(pristine, sparse);
        TDBTable table(folder, QStringLiteral("TB"), kColumns, 3, 1, TDBReuseFreeSpace::No, StoreUpkeep());
        if (table.Open(2) != 0) return 1;
        Run({"sync"});
        if (unsynced) DBLiteSys().Fsync = [](int) { return 0; };
        const auto start = std::chrono::steady_clock::now();
        const int32_t closed = table.Close();
        (unsynced ? compactUnsynced : compact).push_back(Seconds(start));
        DBLiteSys() = DBLiteSysDefault();
        if (closed != 0 || QFile(sparse).size() * 2 > QFile(pristine).size() + 4096) return 1; // not compacted
    }
    std::printf("file %lld bytes, compacted to %lld\n", static_cast<long long>(QFile(pristine).size()),
                static_cast<long long>(QFile(sparse).size()));
    std::printf("cp %.3f s, cp + sync %.3f s, closing with compaction %.3f s, the same without its syncs %.3f s"
                " (medians of 3)\n",
                Median(cp), Median(cpSync), Median(compact), Median(compactUnsynced));
    std::printf("ratio to cp %.2f (goal <= 2), to cp + sync %.2f; without its syncs to cp %.2f\n",
                Median(compact) / Median(cp), Median(compact) / Median(cpSync), Median(compactUnsynced) / Median(cp));
    return 0;
}
