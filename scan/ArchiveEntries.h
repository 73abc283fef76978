#pragma once
// How the scan engine reaches the archive program for items that are archive entries. The
// archive layer (sources/) lies above the engine and hands its side to each search it makes
// (TScanServices); without it, no copy is made and no entry is deleted.
#include "platform/ScannedFile.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class TGroupPool;
class TScanItem;

class IArchiveEntries {
public:
    virtual ~IArchiveEntries() = default;
    // Extracts the entry (its path inside the archive) into the folder under its own name;
    // 0, or the archive layer's result code. Gives up waiting for its turn once stop is set.
    virtual int32_t ExtractEntry(const QString& archive, const QString& entryPath, const QString& folder,
                                 const std::atomic<uint8_t>* stop) = 0;
    // Extracts the entries (their paths as listed) with their folders below the folder, in one
    // run; 0, or the archive layer's result code. Entries it could not name are left out: the
    // caller sees which came out. `progress` hears the share done, in percent, while it runs.
    virtual int32_t ExtractEntries(const QString& archive, const QStringList& listedPaths, const QString& folder,
                                   const std::atomic<uint8_t>* stop,
                                   const std::function<void(int32_t percent)>& progress) = 0;
    // Deletes that one entry from the archive; 0, syserr::kEntryNotAlone when the archive
    // holds other entries or a folder of its path (then it is left as it is), or the archive
    // layer's result code.
    virtual int32_t DeleteEntry(const QString& archive, const QString& entryPath) = 0;
    // Whether the archive's listing holds an entry of exactly that path (letter case kept), size
    // (UINT64_MAX: none listed) and time: another entry put in its place is not it. The bytes
    // are not looked at: one of the same size and time may hold others.
    virtual bool HasEntry(const QString& archive, const QString& entryPath, uint64_t size, uint64_t time) = 0;
};

// The archive file as the search listed it, shared by the items of all its entries: an entry
// is deleted only from that very file, and a deletion records the file as it left it, so the
// archive's other entries may still go.
struct TArchiveOrigin {
    std::mutex Lock;
    TScannedFile File; // guarded by Lock
};

// The entries of one archive that one pool's workers will read, filled before they start: the
// first copy asked for makes all of theirs in one run of the archive program (Taken set once),
// which counts into the pool's progress while it runs.
struct TArchiveBatch {
    std::vector<TScanItem*> Wanted;
    std::atomic<bool> Taken{false};
    // Set once the thread that took the batch has claimed every copy its run will make: a
    // thread asking for one of them until then would make it alone.
    std::atomic<bool> Claimed{false};
    TGroupPool* Pool = nullptr;
};
