// The item's rows: its file row (TF) and the signature and media-information rows that hang
// off its file id. Brackets nest in one order only: TF, then TISH, TVSH or TASH, then TM.
#include "scan/ScanItem.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibClass.h"
#include "foundation/LibGenFile.h"
#include "foundation/Logs.h"
#include "metadata/MediaInfo.h"
#include "scan/GroupPool.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// A search whose tables went (the run ends under it) fails the item, never the process.
IItemRowStore& Store(IItemRowStore* store)
{
    if (!store)
        throw ExceptionEx(QStringLiteral("ScanItem"), __LINE__, QStringLiteral("Store"),
                          QStringLiteral("No table of files"), llError, QString(), -1);
    return *store;
}

IItemRowStore& Store(const TScanItem* item) { return Store(TScanItem::RowStore(item)); }

// Checksum1 up to the file id (exclusive): what a fresh or refreshed row forgets.
void ClearAnalysis(TScanItem* item, bool withFileId)
{
    // Clears by address, from Checksum1 up to FileId, and so depends on the order in which the
    // item declares its fields. A field placed between the two is forgotten along with the rest
    // and must be plain data that may be zeroed.
    auto* from = reinterpret_cast<uint8_t*>(&item->Checksum1);
    auto* to = reinterpret_cast<uint8_t*>(&item->FileId) + (withFileId ? sizeof(item->FileId) : 0);
    std::memset(from, 0, size_t(to - from));
}

uint32_t FileIdOfRow(const uint8_t* data)
{
    uint32_t id;
    std::memcpy(&id, data + kFileRowColumns[fcFileId].Offset, sizeof id);
    return id;
}

QString Hex64(uint64_t value) { return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0')).toUpper(); }

uint64_t Half(const TPathHash& key, int at)
{
    // Half 0 is the first eight bytes of the key. Printed names put half 1 in front of half 0.
    uint64_t half;
    std::memcpy(&half, key.data() + 8 * at, 8);
    return half;
}

bool StoredKeyMatchesFile(const TScanItem* item)
{
    // KeySize and KeyTime are what the file had when its row was stored. If either differs from
    // the file now, the stored analysis belongs to older content.
    return item->KeySize == TScanItem::ContentSize(item) && item->KeyTime == item->ContentTime;
}

QString Truncated(const QString& text) { return text.left(49); }

// The row as it is stored: a read that failed in this run is not the file's for the next one,
// which reads the file afresh.
struct TStoredRow {
    explicit TStoredRow(const TScanItem* item)
    {
        std::memcpy(Data, item->RowBlock(), kFileRowSize);
        // Only the copy is changed; the item itself stays failed for the rest of this run.
        if (item->State == isFailed) Data[kFileRowColumns[fcState].Offset] = isNotAnalysed;
    }
    uint8_t Data[kFileRowSize];
};

TItemTable SignatureTable(int32_t mediaType)
{
    return mediaType == 1 ? TItemTable::TISH : mediaType == 2 ? TItemTable::TVSH : TItemTable::TASH;
}

} // namespace

void TScanItem::StartNewRow(TScanItem* item)
{
    // The key is taken from the file as it is now, so a row stored from this item passes
    // StoredKeyMatchesFile until the file changes.
    ClearAnalysis(item, true);
    item->KeySize = ContentSize(item);
    item->KeyTime = item->ContentTime;
}

bool TScanItem::InsertFileRow(TScanItem* item, bool lockForCaller, bool readIfExists)
{
    IItemRowStore& store = Store(item);
    StartNewRow(item);
    uint64_t row;
    {
        TRowBracket bracket(store, TItemTable::TF, true);
        row = store.InsertFileRow(TStoredRow(item).Data, lockForCaller);
        if (row) {
            uint8_t stored[kFileRowSize];
            // The store assigns the file id on insertion, so the row is read back for it. The
            // signature and media rows are filed under that id.
            store.ReadFileRow(row, stored);
            item->FileId = FileIdOfRow(stored);
        }
    }
    item->RowId = row;
    if (row) return true;
    // The insertion gave no row, so RowId is 0 and ReadFileRow looks the row up by its path key
    // and checks it against the file. The call stands after the bracket's end because it opens its
    // own.
    if (readIfExists) ReadFileRow(item, true);
    return false;
}

