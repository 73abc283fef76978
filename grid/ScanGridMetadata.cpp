// The metadata panel beside the grid: which item it shows and the rows made of that item's
// metadata record and of its own fields.
#include "audiovideo/CodecNames.h"
#include "foundation/Lang.h"
#include "foundation/LibGenDate.h"
#include "foundation/LibGenFormat.h"
#include "foundation/TextIds.h"
#include "grid/GridThreads.h"
#include "grid/ScanGrid.h"
#include "metadata/MediaInfo.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"

#include <QLocale>

namespace {

// The user's decimal separator without digit grouping.
QLocale NumberLocale()
{
    // This starts from the default QLocale and adds OmitGroupSeparator to the options already set,
    // so 1234.5 comes out as "1234.5" or "1234,5" according to the locale, without a separator
    // after the 1.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

// Two decimals are always written, so 2.8 gives "2.80" and trailing zeros stay.
QString Fixed2(double value) { return NumberLocale().toString(value, 'f', 2); }

} // namespace

// Builds the rows in the order of the calls to add, leaving out fields that are not set. Items
// with pool media type 0 take their technical values from the record, while pool types 1 to 3 take
// them from the item's own fields, whose meaning depends on the type: Rate is thousandths of a
// frame per second for 2 and hertz for 3, Depth is a colour depth for 1 and a channel count for 2
// and 3.
TScanDrawGrid::TMetadataRows TScanDrawGrid::MetadataRows(const TScanItem& item, const TMediaInfo& record, int32_t dateFormat)
{
    TMetadataRows rows;
    // Labels and Values are matched by index. Appending to both here keeps them the same length,
    // so new rows should go through add.
    auto add = [&rows](int32_t label, const QString& value) {
        rows.Labels << TLang::GetText(label);
        rows.Values << value;
    };
    const int32_t pool = item.PoolMediaType();
    const uint8_t type = item.MediaType;
    const bool plainFile = pool == 0;
    const bool videoOrAudio = type == 2 || type == 3;

    if (record.HasProperty(mpRating)) {
        add(textid::kRating, RatingToStars(record.Rating));
        if (!record.Keyword.isEmpty()) add(textid::kKeywords, record.Keyword);
    }
    // Zero means no date, and a time that cannot be converted drops the row too.
    if (record.DateTime != 0) {
        SYSTEMTIME time{};
        if (FileTimeToSystemTime(record.DateTime, time)) add(textid::kDate, DateTimeRecToStr(time, dateFormat));
    }
    if (plainFile && (type == 1 || type == 2) && record.Width != 0 && record.Height != 0)
        add(textid::kDimensions, QString::number(record.Width) + QStringLiteral("x") + QString::number(record.Height));
    if (plainFile && videoOrAudio && record.Duration != 0) add(textid::kDuration, FormatDuration(record.Duration));
    // The serial number has no row of its own: it is joined to the model, as in "Model SN:123",
    // and so appears only when the model property is present.
    if (record.HasProperty(mpCameraModel)) {
        QString model = record.CameraModel;
        if (!record.CameraSerial.isEmpty()) model += QStringLiteral(" SN:") + record.CameraSerial;
        add(textid::kModel, model);
    }
    if (item.Orientation != 0)
        add(textid::kOrientation, QString::number(OrientationToDegrees(item.Orientation, true)) + QChar(0x00B0));
    // The fraction is shown as stored, without reducing it: 10 over 1250 gives "10/1250 s". A zero
    // denominator drops the row.
    if (record.HasProperty(mpExposure) && record.ExposureDenominator != 0)
        add(textid::kExposureTime, QString::number(record.ExposureNumerator) + QStringLiteral("/") +
                                       QString::number(record.ExposureDenominator) + QStringLiteral(" s"));
    if (record.HasProperty(mpIso) && record.Iso != 0) add(textid::kIso, QString::number(record.Iso));
    if (record.HasProperty(mpFNumber) && record.FNumber != 0) add(textid::kFStop, QStringLiteral("F/") + Fixed2(record.FNumber));
    if (record.HasProperty(mpFocalLength) && record.FocalLength != 0)
        add(textid::kFocalLength, Fixed2(record.FocalLength) + QStringLiteral(" mm"));
    if (record.HasProperty(mpTitle)) add(textid::kTitle, record.Title);
    if (record.HasProperty(mpTrack) && record.Track != 0) add(textid::kTrack, QString::number(record.Track));
    if (record.HasProperty(mpArtist)) add(textid::kArtist, record.Artist);
    if (record.HasProperty(mpAlbum)) add(textid::kAlbum, record.Album);
    if (record.HasProperty(mpYear) && record.Year != 0) add(textid::kYear, QString::number(record.Year));

    if (pool == 2) add(textid::kCodec, GetDecoderCodecName(item.Codec));
    // Quality is asked for only with pool type 2. A zero there gives no bitrate row at all,
    // because the record's BitRate below is used only for pool type 0. Division by 1000 is
    // integral, so 128999 shows as "128 kbps".
    const int32_t quality = pool == 2 ? TScanItem::GetImageQuality(&item) : 0;
    if (pool == 2 && quality != 0)
        add(textid::kBitrate, QString::number(uint32_t(quality) / 1000) + QStringLiteral(" kbps"));
    else if (plainFile && videoOrAudio && record.BitRate != 0)
        add(textid::kBitrate, QString::number(record.BitRate / 1000) + QStringLiteral(" kbps"));
    // Dividing by 1000.0 keeps the fraction: a Rate of 29970 becomes 29.97 fps.
    if (pool == 2 && item.Rate != 0)
        add(textid::kFrameRate, Fixed2(item.Rate / 1000.0) + QStringLiteral(" fps"));
    else if (plainFile && type == 2 && record.FrameRate != 0)
        add(textid::kFrameRate, Fixed2(record.FrameRate / 1000.0) + QStringLiteral(" fps"));
    if (pool == 3)
        add(textid::kSampleRate, QString::number(item.Rate) + QStringLiteral(" Hz"));
    else if (plainFile && type == 3 && record.SampleRate != 0)
        add(textid::kSampleRate, QString::number(record.SampleRate) + QStringLiteral(" Hz"));
    if (pool == 2 || pool == 3)
        add(textid::kChannels, QString::number(item.Depth));
    else if (plainFile && videoOrAudio && record.Channels != 0)
        add(textid::kChannels, QString::number(record.Channels));
    if (pool == 1 && item.Depth != 0) add(textid::kColorDepth, QString::number(item.Depth));

    // A position of exactly 0, 0 counts as no position, and the three coordinate strings then stay
    // empty.
    if (record.HasProperty(mpGps) && !(record.Latitude == 0.0f && record.Longitude == 0.0f)) {
        const QLocale locale = NumberLocale();
        // Fifteen significant digits show the float's stored value, not a rounded one: 48.1 held
        // as a float prints as 48.0999984741211.
        rows.Latitude = locale.toString(double(record.Latitude), 'g', 15);
        rows.Longitude = locale.toString(double(record.Longitude), 'g', 15);
        rows.Altitude = QString::number(record.Altitude);
    }
    return rows;
}

// Refreshes the panel for the given item or, when item is null, for the selection. The panel is
// left untouched if it is switched off or there is no page, hidden if there is nothing to show,
// and filled only when the item already has its metadata record.
void TScanDrawGrid::ShowItemMetadata(TScanItem* item)
{
    if (const IScanMainWindow* main = mServices.MainWindow; main && !main->ShowExifChecked()) return;
    IScanPage* page = FScan ? FScan->Page() : nullptr;
    if (!page) return;
    if (!item) {
        // Only a selection of exactly one item stands in for a null item; with none or several,
        // item stays null and the panel is hidden below.
        const std::vector<TScanItem*> shown = ShownSelection();
        if (shown.size() == 1) item = shown.front();
    }
    // The comparison relies on the order of the file states: fsDeleted and every state after it
    // hide the panel.
    if (!item || !item->GridState || item->GridState->FileState.load() >= fsDeleted) {
        page->HideExifGrid();
        return;
    }
    // The shared pointer keeps the record alive while the rows are built. The cast is unchecked,
    // so Metadata must hold a TMediaInfo.
    const auto record = std::static_pointer_cast<TMediaInfo>(item->GridState->Metadata);
    if (!record) {
        // The panel keeps its rows until the thread's message brings this item back.
        FThreads->Metadata().Add(item, mHandle);
        return;
    }
    const TMetadataRows rows = MetadataRows(*item, *record, DateFormat());
    // Labels is passed by the address of a local, so the page must not keep that pointer after the
    // call.
    page->ShowExifGrid(&rows.Labels, rows.Values, rows.Latitude, rows.Longitude, rows.Altitude);
}
