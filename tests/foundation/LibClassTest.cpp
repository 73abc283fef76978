#include "foundation/LibClass.h"

#include <QDate>
#include <QLocale>

#include <gtest/gtest.h>

#include <stdexcept>

// ---- compact dates ----

TEST(Date16, PacksYearMonthAndDay)
{
    const struct {
        int year, month, day;
        uint16_t packed;
    } cases[] = {
        {2020, 3, 10, 0x646A}, {2000, 2, 29, 0x3C5D}, {1970, 1, 1, 0x0021}, {2097, 12, 31, 0xFF9F},
        {1970, 16, 1, 0x0201}, // no masking: a month above 15 carries into the year
    };
    for (const auto& c : cases) EXPECT_EQ(EncodeDate16(c.year, c.month, c.day), c.packed) << c.year;
}

TEST(Date16, TextsByOrder)
{
    const struct {
        int order;
        const char* text;
    } cases[] = {{0, "10/03/2020"}, {1, "2020/03/10"}, {2, "03/10/2020"}, {5, ""}, {-1, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(Date16ToStr(0x646A, c.order), QString::fromLatin1(c.text)) << c.order;
        EXPECT_EQ(Date16ToStrEx(TDate16{0x646A}, c.order), QString::fromLatin1(c.text)) << c.order;
    }
}

TEST(Date16, ParsesTheFixedPositionForms)
{
    const struct {
        const char* text;
        int order;
        uint16_t packed;
    } cases[] = {
        {"29/02/2000", 0, 0x3C5D}, {"1970/01/01", 1, 0x0021}, {"2097/12/31", 1, 0xFF9F},
        {"03/10/2020", 2, 0x646A}, {"10/03/2020 and more", 0, 0x646A}, {"29/02/2096", 0, EncodeDate16(2096, 2, 29)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrToDate16(QString::fromLatin1(c.text), c.order).Value, c.packed) << c.text;
        TDate16 d;
        Date16FromStr(d, QString::fromLatin1(c.text), c.order);
        EXPECT_EQ(d.Value, c.packed) << c.text;
    }
}

TEST(Date16, RefusesBadDates)
{
    const struct {
        const char* text;
        int order;
    } cases[] = {
        {"29/02/2019", 0}, {"31/04/2020", 0}, {"00/01/2020", 0}, {"01/13/2020", 0}, {"32/01/2020", 0},
        {"1969/12/31", 1}, {"2098/01/01", 1}, {"2020/3/10", 1},  {"10-03-2020", 0}, {"10/03", 0},
        {"", 0},           {"10/03/2020", 5}, {"02/30/2020", 2}, {"2020/00/10", 1},
    };
    for (const auto& c : cases) {
        try {
            StrToDate16(QString::fromLatin1(c.text), c.order);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid date format") << c.text;
        }
    }
    // A field that is not a number fails in the number conversion.
    for (const char* text : {"ab/03/2020", "10/03/20x0", "10/03/"})
        EXPECT_THROW(StrToDate16(QString::fromLatin1(text), 0), std::invalid_argument) << text;
}

TEST(Date16, BoundsMaxAndMin)
{
    TDate16 d{0x0021};
    Date16Max(d, 0xFF9F);
    EXPECT_EQ(d.Value, 0xFF9F);
    Date16Min(d, 0x0021);
    EXPECT_EQ(d.Value, 0x0021);
    Date16Min(d, 0xFF9F);
    EXPECT_EQ(d.Value, 0x0021);
    Date16MaxValue(d);
    EXPECT_EQ(d.Value, 0xFF9F);
    Date16MinValue(d);
    EXPECT_EQ(d.Value, 0x0021);
    Date16Release(d);
}

TEST(Date16, FromPlatformDates)
{
    const FILETIME day = kFileTimeUnixEpoch + 18331ULL * 864000000000ULL; // 2020-03-10 00:00 UTC
    const struct {
        FILETIME fileTime;
        uint16_t packed;
    } cases[] = {
        {day, 0x646A},
        {day + 863999999999ULL, 0x646A}, // the last instant of that day
        {kFileTimeUnixEpoch, 0x0021},
        {0, 0x0021},                     // 1601: kept at the lower bound
        {day * 2, 0xFF9F},               // beyond 2097: kept at the upper bound
    };
    for (const auto& c : cases) {
        TDate16 d;
        Date16FromFileTime(d, c.fileTime);
        EXPECT_EQ(d.Value, c.packed) << c.fileTime;
    }

    TDate16 d;
    Date16FromDateTime(d, 43900.75); // 2020-03-10 18:00
    EXPECT_EQ(d.Value, 0x646A);
    EXPECT_DOUBLE_EQ(Date16ToDateTime(TDate16{0x646A}), 43900.0);
    EXPECT_THROW(Date16ToDateTime(TDate16{0x0000}), std::invalid_argument);

    const QDate today = QDate::currentDate();
    Date16Today(d);
    EXPECT_EQ(d.Value, EncodeDate16(today.year(), today.month(), today.day()));
}

TEST(UnixTime, FromFileTimesAndSystemTimes)
{
    const struct {
        FILETIME fileTime;
        uint32_t seconds;
    } cases[] = {
        {kFileTimeUnixEpoch, 0},
        {kFileTimeUnixEpoch + 10000000, 1},
        {kFileTimeUnixEpoch + 9999999, 0},
        {kFileTimeUnixEpoch - 1, 0},
        {0, 0},
        {kFileTimeUnixEpoch + 4294967296ULL * 10000000ULL + 10000000ULL, 1}, // cut to 32 bits
    };
    for (const auto& c : cases) EXPECT_EQ(FileTimeToUnix(c.fileTime), c.seconds) << c.fileTime;

    SYSTEMTIME t;
    t.wYear = 2020, t.wMonth = 3, t.wDay = 10, t.wHour = 12;
    EXPECT_EQ(SystemTimeToUnix(t), 1583841600u);
    t.wYear = 1969, t.wMonth = 12, t.wDay = 31, t.wHour = 23, t.wMinute = 59, t.wSecond = 59;
    EXPECT_EQ(SystemTimeToUnix(t), 0u);
}

// ---- wildcard masks ----

TEST(DosMask, ConversionToRegularExpressions)
{
    const struct {
        const char* mask;
        const char* expression;
    } cases[] = {
        {"*.jpg", "^.*\\.jpg$"},
        {"A?C", "^a[^\\.]c$"},
        {"a+b (1)", "^a\\+b \\(1\\)$"},
        {"\\[]{}#!^$", "^\\\\\\[\\]\\{\\}\\#\\!\\^\\$$"},
        {"a|b", "^a|b$"},
        {"", "^$"},
    };
    for (const auto& c : cases) EXPECT_EQ(DosMaskToRegEx(QString::fromUtf8(c.mask)), QString::fromUtf8(c.expression));
}

TEST(DosMask, MatchesNames)
{
    const struct {
        const char* masks;
        const char* separator;
        const char* name;
        bool match;
    } cases[] = {
        // the whole text "*.*" or "*" matches everything
        {"*.*", "", "noext", true},
        {"*.*", "|", "", true},
        {"*", "", "a.b", true},
        {"*.*|*.jpg", "|", "noext", false},
        {"*.*|*.jpg", "|", "a.txt", true},
        // case, dots and stars
        {"*.JPG", "", "photo.jpg", true},
        {"*.JPG", "", "PHOTO.Jpg", true},
        {"*.JPG", "", "photo.jpeg", false},
        {"*.JPG", "", "photo.jpg.bak", false},
        {"*.ÉTÉ", "", "x.été", true},
        {"*.tar", "", "backup.2020.tar", true},
        {"*.", "", "abc.", true},
        {"*.", "", "abc", false},
        {"*.jpg", "|", "two\nlines.jpg", true}, // a star crosses a line break in a name
        {"*.jpg", "|", "x.jpg\n", false},       // a final line break is part of the name
        {"a?b", "", "a\nb", true},
        {"a.b", "", "axb", false},
        // ? is one character other than a dot
        {"a?c", "", "abc", true},
        {"a?c", "", "a.c", false},
        {"a?c", "", "ac", false},
        {"?", "", "", false},
        {"?", "", ".", false},
        {"img_????.jpg", "", "IMG_0001.JPG", true},
        // the characters of the escape table match literally
        {"a+b (1).txt", "", "a+b (1).txt", true},
        {"a+b (1).txt", "", "A+B (1).TXT", true},
        {"a+b (1).txt", "", "aab (1).txt", false},
        {"a+b (1).txt", "", "a+b 1.txt", false},
        {"[a]{2}#!^$\\.txt", "", "[a]{2}#!^$\\.txt", true},
        {"[a]{2}#!^$\\.txt", "", "aa#!^$\\.txt", false},
        {"$x", "", "$x", true},
        // lists
        {"*.jpg|*.png", "|", "x.png", true},
        {"*.jpg|*.png", "|", "x.gif", false},
        {"*.jpg;*.png", ";", "x.png", true},
        {"*.jpg|*.png", "", "x.png", true},   // one pattern: ^.*\.jpg|.*\.png$
        {"*.jpg|*.png", "", "x.jpgfoo", true}, // .jpg anywhere after the start
        {"*.jpg|*.png", "", "x.gif", false},
        {"*.jpg| *.png", "|", "x.png", false},
        {"*.jpg| *.png", "|", " x.png", true},
        {"a||b", "|", "", true},              // the empty mask between two separators
        {"a|", "|", "", false},               // a separator at the end adds nothing
        {"a\nb", "", "abc", true},            // a line break cuts the one pattern: ^a and b$
        {"a\nb", "", "xb", true},
        // one literal prefix and suffix around a star: both must fit without overlapping
        {"IMG*", "", "img_1.jpg", true},
        {"IMG*", "", "xIMG", false},
        {"ab*ba", "", "abba", true},
        {"ab*ba", "", "aba", false},
        {"ab*ba", "", "abXYba", true},
        {"*a*", "", "xay", true},
        {"*a*", "", "xy", false},
        {"*.txt", "", ".txt", true},
        {"*.txt", "", "txt", false},
        {"*.", "", ".", true},
        {"a.*", "", "a.", true},
        {"*.*.*", "|", "a.b", false},
        {"*|*.jpg", "|", "anything", true}, // a lone star in a list matches everything
        {"*.jpg|*", "|", "a\nb", true},
        // a mask without wildcards is the whole name
        {"photo", "", "Photo", true},
        {"photo", "", "photos", false},
        {"photo", "", "my photo", false},
        // brackets are plain characters, not a set
        {"[abc].txt", "", "a.txt", false},
        {"[abc].txt", "", "[ABC].TXT", true},
        {"a[?]", "", "a[b]", true},
        // beyond ASCII: ? is one character, even outside the basic plane
        {"a?c", "", "a\u00e9c", true},
        {"a?c", "", "a\U0001F600c", true},
        {"a??c", "", "a\U0001F600c", false},
        {"*.jpg", "", "\u00e9t\u00e9.JPG", true},
        {"\u00c9T\u00c9*", "", "\u00e9t\u00e9.txt", true},
        {"\u00e9t\u00e9", "", "\u00c9T\u00c9", true},
        {"*.txt", "", "\u00e9t\u00e9.tx", false},
        {"\u00c5*", "|", "\u00e5ngstr\u00f6m", true},
        // empty texts
        {"", "|", "", false},
        {"", "|", "a", false},
        {"", "", "", true},
        {"", "", "a", false},
    };
    for (const auto& c : cases) {
        TDosWidecards masks(QString::fromUtf8(c.masks), QString::fromUtf8(c.separator));
        EXPECT_EQ(masks.Match(QString::fromUtf8(c.name)), c.match)
            << "masks \"" << c.masks << "\" sep \"" << c.separator << "\" name \"" << c.name << "\"";
    }
}

TEST(DosMask, DefaultMatchesAllAndMasksCanBeReplaced)
{
    TDosWidecards masks;
    EXPECT_TRUE(masks.Match(QString()));
    EXPECT_TRUE(masks.Match(QStringLiteral("anything")));
    masks.SetMasks(QStringLiteral("*.jpg"), QStringLiteral("|"));
    EXPECT_TRUE(masks.Match(QStringLiteral("a.jpg")));
    EXPECT_TRUE(masks.Match(QStringLiteral("b.JPG"))); // compiled once, used again
    masks.SetMasks(QStringLiteral("*.png"), QStringLiteral("|"));
    EXPECT_FALSE(masks.Match(QStringLiteral("a.jpg")));
    EXPECT_TRUE(masks.Match(QStringLiteral("a.png")));
}

// Names and masks fold case alike whatever the user's locale: Turkish does not keep "img_*" from
// a camera's IMG_0001.JPG, a capital sharp s folds to ß and a final sigma to a sigma. One letter
// stays one letter, so ? counts the same.
TEST(DosMask, CaseFoldsAlikeInEveryLocale)
{
    const QLocale saved;
    const struct {
        const char* masks;
        const char* name;
        bool match;
    } cases[] = {
        {"img_????.jpg", "IMG_0001.JPG", true},
        {"IMG*", "img_1.jpg", true},
        {"*.INI", "a.ini", true},
        {"*.ini", "A.INI", true},
        {"?.txt", "\u0130.txt", true},       // dotted capital I is one letter
        {"i.txt", "\u0130.txt", false},      // that does not fold to i
        {"\u0131*", "I.txt", false},         // nor is dotless i the I
        {"\u015f*.jpg", "\u015eEH\u0130R.JPG", true},
        {"stra\u00dfe.jpg", "STRA\u00dfE.JPG", true},
        {"*\u1e9ee.jpg", "stra\u00dfe.jpg", true}, // capital sharp s
        {"strasse.jpg", "stra\u00dfe.jpg", false},
        {"\u039f\u0394\u039f\u03a3.jpg", "\u03bf\u03b4\u03bf\u03c2.jpg", true}, // final sigma
        {"*\u03c2.jpg", "\u039f\u0394\u039f\u03a3.JPG", true},
        {"\u03bf\u03b4\u03bf\u03c3", "\u03bf\u03b4\u03bf\u03c2", true},
        {"\u0386*", "\u03ac\u03b8\u03ae\u03bd\u03b1.txt", true},
        {"?.jpg", "\u03c2.jpg", true},
    };
    for (const QLocale::Language language :
         {QLocale::C, QLocale::English, QLocale::Turkish, QLocale::German, QLocale::Greek}) {
        QLocale::setDefault(QLocale(language));
        for (const auto& c : cases) {
            TDosWidecards masks(QString::fromUtf8(c.masks), QStringLiteral("|"));
            EXPECT_EQ(masks.Match(QString::fromUtf8(c.name)), c.match)
                << QLocale::languageToString(language).toStdString() << " masks \"" << c.masks << "\" name \""
                << c.name << "\"";
        }
    }
    QLocale::setDefault(saved);
}

// A name that is not valid UTF-16 matches no mask and ends the search, unless everything matches.
TEST(DosMask, ANameThatIsNotUnicodeMatchesNothing)
{
    const QString name = QStringLiteral("a") + QChar(0xD800) + QStringLiteral(".txt");
    for (const char* masks : {"*.txt", "a*", "*|*.txt", "a?.txt"})
        EXPECT_FALSE(TDosWidecards(QString::fromUtf8(masks), QStringLiteral("|")).Match(name)) << masks;
    EXPECT_TRUE(TDosWidecards(QStringLiteral("*"), QStringLiteral("|")).Match(name));
}

TEST(DosMask, AMaskThatDoesNotCompileEndsTheSearch)
{
    const QString broken = QStringLiteral("x") + QChar(0xD800); // not valid UTF-16
    TDosWidecards brokenFirst(broken + QStringLiteral("|*.txt"), QStringLiteral("|"));
    EXPECT_FALSE(brokenFirst.Match(QStringLiteral("a.txt")));
    TDosWidecards brokenLast(QStringLiteral("*.txt|") + broken, QStringLiteral("|"));
    EXPECT_TRUE(brokenLast.Match(QStringLiteral("a.txt")));
    EXPECT_FALSE(brokenLast.Match(QStringLiteral("a.doc")));
}
