/*
 * Runs JpegMarkerWalk over small JPEG streams put together byte by byte and checks the return
 * code, the positions and frame values left in TJpegMarkers, and the exception raised when the
 * data runs out. Seg and Bytes build the pieces, and each test joins them into a stream. Recorded
 * positions are pointers into the caller's buffer, so they are compared as offsets or against the
 * stream's own address. The record is filled while the walk runs, which is why it can still be
 * read after an exception.
 */
#include "metadata/JpegMarkers.h"

#include "foundation/ExceptionEx.h"
#include "support/FsFixtures.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A segment: marker, big-endian length (itself and the payload), payload.
QByteArray Seg(uint8_t code, const QByteArray& payload)
{
    // The length counts its own two bytes but not the marker: the 15 bytes of kFrame give 17,
    // stored as 0x00 0x11, and the whole segment takes 19 bytes.
    const auto length = static_cast<uint16_t>(payload.size() + 2);
    return QByteArray("\xFF") + char(code) + char(length >> 8) + char(length & 0xFF) + payload;
}

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}

const QByteArray kSOI = Bytes({0xFF, 0xD8});
const QByteArray kSOS = Seg(0xDA, Bytes({1, 1, 0, 0, 63, 0}));
// The explicit sizes keep the zero bytes inside the text. Both segments use code 0xE1, so just the
// identifier at the start of the payload tells Exif from XMP.
const QByteArray kExif = Seg(0xE1, QByteArray("Exif\0\0MM\0*", 10));
const QByteArray kXmp = Seg(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x/>", 34));
// 8-bit samples, 120 lines, 160 per line, 3 components.
const QByteArray kFrame = Bytes({8, 0, 120, 0, 160, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});

QByteArray Segments(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) out += Seg(0xE0, "x");
    return out;
}

struct TWalkCase {
    const char* Label;
    QByteArray Stream;
    TFrameHeader Frame;
    std::optional<int32_t> Result; // none: "Exif Out of data!"
    qsizetype App1, Sof0, Sof2;    // offsets, -1 when nothing is recorded
    uint16_t Width, Height;
    int32_t Precision, Components;
};

} // namespace

