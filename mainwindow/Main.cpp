#include "mainwindow/Main.h"

#include "foundation/Logs.h"
#include "platform/EndSignals.h"
#include "startup/Application.h"

// The run's loop came from the program's main file, whose name its entries keep.
constexpr QLatin1String kSourceUnit("Sorvane");

namespace {

// The end of the session, Ctrl+C or a lost terminal: the program ends as when the user closes
// the main window, without asking, so the settings are written back and the log packed.
void EndFromOutside(int signal)
{
    if (auto logs = GetLogs())
        logs->Log(kSourceUnit, __LINE__, QStringLiteral("EndFromOutside"), QStringLiteral("End of session requested"),
                  llInfo, QStringLiteral("Signal=") + QString::number(signal), -1);
    QApplication::closeAllWindows();
    // Leaves every running loop, a modal box's included.
    QCoreApplication::exit(0);
}

} // namespace

void RunMainWindowLoop()
{
    TfMain main;
    const TEndSignals endSignals(&EndFromOutside);
    main.show();
    QApplication::exec();
    if (auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance())) app->RethrowPending();
}

TfMain::TfMain(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Sorvane"));
    resize(1024, 700);
    if (auto logs = GetLogs()) logs->SetWindow(mDispatch.Handle());
}

TfMain::~TfMain()
{
    if (auto logs = GetLogs()) logs->SetWindow(0);
}
