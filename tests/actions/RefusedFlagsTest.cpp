// File commands on a file system that refuses rename flags and unnamed files (NFS, CIFS), also
// in a folder another user may write to, and the private names a killed deletion, rename or
// copy leaves for the next start.
#include "JobRig.h"

#include "actions/GridJobs.h"
#include "actions/RenameItem.h"
#include "foundation/LibGenFsUtil.h"
#include "foundation/LibSpec.h"
#include "platform/PrivateNames.h"
#include "platform/SysError.h"
#include "scan/GroupPool.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanPageInfo.h"
#include "support/ForkedReport.h"
#include "support/KillAtSyscall.h"
#include "support/LogCapture.h"
#include "support/MountNamespace.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/RefusedFlags.h"
#include "support/RemoveTree.h"
#include "support/SshfsFolder.h"

#include <QDirIterator>

#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using namespace fixtures;

namespace {

// Every file below the folders with its bytes (links followed), "name=bytes; " in name order.
QByteArray Tree(const QStringList& folders)
{
    QStringList lines;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            lines << path.mid(folder.section(QLatin1Char('/'), 0, -2).size() + 1) + QLatin1Char('=') +
                         QString::fromLatin1(Read(path));
        }
    }
    lines.sort();
    return lines.join(QStringLiteral("; ")).toLatin1();
}

// Runs body in a child whose file system refuses rename flags; its answer, or skip set.
int InChildRefusingFlags(const std::function<int()>& body, QString& skip)
{
    int status = -1;
    const QByteArray answer = ForkedReport(
        [&] {
            const QByteArray why = RefuseRenameFlagsAndUnnamedFiles();
            return why.isEmpty() ? QByteArray::number(body()) : "SKIP " + why;
        },
        status);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    if (answer.startsWith("SKIP ")) skip = QString::fromLatin1(answer.mid(5));
    return answer.toInt();
}

struct TFlagsRig {
    TFlagsRig()
    {
        Master = Rig.File(QStringLiteral("m/a.txt:0"));
        Write(Rig.Path(QStringLiteral("m/a.txt")), "AAAA");
        RecordAsFound(Master);
        Item = Rig.File(QStringLiteral("d/a.txt:0"));
        Write(Rig.Path(QStringLiteral("d/a.txt")), "AAAA");
        RecordAsFound(Item);
        MakeTree(Rig.Root(), {QStringLiteral("d/b.txt:0"), QStringLiteral("t/")});
        Write(Rig.Path(QStringLiteral("d/b.txt")), "BBBB");
        auto group = std::make_unique<TGroupItems>(Rig.Rig.Pools[0], 0, nullptr, nullptr);
        group->AddItem(Master);
        group->AddItem(Item);
        Rig.Rig.Pools[0]->Groups.Append(std::move(group));
    }
    QByteArray Files() const { return Tree({Rig.Root(), Rig.Trash + QStringLiteral("/files")}); }

    TJobRig Rig;
    TScanItem* Master;
    TScanItem* Item;
};

int RunJob(TJobKind kind, TJobParams& params)
{
    TJobTh job;
    job.SetJob(kind, &params, true);
    return FaultOf(params.Items[0]);
}

