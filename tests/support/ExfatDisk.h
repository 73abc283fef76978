#pragma once
// An exFAT file system in an image file, mounted through FUSE (exfat-fuse), that a test can
// unmount and mount again as a stick pulled out and put back: the FUSE driver refuses rename
// flags, unnamed files and hard links, ignores case, and after a remount the folders and files
// have other inode numbers and, on another loop device, another device number. Or an ext4 disk
// mounted by the kernel on a loop device, that keeps its inode numbers.
#include <QString>

#include <functional>
#include <vector>

enum class TImageKind { ExfatFuse, Ext4 };

class TExfatDisk {
public:
    // The image and its mount point go below folder (which the caller removes afterwards); the
    // mount point elsewhere where `point` says so (made when missing).
    explicit TExfatDisk(const QString& folder, TImageKind kind = TImageKind::ExfatFuse, const QString& point = QString());
    ~TExfatDisk();
    TExfatDisk(const TExfatDisk&) = delete;
    TExfatDisk& operator=(const TExfatDisk&) = delete;

    // Why there is no mount here (no /dev/fuse, no exfat-fuse, the mount refused); empty when mounted.
    const QString& Skip() const { return mSkip; }
    const QString& Point() const { return mPoint; }
    // Unmounts and mounts the image again, on another loop device or, with sameDevice, on the
    // same one (its device number kept). Before anything else, it looks up as many entries of
    // its own as it takes for the folder at `relative` (a path below the mount point) to come
    // back under another inode number; the root folder is inode 1 at every mount. False with
    // Skip() set when the mount fails.
    bool Remount(const QString& relative, bool sameDevice = false);
    // The stick pulled out: the mount point stays, an empty folder of the file system it is in.
    bool Unplug();
    // The stick pulled out as a desktop does it while files of it are open: the mount goes at once
    // (a lazy unmount) and its driver once the last of them is closed; those files then read
    // what the driver still answers, and their paths lead to the empty mount point.
    bool PullOut();
    // And put back, on another loop device, once the driver let go of the disk.
    bool PlugIn();
    // Another disk of the same kind at the mount point, in place of this one: the image's file
    // system and a second one's (made fresh the first time) change places, and the mount is
    // made on the same loop device or, without sameDevice, on another. Called again, it puts
    // this disk back.
    bool Swap(bool sameDevice);
    // Called when an unmount finds the disk's file system still held after it (a copy of the
    // mount in another process's mount namespace), before it waits for that to go.
    std::function<void()> WhileHeldElsewhere;

private:
    bool Mount(bool sameDevice);
    // Mounts the image or a loop device: empty, or what went wrong.
    QString MountFrom(const QString& source);
    void Unmount();
    // A fresh file system in an image: empty, or what went wrong.
    QString Format(const QString& image);

    TImageKind mKind;
    QString mImage, mOther, mPoint, mSkip;
    QByteArray mShownPoint; // the mount point's real path, as the kernel shows mounts
    QString mDevice; // the loop device mounted last
    std::vector<int> mLoops; // descriptors of the loop devices attached (they detach when closed)
    bool mMounted = false;
    bool mNeedsLoop = false;
};