void TScanItem::InsertNewRows(const std::vector<TScanItem*>& items)
{
    if (items.empty()) return;
    // The first item's store serves the whole list, so the items must all belong to one search.
    IItemRowStore& store = Store(items.front());
    std::vector<TScanItem*> taken;
    {
        TRowBracket bracket(store, TItemTable::TF, true);
        uint8_t stored[kFileRowSize];
        for (TScanItem* item : items) {
            const uint64_t row = store.InsertFileRow(TStoredRow(item).Data, false);
            if (row == 0) {
                taken.push_back(item);
                continue;
            }
            store.ReadFileRow(row, stored);
            item->FileId = FileIdOfRow(stored);
            item->RowId = row;
        }
    }
    if (taken.empty()) return;
    // Another search stored the file meanwhile: its row is left to it, the values read here stay
    // with the item.
    {
        TRowBracket bracket(store, TItemTable::TF, false);
        // Only the row id is taken over; the row's content is not read into the item. A row that
        // has vanished again since the insertion gives 0 and is noted below.
        for (TScanItem* item : taken) item->RowId = store.FindFileRow(item->PathHash);
    }
    for (TScanItem* item : taken)
        if (item->RowId == 0) NoteRowNotStored(item);
}

void TScanItem::LocateFileRow(TScanItem* item)
{
    IItemRowStore& store = Store(item);
    TRowBracket bracket(store, TItemTable::TF, false);
    // RowId becomes 0 when the file has no row. The row is neither read nor checked, and a later
    // ReadFileRow that finds RowId set will not check its key either.
    item->RowId = store.FindFileRow(item->PathHash);
}

void TScanItem::ReadFileRow(TScanItem* item, bool wait)
{
    IItemRowStore& store = Store(item);
    // A row found by its key is checked against the file once it could be read, even when
    // it was held at the first look.
    bool check = false;
    // A held row is looked at up to six times, with pauses of 100, 200, 300, 400 and 500 ms, 1.5
    // seconds together. If it is still held then, the function returns with RowId set but without
    // the row's content. The pauses lie outside the bracket, so the holder can get on with its
    // work.
    for (int tries = 0;;) {
        bool held;
        {
            TRowBracket bracket(store, TItemTable::TF, false);
            if (item->RowId == 0) {
                const uint64_t row = store.FindFileRow(item->PathHash);
                if (row == 0) return;
                item->RowId = row;
                check = true;
            }
            held = store.IsFileRowHeldByOther(item->RowId);
            if (!held) store.ReadFileRow(item->RowId, item->RowBlock());
        }
        if (check && !held) {
            check = false;
            // The check runs after the read bracket is closed, since erasing needs a write bracket
            // on the same table.
            if (!StoredKeyMatchesFile(item)) EraseRowFilesAndDependencies(item);
        }
        if (!held || !wait) return;
        ++tries;
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * tries));
        if (tries >= 5) wait = false;
    }
}

bool TScanItem::EraseRowFilesAndDependencies(TScanItem* item)
{
    IItemRowStore& store = Store(item);
    TRowBracket bracket(store, TItemTable::TF, true);
    // The row is looked up and read again under the write bracket, because it may have gone or
    // been refreshed since the caller saw it. If it matches the file by now, the item simply
    // adopts it.
    const uint64_t row = store.FindFileRow(item->PathHash);
    if (row == 0) {
        item->RowId = 0;
        return true;
    }
    store.ReadFileRow(row, item->RowBlock());
    if (StoredKeyMatchesFile(item)) {
        item->RowId = row;
    } else {
        LogWrite(QLatin1String("ScanItem"), 637, "EraseRowFilesAndDependencies", QStringLiteral("Obsoleted row erased."), llInfoData,
                 ToLogText(item), -1);
        // This must follow the read above, which supplies the file id whose rows are deleted. The
        // file row itself is not removed: its analysis is cleared, its file id kept, and it is
        // written back with the file's present key.
        EraseDependentRows(item);
        ClearAnalysis(item, false);
        item->KeySize = ContentSize(item);
        item->KeyTime = item->ContentTime;
        store.WriteFileRow(row, TStoredRow(item).Data);
    }
    return item->RowId == 0;
}

