// Kill tests of the move and copy jobs: the job runs in a child that is killed at its first
// system call, then in a new child at its second, and so on until it ends on its own. After
// every kill each name the user had still holds its bytes (a moved file's bytes may be under its
// new name instead), every file under a final name in the target is whole, and once the next
// start has run no private name is left in either folder.
#include "JobRig.h"

#include "support/ExfatDisk.h"
#include "support/KillAtSyscall.h"
#include "support/MountNamespace.h"
#include "support/Patience.h"
#include "support/SshfsFolder.h"
#include "support/WaitWithEvents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/mount.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

namespace {

// More calls than a job of three files makes; reaching it means the job never ended.
constexpr int kMostCalls = 20000;

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Three files of several read and write rounds each, their bytes told apart.
std::map<QString, QByteArray> SourceFiles()
{
    std::map<QString, QByteArray> files;
    const int sizes[] = {200000, 70000, 5};
    for (int i = 0; i < 3; ++i) {
        QByteArray bytes(sizes[i], '\0');
        for (int j = 0; j < bytes.size(); ++j) bytes[j] = char((j * 7 + i * 13) & 0xff);
        files[QStringLiteral("f%1.bin").arg(i)] = bytes;
    }
    return files;
}

// What is wrong after a kill and the next start (empty: nothing). A source that is gone must be
// whole at the target; no record is left, and no info file of the trash without its file.
QByteArray Broken(const std::map<QString, QByteArray>& files, const QString& source, const QString& target, bool move,
                  bool toTrash)
{
    QByteArray wrong;
    for (const auto& [name, bytes] : files) {
        const bool atSource = ReadBytes(source + QLatin1Char('/') + name) == bytes;
        const bool atTarget = ReadBytes(target + QLatin1Char('/') + name) == bytes;
        if (!atSource && !(move && atTarget)) wrong += name.toUtf8() + " lost; ";
    }
    for (const QString& name : QDir(source).entryList({QStringLiteral(".sorvane-*")}, QDir::Files | QDir::Hidden))
        wrong += name.toUtf8() + " left behind; ";
    // A private name the next start did not take away counts as a partial file.
    for (const QString& name : QDir(target).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        const auto it = files.find(name);
        if (it == files.end() || ReadBytes(target + QLatin1Char('/') + name) != it->second)
            wrong += name.toUtf8() + " partial; ";
    }
    if (!QDir(GetPrivateNamesDir()).entryList(QDir::Files | QDir::Hidden).isEmpty()) wrong += "a record left; ";
    const QString info = QFileInfo(target).path() + QStringLiteral("/info");
    for (const QString& name : toTrash ? QDir(info).entryList(QDir::Files | QDir::Hidden) : QStringList())
        if (!QFileInfo::exists(target + QLatin1Char('/') + name.chopped(int(sizeof ".trashinfo") - 1)))
            wrong += name.toUtf8() + " without its file; ";
    return wrong;
}

// Kills the job at each of its system calls in turn; the report of the first broken state, or
// "ended after N calls, M done" once the job ran to its end. A deletion goes to the trash, whose
// files folder is targetRoot, emptied before each run. Only the calls of `calls`, where given.
// makeTarget (optional) makes each run's target folder, given its name below targetRoot.
QByteArray KillAtEachCall(TJobRig& rig, TJobKind kind, const QString& sourceRoot, const QString& targetRoot,
                          const std::vector<long>& calls = {},
                          const std::function<bool(const QString& run)>& makeTarget = {})
{
    const std::map<QString, QByteArray> files = SourceFiles();
    const bool toTrash = kind == jkDeleteItems;
    for (int n = 1; n < kMostCalls; ++n) {
        const QString source = sourceRoot + QStringLiteral("/run%1").arg(n);
        const QString target = toTrash ? targetRoot : targetRoot + QStringLiteral("/run%1").arg(n);
        if (toTrash) {
            QDir(target).removeRecursively();
            QDir(QFileInfo(target).path() + QStringLiteral("/info")).removeRecursively();
        }
        QDir().mkpath(source);
        if (makeTarget && !makeTarget(QStringLiteral("run%1").arg(n))) return "target folder not made";
        TJobParams params;
        for (const auto& [name, bytes] : files) {
            QFile f(source + QLatin1Char('/') + name);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return "fixture not written";
            f.close();
            params.Items.push_back(rig.Item(source, name));
        }
        params.TargetFolder = target;
        params.ToRecycleBin = toTrash;
        const TKillRun run = RunKilledAtSyscall(
            [&] {
                TJobTh job;
                job.SetJob(kind, &params, true);
                int done = 0;
                for (const TScanItem* item : params.Items)
                    done += toTrash ? FaultOf(item) == 0 : StateOf(item) == (kind == jkMove ? fsMoved : fsPresent);
                return done;
            },
            calls, n);
        if (run.Outcome == TKillRun::Unavailable) return "SKIP the child cannot be traced here";
        RecoverPrivateFileNames(); // as the next start does
        // A file removed while the killed child still held it open keeps a hidden name on a FUSE
        // folder until the file system hears of the close, which comes after the child is gone.
        // The check below judges what stays.
        (void)WaitWithEvents(
            [&] {
                return QDir(target)
                    .entryList({QStringLiteral(".fuse_hidden*")}, QDir::Files | QDir::Hidden | QDir::System)
                    .isEmpty();
            },
            kHangMs);
        const QByteArray wrong = Broken(files, source, target, kind != jkCopy, toTrash);
        if (!wrong.isEmpty()) return "after a kill at call " + QByteArray::number(n) + ": " + wrong;
        // Room for the next run on a small disk.
        QDir(source).removeRecursively();
        if (!toTrash) QDir(target).removeRecursively();
        if (run.Outcome == TKillRun::Finished)
            return "ended after " + QByteArray::number(n - 1) + " calls, " + QByteArray::number(run.ExitCode) + " done";
    }
    return "never ended";
}

// done: how many files the run to the end handles; runs: the name of the calls killed in the test
// report.
void ExpectEnded(const QByteArray& report, int done = 3, const std::string& runs = "Runs")
{
    if (report.startsWith("SKIP ")) GTEST_SKIP() << report.mid(5).toStdString();
    ::testing::Test::RecordProperty(runs, report.toStdString());
    EXPECT_TRUE(report.startsWith("ended after ") && report.endsWith(", " + QByteArray::number(done) + " done"))
        << report.toStdString();
}

// The same for kill runs in a mount namespace of their own (body's report, or "SKIP why").
void ExpectEndedInOwnMounts(const std::function<QByteArray()>& body)
{
    QString skip;
    const QByteArray report = InPrivateMountNamespace(body, skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    ExpectEnded(report);
}

TEST(JobKills, ACopyKilledAtAnyCallLosesNothingAndLeavesNoPartialFile)
{
    TJobRig rig;
    const QString root = rig.Rig.Dir.File(QStringLiteral("copy"));
    ExpectEnded(KillAtEachCall(rig, jkCopy, root + QStringLiteral("/from"), root + QStringLiteral("/to")));
}

TEST(JobKills, AMoveToAnotherFileSystemKilledAtAnyCallLosesNothingAndLeavesNoPartialFile)
{
    TJobRig rig;
    const QString mount = rig.Rig.Dir.File(QStringLiteral("other"));
    QDir().mkpath(mount);
    ExpectEndedInOwnMounts([&]() -> QByteArray {
        if (::mount("tmpfs", FileNameToBytes(mount).constData(), "tmpfs", 0, "size=64m") != 0)
            return "SKIP cannot mount a tmpfs: " + QByteArray(strerror(errno));
        return KillAtEachCall(rig, jkMove, mount, rig.Rig.Dir.File(QStringLiteral("to")));
    });
}

// A move within one exFAT volume, which has neither rename flags nor links: the target's name
// is reserved with an empty file before the rename, and no kill leaves it behind.
TEST(JobKills, AMoveWithinAnExfatVolumeKilledAtAnyCallLosesNothingAndLeavesNoEmptyFile)
{
    TJobRig rig;
    const QString folder = rig.Rig.Dir.File(QStringLiteral("stick"));
    QDir().mkpath(folder);
    ExpectEndedInOwnMounts([&]() -> QByteArray {
        TExfatDisk disk(folder);
        if (!disk.Skip().isEmpty()) return "SKIP " + disk.Skip().toUtf8();
        const QString on = disk.Point();
        return KillAtEachCall(rig, jkMove, on + QStringLiteral("/from"), on + QStringLiteral("/to"));
    });
}

// Delete to the trash of an sshfs share, where the move into the trash is a link and an unlink:
// killed at each call that links, renames or removes a name.
TEST(JobKills, ATrashOnSshfsKilledAtAnyCallLosesNothing)
{
    TJobRig rig;
    QString skip;
    const QByteArray report = InSshfsFolder(
        rig.Rig.Dir.File(QStringLiteral("net")),
        [&](const TSshfsFolder& folder) -> QByteArray {
            const QString on = folder.Point();
            const QString trash = on + QStringLiteral("/.Trash-%1/files").arg(getuid());
            return KillAtEachCall(rig, jkDeleteItems, on + QStringLiteral("/from"), trash,
                                  {SYS_linkat, SYS_unlinkat, SYS_renameat, SYS_renameat2});
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    ExpectEnded(report);
}

// Copies and moves into an sshfs folder whose server runs as another user than the client, so
// that the folder and every file the job makes there show the server's user: killed at each
// call, nothing is lost and the next start leaves no private name nor an empty file.
void ExpectEndedIntoSshfsOfAnotherUid(TJobKind kind)
{
    TJobRig rig;
    QString skip;
    const QByteArray report = InSshfsFolder(
        rig.Rig.Dir.File(QStringLiteral("net")),
        [&](const TSshfsFolder& folder) -> QByteArray {
            return KillAtEachCall(rig, kind, rig.Rig.Dir.File(QStringLiteral("from")), folder.Point());
        },
        skip, TSftpUser::Other);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    ExpectEnded(report);
}

TEST(JobKills, ACopyIntoSshfsOfAnotherUidKilledAtAnyCallLosesNothing)
{
    ExpectEndedIntoSshfsOfAnotherUid(jkCopy);
}

TEST(JobKills, AMoveIntoSshfsOfAnotherUidKilledAtAnyCallLosesNothing)
{
    ExpectEndedIntoSshfsOfAnotherUid(jkMove);
}

// The same into a team's folder on the server (setgid or not), shared with a group the server's
// user is in: copies count as copied, moves keep every source, and nothing is left behind.
void ExpectEndedIntoAGroupSharedSshfsFolder(TJobKind kind)
{
    TJobRig rig;
    QString skip;
    const QByteArray reports = InSshfsFolder(
        rig.Rig.Dir.File(QStringLiteral("net")),
        [&](const TSshfsFolder& folder) -> QByteArray {
            QByteArray all;
            for (const mode_t mode : {02775, 0775}) {
                const QString root = QStringLiteral("/%1").arg(mode, 0, 8);
                const auto makeTarget = [&](const QString& run) {
                    const QByteArray served = FileNameToBytes(folder.Served() + root + QLatin1Char('/') + run);
                    return QDir().mkpath(folder.Served() + root) && mkdir(served.constData(), 0700) == 0 &&
                           chown(served.constData(), TSshfsFolder::kColleagueUid, TSshfsFolder::kTeamGid) == 0 &&
                           chmod(served.constData(), mode) == 0;
                };
                const QByteArray report = KillAtEachCall(rig, kind, rig.Rig.Dir.File(QStringLiteral("from")),
                                                         folder.Point() + root, {}, makeTarget);
                if (report.startsWith("SKIP ")) return report;
                all += QByteArray::number(mode, 8) + ' ' + report + '\n';
            }
            return all;
        },
        skip, TSftpUser::Other);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    if (reports.startsWith("SKIP ")) GTEST_SKIP() << reports.mid(5).toStdString();
    for (const QByteArray& line : reports.trimmed().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        ExpectEnded(line.mid(space + 1), kind == jkCopy ? 3 : 0, "Runs " + line.left(space).toStdString());
    }
}

TEST(JobKills, ACopyIntoAGroupSharedSshfsFolderKilledAtAnyCallLosesNothing)
{
    ExpectEndedIntoAGroupSharedSshfsFolder(jkCopy);
}

TEST(JobKills, AMoveIntoAGroupSharedSshfsFolderKilledAtAnyCallLosesNothing)
{
    ExpectEndedIntoAGroupSharedSshfsFolder(jkMove);
}

} // namespace
