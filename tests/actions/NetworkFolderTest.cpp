// Copies and moves into a network folder mounted through sshfs, where each name of a file is a
// node with an inode number of its own and there are neither unnamed files nor rename flags.
#include "JobRig.h"

#include "foundation/LibGenFsUtil.h"
#include "platform/PrivateNames.h"
#include "support/MountNamespace.h"
#include "support/Patience.h"
#include "support/SshfsFolder.h"

#include <QDirIterator>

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

} // namespace
