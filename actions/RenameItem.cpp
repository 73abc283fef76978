#include "actions/RenameItem.h"

#include "actions/JobTh.h"
#include "platform/FileName.h"
#include "platform/ScannedFile.h"
#include "platform/SysError.h"
#include "scan/ScanItem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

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
    if (const int32_t code = file.Recheck()) return code;
    const QByteArray to = FileNameToBytes(newName);
    if (::renameat2(file.FolderFd(), file.Name().constData(), file.FolderFd(), to.constData(), RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? syserr::kFileExists : syserr::FromErrno(errno);
    TScanItem::SetFileName(item, newName);
    return syserr::kSuccess;
}
