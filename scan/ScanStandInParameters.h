#pragma once
// Stand-in: the scan parameters that the main window gathers when a search starts, as far as
// the scan engine reads them, until the main window brings the whole record.
#include <QString>

#include <cstdint>

struct TScanParameters {
    int32_t SearchId = 0;
    int32_t NumMaxThread = 0; // 0 only before the main window fills it: one per logical processor then
    uint8_t IdentifySubGroupsFileX = 0;
    uint8_t IdentifySubGroupsImage = 0;
    uint8_t IdentifySubGroupsVideo = 0;
    uint8_t IdentifySubGroupsAudio = 0;
    uint8_t IdentifySubGroupsAutoRegroup = 0;
    uint8_t SearchFilesMode = 0;
    int32_t ItemDateType = 2; // 0 creation, 1 last access, 2 last write
    uint8_t DisplayGroupsWith1Item = 0;
    uint8_t RegroupEmptyMetadata = 0;

    uint8_t IdentifySubGroups(int32_t mediaType) const
    {
        switch (mediaType) {
        case 0: return IdentifySubGroupsFileX;
        case 1: return IdentifySubGroupsImage;
        case 2: return IdentifySubGroupsVideo;
        case 3: return IdentifySubGroupsAudio;
        default: return 0;
        }
    }
};
