// The codec route on pictures libavcodec encodes in the test, and the desktop-thumbnail route
// over a fake raw library that answers each file's header and preview.
#include "PictureFiles.h"
#include "RouteRig.h"

#include "metadata/RawLibrary.h"
#include "metadata/Thumbnail2Image.h"
#include "sources/Fileexttype.h"
#include "support/AvEncode.h"
#include "support/EnvVar.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>

using namespace pictures;

namespace {

TRouteCall Codec()
{
    return [](TScanFileImageTh& w, TScanItem* i) { w.File2HashMethod_LibAvCodec(i); };
}
TRouteCall Thumbnail()
{
    return [](TScanFileImageTh& w, TScanItem* i) { w.File2HashMethod_Thumbnail2Image(i); };
}

bool GridFilled(const TRouteOutcome& o)
{
    int32_t sum = 0;
    for (const int32_t count : o.Histogram) sum += count;
    if (sum != 576) return false;
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c)
            if (o.Grid[r][c] == TRouteRig::kUnset) return false;
    return true;
}

void ExpectCannotProcess(const TRouteOutcome& o, TScanItem* item, const char* function)
{
    ASSERT_TRUE(o.Raised);
    EXPECT_EQ(o.Message, QStringLiteral("File skipped: Cannot be processed!"));
    EXPECT_EQ(o.Function, QString::fromUtf8(function));
    EXPECT_EQ(o.Level, 64);
    EXPECT_EQ(o.Error, -1);
    EXPECT_EQ(o.Detail, TScanItem::ToLogText(item));
}

TMatrix2D<int32_t> UpsideDown(const TMatrix2D<int32_t>& grid)
{
    TMatrix2D<int32_t> out;
    out.Resize(24, 24);
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c) out[r][c] = grid[23 - r][c];
    return out;
}

bool SameGrid(const TMatrix2D<int32_t>& a, const TMatrix2D<int32_t>& b)
{
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < 24; ++c)
            if (a[r][c] != b[r][c]) return false;
    return true;
}

struct TCodecRig : TRouteRig {
    TCodecRig() { EXPECT_FALSE(LoadAVcodecDlls(AvLibraries())); }
    TScanItem* Picture(const char* name, AVCodecID id, AVPixelFormat format, int w, int h)
    {
        return File(QString::fromUtf8(name), avencode::Encode(id, format, w, h).File, Codec());
    }
};

// The header and the preview of each raw file, by its name.
class TFakeRaws final : public IRawLibrary {
public:
    TFakeRaws() { SetRawLibrary(this); }
    ~TFakeRaws() override { SetRawLibrary(nullptr); }
    bool ReadHeader(const QString& path, TRawHeader& header) override
    {
        const auto found = Files.find(Name(path));
        if (found == Files.end() || found->second.Header.Width == 0) return false;
        header = found->second.Header;
        return true;
    }
    bool ReadPreview(const QString& path, TRawPreview& preview, bool) override
    {
        const auto found = Files.find(Name(path));
        if (found == Files.end() || found->second.Preview.isNull()) return false;
        const QImage rows = found->second.Preview.convertToFormat(QImage::Format_RGB888);
        preview.Kind = TRawPreviewKind::Bitmap;
        preview.Width = uint32_t(rows.width());
        preview.Height = uint32_t(rows.height());
        preview.Bytes.clear();
        for (int y = 0; y < rows.height(); ++y)
            preview.Bytes.insert(preview.Bytes.end(), rows.constScanLine(y), rows.constScanLine(y) + rows.width() * 3);
        return true;
    }

    struct TFile {
        TRawHeader Header; // Width 0: the library does not know the file
        QImage Preview;    // null: none
    };
    std::map<QString, TFile> Files;

private:
    static QString Name(const QString& path) { return path.section(QLatin1Char('/'), -1); }
};

