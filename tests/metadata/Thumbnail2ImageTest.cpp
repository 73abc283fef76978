// The shell thumbnail of a file: the desktop's shared cache first, else the file's embedded
// preview, stored there for the next call. Every test runs under a cache folder of its own.
#include "foundation/BitmapEx.h"
#include "foundation/ThumbnailCache.h"
#include "metadata/RawLibrary.h"
#include "metadata/Thumbnail2Image.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"

#include "DngFixture.h"
#include "ExifFixtures.h"
#include "ImageFileFixtures.h"
#include "support/EnvVar.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

#include <array>
#include <cstdlib>

using namespace fixtures;

namespace {

// The QColor built from a QRgb ignores alpha, so comparisons look at red, green and blue only.
// Each call converts the whole bitmap, which is fine for a few test pixels.
QColor PixelAt(const TBitmapEx& bitmap, int x, int y) { return QColor(bitmap.ToImage().pixel(x, y)); }

// JPEG does not keep colours exactly, so each channel may differ by up to 23. Alpha is not
// compared.
bool Near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

// The resolution limit at its default for a test (the settings start at 0 until loaded).
struct TDefaultResolutionMax {
    // The initializer runs before the constructor body, so this holds the value from before the
    // default is set.
    int32_t Old = settings::ImageResolutionMax.load();
    TDefaultResolutionMax()
    {
        // The result is dereferenced directly, so the setting has to be registered under exactly
        // this name.
        settings::ImageResolutionMax = settings::FindSetting(QString(), QStringLiteral("ImageResolutionMax"))->DefaultInteger();
    }
    ~TDefaultResolutionMax() { settings::ImageResolutionMax = Old; }
};

// Members are built in the order they are declared, and the order matters: Cache must exist before
// CacheHome reads its path, and the variable must be set before Thumbnails is made and used.
class Thumbnail2Image : public ::testing::Test {
protected:
    TDefaultResolutionMax ResolutionMax;
    TTestDir Files;
    TTestDir Cache;
    TEnvVar CacheHome{"XDG_CACHE_HOME", QFile::encodeName(Cache.Path())};
    TThumbnail2Image Thumbnails;
    // Shared by all calls within one test. Extract has to replace or clear what an earlier call
    // left here.
    std::unique_ptr<TBitmapEx> Bitmap;

    // The folder below XDG_CACHE_HOME in which the size folders such as "x-large" lie.
    QString Root() const { return Cache.Path() + QStringLiteral("/thumbnails"); }

    // The entry path as another program computes it: the MD5 of the URI in hex.
    QString EntryOf(const QString& path, const char* folder) const
    {
        // The hash is taken over the percent-encoded URI, not the plain path. For "camera #0.jpg"
        // the name is hashed as "camera%20%230.jpg"; without the encoding the entry would get
        // another name and not be found.
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
        return Root() + QLatin1Char('/') + QLatin1String(folder) + QLatin1Char('/') +
               QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
               QStringLiteral(".png");
    }

    // Whole seconds, the precision in which Thumb::MTime is stored; the fraction is dropped.
    static int64_t MTimeOf(const QString& path)
    {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        return int64_t(st.st_mtim.tv_sec);
    }

    QString WriteFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = Files.File(name);
        QFile file(path);
        // EXPECT and not ASSERT, since the function returns a value. A failed open is reported,
        // but the test goes on with the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A JPEG whose EXIF block carries a JPEG preview of one colour.
    QString WriteJpegWithPreview(const QString& name, QSize preview, QColor colour, uint16_t orientation = 1) const
    {
        // The main picture is black and 16 x 16, the preview has another colour and size. Both
        // colour and dimensions of a result therefore show which of the two was used.
        QImage small(preview, QImage::Format_RGB888);
        small.fill(colour);
        QImage main(16, 16, QImage::Format_RGB888);
        main.fill(Qt::black);
        return WriteFile(name, WithApp1(EncodeJpeg(main), ExifWithThumbnail(true, EncodeJpeg(small), orientation)));
    }

    // An entry as another program stores it.
    void WriteEntry(const QString& path, const char* folder, QSize size, QColor colour, int64_t mtime) const
    {
        QImage entry(size, QImage::Format_ARGB32);
        entry.fill(colour);
        // The two texts become part of the PNG when it is saved, so they have to be set first.
        // They tie the entry to one file at one modification time.
        entry.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()));
        entry.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
        // The cache starts out empty, so the size folder has to be made here. A failed ASSERT
        // leaves only this helper; the calling test continues.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(EntryOf(path, folder)).path()));
        ASSERT_TRUE(entry.save(EntryOf(path, folder), "PNG"));
    }
};

