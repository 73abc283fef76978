// Checksums of items: 1 over the first 4 KiB, 2 over the rest continued from 1 (the whole
// file), 3 over a sample of the rest. A checksum is stored only when every byte it covers was
// read: a file that cannot be opened, holds fewer bytes than its size, or has another size than
// when it was identified, raises, and its item is marked failed for this run, so it never
// counts as identical to anything.
//
// XXH3 and MurmurHash3 run under the search's key (foundation/ChecksumKey.h). A CRC cannot be
// keyed, and MurmurHash3 has collisions whatever its seed, so with them two files are called
// identical only once their bytes were compared.
#include "scan/ScanItem.h"

#include "foundation/Crc3264.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "foundation/Murmurhash3.h"
#include "foundation/Xxhash.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "settings/Settings.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

constexpr uint64_t kHeadBytes = 4096;

bool Stopped(const std::atomic<uint8_t>* stop) { return stop && stop->load(std::memory_order_relaxed) != 0; }

[[noreturn]] void RaiseFileFault(int32_t line, const char* function, const char* message, const QString& path,
                                 int32_t error = -1)
{
    throw ExceptionEx(QStringLiteral("ScanCompare2CRC"), line, QString::fromLatin1(function), QString::fromLatin1(message),
                      llError, path, error);
}

// Whether the opened file is the one identification found: the same file, when its identity
// is known, last written when it was found. The write time is the entry's own, so a link's
// target is known by its identity only; a change of status alone (a mode, a new hard link)
// leaves the bytes as they were and passes. Where the file system numbers its files anew (FUSE),
// the inode number tells nothing: the device, size and write time tell it.
bool FoundFile(const TOpenedFileIdentity& opened, const TScanItem* item)
{
    // Entries of archives and objects of devices are read from copies made for the search.
    if (item->ArchiveEntry || item->WpdObject) return true;
    if (item->IdentityInode != 0 && (opened.Device != item->IdentityDevice ||
                                     (opened.InodeKept && opened.Inode != item->IdentityInode)))
        return false;
    if (item->LinkTarget || item->LastWriteTime == 0) return true;
    return uint64_t(FileTimeFromUnix(opened.ModifiedSeconds, opened.ModifiedNanoseconds)) == item->LastWriteTime;
}

// Opens the hasher over [0, end) and refuses a file that holds fewer bytes than that, whose
// size moved since it was identified (a file appended to since would be hashed over its old
// length only), or that is not the file identification found: another file put in its place,
// or bytes changed at the same size, would be read, and stored, as the one found.
void OpenWhole(TFileHash& hasher, const TScanItem* item, const QString& path, uint64_t end)
{
    hasher.Open(path, end);
    const char* fault = nullptr;
    if (hasher.MappedSize() < end)
        fault = "File shorter than its size";
    else if (uint64_t(hasher.FileSize()) != TScanItem::ContentSize(item))
        fault = "File size changed since it was identified";
    else if (!FoundFile(hasher.Identity(), item))
        fault = "File changed since it was identified";
    if (!fault) return;
    hasher.Close();
    RaiseFileFault(__LINE__, "ChecksumRange", fault, path);
}

// Continues value over [offset, end) of the opened file.
template <class Hasher>
uint64_t HashOn(Hasher& hasher, uint64_t offset, uint64_t end, int32_t percent, uint64_t value,
                const std::atomic<uint8_t>* stop)
{
    hasher.SetPercent(percent);
    hasher.EndAt(end);
    if constexpr (std::is_same_v<Hasher, TFileHashMurmur3>) {
        const TMurmur128 initial{value, 0};
        return hasher.HashRange(offset, &initial, stop).h1;
    } else {
        return hasher.HashRange(offset, value, stop);
    }
}

// Opens the file over [0, end) with the run's algorithm under the key of the item's search, and
// hands the hasher to use.
template <class Use>
void WithHasher(const TScanItem* item, const QString& path, uint64_t end, Use&& use)
{
    const TGroupPool* pool = item->Pool();
    if (!pool) RaiseFileFault(__LINE__, "ChecksumRange", "Item of no search", path);
    const TChecksumKey& key = pool->Scan().ChecksumKey();
    // Blocks of 4 KiB for every algorithm, so that a checksum continued from the head's equals
    // the checksum of the whole file.
    switch (settings::HashAlgo_F.load()) {
    case 1:
    case 2: {
        TFileHashCrc3264 hasher(kHashSampleBlock, settings::HashAlgo_F.load() == 1);
        OpenWhole(hasher, item, path, end);
        use(hasher);
        break;
    }
    case 3: {
        TFileHashMurmur3 hasher(kHashSampleBlock, key.Seed);
        OpenWhole(hasher, item, path, end);
        use(hasher);
        break;
    }
    default: {
        TFileHashXxh3 hasher(kHashSampleBlock, key.Secret.data(), key.Secret.size());
        OpenWhole(hasher, item, path, end);
        use(hasher);
        break;
    }
    }
}

