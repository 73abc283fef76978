// One search, headless, over the folders on the command line, through the program's own scan
// object, identification, pools, workers and table store: identical files, similar pictures,
// similar videos or similar sound.
// The groups go to standard output (one path a line, a blank line between groups); the elapsed
// time, the number of files and the peak memory go to standard error, with the media items a
// second and, for videos and sound, the real-time factor (seconds played a second).
// Files found and left out of the comparison are counted there too, and make the exit status 3:
// the groups are then incomplete.
//
//   bench_search [--data FOLDER] [--threads N] [--mode identical|images|videos|audio] [--level N]
//                [--rotations] [--negatives] [--fast | --every-pair] [--archives] FOLDER...
//
// Without --data the program's data (table store, log, settings) lives in a throw-away
// folder; with it, a second run over the same folders measures the search that takes its
// checksums, picture, frame or sound signatures from the table store of the first.
// The similar search starts from the window's defaults, each changed by its flag: --level
// (0 the most tolerant, 6 the strictest; 3 by default), --rotations (turned and mirrored copies
// of pictures too), --negatives (pictures' negatives too), and the speed switch, on as in the
// window (--fast: compare only items that share a bucket key) or off (--every-pair).
// --archives searches inside archives as the window's "Search in archive files" does, its other
// archive settings at the window's defaults (archives up to 100 MB, entries up to 10 MB, the
// second kind of archives left out, archives compared as files too).
// The desktop's thumbnail object is installed as the window installs it, for the camera raw
// files that only it decodes.
#include "audiovideo/AVcodec.h"
#include "audiovideo/pools/ScanFileAudio.h"
#include "audiovideo/pools/ScanFileVideo.h"
#include "foundation/DiskGroups.h"
#include "foundation/Logs.h"
#include "image/pools/ScanFileImage.h"
#include "metadata/Thumbnail2Image.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "scan/GroupPool.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "sources/HeadlessSearch.h"
#include "sources/Zip.h"
#include "tablestore/DBLiteDesc.h"

#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A figure of /proc/self/status, in kB.
int64_t StatusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The resident kB of the table store's mappings: the files below the data folder's DB.
int64_t TableStoreRssKb(const QString& dbFolder)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly)) return -1;
    const QByteArray folder = FileNameToBytes(dbFolder);
    int64_t total = 0;
    bool inStore = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (!line.isEmpty() && (std::isxdigit(static_cast<unsigned char>(line[0])) != 0) && line.contains('-')) {
            inStore = line.contains(folder);
        } else if (inStore && line.startsWith("Rss:")) {
            total += line.mid(4).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return total;
}

int Usage()
{
    std::fprintf(stderr, "usage: bench_search [--data FOLDER] [--threads N] [--mode identical|images|videos|audio] "
                         "[--level N] [--rotations] [--negatives] [--fast | --every-pair] [--archives] FOLDER...\n");
    return 1;
}

struct TOptions {
    int32_t Level = 3;
    bool Rotations = false;
    bool Negatives = false;
    bool Fast = true;
    bool Archives = false;
};

// The window's archive settings with "Search in archive files" checked, the rest at their defaults.
void SearchArchives(TScanParameters& p)
{
    constexpr uint64_t kMiB = 1024 * 1024;
    p.ScanArchives = 1;
    p.ScanArchivesUnalterable = 0;
    p.ArchivesLikeFolder = 0;
    p.ArchivesSizeMax = 100 * kMiB;
    p.ArchivesFileSizeMax = 10 * kMiB;
}

// One search mode: its name on the command line, the media type whose items it counts (-1
// every file), what it needs loaded once, and how it turns the identical setup into its own.
struct TMode {
    const char* Name;
    int MediaType;
    bool (*Prepare)(TGroupPoolMakers& poolMakers);
    void (*Shape)(TPrepareSetup& setup, const TOptions& options);
};

// The run's table of media extensions, once a media mode loaded it.
std::shared_ptr<const TFileExtType>& ExtTypes()
{
    static std::shared_ptr<const TFileExtType> table;
    return table;
}

bool PrepareMedia()
{
    // The picture routes that decode through FFmpeg, and the table of media extensions.
    if (LoadAVcodecDlls(AvLibraries())) return false;
    ExtTypes() = TFileExtType::Load(QString(), QString(), QString(), QString());
    return true;
}

