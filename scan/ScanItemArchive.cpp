// Archive entries as local files: their copies below Cache/ZIP, made through the extractor
// that the archive layer hands the item's search. The way a copy is made once and put in place serves the
// copies of device objects as well (scan/ScanItemDevice.cpp).
#include "foundation/LibGenPath.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "platform/DateTime.h"
#include "platform/FileName.h"
#include "platform/Folders.h"
#include "platform/ScannedFile.h"
#include "platform/SysError.h"
#include "scan/ArchiveEntries.h"
#include "scan/CacheCopies.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

#include <QDir>
#include <QFileInfo>

#include <xxhash.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr QLatin1String kSourceUnit("ScanItem");

namespace {

constexpr uint64_t kUnknownItemSize = UINT64_MAX;

// A copy of another size than the listing's is some other entry's bytes, or a part of them:
// kChangedSinceSearch then, and nothing is analysed.
int32_t CheckListedSize(const QString& folder, const TScanItem* item)
{
    struct stat st {};
    const QByteArray made = FileNameToBytes(folder + QLatin1Char('/') + *item->FileName);
    if (lstat(made.constData(), &st) != 0) return syserr::GetLastError();
    if (item->Size != kUnknownItemSize && static_cast<uint64_t>(st.st_size) != item->Size)
        return syserr::kChangedSinceSearch;
    return 0;
}

void LogFailedCopy(const TScanItem* item, const QString& path, int32_t result)
{
    SV_LOG(QStringLiteral("Zip file extract failed!"), llError,
           TScanItem::ToLogText(item) + QStringLiteral(" => ") + path + QStringLiteral(" Error=") + QString::number(result),
           -1);
}

// The copies of the entries a pool will read, in one run of the archive program into a
// private folder, then each checked and put in place as a copy made alone would be. Entries
// the run did not give are left to be made alone; a wrong one fails. Runs once per archive
// and pool, and moves the pool's progress while it runs.
void MakeWantedCopies(IArchiveEntries* extractor, TArchiveBatch& wanted, const QString& archive,
                      const QString& hashFolder, const std::atomic<uint8_t>* stop)
{
    if (!extractor || wanted.Wanted.size() < 2 || wanted.Taken.exchange(true)) return;
    std::vector<TScanItem*> batch;
    QStringList listed;
    // Every copy the run makes claimed, whatever ends the claiming: those waiting go on.
    struct TClaimedAll {
        std::atomic<bool>& Claimed;
        ~TClaimedAll()
        {
            Claimed = true;
            Claimed.notify_all();
        }
    };
    {
        const TClaimedAll claimedAll{wanted.Claimed};
        for (TScanItem* item : wanted.Wanted) {
            std::atomic<uint8_t>& state = item->ArchiveEntry->CacheState;
            uint8_t seen = csNotMade;
            if (!state.compare_exchange_strong(seen, csMaking)) continue;
            const QString path = TScanItem::CacheFile4Analysis(item, false, nullptr);
            const QByteArray native = FileNameToBytes(path);
            if (path.isEmpty()) {
                cachecopy::Settle(state, csNotMade);
            } else if (cachecopy::Serves(native, item->Size, cachecopy::StampOf(item->LastWriteTime))) {
                cachecopy::Settle(state, csMade);
            } else {
                unlink(native.constData());
                batch.push_back(item);
                listed << TScanItem::GetListedPathInArchive(item);
            }
        }
    }
    if (batch.empty()) return;
    int32_t result = MakePrivateFolder(hashFolder);
    QByteArray pattern = FileNameToBytes(hashFolder) + "/.extract-XXXXXX";
    if (result == 0 && !mkdtemp(pattern.data())) result = syserr::GetLastError();
    const QString scratch = result == 0 ? FileNameFromBytes(pattern) : QString();
    // Complete once every copy is in place.
    TSideWork work(wanted.Pool, int64_t(batch.size()));
    if (result == 0)
        result = extractor->ExtractEntries(archive, listed, scratch, stop,
                                           [&work](int32_t percent) { work.Step(percent); });
    for (TScanItem* item : batch) {
        std::atomic<uint8_t>& state = item->ArchiveEntry->CacheState;
        const QString path = TScanItem::CacheFile4Analysis(item, false, nullptr);
        const QByteArray made = FileNameToBytes(scratch + QLatin1Char('/') + TScanItem::GetPathInArchive(item));
        struct stat st {};
        // Not given: made alone when asked for.
        if (result != 0 || lstat(made.constData(), &st) != 0) {
            cachecopy::Settle(state, csNotMade);
            continue;
        }
        int32_t done = !S_ISREG(st.st_mode) ? syserr::kAccessDenied : CheckListedSize(QFileInfo(FileNameFromBytes(made)).path(), item);
        const timespec times[2] = {{0, UTIME_OMIT}, cachecopy::StampOf(item->LastWriteTime)};
        if (done == 0 && (MakeFolders(path.left(path.lastIndexOf(QLatin1Char('/')))) != 0 ||
                          utimensat(AT_FDCWD, made.constData(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
                          rename(made.constData(), FileNameToBytes(path).constData()) != 0))
            done = syserr::GetLastError();
        if (done != 0) {
            item->State = isFailed;
            LogFailedCopy(item, path, done);
        }
        cachecopy::Settle(state, done == 0 ? csMade : csFailed);
    }
    // With whatever else the run left there.
    if (!scratch.isEmpty()) RemoveFolderTree(scratch);
}

} // namespace

namespace cachecopy {

int32_t CheckRegularFile(const QByteArray& path)
{
    struct stat st {};
    if (lstat(path.constData(), &st) != 0) return syserr::GetLastError();
    return S_ISREG(st.st_mode) ? 0 : syserr::kAccessDenied;
}

timespec StampOf(uint64_t fileTime)
{
    const int64_t ticks = static_cast<int64_t>(fileTime) - kFileTimeUnixEpoch;
    if (static_cast<int64_t>(fileTime) <= kFileTimeUnixEpoch) return {0, 0};
    return {static_cast<time_t>(ticks / 10000000), static_cast<long>(ticks % 10000000) * 100};
}

bool Serves(const QByteArray& path, uint64_t size, const timespec& stamp)
{
    struct stat st {};
    if (lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size != kUnknownItemSize && static_cast<uint64_t>(st.st_size) != size) return false;
    return st.st_mtim.tv_sec == stamp.tv_sec && st.st_mtim.tv_nsec == stamp.tv_nsec;
}

int32_t InScratch(const QString& hashFolder, const std::function<int32_t(const QString& scratch)>& use)
{
    if (const int32_t err = MakePrivateFolder(hashFolder)) return err;
    QByteArray pattern = FileNameToBytes(hashFolder) + "/.extract-XXXXXX";
    if (!mkdtemp(pattern.data())) return syserr::GetLastError();
    const QString scratch = FileNameFromBytes(pattern);
    const int32_t result = use(scratch);
    // With whatever else use left there: an archive may give more than was asked.
    RemoveFolderTree(scratch);
    return result;
}

int32_t MakeInPlace(const QString& hashFolder, const QString& path, const QString& name, const timespec& stamp,
                    const std::function<int32_t(const QString& scratch)>& produce)
{
    return InScratch(hashFolder, [&](const QString& scratch) {
        if (const int32_t err = MakeFolders(path.left(path.lastIndexOf(QLatin1Char('/'))))) return err;
        const QByteArray made = FileNameToBytes(scratch + QLatin1Char('/') + name);
        int32_t result = produce(scratch);
        if (result == 0) result = CheckRegularFile(made);
        if (result == 0) {
            const timespec times[2] = {{0, UTIME_OMIT}, stamp};
            if (utimensat(AT_FDCWD, made.constData(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
                rename(made.constData(), FileNameToBytes(path).constData()) != 0)
                result = syserr::GetLastError();
        }
        return result;
    });
}

bool Claim(std::atomic<uint8_t>& state)
{
    uint8_t seen = csNotMade;
    if (state.compare_exchange_strong(seen, csMaking)) return true;
    // Another thread makes it: its result is this one's.
    while (seen == csMaking) {
        state.wait(csMaking);
        seen = state.load();
    }
    return false;
}

void Settle(std::atomic<uint8_t>& state, uint8_t to)
{
    state = to;
    state.notify_all();
}

} // namespace cachecopy

IArchiveEntries* TScanItem::ArchiveEntriesOf(const TScanItem* item)
{
    if (!item->Device || !item->Device->Pool) return nullptr;
    return item->Device->Pool->Scan().ArchiveEntries();
}

QString TScanItem::GetArchivePath(const TScanItem* item)
{
    return item->Folder->left(item->ArchiveEntry ? item->ArchiveEntry->ArchivePathLength : 0);
}

QString TScanItem::GetPathInArchive(const TScanItem* item)
{
    const QString rest = item->Folder->mid(GetArchivePath(item).size() + 1);
    return rest.isEmpty() ? *item->FileName : rest + QLatin1Char('/') + *item->FileName;
}

QString TScanItem::GetListedPathInArchive(const TScanItem* item)
{
    const QString& listed = item->ArchiveEntry ? item->ArchiveEntry->ListedPath : QString();
    return listed.isEmpty() ? GetPathInArchive(item) : listed;
}

QString TScanItem::MakeHashName(const QString& text, bool both)
{
    const XXH128_hash_t hash = XXH3_128bits(text.utf16(), size_t(text.size()) * sizeof(char16_t));
    QString name = QStringLiteral("%1").arg(hash.low64, 16, 16, QLatin1Char('0')).toUpper();
    if (both) name += QStringLiteral("%1").arg(hash.high64, 16, 16, QLatin1Char('0')).toUpper();
    return name;
}

QString TScanItem::CacheFile4Analysis(TScanItem* item, bool copy, const std::atomic<uint8_t>* stop)
{
    if (item->WpdObject) return cachecopy::DeviceCopy(item, copy, stop);
    // An ordinary file is read where it is.
    if (!item->ArchiveEntry) return FullPath(item);

    const QString archive = GetArchivePath(item);
    const QString inArchive = GetPathInArchive(item);
    const QString hashFolder = GetCacheDir(QStringLiteral("ZIP")) + QLatin1Char('/') + MakeHashName(archive);
    const QString path = hashFolder + QLatin1Char('/') + inArchive;
    // The listing refuses such entries; an item made elsewhere is held to the same rule.
    if (!QDir::cleanPath(path).startsWith(hashFolder + QLatin1Char('/')) || inArchive.contains(QChar(0)))
        return QString();
    std::atomic<uint8_t>& state = item->ArchiveEntry->CacheState;
    if (!copy) return path;
    // The first copy of an archive's entries asked for makes all the pool will read.
    if (const std::shared_ptr<TArchiveBatch>& wanted = item->ArchiveEntry->Batch;
        wanted && state.load() == csNotMade && !wanted->Taken.load())
        MakeWantedCopies(ArchiveEntriesOf(item), *wanted, archive, hashFolder, stop);
    if (const std::shared_ptr<TArchiveBatch>& wanted = item->ArchiveEntry->Batch; wanted && wanted->Taken.load())
        wanted->Claimed.wait(false);
    if (!cachecopy::Claim(state)) return path;
    const QString listed = GetListedPathInArchive(item);
    const timespec stamp = cachecopy::StampOf(item->LastWriteTime);
    const QByteArray native = FileNameToBytes(path);
    int32_t result = 0;
    try {
        if (!cachecopy::Serves(native, item->Size, stamp)) {
            unlink(native.constData());
            IArchiveEntries* extractor = ArchiveEntriesOf(item);
            result = !extractor ? syserr::kNotSupported
                                : cachecopy::MakeInPlace(hashFolder, path, *item->FileName, stamp, [&](const QString& scratch) {
                                      const int32_t done = extractor->ExtractEntry(archive, listed, scratch, stop);
                                      return done != 0 ? done : CheckListedSize(scratch, item);
                                  });
        }
    } catch (...) {
        cachecopy::Settle(state, csFailed);
        throw;
    }
    if (result != 0) {
        item->State = isFailed;
        LogFailedCopy(item, path, result);
    }
    cachecopy::Settle(state, result == 0 ? csMade : csFailed);
    return path;
}

bool TScanItem::DeleteZipFile(TScanItem* item, int32_t* error)
{
    const auto failed = [&](int32_t code) {
        if (error) *error = code;
        return false;
    };
    const QString copy = CacheFile4Analysis(item, false, nullptr);
    const auto deleted = [&] {
        SetDeleted(item);
        if (!copy.isEmpty()) unlink(FileNameToBytes(copy).constData());
        return true;
    };
    const std::shared_ptr<TArchiveOrigin> origin = item->ArchiveEntry->Origin;
    // Without the archive as listed there is no telling it is still that file.
    if (!origin) return failed(syserr::kChangedSinceSearch);
    // The program rewrites an archive as a new file: through a link it would put a file in the
    // link's place.
    if (origin->File.Link) return failed(syserr::kAccessDenied);
    std::lock_guard<std::mutex> guard(origin->Lock);
    TCheckedFile archive;
    // An archive moved or renamed away still holds the entry: nothing was deleted.
    const int32_t found = archive.Open(origin->File);
    if (found != 0) {
        SV_LOG(QStringLiteral("Delete file failed!"), llInfoData, ToLogText(item), found);
        return failed(found);
    }
    IArchiveEntries* archives = ArchiveEntriesOf(item);
    const int32_t result = archives ? archives->DeleteEntry(GetArchivePath(item), GetPathInArchive(item)) : syserr::kNotSupported;
    if (result != 0) {
        SV_LOG(QStringLiteral("Delete file failed!"), llInfoData, ToLogText(item) + QStringLiteral(" Error=") + QString::number(result), -1);
        return failed(result);
    }
    // The archive as this deletion left it: its other entries may still go.
    struct stat st {};
    if (fstatat(archive.FolderFd(), archive.Name().constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        RecordScannedFile(origin->File, st);
    return deleted();
}

bool TScanItem::ArchiveHasEntry(const TScanItem* item)
{
    IArchiveEntries* archives = ArchiveEntriesOf(item);
    if (!archives) return false;
    // The very archive the search listed, or as this program's own deletions left it, still
    // holds the entry, unless the entry is one of those deleted or moved out.
    const uint8_t state = item->GridState ? item->GridState->FileState.load() : uint8_t(fsPresent);
    if (const std::shared_ptr<TArchiveOrigin>& origin = item->ArchiveEntry->Origin;
        origin && state != fsDeleted && state != fsMoved) {
        TScannedFile listed;
        {
            std::lock_guard<std::mutex> guard(origin->Lock);
            listed = origin->File;
        }
        if (CheckScannedFile(listed) == 0) return true;
    }
    // Another archive in its place, or this one changed: its listing must show the entry, and
    // as an entry may get other bytes of its size and time, its copy must hold the search's.
    const QString archive = GetArchivePath(item);
    if (!archives->HasEntry(archive, GetPathInArchive(item), item->Size, item->LastWriteTime)) return false;
    // Without a checksum to hold the copy to, there is no telling.
    if (!HasWholeChecksum(item)) return false;
    const QString hashFolder = GetCacheDir(QStringLiteral("ZIP")) + QLatin1Char('/') + MakeHashName(archive);
    const int32_t same = cachecopy::InScratch(hashFolder, [&](const QString& scratch) {
        const QString made = scratch + QLatin1Char('/') + *item->FileName;
        int32_t result = archives->ExtractEntry(archive, GetListedPathInArchive(item), scratch, nullptr);
        if (result == 0) result = cachecopy::CheckRegularFile(FileNameToBytes(made));
        if (result == 0 && !HoldsChecksummedBytes(item, made)) result = syserr::kContentDiffers;
        return result;
    });
    if (same != 0)
        SV_LOG(QStringLiteral("Archive entry not known to be the one found!"), llInfoData,
               ToLogText(item) + QStringLiteral(" Error=") + QString::number(same), -1);
    return same == 0;
}
