#pragma once
// The program's own reader of what a picture says about itself: the TIFF directories of an
// EXIF block, a TIFF file or a camera raw container, read into a TExifData record, and TExif,
// which tells a file's format by its first bytes and finds that block in it.
//
// Every byte comes from a file we did not write. Every read is checked against the block
// (CheckOutOfData); a damaged block ends with result 1 and a record that keeps what was read
// before the damage, never with an exception. The record does not own the block: Data and the
// pictures point into it (usually a read-only memory mapping), so a record must never outlive
// the mapping it was read from.
//
// A record belongs to one thread; nothing here locks.
#include "foundation/MemoryMappedFile.h"
#include "metadata/JpegMarkers.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

class TBitmapEx;
class TJPEGImage;
class TExifData;

// One 12-byte directory entry in host byte order; Value is the raw value field read as one
// 32-bit number in the block's byte order, whatever the type.
struct TIfdEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint32_t Value = 0;
};

// One embedded picture: a JPEG stream or uncompressed rows of 1, 3 or 4 bytes per pixel
// (R, G, B and a fourth byte), from the top down.
class TExifPicture {
public:
    explicit TExifPicture(TExifData* owner) : Owner(owner) {}

    TExifData* Owner;
    bool OwnsData = false; // joined strips, freed with the picture
    bool StripsPending = false; // several strips, checked but not joined yet
    uint32_t JpegOffset = 0;
    uint32_t JpegLength = 0;
    uint16_t BitsPerSample = 0;
    uint16_t Compression = 0;
    uint16_t Photometric = 0;
    uint16_t Orientation = 0; // 0: the owner's
    uint16_t SamplesPerPixel = 0;
    TIfdEntry StripOffsets;
    TIfdEntry StripByteCounts;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPixel = 0;
    const uint8_t* Jpeg = nullptr;
    const uint8_t* Pixels = nullptr;
    uint32_t Size = 0;
    std::unique_ptr<uint8_t[]> Owned; // the joined strips when OwnsData

    // Width x Height without overflow.
    uint64_t Area() const;

    // 0 done; 1 neither stream nor pixels (the bitmap untouched); 2 the JPEG stream was
    // refused (the bitmap untouched). maxPixels bounds the decoded JPEG picture.
    int32_t LoadToBitmap(TBitmapEx& bitmap, uint64_t maxPixels) const;
    int32_t LoadToBitmap(TBitmapEx& bitmap) const;
    // 0 done; 1 no JPEG stream; 2 the image refused the stream.
    int32_t LoadToJpeg(TJPEGImage& image) const;
};

// True when the picture's stream starts FF D8 FF and holds a SOF0 or SOF2 frame header.
// A walk that runs past the stream raises "Exif Out of data!".
bool IsJpegWithFrame(const TExifPicture& picture);

class TExifData {
public:
    TExifData() = default;
    TExifData(const TExifData&) = delete;
    TExifData& operator=(const TExifData&) = delete;

    QString Name;
    std::map<uint16_t, QString> Texts;
    std::map<uint16_t, int64_t> Integers;
    std::map<uint16_t, std::pair<uint64_t, uint64_t>> Rationals;
    std::map<uint16_t, float> Floats;
    const uint8_t* Data = nullptr; // the block's "II" or "MM"; offsets count from here
    uint64_t Length = 0;
    bool GpsLatitudePresent = false;
    bool GpsLongitudePresent = false;
    bool GpsAltitudePresent = false;
    char GpsLatitudeRef = 0;
    float GpsLatitudeDeg = 0, GpsLatitudeMin = 0, GpsLatitudeSec = 0;
    char GpsLongitudeRef = 0;
    float GpsLongitudeDeg = 0, GpsLongitudeMin = 0, GpsLongitudeSec = 0;
    uint32_t GpsAltitudeRef = 0; // non-zero: below sea level
    int32_t GpsAltitude = 0;     // metres, before the sign
    bool LittleEndian = false;
    uint32_t MainWidth = 0, MainHeight = 0;
    uint32_t MainBitsPerSample = 0, MainSamplesPerPixel = 0, MainOrientation = 0;
    uint32_t ReducedWidth = 0, ReducedHeight = 0; // the largest met
    uint32_t ReducedBitsPerSample = 0, ReducedSamplesPerPixel = 0, ReducedOrientation = 0; // the last met
    uint32_t Orientation = 0; // effective, 1 to 8; 0 while none was read
    std::unique_ptr<TExifPicture> LargestPicture;
    std::unique_ptr<TExifPicture> SmallestPicture;

    // The empty value when the tag was not read. found, when given, is always written.
    QString GetTagText(uint16_t tag, bool* found = nullptr) const;
    int64_t GetTagInteger(uint16_t tag, bool* found = nullptr) const;
    std::pair<uint64_t, uint64_t> GetTagRational(uint16_t tag, bool* found = nullptr) const;
    double GetTagFloat(uint16_t tag, bool* found = nullptr) const;
    uint32_t GetOrientation() const { return Orientation == 0 ? 1 : Orientation; }

    // What a block may still cost in strip tables read, strips joined and texts read. Chained
    // directories can all point at the same strips and texts, and crafted blocks chain
    // thousands of them; real ones stay far below.
    static constexpr uint64_t kMaxBytesHandled = uint64_t(256) << 20;
    uint64_t BytesLeft = kMaxBytesHandled;
    // Takes bytes from the budget; false (and nothing left) when they are more than it holds.
    bool Spend(uint64_t bytes);

