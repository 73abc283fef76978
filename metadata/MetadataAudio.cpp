/*
 * Reads title, artist, album, year, track and cover from MP3, FLAC, Ogg and Opus files into a
 * TMediaInfo, marking in Present what was stored. Open picks the format by the file name's
 * extension, and GetMetadata hands over to the reader of that format. The readers walk frames,
 * blocks or pages in mWindow, a buffer that Need fills from the mapped file as the walk advances,
 * so a byte must be covered by Need before it is read. AudioTagRequestMet lets a walk stop once
 * nothing asked for is outstanding. FLAC and Ogg share the Vorbis comment parser, and pictures of
 * all formats end in LoadCoverPicture.
 */
#include "metadata/MetadataAudio.h"

#include "foundation/Base64.h"
#include "foundation/BitmapEx.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/AnsiCodePage.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <cstring>
#include <exception>

constexpr QLatin1String kSourceUnit("MetadataAudio");

namespace {

const char kMappingTooSmall[] = "Thumbnail extraction failed! Mapping too small";
const char kPictureBeyondMapping[] = "Thumbnail extraction failed! Mapping smaller than thumbnail size.";
const char kPageBeyondMapping[] = "Metadata extraction failed! Mapping too small!";

const char* const kAcceptedMimeTypes[] = {"image/jpeg", "image/jpg", "image/png", "image/gif", "image/bmp"};

// Each shifted byte is widened first: uint8_t would be promoted to int, where a leading byte of
// 0x80 or more shifted by 24 runs into the sign bit.
uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t BigEndian24(const uint8_t* p)
{
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

uint32_t LittleEndian32(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Seven bits a byte, but the bytes are taken whole: a top bit set in a damaged tag only
// makes a size that the bounds tests refuse.
uint32_t SyncSafe32(const uint8_t* p)
{
    // The bytes 00 00 02 01 give 2 * 128 + 1 = 257. Four bytes of 0xFF give 538984575, so the sum
    // cannot wrap in 32 bits.
    return uint32_t(p[0]) * (1u << 21) + uint32_t(p[1]) * (1u << 14) + uint32_t(p[2]) * (1u << 7) + p[3];
}

bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool IsUpperOrDigit(uint8_t c) { return IsUpper(c) || (c >= '0' && c <= '9'); }

// The text need not be terminated: the lengths are compared first, so memcmp stays inside it. The
// match is exact and case-sensitive, so "image/JPEG" is refused.
bool IsAcceptedMime(const uint8_t* text, uint64_t length)
{
    for (const char* mime : kAcceptedMimeTypes)
        if (std::strlen(mime) == length && std::memcmp(mime, text, length) == 0) return true;
    return false;
}

// The bytes up to the first zero byte, or all of them.
uint64_t UpToNul(const uint8_t* bytes, uint64_t length)
{
    // A field without a zero byte is valid: an ID3v1 title that fills its 30 bytes gives 30.
    const void* nul = std::memchr(bytes, 0, length);
    return nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - bytes) : length;
}

QString Ansi(const uint8_t* bytes, uint64_t length)
{
    return AnsiToUnicode(reinterpret_cast<const char*>(bytes), qsizetype(UpToNul(bytes, length)));
}

QString Utf8(const uint8_t* bytes, uint64_t length)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes), qsizetype(UpToNul(bytes, length)));
}

// A number stored as its low 16 bits, only when the whole text converts.
bool ToNumber16(const QString& text, uint16_t& out)
{
    bool ok = false;
    // "1999" converts, while "3/12" and "2004-05-01" do not and leave out untouched. A value of
    // 65537 would be stored as 1.
    const int value = text.toInt(&ok);
    if (ok) out = static_cast<uint16_t>(value);
    return ok;
}

// The flag is set for an empty text too, so the bit says that a matching field was met, not that
// it held characters.
void StoreText(QString& field, uint32_t flag, const QString& text, TMediaInfo& info)
{
    field = text;
    info.Present |= flag;
}

// A text that does not convert changes neither the field nor the flag, so the property still
// counts as outstanding and a later frame or comment can supply it.
void StoreNumber(uint16_t& field, uint32_t flag, const QString& text, TMediaInfo& info)
{
    if (ToNumber16(text, field)) info.Present |= flag;
}

bool Requested(uint64_t request, uint32_t flag) { return (request & flag) != 0; }

