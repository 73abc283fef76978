/*
 * Turns a found file into a scan item and looks after what hangs on it: names, path hash, database
 * row, signatures and grid state. An item reaches its pool through its device, and the pool
 * supplies the media type, criteria, heap and row store; without a pool these accessors give 0, an
 * empty criteria object or null. The constructor fills the names first and then reads the row,
 * unless that may wait. Signature holders follow the pool's media type from allocation through
 * loading and saving to release, so that type must not change while an item has them. SetDeleted
 * and SetMoved only mark the grid state, which IsHidden then reads.
 */
#include "scan/ScanItem.h"

#include "audiovideo/AVcodec.h"
#include "foundation/LibGenDate.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenFsUtil.h"
#include "foundation/LibGenPath.h"
#include "foundation/Stringsbank.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/Folders.h"
#include "platform/SysError.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "settings/Settings.h"

#include <xxhash.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// The column offsets below count from PathHash. A field added, dropped or resized between PathHash
// and FileId changes the length and stops the build; swapping two fields of equal size does not,
// so their order needs care.
static_assert(offsetof(TScanItem, FileId) + sizeof(uint32_t) - offsetof(TScanItem, PathHash) == kFileRowSize,
              "the row block must be the file row's 96 data bytes");

// Offset and size both come from the member itself, so a column follows its field when the type
// changes. A list shorter than fcFileColumnCount would still compile, with zeroed entries at the
// end.
#define SV_COLUMN(field) {uint32_t(offsetof(TScanItem, field) - offsetof(TScanItem, PathHash)), uint32_t(sizeof(TScanItem::field))}
const TFileRowColumn kFileRowColumns[fcFileColumnCount] = {
    SV_COLUMN(PathHash),      SV_COLUMN(KeySize),      SV_COLUMN(KeyTime),         SV_COLUMN(Checksum1),
    SV_COLUMN(Checksum2),     SV_COLUMN(Checksum3),    SV_COLUMN(State),           SV_COLUMN(Depth),
    SV_COLUMN(HasChecksum1),  SV_COLUMN(HasChecksum2), SV_COLUMN(HasChecksum3),    SV_COLUMN(InfoRead),
    SV_COLUMN(HasMediaInfoRow), SV_COLUMN(NoThumbnail), SV_COLUMN(SubHashCount),   SV_COLUMN(TooLarge),
    SV_COLUMN(Orientation),   SV_COLUMN(Width),        SV_COLUMN(Height),          SV_COLUMN(Rate),
    SV_COLUMN(BitRate),       SV_COLUMN(Duration),     SV_COLUMN(SoundDuration),   SV_COLUMN(Codec),
    SV_COLUMN(FileId),
};
#undef SV_COLUMN

namespace {

// Image signatures are 8 bytes a sub-hash, audio signatures 24 words.
constexpr size_t kAudioHashBytes = 96;

} // namespace

