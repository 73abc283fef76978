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
            bool linkMade = false;
            for (int n = 1; !linkMade && n < 10; ++n) {
                const TKillRun run = RunKilledAtSyscall(
                    [&] {
                        TJobTh job;
                        job.SetJob(jkReplaceByLinks, &params, true);
                        return 0;
                    },
                    {SYS_renameat2}, n);
                if (run.Outcome == TKillRun::Unavailable) GTEST_SKIP() << "the job cannot be traced here";
                ASSERT_EQ(run.Outcome, TKillRun::Killed);
                linkMade = Exists(QFile::decodeName(temporary));
            }
            ASSERT_TRUE(linkMade);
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
    // The duplicate's own file alone under the temporary name: this one goes back.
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
