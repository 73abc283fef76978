#pragma once
// The run's log. Entries are numbered, filtered by a level mask, scrambled one by one and
// written straight to "Logs.dat" (UTF-16 LE with a byte-order mark), so the file holds every
// entry up to the moment the process stops. At destruction the file is packed into
// "Logs.zip" beside it and deleted. A "Logs.dat" found at opening is the log of a session that
// did not end so (killed, crashed): it is packed into "Logs-unended.zip" (replacing an older one)
// before the new log is written, and the new log says so.
// Locking: mLock covers numbering, formatting, writing and the pending list.
#include "foundation/ExceptionEx.h"
#include "platform/Messages.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

enum LogLevel : int32_t {
    llInfo = 1,
    llWarning = 2,
    llError = 4,
    llDebugNever = 8, // in no mask: never written
    llDebug = 16,
    llInit = 32,
    llInfoData = 64,
};

constexpr uint32_t WM_LogLine = WM_USER + 48;

// One entry on its way through the main window's queue and back.
struct TPostedLogEntry {
    QString File;
    int32_t Line = 0;
    QString Function;
    QString Message;
    int32_t Level = 0;
    QString Detail;
    int32_t Error = -1;
    bool Defer = false;
};

namespace logfile {
// Markers around every scrambled record: three non-printable units and their reverse.
constexpr char16_t kStart[3] = {0x0002, 0x001E, 0x0007};
constexpr char16_t kEnd[3] = {0x0007, 0x001E, 0x0002};
constexpr int32_t kMasks[4] = {0x00, 0x31, 0x37, 0x77};
// Where the log of a session that did not end in order is kept, beside the log.
constexpr char kUnendedArchive[] = "Logs-unended.zip";
} // namespace logfile

// What the opening and closing entries tell of the program and the machine. Start-up hands it
// in before the log opens, so the log asks nothing of the units that themselves write to it.
struct TLogBanner {
    QString Version;                 // the program's version text
    std::function<QString()> Memory; // the memory report, asked at opening and at closing
};
// Process-wide; each log reads it as it opens and as it closes.
void SetLogBanner(TLogBanner banner);

class TLogs {
public:
    // Opens the log in `folder` with detail setting `levelIndex` (0 to 3).
    // Raises ExceptionEx when the folder cannot be created.
    TLogs(int levelIndex, const QString& folder);
    ~TLogs();
    TLogs(const TLogs&) = delete;
    TLogs& operator=(const TLogs&) = delete;

    void Log(const QString& file, int32_t line, const QString& function, const QString& message,
             int32_t level, const QString& detail, int32_t error, bool defer = false);
    void LogException(const ExceptionEx& e, bool defer = false);
    void LogEx(const QString& file, int32_t line, const QString& function, const std::exception& cause,
               int32_t level, const QString& detail, int32_t error, bool defer = false);
    // Lets the entry make a detour through the window's queue; dropped when no window is set.
    void PostEntry(const QString& file, int32_t line, const QString& function, const QString& message,
                   int32_t level, const QString& detail, int32_t error, bool defer, int delayMs);
    // The main window's handler of WM_LogLine: logs the carried entry and frees its record.
    void LogPosted(const TMessage& message);

    void SetLevel(int index);
    void SetWindow(HWND window);
    QString GetFileName(bool archive) const;
    static QString GetLevelName(int32_t level);
    bool GetDisabled() const { return false; }
    int32_t GetMask() const { return mMask.load(); }

    // The text of one entry before scrambling (exposed for the log's own tests).
    static QString FormatEntry(int32_t number, const QString& time, uint32_t thread, const QString& file,
                               int32_t line, const QString& function, const QString& message,
                               int32_t level, const QString& detail, int32_t error);

private:
    void WriteEntry(const QString& text);
    void FlushPending();

    std::atomic<HWND> mWindow{0};
    int32_t mCounter = 0;
    std::unique_ptr<std::mutex> mLock;
    QString mLogPath;
    QString mArchivePath;
    QString mUnendedPath;
    int mFile = -1;
    QStringList mPending;
    std::atomic<int32_t> mMask{0};
};

// The process-wide log. Logging through these helpers after the log is freed does nothing.
std::shared_ptr<TLogs> GetLogs();
void SetLogs(std::shared_ptr<TLogs> logs);
// Drops the process-wide reference; the log closes when its last user lets go.
void FreeLogs();

// unit: the name the log texts give the source unit (each file's kSourceUnit).
void LogWrite(QLatin1String unit, int32_t line, const char* function, const QString& message,
              int32_t level, const QString& detail = QString(), int32_t error = -1);
void LogWriteException(const ExceptionEx& e);
// True when the run's log writes entries of this level; lets callers skip gathering their text.
bool LogKeepsLevel(int32_t level);

// Counts the start-up steps for their "Begin Step "/"End Step " entries, across the units that
// log one. Main thread only.
extern int32_t StartupStepCounter;
// A step's entries from the given unit: the first raises the counter.
void LogStepBegin(const QString& unit, int32_t line, const QString& function);
void LogStepEnd(const QString& unit, int32_t line, const QString& function);

// Logs from the unit named by the file's own kSourceUnit (see SV_RAISE).
#define SV_LOG(message, level, detail, error) \
    ::LogWrite(kSourceUnit, __LINE__, __func__, (message), (level), (detail), (error))