void TScanItem::WriteRow(TScanItem* item)
{
    IItemRowStore& store = Store(item);
    TRowBracket bracket(store, TItemTable::TF, true);
    // The whole row is replaced, so RowId must already name the item's row.
    store.WriteFileRow(item->RowId, TStoredRow(item).Data);
}

void TScanItem::WriteColumns(IItemRowStore& store, const TScanItem* item, std::initializer_list<TFileColumn> columns)
{
    // No bracket is opened here; the caller has to hold the one on the file table around the call.
    // The item's row block has the same layout as the stored row, so one offset serves both.
    for (const TFileColumn column : columns)
        store.WriteFileColumn(item->RowId, column, item->RowBlock() + kFileRowColumns[column].Offset,
                              kFileRowColumns[column].Width);
}

void TScanItem::RecopyItem(TScanItem* item, uint64_t sourceRowId)
{
    IItemRowStore& store = Store(item);
    // Reading the source row overwrites the item's whole row block. What belongs to this file
    // rather than to its content is saved here and put back before the row is written.
    const TPathHash key = item->PathHash;
    const uint32_t fileId = item->FileId;
    const uint64_t keyTime = item->KeyTime;
    const uint8_t state = item->State;
    const bool hadMediaRow = item->HasMediaInfoRow != 0;
    uint32_t sourceId;
    bool sourceHasMediaRow;
    TPathHash sourceKey;
    {
        TRowBracket bracket(store, TItemTable::TF, false);
        store.ReadFileRow(sourceRowId, item->RowBlock());
        // For a moment the item carries the source's identity. Its file id, media flag and path
        // key are picked up now, because they are needed below to find the source's signature
        // rows, media row and thumbnail.
        sourceId = item->FileId;
        sourceHasMediaRow = item->HasMediaInfoRow != 0;
        sourceKey = item->PathHash;
    }
    item->PathHash = key;
    item->FileId = fileId;
    item->KeyTime = keyTime;
    item->State = state;
    WriteRow(item);

    TGroupPool* pool = item->Pool();
    // The signatures are loaded under the source's file id and saved under this item's, so each
    // file ends up with rows of its own and either can be erased without harming the other.
    AllocHashes(item);
    switch (item->PoolMediaType()) {
    case 1:
        LoadImageSubHashes(&store, static_cast<TBlockHashes*>(item->Hashes), pool->Heap.get(), sourceId, 9);
        SaveImageSubHashes(&store, static_cast<TBlockHashes*>(item->Hashes), fileId);
        break;
    case 3:
        LoadAudioSubHashes(&store, static_cast<TBlockHashes*>(item->Hashes), pool->Heap.get(), sourceId);
        SaveAudioSubHashes(&store, static_cast<TBlockHashes*>(item->Hashes), fileId);
        break;
    case 2: {
        LoadVideoHashes(&store, static_cast<TVideoFrameHashes*>(item->Hashes), sourceId, item->SubHashCount);
        SaveVideoHashes(&store, static_cast<TVideoFrameHashes*>(item->Hashes), fileId);
        // The video is not decoded again, so its thumbnail is the source's.
        const QString from = GetThumbnailPath(item, Hex64(Half(sourceKey, 1)) + Hex64(Half(sourceKey, 0)));
        const QString to = GetThumbnailFile(item);
        // A missing thumbnail is only logged: the row and the signatures copied before remain
        // valid without it.
        if (const int32_t error = CopyFileForceDirs(from, to); error != 0)
            LogWrite(QLatin1String("ScanItem"), 809, "RecopyItem", QStringLiteral("Video thumbnail copy failed."),
                     llWarning, from + QStringLiteral("=>") + to, error);
        break;
    }
    default: break;
    }

    // The source's media row is taken only when this file had none and nothing has been loaded
    // into the item yet, so information already present is not replaced.
    if (!hadMediaRow && sourceHasMediaRow && !item->MediaInfo) {
        auto record = std::make_unique<TMediaInfoRow>();
        if (ReadMediaInfoRow(store, *record, sourceId)) {
            record->FileId = fileId;
            item->HasMediaInfoRow = 0; // the source's flag: this file id has no row yet
            WriteMediaInfoRow(item, *record);
            item->MediaInfo = std::move(record);
        }
    }
}

