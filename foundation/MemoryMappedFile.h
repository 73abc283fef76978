#pragma once
// Access to a file through one memory-mapped view at a time. A view starts on a multiple of
// a fixed 64 KiB granule, whatever the page size, because view sizes are part of file
// formats; a range that lies inside the current view costs no system call, and no range past
// the mapped size (the file size or a smaller limit) is ever mapped.
//
// Another program may shrink a file under a view, and a failing disk may not deliver a page:
// touching such bytes raises a bus error. View bytes are therefore only touched inside
// Access(), which turns that fault into an ExceptionEx for this file alone; touching them
// any other way can stop the process.
//
// An object belongs to one thread at a time and has no lock.
#include <QString>

#include <cstdint>
#include <type_traits>

constexpr uint32_t kAllocationGranularity = 65536;

// A range handed back by Map: null data and length 0 when the range starts at or past the
// mapped size. Valid until the next Map that maps another view, Close or destruction.
struct TMappedView {
    uint8_t* data = nullptr;
    uint64_t length = 0;
};

// What the open file's status told of it: which file it is and when it was last written.
struct TOpenedFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t ModifiedSeconds = 0;
    uint32_t ModifiedNanoseconds = 0;
    bool InodeKept = true; // the file system keeps inode numbers (KeepsInodeNumbers)
};

enum class TMapAccess {
    Read,      // shared reading, read-only views
    ReadWrite, // reading and writing in place; the mapped range is allocated on disk first
};

class TMemoryMappedFile {
public:
    // Called on bytes of a view inside the bus-error guard; context is the caller's.
    using TViewFunction = void (*)(uint8_t* data, uint64_t length, void* context);

    TMemoryMappedFile() = default;
    ~TMemoryMappedFile();
    TMemoryMappedFile(const TMemoryMappedFile&) = delete;
    TMemoryMappedFile& operator=(const TMemoryMappedFile&) = delete;

    // Opens an existing regular file. limit 0 maps the whole file, else at most limit bytes;
    // viewUnits granules make the default view, 0 one view over the whole mapped range.
    // Raises "CreateFile failed!" (level InfoData) when the file cannot be opened and
    // "CreateFileMapping error" (level Error) when it cannot be mapped (an empty file, a
    // full disk in read-write use); nothing is left open then.
    void Open(const QString& fileName, TMapAccess access, uint64_t limit, uint32_t viewUnits);
    // At most length bytes from offset on; length 0 asks for the default view size.
    // Raises "UnmapViewOfFile failed!!" or "MapViewOfFile failed!!" after closing everything.
    TMappedView Map(uint64_t offset, uint32_t length);
    // Unmaps the view and closes the file; never fails.
    void Close();

    // Runs fn over the bytes of a view that Map returned. When the pages are gone (the file
    // shrank, a read error), closes this file and raises "Mapped view read failed!!" with the
    // file name; the process and other files go on. fn must not throw and must not own
    // objects with destructors: a fault leaves it by a long jump.
    void Access(const TMappedView& view, TViewFunction fn, void* context);
    // The same for a callable f(uint8_t* data, uint64_t length) under the same rules.
    template <class F>
    void Access(const TMappedView& view, F&& f)
    {
        using Fn = std::remove_reference_t<F>;
        Access(view, [](uint8_t* data, uint64_t length, void* context) { (*static_cast<Fn*>(context))(data, length); },
               static_cast<void*>(&f));
    }

    // Copies length bytes of the mapped range from offset into buffer with ordinary reads, which
    // for long sequential walks cost less than mapping page-cache pages. A short read (the file
    // shrank) or an I/O error closes this file and raises "Mapped view read failed!!" with the
    // file name, as a fault in Access does.
    void Read(uint64_t offset, uint8_t* buffer, uint64_t length);
    // Tells the kernel that the bytes from offset on will be read once, in order.
    void AdviseSequential(uint64_t offset);

    // One read-only view over the whole mapped range whose bytes may be touched anywhere, for
    // parsers that build objects and so cannot run inside Access: a page that vanished under it
    // reads as zeros instead, and ZeroFilledFaults counts such pages. A reader checks the count
    // once it is done and drops what it read when it moved. Null when the process already
    // holds too many such views (the caller then copies through Access); the view lasts until
    // Close or destruction.
    TMappedView MapZeroFilled();
    uint32_t ZeroFilledFaults() const;

    bool IsOpen() const { return mFile >= 0; }
    const QString& FileName() const { return mFileName; }
    int64_t FileSize() const { return mFileSize; }
    const TOpenedFileIdentity& Identity() const { return mIdentity; }
    uint64_t MappedSize() const { return mMappedSize; }
    uint64_t DefaultViewSize() const { return mDefaultViewSize; }
    uint64_t ViewOffset() const { return mViewOffset; }
    uint64_t ViewSize() const { return mViewSize; }
    const uint8_t* ViewAddress() const { return mViewAddress; }

private:
    void ReleaseZeroFilled();

    int mFile = -1;
    uint64_t mViewOffset = 0;
    uint8_t* mViewAddress = nullptr;
    uint64_t mViewSize = 0;
    TMapAccess mAccess = TMapAccess::Read;
    // 64 bits: one view over a whole file of 4 GiB or more stays possible.
    uint64_t mDefaultViewSize = 0;
    QString mFileName;
    uint64_t mMappedSize = 0;
    int64_t mFileSize = 0;
    TOpenedFileIdentity mIdentity;
    int32_t mZeroFilledSlot = -1;
};
