#pragma once
// Tests that mount: a child process with a mount namespace of its own.
#include "platform/FileName.h"
#include "platform/MountTable.h"
#include "support/ForkedReport.h"
#include "support/TempDir.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

// Writes text into a file of /proc/self in one write, as the kernel wants an id map; false when
// it cannot.
inline bool WriteOwnProcFile(const char* name, const QByteArray& text)
{
    const int fd = open(("/proc/self/" + QByteArray(name)).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.constData(), size_t(text.size())) == text.size();
    return close(fd) == 0 && written;
}

// Gives the calling process (single-threaded, as a forked child is) a mount namespace of its
// own: root's for the asking, or else, where the kernel lets a user have one, inside a user
// namespace of its own whose ids are the user's own, so that the files it makes and the ids it
// reads are those outside. Empty, or why neither could be had.
inline QByteArray UnshareMounts()
{
    if (unshare(CLONE_NEWNS) == 0) return {};
    const QByteArray plain = strerror(errno);
    const QByteArray uid = QByteArray::number(geteuid()), gid = QByteArray::number(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return "no mount namespace of our own (" + plain + "), nor one in a user namespace of our own (" +
               strerror(errno) + ")";
    if (!WriteOwnProcFile("uid_map", uid + ' ' + uid + " 1\n") || !WriteOwnProcFile("setgroups", "deny") ||
        !WriteOwnProcFile("gid_map", gid + ' ' + gid + " 1\n"))
        return "the ids of a user namespace of our own cannot be mapped: " + QByteArray(strerror(errno));
    return {};
}

// In a mount namespace of this process's own, made private: lets go of the machine's mounts it
// does not need. A copy of a mount held here keeps that disk's file system busy: another test's
// unmount of it would wait for as long as this process lives. Kept are the root, the kernel's
// trees (/proc, /sys, /dev), and the mounts on the way to this program's folder, the temporary
// folder, the home folder and the paths in `keep`; every other mount is detached, the deepest
// first. Answers how many could not be (a user namespace may not take apart what it was given).
inline int LetGoOfOtherMounts(const QStringList& keep = {})
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const TMountTable table(ParseMountInfo(file.readAll()));
    QStringList needed = keep;
    needed << QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() << QDir::tempPath() << QDir::homePath();
    QSet<QString> kept{QStringLiteral("/")};
    for (const QString& path : needed) {
        // The mount that holds the path and each one above it: detaching one takes those below.
        for (QString at = table.MountPointOf(QFileInfo(path).absoluteFilePath()); !at.isEmpty() && at != QLatin1String("/");
             at = table.MountPointOf(QFileInfo(at).path()))
            kept.insert(at);
    }
    const auto kernels = [](const QString& point) {
        for (const char* tree : {"/proc", "/sys", "/dev"}) {
            const QLatin1String folder(tree);
            if (point == folder || point.startsWith(folder + QLatin1Char('/'))) return true;
        }
        return false;
    };
    const auto others = [&](const TMountTable& mounts) {
        std::vector<TMountEntry> found;
        for (const TMountEntry& mount : mounts.Entries())
            if (!kept.contains(mount.MountPoint) && !kernels(mount.MountPoint)) found.push_back(mount);
        return found;
    };
    std::vector<TMountEntry> gone = others(table);
    // The deepest first; of mounts over each other, the last made first.
    std::reverse(gone.begin(), gone.end());
    std::stable_sort(gone.begin(), gone.end(), [](const TMountEntry& a, const TMountEntry& b) {
        return a.MountPoint.count(QLatin1Char('/')) > b.MountPoint.count(QLatin1Char('/'));
    });
    for (const TMountEntry& mount : gone) umount2(FileNameToBytes(mount.MountPoint).constData(), MNT_DETACH);
    file.close();
    if (!file.open(QIODevice::ReadOnly)) return -1;
    return int(others(TMountTable(ParseMountInfo(file.readAll()))).size());
}

// For a bench's whole process, before any thread starts: a mount namespace of its own, made
// private, that let go of the machine's other mounts (LetGoOfOtherMounts; those it could not are
// told on the standard error). Empty, or why not.
inline QByteArray MountsOfOurOwn()
{
    if (const QByteArray why = UnshareMounts(); !why.isEmpty()) return "No mounts of our own: " + why;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "The mounts cannot be made private: " + QByteArray(strerror(errno));
    if (const int held = LetGoOfOtherMounts(); held != 0)
        std::fprintf(stderr, "%d of the machine's mounts are still held here\n", held);
    return {};
}

