/*
 * Exercises TRegistry, which keeps keys as folders and a key's values in a `.values` text file,
 * against a real file system. The tests write through one object, then check either through
 * another object on the same root, so the answer has to come from disk, or by looking at raw
 * bytes, modes and folder contents with helpers that bypass the store. Failed opens and deletes
 * return false and leave a code in LastError, while refused integer reads and refused writes throw
 * ERegistryException. Two tests install a hook that is not tied to one TRegistry object, so they
 * must clear it again before ordinary writes follow. The test with several processes starts this
 * same binary again, with the disabled RegistryChild test as the child's body and an environment
 * variable carrying its job.
 */
#include "platform/Registry.h"

#include "platform/SysError.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// GoogleTest builds a new fixture object for every TEST_F, so `mDir` and the paths derived from it
// are set up afresh and no test may count on keys written by an earlier one.
class RegistryTest : public ::testing::Test {
protected:
    // Only a path: the fixture does not create this folder. The tests rely on TRegistry making it
    // when a key is opened with the create flag.
    QString Root() const { return mDir.File(QStringLiteral("root")); }
    // Takes a folder path on disk, with forward slashes, not a key path with backslashes. "Crash"
    // gives `<root>/Crash/.values`, and no argument gives the root key's own `<root>/.values`.
    QString ValuesFile(const QString& relativeFolder = QString()) const
    {
        return Root() + (relativeFolder.isEmpty() ? QString() : QLatin1Char('/') + relativeFolder) +
               QStringLiteral("/.values");
    }
    // A file that cannot be opened and an empty file both give an empty array, so a comparison
    // with expected empty content does not prove that the file exists.
    static QByteArray ReadAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Overwrites the file in place, past the store's own write path, to plant damaged content. The
    // ASSERT needs a void function and leaves only this helper when it fails; the calling test
    // runs on with the failure recorded.
    static void WriteRaw(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Masks with 07777 rather than 0777, so a set-id or sticky bit would also make a comparison
    // with 0700 fail. A failed stat gives -1, which equals no mode. Links are followed, so the
    // mode is that of the target.
    static int Mode(const QString& path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    TTestDir mDir;
};

TEST_F(RegistryTest, EveryTypeSurvivesARoundTripThroughTheFile)
{
    // Half of a surrogate pair has no valid UTF-8 form, so a plain conversion to UTF-8 would
    // replace it. It comes back intact only if the file format has its own way to write such a
    // unit.
    const QString lone = QString(QChar(char16_t(0xD800))) + QStringLiteral("x");
    // The length is given because the data begins with a zero byte; taken as a C string it would
    // be empty.
    const QByteArray bytes("\x00\x01\xFE\xFFz", 5);
    {
        // The writing object lives only in this block. The reads below go through a new one, so
        // they cannot be answered from anything the writer still held in memory.
        TRegistry reg(Root());
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Types"), true));
        reg.WriteInteger(QStringLiteral("Min"), INT32_MIN);
        reg.WriteInteger(QStringLiteral("Max"), INT32_MAX);
        reg.WriteInteger(QStringLiteral("MinusOne"), -1);
        reg.WriteString(QStringLiteral("Empty"), QString());
        reg.WriteString(QStringLiteral("Text"), QStringLiteral("Grüße \U0001F600 a\tb\r\nc\\d"));
        reg.WriteString(QStringLiteral("Lone"), lone);
        reg.WriteExpandString(QStringLiteral("Expand"), QStringLiteral("%HOME%/x"));
        reg.WriteBinary(QStringLiteral("Bytes"), bytes);
        reg.WriteBinary(QStringLiteral("NoBytes"), QByteArray());
    }
    TRegistry reg(Root());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Types"), false));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Min")), INT32_MIN);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("Max")), INT32_MAX);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("MinusOne")), -1);
    // Qt compares a null and an empty QString as equal, so this proves empty text, not that null
    // stays null.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Empty")), QString());
    EXPECT_EQ(reg.ReadString(QStringLiteral("Text")), QStringLiteral("Grüße \U0001F600 a\tb\r\nc\\d"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Lone")), lone);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Expand")), QStringLiteral("%HOME%/x")); // never expanded
    EXPECT_EQ(reg.ReadBinary(QStringLiteral("Bytes")), bytes);
    EXPECT_EQ(reg.ReadBinary(QStringLiteral("NoBytes")), QByteArray());

    // The last row covers a name that was not written: GetDataType answers rdUnknown for it and
    // does not throw.
    const struct { const char* name; TRegDataType type; } types[] = {
        {"Min", rdInteger}, {"Empty", rdString}, {"Expand", rdExpandString}, {"Bytes", rdBinary}, {"Missing", rdUnknown},
    };
    for (const auto& t : types) EXPECT_EQ(reg.GetDataType(QString::fromLatin1(t.name)), t.type) << t.name;
    // A value with zero bytes still counts as present, which keeps it apart from a missing one.
    EXPECT_TRUE(reg.ValueExists(QStringLiteral("NoBytes")));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("Missing")));
}

