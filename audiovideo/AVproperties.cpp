/*
 * Answers property keys for a media file from a single read of its container. The first Read calls
 * Load, which opens and probes the file through TAvInput and copies what it needs into plain
 * members, so no FFmpeg object outlives that call. Read then decides in two steps: whether this
 * source covers the key for this file, and whether the value is known. NoSource and Missing are
 * thereby kept apart.
 */
#include "audiovideo/AVproperties.h"

#include "audiovideo/AVcodec.h"
#include "metadata/MetadataAudio.h"

#include <cmath>

namespace {

// The container's own rate stands in for a stream that states none.
uint64_t BitRate(const AVStream* stream, const AVFormatContext* format)
{
    const int64_t own = stream->codecpar->bit_rate;
    if (own > 0) return uint64_t(own);
    // Zero means that neither states a rate, which Read reports as Missing.
    return format->bit_rate > 0 ? uint64_t(format->bit_rate) : 0;
}

// With flags 0 the look-up ignores case and needs the whole name to match. An absent tag and a
// blank one both give an empty string.
QString Tag(const AVFormatContext* format, const char* name)
{
    const AVDictionaryEntry* entry = Av.av_dict_get(format->metadata, name, nullptr, 0);
    return entry && entry->value ? QString::fromUtf8(entry->value).trimmed() : QString();
}

// The number a tag starts with: "7/12" is track 7, "2021-05-06" the year 2021.
bool LeadingNumber(const QString& text, uint64_t& out)
{
    // Nine digits at most, so the number stays far below the range of the result. Text that does
    // not begin with a digit returns false and leaves out unchanged.
    qsizetype digits = 0;
    while (digits < text.size() && digits < 9 && text[digits].isDigit()) ++digits;
    if (digits == 0) return false;
    out = text.left(digits).toULongLong();
    return true;
}

// Writes the value only when it is known, so a Missing answer leaves the caller's value as it was.
TPropertyRead Number(TPropertyValue& value, uint64_t number, bool known = true)
{
    if (!known) return TPropertyRead::Missing;
    value.Number = number;
    return TPropertyRead::Value;
}

TPropertyRead Text(TPropertyValue& value, const QString& text)
{
    if (text.isEmpty()) return TPropertyRead::Missing;
    value.Texts = QStringList{text};
    return TPropertyRead::Value;
}

} // namespace

// A counter-clockwise 90 becomes -90 and then 270; a counter-clockwise -90 becomes 90. The
// remainder keeps its sign in C++, hence the added 360. The angle must be finite, which Load
// checks first.
uint32_t ClockwiseDegrees(double counterClockwise)
{
    const long turn = std::lround(-counterClockwise) % 360;
    return uint32_t(turn < 0 ? turn + 360 : turn);
}

std::unique_ptr<IPropertySource> NewAvPropertySource(const QString& path)
{
    return std::make_unique<TAvPropertySource>(path);
}

TAvPropertySource::TAvPropertySource(const QString& path) : mPath(path) {}

