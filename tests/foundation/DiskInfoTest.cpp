/*
 * Checks the reading of mount tables and device trees: which mount holds a path, which disk and
 * bus lie behind it, whether that disk is solid state, and which mounts count as volumes. The
 * first tests feed tables to single parsing and naming functions. The DiskMachine tests then ask
 * about paths of a fake desktop and compare the disk info, the reports and the log entries. A
 * TLiveLog has to be made before the call whose entries it is to catch.
 */
#include "DiskFixtures.h"
#include "LiveLog.h"

#include "foundation/DiskInfo.h"
#include "foundation/FoundationSettings.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Fills in the mount point alone; device, type and options keep their defaults, as the match under
// test rests on the path.
QList<TMountEntry> Mounts(const QStringList& points)
{
    QList<TMountEntry> mounts;
    for (const QString& point : points) {
        TMountEntry entry;
        entry.MountPoint = point;
        mounts << entry;
    }
    return mounts;
}

} // namespace

TEST(DiskInfo, MountInfoLinesAreParsedWithTheirEscapes)
{
    // The first line carries two optional fields before the lone dash and the third line none, so
    // the file system type has to be found from the dash and not by counting fields. \040 is the
    // octal escape of a space (4 * 8 = 32), since a plain one would end the field. The second line
    // has no such form and the fourth has x:1 as its device number; both are dropped without
    // stopping the parse, which leaves two entries.
    const QByteArray content =
        "36 35 98:0 /mnt1 /mnt/my\\040disk rw,noatime master:1 shared:2 - ext3 /dev/root rw,errors=continue\n"
        "not a mount line\n"
        "37 35 0:44 / /run/user/1000/gvfs rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000\n"
        "38 35 x:1 / /bad rw - ext4 /dev/sda1 rw\n";
    const QList<TMountEntry> mounts = ParseMountInfo(content);
    ASSERT_EQ(mounts.size(), 2);
    EXPECT_EQ(mounts[0].Major, 98u);
    EXPECT_EQ(mounts[0].Minor, 0u);
    EXPECT_EQ(mounts[0].MountPoint, QStringLiteral("/mnt/my disk"));
    EXPECT_EQ(mounts[0].Options, QStringLiteral("rw,noatime"));
    EXPECT_EQ(mounts[0].FsType, QStringLiteral("ext3"));
    EXPECT_EQ(mounts[0].Source, QStringLiteral("/dev/root"));
    EXPECT_EQ(mounts[0].SuperOptions, QStringLiteral("rw,errors=continue"));
    EXPECT_EQ(mounts[1].FsType, QStringLiteral("fuse.gvfsd-fuse"));
    EXPECT_TRUE(IsNetworkFileSystem(mounts[1].FsType));
    EXPECT_FALSE(IsNetworkFileSystem(QStringLiteral("ext4")));
}

