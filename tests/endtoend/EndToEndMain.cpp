// The end-to-end run's main: the program of the build it is made for, in this process, on a
// real X server (CTest starts it under xvfb-run). HOME and the XDG folders, the runtime folder
// among them, lie in one temporary folder, so the run never touches the user's own settings, data
// or trash, and leaves nothing behind.
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "foundation/SysReport.h"
#include "sources/Zip.h"
#include "startup/Application.h"
#include "support/KeyringFake.h"
#include "support/SourceDir.h"
#include "support/TempDir.h"
#include "support/TestFonts.h"
#include "support/UnaskedBoxes.h"

#include <QDir>
#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    // The system's and Qt's texts read alike whatever the user's locale (the application takes it
    // from here); a test about locales sets the one it checks.
    qputenv("LC_ALL", "C.UTF-8");
    qunsetenv("LANGUAGE");
    TTestDir root; // removed at the end, whatever names the run left in it
    if (!root.IsValid()) return 2;
    const QByteArray path = QFile::encodeName(root.Path());
    for (const char* folder : {"home", "config", "data", "cache"}) QDir().mkpath(root.Path() + '/' + folder);
    qputenv("HOME", path + "/home");
    qputenv("XDG_CONFIG_HOME", path + "/config");
    qputenv("XDG_DATA_HOME", path + "/data");
    qputenv("XDG_CACHE_HOME", path + "/cache");
    qputenv("SORVANE_TEST_ROOT", path);
    UseRuntimeFolderBelow(path);
    UseTestFonts(TestSourceDir());
    SetLogBanner({GetProgramVersionText(), &GetMemorySnapshot});
    ::testing::InitGoogleMock(&argc, argv);
    TApplication app(argc, argv);
    TUnaskedBoxes boxes; // a box nobody asked for fails its test instead of waiting
    InitZipSemaphore(); // as the program's main file does
    TFakeKeyring keyring;
    return RUN_ALL_TESTS();
}
