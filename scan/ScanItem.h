#pragma once
// One file under search. The fields from PathHash to FileId are, in order and width, the 96
// data bytes of the file's row in TF, so a row moves into and out of an item as one block.
// The sub-pool owns its items; groups and the grid only refer to them. While a pool runs, the
// worker that was handed an item is the only thread that fills it; the grid state belongs to
// the main thread, but for its file state and fault code, which a file job writes meanwhile.
//
// Identity: Device and Inode (outside the row) name the file the bytes come from, so that two
// paths of one file (a link beside its target, two hard links) are never taken for two copies.
#include "foundation/LibGenFsUtil.h"
#include "foundation/LibGenPath.h"
#include "scan/ForceSimilarity.h"
#include "scan/ItemRowStore.h"
#include "scan/IdentifiedFile.h"
#include "audiovideo/VideoCompare.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <vector>

class IArchiveEntries;
class IFileKinds;
class TBitmapEx;
class TJPEGImage;
class TGroopPoolDevice;
class TGroupPool;
class TGroupItems;
class TScan;
struct TSearchCriteria;
class TPoolHeap;
struct TArchiveBatch;

struct TScanItemNames {
    QString LowerName; // name with extension
    QString BaseName;  // name without extension
    QString Extension; // with its dot
};

struct TScanItemLink {
    uint64_t TargetSize = 0;
    QString TargetPath;
};

// The state of an archive entry's copy in this search: claimed by one thread at a time, which
// makes it while the others wait for its result.
enum TCacheState : uint8_t { csNotMade = 0, csMade = 1, csMaking = 2, csFailed = 255 };

struct TScanItemArchiveEntry {
    int16_t ArchivePathLength = 0;
    std::atomic<uint8_t> CacheState{csNotMade}; // TCacheState
    uint8_t ArchiveKind = 0;
    std::shared_ptr<TArchiveOrigin> Origin; // the archive as listed; null when not known
    std::shared_ptr<TArchiveBatch> Batch;   // the copies made with this one's; set before the workers start
    QString ListedPath; // the path as the archive lists it ("./a" for "a"); empty when the same
};

struct TScanItemGridState {
    TGroupItems* Group = nullptr;
    std::unique_ptr<QStringList> TextLines;
    // Paths of the same file (device and inode) that the search found beside this one; they
    // stand in no group of their own. Changed as the group is, by one thread at a time.
    std::unique_ptr<QStringList> OtherNames;
    std::shared_ptr<void> Metadata;  // the grid's media properties record
    std::shared_ptr<void> Thumbnail; // the grid's thumbnail
    int16_t IdenticalSubGroup = 0x7FFF;
    // A file job writes the fault code and then the file state while the grid paints them.
    // The whole program code (syserr::FaultCode), so that an errno's own text is never lost.
    std::atomic<int32_t> ErrorCode{0};
    // The grid's extraction threads write these while the painter reads them.
    std::atomic<uint64_t> ThumbnailRetryTick{0}; // MonotonicMs before which no fetch is tried
    std::atomic<uint8_t> ThumbnailState{0};      // TThumbState
    std::atomic<uint8_t> InfoQueued{0};
    std::atomic<uint8_t> ThumbnailAttempts{0};
    std::atomic<uint8_t> InfoClaimed{0}; // a grid thread reads the item's information now
    uint8_t ChecksumPercent = 0;
    std::atomic<uint8_t> FileState{0}; // 0 present, 1 fault, 3 deleted, 4 moved
    uint8_t Selected = 0;
    uint8_t Hidden = 0;
};

enum TItemFileState : uint8_t { fsPresent = 0, fsFault = 1, fsDeleted = 3, fsMoved = 4 };
enum TItemState : uint8_t { isNotAnalysed = 0, isAnalysed = 1, isFailed = 2 };

// Image and audio signatures: one block from the pool's heap.
struct TBlockHashes {
    uint8_t* Block = nullptr;
};

class TScanItem {
public:
    // Fills the item from the identification's record and reads its file row, unless the row
    // is to be read later (readRow false, RowReadDeferrable true).
    TScanItem(TGroopPoolDevice* device, TIdentifiedFile& file, bool readRow = true);
    ~TScanItem();
    TScanItem(const TScanItem&) = delete;
    TScanItem& operator=(const TScanItem&) = delete;

