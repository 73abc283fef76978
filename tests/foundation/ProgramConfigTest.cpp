/*
 * Checks the reader of "name=value" configuration files: what it accepts, how its errors name the
 * file, line or value, and how one loaded copy is shared by the process. Most tests write a small
 * file, load it with TProgramConfig::Load and query it through Text and Bytes; failures are
 * collected by Raised and compared field by field. Load checks the form of the file as a whole,
 * while a missing or malformed value raises only when it is asked for. The process-wide functions
 * keep state between tests, so the test that uses them has to put the default path back.
 */
#include "foundation/ProgramConfig.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibSpec.h"
#include "platform/SysError.h"
#include "support/TempDir.h"
#include "support/SourceDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace {

QString Write(const TTestDir& dir, const QByteArray& bytes, const QString& name = QStringLiteral("test.conf"))
{
    const QString path = dir.File(name);
    QFile f(path);
    // EXPECT and not ASSERT, because the fatal form can be used only in functions returning void.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    EXPECT_EQ(f.write(bytes), bytes.size());
    // The QFile is closed when the function returns, so its content has reached the file before
    // the caller loads it.
    return path;
}

// Runs f, which must raise; returns what it raised.
ExceptionEx Raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ExceptionEx& e) {
        // Returned by value, so a test can look at the fields after the handler has ended.
        return e;
    }
    ADD_FAILURE() << "no exception";
    // Reached only when nothing was raised. The blank exception lets the caller go on, and its own
    // comparisons then fail too instead of crashing.
    return ExceptionEx(QString(), 0, QString(), QString(), 0, QString(), 0);
}

// The file the build puts beside the programs, in the source tree.
QString ShippedFile()
{
    return TestSourceDir() + QStringLiteral("/resources/sorvane.conf");
}

} // namespace

TEST(ProgramConfig, ReadsTextsAndHexBytes)
{
    TTestDir dir;
    // The name is trimmed but the value is not: " Spaced = a b \r\n" gives the name "Spaced" and
    // the value " a b ", losing just the line ending. The first '=' separates, so "WithEquals=x=y"
    // yields "x=y". The last line has no line break and must still be read. Its literal is split
    // because "\xbc" directly followed by "c" would be taken as one longer hex escape.
    const QString path = Write(dir, "# comment\n"
                                    "\n"
                                    "  # indented comment\r\n"
                                    "Plain=%Store9?Lid%\n"
                                    " Spaced = a b \r\n"
                                    "WithEquals=x=y\n"
                                    "Empty=\n"
                                    "Key=00ff7Fa0\n"
                                    "Utf8=Br\xc3\xbc" "cke");
    const TProgramConfig c = TProgramConfig::Load(path);
    EXPECT_EQ(c.Path(), path);
    EXPECT_EQ(c.Text(QStringLiteral("Plain")), QStringLiteral("%Store9?Lid%"));
    EXPECT_EQ(c.Text(QStringLiteral("Spaced")), QStringLiteral(" a b "));
    EXPECT_EQ(c.Text(QStringLiteral("WithEquals")), QStringLiteral("x=y"));
    EXPECT_EQ(c.Text(QStringLiteral("Empty")), QString());
    EXPECT_EQ(c.Text(QStringLiteral("Utf8")), QStringLiteral(u"Br\u00fccke"));
    // The length is given explicitly because the first byte is zero, where a plain C string would
    // end. Hex digits of either letter case are accepted.
    EXPECT_EQ(c.Bytes(QStringLiteral("Key")), QByteArray("\x00\xff\x7f\xa0", 4));
    // An empty value still counts as present, and Text returns it without raising.
    EXPECT_TRUE(c.Contains(QStringLiteral("Empty")));
    EXPECT_FALSE(c.Contains(QStringLiteral("plain"))) << "names are case-sensitive";
}

TEST(ProgramConfig, BadFilesRaiseNamingTheFile)
{
    TTestDir dir;
    struct Case {
        const char* Name;
        QByteArray Bytes;
        const char* Why;
    };
    // Lines are counted from 1. The oversized file is a single comment line, which would be valid
    // at a permitted size, so nothing but its length can cause the refusal.
    const Case cases[] = {
        {"line without '='", "A=1\nB\n", "line 2 has no '='"},
        {"empty name", "=1\n", "line 1 has no name"},
        {"repeated name", "A=1\nA=2\n", "line 2 repeats A"},
        {"not UTF-8", "A=\xff\xfe\n", "not UTF-8"},
        {"too large", QByteArray(progconf::kMaxFileSize + 1, '#'), "too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = Write(dir, c.Bytes);
        const ExceptionEx e = Raised([&] { TProgramConfig::Load(path); });
        EXPECT_EQ(e.Message, QStringLiteral("Configuration file not valid!"));
        EXPECT_EQ(e.Detail, path + QStringLiteral(": ") + QLatin1String(c.Why));
    }
}

TEST(ProgramConfig, MissingFileRaisesWithTheSystemCode)
{
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("none.conf"));
    const ExceptionEx missing = Raised([&] { TProgramConfig::Load(path); });
    EXPECT_EQ(missing.Message, QStringLiteral("Configuration file not read!"));
    EXPECT_EQ(missing.Detail, path);
    EXPECT_EQ(missing.Error, syserr::kFileNotFound);
    // A folder exists but cannot be read as a file; it gets the same message as a missing file,
    // and the error code tells the two apart.
    const ExceptionEx folder = Raised([&] { TProgramConfig::Load(dir.Path()); });
    EXPECT_EQ(folder.Message, QStringLiteral("Configuration file not read!"));
    EXPECT_EQ(folder.Error, syserr::kAccessDenied);
}

