/*
 * Checks how an external 7-Zip program is run: what it receives as arguments and input, where its
 * output goes, and how its end is reported. A shell script stands in for the program and records
 * what it was given, and a test can add commands of its own to it. A result pairs the kind of end
 * with a code, which is the program's exit code if it ran and a system error code if it did not
 * start or was stopped for time. The last test covers the choice of the program, which is kept
 * between calls.
 */
#include "foundation/LibGenSevenZip.h"

#include "FakeSevenZip.h"
#include "foundation/LibSpec.h"
#include "platform/SysError.h"
#include "support/Patience.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Sets just these three fields; folder, output and time-out keep their defaults unless a test
// changes them.
TSevenZipRun Call(const QString& program, const QStringList& arguments, const QString& password = QString())
{
    TSevenZipRun run;
    run.Program = program;
    run.Arguments = arguments;
    run.Password = password;
    return run;
}

// A process that is gone or only waits to be reaped has ended.
bool Ended(const QByteArray& pid)
{
    const QByteArray stat = ReadAll(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/stat"));
    // No stat file under /proc means that the process no longer exists.
    if (stat == "<unreadable>" || stat.isEmpty()) return true;
    // The program's name stands in brackets and may itself contain blanks or brackets, so the
    // search starts at the last one. The state letter follows after a blank: "12 (sleep) Z 1"
    // gives Z, a process waiting to be reaped.
    return stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

TEST(RunSevenZip, PasswordGoesOnStandardInputInAFreshSessionWithoutTerminal)
{
    TFakeSevenZip fake;
    const QString password = QStringLiteral("%Store9?Lid%");
    const TSevenZipResult done =
        RunSevenZip(Call(fake.Program(), {QStringLiteral("x"), QStringLiteral("/a b/c.tmp"), QStringLiteral("-aoa")},
                        password));
    ASSERT_TRUE(done.Ok()) << done.Code;
    // The fake writes one argument per line, so the path with a blank must have arrived as a
    // single argument.
    EXPECT_EQ(fake.Arguments(), "x\n/a b/c.tmp\n-aoa\n");
    EXPECT_FALSE(fake.Arguments().contains(password.toUtf8()));
    // The password is sent as a line, with a line end added.
    EXPECT_EQ(fake.Input(), password.toUtf8() + '\n');
    const QList<QByteArray> process = fake.Process().split(' ');
    ASSERT_EQ(process.size(), 3) << fake.Process().constData();
    // A session leader has its own process id as session id. Such a fresh session starts without a
    // controlling terminal, so there is none at which the program could ask for the password.
    EXPECT_EQ(process[1], process[0]) << "not a session leader";
    EXPECT_EQ(process[2], "0") << "has a controlling terminal";
}

TEST(RunSevenZip, WithoutPasswordTheInputIsAtItsEnd)
{
    TFakeSevenZip fake;
    ASSERT_TRUE(RunSevenZip(Call(fake.Program(), {})).Ok());
    // A program that asks for a password all the same reads the end of input at once instead of
    // waiting for one.
    EXPECT_EQ(fake.Input(), QByteArray());
    EXPECT_EQ(fake.Arguments(), "\n");
}

TEST(RunSevenZip, ResultsOfExitsAndRefusals)
{
    TFakeSevenZip exits3("exit 3");
    // The script sends the signal to its own shell, so the run ends by a signal and not by an exit
    // code.
    TFakeSevenZip killed("kill -TERM $$");
    TTestDir dir;
    // Written as an ordinary file without the right to execute it, for the refusal below.
    ASSERT_TRUE(WriteAll(dir.File(QStringLiteral("plain")), "#!/bin/sh\n"));
    struct TCase {
        const char* Name;
        TSevenZipRun Setup;
        TSevenZipEnd End;
        int32_t Code;
    };
    // A death by signal is reported as 128 plus the signal number, as shells do, so 143 for
    // SIGTERM. The password rows use the program that exits with 3: getting NotStarted shows that
    // the refusal comes before it runs. A line break would end the password early, since it is
    // passed as a line. The letter p takes one byte, so the last row is exactly one byte over the
    // limit.
    const TCase cases[] = {
        {"exit code passes through", Call(exits3.Program(), {}), TSevenZipEnd::Exited, 3},
        {"signal", Call(killed.Program(), {}), TSevenZipEnd::Exited, 128 + SIGTERM},
        {"missing program", Call(dir.File(QStringLiteral("none")), {}), TSevenZipEnd::NotStarted,
         syserr::kFileNotFound},
        {"not executable", Call(dir.File(QStringLiteral("plain")), {}), TSevenZipEnd::NotStarted,
         syserr::kAccessDenied},
        {"no program", Call(QString(), {}), TSevenZipEnd::NotStarted, syserr::kFileNotFound},
        {"line break in password", Call(exits3.Program(), {}, QStringLiteral("a\nb")), TSevenZipEnd::NotStarted,
         syserr::kInvalidParameter},
        {"NUL in password", Call(exits3.Program(), {}, QStringLiteral("a") + QChar(0)), TSevenZipEnd::NotStarted,
         syserr::kInvalidParameter},
        {"password too long", Call(exits3.Program(), {}, QString(sevenzip::kMaxPasswordBytes + 1, QLatin1Char('p'))),
         TSevenZipEnd::NotStarted, syserr::kInvalidParameter},
    };
    for (const TCase& t : cases) {
        const TSevenZipResult done = RunSevenZip(t.Setup);
        EXPECT_EQ(done.End, t.End) << t.Name;
        EXPECT_EQ(done.Code, t.Code) << t.Name;
        // A program that ran but exited with a code other than 0 is not Ok either.
        EXPECT_FALSE(done.Ok()) << t.Name;
    }
}

TEST(RunSevenZip, OutputFileTakesBothStreams)
{
    TFakeSevenZip fake("echo to-out; echo to-err >&2");
    TSevenZipRun run = Call(fake.Program(), {});
    run.OutputFile = fake.File(QStringLiteral("said.txt"));
    ASSERT_TRUE(RunSevenZip(run).Ok());
    EXPECT_EQ(ReadAll(run.OutputFile), "to-out\nto-err\n");
    // Under the common umask of 022 a newly created file would be readable by others, so this
    // expects narrower rights.
    EXPECT_EQ(QFile::permissions(run.OutputFile) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

// An extraction goes into the working directory: the program's -o switch would read a '*' in
// the folder as the archive's name.
TEST(RunSevenZip, RunsInItsFolderWithTheOutputFileWhereTheCallerNamedIt)
{
    TFakeSevenZip fake("pwd -P");
    TTestDir dir;
    TSevenZipRun run = Call(fake.Program(), {});
    // The star, the question mark and the blank must reach the system as they are, with no pattern
    // matching.
    run.Folder = dir.File(QStringLiteral("x*y what?"));
    ASSERT_TRUE(QDir().mkpath(run.Folder));
    run.OutputFile = fake.File(QStringLiteral("said.txt"));
    ASSERT_TRUE(RunSevenZip(run).Ok());
    // pwd -P prints the path with symbolic links resolved, so the expected path is resolved as
    // well; the temporary folder may lie behind a link.
    EXPECT_EQ(ReadAll(run.OutputFile), QFile::encodeName(QFileInfo(run.Folder).canonicalFilePath()) + '\n');
    run.Folder = dir.File(QStringLiteral("none"));
    // A missing folder is reported just like a missing program, with the same end and code.
    const TSevenZipResult missing = RunSevenZip(run);
    EXPECT_EQ(missing.End, TSevenZipEnd::NotStarted);
    EXPECT_EQ(missing.Code, syserr::kFileNotFound);
}

// The program goes on only once the first line was received: the lines come while it runs,
// not after its end.
TEST(RunSevenZip, OutputComesAsTheProgramWritesIt)
{
    // The script waits for a file that the output callback creates. If output were held back until
    // the end, neither side could go on. The 100000 bytes that follow exceed the usual 64 KiB of a
    // Linux pipe, so they must be drained while the program writes.
    TFakeSevenZip fake("echo first; echo to-err >&2; while [ ! -e \"$out/go\" ]; do sleep 0.01; done; "
                       "head -c 100000 /dev/zero | tr '\\0' x; echo; echo last");
    TSevenZipRun run = Call(fake.Program(), {});
    // Turns a mutual wait into a failed test instead of one that hangs.
    run.TimeoutMs = kHangMs;
    QByteArray said;
    int calls = 0;
    // Chunks may break anywhere, even inside a line, so they are collected and the search runs
    // over the whole text so far. Once the first line is in, later chunks merely write the empty
    // file again.
    run.Output = [&](QByteArrayView chunk) {
        ++calls;
        said += chunk;
        if (said.contains("first\n")) WriteAll(fake.File(QStringLiteral("go")), "");
    };
    const TSevenZipResult done = RunSevenZip(run);
    EXPECT_TRUE(done.Ok()) << int(done.End) << " " << done.Code;
    EXPECT_EQ(said, "first\nto-err\n" + QByteArray(100000, 'x') + "\nlast\n");
    // The first line has to arrive before the script goes on, so the rest cannot be in the same
    // chunk.
    EXPECT_GE(calls, 2);
}

TEST(RunSevenZip, TimeOutKillsTheWholeProcessGroup)
{
    // The script leaves a child of its own behind, which must not outlive the time-out.
    TFakeSevenZip fake("sleep 60 & echo $! > \"$out/child\"; wait");
    TSevenZipRun run = Call(fake.Program(), {});
    // Far shorter than the 60 seconds of the child, so neither the script nor its child can end by
    // itself first.
    run.TimeoutMs = 300;
    const TSevenZipResult done = RunSevenZip(run);
    EXPECT_EQ(done.End, TSevenZipEnd::TimedOut);
    EXPECT_EQ(done.Code, syserr::kTimeout);
    const QByteArray child = ReadAll(fake.File(QStringLiteral("child"))).trimmed();
    // With an empty id, Ended would read /proc/stat, which describes the whole system and not a
    // process.
    ASSERT_FALSE(child.isEmpty());
    // The kill is sent; the orphan's end is not ours to wait for, only to see.
    for (int i = 0; i < kHangMs / 10 && !Ended(child); ++i) QThread::msleep(10);
    EXPECT_TRUE(Ended(child));
}

TEST(SevenZipProgram, ChosenProgramOrTheProgramFolders)
{
    // Relies on no program having been chosen earlier in this process.
    EXPECT_EQ(GetSevenZipProgram(), Get7zPath());
    SetSevenZipProgram(QStringLiteral("/x/7zz"));
    EXPECT_EQ(GetSevenZipProgram(), QStringLiteral("/x/7zz"));
    // An empty choice brings back the search in the program folders, and it leaves the shared
    // setting as the test found it.
    SetSevenZipProgram(QString());
    EXPECT_EQ(GetSevenZipProgram(), Get7zPath());
}
