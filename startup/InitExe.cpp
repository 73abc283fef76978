#include "startup/InitExe.h"

#include "audiovideo/MicrosoftMediaFoundation.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibGenPath.h"
#include "foundation/LibSpec.h"
#include "foundation/LibSpecMisc.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/SysInfo.h"
#include "foundation/SysReport.h"
#include "foundation/TextIds.h"
#include "mainwindow/EndOfSession.h"
#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/SysError.h"
#include "settings/Settings.h"
#include "startup/Http.h"
#include "startup/InitExeSteps.h"
#include "tablestore/DBLiteDesc.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

constexpr QLatin1String kSourceUnit("InitExe");

TCommandLine CommandLine;
std::atomic<int32_t> WindowsVersion{0};

namespace {

std::unique_ptr<THttp> gHttp;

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
    const QByteArray path = FileNameToBytes(folder);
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
        prefix = QStringLiteral("Le dossier ");
        middle = QStringLiteral(" n'a pas pu être créé.\r\nPour résoudre le problème, vous pouvez essayer de le créer "
                                "manuellement.");
        break;
    case 0x15:
        prefix = QStringLiteral("Folder ");
        middle = QStringLiteral(" nie mógl byc stworzony.\r\nAby rozwiazac problem, mozesz spróbowac go stworzyc "
                                "recznie.");
        break;
    default:
        prefix = QStringLiteral("The folder ");
        middle = QStringLiteral(" cannot be created. To solve the problem, you can try to create it manually.");
        break;
    }
    // The whole path: a shorter one names a folder that may well exist. The system's own text
    // says why; the number behind it means nothing to the user.
    return prefix + folder + middle + QStringLiteral("\r\n\r\n") + GetSystemErrorText(error, primaryLanguage);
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
    const bool stillThere = lstat(FileNameToBytes(tempDir).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    const int32_t error = stillThere ? CheckOwnFolder(FileNameToBytes(tempDir)) : CreateOwnFolder(tempDir);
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

void ClearStartup(TStartup& startup) { startup = TStartup{}; }

void LogInitExe(int32_t line, const QString& function, const QString& message, int32_t level, const QString& detail,
                int32_t error)
{
    if (auto logs = GetLogs()) logs->Log(kSourceUnit, line, function, message, level, detail, error);
}

int64_t FreeBytesOfDisk(const QString& path)
{
    QString at = path;
    for (;;) {
        struct statvfs fs {};
        if (statvfs(FileNameToBytes(at).constData(), &fs) == 0) return int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        if (errno != ENOENT || slash <= 0) return -1;
        at.truncate(slash);
    }
}

bool TellDataDiskFull(int32_t line, const QString& function, const QString& folder)
{
    // Below this, a failed write is taken to be for want of room: the start needs more.
    constexpr int64_t kNextToNoRoom = 4 << 20;
    const int64_t free = FreeBytesOfDisk(folder);
    if (free < 0 || free >= kNextToNoRoom) return false;
    // The archives are put in place before the language is prepared.
    const QString text = TLang::GetTextOrOwn(textid::kDataDiskFull, {ProgramDisplayName(), FileNameForDisplay(folder)});
    LogInitExe(line, function, QStringLiteral("Data disk full"), llError,
               folder + QStringLiteral(" (") + QString::number(free) + QStringLiteral(" bytes free)"));
    ShowMsgDlg(text, MsgDlgKind::Error);
    return true;
}

void LogStepBegin(int32_t line, const QString& function) { LogStepBegin(kSourceUnit, line, function); }

void LogStepEnd(int32_t line, const QString& function) { LogStepEnd(kSourceUnit, line, function); }

int32_t ScheduleCachePurge(uint32_t now)
{
    uint32_t next = static_cast<uint32_t>(settings::NextCheckDeleteCacheTooOld.load());
    if (next == 0) {
        next = now + kCachePurgePeriod;
        settings::NextCheckDeleteCacheTooOld = static_cast<int32_t>(next);
    }
    if (now <= next) return 0;
    settings::NextCheckDeleteCacheTooOld = static_cast<int32_t>(now + kCachePurgePeriod);
    return settings::DeleteCacheTooOld.load();
}

THttp* GetHttp() { return gHttp.get(); }

TServiceRequests ServiceRequestsOf(std::function<THttp*()> http)
{
    TServiceRequests service;
    service.AddParam = [http](const QString& value) {
        if (THttp* object = http()) object->AddParam(value);
    };
    service.Request = [http](const QString& path, const QByteArray& key, QObject* context, TServiceDone done) {
        THttp* object = http();
        if (!object) {
            if (done) done(http::hrExchangeFailed, QString());
            return;
        }
        object->Request(path, key, context, [done = std::move(done)](const THttpAnswer& answer) {
            if (done) done(answer.Result, answer.Response);
        });
    };
    service.Key = [] { return http::ServiceKey(); };
    return service;
}

TStartupSteps DefaultStartupSteps()
{
    TStartupSteps s;
    s.ParseCommandLine = &ParseCommandLine;
    s.TakeSingleInstance = [](TStartup& startup) { TakeSingleInstance(startup); };
    s.PrepareWorkingDirectoryStep1 = [] { return PrepareWorkingDirectoryStep1(); };
    s.PrepareLogsStep1 = &PrepareLogsStep1;
    s.PrepareWorkingDirectoryStep2 = [] { return PrepareWorkingDirectoryStep2(); };
    s.InstallLibs = [] { return InstallLibs(); };
    s.RegistryLoadStep1 = [] { RegistryLoadStep1(); };
    s.PrepareLang = [] { PrepareLang(); };
    s.CheckSingleInstance = [](TStartup& startup) { return CheckSingleInstance(startup); };
    s.PrepareDBStep1 = &PrepareDBStep1;
    s.CreateHttp = [] { gHttp = std::make_unique<THttp>(GetOsDependentText()); };
    s.DeleteCacheTooOld = [](TStartup& startup) { DeleteCacheTooOld(startup, QString()); };
    s.ReadWindowsVersion = [] { WindowsVersion = GetWindowsVersionCode(); };
    s.DeleteTempGuidDir = [] { DeleteFolderTree(GetTempGuidDir(), false); };
    s.MMFStartup = [] { MMFStartup(); };
    s.UnixNow = [] {
        const qint64 seconds = QDateTime::currentSecsSinceEpoch();
        return seconds <= 0 ? 0u : static_cast<uint32_t>(seconds);
    };
    s.EndRequested = &EndOfSessionRequested;
    return s;
}

TReleaseSteps DefaultReleaseSteps()
{
    TReleaseSteps r;
    r.MMFShutdown = &MMFShutdown;
    r.FreeHttp = [] { gHttp.reset(); };
    r.FreeDatabase = &FreeDatabase;
    r.FreeLogs = &FreeLogs;
    r.UnloadAVcodec = &UnloadAVcodec;
    return r;
}

bool RunStartupWith(TStartup& startup, const QString& commandLine, const TStartupSteps& s)
{
    const auto stopped = [&startup](int32_t answer) {
        startup.Stopped = answer == kStepDataDiskFull ? ssDataDiskFull : ssStepFailed;
        return false;
    };
    s.ParseCommandLine(commandLine);
    if (const int32_t r = s.PrepareWorkingDirectoryStep1(); r != 0) return stopped(r);
    // Asked before anything in the data folder is opened: a second start would empty the running
    // one's log, its temporary folder and the folders of its archives. A start that cannot tell
    // whether another runs leaves them alone too, and says so at the check.
    s.TakeSingleInstance(startup);
    const bool second =
        startup.Instance == TInstanceLock::HeldElsewhere || startup.Instance == TInstanceLock::Failed;
    if (!second) {
        s.PrepareLogsStep1();
        if (const int32_t r = s.PrepareWorkingDirectoryStep2(); r != 0) return stopped(r);
        if (const int32_t r = s.InstallLibs(); r != 0) return stopped(r);
    }
    s.RegistryLoadStep1();
    // Reaches the store only through the write-back at a normal exit.
    settings::NumStarts += 1;
    startup.CacheAge = ScheduleCachePurge(s.UnixNow());
    // From here on the run can end in order: settings loaded, log open.
    const auto ending = [&] {
        // A second start writes no settings back: they are the running one's. Its box closes at
        // once on the request.
        if (second) return false;
        const int signal = CommandLine.Uninstall == 0 && s.EndRequested ? s.EndRequested() : 0;
        if (signal == 0) return false;
        LogEndOfSession(signal);
        startup.EndOfSession = true;
        return true;
    };
    if (ending()) return false;
    s.PrepareLang();
    if (ending()) return false;
    if (s.CheckSingleInstance(startup)) return stopped(1);
    if (ending()) return false;
    if (const int32_t r = s.PrepareDBStep1(CommandLine.Uninstall != 0, startup.CacheAge); r != 0) return stopped(r);
    if (ending()) return false;
    s.CreateHttp();
    if (ending()) return false;
    s.DeleteCacheTooOld(startup);
    if (ending()) return false;
    s.ReadWindowsVersion();
    if (CommandLine.Uninstall != 0) {
        s.DeleteTempGuidDir();
        return false;
    }
    if (ending()) return false;
    s.MMFStartup();
    return !ending();
}

bool RunStartup(TStartup& startup, const QString& commandLine)
{
    return RunStartupWith(startup, commandLine, DefaultStartupSteps());
}

int ReleaseStartupWith(TStartup&, const TReleaseSteps& r)
{
    r.MMFShutdown();
    // The single-instance lock is not let go here: the main window is torn down after this.
    r.FreeHttp();
    // The database's opening threads log until they are joined.
    if (r.FreeDatabase) r.FreeDatabase();
    r.FreeLogs();
    r.UnloadAVcodec();
    return 0;
}

int ReleaseStartup(TStartup& startup) { return ReleaseStartupWith(startup, DefaultReleaseSteps()); }

namespace {

QString KeyPath(const QString& subKey)
{
    return QStringLiteral("\\") + subKey;
}

// A key that the load cannot open: a damaged file makes its values unreadable, so the whole
// key is reset as a stale one is; a missing subkey is left to the reads that follow.
void OpenForReading(TRegistry& reg, const QString& subKey)
{
    if (reg.OpenKey(KeyPath(subKey), false) || reg.LastError() != kRegistryCorrupt) return;
    throw ERegistryException(QStringLiteral("Damaged settings key ") + KeyPath(subKey), kRegistryCorrupt);
}

// Reads every loaded setting into its variable; raises on the first value that cannot be read.
void ReadAllSettings(TRegistry& reg)
{
    OpenForReading(reg, QString());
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
            OpenForReading(reg, subKey);
            open = subKey;
        }
        if (entry.Kind == TSettingKind::Integer)
            entry.SetInteger(reg.ReadInteger(entry.ValueName()));
        else
            entry.SetText(reg.ReadString(entry.ValueName()));
    }
    reg.CloseKey();
}

