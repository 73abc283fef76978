/*
 * Writes a log file of scrambled UTF-16 records and packs it into an archive when the log object
 * is destroyed. An entry is filtered by level, then numbered and formatted under the object's
 * lock, and either written at once or queued until FlushPending. The free functions reach the
 * current log through an atomic shared pointer and write nothing while none is set. SetLogBanner
 * has to run before a TLogs is constructed for its version to appear in the first lines. PostEntry
 * takes a detour through a window message, whose receiver must hand it to LogPosted.
 */
#include "foundation/Logs.h"

#include "foundation/Charcrypt.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibSpec.h"
#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"
#include "platform/ZipArchive.h"

#include <QDate>
#include <QTime>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr QLatin1String kSourceUnit("Logs");

namespace {

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

std::mutex gBannerLock;
TLogBanner gBanner;

// Returns a copy, so that the Memory callback runs after the lock is released and may itself take
// its time or set a new banner.
TLogBanner Banner()
{
    std::lock_guard guard(gBannerLock);
    return gBanner;
}

QString MemoryText(const TLogBanner& banner) { return banner.Memory ? banner.Memory() : QString(); }

} // namespace

void SetLogBanner(TLogBanner banner)
{
    std::lock_guard guard(gBannerLock);
    gBanner = std::move(banner);
}

