// The move and copy jobs: the chosen duplicates go to a folder, optionally below their source
// tree or into one numbered sub-folder per group. Plain files are moved one by one, each right
// after it was found again as the search found it, and copied in one file operation; archive
// entries and device objects are copied out one by one and, when moving, deleted from their
// source afterwards. Nothing is ever replaced: a taken name gets the first free numbered name
// beside it. A move across file systems copies first and lets its sources go only after one
// sync of the target file systems per batch; a copy syncs each target file system once at its
// end. A moved file stays in its group marked moved; a file not moved or not copied is marked
// faulty with the reason. A file is never "moved" into its own folder, and a relative link is
// made anew with a text that leads to the same file.
#include "actions/JobTh.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenFsUtil.h"
#include "foundation/LibGenPath.h"
#include "foundation/LibGenShell.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/ScannedFile.h"
#include "platform/SysError.h"
#include "scan/ScanItem.h"

#include <QDir>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>

namespace {

constexpr QLatin1String kSourceUnit("ScanGrid2");
constexpr uint16_t kMoveCopyFlags = FOF_MULTIDESTFILES | FOF_NOCONFIRMMKDIR;
// A name that is taken again between the look and the operation is tried this often.
constexpr int kNameRetries = 8;

bool IsDeviceItem(const TScanItem* item) { return item->WpdObject != nullptr; }
bool IsArchiveItem(const TScanItem* item) { return item->ArchiveEntry != nullptr; }

bool PathTaken(const QString& path)
{
    struct stat st {};
    return ::lstat(FileNameToBytes(path).constData(), &st) == 0;
}

// "." and ".." as names would climb out of the target: each dot becomes "%".
QString SafeComponent(QString name)
{
    if (name == QLatin1String(".") || name == QLatin1String("..")) name.fill(QLatin1Char('%'));
    return name;
}

// A folder text made a path below the target: no leading "/", no empty, "." or ".." components,
// and none of the characters other systems' disks refuse.
QString TreeBelowTarget(const QString& folder)
{
    QStringList parts;
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QString safe = SafeComponent(part);
        ReplaceInvalidFileNameChars(safe, QLatin1Char('%'));
        parts << safe;
    }
    return parts.join(QLatin1Char('/'));
}

// The path itself when it is free on disk and in this job, else the first free numbered name.
QString FreeTarget(const QString& path, const QSet<QString>& taken)
{
    if (!PathTaken(path) && !taken.contains(path)) return path;
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + MakeUniqueFileName(path, taken);
}

// Moves or copies each source to its target; a target taken meanwhile (the only reason the
// operation refuses it) is tried again under the next free name. targets gets where each went.
QList<int32_t> RunFileOperation(int operation, const QStringList& sources, QStringList& targets, bool includeReadOnly)
{
    QList<int32_t> results;
    ShellFileOperation(operation, sources, targets, includeReadOnly, kMoveCopyFlags, &results);
    results.resize(sources.size(), syserr::kInvalidParameter);
    const QSet<QString> none;
    for (qsizetype i = 0; i < sources.size(); ++i)
        for (int retry = 0; results[i] == syserr::kAlreadyExists && retry < kNameRetries; ++retry) {
            targets[i] = FreeTarget(targets[i], none);
            QList<int32_t> one;
            ShellFileOperation(operation, {sources[i]}, {targets[i]}, includeReadOnly, kMoveCopyFlags, &one);
            results[i] = one.value(0, syserr::kInvalidParameter);
        }
    return results;
}

} // namespace

QString TJobTh::GetSubDirName(int32_t number) const
{
    return mSubFolderPrefix + QString::number(number).rightJustified(6, QLatin1Char('0'));
}

QString TJobTh::GetTargetDir(const TScanItem* item, int32_t row) const
{
    QString dir = mTargetFolder;
    if (mKind == jkMove && mKeepTree) {
        const QString source = IsArchiveItem(item) ? TScanItem::GetArchivePath(item) : *item->Folder;
        const QString tree = TreeBelowTarget(source);
        if (!tree.isEmpty()) dir = JoinPath(dir, tree);
    }
    // An item whose group the grid did not show has no group folder: it goes to the folder itself.
    if (!mSubFolderPrefix.isEmpty() && row > 0) dir = JoinPath(dir, GetSubDirName(row));
    return dir;
}