QImage FlattenOnWhite(const QImage& image)
{
    if (!image.hasAlphaChannel()) return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    // The painter is ended before the image is returned, because a QImage should not be handed on
    // while a painter is still active on it.
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

// Text frames of versions 3 and 4: an encoding byte, then the text to its first NUL.
QString ReadId3TextFrame(const uint8_t* data, uint64_t size)
{
    if (size <= 1) return {};
    const auto encoding = static_cast<int8_t>(data[0]);
    switch (encoding) {
    case 0: return Ansi(data + 1, size - 1);
    case 1: {
        // UTF-16 is taken only with the little-endian mark FF FE; the size test comes first
        // because it guards data[1] and data[2]. An odd byte count after the mark is refused as
        // well.
        if (size < 3 || data[1] != 0xFF || data[2] != 0xFE) return {};
        const uint64_t bytes = size - 3;
        if (bytes < 2 || bytes % 2 != 0) return {};
        const uint8_t* text = data + 3;
        // Counts the units before the first zero unit. For a frame of 01 FF FE 41 00 42 00, bytes
        // is 4, no zero unit is met, units becomes 2 and the text is "AB".
        uint64_t units = 0;
        while (units < bytes / 2 && (text[2 * units] | text[2 * units + 1]) != 0) ++units;
        QString result(qsizetype(units), Qt::Uninitialized);
        for (uint64_t i = 0; i < units; ++i)
            result[qsizetype(i)] = QChar(char16_t(text[2 * i] | text[2 * i + 1] << 8));
        return result;
    }
    case 3: return Utf8(data + 1, size - 1);
    default: return {};
    }
}

// Version 2 text frames: ANSI only.
QString ReadId3V22TextFrame(const uint8_t* data, uint64_t size)
{
    if (size < 2 || data[0] != 0) return {};
    return Ansi(data + 1, size - 1);
}

// From the picture type byte on, shared by APIC and PIC: the kept picture is discarded, the
// type kept, the description skipped and the rest decoded. 3 when a field leaves the data.
int32_t ReadPictureTail(const uint8_t* data, uint64_t size, uint64_t typeAt, std::unique_ptr<TBitmapEx>& slot,
                        uint8_t& keptType)
{
    if (typeAt >= size) return 3;
    slot.reset();
    keptType = data[typeAt];
    const uint64_t descriptionAt = typeAt + 1;
    const uint64_t description = UpToNul(data + descriptionAt, size - descriptionAt);
    // Without a terminating zero, UpToNul returns all that is left and the sum equals size, so
    // this test also catches an unterminated description. With size 20, typeAt 12 and a
    // description of two characters, the zero is at 15 and the picture takes the 4 bytes from 16
    // on.
    if (descriptionAt + description >= size) return 3;
    const uint8_t* picture = data + descriptionAt + description + 1;
    const uint64_t pictureLength = size - (descriptionAt + description + 1);
    const TCoverKind kind = CoverKindOf(picture, pictureLength);
    if (kind == ckNone) return 3;
    return LoadCoverPicture(kind, picture, pictureLength, slot);
}

// 0 stored, 1 not decoded, 2 frame flagged, 3 not accepted.
int32_t ReadApicFrame(uint8_t flags, uint32_t major, const uint8_t* data, uint64_t size,
                      std::unique_ptr<TBitmapEx>& slot, uint8_t& keptType)
{
    if (flags & 0xC0) return 2;
    const uint64_t mimeAt = major == 4 ? 5 : 1;
    if (mimeAt >= size) return 3;
    const uint64_t mime = UpToNul(data + mimeAt, size - mimeAt);
    // The MIME text must end in a zero inside the data, as the picture type byte is looked for
    // right behind it.
    if (mimeAt + mime >= size || !IsAcceptedMime(data + mimeAt, mime)) return 3;
    return ReadPictureTail(data, size, mimeAt + mime + 1, slot, keptType);
}

int32_t ReadPicFrame(const uint8_t* data, uint64_t size, std::unique_ptr<TBitmapEx>& slot, uint8_t& keptType)
{
    // A version 2 picture has a three-letter format in bytes 1 to 3 instead of a MIME text. It has
    // a fixed width and no terminator, so the picture type is at offset 4.
    if (size < 4) return 3;
    const QByteArray format(reinterpret_cast<const char*>(data + 1), 3);
    if (format != "jpg" && format != "JPG" && format != "png" && format != "PNG") return 3;
    return ReadPictureTail(data, size, 4, slot, keptType);
}

// Each pair FF 00 of the data reduced to FF.
void Resynchronise(const uint8_t* data, uint64_t size, std::vector<uint8_t>& out)
{
    out.clear();
    if (size < 2) return;
    uint64_t i = 0;
    while (i < size - 1) {
        out.push_back(data[i]);
        i += (data[i] == 0xFF && data[i + 1] == 0x00) ? 2 : 1;
    }
    // The last byte cannot begin a pair, so the loop leaves it to this line. FF 00 E0 becomes FF
    // E0; when the data ends in a pair, i has already passed the end and nothing is added.
    if (i == size - 1) out.push_back(data[i]);
}

struct TFrameLayout {
    // Version 2 headers are a 3-byte ID and a 3-byte size; versions 3 and 4 have a 4-byte ID, a
    // 4-byte size and 2 flag bytes.
    uint32_t HeaderSize;
    uint32_t IdSize;
};

// Which frame ID fills which property, in the order they are tested.
struct TId3Field {
    const char* Id;
    uint32_t Flag;
    // Chooses between StoreNumber with NumberField and StoreText with TextField.
    bool Number;
};
const TId3Field kId3V23Fields[] = {{"TALB", mpAlbum, false}, {"TPE1", mpArtist, false}, {"TRCK", mpTrack, true},
                                   {"TIT2", mpTitle, false}, {"TYER", mpYear, true},    {"TDRC", mpYear, true}};
const TId3Field kId3V22Fields[] = {{"TAL", mpAlbum, false}, {"TP1", mpArtist, false}, {"TRK", mpTrack, true},
                                   {"TT2", mpTitle, false}, {"TYE", mpYear, true}};

// The frame walk dereferences the result without a test, so a new table row with Number false
// needs its flag added here. NumberField in turn takes any flag but mpTrack for the year, so a new
// numeric property needs a case there.
QString* TextField(uint32_t flag, TMediaInfo& info)
{
    switch (flag) {
    case mpAlbum: return &info.Album;
    case mpArtist: return &info.Artist;
    case mpTitle: return &info.Title;
    default: return nullptr;
    }
}

uint16_t& NumberField(uint32_t flag, TMediaInfo& info) { return flag == mpTrack ? info.Track : info.Year; }

// Packet signatures at the start of a page's data, and the bytes they take.
struct TPacketSignature {
    // The hex escapes work because the letter after them is not a hex digit; one that is would be
    // absorbed into the escape. Length counts an escape as one byte, hence 7 for a lead byte and
    // "vorbis".
    const char* Bytes;
    uint32_t Length;
};
const TPacketSignature kCommentSignatures[] = {{"\x03vorbis", 7}, {"OpusTags", 8}, {"\x81theora", 7}};

uint32_t CommentSignatureLength(const uint8_t* data, uint64_t length)
{
    for (const TPacketSignature& s : kCommentSignatures)
        if (length >= s.Length && std::memcmp(data, s.Bytes, s.Length) == 0) return s.Length;
    return 0;
}

} // namespace

