// The tests' own FUSE file system: a folder shown again, read-only, with faults a disk or a FUSE
// driver has, turned on and off while it is mounted through a control file outside the mount.
// Each line of the control file sets one thing, read again at every request:
//   fail-past N   reads that reach beyond byte N of a file fail with EIO (a disk whose blocks
//                 past each file's start went bad); the bytes before it still read
//   renumber K    every inode number is moved by K (a driver that numbers files anew after the
//                 kernel forgot them)
// An empty control file shows the folder as it is. Nothing is cached by the kernel between
// requests (entry and attribute timeouts 0), so every stat sees the numbers of the moment.
//
// faultfs SOURCE MOUNTPOINT CONTROL [FUSE options...]
#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string gSource;
std::string gControl;

struct TFaults {
    int64_t FailPast = -1;
    uint64_t Renumber = 0;
};

TFaults Faults()
{
    TFaults faults;
    FILE* file = std::fopen(gControl.c_str(), "re");
    if (!file) return faults;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        long long value = 0;
        if (std::sscanf(line, "fail-past %lld", &value) == 1) faults.FailPast = value;
        if (std::sscanf(line, "renumber %lld", &value) == 1) faults.Renumber = uint64_t(value);
    }
    std::fclose(file);
    return faults;
}

std::string Source(const char* path) { return gSource + path; }

int FsGetattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    const int r = fi ? fstat(int(fi->fh), st) : lstat(Source(path).c_str(), st);
    if (r != 0) return -errno;
    st->st_ino += Faults().Renumber;
    return 0;
}

int FsReadlink(const char* path, char* buffer, size_t size)
{
    const ssize_t n = readlink(Source(path).c_str(), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = '\0';
    return 0;
}

int FsReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags)
{
    DIR* dir = opendir(Source(path).c_str());
    if (!dir) return -errno;
    const uint64_t renumber = Faults().Renumber;
    while (const dirent* entry = readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino + renumber;
        st.st_mode = mode_t(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags(0))) break;
    }
    closedir(dir);
    return 0;
}

int FsOpen(const char* path, struct fuse_file_info* fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int fd = open(Source(path).c_str(), fi->flags);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int FsRead(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    const int64_t failPast = Faults().FailPast;
    // The whole request fails: a short answer would tell the kernel the file ends there.
    if (failPast >= 0 && int64_t(offset) + int64_t(size) > failPast) return -EIO;
    const ssize_t n = pread(int(fi->fh), buffer, size, offset);
    return n < 0 ? -errno : int(n);
}

int FsRelease(const char*, struct fuse_file_info* fi)
{
    close(int(fi->fh));
    return 0;
}

int FsStatfs(const char* path, struct statvfs* st) { return statvfs(Source(path).c_str(), st) == 0 ? 0 : -errno; }

int FsAccess(const char* path, int mask) { return access(Source(path).c_str(), mask) == 0 ? 0 : -errno; }

void* FsInit(struct fuse_conn_info*, struct fuse_config* config)
{
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT CONTROL [FUSE options...]\n", argv[0]);
        return 2;
    }
    char* real = realpath(argv[1], nullptr);
    if (!real) {
        std::perror(argv[1]);
        return 2;
    }
    gSource = real;
    std::free(real);
    gControl = argv[3];
    fuse_operations operations{};
    operations.getattr = FsGetattr;
    operations.readlink = FsReadlink;
    operations.readdir = FsReaddir;
    operations.open = FsOpen;
    operations.read = FsRead;
    operations.release = FsRelease;
    operations.statfs = FsStatfs;
    operations.access = FsAccess;
    operations.init = FsInit;
    std::vector<char*> args = {argv[0], argv[2]};
    for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
    return fuse_main(int(args.size()), args.data(), &operations, nullptr);
}
