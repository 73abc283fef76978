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

#include <atomic>
#include <cstdint>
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

class TDBTable {
public:
    enum : int32_t { stClosed = 0, stLevel1 = 1, stLevel2 = 2, stBusy = 3 };

    // Builds a closed table; touches no file. `columns` is referenced, not copied.
    TDBTable(const QString& folder, const QString& name, const TDBColumnDesc* columns, int32_t columnCount,
             uint16_t tableVersion, TDBReuseFreeSpace reuseFreeSpace);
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
    // Empties a table open at level 2; the file keeps its size.
    int32_t Clear();
    // Closes the table, cutting its file after the last row's data (608 without rows).
    int32_t Close();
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

    // A field of a row, located by skipping the variable fields before it.
    uint8_t* GetFieldPtr(uint8_t* row, int32_t column) const;
    const uint8_t* GetFieldPtr(const uint8_t* row, int32_t column) const;
    // An integer column zero-extended whatever its sign; 0 for a null row and other types.
    uint64_t GetFieldInt64(const uint8_t* row, int32_t column) const;

    // The run's day stamp: days since 1970-01-01 UTC when the first table was built.
    static uint16_t RunDayStamp();

    const QString Folder;
    const QString Name;
    const uint8_t ReuseFreeSpace;
    std::atomic<int32_t> State{stClosed};
    std::atomic<int32_t> LastResult{0};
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

private:
    void ComputeLayout();
    void WriteTableHeader();
    void SetReadWriteFlag(uint8_t flag);
    bool FileExists() const;
    void CloseFileQuietly();
    void CompactIfWasteful();
    template <class F>
    int32_t RunCatching(const char* function, F&& body);
};

// The header integrity walk run by CheckTable: 0 sound, 6 at the first fault (logged).
int32_t CheckTableIntegrity(TDBTable& table);

// The second build's store upkeep, set once at start-up before any table opens; null in the
// first build. Close compacts through the first when a fifth or more of the row area is waste.
using TDBCompactFn = int32_t (*)(TDBTable& table, TDBRebuildIndexes rebuild);
using TDBDeleteRowsTooOldFn = void (*)(TDBTable& table, int32_t purgeAgeDays);
extern std::atomic<TDBCompactFn> DBLiteCompact;
extern std::atomic<TDBDeleteRowsTooOldFn> DBLiteDeleteRowsTooOld;

class TDBLite {
public:
    explicit TDBLite(const QString& folder);
    // Destroys the tables in the order they were added.
    virtual ~TDBLite();
    TDBLite(const TDBLite&) = delete;
    TDBLite& operator=(const TDBLite&) = delete;

    TDBTable* AddTable(const QString& folder, const QString& name, const TDBColumnDesc* columns, int32_t columnCount,
                       uint16_t tableVersion, TDBReuseFreeSpace reuseFreeSpace);

    const QString Folder;
    std::vector<std::unique_ptr<TDBTable>> Tables;
};