TEST_F(Thumbnail2Image, AValidCacheEntryIsTaken)
{
    // The second row is halved, 1024 x 512 to 512 x 256, so the longer side meets the limit and
    // the proportions stay. It also shows that a folder other than "x-large" is searched.
    const struct {
        const char* Folder;
        QSize Entry;
        QSize Expected;
    } cases[] = {
        {"x-large", {400, 300}, {400, 300}},
        {"xx-large", {1024, 512}, {512, 256}}, // larger entries are brought down to 512
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        // No preview in the file: whatever comes back came from the cache.
        const QString path = WriteFile(QStringLiteral("photo %1.raw").arg(QLatin1String(c.Folder)), "no picture here");
        WriteEntry(path, c.Folder, c.Entry, Qt::magenta, MTimeOf(path));
        Thumbnails.Extract(path, Bitmap, nullptr, nullptr);
        ASSERT_NE(Bitmap, nullptr);
        EXPECT_EQ(QSize(Bitmap->Width(), Bitmap->Height()), c.Expected);
        EXPECT_EQ(Bitmap->PixelFormat(), pf32bit);
        EXPECT_EQ(Bitmap->bytesPerPixel, 4);
        // B, G, R, A in memory.
        const uint8_t* pixel = Bitmap->ScanLine(0);
        // Magenta is the useful colour here: blue and red are 255 and green is 0, so a shifted
        // channel or a lost alpha value would show.
        EXPECT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), (std::array<int, 4>{255, 0, 255, 255}));
    }
}

TEST_F(Thumbnail2Image, AnEntryForAnotherTimeIsMissedAndReplaced)
{
    const QString path = WriteJpegWithPreview(QStringLiteral("changed.jpg"), {64, 48}, Qt::blue);
    const int64_t mtime = MTimeOf(path);
    // The entry has the right name and URI; only the time is wrong. It is red and the file's
    // preview is blue, so the colour tells whether the old entry was taken.
    WriteEntry(path, "x-large", {64, 48}, Qt::red, mtime - 60); // made before the file changed
    Thumbnails.Extract(path, Bitmap, nullptr, nullptr);
    ASSERT_NE(Bitmap, nullptr);
    EXPECT_TRUE(Near(PixelAt(*Bitmap, 10, 10), Qt::blue)) << PixelAt(*Bitmap, 10, 10).name().toStdString();

    QImage stored(EntryOf(path, "x-large"), "PNG");
    // The old entry has to be overwritten under the same name with the current time, or each later
    // call would miss it again.
    EXPECT_EQ(stored.text(QStringLiteral("Thumb::MTime")), QString::number(mtime));
}

TEST_F(Thumbnail2Image, AnExtractedPreviewIsStoredAndFoundByTheNextCall)
{
    // Orientation 6 swaps the sides, 60 x 20 to 20 x 60, before the entry is stored. The last row
    // is halved from 1024 x 256 to 512 x 128.
    const struct {
        QSize Preview;
        uint16_t Orientation;
        QSize Expected;
    } cases[] = {
        {{60, 20}, 1, {60, 20}},
        {{60, 20}, 6, {20, 60}},     // stored upright, as other programs show it
        {{1024, 256}, 1, {512, 128}}, // no side above 512
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        // The number gives each row a file name and so a cache entry of its own. The space and the
        // "#" also test that the URI is encoded before it is hashed.
        const QString path = WriteJpegWithPreview(QStringLiteral("camera #%1.jpg").arg(n++), c.Preview, Qt::green, c.Orientation);
        Thumbnails.Extract(path, Bitmap, nullptr, nullptr);
        ASSERT_NE(Bitmap, nullptr);
        EXPECT_EQ(QSize(Bitmap->Width(), Bitmap->Height()), c.Expected);
        EXPECT_EQ(Bitmap->PixelFormat(), pf32bit);

        // As the standard asks: the URI and time inside, a private file in a private folder.
        const QString entry = EntryOf(path, "x-large");
        QImage stored(entry, "PNG");
        ASSERT_FALSE(stored.isNull());
        EXPECT_EQ(stored.size(), c.Expected);
        EXPECT_EQ(stored.text(QStringLiteral("Thumb::URI")), QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()));
        EXPECT_EQ(stored.text(QStringLiteral("Thumb::MTime")), QString::number(MTimeOf(path)));
        // Qt keeps the rights for group and others in the two lowest hex digits, so the mask
        // 0x0077 picks out exactly those; all must be off.
        EXPECT_EQ(QFileInfo(entry).permissions() & 0x0077u, 0u);
        EXPECT_EQ(QFileInfo(QFileInfo(entry).path()).permissions() & 0x0077u, 0u);
        // The entry itself ends in ".png", so a filter with a dot after it matches only names with
        // something appended. Hidden files are listed too.
        EXPECT_EQ(QDir(QFileInfo(entry).path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".png.")),
                  QStringList()) << "no temporary file left";

        // The next call takes the entry: a mark painted into it shows through.
        QImage marked = stored;
        marked.setPixelColor(0, 0, Qt::red);
        // The URI and time are written back unchanged. With a different time the entry would count
        // as outdated, and the next call would extract the preview again and lose the mark.
        ASSERT_EQ(WriteThumbnail(entry, marked, stored.text(QStringLiteral("Thumb::URI")), MTimeOf(path)), 0);
        Thumbnails.Extract(path, Bitmap, nullptr, nullptr);
        ASSERT_NE(Bitmap, nullptr);
        // Compared exactly, since PNG loses nothing. A fresh extraction from the file would give
        // green here.
        EXPECT_EQ(PixelAt(*Bitmap, 0, 0), QColor(Qt::red));
    }
}