// Each command in a child that meets EINVAL at every rename flag and has no unnamed files:
// only the file checked is acted on, every other name keeps its bytes, no private name stays.
TEST(RefusedRenameFlags, FileCommandsActOnlyOnTheCheckedFile)
{
    const QByteArray untouched = "tree/d/a.txt=AAAA; tree/d/b.txt=BBBB; tree/m/a.txt=AAAA";
    const struct {
        const char* Name;
        std::function<int(TFlagsRig&)> Run;
        int Code;
        QByteArray After;
    } cases[] = {
        {"delete for good",
         [](TFlagsRig& r) {
             TJobParams p;
             p.Items = {r.Item};
             return RunJob(jkDeleteItems, p);
         },
         0, "tree/d/b.txt=BBBB; tree/m/a.txt=AAAA"},
        {"delete for good, the file replaced since the search",
         [](TFlagsRig& r) {
             Write(r.Rig.Path(QStringLiteral("new")), "NEWER");
             ::rename(FileNameToBytes(r.Rig.Path(QStringLiteral("new"))).constData(),
                      FileNameToBytes(TScanItem::FullPath(r.Item)).constData());
             TJobParams p;
             p.Items = {r.Item};
             return RunJob(jkDeleteItems, p);
         },
         syserr::kChangedSinceSearch, "tree/d/a.txt=NEWER; tree/d/b.txt=BBBB; tree/m/a.txt=AAAA"},
        {"delete to the trash",
         [](TFlagsRig& r) {
             TJobParams p;
             p.Items = {r.Item};
             p.ToRecycleBin = true;
             return RunJob(jkDeleteItems, p);
         },
         0, "files/a.txt=AAAA; tree/d/b.txt=BBBB; tree/m/a.txt=AAAA"},
        {"move",
         [](TFlagsRig& r) {
             TJobParams p;
             p.Items = {r.Item};
             p.TargetFolder = r.Rig.Path(QStringLiteral("t"));
             return RunJob(jkMove, p);
         },
         0, "tree/d/b.txt=BBBB; tree/m/a.txt=AAAA; tree/t/a.txt=AAAA"},
        {"copy",
         [](TFlagsRig& r) {
             TJobParams p;
             p.Items = {r.Item};
             p.TargetFolder = r.Rig.Path(QStringLiteral("t"));
             return RunJob(jkCopy, p);
         },
         0, untouched + "; tree/t/a.txt=AAAA"},
        {"rename", [](TFlagsRig& r) { return RenameScannedItem(r.Item, QStringLiteral("c.txt")); }, 0,
         "tree/d/b.txt=BBBB; tree/d/c.txt=AAAA; tree/m/a.txt=AAAA"},
        {"rename onto a taken name",
         [](TFlagsRig& r) { return RenameScannedItem(r.Item, QStringLiteral("b.txt")); }, syserr::kFileExists,
         untouched},
        {"replace by a hard link",
         [](TFlagsRig& r) {
             TJobParams p;
             p.Items = {r.Item};
             return RunJob(jkReplaceByLinks, p);
         },
         syserr::kCannotSwapNames, untouched},
        {"replace by a symbolic link",
         [](TFlagsRig& r) {
             TJobParams p;
             p.Items = {r.Item};
             p.SymbolicLinks = true;
             return RunJob(jkReplaceByLinks, p);
         },
         syserr::kCannotSwapNames, untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFlagsRig r;
        RecoverPrivateFileNames(); // what other tests' kills left
        QString skip;
        const int code = InChildRefusingFlags([&] { return c.Run(r); }, skip);
        if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(r.Files(), c.After);
        EXPECT_TRUE(QDir(GetPrivateNamesDir()).isEmpty());
    }
    EXPECT_EQ(syserr::ErrorText(syserr::kCannotSwapNames),
              QStringLiteral("This file system cannot swap two names in one step; the file was left as it is."));
}

// A link the file system refuses reads as what it means where the errno says it has no such
// links; any other errno reaches the item's fault, the grid's hint and the job's report in the
// system's own words, never as an unknown number. The files stay as they were.
TEST(RefusedLinks, TheFaultSaysWhatTheSystemSaid)
{
    const QString noHardLinks = QStringLiteral("This file system cannot make hard links; the file was left as it is.");
    const QString noSymbolicLinks =
        QStringLiteral("This file system cannot make symbolic links; the file was left as it is.");
    const struct {
        bool Symbolic;
        int Err;
        QString Text; // empty: the system's own
    } cases[] = {
        {false, EPERM, noHardLinks},     // exFAT, FAT
        {false, ENOSYS, noHardLinks},    // a FUSE daemon without them
        {false, EOPNOTSUPP, noHardLinks},
        {true, EPERM, noSymbolicLinks},
        {true, ENOSYS, noSymbolicLinks},
        {true, EOPNOTSUPP, noSymbolicLinks},
        {false, EMLINK, {}},   // the file has as many names as the file system allows
        {false, ENOTCONN, {}}, // a FUSE daemon gone
        {false, ESTALE, {}},
        {true, ENOTCONN, {}},
        {true, EREMOTEIO, {}},
        {true, ENOLINK, {}},
    };
    TOwnLanguage english;
    for (const auto& c : cases) {
        const QString text = c.Text.isEmpty() ? QString::fromLocal8Bit(strerror(c.Err)) + QLatin1Char('.') : c.Text;
        SCOPED_TRACE((c.Symbolic ? "symbolic, " : "hard, ") + std::string(strerrorname_np(c.Err)));
        TFlagsRig r;
        const QByteArray before = r.Files();
        int status = -1;
        const QByteArray report = ForkedReport(
            [&]() -> QByteArray {
                const QByteArray why = RefuseCalls({c.Symbolic ? long(SYS_symlinkat) : long(SYS_linkat)}, c.Err);
                if (!why.isEmpty()) return "SKIP " + why;
                TJobParams p;
                p.Items = {r.Item};
                p.SymbolicLinks = c.Symbolic;
                TJobTh job;
                job.SetJob(jkReplaceByLinks, &p, true);
                // The item's text apart: its path, in the temporary folder, may hold a line feed.
                return ItemPathText(*r.Item).toUtf8() + '\0' + JobResultText(jkReplaceByLinks, job.Result()).toUtf8();
            },
            status);
        ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (report.startsWith("SKIP ")) GTEST_SKIP() << report.mid(5).toStdString();
        const QList<QByteArray> parts = report.split('\0');
        ASSERT_EQ(parts.size(), 2) << report.toStdString();
        const QString item = QString::fromUtf8(parts[0]);
        const QStringList lines = QString::fromUtf8(parts[1]).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << report.toStdString();
        EXPECT_TRUE(item.endsWith(QStringLiteral("Err=\"") + text + QLatin1Char('"'))) << item.toStdString();
        EXPECT_EQ(lines[1], QStringLiteral("- 1: ") + text);
        EXPECT_FALSE(text.contains(QString::number(c.Err)));
        EXPECT_EQ(r.Files(), before);
    }
    // Any errno the program has no code of its own for keeps its text on the item.
    for (const int err : {ENOSYS, ENOTCONN, ESTALE, EREMOTEIO, ENOLINK, EHOSTDOWN, ENOKEY}) {
        SCOPED_TRACE(strerrorname_np(err));
        TFlagsRig r;
        MarkItemFaulty(r.Item, syserr::FromErrno(err));
        EXPECT_TRUE(ItemPathText(*r.Item).endsWith(QStringLiteral("Err=\"") + QString::fromLocal8Bit(strerror(err)) +
                                                   QStringLiteral(".\"")))
            << ItemPathText(*r.Item).toStdString();
    }
}

// Another user of the machine (nobody's uid), in a folder that all may write to.
constexpr uid_t kOtherUser = 65534;
const QByteArray kTheirs = "another user's file";
const QByteArray kOurs = "the duplicate's own bytes";

// Runs an other user's step in a child of theirs: its answer, or what went wrong.
QByteArray AsOtherUser(const std::function<QByteArray()>& step)
{
    int status = -1;
    const QByteArray did = ForkedReport(
        [&]() -> QByteArray {
            if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
                return "cannot become another user";
            return step();
        },
        status);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? did : "the other user's process failed";
}

// Another user's step in the shared folder: the copy's private file, or else (with target) the
// file under the target's name, renamed aside and a file of theirs put under its name. What it
// swapped ("private", "target"), nothing, or what went wrong.
QByteArray SwapAsOtherUser(int folder, const QByteArray& target)
{
    return AsOtherUser([&]() -> QByteArray {
        std::vector<fsutil::TEntry> entries;
        if (fsutil::ListEntries(folder, entries) != 0) return "cannot list the folder";
        QByteArray name, what;
        for (const fsutil::TEntry& e : entries) {
            if (e.Bytes.startsWith(privnames::kCopyPrefix)) {
                name = e.Bytes;
                what = "private";
            }
        }
        for (const fsutil::TEntry& e : entries) {
            if (name.isEmpty() && !target.isEmpty() && e.Bytes == target && e.St.st_uid != kOtherUser) {
                name = e.Bytes;
                what = "target";
            }
        }
        if (name.isEmpty()) return {};
        TFd mine(openat(folder, "mine", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!mine.Valid() || write(mine.Get(), kTheirs.constData(), size_t(kTheirs.size())) != kTheirs.size())
            return "cannot write a file";
        if (renameat(folder, name.constData(), folder, "stolen") != 0 ||
            renameat(folder, "mine", folder, name.constData()) != 0)
            return "cannot swap " + name + ": " + strerror(errno);
        return what;
    });
}

// Runs body in a child with a mount namespace of its own, where `shared` is a small file system
// that all may write to, without the sticky bit, open as body's folder; its report, or skip set.
QByteArray InSharedFolder(const QString& shared, const std::function<QByteArray(int folder)>& body, QString& skip)
{
    return InPrivateMountNamespace(
        [&]() -> QByteArray {
            if (::mount("tmpfs", FileNameToBytes(shared).constData(), "tmpfs", 0, "size=1m,mode=0777") != 0)
                return "SKIP cannot mount a tmpfs: " + QByteArray(strerror(errno));
            TFd folder;
            if (fsutil::OpenDir(FileNameToBytes(shared), false, folder) != 0) return "cannot open the shared folder";
            return body(folder.Get());
        },
        skip);
}

// Runs the job on the item into the folder: 0 when done, 1 for the one file not handled as
// swapped ("Stale file handle."), else 2.
int SharedJobRun(TJobKind kind, TScanItem* item, const QString& folder)
{
    TJobParams p;
    p.Items = {item};
    p.TargetFolder = folder;
    TJobTh job;
    job.SetJob(kind, &p, true);
    if (FaultOf(item) == 0 && job.Result().NotHandledCount() == 0) return 0;
    return FaultOf(item) == syserr::FromErrno(ESTALE) && job.Result().NotHandledCount() == 1 ? 1 : 2;
}

// A copy and a move (the job's, and the shell helper's) across file systems into a folder that
// all may write to, without the sticky bit, where the file system has no unnamed files (and, as
// exFAT, no hard links either): another user swaps the copy's private file for one of theirs at
// each step in turn (and, for a move, the copy under its final name). Their file never gets the
// target's name and is never removed, each copy that cannot be vouched for is "not handled" with
// the system's words, and a move keeps its source unless its copy is under the target's name or
// where the other user put it.
TEST(SharedFolder, AnotherUsersSwapIsNeverNamedAndAMoveKeepsItsSource)
{
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can start a process of another user to race the job";
    TJobRig rig;
    const QString shared = rig.Rig.Dir.File(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    TScanItem* item = rig.File(QStringLiteral("s/a.txt:0"));
    const QString source = TScanItem::FullPath(item);
    const QString target = shared + QStringLiteral("/a.txt");
    const std::vector<long> steps = {SYS_newfstatat, SYS_statx,    SYS_fchmod, SYS_utimensat, SYS_linkat, SYS_renameat,
                                     SYS_renameat2,  SYS_unlinkat, SYS_fsync,  SYS_syncfs};
    QString skip;
    const QByteArray report = InSharedFolder(
        shared,
        [&](int folder) -> QByteArray {
            QByteArray wrong;
            // Each answers 0 when done, 1 for the one file not handled as swapped, else 2.
            auto jobRun = [&](TJobKind kind) { return [&, kind] { return SharedJobRun(kind, item, shared); }; };
            const std::function<int()> helperMove = [&] {
                const int err = fsutil::MoveTree(FileNameToBytes(source), FileNameToBytes(target), false);
                return err == 0 ? 0 : err == ESTALE ? 1 : 2;
            };
            const struct {
                const char* Name;
                bool Move;
                bool Links;
                std::function<int()> Run;
            } cases[] = {{"copy", false, true, jobRun(jkCopy)},
                         {"copy without links", false, false, jobRun(jkCopy)},
                         {"move", true, true, jobRun(jkMove)},
                         {"move without links", true, false, jobRun(jkMove)},
                         {"move by the shell's helper", true, true, helperMove},
                         {"move by the shell's helper without links", true, false, helperMove}};
            for (const auto& c : cases) {
                int swaps = 0, faults = 0, swapsAtSync = 0;
                for (int n = 1;; ++n) {
                    const QByteArray at = c.Name + QByteArray(", step ") + QByteArray::number(n) + ": ";
                    for (const QString& name : Names(shared)) QFile::remove(shared + QLatin1Char('/') + name);
                    Write(source, kOurs);
                    RecordAsFound(item);
                    RecoverPrivateFileNames();
                    QByteArray did;
                    const TKillRun run = RunStoppedAtSyscall(
                        [&] {
                            if (!RefuseRenameFlagsAndUnnamedFiles().isEmpty()) return 90;
                            if (!c.Links && !RefuseCalls({SYS_linkat}, EPERM).isEmpty()) return 90;
                            return c.Run();
                        },
                        steps, n, [&] { did = SwapAsOtherUser(folder, c.Move ? "a.txt" : ""); });
                    if (run.Outcome == TKillRun::Unavailable) return "SKIP the job cannot be traced here";
                    if (run.ExitCode == 90) return "SKIP no seccomp filter here";
                    QByteArrayList held; // the bytes of every file in the shared folder
                    for (const QString& name : Names(shared)) {
                        held << Read(shared + QLatin1Char('/') + name);
                        if (name.startsWith(QLatin1String(privnames::kCopyPrefix)) && held.back() != kTheirs)
                            wrong += at + "a private name of the job's own is left\n";
                    }
                    const bool kept = Exists(source) && Read(source) == kOurs;
                    const QByteArray named = Exists(target) ? Read(target) : QByteArray("<none>");
                    swaps += !did.isEmpty();
                    faults += run.ExitCode == 1;
                    if (!did.isEmpty() && did != "private" && did != "target") wrong += at + did + '\n';
                    if (run.ExitCode == 2) wrong += at + "not the fault of a file swapped\n";
                    if (did.isEmpty() && (run.ExitCode != 0 || named != kOurs || kept == c.Move))
                        wrong += at + "not handled as asked, with nobody in the way\n";
                    if (!did.isEmpty() && !held.contains(kTheirs)) wrong += at + "the other user's file is gone\n";
                    // Without links, a swap right before the rename gets their file the name, and the
                    // job never renames what it cannot prove its own: it says so.
                    if (did == "private" && named == kTheirs && (c.Links || run.ExitCode != 1))
                        wrong += at + "the other user's file got the name\n";
                    if (run.ExitCode == 0 && did == "private" && named != kOurs)
                        wrong += at + "done, but the target does not hold the copy\n";
                    if (run.ExitCode == 1 && c.Move && !kept) wrong += at + "not moved, yet the source went\n";
                    // Held at a sync, the copy has its name and the source is still to be let go.
                    const bool atSync = run.Syscall == SYS_fsync || run.Syscall == SYS_syncfs;
                    swapsAtSync += did == "target" && atSync;
                    if (did == "target" && atSync && run.ExitCode != 1)
                        wrong += at + "the copy was swapped before the source went, and that was not seen\n";
                    if (!kept && !held.contains(kOurs)) wrong += at + "the moved bytes are nowhere\n";
                    // A record kept for what the job could not settle is the next start's.
                    RecoverPrivateFileNames();
                    if (!QDir(GetPrivateNamesDir()).isEmpty()) wrong += at + "a record is left\n";
                    if (run.Calls < n) break; // the job ended before this step
                    if (n >= 3000) return at + "never ends";
                }
                if (swaps == 0 || faults == 0) wrong += c.Name + QByteArray(": no swap met, or none reported\n");
                if (c.Move && swapsAtSync == 0) wrong += c.Name + QByteArray(": no swap of the copy at a sync\n");
            }
            return wrong.isEmpty() ? "ok" : wrong;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "ok");
}

// Another user's step in the shared folder: the file under the target's name, when not theirs,
// renamed aside and a file of theirs of the same size, write time and mode put under its name.
// "swapped", nothing, or what went wrong.
QByteArray SwapForLookAlikeAsOtherUser(int folder, const QByteArray& target)
{
    return AsOtherUser([&]() -> QByteArray {
        struct stat st {};
        if (fstatat(folder, target.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == kOtherUser)
            return {};
        const QByteArray bytes(qsizetype(st.st_size), 'X');
        TFd mine(openat(folder, "mine", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (!mine.Valid() || write(mine.Get(), bytes.constData(), size_t(bytes.size())) != bytes.size() ||
            fchmod(mine.Get(), st.st_mode & 07777) != 0 || futimens(mine.Get(), times) != 0)
            return "cannot write a look-alike: " + QByteArray(strerror(errno));
        if (renameat(folder, target.constData(), folder, "stolen") != 0 ||
            renameat(folder, "mine", folder, target.constData()) != 0)
            return "cannot swap: " + QByteArray(strerror(errno));
        return "swapped";
    });
}

// On a file system that keeps inode numbers but has no unnamed files (bindfs over a folder all
// may write to), another user swaps the copy under its new name for a file of theirs of the same
// size, write time and mode at each step in turn: swapped right after the job linked its copy
// there, their file is never taken for the job's copy ("Stale file handle."), and a move never
// loses its bytes.
TEST(SharedFolder, ALookAlikeSwappedInIsNeverTakenForTheCopyWhereLinksKeepTheirNumber)
{
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can start a process of another user to race the job";
    TJobRig rig;
    const QString under = rig.Rig.Dir.File(QStringLiteral("under"));
    const QString shared = rig.Rig.Dir.File(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(under) && QDir().mkpath(shared));
    ASSERT_EQ(::chmod(FileNameToBytes(under).constData(), 0777), 0);
    TScanItem* item = rig.File(QStringLiteral("s/a.txt:0"));
    const QString source = TScanItem::FullPath(item);
    const std::vector<long> steps = {SYS_newfstatat, SYS_statx, SYS_linkat, SYS_unlinkat, SYS_syncfs};
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            TBindfsFolder bound(under, shared);
            if (!bound.Skip().isEmpty()) return "SKIP " + bound.Skip().toUtf8();
            TFd folder;
            if (fsutil::OpenDir(FileNameToBytes(shared), false, folder) != 0) return "cannot open the shared folder";
            QByteArray wrong;
            for (const TJobKind kind : {jkCopy, jkMove}) {
                int swaps = 0;
                long before = -1; // the call the run before was held at
                for (int n = 1;; ++n) {
                    const QByteArray at =
                        (kind == jkCopy ? "copy" : "move") + QByteArray(", step ") + QByteArray::number(n) + ": ";
                    for (const QString& name : Names(shared)) QFile::remove(shared + QLatin1Char('/') + name);
                    Write(source, kOurs);
                    RecordAsFound(item);
                    RecoverPrivateFileNames();
                    QByteArray did;
                    const TKillRun run =
                        RunStoppedAtSyscall([&] { return SharedJobRun(kind, item, shared); }, steps, n,
                                            [&] { did = SwapForLookAlikeAsOtherUser(folder.Get(), "a.txt"); });
                    if (run.Outcome == TKillRun::Unavailable) return "SKIP the job cannot be traced here";
                    const bool kept = Exists(source) && Read(source) == kOurs;
                    QByteArrayList held;
                    for (const QString& name : Names(shared)) held << Read(shared + QLatin1Char('/') + name);
                    // Swapped as the job looks at the name it has just linked its copy under.
                    const bool atProof = did == "swapped" && before == SYS_linkat;
                    before = run.Syscall;
                    swaps += atProof;
                    if (!did.isEmpty() && did != "swapped") wrong += at + did + '\n';
                    if (run.ExitCode == 2) wrong += at + "not the fault of a file swapped\n";
                    if (did.isEmpty() && run.ExitCode != 0) wrong += at + "not done, with nobody in the way\n";
                    if (atProof && run.ExitCode != 1) wrong += at + "the other user's file was taken for the copy\n";
                    if (kind == jkMove && !kept && !held.contains(kOurs)) wrong += at + "the moved bytes are nowhere\n";
                    RecoverPrivateFileNames();
                    if (!QDir(GetPrivateNamesDir()).isEmpty()) wrong += at + "a record is left\n";
                    if (run.Calls < n) break;
                    if (n >= 3000) return at + "never ends";
                }
                if (swaps == 0) wrong += "no swap met right after the link\n";
            }
            return wrong.isEmpty() ? "ok" : wrong;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "ok");
}

// Another user's step at the target's name "a.txt" of the shared folder: with `free`, a file of
// theirs made there while the name is free; else one of theirs put there over what the job made
// (a file not theirs). What they did ("made", "put"), nothing, or what went wrong.
QByteArray TakeNameAsOtherUser(int folder, bool free)
{
    return AsOtherUser([&]() -> QByteArray {
        struct stat st {};
        const bool taken = fstatat(folder, "a.txt", &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (free == taken || (taken && st.st_uid == kOtherUser)) return {};
        TFd mine(openat(folder, free ? "a.txt" : "mine", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!mine.Valid() || write(mine.Get(), kTheirs.constData(), size_t(kTheirs.size())) != kTheirs.size())
            return "cannot write a file";
        if (free) return "made";
        return renameat(folder, "mine", folder, "a.txt") == 0 ? "put" : "cannot put: " + QByteArray(strerror(errno));
    });
}

// Whether the job is still giving its file the name "a.txt" of the shared folder: the name holds
// its empty reservation, or a copy's record is there (a file put over the name once the job is
// past its last look takes a move's bytes, as anywhere others may write).
bool Naming(const QString& shared)
{
    const QFileInfo name(shared + QStringLiteral("/a.txt"));
    if (name.exists() && name.size() == 0) return true;
    const QDir records(GetPrivateNamesDir());
    for (const QString& record : records.entryList(QDir::Files))
        if (Read(records.filePath(record)).startsWith("copy ")) return true;
    return false;
}

// On a volume with neither rename flags nor hard links (exFAT or FAT mounted for all users),
// another user makes a file at the copy's free final name while the job works, or puts one over
// it right after the job named it: their file stays under the name they gave it, is never
// replaced nor hidden under a private name, and the job's file is under another free name or
// reported, a move's source kept unless its bytes are under a name of the folder.
TEST(SharedFolder, AFileAnotherUserPutsAtTheNameIsNeverReplacedNorHidden)
{
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser can start a process of another user to race the job";
    TJobRig rig;
    const QString shared = rig.Rig.Dir.File(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    TScanItem* outside = rig.File(QStringLiteral("s/a.txt:0"));
    TScanItem* inside = rig.Item(shared + QStringLiteral("/src"), QStringLiteral("a.txt"));
    const std::vector<long> steps = {SYS_openat,   SYS_newfstatat, SYS_statx,  SYS_fchmod, SYS_utimensat,
                                     SYS_renameat, SYS_renameat2,  SYS_unlinkat, SYS_fsync, SYS_syncfs};
    // A file put over the name is met at every step but the rename itself: nothing closes the gap
    // between the last look at a reservation and a rename without the flag.
    std::vector<long> putSteps = steps;
    std::erase(putSteps, SYS_renameat);
    QString skip;
    const QByteArray report = InSharedFolder(
        shared,
        [&](int folder) -> QByteArray {
            const struct {
                const char* Name;
                TJobKind Kind;
                TScanItem* Item;
            } cases[] = {{"copy", jkCopy, outside}, {"move", jkMove, outside}, {"move within the volume", jkMove, inside}};
            QByteArray wrong;
            for (const auto& c : cases) {
                for (const bool free : {true, false}) {
                    int took = 0;
                    for (int n = 1;; ++n) {
                        const QByteArray at = c.Name + QByteArray(free ? ", name made" : ", name put") + ", step " +
                                              QByteArray::number(n) + ": ";
                        for (const QString& name : Names(shared)) RemoveTree(FileNameToBytes(shared + QLatin1Char('/') + name));
                        QDir().mkpath(shared + QStringLiteral("/src"));
                        const QString source = TScanItem::FullPath(c.Item);
                        Write(source, kOurs);
                        RecordAsFound(c.Item);
                        RecoverPrivateFileNames();
                        QByteArray did;
                        const TKillRun run = RunStoppedAtSyscall(
                            [&] {
                                if (!RefuseRenameFlagsAndUnnamedFiles().isEmpty() ||
                                    !RefuseCalls({SYS_linkat}, EPERM).isEmpty())
                                    return 90;
                                return SharedJobRun(c.Kind, c.Item, shared);
                            },
                            free ? steps : putSteps, n, [&] {
                                if (free || Naming(shared)) did = TakeNameAsOtherUser(folder, free);
                            });
                        if (run.Outcome == TKillRun::Unavailable) return "SKIP the job cannot be traced here";
                        if (run.ExitCode == 90) return "SKIP no seccomp filter here";
                        // What a record left for the next start settles first.
                        RecoverPrivateFileNames();
                        QStringList ours; // the names in the shared folder holding the job's bytes
                        for (const QString& name : Names(shared)) {
                            const QByteArray held = Read(shared + QLatin1Char('/') + name);
                            if (name.startsWith(QLatin1String(".sorvane-"))) wrong += at + "a private name is left\n";
                            if (held == kOurs) ours << name;
                        }
                        const bool kept = Exists(source) && Read(source) == kOurs;
                        took += !did.isEmpty();
                        if (!did.isEmpty() && did != "made" && did != "put") wrong += at + did + '\n';
                        if (!did.isEmpty() && Read(shared + QStringLiteral("/a.txt")) != kTheirs)
                            wrong += at + "the other user's file is not under its own name\n";
                        if (run.ExitCode == 2) wrong += at + "a fault that is not the name taken\n";
                        if (did.isEmpty() && (run.ExitCode != 0 || ours != QStringList{QStringLiteral("a.txt")}))
                            wrong += at + "not handled as asked, with nobody in the way\n";
                        // A name made meanwhile is passed over: the copy takes another free one.
                        if (did == "made" && run.ExitCode == 0 && ours.size() != 1)
                            wrong += at + "done, but the copy is under no name of its own\n";
                        if (c.Kind == jkMove && run.ExitCode == 0 && kept) wrong += at + "moved, yet the source stayed\n";
                        if (c.Kind == jkMove && run.ExitCode == 1 && !kept) wrong += at + "not moved, yet the source went\n";
                        if (c.Kind == jkMove && !kept && ours.isEmpty()) wrong += at + "the moved bytes are nowhere\n";
                        if (!QDir(GetPrivateNamesDir()).isEmpty()) wrong += at + "a record is left\n";
                        if (run.Calls < n) break; // the job ended before this step
                        if (n >= 3000) return at + "never ends";
                    }
                    if (took == 0) wrong += c.Name + QByteArray(": the other user never got to the name\n");
                }
            }
            return wrong.isEmpty() ? "ok" : wrong;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "ok");
}

// A file system that keeps the mode a file is made with but cannot change it or its times
// (exFAT mounted for another user answers EPERM, a FUSE driver without chmod ENOSYS or
// EOPNOTSUPP): a copy, a copy over a file and a move (by copy) keep their bytes and names, end
// readable and writable by their owner, and the log says so once; any other failure to set them
// fails each and leaves the files as they were. With and without unnamed files and rename flags.
TEST(RefusedModes, ACopyOrMoveEndsWholeAndUsableWhereModesOrTimesCannotBeSet)
{
    const struct {
        long Call;
        int Err;
        QByteArray Outcome; // of the copy, the copy over a file, the move, and the log's lines
    } cases[] = {{SYS_fchmod, EPERM, "0 0 0 1"},     {SYS_fchmod, ENOSYS, "0 0 0 1"},
                 {SYS_fchmod, EOPNOTSUPP, "0 0 0 1"}, {SYS_fchmod, EIO, "5 5 5 0"},
                 {SYS_utimensat, EPERM, "0 0 0 1"},   {SYS_utimensat, ENOSYS, "0 0 0 1"},
                 {SYS_utimensat, EOPNOTSUPP, "0 0 0 1"}, {SYS_utimensat, EIO, "5 5 5 0"}};
    for (const auto& c : cases) {
        for (const bool flagsRefused : {false, true}) {
            SCOPED_TRACE(std::string(c.Call == SYS_fchmod ? "fchmod " : "futimens ") + strerrorname_np(c.Err) +
                         (flagsRefused ? ", no unnamed files nor rename flags" : ""));
            TFlagsRig r;
            const QString source = r.Rig.Path(QStringLiteral("d/a.txt")), moved = r.Rig.Path(QStringLiteral("m/a.txt"));
            ASSERT_EQ(::chmod(FileNameToBytes(source).constData(), 0640), 0);
            ASSERT_EQ(::chmod(FileNameToBytes(moved).constData(), 0640), 0);
            const QByteArray before = r.Files();
            int status = -1;
            const QByteArray report = ForkedReport(
                [&]() -> QByteArray {
                    TLogCapture log;
                    QByteArray why = flagsRefused ? RefuseRenameFlagsAndUnnamedFiles() : QByteArray();
                    if (!why.isEmpty() || !(why = RefuseCalls({c.Call}, c.Err)).isEmpty()) return "SKIP " + why;
                    const QByteArray from = FileNameToBytes(source);
                    auto at = [&](const char* name) { return FileNameToBytes(r.Rig.Path(QLatin1String(name))); };
                    const int made = fsutil::CopyRegularFile(from, at("t/a.txt"), false);
                    const int over = fsutil::CopyRegularFile(from, at("d/b.txt"), true);
                    const int move = fsutil::MoveTree(FileNameToBytes(moved), at("t/m.txt"), false);
                    const qsizetype told =
                        log.Of(QStringLiteral("Warning")).filter(QStringLiteral(" not kept")).size();
                    return QByteArray::number(made) + ' ' + QByteArray::number(over) + ' ' + QByteArray::number(move) +
                           ' ' + QByteArray::number(told);
                },
                status);
            ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
            if (report.startsWith("SKIP ")) GTEST_SKIP() << report.mid(5).toStdString();
            EXPECT_EQ(report, c.Outcome);
            if (!c.Outcome.startsWith('0')) {
                EXPECT_EQ(r.Files(), before);
                continue;
            }
            EXPECT_EQ(r.Files(), "tree/d/a.txt=AAAA; tree/d/b.txt=AAAA; tree/t/a.txt=AAAA; tree/t/m.txt=AAAA");
            for (const char* name : {"t/a.txt", "d/b.txt", "t/m.txt"}) {
                struct stat st {};
                ASSERT_EQ(::stat(FileNameToBytes(r.Rig.Path(QString::fromLatin1(name))).constData(), &st), 0);
                // Whoever runs this: the mode bits, not whether this user can open the file.
                EXPECT_EQ(st.st_mode & 0600, 0600u) << name << " " << std::oct << (st.st_mode & 07777);
                if (c.Call != SYS_fchmod) {
                    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
                }
            }
        }
    }
}

// A deletion, a rename and a copy killed at each of their system calls in turn (on a file
// system with and without rename flags and unnamed files): after the next start no private
// name is left, the file is whole under one of its names, and every other name keeps its bytes.
TEST(PrivateNames, TheNextStartFinishesOrUndoesWhatAKillLeft)
{
    const struct {
        const char* Name;
        std::function<int(TFlagsRig&)> Run;
        QByteArrayList Ends; // the trees a kill or the end may leave
    } cases[] = {
        {"delete for good",
         [](TFlagsRig& r) {
             TCheckedFile file;
             const int32_t code = file.Open(ScannedFileOf(r.Item));
             return int(code ? code : file.Unlink(GetPrivateNamesDir()));
         },
         {"tree/d/a.txt=AAAA; tree/d/b.txt=BBBB; tree/m/a.txt=AAAA", "tree/d/b.txt=BBBB; tree/m/a.txt=AAAA"}},
        {"rename",
         [](TFlagsRig& r) {
             TCheckedFile file;
             const int32_t code = file.Open(ScannedFileOf(r.Item));
             return int(code ? code : file.RenameTo("c.txt", GetPrivateNamesDir()));
         },
         {"tree/d/a.txt=AAAA; tree/d/b.txt=BBBB; tree/m/a.txt=AAAA",
          "tree/d/b.txt=BBBB; tree/d/c.txt=AAAA; tree/m/a.txt=AAAA"}},
        {"copy over a file",
         [](TFlagsRig& r) {
             return fsutil::CopyRegularFile(FileNameToBytes(r.Rig.Path(QStringLiteral("d/a.txt"))),
                                            FileNameToBytes(r.Rig.Path(QStringLiteral("d/b.txt"))), true);
         },
         {"tree/d/a.txt=AAAA; tree/d/b.txt=BBBB; tree/m/a.txt=AAAA",
          "tree/d/a.txt=AAAA; tree/d/b.txt=AAAA; tree/m/a.txt=AAAA"}},
        {"copy to a new name",
         [](TFlagsRig& r) {
             return fsutil::CopyRegularFile(FileNameToBytes(r.Rig.Path(QStringLiteral("d/a.txt"))),
                                            FileNameToBytes(r.Rig.Path(QStringLiteral("t/a.txt"))), false);
         },
         {"tree/d/a.txt=AAAA; tree/d/b.txt=BBBB; tree/m/a.txt=AAAA",
          "tree/d/a.txt=AAAA; tree/d/b.txt=BBBB; tree/m/a.txt=AAAA; tree/t/a.txt=AAAA"}},
    };
    for (const auto& c : cases) {
        for (const bool refused : {false, true}) {
            for (int n = 1;; ++n) {
                const std::string at =
                    std::string(c.Name) + (refused ? ", flags refused" : "") + ", call " + std::to_string(n);
                TFlagsRig r;
                RecoverPrivateFileNames();
                const TKillRun run = RunKilledAtSyscall(
                    [&] {
                        if (refused && !RefuseRenameFlagsAndUnnamedFiles().isEmpty()) return 99;
                        return c.Run(r);
                    },
                    {}, n);
                if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the child cannot be traced here";
                ASSERT_NE(run.ExitCode, 99) << "no seccomp filter here";
                RecoverPrivateFileNames();
                const QByteArray files = r.Files();
                EXPECT_TRUE(c.Ends.contains(files)) << at << ": " << files.toStdString();
                EXPECT_FALSE(files.contains(".sorvane-")) << at;
                EXPECT_TRUE(QDir(GetPrivateNamesDir()).isEmpty()) << at;
                if (run.Outcome == TKillRun::Finished) {
                    EXPECT_EQ(run.ExitCode, 0) << at;
                    EXPECT_EQ(files, c.Ends.back()) << at;
                    break;
                }
                ASSERT_LT(n, 3000) << at;
            }
        }
    }
}

// A start killed at each call that changes a file while it gives a file its name back on a file
// system without rename flags (a link under the name, then the private name's removal): the
// next start finishes it, the file under its old name only, and has nothing to show.
TEST(PrivateNames, AStartKilledWhileGivingANameBackIsFinishedByTheNext)
{
    const struct {
        const char* Name;
        bool Finish;    // a deletion's record, else a rename's
        bool Remounted; // the folder recorded under another inode number
    } cases[] = {{"a rename", false, false}, {"a deletion after a remount", true, true}};
    const std::vector<long> calls = {SYS_openat, SYS_write, SYS_renameat, SYS_renameat2, SYS_linkat, SYS_unlinkat};
    {
        TFakeMsgDlg box;
        RecoverPrivateFileNames(); // what other tests' kills left
    }
    for (const auto& c : cases) {
        for (int n = 1;; ++n) {
            const std::string at = std::string(c.Name) + ", call " + std::to_string(n);
            TTestDir dir;
            const QString folder = dir.Path();
            const QByteArray folderBytes = FileNameToBytes(folder);
            Write(dir.File(QStringLiteral("a.txt")), "AAAA");
            Write(dir.File(QStringLiteral("b.txt")), "BBBB");
            struct stat here {}, file {};
            ASSERT_EQ(::stat(folderBytes.constData(), &here), 0);
            ASSERT_EQ(::lstat((folderBytes + "/a.txt").constData(), &file), 0);
            if (c.Remounted) here.st_ino += 1000;
            const QByteArray hidden = c.Finish ? ".sorvane-delete-9-1" : ".sorvane-rename-9-1";
            QDir().mkpath(GetPrivateNamesDir());
            Write(GetPrivateNamesDir() + QStringLiteral("/9-1.txt"),
                  privnames::MoveAsideRecordText(c.Finish, here, folderBytes, "a.txt", hidden, file,
                                                 c.Finish ? QByteArray() : QByteArray("c.txt")));
            ASSERT_TRUE(QFile::rename(dir.File(QStringLiteral("a.txt")), dir.File(QString::fromLatin1(hidden))));
            const TKillRun run = RunKilledAtSyscall(
                [] {
                    if (!RefuseRenameFlagsAndUnnamedFiles().isEmpty()) return 99;
                    RecoverPrivateFileNames();
                    return 0;
                },
                calls, n);
            if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the child cannot be traced here";
            ASSERT_NE(run.ExitCode, 99) << "no seccomp filter here";
            TFakeMsgDlg box;
            EXPECT_TRUE(RecoverPrivateFileNames().isEmpty()) << at;
            EXPECT_TRUE(box.Calls.empty()) << at;
            EXPECT_EQ(Names(folder), QStringList({QStringLiteral("a.txt"), QStringLiteral("b.txt")})) << at;
            EXPECT_EQ(Read(dir.File(QStringLiteral("a.txt"))), "AAAA") << at;
            EXPECT_TRUE(QDir(GetPrivateNamesDir()).isEmpty()) << at;
            if (run.Outcome == TKillRun::Finished) break;
            ASSERT_LT(n, 500) << at;
        }
    }
}

// The next start acts only on what a record names of its own: a record that names another
// file's name, or a private name that now holds another file, leaves everything as it is.
TEST(PrivateNames, TheNextStartLeavesAloneWhatIsNotItsOwn)
{
    TFlagsRig r;
    RecoverPrivateFileNames();
    const QString folder = r.Rig.Path(QStringLiteral("d"));
    const QByteArray folderBytes = FileNameToBytes(folder);
    struct stat dir {}, user {};
    ASSERT_EQ(::stat(folderBytes.constData(), &dir), 0);
    ASSERT_EQ(::stat((folderBytes + "/b.txt").constData(), &user), 0);
    // A copy record whose private name is now another file with bytes; a deletion record that
    // names b.txt as its private name; a copy record naming a file of another folder.
    Write(folder + QStringLiteral("/.sorvane-copy-1-1"), "USER");
    const struct {
        QByteArray Text;
    } records[] = {
        {privnames::CopyRecordText(dir, folderBytes, ".sorvane-copy-1-1")},
        {privnames::MoveAsideRecordText(true, dir, folderBytes, "a.txt", "b.txt", user)},
        {privnames::CopyRecordText(dir, folderBytes, "../m/a.txt")},
        {privnames::CopyRecordText(dir, FileNameToBytes(r.Rig.Path(QStringLiteral("m"))), ".sorvane-copy-1-1")},
    };
    std::vector<std::unique_ptr<privnames::TRecord>> written;
    for (const auto& rec : records) {
        auto record = std::make_unique<privnames::TRecord>();
        ASSERT_EQ(record->Write(GetPrivateNamesDir(), rec.Text), 0);
        written.push_back(std::move(record));
    }
    // Held by a running job: nothing is done.
    const QByteArray before = r.Files();
    RecoverPrivateFileNames();
    EXPECT_EQ(QDir(GetPrivateNamesDir()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    // Their job is over without removing them (a kill): still nothing of the user's goes.
    const QStringList names = QDir(GetPrivateNamesDir()).entryList(QDir::Files | QDir::Hidden);
    std::vector<QByteArray> kept;
    for (const QString& name : names) kept.push_back(Read(GetPrivateNamesDir() + QLatin1Char('/') + name));
    written.clear(); // removes them; write them again as a killed job would have left them
    for (size_t i = 0; i < kept.size(); ++i) Write(GetPrivateNamesDir() + QLatin1Char('/') + names[int(i)], kept[i]);
    RecoverPrivateFileNames();
    EXPECT_EQ(r.Files(), before);
    // The two records that name no private name of their own are kept aside for a person.
    const QString unread = GetPrivateNamesDir() + QStringLiteral("/Unread");
    EXPECT_EQ(QDir(GetPrivateNamesDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({QStringLiteral("Unread")}));
    EXPECT_EQ(QDir(unread).entryList(QDir::Files | QDir::Hidden).size(), 2);
    QDir(unread).removeRecursively();
    QFile::remove(folder + QStringLiteral("/.sorvane-copy-1-1"));
}

} // namespace

namespace {

// Why a samba share cannot be mounted here (empty: it can).
QString CifsUnavailable()
{
    QFile filesystems(QStringLiteral("/proc/filesystems"));
    if (!filesystems.open(QIODevice::ReadOnly) || !filesystems.readAll().contains("\tcifs\n"))
        return QStringLiteral("this kernel has no CIFS file system (no cifs in /proc/filesystems), so no samba share "
                              "can be mounted here; the rename-flag refusals are tried with a seccomp filter instead");
    for (const char* tool : {"/usr/sbin/smbd", "/sbin/mount.cifs", "/usr/sbin/mount.cifs"})
        if (QFileInfo::exists(QString::fromLatin1(tool))) return QString();
    return QStringLiteral("smbd or mount.cifs is not installed here");
}

// The file commands on a real CIFS mount need a kernel with CIFS and a samba share started
// in a namespace of the test's own; where that cannot be, the test says why.
TEST(RefusedRenameFlags, OnARealCifsMount)
{
    const QString why = CifsUnavailable();
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    GTEST_SKIP() << "CIFS can be mounted here, but no samba share is started by this test yet";
}

} // namespace
