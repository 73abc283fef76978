#pragma once
// The ordered start-up sequence, its release, and the write of the settings at exit.
// The early steps make the program's folders (mode 0700; an existing one that is a link or
// belongs to another user is refused) and open the log.
#include <QString>
#include <cstdint>

// Why a start stopped before the main window; the process's exit status tells it (1 stays
// the unexpected error's).
enum TStartStop : int32_t {
    ssNone = 0,         // it went on to the main window, or the run was an uninstall run
    ssStepFailed = 2,   // a step failed, and said so in its message or its log entry
    ssDataDiskFull = 3, // the disk that holds the program's data is full, as the user was told
};

// What asking for the single-instance lock found.
enum class TInstanceLock : int32_t {
    NotAsked,
    Taken,         // this start holds it (MutexHandle)
    HeldElsewhere, // another start of the program runs
    Failed,        // neither taken nor found held (InstanceError)
};

// Owned by the program entry for the whole run.
struct TStartup {
    int32_t MutexHandle = -1; // descriptor holding the single-instance lock, -1 when none is held
    TInstanceLock Instance = TInstanceLock::NotAsked;
    int32_t InstanceError = 0; // the system error code when the lock failed
    QString LockPath;          // the lock file asked for
    int32_t CacheAge = 0;     // days; 0 when the cache purge is not due in this run
    TStartStop Stopped = ssNone;
    // The end of the session came during the start, which ended after a step: the run ends as
    // when the main window closes, the settings written back.
    bool EndOfSession = false;
};

struct TCommandLine {
    uint8_t Uninstall = 0; // 1 when "Uninstall=yes" was found
};

// Written once by ParseCommandLine, read by RunStartup.
extern TCommandLine CommandLine;

void ClearStartup(TStartup& startup);
// Runs the start-up steps on the main thread. False when a step failed (it has shown its
// message or logged; Stopped says why), when the run is an uninstall run, or when the end of
// the session ended it (EndOfSession). Exceptions reach the caller.
bool RunStartup(TStartup& startup, const QString& commandLine);
// Releases what start-up acquired, the table store just before the log, the log last.
// Nothing may log afterwards. The single-instance lock stays held until the process ends: the
// main window is torn down after this.
int ReleaseStartup(TStartup& startup);
// Writes the start-up settings back (all but Theme and what is kept in memory only).
void RegistrySaveStep1();
// Fills the start-up settings from the store: the defaults (written at once) for a new user,
// and a reset of a key that is out of date or cannot be read.
void RegistryLoadStep1();

// The same on a given store root (what the ones above run on the program's settings key).
void RegistrySaveStep1At(const QString& root);
void RegistryLoadStep1At(const QString& root);

void ParseCommandLine(const QString& commandLine);
// 0 when the data folder exists or was made, 1 when start-up must stop (after its message).
int32_t PrepareWorkingDirectoryStep1();
void PrepareLogsStep1();
// 0, or 1 when the temporary folder cannot be made again.
int32_t PrepareWorkingDirectoryStep2();
// 0 when all cache folders exist, 1 at the first that cannot be made.
int32_t CreateAllCacheDirectories();

// The same steps on given folders (what the ones above run on the program's folders).
int32_t PrepareWorkingDirectoryStep1For(const QString& dataDir);
int32_t PrepareWorkingDirectoryStep2For(const QString& tempDir, const QString& cacheDir);
int32_t CreateAllCacheDirectoriesFor(const QString& cacheDir);
// The data-folder message in the user's language (French, Polish, else English).
QString DataFolderMessage(int32_t primaryLanguage, const QString& folder, int32_t error);

// Makes one of the program's own folders with its missing parents, mode 0700. An existing
// folder that is a link or belongs to another user is refused. 0 or the system error code.
int32_t CreateOwnFolder(const QString& folder);
