// Compaction of a table file at its closing: the live rows, in their order, packed from the
// first row slot, each view's rows chained anew; whatever is not a live row is dropped.
//
// Crash safety: the table's own file is never written. The compacted rows go into a new file
// beside it (same folder, created exclusively under a name that only the holder of the
// table's flock uses), which is allocated first, written, synced, renamed over the table's
// file, and the folder synced. A crash or a failed call at any moment leaves either the old
// file, untouched, or the new one, whole; a new file left behind by a crash is removed by the
// next compaction of the table. The new file holds byte for byte what moving the rows inside
// the old one would leave: every destination view starts as a copy of the old view at its
// place, so the bytes between a view's last row and its end stay the old ones.
//
// Runs inside Close, under the table's mutex, in the closing thread, which is registered.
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
#include <sys/mman.h>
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

// A view of the table's file as it was, mapped for reading only while a destination view is
// made from it.
class TCompactView {
public:
    TCompactView(const TDBLiteFile& file, int32_t n)
    {
        const auto viewSize = static_cast<uint64_t>(file.MapViewSize);
        const uint64_t begin = static_cast<uint64_t>(n) * viewSize;
        if (n < 0 || begin >= file.MapSize) DBLITE_RAISE("Map4Compact", QStringLiteral("Error mapping allocation 4 compactage"), QString(), -1);
        Length = static_cast<size_t>(std::min(viewSize, file.MapSize - begin));
        void* view = DBLiteSys().Mmap(nullptr, Length, PROT_READ, MAP_SHARED, file.hFile, static_cast<off_t>(begin));
        if (view == MAP_FAILED)
            DBLITE_RAISE("Map4Compact", QStringLiteral("Error mapping allocation 4 compactage"), QString(), -1);
        Map = static_cast<const uint8_t*>(view);
    }
    ~TCompactView() { DBLiteSys().Munmap(const_cast<uint8_t*>(Map), Length); }
    TCompactView(const TCompactView&) = delete;
    TCompactView& operator=(const TCompactView&) = delete;

    const uint8_t* Map = nullptr;
    size_t Length = 0;
};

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

} // namespace

uint64_t TDBTable::FollowingRowID(uint64_t rowId, uint64_t last)
{
    if (rowId == last) return 0;
    const uint16_t next = File.GetRowHeader(rowId)->uiNextRowOff;
    if (next != 0) return rowId + next;
    const auto viewSize = static_cast<uint64_t>(File.MapViewSize);
    const uint64_t following = (rowId / viewSize + 1) * viewSize;
    return following < File.MapSize ? following : 0;
}