TLogs::TLogs(int levelIndex, const QString& folder)
{
    mLogPath = folder + QStringLiteral("/Logs.dat");
    mArchivePath = folder + QStringLiteral("/Logs.zip");
    mUnendedPath = folder + QStringLiteral("/") + QLatin1String(logfile::kUnendedArchive);
    // An index outside 0 to 3 falls back to entry 2 here, while SetLevel ignores it.
    mMask = logfile::kMasks[levelIndex >= 0 && levelIndex <= 3 ? levelIndex : 2];
    // Held by pointer so that the destructor can drop it; Log and FlushPending work without
    // locking when it is null.
    mLock = std::make_unique<std::mutex>();

    // The file is not open yet: this entry only uses up its number.
    if (unlink(FileNameToBytes(mArchivePath).constData()) != 0)
        Log(kSourceUnit, 559, QStringLiteral("TLogs"), QStringLiteral("Log file deletion failed!"), llWarning,
            mArchivePath, syserr::GetLastError());

    struct stat st;
    if (stat(FileNameToBytes(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const int32_t err = MakeFolders(folder);
        // Thrown before the file is opened: the destructor does not run for an object whose
        // constructor throws, so an open descriptor would be left behind.
        if (err != 0)
            throw ExceptionEx(kSourceUnit, 567, QStringLiteral("TLogs"),
                              QStringLiteral("Cannot create folder for logs:") + folder + QStringLiteral(" Error=") +
                                  QString::number(static_cast<uint32_t>(err)),
                              llError, GetAppDataDir(), err);
    }

    // An ordered end packs the log and removes it: one still here is the log of a session that
    // was killed or crashed, kept for whoever looks into why before this one is written over it.
    const QByteArray logBytes = FileNameToBytes(mLogPath);
    // lstat does not follow links, so a symbolic link under this name is not taken for an old log.
    const bool unended = ::lstat(logBytes.constData(), &st) == 0 && S_ISREG(st.st_mode);
    QString keptWhy;
    const bool kept = unended && ZipOneFile(mUnendedPath, mLogPath, QStringLiteral("Logs.dat"), &keptWhy);

    // O_TRUNC empties the old log, so the packing above has to come first. O_CLOEXEC keeps
    // programs started later from inheriting the descriptor, and 0600 applies only when the file
    // is newly created.
    mFile = ::open(logBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (mFile >= 0) {
        const unsigned char bom[2] = {0xFF, 0xFE};
        if (WriteAll(mFile, bom, 2) != 0) { /* the log goes on without complaint */ }
    }

    const TLogBanner banner = Banner();
    const QDate today = QDate::currentDate();
    Log(kSourceUnit, 586, QStringLiteral("TLogs"),
        QStringLiteral("<Beginning of logs> ZQM v") + banner.Version + QStringLiteral(" Date:") +
            QStringLiteral("%1/%2/%3").arg(today.year()).arg(today.month()).arg(today.day()),
        llInit, QString(), -1);
    Log(kSourceUnit, 588, QStringLiteral("TLogs"), QStringLiteral("Memory"), llInit, MemoryText(banner), -1);
    // Reported only now because an entry logged before the file was open would not have reached
    // it.
    if (kept)
        Log(kSourceUnit, __LINE__, QStringLiteral("TLogs"),
            QStringLiteral("The log of the last session, which did not end in order, is kept"), llWarning,
            mUnendedPath, -1);
    else if (unended)
        Log(kSourceUnit, __LINE__, QStringLiteral("TLogs"),
            QStringLiteral("The log of the last session, which did not end in order, cannot be kept"), llWarning,
            keptWhy, -1);
}

TLogs::~TLogs()
{
    try {
        // Queued entries go out first, so that the end line is the last one in the file.
        FlushPending();
        // From here on Log takes no lock, so no other thread may still be using this object.
        mLock.reset();
        Log(kSourceUnit, 605, QStringLiteral("~TLogs"), QStringLiteral("<End of logs>"), llInit, MemoryText(Banner()), -1);
        if (mFile >= 0) {
            ::close(mFile);
            mFile = -1;
            const QByteArray logPath = FileNameToBytes(mLogPath);
            struct stat st;
            if (::stat(logPath.constData(), &st) == 0) {
                QString why;
                // The plain log is removed only after it has been packed. If it stays, the next
                // TLogs on this folder takes it for the log of an unended session and packs it
                // into mUnendedPath.
                if (ZipOneFile(mArchivePath, mLogPath, QStringLiteral("Logs.dat"), &why))
                    ::unlink(logPath.constData());
                else
                    qWarning("Logs: packing the log failed (%s); Logs.dat is kept", qPrintable(why));
            }
        }
    } catch (...) {
        // A destructor never throws; the .dat file stays where it is.
    }
}

QString TLogs::GetLevelName(int32_t level)
{
    switch (level) {
    case 1: return QStringLiteral("Info");
    case 2: return QStringLiteral("Warning");
    case 4: return QStringLiteral("Error");
    case 8:
    case 16: return QStringLiteral("Debug");
    case 32: return QStringLiteral("Init");
    case 64: return QStringLiteral("InfoData");
    default: return QStringLiteral("???");
    }
}

QString TLogs::FormatEntry(int32_t number, const QString& time, uint32_t thread, const QString& file, int32_t line,
                           const QString& function, const QString& message, int32_t level, const QString& detail,
                           int32_t error)
{
    QString text = QLatin1Char('[') + GetLevelName(level) + QStringLiteral("]  Id:") + QString::number(number) +
                   QStringLiteral(" (") + time + QLatin1Char(')');
    if (line != 0)
        text += QStringLiteral("  Th:0x") + QString::number(thread, 16).toUpper() + QLatin1Char('(') +
                QString::number(static_cast<int32_t>(thread)) + QStringLiteral(")  File:\"") + file +
                QStringLiteral("\"  Ln:") + QString::number(line) + QStringLiteral("  Fct:\"") + function +
                QLatin1Char('"');
    text += QStringLiteral("\r\n");
    text += QStringLiteral("Desc: ") + message + QStringLiteral("\r\n");
    // Only -1 means that there is no code. 0 is still printed, as 0x0, and a negative code shows
    // its 32-bit pattern: -5 becomes 0xFFFFFFFB.
    if (error != -1)
        text += QStringLiteral("GetLastError()=0x") + QString::number(static_cast<uint32_t>(error), 16).toUpper() +
                QStringLiteral(": ") + GetSystemErrorText(error, 9) + QStringLiteral("\r\n");
    if (!detail.isEmpty()) text += QStringLiteral("Dump: [") + detail + QStringLiteral("]\r\n");
    return text;
}

void TLogs::Log(const QString& file, int32_t line, const QString& function, const QString& message, int32_t level,
                const QString& detail, int32_t error, bool defer)
{
    // The level is a bit tested against the mask. Filtering comes before the counter, so a
    // suppressed entry leaves no gap in the numbers.
    if ((level & mMask.load()) == 0) return;
    std::unique_lock<std::mutex> guard;
    if (mLock) guard = std::unique_lock<std::mutex>(*mLock);
    // Number, time and writing all happen under the one lock, so entries written directly stand in
    // the file in the order of their numbers.
    const int32_t number = mCounter++;
    const QString text = FormatEntry(number, QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")),
                                     CurrentThreadId(), file, line, function, message, level, detail, error);
    // A deferred entry keeps the number and time of this call, and can therefore stand in the file
    // after entries with higher numbers.
    if (defer)
        mPending.append(text);
    else
        WriteEntry(text);
}

// Takes no lock itself: Log and FlushPending call it while holding mLock, and a std::mutex must
// not be locked twice by one thread. Without an open file the entry is dropped, though its number
// is used up.
void TLogs::WriteEntry(const QString& text)
{
    if (mFile < 0) return;
    const QString whole = text + QStringLiteral("\r\n");
    // The scrambled header keeps the length in 16 bits: a longer entry goes out as
    // consecutive records, each readable on its own.
    QString out;
    // Each record is framed by a three-unit start and end mark. A text of kMaxWideLength + 10
    // units gives two records, the second holding 10 units.
    for (qsizetype at = 0; at < whole.size(); at += charcrypt::kMaxWideLength) {
        const qsizetype n = std::min<qsizetype>(charcrypt::kMaxWideLength, whole.size() - at);
        out += QString(reinterpret_cast<const QChar*>(logfile::kStart), 3);
        out += CharCryptEncodeW(reinterpret_cast<const char16_t*>(whole.utf16()) + at, static_cast<int>(n));
        out += QString(reinterpret_cast<const QChar*>(logfile::kEnd), 3);
    }
    // Two bytes for each UTF-16 unit. All records of an entry go out in one call.
    const auto bytes = static_cast<size_t>(out.size()) * 2;
    if (WriteAll(mFile, out.utf16(), bytes) != 0) { /* not tested, as before */ }
}

void TLogs::FlushPending()
{
    std::unique_lock<std::mutex> guard;
    if (mLock) guard = std::unique_lock<std::mutex>(*mLock);
    // The lock is held over the whole loop, so no other thread's entry gets in between the queued
    // ones.
    for (const QString& text : mPending) WriteEntry(text);
    mPending.clear();
}

void TLogs::LogException(const ExceptionEx& e, bool defer)
{
    // The place logged is the one stored in the exception, not the one where it was caught.
    Log(e.File, e.Line, e.Function, e.Message, e.Level, e.Detail, e.Error, defer);
}

void TLogs::LogEx(const QString& file, int32_t line, const QString& function, const std::exception& cause,
                  int32_t level, const QString& detail, int32_t error, bool defer)
{
    Log(file, line, function, QString::fromUtf8(cause.what()), level, detail, error, defer);
}

void TLogs::PostEntry(const QString& file, int32_t line, const QString& function, const QString& message,
                      int32_t level, const QString& detail, int32_t error, bool defer, int delayMs)
{
    const HWND window = mWindow.load();
    // Without a window there is nobody to receive the message, and the entry is dropped.
    if (window == 0) return;
    // The record travels as a bare pointer in WParam and must be deleted exactly once: by
    // LogPosted when the message arrives, or here when posting fails. freeRecord goes along with
    // the message and deletes the same record, so it must not run on one that LogPosted has taken.
    auto* record = new TPostedLogEntry{file, line, function, message, level, detail, error, defer};
    const auto freeRecord = [](const TMessage& m) { delete reinterpret_cast<TPostedLogEntry*>(m.WParam); };
    if (!PostMessageDelayed(window, WM_LogLine, reinterpret_cast<uintptr_t>(record), 0, delayMs, freeRecord))
        delete record;
}

void TLogs::LogPosted(const TMessage& message)
{
    // Takes ownership, so the record is freed even if Log throws. Number, time and thread id are
    // those of this call, not of the posting, and the level mask in force now decides whether the
    // entry is kept.
    std::unique_ptr<TPostedLogEntry> record(reinterpret_cast<TPostedLogEntry*>(message.WParam));
    if (!record) return;
    Log(record->File, record->Line, record->Function, record->Message, record->Level, record->Detail, record->Error,
        record->Defer);
}

void TLogs::SetLevel(int index)
{
    if (index >= 0 && index <= 3) mMask = logfile::kMasks[index];
}

void TLogs::SetWindow(HWND window) { mWindow = window; }

QString TLogs::GetFileName(bool archive) const { return archive ? mArchivePath : mLogPath; }

// ---- the process-wide log ----

namespace {
// GetLogs hands out a counted reference, so a log in use by one thread stays alive while another
// replaces or frees it.
std::atomic<std::shared_ptr<TLogs>> gLogs;
}

int32_t StartupStepCounter = 0;

void LogStepBegin(const QString& unit, int32_t line, const QString& function)
{
    // Counts even without a log. LogStepEnd prints the current value, so steps must not be nested:
    // after beginning 1 and 2, both ends would say 2. The counter is a plain integer, so steps
    // belong on one thread.
    ++StartupStepCounter;
    if (auto logs = GetLogs())
        logs->Log(unit, line, function, QStringLiteral("Begin Step ") + QString::number(StartupStepCounter), llInit,
                  QString(), -1);
}

void LogStepEnd(const QString& unit, int32_t line, const QString& function)
{
    if (auto logs = GetLogs())
        logs->Log(unit, line, function, QStringLiteral("End Step ") + QString::number(StartupStepCounter), llInit,
                  QString(), -1);
}

std::shared_ptr<TLogs> GetLogs() { return gLogs.load(); }
void SetLogs(std::shared_ptr<TLogs> logs) { gLogs.store(std::move(logs)); }
// Drops only this reference; the end line and the packing follow when the last holder lets go, on
// that holder's thread.
void FreeLogs() { gLogs.store(nullptr); }

void LogWrite(QLatin1String unit, int32_t line, const char* function, const QString& message, int32_t level,
              const QString& detail, int32_t error)
{
    if (auto logs = GetLogs())
        logs->Log(unit, line, QString::fromUtf8(function), message, level, detail, error, false);
}

bool LogKeepsLevel(int32_t level)
{
    // Lets a caller skip building a costly text that Log would drop; without a log the answer is
    // false.
    const auto logs = GetLogs();
    return logs && (logs->GetMask() & level) != 0;
}

void LogWriteException(const ExceptionEx& e)
{
    if (auto logs = GetLogs()) logs->LogException(e, false);
}