uint8_t AudioTagFileType(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder: in "/music.flac/track" the dot is at 6 and
    // the slash at 11, so the file has no extension.
    if (dot < 0 || dot < slash) return aftNone;
    const QString ext = path.mid(dot).toLower();
    if (ext == QLatin1String(".mp3")) return aftMp3;
    if (ext == QLatin1String(".flac")) return aftFlac;
    if (ext == QLatin1String(".ogg") || ext == QLatin1String(".oga")) return aftOgg;
    if (ext == QLatin1String(".opus")) return aftOpus;
    return aftNone;
}

TCoverKind CoverKindOf(const uint8_t* bytes, uint64_t length)
{
    // The kind comes from the leading bytes, not from the declared MIME type, so a JPEG labelled
    // image/png is still decoded as a JPEG. The length is tested first so that a short buffer is
    // not read past its end.
    auto starts = [&](const char* head, uint64_t n) { return length >= n && std::memcmp(bytes, head, n) == 0; };
    if (starts("\xFF\xD8", 2)) return ckJpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8)) return ckPng;
    if (starts("GIF8", 4)) return ckGif;
    if (starts("BM", 2)) return ckBmp;
    return ckNone;
}

int32_t LoadCoverPicture(TCoverKind kind, const uint8_t* bytes, uint64_t length, std::unique_ptr<TBitmapEx>& slot)
{
    // This early return leaves slot as it was. The failures below empty it, so a result of 0 goes
    // with a filled slot, and no exception of a decoder leaves the function.
    if (kind == ckNone) return 1;
    try {
        if (kind == ckBmp) {
            slot = std::make_unique<TBitmapEx>();
            slot->LoadFromBuffer(bytes, length);
        } else {
            // fromRawData does not copy, so bytes must stay valid until the read is done. The
            // decoded image has its own pixels, and the caller may drop the buffer afterwards.
            QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(length));
            QBuffer stream(&data);
            stream.open(QIODevice::ReadOnly);
            const char* format = kind == ckJpeg ? "jpeg" : kind == ckPng ? "png" : "gif";
            // The reader's allocation limit is what keeps a picture of a huge declared size out.
            QImageReader reader(&stream, format);
            QImage image = reader.read();
            if (image.isNull()) {
                slot.reset();
                return 1;
            }
            if (kind == ckPng) image = FlattenOnWhite(image);
            slot = std::make_unique<TBitmapEx>();
            TCanvasLock lock(slot->Canvas());
            slot->AssignImage(image);
        }
        slot->UpdateScanLineInfo(true);
        return 0;
    } catch (...) {
        slot.reset();
        return 1;
    }
}

