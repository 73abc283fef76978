#pragma once
// The program's own reader of audio tags: ID3 (MP3), Vorbis comments in Ogg and Opus pages,
// and FLAC metadata blocks, with their cover pictures. It fills title, album, artist, track,
// year and cover of a TMediaInfo and sets the presence bit of each property it stored.
//
// One reader, one file, one mapping: Open maps the file with a window of 16 granules (21 for
// Ogg and Opus, whose comment packet may span pages); every format walk reads the first
// window only, and the ID3v1 lookup the last 128 bytes. The bytes are copied out of the view
// inside the mapping's bus-error guard, a granule at a time as the walks reach them, because
// the walks build texts and pictures, which must never be left by a long jump. Every offset and length read from the file is checked
// against the bytes held before it is used.
//
// Results of GetMetadata (callers tell only 0 from the rest):
//   0 finished: every requested property found, the tag, comments or blocks ended, or no tag
//   1 not opened, no reader for the file type, no "fLaC", or an ID3 walk stopped by the tag's
//     end or its frame limit
//   2 an ID3v2.0/2.1 tag, or an ID3v2.3/2.4 tag with an extended header and no ID3v1 tag
//   3 no "OggS", or a comment header that announces more than 100 comments
//   4 what had to be read lay beyond the mapped window (logged as a warning), or a comment
//     began beyond its block
// An exception of the mapping (a view that cannot be mapped or read) passes through.
//
// A reader belongs to the thread that made it; nothing here locks but the canvas of a new cover.
#include "foundation/MemoryMappedFile.h"
#include "metadata/MediaInfo.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TBitmapEx;

// The format codes of the file kinds read here (the numbering of GetFileExtIndex).
enum TAudioTagFileType : uint8_t {
    aftNone = 0,
    aftMp3 = 24,
    aftFlac = 25,
    aftOgg = 33, // ".ogg", ".oga"
    aftOpus = 34,
};

// The code of the path's extension, compared in lower case; aftNone for any other.
uint8_t AudioTagFileType(const QString& path);

// Mapping windows in granules of kAllocationGranularity.
constexpr uint32_t kAudioTagWindowUnits = 16;
constexpr uint32_t kOggTagWindowUnits = 21;

// The requested flags this reader serves.
constexpr uint32_t kAudioTagProperties = mpAlbum | mpArtist | mpTrack | mpTitle | mpYear | mpCover;

enum TCoverKind : uint8_t { ckNone = 0, ckJpeg, ckPng, ckGif, ckBmp };

// The kind told by the picture's first bytes.
TCoverKind CoverKindOf(const uint8_t* bytes, uint64_t length);
// Decodes the bytes into a new bitmap in the slot (the earlier picture freed): JPEG, PNG (its
// transparency flattened on white) and GIF through Qt's image reader, whose allocation limit
// refuses a picture that declares a huge size; BMP through TBitmapEx. 0 stored; 1 not
// decoded, the slot then empty.
int32_t LoadCoverPicture(TCoverKind kind, const uint8_t* bytes, uint64_t length, std::unique_ptr<TBitmapEx>& slot);

// One Vorbis comment header (after its packet signature, or a VORBIS_COMMENT block's data);
// nothing outside the length bytes is read. 0 read, 3 over 100 comments, 4 a field reaches
// beyond the bytes. The first comment of each name wins.
int32_t ReadVorbisComments(const uint8_t* header, uint64_t length, uint64_t request, TMediaInfo& info);
// "NAME=value" into its halves; 3 (both empty) without "=".
int32_t SplitVorbisComment(const QString& comment, QString& name, QString& value);
// A METADATA_BLOCK_PICTURE structure. 0 stored; 1 damaged or not decoded; 3 MIME type refused.
// A front cover (type 3) empties the slot before anything else is tested.
int32_t ReadPictureBlock(const uint8_t* block, uint64_t length, std::unique_ptr<TBitmapEx>& slot);

// True when every requested property is present; any bit in the high half never stops.
bool AudioTagRequestMet(uint64_t request, const TMediaInfo& info);

// What the three format readers share: the mapping, the file type and the copied window.
class TMetadataAudioBase {
public:
    TMetadataAudioBase() = default;
    TMetadataAudioBase(const TMetadataAudioBase&) = delete;
    TMetadataAudioBase& operator=(const TMetadataAudioBase&) = delete;

    uint8_t FileType() const { return mFileType; }

protected:
    // Sizes the copy of the file's first window; its bytes are copied as the walks need them,
    // so that a small tag reads only the pages it lies in. Raises what the mapping raises.
    void LoadWindow();
    // Copies the window's bytes up to end (at most the window's size), a granule at a time.
    void Need(uint64_t end);
    // The same, true when the window begins with the signature.
    bool LoadWindowWith(const char* signature);
    // The last count bytes of the file (empty when it is shorter).
    std::vector<uint8_t> LoadTail(uint32_t count);
    // True when the copied window ends where the file ends.
    bool WindowReachesEnd() const { return mWindow.size() == mFile.MappedSize(); }
    void Warn(const char* function, const char* message) const;

    TMemoryMappedFile mFile;
    uint8_t mFileType = aftNone;
    std::vector<uint8_t> mWindow; // the window's size; bytes below mCopied are the file's
    uint64_t mCopied = 0;
};

class TMetadataId3 : public virtual TMetadataAudioBase {
public:
    // 0 none (or major version 5 and above), 1 ID3v1.0, 2 ID3v1.1, 128 + v ID3v2.v.
    uint32_t Id3Version() const { return mId3Version; }

protected:
    int32_t GetMetadataMp3(uint64_t request, TMediaInfo& info);

private:
    uint32_t GetId3Version(const std::vector<uint8_t>& tail) const;
    void GetMetadataId3V1(const std::vector<uint8_t>& tail, uint64_t request, TMediaInfo& info) const;
    // Versions 2 to 4 share one walk; their frame layouts differ.
    int32_t GetMetadataId3V2(uint32_t major, uint64_t request, TMediaInfo& info);

    uint32_t mId3Version = 0;
};

class TMetadataFlac : public virtual TMetadataAudioBase {
protected:
    int32_t GetMetadataFlac(uint64_t request, TMediaInfo& info);
};

class TMetadataOgg : public virtual TMetadataAudioBase {
protected:
    int32_t GetMetadataOgg(uint64_t request, TMediaInfo& info);
};

class TMetadataAudio : public TMetadataId3, public TMetadataFlac, public TMetadataOgg {
public:
    TMetadataAudio() = default;
    ~TMetadataAudio();

    // 0 mapped; 1 the file could not be opened or mapped (logged).
    int32_t Open(const QString& path);
    // request: the TMediaPropertyFlags wanted in the low half; the high half is 0 from every
    // caller (a bit there only stops the early end of a walk). Returns the codes above.
    int32_t GetMetadata(uint64_t request, TMediaInfo& info);
};
