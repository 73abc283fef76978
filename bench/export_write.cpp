// Time of an export of 100,000 records in each format, beside the writing of the same bytes
// with one buffered write in the same run, both into the same folder and both replacing the
// file whole (a temporary file, synced, renamed). Goal: at most twice the plain write.
// Run by hand: bench_export_write [folder] (default: the temporary folder).
#include "export/ExportResults.h"
#include "platform/ReplaceFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRecords = 100000;
constexpr int kRuns = 7;

double Seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Groups of two, the media types in turn, names and folders of a usual photo library.
std::vector<std::vector<TExportRecord>> MakeGroups()
{
    std::vector<std::vector<TExportRecord>> groups(kRecords / 2);
    for (int i = 0; i < kRecords; ++i) {
        TExportRecord r;
        r.GroupId = i / 2 + 1;
        r.Folder = QStringLiteral("/home/someone/Pictures/Holidays %1/Day %2").arg(2000 + i % 25).arg(i % 31);
        r.FileName = QStringLiteral("IMG_%1.jpg").arg(i, 6, 10, QLatin1Char('0'));
        r.Created = QStringLiteral("05/03/2021 14:07:09");
        r.Accessed = QStringLiteral("02/01/2022 03:04:05");
        r.Written = QStringLiteral("05/03/2021 14:07:09");
        r.Size = 1000000 + uint64_t(i) * 17;
        r.MediaType = i % 4;
        r.Width = 4000;
        r.Height = 3000;
        r.Duration = 95000;
        groups[size_t(i / 2)].push_back(r);
    }
    return groups;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-XXXXXX") : QString());
    if (!temp.isValid()) return 1;
    const auto groups = MakeGroups();
    const struct {
        TExportFormat Format;
        const char* Name;
    } formats[] = {{TExportFormat::Csv, "CSV"}, {TExportFormat::Html, "HTML"}, {TExportFormat::Xml, "XML"}};
    bool met = true;
    for (const auto& f : formats) {
        const QString exported = temp.filePath(QStringLiteral("export"));
        const QString plain = temp.filePath(QStringLiteral("plain"));
        std::vector<double> exportTimes, plainTimes;
        QByteArray bytes;
        for (int run = 0; run < kRuns; ++run) {
            auto start = std::chrono::steady_clock::now();
            const int32_t error = ReplaceFileAtomically(exported, [&](int fd) {
                TExportWriter writer(f.Format, fd, QStringLiteral(","));
                writer.Head(QStringLiteral("Results 1"));
                for (const auto& group : groups) writer.Group(group.front().GroupId, group);
                writer.Tail();
                return writer.Finish();
            });
            exportTimes.push_back(Seconds(start));
            if (error != 0) return 2;
            if (bytes.isEmpty()) {
                QFile file(exported);
                if (!file.open(QIODevice::ReadOnly)) return 3;
                bytes = file.readAll();
            }
            start = std::chrono::steady_clock::now();
            if (ReplaceFileAtomically(plain, bytes) != 0) return 4;
            plainTimes.push_back(Seconds(start));
        }
        const double ratio = Median(exportTimes) / Median(plainTimes);
        std::printf("%-4s %d records, %.1f MB: export %.1f ms, plain write %.1f ms, ratio %.2f (goal <= 2)\n", f.Name,
                    kRecords, double(bytes.size()) / 1e6, Median(exportTimes) * 1e3, Median(plainTimes) * 1e3, ratio);
        met = met && ratio <= 2.0;
    }
    return met ? 0 : 5;
}
