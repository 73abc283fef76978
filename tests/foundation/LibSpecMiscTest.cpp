/*
 * Checks a set of small helpers: reading text files, turning formats into bit counts, splitting
 * version text, building site addresses and reporting on the thumbnail cache. Most tests walk a
 * table of inputs and expected results, and those that need files write them to a temporary
 * folder. The service setting, the language object and XDG_CACHE_HOME are shared by the whole
 * process, so a test that changes one of them undoes it before it ends.
 */
#include "foundation/LibSpecMisc.h"

#include "foundation/ExceptionEx.h"
#include "foundation/FoundationSettings.h"
#include "foundation/Lang.h"
#include "foundation/LangFile.h"
#include "platform/SysError.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Returns void because GoogleTest's fatal assertions require it. A failure leaves only this
// helper; the calling test carries on.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Files and folders alike.
void SetModified(const QString& path, const QDateTime& when)
{
    // UTIME_OMIT leaves the access time alone. The modified time is set to a whole second, which
    // is as fine as the report's dates.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(when.toSecsSinceEpoch()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

// The cache report is expected to show these same hours, so it has to print UTC whatever the time
// zone of the machine.
QDateTime Utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// Points the cache folder elsewhere for one test.
class TCacheHome {
public:
    // The old value is saved in the initialiser, before the body overwrites the variable. The
    // destructor puts it back, so the change lasts as long as the object's scope.
    explicit TCacheHome(const QString& path) : mSaved(qgetenv("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path));
    }
    ~TCacheHome() { qputenv("XDG_CACHE_HOME", mSaved); }

private:
    QByteArray mSaved;
};

} // namespace

TEST(LibSpecMisc, ReadTextFileTakesTheTextOfTheFirstBytes)
{
    const QByteArray longText(2000, 'x');
    // FF FE marks little-endian UTF-16, so 2D 4E is U+4E2D. Without the full mark the bytes go
    // through the 8-bit code page, where 0x80 is the euro sign and a lone 0xFF is a letter. The
    // literals are split after \xFE because the following "a" would be read as another hex digit,
    // and they need explicit lengths because of their zero bytes.
    const struct {
        const char* name;
        QByteArray bytes;
        // Counts bytes, not characters, and includes the mark: a count of 4 covers FF FE and one
        // UTF-16 unit, which leaves "a".
        int32_t count;
        QString text;
    } cases[] = {
        {"UTF-16 with its mark", QByteArray("\xFF\xFE" "a\0b\0", 6), 1024, QStringLiteral("ab")},
        {"count ends inside the text", QByteArray("\xFF\xFE" "a\0b\0", 6), 4, QStringLiteral("a")},
        {"final odd byte dropped", QByteArray("\xFF\xFE" "a\0b", 5), 1024, QStringLiteral("a")},
        {"only the mark", QByteArray("\xFF\xFE"), 1024, QString()},
        {"non-Latin UTF-16", QByteArray("\xFF\xFE\x2D\x4E", 4), 1024, QStringLiteral("\u4E2D")},
        {"8-bit", QByteArray("abc"), 1024, QStringLiteral("abc")},
        {"8-bit code page", QByteArray("\x80\xE9"), 1024, QStringLiteral("\u20AC\u00E9")},
        {"one byte of a mark", QByteArray("\xFF"), 1024, QStringLiteral("\u00FF")},
        {"longer file", longText, 1024, QString(1024, QLatin1Char('x'))},
        {"count 0", QByteArray("abc"), 0, QString()},
        {"empty file", QByteArray(), 1024, QString()},
    };
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("t.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening for writing truncates the file, so a short case keeps no tail of a longer one
        // before it.
        WriteBytes(path, c.bytes);
        EXPECT_EQ(ReadTextFile(path, c.count), c.text);
    }
}

TEST(LibSpecMisc, ReadTextFileRaisesWhenTheFileCannotBeOpened)
{
    TTestDir dir;
    // A folder exists but cannot be read as text, so it must give access denied and not
    // file-not-found. The exception carries the path as its detail in both cases.
    const struct {
        QString path;
        int32_t error;
    } cases[] = {
        {dir.File(QStringLiteral("none.txt")), syserr::kFileNotFound},
        {dir.Path(), syserr::kAccessDenied},
    };
    for (const auto& c : cases) {
        try {
            ReadTextFile(c.path, 1024);
            ADD_FAILURE() << "no exception for " << c.path.toStdString();
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Error, c.error);
            EXPECT_EQ(e.Detail, c.path);
        }
    }
}

