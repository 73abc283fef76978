/*
 * Builds a small Linux device tree from plain files and relative links, so that disk code can be
 * pointed at a folder and not at the real system. A device is added by writing its folder and the
 * links that find it by name and by number; mounts are appended to a text that is written out anew
 * each time. The functions that add devices return a folder relative to the root, and that value
 * is what a partition needs to be placed inside its disk. BuildDesktop puts all of this together
 * into one machine whose devices are reached in different ways: by number, through stacked
 * devices, by source path or not at all.
 */
#pragma once
// A fabricated machine for the disk tests: a temporary folder holding proc/self/mountinfo,
// the sys/ tree of block devices (devices, class/block, block and dev/block links, slaves),
// dev/disk/by-label and by-uuid, and the mount-point folders so that statvfs answers.
#include "support/FsFixtures.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>

#include <cstdlib>
#include <unistd.h>

// All paths passed in are relative to the root, except mount points, which start with a slash. The
// object owns the temporary folder, so it has to outlive everything that reads the tree.
class TFakeMachine {
public:
    QString Root() const { return mDir.Path(); }

    void Write(const QString& relative, const QByteArray& content) const
    {
        // Missing parent folders are made on the way, so attributes like "device/model" need no
        // preparation. An existing file is replaced, which Mount relies on.
        const QString path = Root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(content);
    }

    // A relative link at `link` (below the root) pointing at `target` (below the root).
    void Link(const QString& target, const QString& link) const
    {
        const QString at = Root() + QLatin1Char('/') + link;
        QDir().mkpath(QFileInfo(at).path());
        // The target is given as seen from the link's own folder: sys/block/loop0 gets
        // ../devices/virtual/block/loop0. An absolute text such as /sys/devices would lead out of
        // the temporary folder into the real system.
        const QString relative = QDir(QFileInfo(at).path()).relativeFilePath(Root() + QLatin1Char('/') + target);
        // An existing link makes symlink fail, so registering the same name or the same
        // major:minor pair twice ends the test program. The target itself need not exist.
        if (symlink(QFile::encodeName(relative).constData(), QFile::encodeName(at).constData()) != 0) std::abort();
    }

    // A whole disk below a device path such as "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    // attributes are files below the disk's folder ("queue/rotational", "device/model" ...).
    QString AddDisk(const QString& name, const QString& devicePath, int major, int minor,
                    const QMap<QString, QByteArray>& attributes = {}) const
    {
        // The bus is told by this path alone, for example by a usb2 or ata1 part in it, so
        // devicePath must look like the real one.
        const QString folder = QStringLiteral("sys/devices/") + devicePath + QStringLiteral("/block/") + name;
        Register(folder, name, major, minor);
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
            Write(folder + QLatin1Char('/') + it.key(), it.value());
        // Only whole disks are listed in sys/block. Partitions get just the links by name and by
        // number that Register makes.
        Link(folder, QStringLiteral("sys/block/") + name);
        return folder;
    }

    QString AddPartition(const QString& diskFolder, const QString& name, int major, int minor) const
    {
        // The partition lies inside its disk's folder, as in .../block/sda/sda1, so the disk is
        // found by going one folder up.
        const QString folder = diskFolder + QLatin1Char('/') + name;
        Register(folder, name, major, minor);
        // Disks have no such file, so its presence tells a partition from a disk. The content is
        // the same for every partition.
        Write(folder + QStringLiteral("/partition"), "1\n");
        return folder;
    }

    // A stacked device (dm, md) over its slaves.
    QString AddStacked(const QString& name, int major, int minor, const QStringList& slaves,
                       const QMap<QString, QByteArray>& attributes = {}) const
    {
        // Stacked devices live under "virtual" and count as disks of their own, with a sys/block
        // entry; the way to the hardware is through slaves.
        const QString folder = AddDisk(name, QStringLiteral("virtual"), major, minor, attributes);
        QDir().mkpath(Root() + QLatin1Char('/') + folder + QStringLiteral("/slaves"));
        // The link leads to another link: md0/slaves/sda3 points to sys/class/block/sda3, and that
        // one to the folder inside sda. A reader must follow both to reach the disk.
        for (const QString& slave : slaves)
            Link(QStringLiteral("sys/class/block/") + slave, folder + QStringLiteral("/slaves/") + slave);
        return folder;
    }

