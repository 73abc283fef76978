// The full-screen view's pictures: fitted to an injected screen and turned upright once, from
// files made in the test; every failure is no picture, logged once; and the worker that
// loads them off the main thread.
#include "../metadata/AudioTagFixtures.h"
#include "../metadata/HeifGridFixture.h"
#include "../metadata/HeifItemsFixture.h"
#include "../metadata/HevcUnitsFixture.h"
#include "../metadata/ImageFileFixtures.h"
#include "../scan/ItemRig.h"
#include "actions/FullScreenPicture.h"
#include "audiovideo/AVcodec.h"
#include "image/PictureDecoder.h"
#include "metadata/HeifHeader.h"
#include "foundation/BitmapEx.h"
#include "metadata/MediaInfo.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/AvEncode.h"
#include "support/JpegFixture.h"
#include "support/LoadGate.h"
#include "support/LogCapture.h"
#include "support/Patience.h"
#include "support/ProcessMemory.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <sys/stat.h>

namespace {

// Left half red, right half blue: a turn shows where the left side went.
QImage Halves(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB888);
    picture.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x) picture.setPixelColor(x, y, Qt::red);
    return picture;
}

std::unique_ptr<TBitmapEx> HalvesBitmap(int width, int height)
{
    auto bitmap = std::make_unique<TBitmapEx>();
    bitmap->AssignImage(Halves(width, height));
    return bitmap;
}

bool Reddish(QRgb c) { return qRed(c) > 180 && qBlue(c) < 80; }
bool Bluish(QRgb c) { return qBlue(c) > 180 && qRed(c) < 80; }

// Where the red half of a turned Halves picture lies.
enum class TRed { Left, Top, Right, Bottom };

TRed RedSide(const TBitmapEx& bitmap)
{
    const QImage image = bitmap.ToImage();
    const int w = image.width(), h = image.height();
    if (Reddish(image.pixel(1, h / 2)) && Bluish(image.pixel(w - 2, h / 2))) return TRed::Left;
    if (Reddish(image.pixel(w - 2, h / 2)) && Bluish(image.pixel(1, h / 2))) return TRed::Right;
    if (Reddish(image.pixel(w / 2, 1)) && Bluish(image.pixel(w / 2, h - 2))) return TRed::Top;
    return TRed::Bottom;
}

QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The loader's Error entries of a line.
int ErrorsAt(const QStringList& entries, int line)
{
    return int(entries.filter(QStringLiteral("[Error]"))
                   .filter(QStringLiteral("File:\"OpenFullScreen\"  Ln:%1  Fct:\"LoadImageW\"").arg(line))
                   .size());
}

int Errors(const QStringList& entries) { return int(entries.filter(QStringLiteral("[Error]")).size()); }

} // namespace

