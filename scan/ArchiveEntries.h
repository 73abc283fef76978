#pragma once
// How the scan engine reaches the archive program for items that are archive entries. The
// archive layer (sources/) lies above the engine and installs its side before the first
// archive is listed; without it, no copy is made and no entry is deleted.
#include "platform/ScannedFile.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

class IArchiveEntries {
public:
    virtual ~IArchiveEntries() = default;
    // Extracts the entry (its path inside the archive) into the folder under its own name;
    // 0, or the archive layer's result code. Gives up waiting for its turn once stop is set.
    virtual int32_t ExtractEntry(const QString& archive, const QString& entryPath, const QString& folder,
                                 const std::atomic<uint8_t>* stop) = 0;
    // Deletes that one entry from the archive; 0, or the archive layer's result code.
    virtual int32_t DeleteEntry(const QString& archive, const QString& entryPath) = 0;
    // Whether the archive's listing holds the entry.
    virtual bool HasEntry(const QString& archive, const QString& entryPath) = 0;
};

// Installs the archive side (not owned; it lives as long as the program); null removes it.
void SetArchiveEntries(IArchiveEntries* entries);
IArchiveEntries* GetArchiveEntries();

// The archive file as the search listed it, shared by the items of all its entries: an entry
// is deleted only from that very file, and a deletion records the file as it left it, so the
// archive's other entries may still go.
struct TArchiveOrigin {
    std::mutex Lock;
    TScannedFile File; // guarded by Lock
};
