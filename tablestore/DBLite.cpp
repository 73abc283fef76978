/*
 * Runs the life cycle of a mapped table file: layout, creation, opening, emptying and closing. The
 * constructor derives offsets and row sizes from the column list; Create stamps them into a new
 * file's header, and Open compares the file with them before it builds indexes. Operations set
 * State to busy while they work and pass their file access through RunCatching, which turns
 * exceptions into result codes. Close compacts if worthwhile, cuts the file after its last row and
 * releases it. Changes to the header and thread registrations go through write passages, which
 * pair the exclusive lock with a flag in the file.
 */
#include "tablestore/DBLite.h"

#include "foundation/LibGenDate.h"
#include "platform/DateTime.h"
#include "platform/FileName.h"
#include "platform/SysError.h"
#include "tablestore/DBLiteLog.h"
#include "tablestore/DBLiteSys.h"

#include <QtGlobal>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace dblite;

namespace {

// 0 means that no table has been built in this run yet.
std::atomic<uint16_t> gRunDayStamp{0};

// File times count units of 100 ns: 86400 seconds times 10,000,000.
constexpr uint64_t kFileTimeUnitsPerDay = 864000000000ull;

} // namespace

// BeginWrite and EndWrite each ask this anew, so the captured id must not change between them, or
// the mutex would be unlocked without being held or stay locked.
bool TRMWLockEx2::IsCapturedWriter() const
{
    return CaptureExclusiveWriteProcessID != 0 && CaptureExclusiveWriteProcessID == DBLiteCurrentThreadId();
}

uint16_t TDBTable::RunDayStamp()
{
    uint16_t stamp = gRunDayStamp.load();
    if (stamp != 0) return stamp;
    const auto sinceEpoch = static_cast<uint64_t>(GetCurrentFileTime() - kFileTimeUnixEpoch);
    // Whole days, rounded down: 36 hours after the epoch gives 1.
    const auto today = static_cast<uint16_t>(sinceEpoch / kFileTimeUnitsPerDay);
    // The first table of the run fixes it; later ones, even past midnight, share it.
    gRunDayStamp.compare_exchange_strong(stamp, today);
    // Threads that race here may compute different days; reading the stamp back gives the loser
    // the winner's value.
    return gRunDayStamp.load();
}

TDBTable::TDBTable(const QString& folder, const QString& name, const TDBColumnDesc* columns, int32_t columnCount,
                   uint16_t tableVersion, TDBReuseFreeSpace reuseFreeSpace, const TDBUpkeep& upkeep)
    : Folder(folder), Name(name), ReuseFreeSpace(static_cast<uint8_t>(reuseFreeSpace)), Columns(columns),
      ColumnCount(columnCount), TableVersion(tableVersion), DayStamp(RunDayStamp()),
      File(TDBLiteFile::GetFileName(folder, name), kFirstRowOffset), Upkeep(upkeep)
{
    ComputeLayout();
}

TDBTable::~TDBTable()
{
    Close();
    // An index list left built because indexing was stopped: its records are not the heap's.
    FreeIndexes();
}

// Offsets are fixed up to and including the first variable column; later ones stay -1 and must be
// found row by row. With header size H and a 4-byte number, a variable column of width 2 and Size
// 100, and an 8-byte number, the offsets are H, H + 4 and -1. The smallest row is H + 14, the
// largest H + 114.
void TDBTable::ComputeLayout()
{
    ColumnOffsets.assign(static_cast<size_t>(ColumnCount), -1);
    int32_t offset = kRowHeaderSize;
    int32_t smallest = kRowHeaderSize;
    int32_t largest = kRowHeaderSize;
    bool variable = false;
    for (int32_t i = 0; i < ColumnCount; ++i) {
        const TDBColumnDesc& column = Columns[i];
        if (!variable) ColumnOffsets[i] = offset;
        offset += static_cast<int32_t>(column.Size);
        const int32_t width = TypeWidth(column.Type);
        switch (TypeClass(column.Type)) {
        case kClassNumber:
            smallest += width;
            largest += width;
            break;
        case kClassFixedText:
            smallest += static_cast<int32_t>(column.Size);
            largest += static_cast<int32_t>(column.Size);
            break;
        case kClassVariable:
            // An empty field still takes its width, so the smallest row counts that much and no
            // data.
            smallest += width;
            largest += width + static_cast<int32_t>(column.Size);
            if (!variable) FirstVarColumn = i;
            variable = true;
            break;
        default:
            break; // no table declares other classes
        }
    }
    Q_ASSERT(largest <= static_cast<int32_t>(kMaxRowSize));
    MinRowSize = smallest;
    // The minus sign marks rows of varying length, so size calculations take the absolute value.
    // MinRowSize stays positive either way.
    MaxRowSize = variable ? -largest : largest;
    DataSize = variable ? -(largest - kRowHeaderSize) : largest - kRowHeaderSize;
}

