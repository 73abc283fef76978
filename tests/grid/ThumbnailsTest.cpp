// Thumbnails: drawing into a cell, the item's thumbnail states with a fake cache and a fake
// clock, the freedesktop.org cache on real files below a temporary folder, and the own
// decoders' thumbnails of videos generated in the test.
#include "GridRig.h"
#include "../audiovideo/WaveFile.h"
#include "../metadata/AudioTagFixtures.h"
#include "../metadata/DngFixture.h"
#include "../metadata/HeifFixture.h"
#include "../metadata/HeifItemsFixture.h"
#include "../metadata/ImageFileFixtures.h"
#include "foundation/Base64.h"
#include "foundation/Logs.h"
#include "support/FileKinds.h"
#include "support/LogCapture.h"
#include "grid/GridThreads.h"
#include "grid/Thumbnails.h"
#include "metadata/FileKind.h"
#include "metadata/HeifHeader.h"
#include "platform/DateTime.h"
#include "platform/FileName.h"
#include "scan/ScanItem.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/AvEncode.h"
#include "support/JpegFixture.h"
#include "support/LogReader.h"
#include "support/OpenFiles.h"
#include "support/Patience.h"
#include "support/ProcessMemory.h"
#include "support/TempDir.h"
#include "themes/Themes.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <future>
#include <thread>

#include <fcntl.h>
#include <zlib.h>
#include <sys/stat.h>

