#pragma once
// The scan parameters that the main window gathers when a search starts: what to walk and
// which files to keep. The record owns its wildcard text; a copy copies it.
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
    uint8_t ScanHiddenFolders = 0;
    uint8_t ScanHiddenFiles = 0;
    uint8_t ScanSystemFolders = 0;
    uint8_t FollowJunctionPoints = 0;
    uint8_t ProcessExcludedItems = 0;
    uint8_t ScanArchives = 0;
    uint8_t ScanArchivesUnalterable = 0;
    uint8_t ArchivesLikeFolder = 0;
    int32_t ItemDateType = 2; // 0 creation, 1 last access, 2 last write
    // Filters: 0 off, 1 keep what matches, 255 reject it.
    uint8_t FilenameWildcardsMode = 0;
    QString FilenameWildcards = QStringLiteral("*.*");
    uint8_t FileDateMode = 0;
    uint16_t FileDateMin = 0x0021;
    uint16_t FileDateMax = 0xFF9F;
    uint8_t FileSizeMode = 0;
    uint64_t FileSizeMin = 0;
    uint64_t FileSizeMax = INT64_MAX;
    // The size range of files on portable devices.
    uint64_t WpdSizeMin = 100;
    uint64_t WpdSizeMax = 50000000;
    uint64_t ArchivesSizeMax = 0;
    uint64_t ArchivesFileSizeMax = 0;
    uint8_t SpeedVsAccuracy = 0;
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

    // The report text the start of a search logs.
    QString ToText() const;
};