TEST(ProgramConfig, MissingOrBadValuesRaiseNamingTheValue)
{
    TTestDir dir;
    // Loads without complaint, because Load does not know which values are meant as hex. "abc" has
    // an odd number of digits, and "00 11" is listed because QByteArray::fromHex alone would skip
    // the space and return two bytes.
    const QString path = Write(dir, "Odd=abc\nNotHex=zz\nEmpty=\nSpaced=00 11\n");
    const TProgramConfig c = TProgramConfig::Load(path);
    const ExceptionEx missing = Raised([&] { c.Text(QStringLiteral("ArchiveKey")); });
    EXPECT_EQ(missing.Message, QStringLiteral("Configuration value missing!"));
    EXPECT_EQ(missing.Detail, QStringLiteral("ArchiveKey in ") + path);
    EXPECT_EQ(Raised([&] { c.Bytes(QStringLiteral("ArchiveKey")); }).Message,
              QStringLiteral("Configuration value missing!"));
    // Empty is an error for Bytes although Text accepts an empty value, so a key left blank in the
    // file cannot pass as a key of no bytes.
    for (const char* name : {"Odd", "NotHex", "Empty", "Spaced"}) {
        SCOPED_TRACE(name);
        const ExceptionEx bad = Raised([&] { c.Bytes(QLatin1String(name)); });
        EXPECT_EQ(bad.Message, QStringLiteral("Configuration value not valid!"));
        EXPECT_EQ(bad.Detail, QLatin1String(name) + QStringLiteral(" in ") + path);
    }
}

TEST(ProgramConfig, ProcessWideCopyFollowsTheChosenFile)
{
    TTestDir dir;
    // Holds only while no earlier test in the process has left another path chosen.
    EXPECT_EQ(GetProgramConfigPath(), GetExeDir() + QStringLiteral("/sorvane.conf"));
    const QString first = Write(dir, "Name=one\nKey=0102\n", QStringLiteral("first.conf"));
    SetProgramConfigPath(first);
    EXPECT_EQ(GetProgramConfigPath(), first);
    // Kept across the change of path below, to show that its lifetime does not depend on the
    // shared copy.
    const auto kept = GetProgramConfig();
    EXPECT_EQ(GetConfigText(QStringLiteral("Name")), QStringLiteral("one"));
    EXPECT_EQ(GetConfigBytes(QStringLiteral("Key")), QByteArray("\x01\x02"));

    // Read once: a change of the file is not seen until another file is chosen.
    Write(dir, "Name=two\n", QStringLiteral("first.conf"));
    EXPECT_EQ(GetConfigText(QStringLiteral("Name")), QStringLiteral("one"));

    // Choosing a path does not read the file, so a missing one raises nothing here. The error
    // comes from the next GetProgramConfig, which also shows that the old copy is no longer
    // served.
    SetProgramConfigPath(dir.File(QStringLiteral("none.conf")));
    EXPECT_EQ(Raised([] { GetProgramConfig(); }).Error, syserr::kFileNotFound);
    EXPECT_EQ(kept->Text(QStringLiteral("Name")), QStringLiteral("one")) << "a copy handed out stays valid";

    // An empty path brings the default back. The setting is shared by the whole process, so
    // leaving the temporary path in place would affect later tests.
    SetProgramConfigPath(QString());
    EXPECT_EQ(GetProgramConfigPath(), GetExeDir() + QStringLiteral("/sorvane.conf"));
}

TEST(ProgramConfig, ShippedFileHoldsTheArchiveValues)
{
    const TProgramConfig c = TProgramConfig::Load(ShippedFile());
    EXPECT_EQ(c.Text(QLatin1String(progconf::kArchivePassword)), QStringLiteral("%Store9?Lid%"));
    EXPECT_EQ(c.Text(QLatin1String(progconf::kCodecArchivePassword)), QStringLiteral("Tw9PqZe5mKr7Ux"));
    struct Key {
        const char* Name;
        qsizetype Length;
    };
    // The lengths are in decoded bytes, and the file has two hex digits for each: 371 bytes take
    // 742 digits.
    for (const Key k : {Key{progconf::kArchiveKey, 371}, Key{progconf::kCodecArchiveKey, 323}}) {
        SCOPED_TRACE(k.Name);
        const QByteArray key = c.Bytes(QLatin1String(k.Name));
        EXPECT_EQ(key.size(), k.Length);
        // Printable characters of the Windows-1252 code page only.
        for (const char ch : key) {
            // char may be signed, so a character such as 0xE9 would be negative and fail the
            // comparison with 0x20 without this cast.
            const auto b = static_cast<uint8_t>(ch);
            // Above 0x20 rules out control characters and the space, and 0x7F is the delete
            // character. 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in Windows-1252, while
            // 0xA0 and 0xAD are the no-break space and the soft hyphen, which cannot be told by
            // sight.
            EXPECT_TRUE(b > 0x20 && b != 0x7F && b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D &&
                        b != 0xA0 && b != 0xAD)
                << int(b);
        }
    }
}