TEST_F(RegistryTest, TheFileFormatIsPlainEscapedLines)
{
    TRegistry reg(Root());
    // With no key open yet, the empty path means the root key, which is why the file is looked for
    // directly in the root folder.
    ASSERT_TRUE(reg.OpenKey(QString(), true));
    reg.WriteInteger(QStringLiteral("Port"), 8080);
    reg.WriteString(QStringLiteral("a\tb"), QStringLiteral("x\\y\nz"));
    reg.WriteBinary(QStringLiteral("B"), QByteArray("\x01\xAB", 2));
    reg.WriteInteger(QStringLiteral("Port"), -5); // an overwrite keeps the value's place
    // Compares every byte, so this pins the format on disk: a header line, then type, name and
    // value separated by tabs. Tabs, newlines and backslashes inside a field are escaped, so a raw
    // tab can only separate fields and a raw newline can only end a line. Bytes become two
    // lowercase hex digits each, 01 AB giving `01ab`. Port stays first although it was written
    // again last.
    EXPECT_EQ(ReadAll(ValuesFile()), QByteArray("SorvaneKey\t1\n"
                                                "dword\tPort\t-5\n"
                                                "sz\ta\\tb\tx\\\\y\\nz\n"
                                                "binary\tB\t01ab\n"));
}

TEST_F(RegistryTest, AValueOfTheWrongTypeIsNeverReadAsAnother)
{
    TRegistry reg(Root());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("K"), true));
    reg.WriteString(QStringLiteral("Port"), QStringLiteral("8080"));
    reg.WriteInteger(QStringLiteral("Int"), 1);
    reg.WriteBinary(QStringLiteral("Bin"), QByteArray("1"));
    reg.WriteExpandString(QStringLiteral("Exp"), QStringLiteral("2"));

    EXPECT_THROW(reg.ReadInteger(QStringLiteral("Port")), ERegistryException); // text that looks like a number
    EXPECT_THROW(reg.ReadInteger(QStringLiteral("Bin")), ERegistryException);
    EXPECT_THROW(reg.ReadInteger(QStringLiteral("Exp")), ERegistryException);
    EXPECT_THROW(reg.ReadInteger(QStringLiteral("Missing")), ERegistryException);
    EXPECT_THROW(reg.ReadString(QStringLiteral("Int")), ERegistryException);
    EXPECT_THROW(reg.ReadString(QStringLiteral("Bin")), ERegistryException);
    EXPECT_THROW(reg.ReadBinary(QStringLiteral("Port")), ERegistryException);
    EXPECT_THROW(reg.ReadBinary(QStringLiteral("Missing")), ERegistryException);
    // ReadString accepts both text types, and a missing name gives empty text. Only a value of
    // another type makes it throw, unlike ReadInteger and ReadBinary, which also throw for a
    // missing name.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Exp")), QStringLiteral("2"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Missing")), QString());
    // The throw itself is already required above; this block is for the message, which must name
    // the value and read the same through Message() and what().
    try {
        reg.ReadInteger(QStringLiteral("Port"));
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid data type for 'Port'"));
        EXPECT_STREQ(e.what(), "Invalid data type for 'Port'");
    }

    // With no key open, text reads give empty text and integer reads fail.
    reg.CloseKey();
    EXPECT_EQ(reg.ReadString(QStringLiteral("Exp")), QString());
    EXPECT_THROW(reg.ReadInteger(QStringLiteral("Int")), ERegistryException);
    EXPECT_THROW(reg.WriteInteger(QStringLiteral("Int"), 2), ERegistryException);
}

