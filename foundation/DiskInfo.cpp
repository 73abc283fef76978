#include "foundation/DiskInfo.h"

#include "foundation/FoundationSettings.h"
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "platform/FileName.h"
#include "platform/ProcFs.h"
#include "platform/SysError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <limits>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

// Split from the system information unit; its entries keep that unit's name.
constexpr QLatin1String kSourceUnit("SysInfo");

// Every failure entry of the disk queries names the volume it was about.
#define SV_DISK_LOG(message, level, error)                                                                             \
    ::LogWrite(kSourceUnit, __LINE__, __func__, (message), (level), QStringLiteral("Volume=") + info.Volume, (error))

namespace {

constexpr int32_t kMoreData = 234; // the volume lies on more than one disk
constexpr int kMaxStackDepth = 16; // slaves of slaves: a deeper stack is not believed
constexpr qsizetype kMaxIdText = 256;

const QString kErrorText = QStringLiteral("Error Getting Disk Info.");

// The storage bus named by a folder of a block device's sysfs path (usb2, ata1, nvme0, ...).
struct TBusName {
    const char* name;
    TBusType bus;
};
constexpr TBusName kBusNames[] = {
    {"usb", BusTypeUsb},
    {"nvme", BusTypeNvme},
    {"mmc", BusTypeMmc},
    {"virtio", BusTypeVirtual},
    {"ata", BusTypeSata},
    {"fw", BusType1394},
    {"loop", BusTypeFileBackedVirtual},
    {"md", BusTypeRAID},
    {"host", BusTypeScsi},
};

// File systems of network shares: what a drive letter mapped to a share is.
const char* const kNetworkFileSystems[] = {
    "nfs",  "nfs4", "cifs", "smb3",  "smbfs",       "fuse.sshfs", "fuse.gvfsd-fuse",
    "gvfs", "9p",   "ceph", "davfs", "fuse.rclone",
};

// The kernel's own interfaces: no place to keep files, never a drive.
const char* const kKernelFileSystems[] = {
    "proc",    "sysfs",       "cgroup", "cgroup2",   "devpts", "devtmpfs",   "securityfs",
    "debugfs", "tracefs",     "mqueue", "hugetlbfs", "bpf",    "pstore",     "configfs",
    "fusectl", "binfmt_misc", "autofs", "efivarfs",  "nsfs",   "rpc_pipefs", "selinuxfs",
};

// File systems in memory or over other file systems: a system's /run and /tmp, a container's
// layers. Nothing a user keeps files on.
const char* const kMemoryFileSystems[] = {"tmpfs", "ramfs", "overlay", "aufs"};

// The system's own folders: what is mounted there serves the system (the boot loader's
// partition, snaps, a bind mount of a system folder), and is reached through the root's
// folders where at all.
const char* const kSystemTrees[] = {
    "/boot", "/efi", "/snap", "/usr", "/tmp", "/etc", "/opt", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
    "/root",
    // Other distributions' own trees: NixOS's and Guix's stores, an OSTree system's real root.
    "/nix", "/gnu", "/sysroot",
};

// System folders that a distribution mounts apart (openSUSE's btrfs subvolume for /srv): the
// folder itself is no volume, though a disk mounted inside it is.
const char* const kSystemFolders[] = {"/srv"};

// The folders of the kernel, of each session's runtime (a desktop's own FUSE mounts) and of the
// system's state (containers and their volumes): not even a network share mounted there is the
// user's.
const char* const kRuntimeTrees[] = {"/proc", "/sys", "/dev", "/run", "/var"};

// The path is the folder or lies in it.
bool IsWithin(const QString& path, const QString& folder)
{
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

template <size_t N>
bool IsInAny(const QString& path, const char* const (&folders)[N])
{
    return std::any_of(std::begin(folders), std::end(folders),
                       [&](const char* folder) { return IsWithin(path, QLatin1String(folder)); });
}

// The path lies in the folder.
bool IsBelow(const QString& path, const QString& folder)
{
    return path.size() > folder.size() + 1 && IsWithin(path, folder);
}

template <size_t N>
bool InList(const QString& word, const char* const (&list)[N])
{
    return std::any_of(std::begin(list), std::end(list), [&](const char* item) { return word == QLatin1String(item); });
}

// udev writes unsafe characters of labels as \xHH.
QString UnescapeUdevName(const QString& name)
{
    QByteArray bytes;
    const QByteArray raw = QFile::encodeName(name);
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
            bool ok = false;
            const int code = raw.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        bytes.append(raw[i]);
    }
    return QString::fromUtf8(bytes);
}

// A short attribute file: the text up to its first NUL, trimmed and kept short.
bool ReadAttribute(const QString& path, QString& text)
{
    text.clear();
    QByteArray content;
    if (!ReadSmallFile(FileNameToBytes(path).constData(), content)) return false;
    const qsizetype nul = content.indexOf('\0');
    if (nul >= 0) content.truncate(nul);
    text = QString::fromUtf8(content).trimmed().left(kMaxIdText);
    return true;
}

// The first of several attribute files that holds a text.
QString FirstAttribute(const QString& folder, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const QString text = ReadSysAttribute(folder + QLatin1Char('/') + QLatin1String(name));
        if (!text.isEmpty()) return text;
    }
    return QString();
}

