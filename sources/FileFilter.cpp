/*
 * Judges one listed file at a time and says whether it becomes a scan item, is only counted, is
 * dropped or is an archive to list. ProcessFile applies the job's rules in a fixed order, then
 * fills the caller's TIdentifiedFile, takes size and identity from a link's target, and leaves the
 * final outcome to BySize. Facts about the current folder and the format codes already found stay
 * in members between calls, so work is saved when files of one folder come together. Paths and log
 * texts are built lazily, because a file that passes may need neither.
 */
#include "sources/FileFilter.h"

#include "foundation/Crashfiles.h"
#include "foundation/LibGenPath.h"
#include "foundation/Logs.h"
#include "foundation/Stringsbank.h"
#include "platform/DateTime.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/SysError.h"
#include "sources/Fileexttype.h"
#include "sources/walk/FolderWalk.h"
#include "sources/walk/Listing.h"
#include "scan/ScanPageInfo.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace {

constexpr QLatin1String kSourceUnit("PrepareGroupPool");
// The test is a strict less-than: a file of exactly 10240 bytes passes, one of 10239 is rejected.
constexpr uint64_t kMinAudioVideoSize = 10240;
constexpr uint64_t kMinImageSize = 128;

// Every rule's entry names the filter's one function, whichever helper applies the rule.
#define FILTER_LOG(message, level, detail, error) \
    ::LogWrite(kSourceUnit, __LINE__, "ProcessFile", QStringLiteral(message), (level), (detail), (error))

// Logs the unknown-size marker as -1, so that nobody reading the log takes the marker for a real
// byte count.
QString SizeText(uint64_t size)
{
    return size == kUnknownSize ? QStringLiteral("-1") : QString::number(size);
}

} // namespace

// The job is held by reference and must outlive the filter. The explicit files are copied into a
// set here, so files added to the job later are not recognised.
TFileFilter::TFileFilter(const TIdentificationJob& job, QString rawExtensions)
    : mJob(job),
      mRawExtensions(std::move(rawExtensions)),
      mWidecards(job.Parameters.FilenameWildcards, QStringLiteral("|"))
{
    for (const QString& file : job.ExplicitFiles) mExplicitSet.insert(file);
}

// ProcessFile calls this too, so a caller that needs the answer has to ask before it passes the
// folder's first file; afterwards the folder is already the one seen and the result is false.
bool TFileFilter::EnterFolder(const QString& folder)
{
    // What depends on the folder alone is worked out once.
    if (folder == mFolderSeen) return false;
    mFolderSeen = folder;
    mFolderIsSystem = IsSystemFolder(folder);
    mFolderInterned = StringsBank.Add(folder);
    return true;
}

