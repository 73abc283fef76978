/*
 * Turns the entries of one zip archive into files for the walk's output. The archive is listed in
 * full first; then each entry meets the size limit, the path check and the shared-path check, in
 * that order, and what is left is filled in between Next and Added. The files handed on point to
 * one origin record that identifies the archive on disk. Refusals are counted on the way and
 * logged after the loop, one line for each kind.
 */
#include "sources/walk/ArchiveListing.h"

#include "foundation/LibGenPath.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "scan/ArchiveEntries.h"
#include "sources/Zip.h"

#include <limits>
#include <vector>

namespace walk {

namespace {

constexpr QLatin1String kSourceUnit("PrepareGroupPool");

} // namespace

QString TArchiveListing::Path() const
{
    return JoinPath(mFolder, mArchiveFind.FileName);
}

void TArchiveListing::ProcessArchive(IListingOutput& out)
{
    const QString& folder = mFolder;
    const TFindRecord& archiveFind = mArchiveFind;
    const QString archive = JoinPath(folder, archiveFind.FileName);
    auto origin = std::make_shared<TArchiveOrigin>();
    origin->File.Folder = folder;
    origin->File.Name = archiveFind.FileName;
    origin->File.Device = archiveFind.Device;
    origin->File.Inode = archiveFind.Inode;
    origin->File.Size = archiveFind.Size;
    origin->File.LastWrite = archiveFind.LastWriteTime;
    origin->File.ContentTime = archiveFind.ContentTime;
    origin->File.Link = (archiveFind.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // The entries' folders keep the archive path's length, which must fit.
    if (archive.size() > std::numeric_limits<int16_t>::max()) return;
    // Loses nothing: a path longer than 32767 has returned above.
    const int16_t archiveLength = static_cast<int16_t>(archive.size());
    const uint64_t sizeMax = mSizeMax;
    TZip zip(archive);
    // List runs before the loop below can check for a stop, so the zip gets its own way to ask.
    zip.Stopped = [&out] { return out.Terminated(); };
    zip.List(TZipCapture::File);
    // A path shared by two entries, or by an entry and a folder, names them all to the program:
    // a copy would hold the last one's bytes and a deletion take them all.
    const std::vector<uint8_t> alone = ZipEntriesAlone(zip.Entries(), zip.Folders());
    int32_t refused = 0, shared = 0;
    for (int32_t i = 0; i < zip.GetEntryCount() && !out.Terminated(); ++i) {
        const TZipEntry& entry = zip.GetEntry(i);
        const uint64_t size = entry.Size < 0 ? kUnknownSize : static_cast<uint64_t>(entry.Size);
        // An unknown size passes, as there is nothing to compare. With a limit of 1000, an entry
        // of 999 bytes goes on and one of 1000 is left out, uncounted.
        if (size != kUnknownSize && size >= sizeMax) continue;
        if (!IsUsableZipEntry(entry)) {
            ++refused;
            continue;
        }
        if (!alone[size_t(i)]) {
            ++shared;
            continue;
        }
        TListedFile& listed = out.Next();
        listed.Find = std::make_unique<TFindRecord>();
        TFindRecord& find = *listed.Find;
        find.FileName = entry.Name;
        find.Attributes = FILE_ATTRIBUTE_NORMAL;
        find.Size = size;
        find.CreationTime = find.LastAccessTime = find.LastWriteTime = entry.Time;
        find.ContentTime = entry.Time;
        // In /a/b.zip an entry in docs gets the folder /a/b.zip/docs, one at the top /a/b.zip; the
        // length, 8 here, tells where the archive's path ends.
        listed.Folder = entry.Folder.isEmpty() ? archive : archive + QLatin1Char('/') + entry.Folder;
        listed.ArchivePathLength = archiveLength;
        listed.Archive = std::make_unique<TArchiveEntryOf>(TArchiveEntryOf{origin, entry.Listed});
        out.Added();
    }
    // Reached after a stop too: the counts then cover only the entries looked at.
    if (refused > 0)
        SV_LOG(QStringLiteral("Archive entries refused!"), llWarning,
               FileNameForDisplay(archive) + QStringLiteral("\r\nEntries whose path could lead out of their folder: ") +
                   QString::number(refused),
               -1);
    if (shared > 0)
        SV_LOG(QStringLiteral("Archive entries refused!"), llWarning,
               FileNameForDisplay(archive) + QStringLiteral("\r\nEntries whose path another entry or a folder shares: ") +
                   QString::number(shared),
               -1);
}

} // namespace walk
