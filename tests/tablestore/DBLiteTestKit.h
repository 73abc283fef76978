#pragma once
// Helpers of the table store's tests: a small table in a temporary folder, hand-made rows,
// the file's bytes, and system calls that fail on demand.
#include "foundation/ExceptionEx.h"
#include "support/Patience.h"
#include "support/TempDir.h"
#include "platform/FileName.h"
#include "tablestore/DBLite.h"
#include "tablestore/DBLiteSys.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

// u32, u64 and a text of up to 100 bytes with a 1-byte prefix: rows of 29 to 129 bytes.
inline constexpr TDBColumnDesc kTestColumns[] = {
    {"", dblite::dbtUInt32, 4, dblite::ikNone, dblite::seqNone},
    {"", dblite::dbtUInt64, 8, dblite::ikNone, dblite::seqNone},
    {"", dblite::dbtVarText8, 100, dblite::ikNone, dblite::seqNone},
};
inline constexpr uint16_t kTestVersion = 3;
inline constexpr uint64_t V = dblite::kMapViewSize; // one view

inline std::unique_ptr<TDBTable> MakeTestTable(const QString& folder, const QString& name = QStringLiteral("TF"))
{
    return std::make_unique<TDBTable>(folder, name, kTestColumns, 3, kTestVersion, TDBReuseFreeSpace::No);
}

// A new test table open at level 1 over two views, for rows laid by hand.
inline std::unique_ptr<TDBTable> OpenTestTableForRows(const QString& folder)
{
    auto table = MakeTestTable(folder);
    EXPECT_EQ(table->Create(TDBOverwrite::No), 0);
    EXPECT_EQ(table->Open(1, 2 * V), 0);
    return table;
}

inline QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline int64_t FileSizeOf(const QString& path) { return QFileInfo(path).size(); }

