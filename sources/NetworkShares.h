#pragma once
// Where a network share can be searched: Linux reads a share through a mount, so a share found
// by browsing is searched at the mount point of a cifs or smb3 mount whose source is that
// share, else at the folder the desktop's gvfs keeps for it. Names from the network only ever
// pick among mounts the system already has; they never become paths of their own.
#include <QString>

// A typed server line's name: the line without its two leading slashes or backslashes, when
// it has them; otherwise the line as it is.
QString ServerNameOfLine(const QString& line);

// Shares whose names end in "$" are the ones a server hides from browsing.
bool IsHiddenShareName(const QString& share);

// The folder at which //server/share is mounted; empty when it is not. The mount table is read
// below sysRoot ("" the running system); gvfsRoot is the desktop's gvfs folder ("" none).
// Server and share names compare without regard to case, as SMB compares them.
QString ShareMountPoint(const QString& server, const QString& share, const QString& sysRoot, const QString& gvfsRoot);

// The running desktop's gvfs folder, $XDG_RUNTIME_DIR/gvfs; empty without a runtime folder.
QString DesktopGvfsRoot();