QString TScanItem::ToLogText(const TScanItem* item)
{
    return QStringLiteral("[Filename=\"") + TScanItem::FullPath(item) +
           QStringLiteral("\" Hash=0x") + Hex64(Half(item->PathHash, 1)) + Hex64(Half(item->PathHash, 0)) +
           QStringLiteral(" Size=") + QString::number(item->Size) + QLatin1Char(']');
}

// ---- signature rows ----

namespace {

// A signature block of count words read from the file id's run of rows: the word is column
// `column` of each row. Fewer rows than count: logged, no block kept, -1.
int32_t LoadSignatureBlock(IItemRowStore* rowStore, TBlockHashes* hashes, TPoolHeap* heap, TItemTable table,
                           uint32_t fileId, int32_t count, uint32_t wordBytes, size_t column, int32_t line,
                           const char* kind)
{
    IItemRowStore& store = Store(rowStore);
    // An image signature is 9 words of 8 bytes, 72 bytes in all, and an audio signature 24 words
    // of 4 bytes, 96 in all. The block comes from the pool's heap and goes back to it when rows
    // are missing.
    auto* block = static_cast<uint8_t*>(heap->Alloc(size_t(count) * wordBytes));
    // A refused block: no signature, which the caller takes like too few rows.
    if (!block) return -1;
    std::vector<TDependentRow> rows;
    {
        TRowBracket bracket(store, table, false);
        rows = store.ReadDependentRows(table, fileId, count);
    }
    if (int32_t(rows.size()) < count) {
        LogWrite(QLatin1String("ScanItem"), line, "LoadSubHash", QStringLiteral("Too few %1 SubHash in database").arg(QLatin1String(kind)),
                 llError, QStringLiteral("uiFK=%1 Found=%2 Expected=%3").arg(fileId).arg(rows.size()).arg(count), -1);
        heap->Free(block);
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t word = rows[size_t(i)].at(column);
        std::memcpy(block + size_t(i) * wordBytes, &word, wordBytes); // little-endian: the low bytes
    }
    // The block is attached only after every word has been copied, so a holder with a block from
    // here never has a partial signature.
    hashes->Block = block;
    return count;
}

// The rows of a signature block, one word each at `column`, inserted together.
void SaveSignatureBlock(IItemRowStore* rowStore, const TBlockHashes* hashes, TItemTable table, uint32_t fileId,
                        int32_t count, uint32_t wordBytes, size_t column)
{
    if (!hashes || !hashes->Block) return;
    std::vector<TDependentRow> rows;
    for (int32_t i = 0; i < count; ++i) {
        uint64_t word = 0;
        std::memcpy(&word, hashes->Block + size_t(i) * wordBytes, wordBytes);
        // Columns in front of the word are stored as zero: an image row is {0, word}, an audio row
        // just {word}. The column has to be the one the loader reads.
        TDependentRow row(column + 1, 0);
        row[column] = word;
        rows.push_back(std::move(row));
    }
    IItemRowStore& store = Store(rowStore);
    TRowBracket bracket(store, table, true);
    store.InsertDependentRows(table, fileId, rows);
}

} // namespace

int32_t TScanItem::LoadImageSubHashes(IItemRowStore* store, TBlockHashes* hashes, TPoolHeap* heap, uint32_t fileId,
                                      int32_t n)
{
    // A return of 0 means that nothing was read because a block is already there or none was asked
    // for; it is not a failure, which is -1.
    if (hashes->Block || n <= 0) return 0;
    return LoadSignatureBlock(store, hashes, heap, TItemTable::TISH, fileId, n, 8, 1, 3326, "image");
}

void TScanItem::SaveImageSubHashes(IItemRowStore* store, const TBlockHashes* hashes, uint32_t fileId)
{
    // Always takes nine words from the block, so a block loaded with a smaller count must not be
    // passed here.
    SaveSignatureBlock(store, hashes, TItemTable::TISH, fileId, 9, 8, 1);
}

int32_t TScanItem::LoadAudioSubHashes(IItemRowStore* store, TBlockHashes* hashes, TPoolHeap* heap, uint32_t fileId)
{
    if (hashes->Block) return 0;
    return LoadSignatureBlock(store, hashes, heap, TItemTable::TASH, fileId, 24, 4, 0, 3690, "audio");
}

void TScanItem::SaveAudioSubHashes(IItemRowStore* store, const TBlockHashes* hashes, uint32_t fileId)
{
    SaveSignatureBlock(store, hashes, TItemTable::TASH, fileId, 24, 4, 0);
}