TEST_F(RegistryTest, AnyTextCanBeAValueName)
{
    // Names chosen to clash with the file's own syntax: separators, escapes, the header word, the
    // file's name and the empty name. "two\nlines" holds a real newline, while "\\n" is a
    // backslash and an n; if backslashes were not doubled on writing, the second would be read
    // back as a newline. A name's index doubles as its value, so a mix-up of two names shows as a
    // wrong number.
    const QStringList names = {
        QStringLiteral("C:\\Photos\\a.jpg"), QStringLiteral("/home/user/b.png"), QStringLiteral("a=b"),
        QStringLiteral("two\nlines"),        QStringLiteral("tab\there"),        QStringLiteral("\\"),
        QStringLiteral("/"),                 QString(),                          QStringLiteral("\\n"),
        QStringLiteral("cr\r"),              QStringLiteral("%41"),              QStringLiteral("\x01\x7f"),
        QStringLiteral(".values"),           QStringLiteral("SorvaneKey"),       QStringLiteral("é\U0001F600"),
    };
    {
        TRegistry reg(Root());
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Crash\\Files"), true));
        for (int i = 0; i < names.size(); ++i) reg.WriteInteger(names[i], i);
    }
    TRegistry reg(Root());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Crash\\Files"), false));
    // The list is compared unsorted: names must come back in the order in which they were first
    // written.
    EXPECT_EQ(reg.GetValueNames(), names);
    for (int i = 0; i < names.size(); ++i) EXPECT_EQ(reg.ReadInteger(names[i]), i) << names[i].toStdString();
    // Index 3 is the name with the newline in it. The second delete must report that nothing was
    // there, and the count drops by exactly one, from 15 to 14, so no neighbour went with it.
    EXPECT_TRUE(reg.DeleteValue(names[3]));
    EXPECT_FALSE(reg.DeleteValue(names[3]));
    EXPECT_EQ(reg.LastError(), syserr::kFileNotFound);
    EXPECT_FALSE(reg.ValueExists(names[3]));
    EXPECT_EQ(reg.GetValueNames().size(), names.size() - 1);
}

TEST_F(RegistryTest, KeyPathsUseBackslashesAndAnyNameStaysInsideTheRoot)
{
    TRegistry reg(Root());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("ScanFile\\Video"), true));
    reg.WriteInteger(QStringLiteral("SPL"), 1000);
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("ScanFile\\Video"));
    EXPECT_TRUE(QFileInfo(Root() + QStringLiteral("/ScanFile/Video/.values")).isFile());

    // Relative to the open key, or from the root with a leading backslash.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Deeper"), true));
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("ScanFile\\Video\\Deeper"));
    // Without the leading backslash the name is looked up below the open key, so "Video" here
    // means `ScanFile\Video\Deeper\Video`, which does not exist.
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\ScanFile\\Video")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("Video")));
    // A single trailing backslash is tolerated and adds no empty name. GetKeyNames then lists
    // direct children only: Video, but not Deeper below it.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\ScanFile\\"), false));
    EXPECT_EQ(reg.GetKeyNames(), QStringList{QStringLiteral("Video")});

    // Names that mean something to the file system or to an escaping scheme. Used raw as folder
    // names, ".." would leave the root, "." would be the root itself and "a/b" would become two
    // levels.
    const QStringList odd = {QStringLiteral(".."), QStringLiteral("."), QStringLiteral("a/b"),
                             QStringLiteral("100%"), QStringLiteral("x\ny"), QStringLiteral(".hidden")};
    reg.CloseKey();
    // Each successful open moves the current key, so without the leading backslash the names would
    // nest inside one another instead of becoming children of the root.
    for (const QString& name : odd) ASSERT_TRUE(reg.OpenKey(QLatin1Char('\\') + name, true)) << name.toStdString();
    ASSERT_TRUE(reg.OpenKey(QString(), false)); // the empty path: the open key itself
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral(".hidden"));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
    // GetKeyNames returns sorted, decoded names, unlike GetValueNames, which keeps the order of
    // writing. The expected list therefore has to be sorted too.
    QStringList expected = odd;
    expected << QStringLiteral("ScanFile");
    expected.sort();
    EXPECT_EQ(reg.GetKeyNames(), expected);
    // A slash passed through to the file system would have left a folder `a` here. The next check
    // looks beside the root, where nothing from a ".." name may turn up.
    EXPECT_FALSE(QFileInfo::exists(Root() + QStringLiteral("/a")));
    EXPECT_FALSE(QFileInfo::exists(mDir.File(QStringLiteral("%2E."))));

    ASSERT_TRUE(reg.OpenKey(QStringLiteral("ScanFile"), false));
    // The doubled backslash makes an empty name between a and b. It is refused as invalid even
    // with the create flag.
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("a\\\\b"), true));
    EXPECT_EQ(reg.LastError(), syserr::kInvalidName);
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("ScanFile")); // the key open before stays open
    EXPECT_FALSE(reg.OpenKey(QStringLiteral("Missing"), false));
    EXPECT_EQ(reg.LastError(), syserr::kFileNotFound);
}