namespace {

// ---- drawing ----

TEST(ThumbnailDrawing, SizeAtLevelTwo)
{
    const struct {
        QSize Picture, Drawn;
    } cases[] = {
        {{600, 300}, {128, 64}},   {{300, 600}, {64, 128}},   {{1000, 700}, {128, 89}},
        {{1000, 1000}, {128, 128}}, {{100, 100}, {100, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(FitThumbnail(c.Picture, 128), c.Drawn) << c.Picture.width();
    // Centred, exactly its size, halves truncated.
    EXPECT_EQ(PlaceThumbnail(QRect(0, 0, 101, 50), QSize(9, 9)), QRect(46, 21, 9, 9));
}

TEST(ThumbnailDrawing, TooShortTargetDrawsNothing)
{
    QImage canvas(200, 200, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QImage picture(128, 64, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&canvas);
    QRect out(1, 2, 3, 4);
    EXPECT_EQ(DrawThumbnailPicture(painter, picture, 1, 128, QRect(0, 0, 200, 50), &out), -14);
    painter.end();
    EXPECT_EQ(out, QRect(1, 2, 3, 4));
    EXPECT_EQ(canvas.pixel(100, 25), qRgb(255, 255, 255));
}

// The checkerboard under a transparent picture, read back square by square.
TEST(ThumbnailDrawing, CheckerboardUnderTransparentImagesOnly)
{
    const QRgb cream = qRgb(0xF5, 0xF6, 0xC8), grey = qRgb(0xDD, 0xDD, 0xDD);
    auto drawn = [](QSize size, QImage::Format format, uint8_t mediaType) {
        QImage canvas(100, 100, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QImage picture(size, format);
        picture.fill(Qt::transparent);
        QPainter painter(&canvas);
        QRect out;
        const bool edge = ThumbnailDrawEdge;
        ThumbnailDrawEdge = false;
        DrawThumbnailPicture(painter, picture, mediaType, 128, QRect(0, 0, 100, 100), &out);
        ThumbnailDrawEdge = edge;
        painter.end();
        return canvas.copy(out);
    };
    const QImage small = drawn({9, 9}, QImage::Format_ARGB32, 1);
    for (QPoint p : {QPoint(0, 0), QPoint(8, 8)}) EXPECT_EQ(small.pixel(p), cream);
    const QImage tall = drawn({15, 30}, QImage::Format_ARGB32, 1);
    const struct {
        QPoint At;
        QRgb Colour;
    } squares[] = {{{0, 0}, cream}, {{12, 5}, grey}, {{5, 15}, grey}, {{12, 15}, cream}, {{5, 25}, cream}, {{12, 25}, grey}};
    for (const auto& s : squares) EXPECT_EQ(tall.pixel(s.At), s.Colour) << s.At.x() << "," << s.At.y();
    // A picture without alpha (a JPEG file's) and a video's transparent one get none.
    EXPECT_EQ(drawn({15, 30}, QImage::Format_RGB32, 1).pixel(12, 5), qRgb(0, 0, 0));
    EXPECT_EQ(drawn({15, 30}, QImage::Format_ARGB32, 2).pixel(12, 5), qRgb(0, 0, 0));
}

// ---- states with a fake cache and a fake clock ----

class TFakeStore final : public IThumbnailStore {
public:
    bool Open() override { return true; }
    TThumbLookup Lookup(const QString&, int64_t mtime, int32_t size, QImage* image) override
    {
        ++Lookups;
        LastLookupSize = size;
        LastLookupTime = mtime;
        if (LookupAnswer == TThumbLookup::Found && image) *image = QImage(40, 30, QImage::Format_RGB32);
        return LookupAnswer;
    }
    TThumbMake Make(const QString&, int32_t, QImage* image, const std::atomic<uint8_t>&) override
    {
        ++Makes;
        if (MakeAnswer == TThumbMake::Stored && image) *image = QImage(40, 30, QImage::Format_RGB32);
        return MakeAnswer;
    }
    TThumbLookup LookupAnswer = TThumbLookup::Missing;
    TThumbMake MakeAnswer = TThumbMake::NotStored;
    int Lookups = 0, Makes = 0, LastLookupSize = 0;
    int64_t LastLookupTime = 0;
};

class ThumbnailStates : public ::testing::Test {
protected:
    ThumbnailStates()
    {
        Context.Memory = &Memory;
        Context.Tick = [this] { return Now; };
        Context.Queue = [this](TScanItem* item, int32_t size, bool urgent) {
            if (Refuse) return true;
            item->GridState->ThumbnailState = ThumbRequested;
            Queued.push_back({item, size, 0, &Memory});
            EXPECT_TRUE(urgent);
            return false;
        };
    }
    TScanItem* NewItem(const QString& name = QStringLiteral("a.png"))
    {
        TScanItem* item = Rig.AddRecord(1, QStringLiteral("/data"), name, 10);
        TScanItem::CreateGridState(item, false);
        return item;
    }
    int32_t Fetch(TScanItem* item)
    {
        QImage image;
        return FetchThumbnail(Context, item, 128, image);
    }
    // The thumbnail thread's answer to the oldest queued request.
    void Serve()
    {
        ASSERT_FALSE(Queued.empty());
        const TThumbnailRequest request = Queued.front();
        Queued.erase(Queued.begin());
        ExtractCacheThumbnail(Store, request, mNoStop, Context.Tick);
    }

    TItemRig Rig{GridCriteria()};
    TFakeStore Store;
    TThumbnailMemory Memory;
    TThumbnailContext Context;
    uint64_t Now = 1'000'000;
    bool Refuse = false;
    std::vector<TThumbnailRequest> Queued;

private:
    std::atomic<uint8_t> mNoStop{0};
};

TEST_F(ThumbnailStates, FourMissesThenTooManyAttempts)
{
    TLogCapture log;
    TScanItem* item = NewItem();
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_EQ(Fetch(item), 2) << attempt; // not cached: queued
        EXPECT_EQ(Fetch(item), 5);            // already queued
        Serve();                              // made but not stored
        EXPECT_EQ(item->GridState->ThumbnailState.load(), ThumbNone);
        EXPECT_EQ(item->GridState->ThumbnailAttempts.load(), attempt);
        Now += 199;
        EXPECT_EQ(Fetch(item), 7); // the wait
        Now += 1;
    }
    EXPECT_EQ(Fetch(item), 3);
    EXPECT_EQ(item->GridState->ThumbnailState.load(), ThumbFailed);
    EXPECT_EQ(Store.Makes, 4);
    EXPECT_EQ(Store.Lookups, 4);
    EXPECT_EQ(log.Entries().filter(QStringLiteral("Thumbnail extraction failed! Too many attempts.")).size(), 1);
}

TEST_F(ThumbnailStates, PaintAndThreadTransitions)
{
    struct TCase {
        const char* Name;
        TThumbLookup Lookup;
        TThumbMake Make; // when the lookup found nothing
        uint8_t StateAfterThread;
        bool Drawn; // by the paint after the thread's answer
    };
    // The paint only ever queues; the thread looks into the cache and makes what is missing.
    const TCase cases[] = {
        {"cached", TThumbLookup::Found, TThumbMake::NotStored, ThumbInWinCache, true},
        {"fail marker", TThumbLookup::Failed, TThumbMake::Stored, ThumbFailed, false},
        {"made and stored", TThumbLookup::Missing, TThumbMake::Stored, ThumbInWinCache, true},
        {"cannot decode", TThumbLookup::Missing, TThumbMake::Failed, ThumbFailed, false},
        {"gone meanwhile", TThumbLookup::Missing, TThumbMake::NoFile, ThumbFailed, false},
    };
    for (const TCase& c : cases) {
        TScanItem* item = NewItem(QString::fromLatin1(c.Name));
        item->LastWriteTime = kFileTimeUnixEpoch + 1'234'567'890LL * 10'000'000 + 9'999'999;
        Store.LookupAnswer = c.Lookup;
        Store.MakeAnswer = c.Make;
        EXPECT_EQ(Fetch(item), 2) << c.Name;
        EXPECT_EQ(item->GridState->ThumbnailState.load(), ThumbRequested) << c.Name;
        Serve();
        EXPECT_EQ(Store.LastLookupTime, 1'234'567'890) << c.Name << ": the time the search recorded, in seconds";
        EXPECT_EQ(item->GridState->ThumbnailState.load(), c.StateAfterThread) << c.Name;
        const bool flagged = c.Lookup == TThumbLookup::Failed || c.Make == TThumbMake::Failed;
        EXPECT_EQ(item->NoThumbnail, flagged ? 1 : 0) << c.Name;
        QImage image;
        EXPECT_EQ(FetchThumbnail(Context, item, 128, image), c.Drawn ? 0 : 3) << c.Name;
        EXPECT_EQ(image.size(), c.Drawn ? QSize(40, 30) : QSize(0, 0)) << c.Name;
    }
    // Dropped from the memory: queued again, and the cache is asked again.
    TScanItem* dropped = NewItem(QStringLiteral("dropped"));
    dropped->GridState->ThumbnailState = ThumbInWinCache;
    EXPECT_EQ(Fetch(dropped), 2);
    Store.LookupAnswer = TThumbLookup::Found;
    Serve();
    QImage image;
    EXPECT_EQ(FetchThumbnail(Context, dropped, 128, image), 0);
    // A full queue: wait, nothing marked.
    Store.LookupAnswer = TThumbLookup::Missing;
    Refuse = true;
    TScanItem* refused = NewItem(QStringLiteral("refused"));
    EXPECT_EQ(Fetch(refused), 7);
    EXPECT_EQ(refused->GridState->ThumbnailState.load(), ThumbNone);
}

TEST(ThumbnailMemory, TheLeastRecentlyDrawnGoFirst)
{
    TItemRig rig{GridCriteria()};
    TScanItem* items[4];
    for (int i = 0; i < 4; ++i) items[i] = rig.AddRecord(1, QStringLiteral("/data"), QString::number(i), 10);
    const QImage picture(10, 10, QImage::Format_ARGB32); // 400 bytes
    TThumbnailMemory memory(1200);
    for (int i = 0; i < 3; ++i) memory.Put(items[i], picture);
    QImage got;
    ASSERT_TRUE(memory.Get(items[0], got)); // drawn again: now the most recent
    memory.Put(items[3], picture);
    EXPECT_EQ(memory.Count(), 3);
    EXPECT_TRUE(memory.Get(items[0], got));
    EXPECT_FALSE(memory.Get(items[1], got));
    EXPECT_TRUE(memory.Get(items[3], got));
    // One picture larger than the whole memory still stays, alone.
    memory.Put(items[1], QImage(100, 100, QImage::Format_ARGB32));
    EXPECT_EQ(memory.Count(), 1);
    EXPECT_TRUE(memory.Get(items[1], got));
}

TEST_F(ThumbnailStates, AFailureKeptInTheFileTableFailsTheNextSearchAtOnce)
{
    Store.MakeAnswer = TThumbMake::Failed;
    TScanItem* first = NewItem(QStringLiteral("broken.png"));
    EXPECT_EQ(Fetch(first), 2);
    Serve();
    ASSERT_EQ(first->NoThumbnail, 1);

    // The next search's item of the same file reads the flag from its row.
    TScanItem* again = NewItem(QStringLiteral("broken.png"));
    ASSERT_NE(again, first);
    EXPECT_EQ(again->NoThumbnail, 1);
    const int lookups = Store.Lookups;
    EXPECT_EQ(Fetch(again), 3);
    EXPECT_EQ(Store.Lookups, lookups); // the cache is not asked
    EXPECT_EQ(again->GridState->ThumbnailState.load(), ThumbFailed);
}

TEST_F(ThumbnailStates, ACorruptOwnThumbnailFileFailsWithAWarningNamingIt)
{
    TLogCapture log;
    TScanItem* item = NewItem(QStringLiteral("corrupt.png"));
    const QString file = GetThumbnailFile(item);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArrayLiteral("\xFF\xD8\xFF\xE0 not really a JPEG"));
    out.close();

    EXPECT_EQ(Fetch(item), 2); // the paint never reads it
    Serve();
    EXPECT_EQ(item->GridState->ThumbnailState.load(), ThumbFailed);
    EXPECT_EQ(Fetch(item), 3);
    EXPECT_EQ(Store.Lookups, 0);
    EXPECT_TRUE(QFile::exists(file)); // left in place
    const QStringList warnings = log.Entries().filter(QStringLiteral("[Warning]"));
    ASSERT_EQ(warnings.filter(QStringLiteral("PathFilenameCacheThumbnail=") + file).size(), 1) << warnings.join('\n').toStdString();
}

// ---- the freedesktop.org cache on real files ----

QString Md5Of(const QByteArray& uri)
{
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex());
}

void WritePicture(const QString& path, QSize size, const char* format = "PNG")
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(path, format));
}

class ThumbnailCache : public ::testing::Test {
protected:
    TTestDir Files;
    TTestDir Cache;
    TFreedesktopThumbnails Store{Cache.Path() + QStringLiteral("/thumbnails")};
    std::atomic<uint8_t> NoStop{0};
    // The folder's part of its files' URIs, escaped as their names are: the temporary folder's
    // path may hold any character.
    QByteArray FolderUri() const { return ThumbnailUri(Files.Path()).toLatin1(); }
};

TEST_F(ThumbnailCache, NamesAreHashedFromTheStandardsUri)
{
    const struct {
        QByteArray Name, Escaped;
    } cases[] = {
        {"My Photo.png", "My%20Photo.png"},
        {"#1 100%.png", "%231%20100%25.png"},
        {"caf\xc3\xa9 \xe6\x97\xa5.png", "caf%C3%A9%20%E6%97%A5.png"},
        {"it's (1)+[2].png", "it's%20(1)+%5B2%5D.png"},
        {"raw\xe9.png", "raw%E9.png"}, // not UTF-8: the byte itself
    };
    ASSERT_TRUE(Store.Open());
    for (const auto& c : cases) {
        const QString path = Files.Path() + QLatin1Char('/') + FileNameFromBytes(c.Name);
        const QByteArray uri = FolderUri() + "/" + c.Escaped;
        EXPECT_EQ(ThumbnailUri(path).toLatin1(), uri) << c.Name.constData();
        EXPECT_EQ(Store.ThumbnailPath(path, QStringLiteral("normal")),
                  Store.Root() + QStringLiteral("/normal/") + Md5Of(uri) + QStringLiteral(".png"));
    }
}

TEST_F(ThumbnailCache, AnotherProgramsThumbnailIsFoundWhileTheFileIsUnchanged)
{
    ASSERT_TRUE(Store.Open());
    const QString path = Files.File(QStringLiteral("Photo #2 é.jpg"));
    WritePicture(path, {300, 200}, "JPEG");
    struct stat st {};
    ASSERT_EQ(::stat(FileNameToBytes(path).constData(), &st), 0);
    // As another program writes it: its own URI and MD5, in "large".
    const QByteArray uri = FolderUri() + "/Photo%20%232%20%C3%A9.jpg";
    QImage thumb(256, 171, QImage::Format_RGB32);
    thumb.fill(Qt::red);
    thumb.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uri));
    thumb.setText(QStringLiteral("Thumb::MTime"), QString::number(st.st_mtim.tv_sec));
    ASSERT_TRUE(QDir().mkpath(Store.Root() + QStringLiteral("/large")));
    ASSERT_TRUE(thumb.save(Store.Root() + QStringLiteral("/large/") + Md5Of(uri) + QStringLiteral(".png"), "PNG"));