// Places a size on the growth series that starts at u, the room of 1000 largest rows. u itself
// gives 1, 1.2u and 1.5u give 2, and 2.25u gives 3.
int32_t TDBTable::GetExtendId(uint64_t size) const
{
    const uint64_t u = 1000ull * static_cast<uint64_t>(std::abs(MaxRowSize));
    if (size == 0) return 0;
    if (static_cast<int64_t>(size) < static_cast<int64_t>(u)) return 1;
    // Single precision before the ceiling, so a size on the series lands on its own step.
    const auto steps = static_cast<float>((std::log(static_cast<double>(size)) - std::log(static_cast<double>(u))) /
                                              std::log(1.5) +
                                          1.0);
    return static_cast<int32_t>(std::ceil(steps));
}

// Raises 1.5 to the current step, which lands one step further on. A MapSize of 0 gives u, u gives
// 1.5u, and 1.5u gives 2.25u. A file cut to less than u also grows to 1.5u.
uint64_t TDBTable::CalcFileSize() const
{
    const uint64_t u = 1000ull * static_cast<uint64_t>(std::abs(MaxRowSize));
    return static_cast<uint64_t>(std::pow(1.5, GetExtendId(File.MapSize)) * static_cast<double>(u));
}

// Any failure of Stat counts as no file, whatever its reason.
bool TDBTable::FileExists() const
{
    struct stat st {};
    return DBLiteSys().Stat(FileNameToBytes(File.FilePath).constData(), &st) == 0;
}

// For clean-up after a failure: a second exception is logged or dropped here, so that it cannot
// replace the result already chosen.
void TDBTable::CloseFileQuietly()
{
    try {
        File.CloseTable(-1);
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    } catch (...) {
        // The descriptor is closed or lost by now: nothing more to do.
    }
}

// Runs body and answers 0, 2 for a sharing violation or 9 for any other exception. A body reports
// its own codes through captured variables, as Open does, because returning normally counts as
// success here.
template <class F>
int32_t TDBTable::RunCatching(const char* function, F&& body)
{
    try {
        body();
        return 0;
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
        return e.Error == syserr::kSharingViolation ? 2 : 9;
    } catch (const std::exception& e) {
        if (auto logs = GetLogs()) logs->LogEx(DBLiteSource(), __LINE__, QString::fromUtf8(function), e, llError, QString(), -1);
        return 9;
    } catch (...) {
        DBLITE_LOG(function, QStringLiteral("Unknown exception"), llError, QStringLiteral("Table=") + Name);
        return 9;
    }
}

// Serves both a new file and Clear. Row bytes are not wiped: zero row ids and a zero count are
// what make the table empty.
void TDBTable::WriteTableHeader()
{
    uint8_t* p = File.pMapH;
    // The filler must come first, since the kind byte written below lies inside its range.
    std::memset(p + kKindOffset, kFillerByte, kHeaderOffset - kKindOffset);
    std::memcpy(p, kMagic, sizeof kMagic);
    p[kFormatOffset] = kFormatByte;
    std::memset(p + kNameOffset, 0, kNameUnits * 2);
    // Longer names are cut to kNameUnits UTF-16 units; shorter ones keep the zeros behind them.
    const auto units = static_cast<size_t>(std::min<qsizetype>(Name.size(), kNameUnits));
    std::memcpy(p + kNameOffset, Name.utf16(), units * 2);
    p[kKindOffset] = kKindByte;

    TDBLiteHeader& h = *File.pHeader;
    h.iRowCount = 0;
    h.ReadWrite = kReadWriteIdle;
    h.Seq32 = 0;
    h.Seq64 = 0;
    h.tFirstRowID = 0;
    h.tLastRowID = 0;
    h.tSearchRowID = 0;
    h.TableVersion = TableVersion;
    h.ColumnCount = static_cast<uint16_t>(ColumnCount);
    // The file stores sizes without the sign that marks variable rows, and CheckTable compares
    // absolute values accordingly.
    h.MinRowSize = static_cast<uint16_t>(std::abs(MinRowSize));
    h.MaxRowSize = static_cast<uint16_t>(std::abs(MaxRowSize));
    std::memcpy(h.DataMarker, kDataMarker, sizeof kDataMarker);
}

