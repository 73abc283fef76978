// Replacing duplicates by links to the file in column 1 of their group, symbolic or hard. A
// duplicate goes only when its bytes equal the master's at that moment, both files found again
// as the search found them. The link is made under a temporary name beside the duplicate, then
// the two entries are exchanged in one step and checked: the duplicate's name always holds
// either its own file or the link, and anything short of a checked exchange puts it back. A
// journal in the data folder names the job's entries until its end, so that the next start can
// put back what an interrupted job left under the temporary name: never over what the user wrote
// to the linked file since, and never by removing the last name of a file.
#include "actions/JobTh.h"

#include "foundation/LibGenFile.h"
#include "foundation/Lang.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "platform/FileName.h"
#include "platform/PrivateNames.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

namespace {

constexpr QLatin1String kSourceUnit("ScanGrid2");
constexpr char kTemporarySuffix[] = ".TMP_LINK_ZQM";

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The same file with the same size and write time: no one wrote to it in between.
bool SameFileUnchanged(const struct stat& a, const struct stat& b)
{
    return SameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The entry's status, not followed (or followed); false when it is gone.
bool EntryStatus(int folderFd, const QByteArray& name, struct stat& st, bool follow = false)
{
    return ::fstatat(folderFd, name.constData(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens the bytes of an entry checked before: `identity` is the file they must come from.
int32_t OpenChecked(int folderFd, const QByteArray& name, bool followLink, const struct stat& identity, TFd& fd)
{
    fd.Reset(::openat(folderFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW)));
    if (!fd.Valid()) return syserr::GetLastError();
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return syserr::GetLastError();
    if (!S_ISREG(st.st_mode) || !SameFileUnchanged(st, identity)) return syserr::kChangedSinceSearch;
    return 0;
}

// Exchanges two entries of a folder in one step; kCannotSwapNames where the file system has
// no such step (CIFS, NFS).
int32_t Exchange(int folderFd, const QByteArray& a, const QByteArray& b)
{
    if (::renameat2(folderFd, a.constData(), folderFd, b.constData(), RENAME_EXCHANGE) == 0) return 0;
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? syserr::kCannotSwapNames : syserr::GetLastError();
}

// Whether an entry is a link the job made (or could have made): removing it loses no byte.
bool IsLinkEntry(const struct stat& st) { return S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1); }

void LogLink(int32_t line, const QString& message, LogLevel level, const QString& detail, int32_t code)
{
    LogWrite(kSourceUnit, line, "ReplaceByLinks", message, level, detail, code);
}

// The file in column 1 of the item's group, when it is a file on disk a link may lead to.
const TScanItem* MasterOf(const TScanItem* item)
{
    const TGroupItems* group = item->GridState ? item->GridState->Group : nullptr;
    const TScanItem* master = group ? group->GetVisibleItem(0) : nullptr;
    // Deleted or moved, its path no longer holds the master's bytes; a link found by the
    // search may lead anywhere, the duplicate itself included.
    if (!master || master == item || ItemFileState(master) >= fsDeleted || master->WpdObject || master->ArchiveEntry ||
        TScanItem::IsLink(master))
        return nullptr;
    return master;
}

// Whether a refused hard link (EPERM) can only mean that the file system has none: the file is
// neither immutable nor append-only, and the caller may link it (it owns it, or may read and
// write a file that is not set-id, as protected hard links ask).
bool MayHardLink(int folderFd, const QByteArray& name)
{
    struct statx sx {};
    if (::statx(folderFd, name.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_UID, &sx) != 0 ||
        !S_ISREG(sx.stx_mode) || (sx.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0)
        return false;
    if (::geteuid() == 0 || sx.stx_uid == ::geteuid()) return true;
    if ((sx.stx_mode & S_ISUID) != 0 || (sx.stx_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) return false;
    return ::faccessat(folderFd, name.constData(), R_OK | W_OK, AT_EACCESS) == 0;
}

} // namespace

int32_t CreateLinkAt(bool symbolic, const QString& masterPath, int masterFolderFd, const QByteArray& masterName,
                     int itemFolderFd, const QByteArray& itemName)
{
    // FAT and exFAT refuse either kind with EPERM, a FUSE daemon without them with ENOSYS.
    if (symbolic) {
        if (::symlinkat(FileNameToBytes(masterPath).constData(), itemFolderFd, itemName.constData()) == 0) return 0;
        return errno == EPERM || errno == ENOSYS || errno == EOPNOTSUPP ? syserr::kCannotSymlink : syserr::GetLastError();
    }
    if (::linkat(masterFolderFd, masterName.constData(), itemFolderFd, itemName.constData(), 0) == 0) return 0;
    const int err = errno;
    if (err == ENOSYS || err == EOPNOTSUPP || (err == EPERM && MayHardLink(masterFolderFd, masterName)))
        return syserr::kCannotHardLink;
    return syserr::FromErrno(err);
}

int32_t RemoveEntryAt(int folderFd, const QByteArray& name)
{
    return ::unlinkat(folderFd, name.constData(), 0) == 0 ? 0 : syserr::GetLastError();
}

namespace {

QString JournalFolder() { return GetAppDataDir() + QStringLiteral("/LinkJobs"); }

QByteArray IdentityFields(uint64_t device, uint64_t inode)
{
    return QByteArray::number(qulonglong(device)) + ' ' + QByteArray::number(qulonglong(inode));
}

// One line per entry: device, inode, folder and name (their bytes in Base64).
QByteArray JournalLine(uint64_t device, uint64_t inode, const QString& folder, const QByteArray& name)
{
    return IdentityFields(device, inode) + ' ' + FileNameToBytes(folder).toBase64() + ' ' + name.toBase64() + '\n';
}

// Before a link is made: whether symbolic, the master it leads to (its path, identity, size and
// write time) and the duplicate's file as checked (the same).
QByteArray LinkLine(bool symbolic, const QString& masterPath, const struct stat& master, const struct stat& duplicate,
                    const QString& folder, const QByteArray& name)
{
    return "link " + QByteArray(symbolic ? "1 " : "0 ") + FileNameToBytes(masterPath).toBase64() + ' ' +
           privnames::TIdentity::Of(master).Text() + ' ' + privnames::TIdentity::Of(duplicate).Text() + ' ' +
           FileNameToBytes(folder).toBase64() + ' ' + name.toBase64() + '\n';
}

// Once it is made: the temporary entry's own identity.
QByteArray MadeLine(const struct stat& made, const QString& folder, const QByteArray& name)
{
    return "made " + JournalLine(uint64_t(made.st_dev), uint64_t(made.st_ino), folder, name);
}

// What a journal says of one entry.
struct TJournalEntry {
    uint64_t Device = 0, Inode = 0; // the duplicate's file
    bool Linked = false;            // a link was about to be made
    bool Symbolic = false;
    QByteArray MasterPath;
    privnames::TIdentity Master;    // as the job found it
    privnames::TIdentity Duplicate; // the duplicate's file as the job checked it
    bool Made = false;
    uint64_t MadeDevice = 0, MadeInode = 0;
};

bool ParseIdentity(const QByteArray& device, const QByteArray& inode, uint64_t& d, uint64_t& i)
{
    bool okDevice = false, okInode = false;
    d = device.toULongLong(&okDevice);
    i = inode.toULongLong(&okInode);
    return okDevice && okInode;
}

// A folder the journal may name: absolute, without a step up.
bool IsCleanFolder(const QByteArray& folder)
{
    if (!folder.startsWith('/') || folder.contains('\0')) return false;
    for (const QByteArray& part : folder.split('/'))
        if (part == "..") return false;
    return true;
}

bool IsPlainEntryName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

using TJournal = std::map<std::pair<QByteArray, QByteArray>, TJournalEntry>;

// Reads the lines of a journal; false for a line it does not understand.
bool ReadJournalLine(const QByteArray& line, TJournal& journal)
{
    QList<QByteArray> f = line.split(' ');
    const QByteArray kind = f.size() > 4 && (f[0] == "link" || f[0] == "made") ? f.takeFirst() : QByteArray();
    bool symbolic = false;
    QByteArray masterPath;
    privnames::TIdentity master, duplicate;
    uint64_t device = 0, inode = 0;
    if (kind == "link") {
        // Whether symbolic, the master's path, its identity and the duplicate's. A link line
        // of an older journal, without their sizes and write times, is not understood.
        if (f.size() != 14 || !privnames::TIdentity::Parse(f, 2, master) || !privnames::TIdentity::Parse(f, 7, duplicate))
            return false;
        symbolic = f[0] == "1";
        masterPath = QByteArray::fromBase64(f[1]);
        f.remove(0, 12);
    } else {
        // The duplicate's device and inode, or those of what was made.
        if (f.size() != 4 || !ParseIdentity(f[0], f[1], device, inode)) return false;
        f.remove(0, 2);
    }
    const QByteArray folder = QByteArray::fromBase64(f[0]), name = QByteArray::fromBase64(f[1]);
    if (!IsCleanFolder(folder) || !IsPlainEntryName(name)) return false;
    const auto key = std::make_pair(folder, name);
    if (kind.isEmpty()) {
        TJournalEntry& e = journal[key];
        e.Device = device;
        e.Inode = inode;
        return true;
    }
    const auto it = journal.find(key);
    if (it == journal.end()) return false; // the job names its entries first
    TJournalEntry& e = it->second;
    if (kind == "link") {
        e.Linked = true;
        e.Symbolic = symbolic;
        e.MasterPath = masterPath;
        e.Master = master;
        e.Duplicate = duplicate;
        e.Made = false;
    } else {
        e.Made = true;
        e.MadeDevice = device;
        e.MadeInode = inode;
    }
    return true;
}

bool HasIdentity(const struct stat& st, uint64_t device, uint64_t inode)
{
    return uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
}

// Whether the entry is the link the job made under the temporary name (or put in place): a
// hard one is the master's file, a symbolic one holds the master's path.
bool IsJobLink(int folderFd, const QByteArray& entryName, const struct stat& st, const TJournalEntry& e)
{
    if (!e.Linked || (e.Made && !HasIdentity(st, e.MadeDevice, e.MadeInode))) return false;
    if (!e.Symbolic) return S_ISREG(st.st_mode) && HasIdentity(st, e.Master.Device, e.Master.Inode);
    if (!S_ISLNK(st.st_mode)) return false;
    QByteArray text(e.MasterPath.size() + 1, '\0');
    const ssize_t n = ::readlinkat(folderFd, entryName.constData(), text.data(), size_t(text.size()));
    return n == e.MasterPath.size() && text.left(n) == e.MasterPath;
}

// Whether removing the job's link loses nothing: a symbolic one never does; a hard one is the
// master's file, which must still have the master's name.
bool LinkGoesFreely(const struct stat& st, const TJournalEntry& e)
{
    struct stat master {};
    return S_ISLNK(st.st_mode) ||
           (st.st_nlink > 1 && ::lstat(e.MasterPath.constData(), &master) == 0 && SameFile(master, st));
}

// Whether what the link at the name leads to is still the master as the job found it, so that
// putting the duplicate's file back puts no old bytes over what was written since; a symbolic
// link that leads nowhere any more loses nothing either.
bool LinkedFileUnchanged(int folderFd, const QByteArray& name, const TJournalEntry& e)
{
    struct stat st {};
    if (!EntryStatus(folderFd, name, st, true)) return e.Symbolic && errno == ENOENT;
    return e.Master.Matches(st);
}

// Removes the job's link from the name when that loses nothing.
int32_t RemoveJobLink(int folderFd, const QByteArray& name, const TJournalEntry& e)
{
    struct stat st {};
    if (!EntryStatus(folderFd, name, st)) return syserr::GetLastError();
    if (!IsJobLink(folderFd, name, st, e) || !LinkGoesFreely(st, e)) return syserr::kChangedSinceSearch;
    return RemoveEntryAt(folderFd, name);
}

// Puts back what an interrupted replacement left of one entry; logs what it did, or what it
// left where and why.
void RecoverEntry(const QByteArray& folderBytes, const QByteArray& name, const TJournalEntry& e)
{
    // Until its "link" line the job had touched nothing of the entry: whatever has the
    // temporary name is someone else's.
    if (!e.Linked) return;
    const QByteArray temporary = name + kTemporarySuffix;
    const QString path = FileNameFromBytes(folderBytes + '/' + name);
    const QString temporaryPath = path + QString::fromLatin1(kTemporarySuffix);
    TFd dir(::open(folderBytes.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat left {}, named {};
    if (!dir.Valid() || !EntryStatus(dir.Get(), temporary, left)) return;
    // Only the duplicate's file as the job checked it is ever given the name.
    const bool original = S_ISREG(left.st_mode) && e.Duplicate.Matches(left);
    const bool hasName = EntryStatus(dir.Get(), name, named);
    const QString lastName = QStringLiteral(": the master's file, no longer under the master's name, kept as it is");
    const QString ownFile = QStringLiteral("; the duplicate's own file stays at ") + temporaryPath;
    int32_t code = -1;
    QString detail = temporaryPath;
    if (original && !hasName) {
        code = syserr::FromErrno(privnames::RenameNoReplace(dir.Get(), temporary, dir.Get(), name));
    } else if (original && IsJobLink(dir.Get(), name, named, e)) {
        // The link took the name; the duplicate's own file gets it back, but never over what
        // was written to the linked file since, nor in the place of its last name.
        if (!LinkGoesFreely(named, e)) {
            detail = path + lastName + ownFile;
        } else if (!LinkedFileUnchanged(dir.Get(), name, e)) {
            code = syserr::kChangedSinceSearch;
            detail = path + QStringLiteral(": leads to a file written since the job, kept as it is") + ownFile;
        } else {
            code = Exchange(dir.Get(), temporary, name);
            if (code == 0) code = RemoveJobLink(dir.Get(), temporary, e);
        }
    } else if (IsJobLink(dir.Get(), temporary, left, e) && hasName && HasIdentity(named, e.Device, e.Inode)) {
        // A link not yet put in place.
        if (LinkGoesFreely(left, e)) code = RemoveEntryAt(dir.Get(), temporary);
        else detail = temporaryPath + lastName;
    }
    if (code == 0)
        LogLink(__LINE__, QStringLiteral("Interrupted link replacement put back"), llWarning, path, -1);
    else
        LogLink(__LINE__, QStringLiteral("Interrupted link replacement left as it is"), llError, detail, code);
}

} // namespace

QStringList RecoverPrivateFileNames()
{
    QStringList left;
    privnames::RecoverPrivateNames(GetPrivateNamesDir(), [&left](const privnames::TRecovered& r) {
        if (r.Done)
            LogWrite(kSourceUnit, __LINE__, "RecoverPrivateFileNames", QStringLiteral("Interrupted file job finished"),
                     llWarning, r.Path, -1);
        else
            LogWrite(kSourceUnit, __LINE__, "RecoverPrivateFileNames",
                     QStringLiteral("Interrupted file job left as it is"), llError, r.Path + QStringLiteral(": ") + r.Why,
                     r.Code);
        if (r.Left) left << r.Path;
    });
    // Told once: their records are gone, and nothing else names these files.
    if (!left.isEmpty()) ShowMsgDlg(TLang::GetTextFmt(17510, left.join(QStringLiteral("\n"))), MsgDlgKind::Warning);
    return left;
}

void RecoverInterruptedLinkJobs()
{
    // A journal still locked belongs to a job of an instance that runs.
    privnames::RecoverRecords(JournalFolder(), [](const QString& path, const QByteArray& text) {
        TJournal journal;
        qsizetype unread = 0;
        QByteArray first;
        for (const QByteArray& line : text.split('\n')) {
            if (line.isEmpty() || ReadJournalLine(line, journal)) continue;
            if (unread++ == 0) first = line.left(200);
        }
        // Nothing is done for a line not understood: what it may have named stays as it is.
        if (unread > 0)
            LogLink(__LINE__, QStringLiteral("Link job journal lines not understood"), llError,
                    path + QStringLiteral(": ") + QString::number(unread) + QStringLiteral(" lines, the first: ") +
                        QString::fromLatin1(first.toPercentEncoding(" ")),
                    -1);
        for (const auto& [key, entry] : journal) RecoverEntry(key.first, key.second, entry);
    });
}

// Names every entry the job may replace before it touches any; the entries are found again by
// their identity, so that only the job's own leftovers are ever put back.
void TJobTh::OpenLinkJournal()
{
    QByteArray text;
    for (const TScanItem* item : mItems) {
        if (item->WpdObject || item->ArchiveEntry || ItemFileState(item) >= 2) continue;
        text += JournalLine(item->IdentityDevice, item->IdentityInode, *item->Folder, FileNameToBytes(*item->FileName));
    }
    mJournal.Remove();
    if (text.isEmpty()) return;
    if (const int err = mJournal.Write(JournalFolder(), text))
        LogLink(__LINE__, QStringLiteral("Link job journal not written"), llWarning, JournalFolder(), err);
}

void TJobTh::ReplaceByLinks()
{
    LogWrite(kSourceUnit, __LINE__, "ReplaceByLinks", QStringLiteral("ReplaceByLinks Begin"), llInfo,
             QStringLiteral("Num items:") + QString::number(mItems.size()) +
                 QStringLiteral("\r\n\r\nFiles to delete:\r\n") + ListFiles(),
             -1);
    mMasters.clear();
    OpenLinkJournal();
    for (TScanItem* item : mItems) {
        if (ItemFileState(item) >= 2) continue;
        if (const int32_t code = ReplaceByLink(item)) MarkItemFaulty(item, code);
    }
    mJournal.Remove();
    LogWrite(kSourceUnit, __LINE__, "ReplaceByLinks", QStringLiteral("ReplaceByLinks End"), llInfo, QString(), -1);
}

int32_t TJobTh::ReplaceByLink(TScanItem* item)
{
    const QString failed = QStringLiteral("Link creation failed!");
    if (item->WpdObject) {
        LogLink(__LINE__, failed, llWarning, TScanItem::ToLogText(item), syserr::kInvalidDrive);
        return syserr::kInvalidDrive;
    }
    // An archive's entry has no file at its path: the read fails with its reason.
    const QString itemPath = TScanItem::FullPath(item);
    int32_t error = 0;
    if (GetFileAttributesAndSize(itemPath, nullptr, nullptr, nullptr, nullptr, nullptr, &error) < 0) {
        if (error == 0) error = syserr::kFileNotFound;
        LogLink(__LINE__, failed, llWarning, TScanItem::ToLogText(item), error);
        return error;
    }
    TCheckedFile file;
    if (const int32_t code = file.Open(ScannedFileOf(item))) {
        LogLink(__LINE__, failed, llWarning, TScanItem::ToLogText(item), code);
        return code;
    }
    if (file.IsReadOnly() && !mIgnoreReadOnly) {
        LogLink(__LINE__, failed, llWarning, TScanItem::ToLogText(item) + QStringLiteral(" is a read-only file!"),
                syserr::kAccessDenied);
        return syserr::kAccessDenied;
    }

    const TScanItem* masterItem = MasterOf(item);
    if (!masterItem) return syserr::kBadCommand;
    // A hard link made earlier in this job changed the master's change time: the job's own
    // record of it stands for the search's.
    auto known = std::find_if(mMasters.begin(), mMasters.end(), [masterItem](const auto& m) { return m.first == masterItem; });
    TCheckedFile master;
    if (const int32_t code = master.Open(known != mMasters.end() ? known->second : ScannedFileOf(masterItem))) {
        LogLink(__LINE__, failed, llWarning, TScanItem::ToLogText(masterItem), code);
        return code;
    }
    const struct stat& masterEntry = master.Entry();
    if (!S_ISREG(masterEntry.st_mode) || SameFile(masterEntry, file.Entry()) ||
        (uint64_t(masterEntry.st_dev) == item->IdentityDevice && uint64_t(masterEntry.st_ino) == item->IdentityInode))
        return syserr::kBadCommand;

    // The bytes, as they are now: the size first, then every byte.
    const int folder = file.FolderFd();
    const QByteArray& name = file.Name();
    struct stat duplicateFile = file.Entry();
    if (file.Scanned().Link && !EntryStatus(folder, name, duplicateFile, true)) return syserr::GetLastError();
    if (duplicateFile.st_size != masterEntry.st_size) {
        LogLink(__LINE__, failed, llWarning, TScanItem::ToLogText(item), syserr::kContentDiffers);
        return syserr::kContentDiffers;
    }
    {
        TFd duplicateBytes, masterBytes;
        int32_t code = OpenChecked(folder, name, file.Scanned().Link, duplicateFile, duplicateBytes);
        if (code == 0) code = OpenChecked(master.FolderFd(), master.Name(), false, masterEntry, masterBytes);
        const TByteComparison compared =
            code == 0 ? CompareBytesFrom(duplicateBytes.Get(), masterBytes.Get(), uint64_t(masterEntry.st_size))
                      : TByteComparison{code, 0, false};
        if (compared.Error != 0 || !compared.Same) {
            const int32_t why = compared.Error != 0 ? compared.Error : syserr::kContentDiffers;
            LogLink(__LINE__, failed, llWarning, TScanItem::ToLogText(item), why);
            return why;
        }
    }

    // The link, under the temporary name beside the duplicate.
    const QByteArray temporary = name + kTemporarySuffix;
    const QString masterPath = TScanItem::FullPath(masterItem);
    const QString linkText = masterPath + QStringLiteral(" <-- ") + itemPath;
    const QString linkFailed =
        mSymbolicLinks ? QStringLiteral("Symbolic link creation failed!") : QStringLiteral("Hard link creation failed!");
    // Each hard link made, moved or dropped moves the master's change time: whatever became of
    // this one, the job's record of the master is brought up to date as the item's turn ends.
    const auto recordMaster = qScopeGuard([&] {
        if (mSymbolicLinks) return;
        struct stat now {};
        TScannedFile record = master.Scanned();
        if (EntryStatus(master.FolderFd(), master.Name(), now) && SameFile(now, masterEntry) &&
            uint64_t(now.st_size) == record.Size) {
            const FILETIME lastWrite = record.LastWrite;
            RecordScannedFile(record, now);
            record.LastWrite = lastWrite; // a master rewritten meanwhile is still found changed
            if (known != mMasters.end()) known->second = record;
            else mMasters.emplace_back(masterItem, record);
        }
    });
    int32_t code = master.Recheck();
    // Written down before it is made, or not made: the next start removes only the link this
    // job made, and gives the name back only to the duplicate's file as checked here.
    if (code == 0 && mJournal.Written())
        code = mJournal.Append(LinkLine(mSymbolicLinks, masterPath, masterEntry, file.Entry(), *item->Folder, name));
    if (code == 0) code = mOps.CreateLink(mSymbolicLinks, masterPath, master.FolderFd(), master.Name(), folder, temporary);
    if (code == syserr::FromErrno(EEXIST)) code = syserr::kFileExists;
    if (code != 0) {
        LogLink(__LINE__, linkFailed, llError, linkText, code);
        return code;
    }
    // The temporary name holds the link made here, whatever it leads to: it goes, and removing
    // a link loses no byte. A link that leads elsewhere never takes the name.
    const auto dropLink = [&](int32_t why) {
        struct stat made {};
        if (EntryStatus(folder, temporary, made) && (mSymbolicLinks ? S_ISLNK(made.st_mode) : IsLinkEntry(made)))
            ::unlinkat(folder, temporary.constData(), 0);
        LogLink(__LINE__, linkFailed, llError, linkText, why);
        return why;
    };
    struct stat made {}, linked {};
    if (mJournal.Written() && EntryStatus(folder, temporary, made))
        mJournal.Append(MadeLine(made, *item->Folder, name));
    if (!EntryStatus(folder, temporary, linked, true) || !SameFile(linked, masterEntry))
        return dropLink(syserr::kBadCommand);
    if (const int32_t changed = file.Recheck()) return dropLink(changed);

    // One step: the link takes the name, the duplicate's file the temporary one.
    code = Exchange(folder, temporary, name);
    if (code != 0) return dropLink(code);
    struct stat atName {}, atTemporary {}, masterNow {};
    const bool inPlace = EntryStatus(folder, name, atName, true) && SameFile(atName, masterEntry) &&
                         EntryStatus(folder, temporary, atTemporary) && SameFileUnchanged(atTemporary, file.Entry()) &&
                         EntryStatus(master.FolderFd(), master.Name(), masterNow) && SameFileUnchanged(masterNow, masterEntry);
    if (!inPlace) {
        // Something wrote meanwhile: whatever stood at the name gets it back.
        if (const int32_t back = Exchange(folder, temporary, name)) {
            LogLink(__LINE__, failed, llError, itemPath + QString::fromLatin1(kTemporarySuffix), back);
            return back;
        }
        return dropLink(syserr::kChangedSinceSearch);
    }

    if (mSymbolicLinks) mNewLinks.emplace_back(item, masterPath);
    // Only what went counts.
    if (mOps.RemoveEntry(folder, temporary) == 0) mResult.Volume += item->Size;
    return 0;
}

void TJobTh::RecordNewLinks()
{
    for (const auto& [item, target] : mNewLinks) TScanItem::MakeLink(item, target);
    mNewLinks.clear();
}
