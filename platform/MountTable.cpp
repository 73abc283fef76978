#include "platform/MountTable.h"

#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/ReadFile.h"

#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>

namespace {

// The kernel writes space, tab, line feed and backslash in mountinfo as octal escapes.
QString UnescapeMountField(const QByteArray& raw)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size()) {
            bool ok = false;
            const int code = raw.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                bytes.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        bytes.append(raw[i]);
    }
    return FileNameFromBytes(bytes);
}

uint64_t DeviceKey(uint32_t major, uint32_t minor)
{
    return (uint64_t{major} << 32) | minor;
}

// The running table, kept with the open file that the kernel flags after each change.
class TLiveTable {
public:
    std::shared_ptr<const TMountTable> Get()
    {
        const std::lock_guard<std::mutex> lock(mLock);
        // A forked child may have a mount namespace of its own: the file open in the parent
        // shows the parent's.
        if (mOwner != getpid()) {
            mFile.Reset();
            mOwner = getpid();
        }
        bool changed = true;
        if (!mFile.Valid()) {
            mFile.Reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        } else {
            // The poll takes the flag down: the table is read again right after it.
            pollfd p{mFile.Get(), POLLPRI, 0};
            changed = (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0) || !mTable;
        }
        if (!changed) return mTable;
        QByteArray text;
        if (mFile.Valid() && ::lseek(mFile.Get(), 0, SEEK_SET) == 0 && ReadAllFrom(mFile.Get(), text) == 0) {
            mTable = std::make_shared<const TMountTable>(ParseMountInfo(text));
        } else {
            // Unread: tried again at the next call, and no answer from before is kept.
            mFile.Reset();
            mTable.reset();
            return std::make_shared<const TMountTable>();
        }
        return mTable;
    }

private:
    std::mutex mLock;
    TFd mFile;
    pid_t mOwner = 0;
    std::shared_ptr<const TMountTable> mTable;
};

} // namespace

QList<TMountEntry> ParseMountInfo(const QByteArray& content)
{
    QList<TMountEntry> mounts;
    for (const QByteArray& line : content.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source, super options
        const qsizetype dash = fields.indexOf(QByteArray("-"), 6);
        if (dash < 0 || dash + 2 >= fields.size()) continue;
        const QList<QByteArray> numbers = fields[2].split(':');
        bool okMajor = false;
        bool okMinor = false;
        TMountEntry entry;
        if (numbers.size() == 2) {
            entry.Major = numbers[0].toUInt(&okMajor);
            entry.Minor = numbers[1].toUInt(&okMinor);
        }
        entry.MountPoint = UnescapeMountField(fields[4]);
        if (!okMajor || !okMinor || !entry.MountPoint.startsWith(QLatin1Char('/'))) continue;
        entry.Options = QString::fromUtf8(fields[5]);
        entry.FsType = UnescapeMountField(fields[dash + 1]);
        entry.Source = UnescapeMountField(fields[dash + 2]);
        entry.SuperOptions = dash + 3 < fields.size() ? QString::fromUtf8(fields[dash + 3]) : QString();
        mounts << entry;
    }
    return mounts;
}

TMountTable::TMountTable(QList<TMountEntry> entries) : mEntries(std::move(entries))
{
    mByPoint.reserve(mEntries.size());
    for (qsizetype i = 0; i < mEntries.size(); ++i) {
        const TMountEntry& entry = mEntries[i];
        mByPoint.insert(entry.MountPoint, i);
        const uint64_t device = DeviceKey(entry.Major, entry.Minor);
        if (!mByDevice.contains(device)) mByDevice.insert(device, i);
    }
}

const TMountEntry* TMountTable::At(const QString& mountPoint) const
{
    const auto found = mByPoint.constFind(mountPoint);
    return found == mByPoint.cend() ? nullptr : &mEntries[*found];
}

const TMountEntry* TMountTable::OfDevice(uint32_t major, uint32_t minor) const
{
    const auto found = mByDevice.constFind(DeviceKey(major, minor));
    return found == mByDevice.cend() ? nullptr : &mEntries[*found];
}

QString TMountTable::MountPointOf(const QString& path) const
{
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//"))) return QString();
    // The path and each folder above it in turn, the root last: the first mount point met is
    // the longest that holds it.
    QString at = QDir::cleanPath(path);
    while (!mByPoint.contains(at)) {
        if (at == QLatin1String("/")) return QString();
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        at.truncate(slash > 0 ? slash : 1);
    }
    return at;
}

QString MountPointOfPath(const QString& path, const QList<TMountEntry>& mounts)
{
    return TMountTable(mounts).MountPointOf(path);
}

std::shared_ptr<const TMountTable> LiveMountTable()
{
    static TLiveTable live;
    return live.Get();
}

TMountTableWatch::TMountTableWatch(std::function<void()> onChange)
    : mFile(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)), mTold(std::make_unique<QTimer>())
{
    mTold->setSingleShot(true);
    QObject::connect(mTold.get(), &QTimer::timeout, std::move(onChange));
    if (!mFile.Valid()) return;
    // The kernel's flag is taken down by the loop's own poll: each change is heard once.
    mNotifier = std::make_unique<QSocketNotifier>(mFile.Get(), QSocketNotifier::Exception);
    // A burst of changes (a desktop unmounting a disk's volumes, a container's start) is told
    // once, when it quiets, or at the latest kLongestWaitMs after its first change.
    QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [this] {
        if (!mTold->isActive()) mFirstChange.start();
        else if (mFirstChange.elapsed() >= kLongestWaitMs - kQuietMs) return;
        mTold->start(kQuietMs);
    });
}

TMountTableWatch::~TMountTableWatch() = default;
