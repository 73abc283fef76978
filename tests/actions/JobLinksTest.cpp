#include "JobRig.h"

#include "../foundation/LiveLog.h"
#include "foundation/LibSpec.h"
#include "platform/SysError.h"
#include "scan/GroupPool.h"
#include "scan/ScanGroupItems.h"
#include "support/KillAtSyscall.h"
#include "support/MountNamespace.h"

#include <QDirIterator>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

using namespace fixtures;

namespace {

const QByteArray kMasterBytes = "MASTER";
const QByteArray kDuplicateBytes = kMasterBytes;
const QString kTemporarySuffix = QStringLiteral(".TMP_LINK_ZQM");

// A group of a master m/x.txt and a duplicate d/x.txt with the same bytes.
class TLinkRig {
public:
    TLinkRig()
    {
        Master = Make(QStringLiteral("m/x.txt"), kMasterBytes);
        Duplicate = Make(QStringLiteral("d/x.txt"), kDuplicateBytes);
        Group = MakeGroup({Master, Duplicate});
    }

    TScanItem* Make(const QString& relative, const QByteArray& bytes)
    {
        MakeTree(Rig.Root(), {relative.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/')});
        Write(Rig.Path(relative), bytes);
        return Rig.Item(Rig.Path(relative.section(QLatin1Char('/'), 0, -2)), relative.section(QLatin1Char('/'), -1));
    }

    TGroupItems* MakeGroup(std::initializer_list<TScanItem*> members)
    {
        TGroupPool* pool = Rig.Rig.Pools[0];
        auto group = std::make_unique<TGroupItems>(pool, 0, nullptr, nullptr);
        for (TScanItem* item : members) group->AddItem(item);
        TGroupItems* raw = group.get();
        pool->Groups.Append(std::move(group));
        return raw;
    }

    // Every file below the tree with its bytes, links followed.
    std::map<QString, QByteArray> Files() const
    {
        std::map<QString, QByteArray> files;
        QDirIterator it(Rig.Root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files[path] = Read(path);
        }
        return files;
    }

    TJobRig Rig;
    TScanItem* Master;
    TScanItem* Duplicate;
    TGroupItems* Group;
};

struct TStat {
    bool Ok = false;
    struct stat St {};
};
TStat StatOf(const QString& path, bool follow)
{
    TStat s;
    const QByteArray bytes = FileNameToBytes(path);
    s.Ok = (follow ? ::stat(bytes.constData(), &s.St) : ::lstat(bytes.constData(), &s.St)) == 0;
    return s;
}

// An entry's identity as a link job's journal holds it: device, inode, size and write time.
QByteArray JournalIdentity(const QString& path)
{
    const TStat s = StatOf(path, false);
    return QByteArray::number(qulonglong(s.St.st_dev)) + ' ' + QByteArray::number(qulonglong(s.St.st_ino)) + ' ' +
           QByteArray::number(qlonglong(s.St.st_size)) + ' ' + QByteArray::number(qlonglong(s.St.st_mtim.tv_sec)) + ' ' +
           QByteArray::number(qlonglong(s.St.st_mtim.tv_nsec));
}

// Runs the link job in a child killed at its first, second, ... call of `calls` until `reached`
// holds after the kill.
enum class TKilledAt { Reached, NotReached, Unavailable };
TKilledAt KillLinkJobWhen(const TJobParams& params, const std::vector<long>& calls, const std::function<bool()>& reached)
{
    for (int n = 1; n < 10; ++n) {
        const TKillRun run = RunKilledAtSyscall(
            [&] {
                TJobTh job;
                job.SetJob(jkReplaceByLinks, &params, true);
                return 0;
            },
            calls, n);
        if (run.Outcome == TKillRun::Unavailable) return TKilledAt::Unavailable;
        if (run.Outcome != TKillRun::Killed) return TKilledAt::NotReached;
        if (reached()) return TKilledAt::Reached;
    }
    return TKilledAt::NotReached;
}

// Read-only as the search found it.
void MakeReadOnly(TScanItem* item)
{
    ASSERT_EQ(::chmod(FileNameToBytes(TScanItem::FullPath(item)).constData(), 0444), 0);
    RecordAsFound(item);
}

// Every case runs with hard and with symbolic links. A duplicate is replaced only when its bytes
// are the master's; afterwards every name holds the bytes the case says, and the temporary
// name is gone.
TEST(LinkJobs, ReplacingADuplicateByALinkToItsMaster)
{
    using TSetup = std::function<void(TLinkRig&, TJobParams&)>;
    const auto replaceByNew = [](TLinkRig& r, const QString& relative, const QByteArray& bytes) {
        Write(r.Rig.Path(QStringLiteral("new")), bytes);
        ASSERT_EQ(::rename(FileNameToBytes(r.Rig.Path(QStringLiteral("new"))).constData(),
                           FileNameToBytes(r.Rig.Path(relative)).constData()),
                  0);
    };
    // A new file takes the path as the link is made.
    const auto replacedAsLinked = [replaceByNew](TLinkRig& r, const QString& relative, const QByteArray& bytes) {
        JobFileOps().CreateLink = [&r, replaceByNew, relative, bytes](bool symbolic, const QString& masterPath,
                                                                      int masterFd, const QByteArray& masterName,
                                                                      int itemFd, const QByteArray& itemName) {
            replaceByNew(r, relative, bytes);
            return CreateLinkAt(symbolic, masterPath, masterFd, masterName, itemFd, itemName);
        };
    };
    // The duplicate's bytes rewritten as a search would have found them.
    const auto duplicateHolds = [](TLinkRig& r, const QByteArray& bytes) {
        Write(r.Rig.Path(QStringLiteral("d/x.txt")), bytes);
        RecordAsFound(r.Duplicate);
    };
    const struct {
        const char* Name;
        TSetup Setup;
        uint16_t Fault;
        bool TemporaryStays = false; // the duplicate's file is left under its temporary name
        QByteArray MasterAfter = {}; // what the master's path reads afterwards when not its own bytes
        QByteArray DuplicateAfter = {}; // what the duplicate's path reads when another file took it
    } cases[] = {
        {"equal bytes", [](TLinkRig&, TJobParams&) {}, 0},
        {"the same size, other bytes", [&](TLinkRig& r, TJobParams&) { duplicateHolds(r, "MASTEr"); },
         uint16_t(syserr::kContentDiffers)},
        {"another size", [&](TLinkRig& r, TJobParams&) { duplicateHolds(r, "MASTER, longer"); },
         uint16_t(syserr::kContentDiffers)},
        {"an empty duplicate", [&](TLinkRig& r, TJobParams&) { duplicateHolds(r, ""); },
         uint16_t(syserr::kContentDiffers)},
        {"the master rewritten in place since the search",
         [](TLinkRig& r, TJobParams&) { Write(r.Rig.Path(QStringLiteral("m/x.txt")), "MASTEr"); },
         uint16_t(syserr::kChangedSinceSearch), false, "MASTEr"},
        {"the column-1 item itself", [](TLinkRig& r, TJobParams& p) { p.Items = {r.Master}; }, uint16_t(syserr::kBadCommand)},
        {"read-only, not asked to",
         [](TLinkRig& r, TJobParams&) { MakeReadOnly(r.Duplicate); },
         uint16_t(syserr::kAccessDenied)},
        {"read-only, asked to",
         [](TLinkRig& r, TJobParams& p) {
             MakeReadOnly(r.Duplicate);
             p.IgnoreReadOnly = true;
         },
         0},
        {"a device item",
         [](TLinkRig& r, TJobParams&) { r.Duplicate->WpdObject = std::make_unique<TScanItemWpdObject>(); },
         uint16_t(syserr::kInvalidDrive)},
        {"an archive entry",
         [](TLinkRig& r, TJobParams& p) {
             Write(r.Rig.Path(QStringLiteral("a.zip")), "PK");
             TScanItem* entry = r.Rig.Rig.AddEntry(0, r.Rig.Path(QStringLiteral("a.zip")), QString(), QStringLiteral("e.txt"), 6, 1000);
             TScanItem::CreateGridState(entry, false);
             r.Group->AddItem(entry);
             p.Items = {entry};
         },
         uint16_t(syserr::kPathNotFound)},
        {"the duplicate replaced since the search",
         [&](TLinkRig& r, TJobParams&) { replaceByNew(r, QStringLiteral("d/x.txt"), "other file"); },
         uint16_t(syserr::kChangedSinceSearch)},
        {"the master replaced since the search",
         [&](TLinkRig& r, TJobParams&) { replaceByNew(r, QStringLiteral("m/x.txt"), "OTHER!"); },
         uint16_t(syserr::kChangedSinceSearch)},
        {"the master gone from the disk",
         [](TLinkRig& r, TJobParams&) { QFile::remove(r.Rig.Path(QStringLiteral("m/x.txt"))); },
         uint16_t(syserr::kFileNotFound)},
        {"the master marked deleted", [](TLinkRig& r, TJobParams&) { TScanItem::SetDeleted(r.Master); },
         uint16_t(syserr::kBadCommand)},
        {"the master marked moved", [](TLinkRig& r, TJobParams&) { TScanItem::SetMoved(r.Master); },
         uint16_t(syserr::kBadCommand)},
        {"the master a link to the duplicate",
         [](TLinkRig& r, TJobParams& p) {
             QDir().mkpath(r.Rig.Path(QStringLiteral("l")));
             ASSERT_TRUE(Link(r.Rig.Path(QStringLiteral("e/x.txt")), r.Rig.Path(QStringLiteral("l/x.txt"))));
             TScanItem* dup = r.Make(QStringLiteral("e/x.txt"), kDuplicateBytes);
             TScanItem* link = r.Rig.Item(r.Rig.Path(QStringLiteral("l")), QStringLiteral("x.txt"));
             r.Duplicate = dup;
             r.MakeGroup({link, dup});
             p.Items = {dup};
         },
         uint16_t(syserr::kBadCommand)},
        {"the master and the duplicate already one file",
         [](TLinkRig& r, TJobParams& p) {
             QDir().mkpath(r.Rig.Path(QStringLiteral("h")));
             ASSERT_TRUE(HardLink(r.Rig.Path(QStringLiteral("m/x.txt")), r.Rig.Path(QStringLiteral("h/x.txt"))));
             TScanItem* same = r.Rig.Item(r.Rig.Path(QStringLiteral("h")), QStringLiteral("x.txt"));
             // The master's change time moved with the new name.
             RecordAsFound(r.Master);
             r.MakeGroup({r.Master, same});
             p.Items = {same};
         },
         uint16_t(syserr::kBadCommand)},
        {"a file at the temporary name",
         [](TLinkRig& r, TJobParams&) { Write(r.Rig.Path(QStringLiteral("d/x.txt") + kTemporarySuffix), "precious"); },
         uint16_t(syserr::kFileExists)},
        {"the master swapped as the link is made",
         [&](TLinkRig& r, TJobParams&) { replacedAsLinked(r, QStringLiteral("m/x.txt"), "SWAP!!"); },
         uint16_t(syserr::kBadCommand), false, "SWAP!!"},
        {"the duplicate saved over as the link is made",
         [&](TLinkRig& r, TJobParams&) { replacedAsLinked(r, QStringLiteral("d/x.txt"), "saved"); },
         uint16_t(syserr::kChangedSinceSearch), false, {}, "saved"},
        {"the temporary file that cannot be removed",
         [](TLinkRig&, TJobParams&) {
             JobFileOps().RemoveEntry = [](int, const QByteArray&) { return int32_t(syserr::kAccessDenied); };
         },
         0, true},
    };
    for (const auto& c : cases) {
        for (const bool symbolic : {false, true}) {
            const std::string name = std::string(c.Name) + (symbolic ? " (symbolic)" : " (hard)");
            TLiveLog log;
            TJobOpsOverride ops;
            TLinkRig r;
            TJobParams params;
            params.SymbolicLinks = symbolic;
            params.Items = {r.Duplicate};
            c.Setup(r, params);
            TScanItem* item = params.Items[0];
            const QString itemPath = TScanItem::FullPath(item);
            const QString masterPath = TScanItem::FullPath(r.Master);
            const uint64_t size = item->Size;
            std::map<QString, QByteArray> expected = r.Files();

            const TFakeJobGrid grid = r.Rig.Run(jkReplaceByLinks, params);

            EXPECT_EQ(FaultOf(item), c.Fault) << name;
            EXPECT_EQ(StateOf(item), c.Fault ? fsFault : fsPresent) << name;
            const bool replaced = c.Fault == 0;
            if (replaced) {
                if (c.TemporaryStays) expected[itemPath + kTemporarySuffix] = expected[itemPath];
                expected[itemPath] = kMasterBytes;
            }
            if (!c.MasterAfter.isEmpty()) expected[masterPath] = c.MasterAfter;
            if (!c.DuplicateAfter.isEmpty()) expected[itemPath] = c.DuplicateAfter;
            EXPECT_EQ(r.Files(), expected) << name;
            // Only a file that went counts.
            EXPECT_EQ(grid.Result.Volume, replaced && !c.TemporaryStays ? size : 0u) << name;
            if (!replaced) continue;
            const TStat link = StatOf(itemPath, false), master = StatOf(masterPath, false);
            ASSERT_TRUE(link.Ok && master.Ok) << name;
            if (symbolic) {
                EXPECT_TRUE(S_ISLNK(link.St.st_mode)) << name;
                ASSERT_TRUE(TScanItem::IsLink(item)) << name;
                EXPECT_EQ(item->LinkTarget->TargetPath, masterPath) << name;
                EXPECT_EQ(item->Size, 0u) << name;
            } else {
                EXPECT_EQ(link.St.st_ino, master.St.st_ino) << name;
                EXPECT_FALSE(TScanItem::IsLink(item)) << name;
            }
            const QStringList begin = log.With(QStringLiteral("ReplaceByLinks Begin"));
            ASSERT_EQ(begin.size(), 1) << name;
            EXPECT_TRUE(begin[0].contains(QStringLiteral("Num items:1\r\n\r\nFiles to delete:\r\n") + itemPath)) << name;
            EXPECT_EQ(log.With(QStringLiteral("ReplaceByLinks End")).size(), 1) << name;
        }
    }
}

// A hard link changes the master's change time; the job's next duplicate of the same master
// still finds it as the file the search found.
TEST(LinkJobs, SeveralDuplicatesOfOneMaster)
{
    for (const bool symbolic : {false, true}) {
        TLinkRig r;
        TScanItem* second = r.Make(QStringLiteral("e/x.txt"), kMasterBytes);
        TScanItem* third = r.Make(QStringLiteral("f/x.txt"), kMasterBytes);
        r.Group->AddItem(second);
        r.Group->AddItem(third);
        TJobParams params;
        params.SymbolicLinks = symbolic;
        params.Items = {r.Duplicate, second, third};
        const TFakeJobGrid grid = r.Rig.Run(jkReplaceByLinks, params);
        EXPECT_EQ(grid.Result.Volume, 18u) << symbolic;
        for (const TScanItem* item : params.Items) {
            EXPECT_EQ(StateOf(item), fsPresent) << symbolic;
            EXPECT_EQ(Read(TScanItem::FullPath(item)), kMasterBytes) << symbolic;
        }
    }
}

// Across file systems a hard link cannot be made: the duplicate keeps its name and the log
// names both paths; a symbolic link can, when the bytes are the master's.
TEST(LinkJobs, AcrossFileSystems)
{
    TLiveLog log;
    TLinkRig r;
    const QString mount = r.Rig.Path(QStringLiteral("mnt"));
    QDir().mkpath(mount);
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            if (::mount("tmpfs", FileNameToBytes(mount).constData(), "tmpfs", 0, "size=1m") != 0)
                return "SKIP cannot mount a tmpfs: " + QByteArray(strerror(errno));
            const struct {
                const char* Name;
                QByteArray Bytes;
                bool Symbolic;
            } cases[] = {{"mnt/h.txt", kMasterBytes, false},
                         {"mnt/s.txt", kMasterBytes, true},
                         {"mnt/o.txt", "MASTEr", true}};
            QByteArray out;
            for (const auto& c : cases) {
                TScanItem* item = r.Make(QString::fromLatin1(c.Name), c.Bytes);
                r.MakeGroup({r.Master, item});
                TJobParams params;
                params.Items = {item};
                params.SymbolicLinks = c.Symbolic;
                TJobTh job;
                job.SetJob(jkReplaceByLinks, &params, true);
                out += "fault=" + QByteArray::number(FaultOf(item)) + " bytes=" + Read(TScanItem::FullPath(item)) +
                       " temporary=" + QByteArray::number(Exists(TScanItem::FullPath(item) + kTemporarySuffix)) +
                       " volume=" + QByteArray::number(qulonglong(job.Result().Volume)) + "; ";
            }
            return out + "master=" + Read(TScanItem::FullPath(r.Master));
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "fault=" + std::to_string(syserr::kNotSameDevice) +
                                        " bytes=MASTER temporary=0 volume=0; fault=0 bytes=MASTER temporary=0 volume=6; "
                                        "fault=" + std::to_string(syserr::kContentDiffers) +
                                        " bytes=MASTEr temporary=0 volume=0; master=MASTER");
    const QStringList failed = log.With(QStringLiteral("Hard link creation failed!"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].contains(r.Rig.Path(QStringLiteral("m/x.txt")) + QStringLiteral(" <-- ") + mount +
                                   QStringLiteral("/h.txt")));
}

// A child killed at each system call of a replacement in turn: every name the user had still
// holds its bytes, and what the next start puts back leaves exactly the names and bytes of
// before (or the finished replacement).
TEST(LinkJobs, KilledAtEachSystemCall)
{
    for (const bool symbolic : {false, true}) {
        for (int n = 1;; ++n) {
            TLinkRig r;
            TJobParams params;
            params.SymbolicLinks = symbolic;
            params.Items = {r.Duplicate};
            const std::map<QString, QByteArray> before = r.Files();
            const TKillRun run = RunKilledAtSyscall(
                [&] {
                    TJobTh job;
                    job.SetJob(jkReplaceByLinks, &params, true);
                    return int(FaultOf(r.Duplicate));
                },
                {}, n);
            if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the job cannot be traced here";
            const std::string at = (symbolic ? "symbolic, call " : "hard, call ") + std::to_string(n) + " (" +
                                   std::to_string(run.Syscall) + ")";
            for (const auto& [path, bytes] : before) EXPECT_EQ(Read(path), bytes) << at << " " << path.toStdString();
            RecoverInterruptedLinkJobs();
            EXPECT_EQ(r.Files(), before) << at;
            EXPECT_TRUE(QDir(GetAppDataDir() + QStringLiteral("/LinkJobs")).isEmpty()) << at;
            if (run.Outcome == TKillRun::Finished) {
                EXPECT_EQ(run.ExitCode, 0) << at;
                const TStat link = StatOf(TScanItem::FullPath(r.Duplicate), false);
                const TStat master = StatOf(TScanItem::FullPath(r.Master), false);
                ASSERT_TRUE(link.Ok && master.Ok) << at;
                if (symbolic)
                    EXPECT_TRUE(S_ISLNK(link.St.st_mode)) << at;
                else
                    EXPECT_EQ(link.St.st_ino, master.St.st_ino) << at;
                break;
            }
            ASSERT_LT(n, 5000) << at;
        }
    }
}

// What the next start does with each state an interrupted job may leave of an entry its
// journal names: the duplicate's own file gets its name back, the link made goes; a file of
// the user's at the temporary name is left alone and reported.
TEST(LinkJobs, TheNextStartPutsBackWhatAnInterruptedJobLeft)
{
    using TChange = std::function<void(const QByteArray& name, const QByteArray& temporary)>;
    const struct {
        const char* Name;
        TChange Change;
        bool PutBack;
    } cases[] = {
        {"the link made, not yet in place", [](const QByteArray&, const QByteArray&) {}, true},
        {"the link in place, the duplicate's file beside it",
         [](const QByteArray& name, const QByteArray& temporary) {
             ASSERT_EQ(::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, name.constData(), RENAME_EXCHANGE), 0);
         },
         true},
        {"the duplicate's file alone under the temporary name",
         [](const QByteArray& name, const QByteArray& temporary) {
             ASSERT_EQ(::unlink(temporary.constData()), 0);
             ASSERT_EQ(::rename(name.constData(), temporary.constData()), 0);
         },
         true},
        {"a file of the user's at the temporary name",
         [](const QByteArray&, const QByteArray& temporary) {
             ASSERT_EQ(::unlink(temporary.constData()), 0);
             Write(QFile::decodeName(temporary), "precious");
         },
         false},
    };
    for (const auto& c : cases) {
        for (const bool symbolic : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (symbolic ? " (symbolic)" : " (hard)"));
            TLiveLog log;
            TLinkRig r;
            TJobParams params;
            params.SymbolicLinks = symbolic;
            params.Items = {r.Duplicate};
            const std::map<QString, QByteArray> before = r.Files();
            const QString path = TScanItem::FullPath(r.Duplicate);
            const QByteArray name = FileNameToBytes(path), temporary = FileNameToBytes(path + kTemporarySuffix);
            // Killed as the link, made under the temporary name, is about to take the name.
            const TKilledAt killed =
                KillLinkJobWhen(params, {SYS_renameat2}, [&] { return Exists(QFile::decodeName(temporary)); });
            if (killed == TKilledAt::Unavailable) GTEST_SKIP() << "the job cannot be traced here";
            ASSERT_EQ(killed, TKilledAt::Reached);
            c.Change(name, temporary);

            RecoverInterruptedLinkJobs();
            const TStat own = StatOf(path, false);
            ASSERT_TRUE(own.Ok);
            EXPECT_EQ(uint64_t(own.St.st_ino), r.Duplicate->IdentityInode);
            EXPECT_TRUE(S_ISREG(own.St.st_mode));
            if (c.PutBack) {
                EXPECT_EQ(r.Files(), before);
                EXPECT_EQ(log.With(QStringLiteral("Interrupted link replacement put back")).size(), 1);
            } else {
                EXPECT_EQ(Read(QFile::decodeName(temporary)), "precious");
                EXPECT_EQ(log.With(QStringLiteral("Interrupted link replacement left as it is")).size(), 1);
            }
            EXPECT_TRUE(QDir(GetAppDataDir() + QStringLiteral("/LinkJobs")).isEmpty());
        }
    }
}

