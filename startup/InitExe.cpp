#include "startup/InitExe.h"

#include "foundation/LibGenFile.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibGenPath.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/SysInfo.h"
#include "foundation/SysReport.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/SysError.h"
#include "startup/Settings.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

constexpr QLatin1String kSourceUnit("InitExe");

TCommandLine CommandLine;
int32_t StartupStepCounter = 0;

namespace {


// 0 when `path` is a folder of ours (not a link, our user), else the error code.
int32_t CheckOwnFolder(const QByteArray& path)
{
    struct stat st;
    if (lstat(path.constData(), &st) != 0) return syserr::GetLastError();
    if (S_ISLNK(st.st_mode)) return syserr::kCantResolveFilename;
    if (!S_ISDIR(st.st_mode)) return syserr::kAlreadyExists;
    if (st.st_uid != geteuid()) return syserr::kAccessDenied;
    return 0;
}

} // namespace

int32_t CreateOwnFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (path.isEmpty() || path[0] != '/') return syserr::kInvalidName;
    struct stat st;
    if (lstat(path.constData(), &st) == 0) return CheckOwnFolder(path);
    // Parents above the folder may be links (a home on another disk); they are made when missing.
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const int32_t err = MakeFolders(folder.left(slash));
        if (err != 0) return err;
    }
    if (mkdir(path.constData(), 0700) != 0) {
        const int32_t err = syserr::GetLastError();
        if (errno != EEXIST) return err;
    }
    return CheckOwnFolder(path);
}

void ParseCommandLine(const QString& commandLine)
{
    CommandLine = TCommandLine{};
    if (commandLine.isEmpty()) return;
    static const QRegularExpression uninstall(QStringLiteral("Uninstall=yes"));
    if (uninstall.match(commandLine).hasMatch()) CommandLine.Uninstall = 1;
}

QString DataFolderMessage(int32_t primaryLanguage, const QString& folder, int32_t error)
{
    QString prefix;
    QString middle;
    switch (primaryLanguage) {
    case 0x0C:
        prefix = QStringLiteral("Le dossier  ");
        middle = QStringLiteral("  n'a pas pu être créé.\r\nPour résoudre le problème, vous pouvez essayer de le créer "
                                "manuellement.\r\n\r\nErreur ");
        break;
    case 0x15:
        prefix = QStringLiteral("Folder  ");
        middle = QStringLiteral("  nie mógl byc stworzony.\r\nAby rozwiazac problem, mozesz spróbowac go stworzyc "
                                "recznie.\r\n\r\nBlad ");
        break;
    default:
        prefix = QStringLiteral("The folder  ");
        middle = QStringLiteral("  cannot be created. To solve the problem, you can try to create it manually."
                                "\r\n\r\nError ");
        break;
    }
    return prefix + GetPathPrefixByLevel(folder, 3) + middle + QString::number(error) + QStringLiteral(":") +
           QStringLiteral("\r\n") + GetSystemErrorText(error, primaryLanguage);
}

int32_t PrepareWorkingDirectoryStep1For(const QString& dataDir)
{
    const int32_t error = CreateOwnFolder(dataDir);
    if (error == 0) return 0;
    int32_t primary = 0;
    GetUILanguageIds(&primary, nullptr);
    ShowMsgDlg(DataFolderMessage(primary, dataDir, error), MsgDlgKind::Error, -1, -1, nullptr);
    return 1;
}

int32_t PrepareWorkingDirectoryStep1() { return PrepareWorkingDirectoryStep1For(GetAppDataDir()); }

void PrepareLogsStep1()
{
    const QString report = QStringLiteral("InstallDir=") + GetExeDir() + QStringLiteral("\r\n") +
                           QStringLiteral("WorkingDir=") + GetAppDataDir() + QStringLiteral("\r\n") +
                           QStringLiteral("UserLocalTempDir=") + GetTempGuidDir() + QStringLiteral("\r\n") +
                           QStringLiteral("Registry=") + GetRegKeyRoot();
    SetLogBanner({GetProgramVersionText(), &GetMemorySnapshot});
    SetLogs(std::make_shared<TLogs>(2, GetAppDataDir()));
    GetLogs()->Log(kSourceUnit, 279, QStringLiteral("PrepareLogsStep1"),
                   QStringLiteral("End Step ") + QString::number(StartupStepCounter), llInit,
                   QStringLiteral("MainDirectories:\r\n") + report, -1);
}

