#include "support/ExfatDisk.h"

#include "support/Patience.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace {

// The program's path among the system folders, or empty.
QString Tool(const char* name)
{
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const QString path = QString::fromLatin1(folder) + QString::fromLatin1(name);
        if (QFileInfo(path).isExecutable()) return path;
    }
    return QString();
}

// Runs a program to its end: empty, or what went wrong.
QString Run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll()).trimmed();
    return QString();
}

ino_t InodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A free loop device that reads and writes the image and detaches when its last user closes it:
// its descriptor and path, or -1 and why not.
int AttachLoop(const QString& image, QString& device, QString& why)
{
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why = QStringLiteral("no loop devices here (/dev/loop-control: %1)").arg(QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    const int backing = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
    int fd = -1;
    for (int attempt = 0; attempt < 20 && fd < 0 && backing >= 0; ++attempt) {
        const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) break;
        device = QStringLiteral("/dev/loop%1").arg(n);
        fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) break;
        loop_config config {};
        config.fd = uint32_t(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) break;
        ::close(fd);
        fd = -1; // taken by another process meanwhile
    }
    if (fd < 0) why = QStringLiteral("no loop device could be attached: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    if (backing >= 0) ::close(backing);
    ::close(control);
    return fd;
}

// Reads, or writes, the whole of bytes from the start of the device open at fd.
bool AllAt(int fd, char* bytes, qsizetype size, bool write)
{
    for (qsizetype done = 0; done < size;) {
        const ssize_t n = write ? ::pwrite(fd, bytes + done, size_t(size - done), done)
                                : ::pread(fd, bytes + done, size_t(size - done), done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// A path or name as /proc/self/mountinfo writes it: blanks and backslashes as octal escapes.
QByteArray AsMountinfoShows(const QByteArray& bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\')
            out += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
        else
            out += c;
    }
    return out;
}

// What the kernel shows mounted at point (its real path), the topmost mount there: "type source
// major:minor", or empty when nothing is.
QByteArray ShownMount(const QByteArray& point)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) return "unreadable mountinfo";
    const QByteArray shownPoint = AsMountinfoShows(point);
    QByteArray shown;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        const qsizetype dash = f.indexOf("-", 6);
        if (f.size() < 5 || f[4] != shownPoint || dash < 0 || f.size() < dash + 3) continue;
        shown = f[dash + 1] + ' ' + f[dash + 2] + ' ' + f[2]; // later lines are mounted over earlier
    }
    return shown;
}

// How the kernel shows a block device's mount: "type /dev/loopN major:minor".
QByteArray MountOfDevice(const char* type, const QString& device)
{
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0) return QByteArray();
    return QByteArray(type) + ' ' + AsMountinfoShows(QFile::encodeName(device)) + ' ' +
           QByteArray::number(major(st.st_rdev)) + ':' + QByteArray::number(minor(st.st_rdev));
}

// True once done() holds, false when it did not within the tests' patience.
bool WaitTill(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + kHangTime;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// No file system holds the block device, whatever mount namespace its mount is in: a process
// that made a namespace of its own while the disk was mounted keeps a copy of the mount, and
// with it the file system, after the unmount here. Mounting the device again then takes up that
// file system, the old contents and all, and a mount of the image on another device has two
// file systems write into one image.
bool DeviceFree(const QString& device)
{
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Whether a process holds the file open: a FUSE driver of its image that has not ended yet.
bool HeldOpen(const QString& file)
{
    const QString target = QFileInfo(file).canonicalFilePath();
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!pid.front().isDigit()) continue;
        const QString fds = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
        for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::Files))
            if (QFileInfo(fds + QLatin1Char('/') + fd).symLinkTarget() == target) return true;
    }
    return false;
}

} // namespace

