#pragma once
// The item rows over the table store: the tables of files (TF), of image, video and audio
// signatures (TISH, TVSH, TASH) and of media information (TM), handed in by their owner, which
// opens and closes them; the store owns none of them.
//
// Brackets: a read bracket is the shared side of the table's lock, a write bracket a write
// passage. The lock is not re-entrant, so each thread's brackets are counted per table and only
// the outermost one takes the lock; a thread that holds a read bracket cannot turn writer.
// Rows are reached through the calling thread's own view of a table: every thread registers
// before its first row access. Row locks take the table's lock themselves, so they are taken
// and given back outside any bracket of TF.
#include "scan/ItemRowStore.h"

#include <array>

class TDBTable;

class TTableItemRowStore final : public IItemRowStore {
public:
    TTableItemRowStore(TDBTable& tf, TDBTable& tish, TDBTable& tvsh, TDBTable& tash, TDBTable& tm);

    void RegisterThread() override;
    void UnregisterThread() override;

    void Enter(TItemTable table, bool write) override;
    void Leave(TItemTable table, bool write) override;

    uint64_t FindFileRow(const TPathHash& key) override;
    bool IsFileRowHeldByOther(uint64_t rowId) override;
    void ReadFileRow(uint64_t rowId, void* data) override;
    uint64_t InsertFileRow(const void* data, bool lockForCaller) override;
    void WriteFileRow(uint64_t rowId, const void* data) override;
    void WriteFileColumn(uint64_t rowId, int32_t column, const void* value, uint32_t width) override;
    std::vector<uint64_t> FindFileRowsByChecksum2(uint64_t checksum2) override;
    void LockFileRow(uint64_t rowId) override;
    void UnlockFileRow(uint64_t rowId) override;
    bool LockFileRowOrStop(uint64_t rowId, const std::atomic<uint8_t>* stop) override;
    void HoldRows(bool hold) override;

    std::vector<TDependentRow> ReadDependentRows(TItemTable table, uint32_t fileId, int32_t limit) override;
    void InsertDependentRows(TItemTable table, uint32_t fileId, const std::vector<TDependentRow>& rows) override;
    void DeleteDependentRows(TItemTable table, uint32_t fileId) override;

    bool ReadMediaInfoRow(uint32_t fileId, TMediaInfoRow& row) override;
    bool InsertMediaInfoRow(const TMediaInfoRow& row) override;
    void DeleteMediaInfoRow(uint32_t fileId) override;

private:
    TDBTable& Table(TItemTable table) const { return *mTables[size_t(table)]; }
    const std::array<TDBTable*, 5> mTables;
};