QString Canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

QString BlockFolder(const QString& sysRoot, const QString& name)
{
    return Canonical(sysRoot + QStringLiteral("/sys/class/block/") + name);
}

// Disk names in the order people count them: sda ... sdz before sdaa.
bool DiskNameLess(const QString& a, const QString& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

QStringList SortedDiskNames(QStringList names)
{
    std::sort(names.begin(), names.end(), DiskNameLess);
    return names;
}

// The slaves of a stacked device (dm, md); empty for anything else.
QStringList Slaves(const QString& folder)
{
    return QDir(folder + QStringLiteral("/slaves")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
}

// Walks down from a device through its slaves to the devices at the bottom of the stack.
void Descend(const QString& sysRoot, const QString& name, int depth, TDiskDevice& device, QStringList& seen)
{
    const QString folder = BlockFolder(sysRoot, name);
    if (folder.isEmpty() || seen.contains(name)) return;
    seen << name;
    const bool partition = QFileInfo::exists(folder + QStringLiteral("/partition"));
    const QString wholeFolder = partition ? QFileInfo(folder).path() : folder;
    const QString whole = QFileInfo(wholeFolder).fileName();
    QStringList slaves = Slaves(folder);
    if (slaves.isEmpty() && partition) slaves = Slaves(wholeFolder); // a partition of an md array
    if (!slaves.isEmpty() && depth < kMaxStackDepth) {
        for (const QString& slave : slaves) Descend(sysRoot, slave, depth + 1, device, seen);
        return;
    }
    if (!device.Leaves.contains(name)) device.Leaves << name;
    if (!device.Disks.contains(whole)) device.Disks << whole;
}

bool HasBlockDevice(const TMountEntry& mount)
{
    return mount.Major != 0 || mount.Source.startsWith(QLatin1String("/dev/"));
}

bool MountedReadOnly(const TMountEntry& mount)
{
    const auto readOnly = [](const QString& options) {
        return options.split(QLatin1Char(',')).contains(QLatin1String("ro"));
    };
    return readOnly(mount.Options) || readOnly(mount.SuperOptions);
}

// The folder where the user plugs in or mounts what is theirs that holds the mount point:
// /media/..., /run/media/<user>/..., /mnt and the home folder; empty when none does.
QString UserPlaceOf(const QString& point, const TVolumeOwner& owner)
{
    if (owner.Home != QLatin1String("/") && !owner.Home.isEmpty() && IsWithin(point, owner.Home)) return owner.Home;
    // Root sees what any user plugged in, as a file manager run by root does.
    const QString runMedia = QStringLiteral("/run/media/") + (owner.Root ? point.section(QLatin1Char('/'), 3, 3) : owner.User);
    if (runMedia.size() > 11 && IsBelow(point, runMedia)) return runMedia;
    if (IsBelow(point, QStringLiteral("/media"))) return QStringLiteral("/media");
    if (IsWithin(point, QStringLiteral("/mnt"))) return QStringLiteral("/mnt");
    return QString();
}

// An image mounted read-only from a loop device: a snap's, a live system's.
bool IsReadOnlyImage(const TMountEntry& mount)
{
    constexpr uint32_t kLoopMajor = 7;
    const bool loop = mount.Major == kLoopMajor || mount.Source.startsWith(QLatin1String("/dev/loop"));
    return mount.FsType == QLatin1String("squashfs") || (loop && MountedReadOnly(mount));
}

// The one disk of the device, or the stacked device itself when it spans several.
QString StorageFolder(const TDiskDevice& device)
{
    return BlockFolder(device.SysRoot, device.Disks.size() == 1 ? device.Disks.first() : device.Name);
}

// The position of a disk among the machine's disks: physical ones first, then virtual ones.
int32_t DiskIndex(const QString& sysRoot, const QString& disk)
{
    QStringList physical;
    QStringList virtualDisks;
    const QString blockRoot = sysRoot + QStringLiteral("/sys/block/");
    for (const QString& name : QDir(blockRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        (Canonical(blockRoot + name).contains(QLatin1String("/devices/virtual/")) ? virtualDisks : physical) << name;
    const QStringList all = SortedDiskNames(physical) + SortedDiskNames(virtualDisks);
    return static_cast<int32_t>(all.indexOf(disk));
}

bool IsSdCard(const QString& folder)
{
    return ReadSysAttribute(folder + QStringLiteral("/device/type")) == QLatin1String("SD");
}

uint32_t DriveTypeOfMount(const TMountEntry& mount, const QString& sysRoot)
{
    if (IsNetworkFileSystem(mount.FsType)) return DRIVE_REMOTE;
    if (mount.FsType == QLatin1String("tmpfs") || mount.FsType == QLatin1String("ramfs")) return DRIVE_RAMDISK;
    if (!HasBlockDevice(mount)) return DRIVE_UNKNOWN;
    TDiskDevice device;
    if (OpenDiskDevice(mount, sysRoot, device) != 0) return DRIVE_FIXED; // a block device all the same
    bool removable = false;
    for (const QString& disk : device.Disks) {
        const QString folder = BlockFolder(sysRoot, disk);
        if (disk.startsWith(QLatin1String("sr")) ||
            ReadSysAttribute(folder + QStringLiteral("/device/type")) == QLatin1String("5"))
            return DRIVE_CDROM;
        if (disk.startsWith(QLatin1String("zram")) || disk.startsWith(QLatin1String("ram"))) return DRIVE_RAMDISK;
        removable = removable || ReadSysAttribute(folder + QStringLiteral("/removable")) == QLatin1String("1") ||
                    (BusTypeFromSysPath(folder) == BusTypeMmc && IsSdCard(folder));
    }
    return removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

// The name of the link in a /dev/disk/by-* folder that points at the device, udev's escapes undone.
QString LinkNameFor(const QString& folder, const QString& deviceName)
{
    for (const QFileInfo& link : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        if (link.isSymLink() && QFileInfo(link.symLinkTarget()).fileName() == deviceName)
            return UnescapeUdevName(link.fileName());
    return QString();
}

// The Windows serial of a volume is the low 32 bits of what Linux shows as its UUID
// (for FAT and NTFS exactly the same number).
uint32_t SerialFromUuid(const QString& uuid)
{
    QString digits;
    for (const QChar c : uuid)
        if (c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) digits += c;
    return digits.right(8).toUInt(nullptr, 16);
}

int32_t StatVolume(const TDiskInfo& info, const QString& sysRoot, struct statvfs& st)
{
    if (info.Volume.isEmpty()) return syserr::kPathNotFound;
    if (statvfs(FileNameToBytes(sysRoot + info.Volume).constData(), &st) != 0) return syserr::GetLastError();
    return 0;
}

uint64_t FragmentSize(const struct statvfs& st)
{
    return st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
}

uint32_t Clamp32(uint64_t value)
{
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

void Trace(const char* step, int32_t error)
{
    if ((foundationsettings::DebugFlags() & 4) == 0) return;
    LogWrite(kSourceUnit, __LINE__, "RetrieveData",
             QStringLiteral("TRACKING ISSUE 20200701 ICI-%1 C").arg(QLatin1String(step)), llDebug, QString(), error);
}

// askVolume false: what the mount table and the device tree tell, the volume itself not asked.
int32_t VolumeInformationFrom(TDiskInfo& info, const QString& sysRoot, const TMountTable& mounts, bool askVolume = true)
{
    const TMountEntry* mount = mounts.At(info.Volume);
    struct statvfs st {};
    int32_t error = mount == nullptr ? syserr::kPathNotFound : askVolume ? StatVolume(info, sysRoot, st) : 0;
    if (error != 0) {
        SV_DISK_LOG(kErrorText, llWarning, error);
        return error;
    }
    info.FileSystemName = mount->FsType;
    info.ReadOnly = MountedReadOnly(*mount) || (st.f_flag & ST_RDONLY) != 0;
    TDiskDevice device;
    if (HasBlockDevice(*mount) && OpenDiskDevice(*mount, sysRoot, device) == 0) {
        info.VolumeLabel = LinkNameFor(sysRoot + QStringLiteral("/dev/disk/by-label"), device.Name);
        info.VolumeSerial = SerialFromUuid(LinkNameFor(sysRoot + QStringLiteral("/dev/disk/by-uuid"), device.Name));
    }
    return 0;
}

bool MayStopAnsweringMount(const TMountEntry* mount)
{
    return mount && MayStopAnsweringType(mount->FsType);
}

// The volume's size and free space; not Valid when they cannot be had.
void SpaceOf(TDiskInfo& info, const QString& sysRoot)
{
    Trace("06", 0);
    RetriveGetDiskFreeSpace(info, sysRoot);
    Trace("07", 0);
    if (RetriveGetDiskFreeSpaceEx(info, sysRoot) != 0)
        info.Valid = false;
    else
        Trace("08", 0);
}

// askShare false: a volume that may stop answering is not asked (FromTable).
int32_t RetrieveDataWith(TDiskInfo& info, const QString& sysRoot, const TMountTable& mounts, bool askShare = true)
{
    const TMountEntry* mount = mounts.At(info.Volume);
    info.FromTable = !askShare && MayStopAnsweringMount(mount);
    info.DriveType = mount != nullptr ? DriveTypeOfMount(*mount, sysRoot) : DRIVE_NO_ROOT_DIR;

    TDiskDevice device;
    const int32_t opened = mount != nullptr && HasBlockDevice(*mount) ? OpenDiskDevice(*mount, sysRoot, device) : -1;
    if (opened > 0)
        LogWrite(kSourceUnit, __LINE__, "RetrieveData", kErrorText, llInfoData, QStringLiteral("Volume=") + info.Volume,
                 opened);
    if (opened == 0) {
        Trace("01", -1);
        Trace("02", RetriveStorageDevice(info, device));
        Trace("03", RetrivePhysicalDrive(info, device));
        if (info.DriveType >= DRIVE_REMOVABLE && info.DriveType <= DRIVE_REMOTE) {
            Trace("04", -1);
            RetriveTrim(info, device);
            Trace("05", -1);
        }
    } else {
        // No disk is known, so none may be claimed: disk 0 would put the volume with another.
        info.ExtentCount = -1;
        info.DiskNumber = -1;
    }

    if (VolumeInformationFrom(info, sysRoot, mounts, !info.FromTable) != 0) {
        info.Valid = false;
        return 0;
    }
    if (!info.FromTable) SpaceOf(info, sysRoot);
    return 0;
}

} // namespace

QString ReadSysAttribute(const QString& path)
{
    QString text;
    ReadAttribute(path, text);
    return text;
}

namespace {
std::atomic<diskinfo::TMountTableHook> gMountTableHook{nullptr};
} // namespace

void diskinfo::SetMountTableHook(TMountTableHook hook)
{
    gMountTableHook.store(hook);
}

std::shared_ptr<const TMountTable> MountTableOf(const QString& sysRoot)
{
    if (const diskinfo::TMountTableHook hook = gMountTableHook.load()) hook(sysRoot);
    if (sysRoot.isEmpty()) return LiveMountTable();
    QByteArray content;
    if (!ReadSmallFile(FileNameToBytes(sysRoot + QStringLiteral("/proc/self/mountinfo")).constData(), content))
        return std::make_shared<const TMountTable>();
    return std::make_shared<const TMountTable>(ParseMountInfo(content));
}

QList<TMountEntry> ReadMountTable(const QString& sysRoot)
{
    return MountTableOf(sysRoot)->Entries();
}

TVolumeOwner CurrentVolumeOwner()
{
    TVolumeOwner owner;
    owner.Home = QDir::cleanPath(QDir::homePath());
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        owner.User = FileNameFromBytes(QByteArray(found->pw_name));
    owner.Root = geteuid() == 0;
    return owner;
}

bool IsVolumeShown(const TMountEntry& mount, const TVolumeOwner& owner)
{
    const QString& point = mount.MountPoint;
    if (point == QLatin1String("/")) return true;
    if (InList(mount.FsType, kKernelFileSystems) || InList(mount.FsType, kMemoryFileSystems)) return false;
    // What lies in a hidden folder is kept out of sight on purpose: a sandbox's portal, a
    // container's storage in the home, a packed program's own mount.
    const QString place = UserPlaceOf(point, owner);
    if (!place.isEmpty()) return !QStringView(point).mid(place.size()).contains(QLatin1String("/."));
    if (point.contains(QLatin1String("/.")) || IsInAny(point, kRuntimeTrees)) return false;
    // A network share is mounted on purpose, wherever that is.
    if (IsNetworkFileSystem(mount.FsType)) return true;
    if (InList(point, kSystemFolders)) return false;
    return !IsInAny(point, kSystemTrees) && HasBlockDevice(mount) && !IsReadOnlyImage(mount);
}

QStringList GetLogicalDrives(const QString& sysRoot)
{
    const std::shared_ptr<const TMountTable> table = MountTableOf(sysRoot);
    const TVolumeOwner owner = CurrentVolumeOwner();
    QStringList drives;
    QSet<QString> seen;
    for (const TMountEntry& mount : table->Entries()) {
        if (seen.contains(mount.MountPoint)) continue;
        seen.insert(mount.MountPoint);
        // Mounted over, a mount point shows what was mounted last.
        if (IsVolumeShown(*table->At(mount.MountPoint), owner)) drives << mount.MountPoint;
    }
    return drives;
}

QString VolumeOfPath(const QString& path, const QString& sysRoot)
{
    QList<TMountEntry> volumes;
    for (const QString& drive : GetLogicalDrives(sysRoot)) {
        TMountEntry volume;
        volume.MountPoint = drive;
        volumes << volume;
    }
    return MountPointOfPath(path, volumes);
}

uint32_t BusTypeFromSysPath(const QString& sysPath)
{
    // The first folder from the root that names a bus decides: a USB stick is SCSI over USB.
    for (const QString& part : sysPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        for (const TBusName& bus : kBusNames) {
            const QLatin1String name(bus.name);
            if (part == name || (part.startsWith(name) && part.at(name.size()).isDigit())) return bus.bus;
        }
    return BusTypeUnknown;
}

bool IsNetworkFileSystem(const QString& fsType)
{
    return InList(fsType, kNetworkFileSystems);
}

bool MayStopAnswering(const QString& path)
{
    const std::shared_ptr<const TMountTable> mounts = LiveMountTable();
    return MayStopAnsweringMount(mounts->At(mounts->MountPointOf(path)));
}

bool MayStopAnsweringType(const QString& fsType)
{
    return IsNetworkFileSystem(fsType) || fsType == QLatin1String("fuse") || fsType.startsWith(QLatin1String("fuse."));
}

TDiskInfo GetVolumeDiskInfo(const QString& path, const QString& sysRoot)
{
    TDiskInfo info;
    InitDiskInfo(info, path, sysRoot);
    return info;
}

TDiskInfo GetVolumeTableInfo(const QString& path, const QString& sysRoot)
{
    const std::shared_ptr<const TMountTable> mounts = MountTableOf(sysRoot);
    TDiskInfo info;
    info.Volume = mounts->MountPointOf(path);
    RetrieveDataWith(info, sysRoot, *mounts, false);
    return info;
}

void AskVolume(TDiskInfo& info, const QString& sysRoot)
{
    if (!info.FromTable) return;
    info.FromTable = false;
    struct statvfs st {};
    if (const int32_t error = StatVolume(info, sysRoot, st); error != 0) {
        SV_DISK_LOG(kErrorText, llWarning, error);
        info.Valid = false;
        return;
    }
    info.ReadOnly = info.ReadOnly || (st.f_flag & ST_RDONLY) != 0;
    SpaceOf(info, sysRoot);
}

void InitDiskInfo(TDiskInfo& info, const QString& path, const QString& sysRoot)
{
    const std::shared_ptr<const TMountTable> mounts = MountTableOf(sysRoot);
    info = TDiskInfo();
    info.Volume = mounts->MountPointOf(path);
    RetrieveDataWith(info, sysRoot, *mounts);
}

void ClearDiskInfo(TDiskInfo& info)
{
    info = TDiskInfo();
}

int32_t RetrieveData(TDiskInfo& info, const QString& sysRoot)
{
    return RetrieveDataWith(info, sysRoot, *MountTableOf(sysRoot));
}

int32_t OpenDiskDevice(const TMountEntry& mount, const QString& sysRoot, TDiskDevice& device)
{
    device = TDiskDevice();
    device.SysRoot = sysRoot;
    QString folder;
    if (mount.Major != 0) {
        folder = Canonical(sysRoot + QStringLiteral("/sys/dev/block/%1:%2").arg(mount.Major).arg(mount.Minor));
    } else if (mount.Source.startsWith(QLatin1String("/dev/"))) {
        // A file system with an anonymous device number (btrfs) names its device as the source.
        const QString node = Canonical(sysRoot + mount.Source);
        folder = BlockFolder(sysRoot, QFileInfo(node.isEmpty() ? mount.Source : node).fileName());
        if (folder.isEmpty() && mount.Source.startsWith(QLatin1String("/dev/mapper/"))) {
            const QString mapped = QFileInfo(mount.Source).fileName();
            const QString classRoot = sysRoot + QStringLiteral("/sys/class/block/");
            for (const QString& name :
                 QDir(classRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
                if (name.startsWith(QLatin1String("dm-")) &&
                    ReadSysAttribute(classRoot + name + QStringLiteral("/dm/name")) == mapped)
                    folder = BlockFolder(sysRoot, name);
        }
    }
    if (folder.isEmpty()) return syserr::kFileNotFound;
    device.Name = QFileInfo(folder).fileName();
    QStringList seen;
    Descend(sysRoot, device.Name, 0, device, seen);
    device.Disks = SortedDiskNames(device.Disks);
    return 0;
}

int32_t RetriveStorageDevice(TDiskInfo& info, const TDiskDevice& device)
{
    const QString folder = StorageFolder(device);
    if (folder.isEmpty()) {
        SV_DISK_LOG(kErrorText, llInfoData, syserr::kFileNotFound);
        return syserr::kFileNotFound;
    }
    const QString hardware = folder + QStringLiteral("/device");
    info.RemovableMedia = ReadSysAttribute(folder + QStringLiteral("/removable")) == QLatin1String("1");
    info.BusType = BusTypeFromSysPath(folder);
    if (info.BusType == BusTypeMmc && IsSdCard(folder)) info.BusType = BusTypeSd;
    info.CommandQueueing =
        ReadSysAttribute(hardware + QStringLiteral("/queue_depth")).toInt() > 1 || info.BusType == BusTypeNvme;
    info.VendorId = ReadSysAttribute(hardware + QStringLiteral("/vendor"));
    if (info.VendorId.startsWith(QLatin1String("0x"))) info.VendorId.clear(); // a bus's vendor number, not a name
    info.ProductId = FirstAttribute(hardware, {"model", "name"});
    info.ProductRevision = FirstAttribute(hardware, {"rev", "firmware_rev", "fwrev"});
    info.SerialNumber = ReadSysAttribute(folder + QStringLiteral("/serial"));
    if (info.SerialNumber.isEmpty()) info.SerialNumber = ReadSysAttribute(hardware + QStringLiteral("/serial"));
    if (info.SerialNumber.isEmpty()) {
        // SCSI and SATA disks: the unit serial number page, after its 4-byte header.
        QByteArray page;
        if (ReadSmallFile(FileNameToBytes(hardware + QStringLiteral("/vpd_pg80")).constData(), page) &&
            page.size() > 4) {
            const qsizetype length = std::min<qsizetype>(static_cast<uint8_t>(page[3]), page.size() - 4);
            QByteArray serial = page.mid(4, length);
            const qsizetype nul = serial.indexOf('\0');
            if (nul >= 0) serial.truncate(nul);
            info.SerialNumber = QString::fromLatin1(serial).trimmed().left(kMaxIdText);
        }
    }
    return 0;
}

int32_t RetrivePhysicalDrive(TDiskInfo& info, const TDiskDevice& device)
{
    int32_t error = device.Disks.isEmpty() ? syserr::kFileNotFound : device.Disks.size() > 1 ? kMoreData : 0;
    const int32_t number = error == 0 ? DiskIndex(device.SysRoot, device.Disks.first()) : -1;
    if (error == 0 && number < 0) error = syserr::kFileNotFound;
    if (error != 0) {
        info.ExtentCount = -1;
        info.DiskNumber = -1;
        SV_DISK_LOG(kErrorText, llInfoData, error);
        return error;
    }
    info.ExtentCount = static_cast<int32_t>(device.Leaves.size());
    info.DiskNumber = number;
    return 0;
}

int32_t RetriveTrim(TDiskInfo& info, const TDiskDevice& device)
{
    // A disk that takes discards has TRIM; one that does not rotate is solid-state, and the
    // program asks for TRIM only to tell that.
    const QString queue = StorageFolder(device) + QStringLiteral("/queue/");
    QString rotational;
    QString discard;
    const bool haveRotational = ReadAttribute(queue + QStringLiteral("rotational"), rotational);
    const bool haveDiscard = ReadAttribute(queue + QStringLiteral("discard_max_bytes"), discard);
    if (!haveRotational && !haveDiscard) {
        SV_DISK_LOG(kErrorText + QStringLiteral(" RetriveTrim Method 1"), llInfoData, syserr::kNotSupported);
        return syserr::kNotSupported;
    }
    info.Trim = (haveRotational && rotational == QLatin1String("0")) || discard.toULongLong() > 0 ? 1 : 0;
    return 0;
}

int32_t RetrieveVolumeInformation(TDiskInfo& info, const QString& sysRoot)
{
    return VolumeInformationFrom(info, sysRoot, *MountTableOf(sysRoot));
}

int32_t RetriveGetDiskFreeSpace(TDiskInfo& info, const QString& sysRoot)
{
    struct statvfs st {};
    const int32_t error = StatVolume(info, sysRoot, st);
    if (error != 0) {
        info.SectorsPerCluster = info.BytesPerSector = info.FreeClusters = info.TotalClusters = 0;
        SV_DISK_LOG(kErrorText, llWarning, error);
        return error;
    }
    const uint64_t cluster = FragmentSize(st);
    info.BytesPerSector = cluster % 512 == 0 ? 512 : Clamp32(cluster);
    info.SectorsPerCluster = Clamp32(cluster / info.BytesPerSector);
    info.FreeClusters = Clamp32(st.f_bavail);
    info.TotalClusters = Clamp32(st.f_blocks);
    return 0;
}

int32_t RetriveGetDiskFreeSpaceEx(TDiskInfo& info, const QString& sysRoot)
{
    struct statvfs st {};
    const int32_t error = StatVolume(info, sysRoot, st);
    if (error != 0) {
        SV_DISK_LOG(kErrorText, llWarning, error);
        return error;
    }
    info.TotalBytes = static_cast<uint64_t>(st.f_blocks) * FragmentSize(st);
    info.FreeBytes = static_cast<uint64_t>(st.f_bfree) * FragmentSize(st);
    return 0;
}

QString DriveTypeName(uint32_t type)
{
    static const char* const kNames[] = {"??? (Type 0)", "??? (Type 1)", "REMOVABLE", "FIXED",
                                         "REMOTE",       "CDROM",        "RAMDISK"};
    return type < std::size(kNames) ? QString::fromLatin1(kNames[type]) : QStringLiteral("??? (Type ?)");
}

QString BusTypeName(uint32_t bus)
{
    static const char* const kNames[] = {
        nullptr,         "SCSI bus",  "ATAPI bus",   "FIXED bus",
        "IEEE-1394 bus", "SSA bus",   "Fibre bus",   "USB bus",
        "RAID bus",      "iSCSI bus", "SAS bus",     "SATA bus",
        "SD bus",        "MMC bus",   "Virtual bus", "File Backed Virtual bus",
        "Spaces bus",    "Nvme bus",  nullptr,       nullptr,
        "Max bus",
    };
    return bus < std::size(kNames) && kNames[bus] != nullptr ? QString::fromLatin1(kNames[bus])
                                                             : QStringLiteral("Unknown bus");
}

int32_t IsSsdByModelName(const TDiskInfo& info)
{
    if (!info.Valid || info.DriveType < DRIVE_REMOVABLE || info.DriveType > DRIVE_REMOTE) return 0;
    if (info.Trim != -1) return info.Trim;
    static const char* const kWords[] = {
        "SSD",       "NVME",    "OCZ",          "SPCC",     "PATRIOT", "SOLID", "SILICONHARDDISK",
        "PHOTOFAST", "STT_FTM", "SUPER TALENT", "KINGSTON", "SANDISK", "ADATA", "CORSAIR",
        "CRUCIAL",   "SKILL",   "INTEL",        "LITEONIT", "PNY",     "HYNIX",
    };
    const QString product = info.ProductId.toUpper();
    for (const char* word : kWords)
        if (product.contains(QLatin1String(word))) return 1;
    return -1;
}

void AnalyseDisks(QString& text, bool shortForm, const QString& sysRoot)
{
    const QStringList drives = GetLogicalDrives(sysRoot);
    if (!shortForm) {
        QString list;
        for (const QString& drive : drives) list += drive + QLatin1Char(' ');
        SV_LOG(QStringLiteral("Local drives"), llInit,
               QStringLiteral("# drives=") + QString::number(drives.size()) + QStringLiteral(" Drives=") + list, -1);
    }
    TDiskInfo info;
    for (const QString& drive : drives) {
        // A share is not asked: the system's report waits on no server.
        info = GetVolumeTableInfo(drive, sysRoot);
        text += info.Volume + QStringLiteral(": ") + DriveTypeName(info.DriveType);
        const bool onDisk = info.DriveType == DRIVE_REMOVABLE || info.DriveType == DRIVE_FIXED;
        if (!shortForm)
            text += QStringLiteral("(DiskNumber=") + QString::number(onDisk ? info.DiskNumber : -1) + QLatin1Char(')');
        text += QLatin1Char(' ');
        if (!shortForm) {
            const int32_t ssd = IsSsdByModelName(info);
            text += ssd == 1 ? QStringLiteral("SSD ") : ssd == 0 ? QStringLiteral("NOT_SSD ") : QStringLiteral("SSD? ");
            if (info.CommandQueueing) text += QStringLiteral("NCQ ");
            text += BusTypeName(info.BusType) + QLatin1Char('.');
            text += QStringLiteral(" (") + (info.Valid ? QStringLiteral("Mounted-") : QStringLiteral("Not_Mounted")) +
                    info.FileSystemName + QStringLiteral("), available: ");
            if (info.FromTable) {
                text += QStringLiteral("not asked (a share)");
            } else {
                text += FormatSizeBinary(static_cast<int64_t>(info.FreeBytes), 0) + QStringLiteral("B / ") +
                        FormatSizeBinary(static_cast<int64_t>(info.TotalBytes), 0) + QLatin1Char('B');
                text += QStringLiteral("   (Cluster size=") +
                        QString::number(static_cast<uint64_t>(info.BytesPerSector) * info.SectorsPerCluster) +
                        QStringLiteral(" bytes)");
            }
            text += QStringLiteral("\t\t\t\t");
        }
        text += info.VendorId + QLatin1Char('|') + info.ProductId + QLatin1Char('|') + info.ProductRevision +
                QLatin1Char('|') + info.SerialNumber + QStringLiteral("\r\n");
    }
}