TEST(DiskInfo, MountPointOfAPathIsTheLongestMountOnASeparatorBoundary)
{
    const QList<TMountEntry> mounts = Mounts({"/", "/mnt", "/mnt/a", "/mnt/ab", "/Media"});
    // A common beginning is not enough: /mnt/abc starts with /mnt/a and /mnt/ab, but neither ends
    // at a separator there, so /mnt wins. Dots are resolved first, which turns /mnt/a/../ab/z into
    // /mnt/ab/z. Case counts, and a path that is relative, empty or starts with // or # has no
    // mount point, not even /.
    const std::pair<const char*, const char*> cases[] = {
        {"/mnt/a/x/y", "/mnt/a"},
        {"/mnt/a", "/mnt/a"},
        {"/mnt/a/", "/mnt/a"},
        {"/mnt/ab/x", "/mnt/ab"},
        {"/mnt/abc", "/mnt"},
        {"/mnt/b", "/mnt"},
        {"/", "/"},
        {"/etc/hosts", "/"},
        {"/media/x", "/"},
        {"/Media/x", "/Media"},
        {"/mnt/a/../ab/z", "/mnt/ab"},
        {"relative/x", ""},
        {"//srv/share", ""},
        {"#Phone/DCIM", ""},
        {"", ""},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(MountPointOfPath(QString::fromUtf8(path), mounts), QString::fromUtf8(expected)) << path;
    EXPECT_EQ(MountPointOfPath(QStringLiteral("/x"), {}), QString());
}

TEST(DiskInfo, BusComesFromTheFirstBusFolderOfTheDevicePath)
{
    // Going from the left, the first folder that names a bus decides. The USB path has usb2 before
    // host6 and is therefore USB, not SCSI; virtio0 before host0 gives a virtual bus; host2 with
    // no other bus before it is SCSI. Below devices/virtual the block device's name decides
    // instead: loop3 is file backed, md127 is RAID, and dm-0 says nothing about a bus.
    const std::pair<const char*, uint32_t> cases[] = {
        {"/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", BusTypeSata},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", BusTypeUsb},
        {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", BusTypeNvme},
        {"/sys/devices/pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", BusTypeMmc},
        {"/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda", BusTypeVirtual},
        {"/sys/devices/pci0000:00/0000:00:03.0/virtio0/host0/target0:0:0/0:0:0:0/block/sda", BusTypeVirtual},
        {"/sys/devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sdc", BusTypeScsi},
        {"/sys/devices/virtual/block/loop3", BusTypeFileBackedVirtual},
        {"/sys/devices/virtual/block/md127", BusTypeRAID},
        {"/sys/devices/virtual/block/dm-0", BusTypeUnknown},
        {"/sys/devices/platform/ahost/block/xyz", BusTypeUnknown},
    };
    for (const auto& [path, bus] : cases) EXPECT_EQ(BusTypeFromSysPath(QString::fromUtf8(path)), bus) << path;
}

TEST(DiskInfo, TypeAndBusNames)
{
    const std::pair<uint32_t, const char*> drives[] = {{0, "??? (Type 0)"}, {1, "??? (Type 1)"}, {2, "REMOVABLE"},
                                                       {3, "FIXED"},        {4, "REMOTE"},       {5, "CDROM"},
                                                       {6, "RAMDISK"},      {7, "??? (Type ?)"}};
    for (const auto& [type, name] : drives) EXPECT_EQ(DriveTypeName(type), QString::fromUtf8(name)) << type;
    // The known numbers have gaps: 18 and 19 lie below the highest name at 20 and still read as an
    // unknown bus.
    const std::pair<uint32_t, const char*> buses[] = {
        {0, "Unknown bus"}, {1, "SCSI bus"},     {3, "FIXED bus"},
        {7, "USB bus"},     {11, "SATA bus"},    {15, "File Backed Virtual bus"},
        {17, "Nvme bus"},   {18, "Unknown bus"}, {19, "Unknown bus"},
        {20, "Max bus"},    {21, "Unknown bus"}};
    for (const auto& [bus, name] : buses) EXPECT_EQ(BusTypeName(bus), QString::fromUtf8(name)) << bus;
}

TEST(DiskInfo, SolidStateJudgement)
{
    struct Case {
        bool valid;
        uint32_t type;
        int32_t trim;
        const char* product;
        int32_t expected;
    };
    // The result is 1 for solid state, 0 for not and -1 for undecided. An unmounted volume, a RAM
    // disk or an optical drive gives 0 at once; then a trim of 1 or 0 settles it, and only a trim
    // of -1 lets the product text speak. So Samsung SSD 860 with trim 0 gives 0, and Samsung Ssd
    // 860 with trim -1 gives 1. A text without a match leaves the WDC disk at -1, not 0.
    const Case cases[] = {
        {false, DRIVE_FIXED, 1, "SSD", 0},  // not mounted
        {true, DRIVE_RAMDISK, 1, "SSD", 0}, // not a disk type
        {true, DRIVE_CDROM, -1, "SSD", 0},
        {true, DRIVE_FIXED, 1, "WDC WD10EZEX", 1}, // TRIM decides whatever the text
        {true, DRIVE_FIXED, 0, "Samsung SSD 860", 0},
        {true, DRIVE_FIXED, -1, "Samsung Ssd 860", 1}, // upper-cased before the test
        {true, DRIVE_FIXED, -1, "WDC WD10EZEX", -1},
        {true, DRIVE_REMOTE, -1, "Kingston DT", 1},
        {true, DRIVE_REMOVABLE, -1, "hynix hfs", 1},
    };
    for (const Case& c : cases) {
        TDiskInfo info;
        info.Valid = c.valid;
        info.DriveType = c.type;
        info.Trim = c.trim;
        info.ProductId = QString::fromUtf8(c.product);
        EXPECT_EQ(IsSsdByModelName(info), c.expected) << c.product << " type " << c.type << " trim " << c.trim;
    }
}

// Each test gets a desktop of its own and may mount more on it before asking. Info takes any path,
// not just a mount point, and reads the fake machine's tables through its root.
class DiskMachine : public ::testing::Test {
protected:
    void SetUp() override { BuildDesktop(mMachine); }
    TDiskInfo Info(const char* path) const { return GetVolumeDiskInfo(QString::fromUtf8(path), mMachine.Root()); }

    TFakeMachine mMachine;
};

TEST_F(DiskMachine, DrivesLeaveOutTheKernelsOwnMountsAndTheSystemsMemoryAndLayers)
{
    // Thirteen volumes, compared in order. /tmp, /proc and /var/lib/box are mounted too and
    // GetVolumeDiskInfo answers for them, but they are left out here. /mnt/odd stays in, since a
    // device that can't be traced does not make a volume disappear.
    const QStringList expected = {"/",        "/home",        "/data",       "/raid",      "/srv/lvm",
                                  "/btr",     "/media/stick", "/media/card", "/media/dvd", "/mnt/ram",
                                  "/mnt/nas", "/mnt/share",   "/mnt/odd"};
    EXPECT_EQ(GetLogicalDrives(mMachine.Root()), expected);
}

TEST_F(DiskMachine, VolumesAreTracedToTheirDisks)
{
    struct Case {
        const char* path;
        const char* volume;
        uint32_t type;
        int32_t disk;
        int32_t extents;
        uint32_t bus;
        int32_t trim;
    };
    // A disk number needs a single disk behind the volume. LVM on one disk is followed down to
    // kSda, while the RAID over two disks has -1 for both disk and extents, though its bus and
    // trim are still known. /tmp and /mnt/ram are both RAM disks, but only the second has a
    // number: counting starts at 0, five disks take 0 to 4, three virtual devices 5 to 7, and it
    // gets 8.
    const Case cases[] = {
        {"/etc/fstab", "/", DRIVE_FIXED, kSda, 1, BusTypeSata, 0},
        {"/home/ann/photos", "/home", DRIVE_FIXED, kSda, 1, BusTypeSata, 0},
        {"/data", "/data", DRIVE_FIXED, kNvme, 1, BusTypeNvme, 1},
        {"/srv/lvm/x", "/srv/lvm", DRIVE_FIXED, kSda, 1, BusTypeSata, 0}, // LVM on one disk
        {"/btr/x", "/btr", DRIVE_FIXED, kSda, 1, BusTypeSata, 0},         // anonymous device number
        {"/raid/x", "/raid", DRIVE_FIXED, -1, -1, BusTypeRAID, 0},        // spans two disks
        {"/media/stick/a.jpg", "/media/stick", DRIVE_REMOVABLE, kSdb, 1, BusTypeUsb, 0},
        {"/media/card/DCIM", "/media/card", DRIVE_REMOVABLE, kMmc, 1, BusTypeSd, -1},
        {"/media/dvd", "/media/dvd", DRIVE_CDROM, kSr0, 1, BusTypeSata, -1},
        {"/tmp/x", "/tmp", DRIVE_RAMDISK, -1, -1, BusTypeUnknown, -1},
        {"/mnt/ram/x", "/mnt/ram", DRIVE_RAMDISK, 8, 1, BusTypeUnknown, -1}, // after five disks and three virtual
        {"/mnt/nas/2020", "/mnt/nas", DRIVE_REMOTE, -1, -1, BusTypeUnknown, -1},
        {"/mnt/share", "/mnt/share", DRIVE_REMOTE, -1, -1, BusTypeUnknown, -1},
        {"/var/lib/box/x", "/var/lib/box", DRIVE_UNKNOWN, -1, -1, BusTypeUnknown, -1},
        {"/proc/1", "/proc", DRIVE_UNKNOWN, -1, -1, BusTypeUnknown, -1},
        {"/mnt/odd/x", "/mnt/odd", DRIVE_FIXED, -1, -1, BusTypeUnknown, -1}, // device unknown to the tree
        {"//nas/share", "", DRIVE_NO_ROOT_DIR, -1, -1, BusTypeUnknown, -1},
    };
    for (const Case& c : cases) {
        const TDiskInfo info = Info(c.path);
        EXPECT_EQ(info.Volume, QString::fromUtf8(c.volume)) << c.path;
        EXPECT_EQ(info.DriveType, c.type) << c.path;
        EXPECT_EQ(info.DiskNumber, c.disk) << c.path;
        EXPECT_EQ(info.ExtentCount, c.extents) << c.path;
        EXPECT_EQ(info.BusType, c.bus) << c.path;
        EXPECT_EQ(info.Trim, c.trim) << c.path;
        EXPECT_EQ(info.Valid, c.type != DRIVE_NO_ROOT_DIR) << c.path;
    }
}

TEST_F(DiskMachine, DeviceAndVolumeDetails)
{
    const TDiskInfo home = Info("/home");
    EXPECT_EQ(home.VendorId, QStringLiteral("ATA"));
    EXPECT_EQ(home.ProductId, QStringLiteral("WDC WD10EZEX-00B"));
    EXPECT_EQ(home.ProductRevision, QStringLiteral("1A01"));
    EXPECT_EQ(home.SerialNumber, QStringLiteral("WD-WCC3F123"));
    EXPECT_TRUE(home.CommandQueueing);
    EXPECT_FALSE(home.RemovableMedia);
    EXPECT_EQ(home.FileSystemName, QStringLiteral("ext4"));
    EXPECT_EQ(home.VolumeLabel, QStringLiteral("My Home"));
    EXPECT_EQ(home.VolumeSerial, 0x5678ABCDu);
    EXPECT_FALSE(home.ReadOnly);
    EXPECT_GT(home.TotalBytes, 0u);
    EXPECT_LE(home.FreeBytes, home.TotalBytes);
    EXPECT_GT(home.TotalClusters, 0u);
    EXPECT_EQ(home.BytesPerSector % 512, 0u);
    EXPECT_GT(home.SectorsPerCluster, 0u);
    EXPECT_EQ(IsSsdByModelName(home), 0);

    const TDiskInfo nvme = Info("/data");
    EXPECT_EQ(nvme.ProductId, QStringLiteral("Samsung 970 EVO Plus 1TB"));
    EXPECT_EQ(nvme.ProductRevision, QStringLiteral("2B2QEXM7"));
    EXPECT_EQ(nvme.SerialNumber, QStringLiteral("S4EWNX0N123456"));
    EXPECT_TRUE(nvme.CommandQueueing);
    // Trim 1 decides here; the model name has no SSD in it.
    EXPECT_EQ(IsSsdByModelName(nvme), 1);

    const TDiskInfo stick = Info("/media/stick");
    EXPECT_TRUE(stick.RemovableMedia);
    EXPECT_EQ(stick.VendorId, QStringLiteral("SanDisk"));
    EXPECT_EQ(stick.VolumeSerial, 0xABCD1234u);
    EXPECT_EQ(stick.FileSystemName, QStringLiteral("vfat"));

    EXPECT_TRUE(Info("/media/dvd").ReadOnly);
    EXPECT_EQ(Info("/media/card").ProductId, QStringLiteral("SC64G"));
}

TEST_F(DiskMachine, AMountWhoseFolderIsGoneIsNotMounted)
{
    mMachine.Mount(QStringLiteral("/mnt/gone"), 8, 2, QStringLiteral("ext4"), QStringLiteral("/dev/sda2"),
                   QStringLiteral("rw"), false);
    TLiveLog log;
    const TDiskInfo info = Info("/mnt/gone/x");
    EXPECT_FALSE(info.Valid);
    EXPECT_EQ(info.DiskNumber, kSda); // the device was found all the same
    // The disk is found from the mount table and the device tree, but the sizes and the file
    // system name are filled in only for a folder that is there.
    EXPECT_EQ(info.TotalBytes, 0u);
    EXPECT_TRUE(info.FileSystemName.isEmpty());
    const QStringList entries = log.With(QStringLiteral("Error Getting Disk Info."));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].contains(QStringLiteral("Dump: [Volume=/mnt/gone]"))) << entries[0].toStdString();
}

