#pragma once
// What a search reaches above the scan engine, handed in when it is made: the archive program
// for its items that are archive entries, the maker of its portable devices, the run's crash
// markers, the thumbnail source of its image workers, the table store's checksum key, the media
// pools' makers and the run's item rows. An empty entry leaves its part undone: no entry copied
// or deleted, no devices, no marker written, no pool for the media type, nothing kept of the
// files; without a key the search makes its own.
#include "foundation/ChecksumKey.h"
#include "scan/DeviceObjects.h"

#include <QSize>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class IArchiveEntries;
class IFileKinds;
class IGroupPool;
class TCrashFiles;
class TThumbnail2Image;
class TDiskGroups;
class TItemRowStoreLink;
class TScan;

// The media pools sit above the scan engine, so each kind's unit gives its maker to whoever
// makes the searches. A maker that gives none leaves the type without a pool.
using TGroupPoolMaker =
    std::function<std::unique_ptr<IGroupPool>(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)>;
using TGroupPoolMakers = std::array<TGroupPoolMaker, 4>; // by media type

struct TScanServices {
    // Not owned; lives as long as the program.
    IArchiveEntries* ArchiveEntries = nullptr;
    // Called once, as the search is made: the search's own devices.
    TDeviceObjectsFactory MakeDeviceObjects = nullptr;
    // The run's; its workers write their markers around each file. Outlives the search.
    TCrashFiles* CrashFiles = nullptr;
    // The desktop thumbnails of the pictures the image workers cannot decode; none: such a
    // picture is not compared. Outlives the search.
    const TThumbnail2Image* Thumbnail2Image = nullptr;
    // The key of the checksums the table store keeps, which hold under it alone.
    std::optional<TChecksumKey> ChecksumKey;
    // Read by MakeGroupPool for the media types 1 to 3.
    TGroupPoolMakers PoolMakers;
    // Shared with whoever opened the tables, who empties it before they go.
    std::shared_ptr<const TItemRowStoreLink> RowStore;
    // The screen's size, which its video workers reduce thumbnails into; empty: not reduced.
    QSize ThumbnailScreen{0, 0};
    // The run's extension table, which tells its readers each file's kind; none: every file is
    // of unknown kind. Shared: a search kept past its window still reads it.
    std::shared_ptr<const IFileKinds> FileKinds;
};
