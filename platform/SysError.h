#pragma once
// System error codes. The program branches on the Win32 code numbers (2, 3, 5, 183, ...);
// errno values are mapped to them here, and an errno without a counterpart travels as
// kErrnoBase + errno so that its own text is never lost.
#include <QString>
#include <cstdint>

namespace syserr {

constexpr int32_t kSuccess = 0;
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kPathNotFound = 3;
constexpr int32_t kTooManyOpenFiles = 4;
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kInvalidHandle = 6;
constexpr int32_t kNotEnoughMemory = 8;
constexpr int32_t kOutOfMemory = 14;
constexpr int32_t kInvalidDrive = 15;
constexpr int32_t kNotSameDevice = 17;
constexpr int32_t kWriteProtect = 19;
constexpr int32_t kNotReady = 21;
constexpr int32_t kBadCommand = 22;
constexpr int32_t kCrc = 23;
constexpr int32_t kSharingViolation = 32;
constexpr int32_t kHandleEof = 38;
constexpr int32_t kNotSupported = 50;
constexpr int32_t kFileExists = 80;
constexpr int32_t kInvalidParameter = 87;
constexpr int32_t kBrokenPipe = 109;
constexpr int32_t kDiskFull = 112;
constexpr int32_t kInsufficientBuffer = 122;
constexpr int32_t kInvalidName = 123;
constexpr int32_t kDirNotEmpty = 145;
constexpr int32_t kAlreadyExists = 183;
constexpr int32_t kFilenameTooLong = 206;
constexpr int32_t kNoMoreItems = 259;
constexpr int32_t kDirectory = 267;
constexpr int32_t kTimeout = 1460;
constexpr int32_t kCancelled = 1223;
constexpr int32_t kCantResolveFilename = 1921;
// The program's own: the entry is no longer the file the search found.
constexpr int32_t kChangedSinceSearch = 0xE001;
// The program's own: a duplicate's bytes are not those of the file that would be kept for it.
constexpr int32_t kContentDiffers = 0xE002;
// The program's own: an archive entry shares its path with another entry or a folder of the
// archive, which the archive program would take along.
constexpr int32_t kEntryNotAlone = 0xE003;
// The program's own: the archive stores the entry under a path the archive program cannot be
// given to delete it ("./a.txt").
constexpr int32_t kEntryNotNamable = 0xE004;
// The program's own: the archive program cannot read the file as an archive.
constexpr int32_t kArchiveUnreadable = 0xE005;
// The program's own: the archive program failed without naming a system error.
constexpr int32_t kArchiveProgramFailed = 0xE006;
// The program's own: a move whose target folder is the file's own folder leaves it there.
constexpr int32_t kAlreadyInFolder = 0xE010;
// The program's own: the trash folder of the file's mount shows another owner than the user
// (sshfs without idmap=user shows the server's user).
constexpr int32_t kTrashOfAnotherUser = 0xE011;
// The program's own: a move into a network folder that other users may change, where a copy
// cannot be proven the file written (links there have numbers of their own): the source stays.
constexpr int32_t kMoveIntoSharedFolder = 0xE012;
// The program's own: a network folder that others may write to without the sticky bit, where
// nothing the job writes could be proven its own, refused before anything is written.
constexpr int32_t kFolderOpenToOthers = 0xE013;
// The program's own: the file's volume has no trash of the user's, and its top folder is not the
// user's to make one in (a second disk, tmpfs, a bind mount of a folder of root's).
constexpr int32_t kNoTrashOnVolume = 0xE014;
// The program's own: the trash folder of the file's mount shows another owner than the user, on
// a volume that shows every file as one user's (a FUSE volume mounted for another user).
constexpr int32_t kTrashOfVolumeOwner = 0xE015;
// The program's own: the file system refuses to exchange two names in one step (CIFS, NFS).
constexpr int32_t kCannotSwapNames = 0xE020;
// The program's own: the file system has no hard links (exFAT, FAT) or no symbolic links.
constexpr int32_t kCannotHardLink = 0xE021;
constexpr int32_t kCannotSymlink = 0xE022;
constexpr int32_t kErrnoBase = 0x20000000;
// errno values of the program's own, beyond the system's, for the codes above that functions
// answering errno values return; FromErrno and ToErrno translate them.
constexpr int kErrnoMoveIntoSharedFolder = 0x1000 + 1;
constexpr int kErrnoFolderOpenToOthers = 0x1000 + 2;

// errno -> program code (0 stays 0).
int32_t FromErrno(int e);
// program code -> errno, or 0 when the code has no errno counterpart.
int ToErrno(int32_t code);
// The current thread's errno as a program code.
int32_t GetLastError();
// What an item's fault keeps of a code: the whole code, but of a device layer's negative
// (HRESULT-like) one its low 16 bits, the Win32 code it carries.
constexpr int32_t FaultCode(int32_t code) { return code < 0 ? code & 0xFFFF : code; }
// The system's own text for a program code, without a trailing line break;
// empty when the system has none for it.
QString SystemText(int32_t code);
// The same, with "Unknown error <code>." where the system has none.
QString ErrorText(int32_t code);

} // namespace syserr