    // One mountinfo line; the mount point's folder is made so that statvfs finds it.
    void Mount(const QString& mountPoint, int major, int minor, const QString& fsType, const QString& source,
               const QString& options = QStringLiteral("rw,relatime"), bool makeFolder = true)
    {
        ++mMountId;
        // As the kernel writes it: a mount point in the temporary folder may hold any of these.
        QString escaped = mountPoint;
        // The backslash has to come first. Done last, it would also hit the backslashes of the
        // other escapes and turn "a\040b" into "a\134040b".
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\134"));
        escaped.replace(QLatin1Char(' '), QStringLiteral("\\040"));
        escaped.replace(QLatin1Char('\t'), QStringLiteral("\\011"));
        escaped.replace(QLatin1Char('\n'), QStringLiteral("\\012"));
        // The first mount of the desktop gives "21 1 8:1 / / rw,relatime shared:21 - ext4
        // /dev/sda1 rw". The four texts go in with a single arg call, so a "%5" inside a mount
        // point is not taken for a placeholder.
        mMountInfo += QStringLiteral("%1 1 %2:%3 / %4 %5 shared:%1 - %6 %7 rw\n")
                          .arg(mMountId)
                          .arg(major)
                          .arg(minor)
                          .arg(escaped, options, fsType, source)
                          .toUtf8();
        // The file always holds every mount so far, in the order of the calls.
        Write(QStringLiteral("proc/self/mountinfo"), mMountInfo);
        // The folder gets the plain name, not the escaped one. With makeFolder off the line names
        // a mount point that this call does not create.
        if (makeFolder) QDir().mkpath(Root() + mountPoint);
    }

    void Label(const QString& kind, const QString& name, const QString& device) const
    {
        // Nothing in this class creates dev/sda2 or its like, so such a link has no existing
        // target unless a test writes one; its text still names the device.
        Link(QStringLiteral("dev/") + device, QStringLiteral("dev/disk/by-") + kind + QLatin1Char('/') + name);
    }

private:
    void Register(const QString& folder, const QString& name, int major, int minor) const
    {
        // The dev file holds the number, such as 8:1, that mountinfo also uses. The two links lead
        // to the same folder from the name and from that number.
        Write(folder + QStringLiteral("/dev"), QStringLiteral("%1:%2\n").arg(major).arg(minor).toUtf8());
        Link(folder, QStringLiteral("sys/class/block/") + name);
        Link(folder, QStringLiteral("sys/dev/block/%1:%2").arg(major).arg(minor));
    }

    TTestDir mDir;
    QByteArray mMountInfo;
    // Raised before use, so the first mount gets id 21.
    int mMountId = 20;
};

// Disk numbers of the machine below: physical disks by name (shorter names first), then virtual ones.
constexpr int kSda = 0, kSdb = 1, kSr0 = 2, kMmc = 3, kNvme = 4;