    QImage found;
    EXPECT_EQ(Store.Lookup(path, st.st_mtim.tv_sec, 128, &found), TThumbLookup::Found); // a larger size serves
    EXPECT_EQ(found.size(), QSize(256, 171));
    EXPECT_EQ(Store.Lookup(path, st.st_mtim.tv_sec, 512, nullptr), TThumbLookup::Missing); // none that large

    // Another time recorded for the file: the thumbnail does not belong to it.
    EXPECT_EQ(Store.Lookup(path, st.st_mtim.tv_sec + 60, 128, nullptr), TThumbLookup::Missing);
}

TEST_F(ThumbnailCache, MadeThumbnailsFollowTheStandard)
{
    ASSERT_TRUE(Store.Open());
    const QString path = Files.File(QStringLiteral("wide picture.png"));
    WritePicture(path, {600, 300});
    QImage made;
    ASSERT_EQ(Store.Make(path, 128, &made, NoStop), TThumbMake::Stored);
    EXPECT_EQ(made.size(), QSize(128, 64));
    EXPECT_FALSE(made.hasAlphaChannel());

    // A second reader takes it as its own: the file by its MD5 name, URI and time inside.
    struct stat st {};
    ASSERT_EQ(::stat(FileNameToBytes(path).constData(), &st), 0);
    const QByteArray uri = FolderUri() + "/wide%20picture.png";
    const QString file = Store.Root() + QStringLiteral("/normal/") + Md5Of(uri) + QStringLiteral(".png");
    QImage read(file, "PNG");
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.size(), QSize(128, 64));
    EXPECT_EQ(read.text(QStringLiteral("Thumb::URI")).toLatin1(), uri);
    EXPECT_EQ(read.text(QStringLiteral("Thumb::MTime")), QString::number(st.st_mtim.tv_sec));
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    EXPECT_EQ(QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(file).fileName()});
    EXPECT_EQ(Store.Lookup(path, st.st_mtim.tv_sec, 64, nullptr), TThumbLookup::Found);
    // Asked larger, it goes to the larger folder.
    ASSERT_EQ(Store.Make(path, 512, nullptr, NoStop), TThumbMake::Stored);
    EXPECT_TRUE(QFile::exists(Store.Root() + QStringLiteral("/x-large/") + Md5Of(uri) + QStringLiteral(".png")));
}

// A HEIF canvas is judged by the picture size guard before it is decoded: the program's own
// limit while it lives, not the unset one of a test run.
struct TProgramSizeGuard {
    const int32_t Kept = settings::ImageResolutionMax.exchange(50000000);
    ~TProgramSizeGuard() { settings::ImageResolutionMax = Kept; }
};

// HEIF pictures get thumbnails too, turned as they are shown: the fixture's gradient runs
// from black at the top, so a quarter turn clockwise puts the dark side on the right.
TEST_F(ThumbnailCache, HeifPicturesAreMadeAsShown)
{
    const TProgramSizeGuard guard;
    ASSERT_TRUE(Store.Open());
    const struct {
        const char* Name;
        heif_orientation Orientation;
        QSize Size;
        QPoint Dark, Light;
    } cases[] = {
        {"plain.heic", heif_orientation_normal, {128, 64}, {64, 2}, {64, 61}},
        {"turned.heic", heif_orientation_rotate_90_cw, {64, 128}, {61, 64}, {2, 64}},
    };
    for (const auto& c : cases) {
        const QString path = Files.File(QString::fromLatin1(c.Name));
        ASSERT_TRUE(fixtures::WriteHeif(path, 256, 128, QByteArray(), c.Orientation)) << c.Name;
        QImage made;
        ASSERT_EQ(Store.Make(path, 128, &made, NoStop), TThumbMake::Stored) << c.Name;
        EXPECT_EQ(made.size(), c.Size) << c.Name;
        EXPECT_FALSE(made.hasAlphaChannel()) << c.Name << ": an opaque picture is drawn with no checkerboard";
        EXPECT_LT(qGray(made.pixel(c.Dark)) + 100, qGray(made.pixel(c.Light))) << c.Name;
        EXPECT_TRUE(QFile::exists(Store.ThumbnailPath(path, QStringLiteral("normal")))) << c.Name;
    }
}

