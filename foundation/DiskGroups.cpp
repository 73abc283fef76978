#include "foundation/DiskGroups.h"

#include "foundation/SysInfo.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

constexpr int32_t L = kLogicalProcessorsMarker;
constexpr int32_t C = kPhysicalCoresMarker;

struct TCounts {
    int32_t files, images, videos, audio;
};

// A volume of a disk of this machine, which its disk number tells.
bool IsOnDisk(const TDiskInfo& info)
{
    return info.DriveType == DRIVE_REMOVABLE || info.DriveType == DRIVE_FIXED;
}

// The folder that holds a path ("/" for a top folder); empty for the root.
QString ParentFolder(const QString& path)
{
    if (path == QLatin1String("/")) return QString();
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

bool IsCardOrUsb(uint32_t bus)
{
    return bus == BusTypeUsb || bus == BusTypeSd || bus == BusTypeMmc;
}

TCounts CountsFor(TDiskGroupKind kind, int32_t diskKind, uint32_t bus)
{
    if (kind == gkSeparate) return {8, 4, 8, 12};
    if (kind == gkNetwork) return {2, 8, 6, L};
    switch (diskKind) {
    case dkHdd: return bus == BusTypeUnknown || bus == BusTypeUsb ? TCounts{1, 6, 6, 4} : TCounts{1, 8, 6, C};
    case dkSsd: return {L, L, L, L};
    case dkCdRom: return {1, 1, 1, 1};
    case dkRamDisk: return {L, L, L, L};
    case dkRemovable: return IsCardOrUsb(bus) ? TCounts{C, C, C, C} : TCounts{1, 1, 1, 1};
    case dkRemote:
        if (IsCardOrUsb(bus)) return {2, 8, 6, C};
        return bus == BusTypeUnknown ? TCounts{6, 8, 6, C} : TCounts{2, C, C, C};
    default: return {2, 6, 6, 6};
    }
}

} // namespace

TDiskKind DiskKindOf(const TDiskInfo& info)
{
    switch (info.DriveType) {
    case DRIVE_REMOVABLE: return dkRemovable;
    case DRIVE_FIXED: return IsSsdByModelName(info) == 1 ? dkSsd : dkHdd;
    case DRIVE_REMOTE: return dkRemote;
    case DRIVE_CDROM: return dkCdRom;
    case DRIVE_RAMDISK: return dkRamDisk;
    default: return dkUnknown;
    }
}

QString TDiskGroup::GetKeyOfPath(const QString& path) const
{
    switch (Kind) {
    case gkLocal: return MountTableOf(SysRoot)->MountPointOf(path);
    case gkNetwork: {
        if (!path.startsWith(QLatin1String("//"))) return QString();
        const qsizetype end = path.indexOf(QLatin1Char('/'), 2);
        return end < 0 ? path : path.left(end);
    }
    case gkSeparate: {
        const qsizetype end = path.indexOf(QLatin1Char('/'));
        return end < 0 ? path : path.left(end);
    }
    }
    return QString();
}

bool TDiskGroup::ContainsPath(const QString& path) const
{
    const QString key = GetKeyOfPath(path);
    if (key.isEmpty()) return false;
    // A local key is already the whole mount point: /data does not hold /data/disk2 mounted
    // from another disk. Elsewhere a prefix holds only up to a separator: server "nas" is not
    // "nas2", "#dev1" not "#dev10".
    if (Kind == gkLocal) return Paths.contains(key);
    return std::any_of(Paths.cbegin(), Paths.cend(), [&](const QString& held) {
        return !held.isEmpty() && key.startsWith(held) &&
               (key.size() == held.size() || key.at(held.size()) == QLatin1Char('/'));
    });
}

bool TDiskGroup::IsOnSameDisk(const QString& path) const
{
    if (Kind != gkLocal || GetKeyOfPath(path).isEmpty()) return false;
    const TDiskInfo info = GetVolumeTableInfo(path, SysRoot);
    return IsOnDisk(info) && info.DiskNumber != -1 && info.DiskNumber == Id;
}

void TDiskGroup::AddPath(const QString& path)
{
    const auto at = std::lower_bound(Paths.begin(), Paths.end(), path);
    if (at != Paths.end() && *at == path) throw std::runtime_error("String list does not allow duplicates");
    Paths.insert(at, path);
}

void TDiskGroup::SetThreadCounts()
{
    const TCounts counts = CountsFor(Kind, DiskKind, BusType);
    ThreadCounts[0] = counts.files;
    ThreadCounts[1] = counts.images;
    ThreadCounts[2] = counts.videos;
    ThreadCounts[3] = counts.audio;
}

void TDiskGroup::GetPathsText(QString& text) const
{
    for (const QString& path : Paths) text += path;
}

bool TDiskGroup::IsSlowDevice() const
{
    if (Kind == gkNetwork) return true;
    return Kind == gkLocal && (DiskKind == dkCdRom || DiskKind == dkRemovable || DiskKind == dkRemote);
}

int32_t TDiskGroup::GetThreadCount(int32_t jobKind) const
{
    if (jobKind < 0 || jobKind > 3) return 0;
    const int32_t count = ThreadCounts[jobKind];
    if (count == kLogicalProcessorsMarker) return static_cast<int32_t>(GetLogicalProcessorCount());
    if (count == kPhysicalCoresMarker) return static_cast<int32_t>(GetPhysicalCoreCount());
    return count;
}

TDiskGroups::TDiskGroups(const QString& sysRoot) : mSysRoot(sysRoot) {}