// The desktop's thumbnails under a cache folder of the test, through the object the search is
// given; the property provider tells raw files by the run's extension table.
struct TThumbnailScope {
    TTestDir Cache;
    TEnvVar CacheHome{"XDG_CACHE_HOME", QFile::encodeName(Cache.Path())};
    TThumbnail2Image Object;
    TFakeRaws Raws;
    QString RawList = settings::ImageRawExt.Get();
    std::shared_ptr<const TFileExtType> ExtTypes;
    TThumbnailScope()
    {
        settings::ImageRawExt = QString::fromLatin1(settings::kImageRawExt);
        ExtTypes = std::make_shared<const TFileExtType>(std::vector<TRegisteredExt>{}, settings::ImageRawExt.Get(),
                                                        QString(), QString(), QString(), QString());
    }
    ~TThumbnailScope() { settings::ImageRawExt = RawList; }
    TScanServices Services() const
    {
        TScanServices services;
        services.Thumbnail2Image = &Object;
        services.FileKinds = ExtTypes;
        return services;
    }
};

} // namespace

// Each format the dispatch sends to FFmpeg reaches the worker's grid, with the decoded
// picture's size and depth as its properties.
TEST(ImageRouteCodec, EncodedPicturesAreHashed)
{
    TCodecRig rig;
    const struct {
        const char* Name;
        AVCodecID Codec;
        AVPixelFormat Format;
        int W, H, Bits;
    } cases[] = {
        {"a.jpg", AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P, 64, 48, 24},
        {"b.jp2", AV_CODEC_ID_JPEG2000, AV_PIX_FMT_RGB24, 40, 32, 24},
        {"c.pcx", AV_CODEC_ID_PCX, AV_PIX_FMT_RGB24, 50, 26, 24},
        {"d.tga", AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24, 33, 25, 24},
        {"e.sgi", AV_CODEC_ID_SGI, AV_PIX_FMT_RGB24, 27, 60, 24},
        {"f.pbm", AV_CODEC_ID_PBM, AV_PIX_FMT_MONOWHITE, 48, 24, 1},
    };
    std::vector<TScanItem*> items;
    for (const auto& c : cases) items.push_back(rig.Picture(c.Name, c.Codec, c.Format, c.W, c.H));
    TScanItem* small = rig.Picture("small.png", AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, 16, 16);
    TScanItem* broken = rig.File(QStringLiteral("broken.jpg"), QByteArray(600, 'x'), Codec());
    rig.Run();
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const TRouteOutcome& o = rig[items[i]];
        ASSERT_FALSE(o.Raised) << o.Message.toStdString();
        EXPECT_EQ(o.Bits, 24); // the decoder hands colour rows, as every other route does
        EXPECT_EQ(QSize(o.Width, o.Height), QSize(cases[i].W, cases[i].H));
        EXPECT_EQ(QSize(o.SourceWidth, o.SourceHeight), QSize(cases[i].W, cases[i].H));
        EXPECT_EQ(o.SourceBits, cases[i].Bits);
        EXPECT_TRUE(GridFilled(o));
    }
    // Refused by the decoder's own guard, or not decoded at all: the route only skips.
    for (TScanItem* item : {small, broken}) {
        SCOPED_TRACE(TScanItem::ToLogText(item).toStdString());
        ExpectCannotProcess(rig[item], item, "File2HashMethod_LibAvCodec");
        EXPECT_EQ(rig[item].Width, TRouteRig::kUnset);
    }
}

// A worker made while FFmpeg is not loaded has no decoder: its codec items are skipped.
TEST(ImageRouteCodec, NoDecoderWithoutTheLibraries)
{
    TCodecRig rig;
    TScanItem* item = rig.Picture("a.tga", AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24, 40, 40);
    UnloadAVcodec();
    rig.Run();
    EXPECT_FALSE(LoadAVcodecDlls(AvLibraries()));
    ExpectCannotProcess(rig[item], item, "File2HashMethod_LibAvCodec");
}

