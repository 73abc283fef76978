// One identical-mode search, headless, over the folders on the command line, through the
// program's own scan object, identification, pools, workers and table store. The groups go to
// standard output (one path a line, a blank line between groups); the elapsed time, the
// number of files and the peak memory go to standard error.
//
//   bench_search [--data FOLDER] [--threads N] FOLDER...
//
// Without --data the program's data (table store, log, settings) lives in a throw-away
// folder; with it, a second run over the same folders measures the search that takes its
// checksums from the table store of the first.
#include "foundation/DiskGroups.h"
#include "foundation/Logs.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "platform/Messages.h"
#include "scan/GroupPool.h"
#include "scan/ScanHeadlessPage.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabs.h"
#include "sources/forms/PrepareGroupPoolForm.h"
#include "startup/Settings.h"
#include "tablestore/DBLiteDesc.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>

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

// The main window's part: the end of identification starts the search, its end ends the loop.
class TBenchMain final : public IScanMainWindow {
public:
    TBenchMain()
    {
        mHandle = RegisterWindow([this](TMessage& m) { Dispatch(m); });
    }
    ~TBenchMain() override { UnregisterWindow(mHandle); }
    HWND Handle() const override { return mHandle; }
    bool ShowHintChecked() const override { return false; }

    TScanTabs* Tabs = nullptr;
    TScan* Scan = nullptr;
    TScanHeadlessPage* Page = nullptr;
    uint64_t IdentifiedTick = 0;

private:
    void Dispatch(TMessage& m)
    {
        if (m.Msg == WM_ScanChangeStatus) {
            Tabs->OnScanChangeStatus(m);
        } else if (m.Msg == WM_IdentificationEnded) {
            IdentifiedTick = GetTickCount64();
            TfPrepareGroopPool* window = FindPrepareGroopPool(m.WParam);
            if (window) Tabs->RemovePending(window);
            if (m.LParam != irDone && m.LParam != irCompareNow) {
                std::fprintf(stderr, "identification ended with %d\n", int(m.LParam));
                QCoreApplication::exit(2);
                return;
            }
            auto page = std::make_unique<TScanHeadlessPage>();
            Page = page.get();
            Scan->BuildPage(std::move(page));
            Tabs->Activate(Scan);
            Scan->Start();
        }
    }

    HWND mHandle = 0;
};

void PrintGroups(TScan& scan)
{
    auto* pool = dynamic_cast<TGroupPool*>(scan.GetGroupPool(0));
    if (!pool) return;
    QByteArray out;
    for (int32_t g = 0; g < pool->Groups.Count(); ++g) {
        const TGroupItems* group = pool->Groups.Get(g);
        if (!out.isEmpty()) out += '\n';
        for (const TScanItem* item : group->Items) {
            out += FileNameToBytes(*item->Folder);
            if (!out.endsWith('/')) out += '/';
            out += FileNameToBytes(*item->FileName);
            out += '\n';
        }
    }
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
}

int Usage()
{
    std::fprintf(stderr, "usage: bench_search [--data FOLDER] [--threads N] FOLDER...\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QString dataDir;
    int32_t threads = 0;
    QStringList folders;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--data" && i + 1 < argc) dataDir = FileNameFromBytes(QByteArray(argv[++i]));
        else if (arg == "--threads" && i + 1 < argc) threads = QByteArray(argv[++i]).toInt();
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

    QApplication app(argc, argv);
    // The identification window shows itself after a second; its closing must not end the run.
    QApplication::setQuitOnLastWindowClosed(false);
    const int64_t baseKb = StatusKb("VmRSS");
    settings::SetDefaultSettings(true);
    SetLogs(std::make_shared<TLogs>(2, dataDir));

    const QString dbFolder = dataDir + QStringLiteral("/DB");
    QDir().mkpath(dbFolder);
    QDir().mkpath(dataDir + QStringLiteral("/DB_BCK"));
    Database = new TDBLiteDesc(dbFolder, dataDir + QStringLiteral("/DB_BCK"));
    if (Database->Open(0, false) != 0) {
        std::fprintf(stderr, "the table store did not open\n");
        return 2;
    }
    while (Database->GetOpenState() == TDBLiteDesc::osOpening) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    if (Database->GetOpenState() != TDBLiteDesc::osOpen) {
        std::fprintf(stderr, "the table store failed\n");
        return 2;
    }

    TDiskGroups diskGroups;
    for (const QString& folder : folders) diskGroups.AddVolume(GetVolumeDiskInfo(folder));

    int exitCode = 0;
    {
        TBenchMain main;
        TScanTabsSetup tabsSetup;
        tabsSetup.MainWindow = &main;
        tabsSetup.DiskGroups = &diskGroups;
        tabsSetup.SettingsRoot = dataDir + QStringLiteral("/config/settings");
        TScanTabs tabs(tabsSetup);
        main.Tabs = &tabs;
        tabs.OnSearchEnded = [](TScan&) { QCoreApplication::exit(0); };

        TPrepareSetup setup;
        setup.Tabs = &tabs;
        setup.Parameters.SearchId = 1;
        setup.Parameters.NumMaxThread = threads;
        setup.Criteria.Mode = smIdentical;
        setup.Criteria.bSameContent = 1;
        setup.Criteria.Calculate();
        setup.Job.Options.TypeIncluded = {true, false, false, false};
        setup.Job.Options.ScanHiddenFiles = 1;
        setup.Job.Options.ScanHiddenFolders = 1;
        setup.Job.Options.ScanSystemFolders = 1;
        setup.Paths = folders;
        UseDiskGroups(setup, diskGroups);
        setup.MainWindow = main.Handle();
        setup.ShowHints = false;

        const uint64_t start = GetTickCount64();
        TfPrepareGroopPool* window = CreatePrepareGroopPool(setup);
        main.Scan = window->Scan();
        StartDeviceThreads(window);
        exitCode = app.exec();
        const uint64_t end = GetTickCount64();

        TScan& scan = *main.Scan;
        if (exitCode == 0) PrintGroups(scan);
        const int64_t peakKb = StatusKb("VmHWM");
        const int64_t storeKb = TableStoreRssKb(dbFolder);
        const int64_t files = scan.FilesToScan();
        std::fprintf(stderr,
                     "files %lld, identification %llu ms, comparison %llu ms, total %llu ms\n"
                     "peak memory (VmHWM) %lld kB, at start %lld kB, table store views still mapped %lld kB, "
                     "%.0f bytes a file at most (start and those views aside; views dropped before count in)\n",
                     static_cast<long long>(files), static_cast<unsigned long long>(main.IdentifiedTick - start),
                     static_cast<unsigned long long>(end - main.IdentifiedTick),
                     static_cast<unsigned long long>(end - start), static_cast<long long>(peakKb),
                     static_cast<long long>(baseKb), static_cast<long long>(storeKb),
                     files > 0 ? double(peakKb - baseKb - storeKb) * 1024.0 / double(files) : 0.0);
    }
    UnbindItemRowStore();
    FreeDatabase();
    FreeLogs();
    return exitCode;
}
