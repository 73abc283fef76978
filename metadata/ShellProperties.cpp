/*
 * Fills a media record group by group from a property source. ReadShellProperties builds the
 * source for one path and passes it to ReadProperties, which walks the groups in a fixed order
 * through a TGroups helper. A group whose bit was requested reads its keys through Get, converts
 * the values, writes the fields and sets its bit in Present. An exception inside a group is caught
 * there, so the groups after it still run.
 */
#include "metadata/ShellProperties.h"

#include "metadata/FileProperties.h"

#include <cmath>
#include <limits>

namespace {

using K = TPropertyKey;

// A key read afresh: the value cleared first, so that nothing of a previous key leaks in.
TPropertyRead Get(IPropertySource& source, K key, TPropertyValue& value)
{
    value = TPropertyValue();
    const TPropertyRead read = source.Read(key, value);
    // Clears whatever an unsuccessful read left behind as well, because Numeric hands the value to
    // its store function even when that key was not read.
    if (read != TPropertyRead::Value) value = TPropertyValue();
    return read;
}

// Turns a numeric rating into 0 to 5 stars. Only 0 gives no star, so a rating of 1 already counts
// as one; 50 falls in the third band and gives 3, 63 gives 4, and everything above 87 gives 5.
uint8_t Stars(uint64_t rating)
{
    if (rating == 0) return 0;
    if (rating <= 12) return 1;
    if (rating <= 37) return 2;
    if (rating <= 62) return 3;
    if (rating <= 87) return 4;
    return 5;
}

// Cuts toward zero, so 120.9 becomes 120 and -3.7 becomes -3. A height that does not fit 16 bits
// gives the smallest value, -32768.
int16_t AltitudeMetres(double metres)
{
    const double cut = std::trunc(metres);
    // Written as a negated range test so that NaN, which fails both comparisons, also takes this
    // branch and never reaches the cast.
    if (!(cut >= std::numeric_limits<int16_t>::min() && cut <= std::numeric_limits<int16_t>::max()))
        return std::numeric_limits<int16_t>::min();
    return int16_t(cut);
}

// Holds references to the record and the source, so both must outlive it. Its public methods test
// their own bit of mRequested first and do nothing when it is not set.
class TGroups {
public:
    TGroups(TMediaInfo& info, IPropertySource& source, uint32_t requested)
        : mInfo(info), mSource(source), mRequested(requested)
    {
    }

    // A group of one or two numeric keys. store gets the values, zero for a key not read.
    template <typename Store> void Numeric(uint32_t flag, std::initializer_list<K> keys, Store store)
    {
        if (!(mRequested & flag)) return;
        try {
            // Two slots, one per key, so a key list must not hold more than two. With a single key
            // the second slot stays zero and the store function ignores it.
            TPropertyValue values[2];
            bool anySource = false;
            bool anyValue = false;
            size_t i = 0;
            for (K key : keys) {
                const TPropertyRead read = Get(mSource, key, values[i++]);
                // Tells a key that no source covers from one that was covered but gave no value:
                // the first kind alone leaves the fields untouched, while the second lets zeros be
                // written.
                anySource |= read != TPropertyRead::NoSource;
                anyValue |= read == TPropertyRead::Value;
            }
            if (!anySource) return;
            // Reached only after every key was read without an exception; a throw on the second
            // key therefore discards the first value too.
            if (anyValue) mInfo.Present |= flag;
            store(values[0], values[1]);
        } catch (...) {
            // the group is dropped; the next one is read
        }
    }

    // Kept only when read, and then marked present; of a vector of texts, the first.
    void Text(uint32_t flag, K key, QString& field)
    {
        if (!(mRequested & flag)) return;
        try {
            TPropertyValue value;
            // An empty list counts as not read, which also keeps first() below from being called
            // on it.
            if (Get(mSource, key, value) != TPropertyRead::Value || value.Texts.isEmpty()) return;
            mInfo.Present |= flag;
            field = value.Texts.first();
        } catch (...) {
        }
    }

    // The two coordinates are read independently, and Coordinate itself sets mpGps, so one of them
    // is enough to mark the group. An altitude without coordinates is stored, but does not set the
    // bit.
    void Gps()
    {
        if (!(mRequested & mpGps)) return;
        try {
            const bool longitudeRead = Coordinate(K::GpsLongitude, K::GpsLongitudeRef, mInfo.Longitude);
            const bool latitudeRead = Coordinate(K::GpsLatitude, K::GpsLatitudeRef, mInfo.Latitude);
            TPropertyValue value;
            if (Get(mSource, K::GpsAltitude, value) == TPropertyRead::Value) {
                mInfo.Altitude = AltitudeMetres(value.Real);
                if (longitudeRead && latitudeRead) mInfo.Present |= mpGps;
            }
        } catch (...) {
        }
    }