// Files under /proc and /sys tell a size of 0 and still hold bytes: only a file that yields no
// byte is empty. Anything else is a file whose checksums mean nothing.
void ConfirmEmpty(const QString& path)
{
    QByteArray first;
    if (const int32_t error = ReadWholeFile(path, first, 1))
        RaiseFileFault(__LINE__, "ConfirmEmpty", "Cannot read file", path, error);
    if (!first.isEmpty()) RaiseFileFault(__LINE__, "ConfirmEmpty", "File of size 0 holds bytes", path);
}

TFd OpenForCompare(const QString& path)
{
    TFd fd;
    if (const int32_t error = OpenRegularFile(path, fd))
        RaiseFileFault(__LINE__, "CompareBytes", "Cannot open file", path, error);
    return fd;
}

// Whether two files hold the same size bytes, read side by side; false when stopped.
bool SameBytes(const QString& pathA, const QString& pathB, uint64_t size, const std::atomic<uint8_t>* stop)
{
    const TFd a = OpenForCompare(pathA);
    const TFd b = OpenForCompare(pathB);
    const TByteComparison compared = CompareBytesFrom(a.Get(), b.Get(), size, stop);
    if (compared.Error != 0)
        RaiseFileFault(__LINE__, "CompareBytes", "Cannot read file", compared.FailedFile == 0 ? pathA : pathB,
                       compared.Error);
    return compared.Same;
}

// CRC-32, CRC-64 and MurmurHash3 leave a pair to be confirmed byte for byte.
bool ChecksumsNeedConfirming()
{
    const int32_t algorithm = settings::HashAlgo_F.load();
    return algorithm >= 1 && algorithm <= 3;
}

} // namespace

void TScanItem::ChecksumRange(TScanItem* item, uint64_t& value, uint64_t offset, uint64_t length, int32_t percent,
                              const std::atomic<uint8_t>* stop)
{
    const uint64_t size = ContentSize(item);
    if (size == 0) {
        ConfirmEmpty(CacheFile4Analysis(item, true, stop));
        return;
    }
    const uint64_t end = length == 0 ? size : std::min(size, offset + length);
    if (offset >= end) return;
    WithHasher(item, CacheFile4Analysis(item, true, stop), end,
               [&](auto& hasher) { value = HashOn(hasher, offset, end, percent, value, stop); });
}

void TScanItem::ComputeChecksum(TScanItem* item, int32_t which, int32_t percent, const std::atomic<uint8_t>* stop)
{
    if (which != 1 && which != 2 && which != 3 && which != 12) return;
    if (HasChecksum(item, which)) return;
    bool did1 = false, did2 = false, did3 = false;
    uint64_t c1 = item->Checksum1, c2 = item->Checksum2, c3 = item->Checksum3;
    const bool have1 = item->HasChecksum1 != 0;
    if (which == 12 && !have1 && !item->HasChecksum2 && ContentSize(item) > kHeadBytes) {
        // Both from one open file: checksum 2 continues checksum 1.
        const uint64_t size = ContentSize(item);
        WithHasher(item, CacheFile4Analysis(item, true, stop), size, [&](auto& hasher) {
            c1 = HashOn(hasher, 0, kHeadBytes, 100, 0, stop);
            if (!Stopped(stop)) c2 = HashOn(hasher, kHeadBytes, size, 100, c1, stop);
        });
        if (Stopped(stop)) return;
        did1 = did2 = true;
    } else if (which == 1 || (which == 12 && !have1)) {
        c1 = 0;
        ChecksumRange(item, c1, 0, kHeadBytes, 100, stop);
        if (Stopped(stop)) return;
        did1 = true;
    }
    if (!did2 && (which == 2 || (which == 12 && !item->HasChecksum2))) {
        if (have1 || did1) {
            c2 = c1;
            ChecksumRange(item, c2, kHeadBytes, 0, 100, stop);
        } else {
            c2 = 0;
            ChecksumRange(item, c2, 0, 0, 100, stop);
        }
        if (Stopped(stop)) return;
        did2 = true;
    }
    if (which == 3) {
        c3 = c1;
        ChecksumRange(item, c3, kHeadBytes, 0, percent, stop);
        if (Stopped(stop)) return;
        did3 = true;
    }

    IItemRowStore* store = RowStore(item);
    std::unique_ptr<TRowBracket> bracket;
    if (store && item->RowId) bracket = std::make_unique<TRowBracket>(*store, TItemTable::TF, true);
    auto put = [&](bool did, uint64_t& field, uint64_t value, uint8_t& flag, TFileColumn column,
                   TFileColumn flagColumn) {
        if (!did) return;
        field = value;
        flag = 1;
        if (!bracket) return;
        store->WriteFileColumn(item->RowId, column, &field, 8);
        store->WriteFileColumn(item->RowId, flagColumn, &flag, 1);
    };
    put(did1, item->Checksum1, c1, item->HasChecksum1, fcChecksum1, fcHasChecksum1);
    put(did2, item->Checksum2, c2, item->HasChecksum2, fcChecksum2, fcHasChecksum2);
    put(did3, item->Checksum3, c3, item->HasChecksum3, fcChecksum3, fcHasChecksum3);
}