TEST(JpegMarkerWalk, RecordsTheSegmentsItNeedsAndStopsWhereItShould)
{
    const auto R = TFrameHeader::Read;
    const auto S = TFrameHeader::Skip;
    // Positions point at the 0xFF of the marker, not at the payload, so a segment right behind SOI
    // is recorded at 2 and one behind a five-byte segment at 7.
    const qsizetype afterSoi = 2;
    // A result of 0 means that an SOS ended the walk; 1 means no SOI at the start or too many
    // segments before SOS, with 1,001 still accepted and 1,002 refused. Having no SOS ends in the
    // exception even when the last segment fits exactly. EOI is treated like a segment with a
    // length, so its row adds 0x00 0x02, an empty payload, to be stepped over.
    const TWalkCase cases[] = {
        {"no SOI at the start", Bytes({0xFF, 0xD9}) + kSOS, R, 1, -1, -1, -1, 0, 0, 0, 0},
        {"SOI then SOS: stepped over, the walk goes on into the data and ends at a later SOS",
         kSOI + kSOS + Seg(0xE0, "scan") + kSOS, R, 0, -1, -1, -1, 0, 0, 0, 0},
        {"SOI then SOS, the data runs out", kSOI + kSOS + Bytes({0x12, 0x34, 0x56}), R, std::nullopt, -1, -1, -1, 0,
         0, 0, 0},
        {"the first of two Exif APP1 segments is recorded, XMP is not", kSOI + kXmp + kExif + kExif + kSOS, R, 0,
         afterSoi + kXmp.size(), -1, -1, 0, 0, 0, 0},
        {"SOF0 without frame reading: position only", kSOI + Seg(0xC0, kFrame) + kSOS, S, 0, -1, afterSoi, -1, 0, 0, 0,
         0},
        {"SOF0 with frame reading", kSOI + Seg(0xC0, kFrame) + kSOS, R, 0, -1, afterSoi, -1, 160, 120, 8, 3},
        {"SOF2 with frame reading", kSOI + Seg(0xE0, "j") + Seg(0xC2, kFrame) + kSOS, R, 0, -1, -1, afterSoi + 5, 160,
         120, 8, 3},
        {"SOF1 is not recorded", kSOI + Seg(0xC1, kFrame) + kSOS, R, 0, -1, -1, -1, 0, 0, 0, 0},
        {"EOI does not end the walk", kSOI + Bytes({0xFF, 0xD9, 0x00, 0x02}) + kSOS, R, 0, -1, -1, -1, 0, 0, 0, 0},
        {"truncated inside a length field", kSOI + Seg(0xE0, "abc") + Bytes({0xFF, 0xE1, 0x00}), R, std::nullopt, -1,
         -1, -1, 0, 0, 0, 0},
        {"a segment that reaches exactly the end", kSOI + Seg(0xE0, "abc"), R, std::nullopt, -1, -1, -1, 0, 0, 0, 0},
        {"1,001 segments then SOS", kSOI + Segments(1001) + kSOS, R, 0, -1, -1, -1, 0, 0, 0, 0},
        {"1,002 segments before SOS", kSOI + Segments(1002) + kSOS, R, 1, -1, -1, -1, 0, 0, 0, 0},
        // The stream ends inside the bytes that are read without a length check.
        {"a stream that ends inside the frame's component count records nothing for it",
         kSOI + Bytes({0xFF, 0xC0, 0x00, 0x11, 8, 0, 120, 0, 160}), R, std::nullopt, -1, -1, -1, 0, 0, 0, 0},
        {"a stream that ends inside the Exif identifier records nothing for it",
         kSOI + Bytes({0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0}), R, std::nullopt, -1, -1, -1, 0, 0, 0, 0},
    };
    for (const TWalkCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // A buffer of exactly the stream's length, so that a read past it is caught.
        const auto buffer = std::make_unique<uint8_t[]>(c.Stream.size());
        std::memcpy(buffer.get(), c.Stream.constData(), c.Stream.size());
        TJpegMarkers m;
        // Stays empty when the walk throws, which lets one comparison cover both a return code and
        // an exception.
        std::optional<int32_t> result;
        try {
            result = JpegMarkerWalk(m, buffer.get(), c.Stream.size(), QStringLiteral("f.jpg"), c.Frame);
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Message, QStringLiteral("Exif Out of data!"));
        }
        EXPECT_EQ(result, c.Result);
        const auto offset = [&](const uint8_t* p) { return p ? p - buffer.get() : qsizetype(-1); };
        EXPECT_EQ(offset(m.APP1), c.App1);
        EXPECT_EQ(offset(m.SOF0), c.Sof0);
        EXPECT_EQ(offset(m.SOF2), c.Sof2);
        EXPECT_EQ(m.width, c.Width);
        EXPECT_EQ(m.height, c.Height);
        EXPECT_EQ(m.precision, c.Precision);
        EXPECT_EQ(m.components, c.Components);
    }
}

TEST(JpegMarkerWalk, AReadPastTheEndRaisesAWarningThatNamesTheFile)
{
    // The one segment fits to the last byte, so it is the search for the next marker that runs out
    // of data.
    const QByteArray stream = kSOI + Seg(0xE0, "abc");
    TJpegMarkers m;
    try {
        JpegMarkerWalk(m, reinterpret_cast<const uint8_t*>(stream.constData()), stream.size(),
                       QStringLiteral("/p/a.jpg"), TFrameHeader::Read);
        FAIL() << "no failure raised";
    } catch (const ExceptionEx& e) {
        EXPECT_EQ(e.Message, QStringLiteral("Exif Out of data!"));
        EXPECT_EQ(e.File, QStringLiteral("MetadataImage"));
        EXPECT_EQ(e.Function, QStringLiteral("CheckOutOfData"));
        EXPECT_EQ(e.Level, 2);
        EXPECT_EQ(e.Detail, QStringLiteral("Filename=/p/a.jpg"));
        EXPECT_EQ(e.Error, -1);
    }
}

TEST(JpegMarkerWalk, TheCallersRecordKeepsWhatItHeldAndWhatWasFoundBeforeAFailure)
{
    // The lone 0xFF is half a marker, so the walk fails only after it has passed the SOF0 and Exif
    // segments.
    const QByteArray stream = kSOI + Seg(0xC0, kFrame) + kExif + Bytes({0xFF});
    const auto* data = reinterpret_cast<const uint8_t*>(stream.constData());
    TJpegMarkers m;
    m.precision = 99; // left alone: the walk reads no frame here
    EXPECT_THROW(JpegMarkerWalk(m, data, stream.size(), QString(), TFrameHeader::Skip), ExceptionEx);
    EXPECT_EQ(m.SOF0, data + 2);
    // SOI, marker and length take two bytes each and the frame payload 15, so Exif starts at
    // offset 21.
    EXPECT_EQ(m.APP1, data + 2 + 2 + 2 + kFrame.size());
    EXPECT_EQ(m.precision, 99);
}