QString TJobTh::GetTargetPath(const TScanItem* item, int32_t row) const
{
    return JoinPath(GetTargetDir(item, row), SafeComponent(TScanItem::GetSafeFileName(item)));
}

int32_t TJobTh::RowOf(size_t index) const { return index < mRows.size() ? mRows[index] : -1; }

void TJobTh::MoveOut(TScanItem* item, const QString& folder)
{
    // Entries of archives the program may not rewrite cannot leave them: nothing is copied.
    if (IsArchiveItem(item) && item->ArchiveEntry->ArchiveKind != 1) {
        MarkItemFaulty(item, syserr::kAccessDenied);
        return;
    }
    QString written;
    int32_t code = 0;
    try {
        code = TScanItem::CopyTo(item, folder, false, &written, fsutil::TCopyFor::Move);
    } catch (const ExceptionEx& e) {
        LogWriteException(e); // the device's copy could not be made
        code = syserr::kNotReady;
    }
    if (code == syserr::kMoveIntoSharedFolder) TellSharedFolder(folder);
    if (code != 0) {
        LogWrite(kSourceUnit, __LINE__, "Move", QStringLiteral("File not moved"), llWarning, TScanItem::FullPath(item),
                 code);
        MarkItemFaulty(item, code);
        return;
    }
    const int32_t deleted = IsDeviceItem(item) ? mOps.DeleteDeviceObject(item) : mOps.DeleteArchiveEntry(item);
    if (deleted == 0) {
        TScanItem::SetMoved(item);
        return;
    }
    // Never in two places: the copy goes again.
    ::unlink(FileNameToBytes(written).constData());
    LogWrite(kSourceUnit, __LINE__, "Move", QStringLiteral("Source not deleted"), llWarning, TScanItem::FullPath(item),
             deleted);
    // An entry's deletion says its own cause (the archive changed, a read-only folder).
    MarkItemFaulty(item, IsDeviceItem(item) ? syserr::kAccessDenied : deleted);
}

namespace {

// Cross-device moves copy first; their sources go once one sync of each target file system has
// put the copies on disk: a batch is this many files or bytes.
constexpr size_t kBatchFiles = 4096;
constexpr uint64_t kBatchBytes = uint64_t(1) << 31;

bool SameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The text a relative link found in `folder` needs to lead to the same file from elsewhere;
// empty when it needs no change (an absolute one).
QByteArray TextFromAnywhere(const QByteArray& text, const QString& folder)
{
    if (text.startsWith('/')) return {};
    // ".." is left to the system: "a/.." is not always "." when a is a link.
    QByteArray joined = FileNameToBytes(folder) + '/' + text;
    if (!text.split('/').contains("..")) joined = FileNameToBytes(QDir::cleanPath(FileNameFromBytes(joined)));
    return joined;
}

// For the log of a move that kept its source: what is under the copy's name, which the job
// could not prove its own and leaves as it is.
QString LeftUnder(const QByteArray& copy)
{
    struct stat now {};
    if (::lstat(copy.constData(), &now) != 0) return {};
    return QStringLiteral(", source kept; a file not proven the copy is under ") + FileNameFromBytes(copy);
}

} // namespace

struct TJobTh::TPendingMove {
    size_t Index = 0;
    QByteArray Copy; // the copy under its final name
    struct stat Made {};
};

