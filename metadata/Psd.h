#pragma once
// A Photoshop file read without its layers: the size and depth from the header, every EXIF
// image resource into a TExifData that the creator owns, and the JPEG thumbnail resource.
//
// Every offset and length comes from the file and is checked against the data before it is
// used: a resource that leaves the data ends the walk with what was read before it, and a
// thumbnail whose stream leaves the data is none. The thumbnail points into the data. One
// reader, one file, one thread.
#include "metadata/MetadataImage.h"

#include <QString>

#include <cstdint>

class TJPEGImage;

class TPsd {
public:
    explicit TPsd(TExifData* exifData) : mExifData(exifData) {}
    TPsd(const TPsd&) = delete;
    TPsd& operator=(const TPsd&) = delete;

    // 0 read; 1 the file could not be read (not logged).
    int32_t Open(const QString& path);
    // Parses data the caller holds for the reader's life; an empty name keeps the one held.
    int32_t ParseData(const uint8_t* data, uint64_t size, const QString& name);
    // 0 parsed; 1 no data; 2 not a version-1 Photoshop file.
    int32_t Parse();
    // 0 loaded; 1 no thumbnail; 2 the image refused the stream.
    int32_t LoadThumbnail(TJPEGImage& image) const;

    int32_t Width() const { return mWidth; }
    int32_t Height() const { return mHeight; }
    uint16_t Depth() const { return mDepth; }
    const uint8_t* Thumbnail() const { return mThumbnail; }
    uint32_t ThumbnailLength() const { return mThumbnailLength; }

private:
    void ReadThumbnailResource(uint64_t at);

    QString mName;
    TMetadataFileBytes mFile;
    uint64_t mSize = 0;
    const uint8_t* mData = nullptr;
    TExifData* mExifData;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    uint16_t mDepth = 0;
    const uint8_t* mThumbnail = nullptr;
    uint32_t mThumbnailLength = 0;
};
