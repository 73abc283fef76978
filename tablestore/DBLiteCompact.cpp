// Compaction of a table file at its closing: the live rows, in their order, packed from the
// first row slot, each view's rows chained anew; whatever is not a live row is dropped.
//
// Crash safety: the table's own file is never written. The compacted rows go into a new file
// beside it (same folder, created exclusively under a name that only the holder of the
// table's flock uses), each view allocated before it is written; the file is synced, renamed
// over the table's file, and the folder synced. A crash or a failed call at any moment leaves
// either the old file, untouched, or the new one, whole; a new file left behind by a crash is
// removed by the next opening or compaction of the table. Too little room for it: nothing is
// compacted.
//
// The new file holds byte for byte what moving the rows inside the old one would leave: a
// view's bytes after its last moved row are the old file's at that place.
//
// One pass: the old file is read a view at a time into memory (no page of it is mapped for
// this), and each destination view is made in memory and written once.
//
// Runs inside Close, under the table's mutex, in the closing thread.
#include "tablestore/DBLite.h"

#include "platform/FileName.h"
#include "platform/SysError.h"
#include "tablestore/DBLiteLog.h"
#include "tablestore/DBLiteSys.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <vector>

using namespace dblite;

namespace {

TDBRowHeader* Header(uint8_t* row) { return reinterpret_cast<TDBRowHeader*>(row); }

[[noreturn]] void RaiseSystem(const char* function, const QString& message, const QString& detail)
{
    const int32_t error = syserr::GetLastError();
    DBLITE_RAISE(function, message, detail, error);
}

// The new file until it has replaced the table's: closed and removed on every way out.
class TNewFile {
public:
    explicit TNewFile(const QString& path) : Path(path), Bytes(FileNameToBytes(path)) {}
    ~TNewFile()
    {
        if (Fd >= 0) DBLiteSys().Close(Fd);
        if (!Renamed) DBLiteSys().Unlink(Bytes.constData());
    }
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    int Release()
    {
        const int fd = Fd;
        Fd = -1;
        return fd;
    }

    const QString Path;
    const QByteArray Bytes;
    int Fd = -1;
    bool Renamed = false;
};

void ReadAll(int fd, uint8_t* bytes, size_t count, uint64_t offset, const QString& path)
{
    while (count > 0) {
        const ssize_t read = DBLiteSys().Pread(fd, bytes, count, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) {
            if (read == 0) errno = EIO; // the file is shorter than its mapping: damaged
            RaiseSystem("Compact", QStringLiteral("Error reading the table to compact"), path);
        }
        bytes += read;
        count -= static_cast<size_t>(read);
        offset += static_cast<uint64_t>(read);
    }
}

void WriteAll(int fd, const uint8_t* bytes, size_t count, uint64_t offset, const QString& path)
{
    while (count > 0) {
        const ssize_t written = DBLiteSys().Pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            RaiseSystem("Compact", QStringLiteral("Error writing the compacted table"), path);
        }
        bytes += written;
        count -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
}

void SyncFolderOf(const QString& path)
{
    const QString folder = QFileInfo(path).path();
    const int fd = DBLiteSys().Open(FileNameToBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) RaiseSystem("Compact", QStringLiteral("Error syncing the table's folder"), folder);
    const int rc = DBLiteSys().Fsync(fd);
    const int error = errno;
    DBLiteSys().Close(fd);
    errno = error;
    if (rc != 0) RaiseSystem("Compact", QStringLiteral("Error syncing the table's folder"), folder);
}

// The destination of the moved rows: one view at a time in memory, from the first row slot
// on; a row that does not fit in the rest of its view goes to the start of the next view, even
// when a later, smaller row would have fitted.
class TCompactWriter {
public:
    TCompactWriter(TDBTable& table, TNewFile& out)
        : mFile(table.File), mOut(out), mViewSize(static_cast<uint64_t>(table.File.MapViewSize)),
          mBuffer(mViewSize), mTo(static_cast<uint64_t>(table.FirstRowOffset))
    {
        // The file's prefix and header block as they are; the header's row offsets come last.
        std::memcpy(mBuffer.data(), mFile.pMapH, static_cast<size_t>(table.FirstRowOffset));
    }

    // False when the disk has no room for the view the row leaves.
    bool Place(const uint8_t* row, uint64_t size)
    {
        if (std::min(ViewBegin() + mViewSize, mFile.MapSize) - mTo < size) {
            if (!Leave(false)) return false;
            ++mView;
            mTo = ViewBegin();
            mPrevious = 0;
        }
        uint8_t* moved = At(mTo);
        std::memcpy(moved, row, static_cast<size_t>(size));
        const auto back = static_cast<uint16_t>(mPrevious != 0 ? mTo - mPrevious : 0);
        Header(moved)->uiPrevRowOff = back;
        if (mPrevious != 0) Header(At(mPrevious))->uiNextRowOff = back;
        mPrevious = mTo;
        mTo += size;
        return true;
    }

    // Writes the last view and the header's row offsets; false without room.
    bool Finish()
    {
        if (!Leave(true)) return false;
        const uint64_t offsets[3] = {static_cast<uint64_t>(mFile.FirstRowOffset), mPrevious, mPrevious};
        WriteAll(mOut.Fd, reinterpret_cast<const uint8_t*>(offsets), sizeof offsets,
                 kHeaderOffset + offsetof(TDBLiteHeader, tFirstRowID), mOut.Path);
        return true;
    }