TEST_F(DiskMachine, StackedDevicesThatHoldEachOtherEndTheWalk)
{
    // dm-1 lies on dm-2 and dm-2 on dm-1, so following them down never reaches a disk. The walk
    // has to end all the same, and it then reports the same -1 for disk and extents as a RAID over
    // two disks. The volume stays valid, because it is mounted.
    mMachine.AddStacked(QStringLiteral("dm-1"), 254, 1, {QStringLiteral("dm-2")});
    mMachine.AddStacked(QStringLiteral("dm-2"), 254, 2, {QStringLiteral("dm-1")});
    mMachine.Mount(QStringLiteral("/looped"), 254, 1, QStringLiteral("ext4"), QStringLiteral("/dev/dm-1"));
    const TDiskInfo info = Info("/looped/x");
    EXPECT_EQ(info.DriveType, DRIVE_FIXED);
    EXPECT_EQ(info.DiskNumber, -1);
    EXPECT_EQ(info.ExtentCount, -1);
    EXPECT_TRUE(info.Valid);
}

TEST_F(DiskMachine, DeviceUnknownToTheTreeIsLogged)
{
    TLiveLog log;
    Info("/mnt/odd");
    // One entry for the one call. The same volume still counts as valid, so an entry in the log
    // does not mean that the whole answer is unusable.
    EXPECT_EQ(log.With(QStringLiteral("Error Getting Disk Info.")).size(), 1);
}

