/*
 * Judges a mounted file system by its type: whether it belongs to the kernel, and whether its
 * inode numbers stay with their files. The path test asks statfs first and turns to the mount
 * table when the number settles nothing. The list of numbers and the list of type names describe
 * the same file systems, except devtmpfs, which stands only among the names; a new type belongs in
 * both.
 */
#include "platform/KernelFs.h"

#include "platform/MountTable.h"

#include <QByteArray>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdint>
#include <memory>

namespace {

// Those that <linux/magic.h> does not name.
constexpr uint64_t kConfigFsMagic = 0x62656570;
constexpr uint64_t kMqueueMagic = 0x19800202;
constexpr uint64_t kFuseCtlMagic = 0x65735543;
constexpr uint64_t kRpcPipeFsMagic = 0x67596969;
constexpr uint64_t kNfsdMagic = 0x6e667364;

// tmpfs's number must stay out of this list, or ordinary tmpfs folders would count as the
// kernel's.
constexpr std::array<uint64_t, 21> kMagics = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,     DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
    DEBUGFS_MAGIC,    TRACEFS_MAGIC,   SECURITYFS_MAGIC,   PSTOREFS_MAGIC,     BPF_FS_MAGIC,
    kConfigFsMagic,   EFIVARFS_MAGIC,  kMqueueMagic,       BINFMTFS_MAGIC,     kFuseCtlMagic,
    HUGETLBFS_MAGIC,  SELINUX_MAGIC,   SMACK_MAGIC,        NSFS_MAGIC,         kRpcPipeFsMagic,
    kNfsdMagic,
};

} // namespace

bool KeepsInodeNumbers(dev_t device)
{
    // The shared pointer is held in a local so that the table outlives the entry pointer used
    // below.
    const std::shared_ptr<const TMountTable> mounts = LiveMountTable();
    const TMountEntry* mount = mounts->OfDevice(major(device), minor(device));
    if (!mount) return true;
    const QString& type = mount->FsType;
    // The dot matters: "fuse.sshfs" matches, while "fusectl", a kernel file system, does not.
    return type != QLatin1String("fuse") && type != QLatin1String("fuseblk") &&
           !type.startsWith(QLatin1String("fuse."));
}

bool IsKernelFileSystemType(const QString& fsType)
{
    static const QStringList kTypes = {
        QStringLiteral("proc"),       QStringLiteral("sysfs"),      QStringLiteral("devtmpfs"),
        QStringLiteral("devpts"),     QStringLiteral("cgroup"),     QStringLiteral("cgroup2"),
        QStringLiteral("debugfs"),    QStringLiteral("tracefs"),    QStringLiteral("securityfs"),
        QStringLiteral("pstore"),     QStringLiteral("bpf"),        QStringLiteral("configfs"),
        QStringLiteral("efivarfs"),   QStringLiteral("mqueue"),     QStringLiteral("binfmt_misc"),
        QStringLiteral("fusectl"),    QStringLiteral("hugetlbfs"),  QStringLiteral("selinuxfs"),
        QStringLiteral("smackfs"),    QStringLiteral("nsfs"),       QStringLiteral("rpc_pipefs"),
        QStringLiteral("nfsd"),
    };
    return kTypes.contains(fsType);
}

bool IsOnKernelFileSystem(const QByteArray& path, dev_t device)
{
    struct statfs fs {};
    if (::statfs(path.constData(), &fs) == 0) {
        // f_type may be a signed type; going through 32 bits drops a sign extension, so
        // 0xFFFFFFFF80000000 compares as 0x80000000.
        const auto magic = uint64_t(uint32_t(fs.f_type));
        for (const uint64_t kernel : kMagics)
            if (magic == kernel) return true;
        // devtmpfs tells tmpfs's number: the mount table tells them apart.
        if (magic != TMPFS_MAGIC) return false;
    }
    // Reached for tmpfs's number or when statfs failed. A plain tmpfs is named "tmpfs", which the
    // type list lacks, so it gives false, as does a device the table does not hold.
    const std::shared_ptr<const TMountTable> mounts = LiveMountTable();
    const TMountEntry* mount = mounts->OfDevice(major(device), minor(device));
    return mount && IsKernelFileSystemType(mount->FsType);
}