// Forms libheif reads otherwise than the checks once did (an av1C associated through a second
// ipma box, grids nested past the bound whichever way their ids run, one tile named by a whole
// grid) and a file larger than the checks read make no thumbnail, their decode never begun.
TEST_F(ThumbnailCache, HeifFormsReadOtherwiseByLibheifFailAtOnce)
{
    // The faults cost gigabytes; the sanitizer build's quarantine and shadow memory a few hundred
    // megabytes.
    constexpr int64_t kMaxGrowthKb = (kSanitized ? 400 : 100) * 1024;
    const TProgramSizeGuard guard;
    ASSERT_TRUE(Store.Open());
    const auto expectFailed = [&](const QString& path) {
        const TPeakGrowth growth;
        ASSERT_TRUE(growth.Reset());
        EXPECT_EQ(Store.Make(path, 256, nullptr, NoStop), TThumbMake::Failed) << path.toStdString();
        EXPECT_LT(growth.Kb(), kMaxGrowthKb) << path.toStdString();
    };
    for (const fixtures::TCraftedHeif& c : fixtures::kCraftedHeifs) {
        const QString path = Files.File(QString::fromLatin1(c.Name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << c.Name;
        ASSERT_GT(file.write(c.Make()), 0) << c.Name;
        file.close();
        expectFailed(path);
    }
    const QString large = Files.File(QStringLiteral("large.heic"));
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_GT(file.write(fixtures::GridHeif(2, 64, 128)), 0);
    ASSERT_TRUE(file.resize(int64_t(kHeifMaxFileBytes) + 1)) << "a hole past the grid";
    file.close();
    expectFailed(large);
}

TEST_F(ThumbnailCache, UndecodableOversizedAndMissingFiles)
{
    ASSERT_TRUE(Store.Open());
    const QString garbage = Files.File(QStringLiteral("broken.jpg"));
    QFile out(garbage);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("\xFF\xD8\xFF not a picture");
    out.close();
    EXPECT_EQ(Store.Make(garbage, 128, nullptr, NoStop), TThumbMake::Failed);
    EXPECT_TRUE(QFile::exists(Store.FailMarkerPath(garbage)));
    EXPECT_TRUE(Store.FailMarkerPath(garbage).contains(QStringLiteral("/fail/sorvane-")));
    struct stat st {};
    ASSERT_EQ(::stat(FileNameToBytes(garbage).constData(), &st), 0);
    EXPECT_EQ(Store.Lookup(garbage, st.st_mtim.tv_sec, 128, nullptr), TThumbLookup::Failed);

    // A header that claims 100,000 x 100,000 pixels: refused before any pixel is read.
    const QString huge = Files.File(QStringLiteral("huge.png"));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    const QByteArray ihdr = QByteArray("IHDR") + QByteArray::fromHex("000186a0000186a00802000000");
    png += QByteArray::fromHex("0000000d") + ihdr;
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(ihdr.constData()), uInt(ihdr.size())));
    png += QByteArray::fromHex(QByteArray::number(crc, 16).rightJustified(8, '0'));
    QFile hugeFile(huge);
    ASSERT_TRUE(hugeFile.open(QIODevice::WriteOnly));
    hugeFile.write(png);
    hugeFile.close();
    EXPECT_EQ(Store.Make(huge, 128, nullptr, NoStop), TThumbMake::Failed);

    EXPECT_EQ(Store.Make(Files.File(QStringLiteral("none.png")), 128, nullptr, NoStop), TThumbMake::NoFile);
    EXPECT_EQ(Store.Make(Files.Path(), 128, nullptr, NoStop), TThumbMake::NoFile); // a folder
}

TEST_F(ThumbnailCache, AnUnusableCacheFolderIsReported)
{
    const QString blocker = Files.File(QStringLiteral("plain file"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    TFreedesktopThumbnails blocked(blocker + QStringLiteral("/thumbnails"));
    EXPECT_FALSE(blocked.Open());
}

} // namespace

namespace {

// ---- through the grid ----

// A picture on disk: the first paint queues it, the grid's thread makes it into the shared
// cache below the run's XDG_CACHE_HOME, and the paint after its message draws it.
TEST(GridThumbnails, APictureIsMadeIntoTheSharedCacheAndDrawn)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent), false, {0, 0});
    const QColor colour(0x12, 0x9A, 0x34);
    TScanItem* a = rig.Items.AddFile(1, QStringLiteral("holiday #1.png"), PictureBytes({300, 200}, colour));
    TScanItem* b = rig.Items.AddFile(1, QStringLiteral("holiday #2.png"), PictureBytes({300, 200}, colour));
    rig.Push(1, {rig.Group(1, {a, b})});
    rig.Grid->viewport()->update();
    ASSERT_TRUE(PumpUntil([&] { return a->GridState->ThumbnailState.load() == ThumbInWinCache; }));
    ASSERT_EQ(a->GridState->ThumbnailState.load(), ThumbInWinCache);
    const QString path = TScanItem::GetLocalPath(a);
    TFreedesktopThumbnails cache; // the user's cache: here, the test run's
    EXPECT_TRUE(cache.Root().startsWith(qEnvironmentVariable("XDG_CACHE_HOME")));
    EXPECT_TRUE(QFile::exists(cache.ThumbnailPath(path, QStringLiteral("normal"))));
    EXPECT_EQ(cache.Lookup(path, RecordedFileTime(a), 128, nullptr), TThumbLookup::Found);

    // Drawn once the row has grown to the picture, after the paint that found it too low.
    const auto drawn = [&] {
        const QImage shown = rig.Grid->viewport()->grab(rig.Grid->GetCellRect(1, 1)).toImage();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (QColor(shown.pixel(x, y)) == colour) return true;
        return false;
    };
    EXPECT_TRUE(PumpUntil(drawn));
}

// A HEIF file in the grid: its cell's thumbnail is made into the shared cache like any other.
TEST(GridThumbnails, AHeifPictureIsMadeIntoTheSharedCache)
{
    const TProgramSizeGuard guard;
    TTestDir source;
    const QString made = source.File(QStringLiteral("a.heic"));
    ASSERT_TRUE(fixtures::WriteHeif(made, 300, 200));
    QFile file(made);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    TGridRig rig(GridCriteria(smMediaSimilarContent), false, {0, 0});
    TScanItem* a = rig.Items.AddFile(1, QStringLiteral("photo 1.heic"), bytes);
    TScanItem* b = rig.Items.AddFile(1, QStringLiteral("photo 2.heic"), bytes);
    rig.Push(1, {rig.Group(1, {a, b})});
    rig.Grid->viewport()->update();
    ASSERT_TRUE(PumpUntil([&] { return a->GridState->ThumbnailState.load() == ThumbInWinCache; }));
    ASSERT_EQ(a->GridState->ThumbnailState.load(), ThumbInWinCache);
    const QString path = TScanItem::GetLocalPath(a);
    TFreedesktopThumbnails cache;
    EXPECT_TRUE(cache.Root().startsWith(qEnvironmentVariable("XDG_CACHE_HOME")));
    const QImage stored(cache.ThumbnailPath(path, QStringLiteral("normal")), "PNG");
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(stored.size(), QSize(128, 85));
    EXPECT_EQ(cache.Lookup(path, RecordedFileTime(a), 128, nullptr), TThumbLookup::Found);
}

