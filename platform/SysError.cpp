/*
 * Translates between errno values and program codes through one table read in both directions, and
 * turns a code into text. An errno without a row travels as kErrnoBase plus its value, which
 * ToErrno subtracts again. SystemText tries its own wordings first and then asks the C library
 * about the errno behind the code; ErrorText builds on it, so its callers get a text even for a
 * code nothing knows.
 */
#include "platform/SysError.h"

#include <cerrno>
#include <cstring>

namespace syserr {
namespace {

// Row order decides where a value repeats: EEXIST gives kAlreadyExists, whose row stands before
// that of kFileExists, yet both codes lead back to EEXIST. EPERM becomes kAccessDenied and comes
// back as EACCES.
struct Pair { int err; int32_t code; };
// First row per errno wins for FromErrno, first row per code wins for ToErrno.
constexpr Pair kMap[] = {
    {ENOENT, kFileNotFound},     {ENOTDIR, kPathNotFound},   {EMFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},     {EPERM, kAccessDenied},     {EBADF, kInvalidHandle},
    {ENOMEM, kOutOfMemory},      {EXDEV, kNotSameDevice},    {EROFS, kWriteProtect},
    {ENODEV, kNotReady},         {EIO, kCrc},                {EBUSY, kSharingViolation},
    {ETXTBSY, kSharingViolation},{EOPNOTSUPP, kNotSupported},{EEXIST, kAlreadyExists},
    {EINVAL, kInvalidParameter}, {EPIPE, kBrokenPipe},       {ENOSPC, kDiskFull},
    {EDQUOT, kDiskFull},         {ERANGE, kInsufficientBuffer}, {EILSEQ, kInvalidName},
    {ENOTEMPTY, kDirNotEmpty},   {ENAMETOOLONG, kFilenameTooLong}, {EISDIR, kDirectory},
    {ETIMEDOUT, kTimeout},       {ECANCELED, kCancelled},    {ELOOP, kCantResolveFilename},
    {EEXIST, kFileExists},
    {kErrnoMoveIntoSharedFolder, kMoveIntoSharedFolder}, {kErrnoFolderOpenToOthers, kFolderOpenToOthers},
};

} // namespace

int32_t FromErrno(int e)
{
    // The table has no row for 0, so without this test success would come out as kErrnoBase.
    if (e == 0) return kSuccess;
    for (const Pair& p : kMap)
        if (p.err == e) return p.code;
    // ESRCH (3) has no row and becomes 0x20000003, from which ToErrno gets 3 again.
    return kErrnoBase + e;
}

int ToErrno(int32_t code)
{
    if (code >= kErrnoBase) return code - kErrnoBase;
    for (const Pair& p : kMap)
        if (p.code == code) return p.err;
    // kSuccess ends here too, so a result of 0 does not tell success from a code without an errno.
    return 0;
}

// Call it right after the failed call: any library call in between may overwrite errno.
int32_t GetLastError()
{
    return FromErrno(errno);
}

QString SystemText(int32_t code)
{
    if (code == kSuccess) return QStringLiteral("The operation completed successfully.");
    if (code == kNoMoreItems) return QStringLiteral("No more data is available.");
    // This code has a row in the table, so it must be answered before the fallback, where it would
    // share the text of EEXIST with kAlreadyExists.
    if (code == kFileExists) return QStringLiteral("The file exists.");
    if (code == kInvalidDrive) return QStringLiteral("The system cannot find the drive specified.");
    if (code == kBadCommand) return QStringLiteral("The device does not recognize the command.");
    if (code == kChangedSinceSearch) return QStringLiteral("The file has changed since the search.");
    if (code == kContentDiffers) return QStringLiteral("The file's content differs from the file kept.");
    if (code == kEntryNotAlone)
        return QStringLiteral("The archive holds other entries of this name; it was left as it is.");
    if (code == kEntryNotNamable)
        return QStringLiteral("The archive program cannot delete an entry stored under this name; the archive was left as it is.");
    if (code == kArchiveUnreadable) return QStringLiteral("The archive program cannot read this file as an archive.");
    if (code == kArchiveProgramFailed) return QStringLiteral("The archive program could not delete the entry.");
    if (code == kAlreadyInFolder) return QStringLiteral("The file is already in that folder.");
    if (code == kTrashOfAnotherUser)
        return QStringLiteral("This folder's trash cannot be used: its trash folder shows as another user's, as on "
                              "sshfs when the server's user number is not yours. Delete for good, or mount with "
                              "idmap=user.");
    if (code == kTrashOfVolumeOwner)
        return QStringLiteral("This folder's trash cannot be used: this volume shows every file as another user's, "
                              "as it does when it was mounted for that user. Delete for good, or use the trash as "
                              "the user it was mounted for.");
    // This code and kFolderOpenToOthers map to errno values the C library does not know, so their
    // texts must come before the fallback too.
    if (code == kMoveIntoSharedFolder)
        return QStringLiteral("The file was not moved: other users may change the names in the target folder, "
                              "and on this network mount a copy there cannot be proven to be the file written. It "
                              "stays where it is; copy it instead.");
    if (code == kFolderOpenToOthers)
        return QStringLiteral("The target folder on this network mount lets other users replace its files (it is "
                              "writable by them without the sticky bit), so a file written there cannot be proven "
                              "to be yours; nothing was written.");
    if (code == kNoTrashOnVolume)
        return QStringLiteral("This volume has no trash you can use: its top folder is another user's and holds no "
                              "trash folder of yours. Delete for good.");
    if (code == kCannotSwapNames)
        return QStringLiteral("This file system cannot swap two names in one step; the file was left as it is.");
    if (code == kCannotHardLink)
        return QStringLiteral("This file system cannot make hard links; the file was left as it is.");
    if (code == kCannotSymlink)
        return QStringLiteral("This file system cannot make symbolic links; the file was left as it is.");
    const int e = ToErrno(code);
    // kHandleEof (38), for one, has neither a wording nor a row: the result is empty and ErrorText
    // makes it "Unknown error 38."
    if (e == 0) return QString();
    char buf[256];
    // The GNU form may return a fixed string and leave buf untouched, so only the returned pointer
    // is read.
    const char* text = strerror_r(e, buf, sizeof buf); // GNU form
    return QString::fromLocal8Bit(text) + QLatin1Char('.');
}

QString ErrorText(int32_t code)
{
    const QString text = SystemText(code);
    return text.isEmpty() ? QStringLiteral("Unknown error %1.").arg(code) : text;
}

} // namespace syserr