// A raw library that answers one preview and counts what it was asked.
class TFakeRawLibrary final : public IRawLibrary {
public:
    // The object registers itself for as long as it lives. Two must not overlap: the destructor
    // sets the library to nullptr whichever object is registered, so the first to go would also
    // remove the other.
    TFakeRawLibrary() { SetRawLibrary(this); }
    ~TFakeRawLibrary() override { SetRawLibrary(nullptr); }
    bool ReadHeader(const QString&, TRawHeader& header) override
    {
        // Only the orientation is filled in; the other header fields stay as the caller passed
        // them.
        header.Orientation = Orientation;
        return true;
    }
    bool ReadPreview(const QString&, TRawPreview& preview, bool) override
    {
        // Counted before the result is known, so a call that finds no preview counts as well.
        ++Previews;
        preview = Preview;
        return Preview.Kind != TRawPreviewKind::None;
    }
    TRawPreview Preview;
    uint8_t Orientation = 1;
    int Previews = 0;
};

// The declared size is given apart from the bytes and not checked against them, so a test can
// build a preview whose header does not match its data.
TRawPreview RawPreview(TRawPreviewKind kind, QSize declared, const QByteArray& bytes)
{
    TRawPreview preview;
    preview.Kind = kind;
    preview.Width = uint32_t(declared.width());
    preview.Height = uint32_t(declared.height());
    preview.Bytes.assign(bytes.begin(), bytes.end());
    return preview;
}

