// Whole searches for similar pictures, without windows, over the run's table store in a
// temporary folder: the identification, the image pool with its workers and routes, the
// grouping, and the signatures kept in the store for the next search.
#include "../metadata/HeifFixture.h"
#include "../metadata/HeifGridFixture.h"
#include "../metadata/HeifItemsFixture.h"
#include "../metadata/ImageFileFixtures.h"
#include "SearchRig.h"
#include "audiovideo/AVcodec.h"
#include "foundation/FakeSevenZip.h"
#include "foundation/LibGenSevenZip.h"
#include "foundation/LibSpec.h"
#include "image/pools/ScanFileImage.h"
#include "platform/FileName.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/AvEncode.h"
#include "support/FsFixtures.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTransform>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// A picture of slow random colour changes: a few random colours stretched smoothly.
QImage SmoothRandom(uint32_t seed, int width, int height)
{
    QRandomGenerator random(seed);
    QImage coarse(5, 4, QImage::Format_RGB888);
    for (int y = 0; y < coarse.height(); ++y)
        for (int x = 0; x < coarse.width(); ++x) coarse.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    return coarse.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void Save(const QImage& picture, const QString& path, const char* format)
{
    ASSERT_TRUE(picture.save(path, format)) << path.toStdString();
}

// A JPEG of quality 50 whose EXIF block carries a small preview of the same picture.
void SaveJpegWithPreview(const QImage& picture, const QString& path)
{
    const QByteArray main = fixtures::EncodeJpeg(picture.convertToFormat(QImage::Format_RGB888), 50);
    const QByteArray preview =
        fixtures::EncodeJpeg(picture.scaled(160, 107, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 .convertToFormat(QImage::Format_RGB888));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fixtures::WithApp1(main, fixtures::ExifWithThumbnail(true, preview, 1)));
}

class TImageSearchRig : public TSearchRig {
public:
    TImageSearchRig() : TSearchRig(PoolsOf(&InitScanFileImageUnit))
    {
        ExtTypes = std::make_shared<const TFileExtType>(std::vector<TRegisteredExt>{},
                                                        QString::fromLatin1(settings::kImageRawExt), QString(),
                                                        QString(), QString(), QString());
    }

    TScan* SearchImages(bool rotations)
    {
        return SearchSimilar(3, [rotations](TSearchCriteria& c) {
            c.bImages = 1;
            c.bRotSym = rotations ? 1 : 0;
        });
    }

    TGroups ImageGroups(TScan* scan) const { return NameGroups(scan, 1); }
    static int64_t Decodes(TScan* scan)
    {
        auto* pool = dynamic_cast<TScanFileImage*>(scan->GetGroupPool(1));
        EXPECT_NE(pool, nullptr);
        return pool ? pool->Decodes.load() : -1;
    }

private:
    THeld<std::atomic<int32_t>> mExifThumb{settings::ExifThumb_F, 1};
    THeld<std::atomic<int32_t>> mRecopy{settings::Crc2Recopy_F, 1};
    THeld<std::atomic<int32_t>> mSizeMin{settings::ImageSizeMin, 8};
    THeld<std::atomic<int32_t>> mResolutionMax{settings::ImageResolutionMax, 50000000};
};

} // namespace

