/*
 * Turns the user's choices for a search into the switches, extension lists and sort keys that the
 * rest of the search reads. Calculate must run after the choices are set and before the other
 * methods are asked, since ToText, GetPropertiesMode and GetExtensionList read what it stored. The
 * two functions at the end turn track-bar positions into the tolerances kept in ImageSameTime and
 * ImageSameGps.
 */
#include "scan/SearchCriteria.h"

#include <array>
#include <set>

namespace {

// Each entry carries its own closing bar, so Join can put entries end to end without adding
// separators, as in ".cr2|.heic|".
const char* const kDeviceNameExtensions[] = {".jpg|", ".jpeg|", ".jfif|", ".tif|", ".tiff|", ".heic|", ".heif|",
                                             ".psd|", ".cr2|",  ".crw|",  ".erf|", ".arw|",  ".dng|",  ".srw|",
                                             ".pef|", ".rw2|",  ".orf|",  ".nrw|", ".nef|",  ".mrw|"};
const char* const kCaptureTimeExtensions[] = {".jpg|", ".jpeg|", ".jfif|", ".tif|", ".tiff|", ".heic|",
                                              ".heif|", ".cr2|", ".crw|",  ".erf|", ".mrw|",  ".nrw|",
                                              ".nef|", ".orf|",  ".rw2|",  ".pef|", ".dng|",  ".srw|"};
const char* const kPositionExtensions[] = {".jpg|", ".jpeg|", ".jfif|", ".tif|", ".tiff|",
                                           ".cr2|", ".crw|",  ".erf|",  ".mrw|", ".nrw|",
                                           ".nef|", ".orf|",  ".rw2|",  ".pef|", ".srw|"};
const char* const kAudioTagExtensions[] = {".mp3|", ".flac|", ".asf|", ".wma|", ".wav|",
                                           ".m4a|", ".ogg|",  ".oga|", ".opus|"};

// QString orders by UTF-16 code units, which is the order the lists are joined in.
using TExtensionSet = std::set<QString>;

// The set drops repeats: .jpg is in all three image tables but comes out once, whichever choices
// are on.
template <size_t N>
void AddAll(TExtensionSet& set, const char* const (&entries)[N])
{
    for (const char* entry : entries) set.insert(QString::fromLatin1(entry));
}

// An empty set gives no list at all rather than an empty text, so a caller can tell the two apart.
std::optional<QString> Join(const TExtensionSet& set)
{
    if (set.empty()) return std::nullopt;
    QString text;
    for (const QString& entry : set) text += entry;
    return text;
}

QString Bool(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
// Only -1 counts as off; a switch left at 0 is written as true.
QString On(int32_t value) { return Bool(value != kNotUsed); }

// Orientation choices run from 0 to 4; kNotUsed and anything else outside gives no orientation
// key.
bool InOrientationRange(int32_t entry) { return entry >= 0 && entry <= 4; }

} // namespace

// Reads only the choices and writes every calculated field in both branches, so it can be run
// again after a choice changes and leaves nothing over from the run before.
void TSearchCriteria::Calculate()
{
    bPropertiesCriteria = bSameFileName || bSameFileExt || bSameFilePath || bSameFileSize || bSameFileDate;
    bNameCriteria = bSameFileName || bSameFileExt;

    // The older grid layout belonged to a system this program never runs on.
    if (Mode != smIdentical) {
        GridCellLayout = 0;
        GridGroupColumnLayout = 2;
    } else if (bSameContent) {
        GridCellLayout = 1;
        GridGroupColumnLayout = 0;
    } else {
        GridCellLayout = 0;
        GridGroupColumnLayout = bSameFileExt ? 1 : 2;
    }

    // Dropped first, because an identical search sets none of them and would otherwise keep the
    // lists of an earlier calculation. The video list is not filled below, so it stays without a
    // value.
    ImageExtensions.reset();
    VideoExtensions.reset();
    AudioExtensions.reset();
    if (Mode != smIdentical) {
        // The image choices add to one set, so the list is the union of their tables. With device
        // name and position both on it holds .psd, which only the device table has, and .jpg once.
        TExtensionSet images, audios;
        if (bImageSameDeviceName) AddAll(images, kDeviceNameExtensions);
        if (bImageSameDay || ImageSameTime != kNotUsed) AddAll(images, kCaptureTimeExtensions);
        if (ImageSameGps != kNotUsed) AddAll(images, kPositionExtensions);
        if (bAudios && (bAudioSameTitle || bAudioSameAlbum || bAudioSameArtist)) AddAll(audios, kAudioTagExtensions);
        ImageExtensions = Join(images);
        AudioExtensions = Join(audios);
    }

    // An identical search compares bytes or properties alone, so it needs no media information or
    // metadata, and the media choices are left unread.
    if (Mode == smIdentical) {
        bCompareContent = bCompareContentWithSameCRC2 = bSameContent;
        bRetrieveInfo = bRetrieveMetadata = 0;
        bIdenticalDuplicatesMenu = !bSameContent;
        bModeMediaAsModeFileX = 0;
        return;
    }
    // Level 6 of the similar-content mode also sets the same-CRC switch, which makes
    // GetPropertiesMode answer pmSize for every type. At level 5 content is still compared, but
    // the key comes from the other choices.
    const bool strictest = Mode == smMediaSimilarContent && Sensibility == 6;
    bCompareContent = Mode == smMediaSimilarContent;
    bCompareContentWithSameCRC2 = strictest;
    // A choice counts only while its media type is included: image orientation set with bImages
    // off asks for nothing.
    bRetrieveInfo = (bImages && (bImageSameProportion || ImageOrientation != kNotUsed)) ||
                    (bVideos && (bVideoSameProportion || VideoOrientation != kNotUsed));
    bRetrieveMetadata = (bImages && (bImageSameDeviceName || bImageSameDay || ImageSameTime != kNotUsed ||
                                     ImageSameGps != kNotUsed)) ||
                        (bAudios && (bAudioSameTitle || bAudioSameAlbum || bAudioSameArtist));
    bIdenticalDuplicatesMenu = 1;
    bModeMediaAsModeFileX = Mode == smMediaNotSimilarContent || strictest;
}

// Writes the criteria as readable text with CR LF line ends. The media sections are left out of an
// identical search and the properties section when no file property is chosen; the calculated
// switches come last, so they are right only after Calculate.
QString TSearchCriteria::ToText() const
{
    const QString eol = QStringLiteral("\r\n");
    QString text;
    auto line = [&](const char* label, const QString& value) { text += QLatin1String(label) + value + eol; };
    if (Mode == smIdentical) {
        text = QStringLiteral("Mode: Identical\r\n");
        line("\tSame content:", Bool(bSameContent));
    } else if (Mode == smMediaSimilarContent) {
        text = QStringLiteral("Mode: Media Similar Content\r\n");
        line("\tSensibility:", QString::number(Sensibility));
    } else {
        text = QStringLiteral("Mode: Media Not Similar Content\r\n");
    }
    if (bPropertiesCriteria) {
        text += QStringLiteral("Properties criteria\r\n");
        line("\tSame filename:", Bool(bSameFileName));
        line("\tSame extension:", Bool(bSameFileExt));
        line("\tSame path:", Bool(bSameFilePath));
        line("\tSame size:", Bool(bSameFileSize));
        line("\tSame date:", Bool(bSameFileDate));
        text += eol;
    }
    if (Mode != smIdentical) {
        text += QStringLiteral("Image criteria\r\n");
        line("\tImages:", Bool(bImages));
        line("\tSame proportion:", Bool(bImageSameProportion));
        line("\tSame Dimension:", Bool(bImageSameDimension));
        line("\tInclude bRotSym:", Bool(bRotSym));
        line("\tInclude bNegative:", Bool(bNegative));
        line("\tSame device name:", Bool(bImageSameDeviceName));
        line("\tSame day:", Bool(bImageSameDay));
        line("\tSame time:", On(ImageSameTime));
        line("\tSame GPS:", On(ImageSameGps));
        line("\tSame orientation:", On(ImageOrientation));
        text += QStringLiteral("Video criteria\r\n");
        line("\tVideos:", Bool(bVideos));
        line("\tSame dimension:", Bool(bVideoSameDimension));
        line("\tSame orientation:", On(VideoOrientation));
        line("\tSame fps:", Bool(bVideoSameFps));
        text += QStringLiteral("Audio criteria\r\n");
        line("\tAudios:", Bool(bAudios));
        line("\tSame title:", Bool(bAudioSameTitle));
        line("\tSame album:", Bool(bAudioSameAlbum));
        line("\tSame artist:", Bool(bAudioSameArtist));
        line("\tSame sampling rate:", Bool(bAudioSameSampleRate));
    }
    text += QStringLiteral("\r\nConstantes calculated\r\n");
    line("\tbCompareContent:", Bool(bCompareContent));
    line("\tbCompareContentWithSameCRC2:", Bool(bCompareContentWithSameCRC2));
    line("\tbRetrieveInfo:", Bool(bRetrieveInfo));
    line("\tbModeMediaAsModeFileX:", Bool(bModeMediaAsModeFileX));
    if (bRetrieveMetadata) line("\tbRetrieveMetadata:", Bool(true));
    return text;
}

// An identical search has the single type mtFileX, whatever media are ticked; a media search never
// includes mtFileX.
bool TSearchCriteria::IsTypeIncluded(int32_t type) const
{
    if (Mode == smIdentical) return type == mtFileX;
    switch (type) {
    case mtImage: return bImages != 0;
    case mtVideo: return bVideos != 0;
    case mtAudio: return bAudios != 0;
    default: return false;
    }
}

// A pool has one key, so the first match in this order wins and the other choices do not show in
// the result. With same date and same name both on, the answer is pmDate; with same name and same
// path, pmName.
int32_t TSearchCriteria::GetPropertiesMode(int32_t type) const
{
    // An identical search by content lands here too, since Calculate copies bSameContent into the
    // same-CRC switch.
    if (bCompareContentWithSameCRC2 || bSameFileSize) return pmSize;
    if (bSameFileDate) return pmDate;
    if (bSameFileName) return bSameFileExt ? pmNameExt : pmName;
    if (bSameFilePath) return pmFolder;
    if (bSameFileExt) return pmExt;
    // The media keys are reached only when no file property is chosen, and each depends on the
    // type asked for: one search can give pmTitle for audio and pmDay for images.
    if (type == mtAudio && bAudios) {
        if (bAudioSameSampleRate) return pmRate;
        if (bAudioSameTitle) return pmTitle;
        if (bAudioSameAlbum) return pmAlbum;
        if (bAudioSameArtist) return pmArtist;
    }
    if (type == mtVideo && bVideos) {
        if (bVideoSameProportion) return pmProportion;
        if (bVideoSameFps) return pmRate;
        if (InOrientationRange(VideoOrientation)) return pmOrientation;
    }
    if (type == mtImage && bImages) {
        if (bImageSameProportion) return pmProportion;
        if (bImageSameDay) return pmDay;
        if (bImageSameDeviceName) return pmDevice;
        if (InOrientationRange(ImageOrientation)) return pmOrientation;
    }
    // Time and position tolerances give no key here; UsesTimeOrGps reports them instead.
    return pmNone;
}

// Images only, and either tolerance is enough; 0 counts as in use, as only kNotUsed is off.
bool TSearchCriteria::UsesTimeOrGps(int32_t type) const
{
    return type == mtImage && bImages && (ImageSameTime != kNotUsed || ImageSameGps != kNotUsed);
}

// Returns a reference into this object, valid as long as the object is. The static empty value
// gives other types something lasting to refer to.
const std::optional<QString>& TSearchCriteria::GetExtensionList(int32_t type) const
{
    static const std::optional<QString> none;
    switch (type) {
    case mtImage: return ImageExtensions;
    case mtVideo: return VideoExtensions;
    case mtAudio: return AudioExtensions;
    default: return none;
    }
}

// Positions run from the widest tolerance to the narrowest: 0 is a day, 3 is three hours (10800
// s), 8 is one second. Position 9 or a negative one gives kNotUsed, which switches the criterion
// off.
int32_t ImageSameTimeOfPosition(int32_t position)
{
    static constexpr std::array<int32_t, 9> kSeconds = {86400, 43200, 21600, 10800, 3600, 1800, 900, 60, 1};
    return position >= 0 && position < int32_t(kSeconds.size()) ? kSeconds[size_t(position)] : kNotUsed;
}

// From 1000 km at position 0 down to 1 m at position 7, with kNotUsed outside, as for the times.
int32_t ImageSameGpsOfPosition(int32_t position)
{
    static constexpr std::array<int32_t, 8> kMetres = {1000000, 100000, 10000, 1000, 500, 100, 10, 1};
    return position >= 0 && position < int32_t(kMetres.size()) ? kMetres[size_t(position)] : kNotUsed;
}