TEST_F(Thumbnail2Image, TheRawLibrarySuppliesWhatTheOwnReaderDoesNotFind)
{
    QImage blue(80, 40, QImage::Format_RGB888);
    blue.fill(Qt::blue);
    const QByteArray jpeg = EncodeJpeg(blue);
    // 900 bytes, exactly 30 x 10 pixels of 3 bytes. The row that declares 30 x 11 would need 990
    // and has to be refused, not read past the end.
    const QByteArray rows(30 * 10 * 3, char(0x40));
    // The oversized row declares 10000 x 5001, or 50010000 pixels, over an 80 x 40 JPEG, so the
    // refusal has to rest on the declared size. Orientation 8 in the first row swaps 80 x 40 to 40
    // x 80.
    const struct {
        const char* What;
        TRawPreview Preview;
        uint8_t Orientation;
        QSize Expected; // invalid: no bitmap
    } cases[] = {
        {"a JPEG preview, turned upright", RawPreview(TRawPreviewKind::Jpeg, {80, 40}, jpeg), 8, {40, 80}},
        {"rows of R, G, B", RawPreview(TRawPreviewKind::Bitmap, {30, 10}, rows), 1, {30, 10}},
        {"rows shorter than declared", RawPreview(TRawPreviewKind::Bitmap, {30, 11}, rows), 1, {}},
        // Declared above the limit: refused, though its bytes would decode.
        {"a preview declared too large", RawPreview(TRawPreviewKind::Jpeg, {10000, 5001}, jpeg), 1, {}},
        {"no preview", TRawPreview(), 1, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Made anew in each round, so the count starts at 0 and the registration ends with the
        // round.
        TFakeRawLibrary library;
        library.Preview = c.Preview;
        library.Orientation = c.Orientation;
        // A new name each time, because an entry stored for an earlier row would otherwise answer
        // and the library would not be asked.
        const QString path = WriteFile(QStringLiteral("shot%1.cr3").arg(n++), "not a container the own reader knows");
        TCapturedLog log(QStringLiteral("Thumbnail2Image"), 3);
        Thumbnails.Extract(path, Bitmap, nullptr, nullptr);
        // Also holds for the refused previews: the library is asked once and there is no second
        // attempt.
        EXPECT_EQ(library.Previews, 1);
        if (!c.Expected.isValid()) {
            // The row before this one may have left a bitmap, so this also proves that a failed
            // call clears it.
            EXPECT_EQ(Bitmap, nullptr);
            EXPECT_EQ(log.Entries().size(), 1);
            continue;
        }
        ASSERT_NE(Bitmap, nullptr);
        EXPECT_EQ(QSize(Bitmap->Width(), Bitmap->Height()), c.Expected);
        // A preview from the raw library goes into the cache just like one from the own reader.
        EXPECT_TRUE(QFile::exists(EntryOf(path, "x-large")));
        EXPECT_TRUE(log.Entries().isEmpty());
    }

    // The own reader's preview goes first: the library is not asked.
    TFakeRawLibrary library;
    library.Preview = RawPreview(TRawPreviewKind::Jpeg, {80, 40}, jpeg);
    Thumbnails.Extract(WriteJpegWithPreview(QStringLiteral("own.jpg"), {64, 48}, Qt::green), Bitmap, nullptr, nullptr);
    ASSERT_NE(Bitmap, nullptr);
    EXPECT_EQ(Bitmap->Width(), 64);
    // The fake had a usable preview ready, 80 pixels wide. The width of 64 and the count of 0 show
    // that the file's own preview was enough.
    EXPECT_EQ(library.Previews, 0);
}

TEST_F(Thumbnail2Image, ADngWhoseJpegPreviewOnlyLibRawReads)
{
    // Its preview is compressed as the own reader does not take it; LibRaw does.
    TDngLayout layout;
    layout.Orientation = 6;
    QImage red(96, 64, QImage::Format_RGB888);
    red.fill(Qt::red);
    layout.JpegPreview = EncodeJpeg(red);
    // The declared size matches the JPEG. Orientation 6 then turns 96 x 64 into the expected 64 x
    // 96.
    layout.PreviewWidth = 96;
    layout.PreviewHeight = 64;
    const QString path = WriteFile(QStringLiteral("camera.dng"), BuildDng(layout));
    Thumbnails.Extract(path, Bitmap, nullptr, nullptr);
    ASSERT_NE(Bitmap, nullptr);
    EXPECT_EQ(QSize(Bitmap->Width(), Bitmap->Height()), QSize(64, 96));
    EXPECT_TRUE(Near(PixelAt(*Bitmap, 5, 5), Qt::red));
}

TEST_F(Thumbnail2Image, TheRecordGetsThePicturesOwnSizeDepthAndOrientation)
{
    // The provider tells kinds by the run's extension table.
    const QString rawList = settings::ImageRawExt.Get();
    settings::ImageRawExt = QString::fromLatin1(settings::kImageRawExt);
    const auto types = std::make_unique<TFileExtType>(std::vector<TRegisteredExt>{}, settings::ImageRawExt.Get(),
                                                      QString(), QString(), QString(), QString());
    // The file's main picture is 16 x 16 and turned a quarter; its preview is what is shown.
    const QString path = WriteJpegWithPreview(QStringLiteral("turned.jpg"), {64, 48}, Qt::green, 6);
    TMediaInfo info;
    // Set beforehand to show that a group which is not requested keeps its old content.
    info.CameraModel = QStringLiteral("kept");
    Thumbnails.Extract(path, Bitmap, &info, types.get());
    // Put back before the first ASSERT, which would leave the test early and carry the changed
    // list into later tests.
    settings::ImageRawExt = rawList;
    ASSERT_NE(Bitmap, nullptr);
    // The bitmap comes from the 64 x 48 preview turned by a quarter, while the record below
    // describes the 16 x 16 main picture. The two sizes are not meant to agree.
    EXPECT_EQ(QSize(Bitmap->Width(), Bitmap->Height()), QSize(48, 64));
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 16u);
    EXPECT_EQ(info.BitDepth, 24u);
    EXPECT_EQ(info.Rotation, 270);
    // Only the picture's groups are asked: the camera's stay as they were.
    EXPECT_EQ(info.Present & ~uint32_t(mpImageSize | mpBitDepth | mpOrientation), 0u);
    EXPECT_EQ(info.CameraModel, QStringLiteral("kept"));
}