TEST(LibSpecMisc, SmallValueFunctions)
{
    // The second flag counts only when the first is set: both disabled rows give 0, the enabled
    // ones 1 and 255.
    const struct {
        bool enabled, inverted;
        uint8_t state;
    } tri[] = {{false, false, 0}, {false, true, 0}, {true, false, 1}, {true, true, 255}};
    for (const auto& c : tri) EXPECT_EQ(MakeTriState(c.enabled, c.inverted), c.state) << c.enabled << c.inverted;

    // The index is the format: 4 gives 15 bits, 7 gives 32. Formats 0, 8 and 9 have no size and
    // give 0, as does a negative one.
    const int32_t pixelBits[] = {0, 1, 4, 8, 15, 16, 24, 32, 0, 0};
    for (int32_t format = 0; format < 10; ++format) EXPECT_EQ(PixelFormatToBits(format), pixelBits[format]) << format;
    EXPECT_EQ(PixelFormatToBits(-1), 0);

    const struct {
        int32_t format, bits;
    } jpeg[] = {{jf24Bit, 24}, {jf8Bit, 8}, {2, 0}, {-1, 0}};
    for (const auto& c : jpeg) EXPECT_EQ(JpegPixelFormatToBits(c.format), c.bits) << c.format;
}

TEST(LibSpecMisc, ParseVersionTextSplitsAtTheFirstDot)
{
    // Text without a dot gives 0 and 0, so "8" is not read as 8.0. Leading zeros are dropped,
    // which turns "001" into 1, and signs are accepted.
    const struct {
        QByteArray text;
        int32_t major, minor;
    } good[] = {{"8.001", 8, 1}, {"8", 0, 0}, {"", 0, 0}, {"10.20", 10, 20}, {"-1.+2", -1, 2}};
    for (const auto& c : good) {
        EXPECT_EQ(ParseVersionText(c.text), std::make_pair(c.major, c.minor)) << c.text.constData();
    }
    // Once there is a dot, both sides must be whole numbers. "8.0.1" fails because everything
    // after the first dot, "0.1", counts as the second number; 99999999999 does not fit in 32
    // bits.
    for (const QByteArray text : {"8.x", "8.", ".5", "8.0.1", "99999999999.1"}) {
        EXPECT_THROW(ParseVersionText(text), std::invalid_argument) << text.constData();
    }
}

TEST(LibSpecMisc, ServiceAddressFollowsTheSetting)
{
    const int32_t saved = foundationsettings::ServiceAddressChoice();
    foundationsettings::SetServiceAddressChoice(1);
    const QString first = GetOsDependentText();
    foundationsettings::SetServiceAddressChoice(2);
    const QString second = GetOsDependentText();
    foundationsettings::SetServiceAddressChoice(0);
    const QString automatic = GetOsDependentText();
    // Restored before the comparisons, so a failed one cannot leave a changed setting to later
    // tests.
    foundationsettings::SetServiceAddressChoice(saved);

    EXPECT_NE(first, second);
    for (const QString& a : {first, second}) EXPECT_TRUE(a.startsWith(QStringLiteral("https://"))) << a.toStdString();
    // The system counts as the newest one.
    EXPECT_EQ(automatic, second);
}

