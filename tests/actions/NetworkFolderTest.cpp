// Copies and moves into a network folder mounted through sshfs, where each name of a file is a
// node with an inode number of its own and there are neither unnamed files nor rename flags.
#include "../foundation/LiveLog.h"
#include "JobRig.h"

#include "foundation/LibGenFsUtil.h"
#include "platform/PrivateNames.h"
#include "support/MountNamespace.h"
#include "support/OwnLanguage.h"
#include "support/Patience.h"
#include "support/SshfsFolder.h"

#include <QDirIterator>
#include <QFileInfo>

#include <chrono>
#include <functional>
#include <thread>

using namespace fixtures;

namespace {

// Every file below the folder with its bytes, "path=bytes; " in path order.
QByteArray FilesBelow(const QString& folder)
{
    QStringList lines;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        lines << path.mid(folder.size() + 1) + QLatin1Char('=') + QString::fromLatin1(Read(path));
    }
    lines.sort();
    return lines.join(QStringLiteral("; ")).toLatin1();
}

// The files below folder once sshfs has let go of every name removed while a descriptor still
// held it: FUSE releases descriptors after their close, and meanwhile such a name stays as
// ".fuse_hidden" and a number.
QByteArray FilesOnceReleased(const QString& folder)
{
    const auto end = std::chrono::steady_clock::now() + kHangTime;
    for (;;) {
        const QByteArray files = FilesBelow(folder);
        if (!files.contains(".fuse_hidden") || std::chrono::steady_clock::now() > end) return files;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Each file whole under its name, the served folder as the server holds it, a move's sources
// gone, no private name of the job's left and no record.
TEST(NetworkFolder, CopiesAndMovesIntoSshfsAreWholeUnderTheirNames)
{
    TJobRig rig;
    TScanItem* a = rig.File(QStringLiteral("s/a.txt:0"));
    TScanItem* b = rig.File(QStringLiteral("s/b.txt:0"));
    const QString sources = rig.Path(QStringLiteral("s"));
    QString skip;
    const QByteArray report = InSshfsFolder(
        rig.Rig.Dir.File(QStringLiteral("net")),
        [&](const TSshfsFolder& folder) -> QByteArray {
            const QString mount = folder.Point();
            // Each case has a target folder of its own, "t" and its number.
            QString target;
            auto job = [&](TJobKind kind) {
                return [&, kind]() -> QByteArray {
                    TJobParams p;
                    p.Items = {a, b};
                    p.TargetFolder = mount + QLatin1Char('/') + target;
                    TJobTh run;
                    run.SetJob(kind, &p, true);
                    return QByteArray::number(FaultOf(a)) + ' ' + QByteArray::number(FaultOf(b)) + ' ' +
                           QByteArray::number(run.Result().NotHandledCount());
                };
            };
            auto helper = [&](bool move) {
                return [&, move]() -> QByteArray {
                    const QByteArray from = FileNameToBytes(sources), to = FileNameToBytes(mount + QLatin1Char('/') + target);
                    const int err = move ? fsutil::MoveTree(from, to, false) : fsutil::CopyTree(from, to, false);
                    return "0 0 " + QByteArray::number(err);
                };
            };
            const struct {
                const char* Name;
                std::function<QByteArray()> Run;
                bool Moved;
                QByteArray Old; // a file already at a.txt in the target folder, replaced
            } cases[] = {
                {"copy", job(jkCopy), false, {}},
                {"move", job(jkMove), true, {}},
                {"copy by the shell's helper", helper(false), false, {}},
                {"move by the shell's helper", helper(true), true, {}},
                {"copy over a file",
                 [&]() -> QByteArray {
                     const QByteArray to = FileNameToBytes(mount + QLatin1Char('/') + target + QLatin1Char('/'));
                     const QByteArray from = FileNameToBytes(sources + QLatin1Char('/'));
                     return "0 0 " + QByteArray::number(fsutil::CopyRegularFile(from + "a.txt", to + "a.txt", true) |
                                                        fsutil::CopyRegularFile(from + "b.txt", to + "b.txt", false));
                 },
                 false, "OLD"},
            };
            QByteArray wrong;
            for (const auto& c : cases) {
                target = QStringLiteral("t") + QString::number(&c - cases);
                QDir().mkpath(sources);
                Write(sources + QStringLiteral("/a.txt"), "AAAA");
                Write(sources + QStringLiteral("/b.txt"), "BBBBBB");
                RecordAsFound(a);
                RecordAsFound(b);
                // Put there on the server's side, as another machine would.
                if (!c.Old.isEmpty()) {
                    QDir().mkpath(folder.Served() + QLatin1Char('/') + target);
                    Write(folder.Served() + QLatin1Char('/') + target + QStringLiteral("/a.txt"), c.Old);
                }
                const QByteArray outcome = c.Run();
                const QByteArray at = c.Name + QByteArray(": ");
                if (outcome != "0 0 0") wrong += at + "faults " + outcome + '\n';
                const QByteArray served = FilesOnceReleased(folder.Served() + QLatin1Char('/') + target);
                if (served != "a.txt=AAAA; b.txt=BBBBBB") wrong += at + served + '\n';
                const QByteArray left = FilesBelow(sources);
                if (left != (c.Moved ? "" : "a.txt=AAAA; b.txt=BBBBBB")) wrong += at + "sources " + left + '\n';
                if (!QDir(GetPrivateNamesDir()).isEmpty()) wrong += at + "a record is left\n";
            }
            return wrong.isEmpty() ? "ok" : wrong;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "ok");
}

// Delete to the trash on sshfs, where the move into the share's trash is a link and an unlink:
// every file is in the trash under its name with its info file, and nothing is left in place.
TEST(NetworkFolder, DeleteToTheTrashOnSshfsTrashesEveryFile)
{
    TJobRig rig;
    QString skip;
    const QByteArray report = InSshfsFolder(
        rig.Rig.Dir.File(QStringLiteral("net")),
        [&](const TSshfsFolder& folder) -> QByteArray {
            const QString files = folder.Point() + QStringLiteral("/d");
            QDir().mkpath(files);
            TJobParams p;
            p.ToRecycleBin = true;
            for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
                Write(files + QLatin1Char('/') + QLatin1String(name), QByteArray(name).toUpper());
                p.Items.push_back(rig.Item(files, QLatin1String(name)));
                RecordAsFound(p.Items.back());
            }
            TJobTh run;
            run.SetJob(jkDeleteItems, &p, true);
            QByteArray faults;
            for (TScanItem* item : p.Items) faults += QByteArray::number(FaultOf(item)) + ' ';
            const QByteArray trash = ".Trash-" + QByteArray::number(getuid());
            return faults + QByteArray::number(run.Result().NotHandledCount()) + " | " +
                   FilesOnceReleased(folder.Served()).replace(trash, "trash");
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    const QByteArray kept = "trash/files/a.txt=A.TXT; trash/files/b.txt=B.TXT; trash/files/c.txt=C.TXT; "
                            "trash/files/d.txt=D.TXT; ";
    EXPECT_TRUE(report.startsWith("0 0 0 0 0 | " + kept)) << report.toStdString();
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        EXPECT_TRUE(report.contains("trash/info/" + QByteArray(name) + ".trashinfo=[Trash Info]\nPath=d/" + name))
            << name << ": " << report.toStdString();
    EXPECT_FALSE(report.contains("| d/") || report.contains("; d/")) << report.toStdString();
}

// The job's faults of each item, then the count of files not handled: "0 0 0" when all went.
QByteArray Outcome(const std::vector<TScanItem*>& items, const TJobTh& run)
{
    QByteArray text;
    for (const TScanItem* item : items) text += QByteArray::number(FaultOf(item)) + ' ';
    return text + QByteArray::number(run.Result().NotHandledCount());
}

// Items of the files a.txt ("AAAA") and b.txt ("BBBBBB") of folder, written there first unless
// they are already.
std::vector<TScanItem*> TwoFiles(TJobRig& rig, const QString& folder)
{
    std::vector<TScanItem*> items;
    for (const auto& [name, bytes] : {std::pair{"a.txt", "AAAA"}, std::pair{"b.txt", "BBBBBB"}}) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        if (!QFileInfo::exists(path)) {
            QDir().mkpath(folder);
            Write(path, bytes);
        }
        items.push_back(rig.Item(folder, QLatin1String(name)));
        RecordAsFound(items.back());
    }
    return items;
}

TJobParams Params(const std::vector<TScanItem*>& items, const QString& target)
{
    TJobParams p;
    p.Items = {items.begin(), items.end()};
    p.TargetFolder = target;
    return p;
}

// Runs body on an sshfs folder whose server runs as another user than the test's; body answers
// "ok" or what is wrong.
void ExpectOkOnSshfsOfAnotherUid(TJobRig& rig, const std::function<QByteArray(const TSshfsFolder&)>& body)
{
    QString skip;
    const QByteArray report = InSshfsFolder(rig.Rig.Dir.File(QStringLiteral("net")), body, skip, TSftpUser::Other);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report.toStdString(), "ok");
}

// Where the sftp server runs as another user than the client, as on most servers, sshfs shows
// every file the user makes there as that user's: the copy proves itself by the owner of the
// file it made, not the local user's number. Each step ends whole, with nothing unhandled, no
// source left by a move, no private name and no record.
TEST(NetworkFolder, CopiesAndMovesWithAServerOfAnotherUidAreWhole)
{
    TJobRig rig;
    const QString local = rig.Path(QStringLiteral("s"));
    const QString out = rig.Path(QStringLiteral("o"));
    ExpectOkOnSshfsOfAnotherUid(rig, [&](const TSshfsFolder& folder) -> QByteArray {
        const QString on = folder.Point(), served = folder.Served();
        const QByteArray two = "a.txt=AAAA; b.txt=BBBBBB";
        const struct {
            const char* Name;
            TJobKind Kind;
            QString From, To;   // the sources' folder and the target folder
            QString FromSeen;   // the sources' folder as its side holds it
            QString ToSeen;     // the target folder as its side holds it
            QByteArray Target;  // what the target folder holds afterwards
        } steps[] = {
            {"copy", jkCopy, local, on + QStringLiteral("/t"), local, served + QStringLiteral("/t"), two},
            {"copy again", jkCopy, local, on + QStringLiteral("/t"), local, served + QStringLiteral("/t"),
             "a (2).txt=AAAA; a.txt=AAAA; b (2).txt=BBBBBB; b.txt=BBBBBB"},
            {"move in", jkMove, local, on + QStringLiteral("/m"), local, served + QStringLiteral("/m"), two},
            {"move within", jkMove, on + QStringLiteral("/m"), on + QStringLiteral("/w"),
             served + QStringLiteral("/m"), served + QStringLiteral("/w"), two},
            {"move out", jkMove, on + QStringLiteral("/w"), out, served + QStringLiteral("/w"), out, two},
        };
        QByteArray wrong;
        for (const auto& step : steps) {
            const QByteArray at = step.Name + QByteArray(": ");
            const std::vector<TScanItem*> items = TwoFiles(rig, step.From);
            TJobParams p = Params(items, step.To);
            TJobTh run;
            run.SetJob(step.Kind, &p, true);
            const QByteArray faults = Outcome(items, run);
            if (faults != "0 0 0") wrong += at + "faults " + faults + '\n';
            if (const QByteArray to = FilesOnceReleased(step.ToSeen); to != step.Target) wrong += at + to + '\n';
            const QByteArray from = FilesOnceReleased(step.FromSeen);
            if (from != (step.Kind == jkMove ? "" : two)) wrong += at + "sources " + from + '\n';
            if (!QDir(GetPrivateNamesDir()).isEmpty()) wrong += at + "a record is left\n";
        }
        return wrong.isEmpty() ? "ok" : wrong;
    });
}

// A folder made as the superuser makes one for another: its owner, group and mode set after.
bool MadeWith(const QByteArray& path, uid_t owner, gid_t group, mode_t mode)
{
    return mkdir(path.constData(), 0700) == 0 && chown(path.constData(), owner, group) == 0 &&
           chmod(path.constData(), mode) == 0;
}

// A folder made as its owner makes it with umask 002: the mode and group its parent hands it.
bool MadeWithUmask002(const QByteArray& path, uid_t owner)
{
    const mode_t before = umask(002);
    const bool made = mkdir(path.constData(), 0777) == 0;
    umask(before);
    struct stat st {};
    return made && stat(path.constData(), &st) == 0 && chown(path.constData(), owner, st.st_gid) == 0 &&
           stat(path.constData(), &st) == 0 && (st.st_mode & 07777) == 02775;
}

// What an sshfs folder allows is decided before anything is written there. Where nobody but the
// user can change its names, moves end whole: a folder of the user's own group, which the group
// database shows nobody else in, counts as the user's with or without setgid (a setgid home and
// what umask 002 makes below it). In a folder shared with a group the user is in (a team's, with
// or without setgid), a copy that arrived whole counts as copied and a second copy takes
// numbered names, but a move keeps its source and says why, naming the folder. Into a folder
// that all, or a group the user is not in (setgid or not), may write to without the sticky bit
// nothing is written.
TEST(NetworkFolder, WhatAnSshfsFolderAllowsIsDecidedBeforeAnythingIsWritten)
{
    TOwnLanguage english;
    TJobRig rig;
    const QString local = rig.Path(QStringLiteral("s"));
    ExpectOkOnSshfsOfAnotherUid(rig, [&](const TSshfsFolder& folder) -> QByteArray {
        constexpr uid_t server = TSshfsFolder::kOtherUid, colleague = TSshfsFolder::kColleagueUid;
        constexpr gid_t own = TSshfsFolder::kOtherGid, team = TSshfsFolder::kTeamGid;
        constexpr int32_t shared = syserr::kMoveIntoSharedFolder, open = syserr::kFolderOpenToOthers;
        const QByteArray two = "a.txt=AAAA; b.txt=BBBBBB";
        const struct {
            const char* Name;
            const char* Folder; // made on the server's side unless an earlier case made it
            uid_t Owner;
            gid_t Group;
            mode_t Mode;
            TJobKind Kind;
            int32_t Fault;     // of each file
            QByteArray Target; // what the folder holds afterwards
            bool Shared = false; // others may change its names: copies are noted as not proven
        } cases[] = {
            {"move into the server user's own", "own", server, own, 0755, jkMove, 0, two},
            {"move into one writable by the server user's group", "group", server, own, 0775, jkMove, 0, two},
            {"move into a sticky one writable by all", "sticky", server, own, 01777, jkMove, 0, two},
            {"copy into a team's setgid folder", "team2775", colleague, team, 02775, jkCopy, 0, two, true},
            {"copy again", "team2775", colleague, team, 02775, jkCopy, 0,
             "a (2).txt=AAAA; a.txt=AAAA; b (2).txt=BBBBBB; b.txt=BBBBBB", true},
            {"copy into a team's folder", "team775", colleague, team, 0775, jkCopy, 0, two, true},
            {"copy into one's own setgid folder of a team", "ownteam2775", server, team, 02775, jkCopy, 0, two, true},
            {"move into a team's setgid folder", "moved2775", colleague, team, 02775, jkMove, shared, ""},
            {"move into a team's folder", "moved775", colleague, team, 0775, jkMove, shared, ""},
            {"move into one's own setgid folder of a team", "ownmoved2775", server, team, 02775, jkMove, shared, ""},
            {"copy into one's own setgid folder of one's own group", "private", server, own, 02775, jkCopy, 0, two},
            {"move into one's own setgid folder of one's own group", "privatemoved", server, own, 02775, jkMove, 0, two},
            // Mode 0: made below the folder before it with umask 002, as the server's user would.
            {"move into a setgid home", "home", server, own, 02775, jkMove, 0, two},
            {"copy into a setgid home's folder made with umask 002", "home/made", server, own, 0, jkCopy, 0, two},
            {"move into a setgid home's folder made with umask 002", "home/moved", server, own, 0, jkMove, 0, two},
            {"copy into one writable by all", "open", server, own, 0777, jkCopy, open, ""},
            {"move into one writable by all", "open", server, own, 0777, jkMove, open, ""},
            {"move into one writable by another group", "theirs", server, 100, 0775, jkMove, open, ""},
            {"copy into a setgid one of a group the user is not in", "theirs2775", server, 100, 02775, jkCopy, open, ""},
            {"move into a setgid one of a group the user is not in", "theirs2775", server, 100, 02775, jkMove, open,
             ""},
        };
        TLiveLog log;
        qsizetype noted = 0; // the log's notes of copies not proven so far
        QByteArray wrong;
        for (const auto& c : cases) {
            const QString served = folder.Served() + QLatin1Char('/') + QLatin1String(c.Folder);
            const QByteArray servedBytes = FileNameToBytes(served);
            // Made on the server's side, as its user would.
            if (!QFileInfo::exists(served) && (c.Mode ? !MadeWith(servedBytes, c.Owner, c.Group, c.Mode)
                                                      : !MadeWithUmask002(servedBytes, c.Owner)))
                return "the folder cannot be made";
            const std::vector<TScanItem*> items = TwoFiles(rig, local);
            const QString target = folder.Point() + QLatin1Char('/') + QLatin1String(c.Folder);
            TJobParams p = Params(items, target);
            TJobTh run;
            run.SetJob(c.Kind, &p, true);
            const QByteArray at = c.Name + QByteArray(": ");
            const QByteArray fault = QByteArray::number(c.Fault);
            const QByteArray faults = Outcome(items, run);
            if (faults != fault + ' ' + fault + (c.Fault ? " 2" : " 0")) wrong += at + faults + '\n';
            const QString told = JobResultText(c.Kind, run.Result());
            if (c.Fault == shared && !told.contains(QStringLiteral("- 2: Not moved into ") + target + QStringLiteral(": ")))
                wrong += at + "told " + told.toUtf8() + '\n';
            if (told.contains(QStringLiteral("Stale"))) wrong += at + "told " + told.toUtf8() + '\n';
            const QByteArray left = FilesBelow(local);
            if (left != (c.Kind == jkMove && !c.Fault ? "" : two)) wrong += at + "sources " + left + '\n';
            if (const QByteArray there = FilesOnceReleased(served); there != c.Target) wrong += at + "target " + there + '\n';
            if (!QDir(GetPrivateNamesDir()).isEmpty()) wrong += at + "a record is left\n";
            // Each copy counted in a folder others may change is noted as not proven.
            const qsizetype notes = log.With(QStringLiteral("Copy not proven")).size();
            if (notes - noted != (c.Kind == jkCopy && !c.Fault && c.Shared ? 2 : 0))
                wrong += at + QByteArray::number(notes - noted) + " notes\n";
            noted = notes;
        }
        return wrong.isEmpty() ? "ok" : wrong;
    });
}

// Where the server shows the trash folder as its own user's, the trash is not used: each file
// stays, the job says why and what to do instead, and nothing the attempt made is left on the
// server; a trash folder already there stays as it was. Where the served folder is root's, so
// that no trash can be made at its top, the job says that the volume has no trash to use.
TEST(NetworkFolder, TheTrashOfAnSshfsFolderOfAnotherUidIsRefusedInWords)
{
    TOwnLanguage english;
    TJobRig rig;
    QString skip;
    const QByteArray report = InSshfsFolder(
        rig.Rig.Dir.File(QStringLiteral("net")),
        [&](const TSshfsFolder& folder) -> QByteArray {
            const QByteArray trash = ".Trash-" + QByteArray::number(getuid());
            const QString served = folder.Served() + QLatin1Char('/') + QString::fromLatin1(trash);
            QByteArray said;
            for (const char* step : {"no trash", "trash there", "root's top"}) {
                if (step == QByteArrayView("trash there"))
                    QDir().mkpath(folder.Point() + QLatin1Char('/') + QString::fromLatin1(trash));
                const std::vector<TScanItem*> items = TwoFiles(rig, folder.Point() + QStringLiteral("/d"));
                if (step == QByteArrayView("root's top")) {
                    // Removed through the mount, which would remember it otherwise.
                    const QByteArray top = FileNameToBytes(folder.Served());
                    if (!QDir(folder.Point() + QLatin1Char('/') + QString::fromLatin1(trash)).removeRecursively() ||
                        chown(top.constData(), 0, 0) != 0 ||
                        chmod(top.constData(), 0755) != 0)
                        return "the served folder cannot be given to root";
                }
                TJobParams p = Params(items, QString());
                p.ToRecycleBin = true;
                TJobTh run;
                run.SetJob(jkDeleteItems, &p, true);
                said += step + QByteArray(" | ") + JobResultText(jkDeleteItems, run.Result()).toUtf8() + " | " +
                        FilesOnceReleased(folder.Served()).replace(trash, "trash") +
                        (QFileInfo(served).isDir() ? " | kept\n" : " | none\n");
            }
            return said;
        },
        skip, TSftpUser::Other);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    const QString why = syserr::ErrorText(syserr::kTrashOfAnotherUser);
    EXPECT_TRUE(why.startsWith(QStringLiteral("This folder's trash cannot be used: ")) &&
                why.endsWith(QStringLiteral("Delete for good, or mount with idmap=user.")))
        << why.toStdString();
    const QString none = syserr::ErrorText(syserr::kNoTrashOnVolume);
    EXPECT_TRUE(none.startsWith(QStringLiteral("This volume has no trash you can use: ")) &&
                none.endsWith(QStringLiteral(". Delete for good.")))
        << none.toStdString();
    const QByteArray told = "2 files have not been handled:\r\n- 2: ";
    const QByteArray files = " | d/a.txt=AAAA; d/b.txt=BBBBBB";
    EXPECT_EQ(report.toStdString(), ("no trash | " + told + why.toUtf8() + files + " | none\n" + "trash there | " + told +
                                     why.toUtf8() + files + " | kept\n" + "root's top | " + told + none.toUtf8() +
                                     files + " | none\n")
                                        .toStdString());
}


// A FUSE volume mounted for a user (a stick, shown here through bindfs) shows every file as that
// user's: the superuser's trash folder made at its top shows as theirs, so the trash is refused
// in words true of such a volume, each file stays, and nothing is left at the top.
TEST(NetworkFolder, TheTrashOfAVolumeMountedForAUserIsRefusedInItsOwnWords)
{
    if (geteuid() != 0) GTEST_SKIP() << "only the superuser mounts a volume for another user here";
    TOwnLanguage english;
    TJobRig rig;
    const QString under = rig.Rig.Dir.File(QStringLiteral("stick")), point = rig.Rig.Dir.File(QStringLiteral("media"));
    ASSERT_TRUE(QDir().mkpath(under) && QDir().mkpath(point));
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            const QByteArray user = QByteArray::number(TSshfsFolder::kOtherUid);
            TBindfsFolder stick(under, point, {"--force-user=" + user, "--force-group=" + user});
            if (!stick.Skip().isEmpty()) return "SKIP " + stick.Skip().toUtf8();
            const std::vector<TScanItem*> items = TwoFiles(rig, point + QStringLiteral("/d"));
            TJobParams p = Params(items, QString());
            p.ToRecycleBin = true;
            TJobTh run;
            run.SetJob(jkDeleteItems, &p, true);
            return JobResultText(jkDeleteItems, run.Result()).toUtf8() + " | " + FilesBelow(under) + " | " +
                   QDir(under).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toUtf8();
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    const QString why = syserr::ErrorText(syserr::kTrashOfVolumeOwner);
    EXPECT_TRUE(why.startsWith(QStringLiteral("This folder's trash cannot be used: this volume shows every file as "
                                              "another user's")) &&
                !why.contains(QStringLiteral("sshfs")) && !why.contains(QStringLiteral("idmap")))
        << why.toStdString();
    EXPECT_EQ(report.toStdString(),
              ("2 files have not been handled:\r\n- 2: " + why.toUtf8() + " | d/a.txt=AAAA; d/b.txt=BBBBBB | d")
                  .toStdString());
}

} // namespace