// A desktop: a SATA hard disk with root, home, an LVM volume and a btrfs volume; an NVMe disk;
// an md mirror over both; a USB stick, an SD card and a DVD; tmpfs, a RAM disk, two network
// shares, an overlay and the kernel's own mounts; and a mount whose device the tree does not know.
inline void BuildDesktop(TFakeMachine& m)
{
    // Vendor and model carry padding blanks and a line end that a reader has to strip. The
    // vpd_pg80 value is binary: four header bytes, the last one 0x0d for the 13 characters that
    // follow. Its size of 17 is passed explicitly because the first byte is zero, where a plain C
    // string would end.
    const QString sda =
        m.AddDisk(QStringLiteral("sda"), QStringLiteral("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0"), 8, 0,
                  {{QStringLiteral("queue/rotational"), "1\n"},
                   {QStringLiteral("queue/discard_max_bytes"), "0\n"},
                   {QStringLiteral("removable"), "0\n"},
                   {QStringLiteral("device/vendor"), "ATA     \n"},
                   {QStringLiteral("device/model"), "WDC WD10EZEX-00B\n"},
                   {QStringLiteral("device/rev"), "1A01\n"},
                   {QStringLiteral("device/queue_depth"), "32\n"},
                   {QStringLiteral("device/vpd_pg80"), QByteArray("\0\x80\0\x0d  WD-WCC3F123", 17)}});
    // Each partition has its own part below: 1 is root, 2 home, 3 half of the mirror, 4 lies under
    // LVM and 5 holds btrfs.
    for (int i = 1; i <= 5; ++i) m.AddPartition(sda, QStringLiteral("sda%1").arg(i), 8, i);
    // This disk gives firmware and serial number as text files of their own, where sda uses
    // device/rev and the binary page. It has no vendor and no removable file, so missing
    // attributes are covered as well.
    const QString nvme =
        m.AddDisk(QStringLiteral("nvme0n1"), QStringLiteral("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0"), 259, 0,
                  {{QStringLiteral("queue/rotational"), "0\n"},
                   {QStringLiteral("queue/discard_max_bytes"), "2199023255040\n"},
                   {QStringLiteral("device/model"), "Samsung 970 EVO Plus 1TB\n"},
                   {QStringLiteral("device/firmware_rev"), "2B2QEXM7\n"},
                   {QStringLiteral("device/serial"), "S4EWNX0N123456\n"}});
    m.AddPartition(nvme, QStringLiteral("nvme0n1p1"), 259, 1);
    m.AddPartition(nvme, QStringLiteral("nvme0n1p2"), 259, 2);
    // The slaves lie on two different disks, so md0 belongs to sda and to nvme0n1 at once. dm-0
    // below has one slave and leads to sda alone.
    m.AddStacked(QStringLiteral("md0"), 9, 0, {QStringLiteral("sda3"), QStringLiteral("nvme0n1p2")},
                 {{QStringLiteral("queue/rotational"), "1\n"}});
    m.AddStacked(QStringLiteral("dm-0"), 254, 0, {QStringLiteral("sda4")}, {{QStringLiteral("dm/name"), "vg-data\n"}});
    const QString sdb =
        m.AddDisk(QStringLiteral("sdb"),
                  QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0"), 8, 16,
                  {{QStringLiteral("removable"), "1\n"},
                   {QStringLiteral("queue/rotational"), "1\n"},
                   {QStringLiteral("device/vendor"), "SanDisk \n"},
                   {QStringLiteral("device/model"), "Cruzer Blade    \n"}});
    m.AddPartition(sdb, QStringLiteral("sdb1"), 8, 17);
    // removable is 0 although this is a card; only the device type SD and the mmc part of the path
    // show what it is.
    const QString card =
        m.AddDisk(QStringLiteral("mmcblk0"), QStringLiteral("pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa"), 179, 0,
                  {{QStringLiteral("removable"), "0\n"},
                   {QStringLiteral("device/type"), "SD\n"},
                   {QStringLiteral("device/name"), "SC64G\n"}});
    m.AddPartition(card, QStringLiteral("mmcblk0p1"), 179, 1);
    // The DVD has no partition: the disk's own number 11:0 is mounted below.
    m.AddDisk(QStringLiteral("sr0"), QStringLiteral("pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0"), 11, 0,
              {{QStringLiteral("removable"), "1\n"}, {QStringLiteral("device/type"), "5\n"}});
    // loop0 is not mounted anywhere, so it shows up only when the tree is listed. zram0 is the RAM
    // disk mounted further down.
    m.AddDisk(QStringLiteral("loop0"), QStringLiteral("virtual"), 7, 0);
    m.AddDisk(QStringLiteral("zram0"), QStringLiteral("virtual"), 252, 0);

    m.Mount(QStringLiteral("/"), 8, 1, QStringLiteral("ext4"), QStringLiteral("/dev/sda1"));
    // Major 0 is never registered in the tree, so the number of this mount and of the others like
    // it leads to no device.
    m.Mount(QStringLiteral("/proc"), 0, 20, QStringLiteral("proc"), QStringLiteral("proc"));
    m.Mount(QStringLiteral("/sys"), 0, 21, QStringLiteral("sysfs"), QStringLiteral("sysfs"));
    m.Mount(QStringLiteral("/dev"), 0, 6, QStringLiteral("devtmpfs"), QStringLiteral("udev"));
    m.Mount(QStringLiteral("/dev/shm"), 0, 23, QStringLiteral("tmpfs"), QStringLiteral("tmpfs"));
    m.Mount(QStringLiteral("/sys/fs/cgroup"), 0, 28, QStringLiteral("cgroup2"), QStringLiteral("cgroup2"));
    m.Mount(QStringLiteral("/home"), 8, 2, QStringLiteral("ext4"), QStringLiteral("/dev/sda2"));
    m.Mount(QStringLiteral("/data"), 259, 1, QStringLiteral("ext4"), QStringLiteral("/dev/nvme0n1p1"));
    m.Mount(QStringLiteral("/raid"), 9, 0, QStringLiteral("ext4"), QStringLiteral("/dev/md0"));
    // The source names the mapper entry, not dm-0. The number 254:0 finds dm-0, whose dm/name is
    // the same vg-data, and its slave sda4 leads on to sda.
    m.Mount(QStringLiteral("/srv/lvm"), 254, 0, QStringLiteral("xfs"), QStringLiteral("/dev/mapper/vg-data"));
    // btrfs reports a number with major 0 even though it sits on a disk. Only the source /dev/sda5
    // leads to sda, so a lookup by number alone would miss it.
    m.Mount(QStringLiteral("/btr"), 0, 40, QStringLiteral("btrfs"), QStringLiteral("/dev/sda5"));
    m.Mount(QStringLiteral("/media/stick"), 8, 17, QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"),
            QStringLiteral("rw,nosuid"));
    m.Mount(QStringLiteral("/media/card"), 179, 1, QStringLiteral("exfat"), QStringLiteral("/dev/mmcblk0p1"));
    m.Mount(QStringLiteral("/media/dvd"), 11, 0, QStringLiteral("iso9660"), QStringLiteral("/dev/sr0"),
            QStringLiteral("ro,nosuid"));
    m.Mount(QStringLiteral("/tmp"), 0, 30, QStringLiteral("tmpfs"), QStringLiteral("tmpfs"));
    m.Mount(QStringLiteral("/mnt/ram"), 252, 0, QStringLiteral("ext4"), QStringLiteral("/dev/zram0"));
    m.Mount(QStringLiteral("/mnt/nas"), 0, 50, QStringLiteral("nfs4"), QStringLiteral("nas:/export/photos"));
    m.Mount(QStringLiteral("/mnt/share"), 0, 51, QStringLiteral("cifs"), QStringLiteral("//nas2/share"));
    m.Mount(QStringLiteral("/var/lib/box"), 0, 60, QStringLiteral("overlay"), QStringLiteral("overlay"));
    // Neither 8:99 nor sdz9 exists in the tree, so both ways of finding the disk fail for this
    // mount.
    m.Mount(QStringLiteral("/mnt/odd"), 8, 99, QStringLiteral("ext4"), QStringLiteral("/dev/sdz9"));
    // The name holds the four characters \x20 literally, which is how udev writes a blank in these
    // folders; decoded it reads "My Home".
    m.Label(QStringLiteral("label"), QStringLiteral("My\\x20Home"), QStringLiteral("sda2"));
    m.Label(QStringLiteral("uuid"), QStringLiteral("3f2c1a55-7d4e-4b1f-9a0c-12345678abcd"), QStringLiteral("sda2"));
    // sdb1 has a uuid entry but no label, while sda2 has both.
    m.Label(QStringLiteral("uuid"), QStringLiteral("ABCD-1234"), QStringLiteral("sdb1"));
}
