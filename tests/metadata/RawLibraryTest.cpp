/*
 * Writes small DNG files and files that are no raw images to a temporary folder and reads them
 * back through RawLibrary, for the header and for the embedded preview. The DNG bytes are stored
 * under .cr3 and .crw names, so the extension need not match the content. Each call is made on a
 * fresh RawLibrary, so nothing is carried in the object from one read to the next.
 */
#include "DngFixture.h"

#include "metadata/RawLibrary.h"
#include "support/JpegFixture.h"
#include "support/TempDir.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace fixtures;

namespace {

QString Write(const TTestDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.File(name);
    // Closed when the function returns, so the bytes are written out before the path is opened
    // again.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(RawLibrary, HeaderOfDngGivesStoredSizeDepthAndOrientation)
{
    // Stored code -> LibRaw's turn -> back: the quarter turns must not swap.
    const struct {
        uint16_t Stored;
        uint8_t Expected;
    } cases[] = {{1, 1}, {3, 3}, {6, 6}, {8, 8}, {2, 1}};
    TTestDir dir;
    for (const auto& c : cases) {
        TDngLayout layout;
        layout.Orientation = c.Stored;
        layout.JpegPreview = EncodeJpeg(CornerPicture(160, 120));
        const QString path = Write(dir, QStringLiteral("a%1.cr3").arg(c.Stored), BuildDng(layout));
        TRawHeader header;
        ASSERT_TRUE(RawLibrary().ReadHeader(path, header)) << c.Stored;
        // The size stays 64 x 48 for the quarter turns 6 and 8 too; it is the stored size, and
        // whoever shows the picture upright has to swap the sides.
        EXPECT_EQ(header.Width, 64u);
        EXPECT_EQ(header.Height, 48u);
        EXPECT_EQ(header.BitDepth, 48u); // 12-bit sensor values
        // Code 2, a mirrored one, comes back as 1.
        EXPECT_EQ(header.Orientation, c.Expected) << c.Stored;
    }
}

TEST(RawLibrary, JpegPreviewDeclaredFirstThenRead)
{
    // The directory declares 160 x 120; where the stream disagrees, a decode gives the stream's.
    const QSize streams[] = {{160, 120}, {96, 72}};
    TTestDir dir;
    for (const QSize stream : streams) {
        TDngLayout layout;
        layout.JpegPreview = EncodeJpeg(CornerPicture(stream.width(), stream.height()));
        const QString path = Write(dir, QStringLiteral("p%1.crw").arg(stream.width()), BuildDng(layout));

        TRawPreview declared;
        ASSERT_TRUE(RawLibrary().ReadPreview(path, declared, false));
        EXPECT_EQ(declared.Kind, TRawPreviewKind::Jpeg);
        // Even without the bytes the size is that of the stream: the second file gives 96 x 72,
        // not the declared 160 x 120.
        EXPECT_EQ(QSize(int(declared.Width), int(declared.Height)), stream);
        EXPECT_TRUE(declared.Bytes.empty());

        TRawPreview read;
        ASSERT_TRUE(RawLibrary().ReadPreview(path, read, true));
        EXPECT_EQ(read.Kind, TRawPreviewKind::Jpeg);
        ASSERT_EQ(read.Bytes.size(), size_t(layout.JpegPreview.size()));
        const QImage picture = QImage::fromData(read.Bytes.data(), int(read.Bytes.size()), "JPEG");
        EXPECT_EQ(picture.size(), stream);
    }
}

TEST(RawLibrary, BitmapPreviewComesAsRgbRows)
{
    TTestDir dir;
    TDngLayout layout;
    layout.PreviewWidth = 40;
    layout.PreviewHeight = 30;
    const QString path = Write(dir, QStringLiteral("b.cr3"), BuildDng(layout));
    TRawPreview preview;
    ASSERT_TRUE(RawLibrary().ReadPreview(path, preview, true));
    EXPECT_EQ(preview.Kind, TRawPreviewKind::Bitmap);
    EXPECT_EQ(preview.Width, 40u);
    EXPECT_EQ(preview.Height, 30u);
    // Three bytes a pixel and no padding between rows: 40 * 30 * 3 = 3,600.
    ASSERT_EQ(preview.Bytes.size(), size_t(40 * 30 * 3));
    EXPECT_EQ(preview.Bytes[0], 0x80);
}

TEST(RawLibrary, RefusesWhatIsNoRawFile)
{
    TTestDir dir;
    const QString text = Write(dir, QStringLiteral("t.cr3"), QByteArray(4096, 'x'));
    const QString empty = Write(dir, QStringLiteral("e.cr3"), QByteArray());
    const QString fifo = dir.File(QStringLiteral("f.cr3"));
    // A plain open of a FIFO for reading blocks until a writer comes, so the reader has to turn it
    // down without one or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    TDngLayout cut;
    cut.JpegPreview = EncodeJpeg(CornerPicture(160, 120));
    // The first 200 bytes still begin like a DNG, so this one is refused for what is cut off and
    // not for its signature.
    const QString truncated = Write(dir, QStringLiteral("c.cr3"), BuildDng(cut).left(200));
    for (const QString& path : {text, empty, fifo, dir.Path(), dir.File(QStringLiteral("missing.cr3")), truncated}) {
        TRawHeader header;
        TRawPreview preview;
        EXPECT_FALSE(RawLibrary().ReadHeader(path, header)) << path.toStdString();
        EXPECT_FALSE(RawLibrary().ReadPreview(path, preview, true)) << path.toStdString();
        EXPECT_EQ(preview.Kind, TRawPreviewKind::None);
    }
}

} // namespace
