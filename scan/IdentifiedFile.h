#pragma once
// What identification knows of a file it accepted, handed to the pools, which make a scan item
// of it. The record owns its device object, which the item takes over.
#include "platform/DateTime.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

struct TArchiveOrigin;

// A file on a portable device: where the device keeps it.
struct TScanItemWpdObject {
    QString DeviceId;
    QString ObjectId;
    QString ParentPath;
    std::atomic<uint8_t> CacheState{0}; // TCacheState (scan/ScanItem.h)
};

// The find record of an accepted file. Device and Inode name the file the bytes come from
// (links followed); both 0 when unknown.
struct TFindData {
    QString FileName;
    uint32_t Attributes = 0;
    uint64_t Size = 0;
    FILETIME CreationTime = 0;
    FILETIME LastAccessTime = 0;
    FILETIME LastWriteTime = 0;
    // The later of the last-write and change times of the file the bytes come from (a link's
    // target): the change time cannot be set back, so a replacement always moves it. 0 unknown.
    FILETIME ContentTime = 0;
    uint64_t Device = 0;
    uint64_t Inode = 0;
};

struct TIdentifiedFile {
    QString Folder;
    const QString* InternedFolder = nullptr; // Folder's copy in the strings bank, when known
    const QString* InternedName = nullptr;   // FindData.FileName's copy there, when known
    TFindData FindData;
    bool NameCriteria = false;
    QString LinkTarget;   // a link's target path
    uint64_t Size = 0;    // the size of the bytes: a link's target's
    std::unique_ptr<TScanItemWpdObject> WpdObject;
    int16_t ArchivePathLength = 0;
    int32_t ArchiveKind = 0;
    std::shared_ptr<TArchiveOrigin> ArchiveOrigin; // an archive entry's archive as listed
    QString ArchiveListedPath; // the entry's path as its archive lists it, when not the item's own
    bool FromExplicitList = false;
    uint8_t MediaType = 0;
    uint8_t FormatCode = 0;
};