bool AudioTagRequestMet(uint64_t request, const TMediaInfo& info)
{
    const uint64_t low = request & 0xFFFFFFFFu;
    const uint64_t high = request >> 32;
    // Present has 32 bits, so a request with any higher bit set is never met and the walk runs to
    // its natural end. Asking for mpAlbum | mpTitle (0x24000) with only mpAlbum present leaves
    // 0x20000, which is not met; a request of 0 is met at once.
    return ((low & ~uint64_t(info.Present)) | high) == 0;
}

int32_t SplitVorbisComment(const QString& comment, QString& name, QString& value)
{
    // The split is at the first equals sign, so a value may contain more of them, as the padding
    // of Base64 picture data does. Without one both parts are cleared, and ReadVorbisComments can
    // ignore the result because an empty name matches nothing.
    const qsizetype equals = comment.indexOf(QLatin1Char('='));
    if (equals < 0) {
        name.clear();
        value.clear();
        return 3;
    }
    name = comment.left(equals);
    value = comment.mid(equals + 1);
    return 0;
}

int32_t ReadVorbisComments(const uint8_t* header, uint64_t length, uint64_t request, TMediaInfo& info)
{
    // The data is a vendor length and text, a comment count, then a length and text per comment.
    // Lengths are held in 64 bits so that a damaged one of nearly 4 GB cannot wrap a bounds test.
    // A result of 4 means that the data ended early; properties stored before that stay in info.
    if (length < 4) return 4;
    const uint64_t vendor = LittleEndian32(header);
    if (4 + vendor + 4 > length) return 4;
    const uint32_t count = LittleEndian32(header + 4 + vendor);
    if (count > 100) return 3;
    // Two 4-byte numbers and the vendor text come first: with a vendor text of 32 bytes the count
    // is at 36 and the first comment at 40.
    uint64_t at = 8 + vendor;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 4 > length) return 4;
        const uint64_t size = LittleEndian32(header + at);
        if (at + 4 + size > length) return 4;
        QString name, value;
        SplitVorbisComment(Utf8(header + at + 4, size), name, value);
        at += 4 + size;
        name = name.toUpper();
        // A property already present is left alone, so the first of several ARTIST comments wins,
        // as does a value that info held before the call. The ID3v2 walk differs: there a later
        // frame overwrites.
        auto wants = [&](uint32_t flag) { return Requested(request, flag) && !info.HasProperty(flag); };
        if (wants(mpTitle) && name == QLatin1String("TITLE")) StoreText(info.Title, mpTitle, value, info);
        else if (wants(mpArtist) && name == QLatin1String("ARTIST")) StoreText(info.Artist, mpArtist, value, info);
        else if (wants(mpAlbum) && name == QLatin1String("ALBUM")) StoreText(info.Album, mpAlbum, value, info);
        else if (wants(mpYear) && name == QLatin1String("DATE")) StoreNumber(info.Year, mpYear, value, info);
        else if (wants(mpTrack) && name == QLatin1String("TRACKNUMBER")) StoreNumber(info.Track, mpTrack, value, info);
        else if (wants(mpCover) && name == QLatin1String("METADATA_BLOCK_PICTURE")) {
            const QByteArray block = Base64Decode(UnicodeToAnsi(value));
            if (ReadPictureBlock(reinterpret_cast<const uint8_t*>(block.constData()), uint64_t(block.size()),
                                 info.Cover) == 0)
                info.Present |= mpCover;
        }
        if (AudioTagRequestMet(request, info)) return 0;
    }
    return 0;
}