TEST_F(RegistryTest, KeysGivenByTheirNamesTakeEachNameWhole)
{
    TRegistry reg(Root());
    const QStringList names = {QStringLiteral("Profiles"), QStringLiteral("a\\b")};
    // The second name contains a backslash but stays one key. The path form would split it, which
    // is why `\Profiles\a` must not exist afterwards.
    ASSERT_TRUE(reg.OpenKeyByNames(names, true));
    reg.WriteInteger(QStringLiteral("v"), 1);
    EXPECT_TRUE(reg.KeyExistsByNames(names));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Profiles\\a")));
    // The names count from the root, not from the open key: `Profiles\a\b` is open at this moment,
    // and there is no Profiles below it.
    ASSERT_TRUE(reg.OpenKeyByNames({QStringLiteral("Profiles")}, false));
    EXPECT_EQ(reg.GetKeyNames(), QStringList{QStringLiteral("a\\b")});

    // An empty name is refused as in a path, and the key open before stays open.
    EXPECT_FALSE(reg.OpenKeyByNames({QStringLiteral("Profiles"), QString()}, true));
    EXPECT_EQ(reg.LastError(), syserr::kInvalidName);
    EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Profiles"));
    EXPECT_FALSE(reg.KeyExistsByNames({QStringLiteral("Profiles"), QStringLiteral("a")}));

    // Deleting takes the same whole names as opening. A second delete finds nothing and says so
    // through LastError.
    EXPECT_TRUE(reg.DeleteKeyByNames(names));
    EXPECT_FALSE(reg.KeyExistsByNames(names));
    EXPECT_FALSE(reg.DeleteKeyByNames(names));
    EXPECT_EQ(reg.LastError(), syserr::kFileNotFound);
}

TEST_F(RegistryTest, FoldersAndFilesAreTheUsersOnly)
{
    // The store's root lies two levels below Root(), so the first mode check is on a folder above
    // the store that had to be made on the way, not just on the key's own folder.
    TRegistry reg(Root() + QStringLiteral("/a/b"));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Sub"), true));
    reg.WriteString(QStringLiteral("v"), QStringLiteral("x"));
    EXPECT_EQ(Mode(Root()), 0700);
    EXPECT_EQ(Mode(Root() + QStringLiteral("/a/b/Sub")), 0700);
    EXPECT_EQ(Mode(Root() + QStringLiteral("/a/b/Sub/.values")), 0600);
}

