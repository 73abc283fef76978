#include "actions/RenameItem.h"

#include "actions/JobTh.h"
#include "foundation/LibSpec.h"
#include "platform/FileName.h"
#include "platform/ScannedFile.h"
#include "platform/SysError.h"
#include "scan/ScanItem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

bool IsPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c.category() == QChar::Other_Control) return false;
    return true;
}

int32_t RenameScannedItem(TScanItem* item, const QString& newName)
{
    if (!IsPlainFileName(newName)) return syserr::kInvalidName;
    TCheckedFile file;
    if (const int32_t code = file.Open(ScannedFileOf(item))) return code;
    const QByteArray to = FileNameToBytes(newName);
    if (const int32_t code = file.RenameTo(to, GetPrivateNamesDir())) return code;
    // The rename moved the file's change time: the item takes the file as it is now, or every
    // later job would find it changed since the search. A link's target did not change.
    struct stat renamed {};
    const struct stat& checked = file.Entry();
    if (!file.Scanned().Link && ::fstatat(file.FolderFd(), to.constData(), &renamed, AT_SYMLINK_NOFOLLOW) == 0 &&
        renamed.st_dev == checked.st_dev && renamed.st_ino == checked.st_ino && renamed.st_size == checked.st_size &&
        renamed.st_mtim.tv_sec == checked.st_mtim.tv_sec && renamed.st_mtim.tv_nsec == checked.st_mtim.tv_nsec) {
        TScannedFile now = file.Scanned();
        RecordScannedFile(now, renamed);
        item->ContentTime = uint64_t(now.ContentTime);
    }
    TScanItem::SetFileName(item, newName);
    return syserr::kSuccess;
}