int32_t ReadPictureBlock(const uint8_t* block, uint64_t length, std::unique_ptr<TBitmapEx>& slot)
{
    if (length < 4) return 1;
    if (BigEndian32(block) == 3) slot.reset();
    if (length < 8) return 1;
    const uint64_t mime = BigEndian32(block + 4);
    if (8 + mime > length) return 1;
    if (!IsAcceptedMime(block + 8, mime)) return 3;
    if (12 + mime > length) return 1;
    const uint64_t description = BigEndian32(block + 8 + mime);
    // Three 4-byte numbers (type, MIME length, description length) and four more 4-byte fields
    // that are skipped make 28 bytes besides the two texts. With "image/jpeg" and no description,
    // the picture size is at 38 and the picture starts at 42.
    const uint64_t sizeAt = 28 + mime + description;
    if (sizeAt + 4 > length) return 1;
    const uint64_t size = BigEndian32(block + sizeAt);
    if (sizeAt + 4 + size > length) return 1;
    const uint8_t* picture = block + sizeAt + 4;
    auto ends = [&](uint8_t a, uint8_t b) { return size >= 2 && picture[size - 2] == a && picture[size - 1] == b; };
    TCoverKind kind = CoverKindOf(picture, size);
    // A picture cut short is not decoded: the two formats that end with a fixed mark must have it.
    if ((kind == ckJpeg && !ends(0xFF, 0xD9)) || (kind == ckPng && !ends(0x60, 0x82))) kind = ckNone;
    if (kind == ckNone) return 1;
    return LoadCoverPicture(kind, picture, size, slot);
}

void TMetadataAudioBase::LoadWindow()
{
    // Sizes the buffer to the mapped window but copies nothing; bytes from mCopied on are not file
    // data until Need has fetched them.
    mWindow.clear();
    mCopied = 0;
    mWindow.resize(mFile.Map(0, 0).length);
}

void TMetadataAudioBase::Need(uint64_t end)
{
    // Copies forward from mCopied, so everything below it is valid. The buffer is not resized
    // here, which is why the readers can keep pointers into it across calls. A failed mapping
    // raises, and the tag readers let that pass to their caller.
    if (end <= mCopied) return;
    // Rounding up to whole granules keeps mCopied a valid mapping offset for the next call; with a
    // granularity of 65536, a need of 11 bytes copies 65536. The cut at the window's end can leave
    // a partial granule, but then nothing remains to be mapped.
    end = std::min<uint64_t>((end + kAllocationGranularity - 1) / kAllocationGranularity * kAllocationGranularity,
                             mWindow.size());
    const TMappedView view = mFile.Map(mCopied, uint32_t(end - mCopied));
    if (view.length != end - mCopied) SV_RAISE(QStringLiteral("MapViewOfFile failed!!"), llError, mFile.FileName(), -1);
    uint8_t* to = mWindow.data() + mCopied;
    mFile.Access(view, [to](uint8_t* data, uint64_t length) { std::memcpy(to, data, length); });
    mCopied = end;
}

bool TMetadataAudioBase::LoadWindowWith(const char* signature)
{
    LoadWindow();
    const size_t length = std::strlen(signature);
    if (mWindow.size() < length) return false;
    // One byte more than the signature is fetched because GetId3Version reads the major version
    // right after "ID3". In a window of exactly the signature's length, Need cuts the request
    // back.
    Need(length + 1);
    return std::memcmp(mWindow.data(), signature, length) == 0;
}

std::vector<uint8_t> TMetadataAudioBase::LoadTail(uint32_t count)
{
    std::vector<uint8_t> tail;
    // A file too short for the tail gives an empty vector, so callers test the size before they
    // look at the bytes.
    if (mFile.MappedSize() < count) return tail;
    const TMappedView view = mFile.Map(mFile.MappedSize() - count, count);
    if (view.length != count) return tail;
    tail.resize(count);
    uint8_t* to = tail.data();
    mFile.Access(view, [to](uint8_t* data, uint64_t length) { std::memcpy(to, data, length); });
    return tail;
}

void TMetadataAudioBase::Warn(const char* function, const char* message) const
{
    LogWrite(kSourceUnit, __LINE__, function, QString::fromLatin1(message), llWarning,
             QStringLiteral("Filename=") + mFile.FileName(), -1);
}

