// A search never walks the kernel's own file systems (proc, sysfs ...): in a mount namespace of
// the test's own, a procfs and a sysfs are mounted inside the ticked folder, and links beside a
// duplicate pair lead to them, to a folder and to a file on them. Links and system folders are
// followed and searched as far as the settings allow; the kernel's tables are still left alone.
#include "SearchRig.h"

#include "support/FsFixtures.h"
#include "support/MountNamespace.h"

#include <QDir>

#include <sys/mount.h>

namespace {

// The items of the search and its groups, below the tree.
QByteArray Found(TSearchRig& rig, TScan* scan)
{
    if (!scan || !rig.Finish(scan)) return "no search";
    auto* pool = dynamic_cast<TGroupPool*>(scan->GetGroupPool(0));
    QByteArray said = "items " + QByteArray::number(pool ? pool->CountItems() : -1) + ":";
    for (const std::vector<QString>& group : rig.Groups(scan)) {
        said += " [";
        for (const QString& path : group) said += ' ' + path.toUtf8();
        said += " ]";
    }
    return said;
}

TEST(KernelFileSystems, AreNeverWalkedWhicheverWayTheSearchReachesThem)
{
    QString skip;
    const QByteArray report = InPrivateMountNamespace(
        [&]() -> QByteArray {
            LetGoOfOtherMounts();
            TSearchRig rig;
            const QString root = rig.Tree.Path();
            fixtures::MakeTree(root, {"pair/a.bin:7", "pair/b.bin:7", "pair/c.bin:3", "kernel/proc/", "kernel/sys/"});
            const QByteArray proc = QFile::encodeName(root + QStringLiteral("/kernel/proc"));
            const QByteArray sys = QFile::encodeName(root + QStringLiteral("/kernel/sys"));
            if (mount("proc", proc.constData(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                return "SKIP no procfs can be mounted here: " + QByteArray(strerror(errno));
            if (mount("sysfs", sys.constData(), "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, nullptr) != 0)
                return "SKIP no sysfs can be mounted here: " + QByteArray(strerror(errno));
            // Beside the pair: the procfs by a link (its processes' folders lead back into the
            // disks under other names), the system's sysfs by another, and a file of the procfs.
            fixtures::Link(root + QStringLiteral("/kernel/proc"), root + QStringLiteral("/pair/to proc"));
            fixtures::Link(QStringLiteral("/sys"), root + QStringLiteral("/pair/to sys"));
            fixtures::Link(root + QStringLiteral("/kernel/proc/self/status"), root + QStringLiteral("/pair/status"));
            rig.Adjust = [](TPrepareSetup& setup) {
                TScanParameters& p = setup.Job.Parameters;
                p.ScanSystemFolders = 1;
                p.ScanHiddenFolders = 1;
                p.ScanHiddenFiles = 1;
                p.FollowJunctionPoints = 1;
            };
            QByteArray said = Found(rig, rig.Begin());
            // Ticked itself, through its mount point and through a link.
            for (const QString& ticked : {root + QStringLiteral("/kernel/proc"), root + QStringLiteral("/pair/to sys")}) {
                TPrepareSetup setup = rig.Headless->IdenticalSetup({ticked}, 3);
                setup.DiskGroupCount = 1;
                setup.DiskGroupOfPath = [](const QString&) { return 0; };
                rig.Adjust(setup);
                said += " | " + Found(rig, rig.Headless->Begin(setup));
            }
            umount2(sys.constData(), MNT_DETACH);
            umount2(proc.constData(), MNT_DETACH);
            return said;
        },
        skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    EXPECT_EQ(report, QByteArray("items 3: [ pair/a.bin pair/b.bin ] | items 0: | items 0:"));
}

} // namespace
