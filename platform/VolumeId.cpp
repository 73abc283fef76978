#include "platform/VolumeId.h"

#include "platform/FileDescriptor.h"
#include "platform/ReadFile.h"

#include <QList>

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

// A field of mountinfo, its blanks and backslashes written as octal escapes.
QByteArray Unescaped(const QByteArray& field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        bool ok = false;
        const int c = field[i] == '\\' ? field.mid(i + 1, 3).toInt(&ok, 8) : 0;
        if (ok && i + 3 < field.size() && c > 0 && c < 256) {
            out += char(c);
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The kind and source of the mount whose device is `device` ("major:minor"), from mountinfo.
bool MountOf(const QByteArray& table, const QByteArray& device, QByteArray& type, QByteArray& source)
{
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 3 || f[2] != device) continue;
        const qsizetype dash = f.indexOf("-", 6);
        if (dash < 0 || f.size() < dash + 3) continue;
        type = Unescaped(f[dash + 1]);
        source = Unescaped(f[dash + 2]);
        return true;
    }
    return false;
}

// The UUID (or serial) of the file system in the device or image open at fd.
QByteArray ProbedUuid(int fd)
{
    blkid_probe probe = blkid_new_probe();
    if (!probe) return QByteArray();
    QByteArray uuid;
    if (blkid_probe_set_device(probe, fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
        const char* value = nullptr;
        size_t length = 0;
        if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 && value)
            uuid = QByteArray(value);
    }
    blkid_free_probe(probe);
    return uuid;
}

// The name /dev/disk/by-uuid gives the block device `device`, for a user who may not read it.
QByteArray LinkedUuid(dev_t device)
{
    DIR* folder = ::opendir("/dev/disk/by-uuid");
    if (!folder) return QByteArray();
    QByteArray uuid;
    while (const dirent* entry = ::readdir(folder)) {
        struct stat st {};
        if (entry->d_name[0] != '.' && ::fstatat(::dirfd(folder), entry->d_name, &st, 0) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == device) {
            uuid = entry->d_name;
            break;
        }
    }
    ::closedir(folder);
    return uuid;
}

// The volume mounted from `source`: what its device or image says, else where it came from;
// empty for a device that cannot be read nor is named by UUID.
QByteArray VolumeFrom(const QByteArray& type, const QByteArray& source)
{
    // Only a device or a file is opened (a character device such as /dev/fuse would act on
    // the open), and only the one looked at: the open never blocks, and what is read is checked.
    struct stat named {};
    if (source.startsWith('/') && ::stat(source.constData(), &named) == 0 &&
        (S_ISBLK(named.st_mode) || S_ISREG(named.st_mode))) {
        TFd fd(::open(source.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (fd.Valid() && ::fstat(fd.Get(), &st) == 0 && (st.st_mode & S_IFMT) == (named.st_mode & S_IFMT) &&
            st.st_rdev == named.st_rdev && st.st_ino == named.st_ino) {
            const QByteArray uuid = ProbedUuid(fd.Get());
            if (!uuid.isEmpty()) return "uuid " + uuid;
        }
        if (S_ISBLK(named.st_mode)) {
            const QByteArray uuid = LinkedUuid(named.st_rdev);
            return uuid.isEmpty() ? QByteArray() : "uuid " + uuid;
        }
    }
    return "from " + type + ' ' + source;
}

// A file system whose statfs id is made from its UUID, the same at every mount.
bool IdFromUuid(const struct statfs& fs)
{
    return fs.f_type == 0xef53 /* ext2/3/4 */ || fs.f_type == 0x9123683e /* btrfs */;
}

class TVolumes {
public:
    QByteArray Of(int fd)
    {
        struct stat st {};
        struct statfs fs {};
        if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) return QByteArray();
        const int* id = fs.f_fsid.__val;
        if (IdFromUuid(fs) && (id[0] || id[1]))
            return "fsid " + QByteArray::number(uint(id[0]), 16) + ':' + QByteArray::number(uint(id[1]), 16);
        const std::lock_guard<std::mutex> lock(mLock);
        Refresh();
        const auto known = mKnown.find(st.st_dev);
        if (known != mKnown.end()) return known->second;
        QByteArray type, source, volume;
        const QByteArray device = QByteArray::number(major(st.st_dev)) + ':' + QByteArray::number(minor(st.st_dev));
        if (MountOf(mTable, device, type, source)) volume = VolumeFrom(type, source);
        // Not kept while the table cannot be watched: a mount meanwhile would go unseen.
        if (mWatch.Valid()) mKnown[st.st_dev] = volume;
        return volume;
    }

private:
    // Reads the mount table again when a mount or an unmount changed it since the last read
    // (the kernel flags the open file), forgetting every answer.
    void Refresh()
    {
        if (!mWatch.Valid()) mWatch.Reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
        else {
            pollfd p {mWatch.Get(), POLLPRI, 0};
            if (::poll(&p, 1, 0) == 0) return;
        }
        mKnown.clear();
        mTable.clear();
        if (mWatch.Valid() && (::lseek(mWatch.Get(), 0, SEEK_SET) != 0 || ReadAllFrom(mWatch.Get(), mTable) != 0))
            mWatch.Reset();
    }

    std::mutex mLock;
    TFd mWatch;
    QByteArray mTable;
    std::map<dev_t, QByteArray> mKnown;
};

} // namespace

QByteArray VolumeIdOf(int fd)
{
    static TVolumes volumes;
    return volumes.Of(fd);
}

QByteArray VolumeIdAt(const QByteArray& path)
{
    if (!path.startsWith('/')) return QByteArray();
    const TFd fd(::open(path.constData(), O_PATH | O_CLOEXEC));
    return fd.Valid() ? VolumeIdOf(fd.Get()) : QByteArray();
}
