#include "support/SshfsFolder.h"

#include "support/Patience.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <linux/close_range.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr char kServer[] = "/usr/lib/openssh/sftp-server";

QString SshfsPath()
{
    for (const char* path : {"/usr/bin/sshfs", "/bin/sshfs"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable()) return QString::fromLatin1(path);
    return QString();
}

// Starts a program with the given standard input and output and no other descriptor of ours
// (a test's report pipe among them, which would never see its end).
pid_t Start(std::vector<QByteArray> args, int in, int out)
{
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
        close_range(3, ~0U, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

bool IsFuse(const QByteArray& path)
{
    struct statfs fs {};
    return statfs(path.constData(), &fs) == 0 && fs.f_type == 0x65735546;
}

} // namespace

TSshfsFolder::TSshfsFolder(const QString& folder)
    : mServed(folder + QStringLiteral("/served")), mPoint(folder + QStringLiteral("/mnt"))
{
    const QString sshfs = SshfsPath();
    if (sshfs.isEmpty() || !QFileInfo(QString::fromLatin1(kServer)).isExecutable()) {
        mSkip = QStringLiteral("sshfs or sftp-server is not installed (scripts/setup installs sshfs and "
                               "openssh-sftp-server)");
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        mSkip = QStringLiteral("/dev/fuse is missing here");
        return;
    }
    QDir().mkpath(mServed);
    QDir().mkpath(mPoint);
    const QByteArray point = QFile::encodeName(mPoint);
    int toServer[2], toClient[2];
    if (pipe2(toServer, O_CLOEXEC) != 0) {
        mSkip = QStringLiteral("no pipe");
        return;
    }
    if (pipe2(toClient, O_CLOEXEC) != 0) {
        close(toServer[0]);
        close(toServer[1]);
        mSkip = QStringLiteral("no pipe");
        return;
    }
    mServer = Start({kServer}, toServer[0], toClient[1]);
    // The remote path follows the empty host's colon as it is, whatever characters it holds.
    mClient = Start({QFile::encodeName(sshfs), "-f", "-o", "passive", ":" + QFile::encodeName(mServed), point},
                    toClient[0], toServer[1]);
    for (const int fd : {toServer[0], toServer[1], toClient[0], toClient[1]}) close(fd);
    if (mServer < 0 || mClient < 0) {
        mSkip = QStringLiteral("sshfs or sftp-server cannot be started");
        return;
    }
    // Mounted once the point shows FUSE; a refused mount ends sshfs.
    const auto end = std::chrono::steady_clock::now() + kHangTime;
    for (;;) {
        if (IsFuse(point)) {
            mMounted = true;
            return;
        }
        int status = 0;
        if (waitpid(mClient, &status, WNOHANG) == mClient) {
            mClient = -1;
            mSkip = QStringLiteral("sshfs refused the mount here (exit status %1)").arg(status);
            return;
        }
        if (std::chrono::steady_clock::now() > end) {
            mSkip = QStringLiteral("sshfs never mounted");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TSshfsFolder::~TSshfsFolder()
{
    // The unmount ends sshfs, and its end the server's input.
    if (mMounted && umount2(QFile::encodeName(mPoint).constData(), 0) != 0)
        umount2(QFile::encodeName(mPoint).constData(), MNT_DETACH);
    if (mClient > 0) {
        if (!mMounted) kill(mClient, SIGTERM);
        waitpid(mClient, nullptr, 0);
    }
    if (mServer > 0) waitpid(mServer, nullptr, 0);
}
