/*
 * Keeps one table file open, exclusively locked and fully allocated, and turns 64-bit file offsets
 * into addresses in memory. CreateTable and OpenTable lock the file before changing it, then
 * allocate its space and map it; MapAll works out how the file divides into views. From then on a
 * registered thread reaches a row through GetRowPtr, NextRow or PrepareWrite, which go through
 * MapView and that thread's own record in ThreadViews. ExtendTable and ReplaceFile drop the views
 * and run MapAll again but keep the registrations, so row addresses taken earlier must be fetched
 * anew.
 */
#include "tablestore/DBLiteFile.h"

#include "platform/FileName.h"
#include "platform/SysError.h"
#include "tablestore/DBLiteLog.h"
#include "tablestore/DBLiteSys.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace dblite;

#ifndef MADV_POPULATE_WRITE
// Linux's number for this advice, for system headers that do not define it yet. A kernel that does
// not know it answers EINVAL, which PrepareWrite handles.
#define MADV_POPULATE_WRITE 23
#endif

namespace {

// Pages made writable at once ahead of the rows written: a few hundred rows of files.
constexpr uint64_t kPrepareStep = 4096;
constexpr uint64_t kPrepareRange = uint64_t(32) << 10;

QString Hex(uint64_t value) { return QString::number(value, 16).toUpper(); }

} // namespace

uint32_t DBLiteCurrentThreadId()
{
    // Asked at every row access: the system is asked once per thread.
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}

TDBLiteFile::TDBLiteFile(const QString& filePath, int32_t firstRowOffset)
    : FilePath(filePath), FirstRowOffset(firstRowOffset)
{
}

TDBLiteFile::~TDBLiteFile()
{
    try {
        // ClearViews ignores unmapping errors and empties ThreadViews, so the UnmapAll inside
        // CloseTable has only the header view left to unmap.
        ClearViews();
        CloseTable(-1);
    } catch (...) {
        // Nothing may leave a destructor; the handles go with the process at worst.
    }
}

QString TDBLiteFile::GetFileName(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name + QStringLiteral(".dbl");
}

