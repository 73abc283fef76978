#pragma once
// The table store's tables. TDBTable is one table: its column layout (computed once from the
// program's column list), its life-cycle state, its mapped file, its locks, its private heap
// and its index list. TDBLite owns the tables of a database, in the order they were added.
//
// Life cycle: closed (0) -> open at level 1 (file mapped and its header checked) -> level 2
// (the calling thread registered, indexes built); 3 while a life-cycle operation runs. The
// operations answer codes: 0 done, 1 nothing to do / no file, 2 the file is held by another
// process, 3 bad magic, 4 bad kind byte, 5 bad format byte or table version, 6 bad column
// count or row sizes or a failed integrity walk, 7 the state forbids it, 8 the file exists,
// 9 any other failure. A failed Open or Create leaves the table closed and the file as it was
// (a created file stays).
//
// Locking: Mutex serialises Open, Clear and Close. Lock (many readers, one writer) guards the
// rows, the header block, the indexes and the thread registrations; it is not re-entrant. Every
// change of rows runs in a write passage: the write side of Lock with the header's ReadWrite
// flag at 'W', so a file left with 'W' is refused at the next opening.
#include "tablestore/DBLiteFile.h"
#include "tablestore/DBLiteFormat.h"
#include "tablestore/IndexKeys.h"
#include "tablestore/PrivateHeap.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class QObject;

// The table's many-readers/one-writer lock. Also usable with std::shared_lock / std::unique_lock.
class TRMWLockEx2 {
public:
    void BeginRead() { mLock.lock_shared(); }
    void EndRead() { mLock.unlock_shared(); }
    // A thread captured as exclusive writer takes no lock (none is ever captured here).
    void BeginWrite()
    {
        if (!IsCapturedWriter()) mLock.lock();
    }
    void EndWrite()
    {
        if (!IsCapturedWriter()) mLock.unlock();
    }
    void lock_shared() { BeginRead(); }
    void unlock_shared() { EndRead(); }
    void lock() { BeginWrite(); }
    void unlock() { EndWrite(); }

    uint32_t CaptureExclusiveWriteProcessID = 0;

private:
    bool IsCapturedWriter() const;
    std::shared_mutex mLock;
};

enum class TDBOverwrite { No, Yes };
enum class TDBReuseFreeSpace : uint8_t { No = 0, Yes = 1 };
enum class TDBRebuildIndexes { No, Yes };
enum class TDBLockForCaller { No, Yes };
enum class TDBFillSequences { No, Yes };
enum class TDBForceUnlock { No, Yes };

// A caller's stop request, polled while it waits for a row lock; empty: it never stops.
using TDBStopRequest = std::function<bool()>;

namespace dblite {
// A wait time that means "do not wait".
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
// Where a new row goes: a link row reused in place, or a new header to link in.
constexpr char kPlaceLink = 'L';
constexpr char kPlaceNew = 'D';
} // namespace dblite
enum class TDBInfoForm { Compact, Detailed };
enum class TDBShowNone { No, Yes };

// One entry of the index list per column, in column order; null for a column without an
// index. The entries are the index layer's own records.
struct TDBIndex;
using TDBIndexList = std::vector<TDBIndex*>;
struct TRowList;

// What an index holds for a key: the row offset for the unique kinds (0: none), the key's
// rows for the non-unique kinds (null: none). A row list changes with its index, and goes
// when its last row is removed: copy it before removing rows listed in it.
struct TDBIndexHit {
    uint32_t Row = 0;
    const TRowList* List = nullptr;
};

// The caller's place in the rows of one key of a non-unique index; a new one starts over.
struct TDBFindIterator {
    int32_t Count = -1;
    int32_t Position = -1;
    const TRowList* List = nullptr;
};

class TDBTable;

// The second build's store upkeep, given to a table when it is made; empty in the first build.
// Close compacts through Compact when a fifth or more of the row area is waste; the opening of a
// data table purges its old rows through DeleteRowsTooOld.
using TDBCompactFn = int32_t (*)(TDBTable& table, TDBRebuildIndexes rebuild);
using TDBDeleteRowsTooOldFn = void (*)(TDBTable& table, int32_t purgeAgeDays);
struct TDBUpkeep {
    TDBCompactFn Compact = nullptr;
    TDBDeleteRowsTooOldFn DeleteRowsTooOld = nullptr;
};

class TDBTable {
public:
    enum : int32_t { stClosed = 0, stLevel1 = 1, stLevel2 = 2, stBusy = 3 };

    // Builds a closed table; touches no file. `columns` is referenced, not copied.
    TDBTable(const QString& folder, const QString& name, const TDBColumnDesc* columns, int32_t columnCount,
             uint16_t tableVersion, TDBReuseFreeSpace reuseFreeSpace, const TDBUpkeep& upkeep = {});
    ~TDBTable();
    TDBTable(const TDBTable&) = delete;
    TDBTable& operator=(const TDBTable&) = delete;

