// Time of an export of 100,000 files from a results grid, through the function the grid's menu
// calls (the walk of the shown groups, each file's times read and its dates formatted, the
// writing), in each format, for one group of 100,000 files and for 50,000 pairs. Beside it, in
// the same run, the baseline: a stat of each file and the writing of the export's bytes with one
// buffered write, replacing the file whole as the export does. Goal: at most twice the baseline,
// and the same time per file for both shapes (a walk that grows with the square of a group's
// size shows at once in the one large group).
// The files are real and empty, made below the folder given (default: the temporary folder).
// Run by hand: bench_export_write [folder]
#include "export/ExportResults.h"
#include "grid/ScanGrid.h"
#include "platform/FileName.h"
#include "platform/ReplaceFile.h"
#include "scan/BatchPage.h"
#include "scan/ItemRig.h"
#include "scan/ScanGroupItems.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 100000;
constexpr int kPerFolder = 1000;
constexpr int kRuns = 5;

double Seconds(const std::chrono::steady_clock::time_point& since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Folders and names of a usual photo library.
QString FolderOf(const QString& root, int i)
{
    const int folder = i / kPerFolder;
    return root + QStringLiteral("/Holidays %1/Day %2").arg(2000 + folder / 4).arg(folder % 4 + 1);
}

QString NameOf(int i) { return QStringLiteral("IMG_%1.jpg").arg(i, 6, 10, QLatin1Char('0')); }

bool MakeFiles(const QString& root)
{
    for (int i = 0; i < kFiles; ++i) {
        if (i % kPerFolder == 0 && !QDir().mkpath(FolderOf(root, i))) return false;
        const int fd = ::open(FileNameToBytes(FolderOf(root, i) + QLatin1Char('/') + NameOf(i)).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

// A search's grid of the files, shown in groups of groupSize pictures, every file selected.
class TBenchGrid {
public:
    TBenchGrid(const QString& root, int groupSize) : Items(RigCriteria(smMediaSimilarContent))
    {
        Grid = std::make_unique<TScanDrawGrid>(Items.Scan.get(), nullptr, TGridServices{});
        Items.Scan->BuildPage(std::make_unique<TBatchPage>(*Grid));
        TGroupBatch batch;
        batch.Init(1);
        std::unique_ptr<TGroupItems> group;
        for (int i = 0; i < kFiles; ++i) {
            if (!group) group = std::make_unique<TGroupItems>(Items.Pools[1], 0, nullptr, nullptr);
            TScanItem* item = Items.AddRecord(1, FolderOf(root, i), NameOf(i), 1000000 + uint64_t(i) * 17);
            item->Width = 4000;
            item->Height = 3000;
            group->AddItem(item);
            if (group->Count() == groupSize) {
                batch.Add(group.get());
                Items.Pools[1]->Groups.Append(std::move(group));
            }
        }
        Grid->AddGroups(batch);
        Grid->UpdateDimensions();
        Grid->SelectAll();
    }
    ~TBenchGrid() { Grid.reset(); } // before the search's pools

    TItemRig Items;
    std::unique_ptr<TScanDrawGrid> Grid;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir temp(argc > 1 ? QString::fromLocal8Bit(argv[1]) + QStringLiteral("/bench-XXXXXX") : QString());
    if (!temp.isValid()) return 1;
    const QString root = temp.filePath(QStringLiteral("library"));
    if (!MakeFiles(root)) return 2;
    std::vector<QByteArray> paths;
    for (int i = 0; i < kFiles; ++i) paths.push_back(FileNameToBytes(FolderOf(root, i) + QLatin1Char('/') + NameOf(i)));

    const TExportSources sources{{}, [] { return QStringLiteral(","); }, [] { return int32_t(0); }};
    const struct {
        TExportFormat Format;
        const char* Name;
    } formats[] = {{TExportFormat::Csv, "CSV"}, {TExportFormat::Html, "HTML"}, {TExportFormat::Xml, "XML"}};
    const struct {
        int GroupSize;
        const char* Name;
    } shapes[] = {{kFiles, "one group of 100,000"}, {2, "50,000 pairs"}};
    bool met = true;
    std::vector<double> perShape[std::size(formats)];
    for (const auto& shape : shapes) {
        const TBenchGrid bench(root, shape.GroupSize);
        if (bench.Grid->Selection().size() != size_t(kFiles)) return 3;
        for (size_t f = 0; f < std::size(formats); ++f) {
            const QString exported = temp.filePath(QStringLiteral("export"));
            const QString plain = temp.filePath(QStringLiteral("plain"));
            std::vector<double> exportTimes, baseTimes;
            QByteArray bytes;
            for (int run = 0; run < kRuns; ++run) {
                auto start = std::chrono::steady_clock::now();
                if (WriteGridExport(*bench.Grid, formats[f].Format, sources, exported) != 0) return 4;
                exportTimes.push_back(Seconds(start));
                if (bytes.isEmpty()) {
                    QFile file(exported);
                    if (!file.open(QIODevice::ReadOnly)) return 5;
                    bytes = file.readAll();
                }
                start = std::chrono::steady_clock::now();
                struct stat st;
                for (const QByteArray& path : paths)
                    if (::stat(path.constData(), &st) != 0) return 6;
                if (ReplaceFileAtomically(plain, bytes) != 0) return 7;
                baseTimes.push_back(Seconds(start));
            }
            const double ratio = Median(exportTimes) / Median(baseTimes);
            perShape[f].push_back(Median(exportTimes));
            std::printf("%-4s %s, %.1f MB: export %.1f ms, stat and plain write %.1f ms, ratio %.2f (goal <= 2)\n",
                        formats[f].Name, shape.Name, double(bytes.size()) / 1e6, Median(exportTimes) * 1e3,
                        Median(baseTimes) * 1e3, ratio);
            met = met && ratio <= 2.0;
        }
    }
    for (size_t f = 0; f < std::size(formats); ++f)
        std::printf("%-4s one group against pairs: %.2f times the time\n", formats[f].Name,
                    perShape[f][0] / perShape[f][1]);
    return met ? 0 : 8;
}