// The thumbnail is hashed as it comes, top row first, while the picture's own size, depth and
// orientation are what the guards judge and the row records.
TEST(ImageRouteThumbnail, ThePicturesPropertiesAndTheThumbnailsRows)
{
    TThumbnailScope scope;
    TRouteRig rig(8, 24000000, scope.Services());
    const QImage picture = Smooth(48, 48); // two pixels a cell: the scaling mirrors exactly
    const struct {
        const char* Name;
        TRawHeader Header;
        QImage Preview;
        const char* Message; // empty: hashed
        const char* DetailEnd;
        int32_t Orientation;
    } cases[] = {
        {"big.cr3", {6000, 4000, 48, 1}, picture, "", "", 0},
        {"turned.cr3", {4000, 3000, 24, 6}, picture, "", "", 270},
        {"upside.cr3", {4000, 3000, 24, 3}, picture, "", "", 180},
        {"none.cr3", {4000, 3000, 24, 1}, QImage(), "File skipped: Cannot be processed!", "", 0},
        {"unknown.cr3", {}, picture, "Bad image dimension!", " 0x0", 0},
        {"huge.cr3", {6001, 4000, 48, 1}, picture, "Bad image dimension!", " 6001x4000", 0},
        {"tiny.cr3", {20, 4000, 24, 1}, picture, "Bad image dimension!", " 20x4000", 0},
        // A panorama's thumbnail, 512 x 17: too few rows for the grid.
        {"panorama.cr3", {12000, 400, 24, 1}, Smooth(1200, 40), "File skipped: Cannot be processed!", "", 0},
        {"one row.cr3", {4000, 3000, 24, 1}, Smooth(100, 1), "File skipped: Cannot be processed!", "", 0},
    };
    std::vector<TScanItem*> items;
    for (const auto& c : cases) {
        scope.Raws.Files[QString::fromUtf8(c.Name)] = {c.Header, c.Preview};
        items.push_back(rig.File(QString::fromUtf8(c.Name), "not a picture", Thumbnail()));
    }
    TScanItem* png = rig.File(QStringLiteral("same.png"), Saved(picture, "PNG"), TRouteRig::Png());
    rig.Run();

    for (size_t i = 0; i < items.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.Name);
        const TRouteOutcome& o = rig[items[i]];
        if (*c.Message) {
            ASSERT_TRUE(o.Raised);
            EXPECT_EQ(o.Message, QString::fromUtf8(c.Message));
            EXPECT_EQ(o.Function, QStringLiteral("File2HashMethod_Thumbnail2Image"));
            EXPECT_EQ(o.Level, 64);
            EXPECT_EQ(o.Detail, TScanItem::ToLogText(items[i]) + QString::fromUtf8(c.DetailEnd));
            EXPECT_EQ(o.Width, TRouteRig::kUnset) << "nothing reached the buffer";
            continue;
        }
        ASSERT_FALSE(o.Raised) << o.Message.toStdString();
        EXPECT_EQ(o.Bits, 32);
        EXPECT_EQ(QSize(o.SourceWidth, o.SourceHeight), QSize(int(c.Header.Width), int(c.Header.Height)));
        EXPECT_EQ(o.SourceBits, int32_t(c.Header.BitDepth));
        EXPECT_EQ(o.Orientation, c.Orientation);
        EXPECT_TRUE(GridFilled(o));
    }
    // The thumbnail's grid is the PNG route's upside down; the recorded turn leaves it alone.
    const TRouteOutcome& fromPng = rig[png];
    ASSERT_FALSE(fromPng.Raised);
    EXPECT_TRUE(SameGrid(rig[items[0]].Grid, UpsideDown(fromPng.Grid)));
    EXPECT_TRUE(SameGrid(rig[items[0]].Grid, GridOf(picture.mirrored(false, true))));
    // Turned upright by the thumbnail source, not by the route.
    EXPECT_TRUE(SameGrid(rig[items[2]].Grid, GridOf(picture.mirrored(true, false))));
}
