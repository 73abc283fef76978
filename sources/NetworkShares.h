#pragma once
// Where a network share can be searched: Linux reads a share through a mount, so a share found
// by browsing is searched at the mount point of a cifs or smb3 mount whose source is that
// share, else at the folder the desktop's gvfs keeps for it. Names from the network only ever
// pick among mounts the system already has; they never become paths of their own.
#include "foundation/DiskInfo.h"

#include <QString>
#include <QStringList>

// A typed server line's name: the line without its two leading slashes or backslashes, when
// it has them; otherwise the line as it is.
QString ServerNameOfLine(const QString& line);

// Shares whose names end in "$" are the ones a server hides from browsing.
bool IsHiddenShareName(const QString& share);

// The places shares can be mounted at, read once for all of a server's shares: the mount table
// below sysRoot ("" the running system) and the folders of the desktop's gvfs folder ("" none).
struct TShareMounts {
    QList<TMountEntry> Mounts;
    QString GvfsRoot;
    QStringList GvfsFolders;
};
TShareMounts ReadShareMounts(const QString& sysRoot, const QString& gvfsRoot);

// The folder at which //server/share is mounted; empty when it is not. Server and share names
// compare without regard to case, as SMB compares them.
QString ShareMountPoint(const QString& server, const QString& share, const TShareMounts& mounts);
QString ShareMountPoint(const QString& server, const QString& share, const QString& sysRoot, const QString& gvfsRoot);

// The running desktop's gvfs folder, $XDG_RUNTIME_DIR/gvfs; empty without a runtime folder.
QString DesktopGvfsRoot();