    // Writes a new, empty file (1000 rows of the largest size) and leaves the table closed.
    int32_t Create(TDBOverwrite overwrite);
    // Level 1 maps the file and checks it; level 2 also registers the calling thread and
    // builds the indexes (on a table at level 1 it does only that). mappingSize 0 maps the
    // file at its own size.
    int32_t Open(int32_t level, uint64_t mappingSize = 0);
    // The header check of Open: 0, or 3 to 6.
    int32_t CheckTable();
    // Empties a table open at level 2; the file keeps its size. Refused (7) while items hold
    // rows of it (ItemHolders) or a thread other than the caller is registered.
    int32_t Clear();
    // Closes the table, cutting its file after the last row's data (608 without rows). With
    // the compaction of its upkeep, a table whose row area is a fifth or more waste is compacted
    // first. Never raises: any failure is logged once and the file is released uncut (9).
    int32_t Close();
    // Frees the unlocked live rows stamped `limitDays` or more days before the run's day (0:
    // none) and takes them out of the indexes; answers how many live rows met the test, the
    // locked ones included. Inside the caller's write passage, registered with the file.
    int64_t DeleteRowsOlderThan(int32_t limitDays);
    // Moves the live rows together from the first row slot, in their order, into a new file
    // that replaces the table's own only once it is whole and synced: a failure or a crash at
    // any moment leaves the old file or the new one, each with every live row. 0 compacted
    // (or nothing to move); 1 not compacted for want of room on the disk (logged). Other
    // failures raise, leaving the old file untouched or the new one whole. Runs inside Close.
    int32_t Compact(TDBRebuildIndexes rebuild);
    // The size for a new file (table closed) or for the next growth of the open one.
    uint64_t CalcFileSize() const;
    // The growth step of a file size: 0 for 0, 1 below 1000 rows, else the step of the
    // series 1000 x |MaxRowSize| x 1.5^(n-1) that reaches the size.
    int32_t GetExtendId(uint64_t size) const;
    // Ends a running index build at its next row; Close then leaves the indexes to the heap.
    void StopIndexing() { StopIndexingFlag.store(1); }
    bool IndexingStopped() const { return StopIndexingFlag.load() != 0; }
    void SetOption(QObject* grid) { DisplayGrid = grid; }

    // Registration of a thread (0: the calling one) with the file, inside a write passage.
    TDBLiteView* RegisterThread(uint32_t threadId = 0);
    int32_t UnregisterThread(uint32_t threadId = 0);
    // Write side of Lock with the header's ReadWrite flag at 'W' in between.
    void BeginWritePassage();
    void EndWritePassage();

    // Row locks: the owner mark in a row's LockId is the calling thread's worker token of this
    // run (DBLiteWorkerToken), never the system's thread id, which a later thread may reuse.
    // LockRow waits (sleeping `waitMs`, 0 yields) until the row is free, and answers false for
    // RowID 0, for kInfinite while another holds it, and when `stop` asks the caller to stop.
    // A row the caller holds already is its own at once. Called outside any passage.
    bool LockRow(uint64_t rowId, uint32_t waitMs, const TDBStopRequest& stop = {});
    // True when the row is normal and was locked (by anyone); clears the lock when the caller
    // holds it or when forced.
    bool UnlockRow(uint64_t rowId, TDBForceUnlock force = TDBForceUnlock::No);

    // Rows. Every operation but NewRow/PostRow (which open and close a write passage) and the
    // readers runs inside the caller's write passage. Row pointers are valid in the calling
    // thread's view only until it maps another view or the file grows; keep RowIDs across.
    // Finds room for `needed` bytes, header included: 0, or the code of a growth refused.
    int32_t AllocRow(uint64_t& previousRow, uint64_t& newRow, char& kind, uint32_t needed);
    void LinkNewRow(uint64_t previousRow, uint64_t newRow);
    int64_t GetRowSlack(const uint8_t* row) const;
    int64_t GetFreeRowSpan(const uint8_t* row) const;
    // Grows the file by the 1.5 rule, never past the format's 2 GiB: 0, or an error code with
    // the rows and the size unchanged. System failures are raised as ExceptionEx.
    int32_t ExtendFile();
    void FreeRow(uint8_t* row);
    // Null when a unique key of the row is taken (nothing of the row is left) or no room is left.
    uint8_t* InsertRow(const void* data, int32_t length, TDBLockForCaller lock = TDBLockForCaller::No);
    // The row with the write passage held, or null (passage closed) when no room is left.
    uint8_t* NewRow(int32_t length, TDBLockForCaller lock = TDBLockForCaller::No);
    // Enters the row into the indexes and closes NewRow's passage; true when the row was freed.
    bool PostRow(uint8_t* row);
    bool UpdateRow(uint8_t* row, const void* data);
    // Deletes the unlocked rows that hold the key; answers how many rows hold it.
    int64_t DeleteRowsByKey(int32_t column, uint64_t key);
    uint8_t* FindRowScan(int32_t column, uint64_t key, uint8_t* after = nullptr);
    void ReadRowData(const uint8_t* row, void* buffer, uint32_t length = 0) const;
    void WriteRowData(uint8_t* row, const void* data, uint32_t length, TDBFillSequences fill);

