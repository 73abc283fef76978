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

// renameat2 with RENAME_NOREPLACE; where the file system refuses the flag (NFS, CIFS), a hard
// link and the removal of the old name, or, without links, a look and a plain rename. 0 or errno.
int RenameNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);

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

    // Writes text as a new record in folder (made when missing): 0 or errno.
    int Write(const QString& folder, const QByteArray& text);
    // Adds a line to the record written: 0 or errno.
    int Append(const QByteArray& line);
    // The job is over: the record goes.
    void Remove();
    bool Written() const { return mFd.Valid(); }

private:
    TFd mFd;
    QByteArray mPath;
};

// Calls `recover` with the whole text of each record of folder that no running process holds,
// then removes the record. A record cut short before it got its name named nothing yet and goes.
void RecoverRecords(const QString& folder, const std::function<void(const QString& path, const QByteArray& text)>& recover);

// The identity of an entry a record names: device, inode, and for a file, size and write time.
struct TIdentity {
    uint64_t Device = 0, Inode = 0, Size = 0;
    int64_t WriteSec = 0, WriteNsec = 0;
    static TIdentity Of(const struct stat& st);
    bool Matches(const struct stat& st) const;
    QByteArray Text() const;
    static bool Parse(const QList<QByteArray>& fields, qsizetype at, TIdentity& out);
};

// Whether a name may stand in a record: one entry of the folder, starting with prefix.
bool IsOwnName(const QByteArray& name, const QByteArray& prefix);

// Opens the folder of a record by its path and checks it is the folder recorded: 0 or errno.
int OpenRecordedFolder(const QByteArray& path, uint64_t device, uint64_t inode, TFd& out);

// The prefixes of the private names of a deletion, a rename and a copy.
inline constexpr char kDeletePrefix[] = ".sorvane-delete-";
inline constexpr char kRenamePrefix[] = ".sorvane-rename-";
inline constexpr char kCopyPrefix[] = ".sorvane-copy-";

// A fresh private name with prefix: the process and a number of the process.
QByteArray FreshName(const char* prefix);

// What the next start did with one private name of a record.
struct TRecovered {
    QString Path;     // the private name
    bool Done = false; // finished or put back; else left as it is
    int32_t Code = 0; // why not
};

// Finishes or undoes what deletions and copies killed on the way left under their private
// names (the records of folder); reports each name it met.
void RecoverPrivateNames(const QString& folder, const std::function<void(const TRecovered&)>& report);

// The record of a deletion (finish) or a rename, written before the checked entry takes its
// private name: its folder, the entry, the private name, the file's identity and a rename's new
// name. The next start removes a deletion's checked file and finishes a rename that linked the
// file under its new name; anything else gets its name back.
QByteArray MoveAsideRecordText(bool finish, const struct stat& folder, const QByteArray& folderPath,
                               const QByteArray& name, const QByteArray& hidden, const struct stat& entry,
                               const QByteArray& to = QByteArray());
// The record of a copy's private name, before the name exists; the file made is added with
// CopyMadeLine once it is open.
QByteArray CopyRecordText(const struct stat& folder, const QByteArray& folderPath, const QByteArray& hidden);
QByteArray CopyMadeLine(const struct stat& made);

} // namespace privnames