    uint64_t Size = 0;
    uint64_t LastWriteTime = 0;
    uint64_t ContentTime = 0; // what the row's key time must equal (TFindData::ContentTime)
    const QString* FileName = nullptr; // from the strings bank
    const QString* Folder = nullptr;   // from the strings bank
    std::unique_ptr<TScanItemNames> Names;
    std::unique_ptr<TScanItemLink> LinkTarget;
    uint32_t Attributes = 0;
    uint16_t Day = 0;
    TGroopPoolDevice* Device = nullptr;
    std::unique_ptr<TScanItemGridState> GridState;
    std::unique_ptr<TScanItemWpdObject> WpdObject;
    std::unique_ptr<TScanItemArchiveEntry> ArchiveEntry;
    std::unique_ptr<TMediaInfoRow> MediaInfo;
    void* Hashes = nullptr; // TBlockHashes (image, audio) or TVideoFrameHashes, by pool type

    // The row block: columns 0 to 24 of the file row.
    alignas(8) TPathHash PathHash{};
    uint64_t KeySize = 0;
    uint64_t KeyTime = 0;
    uint64_t Checksum1 = 0;
    uint64_t Checksum2 = 0;
    uint64_t Checksum3 = 0;
    uint8_t State = 0;
    uint8_t Depth = 0;
    uint8_t HasChecksum1 = 0;
    uint8_t HasChecksum2 = 0;
    uint8_t HasChecksum3 = 0;
    uint8_t InfoRead = 0;
    uint8_t HasMediaInfoRow = 0;
    uint8_t NoThumbnail = 0;
    int16_t SubHashCount = 0;
    // 1 when the picture search refused the file as beyond its size guards: stored with the
    // refusal, so later searches tell it too; cleared with the row when the file changes.
    uint8_t TooLarge = 0;
    uint8_t Orientation = 0;
    int16_t Width = 0;
    int16_t Height = 0;
    int32_t Rate = 0;
    int32_t BitRate = 0;
    uint32_t Duration = 0;
    uint32_t SoundDuration = 0;
    uint32_t Codec = 0;
    uint32_t FileId = 0;

    uint64_t RowId = 0;
    uint8_t MediaType = 0;
    uint8_t FormatCode = 0;
    uint8_t FromExplicitList = 0;
    uint64_t IdentityDevice = 0;
    uint64_t IdentityInode = 0;

    uint8_t* RowBlock() { return reinterpret_cast<uint8_t*>(&PathHash); }
    const uint8_t* RowBlock() const { return reinterpret_cast<const uint8_t*>(&PathHash); }

    // ---- construction and release ----
    static void Free(TScanItem* item);
    enum TReleaseFlags : int32_t { rfHashes = 1, rfGridState = 2, rfAll = 3 };
    static void Release(TScanItem* item, int32_t flags);
    static void InitNames(TScanItem* item, const TIdentifiedFile& file);
    // interned: the name's copy in the strings bank, when the caller has it.
    static void SetFileName(TScanItem* item, const QString& name, const QString* interned = nullptr);
    static void CreateGridState(TScanItem* item, bool usePercentage);

    // ---- signature holders ----
    static void AllocHashes(TScanItem* item);
    // False when the heap refused the block: the item then fails for this search.
    static bool AllocHashBuffer(TScanItem* item, int32_t count);
    static int32_t LoadHashes(TScanItem* item, int32_t expectedCount);
    static void SaveHashes(TScanItem* item);
    // The item's signature rows in place of those stored: rows of an analysis that broke off
    // must not join the new ones.
    static void ReplaceHashes(TScanItem* item);
    static void FreeHashes(TScanItem* item);
    static void CompactHashes(TBlockHashes* holder, TPoolHeap* heap);
    static void BuildVideoLookups(TVideoFrameHashes* holder, uint32_t maskA, uint32_t maskB, uint32_t durationMs);

