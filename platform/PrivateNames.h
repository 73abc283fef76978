#pragma once
// Names a file takes for a moment in its own folder while a job works on it (a deletion's, a
// copy's, a link's), and the records that name them in a folder of the program's data before
// such a name exists, so that the next start can finish or undo what a kill left under them.
// A record stays locked (flock) by the process that wrote it until it is removed: the next
// start passes over the records of an instance that still runs.
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <functional>

namespace privnames {

class TRecord;

// How a rename without the flag and without links keeps a name others may take meanwhile: a look
// first, or (for anything but a folder) an empty file made exclusively under the name, which the
// rename replaces only while it is still the one made.
enum class TReserve : uint8_t { Look, Name };

// renameat2 with RENAME_NOREPLACE; where the file system refuses the flag (NFS, CIFS), a hard
// link and the removal of the old name, or, without links, as `reserve` says and a plain rename.
// A reservation is told in the record, so that the next start can remove what a kill leaves of
// it and nothing else: when and by whom it is about to be made, then the identity of the file
// made ("taken" when the name was not free). A record not yet written is written first, naming
// the reservation (ReserveRecordText) in the folder `records`, where `toFolder` is the absolute
// path of the target's folder. 0 or errno.
int RenameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to,
                    TReserve reserve = TReserve::Look, TRecord* record = nullptr, const QString& records = QString(),
                    const QByteArray& toFolder = QByteArray());

// Gives an entry a fresh private name of its folder that nothing else uses: the flag, or where
// it is refused, a plain rename after checking that the name is free. 0 or errno.
int RenameToFresh(int dir, const QByteArray& from, const QByteArray& to);

// One record: written whole under a hidden name, locked, then given its name.
class TRecord {
public:
    TRecord() = default;
    ~TRecord() { Remove(); }
    TRecord(const TRecord&) = delete;
    TRecord& operator=(const TRecord&) = delete;

    // Writes text as a new record in folder (made when missing): 0 or the program's error code.
    int Write(const QString& folder, const QByteArray& text);
    // Adds a line to the record written: 0 or the program's error code.
    int Append(const QByteArray& line);
    // The job is over: the record goes.
    void Remove();
    // The job is over, but what it names is not settled: the record stays for the next start.
    void Leave();
    bool Written() const { return mFd.Valid(); }

private:
    TFd mFd;
    QByteArray mPath;
};

// Calls `recover` with the whole text of each record of folder that no running process holds,
// then removes the record. A record cut short before it got its name named nothing yet and goes.
// An entry that is no plain file (a symbolic link, say) is passed over.
void RecoverRecords(const QString& folder, const std::function<void(const QString& path, const QByteArray& text)>& recover);

// What becomes of a record after its recovery: it goes, or it waits for the next start.
enum class TRecordFate { Done, Keep };
// The same, where `recover` decides each record's fate; a record longer than maxBytes comes
// cut to maxBytes + 1 bytes, and an entry that is no plain file comes with empty text, unread.
void RecoverRecordsKept(const QString& folder, qsizetype maxBytes,
                        const std::function<TRecordFate(const QString& path, const QByteArray& text)>& recover);
// Moves a record no start can read into the folder's "Unread" folder, which no start reads, for
// a person to look at: where it is now, or empty when it could not be moved.
QString SetRecordAside(const QString& path);

// The identity of an entry a record names: device, inode, and for a file, size and write time.
struct TIdentity {
    uint64_t Device = 0, Inode = 0, Size = 0;
    int64_t WriteSec = 0, WriteNsec = 0;
    static TIdentity Of(const struct stat& st);
    bool Matches(const struct stat& st) const;
    // What a remount keeps of it: the size and the write time to the second (a file system may
    // keep finer times in memory only).
    bool SameStamp(const struct stat& st) const;
    QByteArray Text() const;
    static bool Parse(const QList<QByteArray>& fields, qsizetype at, TIdentity& out);
};

// Whether a name may stand in a record: one entry of the folder, starting with prefix.
bool IsOwnName(const QByteArray& name, const QByteArray& prefix);

