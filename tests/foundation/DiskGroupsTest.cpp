/*
 * Checks how volumes, servers and devices are sorted into groups by the disk behind them, how a
 * path finds its group again, and how many threads a group gets. In the volume tests a mount point
 * of a fake machine goes through GetVolumeDiskInfo to AddVolume, and lookups by path then read
 * that machine's mounts again, so both must be given the same root. The table tests build single
 * groups by hand instead. The last pair uses a bindfs mount whose server is stopped.
 */
#include "DiskFixtures.h"

#include "foundation/DiskGroups.h"
#include "foundation/SysInfo.h"
#include "support/EnvVar.h"
#include "support/FsFixtures.h"
#include "support/Patience.h"
#include "support/SilentServer.h"
#include "support/SshfsFolder.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Builds a group without TDiskGroups, so the disk kind, bus and Id keep their defaults. AddPath
// sorts the paths and throws on a duplicate.
TDiskGroup Group(TDiskGroupKind kind, const QStringList& paths, const QString& sysRoot = QString())
{
    TDiskGroup group;
    group.Kind = kind;
    group.SysRoot = sysRoot;
    for (const QString& path : paths) group.AddPath(path);
    return group;
}

} // namespace

// Gives each test its own freshly built desktop. The pointers Add returns are compared for
// identity: two volumes share a group when both calls return the same address.
class DiskGroupsMachine : public ::testing::Test {
protected:
    void SetUp() override { BuildDesktop(mMachine); }
    TDiskGroup* Add(TDiskGroups& groups, const char* mountPoint) const
    {
        return groups.AddVolume(GetVolumeDiskInfo(QString::fromUtf8(mountPoint), mMachine.Root()));
    }

    TFakeMachine mMachine;
};

TEST_F(DiskGroupsMachine, VolumesOfOneDiskShareAGroup)
{
    TDiskGroups groups(mMachine.Root());
    TDiskGroup* root = Add(groups, "/");
    EXPECT_EQ(Add(groups, "/home"), root);    // second partition of the same disk
    EXPECT_EQ(Add(groups, "/srv/lvm"), root); // LVM volume on that disk
    TDiskGroup* nvme = Add(groups, "/data");
    TDiskGroup* raid = Add(groups, "/raid"); // on two disks: a group of its own
    TDiskGroup* nas = Add(groups, "/mnt/nas");
    TDiskGroup* share = Add(groups, "/mnt/share");
    TDiskGroup* tmp = Add(groups, "/tmp");
    TDiskGroup* odd = Add(groups, "/mnt/odd");
    EXPECT_EQ(Add(groups, "/home"), root); // listed again: nothing new
    // Ten calls were made, and /home, /srv/lvm and the second /home fell into the first group,
    // which leaves 10 - 3 = 7. The RAID, the two shares and the odd device all have Id -1 and
    // still stay apart, so -1 must not count as a common disk.
    ASSERT_EQ(groups.Count(), 7);

    EXPECT_EQ(root->Paths, QStringList({"/", "/home", "/srv/lvm"}));
    EXPECT_EQ(root->Id, kSda);
    EXPECT_EQ(root->DiskKind, dkHdd);
    EXPECT_EQ(root->BusType, uint32_t{BusTypeSata});
    EXPECT_EQ(nvme->Id, kNvme);
    EXPECT_EQ(nvme->DiskKind, dkSsd);
    EXPECT_EQ(raid->Id, -1);
    EXPECT_EQ(odd->Id, -1); // an unknown device is not disk 0
    for (TDiskGroup* remote : {nas, share}) {
        EXPECT_EQ(remote->Kind, gkLocal);
        EXPECT_EQ(remote->DiskKind, dkRemote);
        EXPECT_EQ(remote->Id, -1);
        EXPECT_TRUE(remote->IsSlowDevice());
    }
    EXPECT_NE(nas, share);
    EXPECT_EQ(tmp->DiskKind, dkRamDisk);

    // /mnt/shared does not match /mnt/share, because a mount point has to end at a separator, so
    // it falls to the root volume. /media/stick is mounted on this machine but was not added, and
    // it yields null instead of the root group.
    const std::pair<const char*, TDiskGroup*> lookups[] = {
        {"/home/ann/x.jpg", root}, {"/etc", root},          {"/data/a", nvme}, {"/mnt/nas/2020/a.jpg", nas},
        {"/mnt/share", share},     {"/mnt/shared", root},   {"/tmp/x", tmp},   {"/media/stick/a", nullptr},
        {"//nas/photos", nullptr}, {"#dev1/DCIM", nullptr},
    };
    for (const auto& [path, group] : lookups) EXPECT_EQ(groups.GroupOfPath(QString::fromUtf8(path)), group) << path;
    EXPECT_EQ(groups.IndexOfPath(QStringLiteral("/data/a")), 1);
    // No path of /btr was added, so the stored paths can't give this match; the disk number does.
    // The kind narrows the search as well: /home asked for as a network path finds nothing.
    EXPECT_EQ(groups.IndexOf(gkLocal, QStringLiteral("/btr")), 0); // another volume of the first disk
    EXPECT_EQ(groups.IndexOf(gkNetwork, QStringLiteral("/home")), -1);
}

