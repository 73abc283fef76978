/*
 * Finds the local folder of a share by matching its server and share names against mounts that
 * already exist. ReadShareMounts takes a snapshot of the mount table and of the gvfs folder names,
 * and ShareMountPoint then compares strings in it, trying the mount table before the gvfs folders.
 * A share mounted after the snapshot is found only once a new one is read.
 */
#include "sources/NetworkShares.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {

bool IsSmbFileSystem(const QString& fsType)
{
    return fsType == QLatin1String("cifs") || fsType == QLatin1String("smb3");
}

// "//server/share" from a mount source, which mount.cifs also accepts with backslashes.
bool SourceIsShare(QString source, const QString& server, const QString& share)
{
    source.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!source.startsWith(QLatin1String("//"))) return false;
    const QStringList parts = source.mid(2).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Exactly two parts: "//nas/photo/" matches since empty parts are dropped, but
    // "//nas/photo/2020" gives three and is refused, as that mount shows only a subfolder of the
    // share.
    return parts.size() == 2 && parts[0].compare(server, Qt::CaseInsensitive) == 0 &&
           parts[1].compare(share, Qt::CaseInsensitive) == 0;
}

// gvfs names a share's folder "smb-share:server=NAME,share=NAME", with more keys at times
// (user, domain) and the values escaped as in a URI.
bool GvfsFolderIsShare(const QString& folder, const QString& server, const QString& share)
{
    static const QLatin1String kPrefix("smb-share:");
    if (!folder.startsWith(kPrefix)) return false;
    QString foundServer;
    QString foundShare;
    for (const QString& pair : folder.mid(kPrefix.size()).split(QLatin1Char(','))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        if (equals <= 0) continue;
        const QString key = pair.left(equals);
        // Decoded only after the splits at "," and "=", so an escaped "%2C" in a value cannot
        // break the pair apart.
        const QString value = QUrl::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
        if (key == QLatin1String("server")) foundServer = value;
        else if (key == QLatin1String("share")) foundShare = value;
    }
    // A key that was missing leaves its name empty, which never matches.
    return !foundServer.isEmpty() && foundServer.compare(server, Qt::CaseInsensitive) == 0 &&
           !foundShare.isEmpty() && foundShare.compare(share, Qt::CaseInsensitive) == 0;
}

} // namespace

QString ServerNameOfLine(const QString& line)
{
    if (line.startsWith(QLatin1String("//")) || line.startsWith(QLatin1String("\\\\"))) return line.mid(2);
    return line;
}

bool IsHiddenShareName(const QString& share)
{
    return share.endsWith(QLatin1Char('$'));
}

TShareMounts ReadShareMounts(const QString& sysRoot, const QString& gvfsRoot)
{
    TShareMounts mounts;
    mounts.Mounts = ReadMountTable(sysRoot);
    mounts.GvfsRoot = gvfsRoot;
    // An empty path would make QDir list the current directory, hence the test.
    if (!gvfsRoot.isEmpty()) mounts.GvfsFolders = QDir(gvfsRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return mounts;
}

QString ShareMountPoint(const QString& server, const QString& share, const TShareMounts& mounts)
{
    if (server.isEmpty() || share.isEmpty()) return QString();
    for (const TMountEntry& mount : mounts.Mounts)
        if (IsSmbFileSystem(mount.FsType) && SourceIsShare(mount.Source, server, share)) return mount.MountPoint;
    // The folder name is joined as it was listed, escapes included, because that is its name on
    // disk.
    for (const QString& folder : mounts.GvfsFolders)
        if (GvfsFolderIsShare(folder, server, share)) return QDir(mounts.GvfsRoot).filePath(folder);
    return QString();
}

QString ShareMountPoint(const QString& server, const QString& share, const QString& sysRoot, const QString& gvfsRoot)
{
    // Reads the mounts anew on each call; for many shares, pass one snapshot to the other
    // overload.
    return ShareMountPoint(server, share, ReadShareMounts(sysRoot, gvfsRoot));
}

QString DesktopGvfsRoot()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The empty result makes ReadShareMounts skip gvfs.
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/gvfs");
}