uint32_t TMetadataId3::GetId3Version(const std::vector<uint8_t>& tail) const
{
    if (mWindow.size() >= 4 && std::memcmp(mWindow.data(), "ID3", 3) == 0) {
        const uint8_t major = mWindow[3];
        // Versions above 4 are treated as no tag. The offset of 128 keeps ID3v2 majors apart from
        // the results 1 and 2 for the tag at the file's end.
        return major <= 4 ? 128u + major : 0;
    }
    // In the 128-byte tag a zero at 125 followed by a non-zero byte at 126 means that the comment
    // field gave up its last two bytes for a track number: the result is 2. Otherwise it is 1.
    if (tail.size() == 128 && std::memcmp(tail.data(), "TAG", 3) == 0)
        return tail[125] != 0 ? 1 : tail[126] != 0 ? 2 : 1;
    return 0;
}

void TMetadataId3::GetMetadataId3V1(const std::vector<uint8_t>& tail, uint64_t request, TMediaInfo& info) const
{
    // The tail must hold all 128 bytes, which both call sites have established. Fields sit at
    // fixed offsets, and text that fills its field has no terminator, so the widths passed to Ansi
    // are what bounds it.
    const uint8_t* t = tail.data();
    if (Requested(request, mpAlbum)) StoreText(info.Album, mpAlbum, Ansi(t + 63, 30), info);
    if (Requested(request, mpArtist)) StoreText(info.Artist, mpArtist, Ansi(t + 33, 30), info);
    if (Requested(request, mpTrack) && mId3Version == 2) {
        info.Track = t[126];
        info.Present |= mpTrack;
    }
    if (Requested(request, mpTitle)) StoreText(info.Title, mpTitle, Ansi(t + 3, 30), info);
    if (Requested(request, mpYear)) StoreNumber(info.Year, mpYear, Ansi(t + 93, 4), info);
}

int32_t TMetadataId3::GetMetadataMp3(uint64_t request, TMediaInfo& info)
{
    // The end is looked at only without an ID3v2 tag, or when that tag is refused.
    const bool v2 = LoadWindowWith("ID3");
    std::vector<uint8_t> tail = v2 ? std::vector<uint8_t>() : LoadTail(128);
    mId3Version = GetId3Version(tail);
    int32_t result = 0;
    switch (mId3Version) {
    // A file without a tag counts as answered: 0 does not promise that anything was stored, and
    // Present tells what was.
    case 0: return 0;
    case 1:
    case 2: GetMetadataId3V1(tail, request, info); return 0;
    case 128:
    case 129: return 2;
    default: result = GetMetadataId3V2(mId3Version - 128, request, info); break;
    }
    // GetMetadataId3V2 gives 2 before it has stored anything, so the older tag at the file's end
    // can be used in its place. Without one the 2 goes to the caller.
    if (result == 2) {
        tail = LoadTail(128);
        if (tail.size() == 128 && std::memcmp(tail.data(), "TAG", 3) == 0) {
            GetMetadataId3V1(tail, request, info);
            return 0;
        }
    }
    return result;
}