TEST(FullScreenFit, ReducesToTheScreenKeepingProportionsNeverEnlarges)
{
    const QSize screen(1920, 1080);
    const struct {
        QSize Picture, Shown;
    } cases[] = {
        {{6000, 4000}, {1620, 1080}}, // rw 3.125 < rh 3.7037
        {{4000, 1000}, {1920, 480}},  // rw 2.0833 > rh 0.9259
        {{800, 600}, {800, 600}},
        {{1920, 1080}, {1920, 1080}},
        {{1921, 1080}, {1920, 1079}}, // the divided side truncated
        {{10, 2000}, {5, 1080}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitToScreen(c.Picture, screen), c.Shown) << c.Picture.width() << "x" << c.Picture.height();
}

TEST(FullScreenFit, FittedFirstThenTurnedByItsOrientation)
{
    const struct {
        const char* Name;
        QSize Picture, Screen;
        int32_t Orientation;
        QSize Shown;
        TRed Red;
    } cases[] = {
        {"fits, as stored", {60, 40}, {192, 108}, 1, {60, 40}, TRed::Left},
        {"reduced to the screen", {300, 200}, {192, 108}, 1, {162, 108}, TRed::Left},
        {"orientation 6: quarter clockwise", {60, 40}, {192, 108}, 6, {40, 60}, TRed::Top},
        {"orientation 8: quarter counter-clockwise", {60, 40}, {192, 108}, 8, {40, 60}, TRed::Bottom},
        {"orientation 3: half turn", {60, 40}, {192, 108}, 3, {60, 40}, TRed::Right},
        {"orientation 2 (mirrored): as stored", {60, 40}, {192, 108}, 2, {60, 40}, TRed::Left},
        {"reduced, then turned past the screen's height", {400, 100}, {192, 108}, 6, {48, 192}, TRed::Top},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<TBitmapEx> shown =
            FitAndTurn(HalvesBitmap(c.Picture.width(), c.Picture.height()), c.Screen, c.Orientation);
        ASSERT_NE(shown, nullptr) << c.Name;
        EXPECT_EQ(QSize(shown->Width(), shown->Height()), c.Shown) << c.Name;
        EXPECT_EQ(RedSide(*shown), c.Red) << c.Name;
    }
    EXPECT_EQ(FitAndTurn(nullptr, {192, 108}, 6), nullptr);
}

namespace {

class FullScreenLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings::SetDefaultSettings(true); // the size guards read the defaults
        ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    }
    // The property provider knows a picture by its extension, through the item's search.
    static TScanServices WithExtTypes()
    {
        TScanServices services;
        services.FileKinds = std::make_shared<const TFileExtType>(
            std::vector<TRegisteredExt>{}, settings::ImageRawExt.Get(), QString(), QString(), QString(), QString());
        return services;
    }

    // No picture, the error logged once, and the process grown by no picture's worth: the faults
    // cost gigabytes, the sanitizer build's quarantine and shadow memory a few hundred megabytes.
    void ExpectNoPictureWithin(TScanItem* item, const char* name, const char* error)
    {
        constexpr int64_t kMaxGrowthKb = (kSanitized ? 400 : 100) * 1024;
        TLogCapture log;
        const TPeakGrowth growth;
        ASSERT_TRUE(growth.Reset());
        EXPECT_EQ(Load(item), nullptr) << name;
        EXPECT_LT(growth.Kb(), kMaxGrowthKb) << name;
        const QStringList entries = log.Entries();
        EXPECT_EQ(entries.filter(QString::fromLatin1(error)).size(), 1) << name << ": " << entries.join('\n').toStdString();
    }

    TScanItem* Add(int type, int32_t code, const QString& name, const QByteArray& bytes)
    {
        TScanItem* item = Rig.AddFile(type, name, bytes);
        item->FormatCode = code;
        return item;
    }
    TScanItem* AddWritten(int type, int32_t code, const QString& name)
    {
        TScanItem* item = Rig.AddExisting(type, Rig.Dir.Path(), name);
        item->FormatCode = code;
        return item;
    }

    std::unique_ptr<TBitmapEx> Load(TScanItem* item, QSize screen = {1920, 1080})
    {
        TFullScreenLoader loader(std::make_unique<TAVcodec>(true, nullptr, nullptr), screen);
        return loader.LoadImageW(ScreenPictureSource(item));
    }
    // A HEIF file that is no picture, and the error logged for it.
    struct TRefusedHeif {
        const char* Name;
        QByteArray Bytes;
        const char* Error;
    };
    // Each file is no picture, its error logged once, and grows the process's peak by little.
    template <size_t N>
    void ExpectNoPicture(const TRefusedHeif (&cases)[N])
    {
        for (const auto& c : cases) {
            ASSERT_FALSE(c.Bytes.isEmpty()) << c.Name;
            ExpectNoPictureWithin(Add(1, 15, QString::fromLatin1(c.Name), c.Bytes), c.Name, c.Error);
        }
    }

    TLogCapture Log;
    TItemRig Rig{RigCriteria(smMediaSimilarContent), {}, 1, TRigPools::Test, {}, {}, WithExtTypes()};
};

} // namespace