// Walks the live rows in file order and gives each its place: from the first row slot on,
// one after the other; a row that does not fit in the rest of its view goes to the start of
// the next view, even when a later, smaller row would have fitted. place(source row,
// destination RowID, the row placed before it in the same view or 0); leave(view, its last
// row or 0) when the destination leaves a view, and for the last one. Answers the last row's
// destination.
template <class Place, class Leave>
uint64_t TDBTable::PlaceCompactedRows(Place&& place, Leave&& leave)
{
    const auto viewSize = static_cast<uint64_t>(File.MapViewSize);
    const uint64_t last = File.pHeader->tLastRowID;
    int32_t view = 0;
    uint64_t to = static_cast<uint64_t>(FirstRowOffset);
    uint64_t previous = 0;
    for (uint64_t rowId = File.pHeader->tFirstRowID; rowId != 0;) {
        const uint64_t next = FollowingRowID(rowId, last);
        uint8_t* row = File.GetRowPtr(rowId);
        const uint64_t size = kRowHeaderSize + Header(row)->uiRowFieldsSize;
        if (rowId % viewSize + size > viewSize || rowId + size > File.MapSize)
            DBLITE_RAISE("Compact", QStringLiteral("A row crosses its view"),
                         QStringLiteral("Table=") + Name + QStringLiteral(" Row=") + QString::number(rowId), -1);
        if (Header(row)->Status == kRowNormal) {
            const uint64_t viewEnd = std::min((static_cast<uint64_t>(view) + 1) * viewSize, File.MapSize);
            if (viewEnd - to < size) {
                leave(view, previous);
                ++view;
                to = static_cast<uint64_t>(view) * viewSize;
                previous = 0;
            }
            place(row, to, previous);
            previous = to;
            to += size;
        }
        rowId = next;
    }
    leave(view, previous);
    return previous;
}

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

    // A first walk sizes the new file, so that too little room is known before anything is written.
    uint64_t newEnd = 0;
    const uint64_t newLast = PlaceCompactedRows(
        [&newEnd](uint8_t* row, uint64_t to, uint64_t) { newEnd = to + kRowHeaderSize + Header(row)->uiRowFieldsSize; },
        [](int32_t, uint64_t) {});

    // Only the holder of the table's flock compacts it: a file of this name is left from a crash.
    TNewFile fresh(File.FilePath + QStringLiteral(".compact"));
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
    if (const int rc = DBLiteSys().Fallocate(fresh.Fd, 0, static_cast<off_t>(newEnd)); rc != 0) {
        if (rc != ENOSPC && rc != EDQUOT) {
            errno = rc;
            RaiseSystem("Compact", QStringLiteral("Error creating the compacted table"), fresh.Path);
        }
        DBLiteLog(__LINE__, "Compact", QStringLiteral("Not enough room to compact the table"), llWarning,
                  table + QStringLiteral(" Needed=") + QString::number(newEnd), syserr::FromErrno(rc));
        return 1;
    }

    // Each destination view is made in memory from the old view at its place and written once.
    std::vector<uint8_t> buffer(viewSize);
    int32_t bufferView = -1;
    const auto at = [&](uint64_t rowId) { return buffer.data() + (rowId - static_cast<uint64_t>(bufferView) * viewSize); };
    PlaceCompactedRows(
        [&](uint8_t* row, uint64_t to, uint64_t previous) {
            const auto view = static_cast<int32_t>(to / viewSize);
            if (view != bufferView) {
                const TCompactView old(File, view);
                std::memcpy(buffer.data(), old.Map, old.Length);
                bufferView = view;
                if (view == 0) {
                    auto* header = reinterpret_cast<TDBLiteHeader*>(buffer.data() + kHeaderOffset);
                    header->tFirstRowID = static_cast<uint64_t>(FirstRowOffset);
                    header->tLastRowID = newLast;
                    header->tSearchRowID = newLast;
                }
            }
            uint8_t* moved = at(to);
            std::memcpy(moved, row, kRowHeaderSize + Header(row)->uiRowFieldsSize);
            const auto back = static_cast<uint16_t>(previous != 0 ? to - previous : 0);
            Header(moved)->uiPrevRowOff = back;
            if (previous != 0) Header(at(previous))->uiNextRowOff = back;
        },
        [&](int32_t view, uint64_t lastInView) {
            if (lastInView != 0) Header(at(lastInView))->uiNextRowOff = 0;
            const uint64_t begin = static_cast<uint64_t>(view) * viewSize;
            WriteAll(fresh.Fd, buffer.data(), static_cast<size_t>(std::min(begin + viewSize, newEnd) - begin), begin,
                     fresh.Path);
        });

    if (DBLiteSys().Fsync(fresh.Fd) != 0) RaiseSystem("Compact", QStringLiteral("Error syncing the compacted table"), fresh.Path);
    if (DBLiteSys().Renameat(AT_FDCWD, fresh.Bytes.constData(), AT_FDCWD, FileNameToBytes(File.FilePath).constData()) != 0)
        RaiseSystem("Compact", QStringLiteral("Error replacing the table by the compacted one"), fresh.Path);
    fresh.Renamed = true;
    SyncFolderOf(File.FilePath);
    File.ReplaceFile(fresh.Release(), newEnd);

    if (rebuild == TDBRebuildIndexes::Yes) {
        FreeIndexes();
        CreateIndexes();
    }
    return 0;
}
