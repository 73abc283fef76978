#pragma once
// What the identification threads of one search share, and where they hand the files they keep.
#include "scan/IdentifiedFile.h"
#include "scan/ScanParameters.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

class TCrashFiles;
class TThumbnail2Image;
class TFileExtType;
class TWpd;

constexpr uint64_t kUnknownSize = UINT64_MAX;

// A file as its source found it: the scan item's find record (Size is kUnknownSize when the
// source cannot tell).
using TFindRecord = TFindData;

// Where accepted files go: the search's pools. Called by one identification thread per
// sub-pool. True when an item was made; the sink may take the file's parts. May raise
// ExceptionEx, which the thread logs.
class IIdentifiedSink {
public:
    virtual ~IIdentifiedSink() = default;
    virtual bool AddItem(uint8_t mediaType, int32_t subPool, TIdentifiedFile& file) = 0;
    // A picture found and left out for its size, which the end of the search counts.
    virtual void PictureTooLarge() {}
    // A folder the walk could not open for want of permission, which the end of the search tells.
    virtual void FolderClosed(const QString& path) { (void)path; }
    // The items added since the last call may read their stored rows now, together: called by
    // the sub-pool's thread at the end of each folder and of its walk. May raise ExceptionEx.
    virtual void EndOfFolder(int32_t subPool) { (void)subPool; }
    // The same in two halves, so that another thread may read the rows while items are still
    // added: what is to be read, taken on the adding thread, and its reading, run later on one
    // thread, in the order taken, up to the end of the walk (a stop too). Empty: all was done
    // here. The reading may raise ExceptionEx.
    virtual std::function<void()> TakeEndOfFolder(int32_t subPool)
    {
        EndOfFolder(subPool);
        return {};
    }
};

// What the threads of one search share; read-only while they run.
struct TIdentificationJob {
    // What to walk and which files to keep. Filter modes: 0 off, 1 keep what lies inside the
    // closed range (or matches a mask), 255 reject it.
    TScanParameters Parameters;
    // From the criteria: the media types 0 to 3 searched for, and whether names are compared.
    std::array<bool, 4> TypeIncluded{};
    bool NameCriteria = false;
    int32_t ImageFileSizeMax = 100000000;
    IIdentifiedSink* Sink = nullptr;
    const TFileExtType* ExtTypes = nullptr; // none: every file is of media type 5
    TWpd* Devices = nullptr;                // the portable devices a device path is looked up in
    QStringList ExplicitFiles;              // the files under "Search for files"
    TCrashFiles* CrashFiles = nullptr;      // its files are left out; the search marks its own
    const TThumbnail2Image* Thumbnail2Image = nullptr; // for the search's image workers
    const std::atomic<bool>* ProcessExcludedItems = nullptr; // the main window's switch, read live
    QString AppDataDir;                                     // never walked
    QString TrashDir;                                       // the user's trash, never walked
    std::function<void()> KeepSystemAwake;                  // called from the thread
    // Register and unregister the calling thread with the table store, around its walk.
    std::function<void()> RegisterThread;
    std::function<void()> UnregisterThread;
};
