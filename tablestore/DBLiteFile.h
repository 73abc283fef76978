#pragma once
// TDBLiteFile: one table file reached only through shared memory mappings. It holds the open
// file, a header view (the first 608 bytes) while the table is created or open, and for every
// registered thread one current row view of kMapViewSize bytes, which moves as that thread's
// work asks. The views a thread left stay mapped, up to kParkedViews of them, so that work
// that hops between rows all over the file (a search looking up one file row per file) maps
// each view once rather than at every row. A row's address is valid while its view is the
// thread's current one; the file's extension or closing drops every view.
//
// Guarantees:
// - the process that has the file open holds an exclusive flock on it: a second process (or a
//   second object over the same file) is refused with the sharing-violation code (32) and
//   touches nothing;
// - every byte of the mapping is allocated on disk before it is mapped, so a full disk is an
//   ExceptionEx with its code (112), never a bus error on a later write, and a growth that
//   fails leaves the table as it was;
// - no mapping reaches dblite::kMaxFileSize: offsets never wrap.
//
// Locking: none of its own; it runs under its table's lock. ThreadViews changes only under
// the exclusive lock (registration, growth); under the shared lock each thread looks its own
// record up and changes only that record. Failures of the system are raised as ExceptionEx
// (source "DBLite", the operation as function); the table object catches them.
#include "tablestore/DBLiteFormat.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

// The row view of one registered thread.
struct TDBLiteMapping {
    int32_t ViewID = 0;   // the view that pMap shows, or the last one asked for
    int64_t BeginView = 0; // file offset of the view's first byte
    uint32_t SizeView = 0; // the length asked for; 0 for a full last view mapped to the end
    uint8_t* pMap = nullptr;
    uint32_t MappedLength = 0; // what munmap needs back
    // File offsets of the pages this mapping has made writable ahead of the rows written.
    uint64_t ReadyFrom = 0;
    uint64_t ReadyTo = 0;
};

// Enough for a file row table of a few million files to stay mapped whole in each thread that
// hops over it: dropping a view costs a TLB shootdown on every core, and rows of one folder
// lie all over the table. Bounded so that threads x tables stay well below vm.max_map_count.
constexpr size_t kParkedViews = 512;

struct TDBLiteParked : TDBLiteMapping {
    uint64_t LeftAt = 0; // when the thread last left it, to drop the least recently left
};

struct TDBLiteView : TDBLiteMapping {
    // Views mapped before, by view number; each still mapped.
    std::unordered_map<int32_t, TDBLiteParked> Parked;
    uint64_t Leaves = 0;
};

class TDBLiteFile {
public:
    TDBLiteFile(const QString& filePath, int32_t firstRowOffset);
    // Drops every view and closes the file without cutting it; never raises.
    ~TDBLiteFile();
    TDBLiteFile(const TDBLiteFile&) = delete;
    TDBLiteFile& operator=(const TDBLiteFile&) = delete;

    // folder + "/" + name + ".dbl", joined as given.
    static QString GetFileName(const QString& folder, const QString& name);
    // Where the compaction of the table at tablePath writes the new file; only the holder of
    // the table's flock uses it.
    static QString CompactFileName(const QString& tablePath) { return tablePath + QStringLiteral(".compact"); }
    // True when no file remains at the table's path; a failed deletion is logged.
    static bool DeleteObject(const QString& folder, const QString& name);

    // Creates (or empties) the file at `size` bytes and maps the header view only.
    void CreateTable(uint64_t size);
    // Opens the file mapped at `size` bytes (0: its own size; more: the file grows), registers
    // the calling thread and computes the view geometry. A compacted file that a crash left
    // beside the table goes once the table is ours.
    void OpenTable(uint64_t size);
    // Unmaps every view, cuts the file to `size` unless it is -1, and closes it. Registrations stay.
    void CloseTable(int64_t size);
    // Grows an open table to `size` bytes: the new space is allocated first, so a refusal (full
    // disk, past the format's limit) raises and leaves the mapping, views and size untouched.
    // On success every view is unmapped and is mapped anew by its thread's next MapView.
    void ExtendTable(uint64_t size);

    // Makes `fd` (open, flocked, `size` bytes allocated) the table's file in place of the one
    // it has, which is closed; every view is dropped and the header view mapped anew. From its
    // first statement on the object owns `fd`, whatever it raises.
    void ReplaceFile(int fd, uint64_t size);

    void MapAll();
    void UnmapAll();
    // Makes the calling thread's view (or `record`) show view n; returns at once when it does
    // already. A view beyond the table's last row gets a link row at its first row position.
    TDBLiteView* MapView(int32_t n, TDBLiteView* record = nullptr);
    void UnmapView(void* address, uint32_t length);
    // Makes the pages from rowId's on (32 KiB, within its view) writable in the calling thread's
    // view in one system call, ahead of the rows about to be written there: each page's first
    // write would otherwise trap once per thread that maps the view.
    void PrepareWrite(uint64_t rowId, uint32_t length);
    // The row after `row` (in the calling thread's view), crossing into the next view when
    // asked; null after the table's last row and at the end of the last view.
    uint8_t* NextRow(uint8_t* row, bool crossViews);

    // The calling thread's record (threadId 0) or that thread's; an existing one is kept.
    TDBLiteView* RegisterThread(uint32_t threadId = 0);
    // 0 done; 1 when the thread is not registered or its view cannot be unmapped.
    int32_t UnregisterThread(uint32_t threadId = 0);
    void ClearViews();
    QString GetViewsText() const;

    // Row access for the calling thread: the address of a RowID (mapping its view), and the
    // RowID of an address in its current view.
    uint8_t* GetRowPtr(uint64_t rowId);
    uint64_t GetRowID(const uint8_t* row) const;
    dblite::TDBRowHeader* GetRowHeader(uint64_t rowId) { return reinterpret_cast<dblite::TDBRowHeader*>(GetRowPtr(rowId)); }

    bool IsOpen() const { return hFile >= 0; }
    size_t ThreadCount() const { return ThreadViews.size(); }

    int32_t MapViewSize = 0;
    int32_t LastMapViewSize = 0;
    int32_t ViewCount = 0;
    std::atomic<int32_t> MapViewCount{0}; // attempts since construction, for diagnostics
    const QString FilePath;
    int hFile = -1;
    bool hMapFile = false; // the file is sized and allocated for MapSize
    uint64_t MapSize = 0;
    uint8_t* pMapH = nullptr;
    const int32_t FirstRowOffset;
    std::map<uint32_t, std::unique_ptr<TDBLiteView>> ThreadViews;
    dblite::TDBLiteHeader* pHeader = nullptr;

private:
    TDBLiteView& OwnRecord(const char* function) const;
    // withCode: the failure carries the system's code (creation) or none (MapAll).
    void MapHeaderView(const char* function, const QString& message, bool withCode);
    // Allocates the file's first `size` bytes on disk, refusing sizes past the format's limit.
    void Allocate(uint64_t size, const char* function, const QString& message, const QString& detail);
    void PrepareViewBeyondRows(TDBLiteView& record);
    // Unmaps the record's parked views; false when one could not be unmapped.
    bool DropParked(TDBLiteView& record);
};

uint32_t DBLiteCurrentThreadId();