    // Completes a directory's picture candidate and checks it against the block; false
    // leaves it unusable, with whatever it allocated freed. Several strips are left pending
    // (Pixels or Jpeg null) unless the stream must be read for the picture's size.
    bool FinishPicture(TExifPicture& candidate, const uint8_t* data, bool littleEndian);
    // Joins a pending picture's strips from the budget; false leaves it refused.
    bool JoinStrips(TExifPicture& picture);
    // Keeps an accepted picture when it is the smallest or the largest so far, else frees it;
    // only a picture kept has its strips joined.
    void KeepPicture(std::unique_ptr<TExifPicture> picture);
};

// Reads one TIFF-structured block into a fresh record. 0: read (also when it holds no
// directory); 1: not "II"/"MM" with that magic number, or a failure that was logged.
// formatCode: the file kind in its low byte (2 for the APP1 block of a JPEG file), 0 for none.
// A raised stop flag, looked at before each directory, ends the parse with 1 and no log.
int32_t AnalyseData(TExifData& record, const uint8_t* data, uint64_t length, uint16_t magic,
                    const QString& name, uint16_t formatCode, const std::atomic<uint8_t>* stop = nullptr);

// The bytes of a whole file for the readers above, read in place: the file is mapped
// read-only as one view, whatever its size, and never copied. A parse builds objects, which
// must never be left by a long jump, so the view is a zero-filled one: a page that vanished
// under it (the file cut short, a read error) reads as zeros, and Faulted tells the reader
// to drop what it read. Only when the process holds too many such views are the bytes copied,
// at most kMaxMetadataFileBytes of them, inside the mapping's bus-error guard.
constexpr uint64_t kMaxMetadataFileBytes = uint64_t(1) << 30;

class TMetadataFileBytes {
public:
    // Raises what the mapping raises (missing, unreadable or empty file, a read fault).
    void Load(const QString& path);
    const uint8_t* Data() const { return mData; }
    uint64_t Size() const { return mSize; }
    // True when some page read as zeros because it was gone.
    bool Faulted() const { return mMapping.ZeroFilledFaults() != 0; }

private:
    TMemoryMappedFile mMapping;
    std::unique_ptr<uint8_t[]> mCopy;
    const uint8_t* mData = nullptr;
    uint64_t mSize = 0;
};

// Format codes: the file kind in the low byte (the numbering of GetFileExtIndex), the camera
// vendor in the high byte for camera raw files; JPEG has high byte 1.
enum TImageFormatCode : uint16_t {
    ifUnknown = 0,
    ifJpeg = 0x0102,
    ifPng = 0x0003,
    ifBmp = 0x0004,
    ifTiff = 0x0005,
    ifGif = 0x0006,
    ifJpeg2000 = 0x0008,
    ifCanonCr2 = 0x030E,
    ifCanonCrw = 0x040E,
    ifSigmaX3f = 0x060E,
    ifFujiRaf = 0x070E,
    ifPanasonicRw2 = 0x080E,
    ifMinoltaMrw = 0x090E,
    ifOlympusOrfMM = 0x0B0E,
    ifOlympusOrfII = 0x0C0E,
    ifOlympusOrfRS = 0x0D0E,
    ifHeif = 0x000F,
    ifPhotoshop = 0x0010,
};

// What a picture file says about itself, read without decoding its pixels. Use: Open, then
// Analyse when Open gave 0, then the getters when Analyse gave 0. Every search and every
// length read from the file is checked against the bytes held; the EXIF data and its
// pictures live exactly as long as the reader. One reader, one file, one thread.
class TExif {
public:
    TExif() = default;
    TExif(const TExif&) = delete;
    TExif& operator=(const TExif&) = delete;

    // 0 read; 1 the file could not be read (logged).
    int32_t Open(const QString& path);
    // 0 analysed; 1 no data, a Photoshop file that is not one, or a failure (logged).
    int32_t Analyse();
    // Reads at most the first 16 bytes; missing ones count as zeros.
    static uint16_t DetectFormat(const uint8_t* data, uint64_t size);

    const TExifPicture* GetSmallestPicture() const;
    const TExifPicture* GetLargestPicture() const;
    std::pair<int32_t, int32_t> GetDimensions() const;
    int32_t GetBitsPerPixel() const;
    int32_t GetOrientation() const;

    uint16_t FormatCode() const { return mFormatCode; }
    const TExifData* ExifData() const { return mExifData.get(); }
    const uint8_t* Data() const { return mData; }
    uint64_t Size() const { return mSize; }

    // For data the caller holds for the reader's life (tests, fuzzing); Open does it for a file.
    void SetData(const uint8_t* data, uint64_t size, const QString& name);
    // The worker's stop flag, looked at between the directories Analyse reads.
    void SetStopFlag(const std::atomic<uint8_t>* stop) { mStop = stop; }

private:
    int32_t AnalyseStep1(const uint8_t* data, uint64_t size);
    // Attaches a fresh record before parsing, so that it stays attached if parsing fails.
    void HandToAnalyseData(const uint8_t* block, uint64_t length, uint16_t magic);
    void AnalyseJpeg(const uint8_t* data, uint64_t size);
    void AnalyseEmbeddedApp1(const uint8_t* data, uint64_t size);
    void AnalyseMrw(const uint8_t* data, uint64_t size);

    QString mName;
    TMetadataFileBytes mFile;
    const uint8_t* mData = nullptr;
    uint64_t mSize = 0;
    uint16_t mFormatCode = 0;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mBitsPerPixel = 0;
    std::unique_ptr<TExifData> mExifData;
    const std::atomic<uint8_t>* mStop = nullptr;
};

// 3: worth reading for pictures and metadata; 1: for metadata only (MRW); 0: not at all.
// kind is the GetFileExtIndex code; extension with its dot, compared exactly.
uint8_t IsKnownRawExtension(uint8_t kind, const QString& extension);