bool TDBLiteFile::DeleteObject(const QString& folder, const QString& name)
{
    const QByteArray path = FileNameToBytes(GetFileName(folder, name));
    struct stat st {};
    // Both codes mean that nothing is at the path, which counts as success. Any other Stat failure
    // goes on to Unlink, whose own error is then the one logged.
    if (DBLiteSys().Stat(path.constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return true;
    if (DBLiteSys().Unlink(path.constData()) == 0) return true;
    const auto error = static_cast<uint32_t>(syserr::GetLastError());
    DBLITE_LOG("DeleteObject", QStringLiteral("DbLite Failed! Cannot delete DBLite file!"), llError,
               QString::number(error));
    return false;
}

// Takes the file for this process alone; another holder is the sharing violation. The file
// is closed again on a refusal so that it is left exactly as the holder has it.
static void LockOrClose(int& fd, const char* function, const QString& message, const QString& detail)
{
    // A flock belongs to one opening of the file, not to the process, which is why a second object
    // in this same process is refused too.
    if (DBLiteSys().Flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    // Saved before Close, which may change errno.
    const int e = errno;
    const int32_t error = e == EWOULDBLOCK ? syserr::kSharingViolation : syserr::FromErrno(e);
    DBLiteSys().Close(fd);
    fd = -1;
    DBLITE_RAISE(function, message, detail, error);
}

void TDBLiteFile::Allocate(uint64_t size, const char* function, const QString& message, const QString& detail)
{
    // Checked before the cast to off_t and before the file is touched. The lower limit below keeps
    // the header view inside the file.
    if (size > kMaxFileSize) DBLITE_RAISE(function, message, detail, syserr::FromErrno(EFBIG));
    if (size < static_cast<uint64_t>(FirstRowOffset)) DBLITE_RAISE(function, message, detail, syserr::FromErrno(EINVAL));
    struct stat st {};
    if (DBLiteSys().Fstat(hFile, &st) != 0) DBLITE_RAISE(function, message, detail, syserr::GetLastError());
    // The error comes back as the result, so rc is translated rather than errno, which the
    // clean-up calls below may overwrite.
    const int rc = DBLiteSys().Fallocate(hFile, 0, static_cast<off_t>(size));
    if (rc == 0) return;
    // A partial allocation may have moved the end of the file: put it back.
    struct stat after {};
    if (DBLiteSys().Fstat(hFile, &after) == 0 && after.st_size > st.st_size) DBLiteSys().Ftruncate(hFile, st.st_size);
    DBLITE_RAISE(function, message, detail, syserr::FromErrno(rc));
}

// A raise after the lock is taken leaves hFile open and locked; CloseTable or the destructor then
// releases it.
void TDBLiteFile::CreateTable(uint64_t size)
{
    Q_ASSERT(hFile < 0);
    const QString message = QStringLiteral("Error creating table");
    const QByteArray path = FileNameToBytes(FilePath);
    hFile = DBLiteSys().Open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (hFile < 0) DBLITE_RAISE("CreateTable", message, QString(), syserr::GetLastError());
    LockOrClose(hFile, "CreateTable", message, QString());
    // Emptied only once it is ours: a file held elsewhere is never cut under its holder.
    if (DBLiteSys().Ftruncate(hFile, 0) != 0) DBLITE_RAISE("CreateTable", message, QString(), syserr::GetLastError());
    // The file was just cut to nothing, so all the space allocated here reads as zero and the
    // header starts with tLastRowID 0, meaning no rows.
    Allocate(size, "CreateTable", message, QString());
    hMapFile = true;
    MapSize = size;
    // MapViewSize is not set here: on a new object it is still 0, and GetRowPtr raises until
    // MapAll has run.
    MapHeaderView("CreateTable", message, true);
}

void TDBLiteFile::OpenTable(uint64_t size)
{
    Q_ASSERT(hFile < 0);
    const QByteArray path = FileNameToBytes(FilePath);
    const QString openMessage = QStringLiteral("DBlite error: Cannot open DB file.");
    hFile = DBLiteSys().Open(path.constData(), O_RDWR | O_CLOEXEC, 0);
    if (hFile < 0) DBLITE_RAISE("OpenTable", openMessage, FilePath, syserr::GetLastError());
    LockOrClose(hFile, "OpenTable", openMessage, FilePath);
    // Left by a compaction that a crash ended; no one else may be writing it now.
    DBLiteSys().Unlink(FileNameToBytes(CompactFileName(FilePath)).constData());

    const QString mapMessage = QStringLiteral("Error Opening table (Mapping file)");
    const QString mapDetail = QStringLiteral("File=") + FilePath;
    struct stat st {};
    if (DBLiteSys().Fstat(hFile, &st) != 0) DBLITE_RAISE("OpenTable", mapMessage, mapDetail, syserr::GetLastError());
    // With a file of 1,000,000 bytes, size 0 maps 1,000,000 and size 2,000,000 grows the file to
    // that. A smaller size maps only the front part; the file is not cut.
    uint64_t mapSize = static_cast<uint64_t>(st.st_size);
    if (size != 0) {
        if (size < mapSize)
            DBLITE_LOG("OpenTable", QStringLiteral("DBlite warning: Table mapped with smaller size than real file size!!"),
                       llWarning, FilePath);
        mapSize = size;
    }
    if (mapSize == 0) DBLITE_RAISE("OpenTable", mapMessage, mapDetail, syserr::FromErrno(EINVAL));
    // Needed even when the size stays the same: a sparse file may have holes, and a write to one
    // through the mapping could find the disk full.
    Allocate(mapSize, "OpenTable", mapMessage, mapDetail);
    hMapFile = true;
    MapSize = mapSize;
    RegisterThread(0);
    MapAll();
}

void TDBLiteFile::ExtendTable(uint64_t size)
{
    const QString message = QStringLiteral("Error Opening table (Mapping file)");
    const QString detail = QStringLiteral("File=") + FilePath;
    if (hFile < 0 || !hMapFile) DBLITE_RAISE("OpenTable", message, detail, syserr::kInvalidHandle);
    // The file stays open (and locked) throughout; only the views are dropped and made again.
    Allocate(size, "OpenTable", message, detail);
    // Parked and current views must all go, because the old last view may be mapped short. At
    // 700,000 bytes view 1 has 44,640 bytes; once the table grows to 1,400,000 it has the full
    // 655,360.
    UnmapAll();
    MapSize = size;
    MapAll();
}

void TDBLiteFile::CloseTable(int64_t size)
{
    UnmapAll();
    hMapFile = false;
    if (hFile < 0) return;
    // The views are already gone here; touching a mapped page past the new end of the file would
    // be a bus error. If the cut fails, hFile is still open and the call can be repeated.
    if (size != -1 && DBLiteSys().Ftruncate(hFile, static_cast<off_t>(size)) != 0)
        DBLITE_RAISE("CloseTable", QStringLiteral("SetEndOfFile error"), QString(), syserr::GetLastError());
    // Forgotten before Close: Linux frees the descriptor even when close reports an error, and a
    // second close could hit a file opened since under the same number.
    const int fd = hFile;
    hFile = -1;
    // MapViewSize and ViewCount keep their old values, so it is this zero that makes GetRowPtr
    // raise and PrepareWrite return on a closed table.
    MapSize = 0;
    if (DBLiteSys().Close(fd) != 0)
        DBLITE_RAISE("CloseTable", QStringLiteral("CloseHandle error"), QStringLiteral("hFile"), syserr::GetLastError());
}

void TDBLiteFile::ReplaceFile(int fd, uint64_t size)
{
    const int old = hFile;
    // The members take over fd before any call that can raise, so the destructor closes it
    // whatever happens below.
    hFile = fd;
    MapSize = size;
    hMapFile = true;
    // The old file's views still show the old file; its descriptor goes whatever close says.
    if (old >= 0) DBLiteSys().Close(old);
    UnmapAll();
    MapAll();
}

void TDBLiteFile::MapHeaderView(const char* function, const QString& message, bool withCode)
{
    if (MapSize < static_cast<uint64_t>(FirstRowOffset))
        DBLITE_RAISE(function, message, QString(), withCode ? syserr::FromErrno(EINVAL) : -1);
    // Mapped from offset 0 because mmap needs a page-aligned offset and the header block lies at
    // 544. View 0 shows these bytes too; both are shared mappings, so a change through one is seen
    // through the other.
    void* view = DBLiteSys().Mmap(nullptr, static_cast<size_t>(FirstRowOffset), PROT_READ | PROT_WRITE, MAP_SHARED,
                                  hFile, 0);
    if (view == MAP_FAILED) DBLITE_RAISE(function, message, QString(), withCode ? syserr::GetLastError() : -1);
    pMapH = static_cast<uint8_t*>(view);
    pHeader = reinterpret_cast<TDBLiteHeader*>(pMapH + kHeaderOffset);
}

void TDBLiteFile::MapAll()
{
    // No header view may be mapped at this point, since pMapH is overwritten; UnmapAll comes first
    // when there is one.
    MapHeaderView("MapAll", QStringLiteral("Map Error"), false);
    MapViewSize = kMapViewSize;
    // 1,400,000 bytes give q = 2, a last view of 89,280 bytes and 3 views. Exactly 1,310,720 bytes
    // give q = 2, LastMapViewSize 0 and 2 views: 0 means that the last view is full.
    const uint64_t q = MapSize / static_cast<uint64_t>(MapViewSize);
    LastMapViewSize = static_cast<int32_t>(MapSize - q * static_cast<uint64_t>(MapViewSize));
    ViewCount = static_cast<int32_t>(q) + (LastMapViewSize != 0 ? 1 : 0);
}

void TDBLiteFile::UnmapAll()
{
    if (pMapH) {
        void* header = pMapH;
        // Each pointer is cleared before its unmapping, here and in the loop, so a raise leaves no
        // pointer to a view that may be gone, and another call carries on with the rest.
        pMapH = nullptr;
        pHeader = nullptr;
        UnmapView(header, static_cast<uint32_t>(FirstRowOffset));
    }
    for (auto& [id, record] : ThreadViews) {
        if (!DropParked(*record))
            DBLITE_RAISE("UnmapView", QStringLiteral("UnmapViewOfFile error"), QString(), syserr::GetLastError());
        if (!record->pMap) continue;
        void* view = record->pMap;
        record->pMap = nullptr;
        UnmapView(view, record->MappedLength);
    }
}

bool TDBLiteFile::DropParked(TDBLiteView& record)
{
    // One failure does not stop the loop, and the list is emptied in any case, so no entry is left
    // that points at an unmapped view.
    bool ok = true;
    for (const auto& [id, parked] : record.Parked)
        if (DBLiteSys().Munmap(parked.pMap, parked.MappedLength) != 0) ok = false;
    record.Parked.clear();
    return ok;
}

void TDBLiteFile::UnmapView(void* address, uint32_t length)
{
    if (DBLiteSys().Munmap(address, length) != 0)
        DBLITE_RAISE("UnmapView", QStringLiteral("UnmapViewOfFile error"), QString(), syserr::GetLastError());
}

TDBLiteView& TDBLiteFile::OwnRecord(const char* function) const
{
    // Only looks up, never inserts: other threads may be searching the map at the same time under
    // the shared lock.
    const auto found = ThreadViews.find(DBLiteCurrentThreadId());
    if (found == ThreadViews.end())
        DBLITE_RAISE(function, QStringLiteral("Thread not registered with the table"), FilePath, -1);
    return *found->second;
}

TDBLiteView* TDBLiteFile::MapView(int32_t n, TDBLiteView* record)
{
    TDBLiteView& r = record ? *record : OwnRecord("MapView");
    // ViewID alone proves nothing: a new record has ViewID 0, and UnmapAll leaves the old number
    // in place, both with pMap null.
    if (r.pMap) {
        if (r.ViewID == n) return &r;
        // The view left stays mapped: the thread is likely to come back to it.
        if (r.Parked.size() >= kParkedViews) {
            auto oldest = r.Parked.begin();
            for (auto it = r.Parked.begin(); it != r.Parked.end(); ++it)
                if (it->second.LeftAt < oldest->second.LeftAt) oldest = it;
            // Copied because erase destroys the entry, and erased first so that a raise from
            // UnmapView leaves no entry for that view. The current view has not been touched yet.
            const TDBLiteMapping dropped = oldest->second;
            r.Parked.erase(oldest);
            UnmapView(dropped.pMap, dropped.MappedLength);
        }
        TDBLiteParked parked;
        // Copies the ready range along with the address, so pages already made writable are still
        // known when the thread returns.
        static_cast<TDBLiteMapping&>(parked) = static_cast<const TDBLiteMapping&>(r);
        parked.LeftAt = ++r.Leaves;
        r.Parked[r.ViewID] = parked;
        // From here the record has no view; if the mapping below raises, the next call starts
        // afresh.
        r.pMap = nullptr;
    }
    if (const auto found = r.Parked.find(n); found != r.Parked.end()) {
        static_cast<TDBLiteMapping&>(r) = found->second;
        r.Parked.erase(found);
        // tLastRowID may have changed while the view was parked, so the comparison is made again.
        PrepareViewBeyondRows(r);
        return &r;
    }
    MapViewCount.fetch_add(1, std::memory_order_relaxed);
    const bool last = n == ViewCount - 1;
    r.ViewID = n;
    r.BeginView = static_cast<int64_t>(n) * MapViewSize; // 64 bits: never wraps
    // For a full last view SizeView becomes 0 while MappedLength is 655,360. Bounds checks and
    // munmap must use MappedLength.
    r.SizeView = static_cast<uint32_t>(last ? LastMapViewSize : MapViewSize);
    r.MappedLength = static_cast<uint32_t>(last && LastMapViewSize != 0 ? LastMapViewSize : MapViewSize);
    r.ReadyFrom = r.ReadyTo = 0;
    // A view outside the mapping would fault on first touch instead of failing here.
    if (n < 0 || n >= ViewCount || !hMapFile)
        DBLITE_RAISE("MapView", QStringLiteral("Error mapping allocation"), QString(), -1);
    void* view = DBLiteSys().Mmap(nullptr, r.MappedLength, PROT_READ | PROT_WRITE, MAP_SHARED, hFile,
                                  static_cast<off_t>(r.BeginView));
    if (view == MAP_FAILED) DBLITE_RAISE("MapView", QStringLiteral("Error mapping allocation"), QString(), -1);
    r.pMap = static_cast<uint8_t*>(view);
    PrepareViewBeyondRows(r);
    return &r;
}

void TDBLiteFile::PrepareViewBeyondRows(TDBLiteView& record)
{
    if (!pHeader) return;
    const uint64_t lastRow = pHeader->tLastRowID;
    // With the last row at 700,000, view 1 (from 655,360) is left alone and view 2 (from
    // 1,310,720) gets a link row. In an empty table every view mapped gets one. Scans skip it
    // because its Status is not kRowNormal, and its zero uiNextRowOff ends the chain.
    if (lastRow != 0 && lastRow >= static_cast<uint64_t>(record.BeginView)) return;
    // View 0 begins with the file's prefix and header block, so its first row lies behind them.
    const uint32_t first = record.ViewID == 0 ? static_cast<uint32_t>(FirstRowOffset) : 0;
    if (first + kRowHeaderSize > record.MappedLength) return; // no room for a row in this view
    // Several threads may do this at once under the shared lock; they store the same values.
    // A view's first row position is 16-byte aligned, so its fields are naturally aligned.
    uint8_t* row = record.pMap + first;
    const auto clear16 = [row](size_t offset) {
        std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(row + offset)).store(0, std::memory_order_relaxed);
    };
    std::atomic_ref<uint8_t>(row[offsetof(TDBRowHeader, Status)]).store(kRowLink, std::memory_order_relaxed);
    clear16(offsetof(TDBRowHeader, uiPrevRowOff));
    clear16(offsetof(TDBRowHeader, uiNextRowOff));
    clear16(offsetof(TDBRowHeader, uiRowFieldsSize));
}

uint8_t* TDBLiteFile::NextRow(uint8_t* row, bool crossViews)
{
    const auto* header = reinterpret_cast<const TDBRowHeader*>(row);
    // The usual case, answered without looking up the thread's record. A zero distance means the
    // end of this view's chain or of the table; tLastRowID tells them apart.
    if (header->uiNextRowOff != 0) return row + header->uiNextRowOff;
    TDBLiteView& r = OwnRecord("NextRow");
    if (GetRowID(row) == pHeader->tLastRowID) return nullptr;
    if (!crossViews || r.ViewID >= ViewCount - 1) return nullptr;
    // Every view after the first has its first row at offset 0. The thread's current view has now
    // moved, so GetRowID no longer works for the row passed in. The row returned may be a link
    // row; callers check Status.
    return MapView(r.ViewID + 1, &r)->pMap;
}

uint8_t* TDBLiteFile::GetRowPtr(uint64_t rowId)
{
    // The order matters: the subtraction is unsigned and would wrap if rowId were past MapSize.
    // RowID 0 passes and gives the start of the file, not a row, so callers such as FindUnique
    // test for 0 first.
    if (MapViewSize <= 0 || rowId > MapSize || MapSize - rowId < kRowHeaderSize)
        DBLITE_RAISE("MapView", QStringLiteral("Error mapping allocation"), QString(), -1);
    // RowID 700,000 falls in view 1, which begins at 655,360, so the row is 44,640 bytes into the
    // view.
    TDBLiteView* r = MapView(static_cast<int32_t>(rowId / static_cast<uint64_t>(MapViewSize)));
    const uint64_t at = rowId - static_cast<uint64_t>(r->BeginView);
    // A row header never crosses its view.
    if (at + kRowHeaderSize > r->MappedLength)
        DBLITE_RAISE("MapView", QStringLiteral("Error mapping allocation"), QString(), -1);
    return r->pMap + at;
}

void TDBLiteFile::PrepareWrite(uint64_t rowId, uint32_t length)
{
    // A kernel without the advice says so once; the rows are then written as before.
    static std::atomic<bool> unsupported{false};
    if (unsupported.load(std::memory_order_relaxed) || MapViewSize <= 0 || rowId >= MapSize) return;
    TDBLiteView* r = MapView(static_cast<int32_t>(rowId / static_cast<uint64_t>(MapViewSize)));
    const auto begin = static_cast<uint64_t>(r->BeginView);
    const uint64_t end = begin + r->MappedLength;
    // For a row at 700,000 in a full view, the range is 696,320 to 729,088. Later rows that end
    // within it return here without a system call; the first one to pass its end prepares a new
    // range.
    if (rowId >= r->ReadyFrom && rowId + length <= r->ReadyTo) return;
    const uint64_t from = std::max(begin, rowId / kPrepareStep * kPrepareStep);
    const uint64_t to = std::min(end, from + kPrepareRange);
    if (to <= from) return;
    // Recorded before the outcome is known: after a failure the pages are just made writable one
    // by one as they are written, and the call is not repeated for them.
    r->ReadyFrom = from;
    r->ReadyTo = to;
    if (::madvise(r->pMap + (from - begin), static_cast<size_t>(to - from), MADV_POPULATE_WRITE) != 0 &&
        errno == EINVAL)
        unsupported.store(true, std::memory_order_relaxed);
}

uint64_t TDBLiteFile::GetRowID(const uint8_t* row) const
{
    // The row must lie in the thread's current view, as the offset is taken from that view's pMap;
    // an address in a parked view would give a wrong RowID.
    const TDBLiteView& r = OwnRecord("NextRow");
    return static_cast<uint64_t>(row - r.pMap) + static_cast<uint64_t>(r.BeginView);
}

TDBLiteView* TDBLiteFile::RegisterThread(uint32_t threadId)
{
    if (threadId == 0) threadId = DBLiteCurrentThreadId();
    // Inserts when the thread is new, which is why this needs the exclusive lock. The record keeps
    // its address until UnregisterThread or ClearViews removes it.
    std::unique_ptr<TDBLiteView>& record = ThreadViews[threadId];
    if (!record) record = std::make_unique<TDBLiteView>();
    return record.get();
}

int32_t TDBLiteFile::UnregisterThread(uint32_t threadId)
{
    if (threadId == 0) threadId = DBLiteCurrentThreadId();
    const auto found = ThreadViews.find(threadId);
    if (found == ThreadViews.end()) return 1;
    TDBLiteView& r = *found->second;
    // On a failure the record stays registered with its current view, so the call can be made
    // again.
    if (!DropParked(r)) return 1;
    if (r.pMap) {
        if (DBLiteSys().Munmap(r.pMap, r.MappedLength) != 0) return 1;
        r.pMap = nullptr;
    }
    ThreadViews.erase(found);
    return 0;
}

void TDBLiteFile::ClearViews()
{
    // Unlike UnmapAll, this removes the registrations as well and leaves the header view; a thread
    // must register again before it can reach rows.
    for (auto& [id, record] : ThreadViews) {
        DropParked(*record);
        if (record->pMap) DBLiteSys().Munmap(record->pMap, record->MappedLength);
    }
    ThreadViews.clear();
}

QString TDBLiteFile::GetViewsText() const
{
    QString text = QStringLiteral("MapViewSize=\t\t") + QString::number(MapViewSize) + QStringLiteral("  LastMapViewSize=") +
                   QString::number(LastMapViewSize) + QStringLiteral("  # Views=") + QString::number(ViewCount);
    text += QStringLiteral("\r\n# MapViewOfFile=\t") + QString::number(MapViewCount.load());
    text += QStringLiteral("\r\npMapH=\t\t\t0x") + Hex(reinterpret_cast<uintptr_t>(pMapH));
    text += QStringLiteral("\r\n# Threads registered=\t") + QString::number(ThreadViews.size());
    // Reads the records of all threads, which those threads change under the shared lock, so the
    // caller needs the exclusive one.
    for (const auto& [id, r] : ThreadViews) {
        const auto base = reinterpret_cast<uintptr_t>(r->pMap);
        // The number in brackets is the view's start in units of 64 KiB: view 1 prints 655360(10).
        text += QStringLiteral("\r\n# ThreadID \t\t0x:") + Hex(id) + QStringLiteral(" ViewID=") + QString::number(r->ViewID) +
                QStringLiteral(" BeginView=") + QString::number(r->BeginView) + QLatin1Char('(') +
                QString::number(r->BeginView / 65536) + QStringLiteral(") SizeView=") + QString::number(r->SizeView) +
                QStringLiteral(" EndView=") + QString::number(r->BeginView + r->SizeView) + QStringLiteral(" pMap=0x") +
                Hex(base) + QStringLiteral(" -> 0x") + Hex(static_cast<uint64_t>(base) + r->SizeView - 1);
    }
    return text;
}