TEST_F(RegistryTest, TheStoreMayLieBelowALinkedFolder)
{
    // Like a ~/.config that links to another disk: the folders above the store are links.
    ASSERT_TRUE(QDir(mDir.Path()).mkdir(QStringLiteral("real")));
    // QFile::link takes the target first: `config` becomes a link that points to `real`.
    ASSERT_TRUE(QFile::link(mDir.File(QStringLiteral("real")), mDir.File(QStringLiteral("config"))));
    const QString root = mDir.File(QStringLiteral("config/maker/product"));
    {
        TRegistry reg(root);
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Tips"), true)) << reg.LastError();
        reg.WriteInteger(QStringLiteral("TipMoveCell"), 15);
    }
    TRegistry reg(root);
    // A lone backslash names the root key, which has to be found through the link as well.
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\")));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Tips"), true));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("TipMoveCell")), 15);
    // Looks along the real path, which proves that the link was followed and not replaced by a
    // folder of its own.
    EXPECT_TRUE(QFileInfo(mDir.File(QStringLiteral("real/maker/product/Tips/.values"))).isFile());

    // Something that is no folder still stops the way.
    WriteRaw(mDir.File(QStringLiteral("file")), QByteArray("x"));
    // The root's parent is a regular file, so no folder can be made below it. The open must fail
    // with an error code even though creation is allowed.
    TRegistry blocked(mDir.File(QStringLiteral("file/key")));
    EXPECT_FALSE(blocked.OpenKey(QStringLiteral("\\"), true));
    EXPECT_NE(blocked.LastError(), 0);
}

// Hook for SetBeforeReplaceHook. Returning false ends a write after its temporary file exists but
// before that file takes the place of the old one, and the writing call then throws.
bool AbandonWrite(const QString&) { return false; }

TEST_F(RegistryTest, AWriteCutOffBeforeTheRenameLeavesTheOldValue)
{
    TRegistry reg(Root());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Crash"), true));
    reg.WriteInteger(QStringLiteral("ScanRunning"), 1);
    const QByteArray before = ReadAll(ValuesFile(QStringLiteral("Crash")));

    // The hook stays in force for later writes until it is cleared. EXPECT_THROW does not leave
    // the test on failure, so the reset below is reached either way.
    regstore::SetBeforeReplaceHook(AbandonWrite);
    EXPECT_THROW(reg.WriteInteger(QStringLiteral("ScanRunning"), 0), ERegistryException);
    EXPECT_THROW(reg.WriteInteger(QStringLiteral("CrashModeUntil"), 5), ERegistryException);
    regstore::SetBeforeReplaceHook(nullptr);

    QStringList leftovers =
        QDir(Root() + QStringLiteral("/Crash")).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    leftovers.removeAll(QStringLiteral(".lock")); // the key's lock file stays
    // Two writes were cut off, yet only one temporary file may remain beside `.values`, so
    // abandoned writes from one process do not pile up here.
    EXPECT_EQ(leftovers.size(), 2) << leftovers.join(QLatin1Char(' ')).toStdString(); // the file and a temporary one
    EXPECT_EQ(ReadAll(ValuesFile(QStringLiteral("Crash"))), before);

    // A stray temporary file of another process, even a garbled one, is ignored too.
    WriteRaw(ValuesFile(QStringLiteral("Crash")) + QStringLiteral(".99999.tmp"), QByteArray("garbage"));
    TRegistry other(Root());
    ASSERT_TRUE(other.OpenKey(QStringLiteral("Crash"), false));
    EXPECT_EQ(other.ReadInteger(QStringLiteral("ScanRunning")), 1);
    EXPECT_EQ(other.GetValueNames(), QStringList{QStringLiteral("ScanRunning")});
    // Keys are folders, so neither the lock file nor the stray temporary files may be listed as
    // subkeys.
    EXPECT_TRUE(other.GetKeyNames().isEmpty());
    other.WriteInteger(QStringLiteral("ScanRunning"), 0);
    // `reg` opened the key before `other` wrote to it and must still see the new value: an open
    // object may not answer from an old copy.
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("ScanRunning")), 0);
}

