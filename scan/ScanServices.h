#pragma once
// What a search reaches above the scan engine, handed in when it is made: the archive program
// for its items that are archive entries, the maker of its portable devices, the run's crash
// markers, the thumbnail source of its image workers and the table store's checksum key. An
// empty entry leaves its part undone: no entry copied or deleted, no devices, no marker
// written; without a key the search makes its own.
#include "foundation/ChecksumKey.h"
#include "scan/DeviceObjects.h"

#include <optional>

class IArchiveEntries;
class TCrashFiles;
class TThumbnail2Image;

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
};