int32_t TScanItem::LoadVideoHashes(IItemRowStore* rowStore, TVideoFrameHashes* hashes, uint32_t fileId, int32_t n)
{
    // Frames already present are kept and 0 is returned, so a second call does not read the table
    // again.
    if (!hashes->Frames[0].empty() || !hashes->Frames[1].empty()) return 0;
    IItemRowStore& store = Store(rowStore);
    std::vector<TDependentRow> rows;
    {
        TRowBracket bracket(store, TItemTable::TVSH, false);
        rows = store.ReadDependentRows(TItemTable::TVSH, fileId, n);
    }
    // Columns after the file id: reserved, reserved, window, frame time, frame signature.
    for (const TDependentRow& row : rows) {
        const int window = row.at(2) == 0 ? 0 : 1;
        // Frames are keyed by their time within a window, so a repeated time keeps the last
        // signature read. The returned count can therefore be lower than the number of rows, and
        // unlike the block loader this one accepts fewer rows than n.
        hashes->Frames[window][uint32_t(row.at(3))] = uint32_t(row.at(4));
    }
    return int32_t(hashes->Frames[0].size() + hashes->Frames[1].size());
}

void TScanItem::SaveVideoHashes(IItemRowStore* rowStore, const TVideoFrameHashes* hashes, uint32_t fileId)
{
    if (!hashes || (hashes->Frames[0].empty() && hashes->Frames[1].empty())) return;
    std::vector<TDependentRow> rows;
    // The column order must be the one LoadVideoHashes reads: two zeros, the window, the time, the
    // signature.
    for (int window = 0; window < 2; ++window)
        for (const auto& [time, signature] : hashes->Frames[window]) rows.push_back({0, 0, uint64_t(window), time, signature});
    IItemRowStore& store = Store(rowStore);
    TRowBracket bracket(store, TItemTable::TVSH, true);
    store.InsertDependentRows(TItemTable::TVSH, fileId, rows);
}

void TScanItem::ReplaceHashes(TScanItem* item)
{
    const int32_t type = item->PoolMediaType();
    if (type < 1 || type > 3) return;
    {
        IItemRowStore& store = Store(item);
        const TItemTable table = SignatureTable(type);
        TRowBracket bracket(store, table, true);
        // The old rows go first, because saving only adds rows and a loader that reads a fixed
        // count could pick up the old ones. The bracket ends before SaveHashes starts.
        store.DeleteDependentRows(table, item->FileId);
    }
    SaveHashes(item);
}

void TScanItem::EraseDependentRows(TScanItem* item)
{
    IItemRowStore& store = Store(item);
    const int32_t type = item->PoolMediaType();
    if (type >= 1 && type <= 3) {
        const TItemTable table = SignatureTable(type);
        // This bracket ends with its block, before the one on the media table opens. The media row
        // is deleted for all pool types, including those without a signature table.
        TRowBracket bracket(store, table, true);
        store.DeleteDependentRows(table, item->FileId);
    }
    TRowBracket bracket(store, TItemTable::TM, true);
    store.DeleteMediaInfoRow(item->FileId);
}

// ---- media information ----

bool TScanItem::ReadMediaInfoRow(IItemRowStore& store, TMediaInfoRow& record, uint32_t fileId)
{
    TRowBracket bracket(store, TItemTable::TM, false);
    return store.ReadMediaInfoRow(fileId, record);
}

void TScanItem::WriteMediaInfoRow(TScanItem* item, const TMediaInfoRow& record)
{
    IItemRowStore& store = Store(item);
    // A copy is shortened, so the caller's record keeps its full texts. Within this run a title of
    // 60 characters stays whole, while one read back from the store has 49.
    TMediaInfoRow row = record;
    for (QString* text : {&row.CameraModel, &row.CameraSerial, &row.Title, &row.Album, &row.Artist})
        *text = Truncated(*text);
    store.InsertMediaInfoRow(row);
    // The flag in the file row is set after the media row went in, so it does not announce a row
    // that is still to come. Only this one column is written, and an item without a file row is
    // left unflagged.
    if (item->HasMediaInfoRow == 0 && item->RowId != 0) {
        item->HasMediaInfoRow = 1;
        TRowBracket bracket(store, TItemTable::TF, true);
        store.WriteFileColumn(item->RowId, fcHasMediaInfoRow, &item->HasMediaInfoRow, 1);
    }
}

