#pragma once
// The group pool of image content: its workers bring each item to a signature (or at least
// its picture's properties), and after each worker's batch the main thread looks up earlier
// items that share a bucket key with each new one, compares their signatures at the search's
// level and builds the groups.
//
// Threads: the pool's start, stop, pause and resume are the content pools' (scan/ContentPool.h).
// ManageItems, the bucket index, the groups and the batches belong to the main thread: a
// worker runs its batch's grouping there through Synchronize and waits. The pool's heap is the
// only thing the workers and that grouping allocate from at once (it has its own lock).
// Each worker owns its hasher, image buffer and decoder.
#include "foundation/ImageResample.h"
#include "image/ImageSizeGuards.h"
#include "image/Imagehash.h"
#include "scan/ContentPool.h"
#include "scan/SubHashIndex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class IItemRowStore;
class TAVcodec;
class TBitmapEx;
class TJPEGImage;
class TScanFileImage;
class TScanFileImageTh;
struct TExifPreview;

using TItemRange = TBatchRequest;

// An embedded preview handed to a route, with the full picture's properties: the route stores
// those, not the preview's own, so a file hashed from its preview keeps its real size.
struct TImagePreview {
    TJPEGImage* Jpeg = nullptr;   // owned by the caller, never the route
    TBitmapEx* Bitmap = nullptr;  // owned by the caller, never the route
    int32_t PreviewRotation = 0;  // degrees that turn the preview's pixels upright
    int32_t ImageWidth = 0;       // as shown: swapped for a quarter turn
    int32_t ImageHeight = 0;
    int32_t ImageBitsPerPixel = 0;
    int32_t ImageRotation = 0;    // the file's own rotation, in degrees
};

// A worker's step for one workable item; what it throws fails that item only.
using TImageItemStep = std::function<void(TScanFileImageTh& worker, TScanItem* item)>;

class TScanFileImageTh final : public TMediaWorker {
public:
    TScanFileImageTh(int32_t index, TScanFileImage& pool, TScan& scan);

    TScanFileImage* GroupPool;
    std::unique_ptr<TAVcodec> Decoder; // none when FFmpeg is not loaded
    std::unique_ptr<TImageHash> Hasher;
    std::unique_ptr<TImageBuffer> ImageBuffer;

    // The content step: leaves the item with its signature (stored sub-hashes, a byte-identical
    // file's analysis, or a decode) and its row describing the picture. What it raises fails
    // the item; the row lock it took is released first.
    void RetrieveData(TScanItem* item);
    // Decodes the item, whose nine-word buffer is allocated, and stores the signature and the
    // picture's properties with its row. A failure is stored as a bad picture (state 1) only
    // when the picture itself is at fault.
    void CalculateHash(TScanItem* item);

    // Decodes the item's picture (or its embedded preview) through the route its format
    // code picks, and writes all nine sub-hashes of its signature.
    void File2Hash(TScanItem* item);

    // The level at which a JPEG's preview must match the picture itself to stand for it.
    static constexpr int32_t kPreviewCheckLevel = 5;

    // Words 0 and 1 of a signature: bit i set when bin i holds at least the bins' mean count.
    static uint64_t HistogramBits(const std::array<int32_t, 64>& histogram);