// A picture and its copies (smaller, PNG, BMP, a JPEG with its EXIF preview) form one group;
// turned and mirrored copies join only when rotations are compared; an unrelated picture
// never joins. A search over the same store loads every signature and decodes nothing.
TEST(ImageSearch, GroupsCopiesOfAPictureAndKeepsTheirSignatures)
{
    // The window has the codec: a JPEG whose preview does not pass for it is decoded in full.
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TImageSearchRig rig;
    const QImage picture = SmoothRandom(7, 360, 240);
    const QString dir = rig.Tree.Path() + QLatin1Char('/');
    Save(picture, dir + QStringLiteral("picture.png"), "PNG");
    Save(picture.scaled(120, 80, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), dir + QStringLiteral("third.png"), "PNG");
    Save(picture, dir + QStringLiteral("copy.bmp"), "BMP");
    SaveJpegWithPreview(picture, dir + QStringLiteral("copy.jpg"));
    Save(picture.transformed(QTransform().rotate(90)), dir + QStringLiteral("turned.png"), "PNG");
    Save(picture.mirrored(true, false), dir + QStringLiteral("mirrored.png"), "PNG");
    Save(SmoothRandom(99, 360, 240), dir + QStringLiteral("other.png"), "PNG");

    const std::vector<QString> copies = {QStringLiteral("copy.bmp"), QStringLiteral("copy.jpg"),
                                         QStringLiteral("picture.png"), QStringLiteral("third.png")};
    TScan* first = rig.SearchImages(false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(rig.ImageGroups(first), TGroups{copies});
    EXPECT_EQ(TImageSearchRig::Decodes(first), 7);

    TScan* second = rig.SearchImages(false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(rig.ImageGroups(second), TGroups{copies});
    EXPECT_EQ(TImageSearchRig::Decodes(second), 0) << "every signature comes from the store";

    TScan* turned = rig.SearchImages(true);
    ASSERT_NE(turned, nullptr);
    std::vector<QString> all = copies;
    all.push_back(QStringLiteral("mirrored.png"));
    all.push_back(QStringLiteral("turned.png"));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(rig.ImageGroups(turned), TGroups{all});
    EXPECT_EQ(TImageSearchRig::Decodes(turned), 0);

    // Its readers keep the run's table once the search's maker lets it go.
    const IFileKinds* table = rig.ExtTypes.get();
    rig.ExtTypes.reset();
    ASSERT_EQ(turned->FileKinds(), table);
    EXPECT_EQ(table->KindOf(QStringLiteral("x.png")).MediaType, 1);
}

// A JPEG with no preview (FFmpeg), a TIFF and a HEIF (the program's picture decoder) join
// their PNG at the middle level.
TEST(ImageSearch, JpegWithoutPreviewTiffAndHeifJoinTheirPng)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TImageSearchRig rig;
    const QImage picture = SmoothRandom(11, 300, 200);
    const QString dir = rig.Tree.Path() + QLatin1Char('/');
    Save(picture, dir + QStringLiteral("picture.png"), "PNG");
    Save(picture, dir + QStringLiteral("plain.jpg"), "JPG");
    Save(picture, dir + QStringLiteral("copy.tif"), "TIFF");
    ASSERT_TRUE(fixtures::WriteHeif(dir + QStringLiteral("copy.heic"), picture));
    Save(SmoothRandom(98, 300, 200), dir + QStringLiteral("other.jpg"), "JPG");

    TScan* scan = rig.SearchImages(false);
    ASSERT_NE(scan, nullptr);
    const std::vector<QString> group = {QStringLiteral("copy.heic"), QStringLiteral("copy.tif"),
                                        QStringLiteral("picture.png"), QStringLiteral("plain.jpg")};
    EXPECT_EQ(rig.ImageGroups(scan), TGroups{group});
    EXPECT_EQ(TImageSearchRig::Decodes(scan), 5);
}

// Pictures inside archives: each archive's pictures to analyse are copied in one run of the
// archive program (the program stands behind a script that counts its runs), and they group
// with their copies outside as the files themselves would.
TEST(ImageSearch, PicturesOfAnArchiveAreCopiedInOneRunPerArchive)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TImageSearchRig rig;
    const QImage picture = SmoothRandom(13, 300, 200);
    const QImage another = SmoothRandom(14, 300, 200);
    const QString dir = rig.Tree.Path() + QLatin1Char('/');
    Save(picture, dir + QStringLiteral("picture.png"), "PNG");
    Save(another, dir + QStringLiteral("another.png"), "PNG");
    const auto pack = [](const QString& archive, const std::vector<std::pair<QString, QImage>>& pictures) {
        TTestDir staging;
        QStringList names;
        for (const auto& [name, image] : pictures) {
            QDir().mkpath(QFileInfo(staging.File(name)).path());
            Save(image, staging.File(name), QFileInfo(name).suffix().toUpper().toLatin1().constData());
            names << name;
        }
        QProcess p;
        p.setWorkingDirectory(staging.Path());
        p.start(Get7zPath(), QStringList{"a", "-bd", "-spd", "-tzip", "--", archive} + names);
        ASSERT_TRUE(p.waitForFinished(kHangMs) && p.exitCode() == 0) << archive.toStdString();
    };
    pack(dir + QStringLiteral("first.zip"),
         {{QStringLiteral("copy.png"), picture},
          {QStringLiteral("in/third.png"), picture.scaled(100, 66, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)},
          {QStringLiteral("in/other.png"), SmoothRandom(97, 300, 200)}});
    pack(dir + QStringLiteral("second.zip"),
         {{QStringLiteral("copy.bmp"), picture}, {QStringLiteral("another copy.png"), another}});
    TFakeSevenZip counted("for a; do last=$a; done; printf '%s %s\\n' \"$1\" \"${last##*/}\" >> \"$out/runs\"; exec '" +
                          QFile::encodeName(Get7zPath()) + "' \"$@\"");
    SetSevenZipProgram(counted.Program());
    rig.Adjust = [](TPrepareSetup& setup) {
        setup.Job.Parameters.ScanArchives = 1;
        setup.Job.Parameters.ArchivesLikeFolder = 1;
        setup.Job.Parameters.ArchivesSizeMax = 1 << 24;
        setup.Job.Parameters.ArchivesFileSizeMax = 1 << 24;
    };
    TScan* scan = rig.SearchImages(false);
    SetSevenZipProgram(QString());
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(rig.ImageGroups(scan),
              (TGroups{{QStringLiteral("copy.bmp"), QStringLiteral("copy.png"), QStringLiteral("picture.png"),
                        QStringLiteral("third.png")},
                       {QStringLiteral("another copy.png"), QStringLiteral("another.png")}}));
    QStringList runs = QString::fromUtf8(ReadAll(counted.File(QStringLiteral("runs")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    runs.sort();
    EXPECT_EQ(runs, (QStringList{"l first.zip", "l second.zip", "x first.zip", "x second.zip"}));
}

// A picture whose header declares more pixels than the search decodes (12000 x 6750), two
// byte-identical HEIF pictures whose primary picture declares 16384 x 12288, a picture file of
// more bytes than it reads (sparse here), and a HEIC photo just over the guard: each is
// counted among the files not compared, never taken for a picture without a match; the others
// are compared as usual, a HEIC photo just under the guard too. A second search over the same
// store, which leaves the refused pictures out by their rows, tells the same.
TEST(ImageSearch, PicturesOverEitherLimitAreCountedAsNotCompared)
{
    struct TCase {
        const char* Name;
        bool HugePixels;
        bool HugeHeifs;
        bool HugeFile;
        bool OddHeics;
        int32_t NotCompared;
    };
    const TCase cases[] = {
        {"none too large", false, false, false, false, 0},
        {"too many pixels", true, false, false, false, 1},
        {"two identical HEIF of too many pixels", false, true, false, false, 2},
        {"too many bytes", false, false, true, false, 1},
        {"HEIC photos of odd sides just under and just over a guard of 248000 pixels", false, false, false, true, 1},
        {"all", true, true, true, true, 5},
    };
    // The window has the codec: the JPEG's refusal is the file's own, and its row keeps it.
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const QByteArray hugeHeif = fixtures::GridHeif(1, 64, 16384, {}, 0, 12288);
    ASSERT_FALSE(hugeHeif.isEmpty());
    // Coded in whole 8-pixel blocks, the one under the guard is coded larger than the guard.
    const QByteArray underGuard = fixtures::EncodedHeif(SmoothRandom(5, 610, 406));
    const QByteArray overGuard = fixtures::EncodedHeif(SmoothRandom(5, 612, 406));
    ASSERT_FALSE(underGuard.isEmpty() || overGuard.isEmpty());
    for (const TCase& c : cases) {
        TImageSearchRig rig;
        std::optional<THeld<std::atomic<int32_t>>> guard;
        const QImage picture = SmoothRandom(7, 360, 240);
        const QString dir = rig.Tree.Path() + QLatin1Char('/');
        Save(picture, dir + QStringLiteral("picture.png"), "PNG");
        Save(picture, dir + QStringLiteral("copy.png"), "PNG");
        std::set<QString> refused;
        if (c.HugePixels) {
            ASSERT_GT(fixtures::WriteDeclaringJpeg(dir + QStringLiteral("huge.jpg"), 12000, 6750), 0);
            refused.insert(QStringLiteral("huge.jpg"));
        }
        if (c.HugeHeifs) {
            for (const QString& name : {QStringLiteral("huge.heic"), QStringLiteral("same.heic")}) {
                fixtures::Write(dir + name, hugeHeif);
                refused.insert(name);
            }
        }
        if (c.OddHeics) {
            guard.emplace(settings::ImageResolutionMax, 248000);
            fixtures::Write(dir + QStringLiteral("under.heic"), underGuard);
            fixtures::Write(dir + QStringLiteral("over.heic"), overGuard);
            refused.insert(QStringLiteral("over.heic"));
        }
        if (c.HugeFile) {
            Save(SmoothRandom(9, 120, 80), dir + QStringLiteral("big.png"), "PNG");
            QFile file(dir + QStringLiteral("big.png"));
            ASSERT_TRUE(file.resize(100000001)) << "a sparse file past the limit";
        }
        for (const char* search : {"first search", "second search"}) {
            TScan* scan = rig.SearchImages(false);
            ASSERT_NE(scan, nullptr) << c.Name << ", " << search;
            EXPECT_EQ(rig.ImageGroups(scan), (TGroups{{QStringLiteral("copy.png"), QStringLiteral("picture.png")}}))
                << c.Name << ", " << search;
            EXPECT_EQ(scan->ItemsTooLarge.load(), c.NotCompared) << c.Name << ", " << search;
            EXPECT_EQ(scan->ItemsNotCompared(), c.NotCompared) << c.Name << ", " << search;
            // The picture over the byte limit is no item; those over the pixel limit failed.
            auto* pool = dynamic_cast<TGroupPool*>(scan->GetGroupPool(1));
            ASSERT_NE(pool, nullptr);
            std::vector<TScanItem*> items;
            pool->GetAllItems(items, false);
            for (const TScanItem* item : items) {
                EXPECT_NE(*item->FileName, QStringLiteral("big.png")) << c.Name;
                EXPECT_EQ(item->State == isFailed, refused.contains(*item->FileName))
                    << c.Name << ", " << search << ": " << item->FileName->toStdString();
            }
        }
    }
}

// The refusal a picture's row keeps for its size holds only while the file stays as it was:
// replaced by a picture within the limits, the file is compared again and finds its copy.
TEST(ImageSearch, APictureTooLargeIsComparedOnceItsFileChanges)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TImageSearchRig rig;
    const QImage picture = SmoothRandom(7, 360, 240);
    const QString dir = rig.Tree.Path() + QLatin1Char('/');
    Save(picture, dir + QStringLiteral("picture.png"), "PNG");
    ASSERT_GT(fixtures::WriteDeclaringJpeg(dir + QStringLiteral("huge.jpg"), 12000, 6750), 0);
    for (const char* search : {"first search", "second search"}) {
        TScan* scan = rig.SearchImages(false);
        ASSERT_NE(scan, nullptr) << search;
        EXPECT_EQ(scan->ItemsTooLarge.load(), 1) << search;
        EXPECT_TRUE(rig.ImageGroups(scan).empty()) << search;
    }
    Save(picture, dir + QStringLiteral("huge.jpg"), "JPG");
    TScan* scan = rig.SearchImages(false);
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->ItemsTooLarge.load(), 0);
    EXPECT_EQ(rig.ImageGroups(scan), (TGroups{{QStringLiteral("huge.jpg"), QStringLiteral("picture.png")}}));
}

// Each kind FFmpeg reads and its PNG copy group wherever they lie: a folder whose name FFmpeg's
// probe would take for a sequence of pictures ('{', '*', '?', '[') changes nothing. Each folder
// holds a picture of its own, of black and white cells, which every kind keeps exactly.
TEST(ImageSearch, KindsReadThroughFfmpegGroupWithTheirPngCopyInAnyFolder)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const struct {
        const char* Extension;
        AVCodecID Codec;
        AVPixelFormat Format;
    } kinds[] = {
        {"pbm", AV_CODEC_ID_PBM, AV_PIX_FMT_MONOWHITE}, {"pcx", AV_CODEC_ID_PCX, AV_PIX_FMT_RGB24},
        {"tga", AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24},   {"sgi", AV_CODEC_ID_SGI, AV_PIX_FMT_RGB24},
        {"jp2", AV_CODEC_ID_JPEG2000, AV_PIX_FMT_RGB24},
    };
    const QString folders[] = {QStringLiteral("a{b}"), QStringLiteral("x*y"), QStringLiteral("what?"),
                               QStringLiteral("[1]"), QStringLiteral("plain")};
    constexpr int kWidth = 96, kHeight = 72, kColumns = 8, kRows = 6;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.Extension);
        TImageSearchRig rig;
        TGroups expected;
        uint32_t seed = 1;
        for (const QString& folder : folders) {
            QRandomGenerator random(seed++);
            std::vector<uint8_t> cells(kColumns * kRows);
            for (uint8_t& cell : cells) cell = random.bounded(2) ? 255 : 0;
            const auto grey = [&cells](int x, int y) {
                return cells[(y * kRows / kHeight) * kColumns + x * kColumns / kWidth];
            };
            QImage png(kWidth, kHeight, QImage::Format_Grayscale8);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) png.scanLine(y)[x] = grey(x, y);
            const QString dir = rig.Tree.Path() + QLatin1Char('/') + folder;
            ASSERT_TRUE(QDir().mkpath(dir));
            const QString stem = QString::number(seed);
            const QString name = stem + QLatin1Char('.') + QLatin1String(kind.Extension);
            const QByteArray file = avencode::Encode(kind.Codec, kind.Format, kWidth, kHeight, grey).File;
            fixtures::Write(dir + QLatin1Char('/') + name, file);
            Save(png, dir + QLatin1Char('/') + stem + QStringLiteral(".png"), "PNG");
            std::vector<QString> group{name, stem + QStringLiteral(".png")};
            std::sort(group.begin(), group.end());
            expected.insert(group);
        }
        TScan* scan = rig.SearchImages(false);
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(rig.ImageGroups(scan), expected);
        EXPECT_EQ(scan->ItemsNotCompared(), 0);
    }
}