// Killed right after the link took the duplicate's name, the user then writes to the file the
// name leads to, or removes the master's name: the next start never puts the duplicate's old
// bytes over what was written, never removes the last name of a file, and says what it left where.
TEST(LinkJobs, TheNextStartKeepsWhatTheUserDidAfterAKill)
{
    using TChange = std::function<void(TLinkRig&)>;
    const auto writeThroughName = [](TLinkRig& r) { Write(TScanItem::FullPath(r.Duplicate), "EDITED!"); };
    const auto removeMaster = [](TLinkRig& r) { ASSERT_TRUE(QFile::remove(TScanItem::FullPath(r.Master))); };
    const struct {
        const char* Name;
        bool Symbolic;
        TChange Change;
        std::map<QString, QByteArray> After; // by path below the tree; "+" the temporary name
        bool PutBack;
    } cases[] = {
        {"hard: the linked file written, the master's name removed", false,
         [&](TLinkRig& r) {
             writeThroughName(r);
             removeMaster(r);
         },
         {{"d/x.txt", "EDITED!"}, {"d/x.txt+", "MASTER"}}, false},
        {"hard: the linked file written", false, writeThroughName,
         {{"m/x.txt", "EDITED!"}, {"d/x.txt", "EDITED!"}, {"d/x.txt+", "MASTER"}}, false},
        {"hard: the master's name removed", false, removeMaster, {{"d/x.txt", "MASTER"}, {"d/x.txt+", "MASTER"}},
         false},
        {"symbolic: the linked file written", true, writeThroughName,
         {{"m/x.txt", "EDITED!"}, {"d/x.txt", "EDITED!"}, {"d/x.txt+", "MASTER"}}, false},
        // The link leads nowhere: the duplicate's own file gets its name back.
        {"symbolic: the master's name removed", true, removeMaster, {{"d/x.txt", "MASTER"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLiveLog log;
        TLinkRig r;
        TJobParams params;
        params.SymbolicLinks = c.Symbolic;
        params.Items = {r.Duplicate};
        const QString path = TScanItem::FullPath(r.Duplicate), temporary = path + kTemporarySuffix;
        // Killed at the first removal after the exchange: the link has the name, the
        // duplicate's file the temporary one.
        const TKilledAt killed = KillLinkJobWhen(params, {SYS_unlinkat}, [&] {
            const TStat left = StatOf(temporary, false);
            return left.Ok && uint64_t(left.St.st_ino) == r.Duplicate->IdentityInode;
        });
        if (killed == TKilledAt::Unavailable) GTEST_SKIP() << "the job cannot be traced here";
        ASSERT_EQ(killed, TKilledAt::Reached);
        c.Change(r);

        RecoverInterruptedLinkJobs();
        std::map<QString, QByteArray> expected;
        for (const auto& [relative, bytes] : c.After)
            expected[relative.endsWith(QLatin1Char('+')) ? r.Rig.Path(relative.chopped(1)) + kTemporarySuffix
                                                          : r.Rig.Path(relative)] = bytes;
        EXPECT_EQ(r.Files(), expected);
        EXPECT_TRUE(QDir(GetAppDataDir() + QStringLiteral("/LinkJobs")).isEmpty());
        if (c.PutBack) {
            EXPECT_EQ(uint64_t(StatOf(path, false).St.st_ino), r.Duplicate->IdentityInode);
            EXPECT_EQ(log.With(QStringLiteral("Interrupted link replacement put back")).size(), 1);
            continue;
        }
        // The duplicate's own file is still the one the search found, under the temporary name.
        EXPECT_EQ(uint64_t(StatOf(temporary, false).St.st_ino), r.Duplicate->IdentityInode);
        const QStringList left = log.With(QStringLiteral("Interrupted link replacement left as it is"));
        ASSERT_EQ(left.size(), 1);
        EXPECT_TRUE(left[0].contains(path + QStringLiteral(": "))) << left[0].toStdString();
        EXPECT_TRUE(left[0].contains(QStringLiteral("the duplicate's own file stays at ") + temporary))
            << left[0].toStdString();
    }
}

// Records that name a user's own entries: the job never got to them (no "link" line), its line
// is of an older journal, the temporary name is a folder, the file there is not the one the
// line holds, or a hard link the line calls the master's is not the master's path's file.
// Nothing of the user's is renamed or removed.
TEST(LinkJobs, TheNextStartLeavesTheUsersOwnEntriesAlone)
{
    const auto identity = &JournalIdentity;
    const auto deviceAndInode = [&](const QString& path) { return identity(path).split(' ').mid(0, 2).join(' '); };
    const auto place = [](const QString& path) {
        return FileNameToBytes(path.section(QLatin1Char('/'), 0, -2)).toBase64() + ' ' +
               FileNameToBytes(path.section(QLatin1Char('/'), -1)).toBase64();
    };
    // The lines a job writes of the entry at path, whose duplicate's file is `file` (and what
    // was made `made`); the link leads to master.
    const auto entryLine = [&](const QString& file, const QString& path) {
        return deviceAndInode(file) + ' ' + place(path) + '\n';
    };
    const auto linkLine = [&](bool symbolic, const QString& master, const QString& file, const QString& path) {
        return "link " + QByteArray(symbolic ? "1 " : "0 ") + FileNameToBytes(master).toBase64() + ' ' +
               identity(master) + ' ' + identity(file) + ' ' + place(path) + '\n';
    };
    const auto madeLine = [&](const QString& made, const QString& path) {
        return "made " + deviceAndInode(made) + ' ' + place(path) + '\n';
    };
    const QString tmp = kTemporarySuffix;
    const struct {
        const char* Name;
        std::function<QByteArray(TLinkRig&, const QString& v)> Make; // the user's entries in V, the journal
    } cases[] = {
        {"a file of the user's at the temporary name, the job never got to it",
         [&](TLinkRig&, const QString& v) {
             Write(v + "/v.txt" + tmp, "v");
             return entryLine(v + "/v.txt" + tmp, v + "/v.txt");
         }},
        {"the same, with a link line of an older journal",
         [&](TLinkRig& r, const QString& v) {
             Write(v + "/v.txt" + tmp, "v");
             const QString master = TScanItem::FullPath(r.Master);
             return entryLine(v + "/v.txt" + tmp, v + "/v.txt") + "link 0 " + FileNameToBytes(master).toBase64() +
                    ' ' + entryLine(master, v + "/v.txt") + madeLine(master, v + "/v.txt");
         }},
        {"a folder at the temporary name",
         [&](TLinkRig& r, const QString& v) {
             MakeTree(v, {"f.txt" + tmp + "/inside:3"});
             const QString master = TScanItem::FullPath(r.Master);
             return entryLine(v + "/f.txt" + tmp, v + "/f.txt") + linkLine(false, master, v + "/f.txt" + tmp, v + "/f.txt") +
                    madeLine(master, v + "/f.txt");
         }},
        {"a file of the user's at the temporary name, not as the line holds it",
         [&](TLinkRig& r, const QString& v) {
             Write(v + "/w.txt" + tmp, "w");
             const QString master = TScanItem::FullPath(r.Master);
             const QByteArray text = entryLine(v + "/w.txt" + tmp, v + "/w.txt") +
                                     linkLine(false, master, v + "/w.txt" + tmp, v + "/w.txt") + madeLine(master, v + "/w.txt");
             Write(v + "/w.txt" + tmp, "written since");
             return text;
         }},
        {"a hard link of the user's at the temporary name, called the master's",
         [&](TLinkRig& r, const QString& v) {
             Write(v + "/u.txt", "u");
             Write(v + "/u2", "u2");
             EXPECT_TRUE(HardLink(v + "/u2", v + "/u.txt" + tmp));
             return entryLine(v + "/u.txt", v + "/u.txt") +
                    linkLine(false, TScanItem::FullPath(r.Master), v + "/u.txt", v + "/u.txt").replace(
                        identity(TScanItem::FullPath(r.Master)), identity(v + "/u.txt" + tmp)) +
                    madeLine(v + "/u.txt" + tmp, v + "/u.txt");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLiveLog log;
        TLinkRig r;
        const QString v = r.Rig.Path(QStringLiteral("V"));
        MakeTree(r.Rig.Root(), {QStringLiteral("V/")});
        const QByteArray text = c.Make(r, v);
        const std::map<QString, QByteArray> before = r.Files();
        std::map<QString, ino_t> inodes;
        for (const QString& name : QDir(v).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            inodes[name] = StatOf(v + QLatin1Char('/') + name, false).St.st_ino;
        ASSERT_TRUE(QDir().mkpath(GetAppDataDir() + QStringLiteral("/LinkJobs")));
        Write(GetAppDataDir() + QStringLiteral("/LinkJobs/1-0.txt"), text);

        RecoverInterruptedLinkJobs();
        EXPECT_EQ(r.Files(), before);
        std::map<QString, ino_t> after;
        for (const QString& name : QDir(v).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            after[name] = StatOf(v + QLatin1Char('/') + name, false).St.st_ino;
        EXPECT_EQ(after, inodes);
        EXPECT_TRUE(log.With(QStringLiteral("Interrupted link replacement put back")).isEmpty());
        EXPECT_TRUE(QDir(GetAppDataDir() + QStringLiteral("/LinkJobs")).isEmpty());
    }
}

// Journals written by hand, as a crafted or damaged file would be: the next start acts only on
// the job's own temporary names, in the folder of the line, when the temporary entry is what the
// job made; a line behind 20 MB of filler is still read and put back.
TEST(LinkJobs, TheNextStartTouchesOnlyTheJobsOwnTemporaryNames)
{
    TLiveLog log;
    TLinkRig r;
    const QString v = r.Rig.Path(QStringLiteral("V"));
    MakeTree(r.Rig.Root(), {QStringLiteral("V/")});
    const auto entry = [](const QString& path) {
        const TStat s = StatOf(path, false);
        return QByteArray::number(qulonglong(s.St.st_dev)) + ' ' + QByteArray::number(qulonglong(s.St.st_ino));
    };
    const auto line = [](const QByteArray& identity, const QString& folder, const QByteArray& name) {
        return identity + ' ' + FileNameToBytes(folder).toBase64() + ' ' + name.toBase64() + '\n';
    };
    // A never-searched V/v.txt.TMP_LINK_ZQM named through "../".
    Write(v + QStringLiteral("/v.txt.TMP_LINK_ZQM"), "v");
    // V/w.txt a symbolic link of the user's beside a file of the user's at its temporary name.
    Write(v + QStringLiteral("/target"), "target");
    ASSERT_TRUE(Link(v + QStringLiteral("/target"), v + QStringLiteral("/w.txt")));
    Write(v + QStringLiteral("/w.txt.TMP_LINK_ZQM"), "w");
    // V/h.txt hard-linked elsewhere, with other bytes, and a "link" line for a master it is not.
    Write(v + QStringLiteral("/h.txt"), "other");
    ASSERT_TRUE(HardLink(v + QStringLiteral("/h.txt"), v + QStringLiteral("/h2")));
    Write(v + QStringLiteral("/h.txt.TMP_LINK_ZQM"), "h");
    // The duplicate's own file alone under the temporary name, as the job's link line holds
    // it: this one goes back.
    const QString path = TScanItem::FullPath(r.Duplicate);
    ASSERT_EQ(::rename(FileNameToBytes(path).constData(), FileNameToBytes(path + kTemporarySuffix).constData()), 0);
    const std::map<QString, QByteArray> before = r.Files();

    QByteArray text = line(entry(v + QStringLiteral("/v.txt.TMP_LINK_ZQM")), r.Rig.Path(QStringLiteral("d")),
                           "../V/v.txt");
    text += line(entry(v + QStringLiteral("/v.txt.TMP_LINK_ZQM")), r.Rig.Path(QStringLiteral("d/../V")), "v.txt");
    text += line(entry(v + QStringLiteral("/w.txt.TMP_LINK_ZQM")), v, "w.txt");
    text += line(entry(v + QStringLiteral("/h.txt.TMP_LINK_ZQM")), v, "h.txt");
    text += "link 0 " + FileNameToBytes(TScanItem::FullPath(r.Master)).toBase64() + ' ' +
            line(entry(TScanItem::FullPath(r.Master)), v, "h.txt");
    const QByteArray filler(99, 'x');
    for (int i = 0; i < 20 * 1024 * 1024 / 100; ++i) text += filler + '\n';
    text += line(QByteArray::number(r.Duplicate->IdentityDevice) + ' ' + QByteArray::number(r.Duplicate->IdentityInode),
                 *r.Duplicate->Folder, FileNameToBytes(*r.Duplicate->FileName));
    text += "link 0 " + FileNameToBytes(TScanItem::FullPath(r.Master)).toBase64() + ' ' +
            JournalIdentity(TScanItem::FullPath(r.Master)) + ' ' +
            line(JournalIdentity(path + kTemporarySuffix), *r.Duplicate->Folder, FileNameToBytes(*r.Duplicate->FileName));
    const QString journal = GetAppDataDir() + QStringLiteral("/LinkJobs/1-0.txt");
    ASSERT_TRUE(QDir().mkpath(GetAppDataDir() + QStringLiteral("/LinkJobs")));
    Write(journal, text);

    RecoverInterruptedLinkJobs();
    std::map<QString, QByteArray> expected = before;
    expected.erase(path + kTemporarySuffix);
    expected[path] = kDuplicateBytes;
    EXPECT_EQ(r.Files(), expected);
    EXPECT_TRUE(S_ISLNK(StatOf(v + QStringLiteral("/w.txt"), false).St.st_mode));
    EXPECT_EQ(uint64_t(StatOf(path, false).St.st_ino), r.Duplicate->IdentityInode);
    EXPECT_EQ(log.With(QStringLiteral("Interrupted link replacement put back")).size(), 1);
    EXPECT_EQ(log.With(QStringLiteral("Link job journal lines not understood")).size(), 1);
    EXPECT_FALSE(Exists(journal));
}

// A second instance starts while a job of the first one runs: it leaves the job's temporary
// link and journal alone, and the job ends as it would have.
TEST(LinkJobs, TheNextStartLeavesARunningJobAlone)
{
    for (const bool symbolic : {false, true}) {
        SCOPED_TRACE(symbolic ? "symbolic" : "hard");
        TLinkRig r;
        TJobParams params;
        params.SymbolicLinks = symbolic;
        params.Items = {r.Duplicate};
        const QString path = TScanItem::FullPath(r.Duplicate);
        bool sawTemporary = false;
        // Held at its exchange, the second call of renameat2 (the first gives the journal its name).
        const TKillRun run = RunStoppedAtSyscall(
            [&] {
                TJobTh job;
                job.SetJob(jkReplaceByLinks, &params, true);
                return int(FaultOf(r.Duplicate));
            },
            {SYS_renameat2}, 2,
            [&] {
                sawTemporary = Exists(path + kTemporarySuffix);
                RecoverInterruptedLinkJobs();
                EXPECT_TRUE(Exists(path + kTemporarySuffix));
                EXPECT_FALSE(QDir(GetAppDataDir() + QStringLiteral("/LinkJobs")).isEmpty());
            });
        if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the job cannot be traced here";
        EXPECT_TRUE(sawTemporary);
        EXPECT_EQ(run.Outcome, TKillRun::Finished);
        EXPECT_EQ(run.ExitCode, 0);
        EXPECT_EQ(Read(path), kMasterBytes);
        EXPECT_FALSE(Exists(path + kTemporarySuffix));
        EXPECT_TRUE(QDir(GetAppDataDir() + QStringLiteral("/LinkJobs")).isEmpty());
    }
}

} // namespace
