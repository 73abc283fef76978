#pragma once
// The program's own reader of what a picture says about itself: the TIFF directories of an
// EXIF block, a TIFF file or a camera raw container, read into a TExifData record.
//
// Every byte comes from a file we did not write. Every read is checked against the block
// (CheckOutOfData); a damaged block ends with result 1 and a record that keeps what was read
// before the damage, never with an exception. The record does not own the block: Data and the
// pictures point into it (usually a read-only memory mapping), so a record must never outlive
// the mapping it was read from.
//
// A record belongs to one thread; nothing here locks.
#include "metadata/JpegMarkers.h"

#include <QString>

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

    // Completes a directory's picture candidate and checks it against the block; false
    // leaves it unusable, with whatever it allocated freed.
    bool FinishPicture(TExifPicture& candidate, const uint8_t* data, bool littleEndian);
    // Keeps an accepted picture when it is the smallest or the largest so far, else frees it.
    void KeepPicture(std::unique_ptr<TExifPicture> picture);
};

// Reads one TIFF-structured block into a fresh record. 0: read (also when it holds no
// directory); 1: not "II"/"MM" with that magic number, or a failure that was logged.
// formatCode: the file kind in its low byte (2 for the APP1 block of a JPEG file), 0 for none.
int32_t AnalyseData(TExifData& record, const uint8_t* data, uint64_t length, uint16_t magic,
                    const QString& name, uint16_t formatCode);
