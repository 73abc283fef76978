// Test main: a Qt application (offscreen under CI) around GoogleTest: the program's own for
// the user interface's tests, a Gui one for the engine's. The per-user folders, the runtime
// folder among them, point into a temporary folder of this run, so no test touches the real
// settings or data nor leaves anything behind, and an in-memory keyring stands in for the
// user's. Logs opened by the tests tell what the program's own do, as start-up hands it in.
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "foundation/SysReport.h"
#include "settings/Settings.h"
#include "sources/PrepareGroupPool.h"
#include "sources/Zip.h"
#include "support/KeyringFake.h"
#include "support/SourceDir.h"
#include "support/TempDir.h"
#include "support/TestFonts.h"
#ifdef SORVANE_TEST_UI
#include "startup/Application.h"
#include "support/UnaskedBoxes.h"
#else
#include <QGuiApplication>
#endif
#include <gmock/gmock.h>

#include <sys/stat.h>

namespace {

// GoogleTest has made the file that says a run ended before its summary (cmake/TestRun.sh) by
// the time this sets up: the test programs a test starts as children must not take that file as
// theirs, or the first of them to end would remove it.
class TOwnPrematureExitFile : public ::testing::Environment {
public:
    void SetUp() override { qunsetenv("TEST_PREMATURE_EXIT_FILE"); }
};

} // namespace

int main(int argc, char** argv)
{
    // The system's and Qt's texts read alike whatever the user's locale (the application takes it
    // from here); a test about locales sets the one it checks.
    qputenv("LC_ALL", "C.UTF-8");
    qunsetenv("LANGUAGE");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    UseTestFonts(TestSourceDir());
    // A child of a test program (a death test, a child test) keeps its temporary folders in its
    // parent's, which goes even when the child is killed, and shares its parent's runtime folder.
    const bool child = qEnvironmentVariableIsSet("SORVANE_TEST_CHILDREN_TMP");
    if (child) qputenv("TMPDIR", qgetenv("SORVANE_TEST_CHILDREN_TMP"));
    TTestDir home; // removed at the end, whatever names the tests left in it
    if (home.IsValid()) {
        const QByteArray root = QFile::encodeName(home.Path());
        qputenv("XDG_CONFIG_HOME", root + "/config");
        qputenv("XDG_DATA_HOME", root + "/data");
        qputenv("XDG_CACHE_HOME", root + "/cache");
        if (!child) UseRuntimeFolderBelow(root);
        if (mkdir((root + "/children").constData(), 0700) == 0) qputenv("SORVANE_TEST_CHILDREN_TMP", root + "/children");
    }
    SetLogBanner({GetProgramVersionText(), &GetMemorySnapshot});
    // The media workers run at normal priority here: at the program's own lowest one, the other
    // work of a busy machine starves them, and a test waits minutes for a few seconds of work.
    // The tests of the priorities set it themselves. So for the identification threads.
    settings::STP_F = 3;
    identification::ThreadPriority = 3;
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TOwnPrematureExitFile);
#ifdef SORVANE_TEST_UI
    TApplication app(argc, argv); // the program's own application object
    TUnaskedBoxes boxes;          // a box nobody asked for fails its test instead of waiting
#else
    QGuiApplication app(argc, argv); // the engine's tests run without widgets
#endif
    TFakeKeyring keyring;         // never the user's own keyring
    InitZipSemaphore();           // as the program's start does
    return RUN_ALL_TESTS();
}