TEST_F(Thumbnail2Image, NoPreviewGivesNoBitmapAndOneEntry)
{
    const int32_t oldMax = settings::ImageResolutionMax.load();
    // The second preview has 40 x 30 = 1200 pixels, just one more than the limit of 1199, so this
    // tests the edge and shows that the limit counts pixels, not side lengths.
    const struct {
        const char* What;
        QString Path;
        int32_t Max;
    } cases[] = {
        {"no picture at all", WriteFile(QStringLiteral("notes.txt"), "plain text, no preview"), oldMax},
        {"a preview above the resolution limit", WriteJpegWithPreview(QStringLiteral("big.jpg"), {40, 30}, Qt::cyan), 1199},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Changed only around the call and restored before the checks, since the ASSERT further
        // down can leave the test early.
        settings::ImageResolutionMax = c.Max;
        TCapturedLog log(QStringLiteral("Thumbnail2Image"), 3);
        TMediaInfo info;
        Thumbnails.Extract(c.Path, Bitmap, &info, nullptr);
        settings::ImageResolutionMax = oldMax;
        EXPECT_EQ(Bitmap, nullptr);
        // A failed extraction must not leave an entry behind that a later call could take for a
        // result.
        EXPECT_FALSE(QFile::exists(EntryOf(c.Path, "x-large")));
        const QStringList entries = log.Entries();
        // Exactly one entry per failed call. The log is captured anew for each row, so entries do
        // not add up.
        ASSERT_EQ(entries.size(), 1) << entries.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(entries[0].startsWith(QStringLiteral("[InfoData]")));
        EXPECT_TRUE(entries[0].contains(QStringLiteral("Desc: TThumbnail2Image failed!")));
        EXPECT_TRUE(entries[0].contains(QStringLiteral("Dump: [Filename=") + c.Path + QLatin1Char(']')));
    }
}

TEST_F(Thumbnail2Image, AMissingPathOrUnusableCacheEndsWithOneWarning)
{
    const QString picture = WriteJpegWithPreview(QStringLiteral("fine.jpg"), {40, 30}, Qt::cyan);
    // A plain file standing where the cache folder should be: no directory can be created below
    // it, so the thumbnail folder cannot be made.
    const QString blocker = WriteFile(QStringLiteral("plain file"), "x");
    // A null Code means the number is not checked for that row. The other three expect 2, the
    // value of ENOENT, also for a folder, which does exist but is not a file.
    const struct {
        const char* What;
        QString Path;
        QByteArray CacheHome;
        const char* Code;
    } cases[] = {
        {"a path that does not exist", Files.File(QStringLiteral("gone.cr3")), QFile::encodeName(Cache.Path()), "0x2:"},
        {"a folder", Files.Path(), QFile::encodeName(Cache.Path()), "0x2:"},
        {"an empty path", QString(), QFile::encodeName(Cache.Path()), "0x2:"},
        {"a cache folder that cannot be made", picture, QFile::encodeName(blocker), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Lives for one round and replaces the cache folder that the fixture had set.
        const TEnvVar home("XDG_CACHE_HOME", c.CacheHome);
        TCapturedLog log(QStringLiteral("Thumbnail2Image"), 3);
        TMediaInfo info;
        Thumbnails.Extract(c.Path, Bitmap, &info, nullptr);
        // In the last row the picture itself has a good preview. An unusable cache folder is
        // enough to end the call without a bitmap.
        EXPECT_EQ(Bitmap, nullptr);
        const QStringList entries = log.Entries();
        ASSERT_EQ(entries.size(), 1) << entries.join(QLatin1Char('\n')).toStdString();
        // "[Warning]" sets these failures apart from a file that simply has no preview, which is
        // logged as "[InfoData]".
        EXPECT_TRUE(entries[0].startsWith(QStringLiteral("[Warning]")));
        EXPECT_TRUE(entries[0].contains(QStringLiteral("Desc: TThumbnail2Image failed!")));
        EXPECT_TRUE(entries[0].contains(QStringLiteral("Dump: [Filename=") + c.Path + QLatin1Char(']')));
        if (c.Code) {
            EXPECT_TRUE(entries[0].contains(QStringLiteral("GetLastError()=") + QLatin1String(c.Code)));
        }
    }
    TMediaInfo untouched;
    Thumbnails.Extract(Files.File(QStringLiteral("gone.cr3")), Bitmap, &untouched, nullptr);
    // For a path that does not exist, no property group may be marked as read.
    EXPECT_EQ(untouched.Present, 0u);
}

} // namespace