TEST_F(RegistryTest, DeletingAKeyTakesItsWholeTree)
{
    TRegistry reg(Root());
    for (const char* key : {"Crash\\Files", "Crash\\Other", "Tips"}) {
        ASSERT_TRUE(reg.OpenKey(QLatin1Char('\\') + QLatin1String(key), true));
        reg.WriteInteger(QStringLiteral("v"), 1);
    }
    // With the last key closed, the paths below without a leading backslash count from the root.
    reg.CloseKey();
    ASSERT_TRUE(reg.DeleteKey(QStringLiteral("Crash")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("Crash\\Files")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("Crash")));
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("Tips")));
    EXPECT_FALSE(reg.DeleteKey(QStringLiteral("Crash")));
    EXPECT_EQ(reg.LastError(), syserr::kFileNotFound);

    // A key deleted under an open object: reads and writes fail, nothing is re-created.
    TRegistry open(Root());
    ASSERT_TRUE(open.OpenKey(QStringLiteral("Tips"), false));
    // An empty path names the open key, and with none open that is the root, so the whole store
    // goes, root folder included.
    ASSERT_TRUE(reg.DeleteKey(QString())); // the root key: everything
    EXPECT_FALSE(reg.KeyExists(QString()));
    EXPECT_FALSE(QFileInfo::exists(Root()));
    EXPECT_THROW(open.ReadInteger(QStringLiteral("v")), ERegistryException);
    // A key that vanished while open has its own code, kKeyDeleted, distinct from the
    // kFileNotFound given for a key that was not there at the time of the call.
    EXPECT_EQ(open.LastError(), kKeyDeleted);
    EXPECT_THROW(open.WriteInteger(QStringLiteral("v"), 2), ERegistryException);
    EXPECT_FALSE(QFileInfo::exists(Root()));
    // Hidden entries are listed too, so a lock or temporary file left beside the root would also
    // fail this.
    EXPECT_TRUE(QDir(mDir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(RegistryTest, ADamagedKeyFileIsAnErrorAndStaysUntouched)
{
    // Each row breaks one rule of the file format. "cut off" lacks the final newline, which would
    // otherwise let a shortened number such as 1 for 15 pass as whole. "too large" is one above
    // INT32_MAX, 2147483647. In "not UTF-8", C3 opens a two-byte sequence but 28 cannot continue
    // it. The last row gives its length because it starts with a zero byte.
    const struct { const char* what; QByteArray content; } cases[] = {
        {"empty file", QByteArray()},
        {"no header", QByteArray("dword\tA\t1\n")},
        {"other version", QByteArray("SorvaneKey\t2\n")},
        {"cut off", QByteArray("SorvaneKey\t1\ndword\tA\t1")},
        {"unknown type", QByteArray("SorvaneKey\t1\nqword\tA\t1\n")},
        {"two fields", QByteArray("SorvaneKey\t1\ndword\tA\n")},
        {"four fields", QByteArray("SorvaneKey\t1\nsz\tA\tb\tc\n")},
        {"not a number", QByteArray("SorvaneKey\t1\ndword\tA\t12x\n")},
        {"too large", QByteArray("SorvaneKey\t1\ndword\tA\t2147483648\n")},
        {"plus sign", QByteArray("SorvaneKey\t1\ndword\tA\t+1\n")},
        {"odd hex", QByteArray("SorvaneKey\t1\nbinary\tA\tabc\n")},
        {"bad hex", QByteArray("SorvaneKey\t1\nbinary\tA\tzz\n")},
        {"bad escape", QByteArray("SorvaneKey\t1\nsz\tA\\q\tb\n")},
        {"short escape", QByteArray("SorvaneKey\t1\nsz\tA\tb\\u12\n")},
        {"raw carriage return", QByteArray("SorvaneKey\t1\r\nsz\tA\tb\r\n")},
        {"name twice", QByteArray("SorvaneKey\t1\ndword\tA\t1\ndword\tA\t2\n")},
        {"not UTF-8", QByteArray("SorvaneKey\t1\nsz\tA\t\xC3\x28\n")},
        {"blank line", QByteArray("SorvaneKey\t1\n\n")},
        {"binary noise", QByteArray("\x00\xFF\x10\x80 garbage", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRegistry reg(Root());
        // This object opens the key while it is still sound, so the checks below cover both an
        // object that was already open and a fresh one that meets the damage on opening.
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\K"), true));
        reg.WriteInteger(QStringLiteral("Before"), 1);
        WriteRaw(ValuesFile(QStringLiteral("K")), c.content);

        TRegistry fresh(Root());
        EXPECT_FALSE(fresh.OpenKey(QStringLiteral("K"), false));
        EXPECT_EQ(fresh.LastError(), kRegistryCorrupt);
        // The create flag must not turn damage into an empty key. The key still counts as
        // existing, since only its values are unreadable.
        EXPECT_FALSE(fresh.OpenKey(QStringLiteral("K"), true));
        EXPECT_TRUE(fresh.KeyExists(QStringLiteral("K")));
        EXPECT_THROW(reg.ReadInteger(QStringLiteral("Before")), ERegistryException);
        // On damage, text reads, type queries and name lists quietly give empty results, while
        // integer reads and writes throw. Code that has to notice the damage cannot rely on
        // ReadString.
        EXPECT_EQ(reg.ReadString(QStringLiteral("Before")), QString());
        EXPECT_EQ(reg.GetDataType(QStringLiteral("Before")), rdUnknown);
        EXPECT_TRUE(reg.GetValueNames().isEmpty());
        EXPECT_THROW(reg.WriteInteger(QStringLiteral("After"), 2), ERegistryException);
        // The refused write must leave the damaged bytes as they were, so that they can still be
        // rescued.
        EXPECT_EQ(ReadAll(ValuesFile(QStringLiteral("K"))), c.content);
        // Deleting works without readable values. It also clears the way for the next row, whose
        // open with the create flag would otherwise meet this row's damaged file.
        EXPECT_TRUE(reg.DeleteKey(QStringLiteral("\\K")));
    }
}

TEST_F(RegistryTest, WritersOnSeveralThreadsLoseNoValue)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    TRegistry shared(Root());
    // Creates the key before the threads start, because they open it without the create flag.
    ASSERT_TRUE(shared.OpenKey(QStringLiteral("Files"), true));
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            TRegistry own(Root());
            // A thread that cannot open the key just stops; its missing values then show up in the
            // count below.
            if (!own.OpenKey(QStringLiteral("Files"), false)) return;
            for (int i = 0; i < kEach; ++i) {
                // Half through objects of their own, half through the one shared object.
                TRegistry& reg = i % 2 ? own : shared;
                reg.WriteInteger(QStringLiteral("/f/%1/%2").arg(t).arg(i), i);
            }
        });
    for (std::thread& t : threads) t.join();
    // Names differ by thread and index, so 4 threads with 25 writes each must give 100 values.
    // Fewer means that one writer replaced the file from a state read before another's write.
    EXPECT_EQ(shared.GetValueNames().size(), kThreads * kEach);
    EXPECT_EQ(shared.ReadInteger(QStringLiteral("/f/3/24")), 24);
}


// Child side of the test below: writes its own values into one key, then exits.
TEST(RegistryChild, DISABLED_Writer)
{
    // The root comes first and may hold a '|' itself: the last two fields are the name's prefix
    // and the count.
    QStringList job = qEnvironmentVariable("SV_REGISTRY_CHILD").split(QLatin1Char('|'));
    // Without the variable the list is too short, and the test stops here before it opens any
    // store.
    ASSERT_GE(job.size(), 3);
    // The order matters, as each takeLast shortens the list. From `/t/a|b|p0-|150` come the count
    // 150, then the prefix `p0-`, and joining the rest restores the root `/t/a|b`.
    const int count = job.takeLast().toInt();
    const QString prefix = job.takeLast();
    TRegistry reg(job.join(QLatin1Char('|')));
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Shared"), true));
    for (int i = 0; i < count; ++i) reg.WriteInteger(prefix + QString::number(i), i);
}

TEST_F(RegistryTest, TwoProcessesWritingIntoOneKeyLoseNothing)
{
    constexpr int kProcesses = 3;
    constexpr int kEach = 150;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int p = 0; p < kProcesses; ++p) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The arg call applies to the literal alone, before the root is put in front, so a percent
        // sign in the root path is not taken for a placeholder.
        env.insert(QStringLiteral("SV_REGISTRY_CHILD"), Root() + QStringLiteral("|p%1-|").arg(p) + QString::number(kEach));
        child->setProcessEnvironment(env);
        // Runs this same test binary. Both flags are needed: one lets the DISABLED_ test run at
        // all, the other keeps every other test out of the child.
        child->start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=RegistryChild.*")});
        children.push_back(std::move(child));
    }
    // Waiting starts only after all the children have been started, so that their writes can
    // overlap. Each wait is limited to two minutes, and a failed check in a child arrives here as
    // a nonzero exit code.
    for (auto& child : children) {
        ASSERT_TRUE(child->waitForFinished(120000));
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString();
    }
    TRegistry reg(Root());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Shared"), false));
    // The prefixes p0-, p1- and p2- keep the names apart, so 3 times 150 writes must leave 450
    // values.
    EXPECT_EQ(reg.GetValueNames().size(), kProcesses * kEach);
}