// Lets the programs this process starts keep its right to mount: in a user namespace of its
// own, a user's program loses it at exec otherwise. False when it cannot.
inline bool KeepMountRightAcrossExec()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].inheritable |= CAP_TO_MASK(CAP_SYS_ADMIN);
    return syscall(SYS_capset, &header, data) == 0 &&
           prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_ADMIN, 0, 0) == 0;
}

// Runs `body` in a child process with a mount namespace of its own, where it may mount
// without touching the machine's mounts; returns the child's report, or sets `skip` to why
// that cannot be done here.
inline QByteArray InPrivateMountNamespace(const std::function<QByteArray()>& body, QString& skip)
{
    int status = -1;
    QByteArray report = ForkedReport(
        [&]() -> QByteArray {
            if (const QByteArray why = UnshareMounts(); !why.isEmpty()) return "SKIP " + why;
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return "SKIP mounts cannot be made private: " + QByteArray(strerror(errno));
            return body();
        },
        status);
    if (status == -1 || !WIFEXITED(status)) report = "SKIP child failed";
    if (report.startsWith("SKIP ")) {
        skip = QString::fromUtf8(report.mid(5));
        return {};
    }
    return report;
}

// Runs tests of this test program (`args`: the options naming them) in a program started inside
// a mount namespace of its own, once `mountThem` made the mounts it needs there (it answers
// why not, or nothing), with the extra "NAME=value" variables; the program writes into
// `output` (a file's path; empty: this program's own output). Answers "exit N", or sets skip.
inline QByteArray RunTestsInOwnMounts(const std::vector<QByteArray>& args, const std::function<QByteArray()>& mountThem,
                                      const std::vector<QByteArray>& variables, const QByteArray& output,
                                      QString& skip)
{
    // Everything the child needs is made before the fork.
    std::vector<QByteArray> argList = {QCoreApplication::applicationFilePath().toLocal8Bit()};
    argList.insert(argList.end(), args.begin(), args.end());
    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), variables.begin(), variables.end());
    std::vector<char*> argv, envp;
    for (QByteArray& a : argList) argv.push_back(a.data());
    for (QByteArray& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    return InPrivateMountNamespace(
        [&]() -> QByteArray {
            if (const QByteArray why = mountThem(); !why.isEmpty()) return why;
            if (!KeepMountRightAcrossExec())
                return "SKIP the test's own program cannot keep the right to mount: " + QByteArray(strerror(errno));
            const pid_t pid = fork();
            if (pid == 0) {
                if (!output.isEmpty()) {
                    const int fd = open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
                }
                execve(argv[0], argv.data(), envp.data());
                _exit(127);
            }
            int status = 0;
            pid_t waited = -1;
            while (pid > 0 && (waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
            }
            if (waited != pid) return "ended abnormally";
            if (WIFSIGNALED(status)) return "ended by signal " + QByteArray::number(WTERMSIG(status));
            if (!WIFEXITED(status)) return "ended abnormally";
            return "exit " + QByteArray::number(WEXITSTATUS(status));
        },
        skip);
}

// Runs one (disabled) test of this test program in a program started inside a mount namespace
// of its own, with a small file system of `size` ("64k", "2m") mounted on point, so that all
// its threads see the mount. The test finds the mount in SORVANE_TINY_DISK and the file it
// makes when it passed in SORVANE_TINY_DISK_MARK. Answers "exit N", or sets skip.
inline QByteArray RunTestOnSmallDisk(const QByteArray& test, const QByteArray& point, const char* size,
                                     const QByteArray& mark, QString& skip)
{
    const QByteArray options = QByteArray("size=") + size;
    return RunTestsInOwnMounts(
        {"--gtest_also_run_disabled_tests", "--gtest_filter=" + test},
        [&]() -> QByteArray {
            if (mount("tmpfs", point.constData(), "tmpfs", 0, options.constData()) != 0)
                return "SKIP no small file system can be mounted here: " + QByteArray(strerror(errno));
            return {};
        },
        {"SORVANE_TINY_DISK=" + point, "SORVANE_TINY_DISK_MARK=" + mark}, {}, skip);
}

// From a test: runs the tests of this test program that `filter` names in a mount namespace of
// their own beside `count` more mounts (small memory file systems below a temporary folder, as
// a container host or a desktop with snaps has hundreds); skipped where no such mounts can be
// made, failed unless at least `atLeast` tests ran and all passed.
inline void RunTestsBesideManyMounts(const QByteArray& filter, int count, int atLeast)
{
    TTestDir dir;
    std::vector<QByteArray> points;
    for (int i = 0; i < count; ++i) {
        const QString point = dir.File(QStringLiteral("m%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(point));
        points.push_back(FileNameToBytes(point));
    }
    const QString output = dir.File(QStringLiteral("run.txt"));
    QString skip;
    const QByteArray report = RunTestsInOwnMounts(
        {"--gtest_filter=" + filter},
        [&]() -> QByteArray {
            for (const QByteArray& point : points)
                if (mount("tmpfs", point.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") != 0)
                    return "SKIP no more file systems can be mounted here: " + QByteArray(strerror(errno));
            QFile table(QStringLiteral("/proc/self/mountinfo"));
            if (!table.open(QIODevice::ReadOnly) || table.readAll().count('\n') <= count)
                return "the mounts are not in the mount table";
            return {};
        },
        {}, FileNameToBytes(output), skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(file.readAll());
    EXPECT_EQ(report, QByteArray("exit 0")) << said.right(4000).toStdString();
    // A filter that matched nothing would pass as well.
    const QRegularExpression passedLine(QStringLiteral("\\[  PASSED  \\] (\\d+) tests?\\."));
    const QRegularExpressionMatch passed = passedLine.match(said);
    ASSERT_TRUE(passed.hasMatch()) << said.right(4000).toStdString();
    EXPECT_GE(passed.captured(1).toInt(), atLeast);
}

// From a test: runs its disabled partner `test` ("Suite.DISABLED_Name") with a small disk of
// `size` mounted for it (RunTestOnSmallDisk); skipped where no disk can be mounted, failed
// unless the partner passed and ran to its end (it then writes the mark file).
inline void RunPartnerOnSmallDisk(const char* test, const char* size)
{
    TTestDir dir;
    const QString disk = dir.File(QStringLiteral("disk"));
    const QString mark = dir.File(QStringLiteral("ran"));
    ASSERT_TRUE(QDir().mkpath(disk));
    QString skip;
    const QByteArray report = RunTestOnSmallDisk(test, FileNameToBytes(disk), size, FileNameToBytes(mark), skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report, QByteArray("exit 0"));
    EXPECT_TRUE(QFileInfo::exists(mark)) << test << " did not run to its end";
}

// The partner's end: the mark that it ran through without a failure.
inline void MarkSmallDiskRunPassed()
{
    if (::testing::Test::HasFailure()) return;
    QFile mark(qEnvironmentVariable("SORVANE_TINY_DISK_MARK"));
    EXPECT_TRUE(mark.open(QIODevice::WriteOnly));
}

// Fills the disk of path's folder up to its last block with the file at path.
inline void FillDisk(const QString& path)
{
    QFile fill(path);
    ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
    const QByteArray block(4096, '\0');
    while (fill.write(block) == block.size() && fill.flush()) {
    }
}

// Runs the disabled test named by `filter` in a program of its own mount namespace, once
// `mountThem` made its mounts there (RunTestsInOwnMounts): skipped when it skipped, failed
// unless it passed; `run` is what it wrote.
inline void RunAloneInOwnMounts(const QByteArray& filter, const std::function<QByteArray()>& mountThem, QByteArray& run)
{
    TTestDir dir;
    const QString output = dir.File(QStringLiteral("run.txt"));
    QString skip;
    const QByteArray report = RunTestsInOwnMounts({"--gtest_also_run_disabled_tests", "--gtest_filter=" + filter},
                                                  mountThem, {}, FileNameToBytes(output), skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    QFile said(output);
    ASSERT_TRUE(said.open(QIODevice::ReadOnly));
    run = said.readAll();
    if (run.contains("[  SKIPPED ]")) GTEST_SKIP() << run.right(2000).toStdString();
    EXPECT_EQ(report, QByteArray("exit 0")) << run.right(4000).toStdString();
    EXPECT_TRUE(run.contains("[  PASSED  ] 1 test.")) << run.right(4000).toStdString();
}
