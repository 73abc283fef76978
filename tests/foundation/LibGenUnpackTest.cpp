/*
 * Runs InstallLib on the scrambled archives made by the build, with either the real 7-Zip or a
 * fake program that records how it was called. The fixture reads the key, password and archive
 * paths before each test and resets the process-wide settings after it, so the build must have
 * produced the archives first. The tests judge a call by its return value, by what appears in the
 * destination and by the temporary folder, where no scratch copy may remain. For failures they
 * also compare the log entry, part by part.
 */
#include "foundation/LibGenUnpack.h"

#include "FakeSevenZip.h"
#include "LiveLog.h"
#include "foundation/LibGenSevenZip.h"
#include "foundation/LibSpec.h"
#include "foundation/ProgramConfig.h"
#include "platform/SysError.h"
#include "support/SourceDir.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The build folder: the test programs live in its "tests" folder.
QString BuildFile(const QString& name)
{
    // cleanPath folds the ".." away in the text alone, without asking the file system:
    // /build/tests/../Lang becomes /build/Lang.
    return QDir::cleanPath(GetExeDir() + QStringLiteral("/../") + name);
}

QString SourceFile(const QString& name)
{
    return TestSourceDir() + QStringLiteral("/") + name;
}

// Scratch copies of an archive left in the temporary folder.
QStringList ScratchCopies(const QString& archive)
{
    // The archive's file name goes into the wildcard filter, so Lang_x32.lib finds
    // Lang_x32.lib_123.tmp. The filter covers copies left by earlier runs too, so one stale file
    // makes later checks for an empty list fail.
    return QDir(GetAppTempDir()).entryList({QFileInfo(archive).fileName() + QStringLiteral("_*.tmp")}, QDir::Files);
}

// Each test reads the key and password the way the program does: from the configuration the
// build put beside the programs.
class InstallLibTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The path has to be set before the reads below, which take their values from the
        // configuration it names.
        SetProgramConfigPath(BuildFile(QLatin1String(progconf::kFileName)));
        mKey = GetConfigBytes(QLatin1String(progconf::kArchiveKey));
        mPassword = GetConfigText(QLatin1String(progconf::kArchivePassword));
        mLangArchive = BuildFile(QLatin1String(unpack::kLangArchive));
        mThemesArchive = BuildFile(QLatin1String(unpack::kThemesArchive));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing build shows
        // up as this message and not as a series of unpacking errors. TearDown still runs.
        ASSERT_TRUE(QFileInfo::exists(mLangArchive)) << "build the archives first";
    }
    void TearDown() override
    {
        // Both settings outlive the fixture object. Without this reset, a fake or missing 7-Zip
        // set by one test would still be in force for the next one.
        SetProgramConfigPath(QString());
        SetSevenZipProgram(QString());
    }

    // The two empty arguments are the file pattern and the extra switches, which the last test
    // fills in. The tests expect 0 for success and 1 for a failure.
    int32_t Install(const QString& archive, const QString& destination, const QByteArray& key,
                    const QString& password) const
    {
        return InstallLib(archive, destination, key, password, QString(), QLatin1String(unpack::kCommandKeepFolders),
                          QString());
    }

    TTestDir mDir;
    QByteArray mKey;
    QString mPassword;
    QString mLangArchive;
    QString mThemesArchive;
};

} // namespace

TEST_F(InstallLibTest, ShippedArchivesAreScrambledAndUnpackIntoEmptyFolders)
{
    // The six bytes that open every 7z archive. A scrambled archive must not start with them,
    // while the unscrambled copy must.
    const QByteArray sevenZipSignature("7z\xBC\xAF\x27\x1C", 6);
    struct TCase {
        QString Archive;
        QString Entry;     // a file the archive must give back
        QString Original;  // the file it was packed from
    };
    // The first entry lies at the root of its archive, the second in a subfolder with a space in
    // its name. The second therefore also shows that the command keeps folders.
    const TCase cases[] = {
        {mLangArchive, QStringLiteral("LangENx32.lng"), BuildFile(QStringLiteral("Lang/LangENx32.lng"))},
        {mThemesArchive, QStringLiteral("ZQM 8.x/Theme.ini"), SourceFile(QStringLiteral("resources/themes/ZQM 8.x/Theme.ini"))},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Archive.toStdString());
        EXPECT_FALSE(ReadAll(t.Archive).startsWith(sevenZipSignature)) << "shipped unscrambled";
        // A '*' in the destination would be the archive's name to the program's -o switch.
        const QString destination = mDir.File(QFileInfo(t.Archive).fileName() + QStringLiteral("/x*y what?"));
        // Neither level of the destination exists yet, so InstallLib has to create both.
        ASSERT_EQ(Install(t.Archive, destination, mKey, mPassword), 0);
        EXPECT_EQ(ReadAll(destination + QLatin1Char('/') + t.Entry), ReadAll(t.Original));
        // Exactly one folder with the literal name may appear. If '*' were replaced by the
        // archive's name, a folder with a different name would turn up here.
        EXPECT_EQ(QDir(mDir.File(QFileInfo(t.Archive).fileName())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("x*y what?")});
        EXPECT_EQ(ScratchCopies(t.Archive), QStringList());
    }
}

