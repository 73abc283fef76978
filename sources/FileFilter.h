#pragma once
// The filter of one file, whatever listed it: whether it becomes a scan item and of which media
// type, is only counted, is dropped (logged as the rules say), or is a container to list. It
// keeps what it worked out for the last folder and the format codes of the extensions it met,
// so one filter serves one thread.
#include "foundation/LibClass.h"
#include "sources/IdentificationJob.h"
#include "sources/walk/Listing.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>

class TFileFilter {
public:
    enum class TOutcome {
        Rejected, // dropped, not counted
        Counted,  // counted in the files found, no item
        Accepted, // an item of MediaType, counted
        TooLarge, // a picture too large to compare: counted, no item, told at the end
    };
    struct TDecision {
        TOutcome Outcome = TOutcome::Rejected;
        uint8_t MediaType = 0;
        bool ListArchive = false; // an archive whose entries are to be filtered, whatever the outcome
    };

    // rawExtensions: the setting of camera RAW extensions, for the format codes.
    TFileFilter(const TIdentificationJob& job, QString rawExtensions);

    // Files come folder by folder: true when this one is not the last file's, whose items are
    // then complete.
    bool EnterFolder(const QString& folder);

    // One file; when Accepted, file is what the sink takes. A link is followed here unless link
    // gives what following it gave.
    TDecision ProcessFile(const QString& folder, const TFindRecord& find, const walk::TDeviceObject* device,
                          int16_t archivePathLength, bool fromExplicitList, const walk::TFollowedLink* link,
                          TIdentifiedFile& file);

private:
    uint8_t FormatCodeOf(const QString& name);
    // The media types' rules by size, for a file that passed the others.
    template <class TPath>
    TDecision BySize(const TIdentifiedFile& file, uint8_t mediaType, const TPath& fullPath) const;

    const TIdentificationJob& mJob;
    const QString mRawExtensions;
    TDosWidecards mWidecards;
    QSet<QString> mExplicitSet;
    QString mFolderSeen; // the folder of the last file filtered, and what it gave
    bool mFolderIsSystem = false;
    const QString* mFolderInterned = nullptr;
    QHash<QString, uint8_t> mFormatCodes; // by extension as named, before its letters are lowered
    QString mLastExt;
    uint8_t mLastCode = 0;
};