TEST_F(FullScreenLoader, PicturesAreShownUprightOnce)
{
    const QByteArray turnedBlock = fixtures::TiffHeaderBlock(true, 42, 6);
    ASSERT_TRUE(fixtures::WriteHeif(Rig.Dir.File(QStringLiteral("turned.heic")), Halves(64, 48), turnedBlock,
                                    heif_orientation_rotate_90_cw));
    const struct {
        const char* Name;
        int32_t Code;
        TScanItem* Item;
        QSize Screen, Shown;
        TRed Red;
    } cases[] = {
        {"png", 3, Add(1, 3, QStringLiteral("a.png"), Png(Halves(60, 40))), {1920, 1080}, {60, 40}, TRed::Left},
        {"png reduced while decoded", 3, Add(1, 3, QStringLiteral("wide.png"), Png(Halves(400, 100))), {200, 200},
         {200, 50}, TRed::Left},
        {"jpeg of orientation 6", 2,
         Add(1, 2, QStringLiteral("b.jpg"), fixtures::WithApp1(fixtures::EncodeJpeg(Halves(60, 40)), turnedBlock)),
         {1920, 1080}, {40, 60}, TRed::Top},
        {"heif turned by its decoder, not again by its EXIF", 15, AddWritten(1, 15, QStringLiteral("turned.heic")),
         {1920, 1080}, {48, 64}, TRed::Top},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<TBitmapEx> shown = Load(c.Item, c.Screen);
        ASSERT_NE(shown, nullptr) << c.Name;
        EXPECT_EQ(QSize(shown->Width(), shown->Height()), c.Shown) << c.Name;
        EXPECT_EQ(RedSide(*shown), c.Red) << c.Name;
    }
    EXPECT_EQ(Errors(Log.Entries()), 0);
}

TEST_F(FullScreenLoader, FfmpegFormatsAndPhotoshopThumbnails)
{
    using avencode::Encode;
    const QByteArray thumbnail = fixtures::EncodeJpeg(Halves(80, 60));
    const struct {
        const char* Name;
        TScanItem* Item;
        QSize Shown; // empty: an empty picture, not none
    } cases[] = {
        {"tga", Add(1, 11, QStringLiteral("c.tga"), Encode(AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24, 33, 25).File),
         {33, 25}},
        {"pcx", Add(1, 10, QStringLiteral("d.pcx"), Encode(AV_CODEC_ID_PCX, AV_PIX_FMT_RGB24, 50, 26).File),
         {50, 26}},
        {"psd with its thumbnail",
         Add(1, 16, QStringLiteral("e.psd"),
             fixtures::PsdFile({fixtures::PsdResource(1036, "", fixtures::PsdThumbnailData(thumbnail))})),
         {80, 60}},
        {"psd without one", Add(1, 16, QStringLiteral("f.psd"), fixtures::PsdFile({})), {0, 0}},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<TBitmapEx> shown = Load(c.Item);
        ASSERT_NE(shown, nullptr) << c.Name;
        EXPECT_EQ(QSize(shown->Width(), shown->Height()), c.Shown) << c.Name;
    }
    // Larger than the screen: converted straight to the screen's size.
    for (const auto& [code, name, codec, format] :
         {std::tuple{11, "wide.tga", AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24},
          std::tuple{10, "wide.pcx", AV_CODEC_ID_PCX, AV_PIX_FMT_RGB24}}) {
        const std::unique_ptr<TBitmapEx> wide =
            Load(Add(1, code, QLatin1String(name), Encode(codec, format, 400, 100).File), {200, 200});
        ASSERT_NE(wide, nullptr) << name;
        EXPECT_EQ(QSize(wide->Width(), wide->Height()), QSize(200, 50)) << name;
    }
    EXPECT_EQ(Errors(Log.Entries()), 0);
}

