/*
 * Mounts folders through FUSE daemons for tests: sshfs talking to an sftp-server over two pipes,
 * bindfs, and the tests' own fault file system. Each constructor checks what the machine offers,
 * starts its daemon with Start and lets AwaitMount poll until the mount point shows FUSE, the
 * daemon ends or the deadline passes. A failure leaves a reason in mSkip instead of throwing, so
 * callers must look at Skip() before using the mount. The destructors end the mount and reap the
 * children, relying on process ids that are -1 when there is nothing to wait for.
 */
#include "support/SshfsFolder.h"

#include "support/Patience.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace {

constexpr char kServer[] = "/usr/lib/openssh/sftp-server";
constexpr char kSetpriv[] = "/usr/bin/setpriv";

QString SshfsPath()
{
    for (const char* path : {"/usr/bin/sshfs", "/bin/sshfs"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable()) return QString::fromLatin1(path);
    return QString();
}

// Starts a program with the given standard input, output and errors and no other descriptor of
// ours (a test's report pipe among them, which would never see its end), in the folder cwd when
// given.
pid_t Start(std::vector<QByteArray> args, int in, int out, int err = 2, const QByteArray& cwd = QByteArray())
{
    // The pointers lead into the buffers of args, taken by value, so they stay valid up to execv.
    // The list is built before the fork, which leaves the child only system calls to make.
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 lose the close-on-exec flag, so descriptors opened with
        // O_CLOEXEC still reach the program as 0, 1 and 2. Exit status 126 means the descriptors
        // or the folder could not be set up, 127 that the program could not be executed.
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        if (!cwd.isEmpty() && chdir(cwd.constData()) != 0) _exit(126);
        // Only after the dup2 calls, as in, out and err may themselves be 3 or higher. This also
        // drops the child's copies of the other pipe ends.
        close_range(3, ~0U, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Before the mount, the path answers with the file system its folder lies on, so the type changes
// once the daemon has mounted.
bool IsFuse(const QByteArray& path)
{
    struct statfs fs {};
    return statfs(path.constData(), &fs) == 0 && fs.f_type == 0x65735546;
}

// A file of no name for a daemon's errors, read should it refuse the mount; -1 when none.
int ErrorsFile() { return memfd_create("daemon errors", MFD_CLOEXEC); }

// What the daemon wrote into its errors file, on one line.
QString ErrorsSaid(int errors)
{
    QByteArray said;
    char buffer[4096];
    // pread takes its own offset, the bytes read so far, and so leaves alone the file position
    // shared with the daemon, which stands after its last write. With a descriptor of -1 the first
    // read fails and the text stays empty.
    for (ssize_t n; (n = pread(errors, buffer, sizeof buffer, said.size())) > 0;) said.append(buffer, n);
    return QString::fromLocal8Bit(said).simplified();
}

// Whether the FUSE daemon `daemon` mounted point; a refused mount ends it (daemon becomes -1),
// and the skip says why, in the daemon's own words from its errors file.
bool AwaitMount(const QByteArray& point, pid_t& daemon, const char* name, int errors, QString& skip)
{
    // The mount point must not lie on a FUSE file system beforehand, or the first look would
    // already count as mounted.
    const auto end = std::chrono::steady_clock::now() + kHangTime;
    for (;;) {
        if (IsFuse(point)) return true;
        int status = 0;
        if (waitpid(daemon, &status, WNOHANG) == daemon) {
            // The daemon is reaped here, so its number may be given to another process; -1 keeps
            // the destructors from signalling or awaiting it.
            daemon = -1;
            const QString how = WIFEXITED(status) ? QStringLiteral("exit status %1").arg(WEXITSTATUS(status))
                                                  : QStringLiteral("signal %1").arg(WTERMSIG(status));
            const QString said = ErrorsSaid(errors);
            skip = QStringLiteral("%1 refused the mount here: %2 (%3)")
                       .arg(QLatin1String(name), said.isEmpty() ? QStringLiteral("it said nothing") : said, how);
            return false;
        }
        if (std::chrono::steady_clock::now() > end) {
            // The daemon still runs here and keeps its number: the destructor ends it with
            // SIGTERM.
            skip = QStringLiteral("%1 never mounted").arg(QLatin1String(name));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Unmounts point (which ends its daemon) and waits for the daemon.
void Unmount(const QString& point, bool mounted, pid_t daemon)
{
    // A plain unmount fails while something still uses the mount; the detaching one then takes it
    // out of the tree at once.
    if (mounted && umount2(QFile::encodeName(point).constData(), 0) != 0)
        umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    // The guard matters: kill with -1 would signal every process it may, and waitpid with -1 would
    // reap some other child.
    if (daemon > 0) {
        if (!mounted) kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
    }
}

} // namespace

// Every early return leaves both process ids at -1 and mMounted false, so the destructor has
// nothing to undo.
TSshfsFolder::TSshfsFolder(const QString& folder, TSftpUser server)
    : mServed(folder + QStringLiteral("/served")), mPoint(folder + QStringLiteral("/mnt"))
{
    const QString sshfs = SshfsPath();
    if (sshfs.isEmpty() || !QFileInfo(QString::fromLatin1(kServer)).isExecutable()) {
        mSkip = QStringLiteral("sshfs or sftp-server is not installed (scripts/setup installs sshfs and "
                               "openssh-sftp-server)");
        return;
    }
    const bool other = server == TSftpUser::Other;
    if (other && (geteuid() != 0 || !QFileInfo(QString::fromLatin1(kSetpriv)).isExecutable())) {
        mSkip = QStringLiteral("only the superuser can start the sftp server as another user (with setpriv)");
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        mSkip = QStringLiteral("/dev/fuse is missing here");
        return;
    }
    QDir().mkpath(mServed);
    QDir().mkpath(mPoint);
    const QByteArray served = QFile::encodeName(mServed);
    if (other && chown(served.constData(), kOtherUid, kOtherGid) != 0) {
        mSkip = QStringLiteral("the served folder cannot be given to the other user");
        return;
    }
    const QByteArray point = QFile::encodeName(mPoint);
    // toServer carries sshfs's requests to the server, toClient the answers back; in each, index 0
    // is the read end and 1 the write end.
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
    const int errors = ErrorsFile();
    // The other user cannot pass the test's private folders: it starts in the served folder,
    // which the mount then names by an empty path.
    if (other)
        mServer = Start({kSetpriv, "--reuid=" + QByteArray::number(kOtherUid),
                         "--regid=" + QByteArray::number(kOtherGid), "--groups=" + QByteArray::number(kTeamGid), kServer},
                        toServer[0], toClient[1], 2, served);
    else
        mServer = Start({kServer}, toServer[0], toClient[1]);
    // The remote path follows the empty host's colon as it is, whatever characters it holds.
    mClient = Start({QFile::encodeName(sshfs), "-f", "-o", "passive", ":" + (other ? QByteArray() : served), point},
                    toClient[0], toServer[1], errors < 0 ? 2 : errors);
    // The children hold their own copies. Were toServer[1] kept open here, the server would never
    // see the end of its input, and the destructor would wait for it forever.
    for (const int fd : {toServer[0], toServer[1], toClient[0], toClient[1]}) close(fd);
    // Start gives -1 only when the fork fails. An sshfs that cannot be executed shows in
    // AwaitMount instead, as exit status 127.
    if (mServer < 0 || mClient < 0) {
        mSkip = QStringLiteral("sshfs or sftp-server cannot be started");
    } else {
        mMounted = AwaitMount(point, mClient, "sshfs", errors, mSkip);
    }
    if (errors >= 0) close(errors);
}

TSshfsFolder::~TSshfsFolder()
{
    // The unmount ends sshfs, and its end the server's input.
    Unmount(mPoint, mMounted, mClient);
    // No signal is sent: the server ends by itself once sshfs, the last holder of the pipe's write
    // end, is gone. Hence this wait comes after Unmount.
    if (mServer > 0) waitpid(mServer, nullptr, 0);
}

TBindfsFolder::TBindfsFolder(const QString& folder, const QString& point, const QList<QByteArray>& options)
    : mPoint(point)
{
    QString bindfs;
    for (const char* path : {"/usr/bin/bindfs", "/bin/bindfs"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable()) bindfs = QString::fromLatin1(path);
    if (bindfs.isEmpty() || !QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        mSkip = QStringLiteral("bindfs or /dev/fuse is missing here (scripts/setup installs bindfs)");
        return;
    }
    // With -f the daemon stays in the foreground, so the process Start returns is the one that
    // serves the mount and that waitpid can follow.
    std::vector<QByteArray> args = {QFile::encodeName(bindfs), "-f"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(QFile::encodeName(folder));
    args.push_back(QFile::encodeName(point));
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int errors = ErrorsFile();
    mDaemon = Start(args, null, null, errors < 0 ? 2 : errors);
    close(null);
    if (mDaemon < 0)
        mSkip = QStringLiteral("bindfs cannot be started");
    else
        mMounted = AwaitMount(QFile::encodeName(point), mDaemon, "bindfs", errors, mSkip);
    if (errors >= 0) close(errors);
}

TBindfsFolder::~TBindfsFolder() { Unmount(mPoint, mMounted, mDaemon); }

TFaultFsFolder::TFaultFsFolder(const QString& folder, const QString& point)
    : mServed(folder + QStringLiteral("/served")), mPoint(point.isEmpty() ? folder + QStringLiteral("/mnt") : point),
      mControl(folder + QStringLiteral("/faults"))
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/sorvane_faultfs");
    if (!QFileInfo(program).isExecutable()) {
        mSkip = QStringLiteral("the tests' FUSE file system is not built beside the test program (sorvane_faultfs)");
        return;
    }
    // Asks for the right to read and write, not mere existence, since this mount may also be made
    // by a user who is not root.
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        mSkip = QStringLiteral("/dev/fuse is missing here, or not open to this user");
        return;
    }
    QDir().mkpath(mServed);
    QDir().mkpath(mPoint);
    // Written before the daemon starts, so the control file is there from its first request; with
    // no faults set it is empty.
    if (!WriteControl()) {
        mSkip = QStringLiteral("the control file cannot be written");
        return;
    }
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int errors = ErrorsFile();
    mDaemon = Start({QFile::encodeName(program), QFile::encodeName(mServed), QFile::encodeName(mPoint),
                     QFile::encodeName(mControl), "-f"},
                    null, null, errors < 0 ? 2 : errors);
    close(null);
    if (mDaemon < 0)
        mSkip = QStringLiteral("the tests' FUSE file system cannot be started");
    else
        mMounted = AwaitMount(QFile::encodeName(mPoint), mDaemon, "faultfs", errors, mSkip);
    if (errors >= 0) close(errors);
}

TFaultFsFolder::~TFaultFsFolder()
{
    // The daemon unmounts as it ends, through fusermount3 for a user who is not root.
    if (mDaemon > 0) {
        kill(mDaemon, SIGTERM);
        waitpid(mDaemon, nullptr, 0);
    }
    // Reached with the mount still there only if the daemon ended without unmounting; it is then
    // detached.
    if (mMounted && IsFuse(QFile::encodeName(mPoint))) umount2(QFile::encodeName(mPoint).constData(), MNT_DETACH);
}

// The value is kept and the whole file rewritten from both fields, so one fault does not cancel
// the other: FailReadsPast(4096) and then Renumber(1000) leave the lines "fail-past 4096" and
// "renumber 1000". False means the control file was not replaced.
bool TFaultFsFolder::FailReadsPast(int64_t offset)
{
    mFailPast = offset;
    return WriteControl();
}

bool TFaultFsFolder::Renumber(uint64_t by)
{
    mRenumber = by;
    return WriteControl();
}

bool TFaultFsFolder::WriteControl()
{
    QByteArray text;
    // Offset 0 is a fault of its own and is written; only negative values leave the line out.
    if (mFailPast >= 0) text += "fail-past " + QByteArray::number(qint64(mFailPast)) + '\n';
    if (mRenumber != 0) text += "renumber " + QByteArray::number(quint64(mRenumber)) + '\n';
    // In one step: the file system reads it at every request.
    const QString fresh = mControl + QStringLiteral(".new");
    QFile file(fresh);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) return false;
    // Closing flushes the buffered text, so the rename puts a complete file in place.
    file.close();
    return ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(mControl).constData()) == 0;
}
