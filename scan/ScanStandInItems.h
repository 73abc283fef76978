#pragma once
// Stand-ins for what the scan item takes from its neighbours until they are built: the
// identification's record of an accepted file, the video sampling plan, and the media
// properties reader.
#include "metadata/MediaInfo.h"
#include "platform/DateTime.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct TScanItemWpdObject;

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
    TFindData FindData;
    bool NameCriteria = false;
    QString LinkTarget;   // a link's target path
    uint64_t Size = 0;    // a link's target size
    std::unique_ptr<TScanItemWpdObject> WpdObject;
    int16_t ArchivePathLength = 0;
    int32_t ArchiveKind = 0;
    bool FromExplicitList = false;
    // Until the extension table is built, the identification hands these in.
    uint8_t MediaType = 0;
    uint8_t FormatCode = 0;
};

// The frame-sampling plan of a video of a duration.
struct TSamplingPlan {
    uint32_t DurationMs = 0;
};

// The media properties of a local file by property flags (TMediaPropertyFlags) into a cleared
// record; false when none could be read.
using TMediaPropertiesReader = std::function<bool(const QString& path, uint32_t flags, TMediaInfo& out)>;
// The run's reader; none until the metadata readers are built.
void SetMediaPropertiesReader(TMediaPropertiesReader reader);
const TMediaPropertiesReader& GetMediaPropertiesReader();