TEST(LibSpecMisc, SiteAddressesEndWithTheLanguageTexts)
{
    EXPECT_TRUE(GetHomePageUrl().startsWith(QStringLiteral("https://")));
    // Has to be read before SetLang below, as it is the base to which the language texts are
    // added.
    const QString site = GetHomePageUrl(); // no language object: the site alone
    EXPECT_EQ(GetVersionPageUrl(), site);

    TTestDir dir;
    // Texts 50 and 51 become the endings of the home page and version page addresses. They are
    // stored as UTF-8: C3 A9 is U+00E9, and E4 B8 AD is U+4E2D, which the 8-bit code page lacks.
    std::map<uint32_t, QByteArray> texts = {{1, "<LANGUAGE>"}, {2, "<Sorvane>"}, {4, "Test"}, {5, "8.001"},
                                            {8, "1252"},       {10, "9"},         {50, "home/caf\xC3\xA9"},
                                            {51, "news/\xE4\xB8\xAD"}};
    WriteBytes(dir.File(QStringLiteral("LangENx32.lng")), WriteLangFile(texts));
    auto lang = std::make_shared<TLang>(dir.Path(), QString::fromLatin1(kProductMarkerText));
    ASSERT_TRUE(lang->LoadDll(0));
    ASSERT_TRUE(lang->SetSourceMode(LangSourceOnlyFromDll));
    SetLang(lang);
    EXPECT_EQ(GetHomePageUrl(), site + QStringLiteral("home/caf\u00E9"));
    // Through the 8-bit code page: what it cannot hold becomes "?".
    EXPECT_EQ(GetVersionPageUrl(), site + QStringLiteral("news/?"));
    // Returns to the state without a language object, in which this test began.
    FreeLang();
}

TEST(LibSpecMisc, ThumbnailCacheReportListsTheSizeFolders)
{
    TTestDir cache;
    {
        // There is no thumbnails folder yet, so the report is empty. The block ends this override
        // before the second one is made.
        TCacheHome home(cache.Path());
        EXPECT_EQ(GetThumbnailCacheInfo(), QString());
    }
    const QString root = cache.File(QStringLiteral("thumbnails"));
    // "large" and "xx-large" are left out and must not get a line. "other" is not one of the
    // listed sizes, so its 7 bytes must not show up. The nested folder under "fail" checks that
    // subfolders are counted.
    for (const char* sub : {"normal", "x-large", "fail/sorvane-1.0", "other"})
        ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub)));
    WriteBytes(root + QStringLiteral("/normal/a.png"), QByteArray(10, 'a'));
    WriteBytes(root + QStringLiteral("/normal/b.png"), QByteArray(20, 'b'));
    WriteBytes(root + QStringLiteral("/fail/sorvane-1.0/c.png"), QByteArray(5, 'c'));
    WriteBytes(root + QStringLiteral("/other/d.png"), QByteArray(7, 'd'));
    {
        // Only the low 32 bits of the total count: 4 GiB + 7 bytes, sparse.
        QFile big(root + QStringLiteral("/x-large/e.png"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize((qint64(1) << 32) + 7));
    }
    // The dates are set after all files exist, because creating an entry updates the modified time
    // of its folder.
    SetModified(root + QStringLiteral("/normal/a.png"), Utc(2020, 1, 2, 3, 4, 5));
    SetModified(root + QStringLiteral("/normal/b.png"), Utc(2021, 6, 7, 8, 9, 10)); // the newest of normal
    SetModified(root + QStringLiteral("/normal"), Utc(2019, 1, 1, 0, 0, 0));
    SetModified(root + QStringLiteral("/x-large/e.png"), Utc(2000, 1, 1, 0, 0, 0));
    SetModified(root + QStringLiteral("/x-large"), Utc(2022, 12, 31, 23, 59, 58)); // the folder is the newest
    SetModified(root + QStringLiteral("/fail/sorvane-1.0/c.png"), Utc(2018, 3, 4, 5, 6, 7));
    SetModified(root + QStringLiteral("/fail/sorvane-1.0"), Utc(2018, 3, 4, 5, 6, 7));
    SetModified(root + QStringLiteral("/fail"), Utc(2017, 1, 1, 0, 0, 0));

    TCacheHome home(cache.Path());
    // Each date is the newest among the folder and everything below it: "normal" takes 2021 from
    // b.png over its own 2019, and "fail" takes 2018 from its subfolder over its own 2017. Sizes
    // are sums, 10 + 20 = 30 for "normal", and the lines follow the order of the names in braces.
    EXPECT_EQ(GetThumbnailCacheInfo().toStdString(),
              (QStringLiteral("Thumbnails cache location:") + root +
               QStringLiteral("/{normal,large,x-large,xx-large,fail}\r\n"
                              "normal\tDate=07/06/2021 08:09:10\tFilesize=30\r\n"
                              "x-large\tDate=31/12/2022 23:59:58\tFilesize=7\r\n"
                              "fail\tDate=04/03/2018 05:06:07\tFilesize=5\r\n"))
                  .toStdString());
}