int32_t TJobTh::MovePlain(size_t index, std::vector<TPendingMove>& pending, uint64_t& pendingBytes)
{
    TScanItem* item = mItems[index];
    TCheckedFile file;
    if (const int32_t code = file.Open(ScannedFileOf(item))) return code;
    if (!mIgnoreReadOnly && file.IsReadOnly()) return syserr::kAccessDenied;
    const QString dir = GetTargetDir(item, RowOf(index));
    if (const int32_t made = MakeFolders(dir, 0777)) return made;
    TFd targetDir;
    if (const int err = fsutil::OpenDir(FileNameToBytes(dir), true, targetDir)) return syserr::FromErrno(err);
    struct stat here {}, there {};
    if (fstat(file.FolderFd(), &here) != 0 || fstat(targetDir.Get(), &there) != 0) return syserr::GetLastError();
    // "Moving" a file into its own folder would only give it another name.
    if (SameEntry(here, there)) return syserr::kAlreadyInFolder;

    // A relative link moved as it is would lead nowhere: it is made anew with a text that leads
    // to the same file.
    QByteArray linkText;
    if (S_ISLNK(file.Entry().st_mode)) {
        char text[PATH_MAX];
        const ssize_t n = readlinkat(file.FolderFd(), file.Name().constData(), text, sizeof text);
        if (n < 0 || size_t(n) >= sizeof text) return n < 0 ? syserr::GetLastError() : syserr::kFilenameTooLong;
        linkText = TextFromAnywhere(QByteArray(text, n), *item->Folder);
    }

    const QString wanted = GetTargetPath(item, RowOf(index));
    for (int retry = 0; retry <= kNameRetries; ++retry) {
        const QString target = FreeTarget(wanted, {});
        const QByteArray name = FileNameToBytes(target.mid(target.lastIndexOf(QLatin1Char('/')) + 1));
        const QByteArray targetBytes = FileNameToBytes(target);
        int err = 0;
        bool copied = false;
        struct stat made {};
        if (!linkText.isEmpty()) {
            err = symlinkat(linkText.constData(), targetDir.Get(), name.constData()) == 0 ? 0 : errno;
            copied = err == 0;
        } else {
            if (const int32_t code = file.Recheck()) return code;
            err = fsutil::RenameNoReplace(file.FolderFd(), file.Name(), targetDir.Get(), name, true,
                                          FileNameToBytes(dir));
            if (err == EXDEV) {
                err = fsutil::CopyTree(FileNameToBytes(TScanItem::FullPath(item)), targetBytes, false, nullptr,
                                       fsutil::TDurability::Later, &made, fsutil::TCopyFor::Move);
                copied = err == 0;
            }
        }
        if (err == EEXIST) continue; // taken meanwhile: the next free name
        if (err == syserr::kErrnoMoveIntoSharedFolder) TellSharedFolder(dir);
        if (err == ESTALE && !LeftUnder(targetBytes).isEmpty())
            LogWrite(kSourceUnit, __LINE__, "Move", QStringLiteral("Copy not proven"), llWarning,
                     TScanItem::FullPath(item) + LeftUnder(targetBytes), syserr::FromErrno(err));
        if (err) return syserr::FromErrno(err);
        if (!copied) {
            TScanItem::SetMoved(item);
            return 0;
        }
        TPendingMove move;
        move.Index = index;
        move.Copy = targetBytes;
        // The copy written, not whatever the name holds by now.
        move.Made = made;
        if (!linkText.isEmpty() && fstatat(targetDir.Get(), name.constData(), &move.Made, AT_SYMLINK_NOFOLLOW) != 0)
            return syserr::GetLastError();
        pendingBytes += uint64_t(move.Made.st_size);
        pending.push_back(std::move(move));
        return 0;
    }
    return syserr::kAlreadyExists;
}

void TJobTh::TellSharedFolder(const QString& folder)
{
    // Said once, for the first such folder: the user picked it, or the tree below it.
    mResult.Told.emplace(syserr::kMoveIntoSharedFolder,
                         QStringLiteral("Not moved into ") + folder +
                             QStringLiteral(": other users may change the names in this folder, and on this network "
                                            "mount a copy there cannot be proven to be the file written. The files "
                                            "stay where they are; copy them instead."));
}

void TJobTh::FinishMoves(std::vector<TPendingMove>& pending)
{
    // One sync of each file system that received copies; a copy not known on disk does not
    // let its source go.
    std::map<dev_t, int> synced;
    for (const TPendingMove& move : pending) {
        if (synced.count(move.Made.st_dev)) continue;
        TFd folder;
        const int err = fsutil::OpenDir(move.Copy.left(move.Copy.lastIndexOf('/')), true, folder);
        synced[move.Made.st_dev] = err ? err : fsutil::SyncFileSystemOf(folder.Get());
    }
    for (const TPendingMove& move : pending) {
        TScanItem* item = mItems[move.Index];
        int32_t code = syserr::FromErrno(synced[move.Made.st_dev]);
        TCheckedFile source;
        // In a folder others may write to, another user can have put a file of theirs under the
        // copy's name: the source stays unless the name holds the copy made.
        if (code == 0 && !fsutil::HoldsFile(move.Copy, move.Made)) code = syserr::FromErrno(ESTALE);
        // Only the file the search found goes, unchanged since it was copied.
        if (code == 0) code = source.Open(ScannedFileOf(item));
        if (code == 0) code = source.Unlink(GetPrivateNamesDir());
        if (code == 0) {
            TScanItem::SetMoved(item);
            continue;
        }
        // Never in two places: the copy goes again, when it is still the one made; else the log
        // names what is under the copy's name, which the job does not touch.
        struct stat now {};
        const bool removed = ::lstat(move.Copy.constData(), &now) == 0 && SameEntry(now, move.Made) &&
                             ::unlink(move.Copy.constData()) == 0;
        LogWrite(kSourceUnit, __LINE__, "Move", QStringLiteral("File not moved"), llWarning,
                 TScanItem::FullPath(item) + (removed ? QString() : LeftUnder(move.Copy)), code);
        MarkItemFaulty(item, code);
    }
    pending.clear();
}

