/*
 * Runs early start-up steps and checks what they return, which folders they leave, which message
 * boxes they raise and what they log. The folder steps return 0 on success and a non-zero value on
 * failure. Some of the state is process-wide (CommandLine, StartupStepCounter, the current log),
 * so a test sets what it depends on before the call. Where records are checked, the log is freed
 * first and then read back from its folder.
 */
#include "startup/InitExe.h"

#include "foundation/LibGenFormat.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "platform/SysError.h"
#include "support/LogReader.h"
#include "support/MsgDlgFake.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

void Touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Uses lstat, so a link is reported as itself and not as its target. Only the nine permission bits
// are kept. A path that cannot be read gives -1, which equals no real mode.
int Mode(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

} // namespace

TEST(InitExe, CommandLineUninstallFlag)
{
    // The flag is found as a case-sensitive substring, not as a whole word: "xUninstall=yesx" sets
    // it, while "uninstall=yes" does not.
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"Uninstall=yes", 1},
        {"uninstall=yes", 0},
        {"UNINSTALL=YES", 0},
        {"xUninstall=yesx", 1},
        {"--foo Uninstall=yes --bar", 1},
        {"Uninstall=no", 0},
    };
    for (const auto& [text, flag] : cases) {
        // 9 is neither expected result, so the parser has to write the flag even when the text
        // lacks it: for "" the value must go from 9 to 0, not stay as it was.
        CommandLine.Uninstall = 9;
        ParseCommandLine(QString::fromLatin1(text));
        EXPECT_EQ(CommandLine.Uninstall, flag) << text;
    }
}

// The box that stops a start whose data folder cannot be made (a read-only disk, say): the path
// between single blanks, then the system's reason, without the number behind it.
TEST(InitExe, DataFolderMessageInThreeLanguages)
{
    const QString folder = QStringLiteral("/home/ann/.local/share/Murelto/Sorvane/ZQM-KRTA");
    const QString f = QStringLiteral(" /home/ann/.local/share/Murelto/Sorvane/ZQM-KRTA ");
    // 0x07 and 0x09 both expect the English text; only 0x0C and 0x15 have wording of their own.
    const struct { int32_t language; QString head; } cases[] = {
        {0x0C, QStringLiteral("Le dossier") + f + QStringLiteral("n'a pas pu être créé.\r\nPour résoudre le problème, "
                                                                  "vous pouvez essayer de le créer manuellement.\r\n\r\n")},
        {0x15, QStringLiteral("Folder") + f + QStringLiteral("nie mógl byc stworzony.\r\nAby rozwiazac problem, mozesz "
                                                              "spróbowac go stworzyc recznie.\r\n\r\n")},
        {0x07, QStringLiteral("The folder") + f + QStringLiteral("cannot be created. To solve the problem, you can try to "
                                                                  "create it manually.\r\n\r\n")},
        {0x09, QStringLiteral("The folder") + f + QStringLiteral("cannot be created. To solve the problem, you can try to "
                                                                  "create it manually.\r\n\r\n")},
    };
    for (const int32_t error : {syserr::kAccessDenied, syserr::kWriteProtect}) {
        for (const auto& c : cases) {
            const QString message = DataFolderMessage(c.language, folder, error);
            // The reason is looked up in the same language as the head, so both parts of the
            // message must follow the language argument.
            EXPECT_EQ(message, c.head + GetSystemErrorText(error, c.language)) << c.language;
            EXPECT_FALSE(message.contains(QStringLiteral("  "))) << message.toStdString();
            // Neither the folder nor the fixed wording contains a digit, so a match here could
            // only come from the error part.
            EXPECT_FALSE(message.contains(QString::number(error))) << message.toStdString();
        }
    }
}

