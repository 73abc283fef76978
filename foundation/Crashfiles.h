#pragma once
// Files that brought down an analysis, remembered in the settings store so that later
// searches leave them out.
//
// Store, below the root: key "Crash" with "CrashModeUntil" (Unix time, 0 = off) and
// "ScanRunning" (1 while a search compares); its subkey "Files" holds one dword per file,
// named by the file's full path as it is (paths are case-sensitive here): 1 = being analysed,
// 2 = crashed. A marker 1 that outlives its run names a file that killed the program.
//
// Guarantees: a marker this object wrote is removed by its EndFile whatever the crash mode
// has become meanwhile, and only when the last analysis of that path ends; a file of the set
// (crashed now or in an earlier run) leaves it only through Clear: BeginFile and EndFile leave
// its record alone. Markers are written without fsync: they outlive a crash of the program,
// not necessarily one of the machine. "ScanRunning" goes back to 0 only when the last
// comparing search ends.
//
// Locking: mSetLock (shared) guards the set of crashing files, read by the identification
// threads; mMarkerLock guards the open-marker counts, the search count and every write
// through the marker key, so a count and its marker always change together; a reload of the
// set holds it too, so a file marked crashed during the reload stays in the set.
#include "foundation/LibSpec.h"
#include "platform/Registry.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <shared_mutex>

// Key paths below the store's root.
QString GetCrashRegKey();
QString GetCrashFilesRegKey();

// Each opens its own access to the store at root. Writes raise ERegistryException; the reads
// answer 0 and false on any failure. The main window goes through TCrashFiles's own
// SetScanRunning/ClearScanRunning, which count the comparing searches.
void SetCrashModeUntil(uint32_t unixTime, const QString& root = GetRegKeyRoot());
uint32_t GetCrashModeUntil(const QString& root = GetRegKeyRoot());
void SetScanRunning(const QString& root = GetRegKeyRoot());
void ClearScanRunning(const QString& root = GetRegKeyRoot());
bool IsScanRunning(const QString& root = GetRegKeyRoot());

// The current time as Unix seconds (UTC).
using TUnixClock = std::function<uint32_t()>;
uint32_t UnixNow();

class TCrashFiles {
public:
    // How long crash mode stays on after a run that died while comparing.
    static constexpr uint32_t kCrashModeSeconds = 86400;

    explicit TCrashFiles(const QString& root = GetRegKeyRoot(), TUnixClock clock = UnixNow);
    // Leaves every marker in the store: a run that ends with markers open died.
    ~TCrashFiles();
    TCrashFiles(const TCrashFiles&) = delete;
    TCrashFiles& operator=(const TCrashFiles&) = delete;

    void CreateKeys();
    // Every file named in "Files", whatever its marker; empty when the key cannot be read.
    void LoadFiles();

    // Comparison workers, around the analysis of one file. BeginFile writes the marker when
    // crash mode is on or force is set; EndFile removes the marker BeginFile wrote (force is
    // there for the callers' symmetry). Both raise ERegistryException when the store fails.
    void BeginFile(const QString& path, bool force);
    void EndFile(const QString& path, bool force);
    // A worker died holding this file.
    void MarkCrashed(const QString& path);
    bool IsCrashFile(const QString& path) const;

    // Reloads the set; every name followed by CR LF, ascending by code units.
    QString GetListText();
    bool GetCrashMode() const { return mCrashMode; }
    // Off also ends a crash mode left by a run that died.
    void SetCrashMode(bool on);
    // Empties the set and "Files"; the crash mode and the search flag stay.
    void Clear();

    // Start and end of one search's comparison, paired; "ScanRunning" is cleared by the end
    // of the last search still comparing.
    void SetScanRunning();
    void ClearScanRunning();
    int ComparingSearches() const;

private:
    const QString mRoot;
    std::atomic<bool> mCrashMode{false};
    mutable std::mutex mMarkerLock;
    TRegistry mMarkerKey;
    QHash<QString, int> mOpenMarkers; // path -> analyses under way that wrote its marker
    int mComparing = 0;
    mutable std::shared_mutex mSetLock;
    std::set<QString> mFiles;
};
