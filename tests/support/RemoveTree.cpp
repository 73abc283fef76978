/*
 * Deletes a tree depth first, naming each entry relative to its parent's open descriptor, so deep
 * nesting never builds an overlong path but holds one descriptor per level.
 */
#include "support/RemoveTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

bool RemoveAt(int parent, const char* name)
{
    struct stat st {};
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    // A folder a test closed (mode 0, or no write right) is opened to its owner first.
    if ((st.st_mode & 0700) != 0700) fchmodat(parent, name, (st.st_mode & 07777) | 0700, 0);
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            // A failed fdopendir leaves the descriptor with the caller; after success closedir
            // closes it.
            close(fd);
        } else {
            // The names first: removing while reading may skip entries.
            std::vector<std::string> names;
            while (const dirent* entry = readdir(dir)) {
                const std::string entryName = entry->d_name;
                if (entryName != "." && entryName != "..") names.push_back(entryName);
            }
            // The result can be dropped: a child left behind makes the folder's own removal below
            // fail.
            for (const std::string& entryName : names) RemoveAt(dirfd(dir), entryName.c_str());
            closedir(dir);
        }
    }
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace

bool RemoveTree(const QByteArray& path)
{
    // An empty path would give ENOENT, which RemoveAt counts as already removed.
    if (path.isEmpty()) return false;
    return RemoveAt(AT_FDCWD, path.constData());
}
