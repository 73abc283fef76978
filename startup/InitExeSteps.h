#pragma once
// The start-up sequence as a table of steps, and the steps that follow the settings: the
// cache purge schedule, the language, the single-instance guard, the table store, the HTTP
// object, the purge of old cache files and the program's archives. The sequence runs the
// table's steps in a fixed order and stops at the first that reports failure; tests hand it
// their own table. A request for the end of the session ends the start after the step it came
// in, or right after the settings are loaded when it came before them (the log is open by
// then); an uninstall run goes on to its own end, which writes nothing back. A start that finds
// the program already running touches none of its files: it opens no log, leaves the temporary
// folder and the archives as they are, reads the settings and the language for its message, and
// stops without writing anything back, an end of the session included.
//
// Steps that log write "Begin Step " and "End Step " with the one step counter; every entry
// of these steps names the source "InitExe". Main thread only.
#include "audiovideo/AVcodec.h"
#include "foundation/BuildInfo.h"
#include "mainwindow/UpdateCheck.h"
#include "platform/DateTime.h"
#include "startup/InitExe.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

class THttp;

// What a step that stops the start answers once it has told the user that the disk holding
// the program's data is full; any other non-zero answer is a failure of its own.
inline constexpr int32_t kStepDataDiskFull = 28;

struct TStartupSteps {
    std::function<void(const QString&)> ParseCommandLine;
    std::function<void(TStartup&)> TakeSingleInstance; // what it found goes to CheckSingleInstance
    std::function<int32_t()> PrepareWorkingDirectoryStep1; // non-zero stops
    std::function<void()> PrepareLogsStep1;
    std::function<int32_t()> PrepareWorkingDirectoryStep2; // non-zero stops
    std::function<int32_t()> InstallLibs;                  // non-zero stops
    std::function<void()> RegistryLoadStep1;
    std::function<void()> PrepareLang;
    std::function<bool(TStartup&)> CheckSingleInstance;    // true stops, after its message
    std::function<int32_t(bool uninstall, int32_t cacheAge)> PrepareDBStep1; // non-zero stops
    std::function<void()> CreateHttp;
    std::function<void(TStartup&)> DeleteCacheTooOld;
    std::function<void()> ReadWindowsVersion;
    std::function<void()> DeleteTempGuidDir;               // the uninstall run's last step
    std::function<void()> MMFStartup;
    std::function<uint32_t()> UnixNow;                     // UTC seconds since 1970
    std::function<int()> EndRequested; // the signal that asked for the end of the session, or 0
};

struct TReleaseSteps {
    std::function<void()> MMFShutdown;
    std::function<void()> FreeHttp;
    std::function<void()> FreeDatabase; // before the log: its threads still log
    std::function<void()> FreeLogs;
    std::function<void()> UnloadAVcodec; // last: nothing decodes any more
};

TStartupSteps DefaultStartupSteps();
TReleaseSteps DefaultReleaseSteps();
bool RunStartupWith(TStartup& startup, const QString& commandLine, const TStartupSteps& steps);
int ReleaseStartupWith(TStartup& startup, const TReleaseSteps& steps);

// The program's name as the user sees it, kept scrambled in the program file.
QString ProgramDisplayName();

// Step entries: the first increases the counter.
void LogStepBegin(int32_t line, const QString& function);
void LogStepEnd(int32_t line, const QString& function);
// One entry of the start-up unit.
void LogInitExe(int32_t line, const QString& function, const QString& message, int32_t level,
                const QString& detail = QString(), int32_t error = -1);

// After a step failed to write below folder: when the disk that holds it has next to no room
// left, says so (where, and that it is full) in place of the step's own message, logs it and
// answers true; else false, and the step tells its own failure.
bool TellDataDiskFull(int32_t line, const QString& function, const QString& folder);
// The free bytes of the disk that holds path, or of its nearest folder that exists; -1 when
// unknown.
int64_t FreeBytesOfDisk(const QString& path);

// The 30-day schedule of the cache purge: moves NextCheckDeleteCacheTooOld on and answers the
// cache age of this run (DeleteCacheTooOld when due, else 0).
inline constexpr uint32_t kCachePurgePeriod = 30 * 86400;
int32_t ScheduleCachePurge(uint32_t now);

// The run's HTTP object (null before start-up makes it and after the release).
THttp* GetHttp();
// The main window's way to the request object that http() answers at the time of each call;
// without one a request fails.
TServiceRequests ServiceRequestsOf(std::function<THttp*()> http);
// The system's version code, set near the end of start-up.
extern std::atomic<int32_t> WindowsVersion;

// The table store's step (startup/InitExeDB.h): its two folders, the run's database, and its
// main table opened before the step returns.
int32_t PrepareDBStep1(bool uninstall, int32_t cacheAge);

// Language: creates the run's language object over the folder, loads the wanted language or
// the first one, and logs which is in use.
void PrepareLang();
void PrepareLangIn(const QString& folder);

// Single instance: one per data folder, an flocked file in that folder, so that every start that
// would use its files finds it, whatever its environment. The lock is asked for once the data
// folder exists, before the start touches any file in it (TakeSingleInstance, which tells nothing),
// and what it found is told once the language is loaded (CheckSingleInstance, which asks first
// when not yet asked): true when start-up must stop: another instance holds the lock (its
// message shown), or the lock cannot be taken at all (an error box, logged) rather than running
// unguarded.
void TakeSingleInstance(TStartup& startup);
void TakeSingleInstanceAt(TStartup& startup, const QString& lockPath);
bool CheckSingleInstance(TStartup& startup);
bool CheckSingleInstanceAt(TStartup& startup, const QString& lockPath);
// The build's lock file in the data folder `dataDir`.
QString SingleInstanceLockPath(const QString& dataDir, const TBuildInfo& build);

// Cache purge: removes the files below the cache folder created more than CacheAge days ago.
// Links are removed as the entries they are; the walk never leaves the folder through one.
void DeleteCacheTooOld(const TStartup& startup, const QString& folder);
void DeleteCacheTooOldAt(const TStartup& startup, const QString& cacheDir, FILETIME now);

// The program's archives and the codec libraries.
// The folder the theme archive is unpacked into; the theme engine reads its themes there.
QString GetThemesFolder();
struct TInstallPlan {
    QString ProgramDir; // holds the shipped archives
    QString LangDir;
    QString ThemesDir;
    std::span<const TAvLibrary> AvLibs;
};
TInstallPlan DefaultInstallPlan();
// 0 when the folders are filled and the codec libraries load, 1 after the failure's message,
// kStepDataDiskFull after the message that the disk of the data is full.
int32_t InstallLibs();
int32_t InstallLibsWith(const TInstallPlan& plan);
// Unpacks the archive into a fresh folder beside the target and renames it into place, so a
// failed or interrupted unpacking never leaves a partly filled target. 0 or 1 (logged).
int32_t InstallArchiveInto(const QString& archive, const QString& target);