int32_t TMetadataId3::GetMetadataId3V2(uint32_t major, uint64_t request, TMediaInfo& info)
{
    const char* function = major == 2 ? "GetMetadataId3V22" : "GetMetadataId3V23";
    const uint8_t* d = mWindow.data();
    const uint64_t mapped = mWindow.size();
    Need(std::min<uint64_t>(11, mapped));
    // Reads as 0 beyond the window, so a file cut inside the header fails the capital-letter test
    // on byte 10 and ends with 0.
    auto byteAt = [&](uint64_t i) -> uint8_t { return i < mapped ? d[i] : 0; };
    const uint8_t tagFlags = byteAt(5);
    if (major != 2 && (tagFlags & 0x40)) return 2;
    if (!IsUpper(byteAt(10))) return 0;
    const uint8_t sizeBytes[4] = {byteAt(6), byteAt(7), byteAt(8), byteAt(9)};
    // The stored size does not count the 10-byte header: size bytes of 00 00 02 01 mean 257, and
    // the tag ends at 267.
    const uint64_t tagEnd = 10 + uint64_t(SyncSafe32(sizeBytes));
    const TFrameLayout layout = major == 2 ? TFrameLayout{6, 3} : TFrameLayout{10, 4};
    const bool unsynchronised = (tagFlags & 0x80) != 0;
    const bool wantCover = Requested(request, mpCover);
    std::vector<uint8_t> work;
    uint8_t keptType = 255;
    uint64_t frame = 10;
    uint32_t counter = 0;
    for (;;) {
        Need(std::min<uint64_t>(frame + layout.HeaderSize, mapped));
        const uint8_t* id = d + frame;
        // Worked out before the header's bounds test because the warning there depends on it; the
        // comparison has its own bound.
        const bool picture = major == 2 ? frame + 3 <= mapped && std::memcmp(id, "PIC", 3) == 0
                                        : frame + 4 <= mapped && std::memcmp(id, "APIC", 4) == 0;
        if (frame + layout.HeaderSize > mapped) {
            Warn(function, picture && wantCover ? kPictureBeyondMapping : kMappingTooSmall);
            return 4;
        }
        // Starts at 1 because the first character was tested before the walk came to this frame,
        // by the byte 10 test or at the end of the previous round.
        for (uint32_t i = 1; i < layout.IdSize; ++i)
            if (!IsUpperOrDigit(id[i])) return 0;
        // The same four bytes mean different sizes by version: 00 00 01 00 is 256 in version 3 but
        // 128 in version 4, where a byte carries seven bits.
        const uint64_t size = major == 2 ? BigEndian24(id + 3) : major == 3 ? BigEndian32(id + 4) : SyncSafe32(id + 4);
        if (frame + layout.HeaderSize + size > mapped) {
            Warn(function, picture && wantCover ? kPictureBeyondMapping : kMappingTooSmall);
            return 4;
        }
        Need(frame + layout.HeaderSize + size);
        const uint8_t* data = id + layout.HeaderSize;
        uint64_t dataSize = size;
        // size keeps the stored length, since the next frame starts after the stored bytes; the
        // shortened length goes into dataSize for the field readers.
        if (unsynchronised) {
            Resynchronise(data, size, work);
            data = work.data();
            dataSize = work.size();
        }
        if (wantCover && picture) {
            // Type 3 is the front cover. Once such a frame has been taken, later pictures are
            // passed over, while a picture of another type gives way to a later one. The starting
            // value 255 stands for none yet.
            if (keptType != 3) {
                const int32_t read = major == 2 ? ReadPicFrame(data, dataSize, info.Cover, keptType)
                                                : ReadApicFrame(id[8], major, data, dataSize, info.Cover, keptType);
                if (read == 0) info.Present |= mpCover;
            }
        } else {
            const auto matches = [&](const TId3Field& f) {
                return Requested(request, f.Flag) && std::memcmp(id, f.Id, layout.IdSize) == 0;
            };
            const TId3Field* begin = major == 2 ? std::begin(kId3V22Fields) : std::begin(kId3V23Fields);
            const TId3Field* end = major == 2 ? std::end(kId3V22Fields) : std::end(kId3V23Fields);
            for (const TId3Field* f = begin; f != end; ++f) {
                if (!matches(*f)) continue;
                const QString text = major == 2 ? ReadId3V22TextFrame(data, dataSize) : ReadId3TextFrame(data, dataSize);
                if (f->Number) StoreNumber(NumberField(f->Flag, info), f->Flag, text, info);
                else StoreText(*TextField(f->Flag, info), f->Flag, text, info);
                break;
            }
        }
        if (AudioTagRequestMet(request, info)) return 0;
        const uint64_t next = frame + layout.HeaderSize + size;
        if (next >= mapped) {
            Warn(function, kMappingTooSmall);
            return 4;
        }
        // Ending exactly at tagEnd is not an error: the walk goes on to the letter test, where the
        // FF that begins an MPEG frame, like zero padding, ends it with 0.
        if (next > tagEnd) return 1;
        // The counter is 0 at the first frame, so the 52nd is the last one processed. What was
        // stored by then stays in info.
        if (counter > 50) return 1;
        ++counter;
        Need(next + 1);
        if (!IsUpper(d[next])) return 0;
        frame = next;
    }
}

int32_t TMetadataFlac::GetMetadataFlac(uint64_t request, TMediaInfo& info)
{
    if (!LoadWindowWith("fLaC")) return 1;
    const uint8_t* d = mWindow.data();
    const uint64_t mapped = mWindow.size();
    uint64_t block = 4;
    int32_t result = 0;
    for (;;) {
        if (block + 4 > mapped) {
            Warn("GetMetadata", kMappingTooSmall);
            return 4;
        }
        Need(block + 4);
        // The top bit of the first byte marks the last block, the other seven are the type and
        // three bytes give the length. 84 00 00 2A is a last comment block of 42 bytes.
        const uint8_t type = d[block] & 0x7F;
        const bool last = (d[block] & 0x80) != 0;
        const uint64_t length = BigEndian24(d + block + 1);
        const uint64_t data = block + 4;
        Need(std::min(data + length, mapped));
        if (type == 4) {
            // The block's own bytes, cut at the window's end.
            result = ReadVorbisComments(d + data, std::min(length, mapped - data), request, info);
        } else if (type == 6 && Requested(request, mpCover)) {
            if (data + length > mapped) {
                Warn("GetMetadata", kPictureBeyondMapping);
                result = 4;
            } else if (ReadPictureBlock(d + data, length, info.Cover) == 0) {
                info.Present |= mpCover;
            }
        }
        // Tested before the bounds below, so a last block that reaches the window's end still
        // returns its own result.
        if (last) return result;
        const uint64_t next = data + length;
        if (next >= mapped) {
            Warn("GetMetadata", kMappingTooSmall);
            return 4;
        }
        if (AudioTagRequestMet(request, info)) return result;
        block = next;
    }
}