// Opens the folder of a record by its path and checks it is the folder recorded: 0, ESTALE
// (out holds the folder now at that path, another one or the same after a remount), or errno.
int OpenRecordedFolder(const QByteArray& path, uint64_t device, uint64_t inode, TFd& out);

// The prefixes of the private names of a deletion, a rename and a copy.
inline constexpr char kDeletePrefix[] = ".sorvane-delete-";
inline constexpr char kRenamePrefix[] = ".sorvane-rename-";
inline constexpr char kCopyPrefix[] = ".sorvane-copy-";

// A fresh private name with prefix: the process and a number of the process.
QByteArray FreshName(const char* prefix);

// Whether `to` names nothing in the folder but, ignoring case, the entry `self` (or nothing at
// all): on a file system that ignores case a look-up of `to` then finds `self`, or a name it
// still remembers for what was there.
bool OnlyCaseVariantOf(int dir, const QByteArray& to, const QByteArray& self);

// What the next start did with one private name of a record, or with a record.
struct TRecovered {
    QString Path;      // the private name (or the record, when Why says so)
    bool Done = false; // finished or put back; else left as it is
    int32_t Code = 0;  // why not
    bool Left = false; // an entry stays under the private name and its record is gone: the user is told
    QString Why;       // what was not done, for the log
};

// Finishes or undoes what deletions, renames and copies killed on the way left under their
// private names (the records of folder), and removes the info file a trashing killed on the way
// wrote whose file never arrived; reports each name it met and each record it keeps or sets
// aside. Where the folder at the recorded path is no longer provably the one recorded (a
// remount numbers devices and inodes anew), an entry is only given its name back, never
// removed, unless its bytes are provably elsewhere; where another kind of file system or
// another volume than the recorded one is at that path (a disk not plugged in, another stick
// in its place), or where the volume there cannot be told, the record waits for a later start.
// Inode numbers of a file system that numbers them anew at each mount never say that a file is
// not the job's.
void RecoverPrivateNames(const QString& folder, const std::function<void(const TRecovered&)>& report);

// The record of a deletion (finish) or a rename, written before the checked entry takes its
// private name: its folder, the entry, the private name, the file's identity, a rename's new
// name, the folder's kind of file system and its volume. The next start removes a deletion's
// checked file and finishes a rename that linked the file under its new name; anything else
// gets its name back.
QByteArray MoveAsideRecordText(bool finish, const struct stat& folder, const QByteArray& folderPath,
                               const QByteArray& name, const QByteArray& hidden, const struct stat& entry,
                               const QByteArray& to = QByteArray());
// The record of a copy's private name, before the name exists, with the file copied (an absolute
// path and its status); the file made is added with CopyMadeLine once it is open. With the
// target's name in the folder, the record also says that the private name was free when it
// was written (whatever is there later was made after it), and the folder's kind of file
// system and volume.
QByteArray CopyRecordText(const struct stat& folder, const QByteArray& folderPath, const QByteArray& hidden,
                          const QByteArray& sourcePath = QByteArray(), const struct stat* source = nullptr,
                          const QByteArray& target = QByteArray());
QByteArray CopyMadeLine(const struct stat& made);
// The record of a reservation of the name `name` in a folder for a rename that has no record of
// its own (a move within a volume): the folder, the name, the folder's kind of file system and
// its volume. The next start removes the reservation a kill left, and nothing else.
QByteArray ReserveRecordText(const struct stat& folder, const QByteArray& folderPath, const QByteArray& name);
// The record of a move into a trash, written before its info file exists: the trash folder
// (holding "info" and "files"), its kind of file system and its volume. TrashInfoLine names
// each info file the job is about to make, with when and by whom; TrashInfoMadeLine follows with
// its identity once written, or says that the name was taken. The next start removes an info
// file the job wrote whose file never arrived in the trash, and nothing else.
QByteArray TrashRecordText(const struct stat& trash, const QByteArray& trashPath);
QByteArray TrashInfoLine(const QByteArray& infoName);
// made: the info file once written; nullptr: the name was taken.
QByteArray TrashInfoMadeLine(const struct stat* made);

} // namespace privnames
