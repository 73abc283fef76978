#pragma once
// Deleting, moving and copying lists of files, and starting a program and waiting for it.
// Deletion to the trash follows the freedesktop.org Trash layout: the home trash
// ($XDG_DATA_HOME/Trash) for files on its file system, "$topdir/.Trash/$uid" or
// "$topdir/.Trash-$uid" for files on other mounts. A file that cannot be trashed is reported
// as such and stays where it is: a trash failure never becomes a permanent deletion.
// Every list operation reports a result per file; callers treat only the files reported as
// done as done. Nothing here keeps state; the functions may run on any thread.
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

// Operation flags as the callers pass them.
constexpr uint16_t FOF_MULTIDESTFILES = 0x0001;
constexpr uint16_t FOF_SILENT = 0x0004;
constexpr uint16_t FOF_NOCONFIRMATION = 0x0010; // also: an existing target may be replaced
constexpr uint16_t FOF_ALLOWUNDO = 0x0040;      // to the trash
constexpr uint16_t FOF_NOCONFIRMMKDIR = 0x0200;

constexpr int kFileOpMove = 0;
constexpr int kFileOpCopy = 1;

// Deletes the files and folders of the list, to the trash or for good. Without
// includeReadOnly a read-only entry (no owner write bit) is left alone and reported as access
// denied without making the call fail; an entry that no longer exists is reported as not
// found, likewise without failing the call. Result: 0 when every other entry was deleted,
// else the error of the first that was not; results (optional) gets one code per entry,
// 0 = deleted.
int32_t ShellDeleteFiles(const QStringList& files, bool includeReadOnly, bool toRecycleBin, uint16_t flags,
                         QList<int32_t>* results = nullptr);

// Moves (rename; across file systems each file is copied and synced before its source goes)
// or copies each source to the target of the same index, creating missing target folders.
// Copies reach the disk by one sync of each target file system at the end; an entry whose
// file system could not be synced reports that failure. A file's bytes reach their target name
// only whole. An existing target is replaced only with FOF_NOCONFIRMATION. A folder is never copied into itself or below itself (invalid
// parameter). A move without includeReadOnly leaves read-only sources alone
// (reported as access denied, not a failure of the call). Result and results as above.
int32_t ShellFileOperation(int operation, const QStringList& sources, const QStringList& targets,
                           bool includeReadOnly, uint16_t flags, QList<int32_t>* results = nullptr);

// Starts the program (looked up on PATH when the name has no '/') with this argument list,
// no shell in between, standard input at end of file and its output discarded, and waits
// for it. Result: its exit code (128 + signal when a signal ended it), or the system error
// code when it could not be started.
int32_t ShellExecuteWait(const QString& program, const QStringList& arguments);

// The trash and what it learns about the system, replaceable for tests.
struct TTrashSystem {
    QString HomeTrash;  // the home trash folder
    uid_t Uid = 0;
    // The device id of a path, not following a final link; an errno on failure.
    std::function<int(const QString& path, uint64_t& device)> DeviceOf;
    // The mount point of the file system that holds a path; empty when unknown.
    std::function<QString(const QString& path)> MountPointOf;
};
// The running system's trash (home trash from $XDG_DATA_HOME).
TTrashSystem SystemTrash();
// Moves one file, link or folder into the trash; trashedAs (optional) gets its new path.
// 0 or the system error code; on failure the entry is where it was.
int32_t MoveToTrash(const QString& path, const TTrashSystem& trash, QString* trashedAs = nullptr);
// The same for the entry `name` of an open folder (an O_PATH descriptor will do), renamed from
// that folder so that the entry checked there is the entry trashed; absolute is its path for
// the trash's record and for finding the trash of its mount.
// With isExpected, what was moved is looked at in the trash: when it is not the expected
// entry (another file took the name meanwhile) it is put back and the result is
// syserr::kChangedSinceSearch.
int32_t MoveToTrashAt(int folderFd, const QByteArray& name, const QString& absolute, const TTrashSystem& trash,
                      QString* trashedAs = nullptr,
                      const std::function<bool(const struct stat& moved)>& isExpected = {});

struct TOpenedTrash;
// The trashes a run of deletions has found, kept for its files: each mount's trash folder, its
// files/ and info/ folders and each folder's mount are looked up once. Each file still gets
// its own record and checks.
class TTrashSession {
public:
    explicit TTrashSession(TTrashSystem system);
    ~TTrashSession();
    TTrashSession(const TTrashSession&) = delete;
    TTrashSession& operator=(const TTrashSession&) = delete;

    const TTrashSystem& System() const { return mSystem; }
    // The mount point of the file system that holds the path, looked up once per folder.
    QString MountPointOf(const QString& absolute);
    // The home trash, opened on first use; null when it cannot be.
    TOpenedTrash* Home();
    // The trash of the mount at topdir for files of fileDevice: 0, or as the trash answers.
    int Topdir(const QString& topdir, uint64_t fileDevice, TOpenedTrash*& out);

private:
    static constexpr size_t kKeptFolders = 4096;
    TTrashSystem mSystem;
    std::map<QString, QString> mMountPoints;
    bool mHomeTried = false;
    std::unique_ptr<TOpenedTrash> mHome;
    std::map<std::pair<QString, uint64_t>, std::unique_ptr<TOpenedTrash>> mTopdirs;
};
// MoveToTrashAt for the entry of the device `device`, in the trash the session keeps.
int32_t MoveToTrashAt(int folderFd, const QByteArray& name, const QString& absolute, uint64_t device,
                      TTrashSession& session, QString* trashedAs = nullptr,
                      const std::function<bool(const struct stat& moved)>& isExpected = {});

// Opens a local file or folder with the desktop's handler, through a file URL made from the
// name's bytes (never a command line). False when nothing handled it.
bool OpenLocalPath(const QString& path);
// Opens it as OpenLocalPath does; when nothing handled it, says so in an error box with the
// path and why (the file is missing or unreadable, or no application takes its kind), and
// answers false. open: how the file is handed to the desktop (a test's stand-in).
bool OpenLocalPathOrTell(const QString& path, const std::function<bool(const QString&)>& open = OpenLocalPath);
// Asks the desktop's file manager to show the item in its folder; without one, opens `folder`.
// False when neither answered.
bool ShowInFileManager(const QString& path, const QString& folder);
// Asks the desktop's file manager for the item's properties box. False when none answered.
bool ShowProperties(const QString& path);
// Shows it as ShowInFileManager does; when neither answered, says so in an error box with the
// path and why, as OpenLocalPathOrTell does, and answers false. show: a test's stand-in.
bool ShowInFileManagerOrTell(const QString& path, const QString& folder,
                             const std::function<bool(const QString&, const QString&)>& show = ShowInFileManager);

// Asks the desktop's file manager for the item's properties box; when none answered, says so
// in an error box with the path and why, as OpenLocalPathOrTell does, and answers false.
// show: a test's stand-in.
bool ShowPropertiesOrTell(const QString& path, const std::function<bool(const QString&)>& show = ShowProperties);

// The mount point holding a path, from the running mount table (LiveMountTable: read again only
// after a mount or an unmount); empty when none is found.
QString GetMountPointOf(const QString& path);
// The longest mount point of a mountinfo listing that holds the (absolute) path.
QString MountPointFromMountInfo(const QString& path, const QByteArray& mountInfo);
