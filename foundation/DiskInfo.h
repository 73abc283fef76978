#pragma once
// What the system can say about one volume: its drive type, the disk and bus behind it, the
// disk's identification texts, TRIM, command queueing, the volume's label, serial and file
// system, its size and free space. Linux has no drive letters: a volume is named by its mount
// point, and the mount point that holds a path stands wherever a drive letter would.
//
// Everything is read from /proc/self/mountinfo, /sys (block devices, their slaves, queue and
// device attributes), /dev/disk/by-label and by-uuid, and statvfs. Each function takes the
// folder below which it reads those paths: empty for the running system, or a fabricated tree
// of the same form (a test's). The running system's mount table is the one kept by
// platform/MountTable.h; nothing else is cached or shared; the setting Debug_F
// (bit 4, handed down through foundation/FoundationSettings.h) adds tracking entries to the log.
// Failures are logged once and leave the record's initial values; nothing is raised.
#include "platform/MountTable.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// Windows drive types, as the program stores them.
constexpr uint32_t DRIVE_UNKNOWN = 0;
constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_REMOTE = 4;
constexpr uint32_t DRIVE_CDROM = 5;
constexpr uint32_t DRIVE_RAMDISK = 6;

// Storage bus types in the Windows numbering that the program stores and tests.
enum TBusType : uint32_t {
    BusTypeUnknown = 0,
    BusTypeScsi = 1,
    BusTypeAtapi = 2,
    BusTypeAta = 3,
    BusType1394 = 4,
    BusTypeSsa = 5,
    BusTypeFibre = 6,
    BusTypeUsb = 7,
    BusTypeRAID = 8,
    BusTypeiScsi = 9,
    BusTypeSas = 10,
    BusTypeSata = 11,
    BusTypeSd = 12,
    BusTypeMmc = 13,
    BusTypeVirtual = 14,
    BusTypeFileBackedVirtual = 15,
    BusTypeSpaces = 16,
    BusTypeNvme = 17,
    BusTypeMax = 20,
};

struct TDiskInfo {
    QString Volume; // the mount point
    uint32_t DriveType = 0;
    bool Valid = true;
    int32_t ExtentCount = 0;
    int32_t DiskNumber = 0;
    bool ReadOnly = false;
    bool RemovableMedia = false;
    bool CommandQueueing = false;
    uint32_t BusType = 0;
    QString VendorId;
    QString ProductId;
    QString ProductRevision;
    QString SerialNumber;
    uint32_t VolumeSerial = 0;
    QString VolumeLabel;
    QString FileSystemName;
    uint64_t TotalBytes = 0;
    uint64_t FreeBytes = 0;
    uint32_t SectorsPerCluster = 0;
    uint32_t BytesPerSector = 0;
    uint32_t FreeClusters = 0;
    uint32_t TotalClusters = 0;
    int32_t Trim = -1; // 1 TRIM (or no rotation), 0 neither, -1 unknown
    // Made from the mount table and the device tree alone: a volume that may stop answering was
    // not asked, so its size, free space and whether it answers are not known.
    bool FromTable = false;
};

// The block device under a volume, as the device queries see it (in place of a device handle).
struct TDiskDevice {
    QString SysRoot;    // the tree the queries read
    QString Name;       // the mounted block device: sda1, dm-0, md0p1 ...
    QStringList Leaves; // the devices at the bottom of its stack (partitions or disks)
    QStringList Disks;  // the whole disks that hold them, each once, in name order
};

// The mount table of the tree: the running system's as kept by LiveMountTable, a fabricated
// tree's read now (empty when it cannot be read).
std::shared_ptr<const TMountTable> MountTableOf(const QString& sysRoot);
QList<TMountEntry> ReadMountTable(const QString& sysRoot);
namespace diskinfo {
// Test seam: called before each reading of a mount table with the tree it reads, so that a test
// can mount or unmount between two readings as the system can. nullptr (the default) calls nothing.
using TMountTableHook = void (*)(const QString& sysRoot);
void SetMountTableHook(TMountTableHook hook);
} // namespace diskinfo

