/*
 * Runs a set of independent start-up steps whose results go into the widgets or objects passed in
 * and into the log; no mutable state is kept here between calls. The storage, log and profile
 * steps each write a begin and an end mark around their work. A storage folder that cannot be made
 * costs only a warning, while a system that is too old is refused with an exception. The search
 * for disturbing settings walks a constant table, gets each value through a reader supplied by the
 * caller, appends what it finds to the memo and then logs the memo's text.
 */
#include "mainwindow/MainChecks.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/LibSpec.h"
#include "foundation/LibSpecMisc.h"
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "foundation/SysReport.h"
#include "mainwindow/MainLog.h"
#include "mainwindow/Profiles.h"
#include "platform/Folders.h"
#include "platform/SysError.h"
#include "settings/Settings.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

constexpr QLatin1String kSourceUnit("Main");

namespace {

// One disturbing setting: where it is read, when it disturbs, and what to tell the user.
struct TConfigCheck {
    const char* Hive;
    const char* Key;
    const char* Value;
    bool WhenNotZero; // else when it is 1
    // When true, the check is skipped from kWindows8Code upwards.
    bool OldSystemsOnly;
    const char* Title;
    const char* Fix;
};

// Table order is the order in the memo. The two TLS rows share a title, so when both apply only
// the fix text, Client or Server, tells them apart.
const TConfigCheck kConfigChecks[] = {
    {"HKEY_CURRENT_USER", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
     "DisableThumbnailsOnNetworkFolders", false, false, "DisableThumbnailsOnNetworkFolders is set to 1!",
     "Registry: Set HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\"
     "DisableThumbnailsOnNetworkFolders=0 (REG_DWORD)"},
    {"HKEY_CURRENT_USER", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer", "DisableThumbnails",
     false, false, "DisableThumbnails is set to 1!",
     "Registry: Set HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\"
     "DisableThumbnails=0 (REG_DWORD)"},
    {"HKEY_LOCAL_MACHINE", "SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\Client",
     "DisabledByDefault", true, true, "TLS 1.2 not activated!",
     "Registry: Set CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\Client\\"
     "DisabledByDefault=0 (REG_DWORD)"},
    {"HKEY_LOCAL_MACHINE", "SYSTEM\\CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\Server",
     "DisabledByDefault", true, true, "TLS 1.2 not activated!",
     "Registry: Set CurrentControlSet\\Control\\SecurityProviders\\SCHANNEL\\Protocols\\TLS 1.2\\Server\\"
     "DisabledByDefault=0 (REG_DWORD)"},
};

} // namespace

// The default is filled in before the text is read, so an empty edit is checked and created under
// its new path. With No, the folder is neither checked nor created.
void PrepareWorkingDirectoryStep3(QLineEdit* eTrash, TMakeStorageFolder make)
{
    const QString function = QStringLiteral("PrepareWorkingDirectoryStep3");
    LogMainStepBegin(__LINE__, function);
    if (eTrash->text().isEmpty()) eTrash->setText(GetMovedDir());
    const QString folder = eTrash->text();
    if (make == TMakeStorageFolder::Yes && !IsStorageFolderValid(folder)) {
        // Never below the working folder: a relative text is no place to make.
        const int32_t code = QDir::isAbsolutePath(folder) ? MakeFolders(folder) : syserr::kInvalidName;
        if (code != 0) LogMain(__LINE__, function, QStringLiteral("Cannot create trash folder"), llWarning, folder, code);
    }
    LogMainStepEnd(__LINE__, function);
}

bool IsStorageFolderValid(const QString& folder)
{
    // QFileInfo would resolve a relative text against the working folder and could find a
    // directory there, so the absolute test comes first. It also rejects an empty text.
    return QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir();
}

void MinimalSystem(const QString& programName, int32_t versionCode, bool server)
{
    // The limit itself passes: 257 returns, 256 throws unless server is true.
    if (server || versionCode >= kWindowsXpSp1Code) return;
    throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("MinimalSystem"), TLang::GetTextFmt(10139, programName),
                      llError, QString(), -1);
}

void MinimalSystem(const QString& programName)
{
    // The server flag keeps its default of false here, so the version code alone decides.
    MinimalSystem(programName, GetWindowsVersionCode());
}

void PrepareLogsStep2(HWND window)
{
    const QString function = QStringLiteral("PrepareLogsStep2");
    LogMainStepBegin(__LINE__, function);
    // Without a log object the window is simply not attached, and the step carries on.
    if (auto logs = GetLogs()) logs->SetWindow(window);
    LogMain(__LINE__, function, QStringLiteral("Computer"), llInit,
            QStringLiteral("Num starts:") + QString::number(settings::NumStarts.load()) + QStringLiteral("\r\n") +
                GetSystemReport() + QStringLiteral("\r\n"));
    LogMain(__LINE__, function, QStringLiteral("Thumbnail windows cache"), llInit, GetThumbnailCacheInfo());
    LogMainStepEnd(__LINE__, function);
}

void PrepareProfile(TProfiles& profiles)
{
    const QString function = QStringLiteral("PrepareProfile");
    LogMainStepBegin(__LINE__, function);
    // The order matters: the profile must exist before the menu is filled, and the menu must be
    // filled before its first item can be loaded. With an empty menu nothing is loaded.
    profiles.EnsureDefaultProfile();
    profiles.FillProfilesMenu();
    if (const QAction* first = profiles.GetProfileMenuItem(0)) profiles.LoadProfileByCaption(first->text());
    LogMainStepEnd(__LINE__, function);
}

void ShowReleaseReadiness(QLabel* lReady4Release)
{
    const QString warnings;
    lReady4Release->setText(warnings);
    lReady4Release->setVisible(!warnings.isEmpty());
}

// As the reader for ConfigIssues, this makes every check count as not disturbing, so nothing is
// added to the memo.
std::optional<uint32_t> NoConfigValue(const QString&, const QString&, const QString&)
{
    return std::nullopt;
}

void AddConfigIssue(QPlainTextEdit* memo, const QString& title, const QString& fix)
{
    memo->appendPlainText(title);
    memo->appendPlainText(fix);
    memo->appendPlainText(QString());
}

// The memo is not cleared first, and its whole text is logged afterwards. It must therefore start
// empty for "No issues detected" to reflect these checks.
void ConfigIssues(QPlainTextEdit* memo, int32_t versionCode, const TConfigValueReader& read)
{
    for (const TConfigCheck& check : kConfigChecks) {
        if (check.OldSystemsOnly && versionCode >= kWindows8Code) continue;
        const std::optional<uint32_t> value =
            read(QLatin1String(check.Hive), QLatin1String(check.Key), QLatin1String(check.Value));
        // An unreadable value is never reported. DisableThumbnails is reported at 1 but not at 0
        // or 2; DisabledByDefault is reported at 1, 2 or any other value except 0.
        if (!value || (check.WhenNotZero ? *value == 0 : *value != 1)) continue;
        AddConfigIssue(memo, QLatin1String(check.Title), QLatin1String(check.Fix));
    }
    // The memo keeps its lines apart with line feeds; the log's texts use CR LF.
    const QString text = memo->toPlainText();
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    LogMain(__LINE__, QStringLiteral("ConfigIssues"), QStringLiteral("Configuration Issues"), llWarning,
            text.isEmpty() ? QStringLiteral("No issues detected") : QStringLiteral("\r\n") + lines);
}