// Moves a damaged settings key aside as "<key>.damaged" (an older copy goes), so that the
// user keeps what it held; false when it cannot be moved.
bool KeepDamagedKey(const QString& root, QString& copy)
{
    copy = root + QStringLiteral(".damaged");
    DeleteFolderTree(copy, false);
    return ::rename(FileNameToBytes(root).constData(), FileNameToBytes(copy).constData()) == 0;
}

void RegistryLoad(const QString& root, bool isRetry)
{
    const QString function = QStringLiteral("RegistryLoadStep1");
    LogStepBegin(439, function);
    TRegistry reg(root);
    if (!reg.KeyExists(QStringLiteral("\\"))) {
        settings::SetDefaultSettings(true);
        RegistrySaveStep1At(root);
    } else {
        bool failed = false;
        bool damaged = false;
        try {
            ReadAllSettings(reg);
            settings::LoadSecretSettings();
        } catch (const ExceptionEx& e) {
            if (auto logs = GetLogs()) logs->LogException(e, false);
            failed = true;
        } catch (const std::exception& e) {
            if (auto logs = GetLogs()) logs->LogEx(kSourceUnit, 581, function, e, llWarning, QString(), -1, false);
            const auto* registry = dynamic_cast<const ERegistryException*>(&e);
            damaged = registry && registry->Error() == kRegistryCorrupt;
            failed = true;
        }
        if (failed) {
            reg.CloseKey();
            QString copy;
            if (damaged && KeepDamagedKey(root, copy)) {
                if (auto logs = GetLogs())
                    logs->Log(kSourceUnit, __LINE__, function, QStringLiteral("Damaged settings key kept as a copy"),
                              llWarning, copy, -1);
            } else {
                reg.DeleteKey(QStringLiteral("\\"));
            }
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
    LogStepEnd(590, function);
}

// Writes one key's values with one rewrite of its file. A damaged file is set aside and the
// key written afresh; a key that still cannot be written is logged and the others go on, so
// one bad key never costs the rest of the settings.
void WriteSettingsKey(TRegistry& reg, const QString& subKey)
{
    const QString function = QStringLiteral("RegistrySaveStep1");
    const QString path = KeyPath(subKey);
    std::vector<TRegValue> values;
    for (const settings::TSettingEntry* entry : settings::SettingsWriteOrder(subKey)) {
        if (!entry->IsSavedAtExit()) continue;
        values.push_back(entry->Kind == TSettingKind::Integer
                             ? TRegValue::Int(entry->ValueName(), entry->GetInteger())
                             : TRegValue::String(entry->ValueName(), entry->GetText()));
    }
    bool opened = reg.OpenKey(path, true);
    if (!opened && reg.LastError() == kRegistryCorrupt) {
        QString copy;
        if (reg.ResetDamagedKey(path, &copy)) {
            if (auto logs = GetLogs())
                logs->Log(kSourceUnit, __LINE__, function, QStringLiteral("Damaged settings key reset"), llWarning, copy, -1);
            opened = reg.OpenKey(path, true);
        }
    }
    if (!opened) {
        if (auto logs = GetLogs())
            logs->Log(kSourceUnit, __LINE__, function, QStringLiteral("Cannot open settings key"), llError, path,
                      reg.LastError());
        reg.CloseKey();
        return;
    }
    try {
        reg.WriteValues(values);
    } catch (const ERegistryException& e) {
        if (auto logs = GetLogs())
            logs->Log(kSourceUnit, __LINE__, function, e.Message(), llError, path, e.Error());
    }
}

} // namespace

void RegistrySaveStep1At(const QString& root)
{
    const QString function = QStringLiteral("RegistrySaveStep1");
    LogStepBegin(__LINE__, function);
    TRegistry reg(root);
    WriteSettingsKey(reg, QString());
    for (const char* subKey : settings::SettingsSubKeys()) WriteSettingsKey(reg, QString::fromUtf8(subKey));
    reg.CloseKey();
    settings::SaveSecretSettings();
    LogStepEnd(__LINE__, function);
}

void RegistrySaveStep1() { RegistrySaveStep1At(GetRegKeyRoot()); }
void RegistryLoadStep1At(const QString& root) { RegistryLoad(root, false); }
void RegistryLoadStep1() { RegistryLoadStep1At(GetRegKeyRoot()); }