// A picture's cell asks for its information; the grid's own work reads it through the image
// unit's reader, so the cell has the picture's width and height to show.
TEST(GridThumbnails, APicturesCellGetsItsSize)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent), false, {0, 0});
    TScanItem* a = rig.Items.AddFile(1, QStringLiteral("a.png"), PictureBytes({300, 200}, Qt::red));
    TScanItem* b = rig.Items.AddFile(1, QStringLiteral("b.png"), PictureBytes({30, 20}, Qt::red));
    a->FormatCode = b->FormatCode = 3;
    rig.Push(1, {rig.Group(1, {a, b})});
    rig.Grid->viewport()->update();
    ASSERT_TRUE(PumpUntil([&] { return ItemInfoRead(a) && ItemInfoRead(b); }));
    ASSERT_TRUE(ItemInfoRead(a) && ItemInfoRead(b));
    EXPECT_EQ(a->Width, 300);
    EXPECT_EQ(a->Height, 200);
    EXPECT_EQ(b->Width, 30);
    EXPECT_EQ(b->Height, 20);
}

// The metadata thread's record reaches the item only through the grid's handling of its message.
TEST(GridThumbnails, TheMetadataRecordIsAttachedByTheGrid)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent), false, {0, 0});
    TScanItem* a = rig.Items.AddFile(1, QStringLiteral("a.png"), PictureBytes({20, 20}, Qt::red));
    TScanItem* b = rig.Items.AddFile(1, QStringLiteral("b.png"), PictureBytes({20, 20}, Qt::red));
    rig.Push(1, {rig.Group(1, {a, b})});
    ASSERT_TRUE(rig.Grid->Threads().Metadata().Add(a, rig.Grid->Handle()));
    ASSERT_TRUE(PumpUntil([&] { return a->GridState->Metadata != nullptr; }));
    EXPECT_NE(a->GridState->Metadata, nullptr);
}

} // namespace

namespace {

// When the thumbnail queue runs empty the grid queues the 11 rows below the view, and no more.
TEST(GridThumbnails, PrefetchReachesElevenRowsBelowTheView)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent), false, {0, 0});
    std::vector<TGroupItems*> groups;
    for (int i = 0; i < 40; ++i) {
        TScanItem* a = rig.Item(1, QStringLiteral("a%1.png").arg(i), 100 + i);
        TScanItem* b = rig.Item(1, QStringLiteral("b%1.png").arg(i), 100 + i);
        groups.push_back(rig.Group(1, {a, b}));
    }
    TGroupBatch batch;
    batch.Init(1);
    for (TGroupItems* g : groups) batch.Add(g);
    rig.Grid->AddGroups(batch);
    TScanDrawGrid& grid = *rig.Grid;
    grid.viewport()->update();
    auto state = [&](int32_t row) { return grid.GetItemAt(1, row)->GridState->ThumbnailState.load(); };
    int32_t first = grid.TopRow() + grid.VisibleRowCount();
    ASSERT_LT(first + 12, grid.RowCount());
    // The made-up files are not there: the thread fails the cells in view; its queue running
    // empty then queues the 11 rows below, which fail too, and nothing further.
    ASSERT_TRUE(PumpUntil([&] { return state(first + 11) == ThumbFailed; }));
    Pump(100); // a pause on the clock, to show that nothing further is queued
    EXPECT_EQ(state(1), ThumbFailed);
    for (int32_t row = first + 1; row <= first + 11; ++row) EXPECT_EQ(state(row), ThumbFailed) << row;
    for (int32_t row = first + 12; row < grid.RowCount(); ++row) EXPECT_EQ(state(row), ThumbNone) << row;
}

} // namespace

namespace {

// ---- the own decoders ----

// The three settings as they were, put back at the end.
struct TThumbMethodSettings {
    const int32_t Image = settings::ThumbMethodImage_F.load();
    const int32_t Video = settings::ThumbMethodVideo_F.load();
    const int32_t Audio = settings::ThumbMethodAudio_F.load();
    ~TThumbMethodSettings()
    {
        settings::ThumbMethodImage_F = Image;
        settings::ThumbMethodVideo_F = Video;
        settings::ThumbMethodAudio_F = Audio;
    }
};

TEST(OwnThumbnailMethod, ByMediaTypeFormatAndSetting)
{
    const TThumbMethodSettings restore;
    TItemRig rig{GridCriteria()};
    const struct {
        int Type;
        const char* Name;
        uint8_t Code;
        int32_t Setting; // of the item's media type; the others stay 2
        int32_t Method;
    } cases[] = {
        {1, "a.tga", 11, 2, 11}, {1, "a.tga", 11, 1, 0},   {1, "a.jp2", 8, 2, 8},     {1, "a.iff", 9, 2, 9},
        {1, "a.pcx", 10, 2, 10}, {1, "a.pbm", 12, 2, 12},  {1, "a.sgi", 13, 2, 13},   {1, "a.cr2", 14, 2, 14},
        {1, "A.NEF", 14, 2, 14}, {1, "a.mrw", 14, 2, 14},  {1, "a.crw", 14, 2, 0},    {1, "a.psd", 16, 2, 16},
        {1, "a.pdd", 16, 0, 0},  {1, "a.jpg", 2, 2, 0},    {1, "a.heic", 15, 2, 0},   {1, "a.png", 3, 2, 0},
        {2, "a.mp4", 21, 2, 17}, {2, "a.mkv", 19, 1, 0},   {2, "a.avi", 18, 0, 0},    {3, "a.flac", 25, 2, 25},
        {3, "a.ogg", 33, 2, 33}, {3, "a.oga", 33, 2, 33},  {3, "a.opus", 34, 2, 34},  {3, "a.opus", 34, 1, 0},
        {3, "a.mp3", 24, 2, 0},  {3, "a.wav", 35, 2, 0},   {4, "a.txt", 0, 2, 0},
    };
    TSettingInt* setting[] = {nullptr, &settings::ThumbMethodImage_F, &settings::ThumbMethodVideo_F,
                              &settings::ThumbMethodAudio_F};
    TGridItemWork work;
    for (const auto& c : cases) {
        for (int type = 1; type <= 3; ++type) *setting[type] = type == c.Type ? c.Setting : 2;
        TScanItem* item = rig.AddRecord(std::min(c.Type, 3), QStringLiteral("/data"), QLatin1String(c.Name), 10);
        item->MediaType = uint8_t(c.Type);
        item->FormatCode = c.Code;
        EXPECT_EQ(work.GetThumbnailMethod(item), c.Method) << c.Name << " setting " << c.Setting;
    }
}

// The information thread reads sound through the audio reader it keeps, item after item.
TEST(GridItemWork, SoundInformationIsReadThroughTheThreadsAudioReader)
{
    TScanServices sounds;
    sounds.FileKinds = SoundKinds();
    TItemRig rig{GridCriteria(), {}, 1, TRigPools::Test, {}, {}, sounds};
    const int32_t ownReader = settings::AudioAvc_F.load();
    settings::AudioAvc_F = 0;
    TGridItemWork work;
    // Two seconds of 16-bit stereo at 44.1 kHz.
    const QByteArray wave = TWaveLayout{}.Make(QByteArray(352800, '\0'));
    for (const char* name : {"a.wav", "b.wav"}) {
        TScanItem* item = rig.AddFile(3, QString::fromLatin1(name), wave);
        work.LoadInfo(item, std::atomic<uint8_t>{0});
        EXPECT_EQ(item->InfoRead, 1) << name;
        EXPECT_EQ(item->Duration, 2000u) << name;
    }
    settings::AudioAvc_F = ownReader;
}

// A picture whose row another thread holds (a search's worker reading it): the information
// thread, once stopped, gives up the wait instead of blocking its own end.
TEST(GridItemWork, AStoppedThreadDoesNotWaitForAPictureRowAnotherHolds)
{
    TItemRig rig{GridCriteria()};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(40, 30, QImage::Format_RGB32).save(&buffer, "PNG");
    TScanItem* item = rig.AddFile(1, QStringLiteral("a.png"), png);
    item->FormatCode = 3;
    ASSERT_TRUE(TScanItem::InsertFileRow(item, false, false));
    const uint64_t row = item->RowId;
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        rig.Store.LockFileRow(row);
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rig.Store.UnlockFileRow(row);
    });
    while (!held) std::this_thread::yield();
    TGridItemWork work;
    const std::atomic<uint8_t> stop{1};
    work.LoadInfo(item, stop);
    EXPECT_EQ(item->InfoRead, 0);
    release = true;
    holder.join();
}

