#include "actions/JobTh.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenPath.h"
#include "foundation/LibGenShell.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "platform/FileName.h"
#include "platform/Messages.h"
#include "platform/SysError.h"
#include "scan/ArchiveEntries.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

#include <QDir>

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <exception>

namespace {

constexpr QLatin1String kSourceUnit("ScanGrid2");

// Logs what the current catch block holds, once, as the job's thread body does.
void LogCaught(const char* function)
{
    try {
        throw;
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    } catch (const std::exception& e) {
        LogWrite(kSourceUnit, __LINE__, function, QString::fromLocal8Bit(e.what()), llError, QString(), -1);
    } catch (...) {
        LogWrite(kSourceUnit, __LINE__, function, QStringLiteral("Generic exception ...!"), llError, QString(), -1);
    }
}

// The files and folders that the deletion jobs of the whole program hold, with how many jobs
// hold each.
std::mutex gHeldLock;
std::map<std::pair<uint64_t, uint64_t>, int> gHeld;
std::map<std::pair<uint64_t, uint64_t>, int> gHeldFolders; // by device and inode: any path to them

std::pair<uint64_t, uint64_t> FileKey(const TScanItem* item) { return {item->IdentityDevice, item->IdentityInode}; }

// The folder's device and inode, links on its path followed as the search followed them.
bool FolderKey(const QString& folder, std::pair<uint64_t, uint64_t>& key)
{
    struct stat st {};
    if (::stat(FileNameToBytes(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    key = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

} // namespace

bool IsBeingDeleted(const TScanItem* item)
{
    if (item->IdentityInode == 0) return false;
    const std::lock_guard<std::mutex> lock(gHeldLock);
    if (gHeld.count(FileKey(item)) != 0) return true;
    if (gHeldFolders.empty()) return false;
    // A folder going whole takes every file below it, whichever search found them and by
    // whichever links: each folder on the item's path is known by what it is.
    for (QString folder = QDir::cleanPath(*item->Folder);;) {
        std::pair<uint64_t, uint64_t> key;
        if (FolderKey(folder, key) && gHeldFolders.count(key) != 0) return true;
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) return false;
        folder.truncate(slash);
    }
}

void TJobTh::HoldFiles()
{
    ReleaseFiles();
    if (mKind != jkDeleteItems && mKind != jkDeleteDirItem) return;
    const std::lock_guard<std::mutex> lock(gHeldLock);
    for (const TScanItem* item : mItems) {
        if (mKind == jkDeleteDirItem) {
            std::pair<uint64_t, uint64_t> key;
            if (!FolderKey(QDir::cleanPath(*item->Folder), key)) continue; // gone: nothing to hold
            mHeldFolders.push_back(key);
            ++gHeldFolders[key];
            continue;
        }
        // Without an identity the file is never found again, so never deleted.
        if (item->IdentityInode == 0) continue;
        mHeld.push_back(FileKey(item));
        ++gHeld[mHeld.back()];
    }
}

void TJobTh::ReleaseFiles()
{
    const std::lock_guard<std::mutex> lock(gHeldLock);
    for (const auto& key : mHeld) {
        const auto it = gHeld.find(key);
        if (it != gHeld.end() && --it->second == 0) gHeld.erase(it);
    }
    mHeld.clear();
    for (const auto& folder : mHeldFolders) {
        const auto it = gHeldFolders.find(folder);
        if (it != gHeldFolders.end() && --it->second == 0) gHeldFolders.erase(it);
    }
    mHeldFolders.clear();
}

namespace {

// The searched folder that holds the folder, the longest when several do.
QString SearchRootOf(const TScanItem* item, const QString& folder)
{
    const TGroupPool* pool = item->Pool();
    if (!pool) return QString();
    QString found;
    for (const QString& path : pool->Scan().Paths()) {
        if (!QDir::isAbsolutePath(path)) continue;
        const QString root = QDir::cleanPath(path);
        if (root.size() > 1 && root.size() > found.size() &&
            (folder == root || folder.startsWith(root + QLatin1Char('/'))))
            found = root;
    }
    return found;
}

} // namespace

TScannedFile ScannedFileOf(const TScanItem* item)
{
    TScannedFile file;
    file.Folder = *item->Folder;
    file.Name = *item->FileName;
    file.Device = item->IdentityDevice;
    file.Inode = item->IdentityInode;
    file.Size = item->Size;
    file.LastWrite = FILETIME(item->LastWriteTime);
    file.ContentTime = FILETIME(item->ContentTime);
    file.Link = TScanItem::IsLink(item);
    file.Root = SearchRootOf(item, file.Folder);
    return file;
}

namespace {

thread_local TDeleteSetUp* tDeleteSetUp = nullptr;

} // namespace

TDeleteSetUp::TDeleteSetUp() : mOuter(tDeleteSetUp) { tDeleteSetUp = this; }

TDeleteSetUp::~TDeleteSetUp() { tDeleteSetUp = mOuter; }

TDeleteSetUp* TDeleteSetUp::Current() { return tDeleteSetUp; }

int32_t TDeleteSetUp::Folder(const TScannedFile& file, int& fd)
{
    auto key = std::make_pair(file.Folder, file.Root);
    auto known = mFolders.find(key);
    if (known == mFolders.end()) {
        TFd dir;
        if (const int err = OpenFolderNoLinks(file.Folder, dir, file.Root)) return FolderOpenError(err);
        if (mFolders.size() >= kKeptFolders) mFolders.clear();
        known = mFolders.emplace(std::move(key), std::move(dir)).first;
    }
    fd = known->second.Get();
    return 0;
}

TTrashSession& TDeleteSetUp::Trash()
{
    if (!mTrash) mTrash = std::make_unique<TTrashSession>(SystemTrash());
    return *mTrash;
}

int32_t DeleteScannedItem(TScanItem* item, bool includeReadOnly, bool toRecycleBin)
{
    std::optional<TDeleteSetUp> alone;
    TDeleteSetUp* setUp = TDeleteSetUp::Current();
    if (!setUp) setUp = &alone.emplace();
    const TScannedFile scanned = ScannedFileOf(item);
    TCheckedFile file;
    int folder = -1;
    if (const int32_t code = setUp->Folder(scanned, folder)) return code;
    if (const int32_t code = file.OpenIn(folder, scanned)) return code;
    if (!includeReadOnly && file.IsReadOnly()) return syserr::kAccessDenied;
    if (!toRecycleBin) return file.Unlink(GetPrivateNamesDir());
    // A save may put another file in its place between the check and the rename: what was
    // moved must be the entry checked, with its size and write time.
    const struct stat& checked = file.Entry();
    return MoveToTrashAt(file.FolderFd(), file.Name(), TScanItem::FullPath(item), uint64_t(checked.st_dev),
                         setUp->Trash(), nullptr, [&checked](const struct stat& moved) {
                             return moved.st_dev == checked.st_dev && moved.st_ino == checked.st_ino &&
                                    moved.st_size == checked.st_size &&
                                    moved.st_mtim.tv_sec == checked.st_mtim.tv_sec &&
                                    moved.st_mtim.tv_nsec == checked.st_mtim.tv_nsec;
                         });
}

int32_t CheckScannedItem(const TScanItem* item)
{
    // Entries and device objects have no file of their own: their archive's listing and their
    // device tell; what cannot be asked counts as there.
    if (item->ArchiveEntry)
        return !TScanItem::ArchiveEntriesOf(item) || TScanItem::ArchiveHasEntry(item) ? 0 : syserr::kFileNotFound;
    if (item->WpdObject) {
        try {
            return TScanItem::DeviceHasObject(item) ? 0 : syserr::kFileNotFound;
        } catch (const ExceptionEx& e) {
            LogWriteException(e);
            return 0;
        }
    }
    return CheckScannedFile(ScannedFileOf(item));
}

TJobFileOps SystemJobFileOps()
{
    TJobFileOps ops;
    ops.DeleteItem = &DeleteScannedItem;
    ops.CheckItem = &CheckScannedItem;
    ops.FolderSize = &GetFolderSize;
    ops.DeleteItemFolder = &DeleteScannedFolder;
    ops.DeleteArchiveEntry = [](TScanItem* item) {
        int32_t error = 0;
        return TScanItem::DeleteZipFile(item, &error) ? 0 : error;
    };
    ops.DeleteDeviceObject = [](TScanItem* item) {
        int32_t error = 0;
        return TScanItem::DeleteFromDevice(item, &error) ? 0 : error;
    };
    ops.RemoveEmptyFolders = &RemoveEmptyFolders;
    ops.CreateLink = &CreateLinkAt;
    ops.RemoveEntry = &RemoveEntryAt;
    return ops;
}

TJobFileOps& JobFileOps()
{
    static TJobFileOps ops = SystemJobFileOps();
    return ops;
}

uint8_t ItemFileState(const TScanItem* item)
{
    return item->GridState ? item->GridState->FileState.load(std::memory_order_acquire) : uint8_t(fsPresent);
}

void MarkItemFaulty(TScanItem* item, int32_t code)
{
    if (!item->GridState) return;
    // The code first: a painter that sees the fault sees its code.
    item->GridState->ErrorCode.store(syserr::FaultCode(code), std::memory_order_relaxed);
    item->GridState->FileState.store(fsFault, std::memory_order_release);
}

TJobTh* TJobTh::Start(TJobKind kind, const TJobParams* params, IJobGrid* grid)
{
    return NewThread<TJobTh>(kind, params, grid);
}

TJobTh::TJobTh(TJobKind kind, const TJobParams* params, IJobGrid* grid)
    : TThread(false), mKind(kind), mGrid(grid), mOps(JobFileOps())
{
    SetFreeOnTerminate(true);
    SetJob(kind, params, false);
    if (mGrid) mGrid->NotifyJobStarted();
}

TJobTh::TJobTh() : TThread(true), mOps(JobFileOps()) {}

TJobTh::~TJobTh() { ReleaseFiles(); }

void TJobTh::SetJob(TJobKind kind, const TJobParams* params, bool runNow)
{
    mKind = kind;
    mResult = TJobResult();
    if (params) {
        mItems = params->Items;
        mFolders = params->Folders;
        mTargetFolder = params->TargetFolder;
        mToRecycleBin = params->ToRecycleBin;
        mSubFolderPrefix = params->SubFolderPrefix;
        mKeepTree = params->KeepTree;
        mSymbolicLinks = params->SymbolicLinks;
        mAlsoSystemFolders = params->AlsoSystemFolders;
        mIgnoreReadOnly = params->IgnoreReadOnly;
        mRows = params->Rows;
    }
    HoldFiles();
    if (runNow) Run();
}

void TJobTh::Run()
{
    switch (mKind) {
    case jkDeleteItems:
        DeleteItems();
        ReleaseFiles(); // deleted or left: either way on disk now
        break;
    case jkDeleteDirItem:
        DeleteDirItem();
        ReleaseFiles();
        break;
    case jkDeleteEmptyDir:
        DeleteEmptyDir();
        break;
    case jkMove:
        Move();
        break;
    case jkCopy:
        Copy();
        break;
    case jkReplaceByLinks:
        ReplaceByLinks();
        if (!mGrid) RecordNewLinks(); // inline: the caller's thread is the items' own
        break;
    default:
        return;
    }
    CountFaults();
}

void TJobTh::CountFaults()
{
    if (mKind == jkDeleteEmptyDir) return;
    // Every launcher clears the fault marks first: an item in fault now is one this job left.
    mResult.NotHandled.clear();
    for (const TScanItem* item : mItems)
        if (ItemFileState(item) == fsFault) ++mResult.NotHandled[item->GridState->ErrorCode.load()];
}

void TJobTh::Execute()
{
    try {
        Run();
    } catch (...) {
        // The rest of the items stay as they are; the grid still gets what was done.
        LogCaught("Execute");
        Terminate();
        if (mKind >= jkDeleteItems && mKind <= jkReplaceByLinks) CountFaults();
    }
    try {
        Synchronize([this] { SyncJobEnded(); });
    } catch (...) {
        LogCaught("SyncJobEnded");
    }
}

void TJobTh::SyncJobEnded()
{
    RecordNewLinks();
    if (mGrid) mGrid->OnJobEvent(mKind, mCancelled, mResult);
}

QString TJobTh::ListFiles() const
{
    QString text;
    for (const TScanItem* item : mItems)
        text += TScanItem::FullPath(item) + QStringLiteral("\r\n");
    return text;
}