TEST_F(InstallLibTest, ExistingFilesAreReplacedWithoutAsking)
{
    const QString destination = mDir.File(QStringLiteral("lang"));
    ASSERT_TRUE(QDir().mkpath(destination));
    const QString file = destination + QStringLiteral("/LangENx32.lng");
    // The old content differs from the packed file, so the comparison at the end passes only if
    // the file was really overwritten.
    ASSERT_TRUE(WriteAll(file, "old"));
    ASSERT_EQ(Install(mLangArchive, destination, mKey, mPassword), 0);
    EXPECT_EQ(ReadAll(file), ReadAll(BuildFile(QStringLiteral("Lang/LangENx32.lng"))));
}

TEST_F(InstallLibTest, FailuresAreLoggedOnceAndLeaveNoScratchCopy)
{
    TLiveLog log;
    const QString truncated = mDir.File(QStringLiteral("truncated.lib"));
    // Keeps the beginning and loses the end, where a 7z archive has its list of contents.
    ASSERT_TRUE(WriteAll(truncated, ReadAll(mLangArchive).left(QFileInfo(mLangArchive).size() / 2)));
    const QString flipped = mDir.File(QStringLiteral("flipped.lib"));
    QByteArray bytes = ReadAll(mLangArchive);
    // Inverts bytes 32, 39, 46 and so on up to the middle. The length and the first 32 bytes stay
    // as they were, which makes this a different failure from the truncated archive.
    for (qsizetype i = 32; i < bytes.size() / 2; i += 7) bytes[i] = static_cast<char>(~bytes[i]);
    ASSERT_TRUE(WriteAll(flipped, bytes));
    const QString empty = mDir.File(QStringLiteral("empty.lib"));
    ASSERT_TRUE(WriteAll(empty, QByteArray()));
    // A regular file, so no folder can be created below it. The last case uses that to make the
    // destination fail.
    const QString blocker = mDir.File(QStringLiteral("a file"));
    ASSERT_TRUE(WriteAll(blocker, "x"));
    QByteArray wrongKey = mKey;
    // Flips a single bit of the first byte. The non-const access detaches the copy, so mKey keeps
    // its value for the other cases.
    wrongKey[0] = static_cast<char>(wrongKey[0] ^ 1);

    struct TCase {
        const char* Name;
        QString Archive;
        QString Destination;
        QByteArray Key;
        QString Password;
        QString Program;       // empty: the real 7-Zip program
        QString DetailAfter;   // what follows "archive => destination" in the entry
        int32_t Error;         // -1: no system code; kAnyCode: some system code
    };
    // Negative, so the exact comparison for codes from 0 up skips it, yet different from -1, so
    // the entry must still contain a system code.
    constexpr int32_t kAnyCode = -2;
    const QString out = mDir.File(QStringLiteral("out"));
    const QString missing7z = mDir.File(QStringLiteral("Zip/7zz"));
    // Accepts any number above zero, such as 2 or 255, but not 0, which would mean that 7-Zip
    // reported success.
    const QString numbered = QStringLiteral(" Error=[1-9][0-9]*");
    // The place of the code depends on the step that fails. A missing archive gives a system code
    // and nothing after the destination; a missing 7-Zip gives its not-found code inside the
    // detail and no system code; a destination that cannot be created gives neither.
    const TCase cases[] = {
        {"missing archive", mDir.File(QStringLiteral("none.lib")), out, mKey, mPassword, QString(), QString(),
         syserr::kFileNotFound},
        {"wrong password", mLangArchive, out, mKey, QStringLiteral("%Store9?Lid"), QString(), numbered, -1},
        {"no password", mLangArchive, out, mKey, QString(), QString(), numbered, -1},
        {"wrong key", mLangArchive, out, wrongKey, mPassword, QString(), numbered, -1},
        {"truncated archive", truncated, out, mKey, mPassword, QString(), numbered, -1},
        {"damaged archive", flipped, out, mKey, mPassword, QString(), numbered, -1},
        {"missing 7-Zip", mLangArchive, out, mKey, mPassword, missing7z,
         QStringLiteral(" Error=") + QString::number(syserr::kFileNotFound), -1},
        {"empty archive", empty, out, mKey, mPassword, QString(), QStringLiteral(" .+"), kAnyCode},
        {"destination not created", mLangArchive, blocker + QStringLiteral("/below"), mKey, mPassword, QString(),
         QString(), -1},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        // Set in every round, so that the missing program of one case does not carry over to the
        // next.
        SetSevenZipProgram(t.Program);
        // Entries pile up in the log over the loop, so each round measures the growth: exactly one
        // more entry, neither none nor two.
        const int before = log.With(QStringLiteral("InstallLib failed!")).size();
        EXPECT_EQ(Install(t.Archive, t.Destination, t.Key, t.Password), 1);
        const QStringList entries = log.With(QStringLiteral("InstallLib failed!"));
        ASSERT_EQ(entries.size(), before + 1);
        const QString& entry = entries.last();
        EXPECT_TRUE(entry.startsWith(QStringLiteral("[Error]")));
        EXPECT_TRUE(entry.contains(QStringLiteral("File:\"LibSpec\"")));
        EXPECT_TRUE(entry.contains(QStringLiteral("Fct:\"InstallLib\"")));
        // Only the paths are escaped; DetailAfter is itself a regular expression. The closing
        // bracket and line end leave no room for extra text, so an empty DetailAfter means the
        // detail stops right after the destination.
        const QRegularExpression detail(QStringLiteral("Dump: \\[") +
                                        QRegularExpression::escape(t.Archive + QStringLiteral(" => ") + t.Destination) +
                                        t.DetailAfter + QStringLiteral("\\]\r\n"));
        EXPECT_TRUE(detail.match(entry).hasMatch()) << entry.toStdString();
        EXPECT_EQ(entry.contains(QStringLiteral("GetLastError()=")), t.Error != -1) << entry.toStdString();
        if (t.Error >= 0) {
            // The code is written in upper-case hexadecimal: 10 would read 0xA.
            EXPECT_TRUE(entry.contains(QStringLiteral("GetLastError()=0x") + QString::number(t.Error, 16).toUpper()));
        }
        EXPECT_EQ(ScratchCopies(t.Archive), QStringList());
    }
}

