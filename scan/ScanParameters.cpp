/*
 * Builds the report text of a search's parameters, one "name:value" line per setting, ended by CR
 * LF. ToText reads the record's own fields in a fixed order, passes each switch through Flag and
 * changes nothing. The filters, the date type and the portable-device sizes are not in the text,
 * and a field new to the record appears only once a line is added here.
 */
#include "scan/ScanParameters.h"

namespace {

// Any nonzero byte gives "true", so 1 and 255 read the same.
QString Flag(uint8_t value)
{
    return value != 0 ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString TScanParameters::ToText() const
{
    const QString eol = QStringLiteral("\r\n");
    QString text = QStringLiteral("Search Id:") + QString::number(SearchId) + eol;
    text += QStringLiteral("IdentifySubGroupsImage:") + Flag(IdentifySubGroupsImage) + eol;
    text += QStringLiteral("IdentifySubGroupsVideo:") + Flag(IdentifySubGroupsVideo) + eol;
    text += QStringLiteral("IdentifySubGroupsAudio:") + Flag(IdentifySubGroupsAudio) + eol;
    text += QStringLiteral("IdentifySubGroupsAutoRegroup:") + Flag(IdentifySubGroupsAutoRegroup) + eol + eol;
    text += QStringLiteral("SearchFilesMode:") + Flag(SearchFilesMode) + eol + eol;
    text += QStringLiteral("ScanHiddenFolders:") + Flag(ScanHiddenFolders) + eol;
    text += QStringLiteral("ScanHiddenFiles:") + Flag(ScanHiddenFiles) + eol;
    text += QStringLiteral("ScanSystemFolders:") + Flag(ScanSystemFolders) + eol;
    text += QStringLiteral("FollowJunctionPoints:") + Flag(FollowJunctionPoints) + eol;
    text += QStringLiteral("ProcessExcludedItems:") + Flag(ProcessExcludedItems) + eol;
    text += QStringLiteral("ScanArchives:") + Flag(ScanArchives) + eol;
    text += QStringLiteral("ScanArchivesUnalterable:") + Flag(ScanArchivesUnalterable) + eol;
    // The two limits are written only when archives are scanned, so a report with
    // ScanArchives:false has two lines fewer.
    if (ScanArchives != 0) {
        text += QStringLiteral("ArchivesSizeMax:") + QString::number(ArchivesSizeMax) + QStringLiteral(" bytes") + eol;
        text += QStringLiteral("ArchivesFileSizeMax:") + QString::number(ArchivesFileSizeMax) + QStringLiteral(" bytes") +
                eol;
    }
    text += QStringLiteral("Display Groups With 1 Item:") + Flag(DisplayGroupsWith1Item) + eol;
    text += QStringLiteral("NumMaxThread:") + QString::number(NumMaxThread) + eol;
    return text;
}
