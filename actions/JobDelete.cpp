// The deletion jobs: the items' files, the folders that hold them, the empty folders below the
// searched ones. Entries of the archives the program may rewrite are deleted from their
// archive, objects of portable devices from their device; entries of other archives are marked
// faulty and left alone.
#include "actions/JobTh.h"

#include "foundation/LibGenFile.h"
#include "foundation/LibGenPath.h"
#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "platform/SysError.h"
#include "scan/ScanItem.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr QLatin1String kSourceUnit("ScanGrid2");

bool IsDeviceItem(const TScanItem* item) { return item->WpdObject != nullptr; }
bool IsArchiveItem(const TScanItem* item) { return item->ArchiveEntry != nullptr; }

QString RecycleText(bool toRecycleBin)
{
    return toRecycleBin ? QStringLiteral("To recycle bin.") : QStringLiteral("Not to recycle bin.");
}

// The path with every link resolved; empty with errno set when it cannot be resolved.
QString RealPath(const QString& path)
{
    char* real = ::realpath(FileNameToBytes(path).constData(), nullptr);
    if (!real) return QString();
    const QString out = FileNameFromBytes(QByteArray(real));
    std::free(real);
    return out;
}

// The home folder, or a folder above it, is never deleted whole.
bool HoldsHome(const QString& realFolder)
{
    const QString folder = realFolder.endsWith(QLatin1Char('/')) ? realFolder : realFolder + QLatin1Char('/');
    for (const QString& home : {QDir::homePath(), GetUsersFolder()}) {
        if (home.isEmpty()) continue;
        const QString resolved = RealPath(home);
        const QString clean = (resolved.isEmpty() ? QDir::cleanPath(home) : resolved) + QLatin1Char('/');
        if (clean.startsWith(folder)) return true;
    }
    return false;
}

// The temporary folders that every program shares.
bool IsSharedTempFolder(const QString& realFolder)
{
    return realFolder == QLatin1String("/tmp") || realFolder == QLatin1String("/var/tmp");
}

} // namespace

TFolderTreeCheck CheckFolderTree(const QString& folder, QString* realFolder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return TFolderTreeCheck::Refused;
    struct stat st {};
    if (::lstat(FileNameToBytes(folder).constData(), &st) != 0)
        return errno == ENOENT ? TFolderTreeCheck::Missing : TFolderTreeCheck::Refused;
    if (!S_ISDIR(st.st_mode)) return TFolderTreeCheck::Refused; // a link, a file, a device
    // The checks go by the real place: a link higher up may lead anywhere.
    const QString real = RealPath(folder);
    if (real.isEmpty()) return TFolderTreeCheck::Refused;
    if (real == QLatin1String("/") || HoldsHome(real) || IsSystemFolder(real) || IsSharedTempFolder(real) ||
        GetMountPointOf(real) == real)
        return TFolderTreeCheck::Refused;
    if (realFolder) *realFolder = real;
    return TFolderTreeCheck::Deletable;
}

int32_t DeleteScannedFolder(const TScanItem* item, bool toRecycleBin, bool* begun)
{
    const TScannedFile file = ScannedFileOf(item);
    const QString folder = QDir::cleanPath(file.Folder);
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || folder.size() == 1) return syserr::kAccessDenied;
    const QString parentPath = slash == 0 ? QStringLiteral("/") : folder.left(slash);
    // Above the searched folder the search went by the path, links followed; so does this.
    const QString root = folder == QDir::cleanPath(file.Root) ? parentPath : file.Root;
    TFd parent;
    if (const int err = OpenFolderNoLinks(parentPath, parent, root)) return FolderOpenError(err);
    const QByteArray name = FileNameToBytes(folder.mid(slash + 1));
    TFd dir(::openat(parent.Get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) return FolderOpenError(errno);
    // The folder the search found is the one that still holds the file it found.
    TCheckedFile checked;
    const int32_t code = checked.OpenIn(dir.Get(), file);
    if (code == syserr::kFileNotFound) return syserr::kChangedSinceSearch;
    if (code != 0) return code;
    if (begun) *begun = true;
    return DeleteFolderTreeAt(parent.Get(), name, dir.Get(), folder, toRecycleBin);
}