// The similar-content criteria with one media type switched on; what else the type needs is
// set before.
void ShapeSimilar(TPrepareSetup& setup, const TOptions& options, uint8_t TSearchCriteria::*media)
{
    TSearchCriteria& c = setup.Criteria;
    c.Mode = smMediaSimilarContent;
    c.bSameContent = 0;
    c.Sensibility = options.Level;
    c.ImageOrientation = c.ImageSameTime = c.ImageSameGps = c.VideoOrientation = kNotUsed;
    c.*media = 1;
    setup.ExtTypes = ExtTypes();
    setup.Job.Parameters.SpeedVsAccuracy = options.Fast ? 1 : 0;
    c.Calculate();
}

const TMode kModes[] = {
    {"identical", -1, [](TGroupPoolMakers&) { return true; }, [](TPrepareSetup&, const TOptions&) {}},
    {"images", 1,
     [](TGroupPoolMakers& poolMakers) {
         InitScanFileImageUnit(poolMakers);
         return PrepareMedia();
     },
     [](TPrepareSetup& setup, const TOptions& options) {
         setup.Criteria.bRotSym = options.Rotations ? 1 : 0;
         setup.Criteria.bNegative = options.Negatives ? 1 : 0;
         ShapeSimilar(setup, options, &TSearchCriteria::bImages);
     }},
    {"videos", 2,
     [](TGroupPoolMakers& poolMakers) {
         InitScanFileVideoUnit(poolMakers);
         return PrepareMedia();
     },
     [](TPrepareSetup& setup, const TOptions& options) { ShapeSimilar(setup, options, &TSearchCriteria::bVideos); }},
    {"audio", 3,
     [](TGroupPoolMakers& poolMakers) {
         InitScanFileAudioUnit(poolMakers);
         return PrepareMedia();
     },
     [](TPrepareSetup& setup, const TOptions& options) { ShapeSimilar(setup, options, &TSearchCriteria::bAudios); }},
};

const TMode* FindMode(const QByteArray& name)
{
    for (const TMode& mode : kModes)
        if (name == mode.Name) return &mode;
    return nullptr;
}