// A sound whose opening reads on for hours: the information thread's stop, set while FFmpeg is
// at it, ends the read. The readers the thread keeps read the flag live, not as it was when the
// item was taken.
TEST(GridItemWork, AStopWhileASoundIsReadEndsTheRead)
{
    TScanServices sounds;
    sounds.FileKinds = SoundKinds();
    TItemRig rig{GridCriteria(), {}, 1, TRigPools::Test, {}, {}, sounds};
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const QString path = EndlessWave(rig.Dir.File(QStringLiteral("endless.mp3")));
    if (path.isEmpty()) GTEST_SKIP() << "no sparse terabyte file here";
    struct TRestore {
        int32_t OwnReader = settings::AudioAvc_F.load();
        ~TRestore() { settings::AudioAvc_F = OwnReader; }
    } restore;
    settings::AudioAvc_F = 1;
    TGridItemWork work;
    // The thread's readers exist already, made for an earlier item with its flag clear.
    const QByteArray wave = TWaveLayout{}.Make(QByteArray(3528, '\0'));
    work.LoadInfo(rig.AddFile(3, QStringLiteral("first.wav"), wave), std::atomic<uint8_t>{0});
    TScanItem* item = rig.AddExisting(3, rig.Dir.Path(), QStringLiteral("endless.mp3"));
    std::atomic<uint8_t> stop{0};
    auto reader = std::async(std::launch::async, [&] { work.LoadInfo(item, stop); });
    // Well into the holes, so the read is under way, not just begun.
    const auto giveUp = std::chrono::steady_clock::now() + kHangTime;
    while (ReadPosition(path) < (int64_t(1) << 20) && std::chrono::steady_clock::now() < giveUp &&
           reader.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    EXPECT_NE(reader.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the read did not block";
    stop = 1;
    EXPECT_EQ(reader.wait_for(kHangTime), std::future_status::ready);
    reader.get();
}

// Videos written in the test, FFmpeg loaded, and a screen box smaller than their frames.
class OwnThumbnails : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
        settings::ThumbMethodImage_F = settings::ThumbMethodVideo_F = settings::ThumbMethodAudio_F = 2;
        // Every frame passes the picture size guard: the program's own limit, not an unset one.
        settings::ImageResolutionMax = 50000000;
    }
    void TearDown() override
    {
        settings::ImageResolutionMax = mResolutionSetting;
    }

    // A 48 x 32 video, or the bytes given, as a video item of the rig's folder.
    static TScanItem* Add(TItemRig& rig, const QString& name, const QByteArray* bytes = nullptr)
    {
        if (bytes) return rig.AddFile(2, name, *bytes);
        if (!avencode::WriteVideo(rig.Dir.File(name), avencode::TVideoRecipe{})) return nullptr;
        return rig.AddExisting(2, rig.Dir.Path(), name);
    }

    // The screen box the grid and its codecs are handed.
    static constexpr QSize kScreen{40, 30};
    static TGridServices Screen()
    {
        TGridServices services;
        services.ThumbnailScreen = kScreen;
        return services;
    }
    // The frame reduced into the 40 x 30 box, its proportions kept.
    const QSize mFitted{40, 26};

private:
    const TThumbMethodSettings mMethodSettings;
    const int32_t mResolutionSetting = settings::ImageResolutionMax.load();
};

// The thread's work for one item: a video's frame becomes its own file and its picture; what
// cannot be decoded fails; a stopped decoding leaves the state to the thread; a file a former
// decoding left is read without decoding.
TEST_F(OwnThumbnails, AFrameBecomesTheItemsFileAndEveryOtherOutcomeIsDecided)
{
    enum TCodec { Running, Stopped, None };
    const QByteArray text = QByteArrayLiteral("not a video at all"), empty;
    const struct {
        const char* Name;
        const QByteArray* Bytes; // none: a real video
        TCodec Codec;
        bool OwnFileBefore;
        uint8_t State;
    } cases[] = {
        {"clip.mp4", nullptr, Running, false, ThumbDone},
        {"notes.mp4", &text, Running, false, ThumbFailed},
        {"empty.avi", &empty, Running, false, ThumbFailed},
        {"nocodec.mp4", nullptr, None, false, ThumbFailed},
        {"stopped.mp4", nullptr, Stopped, false, ThumbRequested},
        {"kept.mp4", &text, None, true, ThumbDone},
    };
    TItemRig rig{GridCriteria()};
    std::atomic<uint8_t> go{0}, stop{1};
    TAVcodec running(true, &go, nullptr), stopped(true, &stop, nullptr);
    running.ThumbnailBox = stopped.ThumbnailBox = kScreen;
    for (const auto& c : cases) {
        TScanItem* item = Add(rig, QLatin1String(c.Name), c.Bytes);
        ASSERT_NE(item, nullptr);
        TScanItem::CreateGridState(item, false);
        item->GridState->ThumbnailState = ThumbRequested;
        const QString file = GetThumbnailFile(item);
        if (c.OwnFileBefore) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            WritePicture(file, mFitted, "JPEG");
        }
        TThumbnailMemory memory;
        TAVcodec* codec = c.Codec == Running ? &running : c.Codec == Stopped ? &stopped : nullptr;
        ExtractOwnThumbnail(codec, TThumbnailRequest{item, -1, 0, &memory}, kThumbMethodVideo);

        EXPECT_EQ(item->GridState->ThumbnailState.load(), c.State) << c.Name;
        EXPECT_EQ(QFile::exists(file), c.State == ThumbDone) << c.Name;
        QImage held;
        EXPECT_EQ(memory.Get(item, held), c.State == ThumbDone) << c.Name;
        if (c.State == ThumbDone) {
            EXPECT_EQ(held.size(), mFitted) << c.Name;
        }
    }
}