TEST(InitExe, ProgramFoldersArePrivateAndLinksOrForeignFoldersAreRefused)
{
    TTestDir dir;
    // None of the three levels exists yet, so the parents have to be made too. Only the mode of
    // the last one, c, is checked.
    const QString made = dir.File(QStringLiteral("a/b/c"));
    EXPECT_EQ(CreateOwnFolder(made), 0);
    EXPECT_EQ(Mode(made), 0700);
    EXPECT_EQ(CreateOwnFolder(made), 0); // exists already: fine

    ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("elsewhere"))));
    // The link leads to a real folder, so a refusal is due to the link itself and not to a missing
    // target.
    ASSERT_TRUE(QFile::link(dir.File(QStringLiteral("elsewhere")), dir.File(QStringLiteral("link"))));
    EXPECT_NE(CreateOwnFolder(dir.File(QStringLiteral("link"))), 0);

    Touch(dir.File(QStringLiteral("file")));
    EXPECT_NE(CreateOwnFolder(dir.File(QStringLiteral("file"))), 0);
    // A regular file stands where a parent folder is needed, so nothing can be created below it.
    EXPECT_NE(CreateOwnFolder(dir.File(QStringLiteral("file/below"))), 0);
    // Giving a folder to another user needs root, so other users skip this part. Root could write
    // to the folder whatever its mode, so the refusal has to come from looking at the owner.
    if (geteuid() == 0) {
        // A folder owned by someone else is not ours to use.
        const QString foreign = dir.File(QStringLiteral("foreign"));
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_EQ(CreateOwnFolder(foreign), 5);
    }
}

TEST(InitExe, DataFolderThatCannotBeMadeStopsWithItsMessage)
{
    TTestDir dir;
    Touch(dir.File(QStringLiteral("blocker")));
    // Has to exist before the step runs, as it records the boxes in Calls; the same object also
    // covers the successful call further down.
    TFakeMsgDlg box;
    // Deep enough that a path cut short would name a folder that exists.
    const QString data = dir.File(QStringLiteral("blocker/a/b/data"));
    EXPECT_EQ(PrepareWorkingDirectoryStep1For(data), 1);
    ASSERT_EQ(box.Calls.size(), 1u);
    EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Error);
    EXPECT_TRUE(box.Calls[0].Text.contains(QStringLiteral(" ") + data + QStringLiteral(" "))) << box.Calls[0].Text.toStdString();
    // The test sets no language, so the wording of any of the three is accepted.
    EXPECT_TRUE(box.Calls[0].Text.contains(QStringLiteral(" cannot be created.")) ||
                box.Calls[0].Text.contains(QStringLiteral(" n'a pas pu")) ||
                box.Calls[0].Text.contains(QStringLiteral(" nie mógl")));
    // The log is process-wide, so this also relies on earlier tests in the same process having
    // freed theirs.
    EXPECT_EQ(GetLogs(), nullptr); // nothing logged before the log exists
    EXPECT_EQ(PrepareWorkingDirectoryStep1For(dir.File(QStringLiteral("data"))), 0);
    // Still one: the second call succeeded and must not have raised a box.
    EXPECT_EQ(box.Calls.size(), 1u);
}

TEST(InitExe, TemporaryFolderIsEmptiedAndCacheFoldersMade)
{
    TTestDir dir;
    const QString temp = dir.File(QStringLiteral("Temp"));
    const QString cache = dir.File(QStringLiteral("Cache"));
    // A folder with a file in it, so emptying Temp has to work recursively; removing plain files
    // or empty folders would not be enough.
    ASSERT_TRUE(QDir().mkpath(temp + QStringLiteral("/old")));
    Touch(temp + QStringLiteral("/old/x"));
    EXPECT_EQ(PrepareWorkingDirectoryStep2For(temp, cache), 0);
    EXPECT_TRUE(QFileInfo(temp).isDir());
    EXPECT_FALSE(QFile::exists(temp + QStringLiteral("/old")));
    // The empty entry checks the cache folder itself, which did not exist before the call either.
    for (const char* sub : {"", "/WPD", "/THUMB", "/ZIP"})
        EXPECT_TRUE(QFileInfo(cache + QLatin1String(sub)).isDir()) << sub;
}