TEST_F(DiskMachine, FullAndShortReports)
{
    TLiveLog log;
    QString full;
    AnalyseDisks(full, false, mMachine.Root());
    const QStringList lines = full.split(QStringLiteral("\r\n"));
    // 13 volumes each end in \r\n, so the split gives 13 lines and an empty last part, 14 in all.
    // The lines keep the order of GetLogicalDrives.
    ASSERT_EQ(lines.size(), 14);
    EXPECT_TRUE(lines.last().isEmpty());
    // The disk number may be negative, SSD? stands for an undecided judgement, and NCQ appears
    // only where commands are queued. Sizes accept a point or a comma, and a share has a note in
    // their place. After four tabs come vendor, product, revision and serial number, parted by
    // three bars even when empty.
    const QRegularExpression fullLine(QStringLiteral(
        R"(^(/[^:]*): (FIXED|REMOVABLE|REMOTE|CDROM|RAMDISK|\?\?\? \(Type \d\))\(DiskNumber=(-?\d+)\) )"
        R"((SSD |NOT_SSD |SSD\? )(NCQ )?[A-Za-z0-9 -]+ bus\. \((Mounted-|Not_Mounted)\w*\), available: )"
        R"((\d+([.,]\d+)? ([KMGTP]i)?B / \d+([.,]\d+)? ([KMGTP]i)?B   \(Cluster size=\d+ bytes\))"
        R"(|not asked \(a share\)))"
        R"(\t\t\t\t[^|]*\|[^|]*\|[^|]*\|.*$)"));
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(fullLine.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_TRUE(lines[1].startsWith(
        QStringLiteral("/home: FIXED(DiskNumber=0) NOT_SSD NCQ SATA bus. (Mounted-ext4), available: ")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" bytes)\t\t\t\tATA|WDC WD10EZEX-00B|1A01|WD-WCC3F123")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("/data: FIXED(DiskNumber=4) SSD NCQ Nvme bus.")));
    // The report shows -1 where the disk info of this volume has the number 8, so for a RAM disk
    // the two can't be used for each other.
    EXPECT_TRUE(lines[9].startsWith(QStringLiteral("/mnt/ram: RAMDISK(DiskNumber=-1) NOT_SSD Unknown bus.")));
    // A share is not asked: its size would wait on its server.
    EXPECT_TRUE(lines[10].startsWith(QStringLiteral(
        "/mnt/nas: REMOTE(DiskNumber=-1) SSD? Unknown bus. (Mounted-nfs4), available: not asked (a share)\t")))
        << lines[10].toStdString();

    const QStringList init = log.With(QStringLiteral("Local drives"));
    ASSERT_EQ(init.size(), 1);
    EXPECT_TRUE(init[0].contains(QStringLiteral("Dump: [# drives=13 Drives=/ /home /data /raid ")));

    // The report is appended, so text already in the string stays in front and moves the lines by
    // one: /home is at 2 instead of 1, and 1 + 13 + the empty last part make 15.
    QString brief = QStringLiteral("before\r\n");
    AnalyseDisks(brief, true, mMachine.Root());
    const QStringList shortLines = brief.split(QStringLiteral("\r\n"));
    ASSERT_EQ(shortLines.size(), 15);
    EXPECT_EQ(shortLines[0], QStringLiteral("before"));
    EXPECT_EQ(shortLines[2], QStringLiteral("/home: FIXED ATA|WDC WD10EZEX-00B|1A01|WD-WCC3F123"));
    EXPECT_EQ(shortLines[11], QStringLiteral("/mnt/nas: REMOTE |||"));
    EXPECT_EQ(log.With(QStringLiteral("Local drives")).size(), 1); // the short form logs nothing
}

