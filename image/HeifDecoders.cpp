#include "image/HeifDecoders.h"

#include "metadata/HeifHeader.h"

#include <dav1d/dav1d.h>
#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Above every decoder libheif brings (100 to 150): the largest priority wins.
constexpr int kPriority = 1000;

// libheif takes the message as it is, for as long as it keeps the error.
constexpr heif_error kOk = {heif_error_Ok, heif_suberror_Unspecified, "Success"};
constexpr heif_error kTooLarge = {heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                                  "HEIF picture coded larger than its file lets it be"};
constexpr heif_error kBeyondGuard = {heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                                     "HEIF picture coded larger than the largest picture allowed"};
constexpr heif_error kPlanesTooLarge = {heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                                        "HEIF picture coded deeper than the largest picture allowed takes"};
constexpr heif_error kUnreadable = {heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                                    "HEIF coded picture not readable"};
constexpr heif_error kManyPictures = {heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                                      "HEIF item holds more than one coded picture"};
constexpr heif_error kNoPicture = {heif_error_Decoder_plugin_error, heif_suberror_Unspecified,
                                   "HEIF coded picture decodes to nothing"};
constexpr heif_error kNoMemory = {heif_error_Memory_allocation_error, heif_suberror_Unspecified,
                                  "Out of memory"};


// The largest coding blocks: HEVC's coding tree blocks, AV1's superblocks.
constexpr uint64_t kHevcBlock = 64;
constexpr uint64_t kAv1Block = 128;

thread_local const THeifDecodeBound* tBound = nullptr;

// The loan to the threads libheif starts for tiles: one bound, lent by every decode of that
// bound while it runs. libheif joins its threads before a decode returns, so the bound stays
// lent while any decoder is made from it.
struct TLoan {
    std::mutex Lock;
    int Holders = 0;
    THeifDecodeBound Bound;
};

TLoan& Loan()
{
    static TLoan loan;
    return loan;
}

// The bound a decoder keeps from its making: its thread's scope, else the loan; with neither,
// nothing fits.
THeifDecodeBound CurrentBound()
{
    if (tBound) return *tBound;
    TLoan& loan = Loan();
    const std::lock_guard<std::mutex> guard(loan.Lock);
    return loan.Holders > 0 ? loan.Bound : THeifDecodeBound{};
}

// Why a picture is beyond the bound, by the first it passes: the sizes the checks found in the
// file, the size guard, the bytes its planes take.
heif_error Refusal(const THeifDecodeBound& bound, const TCodedPicture& picture, uint64_t block)
{
    if (bound.Fits(picture, block)) return kOk;
    const THeifDecodeBound unguarded{bound.Side, bound.Coded, ~uint64_t(0), ~uint64_t(0)};
    if (!unguarded.Fits(picture.Width, picture.Height, block)) return kTooLarge;
    return bound.Fits(picture.Width, picture.Height, block, picture.Block) ? kPlanesTooLarge : kBeyondGuard;
}

uint64_t Big32(const uint8_t* p)
{
    return uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | uint64_t(p[3]);
}

// A decoded plane copied into the picture handed to libheif.
bool CopyPlane(heif_image* image, heif_channel channel, int width, int height, int bits, const uint8_t* from,
               ptrdiff_t stride)
{
    if (heif_image_add_plane(image, channel, width, height, bits).code != heif_error_Ok) return false;
    int toStride = 0;
    uint8_t* to = heif_image_get_plane(image, channel, &toStride);
    if (!to || !from) return false;
    const size_t row = size_t(width) * size_t((bits + 7) / 8);
    for (int y = 0; y < height; ++y) std::memcpy(to + ptrdiff_t(y) * toStride, from + ptrdiff_t(y) * stride, row);
    return true;
}

struct TPlanes {
    heif_colorspace Space;
    heif_chroma Chroma;
    int Count;
};

TPlanes PlanesOf(bool mono, bool halfWidth, bool halfHeight)
{
    if (mono) return {heif_colorspace_monochrome, heif_chroma_monochrome, 1};
    if (halfWidth) return {heif_colorspace_YCbCr, halfHeight ? heif_chroma_420 : heif_chroma_422, 3};
    return {heif_colorspace_YCbCr, heif_chroma_444, 3};
}

constexpr heif_channel kChannels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};

// --- HEVC on libde265

struct THevcDecoder {
    THeifDecodeBound Bound = CurrentBound();
    de265_decoder_context* Context = nullptr;
    heif_error Refusal = kOk;
    int Pictures = 0;
};