TEST_F(DiskGroupsMachine, AVolumeMountedBelowAnotherDisksVolumeKeepsItsDisk)
{
    mMachine.Mount(QStringLiteral("/data/old"), 8, 2, QStringLiteral("ext4"), QStringLiteral("/dev/sda2"));
    TDiskGroups groups(mMachine.Root());
    TDiskGroup* nvme = Add(groups, "/data");
    TDiskGroup* sda = Add(groups, "/data/old");
    ASSERT_NE(sda, nvme);
    EXPECT_EQ(sda->Id, kSda);
    EXPECT_EQ(nvme->Paths, QStringList({"/data"}));
    // Both held paths are prefixes of this file, and the deeper mount decides.
    EXPECT_EQ(groups.GroupOfPath(QStringLiteral("/data/old/a.jpg")), sda);
    EXPECT_EQ(groups.GroupOfPath(QStringLiteral("/data/a.jpg")), nvme);
    EXPECT_EQ(Add(groups, "/"), sda);
    EXPECT_EQ(sda->Paths, QStringList({"/", "/data/old"}));
}

// The groups of the volumes the Computer node lists: a path on a mount that is no volume of its
// own is searched with the volume through whose folders the user reached it; a volume not
// listed yet is not guessed.
TEST_F(DiskGroupsMachine, APathOnAMountThatIsNoVolumeGoesWithTheVolumeAboveIt)
{
    mMachine.Mount(QStringLiteral("/media/stick/cache"), 0, 61, QStringLiteral("tmpfs"), QStringLiteral("tmpfs"));
    TDiskGroups groups(mMachine.Root());
    for (const QString& volume : GetLogicalDrives(mMachine.Root()))
        groups.AddVolume(GetVolumeDiskInfo(volume, mMachine.Root()));
    // Mounted only after the groups were made, so no group holds it. The lookup reads the mounts
    // as they are now, sees a volume of its own at /mnt/late and returns null, even though the
    // root volume's group is on the same disk.
    mMachine.Mount(QStringLiteral("/mnt/late"), 8, 2, QStringLiteral("ext4"), QStringLiteral("/dev/sda2"));
    const TDiskGroup* root = groups.GroupOfPath(QStringLiteral("/"));
    const TDiskGroup* stick = groups.GroupOfPath(QStringLiteral("/media/stick"));
    // Without these checks a null group would equal a failed lookup, and the table below would
    // pass for the wrong reason.
    ASSERT_NE(root, nullptr);
    ASSERT_NE(stick, nullptr);
    ASSERT_NE(root, stick);
    const std::pair<const char*, const TDiskGroup*> lookups[] = {
        {"/tmp/x", root},         {"/var/lib/box/x", root},    {"/dev/shm/x", root},
        {"/proc/1", root},        {"/media/stick/cache/a", stick}, {"/media/stick/a", stick},
        {"/mnt/late/x", nullptr},
    };
    for (const auto& [path, group] : lookups) EXPECT_EQ(groups.GroupOfPath(QString::fromUtf8(path)), group) << path;
}