// It runs in the destination and extracts there with "-o.": its -o switch reads a '*' in a
// folder as the archive's name. The copy and the names come after "--" and "-spd".
TEST_F(InstallLibTest, SevenZipGetsTheUnscrambledCopyAndThePasswordOnlyOnItsInput)
{
    // The script notes its working folder, then shifts all but the last two arguments away, 7 of
    // 9, so that "$1" is the scratch copy. It must copy that file while it runs, because
    // InstallLib has deleted it by the time the test looks.
    TFakeSevenZip fake("pwd -P > \"$out/folder\"\n"
                       "shift $(($# - 2)); cp \"$1\" \"$out/copy\"");
    SetSevenZipProgram(fake.Program());
    const QString destination = mDir.File(QStringLiteral("codecs*?"));
    const QString files = QStringLiteral("Extra_x32/Win7/a*.so");
    // The extra switches carry stray spaces on purpose: they must arrive as the two arguments -bd
    // and -y, with no empty ones between.
    ASSERT_EQ(InstallLib(mLangArchive, destination, mKey, mPassword, files, QLatin1String(unpack::kCommandFlat),
                         QStringLiteral(" -bd  -y ")),
              0);
    const QList<QByteArray> arguments = fake.ArgumentList();
    // Seven arguments up to "--", then the scratch copy and the file pattern. The indexes below
    // rely on this count, hence the fatal check.
    ASSERT_EQ(arguments.size(), 9) << fake.Arguments().constData();
    EXPECT_EQ(arguments.mid(0, 7), (QList<QByteArray>{"e", "-o.", "-aoa", "-spd", "-bd", "-y", "--"}));
    const QString scratch = QString::fromUtf8(arguments[7]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(GetAppTempDir()) +
                                   QStringLiteral("/Lang_x32\\.lib_[0-9]{1,5}\\.tmp$"))
                    .match(scratch)
                    .hasMatch())
        << arguments[7].constData();
    EXPECT_EQ(arguments[8], files.toUtf8());
    // "pwd -P" resolves symbolic links and ends with a newline, so the expected path is made
    // canonical and gets one too.
    EXPECT_EQ(ReadAll(fake.File(QStringLiteral("folder"))), QFile::encodeName(QFileInfo(destination).canonicalFilePath()) + '\n');
    // Other processes can read a command line, so the password may appear only on the program's
    // input, ended by a newline.
    EXPECT_FALSE(fake.Arguments().contains(mPassword.toUtf8()));
    EXPECT_EQ(fake.Input(), mPassword.toUtf8() + '\n');
    EXPECT_TRUE(ReadAll(fake.File(QStringLiteral("copy"))).startsWith(QByteArray("7z\xBC\xAF\x27\x1C", 6)));
    EXPECT_FALSE(QFileInfo::exists(scratch));
    EXPECT_TRUE(QFileInfo(destination).isDir());
}