const char* HevcName() { return "HEVC decoder of the program, on libde265"; }

int HevcSupports(heif_compression_format format) { return format == heif_compression_HEVC ? kPriority : 0; }

heif_error HevcNew(void** out)
{
    auto* decoder = new (std::nothrow) THevcDecoder;
    if (decoder) decoder->Context = de265_new_decoder();
    if (!decoder || !decoder->Context) {
        delete decoder;
        return kNoMemory;
    }
    *out = decoder;
    return kOk;
}

void HevcFree(void* raw)
{
    auto* decoder = static_cast<THevcDecoder*>(raw);
    de265_free_decoder(decoder->Context);
    delete decoder;
}

// Units each behind a four-byte length, as libheif hands over the hvcC's arrays and the
// item's data alike. libde265 takes a unit's type from its own header, whatever array it
// came in, so every SPS is measured before it reaches the decoder, and every slice that
// starts a picture is counted: a still item is one picture, and a stream of more is refused
// before any is decoded.
heif_error HevcPush(void* raw, const void* data, size_t size)
{
    auto* decoder = static_cast<THevcDecoder*>(raw);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t at = 0; at < size && decoder->Refusal.code == heif_error_Ok;) {
        if (size - at < 4 || Big32(bytes + at) > size - at - 4) {
            decoder->Refusal = kUnreadable;
            break;
        }
        const size_t length = Big32(bytes + at);
        const uint8_t* unit = bytes + at + 4;
        at += 4 + length;
        constexpr uint8_t kSps = 33;
        if (length >= 2 && (unit[0] >> 1 & 0x3F) == kSps) {
            TCodedPicture picture;
            if (!HevcSpsSize(unit, length, picture)) decoder->Refusal = kUnreadable;
            else decoder->Refusal = Refusal(decoder->Bound, picture, kHevcBlock);
        } else if (HevcUnitStartsPicture(unit, length) && ++decoder->Pictures > 1) {
            decoder->Refusal = kManyPictures;
        }
        if (decoder->Refusal.code != heif_error_Ok) break;
        if (de265_push_NAL(decoder->Context, unit, int(length), 0, nullptr) != DE265_OK) decoder->Refusal = kNoMemory;
    }
    return decoder->Refusal;
}

// The stream's colours, as libheif's own decoders tell them; the file's colr box wins.
void SetStreamColours(heif_image* image, int primaries, int transfer, int matrix, bool fullRange)
{
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (!nclx) return;
    heif_nclx_color_profile_set_color_primaries(nclx, uint16_t(primaries));
    heif_nclx_color_profile_set_transfer_characteristics(nclx, uint16_t(transfer));
    heif_nclx_color_profile_set_matrix_coefficients(nclx, uint16_t(matrix));
    nclx->full_range_flag = fullRange;
    heif_image_set_nclx_color_profile(image, nclx);
    heif_nclx_color_profile_free(nclx);
}

heif_error HevcImage(const de265_image* decoded, heif_image** out)
{
    const de265_chroma chroma = de265_get_chroma_format(decoded);
    const TPlanes planes =
        PlanesOf(chroma == de265_chroma_mono, chroma != de265_chroma_444, chroma == de265_chroma_420);
    if (heif_image_create(de265_get_image_width(decoded, 0), de265_get_image_height(decoded, 0), planes.Space,
                          planes.Chroma, out)
            .code != heif_error_Ok)
        return kNoMemory;
    for (int c = 0; c < planes.Count; ++c) {
        int stride = 0;
        const uint8_t* from = de265_get_image_plane(decoded, c, &stride);
        if (!CopyPlane(*out, kChannels[c], de265_get_image_width(decoded, c), de265_get_image_height(decoded, c),
                       de265_get_bits_per_pixel(decoded, c), from, stride)) {
            heif_image_release(*out);
            *out = nullptr;
            return kNoMemory;
        }
    }
    SetStreamColours(*out, de265_get_image_colour_primaries(decoded), de265_get_image_transfer_characteristics(decoded),
                     de265_get_image_matrix_coefficients(decoded), de265_get_image_full_range_flag(decoded) != 0);
    return kOk;
}

heif_error HevcDecode(void* raw, heif_image** out)
{
    auto* decoder = static_cast<THevcDecoder*>(raw);
    *out = nullptr;
    if (decoder->Refusal.code != heif_error_Ok) return decoder->Refusal;
    de265_flush_data(decoder->Context);
    // The stream holds one picture: the first the decoder gives is the item's.
    int more = 1;
    while (more) {
        more = 0;
        if (de265_decode(decoder->Context, &more) != DE265_OK) break;
        if (const de265_image* decoded = de265_get_next_picture(decoder->Context)) {
            const heif_error result = HevcImage(decoded, out);
            de265_release_next_picture(decoder->Context);
            return result;
        }
    }
    return kNoPicture;
}