    // Fields of a row in the calling thread's view; `position` empty means the column's own
    // field, and it moves past the field written or read.
    int32_t SetFieldInt(uint8_t* row, uint8_t*& position, int32_t column, int64_t value);
    void SetFieldText(uint8_t* row, uint8_t*& position, int32_t column, const QString& text);
    QString GetFieldText(const uint8_t* row, const uint8_t** position, int32_t column) const;
    // False (nothing changed) when another row holds the value in the column's unique index.
    bool UpdateFieldInt(uint8_t* row, int32_t column, int64_t value);

    // The index list (built at level 2 and by Clear, freed by Close); each does nothing
    // when the list already is / is not there.
    void CreateIndexes();
    void FreeIndexes();

    // Row keys into and out of the indexes, under the exclusive Lock; `row` is a row header in
    // the calling thread's view, `column` one column or -1 for all. The insertion answers -1,
    // or the first column that refused the row (its unique key taken, or no memory) with the
    // keys of the earlier columns left in; IndexRemoveRowBefore takes exactly those out again.
    // A removal takes out only what leads to this row.
    int32_t IndexInsertRow(uint8_t* row, int32_t column = -1);
    void IndexRemoveRow(uint8_t* row, int32_t column = -1);
    void IndexRemoveRowBefore(uint8_t* row, int32_t refusedColumn);

    // Look-ups, under the shared Lock at least. Keys up to 64 bits in the low bits of one
    // value; no 256-bit column is ever indexed, so IndexLookupWide finds nothing.
    TDBIndexHit IndexLookup(int32_t column, uint64_t key) const;
    TDBIndexHit IndexLookup2(int32_t column, TIndexKey128 key) const;
    TDBIndexHit IndexLookupWide(int32_t column, const uint8_t* key) const;
    TIndexCount IndexCount(int32_t column) const;

    // The finds answer a row header in the calling thread's view, valid until that thread
    // maps another view of this table; null for none and for a column of another kind.
    uint8_t* FindUnique(int32_t column, uint64_t key);
    uint8_t* FindUnique2(int32_t column, TIndexKey128 key);
    // The next row of the key in ascending order of RowID (kinds 3 and 5).
    uint8_t* FindNextNonUnique(int32_t column, uint64_t key, TDBFindIterator& iterator);
    // Kind 2: the key's entry row (previous null), then the next live row of the key in file
    // order after `previous`, walking the file to its end.
    uint8_t* FindNextT2(int32_t column, uint64_t key, uint8_t* previous);

    // A field of a row, located by skipping the variable fields before it; never past the
    // row's end, whatever a damaged prefix says.
    uint8_t* GetFieldPtr(uint8_t* row, int32_t column) const;
    const uint8_t* GetFieldPtr(const uint8_t* row, int32_t column) const;
    // Where the fields before `column` end, from the row header on, or -1 when they run past
    // the row's data (`reached` then gets the row's end). With ColumnCount: a sound row's
    // fields end exactly at its data's end.
    int64_t VarFieldsEnd(const uint8_t* row, int32_t column, int64_t* reached = nullptr) const;
    // An integer column zero-extended whatever its sign; 0 for a null row and other types.
    uint64_t GetFieldInt64(const uint8_t* row, int32_t column) const;

    // The table's condition as text lines appended to `lines`: state, sizes, row counts, the
    // header's row pointers, free space and locked rows; the detailed form adds row sizes, the
    // mapping and the indexes. Takes the read side of Lock; the caller is registered.
    void GetInfoText(QStringList& lines, TDBInfoForm form);
    static QString GetIndexKindText(const TDBColumnDesc& column, TDBShowNone showNone);
    // Over the normal rows, sizes header included: smallest (INT32_MAX without rows), integer
    // mean (0 without rows), largest (0 without rows).
    void GetRowSizeStats(int32_t& smallest, int32_t& mean, int32_t& largest);

    // The run's day stamp: days since 1970-01-01 UTC when the first table was built.
    static uint16_t RunDayStamp();