TEST_F(RegistryTest, ABatchRewritesTheKeyOnceAndWritesAllOrNothing)
{
    // Static, so the hook's lambda can use it without a capture. It keeps its value if the test is
    // repeated in one process, hence the reset to zero below.
    static std::atomic<int> replaced{0};
    TRegistry reg(Root());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("K"), true));
    reg.WriteInteger(QStringLiteral("Kept"), 7);
    reg.WriteInteger(QStringLiteral("A"), 0);

    replaced = 0;
    // Counts the replacements and returns true so that the write goes ahead. The setup writes
    // above are not counted, since the hook is installed after them.
    regstore::SetBeforeReplaceHook([](const QString&) { return ++replaced > 0; });
    reg.WriteValues({TRegValue::Int(QStringLiteral("A"), 1), TRegValue::String(QStringLiteral("B"), QStringLiteral("b")),
                     TRegValue::Int(QStringLiteral("C"), -3)});
    regstore::SetBeforeReplaceHook(nullptr);
    EXPECT_EQ(replaced.load(), 1);
    // A batch follows the order rules of single writes: A keeps its place with a new value, and
    // the new names are added at the end in batch order.
    EXPECT_EQ(reg.GetValueNames(), (QStringList{QStringLiteral("Kept"), QStringLiteral("A"), QStringLiteral("B"),
                                                QStringLiteral("C")}));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("A")), 1);
    EXPECT_EQ(reg.ReadString(QStringLiteral("B")), QStringLiteral("b"));

    // The same cut-off for a batch: neither the change to A nor the new value D may be visible
    // afterwards.
    regstore::SetBeforeReplaceHook(AbandonWrite);
    EXPECT_THROW(reg.WriteValues({TRegValue::Int(QStringLiteral("A"), 2), TRegValue::Int(QStringLiteral("D"), 4)}),
                 ERegistryException);
    regstore::SetBeforeReplaceHook(nullptr);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("A")), 1);
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("D")));
}