TEST(DiskInfo, NoDrivesGiveAnEmptyListAndNoLines)
{
    TFakeMachine empty;
    // The table exists but is empty: the report adds no lines, yet the log still gets its entry
    // with a count of 0.
    empty.Write(QStringLiteral("proc/self/mountinfo"), "");
    TLiveLog log;
    QString text;
    AnalyseDisks(text, false, empty.Root());
    EXPECT_TRUE(text.isEmpty());
    const QStringList init = log.With(QStringLiteral("Local drives"));
    ASSERT_EQ(init.size(), 1);
    EXPECT_TRUE(init[0].contains(QStringLiteral("Dump: [# drives=0 Drives=]"))) << init[0].toStdString();
}

// The disk queries were split from the system information unit; their entries still name it.
TEST(DiskInfo, EntriesNameTheSystemInformationUnit)
{
    TFakeMachine empty;
    empty.Write(QStringLiteral("proc/self/mountinfo"), "");
    TLiveLog log;
    QString text;
    AnalyseDisks(text, false, empty.Root());
    const QStringList init = log.With(QStringLiteral("Local drives"));
    ASSERT_EQ(init.size(), 1);
    // The text stops before the line number, so moving code doesn't break the check.
    EXPECT_TRUE(init[0].contains(QStringLiteral("File:\"SysInfo\"  Ln:"))) << init[0].toStdString();
}