void TJobTh::DeleteItems()
{
    LogWrite(kSourceUnit, __LINE__, "DeleteItems", QStringLiteral("File deletion Begin"), llInfo,
             QStringLiteral("Num files:") + QString::number(mItems.size()) + QStringLiteral(". ") +
                 RecycleText(mToRecycleBin) + QStringLiteral("\r\n\r\nFiles to delete:\r\n") + ListFiles(),
             -1);

    // Entries of archives of the second kind are refused. A plain file, an archive or a device
    // object is acted on only when it is still the one the search found; only what was removed
    // counts. The files of a folder share its opening and their trash.
    const TDeleteSetUp shared;
    for (TScanItem* item : mItems) {
        if (ItemFileState(item) >= 2) continue;
        if (IsArchiveItem(item) && item->ArchiveEntry->ArchiveKind != 1) {
            MarkItemFaulty(item, syserr::kAccessDenied);
            continue;
        }
        const int32_t code = IsDeviceItem(item)    ? mOps.DeleteDeviceObject(item)
                             : IsArchiveItem(item) ? mOps.DeleteArchiveEntry(item)
                                                   : mOps.DeleteItem(item, mIgnoreReadOnly, mToRecycleBin);
        if (code == syserr::kCancelled) {
            // The files not reached yet keep their state.
            mCancelled = true;
            break;
        }
        if (code != 0) {
            LogWrite(kSourceUnit, __LINE__, "DeleteItems", QStringLiteral("File not deleted"), llWarning,
                     TScanItem::FullPath(item), code);
            MarkItemFaulty(item, code);
            continue;
        }
        mResult.Volume += item->Size;
        TScanItem::SetDeleted(item);
    }

    LogWrite(kSourceUnit, __LINE__, "DeleteItems", QStringLiteral("File deletion End"), llInfo,
             mCancelled ? QStringLiteral(" Job has been canceled by user.") : QString(), -1);
}

void TJobTh::DeleteDirItem()
{
    LogWrite(kSourceUnit, __LINE__, "DeleteDirItem", QStringLiteral("Folder deletion Begin"), llInfo,
             QStringLiteral("Num items:") + QString::number(mItems.size()) + QStringLiteral(". ") +
                 RecycleText(mToRecycleBin) + QStringLiteral("\r\n\r\nFiles to delete:\r\n") + ListFiles(),
             -1);

    for (TScanItem* item : mItems) {
        // An archive item's folder starts with the archive's path: it is no folder to delete.
        if (IsDeviceItem(item) || IsArchiveItem(item)) {
            MarkItemFaulty(item, syserr::kAccessDenied);
            continue;
        }
        QString folder;
        const QString itemFolder = QDir::cleanPath(*item->Folder);
        // Gone with an earlier item's folder, deleted or emptied: the grid marks it.
        const bool deletedHere =
            std::any_of(mResult.DeletedFolders.begin(), mResult.DeletedFolders.end(),
                        [&](const QString& done) { return ComparePaths(done, itemFolder, kPathContains); });
        if (deletedHere && mOps.CheckItem(item) == syserr::kFileNotFound) continue;
        const TFolderTreeCheck check = CheckFolderTree(*item->Folder, &folder);
        if (check == TFolderTreeCheck::Missing) {
            // Moved away or deleted by another: not handled, and not to be taken for deleted.
            if (!deletedHere) MarkItemFaulty(item, syserr::kFileNotFound);
            continue;
        }
        if (check == TFolderTreeCheck::Refused) {
            LogWrite(kSourceUnit, __LINE__, "DeleteDirItem", QStringLiteral("Folder not deleted"), llWarning,
                     *item->Folder, syserr::kAccessDenied);
            MarkItemFaulty(item, syserr::kAccessDenied);
            continue;
        }
        const uint64_t before = mOps.FolderSize(folder);
        bool begun = false;
        const int32_t code = mOps.DeleteItemFolder(item, mToRecycleBin, &begun);
        // What a failed emptying removed is the grid's to mark, by path, as for a deleted folder.
        if ((code == 0 || begun) && !mResult.DeletedFolders.contains(itemFolder)) mResult.DeletedFolders << itemFolder;
        if (code != 0) {
            LogWrite(kSourceUnit, __LINE__, "DeleteDirItem", QStringLiteral("Folder not deleted"), llWarning,
                     *item->Folder, code);
            // The item's own file went with what was removed, or it stays and says why.
            if (!begun || mOps.CheckItem(item) != syserr::kFileNotFound) MarkItemFaulty(item, code);
            if (!begun) continue; // nothing of it was touched
        }
        const uint64_t after = mOps.FolderSize(folder);
        // A folder that grew meanwhile lost nothing.
        if (after < before) mResult.Volume += before - after;
    }

    LogWrite(kSourceUnit, __LINE__, "DeleteDirItem", QStringLiteral("Folder deletion End"), llInfo, QString(), -1);
}

void TJobTh::DeleteEmptyDir()
{
    LogWrite(kSourceUnit, __LINE__, "DeleteEmptyDir", QStringLiteral("Empty folder deletion Begin"), llInfo,
             QString(), -1);
    for (const QString& folder : mFolders) {
        const int32_t n = mOps.RemoveEmptyFolders(folder, mAlsoSystemFolders);
        if (n != -1) mResult.RemovedFolders += n;
        else ++mResult.NotHandled[syserr::GetLastError()];
    }
    LogWrite(kSourceUnit, __LINE__, "DeleteEmptyDir", QStringLiteral("Empty folder deletion End"), llInfo,
             QString(), -1);
}
