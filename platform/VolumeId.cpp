#include "platform/VolumeId.h"

#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/MountTable.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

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
        // The answers hold till a mount or an unmount gives the system another table.
        const std::shared_ptr<const TMountTable> table = LiveMountTable();
        const std::lock_guard<std::mutex> lock(mLock);
        if (table != mTable) {
            mKnown.clear();
            mTable = table;
        }
        const auto known = mKnown.find(st.st_dev);
        if (known != mKnown.end()) return known->second;
        QByteArray volume;
        if (const TMountEntry* mount = table->OfDevice(major(st.st_dev), minor(st.st_dev)))
            volume = VolumeFrom(FileNameToBytes(mount->FsType), FileNameToBytes(mount->Source));
        mKnown[st.st_dev] = volume;
        return volume;
    }

private:
    std::mutex mLock;
    std::shared_ptr<const TMountTable> mTable;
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