// A picture refused for a cause of its own, a grid of tiles four times its canvas or a PNG
// whose pixels are damaged, is counted among the files not compared as one not read, in the
// first search and in the next over the same store, never taken for a picture without a
// match; a picture below the size guards is left out uncounted, as the user asked.
TEST(ImageSearch, PicturesRefusedForTheirOwnCauseAreCountedAsNotRead)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const struct {
        const char* Name;
        bool Grid, DamagedPng, Tiny;
        int32_t NotRead;
    } cases[] = {
        {"grid of tiles far larger than its canvas", true, false, false, 1},
        {"damaged PNG", false, true, false, 1},
        {"picture below the guards", false, false, true, 0},
        {"all", true, true, true, 2},
    };
    for (const auto& c : cases) {
        TImageSearchRig rig;
        const QImage picture = SmoothRandom(7, 360, 240);
        const QString dir = rig.Tree.Path() + QLatin1Char('/');
        Save(picture, dir + QStringLiteral("picture.png"), "PNG");
        Save(picture, dir + QStringLiteral("copy.png"), "PNG");
        if (c.Grid) fixtures::Write(dir + QStringLiteral("grid.heic"), fixtures::LargeTilesGridHeif(1, 6, 32700, 1529, 5600, 1, 8));
        if (c.DamagedPng) {
            Save(SmoothRandom(9, 360, 240), dir + QStringLiteral("damaged.png"), "PNG");
            QFile file(dir + QStringLiteral("damaged.png"));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << c.Name;
            // Its header whole, its pixels' data overwritten.
            ASSERT_TRUE(file.seek(64)) << c.Name;
            ASSERT_GT(file.write(QByteArray(int(file.size()) - 64, '\x5A')), 0) << c.Name;
        }
        if (c.Tiny) Save(SmoothRandom(3, 16, 16), dir + QStringLiteral("tiny.png"), "PNG");
        for (const char* search : {"first search", "second search"}) {
            TScan* scan = rig.SearchImages(false);
            ASSERT_NE(scan, nullptr) << c.Name << ", " << search;
            EXPECT_EQ(rig.ImageGroups(scan), (TGroups{{QStringLiteral("copy.png"), QStringLiteral("picture.png")}}))
                << c.Name << ", " << search;
            EXPECT_EQ(scan->ItemsNotRead.load(), c.NotRead) << c.Name << ", " << search;
            EXPECT_EQ(scan->ItemsNotCompared(), c.NotRead) << c.Name << ", " << search;
        }
    }
}