TExfatDisk::TExfatDisk(const QString& folder, TImageKind kind, const QString& point)
    : mKind(kind), mImage(folder + (kind == TImageKind::Ext4 ? QStringLiteral("/ext4.img") : QStringLiteral("/exfat.img"))),
      mOther(folder + QStringLiteral("/other.img")), mPoint(point.isEmpty() ? folder + QStringLiteral("/mnt") : point),
      mNeedsLoop(kind == TImageKind::Ext4)
{
    if (kind == TImageKind::Ext4) {
        if (Tool("mkfs.ext4").isEmpty()) {
            mSkip = QStringLiteral("mkfs.ext4 is not installed (scripts/setup installs it)");
            return;
        }
    } else if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        mSkip = QStringLiteral("/dev/fuse is missing here");
        return;
    } else if (Tool("mkfs.exfat").isEmpty() || Tool("mount.exfat-fuse").isEmpty()) {
        mSkip = QStringLiteral("mkfs.exfat or mount.exfat-fuse is not installed (scripts/setup installs them)");
        return;
    }
    QDir().mkpath(mPoint);
    mShownPoint = QFile::encodeName(QFileInfo(mPoint).canonicalFilePath());
    mSkip = Format(mImage);
    if (mSkip.isEmpty()) Mount(false);
}

QString TExfatDisk::Format(const QString& path)
{
    QFile image(path);
    if (!image.open(QIODevice::WriteOnly) || !image.resize(16 << 20))
        return QStringLiteral("no image file: ") + image.errorString();
    image.close();
    if (mKind == TImageKind::Ext4) return Run(Tool("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), path});
    return Run(Tool("mkfs.exfat"), {path});
}

QString TExfatDisk::MountFrom(const QString& source)
{
    if (mKind == TImageKind::ExfatFuse) return Run(Tool("mount.exfat-fuse"), {source, mPoint});
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(mPoint).constData(), "ext4", 0, nullptr) == 0)
        return QString();
    return QStringLiteral("mount: ") + QString::fromLocal8Bit(strerror(errno));
}

TExfatDisk::~TExfatDisk()
{
    Unmount();
    for (const int fd : mLoops) ::close(fd);
}

bool TExfatDisk::Mount(bool sameDevice)
{
    // The image itself where the driver takes a file; run by root it asks for a block device.
    QString why = mNeedsLoop ? QStringLiteral("a block device needed") : MountFrom(mImage);
    if (!why.isEmpty() && sameDevice && !mLoops.empty()) {
        why = MountFrom(mDevice);
    } else if (!why.isEmpty()) {
        mNeedsLoop = true;
        const int loop = AttachLoop(mImage, mDevice, why);
        if (loop < 0) {
            mSkip = QStringLiteral("the disk image cannot be mounted: ") + why;
            return false;
        }
        mLoops.push_back(loop);
        why = MountFrom(mDevice);
    }
    // Done once the kernel shows this disk's own file system mounted at the point.
    const QByteArray wanted = mNeedsLoop ? MountOfDevice(mKind == TImageKind::Ext4 ? "ext4" : "fuseblk", mDevice)
                                         : "fuse " + AsMountinfoShows(QFile::encodeName(mImage)) + ' ';
    const auto shown = [&] {
        const QByteArray mount = ShownMount(mShownPoint);
        return mNeedsLoop ? mount == wanted : mount.startsWith(wanted);
    };
    if (why.isEmpty() && !WaitTill(shown))
        why = QStringLiteral("the kernel shows \"%1\" mounted there, not \"%2\"")
                  .arg(QString::fromLocal8Bit(ShownMount(mShownPoint)), QString::fromLocal8Bit(wanted));
    mMounted = why.isEmpty();
    if (!mMounted) mSkip = QStringLiteral("the disk's mount is refused here: ") + why;
    // The loop device before stayed attached till now, so that this one is another device; it
    // goes once closed (its driver let go of it at the unmount).
    while (mLoops.size() > 1) {
        ::close(mLoops.front());
        mLoops.erase(mLoops.begin());
    }
    return mMounted;
}