// Through the grid: its thumbnail thread decodes a frame of each video cell into the item's
// file and the grid's memory; the cells of a file that is no video fail, and none waits.
TEST_F(OwnThumbnails, TheGridShowsAVideosFrameAndFailsWhatIsNoVideo)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent), false, {0, 0}, Screen());
    const QByteArray text = QByteArrayLiteral("not a video at all");
    TScanItem* a = Add(rig.Items, QStringLiteral("a.mp4"));
    TScanItem* b = Add(rig.Items, QStringLiteral("b.mp4"));
    TScanItem* c = Add(rig.Items, QStringLiteral("c.mp4"), &text);
    TScanItem* d = Add(rig.Items, QStringLiteral("d.mp4"), &text);
    ASSERT_TRUE(a && b);
    rig.Push(2, {rig.Group(2, {a, b}), rig.Group(2, {c, d})});
    rig.Grid->viewport()->update();
    const auto settled = [](TScanItem* item) {
        const uint8_t state = item->GridState->ThumbnailState.load();
        return state == ThumbDone || state == ThumbFailed;
    };
    ASSERT_TRUE(PumpUntil([&] { return settled(a) && settled(b) && settled(c) && settled(d); }));
    for (TScanItem* item : {a, b}) {
        EXPECT_EQ(item->GridState->ThumbnailState.load(), ThumbDone);
        EXPECT_EQ(QImage(GetThumbnailFile(item), "JPEG").size(), mFitted);
        QImage shown;
        EXPECT_EQ(FetchThumbnail(rig.Grid->ThumbnailContext(), item, 128, shown), 0);
        EXPECT_EQ(shown.size(), mFitted);
    }
    for (TScanItem* item : {c, d}) {
        EXPECT_EQ(item->GridState->ThumbnailState.load(), ThumbFailed);
        EXPECT_FALSE(QFile::exists(GetThumbnailFile(item)));
    }
}

} // namespace