int32_t TMetadataOgg::GetMetadataOgg(uint64_t request, TMediaInfo& info)
{
    if (!LoadWindowWith("OggS")) return 3;
    const uint8_t* d = mWindow.data();
    const uint64_t mapped = mWindow.size();
    std::vector<uint8_t> packet;
    bool assembling = false;
    uint64_t page = 0;
    uint32_t counter = 0;
    for (;;) {
        // The segment count and the lacing values are read only once they are known to be mapped.
        if (page + 27 <= mapped) Need(page + 27);
        if (page + 27 > mapped || page + 27 + d[page + 26] > mapped) {
            Warn("GetMetadata", kPageBeyondMapping);
            return 4;
        }
        Need(page + 27 + d[page + 26]);
        const uint32_t segments = d[page + 26];
        const uint8_t* lacing = d + page + 27;
        uint64_t length = 0;
        for (uint32_t i = 0; i < segments; ++i) length += lacing[i];
        const uint64_t dataAt = page + 27 + segments;
        if (dataAt + length > mapped) {
            Warn("GetMetadata", kPageBeyondMapping);
            return 4;
        }
        Need(dataAt + length);
        const uint8_t* data = d + dataAt;
        // A packet ends at the first lacing value below 255. Values of 255, 255, 40 make 550 bytes
        // with the packet complete; a final 255 means that it continues on the next page.
        const bool goesOn = segments != 0 && lacing[segments - 1] == 255;
        if (!assembling) {
            const uint32_t skip = CommentSignatureLength(data, length);
            if (skip != 0) {
                if (!goesOn) return ReadVorbisComments(data + skip, length - skip, request, info);
                packet.reserve(2 * (length - skip));
                packet.assign(data + skip, data + length);
                assembling = true;
            } else if (counter == 10) {
                return 0;
            }
        } else {
            // Page headers lie between the parts of a packet, so the parts are joined in a
            // separate buffer. Bytes of a following packet may be appended too; they do not
            // matter, because the comment reader stops after the counted comments.
            packet.insert(packet.end(), data, data + length);
            if (!goesOn) return ReadVorbisComments(packet.data(), packet.size(), request, info);
        }
        ++counter;
        page = dataAt + length;
        if (page + 4 > mapped) {
            // The file's end ends the walk; the window's end cut a page that we cannot read.
            if (WindowReachesEnd()) return 0;
            Warn("GetMetadata", kPageBeyondMapping);
            return 4;
        }
        Need(page + 4);
        if (std::memcmp(d + page, "OggS", 4) != 0) return 0;
    }
}

TMetadataAudio::~TMetadataAudio()
{
    mFile.Close();
}

int32_t TMetadataAudio::Open(const QString& path)
{
    mFileType = AudioTagFileType(path);
    // The window size is an argument of the mapping, so the type must be known first. An unknown
    // extension is not refused here; GetMetadata answers 1 for it.
    const uint32_t units = mFileType == aftOgg || mFileType == aftOpus ? kOggTagWindowUnits : kAudioTagWindowUnits;
    try {
        mFile.Open(path, TMapAccess::Read, 0, units);
        return 0;
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    } catch (const std::exception& e) {
        if (auto logs = GetLogs())
            logs->LogEx(kSourceUnit, __LINE__, QStringLiteral("Open"), e, llError, QString::fromLocal8Bit(e.what()), -1);
    }
    return 1;
}

int32_t TMetadataAudio::GetMetadata(uint64_t request, TMediaInfo& info)
{
    // After a failed Open this gives 1, so a caller that ignored Open's result still gets an
    // error. A non-zero result can come with properties already stored, because the readers fill
    // info as they go.
    if (!mFile.IsOpen()) return 1;
    switch (mFileType) {
    case aftMp3: return GetMetadataMp3(request, info);
    case aftFlac: return GetMetadataFlac(request, info);
    case aftOgg:
    case aftOpus: return GetMetadataOgg(request, info);
    default: return 1;
    }
}
