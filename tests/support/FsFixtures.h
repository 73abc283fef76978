#pragma once
// Folder-tree fixtures for the file tests: trees made from short descriptions, links, file
// contents, and a folder whose entries cannot be removed for the length of a scope.
#include "foundation/LibGenPath.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace fixtures {

// Where a move that keeps the tree puts an absolute path, below its target folder: the path
// without its leading '/', the characters other systems' disks refuse as '%'.
inline QString KeptTreePath(const QString& path)
{
    QString tree = path.mid(1);
    ReplaceInvalidFileNameChars(tree, QLatin1Char('%'));
    return tree;
}

// "a/b/" makes a folder, "a/c.txt:5" a file of 5 bytes ("a/c.txt" an empty one).
inline void MakeTree(const QString& root, const QStringList& entries)
{
    for (const QString& entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(root + QLatin1Char('/') + entry);
            continue;
        }
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        const QString name = colon < 0 ? entry : entry.left(colon);
        const int size = colon < 0 ? 0 : entry.mid(colon + 1).toInt();
        const QString path = root + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(size, 'x'));
    }
}

inline bool Link(const QString& target, const QString& link)
{
    return symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

inline bool HardLink(const QString& target, const QString& link)
{
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

inline bool Exists(const QString& path)
{
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The sorted names in a folder, hidden ones and links included.
inline QStringList Names(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

inline QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

// A source "src" ("source") with a second name "hard", an old file "old" ("old") and a link
// "link" to it: the targets that a replacing copy or move must treat with care.
inline bool MakeReplaceTargets(const QString& root)
{
    Write(root + QStringLiteral("/src"), "source");
    Write(root + QStringLiteral("/old"), "old");
    return Link(root + QStringLiteral("/old"), root + QStringLiteral("/link")) &&
           HardLink(root + QStringLiteral("/src"), root + QStringLiteral("/hard"));
}

// While it lives, nothing can be added to or removed from the folder: its write bits are
// taken away, or for the superuser (whom permissions do not stop) it is made immutable.
// Ok() is false where neither works; the test then skips.
class TLockedFolder {
public:
    explicit TLockedFolder(const QString& folder) : mPath(QFile::encodeName(folder))
    {
        if (geteuid() != 0) {
            mOk = chmod(mPath.constData(), 0555) == 0;
            return;
        }
        mOk = SetImmutable(true);
    }
    ~TLockedFolder()
    {
        if (!mOk) return;
        if (geteuid() != 0) chmod(mPath.constData(), 0755);
        else SetImmutable(false);
    }
    TLockedFolder(const TLockedFolder&) = delete;
    TLockedFolder& operator=(const TLockedFolder&) = delete;
    bool Ok() const { return mOk; }

private:
    bool SetImmutable(bool on)
    {
        const int fd = open(mPath.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return ok;
    }

    QByteArray mPath;
    bool mOk = false;
};

} // namespace fixtures
