#pragma once
// The checks the main window runs while it is built: the storage folder's default, the
// system's version, the second log banner, the default profile, and the system settings known
// to disturb the program, shown for the user to fix. Main thread only.
#include "mainwindow/UpdateCheck.h"
#include "platform/Messages.h"
#include "scan/ScanServices.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class IGridExportCommands;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TProfiles;

// The version codes of the systems the checks compare with.
constexpr int32_t kWindowsXpSp1Code = 257;
constexpr int32_t kWindows8Code = 2048;

// Whether start-up makes the storage folder: the second build moves duplicates into it.
enum class TMakeStorageFolder : uint8_t { No, Yes };
// An empty storage folder becomes the moved-files folder of the data folder; with Yes a
// missing one is created with its parents (a failure is logged and the start goes on).
// Logged as a step.
void PrepareWorkingDirectoryStep3(QLineEdit* eTrash, TMakeStorageFolder make = TMakeStorageFolder::No);
// Whether the storage folder's text names a folder that exists (a link to one will do); a
// relative text names none.
bool IsStorageFolderValid(const QString& folder);
// Raises ExceptionEx on a system too old for the program, named programName; servers always pass.
void MinimalSystem(const QString& programName, int32_t versionCode, bool server = false);
void MinimalSystem(const QString& programName);
// The log posts to the window from now on; the computer and the thumbnail cache are logged.
void PrepareLogsStep2(HWND window);
// The default profile made when missing, the Load submenu filled, and its first item (the
// default profile) loaded and checked. Logged as a step.
void PrepareProfile(TProfiles& profiles);

// A stored system value: (hive, key, value name); nothing when it cannot be read.
using TConfigValueReader = std::function<std::optional<uint32_t>(const QString&, const QString&, const QString&)>;
// This system keeps none of the values the checks read.
std::optional<uint32_t> NoConfigValue(const QString& hive, const QString& key, const QString& name);
// Lists each disturbing setting in memo (title, fix, empty line) and logs the result.
void ConfigIssues(QPlainTextEdit* memo, int32_t versionCode, const TConfigValueReader& read);
void AddConfigIssue(QPlainTextEdit* memo, const QString& title, const QString& fix);
// The label lists the warnings of the build checks, shown only when there is one. Every check
// passes here (the log is always scrambled, the table store keeps no plain file names).
void ShowReleaseReadiness(QLabel* lReady4Release);

// What start-up hands the main window when it is built: the program's name as the user sees
// it, the maker of the cache folders that each search calls before it starts, the export
// commands of the second build's grids (their layer lies above the main window's), and the
// run's requests to the web service for the first activation's update check.
struct TMainStartup {
    QString DisplayName = {};
    std::function<int32_t()> CreateCacheFolders = {};
    IGridExportCommands* GridExports = nullptr;
    TServiceRequests ServiceRequests = {};
    // The media pools its searches get, filled by each media unit at start-up.
    TGroupPoolMakers PoolMakers = {};
    // The screen's size, which video thumbnails are reduced into; empty: not reduced.
    QSize ThumbnailScreen{0, 0};
};
