#pragma once
// How the scan engine reaches the archive program for items that are archive entries. The
// archive layer (sources/) lies above the engine and installs its extractor before the first
// archive is listed; without one, no copy is made.
#include <QString>

#include <atomic>
#include <cstdint>

class IArchiveEntryExtractor {
public:
    virtual ~IArchiveEntryExtractor() = default;
    // Extracts the entry (its path inside the archive) into the folder under its own name;
    // 0, or the archive layer's result code. Gives up waiting for its turn once stop is set.
    virtual int32_t ExtractEntry(const QString& archive, const QString& entryPath, const QString& folder,
                                 const std::atomic<uint8_t>* stop) = 0;
};

// Installs the extractor (not owned; it lives as long as the program); null removes it.
void SetArchiveEntryExtractor(IArchiveEntryExtractor* extractor);
IArchiveEntryExtractor* GetArchiveEntryExtractor();