// The table ends closed on success and failure alike; a caller must still Open it.
int32_t TDBTable::Create(TDBOverwrite overwrite)
{
    LastResult = 0;
    if (State != stClosed) return LastResult = 7;
    if (overwrite == TDBOverwrite::No && FileExists()) return LastResult = 8;
    State = stBusy;
    const int32_t failure = RunCatching("CreateTable", [this] {
        File.CreateTable(CalcFileSize());
        WriteTableHeader();
        File.CloseTable(-1);
    });
    if (failure != 0) {
        LastResult = failure;
        CloseFileQuietly();
    }
    State = stClosed;
    return LastResult;
}

int32_t TDBTable::Open(int32_t level, uint64_t mappingSize)
{
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    LastResult = 0;
    // The state is remembered before it turns busy, because the body below uses it to decide
    // whether the file still has to be mapped.
    const int32_t s = State;
    // Level 2 is reachable from closed or level 1. The busy state is 3, so it fails both tests.
    const bool allowed = (level == 1 && s == stClosed) || (level == 2 && s < stLevel2);
    if (!allowed) return LastResult = 7;
    if (!FileExists()) return LastResult = 1;

    State = stBusy;
    int32_t result = 0;
    const int32_t failure = RunCatching("OpenTable", [&] {
        if (s == stClosed) {
            {
                // The opening registers this thread: no other registration may run meanwhile.
                std::unique_lock<TRMWLockEx2> exclusive(Lock);
                File.OpenTable(mappingSize);
            }
            // A failed check is no exception: it leaves through result, while failure stays 0.
            result = CheckTable();
            if (result != 0) return;
        }
        if (level == 2) {
            // RegisterThread takes the write side of Lock itself, and Lock is not re-entrant, so
            // the exclusive hold above has to end with its inner scope.
            RegisterThread(0);
            CreateIndexes();
        }
    });
    if (failure != 0) result = failure;
    // A failure at level 2 also closes a table that was already open at level 1.
    if (result != 0) {
        CloseFileQuietly();
        State = stClosed;
        return LastResult = result;
    }
    State = level;
    return 0;
}

// The magic is tested first, as the other fields mean nothing in a foreign file. The integrity
// walk starts only once the header agrees with the program's layout.
int32_t TDBTable::CheckTable()
{
    const uint8_t* p = File.pMapH;
    const TDBLiteHeader& h = *File.pHeader;
    int32_t result = 0;
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0)
        result = 3;
    else if (p[kFormatOffset] != kFormatByte)
        result = 5;
    else if (p[kKindOffset] != kKindByte)
        result = 4;
    else if (h.TableVersion != TableVersion)
        result = 5;
    else if (h.ColumnCount != ColumnCount || h.MinRowSize != std::abs(MinRowSize) || h.MaxRowSize != std::abs(MaxRowSize))
        result = 6;
    if (result != 0) {
        DBLITE_LOG("CheckTable", QStringLiteral("DBLite: Header error"), llError, QStringLiteral("Table = ") + Name);
        return result;
    }
    return CheckTableIntegrity(*this);
}

int32_t TDBTable::Clear()
{
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    if (State != stLevel2) return 1;
    // Taken before the checks below: registering needs the same lock, so the thread count cannot
    // change between the test and the clearing.
    TDBWritePassage write(*this);
    // Rows that a search or a grid still points at, or another thread's view, would outlive
    // the rows they stand for.
    const bool callerRegistered = File.ThreadViews.count(DBLiteCurrentThreadId()) != 0;
    // The caller's own registration is allowed. With the caller and one other thread registered, 2
    // exceeds 1 and the answer is 7.
    if (ItemHolders.load() > 0 || File.ThreadCount() > (callerRegistered ? 1u : 0u)) return 7;
    State = stBusy;
    WriteTableHeader();
    FreeIndexes();
    CreateIndexes();
    State = stLevel2;
    return 0;
}