TEST_F(DiskMachine, TrackingEntriesFollowTheDebugFlag)
{
    // Sets the flags, asks once and returns the numbers of the steps that were logged, joined by
    // commas. The flags outlive the call, so they go back to 0 before returning, or later tests
    // would run with them.
    const auto tracked = [&](int32_t flags) {
        foundationsettings::SetDebugFlags(flags);
        TLiveLog log;
        Info("/home");
        foundationsettings::SetDebugFlags(0);
        QStringList steps;
        for (int i = 1; i <= 8; ++i)
            if (!log.With(QStringLiteral("TRACKING ISSUE 20200701 ICI-0%1 C").arg(i)).isEmpty())
                steps << QString::number(i);
        return steps.join(QLatin1Char(','));
    };
    EXPECT_EQ(tracked(4), QStringLiteral("1,2,3,4,5,6,7,8"));
    // 0x7B is binary 1111011, the lowest seven bits without the one worth 4, so none of the other
    // six turns the steps on.
    EXPECT_EQ(tracked(0x7B), QString());
}

TEST(DiskInfo, ThisMachineAnswersForItsRoot)
{
    const TDiskInfo info = GetVolumeDiskInfo(QStringLiteral("/"));
    EXPECT_EQ(info.Volume, QStringLiteral("/"));
    EXPECT_TRUE(info.Valid);
    EXPECT_GT(info.TotalBytes, 0u);
    QString text;
    AnalyseDisks(text, false);
    EXPECT_TRUE(text.contains(QStringLiteral("/: "))) << text.toStdString();
}

