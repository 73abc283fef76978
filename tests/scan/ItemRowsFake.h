/*
 * Keeps file rows as plain byte arrays in maps, so that a test can compare what the scan code
 * stored. A path key leads to a row id, the row id to the bytes, and the file id inside the row to
 * its signature and media-information rows. One mutex guards the maps during a call; holding a row
 * is a separate entry of row id and thread, which reads and writes do not check. Tests also look
 * into the public maps without the mutex, which needs the other threads to be done.
 */
#pragma once
// The item tables in memory, for the item-row code before and beside the table store. Row
// locks are real (another thread waits); brackets only count, so a test can see them
// balanced.
#include "foundation/ChecksumKey.h"
#include "scan/ItemRowStore.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

class TFakeRowStore final : public IItemRowStore {
public:
    using TRow = std::array<uint8_t, kFileRowSize>;

    // The key its checksums hold under, for the searches that keep theirs here.
    const TChecksumKey Key = [] {
        TChecksumKey key;
        MakeChecksumKey(key);
        return key;
    }();

    // The count goes down at each call, below zero too: set to 2, the first two calls throw and
    // the third passes.
    void RegisterThread() override
    {
        // A worker that fails at its start, as often as the test asks.
        if (FailRegistrations.fetch_sub(1) > 0) throw std::runtime_error("registration refused");
    }
    void UnregisterThread() override {}
    // Table and mode are ignored, so a balance of zero shows as many leaves as enters, not that
    // they matched.
    void Enter(TItemTable, bool) override { ++OpenBrackets; }
    void Leave(TItemTable, bool) override { --OpenBrackets; }

    uint64_t FindFileRow(const TPathHash& key) override
    {
        std::lock_guard guard(mLock);
        auto at = mKeys.find(key);
        return at == mKeys.end() ? 0 : at->second;
    }
    bool IsFileRowHeldByOther(uint64_t rowId) override
    {
        std::lock_guard guard(mLock);
        auto at = mOwners.find(rowId);
        return at != mOwners.end() && at->second != std::this_thread::get_id();
    }
    void ReadFileRow(uint64_t rowId, void* data) override
    {
        std::lock_guard guard(mLock);
        std::memcpy(data, Files.at(rowId).data(), kFileRowSize);
    }
    uint64_t InsertFileRow(const void* data, bool lockForCaller) override
    {
        std::lock_guard guard(mLock);
        TRow row;
        std::memcpy(row.data(), data, kFileRowSize);
        TPathHash key;
        std::memcpy(key.data(), row.data(), key.size());
        // A taken key and a full table look alike to the caller: 0, with no slot or file id used
        // up.
        if (mKeys.count(key) || RefuseInserts) return 0;
        // Row ids run 4096, 4208, 4320 and so on, which leaves 0 free to mean no row.
        const uint64_t rowId = 4096 + 112 * mNextSlot++;
        const uint32_t fileId = mNextFileId++;
        // The new file id goes into the stored copy only; the caller's data stays as it was, so
        // the id has to be read back.
        std::memcpy(row.data() + 92, &fileId, 4);
        Files[rowId] = row;
        mKeys[key] = rowId;
        // Done under the same mutex as the insert, so no other thread can take the row in between.
        if (lockForCaller) mOwners[rowId] = std::this_thread::get_id();
        ++Inserts;
        return rowId;
    }
    void WriteFileRow(uint64_t rowId, const void* data) override
    {
        std::lock_guard guard(mLock);
        std::memcpy(Files.at(rowId).data(), data, kFileRowSize);
        ++RowWrites;
    }
    void WriteFileColumn(uint64_t rowId, int32_t column, const void* value, uint32_t width) override
    {
        std::lock_guard guard(mLock);
        std::memcpy(Files.at(rowId).data() + kColumnOffsets[column], value, width);
        ++ColumnWrites;
    }
    std::vector<uint64_t> FindFileRowsByChecksum2(uint64_t checksum2) override
    {
        std::lock_guard guard(mLock);
        std::vector<uint64_t> rows;
        for (const auto& [id, row] : Files) {
            uint64_t c2;
            std::memcpy(&c2, row.data() + 40, 8);
            if (c2 == checksum2) rows.push_back(id);
        }
        return rows;
    }
    void LockFileRow(uint64_t rowId) override { LockFileRowOrStop(rowId, nullptr); }
    // A thread that holds the row gets it again at once, but holds are not counted: one unlock
    // frees it however often it was locked.
    bool LockFileRowOrStop(uint64_t rowId, const std::atomic<uint8_t>* stop) override
    {
        std::unique_lock guard(mLock);
        const auto free = [&] {
            auto at = mOwners.find(rowId);
            return at == mOwners.end() || at->second == std::this_thread::get_id();
        };
        // The stop flag is set without a notice: looked at again every millisecond.
        while (!free()) {
            // Looked at only while another thread holds the row; a free row is taken even with the
            // flag set.
            if (stop && stop->load() != 0) return false;
            if (stop) mFreed.wait_for(guard, std::chrono::milliseconds(1));
            else mFreed.wait(guard);
        }
        mOwners[rowId] = std::this_thread::get_id();
        return true;
    }
    void UnlockFileRow(uint64_t rowId) override
    {
        {
            std::lock_guard guard(mLock);
            auto at = mOwners.find(rowId);
            if (at == mOwners.end() || at->second != std::this_thread::get_id()) return;
            mOwners.erase(at);
        }
        // Waiters for different rows share this condition, so all are woken; waking one could pick
        // a thread whose row is still held.
        mFreed.notify_all();
    }
    bool IsLocked(uint64_t rowId)
    {
        std::lock_guard guard(mLock);
        return mOwners.count(rowId) != 0;
    }

