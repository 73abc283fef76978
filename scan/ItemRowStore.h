#pragma once
// The scan engine's narrow view of the program's tables of files (TF) and of what hangs off
// a file id (TISH, TVSH, TASH, TM). The item-row code works only through this interface, so
// it runs the same over the table store and over a store in memory.
//
// Brackets: Enter(table, write) / Leave(table, write) take the table's many-readers/one-writer
// lock; a thread that holds a table's write bracket may enter it again (as writer or reader).
// Every other call expects the caller to hold the bracket its comment names. Row locks are
// separate: LockFileRow waits as long as another thread holds the row.
#include "scan/ForceSimilarity.h"

#include <QString>

#include <atomic>

#include <cstdint>
#include <vector>

enum class TItemTable : int32_t { TF = 0, TISH = 1, TVSH = 2, TASH = 3, TM = 4 };

constexpr uint32_t kFileRowSize = 96;

// The data columns of a file row (TF), in their order; each holds the scan item's field of the
// same name.
enum TFileColumn : int32_t {
    fcPathHash, fcKeySize, fcKeyTime, fcChecksum1, fcChecksum2, fcChecksum3, fcState, fcDepth,
    fcHasChecksum1, fcHasChecksum2, fcHasChecksum3, fcInfoRead, fcHasMediaInfoRow, fcNoThumbnail,
    fcSubHashCount, fcTooLarge, fcOrientation, fcWidth, fcHeight, fcRate, fcBitRate, fcDuration,
    fcSoundDuration, fcCodec, fcFileId,
    fcFileColumnCount
};

// The in-memory copy of a media-information row: the first six fields are the row's first
// 20 bytes; the texts hold at most 49 characters each in the table.
struct TMediaInfoRow {
    uint32_t FileId = 0;
    int32_t CaptureTime = 0; // seconds since 1970-01-01 UTC, 0 unknown
    float Latitude = -32768.0f;
    float Longitude = -32768.0f;
    int16_t Altitude = -32768;
    uint16_t Spare = 0;
    QString CameraModel;
    QString CameraSerial;
    QString Title;
    QString Album;
    QString Artist;
};

// One dependent row: its columns after the file id, each widened to 64 bits.
using TDependentRow = std::vector<uint64_t>;

class IItemRowStore {
public:
    virtual ~IItemRowStore() = default;

    // Every thread that reaches rows registers with the store first and unregisters at its end.
    virtual void RegisterThread() = 0;
    virtual void UnregisterThread() = 0;

    virtual void Enter(TItemTable table, bool write) = 0;
    virtual void Leave(TItemTable table, bool write) = 0;

    // TF, read bracket: the row of a key, 0 when none.
    virtual uint64_t FindFileRow(const TPathHash& key) = 0;
    // TF, read bracket: whether a thread other than the caller holds the row's lock.
    virtual bool IsFileRowHeldByOther(uint64_t rowId) = 0;
    // TF, read bracket: the row's 96 data bytes.
    virtual void ReadFileRow(uint64_t rowId, void* data) = 0;
    // TF, write bracket: a new row from 96 bytes whose file id (the last four) the table's
    // sequence replaces; 0 when the key is taken or the table could not grow (its file at
    // the largest size or its disk full). The row is locked for the caller on request.
    virtual uint64_t InsertFileRow(const void* data, bool lockForCaller) = 0;
    // TF, write bracket: rewrites the row's data in place.
    virtual void WriteFileRow(uint64_t rowId, const void* data) = 0;
    // TF, write bracket: one column, width bytes from value.
    virtual void WriteFileColumn(uint64_t rowId, int32_t column, const void* value, uint32_t width) = 0;
    // TF, read bracket: the rows whose checksum 2 (fcChecksum2) is the value, in index order.
    virtual std::vector<uint64_t> FindFileRowsByChecksum2(uint64_t checksum2) = 0;
    // No bracket: the row lock, waited for without limit; unlocking a row the caller does not
    // hold does nothing.
    virtual void LockFileRow(uint64_t rowId) = 0;
    virtual void UnlockFileRow(uint64_t rowId) = 0;
    // No bracket: the row lock, given up once `stop` is set while another thread holds the
    // row; false when it was given up.
    virtual bool LockFileRowOrStop(uint64_t rowId, const std::atomic<uint8_t>* stop)
    {
        (void)stop;
        LockFileRow(rowId);
        return true;
    }
    // A search holds rows of the store from its creation to its end (its grid included): no
    // table may be emptied meanwhile.
    virtual void HoldRows(bool hold) { (void)hold; }

    // TISH/TVSH/TASH: the rows of a file id, in insertion order (read bracket); appended
    // together (write bracket); deleted (write bracket).
    virtual std::vector<TDependentRow> ReadDependentRows(TItemTable table, uint32_t fileId, int32_t limit) = 0;
    virtual void InsertDependentRows(TItemTable table, uint32_t fileId, const std::vector<TDependentRow>& rows) = 0;
    virtual void DeleteDependentRows(TItemTable table, uint32_t fileId) = 0;

    // TM, read bracket: false when the file id has no row.
    virtual bool ReadMediaInfoRow(uint32_t fileId, TMediaInfoRow& row) = 0;
    // TM, takes its own write bracket: false (nothing stored) when the file id has a row.
    virtual bool InsertMediaInfoRow(const TMediaInfoRow& row) = 0;
    // TM, write bracket.
    virtual void DeleteMediaInfoRow(uint32_t fileId) = 0;
};

// Where the searches reach the run's store: whoever opens the tables sets it, and empties it
// before they go. Each search shares the link, so one that outlives the tables finds no store
// rather than a freed one.
class TItemRowStoreLink {
public:
    explicit TItemRowStoreLink(IItemRowStore* store = nullptr) : mStore(store) {}
    IItemRowStore* Get() const { return mStore.load(); }
    void Set(IItemRowStore* store) { mStore = store; }

private:
    std::atomic<IItemRowStore*> mStore;
};

// Holds a bracket for a scope.
class TRowBracket {
public:
    TRowBracket(IItemRowStore& store, TItemTable table, bool write) : mStore(store), mTable(table), mWrite(write)
    {
        mStore.Enter(mTable, mWrite);
    }
    ~TRowBracket() { mStore.Leave(mTable, mWrite); }
    TRowBracket(const TRowBracket&) = delete;
    TRowBracket& operator=(const TRowBracket&) = delete;

private:
    IItemRowStore& mStore;
    TItemTable mTable;
    bool mWrite;
};

// Holds a file row's lock from Take (or Adopt) until Release or the end of the scope, so that
// no path out of the work on a row, a raised one included, leaves the row locked.
class TRowLock {
public:
    explicit TRowLock(IItemRowStore& store) : mStore(store) {}
    ~TRowLock() { Release(); }
    TRowLock(const TRowLock&) = delete;
    TRowLock& operator=(const TRowLock&) = delete;

    // False, nothing held, when stop was set while another thread held the row.
    bool Take(uint64_t row, const std::atomic<uint8_t>* stop = nullptr)
    {
        if (!mStore.LockFileRowOrStop(row, stop)) return false;
        mRow = row;
        return true;
    }
    // A row inserted locked for this thread.
    void Adopt(uint64_t row) { mRow = row; }
    void Release()
    {
        if (mRow == 0) return;
        const uint64_t row = mRow;
        mRow = 0;
        mStore.UnlockFileRow(row);
    }

private:
    IItemRowStore& mStore;
    uint64_t mRow = 0;
};