    // Keywords travel under the rating bit, so a keyword alone marks the group present. The number
    // is looked at only when the source also gives a rating text; otherwise the Rating field keeps
    // its value.
    void Rating()
    {
        if (!(mRequested & mpRating)) return;
        Text(mpRating, K::Keywords, mInfo.Keyword);
        bool ratingText = false;
        try {
            TPropertyValue value;
            ratingText = Get(mSource, K::RatingText, value) == TPropertyRead::Value && !value.Texts.isEmpty();
        } catch (...) {
        }
        if (!ratingText) return;
        try {
            TPropertyValue value;
            if (Get(mSource, K::Rating, value) == TPropertyRead::Value) mInfo.Present |= mpRating;
            // Runs even when the number was not read: Get then left it zero, and the field becomes
            // 0 stars.
            mInfo.Rating = Stars(value.Number);
        } catch (...) {
        }
    }

private:
    // Degrees, minutes and seconds with the reference letter; false leaves the field as it was.
    bool Coordinate(K angleKey, K refKey, float& field)
    {
        TPropertyValue angle;
        if (Get(mSource, angleKey, angle) != TPropertyRead::Value) return false;
        double dms[3] = {0, 0, 0};
        // Parts that are absent stay 0 and extra ones are ignored, so a vector with degrees alone
        // is still accepted.
        for (size_t i = 0; i < 3 && i < angle.Vector.size(); ++i) dms[i] = angle.Vector[i];
        TPropertyValue ref;
        if (Get(mSource, refKey, ref) != TPropertyRead::Value || ref.Texts.isEmpty()) return false;
        // Set only once both the angle and its reference letter are there, since without the
        // letter the sign would be unknown.
        mInfo.Present |= mpGps;
        // For example 12, 30 and 36 give 12 + 0.5 + 0.01 = 12.51, stored as -12.51 when the letter
        // is S or W.
        const double degrees = dms[0] + dms[1] / 60 + dms[2] / 3600;
        const QString letter = ref.Texts.first();
        // Upper case only, as the reference letters are written.
        const bool negative = letter.startsWith(QLatin1Char('W')) || letter.startsWith(QLatin1Char('S'));
        field = float(negative ? -degrees : degrees);
        return true;
    }

    TMediaInfo& mInfo;
    IPropertySource& mSource;
    uint32_t mRequested;
};

} // namespace

void ReadProperties(TMediaInfo& info, IPropertySource& source, uint32_t requested)
{
    if (requested == 0) return;
    TGroups g(info, source, requested);
    using V = const TPropertyValue&;
    const auto u32 = [](V v) { return uint32_t(v.Number); };
    const auto u16 = [](V v) { return uint16_t(v.Number); };
    g.Numeric(mpImageSize, {K::ImageHorizontalSize, K::ImageVerticalSize}, [&](V w, V h) {
        info.Width = u32(w);
        info.Height = u32(h);
    });
    g.Numeric(mpVideoSize, {K::VideoFrameWidth, K::VideoFrameHeight}, [&](V w, V h) {
        info.Width = u32(w);
        info.Height = u32(h);
    });
    g.Numeric(mpBitDepth, {K::ImageBitDepth}, [&](V v, V) { info.BitDepth = u32(v); });
    g.Numeric(mpOrientation, {K::PhotoOrientation},
              [&](V v, V) { info.Rotation = OrientationToDegrees(uint8_t(v.Number), false); });
    // Stored as it comes, unlike the photo orientation above, which is a code that must be turned
    // into degrees.
    g.Numeric(mpVideoOrientation, {K::VideoOrientation}, [&](V v, V) { info.Rotation = int32_t(u32(v)); });
    g.Numeric(mpChannels, {K::AudioChannelCount}, [&](V v, V) { info.Channels = u32(v); });
    g.Numeric(mpSampleRate, {K::AudioSampleRate}, [&](V v, V) { info.SampleRate = u32(v); });
    // Divided before it is narrowed, so that long durations still fit 32 bits: 50000000 becomes
    // 5000.
    g.Numeric(mpDuration, {K::MediaDuration}, [&](V v, V) { info.Duration = uint32_t(v.Number / 10000); });
    g.Gps();
    g.Text(mpCameraModel, K::PhotoCameraModel, info.CameraModel);
    g.Text(mpCameraSerial, K::PhotoCameraSerialNumber, info.CameraSerial);
    g.Numeric(mpExposure, {K::PhotoExposureTimeNumerator, K::PhotoExposureTimeDenominator}, [&](V n, V d) {
        info.ExposureNumerator = u32(n);
        info.ExposureDenominator = u32(d);
    });
    g.Numeric(mpIso, {K::PhotoIsoSpeed}, [&](V v, V) { info.Iso = u16(v); });
    g.Numeric(mpFNumber, {K::PhotoFNumber}, [&](V v, V) { info.FNumber = v.Real; });
    g.Numeric(mpFocalLength, {K::PhotoFocalLength}, [&](V v, V) { info.FocalLength = v.Real; });
    g.Text(mpAlbum, K::MusicAlbumTitle, info.Album);
    g.Text(mpArtist, K::MusicArtist, info.Artist);
    g.Numeric(mpTrack, {K::MusicTrackNumber}, [&](V v, V) { info.Track = u16(v); });
    g.Numeric(mpYear, {K::MediaYear}, [&](V v, V) { info.Year = u16(v); });
    g.Text(mpTitle, K::Title, info.Title);
    g.Numeric(mpVideoBitRate, {K::VideoEncodingBitrate}, [&](V v, V) { info.BitRate = u32(v); });
    g.Numeric(mpAudioBitRate, {K::AudioEncodingBitrate}, [&](V v, V) { info.BitRate = u32(v); });
    g.Numeric(mpFrameRate, {K::VideoFrameRate}, [&](V v, V) { info.FrameRate = u16(v); });
    g.Numeric(mpDateTaken, {K::PhotoDateTaken}, [&](V v, V) { info.DateTime = FILETIME(v.Number); });
    g.Numeric(mpDateCreated, {K::DocumentDateCreated}, [&](V v, V) { info.DateTime = FILETIME(v.Number); });
    g.Rating();
}

void ReadShellProperties(TMediaInfo& info, const QString& path, uint32_t requested, const IFileKinds* kinds)
{
    try {
        // Built inside the try block, so an exception while the source is being set up is held
        // back too.
        TFilePropertySource source(path, kinds);
        ReadProperties(info, source, requested);
    } catch (...) {
        // Nothing leaves the provider; each group already guards itself.
    }
}