// JPEG pictures of 12 and 16 bits per sample and lossless ones are not decoded: each is counted
// among the files not compared, in the first search and in the next over the same store, never
// taken for a picture without a match.
TEST(ImageSearch, JpegsOfCodingsNotDecodedAreCountedAsNotCompared)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TImageSearchRig rig;
    const QImage picture = SmoothRandom(7, 360, 240);
    const QString dir = rig.Tree.Path() + QLatin1Char('/');
    Save(picture, dir + QStringLiteral("picture.png"), "PNG");
    Save(picture, dir + QStringLiteral("copy.png"), "PNG");
    const QByteArray jpeg = fixtures::EncodeJpeg(picture.convertToFormat(QImage::Format_RGB888));
    const struct {
        const char* Name;
        unsigned char Marker, Precision;
    } codings[] = {{"12 bits.jpg", 0xC1, 12}, {"16 bits.jpg", 0xC1, 16}, {"lossless.jpg", 0xC3, 8}};
    for (const auto& c : codings) {
        QByteArray file = jpeg;
        fixtures::SetFrameKind(file, c.Marker, c.Precision);
        fixtures::Write(dir + QString::fromLatin1(c.Name), file);
    }
    for (const char* search : {"first search", "second search"}) {
        TScan* scan = rig.SearchImages(false);
        ASSERT_NE(scan, nullptr) << search;
        EXPECT_EQ(rig.ImageGroups(scan), (TGroups{{QStringLiteral("copy.png"), QStringLiteral("picture.png")}})) << search;
        EXPECT_EQ(scan->ItemsNotDecoded.load(), 3) << search;
        EXPECT_EQ(scan->ItemsNotCompared(), 3) << search;
    }
}

