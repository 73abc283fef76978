#pragma once
// The group pool that compares files by their properties and checksums: every file of the
// identical mode, and media files when they are compared as plain files. Its workers take
// ranges of items with equal keys, compare them pair by pair, build groups in their own
// thread and hand the new ones to the scan as each request ends: groups of different runs
// never meet, so a group needs no earlier request, and its place (FoundAt) keeps the order.
//
// Threads: the start, stop, pause and resume machine is the content pools' (ContentPool.h).
// A worker pauses within a file it reads as well (platform/ReadPause.h), and so do its helpers;
// the file stays open and the read goes on where it stopped. Workers share only the
// sub-pool (its own lock), the group list (its own lock) and the table store; groups, batches,
// ranges and the representatives' lists belong to one worker. Two paths of one file (a link
// and its target, two hard links) never stand in one group.
#include "scan/ContentPool.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TScanFileX;
class TSlicePause;

// The files (device and inode) that stand in each group a worker is filling, so that a second
// path of one of them is told in constant time, however large the group grows.
class TGroupIdentities {
public:
    // The member that is another path of the item's file, or none.
    TScanItem* Shares(const TGroupItems& group, const TScanItem* item);
    // Lists the item among the other names of its file's member when the group holds one.
    bool SharesAndNamed(const TGroupItems& group, const TScanItem* item);
    // The item has just joined the group.
    void Added(const TGroupItems& group, TScanItem* item);
    void Clear() { mFiles.clear(); }

private:
    struct THash {
        size_t operator()(const std::pair<uint64_t, uint64_t>& k) const noexcept
        {
            return std::hash<uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
        }
    };
    using TFiles = std::unordered_map<std::pair<uint64_t, uint64_t>, TScanItem*, THash>;
    TFiles& FilesOf(const TGroupItems& group);
    std::unordered_map<const TGroupItems*, TFiles> mFiles;
};

class TScanFileXTh final : public TContentWorker {
public:
    TScanFileXTh(TScan& scan, TScanFileX& pool, int32_t index);
    // Reports the end to the pool: the last thing the worker does with it.
    ~TScanFileXTh() override;

    // True when the two items are duplicates under the criteria; a fault counts as different.
    bool Test2Items(TScanItem* first, TScanItem* second);

    uint8_t CrashFlag = 1; // until the work loop ends normally
    std::vector<TScanItem*> UngroupedList;
    std::vector<TScanItem*> GroupedList;
    TScanFileX* Pool;
    std::unique_ptr<TGroupBatch> Batch;
    TGroupItems* CurrentGroup = nullptr;
    TGroupIdentities Identities; // of the groups filled in the current run
    TRangesRequest Request;

protected:
    void Execute() override;

private:
    void Run();
    void PairwiseLoop(int32_t first, int32_t last);
    // Links each item of the run to the next one that can be its copy (equal size and
    // checksums): next[k] relative to first, -1 at a chain's end. False when stopped.
    bool ChainByChecksums(int32_t first, int32_t last, std::vector<int32_t>& next);
    // Reads checksum `which` of the items at first + k (k in `todo`) with helpers beside the
    // worker while other workers are idle; tried[k] marks the items read so.
    void ReadChecksumsAlongside(int32_t first, const std::vector<int32_t>& todo, int32_t which,
                                std::vector<uint8_t>& tried);
    // The item's checksum, from its row or its file; false when it has none (logged).
    bool FetchChecksum(TScanItem* item, int32_t which);
    // The worker's pause point inside a read (the thread's read pause point).
    void ReadPause();
    // A large file read to its end, or failed, is no longer waited on; on the thread that read it.
    void NoteRead(const TScanItem* item) const;
    // Reads checksum 1 (of small files 2 as well) of every file of the request's runs that has
    // no row yet, and inserts their rows a slice at a time under one write bracket.
    void ReadNewFiles();
    // Runs step(i) for i in [0, count) a slice at a time, with up to `most` helpers lent by
    // the pool beside the worker; done(from, to) follows each slice on the worker. Steps not
    // yet begun when a stop comes are skipped; a pause stops the worker and its helpers where
    // they are, within a file too (TSlicePause).
    void SpreadSlices(size_t count, uint64_t perFile, int32_t most, const std::function<void(size_t)>& step,
                      const std::function<void(size_t, size_t)>& done);
    void RepresentativesLoop(int32_t first, int32_t last);
    TGroupBatch& OpenBatch();
    // A new group of a and b, a at `at` in the request's list.
    TGroupItems* FoundGroup(TScanItem* a, TScanItem* b, int32_t at);
    bool RangeHasListedItem(int32_t first, int32_t last) const;

    bool mRegistered = false;
    // The pair Test2Items compares: what of it was read when the worker pauses is not waited on.
    std::array<TScanItem*, 2> mComparing{};
    // While helpers read a slice beside the worker.
    TSlicePause* mSlice = nullptr;
};

class TScanFileX final : public TContentPool {
public:
    TScanFileX(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);
    // Stops the workers that still run and waits until they have all reported.
    ~TScanFileX() override;

protected:
    QLatin1String LogUnit() const override { return QLatin1String("ScanFileX"); }
    TContentWorker* NewWorker(int32_t index) override;
    void PrepareStart() override { MergeAndSort(); }

public:
    // Reserves helper threads for a long run, so that at most `most` work at once in the
    // pool; the worker gives them back through Lent.
    int32_t LendHelpers(int32_t most);
    // Helper threads at work for the pool's workers: a few long runs never multiply them.
    std::atomic<int32_t> Lent{0};
    // Checksums read by such helpers in this run.
    std::atomic<int64_t> ReadAlongside{0};
    // Set before the start by tests that hold a worker: called after each file without a row
    // is read, with its item, on the thread that read it.
    std::function<void(const TScanItem* item)> AfterNewFileRead;
    // Set before the start by tests that hold a read midway: called at each pause point within
    // a read, on the thread that reads, before it looks for a pause.
    std::function<void()> AtReadPause;
};