    // ---- predicates and small operations ----
    static bool HasChecksum(const TScanItem* item, int32_t which);
    static bool NeedsAnalysis(const TScanItem* item);
    static bool IsLink(const TScanItem* item) { return item->LinkTarget != nullptr; }
    static bool IsHidden(const TScanItemGridState* state);
    static void MakeLink(TScanItem* item, const QString& targetPath);
    static void SetFlagInDb(TScanItem* item, uint8_t value);
    static bool UsesSystemThumbnailCache(const TScanItem* item);
    static QString GetSafeFileName(const TScanItem* item);
    // Folder, "/" and name, as the file system knows the item.
    static QString FullPath(const TScanItem* item) { return JoinPath(*item->Folder, *item->FileName); }
    // The size of the bytes compared: the target's for a link.
    static uint64_t ContentSize(const TScanItem* item) { return item->LinkTarget ? item->LinkTarget->TargetSize : item->Size; }
    // Two paths of one file: both identities known and equal.
    static bool SameIdentity(const TScanItem* a, const TScanItem* b);
    // The 128-bit hash of folder, "/" and name, letter case kept.
    static TPathHash HashPath(const QString& folder, const QString& fileName);

    // ---- rows in the table store ----
    // The item's search's store; null when the search has none (or no longer).
    static IItemRowStore* RowStore(const TScanItem* item);
    static bool InsertFileRow(TScanItem* item, bool lockForCaller, bool readIfExists);
    // Clears what a new row forgets and keys the item to its file as identified.
    static void StartNewRow(TScanItem* item);
    // Inserts the rows of items started with StartNewRow, as they stand, under one write
    // bracket. An item whose key is taken gets the stored row's id and keeps its own values;
    // one the store has no room for fails (NoteRowNotStored).
    static void InsertNewRows(const std::vector<TScanItem*>& items);
    static void LocateFileRow(TScanItem* item);
    static void ReadFileRow(TScanItem* item, bool wait);
    // ReadFileRow(item, true) of each item, the lookups made together.
    static void ReadFileRows(const std::vector<TScanItem*>& items);
    // Whether the constructor may leave the row to ReadFileRows: not when it works on the row.
    static bool RowReadDeferrable(const TGroupPool* pool);
    static bool EraseRowFilesAndDependencies(TScanItem* item);
    static void WriteRow(TScanItem* item);
    static void RecopyItem(TScanItem* item, uint64_t sourceRowId);
    static QString ToLogText(const TScanItem* item);
    // The columns' values from the item into its row, in the order given, under the caller's
    // write bracket of TF.
    static void WriteColumns(IItemRowStore& store, const TScanItem* item, std::initializer_list<TFileColumn> columns);
    // The signature rows of a file id, through the store (which a load the hashes already
    // hold, or a save of none, leaves unreached).
    static int32_t LoadImageSubHashes(IItemRowStore* store, TBlockHashes* hashes, TPoolHeap* heap, uint32_t fileId,
                                      int32_t n);
    static void SaveImageSubHashes(IItemRowStore* store, const TBlockHashes* hashes, uint32_t fileId);
    static int32_t LoadVideoHashes(IItemRowStore* store, TVideoFrameHashes* hashes, uint32_t fileId, int32_t n);
    static void SaveVideoHashes(IItemRowStore* store, const TVideoFrameHashes* hashes, uint32_t fileId);
    static int32_t LoadAudioSubHashes(IItemRowStore* store, TBlockHashes* hashes, TPoolHeap* heap, uint32_t fileId);
    static void SaveAudioSubHashes(IItemRowStore* store, const TBlockHashes* hashes, uint32_t fileId);
    static void EraseDependentRows(TScanItem* item);
    static bool ReadMediaInfoRow(IItemRowStore& store, TMediaInfoRow& record, uint32_t fileId);
    static void WriteMediaInfoRow(TScanItem* item, const TMediaInfoRow& record);
    static void LoadMediaInfo(TScanItem* item);