namespace {

// ---- the own decoders on pictures and sound ----

// A DNG-like file: an RGB preview, light yellow between black bands of `band` rows at the top
// and the bottom, of a picture declared width x height.
QByteArray RawFile(int previewWidth, int previewHeight, int band, uint32_t width, uint32_t height,
                   uint16_t orientation = 1)
{
    QImage preview(previewWidth, previewHeight, QImage::Format_RGB888);
    preview.fill(QColor(230, 200, 40));
    for (int y = 0; y < previewHeight; ++y)
        if (y < band || y >= previewHeight - band) std::memset(preview.scanLine(y), 0, size_t(previewWidth) * 3);
    fixtures::TDngLayout layout;
    for (int y = 0; y < previewHeight; ++y)
        layout.RgbPreview.append(reinterpret_cast<const char*>(preview.constScanLine(y)), previewWidth * 3);
    layout.PreviewWidth = uint32_t(previewWidth);
    layout.PreviewHeight = uint32_t(previewHeight);
    layout.DeclaredWidth = width;
    layout.DeclaredHeight = height;
    layout.Orientation = orientation;
    return fixtures::BuildDng(layout);
}

QByteArray PsdWithThumbnail(int width, int height)
{
    using namespace fixtures;
    return PsdFile({PsdResource(0x040C, "", PsdThumbnailData(EncodeJpeg(CornerPicture(width, height))))});
}

// A flat 600 x 400 JPEG cover: larger than the own files' box.
QByteArray Cover()
{
    QImage picture(600, 400, QImage::Format_RGB888);
    picture.fill(QColor(40, 90, 200));
    return fixtures::EncodeJpeg(picture);
}

QByteArray CoverComment()
{
    const QByteArray block = fixtures::PictureBlock(3, "image/jpeg", Cover());
    return "METADATA_BLOCK_PICTURE=" + Base64Encode(block.constData(), size_t(block.size()));
}

QByteArray OggFile(bool cover)
{
    using namespace fixtures;
    const QByteArray head = QByteArray("\x01vorbis") + QByteArray(23, '\0');
    const QByteArray comment = cover ? CoverComment() : QByteArray("TITLE=no cover");
    return OggPage(head) + OggPage("\x03vorbis" + VorbisComments({comment})) + OggPage("audio");
}

QByteArray OpusFile(bool cover)
{
    using namespace fixtures;
    const QByteArray head = QByteArray("OpusHead") + QByteArray(11, '\0');
    const QByteArray comment = cover ? CoverComment() : QByteArray("TITLE=no cover");
    return OggPage(head) + OggPage("OpusTags" + VorbisComments({comment})) + OggPage("audio");
}

QByteArray FlacFile(bool cover)
{
    using namespace fixtures;
    const QByteArray info = FlacBlock(0, QByteArray(34, '\0'), !cover);
    return "fLaC" + info + (cover ? FlacBlock(6, PictureBlock(3, "image/jpeg", Cover()), true) : QByteArray());
}

// A flat grey picture that FFmpeg's encoder of the id compresses to a few kilobytes.
QByteArray FlatPicture(AVCodecID id, AVPixelFormat format, int width, int height)
{
    return avencode::Encode(id, format, width, height, [](int, int) { return uint8_t(90); }).File;
}

struct TOwnCase {
    const char* Name;
    int Type;
    uint8_t Code;
    std::function<QByteArray()> Bytes;
    uint8_t State;
    QSize Size;   // of the thumbnail file
    bool Logged;  // one "Thumbnail extraction failed!" entry of ours
};

// Every own path but the video's, on files made here: state, file, the picture kept, the log.
const std::vector<TOwnCase>& OwnCases()
{
    static const std::vector<TOwnCase> cases = {
        {"big.tga", 1, 11, [] { return FlatPicture(AV_CODEC_ID_TARGA, AV_PIX_FMT_BGR24, 640, 480); }, ThumbDone, {512, 384}, false},
        {"a.pcx", 1, 10, [] { return FlatPicture(AV_CODEC_ID_PCX, AV_PIX_FMT_RGB24, 64, 48); }, ThumbDone, {64, 48}, false},
        {"a.jp2", 1, 8, [] { return FlatPicture(AV_CODEC_ID_JPEG2000, AV_PIX_FMT_RGB24, 64, 48); }, ThumbDone, {64, 48}, false},
        {"noise.pcx", 1, 10, [] { return QByteArray("no picture at all"); }, ThumbFailed, {}, false}, // FFmpeg logs it
        // 6000 x 4000 is 3:2: the 4:3 preview loses 7 rows at the top and at the bottom.
        {"cut.dng", 1, 14, [] { return RawFile(160, 120, 7, 6000, 4000); }, ThumbDone, {160, 106}, false},
        {"uncut.cr2", 1, 14, [] { return RawFile(150, 100, 0, 6000, 4000); }, ThumbDone, {150, 100}, false},
        {"turned.nef", 1, 14, [] { return RawFile(150, 100, 0, 6000, 4000, 6); }, ThumbDone, {100, 150}, false},
        {"nopreview.cr2", 1, 14, [] { return QByteArray("II*\0 not a raw file", 19); }, ThumbFailed, {}, true},
        {"text.arw", 1, 14, [] { return QByteArray("no raw file at all"); }, ThumbFailed, {}, true},
        {"tiny.dng", 1, 14, [] { return RawFile(20, 16, 0, 6000, 4000); }, ThumbFailed, {}, true}, // below the guards
        {"a.psd", 1, 16, [] { return PsdWithThumbnail(160, 120); }, ThumbDone, {160, 120}, false},
        {"bare.psd", 1, 16, [] { return fixtures::PsdFile({}); }, ThumbFailed, {}, true},
        {"cover.ogg", 3, 33, [] { return OggFile(true); }, ThumbDone, {512, 341}, false},
        {"bare.ogg", 3, 33, [] { return OggFile(false); }, ThumbFailed, {}, true},
        {"cover.opus", 3, 34, [] { return OpusFile(true); }, ThumbDone, {512, 341}, false},
        {"bare.opus", 3, 34, [] { return OpusFile(false); }, ThumbFailed, {}, true},
        {"cover.flac", 3, 25, [] { return FlacFile(true); }, ThumbDone, {512, 341}, false},
        {"bare.flac", 3, 25, [] { return FlacFile(false); }, ThumbFailed, {}, true},
        {"unread.flac", 3, 25, [] { return QByteArray("no FLAC here"); }, ThumbFailed, {}, true},
        {"empty.ogg", 3, 33, [] { return QByteArray(); }, ThumbFailed, {}, true},
    };
    return cases;
}

TEST_F(OwnThumbnails, EachOwnPathMakesTheItemsFileOrFailsOnce)
{
    TLogCapture log;
    TItemRig rig{GridCriteria()};
    std::atomic<uint8_t> go{0};
    TAVcodec codec(true, &go, nullptr);
    codec.ThumbnailBox = kScreen;
    std::vector<std::pair<const TOwnCase*, TScanItem*>> items;
    for (const TOwnCase& c : OwnCases()) {
        TScanItem* item = rig.AddFile(c.Type, QLatin1String(c.Name), c.Bytes());
        item->FormatCode = c.Code;
        TScanItem::CreateGridState(item, false);
        item->GridState->ThumbnailState = ThumbRequested;
        ASSERT_EQ(GetThumbnailMethod(item), c.Code) << c.Name;
        TThumbnailMemory memory;
        ExtractOwnThumbnail(&codec, TThumbnailRequest{item, -1, 0, &memory}, c.Code);

        EXPECT_EQ(item->GridState->ThumbnailState.load(), c.State) << c.Name;
        const QSize none(0, 0);
        EXPECT_EQ(QImage(GetThumbnailFile(item), "JPEG").size(), c.State == ThumbDone ? c.Size : none) << c.Name;
        QImage held;
        EXPECT_EQ(memory.Get(item, held), c.State == ThumbDone) << c.Name;
        EXPECT_EQ(held.size(), c.State == ThumbDone ? c.Size : none) << c.Name;
        items.emplace_back(&c, item);
    }
    // The cut preview keeps none of its bands.
    const QImage cut(GetThumbnailFile(items[4].second), "JPEG");
    for (int y : {0, cut.height() - 1}) EXPECT_GT(qGray(cut.pixel(80, y)), 120) << y;

    const QStringList failures = log.Entries().filter(QStringLiteral("Thumbnail extraction failed!"));
    for (const auto& [c, item] : items)
        EXPECT_EQ(failures.filter(TScanItem::ToLogText(item)).size(), c->Logged ? 1 : 0) << c->Name;
}

// Through the grid: each cell's file is made and drawn; a second grid over the same files
// reads those files and decodes nothing (the files it would decode are no pictures by then).
TEST_F(OwnThumbnails, TheGridShowsEachOwnPathsThumbnailAndTheNextSearchReadsItsFile)
{
    TGridRig first(GridCriteria(smMediaSimilarContent), false, {0, 0}, Screen());
    std::vector<const TOwnCase*> made;
    for (const TOwnCase& c : OwnCases())
        if (c.State == ThumbDone) made.push_back(&c);
    const auto show = [&made](TGridRig& rig, const QString& folder) {
        std::vector<TScanItem*> items;
        for (const TOwnCase* c : made) {
            TScanItem* item = rig.Items.AddExisting(c->Type, folder, QLatin1String(c->Name));
            item->FormatCode = c->Code;
            items.push_back(item);
        }
        // One group per media type, every item in it.
        std::vector<TScanItem*> pictures, sounds;
        for (size_t i = 0; i < items.size(); ++i) (made[i]->Type == 1 ? pictures : sounds).push_back(items[i]);
        TGroupItems* picturesGroup = rig.Group(1, {});
        for (TScanItem* item : pictures) picturesGroup->AddItem(item);
        TGroupItems* soundsGroup = rig.Group(3, {});
        for (TScanItem* item : sounds) soundsGroup->AddItem(item);
        rig.Push(1, {picturesGroup});
        rig.Push(3, {soundsGroup});
        rig.Grid->viewport()->update();
        return items;
    };
    const auto settle = [](const std::vector<TScanItem*>& items) {
        return PumpUntil([&] {
            for (TScanItem* item : items) {
                const uint8_t state = item->GridState->ThumbnailState.load();
                if (state != ThumbDone && state != ThumbFailed) return false;
            }
            return true;
        });
    };
    for (const TOwnCase& c : OwnCases())
        if (c.State == ThumbDone) {
            QFile file(first.Items.Dir.File(QLatin1String(c.Name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.Bytes());
        }
    const QString folder = first.Items.Dir.Path();
    const std::vector<TScanItem*> items = show(first, folder);
    ASSERT_TRUE(settle(items));
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->GridState->ThumbnailState.load(), ThumbDone) << made[i]->Name;
        EXPECT_EQ(QImage(GetThumbnailFile(items[i]), "JPEG").size(), made[i]->Size) << made[i]->Name;
        QImage shown;
        EXPECT_EQ(FetchThumbnail(first.Grid->ThumbnailContext(), items[i], 128, shown), 0) << made[i]->Name;
        EXPECT_EQ(shown.size(), made[i]->Size) << made[i]->Name;
    }

    // The covers are painted in their cells, once their rows have grown to them.
    const auto painted = [&first](TScanItem* item) {
        for (int32_t row = 1; row < first.Grid->RowCount(); ++row)
            for (int32_t col = 1; col < first.Grid->ColCount(); ++col) {
                if (first.Grid->GetItemAt(col, row) != item) continue;
                const QImage cell = first.Grid->viewport()->grab(first.Grid->GetCellRect(col, row)).toImage();
                for (int y = 0; y < cell.height(); ++y)
                    for (int x = 0; x < cell.width(); ++x) {
                        const QColor c(cell.pixel(x, y));
                        if (std::abs(c.red() - 40) + std::abs(c.green() - 90) + std::abs(c.blue() - 200) < 24) return true;
                    }
                return false;
            }
        return false;
    };
    for (size_t i = 0; i < items.size(); ++i) {
        if (made[i]->Type == 3) {
            EXPECT_TRUE(PumpUntil([&] { return painted(items[i]); })) << made[i]->Name;
        }
    }

    // Nothing left to decode: the files are no pictures now.
    for (const TOwnCase* c : made) {
        QFile file(first.Items.Dir.File(QLatin1String(c->Name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("gone");
    }
    TGridRig second(GridCriteria(smMediaSimilarContent), false, {0, 0}, Screen());
    const std::vector<TScanItem*> again = show(second, folder);
    ASSERT_TRUE(settle(again));
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i]->GridState->ThumbnailState.load(), ThumbDone) << made[i]->Name;
        QImage shown;
        EXPECT_EQ(FetchThumbnail(second.Grid->ThumbnailContext(), again[i], 128, shown), 0) << made[i]->Name;
        EXPECT_EQ(shown.size(), made[i]->Size) << made[i]->Name;
    }
}

} // namespace