    // The decoding routes: each leaves the picture resampled into Hasher's grid and
    // ImageBuffer's properties filled, or raises.
    void File2HashMethod_Thumbnail2Image(TScanItem* item);
    void File2HashMethod_LibAvCodec(TScanItem* item);
    void File2HashMethod_TPngImage(TScanItem* item);
    void File2HashMethod_TJPEGImage(TScanItem* item, const TImagePreview& preview);
    // A JPEG file decoded in full.
    void File2HashMethod_TJPEGImage(TScanItem* item);
    void File2HashMethod_TBitmap(TScanItem* item, const TImagePreview* preview);
    void File2HashMethod_RawPixels(const uint8_t* pixels, size_t size, int32_t width, int32_t height,
                                   int32_t bitsPerPixel, int32_t rotation, bool topDown,
                                   const TImagePreview& preview);
    void File2HashMethod_TGIFImage(TScanItem* item);
    void File2HashMethod_TWICImage(TScanItem* item, int32_t rotation);

protected:
    void TreatItem(TScanItem* item) override;
    void LeftOut(TScanItem* item) override;
    std::unique_ptr<TGroupBatch> ManageBatch(const TBatchRequest& range) override;
    // A failure is the picture's own unless its route found no back end to decode it with
    // (FFmpeg not loaded, no thumbnail object): such a file waits for the back end.
    bool FileAtFault(const std::exception_ptr& error, const TAnalysisFailures& failures) override;

private:
    // A picture that failed for its size is counted with the files not compared: true then.
    bool CountTooLarge(const TScanItem* item);
    // The same for a picture this worker tried, whose row then keeps the refusal's cause.
    bool NoteTooLarge(TScanItem* item);
    // A JPEG picture that failed for its coding (12 or 16 bits, lossless) is counted with the
    // files not compared too.
    bool CountNotDecoded(const TScanItem* item);
    // A picture refused for any other cause of its own (damaged, or made as the search refuses)
    // is counted with the files not compared as one not read, unless it is below the size
    // guards: true then.
    bool CountNotRead(const TScanItem* item);
    // Set by a route that had no back end for the file it was given.
    bool mNoBackEnd = false;
    [[noreturn]] void NoBackEnd(const char* function, TScanItem* item);
    // The row is found and locked, holding no stored sub-hashes: copy or decode.
    void ObtainSignature(TScanItem* item, IItemRowStore& store);
    // The preview paths of File2Hash: true when the embedded picture was hashed, false when
    // the file's own route must decode it (rotation: the file's, for that route).
    bool HashJpegPreview(TScanItem* item, const QString& path);
    // The JPEG picture itself decoded at a fraction of its size within the DCT, its signature
    // into words; false when it does not decode.
    bool HashScaledJpeg(const QString& path, const TExifPreview& found, uint32_t* words);
    // All 18 words of the signature of what the grid and the buffer hold.
    void WriteSignature(uint32_t* words);
    bool HashBitmapPreview(TScanItem* item, TBitmapEx& bitmap, const TExifPreview& found);
    bool HashRawPreview(TScanItem* item, const QString& path);
    bool HashTiffPreview(TScanItem* item, const QString& path, int32_t& rotation);
    void HashPsdThumbnail(TScanItem* item, const QString& path);
};

class TScanFileImage final : public TContentPool {
public:
    TScanFileImage(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups);
    ~TScanFileImage() override;

    // Main thread: places the range's items; the groups made or joined, or none.
    std::unique_ptr<TGroupBatch> ManageItems(const TItemRange& range);

    // Set before StartScan: the content and the information steps of an item.
    TImageItemStep RetrieveData;
    TImageItemStep RetrieveImageInfo;

    std::unique_ptr<TSubHashIndex> SubHashIndex;
    const int32_t ExpectedSubHashCount;
    // Decodes begun by the workers: a search over stored signatures begins none.
    std::atomic<int64_t> Decodes{0};

protected:
    QLatin1String LogUnit() const override { return QLatin1String("ScanFileImage"); }
    TContentWorker* NewWorker(int32_t index) override;
    // Qt's reader limit before any worker decodes; the archive entries to analyse gathered.
    void PrepareStart() override
    {
        ApplyImageReaderLimit();
        BuildItemMap();
        PlanArchiveCopiesToAnalyse();
    }
    // No grouping is left to run: the last worker's synchronous calls are over.
    void ReleaseAfterLastWorker() override { SubHashIndex.reset(); }
};

// Start-up of the image unit: searches that compare image content get this pool.
void InitScanFileImageUnit(TGroupPoolMakers& makers);
