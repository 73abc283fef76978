#include "startup/ProgramEntry.h"

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "mainwindow/EndOfSession.h"
#include "startup/Application.h"

#include <exception>
#include <utility>

// Its entries name the program's main file, where the entry point is.
constexpr QLatin1String kSourceUnit("Sorvane");

namespace {

const QString kFunction = QStringLiteral("wWinMain");

} // namespace

TEntrySteps DefaultEntrySteps(std::function<void()> runMainWindow)
{
    return TEntrySteps{&RunStartup, std::move(runMainWindow), &RegistrySaveStep1, &ReleaseStartup};
}

void ShowErrorBox(const QString& text)
{
    QString heading = QStringLiteral("An error occurred.");
    if (GetLang()) heading = TLang::GetText(10110);
    ShowMsgDlg(heading + QStringLiteral("\r\n\r\n\"") + text + QLatin1Char('"'), MsgDlgKind::Error, -1, -1, nullptr);
}

int ProgramEntry(const QString& commandLine, const TEntrySteps& steps)
{
    // A logout during a slow start ends it in order too, not by the signals' default action.
    TEndOfSession endOfSession;
    TStartup startup;
    ClearStartup(startup);
    try {
        if (steps.RunStartup(startup, commandLine)) {
            steps.RunMainWindow();
            // What ended the main window's loop is handled here, as if it came from the window.
            if (auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance())) app->RethrowPending();
            steps.RegistrySaveStep1();
        } else if (startup.EndOfSession) {
            steps.RegistrySaveStep1();
        }
    } catch (const ExceptionEx& e) {
        if (auto logs = GetLogs()) logs->LogException(e, false);
        ShowErrorBox(e.Message);
        steps.ReleaseStartup(startup);
        return 1;
    } catch (const std::exception& e) {
        const QString message = QString::fromUtf8(e.what());
        if (auto logs = GetLogs()) logs->LogEx(kSourceUnit, 104, kFunction, e, llError, message, -1, false);
        ShowErrorBox(message);
        steps.ReleaseStartup(startup);
        return 1;
    } catch (...) {
        const QString message = QStringLiteral("Generic exception ...!");
        if (auto logs = GetLogs()) logs->Log(kSourceUnit, 111, kFunction, message, llError, QString(), -1, false);
        ShowErrorBox(message);
        steps.ReleaseStartup(startup);
        return 1;
    }
    // A start that stopped says why through the exit status, as its message told the user.
    const int status = startup.Stopped;
    steps.ReleaseStartup(startup);
    return status;
}
