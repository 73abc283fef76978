#pragma once
// The scheduler's view of storage: every path of a search falls into one group, the group of
// the local disk that holds it (all its mounted volumes), the group of the network server that
// serves it ("//server/share/..."), or a group of its own for a portable device ("#name/...").
// A mounted network share is a local group of kind dkRemote, one per mount point.
// Each group carries four worker-thread counts, one per media type; two markers stand for the
// numbers of logical processors and physical cores and are resolved when a count is read.
// The list is filled and read on the main thread only and has no lock; groups live as long as
// the list, and only their path lists grow: a volume mounted later gets its group when it is
// listed or when a path on it is searched; a volume gone keeps its group, whose key no path then
// finds.
#include "foundation/DiskInfo.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

enum TDiskGroupKind : int32_t { gkLocal = 0, gkNetwork = 1, gkSeparate = 2 };

enum TDiskKind : int32_t {
    dkUnknown = 0,
    dkHdd = 1,
    dkSsd = 2,
    dkCdRom = 3,
    dkRamDisk = 4,
    dkRemovable = 5,
    dkRemote = 6,
};

constexpr int32_t kLogicalProcessorsMarker = std::numeric_limits<int32_t>::max();
constexpr int32_t kPhysicalCoresMarker = std::numeric_limits<int32_t>::min();

// The disk kind of a filled record, from its drive type (and for fixed disks the SSD test).
TDiskKind DiskKindOf(const TDiskInfo& info);

struct TDiskGroup {
    TDiskGroupKind Kind = gkLocal;
    int32_t DiskKind = dkUnknown; // local groups only
    uint32_t BusType = 0;         // local groups only
    int32_t Id = 0;               // local: disk number or -1; network: 0; separate: the caller's id
    int32_t ThreadCounts[4] = {}; // by media type: any file, image, video, audio
    QStringList Paths;            // sorted, no duplicates
    QString SysRoot;              // the tree that the disk queries read ("" = this system)

    // Local: the mount point that holds the path; network: "//server"; separate: what precedes
    // the first "/". Empty when the path has no key of the group's kind.
    QString GetKeyOfPath(const QString& path) const;
    // Local: one of the paths is the key; else one of the paths is the key, or the key
    // continues it after a "/".
    bool ContainsPath(const QString& path) const;
    // Local groups: the path's volume lies on this group's disk (queries the system again).
    bool IsOnSameDisk(const QString& path) const;
    // Raises std::runtime_error for a path that is already there.
    void AddPath(const QString& path);
    void SetThreadCounts();
    // Appends the paths, in list order, with nothing between them.
    void GetPathsText(QString& text) const;
    bool IsSlowDevice() const;
    // The count for a media type (0 to 3) with its marker resolved; 0 for any other job kind.
    int32_t GetThreadCount(int32_t jobKind) const;
};

class TDiskGroups {
public:
    explicit TDiskGroups(const QString& sysRoot = QString());
    TDiskGroups(const TDiskGroups&) = delete;
    TDiskGroups& operator=(const TDiskGroups&) = delete;

    int32_t Count() const { return static_cast<int32_t>(mGroups.size()); }
    // Raises std::out_of_range for an index outside the list.
    TDiskGroup* Get(int32_t index) const;

    TDiskGroup* AddVolume(const TDiskInfo& info);
    void AddNetworkPath(const QString& path);
    TDiskGroup* AddSeparateGroup(const QString& path, int32_t id);

    // The first group of the kind that holds the path; for local groups, also the first group
    // of the disk that holds it.
    int32_t IndexOf(TDiskGroupKind kind, const QString& path) const;
    // The group that holds the path. A path on a mount that is not a volume shown (a memory
    // file system, a system folder's disk: IsVolumeShown) goes with the nearest volume above
    // its mount, through whose folders the user reached it.
    int32_t IndexOfPath(const QString& path) const;
    TDiskGroup* GroupOfPath(const QString& path) const;
    // IndexOfPath, and for a path on a volume shown that has no group yet (mounted since the
    // groups were made), the volume's group made first. -1 when no mounted volume holds the path.
    int32_t IndexOfPathMadeIfMissing(const QString& path);

private:
    TDiskGroup* Append(TDiskGroupKind kind, int32_t diskKind, uint32_t busType, int32_t id);
    int32_t IndexOfKind(TDiskGroupKind kind, const QString& path) const;
    // The local group that lists the mount point; -1 when none does.
    int32_t LocalGroupWith(const QString& mountPoint) const;

    QString mSysRoot;
    std::vector<std::unique_ptr<TDiskGroup>> mGroups;
};
