#pragma once
// Archives through the 7-Zip console program: one TZip per archive and operation lists its
// entries, extracts one entry or deletes one. The program is started with an argument list,
// every switch before "--" and the archive and entry after it, and "-spd", so no archive or
// entry name ever acts as a switch or a wildcard; an extraction runs in its folder, which the
// program's -o switch would change (foundation/LibGenSevenZip.h).
// - Captures of the program's output are files made anew (O_EXCL, 0600) in the program's own
//   temporary folder, which is 0700 and the user's; each is deleted when its operation ends.
// - Extractions run at most ZipSlotCount at once across all the user's instances: a slot is a
//   lock file held with TakeNamedLock, so a process that dies frees its slot. Waiting for one
//   looks at the caller's stop request.
// - The listing parser refuses no character: a line it cannot read is logged and skipped; "."
//   components and a leading "/" are dropped from a path, which the program is still given as
//   listed.
// - An entry is deleted only when a listing taken just before holds it alone: no other entry
//   of its path and nothing below it, for the program deletes all of them.
// A TZip is used by one thread; the slots and the runner may be shared.
#include "foundation/LibGenSevenZip.h"
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class IArchiveEntries;

namespace zip {
// Result codes of List, Delete and Extract beside the program's own exit codes.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFatal = 2;           // the program's fatal error: extraction retries
inline constexpr int32_t kDiskSpaceShort = 8;  // the cache disk has too little room
inline constexpr int32_t kFailed = 257;        // not started, no capture, or the output says no
inline constexpr int32_t kStopped = 1223;      // a stop request ended the wait for a slot
inline constexpr int32_t kNotAlone = 258;      // another entry or a folder has the entry's path
inline constexpr int32_t kNoSuchEntry = 259;   // the listing holds no entry of the path
inline constexpr int32_t kNotNamable = 260;    // listed under a path the program cannot be given ("./a", "/a", "../a")
inline constexpr int32_t kUnlisted = 261;      // the archive could not be listed
// Room the cache disk keeps free for extractions.
inline constexpr uint64_t kMinFreeBytes = 50000000;
inline constexpr int32_t kMaxSlots = 12;
// How often a wait for a slot looks again, and at the stop request.
inline constexpr int32_t kSlotPollMs = 20;
} // namespace zip

// Whether an operation reads what the program says.
enum class TZipCapture { File, None };

struct TZipEntry {
    int64_t Time = 0;  // the listed date and time as a file time, as they stand; 0 when not one
    int64_t Size = 0;  // -1 when the listing gives none
    QString Folder;    // the path inside the archive without its last component; empty at the root
    QString Name;      // the last component
    // The path as listed when the program matches it to no name it is given (a "." or ".."
    // component, a leading "/"); else empty.
    QString Listed = {};
    QString Path() const { return Folder.isEmpty() ? Name : Folder + QLatin1Char('/') + Name; }
    // The path the program knows the entry by.
    QString ListedPath() const { return Listed.isEmpty() ? Path() : Listed; }
};

// Whether an entry may become an item and have a copy made: no component of its folder or
// name is empty or "..", and none holds a NUL; its name is not "."; it was not listed under a
// path from the root ("/a"). Whatever else a name holds is kept, and reaches the program only
// as one argument.
bool IsUsableZipEntry(const TZipEntry& entry);

// The 7-Zip listing (the "l" command's output) as entries; folders go to `folders` when given.
// Returns the number of lines between the separators that could not be read, each logged and
// skipped.
int32_t ParseZipListing(QByteArrayView output, std::vector<TZipEntry>& entries, const QString& archive = QString(),
                        std::vector<QString>* folders = nullptr);

// Per entry, whether its path is its alone: no other entry has it, no listed folder has it, and
// no entry lies below it. The program's commands name entries by path and take every match, and
// everything below a folder of that name, along.
std::vector<uint8_t> ZipEntriesAlone(const std::vector<TZipEntry>& entries, const std::vector<QString>& folders);

// A deletion's result (TZip::Delete's, with what the program said) as the fault the entry shows:
// the system's own error where the program names one (a read-only folder, a full disk), else
// what went wrong.
int32_t ZipDeleteFault(int32_t result, const QByteArray& said);

// What a TZip asks of the world: runs of the program, waits between retries, the cache disk's
// room. Tests put a fake in its place.
class IZipRunner {
public:
    virtual ~IZipRunner() = default;
    virtual TSevenZipResult Run(const TSevenZipRun& run) = 0;
    virtual void Sleep(int32_t ms) = 0;
    virtual bool IsDiskSpaceShort() = 0;
};
// The real program, the real clock, statvfs of the cache folder.
IZipRunner& SystemZipRunner();
// True when the file system of the folder has less than zip::kMinFreeBytes free for the user;
// false when it cannot be asked (the extraction then fails on its own).
bool IsDiskSpaceShortAt(const QString& folder);

// min(max(1, cores - 1), zip::kMaxSlots).
int32_t ZipSlotCount(uint32_t physicalCores);