TEST_F(DiskGroupsMachine, RemovableAndOpticalDrives)
{
    TDiskGroups groups(mMachine.Root());
    TDiskGroup* stick = Add(groups, "/media/stick");
    TDiskGroup* card = Add(groups, "/media/card");
    TDiskGroup* dvd = Add(groups, "/media/dvd");
    EXPECT_EQ(stick->DiskKind, dkRemovable);
    EXPECT_EQ(stick->BusType, uint32_t{BusTypeUsb});
    EXPECT_EQ(card->BusType, uint32_t{BusTypeSd});
    EXPECT_EQ(dvd->DiskKind, dkCdRom);
    // The optical drive has the disk number kSr0 in its disk info, yet the group's Id stays -1.
    EXPECT_EQ(dvd->Id, -1);
    const int32_t cores = static_cast<int32_t>(GetPhysicalCoreCount());
    for (int32_t media = 0; media < 4; ++media) {
        EXPECT_EQ(card->GetThreadCount(media), cores);
        EXPECT_EQ(dvd->GetThreadCount(media), 1);
    }
}

TEST(DiskGroups, KeyOfAPathByKind)
{
    TFakeMachine machine;
    for (const char* point : {"/", "/mnt", "/mnt/a", "/mnt/ab"})
        machine.Mount(QString::fromUtf8(point), 8, 1, QStringLiteral("ext4"), QStringLiteral("/dev/sda1"));
    struct Case {
        TDiskGroupKind kind;
        const char* path;
        const char* key;
    };
    // A local key is the longest mount point that ends at a separator: /mnt/abc/x fits neither
    // /mnt/a nor /mnt/ab and gets /mnt. A network key is the server with its two slashes, a
    // separate one the device name up to the first slash. Case is kept and counts, and a path of
    // another kind gives an empty key.
    const Case cases[] = {
        {gkLocal, "/mnt/a/x/y", "/mnt/a"},
        {gkLocal, "/mnt/a", "/mnt/a"},
        {gkLocal, "/mnt/a/", "/mnt/a"},
        {gkLocal, "/mnt/abc/x", "/mnt"},
        {gkLocal, "/", "/"},
        {gkLocal, "/usr/bin", "/"},
        {gkLocal, "/MNT/a", "/"},
        {gkLocal, "//srv/share", ""},
        {gkLocal, "#Phone/x", ""},
        {gkNetwork, "//srv/share/dir", "//srv"},
        {gkNetwork, "//srv", "//srv"},
        {gkNetwork, "//SRV/x", "//SRV"},
        {gkNetwork, "/mnt/a", ""},
        {gkSeparate, "#Phone/DCIM/a.jpg", "#Phone"},
        {gkSeparate, "#Phone", "#Phone"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Group(c.kind, {}, machine.Root()).GetKeyOfPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.key))
            << c.kind << " " << c.path;
}