// Changes bytes of a file behind the table's back (the page cache keeps mappings in step).
inline void PatchFile(const QString& path, uint64_t offset, const QByteArray& bytes)
{
    const int fd = ::open(FileNameToBytes(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.constData(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Writes a normal row header at rowId of an open table and makes it the table's only row.
// A row past 608 follows a link row there (a freed first row), so the file stays sound: in
// view 0 chained to it, in a later view at that view's first byte.
inline void PutOnlyRow(TDBTable& table, uint64_t rowId, uint16_t fieldsSize)
{
    uint16_t back = 0;
    if (rowId != dblite::kFirstRowOffset) {
        const bool sameView = rowId < V;
        back = sameView ? static_cast<uint16_t>(rowId - dblite::kFirstRowOffset) : 0;
        dblite::TDBRowHeader* link = table.File.GetRowHeader(dblite::kFirstRowOffset);
        *link = {};
        link->Status = dblite::kRowLink;
        link->uiNextRowOff = back;
    }
    dblite::TDBRowHeader* row = table.File.GetRowHeader(rowId);
    row->Status = dblite::kRowNormal;
    row->LockId = 0;
    row->uiPrevRowOff = back;
    row->uiNextRowOff = 0;
    row->uiRowFieldsSize = fieldsSize;
    std::memset(row + 1, 0xA5, fieldsSize);
    // Empty variable fields: the row stays sound, its other bytes unused.
    auto* data = reinterpret_cast<uint8_t*>(row);
    for (int32_t c = table.FirstVarColumn, at = c < 0 ? 0 : table.ColumnOffsets[c]; c >= 0 && c < table.ColumnCount; ++c) {
        const bool variable = dblite::TypeClass(table.Columns[c].Type) == dblite::kClassVariable;
        const int32_t width = variable ? dblite::TypeWidth(table.Columns[c].Type) : int32_t(table.Columns[c].Size);
        if (variable && at + width <= int32_t(dblite::kRowHeaderSize + fieldsSize)) std::memset(data + at, 0, size_t(width));
        at += width;
    }
    dblite::TDBLiteHeader& h = *table.File.pHeader;
    h.iRowCount = 1;
    h.tFirstRowID = dblite::kFirstRowOffset;
    h.tLastRowID = rowId;
    h.tSearchRowID = rowId;
}

// A killed process's hold on its files can outlast its reaping a little (its mappings are
// torn down after it is reported dead); the next run comes once every file is free.
inline void WaitUntilReleased(const QStringList& files)
{
    for (const QString& file : files) {
        const QByteArray path = FileNameToBytes(file);
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) break; // not made yet
            const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (free || timer.elapsed() > kHangMs) break;
            QThread::msleep(1);
        }
    }
}

// The rounds of a kill test: four however slow the machine is; more, up to twelve, while a
// minute lasts. Each kill comes a random time of up to 150 ms after the child is ready.
class TKillRounds {
public:
    TKillRounds() : mRandom(Seed) { mTimer.start(); }
    bool More() const { return Count < 12 && (Count < 4 || mTimer.elapsed() < 60000); }
    void PauseBeforeKill() { QThread::usleep(static_cast<unsigned long>(mRandom() % 150000)); }

    const uint64_t Seed = std::random_device{}(); // for SCOPED_TRACE
    int Count = 0;

private:
    std::mt19937_64 mRandom;
    QElapsedTimer mTimer;
};

// Makes the nth call (counting from 1) of one system call fail with `error`, for the life of
// the object; every other call goes to the system.
class TSysFault {
public:
    template <class Fn>
    TSysFault(Fn TDBLiteSysCalls::*entry, Fn replacement, int nth, int error) : mSaved(DBLiteSys())
    {
        Countdown = nth;
        Error = error;
        DBLiteSys().*entry = replacement;
    }
    ~TSysFault()
    {
        DBLiteSys() = mSaved;
        Countdown = 0;
    }
    TSysFault(const TSysFault&) = delete;
    TSysFault& operator=(const TSysFault&) = delete;

    static bool Hit() { return Countdown > 0 && --Countdown == 0; }

    static int Fallocate(int fd, off_t offset, off_t length)
    {
        return Hit() ? Error : DBLiteSysDefault().Fallocate(fd, offset, length);
    }
    static int Flock(int fd, int operation)
    {
        if (!Hit()) return DBLiteSysDefault().Flock(fd, operation);
        errno = Error;
        return -1;
    }
    static int Unlink(const char* path)
    {
        if (!Hit()) return DBLiteSysDefault().Unlink(path);
        errno = Error;
        return -1;
    }
    static int CopyFile(const char* from, const char* to, bool overwrite)
    {
        return Hit() ? Error : DBLiteSysDefault().CopyFile(from, to, overwrite);
    }
    static void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
    {
        if (!Hit()) return DBLiteSysDefault().Mmap(address, length, protection, flags, fd, offset);
        errno = Error;
        return MAP_FAILED;
    }

    static inline int Countdown = 0;
    static inline int Error = 0;

private:
    TDBLiteSysCalls mSaved;
};

// Makes the nth of all the store's system calls (counting from 1, whichever it is) fail with
// `error`, for the life of the object. A failed close or munmap still releases what it was
// given: the system's close always does, and munmap fails only for a range it never mapped (a
// mapping kept alive would hold the file's flock).
class TSysFaultAny {
public:
    TSysFaultAny(int nth, int error) : mSaved(DBLiteSys())
    {
        Countdown = nth;
        Error = error;
        TDBLiteSysCalls& s = DBLiteSys();
        s.Open = [](const char* path, int flags, mode_t mode) { return Hit() ? Fail(-1) : Sys().Open(path, flags, mode); };
        s.Close = [](int fd) {
            const int rc = Sys().Close(fd);
            return Hit() ? Fail(-1) : rc;
        };
        s.Fstat = [](int fd, struct stat* st) { return Hit() ? Fail(-1) : Sys().Fstat(fd, st); };
        s.Stat = [](const char* path, struct stat* st) { return Hit() ? Fail(-1) : Sys().Stat(path, st); };
        s.Flock = [](int fd, int operation) { return Hit() ? Fail(-1) : Sys().Flock(fd, operation); };
        s.Fallocate = [](int fd, off_t offset, off_t length) { return Hit() ? Error : Sys().Fallocate(fd, offset, length); };
        s.Ftruncate = [](int fd, off_t length) { return Hit() ? Fail(-1) : Sys().Ftruncate(fd, length); };
        s.Mmap = [](void* address, size_t length, int protection, int flags, int fd, off_t offset) {
            return Hit() ? (errno = Error, MAP_FAILED) : Sys().Mmap(address, length, protection, flags, fd, offset);
        };
        s.Munmap = [](void* address, size_t length) {
            const int rc = Sys().Munmap(address, length);
            return Hit() ? Fail(-1) : rc;
        };
        s.Unlink = [](const char* path) { return Hit() ? Fail(-1) : Sys().Unlink(path); };
        s.CopyFile = [](const char* from, const char* to, bool overwrite) {
            return Hit() ? Error : Sys().CopyFile(from, to, overwrite);
        };
        s.Pread = [](int fd, void* buffer, size_t count, off_t offset) -> ssize_t {
            return Hit() ? Fail(-1) : Sys().Pread(fd, buffer, count, offset);
        };
        s.Pwrite = [](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
            return Hit() ? Fail(-1) : Sys().Pwrite(fd, buffer, count, offset);
        };
        s.Fsync = [](int fd) { return Hit() ? Fail(-1) : Sys().Fsync(fd); };
        s.Renameat = [](int fromFolder, const char* from, int toFolder, const char* to) {
            return Hit() ? Fail(-1) : Sys().Renameat(fromFolder, from, toFolder, to);
        };
    }
    ~TSysFaultAny()
    {
        DBLiteSys() = mSaved;
        Countdown = 0;
    }
    TSysFaultAny(const TSysFaultAny&) = delete;
    TSysFaultAny& operator=(const TSysFaultAny&) = delete;

    // Whether the failing call came.
    static bool Struck() { return Countdown == 0; }

    static inline int Countdown = 0;
    static inline int Error = 0;

private:
    static const TDBLiteSysCalls& Sys() { return DBLiteSysDefault(); }
    static bool Hit() { return Countdown > 0 && --Countdown == 0; }
    static int Fail(int rc)
    {
        errno = Error;
        return rc;
    }
    TDBLiteSysCalls mSaved;
};
