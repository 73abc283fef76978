#pragma once
// The mount table: the lines of a mountinfo listing, parsed, with the lookups the program makes
// for each file (the mount point that holds a path, the mount of a device).
//
// The running system's table is read once and again only when a mount or an unmount changed it:
// the kernel flags the open /proc/self/mountinfo to poll() (POLLPRI) after each change. A host
// with a thousand mounts then costs a hash lookup per file, not a read and a parse. A table is
// never changed once made; whoever holds it may read it from any thread. The running table is
// guarded by one lock, held only while it is checked and read again.
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

// One line of the mount table.
struct TMountEntry {
    uint32_t Major = 0;
    uint32_t Minor = 0;
    QString MountPoint;
    QString Options; // per-mount options
    QString FsType;
    QString Source;
    QString SuperOptions;
};

// The lines of a mountinfo listing; malformed lines are skipped.
QList<TMountEntry> ParseMountInfo(const QByteArray& content);

class TMountTable {
public:
    TMountTable() = default;
    explicit TMountTable(QList<TMountEntry> entries);

    const QList<TMountEntry>& Entries() const { return mEntries; }
    // The mount seen at the mount point (of several mounted over each other, the last); nullptr
    // when nothing is mounted there.
    const TMountEntry* At(const QString& mountPoint) const;
    // The first mount of the device; nullptr when none.
    const TMountEntry* OfDevice(uint32_t major, uint32_t minor) const;
    // The mount point that holds an absolute path: the longest mount point that equals the path
    // or is followed in it by "/". Empty for a path that is not absolute, begins with "//" or is
    // a portable-device path, or when no mount holds it. Case is kept; the path is cleaned first.
    QString MountPointOf(const QString& path) const;

private:
    QList<TMountEntry> mEntries;
    QHash<QString, qsizetype> mByPoint;  // the last entry of each mount point
    QHash<uint64_t, qsizetype> mByDevice; // the first entry of each device
};

// MountPointOf over a list of mounts.
QString MountPointOfPath(const QString& path, const QList<TMountEntry>& mounts);

// The running system's table, the same object till a mount or an unmount changes it; empty
// while /proc/self/mountinfo cannot be read. A forked child reads its own.
std::shared_ptr<const TMountTable> LiveMountTable();

// Hears the running system's mount table change, on the thread that made it (which runs an
// event loop): its own open /proc/self/mountinfo, which the kernel flags after each mount and
// unmount, watched by the loop. A burst of changes is told once, when no change came for
// kQuietMs (and kLongestWaitMs after its first change at the latest); the table is not read here.
class TMountTableWatch {
public:
    explicit TMountTableWatch(std::function<void()> onChange);
    ~TMountTableWatch();
    TMountTableWatch(const TMountTableWatch&) = delete;
    TMountTableWatch& operator=(const TMountTableWatch&) = delete;

    static constexpr int kQuietMs = 30;
    static constexpr int kLongestWaitMs = 500;

private:
    TFd mFile; // outlives the notifier on it
    std::unique_ptr<QSocketNotifier> mNotifier;
    std::unique_ptr<QTimer> mTold;
    QElapsedTimer mFirstChange; // of the burst being waited out
};