    const QString Folder;
    const QString Name;
    const uint8_t ReuseFreeSpace;
    std::atomic<int32_t> State{stClosed};
    std::atomic<int32_t> LastResult{0};
    // Searches (and the grids showing them) whose items keep RowIDs of this table.
    std::atomic<int32_t> ItemHolders{0};
    // Before Indexes: index arrays live in it, so it must outlive the list.
    TPrivateHeap Heap;
    std::unique_ptr<TDBIndexList> Indexes;
    const TDBColumnDesc* const Columns;
    std::atomic<uint8_t> StopIndexingFlag{0};
    std::vector<int32_t> ColumnOffsets; // -1 after the first variable column
    int32_t FirstVarColumn = -1;
    std::recursive_mutex Mutex;
    TRMWLockEx2 Lock;
    const int32_t ColumnCount;
    int32_t DataSize = 0;   // negative when rows vary in length
    int32_t MaxRowSize = 0; // header included; negative when rows vary in length
    int32_t MinRowSize = 0;
    const int32_t FirstRowOffset = dblite::kFirstRowOffset;
    QObject* DisplayGrid = nullptr; // kept for the debug page, never read here
    const uint16_t TableVersion;
    uint16_t DayStamp = 0;
    TDBLiteFile File;
    TDBUpkeep Upkeep;

private:
    void ComputeLayout();
    void WriteTableHeader();
    void SetReadWriteFlag(uint8_t flag);
    enum class TRowLockAnswer { Refused, Taken, HeldAlready };
    TRowLockAnswer LockRowFor(uint64_t rowId, uint32_t waitMs, const TDBStopRequest& stop);
    friend class TDBRowLock;
    int32_t SettleDataLength(int32_t length) const;
    uint8_t* PlaceRow(int32_t length, TDBLockForCaller lock);
    uint8_t* EnterIndexesOrFree(uint8_t* row);
    void DeleteRow(uint64_t rowId);
    // The RowID that a unique index gives for the key in `field` (a column's bytes), or 0.
    uint64_t UniqueKeyOwner(int32_t column, const uint8_t* field) const;
    // Writes the next value of a sequence column's sequence into it; false for other columns.
    bool WriteNextSequence(uint8_t* row, int32_t column);
    uint64_t ViewEndOf(uint64_t rowId) const;
    uint64_t FirstRowPositionOf(uint64_t rowId) const;
    bool FileExists() const;
    void CloseFileQuietly();
    void CompactIfWasteful();
    // The row after rowId in file order, or 0 after `last`; reads rowId's header only, so it
    // is taken before the row is freed or moved.
    uint64_t FollowingRowID(uint64_t rowId, uint64_t last);
    template <class F>
    int32_t RunCatching(const char* function, F&& body);
};

// The header integrity walk run by CheckTable: 0 sound, 6 at the first fault (logged).
int32_t CheckTableIntegrity(TDBTable& table);

// The calling thread's worker token: a number of this run, never 0 and never given to two
// threads, which marks the rows that the thread locks.
uint32_t DBLiteWorkerToken();

// A table's write passage for the length of a scope (its read side: std::shared_lock on Lock).
class TDBWritePassage {
public:
    explicit TDBWritePassage(TDBTable& table) : mTable(table) { mTable.BeginWritePassage(); }
    ~TDBWritePassage() { mTable.EndWritePassage(); }
    TDBWritePassage(const TDBWritePassage&) = delete;
    TDBWritePassage& operator=(const TDBWritePassage&) = delete;

private:
    TDBTable& mTable;
};

// A row lock for the length of a scope: released on every way out, unless the caller held the
// row already when the guard took it.
class TDBRowLock {
public:
    TDBRowLock(TDBTable& table, uint64_t rowId, uint32_t waitMs = 0, const TDBStopRequest& stop = {});
    ~TDBRowLock() { Release(); }
    TDBRowLock(const TDBRowLock&) = delete;
    TDBRowLock& operator=(const TDBRowLock&) = delete;

    bool Held() const { return mHeld; }
    void Release();

private:
    TDBTable& mTable;
    const uint64_t mRowId;
    bool mHeld = false;
    bool mOwnsLock = false;
};

// The purge of a table just opened at level 2 by its opening thread: with a limit other than 0,
// DeleteRowsOlderThan between a begin and an end entry of the log.
void DeleteRowsTooOld(TDBTable& table, int32_t purgeAgeDays);
// The second build's upkeep: TDBTable::Compact and DeleteRowsTooOld.
TDBUpkeep StoreUpkeep();

class TDBLite {
public:
    explicit TDBLite(const QString& folder);
    // Destroys the tables in the order they were added.
    virtual ~TDBLite();
    TDBLite(const TDBLite&) = delete;
    TDBLite& operator=(const TDBLite&) = delete;

    TDBTable* AddTable(const QString& folder, const QString& name, const TDBColumnDesc* columns, int32_t columnCount,
                       uint16_t tableVersion, TDBReuseFreeSpace reuseFreeSpace, const TDBUpkeep& upkeep = {});

    const QString Folder;
    std::vector<std::unique_ptr<TDBTable>> Tables;
};