// Mount tables as machines have them, read as the program reads them: the volumes the Computer
// node lists are those a desktop shows. "~" stands for the home folder and USER for the user's
// name, as the running session has them; "root:" marks a volume shown to root alone.
TEST(DiskInfo, VolumesAreThoseADesktopShowsOnMachinesAsTheyAre)
{
    struct TLine {
        const char* point;
        int major, minor;
        const char* type;
        const char* source;
        const char* options;
    };
    // The volumes stand in the order of the mounts, which the comparison below checks too.
    struct TMachine {
        const char* name;
        std::vector<TLine> mounts;
        QStringList volumes;
    };
    // Neither the type nor the device decides alone. A loop device is hidden as a snap and shown
    // as an image at /mnt/iso; a disk partition is shown at /mnt/data and hidden at /boot,
    // /opt/tools and /var/log. An NFS mount is shown at /mnt/backup and hidden inside the kubelet
    // folder. /srv on the root's own btrfs is hidden, while /srv/data and /srv/share are shown.
    // /mnt/stage is there twice, and the later tmpfs covers the disk, so it does not appear. Fuse
    // mounts appear in the home folder, but not below /run/user or /tmp.
    const TMachine machines[] = {
        {"a desktop with snaps",
         {{"/", 259, 2, "ext4", "/dev/nvme0n1p2", "rw,relatime"},
          {"/proc", 0, 22, "proc", "proc", "rw,nosuid"},
          {"/sys", 0, 21, "sysfs", "sysfs", "rw,nosuid"},
          {"/dev", 0, 5, "devtmpfs", "udev", "rw,nosuid"},
          {"/dev/shm", 0, 26, "tmpfs", "tmpfs", "rw,nosuid"},
          {"/run", 0, 25, "tmpfs", "tmpfs", "rw,nosuid,noexec"},
          {"/run/lock", 0, 27, "tmpfs", "tmpfs", "rw,nosuid,nodev"},
          {"/sys/fs/cgroup", 0, 28, "cgroup2", "cgroup2", "rw,nosuid"},
          {"/boot/efi", 259, 1, "vfat", "/dev/nvme0n1p1", "rw,relatime"},
          {"/snap/core22/1033", 7, 0, "squashfs", "/dev/loop0", "ro,nodev,relatime"},
          {"/snap/firefox/3206", 7, 1, "squashfs", "/dev/loop1", "ro,nodev,relatime"},
          {"/var/snap/firefox/common/host-hunspell", 259, 2, "ext4", "/dev/nvme0n1p2", "ro,noexec"},
          {"/run/snapd/ns/firefox.mnt", 0, 4, "nsfs", "nsfs", "rw"},
          {"/run/user/1000", 0, 60, "tmpfs", "tmpfs", "rw,nosuid,nodev"},
          {"/run/user/1000/gvfs", 0, 61, "fuse.gvfsd-fuse", "gvfsd-fuse", "rw,nosuid,nodev"},
          {"/run/user/1000/doc", 0, 62, "fuse.portal", "portal", "rw,nosuid,nodev"},
          {"/tmp", 0, 40, "tmpfs", "tmpfs", "rw,nosuid,nodev"},
          {"/media/USER/CAMERA", 8, 17, "vfat", "/dev/sdb1", "rw,nosuid,nodev"}},
         {"/", "/media/USER/CAMERA"}},
        {"a container host",
         {{"/", 8, 1, "ext4", "/dev/sda1", "rw,relatime"},
          {"/var/lib/docker", 8, 33, "xfs", "/dev/sdc1", "rw,relatime"},
          {"/var/lib/docker/overlay2/3f9a0c/merged", 0, 70, "overlay", "overlay", "rw,relatime"},
          {"/var/lib/docker/containers/3f9a0c/mounts/shm", 0, 71, "tmpfs", "shm", "rw,nosuid"},
          {"/run/docker/netns/2b1c7e", 0, 4, "nsfs", "nsfs", "rw"},
          {"/var/lib/kubelet/pods/7d2e/volumes/kubernetes.io~projected/api", 0, 72, "tmpfs", "tmpfs", "rw"},
          {"/var/lib/kubelet/pods/7d2e/volumes/kubernetes.io~nfs/photos", 0, 75, "nfs4", "nas:/photos", "rw"},
          {"/srv/data", 8, 17, "xfs", "/dev/sdb1", "rw,relatime"},
          {"~/.local/share/containers/storage/overlay/ab12/merged", 0, 73, "overlay", "overlay", "rw"},
          {"/mnt/backup", 0, 74, "nfs4", "backup:/vol/backups", "rw,relatime"}},
         {"/", "/srv/data", "/mnt/backup"}},
        {"a laptop with a USB stick",
         {{"/", 0, 31, "btrfs", "/dev/nvme0n1p3", "rw,relatime"},
          {"/boot", 259, 2, "ext4", "/dev/nvme0n1p2", "rw,relatime"},
          {"/boot/efi", 259, 1, "vfat", "/dev/nvme0n1p1", "rw,relatime"},
          {"/run/media/USER/STICK", 8, 17, "vfat", "/dev/sdb1", "rw,nosuid,nodev"},
          {"/run/media/someone-else/DISK", 8, 33, "exfat", "/dev/sdc1", "rw,nosuid,nodev"},
          {"/tmp/.mount_Krita1a2b", 0, 80, "fuse.Krita.AppImage", "Krita.AppImage", "ro,nosuid,nodev"},
          {"/mnt/stage", 8, 49, "ext4", "/dev/sdd1", "rw"},
          {"/mnt/stage", 0, 81, "tmpfs", "tmpfs", "rw"}}, // mounted over: what shows is memory
         {"/", "/run/media/USER/STICK", "root:/run/media/someone-else/DISK"}},
        {"a workstation with a separate home, a data disk and shares",
         {{"/", 8, 2, "ext4", "/dev/sda2", "rw,relatime"},
          {"/home", 8, 17, "ext4", "/dev/sdb1", "rw,relatime"},
          {"/mnt/data", 8, 33, "ext4", "/dev/sdc1", "rw,relatime"},
          {"/mnt/iso", 7, 3, "iso9660", "/dev/loop3", "ro,relatime"},
          {"~/nas", 0, 90, "fuse.sshfs", "ann@nas:/photos", "rw,nosuid,nodev"},
          {"~/team", 0, 91, "fuse.bindfs", "/srv/team", "rw,nosuid,nodev"},
          {"/opt/tools", 8, 34, "ext4", "/dev/sdc2", "rw,relatime"},
          {"/var/log", 8, 35, "ext4", "/dev/sdc3", "rw,relatime"},
          {"/srv/share", 0, 92, "cifs", "//nas/share", "rw,relatime"}},
         {"/", "/home", "/mnt/data", "/mnt/iso", "~/nas", "~/team", "/srv/share"}},
        {"other distributions' system trees",
         {{"/", 0, 31, "btrfs", "/dev/nvme0n1p3", "rw,relatime"},
          {"/nix/store", 259, 3, "ext4", "/dev/nvme0n1p4", "ro,nosuid,nodev,relatime"},
          {"/gnu/store", 259, 3, "ext4", "/dev/nvme0n1p4", "ro,relatime"},
          {"/sysroot", 259, 5, "xfs", "/dev/nvme0n1p5", "rw,relatime"},
          {"/srv", 0, 31, "btrfs", "/dev/nvme0n1p3", "rw,relatime"}},
         {"/"}},
    };
    const TVolumeOwner owner = CurrentVolumeOwner();
    // A user id with no account (as the tests' run for users has) has no name of its own below
    // /run/media: "USER" then stands for somebody else, whose stick is not shown.
    const bool named = !owner.User.isEmpty();
    // With the home folder /home/ann, ~/nas becomes /home/ann/nas: mid(1) drops only the tilde.
    // USER is replaced together with its slashes, so it has to be a whole folder name. It stays as
    // it is for an unnamed user, but the home folder is still filled in.
    const auto own = [&](const char* text) {
        QString point = QString::fromUtf8(text);
        if (point.startsWith(QLatin1Char('~'))) point = owner.Home + point.mid(1);
        if (!named) return point;
        return point.replace(QStringLiteral("/USER/"), QStringLiteral("/") + owner.User + QLatin1Char('/'));
    };
    for (const TMachine& machine : machines) {
        TFakeMachine m;
        for (const TLine& line : machine.mounts)
            m.Mount(own(line.point), line.major, line.minor, QString::fromUtf8(line.type),
                    QString::fromUtf8(line.source), QString::fromUtf8(line.options));
        QStringList expected;
        for (QString volume : machine.volumes) {
            // Root sees every user's sticks.
            if (volume.startsWith(QStringLiteral("root:"))) {
                if (!owner.Root) continue;
                volume.remove(0, 5);
            }
            // For an unnamed user just the stick below /run/media/USER is dropped from the
            // expected list. /media/USER/CAMERA stays, as that mount is shown without regard to
            // the name.
            if (named || !volume.startsWith(QStringLiteral("/run/media/USER/"))) expected << own(volume.toUtf8().constData());
        }
        EXPECT_EQ(GetLogicalDrives(m.Root()), expected) << machine.name;
        EXPECT_EQ(GetLogicalDrives(m.Root()).value(0), QStringLiteral("/")) << machine.name;
    }
}