// The first rule that fails ends the call. The record is filled only after the rules on size,
// date, name and attributes, but a bad link or BySize can still refuse the file, so after any
// outcome other than Accepted it may hold leftovers.
TFileFilter::TDecision TFileFilter::ProcessFile(const QString& folder, const TFindRecord& find,
                                               const walk::TDeviceObject* device, int16_t archivePathLength,
                                               bool fromExplicitList, const walk::TFollowedLink* link,
                                               TIdentifiedFile& file)
{
    constexpr TDecision rejected{TOutcome::Rejected, 0};
    const TScanParameters& o = mJob.Parameters;
    EnterFolder(folder);
    if (!o.ScanSystemFolders && mFolderIsSystem) return rejected;

    // The path and the log details are made only when asked for: every file passes here.
    QString fullPathText;
    // A null string marks the path as not built yet; the first use joins it and later uses in the
    // same call get the same string.
    const auto fullPath = [&]() -> const QString& {
        if (fullPathText.isNull()) fullPathText = JoinPath(folder, find.FileName);
        return fullPathText;
    };
    const auto detailA = [&] { return QStringLiteral("Filename=") + FileNameForDisplay(fullPath()); };
    const auto detailB = [&] { return detailA() + QStringLiteral(" FileSize=") + SizeText(find.Size); };

    // A listed path that is also in the explicit list is dropped here, since the explicit list
    // brings it with fromExplicitList set and it would otherwise be taken twice.
    if (o.SearchFilesMode && !fromExplicitList && mExplicitSet.contains(fullPath())) return rejected;

    // Mode 0 turns the rule off, 1 keeps what lies inside the range, any other value keeps what
    // lies outside. Both ends are inclusive: with 100 to 200, a file of 200 bytes is kept in mode
    // 1 and rejected in mode 2. An unknown size skips the rule.
    if (o.FileSizeMode && find.Size != kUnknownSize) {
        const bool inside = find.Size >= o.FileSizeMin && find.Size <= o.FileSizeMax;
        if (o.FileSizeMode == 1 ? !inside : inside) {
            FILTER_LOG("Rejected file: bad size!", llInfoData, detailB(), -1);
            return rejected;
        }
    }
    if (o.FileDateMode) {
        TDate16 date;
        Date16FromFileTime(date, o.ItemDateType == 0   ? find.CreationTime
                                 : o.ItemDateType == 1 ? find.LastAccessTime
                                                       : find.LastWriteTime);
        const bool inside = date.Value >= o.FileDateMin && date.Value <= o.FileDateMax;
        if (o.FileDateMode == 1 ? !inside : inside) {
            FILTER_LOG("Rejected file: bad date!", llInfoData, detailA(), -1);
            return rejected;
        }
    }
    if (o.FilenameWildcardsMode) {
        // The wildcards see the bare file name without its folder. Mode 1 keeps the names that
        // match, other non-zero modes drop them.
        const bool matches = mWidecards.Match(find.FileName);
        if (o.FilenameWildcardsMode == 1 ? !matches : matches) {
            FILTER_LOG("Rejected file: bad filename!", llInfoData, detailA(), -1);
            return rejected;
        }
    }
    if (device && find.Size != kUnknownSize && (find.Size < o.WpdSizeMin || find.Size > o.WpdSizeMax)) {
        FILTER_LOG("Rejected file: rejected file size for WPD!", llInfoData, detailB(), -1);
        return rejected;
    }
    if (!o.ScanHiddenFiles && (find.Attributes & FILE_ATTRIBUTE_HIDDEN)) {
        FILTER_LOG("Rejected file: hidden!", llInfoData, detailA(), -1);
        return rejected;
    }
    // Read again for each file, so switching it during a scan takes effect from the next file. A
    // null pointer counts as off.
    const bool processExcluded = mJob.ProcessExcludedItems && mJob.ProcessExcludedItems->load();
    if (!processExcluded && mJob.CrashFiles && mJob.CrashFiles->IsCrashFile(fullPath())) {
        FILTER_LOG("Rejected file: can crash ZQM!", llInfo, detailA(), -1);
        return rejected;
    }

    const uint8_t mediaType = mJob.ExtTypes ? mJob.ExtTypes->GetMediaType(find.FileName) : media::kOther;
    file.Folder = folder;
    file.FindData = find;
    file.NameCriteria = mJob.NameCriteria;
    file.FromExplicitList = fromExplicitList;
    file.ArchivePathLength = archivePathLength;
    file.MediaType = mediaType;
    // Set by EnterFolder at the top of this call, which must therefore stay ahead of this line.
    file.InternedFolder = mFolderInterned;
    // Here, not on the sink's thread, which has more to do.
    file.InternedName = StringsBank.Add(find.FileName);
    file.FormatCode = FormatCodeOf(find.FileName);
    if (device) {
        file.WpdObject = std::make_unique<TScanItemWpdObject>();
        file.WpdObject->DeviceId = device->DeviceName;
        file.WpdObject->ObjectId = device->ObjectId;
        file.WpdObject->ParentPath = device->ParentPath;
    }

    if (find.Attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The link's target gives the bytes, their size and the identity.
        walk::TFollowedLink own;
        // own lives in the enclosing block, so link may point to it until the target has been
        // read.
        if (!link) {
            own = walk::FollowPath(FileNameToBytes(fullPath()));
            link = &own;
        }
        const struct statx& st = link->Target;
        int err = link->Error;
        // Whatever is not a regular file, such as a folder, socket or device, is refused under the
        // one error EISDIR.
        if (!err && !S_ISREG(st.stx_mode)) err = EISDIR;
        if (err) {
            FILTER_LOG("Symbolic link target analysis failed!", llInfoData, detailA(), syserr::FromErrno(err));
            return rejected;
        }
        file.LinkTarget = FileNameFromBytes(link->RealPath);
        // BySize judges this size. FindData.Size keeps the one from the listing, which the archive
        // limit below uses.
        file.Size = st.stx_size;
        // statx gives the device as two numbers; joined with the inode they identify the target,
        // so two links to one file get the same pair.
        file.FindData.Device = makedev(st.stx_dev_major, st.stx_dev_minor);
        file.FindData.Inode = st.stx_ino;
        file.FindData.ContentTime = ContentTimeFromStatx(st);
    } else {
        file.Size = find.Size;
    }

    // The folder begins with the archive's own path: for "/a/b.zip/docs" and a length of 8, left()
    // gives "/a/b.zip".
    if (archivePathLength != 0) file.ArchiveKind = IsArchiveExt(folder.left(archivePathLength));

    // An archive is listed when it is not too large; an archive taken as a folder is no item.
    bool listArchive = false;
    if (o.ScanArchives && !device) {
        const int32_t kind = IsArchiveExt(find.FileName);
        if (kind == 1 || (kind == 2 && o.ScanArchivesUnalterable)) {
            listArchive = find.Size <= o.ArchivesSizeMax;
            // Returned even when the archive is over the size limit: it is then neither listed nor
            // an item.
            if (o.ArchivesLikeFolder) return {TOutcome::Rejected, 0, listArchive};
        }
    }
    TDecision decision = BySize(file, mediaType, fullPath);
    // BySize knows nothing of archives and leaves this false, so it is set afterwards.
    decision.ListArchive = listArchive;
    return decision;
}