TEST(DiskGroups, ContainsPathStopsAtASeparator)
{
    TFakeMachine machine;
    for (const char* point : {"/", "/mnt", "/mnt/a", "/mnt/ab"})
        machine.Mount(QString::fromUtf8(point), 8, 1, QStringLiteral("ext4"), QStringLiteral("/dev/sda1"));
    struct Case {
        TDiskGroupKind kind;
        const char* held;
        const char* path;
        bool contains;
    };
    // A group contains a path when the path's key is among the held paths. For /mnt/a/x the key is
    // /mnt/a, so a group holding only / or /mnt does not contain it, while /mnt/b/x has the key
    // /mnt and is contained. Comparing whole keys also keeps #dev1 apart from #dev10.
    const Case cases[] = {
        {gkNetwork, "//nas", "//nas", true},
        {gkNetwork, "//nas", "//nas/photos/a.jpg", true},
        {gkNetwork, "//nas", "//nas2/photos", false},
        {gkNetwork, "//nas", "//NAS/photos", false},
        {gkSeparate, "#dev1", "#dev1/DCIM", true},
        {gkSeparate, "#dev1", "#dev10/DCIM", false},
        {gkSeparate, "#dev1", "#dev1", true},
        {gkLocal, "/mnt/a", "/mnt/a/x", true},
        {gkLocal, "/mnt/a", "/mnt/ab/x", false},
        {gkLocal, "/", "/mnt/a/x", false},
        {gkLocal, "/", "/etc/x", true},
        {gkLocal, "/mnt", "/mnt/b/x", true},
        {gkLocal, "/mnt", "/mnt/a/x", false}, // a mount point below is another volume
        {gkLocal, "/mnt", "/mnt/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Group(c.kind, {QString::fromUtf8(c.held)}, machine.Root()).ContainsPath(QString::fromUtf8(c.path)),
                  c.contains)
            << c.held << " holding " << c.path;
}

TEST(DiskGroups, ServersAndDevicesGroupByName)
{
    TDiskGroups groups;
    groups.AddNetworkPath(QStringLiteral("//nas"));
    groups.AddNetworkPath(QStringLiteral("//nas"));
    groups.AddNetworkPath(QStringLiteral("//nas2"));
    // Unlike a server, a device added twice gets a second group, so the indexes are 0 and 1 for
    // the servers and 2, 3 and 4 for the devices. The number passed along becomes the group's Id.
    TDiskGroup* dev1 = groups.AddSeparateGroup(QStringLiteral("#dev1"), 0);
    TDiskGroup* dev10 = groups.AddSeparateGroup(QStringLiteral("#dev10"), 1);
    TDiskGroup* again = groups.AddSeparateGroup(QStringLiteral("#dev1"), 2);
    ASSERT_EQ(groups.Count(), 5);
    EXPECT_EQ(groups.Get(0)->Paths, QStringList({"//nas"}));
    EXPECT_EQ(groups.Get(0)->Kind, gkNetwork);
    EXPECT_EQ(groups.Get(0)->Id, 0);
    EXPECT_NE(dev1, again);
    EXPECT_EQ(dev10->Id, 1);
    EXPECT_EQ(again->Id, 2);

    // The name #dev1 belongs to groups 2 and 4, and the lookup returns the first.
    const std::pair<const char*, int32_t> lookups[] = {
        {"//nas/photos/a.jpg", 0}, {"//nas2/x", 1},    {"//NAS/x", -1}, {"//nas3", -1},
        {"#dev1/DCIM", 2},         {"#dev10/DCIM", 3}, {"#dev100", -1}, {"/home", -1},
    };
    for (const auto& [path, index] : lookups) EXPECT_EQ(groups.IndexOfPath(QString::fromUtf8(path)), index) << path;
    EXPECT_EQ(groups.IndexOf(gkSeparate, QStringLiteral("#dev10/a")), 3);
    EXPECT_EQ(groups.IndexOf(gkNetwork, QStringLiteral("#dev10/a")), -1);
    EXPECT_EQ(groups.GroupOfPath(QStringLiteral("//nowhere")), nullptr);
    EXPECT_THROW(groups.Get(5), std::out_of_range);
    EXPECT_THROW(groups.Get(-1), std::out_of_range);
}

TEST(DiskGroups, PathsStaySortedAndRefuseDuplicates)
{
    TDiskGroup group = Group(gkLocal, {"/home", "/", "/data"});
    EXPECT_EQ(group.Paths, QStringList({"/", "/data", "/home"}));
    // A caller has to know that a path is new before adding it: AddVolume accepts a repeated
    // volume quietly, AddPath does not.
    EXPECT_THROW(group.AddPath(QStringLiteral("/data")), std::runtime_error);
    QString text = QStringLiteral(">");
    // The text is appended to what the string holds, with no separator between paths: > then /
    // then /data then /home.
    group.GetPathsText(text);
    EXPECT_EQ(text, QStringLiteral(">//data/home"));
}

TEST(DiskGroups, ThreadCountsByKindDiskAndBus)
{
    // The markers are stored as they are, so the table is checked on the stored values.
    constexpr int32_t L = kLogicalProcessorsMarker;
    constexpr int32_t C = kPhysicalCoresMarker;
    struct Case {
        TDiskGroupKind kind;
        int32_t disk;
        uint32_t bus;
        int32_t counts[4];
        bool slow;
    };
    // Kind comes first: for separate and network groups the disk and bus change nothing. Among
    // local groups the bus can matter: a removable drive gets C on USB, SD and MMC, but 1 on SATA
    // or an unknown bus. The disk values 9 and -1 share the counts of dkUnknown.
    const Case cases[] = {
        {gkSeparate, dkHdd, BusTypeUsb, {8, 4, 8, 12}, false},    {gkSeparate, dkUnknown, 0, {8, 4, 8, 12}, false},
        {gkNetwork, dkUnknown, 0, {2, 8, 6, L}, true},            {gkNetwork, dkSsd, BusTypeSd, {2, 8, 6, L}, true},
        {gkLocal, dkHdd, BusTypeUnknown, {1, 6, 6, 4}, false},    {gkLocal, dkHdd, BusTypeUsb, {1, 6, 6, 4}, false},
        {gkLocal, dkHdd, BusTypeSata, {1, 8, 6, C}, false},       {gkLocal, dkHdd, BusTypeSd, {1, 8, 6, C}, false},
        {gkLocal, dkSsd, BusTypeNvme, {L, L, L, L}, false},       {gkLocal, dkSsd, BusTypeUsb, {L, L, L, L}, false},
        {gkLocal, dkCdRom, BusTypeSata, {1, 1, 1, 1}, true},      {gkLocal, dkRamDisk, 0, {L, L, L, L}, false},
        {gkLocal, dkRemovable, BusTypeUsb, {C, C, C, C}, true},   {gkLocal, dkRemovable, BusTypeSd, {C, C, C, C}, true},
        {gkLocal, dkRemovable, BusTypeMmc, {C, C, C, C}, true},   {gkLocal, dkRemovable, BusTypeSata, {1, 1, 1, 1}, true},
        {gkLocal, dkRemovable, BusTypeUnknown, {1, 1, 1, 1}, true}, {gkLocal, dkRemote, BusTypeUsb, {2, 8, 6, C}, true},
        {gkLocal, dkRemote, BusTypeSd, {2, 8, 6, C}, true},       {gkLocal, dkRemote, BusTypeMmc, {2, 8, 6, C}, true},
        {gkLocal, dkRemote, BusTypeUnknown, {6, 8, 6, C}, true},  {gkLocal, dkRemote, BusTypeSata, {2, C, C, C}, true},
        {gkLocal, dkUnknown, BusTypeSata, {2, 6, 6, 6}, false},   {gkLocal, 9, BusTypeSata, {2, 6, 6, 6}, false},
        {gkLocal, -1, BusTypeUsb, {2, 6, 6, 6}, false},
    };
    const auto resolved = [](int32_t count) {
        if (count == kLogicalProcessorsMarker) return static_cast<int32_t>(GetLogicalProcessorCount());
        if (count == kPhysicalCoresMarker) return static_cast<int32_t>(GetPhysicalCoreCount());
        return count;
    };
    for (const Case& c : cases) {
        TDiskGroup group;
        group.Kind = c.kind;
        group.DiskKind = c.disk;
        group.BusType = c.bus;
        // Kind, DiskKind and BusType must be set first, since the stored counts are worked out
        // from them here and not when they are read.
        group.SetThreadCounts();
        for (int32_t media = 0; media < 4; ++media) {
            EXPECT_EQ(group.ThreadCounts[media], c.counts[media])
                << c.kind << "/" << c.disk << "/" << c.bus << " media " << media;
            EXPECT_EQ(group.GetThreadCount(media), resolved(c.counts[media]));
        }
        // There are four media indexes, 0 to 3; these two outside the range give 0 threads instead
        // of reading past the table.
        EXPECT_EQ(group.GetThreadCount(4), 0);
        EXPECT_EQ(group.GetThreadCount(-1), 0);
        EXPECT_EQ(group.IsSlowDevice(), c.slow) << c.kind << "/" << c.disk;
    }
    EXPECT_GE(GetPhysicalCoreCount(), 1u);
    EXPECT_GE(GetLogicalProcessorCount(), GetPhysicalCoreCount());
}

TEST(DiskGroups, DiskKindFromTheDriveType)
{
    struct Case {
        uint32_t type;
        int32_t trim;
        TDiskKind kind;
    };
    // Trim matters for fixed drives only: 1 makes an SSD, while 0 and -1 both make a hard disk. A
    // removable or remote drive with trim 1 keeps its own kind.
    const Case cases[] = {
        {DRIVE_REMOVABLE, 1, dkRemovable}, {DRIVE_FIXED, 1, dkSsd},       {DRIVE_FIXED, 0, dkHdd},
        {DRIVE_FIXED, -1, dkHdd},          {DRIVE_REMOTE, 1, dkRemote},   {DRIVE_CDROM, -1, dkCdRom},
        {DRIVE_RAMDISK, -1, dkRamDisk},    {DRIVE_UNKNOWN, 1, dkUnknown}, {DRIVE_NO_ROOT_DIR, 1, dkUnknown},
    };
    for (const Case& c : cases) {
        TDiskInfo info;
        info.DriveType = c.type;
        info.Trim = c.trim;
        EXPECT_EQ(DiskKindOf(info), c.kind) << c.type << " " << c.trim;
    }
}

// A share mounted since the groups were made (a bindfs folder in the home folder, where it is a
// volume of its own), its server stopped: it gets its group from the mount table, and asking
// which group holds one of its files, or whether it lies on a disk, waits on nothing.
TEST(DiskGroupsSilentShare, AShareIsGroupedWithoutBeingAsked)
{
    // The string has to match the suite and name of the test below, which the DISABLED_ prefix
    // keeps out of an ordinary run; rename both together.
    RunSilentShareTest("DiskGroupsSilentShareInOwnMounts.DISABLED_AShareIsGroupedWithoutBeingAsked");
}

TEST(DiskGroupsSilentShareInOwnMounts, DISABLED_AShareIsGroupedWithoutBeingAsked)
{
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"home/share/", "served/x.txt:3"});
    const TEnvVar home("HOME", QFile::encodeName(dir.File(QStringLiteral("home"))));
    const QString point = dir.File(QStringLiteral("home/share"));
    TBindfsFolder share(dir.File(QStringLiteral("served")), point);
    if (!share.Skip().isEmpty()) GTEST_SKIP() << share.Skip().toStdString();
    TDiskGroups groups;
    TSilentServer silent(share.Daemon());
    ASSERT_TRUE(silent.Stopped());
    QElapsedTimer clock;
    clock.start();
    const QString file = point + QStringLiteral("/x.txt");
    const int32_t index = groups.IndexOfPathMadeIfMissing(file);
    const int32_t again = groups.IndexOf(gkLocal, file);
    // Get throws on a negative index, which would skip the restart of the server below.
    const bool onSameDisk = index >= 0 && groups.Get(index)->IsOnSameDisk(file);
    const qint64 took = clock.elapsed();
    // Runs before the checks, so that a failed ASSERT_GE cannot return while the server is
    // stopped.
    silent.Continue();
    // Had it asked the share, the call would have come back only when the server was let go.
    EXPECT_LT(took, kHangMs / 2);
    ASSERT_GE(index, 0);
    EXPECT_EQ(again, index);
    EXPECT_FALSE(onSameDisk);
    EXPECT_EQ(groups.Get(index)->Kind, gkLocal);
    EXPECT_TRUE(groups.Get(index)->Paths.contains(point));
}