    // ---- checksums ----
    static void ChecksumRange(TScanItem* item, uint64_t& value, uint64_t offset, uint64_t length, int32_t percent,
                              const std::atomic<uint8_t>* stop);
    static void ComputeChecksum(TScanItem* item, int32_t which, int32_t percent, const std::atomic<uint8_t>* stop);
    // Whether the item has a checksum of its whole file whose equality the search takes for
    // identical bytes (not a CRC or MurmurHash3, which it confirms byte for byte).
    static bool HasWholeChecksum(const TScanItem* item);
    // Whether the file holds the bytes the item's checksum of the whole file was made of, hashed
    // again as its search hashed them. False without HasWholeChecksum, or when the file cannot
    // be read whole.
    static bool HoldsChecksummedBytes(const TScanItem* item, const QString& path);
    static void RetreiveData(TScanItem* item, int32_t which, int32_t percent, const std::atomic<uint8_t>* stop);
    // For an item without a row: starts its row and computes checksum 1, or 12 (1 and 2 from
    // one open file), into the item only, for InsertNewRows. Marks the item failed and raises
    // as RetreiveData does. logItem: whether the log keeps each file's processing (llInfoData).
    static void ChecksumForNewRow(TScanItem* item, int32_t which, const std::atomic<uint8_t>* stop, bool logItem);
    // A file that tells size 0 and yields a byte fails (isFailed) and raises ExceptionEx.
    static void ConfirmEmptyItem(TScanItem* item, const std::atomic<uint8_t>* stop);
    // Whether the two files' bytes are the same (false when stopped); raises on a read fault.
    static bool ConfirmBytes(TScanItem* a, TScanItem* b, const std::atomic<uint8_t>* stop);
    // The item's row could not be stored: it fails for this search, counted by its scan.
    static void NoteRowNotStored(TScanItem* item);
    static bool CompareChecksums(TScanItem* a, TScanItem* b, int32_t percent, const std::atomic<uint8_t>* stop);
    static uint64_t ReadChecksum2(TScanItem* item);

    // ---- local files ----
    // The local path of the item: the file itself, for an archive entry its copy
    // Cache/ZIP/<MakeHashName of the archive>/<path inside the archive>, for a device object its
    // copy Cache/WPD/<MakeHashName of its folder>/<name>; made when copy is set and not made
    // yet in this search. A copy already there serves when its size and time are the item's.
    // Empty for one whose copy would lie outside its hashed folder. A device copy that fails
    // marks the item failed and raises ExceptionEx; one whose device is not there is not made.
    static QString CacheFile4Analysis(TScanItem* item, bool copy, const std::atomic<uint8_t>* stop);
    // An archive entry's archive (the leading ArchivePathLength characters of its folder), and
    // its path inside it.
    static QString GetArchivePath(const TScanItem* item);
    static QString GetPathInArchive(const TScanItem* item);
    // The path the archive program knows the entry by: as listed, "." components and all.
    static QString GetListedPathInArchive(const TScanItem* item);
    // 16 upper-case hexadecimal digits of the first half of XXH3-128 of the text's UTF-16 units,
    // the second half's 16 after them when both is set.
    static QString MakeHashName(const QString& text, bool both = false);
    // The program's own thumbnail of an item: THUMB/Image|Video|Audio/<2 hex>/<32 hex>.jpg,
    // named by the path hash, so a file keeps it across searches for as long as its path does.
    static QString GetThumbnailKey(const TScanItem* item);
    static QString GetThumbnailPath(const TScanItem* item, const QString& key);
    static QString GetThumbnailFile(const TScanItem* item);
    // Writes the item's thumbnail as a JPEG of quality 80, reduced to fit maxWidth x maxHeight
    // (no reduction when maxWidth is 0) and then turned by angle. 0 done, 1 no bitmap given;
    // a file that cannot be written shows when the thumbnail is next looked for.
    static int32_t SaveThumbnail(TScanItem* item, TBitmapEx* bitmap, int32_t angle, int32_t maxWidth,
                                 int32_t maxHeight);
    // The same into a thumbnail file named beforehand: for a thread that must not read the item.
    static int32_t SaveThumbnailTo(const QString& path, const QString& logText, TBitmapEx* bitmap, int32_t angle,
                                   int32_t maxWidth, int32_t maxHeight);
    // The same from a decoded JPEG picture: one of at most 512 x 512 (any size when maxWidth
    // is 0) and not turned is written as it is, at quality 80; any other goes through
    // SaveThumbnail. 0 done, 1 no picture given.
    static int32_t SaveThumbnailJpeg(TScanItem* item, const TJPEGImage* image, int32_t angle, int32_t maxWidth,
                                     int32_t maxHeight);
    static QString GetLocalPath(TScanItem* item);
    static void SetAnalysed(TScanItem* item, uint8_t state);
    static bool Delete(TScanItem* item);
    // Deletes an archive entry from its archive when the archive is still the file the search
    // listed (else false with kChangedSinceSearch in error); an archive gone counts as deleted.
    // Sets the item deleted and removes its copy; false, with the code in error, otherwise.
    static bool DeleteZipFile(TScanItem* item, int32_t* error = nullptr);
    // Whether the entry is still in its archive: the very file the search listed, or one whose
    // listing shows the entry and whose copy of it holds the bytes the search read.
    static bool ArchiveHasEntry(const TScanItem* item);
    // The archive side of the item's search; null without one (nothing can be asked).
    static IArchiveEntries* ArchiveEntriesOf(const TScanItem* item);
    // Deletes a device object through its search's devices while it has the size and time the
    // search found (else kChangedSinceSearch). Sets the item deleted and removes its copy; else
    // marks it faulty (kNotReady when its device is not among the search's) and gives the code.
    static bool DeleteFromDevice(TScanItem* item, int32_t* error = nullptr);
    // Whether the device object is still there; false when its device is not among the search's.
    // Raises ExceptionEx when the device or the object cannot be opened.
    static bool DeviceHasObject(const TScanItem* item);
    // Copies the item's file into the folder (a taken name gets a numbered one); for a move, not
    // into a network folder where the copy cannot be proven the file written (kMoveIntoSharedFolder).
    static int32_t CopyTo(TScanItem* item, const QString& targetFolder, bool overwrite, QString* newPath,
                          fsutil::TCopyFor purpose = fsutil::TCopyFor::Copy);
    static bool FileExists(TScanItem* item);
    // In a system folder of the system's table: Linux files carry no system bit.
    static bool IsPotentialSystemFile(const TScanItem* item);
    static void SetDeleted(TScanItem* item);
    static void SetMoved(TScanItem* item);