TEST_F(RegistryTest, ADamagedKeyIsResetWithItsFileKeptBesideIt)
{
    TRegistry reg(Root());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\K"), true));
    reg.WriteInteger(QStringLiteral("Before"), 1);
    const QByteArray damaged("SorvaneKey\t1\ndword\tA\t12x\n");
    WriteRaw(ValuesFile(QStringLiteral("K")), damaged);

    QString copy;
    // A key that does not exist is not created by a reset; the call just returns false.
    EXPECT_FALSE(reg.ResetDamagedKey(QStringLiteral("\\Other"), &copy)); // missing
    EXPECT_TRUE(reg.ResetDamagedKey(QStringLiteral("\\K"), &copy));
    EXPECT_EQ(copy, ValuesFile(QStringLiteral("K")) + QStringLiteral(".damaged"));
    EXPECT_EQ(ReadAll(copy), damaged);
    EXPECT_FALSE(reg.ResetDamagedKey(QStringLiteral("\\K"))); // readable now: left alone

    // The key can be opened without the create flag, so the reset left the key in place and took
    // only its values away.
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\K"), false));
    EXPECT_TRUE(reg.GetValueNames().isEmpty());
    reg.WriteInteger(QStringLiteral("After"), 2);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("After")), 2);
    // Writing to the key after the reset must not touch the copy that was set aside.
    EXPECT_EQ(ReadAll(copy), damaged);
}

} // namespace