int32_t CreateAllCacheDirectoriesFor(const QString& cacheDir)
{
    const struct { QString name; int32_t line; } folders[] = {
        {QString(), 205}, {QStringLiteral("WPD"), 214}, {QStringLiteral("THUMB"), 223}, {QStringLiteral("ZIP"), 232}};
    for (const auto& f : folders) {
        const QString folder = f.name.isEmpty() ? cacheDir : cacheDir + QLatin1Char('/') + f.name;
        const int32_t error = CreateOwnFolder(folder);
        if (error != 0) {
            if (auto logs = GetLogs())
                logs->Log(kSourceUnit, f.line, QStringLiteral("CreateAllCacheDirectories"),
                          QStringLiteral("Cannot create cache folder"), llWarning, folder, error);
            return 1;
        }
    }
    return 0;
}

int32_t CreateAllCacheDirectories() { return CreateAllCacheDirectoriesFor(GetCacheDir()); }

int32_t PrepareWorkingDirectoryStep2For(const QString& tempDir, const QString& cacheDir)
{
    DeleteFolderTree(tempDir, false); // what cannot be deleted stays; start-up goes on
    struct stat st;
    const bool stillThere = lstat(QFile::encodeName(tempDir).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    const int32_t error = stillThere ? CheckOwnFolder(QFile::encodeName(tempDir)) : CreateOwnFolder(tempDir);
    if (error == 0) {
        CreateAllCacheDirectoriesFor(cacheDir);
        return 0;
    }
    if (auto logs = GetLogs())
        logs->Log(kSourceUnit, 184, QStringLiteral("PrepareWorkingDirectoryStep2"), QStringLiteral("Cannot create temp folder"),
                  llError, tempDir, error);
    return 1;
}

int32_t PrepareWorkingDirectoryStep2() { return PrepareWorkingDirectoryStep2For(GetAppTempDir(), GetCacheDir()); }

bool RunStartup(TStartup& startup, const QString& commandLine)
{
    startup = TStartup{};
    ParseCommandLine(commandLine);
    if (PrepareWorkingDirectoryStep1() != 0) return false;
    PrepareLogsStep1();
    if (PrepareWorkingDirectoryStep2() != 0) return false;
    RegistryLoadStep1();
    settings::NumStarts += 1;
    if (CommandLine.Uninstall != 0) {
        DeleteFolderTree(GetTempGuidDir(), false);
        return false;
    }
    return true;
}

int ReleaseStartup(TStartup& startup)
{
    startup = TStartup{};
    FreeLogs();
    return 0;
}

namespace {

void LogStep(int32_t line, const QString& function, const QString& what)
{
    if (auto logs = GetLogs())
        logs->Log(kSourceUnit, line, function, what + QString::number(StartupStepCounter), llInit, QString(), -1);
}

QString KeyPath(const char* subKey)
{
    return QStringLiteral("\\") + QString::fromUtf8(subKey);
}

// Reads every loaded setting into its variable; raises on the first value that cannot be read.
void ReadAllSettings(TRegistry& reg)
{
    reg.OpenKey(QStringLiteral("\\"), false);
    settings::Version = reg.ReadString(QStringLiteral("Version"));
    if (settings::Version.Get() != QStringLiteral("8.001"))
        throw ExceptionEx(kSourceUnit, 455, QStringLiteral("RegistryLoadStep1"), QStringLiteral("Reloading default registry"),
                          llInfo, QString(), -1);
    QString open; // the settings key itself
    for (const settings::TSettingEntry& entry : settings::SettingsCatalogue()) {
        if (!entry.IsLoaded() || qstrcmp(entry.Name, "Version") == 0) continue;
        const QString subKey = entry.SubKeyName();
        if (subKey != open) {
            // A subkey that cannot be opened leaves no key open: integers then fail, texts read empty.
            reg.CloseKey();
            reg.OpenKey(KeyPath(entry.SubKey), false);
            open = subKey;
        }
        if (entry.Kind == TSettingKind::Integer)
            entry.SetInteger(reg.ReadInteger(entry.ValueName()));
        else
            entry.SetText(reg.ReadString(entry.ValueName()));
    }
    reg.CloseKey();
}

void RegistryLoad(const QString& root, bool isRetry)
{
    const QString function = QStringLiteral("RegistryLoadStep1");
    ++StartupStepCounter;
    LogStep(439, function, QStringLiteral("Begin Step "));
    TRegistry reg(root);
    if (!reg.KeyExists(QStringLiteral("\\"))) {
        settings::SetDefaultSettings(true);
        RegistrySaveStep1At(root);
    } else {
        bool failed = false;
        try {
            ReadAllSettings(reg);
        } catch (const ExceptionEx& e) {
            if (auto logs = GetLogs()) logs->LogException(e, false);
            failed = true;
        } catch (const std::exception& e) {
            if (auto logs = GetLogs()) logs->LogEx(kSourceUnit, 581, function, e, llWarning, QString(), -1, false);
            failed = true;
        }
        if (failed) {
            reg.CloseKey();
            reg.DeleteKey(QStringLiteral("\\"));
            if (!isRetry) {
                RegistryLoad(root, true);
            } else {
                // The key could not be replaced: run on the defaults rather than retry for ever.
                settings::SetDefaultSettings(true);
                if (auto logs = GetLogs())
                    logs->Log(kSourceUnit, 586, function, QStringLiteral("Settings key cannot be reset, defaults kept in memory"),
                              llError, root, reg.LastError());
            }
        }
    }
    LogStep(590, function, QStringLiteral("End Step "));
}

} // namespace

void RegistrySaveStep1At(const QString& root)
{
    const QString function = QStringLiteral("RegistrySaveStep1");
    ++StartupStepCounter;
    LogStep(__LINE__, function, QStringLiteral("Begin Step "));
    TRegistry reg(root);
    if (!reg.OpenKey(QStringLiteral("\\"), true))
        throw ExceptionEx(kSourceUnit, __LINE__, function, QStringLiteral("Cannot open settings key"), llError, root,
                          reg.LastError());
    for (const char* subKey : settings::SettingsSubKeys()) {
        if (!reg.OpenKey(KeyPath(subKey), true))
            throw ExceptionEx(kSourceUnit, __LINE__, function, QStringLiteral("Cannot open settings key"), llError,
                              KeyPath(subKey), reg.LastError());
    }
    QString open = QStringLiteral("-");
    for (const settings::TSettingEntry& entry : settings::SettingsCatalogue()) {
        if (!entry.IsSavedAtExit()) continue;
        if (entry.SubKeyName() != open) {
            if (!reg.OpenKey(KeyPath(entry.SubKey), true))
                throw ExceptionEx(kSourceUnit, __LINE__, function, QStringLiteral("Cannot open settings key"), llError,
                                  KeyPath(entry.SubKey), reg.LastError());
            open = entry.SubKeyName();
        }
        if (entry.Kind == TSettingKind::Integer)
            reg.WriteInteger(entry.ValueName(), entry.GetInteger());
        else
            reg.WriteString(entry.ValueName(), entry.GetText());
    }
    reg.CloseKey();
    LogStep(__LINE__, function, QStringLiteral("End Step "));
}

void RegistrySaveStep1() { RegistrySaveStep1At(GetRegKeyRoot()); }
void RegistryLoadStep1At(const QString& root) { RegistryLoad(root, false); }
void RegistryLoadStep1() { RegistryLoadStep1At(GetRegKeyRoot()); }