// The items of the media type that the search's pool held, and their playing time in ms.
std::pair<int64_t, int64_t> MediaItems(TScan& scan, int mediaType)
{
    auto* pool = dynamic_cast<TGroupPool*>(scan.GetGroupPool(mediaType));
    if (!pool) return {0, 0};
    std::vector<TScanItem*> items;
    pool->GetAllItems(items, false);
    int64_t ms = 0;
    for (const TScanItem* item : items) ms += item->Duration;
    return {pool->CountItems(), ms};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QString dataDir;
    int32_t threads = 0;
    QStringList folders;
    const TMode* mode = &kModes[0];
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--data" && i + 1 < argc) dataDir = FileNameFromBytes(QByteArray(argv[++i]));
        else if (arg == "--threads" && i + 1 < argc) threads = QByteArray(argv[++i]).toInt();
        else if (arg == "--mode" && i + 1 < argc) {
            if (!(mode = FindMode(QByteArray(argv[++i])))) return Usage();
        } else if (arg == "--level" && i + 1 < argc) {
            bool ok = false;
            options.Level = QByteArray(argv[++i]).toInt(&ok);
            if (!ok || options.Level < 0 || options.Level > 6) return Usage();
        } else if (arg == "--rotations") options.Rotations = true;
        else if (arg == "--negatives") options.Negatives = true;
        else if (arg == "--fast") options.Fast = true;
        else if (arg == "--every-pair") options.Fast = false;
        else if (arg == "--archives") options.Archives = true;
        else if (arg.startsWith("--")) return Usage();
        else folders << QDir::cleanPath(QDir(FileNameFromBytes(arg)).absolutePath());
    }
    if (folders.isEmpty()) return Usage();
    QTemporaryDir scratch;
    if (dataDir.isEmpty()) dataDir = scratch.path();
    QDir().mkpath(dataDir);
    // The program's settings and data stay inside the data folder, never the user's.
    qputenv("XDG_CONFIG_HOME", FileNameToBytes(dataDir + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", FileNameToBytes(dataDir + QStringLiteral("/data")));

    QGuiApplication app(argc, argv);
    // No window is ever shown; the loop ends with the search.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const int64_t baseKb = StatusKb("VmRSS");
    settings::SetDefaultSettings(true);
    SetLogs(std::make_shared<TLogs>(2, dataDir));
    // As the program's start does: the archive program's extraction slots.
    if (options.Archives) InitZipSemaphore();

    TGroupPoolMakers poolMakers;
    if (!mode->Prepare(poolMakers)) {
        std::fprintf(stderr, "the %s search could not be prepared\n", mode->Name);
        return 2;
    }
    const QString dbFolder = dataDir + QStringLiteral("/DB");
    if (!OpenTableStore(dataDir)) {
        std::fprintf(stderr, "the table store did not open\n");
        return 2;
    }

    TDiskGroups diskGroups;
    for (const QString& folder : folders) diskGroups.AddVolume(GetVolumeTableInfo(folder));

    TThumbnail2Image thumbnails;
    int exitCode = 0;
    {
        THeadlessSearch search(diskGroups, dataDir + QStringLiteral("/config/settings"), poolMakers);
        uint64_t identifiedTick = 0;
        TScan* scan = nullptr;
        search.OnIdentified = [&](TScan* identified, int32_t result) {
            identifiedTick = MonotonicMs();
            scan = identified; // none once a cancelled or empty search is deleted
            if (result == irDone || result == irCompareNow) return;
            std::fprintf(stderr, "identification ended with %d\n", int(result));
            QCoreApplication::exit(2);
        };
        search.Tabs().OnSearchEnded = [](TScan&) { QCoreApplication::exit(0); };

        const uint64_t start = MonotonicMs();
        TPrepareSetup setup = search.IdenticalSetup(folders, threads);
        setup.Job.Thumbnail2Image = &thumbnails;
        mode->Shape(setup, options);
        if (options.Archives) SearchArchives(setup.Job.Parameters);
        scan = search.Begin(setup);
        exitCode = scan ? app.exec() : 2;
        const uint64_t end = MonotonicMs();

        if (exitCode == 0 && scan) {
            const QByteArray groups = GroupsText(*scan);
            std::fwrite(groups.constData(), 1, size_t(groups.size()), stdout);
        }
        const int64_t peakKb = StatusKb("VmHWM");
        const int64_t storeKb = TableStoreRssKb(dbFolder);
        const int64_t files = scan ? scan->FilesToScan() : 0;
        std::fprintf(stderr,
                     "files %lld, identification %llu ms, comparison %llu ms, total %llu ms\n"
                     "peak memory (VmHWM) %lld kB, at start %lld kB, table store views still mapped %lld kB, "
                     "%.0f bytes a file at most (start and those views aside; views dropped before count in)\n",
                     static_cast<long long>(files), static_cast<unsigned long long>(identifiedTick - start),
                     static_cast<unsigned long long>(end - identifiedTick),
                     static_cast<unsigned long long>(end - start), static_cast<long long>(peakKb),
                     static_cast<long long>(baseKb), static_cast<long long>(storeKb),
                     files > 0 ? double(peakKb - baseKb - storeKb) * 1024.0 / double(files) : 0.0);
        if (mode->MediaType >= 0 && scan) {
            const auto [items, playMs] = MediaItems(*scan, mode->MediaType);
            const double seconds = double(std::max<uint64_t>(end - start, 1)) / 1000.0;
            std::fprintf(stderr, "%s %lld, %.1f a second, peak memory %.1f kB each (start and views aside)\n",
                         mode->Name, static_cast<long long>(items), double(items) / seconds,
                         items > 0 ? double(peakKb - baseKb - storeKb) / double(items) : 0.0);
            // Pictures play for no time.
            if (playMs > 0)
                std::fprintf(stderr, "playing time %.1f s, real-time factor %.1f (seconds played a second)\n",
                             double(playMs) / 1000.0, double(playMs) / 1000.0 / seconds);
        }
        if (const int32_t notCompared = scan ? scan->ItemsNotCompared() : 0; notCompared > 0) {
            std::fprintf(stderr,
                         "files not compared %d (no room in the table store %d, paths too long %d, sounds too short "
                         "%d, pictures too large %d, JPEG codings not decoded %d, pictures not read %d, files that "
                         "could not be read %d)\n",
                         int(notCompared), int(scan->ItemsNotStored.load()), int(scan->ItemsPathTooLong.load()),
                         int(scan->ItemsTooShort.load()), int(scan->ItemsTooLarge.load()),
                         int(scan->ItemsNotDecoded.load()), int(scan->ItemsNotRead.load()),
                         int(scan->ItemsUnreadable.load()));
            if (exitCode == 0) exitCode = 3;
        }
    }
    FreeDatabase();
    ExtTypes().reset();
    FreeLogs();
    return exitCode;
}
