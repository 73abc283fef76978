#include "platform/Folders.h"

#include "platform/FileName.h"
#include "platform/SysError.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

bool IsFolder(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int32_t MakeFolders(const QString& path, mode_t mode)
{
    const QByteArray native = FileNameToBytes(path);
    if (native.isEmpty() || IsFolder(native)) return 0;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const int32_t err = MakeFolders(path.left(slash), mode);
        if (err != 0) return err;
    }
    if (::mkdir(native.constData(), mode) != 0) {
        const int32_t err = syserr::GetLastError();
        if (errno != EEXIST || !IsFolder(native)) return err; // a file in the way, say
    }
    return 0;
}