// A named pipe called like a picture is refused at its open, never waited on: no writer ever
// comes, so a reader that opened it would hold the test until its time runs out.
TEST_F(FullScreenLoader, ANamedPipeNamedLikeAPictureIsNoPicture)
{
    for (const auto& [type, code, name] : {std::tuple{1, 3, "pipe.png"}, std::tuple{1, 11, "pipe.tga"},
                                           std::tuple{1, 15, "pipe.heic"}, std::tuple{1, 10, "pipe.pcx"},
                                           std::tuple{3, 22, "pipe.mp3"}}) {
        const QString path = Rig.Dir.File(QString::fromLatin1(name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        EXPECT_EQ(Load(AddWritten(type, code, QString::fromLatin1(name))), nullptr) << name;
        TPictureDecoder decoder;
        EXPECT_FALSE(decoder.Open(path, false)) << name;
    }
}

TEST_F(FullScreenLoader, AVideoShowsTheThumbnailFileTheGridShares)
{
    avencode::TVideoRecipe recipe;
    ASSERT_TRUE(avencode::WriteVideo(Rig.Dir.File(QStringLiteral("clip.mp4")), recipe));
    TScanItem* clip = AddWritten(2, 0, QStringLiteral("clip.mp4"));
    const QString file = TScanItem::GetThumbnailFile(clip);
    ASSERT_FALSE(QFileInfo::exists(file));
    const std::unique_ptr<TBitmapEx> first = Load(clip);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QSize(first->Width(), first->Height()), QSize(48, 32));
    EXPECT_TRUE(QFileInfo::exists(file)) << "decoded once, the file left for the grid";

    // A thumbnail already there is shown as it is, the video not decoded again.
    QFile own(file);
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write(fixtures::EncodeJpeg(Halves(30, 20)));
    own.close();
    const std::unique_ptr<TBitmapEx> second = Load(clip);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(QSize(second->Width(), second->Height()), QSize(30, 20));

    TFullScreenLoader noCodec(nullptr, {1920, 1080});
    TScanItem* other = Add(2, 0, QStringLiteral("other.mp4"), QByteArray("not a video"));
    EXPECT_EQ(noCodec.LoadImageW(ScreenPictureSource(other)), nullptr) << "no thumbnail, nothing to make it with";
}

TEST_F(FullScreenLoader, ASoundShowsItsCoverOrNothing)
{
    using namespace fixtures;
    const QByteArray cover = Id3Tag(3, Id3Frame(3, "APIC", ApicData(3, "image/png", 3, Png(Halves(40, 30)))), 0, 8);
    const std::unique_ptr<TBitmapEx> withCover = Load(Add(3, 22, QStringLiteral("a.mp3"), cover + QByteArray(4096, 'U')));
    ASSERT_NE(withCover, nullptr);
    EXPECT_EQ(QSize(withCover->Width(), withCover->Height()), QSize(40, 30));
    EXPECT_EQ(RedSide(*withCover), TRed::Left);
    const QByteArray plain = Id3Tag(3, Id3Frame(3, "TIT2", QByteArray("\0title", 6)), 0, 8);
    EXPECT_EQ(Load(Add(3, 22, QStringLiteral("b.mp3"), plain + QByteArray(4096, 'U'))), nullptr);
    EXPECT_EQ(Errors(Log.Entries()), 0);
}

// A grid whose canvas is beyond the size guard is no picture at once, however its descriptor is
// cut into extents or hidden behind a thin size property or a second meta box, and so is one
// tile named thousands of times: the view never lets libheif allocate the canvas.
TEST_F(FullScreenLoader, AHeifCanvasBeyondTheGuardIsNoPictureAtOnce)
{
    constexpr char kCanvas[] = "HEIF canvas larger than the largest picture allowed";
    const TRefusedHeif cases[] = {
        {"split.heic", fixtures::SplitGridCanvasSample(), kCanvas},
        {"idat.heic", fixtures::GridHeif(2, 256, 16384, {1, {4, 8}}, 512), kCanvas},
        {"thin.heic", fixtures::GridHeif(2, 64, 16384, {0, {2, 3, 7}}, 16384, 12288, 24), kCanvas},
        {"twometa.heic", fixtures::TwoMetaHeif(false), "HEIF file not readable the way it is decoded"},
        {"twometafirst.heic", fixtures::TwoMetaHeif(true), "HEIF file not readable the way it is decoded"},
        {"repeated.heic", fixtures::RepeatedTileHeif(255, 7000), "HEIF grid decodes more tiles than its canvas holds"},
    };
    ExpectNoPicture(cases);
}

// An SPS in an hvcC array labelled as another unit, of the picture or of its alpha, is read as
// the decoder reads it, by its own type: the 16384 x 12288 picture it codes, beyond what the
// item declares, is refused before decoding: no picture, the refusal logged once.
TEST_F(FullScreenLoader, AParameterSetInAnyArrayIsHeldToTheFilesSize)
{
    constexpr char kCoded[] = "HEIF picture larger than it declares";
    const TRefusedHeif cases[] = {
        {"spsinpps.heic", fixtures::MislabelledSpsHeif(34, false), kCoded},
        {"spsinvps.heic", fixtures::MislabelledSpsHeif(32, false), kCoded},
        {"alphaspsinpps.heic", fixtures::MislabelledSpsHeif(34, true), kCoded},
        {"alphaspsinvps.heic", fixtures::MislabelledSpsHeif(32, true), kCoded},
    };
    ExpectNoPicture(cases);
}

// Forms libheif reads otherwise than the checks once did (an av1C associated through a second
// ipma box, grids nested past the bound whichever way their ids run, one tile named by a whole
// grid) and a file larger than the checks read are no picture at once, their decode never begun.
TEST_F(FullScreenLoader, HeifFormsReadOtherwiseByLibheifAreNoPictureAtOnce)
{
    for (const fixtures::TCraftedHeif& c : fixtures::kCraftedHeifs) {
        const QByteArray bytes = c.Make();
        ASSERT_FALSE(bytes.isEmpty()) << c.Name;
        ExpectNoPictureWithin(Add(1, 15, QString::fromLatin1(c.Name), bytes), c.Name, c.Error);
    }
    TScanItem* large = Add(1, 15, QStringLiteral("large.heic"), fixtures::GridHeif(2, 64, 128));
    QFile file(TScanItem::GetLocalPath(large));
    ASSERT_TRUE(file.resize(int64_t(kHeifMaxFileBytes) + 1)) << "a hole past the grid";
    ExpectNoPictureWithin(large, "large.heic", "HEIF file larger than the largest read");
}

TEST_F(FullScreenLoader, EveryFailureIsNoPictureLoggedOnce)
{
    QByteArray damaged = Png(Halves(60, 40));
    damaged.truncate(damaged.size() / 2);
    {
        EXPECT_EQ(Load(Add(1, 3, QStringLiteral("damaged.png"), damaged)), nullptr);
        const QStringList entries = Log.Entries();
        EXPECT_EQ(ErrorsAt(entries, 200), 1) << entries.join('\n').toStdString();
        EXPECT_EQ(Errors(entries), 1);
    }
    {
        TLogCapture log;
        // Refused by its header: the picture behind it is never decoded.
        EXPECT_EQ(Load(Add(1, 3, QStringLiteral("huge.png"), fixtures::HugePng(100000, 100000))), nullptr);
        const QStringList entries = log.Entries();
        EXPECT_EQ(ErrorsAt(entries, 200), 1) << entries.join('\n').toStdString();
        EXPECT_EQ(entries.filter(QStringLiteral("Picture too large: 100000x100000")).size(), 1);
    }
    {
        TLogCapture log;
        TFullScreenLoader noCodec(nullptr, {1920, 1080});
        const QByteArray pcx = avencode::Encode(AV_CODEC_ID_PCX, AV_PIX_FMT_RGB24, 50, 26).File;
        EXPECT_EQ(noCodec.LoadImageW(ScreenPictureSource(Add(1, 10, QStringLiteral("g.pcx"), pcx))), nullptr);
        const QStringList entries = log.Entries();
        EXPECT_EQ(ErrorsAt(entries, 157), 1) << entries.join('\n').toStdString();
        EXPECT_EQ(entries.filter(QStringLiteral("Missing avCodec!")).size(), 1);
    }
    {
        // A decoder that raises something of its own: the key handler never sees it.
        TLogCapture log;
        static const TMediaInfoReaders throwing{
            nullptr,
            [](TMediaInfo&, const QString&, uint32_t, const IFileKinds*) { throw std::runtime_error("provider broke"); },
            nullptr};
        SetMediaInfoReaders(&throwing);
        std::unique_ptr<TBitmapEx> shown;
        EXPECT_NO_THROW(shown = Load(Add(1, 3, QStringLiteral("h.png"), Png(Halves(60, 40)))));
        SetMediaInfoReaders(nullptr);
        EXPECT_EQ(shown, nullptr);
        const QStringList entries = log.Entries();
        EXPECT_EQ(Errors(entries), 1) << entries.join('\n').toStdString();
        EXPECT_EQ(entries.filter(QStringLiteral("provider broke")).size(), 1);
    }
    EXPECT_EQ(Load(Add(1, 0, QStringLiteral("i.txt"), QByteArray("text"))), nullptr) << "no decoder for code 0";
}

// Holds each load at the gate until the test lets it go, then loads it with the real loader
// when it is given one.
class TGatedLoads final : public IFullScreenLoader {
public:
    explicit TGatedLoads(std::unique_ptr<IFullScreenLoader> real = nullptr) : mReal(std::move(real)) {}
    std::unique_ptr<TBitmapEx> LoadImageW(const TScreenPictureSource& source) override
    {
        Gate.Pass(source.Item);
        return mReal ? mReal->LoadImageW(source) : HalvesBitmap(4, 2);
    }
    TLoadGate Gate;

private:
    std::unique_ptr<IFullScreenLoader> mReal;
};

TEST(FullScreenWorker, LoadsOffTheCallersThreadAndANewerRequestReplacesOneNotBegun)
{
    TItemRig rig{RigCriteria(smMediaSimilarContent)};
    TScanItem* a = rig.AddFile(1, QStringLiteral("a.png"), QByteArray("a"));
    TScanItem* b = rig.AddFile(1, QStringLiteral("b.png"), QByteArray("b"));
    TScanItem* c = rig.AddFile(1, QStringLiteral("c.png"), QByteArray("c"));
    const auto loads = std::make_shared<TGatedLoads>();
    {
        TFullScreenWorker worker(loads, [&](TScanItem* item, std::unique_ptr<TBitmapEx> picture) {
            EXPECT_NE(picture, nullptr);
            loads->Gate.Finish(item);
        });
        const TOpenGateAtEnd openAtEnd(loads->Gate);
        // Request returns at once, the load under way on the worker.
        worker.Request(a);
        loads->Gate.WaitUntilBegun(1);
        worker.Request(b);
        worker.Request(c);
        loads->Gate.Release(a);
        loads->Gate.Release(c);
        loads->Gate.WaitUntilFinished(2);
        EXPECT_EQ(loads->Gate.Begun(), (std::vector<TScanItem*>{a, c})) << "b gave way to c before it began";
        EXPECT_EQ(loads->Gate.Finished(), (std::vector<TScanItem*>{a, c}));
    }
    JoinFinishingFullScreenWorkers();
    EXPECT_EQ(loads->Gate.Begun().size(), 2u) << "nothing more was loaded while the worker went";
}

TEST(FullScreenWorker, ALoadUsesWhatTheRequestCopiedAndAWorkerGoneDropsItsResult)
{
    settings::SetDefaultSettings(true); // the size guards read the defaults
    TItemRig rig{RigCriteria(smMediaSimilarContent)};
    TScanItem* item = rig.AddFile(1, QStringLiteral("p.png"), Png(Halves(60, 40)));
    TScanItem* next = rig.AddFile(1, QStringLiteral("q.png"), Png(Halves(60, 40)));
    item->FormatCode = next->FormatCode = 3; // PNG
    const auto loads =
        std::make_shared<TGatedLoads>(std::make_unique<TFullScreenLoader>(nullptr, QSize(1920, 1080)));
    std::vector<QSize> arrived;
    std::mutex lock;
    {
        TFullScreenWorker worker(loads, [&](TScanItem* from, std::unique_ptr<TBitmapEx> picture) {
            const std::lock_guard<std::mutex> hold(lock);
            arrived.push_back(picture ? QSize(picture->Width(), picture->Height()) : QSize());
            loads->Gate.Finish(from);
        });
        // No gate opened at the end of this block: the worker goes first. The gate opens itself
        // when it goes.
        worker.Request(item);
        loads->Gate.WaitUntilBegun(1);
        // The item changes under the load as a freed one would: the load still reads its copy.
        item->MediaType = 0;
        item->FormatCode = 0;
        TScanItem::SetFileName(item, QStringLiteral("gone.png"));
        loads->Gate.Release(item);
        loads->Gate.WaitUntilFinished(1);
        EXPECT_EQ(arrived, std::vector<QSize>{QSize(60, 40)});

        // The worker goes while the next load is held: it does not wait for it.
        worker.Request(next);
        loads->Gate.WaitUntilBegun(2);
    }
    EXPECT_EQ(loads->Gate.Finished().size(), 1u);
    loads->Gate.Open();
    JoinFinishingFullScreenWorkers();
    EXPECT_EQ(loads->Gate.Finished().size(), 1u) << "the result of a worker gone is dropped";
    EXPECT_FALSE(QFileInfo::exists(TScanItem::FullPath(item))) << "the copy, not the item, named the file";
}