// Pictures found and then gone when their turn comes (their share dropped, their stick pulled
// out), and back unchanged afterwards: the first search counts them as files that could not be
// read, and keeps nothing of them that the next search over the same store takes for theirs: it
// reads them afresh and groups them.
TEST(ImageSearch, PicturesThatCouldNotBeReadAreReadAfreshByTheNextSearch)
{
    TImageSearchRig rig;
    const QImage picture = SmoothRandom(7, 360, 240);
    const QString dir = rig.Tree.Path() + QStringLiteral("/stick/");
    ASSERT_TRUE(QDir().mkpath(dir));
    Save(picture, dir + QStringLiteral("picture.png"), "PNG");
    Save(picture, dir + QStringLiteral("copy.bmp"), "BMP");
    const QByteArray there = FileNameToBytes(rig.Tree.Path() + QStringLiteral("/stick"));
    const QByteArray gone = FileNameToBytes(rig.Tree.Path() + QStringLiteral("/stick gone"));
    rig.Headless->OnIdentified = [&](TScan* scan, int32_t) {
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(::rename(there.constData(), gone.constData()), 0) << strerror(errno);
    };
    TScan* first = rig.SearchImages(false);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(::rename(gone.constData(), there.constData()), 0) << strerror(errno);
    EXPECT_EQ(rig.ImageGroups(first), TGroups{});
    EXPECT_EQ(first->ItemsUnreadable.load(), 2);
    EXPECT_EQ(first->ItemsNotCompared(), 2);
    EXPECT_TRUE(first->FirstUnreadable().startsWith(QString::fromUtf8(there) + QLatin1Char('/')))
        << first->FirstUnreadable().toStdString();

    rig.Headless->OnIdentified = nullptr;
    TScan* second = rig.SearchImages(false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(rig.ImageGroups(second), (TGroups{{QStringLiteral("copy.bmp"), QStringLiteral("picture.png")}}));
    EXPECT_EQ(second->ItemsNotCompared(), 0);
}