void SetStrict(void*, int) {}

const heif_decoder_plugin kHevcPlugin = {
    3, HevcName, nullptr, nullptr, HevcSupports, HevcNew, HevcFree, HevcPush, HevcDecode, SetStrict, kHevcDecoderName};

// --- AV1 on dav1d

struct TAv1Decoder {
    THeifDecodeBound Bound = CurrentBound();
    std::vector<uint8_t> Data;
};

const char* Av1Name() { return "AV1 decoder of the program, on dav1d"; }

int Av1Supports(heif_compression_format format) { return format == heif_compression_AV1 ? kPriority : 0; }

heif_error Av1New(void** out)
{
    auto* decoder = new (std::nothrow) TAv1Decoder;
    if (!decoder) return kNoMemory;
    *out = decoder;
    return kOk;
}

void Av1Free(void* raw) { delete static_cast<TAv1Decoder*>(raw); }

// The av1C's units and the item's data, decoded as one run: a unit without its size runs to
// the end of the run.
heif_error Av1Push(void* raw, const void* data, size_t size)
{
    auto* decoder = static_cast<TAv1Decoder*>(raw);
    const auto* bytes = static_cast<const uint8_t*>(data);
    try {
        decoder->Data.insert(decoder->Data.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return kOk;
}

// The largest frame the run's sequence headers code, each within the bound; frame headers
// may give a frame of their own size, which dav1d holds to the largest (its frame size
// limit). An error when a header is beyond the bound, the units do not read, or they hold
// more than one frame: a still item is one picture.
heif_error LargestFrame(const TAv1Decoder& decoder, uint64_t& largest)
{
    const std::vector<uint8_t>& run = decoder.Data;
    largest = 0;
    int frames = 0;
    for (size_t at = 0; at < run.size();) {
        const uint8_t header = run[at];
        at += (header & 4) ? 2 : 1;
        if (at > run.size()) return kUnreadable;
        uint64_t length = run.size() - at;
        if (header & 2) {
            length = 0;
            for (int i = 0;; ++i) {
                if (i == 8 || at >= run.size()) return kUnreadable;
                length |= uint64_t(run[at] & 0x7F) << (7 * i);
                if (!(run[at++] & 0x80)) break;
            }
            if (length > run.size() - at) return kUnreadable;
        }
        constexpr uint8_t kSequenceHeader = 1;
        const uint8_t type = header >> 3 & 15;
        if (type == kSequenceHeader) {
            TCodedPicture picture;
            if (!Av1SequenceHeaderSize(run.data() + at, length, picture)) return kUnreadable;
            if (const heif_error refusal = Refusal(decoder.Bound, picture, kAv1Block); refusal.code != heif_error_Ok)
                return refusal;
            largest = std::max(largest, picture.Width * picture.Height);
        } else if (Av1UnitIsFrame(type) && ++frames > 1) {
            return kManyPictures;
        }
        at += size_t(length);
    }
    return largest == 0 ? kUnreadable : kOk;
}

heif_error Av1Image(const Dav1dPicture& decoded, heif_image** out)
{
    const TPlanes planes = PlanesOf(decoded.p.layout == DAV1D_PIXEL_LAYOUT_I400,
                                    decoded.p.layout != DAV1D_PIXEL_LAYOUT_I444,
                                    decoded.p.layout == DAV1D_PIXEL_LAYOUT_I420);
    if (heif_image_create(decoded.p.w, decoded.p.h, planes.Space, planes.Chroma, out).code != heif_error_Ok)
        return kNoMemory;
    for (int c = 0; c < planes.Count; ++c) {
        const bool chroma = c > 0;
        const bool halfWidth = chroma && planes.Chroma != heif_chroma_444;
        const bool halfHeight = chroma && planes.Chroma == heif_chroma_420;
        if (!CopyPlane(*out, kChannels[c], halfWidth ? (decoded.p.w + 1) / 2 : decoded.p.w,
                       halfHeight ? (decoded.p.h + 1) / 2 : decoded.p.h, decoded.p.bpc,
                       static_cast<const uint8_t*>(decoded.data[c]), decoded.stride[chroma ? 1 : 0])) {
            heif_image_release(*out);
            *out = nullptr;
            return kNoMemory;
        }
    }
    SetStreamColours(*out, decoded.seq_hdr->pri, decoded.seq_hdr->trc, decoded.seq_hdr->mtrx,
                     decoded.seq_hdr->color_range != 0);
    return kOk;
}

struct TDav1dClose {
    void operator()(Dav1dContext* context) const { dav1d_close(&context); }
};

heif_error Av1Decode(void* raw, heif_image** out)
{
    auto* decoder = static_cast<TAv1Decoder*>(raw);
    *out = nullptr;
    uint64_t largest = 0;
    if (const heif_error refusal = LargestFrame(*decoder, largest); refusal.code != heif_error_Ok) return refusal;
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    settings.frame_size_limit = unsigned(largest);
    // One thread: the search already decodes a picture on each of its workers.
    settings.n_threads = 1;
    settings.max_frame_delay = 1;
    settings.all_layers = 0;
    Dav1dContext* opened = nullptr;
    if (dav1d_open(&opened, &settings) != 0) return kNoMemory;
    const std::unique_ptr<Dav1dContext, TDav1dClose> context(opened);
    Dav1dData data{};
    uint8_t* into = dav1d_data_create(&data, decoder->Data.size());
    if (!into) return kNoMemory;
    std::memcpy(into, decoder->Data.data(), decoder->Data.size());
    Dav1dPicture decoded{};
    int status = 0;
    do {
        if (data.sz > 0) {
            status = dav1d_send_data(context.get(), &data);
            if (status < 0 && status != DAV1D_ERR(EAGAIN)) break;
        }
        status = dav1d_get_picture(context.get(), &decoded);
    } while (status == DAV1D_ERR(EAGAIN) && data.sz > 0);
    dav1d_data_unref(&data);
    if (status < 0) return kNoPicture;
    const heif_error result = Av1Image(decoded, out);
    dav1d_picture_unref(&decoded);
    return result;
}

const heif_decoder_plugin kAv1Plugin = {
    3, Av1Name, nullptr, nullptr, Av1Supports, Av1New, Av1Free, Av1Push, Av1Decode, SetStrict, kAv1DecoderName};

// The smallest side a coded one of whole blocks may show: one pixel more than a block less.
uint64_t ShownSide(uint64_t coded, uint64_t block) { return coded - std::min(coded, std::max<uint64_t>(block, 1) - 1); }

} // namespace

bool THeifDecodeBound::Fits(const TCodedPicture& picture, uint64_t block) const
{
    if (!Fits(picture.Width, picture.Height, block, picture.Block)) return false;
    // The planes' bytes are held as the pixels are, to those of the picture they show.
    using TWide = unsigned __int128;
    const uint64_t shown = ShownSide(picture.Width, picture.Block) * ShownSide(picture.Height, picture.Block);
    return TWide(picture.Bytes) * shown <= TWide(Bytes) * (picture.Width * picture.Height);
}

bool THeifDecodeBound::Fits(uint64_t width, uint64_t height, uint64_t block, uint64_t smallest) const
{
    if (width == 0 || height == 0 || width > Side || height > Side) return false;
    const uint64_t cutWidth = width - std::min(width, block), cutHeight = height - std::min(height, block);
    return ShownSide(width, smallest) * ShownSide(height, smallest) <= Pixels && cutWidth * cutHeight <= Coded;
}

THeifDecodeScope::THeifDecodeScope(const THeifDecodeBound& bound) : mOuter(tBound) { tBound = &bound; }
THeifDecodeScope::~THeifDecodeScope() { tBound = mOuter; }

THeifTileThreads::THeifTileThreads(const THeifDecodeBound& bound)
{
    TLoan& loan = Loan();
    const std::lock_guard<std::mutex> guard(loan.Lock);
    if (loan.Holders > 0 && !(loan.Bound == bound)) return;
    loan.Bound = bound;
    ++loan.Holders;
    mLent = true;
}

THeifTileThreads::~THeifTileThreads()
{
    if (!mLent) return;
    TLoan& loan = Loan();
    const std::lock_guard<std::mutex> guard(loan.Lock);
    --loan.Holders;
}

void RegisterHeifDecoders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        heif_register_decoder_plugin(&kHevcPlugin);
        heif_register_decoder_plugin(&kAv1Plugin);
    });
}

const heif_decoder_plugin& HevcDecoderPlugin() { return kHevcPlugin; }
const heif_decoder_plugin& Av1DecoderPlugin() { return kAv1Plugin; }