void TExfatDisk::Unmount()
{
    if (!mMounted) return;
    // The driver writes out what it holds before the unmount returns (a block device's FUSE
    // mount). A process just killed may still hold files there till the kernel releases them:
    // the unmount waits for that, as a lazy one would leave the driver writing under the next mount.
    // So it waits till no copy of the mount in another namespace holds the file system (DeviceFree).
    const QByteArray point = QFile::encodeName(mPoint);
    const QByteArray mine = ShownMount(mShownPoint);
    int err = EBUSY;
    for (int attempt = 0; attempt < 2000 && err == EBUSY; ++attempt) {
        err = ::umount2(point.constData(), 0) == 0 ? 0 : errno;
        if (err == EBUSY) ::usleep(10000);
    }
    if (err) {
        mSkip = QStringLiteral("the disk image cannot be unmounted: ") + QString::fromLocal8Bit(strerror(err));
        ::umount2(point.constData(), MNT_DETACH);
    } else if (!WaitTill([&] { return ShownMount(mShownPoint) != mine; })) {
        mSkip = QStringLiteral("the kernel still shows the disk mounted after its unmount");
    } else if (mNeedsLoop && !DeviceFree(mDevice)) {
        if (WhileHeldElsewhere) WhileHeldElsewhere();
        if (!WaitTill([&] { return DeviceFree(mDevice); }))
            mSkip = QStringLiteral("the disk's file system still holds %1 after its unmount (a copy of the mount "
                                   "in another process's mount namespace)")
                        .arg(mDevice);
    }
    // What the driver wrote may still wait in the loop device's own cache, which the rig's open
    // descriptor keeps: into the image with it, before another loop device reads the image.
    for (const int fd : mLoops) ::fsync(fd);
    mMounted = false;
}

bool TExfatDisk::Unplug()
{
    Unmount();
    return mSkip.isEmpty();
}

bool TExfatDisk::PullOut()
{
    if (!mMounted) return false;
    const QByteArray mine = ShownMount(mShownPoint);
    if (::umount2(QFile::encodeName(mPoint).constData(), MNT_DETACH) != 0) {
        mSkip = QStringLiteral("the disk cannot be pulled out: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    mMounted = false;
    if (!WaitTill([&] { return ShownMount(mShownPoint) != mine; }))
        mSkip = QStringLiteral("the kernel still shows the disk mounted after it was pulled out");
    return mSkip.isEmpty();
}

bool TExfatDisk::PlugIn()
{
    // The driver of the disk pulled out may still write what it held into the image.
    if (!WaitTill([&] { return mNeedsLoop ? DeviceFree(mDevice) : !HeldOpen(mImage); })) {
        mSkip = QStringLiteral("the disk pulled out is still held by its driver");
        return false;
    }
    for (const int fd : mLoops) ::fsync(fd);
    return Mount(false);
}

bool TExfatDisk::Remount(const QString& relative, bool sameDevice)
{
    const ino_t old = InodeOf(mPoint + QLatin1Char('/') + relative);
    // Entries of the rig's own to look up first, made once on the disk.
    const QString pads = mPoint + QStringLiteral("/.pads");
    if (!QFileInfo::exists(pads)) {
        QDir().mkpath(pads);
        for (int i = 0; i < 64; ++i) QFile(pads + QStringLiteral("/%1").arg(i)).open(QIODevice::WriteOnly);
    }
    Unmount();
    if (!mSkip.isEmpty() || !Mount(sameDevice)) return false;
    for (int i = 0; i < 64 && InodeOf(pads + QStringLiteral("/%1").arg(i)) <= old; ++i) {
    }
    return true;
}

bool TExfatDisk::Swap(bool sameDevice)
{
    if (!QFileInfo::exists(mOther)) mSkip = Format(mOther);
    Unmount();
    if (!mSkip.isEmpty()) return false;
    if (sameDevice && mNeedsLoop && !mLoops.empty()) {
        // The loop device keeps its own cache of the image: the other file system goes in through it.
        const int device = mLoops.back();
        QFile other(mOther);
        QByteArray mine(16 << 20, '\0'), theirs;
        if (other.open(QIODevice::ReadWrite)) theirs = other.readAll();
        if (theirs.size() != mine.size() || !AllAt(device, mine.data(), mine.size(), false) ||
            !AllAt(device, theirs.data(), theirs.size(), true) || ::fsync(device) != 0 || !other.seek(0) ||
            other.write(mine) != mine.size()) {
            mSkip = QStringLiteral("the disks cannot change places on the loop device");
            return false;
        }
    } else if (::renameat2(AT_FDCWD, QFile::encodeName(mImage).constData(), AT_FDCWD, QFile::encodeName(mOther).constData(),
                           RENAME_EXCHANGE) != 0) {
        mSkip = QStringLiteral("the disk images cannot change places: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return Mount(sameDevice);
}
