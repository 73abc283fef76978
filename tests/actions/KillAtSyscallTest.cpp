#include "support/KillAtSyscall.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

// Makes the three files in turn, each in one open call, allocating nothing (a thread's first
// allocation may read the processor count through a file of its own).
int MakeThreeFiles(const std::vector<QByteArray>& paths)
{
    for (const QByteArray& path : paths) {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) return 1;
        ::close(fd);
    }
    return 7;
}

int FilesIn(const TTestDir& dir)
{
    int count = 0;
    for (int i = 0; i < 4; ++i) count += QFile::exists(dir.File(QString::number(i)));
    return count;
}

// A kill at the Nth open leaves the N-1 files made before it; with N past the last open the
// function runs to its end and its answer comes back. The same on a thread of the child.
TEST(KillAtSyscall, KillsAtTheNthCallOfTheChosenKind)
{
    for (const bool onThread : {false, true}) {
        for (int n = 1;; ++n) {
            TTestDir dir;
            std::vector<QByteArray> paths;
            for (int i = 0; i < 3; ++i) paths.push_back(QFile::encodeName(dir.File(QString::number(i))));
            const TKillRun run = RunKilledAtSyscall(
                [&] {
                    if (!onThread) return MakeThreeFiles(paths);
                    int answer = 0;
                    std::thread([&] { answer = MakeThreeFiles(paths); }).join();
                    return answer;
                },
                {SYS_open, SYS_openat}, n);
            if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the child cannot be traced here";
            if (run.Outcome == TKillRun::Finished) {
                EXPECT_EQ(n, 4) << onThread;
                EXPECT_EQ(run.ExitCode, 7) << onThread;
                EXPECT_EQ(FilesIn(dir), 3) << onThread;
                break;
            }
            EXPECT_EQ(run.Syscall, long(SYS_openat)) << onThread;
            EXPECT_EQ(run.Calls, n) << onThread;
            EXPECT_EQ(FilesIn(dir), n - 1) << onThread;
            ASSERT_LT(n, 4) << onThread;
        }
    }
}

// Among opens that may change a file, a read-only open before each file made does not count.
TEST(KillAtSyscall, ReadOnlyOpensAreNoChange)
{
    for (int n = 1;; ++n) {
        TTestDir dir;
        std::vector<QByteArray> paths;
        for (int i = 0; i < 3; ++i) paths.push_back(QFile::encodeName(dir.File(QString::number(i))));
        const QByteArray folder = QFile::encodeName(dir.Path());
        const TKillRun run = RunKilledAtSyscall(
            [&] {
                for (const QByteArray& path : paths) {
                    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    if (fd < 0) return 1;
                    ::close(fd);
                    if (MakeThreeFiles({path}) != 7) return 1;
                }
                return 7;
            },
            {kOpenToChange}, n);
        if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the child cannot be traced here";
        if (run.Outcome == TKillRun::Finished) {
            EXPECT_EQ(n, 4);
            EXPECT_EQ(run.ExitCode, 7);
            break;
        }
        EXPECT_EQ(run.Syscall, long(SYS_openat));
        EXPECT_EQ(FilesIn(dir), n - 1);
        ASSERT_LT(n, 4);
    }
}

} // namespace