void TScanItem::LoadMediaInfo(TScanItem* item)
{
    if (item->MediaInfo) return;
    // The record is attached before anything is read, so an item whose extension the pool does not
    // handle, or whose reading throws, has an empty record and is not tried again.
    item->MediaInfo = std::make_unique<TMediaInfoRow>();
    TMediaInfoRow& record = *item->MediaInfo;
    TGroupPool* pool = item->Pool();
    if (!pool || !pool->HasExtension(FileExtension(*item->FileName))) return; // the record keeps its absent values
    // A stored row spares opening the file, and for an object on a device possibly its copy as
    // well.
    if (ReadMediaInfoRow(Store(item), record, item->FileId)) return;

    static constexpr uint32_t kFlags[4] = {0, 0x708, 0x4020700, 0x2C000};
    const TMediaInfo properties(CacheFile4Analysis(item, true, nullptr),
                                item->MediaType < 4 ? kFlags[item->MediaType] : 0, true, FileKinds(item));
    // The file id has to be in the record before it is written, as it is the key under which the
    // next search finds the row.
    record.FileId = item->FileId;
    record.CaptureTime = int32_t(FileTimeToUnix(properties.DateTime));
    record.Latitude = properties.Latitude;
    record.Longitude = properties.Longitude;
    record.Altitude = properties.Altitude;
    record.CameraModel = properties.CameraModel;
    record.CameraSerial = properties.CameraSerial;
    record.Title = properties.Title;
    record.Album = properties.Album;
    record.Artist = properties.Artist;
    // The row is stored even if the file yielded nothing, so the next search finds it above and
    // does not open the file again.
    WriteMediaInfoRow(item, record);
}

void TScanItem::ReadFileRows(const std::vector<TScanItem*>& items)
{
    if (items.empty()) return;
    IItemRowStore& store = Store(items.front());
    // The rows are found and read under one read bracket; a row held by another thread, and a
    // stored key that no longer matches its file, are taken one by one afterwards, as
    // ReadFileRow takes them.
    std::vector<TScanItem*> found;
    std::vector<TScanItem*> held;
    found.reserve(items.size());
    // Both counters are declared outside the try block, so the handler can tell which items were
    // finished.
    size_t foundDone = 0;
    size_t heldDone = 0;
    try {
        {
            TRowBracket bracket(store, TItemTable::TF, false);
            for (TScanItem* item : items) {
                // An item that already knows its row goes to ReadFileRow like the held ones; for
                // it no key check takes place there.
                if (item->RowId != 0) {
                    held.push_back(item);
                    continue;
                }
                const uint64_t row = store.FindFileRow(item->PathHash);
                // A file without a row is left untouched with RowId 0, which marks it as unknown
                // to the store.
                if (row == 0) continue;
                if (store.IsFileRowHeldByOther(row)) {
                    held.push_back(item);
                    continue;
                }
                item->RowId = row;
                store.ReadFileRow(row, item->RowBlock());
                found.push_back(item);
            }
        }
        // The counter moves on only after the check has returned, so the item whose check threw
        // still counts as unchecked and is forgotten with those after it: if the third of five
        // throws, foundDone is 2 and items 2 to 4 are reset.
        for (; foundDone < found.size(); ++foundDone)
            if (!StoredKeyMatchesFile(found[foundDone])) EraseRowFilesAndDependencies(found[foundDone]);
        for (; heldDone < held.size(); ++heldDone) ReadFileRow(held[heldDone], true);
    } catch (...) {
        // A row read but not checked against its file must not be used: those items go on as
        // files the store does not know.
        const auto forget = [](TScanItem* item) {
            // The path hash lies inside the row block, so it is saved across the clearing; without
            // it the item could no longer be matched to a row.
            const TPathHash key = item->PathHash;
            std::memset(item->RowBlock(), 0, kFileRowSize);
            item->PathHash = key;
            item->RowId = 0;
        };
        for (size_t i = foundDone; i < found.size(); ++i) forget(found[i]);
        for (size_t i = heldDone; i < held.size(); ++i) forget(held[i]);
        throw;
    }
}
