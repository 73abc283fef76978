// The program's entry point: the one file that ties every layer together.
#include "audiovideo/pools/ScanFileAudio.h"
#include "audiovideo/pools/ScanFileVideo.h"
#include "image/pools/ScanFileImage.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainChecks.h"
#include "platform/EndSignals.h"
#include "sources/Zip.h"
#include "startup/Application.h"
#include "startup/InitExeSteps.h"
#include "startup/ProgramEntry.h"
#if SORVANE_BUILD_NUMBER == 2
#include "export/ExportResults.h"
#endif

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

int main(int argc, char** argv)
{
    // Before anything slow (the display, the settings): a logout or Ctrl+C during the start then
    // waits for the start to end it in order, not the signal's default action.
    CatchEndSignals();
    TApplication app(argc, argv);
    TMainStartup startup{ProgramDisplayName(), &CreateAllCacheDirectories};
    startup.ServiceRequests = ServiceRequestsOf(&GetHttp);
#if SORVANE_BUILD_NUMBER == 2
    // The grids' export entries; the second build alone carries them.
    startup.GridExports = &ResultExport();
#endif
    InitScanFileImageUnit(startup.PoolMakers);
    InitScanFileVideoUnit(startup.PoolMakers);
    InitScanFileAudioUnit(startup.PoolMakers);
    InitZipSemaphore();
    // The command line as one text after the program name.
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty()) args.removeFirst();
    return ProgramEntry(args.join(QLatin1Char(' ')), DefaultEntrySteps([&startup] {
        // Read here, on the main thread: the decoding threads reduce video thumbnails to it.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) startup.ThumbnailScreen = screen->size();
        RunMainWindowLoop(startup);
    }));
}