    // ---- comparisons ----
    static bool CompareProperties(const TScanItem* a, const TScanItem* b);
    static bool CompareMetadata(const TScanItem* a, const TScanItem* b);
    static bool CompareImageProperties(const TScanItem* a, const TScanItem* b);
    static bool CompareVideoProperties(const TScanItem* a, const TScanItem* b);
    static bool CompareMediaProperties(const TScanItem* a, const TScanItem* b);
    static bool OrientationMatches(int32_t oa, int32_t ob, int32_t entry);
    static int32_t GetAspectClass(const TScanItem* item);
    static bool SameKey(const TScanItem* a, const TScanItem* b);
    static int32_t CompareKey(const TScanItem* a, const TScanItem* b);
    static bool IsSameFile(TScanItem* a, TScanItem* b, int32_t percentage);
    static int64_t CompareForSort(const TScanItem* a, const TScanItem* b);
    static int32_t GetImageQuality(const TScanItem* item);
    static bool CompareImageHashes(const TScanItem* a, const TScanItem* b, int32_t t1, int32_t d1, int32_t t2,
                                   int32_t d2, int32_t x, bool rotations, bool negative);
    static bool CompareAudioHashes(const TScanItem* a, const TScanItem* b, int32_t maxDistance, int32_t allowance);
    static int32_t GetSimilarityScore(const TScanItem* a, const TScanItem* b, int32_t* histogram, int32_t* difference,
                                      int32_t* dct);

    // What the item reaches through its sub-pool.
    TGroupPool* Pool() const;
    // The run's extension table its search was given, which says how its file is read; null
    // without one (every file then is of unknown kind).
    static const IFileKinds* FileKinds(const TScanItem* item);
    int32_t PoolMediaType() const;
    const TSearchCriteria& Criteria() const;
};

// The data columns of the file row: offset in the row block and width.
struct TFileRowColumn {
    uint32_t Offset;
    uint32_t Width;
};
extern const TFileRowColumn kFileRowColumns[fcFileColumnCount];

// The extension of a name with its dot; none when the only dot leads the name.
QString FileExtension(const QString& name);
// Compares texts with the letters A to Z taken without case, as the program's key texts are.
int32_t CompareText(const QString& a, const QString& b);
// The cheap checks an image pair passes before its signatures are compared: the size ratio,
// the difference hash against the level's bound, and the search's property, metadata and
// picture criteria. a is the item being placed, b a candidate that shares a bucket key with it.
bool IsPairCandidate(const TScanItem* a, const TScanItem* b, float minSizeRatio, int32_t d1);
// The width/height ratios of the proportion classes.
extern const float AspectRatioTable[25];
