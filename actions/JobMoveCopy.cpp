// The move and copy jobs: the chosen duplicates go to a folder, optionally below their source
// tree or into one numbered sub-folder per group. Plain files are moved one by one, each right
// after it was found again as the search found it, and copied in one file operation; archive
// entries and device objects are copied out one by one and, when moving, deleted from their
// source afterwards. Nothing is ever replaced: a taken name gets the first free numbered name
// beside it. A moved file stays in its group marked moved; copies change no item's state.
#include "actions/JobTh.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenPath.h"
#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "platform/SysError.h"
#include "scan/ScanItem.h"

#include <QDir>
#include <QSet>

#include <sys/stat.h>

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
        code = TScanItem::CopyTo(item, folder, false, &written);
    } catch (const ExceptionEx& e) {
        LogWriteException(e); // the device's copy could not be made
        code = syserr::kNotReady;
    }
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
    MarkItemFaulty(item, syserr::kAccessDenied);
}

void TJobTh::Move()
{
    LogWrite(kSourceUnit, __LINE__, "Move", QStringLiteral("Files move Begin"), llInfo,
             QStringLiteral("Num items:") + QString::number(mItems.size()) + QStringLiteral(". To ") + mTargetFolder +
                 QStringLiteral("\r\n\r\nFiles to delete:\r\n") + ListFiles(),
             -1);

    for (size_t i = 0; i < mItems.size(); ++i) {
        TScanItem* item = mItems[i];
        if (ItemFileState(item) >= 2) continue;
        if (IsDeviceItem(item) || IsArchiveItem(item)) {
            MoveOut(item, GetTargetDir(item, RowOf(i)));
            continue;
        }
        // Only the file the search found moves; it is checked right before it goes, one at a
        // time, so that little can change in between.
        const QString source = TScanItem::FullPath(item);
        int32_t code = mOps.CheckItem(item);
        if (code == 0) {
            QStringList target{FreeTarget(GetTargetPath(item, RowOf(i)), {})};
            code = RunFileOperation(kFileOpMove, {source}, target, mIgnoreReadOnly).value(0);
            // Moved is what the operation says went and what is no longer at its source.
            if (code == 0 && PathTaken(source)) code = syserr::kAccessDenied;
        }
        if (code == 0) {
            TScanItem::SetMoved(item);
            continue;
        }
        LogWrite(kSourceUnit, __LINE__, "Move", QStringLiteral("File not moved"), llWarning, source, code);
        MarkItemFaulty(item, code);
    }

    LogWrite(kSourceUnit, __LINE__, "Move", QStringLiteral("Files move End"), llInfo, QString(), -1);
}

void TJobTh::Copy()
{
    LogWrite(kSourceUnit, __LINE__, "Copy", QStringLiteral("Files copy Begin"), llInfo,
             QStringLiteral("Num items:") + QString::number(mItems.size()) + QStringLiteral(". To ") + mTargetFolder +
                 QStringLiteral("\r\n\r\nFiles to copy:\r\n") + ListFiles(),
             -1);

    // A copy marks nothing: what cannot be copied is logged and left.
    QStringList sources, targets;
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
            continue;
        }
        const QString target = FreeTarget(GetTargetPath(item, RowOf(i)), taken);
        taken.insert(target);
        sources << source;
        targets << target;
    }

    const QList<int32_t> results = RunFileOperation(kFileOpCopy, sources, targets, true);
    for (qsizetype i = 0; i < sources.size(); ++i)
        if (results[i] != 0)
            LogWrite(kSourceUnit, __LINE__, "Copy", QStringLiteral("File not copied"), llWarning, sources[i],
                     results[i]);

    LogWrite(kSourceUnit, __LINE__, "Copy", QStringLiteral("Files copy End"), llInfo, QString(), -1);
}