// Who looks decides for the sticks below /run/media: root sees every user's, as a file manager
// run by root does; a user only their own. Other distributions' system trees are no volumes to
// either.
TEST(DiskInfo, RootSeesEveryUsersSticksAndNobodyTheSystemTrees)
{
    const TVolumeOwner root{QStringLiteral("/root"), QStringLiteral("root"), true};
    const TVolumeOwner bob{QStringLiteral("/home/bob"), QStringLiteral("bob"), false};
    struct TCase {
        const char* point;
        const char* type;
        const char* source;
        uint32_t major;
        bool root, bob;
    };
    // Below /run/media a volume lies one folder under the user's name, so /run/media/alice itself
    // is none. A name with a leading dot is hidden from root as well. /srv as btrfs with major 0
    // is hidden, while /srv/data on a disk partition is shown to both.
    const TCase cases[] = {
        {"/run/media/alice/STICK", "vfat", "/dev/sdb1", 8, true, false},
        {"/run/media/bob/STICK", "vfat", "/dev/sdb1", 8, true, true},
        {"/run/media/alice/.hidden", "vfat", "/dev/sdb1", 8, false, false},
        {"/run/media/alice", "vfat", "/dev/sdb1", 8, false, false},
        {"/nix/store", "ext4", "/dev/nvme0n1p4", 259, false, false},
        {"/gnu/store", "ext4", "/dev/nvme0n1p4", 259, false, false},
        {"/sysroot", "xfs", "/dev/nvme0n1p5", 259, false, false},
        {"/srv", "btrfs", "/dev/nvme0n1p3", 0, false, false},
        {"/srv/data", "xfs", "/dev/sdb1", 8, true, true},
    };
    for (const TCase& c : cases) {
        TMountEntry mount;
        mount.MountPoint = QString::fromUtf8(c.point);
        mount.FsType = QString::fromUtf8(c.type);
        mount.Source = QString::fromUtf8(c.source);
        mount.Major = c.major;
        mount.Minor = 1;
        mount.Options = QStringLiteral("rw");
        EXPECT_EQ(IsVolumeShown(mount, root), c.root) << c.point << " as root";
        EXPECT_EQ(IsVolumeShown(mount, bob), c.bob) << c.point << " as bob";
    }
}

// Each folder is reached through the volume above it, a folder on a mount that is no volume
// through the volume that holds that mount's folder.
TEST_F(DiskMachine, AFolderIsReachedThroughTheVolumeThatHoldsIt)
{
    // Unlike the Volume field of GetVolumeDiskInfo, which gives /tmp for /tmp/x, this goes up to a
    // mount that is listed as a volume and gives /. /mnt/gone is not mounted in this test, so it
    // belongs to the root volume like an ordinary folder. Relative and // paths have no volume.
    const std::pair<const char*, const char*> cases[] = {
        {"/media/stick/DCIM", "/media/stick"}, {"/tmp/x", "/"},         {"/var/lib/box/etc", "/"},
        {"/mnt/nas/2020", "/mnt/nas"},         {"/mnt/gone/x", "/"},    {"/", "/"},
        {"relative", ""},                      {"//nas/share/x", ""},
    };
    for (const auto& [path, volume] : cases)
        EXPECT_EQ(VolumeOfPath(QString::fromUtf8(path), mMachine.Root()), QString::fromUtf8(volume)) << path;
}