    uint64_t End() const { return mTo; }
    // The system's code when the disk had no room, else 0.
    int NoRoom() const { return mNoRoom; }

private:
    uint64_t ViewBegin() const { return static_cast<uint64_t>(mView) * mViewSize; }
    uint8_t* At(uint64_t rowId) { return mBuffer.data() + (rowId - ViewBegin()); }

    bool Leave(bool last)
    {
        if (mPrevious != 0) Header(At(mPrevious))->uiNextRowOff = 0;
        const uint64_t begin = ViewBegin();
        const uint64_t end = last ? mTo : std::min(begin + mViewSize, mFile.MapSize);
        if (end > mTo) ReadAll(mFile.hFile, At(mTo), static_cast<size_t>(end - mTo), mTo, mFile.FilePath);
        if (const int rc = DBLiteSys().Fallocate(mOut.Fd, static_cast<off_t>(begin), static_cast<off_t>(end - begin))) {
            if (rc == ENOSPC || rc == EDQUOT) {
                mNoRoom = rc;
                return false;
            }
            errno = rc;
            RaiseSystem("Compact", QStringLiteral("Error creating the compacted table"), mOut.Path);
        }
        WriteAll(mOut.Fd, mBuffer.data(), static_cast<size_t>(end - begin), begin, mOut.Path);
        return true;
    }

    const TDBLiteFile& mFile;
    TNewFile& mOut;
    const uint64_t mViewSize;
    std::vector<uint8_t> mBuffer;
    int32_t mView = 0;
    uint64_t mTo;
    uint64_t mPrevious = 0; // the row moved last into the view
    int mNoRoom = 0;
};

} // namespace

int32_t TDBTable::Compact(TDBRebuildIndexes rebuild)
{
    TDBLiteHeader& h = *File.pHeader;
    if (h.iRowCount == 0) {
        h.tFirstRowID = 0;
        h.tLastRowID = 0;
        h.tSearchRowID = 0;
        return 0;
    }
    const auto viewSize = static_cast<uint64_t>(File.MapViewSize);
    const QString table = QStringLiteral("Table=") + Name;
    const auto damaged = [&](uint64_t rowId) {
        DBLITE_RAISE("Compact", QStringLiteral("Damaged row chain"), table + QStringLiteral(" Row=") + QString::number(rowId), -1);
    };

    // Only the holder of the table's flock compacts it: a file of this name is left from a crash.
    TNewFile fresh(TDBLiteFile::CompactFileName(File.FilePath));
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
    fresh.Fd = DBLiteSys().Open(fresh.Bytes.constData(), flags, 0600);
    if (fresh.Fd < 0 && errno == EEXIST && DBLiteSys().Unlink(fresh.Bytes.constData()) == 0)
        fresh.Fd = DBLiteSys().Open(fresh.Bytes.constData(), flags, 0600);
    if (fresh.Fd < 0) {
        fresh.Renamed = true; // not ours to remove
        RaiseSystem("Compact", QStringLiteral("Error creating the compacted table"), fresh.Path);
    }
    if (DBLiteSys().Flock(fresh.Fd, LOCK_EX | LOCK_NB) != 0)
        RaiseSystem("Compact", QStringLiteral("Error creating the compacted table"), fresh.Path);

    // The rows in file order, a view at a time: a view's rows are chained from its first byte
    // (the first row slot in view 0) to its last row; the table's last row ends the walk.
    TCompactWriter out(*this, fresh);
    std::vector<uint8_t> source(viewSize);
    const uint64_t last = h.tLastRowID;
    bool room = true;
    for (uint64_t begin = 0; room && begin <= last && begin < File.MapSize; begin += viewSize) {
        const uint64_t length = std::min(viewSize, File.MapSize - begin);
        ReadAll(File.hFile, source.data(), static_cast<size_t>(length), begin, File.FilePath);
        for (uint64_t rowId = begin == 0 ? h.tFirstRowID : begin;;) {
            if (rowId > last || rowId < begin || rowId - begin + kRowHeaderSize > length) damaged(rowId);
            const uint8_t* row = source.data() + (rowId - begin);
            const uint64_t size = kRowHeaderSize + reinterpret_cast<const TDBRowHeader*>(row)->uiRowFieldsSize;
            if (rowId - begin + size > length) damaged(rowId);
            if (reinterpret_cast<const TDBRowHeader*>(row)->Status == kRowNormal && !(room = out.Place(row, size))) break;
            const uint16_t next = reinterpret_cast<const TDBRowHeader*>(row)->uiNextRowOff;
            if (rowId == last || next == 0) break;
            rowId += next;
        }
    }
    if (room) room = out.Finish();
    if (!room) {
        DBLiteLog(__LINE__, "Compact", QStringLiteral("Not enough room to compact the table"), llWarning,
                  table + QStringLiteral(" File=") + fresh.Path, syserr::FromErrno(out.NoRoom()));
        return 1;
    }

    if (DBLiteSys().Fsync(fresh.Fd) != 0) RaiseSystem("Compact", QStringLiteral("Error syncing the compacted table"), fresh.Path);
    if (DBLiteSys().Renameat(AT_FDCWD, fresh.Bytes.constData(), AT_FDCWD, FileNameToBytes(File.FilePath).constData()) != 0)
        RaiseSystem("Compact", QStringLiteral("Error replacing the table by the compacted one"), fresh.Path);
    fresh.Renamed = true;
    SyncFolderOf(File.FilePath);
    File.ReplaceFile(fresh.Release(), out.End());

    if (rebuild == TDBRebuildIndexes::Yes) {
        FreeIndexes();
        CreateIndexes();
    }
    return 0;
}