// The extraction slots: lock files "ZipExtract_<n>.lock", n from 0 to Count - 1, in a folder of
// the user's.
class TZipSlots {
public:
    TZipSlots(const QString& folder, int32_t count) : mFolder(folder), mCount(count) {}
    // Takes a free slot, waiting while all are held; the slot is held until the descriptor
    // closes. Gives no descriptor, with zip::kStopped once `stopped` says so, or with the
    // system error when a lock file cannot be had.
    TFd Take(const std::function<bool()>& stopped, int32_t& error) const;
    QString SlotPath(int32_t index) const;
    int32_t Count() const { return mCount; }

private:
    QString mFolder;
    int32_t mCount;
};

// Makes the process-wide slots in the user's runtime folder, counted from the physical cores.
// The program's start runs it once, before anything else of this unit.
void InitZipSemaphore();
// The process-wide slots; before InitZipSemaphore there are none, and an extraction fails
// without starting the program.
const TZipSlots& ZipSlots();

class TZip {
public:
    // runner and slots: the process-wide ones when null.
    explicit TZip(const QString& archivePath, IZipRunner* runner = nullptr, const TZipSlots* slots = nullptr);
    ~TZip();
    TZip(const TZip&) = delete;
    TZip& operator=(const TZip&) = delete;

    // Asked while waiting for an extraction slot.
    std::function<bool()> Stopped;

    int32_t List(TZipCapture capture);
    // Lists the archive first and deletes the entry only when the listing holds it alone
    // (zip::kNotAlone otherwise) under its path as given (zip::kNotNamable when listed with "." or
    // ".." components or a leading "/", which the program matches to no name it is given; it
    // would still rewrite the archive); the path is the entry's without "." components or "/".
    int32_t Delete(const QString& entryPath, TZipCapture capture);
    int32_t Extract(const QString& entryPath, const QString& folder, TZipCapture capture);
    // Extract again while it gives zip::kFatal, three calls at most, 200 ms and 400 ms apart.
    int32_t ExtractRetry(const QString& entryPath, const QString& folder, TZipCapture capture);
    // ExtractRetry without capture until folder/<entry's name> exists, three passes at most;
    // 0 after the third even when it does not (its reader finds out).
    int32_t ExtractToCache(const QString& entryPath, const QString& folder);
    // The entries (paths as listed) with their folders below the folder, in one run of the
    // program that reads their names from a list file; a path the list file cannot carry
    // (IsListFilePath) is left out. Judged by the exit code: which entries came out, the caller
    // sees in the folder. `progress` hears the share done, in percent, each time it grows.
    int32_t ExtractPaths(const QStringList& listedPaths, const QString& folder,
                         const std::function<void(int32_t percent)>& progress = {});
    // Whether a list file carries the path as it is: the program reads it line by line, trimmed.
    static bool IsListFilePath(const QString& path);

    int32_t GetEntryCount() const { return static_cast<int32_t>(mEntries.size()); }
    const TZipEntry& GetEntry(int32_t index) const { return mEntries[static_cast<size_t>(index)]; }
    const std::vector<TZipEntry>& Entries() const { return mEntries; }
    // The folders the last listing showed.
    const std::vector<QString>& Folders() const { return mFolders; }
    // The first entry whose folder and name are the path's, letters A to Z in either case.
    const TZipEntry* FindEntry(const QString& path) const;

    // The program's arguments for each operation, as started; an extraction into a folder is
    // started in it.
    static QStringList ListArguments(const QString& archive);
    static QStringList DeleteArguments(const QString& archive, const QString& entry);
    static QStringList ExtractArguments(const QString& archive, const QString& entry, const QString& folder);
    static QStringList ExtractListArguments(const QString& archive, const QString& listFile);

    // What the program said to the last Delete or Extract (capture as a file only), as it said
    // it; a listing is parsed where it lies and not kept.
    const QByteArray& Output() const { return mOutput; }

private:
    // Starts the program with the arguments in the folder (empty: the process's working
    // directory), capturing into a new file when asked; the exit
    // code, or zip::kFailed when it could not be started. What a program that succeeded said
    // goes to `take`, or into mOutput without one.
    // `said`, when given, hears the program while it runs, in place of a capture.
    int32_t Run(const QStringList& arguments, const QString& folder, const char* prefix, TZipCapture capture,
                const char* function, const std::function<void(QByteArrayView)>& take = {},
                const std::function<void(QByteArrayView)>& said = {});
    void Close();
    // Extract's checks around the run: the cache disk's room, a slot.
    int32_t InSlot(const QString& detail, const std::function<int32_t()>& run);

    const QString mArchivePath;
    IZipRunner& mRunner;
    const TZipSlots& mSlots;
    QString mProgram;
    QStringList mArguments;
    QByteArray mOutput;
    std::vector<TZipEntry> mEntries;
    std::vector<QString> mFolders;
};

// The scan engine's way to copy, delete and look up archive entries (scan/ArchiveEntries.h)
// through TZip, which the identification hands every search it makes; one for the program.
IArchiveEntries& ZipEntries();

// The percentages of the program's progress indicator ("-bsp1"): each shown one is erased by
// backspaces, so a count followed by "%" right after them is one, whatever names follow it.
class TZipPercent {
public:
    // The bytes as they come, in any pieces; the last percentage they completed, or -1.
    int32_t Feed(QByteArrayView bytes);

private:
    enum class TState { Other, Erased, Digits } mState = TState::Other;
    int32_t mValue = 0;
};

// The capture file's name for the nth capture of the process on that thread.
QString ZipCaptureName(uint32_t n, const char* prefix, uint32_t threadId);