    std::vector<TDependentRow> ReadDependentRows(TItemTable table, uint32_t fileId, int32_t limit) override
    {
        // The exchange overwrites its first argument on a mismatch, hence the copy. A match sets
        // FailReadOf back to 0, so one read fails; file id 0 is left out because it would match
        // the idle value.
        uint32_t failing = fileId;
        if (fileId != 0 && FailReadOf.compare_exchange_strong(failing, 0)) throw std::runtime_error("rows unreadable");
        std::lock_guard guard(mLock);
        // Reading a file without rows leaves an empty entry behind, so count() on this map shows a
        // deletion only if no read came after it.
        std::vector<TDependentRow> rows = Dependent[table][fileId];
        if (int32_t(rows.size()) > limit) rows.resize(size_t(limit > 0 ? limit : 0));
        return rows;
    }
    void InsertDependentRows(TItemTable table, uint32_t fileId, const std::vector<TDependentRow>& rows) override
    {
        std::lock_guard guard(mLock);
        auto& run = Dependent[table][fileId];
        run.insert(run.end(), rows.begin(), rows.end());
    }
    void DeleteDependentRows(TItemTable table, uint32_t fileId) override
    {
        std::lock_guard guard(mLock);
        Dependent[table].erase(fileId);
    }
    bool ReadMediaInfoRow(uint32_t fileId, TMediaInfoRow& row) override
    {
        std::lock_guard guard(mLock);
        auto at = Media.find(fileId);
        if (at == Media.end()) return false;
        row = at->second;
        return true;
    }
    bool InsertMediaInfoRow(const TMediaInfoRow& row) override
    {
        std::lock_guard guard(mLock);
        // A file id that has a row already keeps it, and the answer is false.
        return Media.emplace(row.FileId, row).second;
    }
    void DeleteMediaInfoRow(uint32_t fileId) override
    {
        std::lock_guard guard(mLock);
        Media.erase(fileId);
    }

    // The stored value of a column of a row.
    template <class T>
    T Column(uint64_t rowId, int32_t column)
    {
        // T must be as wide as the column, or bytes of the next columns come along.
        T value;
        std::lock_guard guard(mLock);
        std::memcpy(&value, Files.at(rowId).data() + kColumnOffsets[column], sizeof value);
        return value;
    }

    // Byte offsets by column number; the step to the next one bounds the width. Column 17 starts
    // at 68 and column 18 at 70, so column 17 is read as an int16_t.
    static constexpr uint32_t kColumnOffsets[25] = {0,  16, 24, 32, 40, 48, 56, 57, 58, 59, 60, 61, 62,
                                                    63, 64, 66, 67, 68, 70, 72, 76, 80, 84, 88, 92};
    std::map<uint64_t, TRow> Files;
    std::map<TItemTable, std::map<uint32_t, std::vector<TDependentRow>>> Dependent;
    std::map<uint32_t, TMediaInfoRow> Media;
    std::atomic<int> OpenBrackets{0};
    std::atomic<int> FailRegistrations{0};
    std::atomic<uint32_t> FailReadOf{0}; // the next read of this file id's signature rows throws
    std::atomic<bool> RefuseInserts{false}; // a table with no room left
    int Inserts = 0;
    int RowWrites = 0;
    int ColumnWrites = 0;

private:
    std::mutex mLock;
    std::condition_variable mFreed;
    std::map<TPathHash, uint64_t> mKeys;
    std::map<uint64_t, std::thread::id> mOwners;
    uint64_t mNextSlot = 0;
    uint32_t mNextFileId = 1;
};