QString FileExtension(const QString& name)
{
    // The extension keeps its dot, and a dot in first place does not start one: "a.tar.gz" gives
    // ".gz", ".profile" gives nothing.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

// ---- construction and release ----

bool TScanItem::RowReadDeferrable(const TGroupPool* pool)
{
    // The row is needed at once only when the pool's extension list is filled and
    // bModeMediaAsModeFileX is set. An item without a pool can wait.
    return !(pool && pool->ExtList && pool->ExtList->has_value() && pool->Criteria().bModeMediaAsModeFileX);
}

TScanItem::TScanItem(TGroopPoolDevice* device, TIdentifiedFile& file, bool readRow) : Device(device)
{
    // Moved, not copied: the identified file gives up its device object here.
    WpdObject = std::move(file.WpdObject);
    if (file.ArchivePathLength != 0) {
        ArchiveEntry = std::make_unique<TScanItemArchiveEntry>();
        ArchiveEntry->ArchivePathLength = file.ArchivePathLength;
        ArchiveEntry->ArchiveKind = static_cast<uint8_t>(file.ArchiveKind & 0xFF);
        ArchiveEntry->Origin = file.ArchiveOrigin;
        ArchiveEntry->ListedPath = file.ArchiveListedPath;
    }
    MediaType = file.MediaType;
    FormatCode = file.FormatCode;
    FromExplicitList = file.FromExplicitList ? 1 : 0;
    // Needs Device, set in the initializer list, because the choice of date asks the pool. It also
    // sets PathHash, so it comes before the row is read.
    InitNames(this, file);

    if (!RowStore(this)) return;
    TGroupPool* pool = Pool();
    if (!readRow && RowReadDeferrable(pool)) return;
    ReadFileRow(this, true);
    if (!RowReadDeferrable(pool)) {
        // RowId 0 means the item has no row yet, so one is inserted before the media information
        // is loaded. If the insert reports failure, the row is read once more.
        if (RowId == 0 && !InsertFileRow(this, false, false)) ReadFileRow(this, true);
        LoadMediaInfo(this);
    }
}

TScanItem::~TScanItem() { Release(this, rfAll); }

void TScanItem::Free(TScanItem* item)
{
    // Unlike Release alone, this also drops the link target and the names, yet the item object
    // itself stays.
    Release(item, rfAll);
    item->LinkTarget.reset();
    item->Names.reset();
}

void TScanItem::Release(TScanItem* item, int32_t flags)
{
    // The flags govern only hashes and grid state; the device object, archive entry and media
    // information go in every case. Freeing hashes asks the pool for its media type and heap, so
    // device and pool must still exist, also when the destructor calls this.
    if (flags & rfHashes) FreeHashes(item);
    if (flags & rfGridState) item->GridState.reset();
    item->WpdObject.reset();
    item->ArchiveEntry.reset();
    item->MediaInfo.reset();
}

void TScanItem::InitNames(TScanItem* item, const TIdentifiedFile& file)
{
    // Must come before SetFileName, which fills the lower-case names only when this holder exists.
    if (file.NameCriteria) item->Names = std::make_unique<TScanItemNames>();
    SetFileName(item, file.FindData.FileName, file.InternedName);
    // The item keeps a pointer to a shared string, so a folder with many files is stored once.
    item->Folder = file.InternedFolder ? file.InternedFolder : StringsBank.Add(file.Folder);
    item->Attributes = file.FindData.Attributes;
    item->Size = file.FindData.Size;
    if (item->Attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        item->LinkTarget = std::make_unique<TScanItemLink>();
        // A link has two sizes: Size is that of the directory entry, TargetSize that of the file
        // it leads to.
        item->LinkTarget->TargetSize = file.Size;
        item->LinkTarget->TargetPath = file.LinkTarget;
    }
    item->LastWriteTime = file.FindData.LastWriteTime;
    item->ContentTime = file.FindData.ContentTime != 0 ? file.FindData.ContentTime : file.FindData.LastWriteTime;
    item->IdentityDevice = file.FindData.Device;
    item->IdentityInode = file.FindData.Inode;

    FILETIME dated = file.FindData.LastWriteTime;
    if (TGroupPool* pool = item->Pool()) {
        // Type 0 takes the creation time and 1 the last access; other values, and items without a
        // pool, keep the last write time.
        const int32_t kind = pool->Parameters().ItemDateType;
        if (kind == 0) dated = file.FindData.CreationTime;
        else if (kind == 1) dated = file.FindData.LastAccessTime;
    }
    FileTimeToDateStr(dated, nullptr, &item->Day, 0);
    item->PathHash = HashPath(file.Folder, file.FindData.FileName);
}

TPathHash TScanItem::HashPath(const QString& folder, const QString& fileName)
{
    // Case is kept: "A.jpg" and "a.jpg" are two files here, and must never share a row.
    // The path is put together on the stack when it fits: every item is hashed.
    const qsizetype length = folder.size() + 1 + fileName.size();
    XXH128_hash_t hash;
    // Exactly 1024 units still fit, as no terminator is written. Both branches hash the same
    // UTF-16 units, so the key does not depend on the branch: folder "/a" and name "b" make 4
    // units, 8 bytes.
    if (length <= 1024) {
        char16_t path[1024];
        std::memcpy(path, folder.utf16(), size_t(folder.size()) * sizeof(char16_t));
        path[folder.size()] = u'/';
        std::memcpy(path + folder.size() + 1, fileName.utf16(), size_t(fileName.size()) * sizeof(char16_t));
        hash = XXH3_128bits(path, size_t(length) * sizeof(char16_t));
    } else {
        const QString path = folder + QLatin1Char('/') + fileName;
        hash = XXH3_128bits(path.utf16(), size_t(path.size()) * sizeof(char16_t));
    }
    TPathHash key;
    // The low half fills the first 8 bytes and the high half the rest, in the machine's byte
    // order. PathHash is a column of the file row, so another layout would no longer match stored
    // keys.
    std::memcpy(key.data(), &hash.low64, 8);
    std::memcpy(key.data() + 8, &hash.high64, 8);
    return key;
}

void TScanItem::SetFileName(TScanItem* item, const QString& name, const QString* interned)
{
    // With an interned string given, FileName comes from it while the names below come from name,
    // so both must hold the same text.
    item->FileName = interned ? interned : StringsBank.Add(name);
    if (!item->Names) return;
    const QString lower = name.toLower();
    // "Photo.JPG" gives "photo.jpg", extension ".jpg" and base name "photo". Cutting by the
    // extension's length also works when there is none.
    item->Names->LowerName = lower;
    item->Names->Extension = FileExtension(lower);
    item->Names->BaseName = lower.left(lower.size() - item->Names->Extension.size());
}

void TScanItem::CreateGridState(TScanItem* item, bool usePercentage)
{
    item->GridState = std::make_unique<TScanItemGridState>();
    int32_t percent = 100;
    const TGroupPool* pool = item->Pool();
    if (usePercentage && pool) {
        // The 32-bit settings are widened with their sign, as the size is compared unsigned.
        const uint64_t threshold1 = uint64_t(int64_t(pool->SizeThreshold1));
        const uint64_t threshold2 = uint64_t(int64_t(pool->SizeThreshold2));
        // With thresholds 1000 and 5000, a size of 999 gets 100, sizes from 1000 to 4999 get
        // Coverage1, and 5000 or more get Coverage2. A threshold of -1 widens to the largest
        // 64-bit value, so practically every size lies below it.
        if (item->Size < threshold2) percent = item->Size < threshold1 ? 100 : pool->Coverage1;
        else percent = pool->Coverage2;
        if (percent != 100) {
            const QString& list = pool->CoverageExtList;
            // Only the item's extension is lowered, so the list has to be in lower case. A leading
            // '-' exempts listed extensions from the reduced percentage, a '+' applies it to
            // listed ones alone, and a list with neither sign gives 100.
            const bool listed = list.contains(FileExtension(*item->FileName).toLower());
            if (list.startsWith(QLatin1Char('-'))) {
                if (listed) percent = 100;
            } else if (list.startsWith(QLatin1Char('+'))) {
                if (!listed) percent = 100;
            } else {
                percent = 100;
            }
        }
    }
    item->GridState->ChecksumPercent = static_cast<uint8_t>(percent);
}

// ---- signature holders ----

void TScanItem::AllocHashes(TScanItem* item)
{
    // Loading, saving and freeing cast Hashes by the same media type that picks the holder here.
    // For types other than 1, 2 and 3 it stays null.
    if (item->Hashes) return;
    switch (item->PoolMediaType()) {
    case 1:
    case 3: item->Hashes = new TBlockHashes(); break;
    case 2: item->Hashes = new TVideoFrameHashes(); break;
    default: break;
    }
}

bool TScanItem::AllocHashBuffer(TScanItem* item, int32_t count)
{
    const int32_t type = item->PoolMediaType();
    if (type != 1 && type != 3) return true;
    Q_ASSERT(item->Hashes);
    auto* holder = static_cast<TBlockHashes*>(item->Hashes);
    // An existing block is kept whatever count asks for; it is not resized.
    if (holder->Block) return true;
    // Three image sub-hashes take 24 bytes and a negative count is treated as 0. Audio ignores
    // count.
    const size_t bytes = type == 1 ? size_t(count > 0 ? count : 0) * 8 : kAudioHashBytes;
    holder->Block = static_cast<uint8_t*>(item->Pool()->Heap->Alloc(bytes));
    if (holder->Block) return true;
    // Marks the failure in memory only, since SetAnalysed does not write isFailed to the row.
    SetAnalysed(item, isFailed);
    return false;
}

int32_t TScanItem::LoadHashes(TScanItem* item, int32_t expectedCount)
{
    // The holder has to exist before the loaders get it. The cases below can use pool without a
    // check, because a media type other than 0 comes only from a pool.
    AllocHashes(item);
    TGroupPool* pool = item->Pool();
    switch (item->PoolMediaType()) {
    case 1:
        return LoadImageSubHashes(RowStore(item), static_cast<TBlockHashes*>(item->Hashes), pool->Heap.get(),
                                  item->FileId, expectedCount);
    case 2:
        return LoadVideoHashes(RowStore(item), static_cast<TVideoFrameHashes*>(item->Hashes), item->FileId,
                               item->SubHashCount);
    case 3:
        return LoadAudioSubHashes(RowStore(item), static_cast<TBlockHashes*>(item->Hashes), pool->Heap.get(),
                                  item->FileId);
    default: return 0;
    }
}

void TScanItem::SaveHashes(TScanItem* item)
{
    if (!item->Hashes) return;
    switch (item->PoolMediaType()) {
    case 1: SaveImageSubHashes(RowStore(item), static_cast<TBlockHashes*>(item->Hashes), item->FileId); break;
    case 2: SaveVideoHashes(RowStore(item), static_cast<TVideoFrameHashes*>(item->Hashes), item->FileId); break;
    case 3: SaveAudioSubHashes(RowStore(item), static_cast<TBlockHashes*>(item->Hashes), item->FileId); break;
    default: break;
    }
}

void TScanItem::FreeHashes(TScanItem* item)
{
    // Has to match the choice made in AllocHashes, as the pointer is cast back before deletion.
    // The block belongs to the pool's heap, so it goes back there before the holder that points to
    // it is deleted.
    if (!item->Hashes) return;
    if (item->PoolMediaType() == 2) {
        delete static_cast<TVideoFrameHashes*>(item->Hashes);
    } else {
        auto* holder = static_cast<TBlockHashes*>(item->Hashes);
        TGroupPool* pool = item->Pool();
        if (holder->Block && pool && pool->Heap) pool->Heap->Free(holder->Block);
        delete holder;
    }
    item->Hashes = nullptr;
}

void TScanItem::CompactHashes(TBlockHashes* holder, TPoolHeap* heap)
{
    if (!holder->Block) return;
    // The new block is allocated before the old one is freed, so a failure loses nothing. The old
    // block must hold at least 32 bytes: four image sub-hashes, or the first third of an audio
    // signature.
    auto* block = static_cast<uint8_t*>(heap->Alloc(32));
    if (!block) return; // the larger block stays: it holds the same first words
    std::memcpy(block, holder->Block, 32);
    heap->Free(holder->Block);
    holder->Block = block;
}

void TScanItem::BuildVideoLookups(TVideoFrameHashes* holder, uint32_t maskA, uint32_t maskB, uint32_t durationMs)
{
    for (int window = 0; window < 2; ++window) {
        // Each table is built once. Later calls with other masks, or after frames were added, keep
        // the first result.
        if (holder->Lookup[window]) continue;
        auto map = std::make_unique<std::map<uint32_t, int64_t>>();
        for (const auto& [time, signature] : holder->Frames[window]) {
            auto [at, inserted] = map->emplace(signature & maskA, int64_t(time));
            // Two frames with the same masked signature cannot tell a time, so the key is marked
            // and dropped afterwards. With mask 0xFF00, 0x12AB and 0x12CD share key 0x1200 and
            // both go. Erasing it at once would let a third such frame in again as if it were
            // unique.
            if (!inserted) at->second = -1;
        }
        std::erase_if(*map, [](const auto& entry) { return entry.second == -1; });
        holder->Lookup[window] = std::move(map);
    }
    if (!holder->LookupSet) {
        holder->LookupSet = std::make_unique<std::set<uint32_t>>();
        // Unlike the two maps, this set joins both windows and keeps signatures that occur more
        // than once.
        for (const auto& frames : holder->Frames)
            for (const auto& [time, signature] : frames) holder->LookupSet->insert(signature & maskB);
    }
    if (!holder->Plan) {
        holder->Plan = std::make_unique<TSamplingPlan>();
        TAVcodec::GetSamplingPlan(*holder->Plan, int32_t(durationMs));
    }
}

// ---- predicates ----

bool TScanItem::HasChecksum(const TScanItem* item, int32_t which)
{
    // Without a row the flags do not count, even if they are set. Selector 12 asks for checksums 1
    // and 2 together.
    if (item->RowId == 0) return false;
    switch (which) {
    case 1: return item->HasChecksum1 != 0;
    case 2: return item->HasChecksum2 != 0;
    case 3: return item->HasChecksum3 != 0;
    case 12: return item->HasChecksum1 != 0 && item->HasChecksum2 != 0;
    default: return false;
    }
}

bool TScanItem::NeedsAnalysis(const TScanItem* item)
{
    if (item->RowId == 0 || item->State == isNotAnalysed) return true;
    // In a pool of media type 0 an analysed item still reports true. Other states, isFailed among
    // them, report false, so a failed item is not taken up again through this test.
    if (item->State == isAnalysed) return item->PoolMediaType() == 0;
    return false;
}

bool TScanItem::IsHidden(const TScanItemGridState* state)
{
    if (state->Hidden) return true;
    // The switch is read on each call, so turning it on or off affects deleted and moved items at
    // once, without touching their grid states.
    return (state->FileState == fsDeleted || state->FileState == fsMoved) && state->Group &&
           state->Group->AutoHideOnDel();
}

void TScanItem::MakeLink(TScanItem* item, const QString& targetPath)
{
    item->Attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    // Group sums taken after this count the item as 0 bytes, while the target's size is kept apart
    // in LinkTarget. No link is made on disk here.
    item->Size = 0;
    if (!item->LinkTarget) item->LinkTarget = std::make_unique<TScanItemLink>();
    item->LinkTarget->TargetPath = targetPath;
    item->LinkTarget->TargetSize = uint64_t(GetFileAttributesAndSize(targetPath));
}

void TScanItem::SetFlagInDb(TScanItem* item, uint8_t value)
{
    IItemRowStore* store = RowStore(item);
    // A fresh row starts cleared, so the flag is set once the row exists.
    if (store && item->RowId == 0) InsertFileRow(item, false, true);
    // Set in memory even when there is no store or the insert gave no row, so the flag still holds
    // for this run.
    item->NoThumbnail = value;
    if (!store || item->RowId == 0) return;
    TRowBracket bracket(*store, TItemTable::TF, true);
    store->WriteFileColumn(item->RowId, fcNoThumbnail, &item->NoThumbnail, 1);
}

bool TScanItem::UsesSystemThumbnailCache(const TScanItem* item)
{
    int32_t setting;
    // Goes by the item's own media type, not the pool's. Setting 3 uses the cache for every
    // device, 2 only for slow ones, and other values not at all.
    switch (item->MediaType) {
    case 1: setting = settings::ThumbCachePhoto_F.load(); break;
    case 2: setting = settings::ThumbCacheVideo_F.load(); break;
    case 3: setting = settings::ThumbCacheAudio_F.load(); break;
    default: return false;
    }
    if (setting == 3) return true;
    return setting == 2 && item->Device && item->Device->SlowDevice;
}

QString TScanItem::GetSafeFileName(const TScanItem* item)
{
    // Works on a copy, because the interned name may be shared with other items.
    QString name = *item->FileName;
    ReplaceInvalidFileNameChars(name, QLatin1Char('%'));
    return name;
}

bool TScanItem::SameIdentity(const TScanItem* a, const TScanItem* b)
{
    // Inode numbers are unique only within one device, so both must agree. Without the test for 0,
    // two items of unknown identity on one device would pass as the same file.
    return a->IdentityInode != 0 && a->IdentityInode == b->IdentityInode && a->IdentityDevice == b->IdentityDevice;
}

TGroupPool* TScanItem::Pool() const { return Device ? Device->Pool : nullptr; }

IItemRowStore* TScanItem::RowStore(const TScanItem* item)
{
    const TGroupPool* pool = item->Pool();
    return pool ? pool->Scan().RowStore() : nullptr;
}

const IFileKinds* TScanItem::FileKinds(const TScanItem* item)
{
    const TGroupPool* pool = item->Pool();
    return pool ? pool->Scan().FileKinds() : nullptr;
}

int32_t TScanItem::PoolMediaType() const
{
    const TGroupPool* pool = Pool();
    return pool ? pool->MediaType : 0;
}

const TSearchCriteria& TScanItem::Criteria() const
{
    // One shared empty object, so the returned reference stays valid for items without a pool.
    static const TSearchCriteria none;
    const TGroupPool* pool = Pool();
    return pool ? pool->Criteria() : none;
}

// ---- local files ----


QString TScanItem::GetLocalPath(TScanItem* item)
{
    // A link answers with the path of its target, so the caller works on the file behind it.
    if (item->LinkTarget) return item->LinkTarget->TargetPath;
    return CacheFile4Analysis(item, false, nullptr);
}

bool TScanItem::Delete(TScanItem* item)
{
    // The device object is tested first, so an item that has both goes to the device routine. The
    // local branch unlinks the file for good, without a trash folder. The grid state is not
    // updated here; SetDeleted does that.
    if (item->WpdObject) return DeleteFromDevice(item);
    if (item->ArchiveEntry) return DeleteZipFile(item);
    const QByteArray path = FileNameToBytes(CacheFile4Analysis(item, false, nullptr));
    return ::unlink(path.constData()) == 0;
}

int32_t TScanItem::CopyTo(TScanItem* item, const QString& targetFolder, bool overwrite, QString* newPath,
                          fsutil::TCopyFor purpose)
{
    const QString source = CacheFile4Analysis(item, true, nullptr);
    QString target = targetFolder + QLatin1Char('/') + GetSafeFileName(item);
    bool madeFolder = false;
    int32_t code = syserr::kSuccess;
    // Tries again after each obstacle that can be cleared on the target side. The same errors on
    // the source side, such as a source that has vanished, end the loop with their code.
    for (;;) {
        bool targetSide = false;
        const int err = fsutil::CopyRegularFile(FileNameToBytes(source), FileNameToBytes(target), overwrite, &targetSide,
                                                fsutil::TDurability::EachFile, nullptr, purpose);
        if (err == ENOENT && targetSide) {
            // The folder's own failure says why: a read-only mount, a folder without write access.
            code = madeFolder ? syserr::FromErrno(err) : MakeFolders(ExtractDirPart(target));
            if (code != 0) break;
            madeFolder = true;
            continue;
        }
        if (err == EEXIST && targetSide) {
            // The copy itself reports the clash, so a name taken by another program just before is
            // met by another round with a new name.
            target = targetFolder + QLatin1Char('/') + MakeUniqueFileName(target);
            continue;
        }
        code = err == 0 ? syserr::kSuccess : syserr::FromErrno(err);
        break;
    }
    // Set on failure too, so the caller has to check the code before using the path.
    if (newPath) *newPath = target;
    return code;
}

bool TScanItem::IsPotentialSystemFile(const TScanItem* item)
{
    return item->Folder && IsSystemFolder(*item->Folder);
}

bool TScanItem::FileExists(TScanItem* item)
{
    if (item->WpdObject) return DeviceHasObject(item);
    if (item->ArchiveEntry) return ArchiveHasEntry(item);
    struct stat st;
    // stat follows symbolic links, so a link whose target is gone counts as missing.
    return ::stat(FileNameToBytes(CacheFile4Analysis(item, false, nullptr)).constData(), &st) == 0;
}

void TScanItem::SetDeleted(TScanItem* item)
{
    // An item that never joined a group has no grid state, and the deletion is then not recorded.
    // The item stays in its group's list, where IsNormal no longer counts it.
    if (item->GridState) item->GridState->FileState = fsDeleted;
}

void TScanItem::SetMoved(TScanItem* item)
{
    if (item->GridState) item->GridState->FileState = fsMoved;
}

void TScanItem::SetAnalysed(TScanItem* item, uint8_t state)
{
    // A failure stays in memory; the stored row keeps the state it had.
    if (state == isFailed) {
        item->State = state;
        return;
    }
    IItemRowStore* store = RowStore(item);
    if (store && item->RowId == 0) InsertFileRow(item, false, true);
    // Compares with the former state to save a needless write, which is why item->State changes
    // only at the end. Without a store the state is still set in memory.
    if (store && item->RowId != 0 && item->State != state) {
        TRowBracket bracket(*store, TItemTable::TF, true);
        store->WriteFileColumn(item->RowId, fcState, &state, 1);
    }
    item->State = state;
}