bool TScanItem::HasWholeChecksum(const TScanItem* item)
{
    return HasChecksum(item, 2) && !ChecksumsNeedConfirming();
}

bool TScanItem::HoldsChecksummedBytes(const TScanItem* item, const QString& path)
{
    if (!HasWholeChecksum(item)) return false;
    const uint64_t size = ContentSize(item);
    try {
        if (size == 0) {
            ConfirmEmpty(path);
            return true;
        }
        // Checksum 2 continues checksum 1 over the rest: the whole file's from 0 is the same.
        uint64_t value = 0;
        WithHasher(item, path, size, [&](auto& hasher) { value = HashOn(hasher, 0, size, 100, 0, nullptr); });
        return value == item->Checksum2;
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
        return false;
    }
}

void TScanItem::NoteRowNotStored(TScanItem* item)
{
    if (item->State == isFailed) return;
    item->State = isFailed;
    LogWrite(QLatin1String("ScanCompare2CRC"), __LINE__, "RetreiveData", QStringLiteral("No room for the file's row"),
             llError, ToLogText(item), -1);
    if (TGroupPool* pool = item->Pool()) pool->Scan().ItemsNotStored.fetch_add(1);
}

namespace {

// The item could not be read in this run: it matches nothing, and its search names it at its end
// with the system's code of the failure (-1: none).
void FailUnread(TScanItem* item, int32_t error = -1)
{
    if (item->State == isFailed) return;
    item->State = isFailed;
    if (TGroupPool* pool = item->Pool()) pool->Scan().NoteUnreadable(TScanItem::FullPath(item), error);
}

// Runs step; whatever it raises marks the item failed, runs undo and goes on as an ExceptionEx
// that names the item.
template <class Step, class Undo>
void FailItemOnRaise(TScanItem* item, Step&& step, Undo&& undo)
{
    const QString source = QStringLiteral("ScanCompare2CRC");
    const QString function = QStringLiteral("RetreiveData");
    try {
        step();
    } catch (ExceptionEx& e) {
        FailUnread(item, e.Error);
        undo();
        e.Detail += QStringLiteral("\r\n") + TScanItem::ToLogText(item);
        throw;
    } catch (const std::exception& e) {
        FailUnread(item);
        undo();
        throw ExceptionEx(source, 255, function, e, llError, TScanItem::ToLogText(item), -1);
    } catch (...) {
        FailUnread(item);
        undo();
        throw ExceptionEx(source, 261, function, QStringLiteral("Exception..."), llError, TScanItem::ToLogText(item), -1);
    }
}

// The item's text costs more than a small file's checksum: made only for a log that keeps it
// (logItem: LogKeepsLevel(llInfoData), which a caller of many files asks once).
template <class Step>
void LoggedProcessing(const TScanItem* item, bool logItem, Step&& step)
{
    if (logItem)
        LogWrite(QLatin1String("ScanCompare2CRC"), 236, "RetreiveData", QStringLiteral("Processing file"), llInfoData,
                 TScanItem::ToLogText(item), -1);
    step();
    if (logItem)
        LogWrite(QLatin1String("ScanCompare2CRC"), 270, "RetreiveData", QStringLiteral("File processed"), llInfoData,
                 TScanItem::ToLogText(item), -1);
}

} // namespace

