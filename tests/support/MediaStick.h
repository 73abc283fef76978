#pragma once
// A stick as the tests make one in a mount namespace of their own: a folder of the temporary
// folder's disk bound below a memory file system mounted over /media.
#include "foundation/DiskInfo.h"
#include "platform/MountTable.h"
#include "support/MountNamespace.h"
#include "support/SourceDir.h"

#include <QDir>
#include <QString>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

inline const QString kMediaStick = QStringLiteral("/media/STICK");

// Whether the temporary folder's disk, bound at the stick's place, is a volume a desktop shows
// (a memory file system is not); empty, or why not.
inline QString WhyNoMediaStickHere()
{
    const std::shared_ptr<const TMountTable> table = LiveMountTable();
    const TMountEntry* held = table->At(table->MountPointOf(QDir::tempPath()));
    if (!held) return QStringLiteral("the temporary folder's mount is not in the mount table");
    TMountEntry stick = *held;
    stick.MountPoint = kMediaStick;
    if (!IsVolumeShown(stick, CurrentVolumeOwner()))
        return QStringLiteral("the temporary folder is on %1, which no desktop shows as a volume").arg(held->FsType);
    return QString();
}

// In the child of RunTestsInOwnMounts: the machine's other mounts let go of and a memory file
// system over /media for the sticks. Empty, or "SKIP " and why not.
inline QByteArray MountPlaceForSticks()
{
    // The sources hold the tests' font configuration.
    LetGoOfOtherMounts({TestSourceDir()});
    if (mount("tmpfs", "/media", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
        return "SKIP no memory file system can be mounted over /media: " + QByteArray(strerror(errno));
    return {};
}
