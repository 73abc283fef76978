// Replacing duplicates by links to the file in column 1 of their group, symbolic or hard. The
// duplicate's file first takes a temporary name beside it, the link takes its place, and the
// file goes only once the link is known to lead to the master; anything short of that puts
// the file back under its own name. A duplicate is never the last copy of its bytes: the
// master must be found again as the search found it, a regular file other than the duplicate.
#include "actions/JobTh.h"

#include "foundation/LibGenFile.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "platform/SysError.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

constexpr QLatin1String kSourceUnit("ScanGrid2");
constexpr char kTemporarySuffix[] = ".TMP_LINK_ZQM";

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Renames an entry of an open folder, never over an existing one.
int32_t RenameNoReplace(int folderFd, const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(folderFd, from.constData(), folderFd, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    return errno == EEXIST ? syserr::kFileExists : syserr::GetLastError();
}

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

} // namespace

int32_t CreateLinkAt(bool symbolic, const QString& masterPath, int masterFolderFd, const QByteArray& masterName,
                     int itemFolderFd, const QByteArray& itemName)
{
    const int r = symbolic ? ::symlinkat(FileNameToBytes(masterPath).constData(), itemFolderFd, itemName.constData())
                           : ::linkat(masterFolderFd, masterName.constData(), itemFolderFd, itemName.constData(), 0);
    return r == 0 ? 0 : syserr::GetLastError();
}

int32_t RemoveEntryAt(int folderFd, const QByteArray& name)
{
    return ::unlinkat(folderFd, name.constData(), 0) == 0 ? 0 : syserr::GetLastError();
}

void TJobTh::ReplaceByLinks()
{
    LogWrite(kSourceUnit, __LINE__, "ReplaceByLinks", QStringLiteral("ReplaceByLinks Begin"), llInfo,
             QStringLiteral("Num items:") + QString::number(mItems.size()) +
                 QStringLiteral("\r\n\r\nFiles to delete:\r\n") + ListFiles(),
             -1);
    mMasters.clear();
    for (TScanItem* item : mItems) {
        if (ItemFileState(item) >= 2) continue;
        if (const int32_t code = ReplaceByLink(item)) MarkItemFaulty(item, code);
    }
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

    const int folder = file.FolderFd();
    const QByteArray& name = file.Name();
    const QByteArray temporary = name + kTemporarySuffix;
    int32_t code = file.Recheck();
    if (code == 0) code = RenameNoReplace(folder, name, temporary);
    if (code != 0) {
        LogLink(__LINE__, failed, llError, QStringLiteral("MoveFile error. can not rename temporarily source file."), code);
        return code;
    }

    const QString masterPath = TScanItem::FullPath(masterItem);
    const QString linkText = masterPath + QStringLiteral(" <-- ") + itemPath;
    const QString linkFailed =
        mSymbolicLinks ? QStringLiteral("Symbolic link creation failed!") : QStringLiteral("Hard link creation failed!");
    const auto putBack = [&](int32_t why) {
        LogLink(__LINE__, linkFailed, llError, linkText, why);
        if (const int32_t back = RenameNoReplace(folder, temporary, name))
            LogLink(__LINE__, failed, llError, itemPath + QString::fromLatin1(kTemporarySuffix), back);
        return why;
    };
    code = master.Recheck();
    if (code == 0) code = mOps.CreateLink(mSymbolicLinks, masterPath, master.FolderFd(), master.Name(), folder, name);
    if (!mSymbolicLinks) {
        struct stat now {};
        TScannedFile record = master.Scanned();
        if (::fstatat(master.FolderFd(), master.Name().constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(now, masterEntry) && uint64_t(now.st_size) == record.Size) {
            const FILETIME lastWrite = record.LastWrite;
            RecordScannedFile(record, now);
            record.LastWrite = lastWrite; // a master rewritten meanwhile is still found changed
            if (known != mMasters.end()) known->second = record;
            else mMasters.emplace_back(masterItem, record);
        }
    }
    if (code != 0) return putBack(code);

    // The link must lead to the master checked, whatever took its path meanwhile.
    struct stat linked {};
    if (::fstatat(folder, name.constData(), &linked, 0) != 0 || !SameFile(linked, masterEntry)) {
        ::unlinkat(folder, name.constData(), 0);
        return putBack(syserr::kBadCommand);
    }

    if (mSymbolicLinks) mNewLinks.emplace_back(item, masterPath);
    // Only the file still under its temporary name goes, and only what went counts.
    struct stat kept {};
    if (::fstatat(folder, temporary.constData(), &kept, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(kept, file.Entry()))
        return 0;
    if (mOps.RemoveEntry(folder, temporary) == 0) mResult.Volume += item->Size;
    return 0;
}

void TJobTh::RecordNewLinks()
{
    for (const auto& [item, target] : mNewLinks) TScanItem::MakeLink(item, target);
    mNewLinks.clear();
}