void TScanItem::RetreiveData(TScanItem* item, int32_t which, int32_t percent, const std::atomic<uint8_t>* stop)
{
    // A failed item is not tried again in this run: a new row's start would clear its state,
    // and a file the store had no room for would be counted, and logged, once more.
    if (HasChecksum(item, which) || item->State == isFailed) return;
    IItemRowStore* store = RowStore(item);
    uint64_t locked = 0;
    const auto unlock = [&] {
        if (locked) store->UnlockFileRow(std::exchange(locked, 0));
    };
    FailItemOnRaise(
        item,
        [&] {
            if (!store)
                throw ExceptionEx(QStringLiteral("ScanCompare2CRC"), 230, QStringLiteral("RetreiveData"),
                                  QStringLiteral("No table of files"), llError, QString(), -1);
            if (item->RowId == 0 && InsertFileRow(item, true, false)) {
                locked = item->RowId;
            } else {
                if (item->RowId == 0) LocateFileRow(item);
                if (item->RowId == 0) {
                    // The store has no room for its row: the file is not compared in this search.
                    NoteRowNotStored(item);
                    return;
                }
                // Stopped while another worker holds the row: no checksum, so not identical.
                if (!store->LockFileRowOrStop(item->RowId, stop)) return;
                locked = item->RowId;
                ReadFileRow(item, true);
            }
            LoggedProcessing(item, LogKeepsLevel(llInfoData), [&] {
                if (!HasChecksum(item, which)) ComputeChecksum(item, which, percent, stop);
                unlock();
            });
        },
        unlock);
}

void TScanItem::ChecksumForNewRow(TScanItem* item, int32_t which, const std::atomic<uint8_t>* stop, bool logItem)
{
    StartNewRow(item);
    // No row yet: the values stay in the item until InsertNewRows stores them.
    FailItemOnRaise(
        item, [&] { LoggedProcessing(item, logItem, [&] { ComputeChecksum(item, which, 100, stop); }); }, [] {});
}

bool TScanItem::CompareChecksums(TScanItem* a, TScanItem* b, int32_t percent, const std::atomic<uint8_t>* stop)
{
    // Two paths of one file are not two copies; a file that failed to read matches nothing.
    if (SameIdentity(a, b)) return false;
    if (a->State == isFailed || b->State == isFailed) return false;
    const uint64_t size = ContentSize(a);
    if (size != ContentSize(b)) return false;
    auto fetch = [&](int32_t which, int32_t atPercent) {
        RetreiveData(a, which, atPercent, stop);
        RetreiveData(b, which, atPercent, stop);
        return !Stopped(stop) && HasChecksum(a, which) && HasChecksum(b, which);
    };
    // A stored checksum of an empty file says nothing about a file that only tells size 0.
    if (size == 0) {
        ConfirmEmptyItem(a, stop);
        ConfirmEmptyItem(b, stop);
    }
    if (!fetch(1, 100) || a->Checksum1 != b->Checksum1) return false;
    if (percent == 100) {
        if (size > kHeadBytes) {
            if (HasChecksum(a, 3) && HasChecksum(b, 3) && a->Checksum3 != b->Checksum3) return false;
            if (!fetch(2, 100) || a->Checksum2 != b->Checksum2) return false;
        }
        return size == 0 || !ChecksumsNeedConfirming() || ConfirmBytes(a, b, stop);
    }
    if (size < kHeadBytes + 1) return true;
    if (HasChecksum(a, 2) && HasChecksum(b, 2)) return a->Checksum2 == b->Checksum2;
    return fetch(3, percent) && a->Checksum3 == b->Checksum3;
}

void TScanItem::ConfirmEmptyItem(TScanItem* item, const std::atomic<uint8_t>* stop)
{
    try {
        ConfirmEmpty(CacheFile4Analysis(item, true, stop));
    } catch (ExceptionEx& e) {
        FailUnread(item, e.Error);
        e.Detail += QStringLiteral("\r\n") + ToLogText(item);
        throw;
    }
}

bool TScanItem::ConfirmBytes(TScanItem* a, TScanItem* b, const std::atomic<uint8_t>* stop)
{
    try {
        return SameBytes(CacheFile4Analysis(a, true, stop), CacheFile4Analysis(b, true, stop), ContentSize(a), stop) &&
               !Stopped(stop);
    } catch (ExceptionEx& e) {
        e.Detail += QStringLiteral("\r\n") + ToLogText(a) + QStringLiteral("\r\n") + ToLogText(b);
        throw;
    }
}

uint64_t TScanItem::ReadChecksum2(TScanItem* item)
{
    IItemRowStore* store = RowStore(item);
    if (!store || !HasChecksum(item, 2)) return 0;
    TRowBracket bracket(*store, TItemTable::TF, false);
    uint64_t own = 0;
    uint8_t scratch[kFileRowSize];
    for (uint64_t row : store->FindFileRowsByChecksum2(item->Checksum2)) {
        store->ReadFileRow(row, scratch);
        uint64_t storedSize;
        int16_t subHashes;
        std::memcpy(&storedSize, scratch + kFileRowColumns[fcKeySize].Offset, 8);
        std::memcpy(&subHashes, scratch + kFileRowColumns[fcSubHashCount].Offset, 2);
        if (storedSize != ContentSize(item) || subHashes == 0) continue;
        if (row != item->RowId) return row;
        own = row;
    }
    return own;
}