template <class TPath>
TFileFilter::TDecision TFileFilter::BySize(const TIdentifiedFile& file, uint8_t mediaType, const TPath& fullPath) const
{
    constexpr TDecision rejected{TOutcome::Rejected, 0};
    // Comes before the size rules, so with this type included even empty files are accepted.
    if (mJob.TypeIncluded[media::kAnyFile]) return {TOutcome::Accepted, media::kAnyFile};

    const auto detailC = [&] {
        return QStringLiteral("Filename=") + FileNameForDisplay(fullPath()) + QStringLiteral("  Filesize=") +
               SizeText(file.Size) + QStringLiteral(" bytes.  Threshold=");
    };
    if (file.Size == 0) return rejected;
    // The range test comes first, so TypeIncluded is not consulted for types above kAudio.
    if (mediaType > media::kAudio || !mJob.TypeIncluded[mediaType]) return {TOutcome::Counted, mediaType};
    // A file of unknown size skips the thresholds and is accepted.
    if (file.Size != kUnknownSize) {
        if (mediaType == media::kAudio || mediaType == media::kVideo) {
            if (file.Size < kMinAudioVideoSize) {
                FILTER_LOG("Rejected file: size too small!", llInfoData,
                        detailC() + QString::number(kMinAudioVideoSize) + QStringLiteral(" bytes."), -1);
                return rejected;
            }
        } else if (file.Size < kMinImageSize) {
            FILTER_LOG("Rejected file: file size too small!", llInfoData,
                    detailC() + QString::number(kMinImageSize) + QStringLiteral(" bytes."), -1);
            return rejected;
        } else if (mJob.ImageFileSizeMax >= 0 && file.Size > static_cast<uint64_t>(mJob.ImageFileSizeMax)) {
            FILTER_LOG("Rejected file: size too big!", llInfoData,
                    detailC() + QString::number(mJob.ImageFileSizeMax) + QStringLiteral(" bytes."), -1);
            // Reached only with a maximum of zero or more; a negative one means no limit.
            return {TOutcome::TooLarge, mediaType};
        }
    }
    return {TOutcome::Accepted, mediaType};
}

// Looks in three places, cheapest first: the last extension met, the map, then GetFileExtIndex.
uint8_t TFileFilter::FormatCodeOf(const QString& name)
{
    // A name of a leading dot alone is its own extension, letter case kept: not worth keeping.
    if (name.startsWith(QLatin1Char('.'))) return GetFileExtIndex(name, mRawExtensions);
    // Files of one folder mostly share their extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && !mLastExt.isEmpty() && QStringView(name).mid(dot) == mLastExt &&
        name.indexOf(QLatin1Char('/'), dot) < 0)
        return mLastCode;
    // A tree holds few extensions: each is looked up once a walk.
    const QString ext = ExtractFileExt(name);
    // Set before the lookup because both ways out below set mLastCode, which keeps the pair in
    // step.
    mLastExt = ext;
    const auto known = mFormatCodes.constFind(ext);
    if (known != mFormatCodes.cend()) return mLastCode = *known;
    // An extension is lowered first, as GetFileExtIndex takes a text with a leading dot as it
    // stands. ".JPG" and ".jpg" thus get separate map entries with the same code.
    mLastCode = ext.isEmpty() ? GetFileExtIndex(name, mRawExtensions) : GetFileExtIndex(ext.toLower(), mRawExtensions);
    mFormatCodes.insert(ext, mLastCode);
    return mLastCode;
}