void TAvPropertySource::Load()
{
    // Set before anything can fail: a file that does not open is not tried again, and later keys
    // get NoSource at once.
    mLoaded = true;
    if (!AvLoaded()) return;
    TAvInput input;
    // No stop flag of its own: the calling worker's, through its TAvStopScope, or the deadline.
    if (input.Open(mPath, TAvInputKind::Media, nullptr) != 0) return;
    // Covers are no part of what is read here.
    if (input.FindStreamInfo(TAvInput::TProbe::NoCovers) < 0) return;
    mOpened = true;
    const AVFormatContext* format = input.Format;
    // FFmpeg counts this duration in microseconds, so 2.5 s arrive as 2500000 and are kept as
    // 25000000.
    if (format->duration > 0 && format->duration != AV_NOPTS_VALUE) mDuration = uint64_t(format->duration) * 10;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodecParameters* p = stream->codecpar;
        // A cover picture is a video stream of one frame: it is no video.
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && !mVideo && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            mVideo = true;
            // A negative size becomes 0, which Read treats as unknown, instead of wrapping to a
            // huge unsigned number.
            mWidth = uint32_t(std::max(p->width, 0));
            mHeight = uint32_t(std::max(p->height, 0));
            mVideoBitRate = BitRate(stream, format);
            AVRational rate = stream->avg_frame_rate;
            if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
            // Rounded to the nearest: 30000/1001 gives 29970. If neither rate has two positive
            // parts, the member stays 0.
            if (rate.num > 0 && rate.den > 0) mFrameRate = uint32_t(std::llround(rate.num * 1000.0 / rate.den));
            size_t size = 0;
            const uint8_t* matrix = Av.av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
            mRotationRead = true; // a video without a matrix is not turned
            // The matrix has nine 32-bit entries; a shorter block is not read, and the video then
            // counts as not turned.
            if (matrix && size >= 9 * sizeof(int32_t)) {
                const double angle = Av.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
                // A matrix that cannot be inverted gives no finite angle. The rotation is then
                // unknown, not zero.
                if (std::isfinite(angle)) mRotation = ClockwiseDegrees(angle);
                else mRotationRead = false;
            }
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO && !mAudio) {
            mAudio = true;
            mChannels = uint32_t(std::max(p->ch_layout.nb_channels, 0));
            mSampleRate = uint32_t(std::max(p->sample_rate, 0));
            mAudioBitRate = BitRate(stream, format);
        }
    }
    mTags = AudioTagFileType(mPath) == aftNone;
    if (!mTags) return;
    mTitle = Tag(format, "title");
    mAlbum = Tag(format, "album");
    mArtist = Tag(format, "artist");
    mTrack = Tag(format, "track");
    mDate = Tag(format, "date");
    // The year tag serves only when the date tag is absent or blank.
    if (mDate.isEmpty()) mDate = Tag(format, "year");
}

TPropertyRead TAvPropertySource::Read(TPropertyKey key, TPropertyValue& value)
{
    if (!mLoaded) Load();
    if (!mOpened) return TPropertyRead::NoSource;
    using K = TPropertyKey;
    uint64_t number = 0;
    // Settles only whether the key has a source here. The duration needs no particular stream,
    // just an opened file.
    switch (key) {
    case K::VideoFrameWidth:
    case K::VideoFrameHeight:
    case K::VideoOrientation:
    case K::VideoEncodingBitrate:
    case K::VideoFrameRate:
        if (!mVideo) return TPropertyRead::NoSource;
        break;
    case K::AudioChannelCount:
    case K::AudioSampleRate:
    case K::AudioEncodingBitrate:
        if (!mAudio) return TPropertyRead::NoSource;
        break;
    case K::MusicAlbumTitle:
    case K::MusicArtist:
    case K::MusicTrackNumber:
    case K::MediaYear:
    case K::Title:
        if (!mTags) return TPropertyRead::NoSource;
        break;
    case K::MediaDuration: break;
    default: return TPropertyRead::NoSource;
    }
    switch (key) {
    case K::VideoFrameWidth: return Number(value, mWidth, mWidth != 0);
    case K::VideoFrameHeight: return Number(value, mHeight, mHeight != 0);
    // Zero is a valid rotation, so a separate flag tells whether it is known; the sizes, rates and
    // counts use zero itself for unknown.
    case K::VideoOrientation: return Number(value, mRotation, mRotationRead);
    case K::VideoEncodingBitrate: return Number(value, mVideoBitRate, mVideoBitRate != 0);
    case K::VideoFrameRate: return Number(value, mFrameRate, mFrameRate != 0);
    case K::AudioChannelCount: return Number(value, mChannels, mChannels != 0);
    case K::AudioSampleRate: return Number(value, mSampleRate, mSampleRate != 0);
    case K::AudioEncodingBitrate: return Number(value, mAudioBitRate, mAudioBitRate != 0);
    case K::MediaDuration: return Number(value, mDuration, mDuration != 0);
    case K::Title: return Text(value, mTitle);
    case K::MusicAlbumTitle: return Text(value, mAlbum);
    case K::MusicArtist: return Text(value, mArtist);
    case K::MusicTrackNumber: return Number(value, number, LeadingNumber(mTrack, number));
    case K::MediaYear: return Number(value, number, LeadingNumber(mDate, number));
    default: return TPropertyRead::NoSource;
    }
}