void TJobTh::Move()
{
    LogWrite(kSourceUnit, __LINE__, "Move", QStringLiteral("Files move Begin"), llInfo,
             QStringLiteral("Num items:") + QString::number(mItems.size()) + QStringLiteral(". To ") + mTargetFolder +
                 QStringLiteral("\r\n\r\nFiles to delete:\r\n") + ListFiles(),
             -1);

    std::vector<TPendingMove> pending;
    uint64_t pendingBytes = 0;
    for (size_t i = 0; i < mItems.size(); ++i) {
        TScanItem* item = mItems[i];
        if (ItemFileState(item) >= 2) continue;
        if (IsDeviceItem(item) || IsArchiveItem(item)) {
            MoveOut(item, GetTargetDir(item, RowOf(i)));
            continue;
        }
        // Only the file the search found moves; it is checked right before it goes, one at a
        // time, so that little can change in between.
        if (const int32_t code = MovePlain(i, pending, pendingBytes)) {
            LogWrite(kSourceUnit, __LINE__, "Move", QStringLiteral("File not moved"), llWarning,
                     TScanItem::FullPath(item), code);
            MarkItemFaulty(item, code);
        }
        if (pending.size() >= kBatchFiles || pendingBytes >= kBatchBytes) {
            FinishMoves(pending);
            pendingBytes = 0;
        }
    }
    FinishMoves(pending);

    LogWrite(kSourceUnit, __LINE__, "Move", QStringLiteral("Files move End"), llInfo, QString(), -1);
}

void TJobTh::Copy()
{
    LogWrite(kSourceUnit, __LINE__, "Copy", QStringLiteral("Files copy Begin"), llInfo,
             QStringLiteral("Num items:") + QString::number(mItems.size()) + QStringLiteral(". To ") + mTargetFolder +
                 QStringLiteral("\r\n\r\nFiles to copy:\r\n") + ListFiles(),
             -1);

    // What cannot be copied is logged, marked and counted; the rest is copied in one operation.
    QStringList sources, targets;
    std::vector<TScanItem*> copied;
    QSet<QString> taken;
    for (size_t i = 0; i < mItems.size(); ++i) {
        TScanItem* item = mItems[i];
        if (ItemFileState(item) >= 2) continue;
        QString source;
        int32_t code = 0;
        if (IsDeviceItem(item) || IsArchiveItem(item)) {
            try {
                source = TScanItem::CacheFile4Analysis(item, true, nullptr);
            } catch (const ExceptionEx& e) {
                LogWriteException(e);
            }
            if (source.isEmpty()) code = syserr::kFileNotFound;
        } else if ((code = mOps.CheckItem(item)) == 0) {
            source = TScanItem::FullPath(item);
        }
        if (code != 0) {
            LogWrite(kSourceUnit, __LINE__, "Copy", QStringLiteral("File not copied"), llWarning,
                     TScanItem::FullPath(item), code);
            MarkItemFaulty(item, code);
            continue;
        }
        const QString target = FreeTarget(GetTargetPath(item, RowOf(i)), taken);
        taken.insert(target);
        sources << source;
        targets << target;
        copied.push_back(item);
    }

    const QList<int32_t> results = RunFileOperation(kFileOpCopy, sources, targets, true);
    for (qsizetype i = 0; i < sources.size(); ++i) {
        if (results[i] == 0) continue;
        LogWrite(kSourceUnit, __LINE__, "Copy", QStringLiteral("File not copied"), llWarning, sources[i], results[i]);
        MarkItemFaulty(copied[size_t(i)], results[i]);
    }

    LogWrite(kSourceUnit, __LINE__, "Copy", QStringLiteral("Files copy End"), llInfo, QString(), -1);
}