TEST(InitExe, StepFailuresAreLogged)
{
    TTestDir dir;
    // Set before the failing steps, since their records go to the current log. The logs folder
    // lies beside Temp and C2, out of reach of the blocked paths.
    SetLogs(std::make_shared<TLogs>(2, dir.File(QStringLiteral("logs"))));
    // A file named Temp: start-up ends without a message.
    Touch(dir.File(QStringLiteral("Temp")));
    EXPECT_EQ(PrepareWorkingDirectoryStep2For(dir.File(QStringLiteral("Temp")), dir.File(QStringLiteral("Cache"))), 1);
    // THUMB blocked: ZIP is not attempted, and the step goes on.
    ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("C2"))));
    Touch(dir.File(QStringLiteral("C2/THUMB")));
    // The result is 1 although WPD was made: folders created before the failure are kept, not
    // rolled back.
    EXPECT_EQ(CreateAllCacheDirectoriesFor(dir.File(QStringLiteral("C2"))), 1);
    EXPECT_TRUE(QFileInfo(dir.File(QStringLiteral("C2/WPD"))).isDir());
    EXPECT_FALSE(QFile::exists(dir.File(QStringLiteral("C2/ZIP"))));
    FreeLogs();

    const TLogContent log = ReadLogFolder(dir.File(QStringLiteral("logs")));
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    const QString all = log.Records.join(QString());
    // The time part, error code and system text may vary, but the level, the function, the Ln
    // number and the dumped path may not. The path is escaped because characters such as a dot
    // have a meaning in a pattern. A change to the Ln value in the log call has to be repeated
    // here.
    const QRegularExpression temp(QStringLiteral(
        "\\[Error\\][^\r\n]*  File:\"InitExe\"  Ln:184  Fct:\"PrepareWorkingDirectoryStep2\"\r\n"
        "Desc: Cannot create temp folder\r\nGetLastError\\(\\)=0x[0-9A-F]+: [^\r\n]*\r\nDump: \\[") +
        QRegularExpression::escape(dir.File(QStringLiteral("Temp"))) + QStringLiteral("\\]"));
    EXPECT_TRUE(temp.match(all).hasMatch()) << all.toStdString();
    const QRegularExpression cache(QStringLiteral(
        "\\[Warning\\][^\r\n]*  File:\"InitExe\"  Ln:223  Fct:\"CreateAllCacheDirectories\"\r\n"
        "Desc: Cannot create cache folder\r\nGetLastError\\(\\)=0x[0-9A-F]+: [^\r\n]*\r\nDump: \\[") +
        QRegularExpression::escape(dir.File(QStringLiteral("C2/THUMB"))) + QStringLiteral("\\]"));
    EXPECT_TRUE(cache.match(all).hasMatch()) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Ln:232")));
}

TEST(InitExe, LogOpensWithTheFolderReport)
{
    // The counter's value shows up in the record, so starting from 0 is what makes "End Step 0"
    // the expected text.
    StartupStepCounter = 0;
    PrepareLogsStep1();
    // This log goes to the program's own data folder and not to a test folder, so that is where it
    // is read from.
    const QString folder = GetAppDataDir();
    FreeLogs();
    const TLogContent log = ReadLogFolder(folder);
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    bool found = false;
    // A record must first match the [Init] start and the fixed head; only then is its Registry
    // entry compared. The closing bracket in that comparison means the registry root must be the
    // last thing in the dump. If several records match the head, the last one decides.
    for (const QString& r : log.Records)
        if (r.startsWith(QStringLiteral("[Init]")) &&
            r.contains(QStringLiteral("File:\"InitExe\"  Ln:279  Fct:\"PrepareLogsStep1\"\r\nDesc: End Step 0\r\n"
                                      "Dump: [MainDirectories:\r\nInstallDir=")))
            found = r.contains(QStringLiteral("\r\nRegistry=") + GetRegKeyRoot() + QLatin1Char(']'));
    EXPECT_TRUE(found);
}