TDiskGroup* TDiskGroups::Get(int32_t index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return mGroups[static_cast<size_t>(index)].get();
}

TDiskGroup* TDiskGroups::Append(TDiskGroupKind kind, int32_t diskKind, uint32_t busType, int32_t id)
{
    auto group = std::make_unique<TDiskGroup>();
    group->Kind = kind;
    group->DiskKind = diskKind;
    group->BusType = busType;
    group->Id = id;
    group->SysRoot = mSysRoot;
    group->SetThreadCounts();
    mGroups.push_back(std::move(group));
    return mGroups.back().get();
}

TDiskGroup* TDiskGroups::AddVolume(const TDiskInfo& info)
{
    const QString text = info.Volume;
    const bool onDisk = IsOnDisk(info);
    // The record tells the volume's disk: the system is not asked again for each group, and
    // the volume's mount point is its own key (asking the mount table again could find it
    // unmounted meanwhile and take its parent's mount for it).
    for (const auto& held : mGroups) {
        TDiskGroup* group = held.get();
        if (group->Kind != gkLocal) continue;
        if (group->Paths.contains(text)) return group;
        if (onDisk && info.DiskNumber != -1 && group->Id == info.DiskNumber) {
            group->AddPath(text);
            return group;
        }
    }
    TDiskGroup* group = Append(gkLocal, DiskKindOf(info), info.BusType, onDisk ? info.DiskNumber : -1);
    group->AddPath(text);
    return group;
}

void TDiskGroups::AddNetworkPath(const QString& path)
{
    if (IndexOf(gkNetwork, path) >= 0) return;
    Append(gkNetwork, dkUnknown, 0, 0)->AddPath(path);
}

TDiskGroup* TDiskGroups::AddSeparateGroup(const QString& path, int32_t id)
{
    TDiskGroup* group = Append(gkSeparate, dkUnknown, 0, id);
    group->AddPath(path);
    return group;
}

int32_t TDiskGroups::IndexOf(TDiskGroupKind kind, const QString& path) const
{
    if (kind != gkLocal) return IndexOfKind(kind, path);
    const QString key = MountTableOf(mSysRoot)->MountPointOf(path);
    if (key.isEmpty()) return -1;
    // The path's disk, asked once, and only when a group of a disk may take it.
    std::optional<TDiskInfo> disk;
    for (int32_t i = 0; i < Count(); ++i) {
        const TDiskGroup& group = *mGroups[static_cast<size_t>(i)];
        if (group.Kind != gkLocal) continue;
        if (group.Paths.contains(key)) return i;
        if (group.Id == -1) continue;
        if (!disk) disk = GetVolumeTableInfo(path, mSysRoot);
        if (IsOnDisk(*disk) && disk->DiskNumber == group.Id) return i;
    }
    return -1;
}

int32_t TDiskGroups::IndexOfPath(const QString& path) const
{
    const std::shared_ptr<const TMountTable> mounts = MountTableOf(mSysRoot);
    const QString key = mounts->MountPointOf(path);
    if (key.isEmpty()) {
        const int32_t network = IndexOfKind(gkNetwork, path);
        return network >= 0 ? network : IndexOfKind(gkSeparate, path);
    }
    const int32_t local = LocalGroupWith(key);
    if (local >= 0) return local;
    // A mount that is no volume of its own (a memory file system, a container's layer, a
    // system folder's disk) is reached through the folders of the volume above it, and is
    // searched with that volume's group.
    const TMountEntry* mount = mounts->At(key);
    if (mount == nullptr || IsVolumeShown(*mount, CurrentVolumeOwner())) return -1;
    for (QString above = ParentFolder(key); !above.isEmpty(); above = ParentFolder(above)) {
        const int32_t index = LocalGroupWith(above);
        if (index >= 0) return index;
    }
    return -1;
}

int32_t TDiskGroups::IndexOfPathMadeIfMissing(const QString& path)
{
    const int32_t index = IndexOfPath(path);
    if (index >= 0) return index;
    const std::shared_ptr<const TMountTable> mounts = MountTableOf(mSysRoot);
    const QString key = mounts->MountPointOf(path);
    const TMountEntry* mount = key.isEmpty() ? nullptr : mounts->At(key);
    if (mount == nullptr || !IsVolumeShown(*mount, CurrentVolumeOwner())) return -1;
    // A group needs only what the mount table and the device tree tell: a share is not asked,
    // so a silent one holds no Start.
    const TDiskInfo info = GetVolumeTableInfo(key, mSysRoot);
    // Unmounted meanwhile: the record names the mount that holds the folder now.
    if (info.Volume != key) return IndexOfPath(path);
    AddVolume(info);
    return LocalGroupWith(key);
}

int32_t TDiskGroups::IndexOfKind(TDiskGroupKind kind, const QString& path) const
{
    for (int32_t i = 0; i < Count(); ++i) {
        const TDiskGroup& group = *mGroups[static_cast<size_t>(i)];
        if (group.Kind == kind && group.ContainsPath(path)) return i;
    }
    return -1;
}

int32_t TDiskGroups::LocalGroupWith(const QString& mountPoint) const
{
    for (int32_t i = 0; i < Count(); ++i) {
        const TDiskGroup& group = *mGroups[static_cast<size_t>(i)];
        if (group.Kind == gkLocal && group.Paths.contains(mountPoint)) return i;
    }
    return -1;
}

TDiskGroup* TDiskGroups::GroupOfPath(const QString& path) const
{
    const int32_t index = IndexOfPath(path);
    return index < 0 ? nullptr : mGroups[static_cast<size_t>(index)].get();
}