// Compares the row count with k, the number of largest-size slots up to and including the last
// row. With m = 100, rows from 608 and the last at 10508, k is 100; 75 rows then mean 25 percent
// waste, which compacts, while 85 rows do not. Short variable rows can outnumber k, which makes
// the percentage negative and skips the work.
void TDBTable::CompactIfWasteful()
{
    const TDBCompactFn compact = Upkeep.Compact;
    if (!compact || !File.pHeader || File.pHeader->iRowCount == 0) return;
    const TDBLiteHeader& h = *File.pHeader;
    const auto m = static_cast<uint64_t>(std::abs(MaxRowSize));
    const uint64_t k = (h.tLastRowID + m - static_cast<uint64_t>(FirstRowOffset)) / m;
    if (k == 0) return;
    const float rows = static_cast<float>(h.iRowCount);
    const auto wastePercent = static_cast<int32_t>((1.0f - rows / static_cast<float>(k)) * 100.0f);
    if (wastePercent >= 21) compact(*this, TDBRebuildIndexes::No);
}

int32_t TDBTable::Close()
{
    std::lock_guard<std::recursive_mutex> guard(Mutex);
    if (State == stClosed) return 1;
    State = stBusy;
    // Runs in destructors (the main window's among them): nothing may leave it. A failure,
    // even a failed allocation, releases the file uncut, which the compaction leaves whole.
    const int32_t result = RunCatching("CloseTable", [this] {
        RegisterThread(0); // the cut below maps the last row's view
        CompactIfWasteful();
        // Without rows the file is cut right at the first row position. The header is read only
        // after the compaction, which can change where the last row lies.
        int64_t used = FirstRowOffset;
        const uint64_t lastRow = File.pHeader ? File.pHeader->tLastRowID : 0;
        if (lastRow != 0) used = static_cast<int64_t>(lastRow + kRowHeaderSize + File.GetRowHeader(lastRow)->uiRowFieldsSize);
        File.CloseTable(used);
    }) == 0 ? 0 : 9;
    if (result != 0) CloseFileQuietly();
    // After a stopped indexing the list stays in place, and the destructor frees it.
    if (!IndexingStopped()) FreeIndexes();
    State = stClosed;
    return result;
}

// Without a mapped header there is nothing to mark, so a passage is then just the lock.
void TDBTable::SetReadWriteFlag(uint8_t flag)
{
    if (File.pHeader) *reinterpret_cast<uint8_t*>(&File.pHeader->ReadWrite) = flag;
}

// The flag is set only once the lock is held, so it belongs to the one writer inside.
void TDBTable::BeginWritePassage()
{
    Lock.BeginWrite();
    SetReadWriteFlag(kReadWriteWriting);
}

void TDBTable::EndWritePassage()
{
    // Cleared before unlocking; afterwards it could wipe the mark of the next writer.
    SetReadWriteFlag(kReadWriteIdle);
    Lock.EndWrite();
}

// Opens its own passage, so a caller that already holds Lock must not call it.
TDBLiteView* TDBTable::RegisterThread(uint32_t threadId)
{
    TDBWritePassage write(*this); // left on every path, a failed allocation included
    return File.RegisterThread(threadId);
}

int32_t TDBTable::UnregisterThread(uint32_t threadId)
{
    TDBWritePassage write(*this);
    return File.UnregisterThread(threadId);
}

TDBLite::TDBLite(const QString& folder) : Folder(folder) {}

TDBLite::~TDBLite()
{
    // Resets front to back explicitly, as the vector does not promise an order for destroying its
    // elements.
    for (auto& table : Tables) table.reset();
    Tables.clear();
}

TDBTable* TDBLite::AddTable(const QString& folder, const QString& name, const TDBColumnDesc* columns,
                            int32_t columnCount, uint16_t tableVersion, TDBReuseFreeSpace reuseFreeSpace,
                            const TDBUpkeep& upkeep)
{
    Tables.push_back(
        std::make_unique<TDBTable>(folder, name, columns, columnCount, tableVersion, reuseFreeSpace, upkeep));
    // The pointer stays valid as Tables grows, because the vector moves its unique_ptrs and not
    // the tables. TDBLite keeps ownership.
    return Tables.back().get();
}