// Whose the session is: the mounts in the home folder and below /run/media/<user> are the user's;
// root's, those below /run/media/<any user>.
struct TVolumeOwner {
    QString Home;
    QString User;
    bool Root = false;
};
// The running user's.
TVolumeOwner CurrentVolumeOwner();
// Whether a mount is a volume a desktop shows, as a file manager lists them: the root; what the
// user plugged in or mounted below /media, /run/media/<user> (any user's for root), /mnt or the home folder; data
// disks (a block device mounted outside the system's own folders); network shares but in the
// kernel's, the runtime's and the system state's folders (/proc, /sys, /dev, /run, /var). Not
// the kernel's own file systems, memory and overlay file systems (/run, /tmp, a container's
// layers), read-only loop images (a snap's), nor what lies in the system's folders (/boot,
// /usr, /snap, /tmp, /nix, /gnu, /sysroot ...) or in a hidden folder, nor /srv itself.
bool IsVolumeShown(const TMountEntry& mount, const TVolumeOwner& owner);
// The mounts that stand for drive letters: the volumes shown (IsVolumeShown), in table order,
// one per mount point (the last entry of a mount point wins).
QStringList GetLogicalDrives(const QString& sysRoot);
// The volume of GetLogicalDrives through which a user reaches the path: the longest that holds
// it. Empty when none does.
QString VolumeOfPath(const QString& path, const QString& sysRoot = QString());

// A short text file of /sys or /proc: its text up to the first NUL, trimmed, at most 256
// characters; empty when it cannot be read.
QString ReadSysAttribute(const QString& path);

// The storage bus of a block device from its sysfs folder (the resolved path).
uint32_t BusTypeFromSysPath(const QString& sysPath);
// True for the file-system types of network shares (nfs, cifs, sshfs, gvfs ...).
bool IsNetworkFileSystem(const QString& fsType);
// True where the path lies on a share or a file system a program serves (FUSE, not one over a
// disk), per the running system's mount table: its server may be gone and leave whoever asks
// waiting; a disk only takes its time to spin up.
bool MayStopAnswering(const QString& path);
// The same by the file-system type the mount table names.
bool MayStopAnsweringType(const QString& fsType);

TDiskInfo GetVolumeDiskInfo(const QString& path, const QString& sysRoot = QString());
// As GetVolumeDiskInfo, but a volume that may stop answering (a share, a FUSE file system, as its
// mount tells) is not asked: its record comes from the mount table alone (FromTable).
TDiskInfo GetVolumeTableInfo(const QString& path, const QString& sysRoot = QString());
// Asks the volume of a record made from the mount table alone what only it tells (whether it
// answers, its size and free space), as GetVolumeDiskInfo does; the mount table is not read again.
// May wait for as long as the volume is silent.
void AskVolume(TDiskInfo& info, const QString& sysRoot = QString());
// Resets the record, sets Volume to the mount point that holds the path and runs RetrieveData.
void InitDiskInfo(TDiskInfo& info, const QString& path, const QString& sysRoot = QString());
void ClearDiskInfo(TDiskInfo& info);
// 0 always; the outcome is in the record.
int32_t RetrieveData(TDiskInfo& info, const QString& sysRoot = QString());

// Finds the block device of a mount; 0, or the system error code when the tree does not know it.
int32_t OpenDiskDevice(const TMountEntry& mount, const QString& sysRoot, TDiskDevice& device);

// Each returns 0 or the system error code.
int32_t RetriveStorageDevice(TDiskInfo& info, const TDiskDevice& device);
int32_t RetrivePhysicalDrive(TDiskInfo& info, const TDiskDevice& device);
int32_t RetriveTrim(TDiskInfo& info, const TDiskDevice& device);
int32_t RetrieveVolumeInformation(TDiskInfo& info, const QString& sysRoot);
int32_t RetriveGetDiskFreeSpace(TDiskInfo& info, const QString& sysRoot);
int32_t RetriveGetDiskFreeSpaceEx(TDiskInfo& info, const QString& sysRoot);

QString DriveTypeName(uint32_t type);
QString BusTypeName(uint32_t bus);
// 1 solid-state, 0 not (or not applicable), -1 unknown.
int32_t IsSsdByModelName(const TDiskInfo& info);
// Appends one line per drive; shortForm leaves out everything but the type and the device texts.
void AnalyseDisks(QString& text, bool shortForm, const QString& sysRoot = QString());
