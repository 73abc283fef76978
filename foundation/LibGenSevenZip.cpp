#include "foundation/LibGenSevenZip.h"

#include "foundation/LibSpec.h"
#include "platform/FileName.h"
#include "platform/Spawn.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

static_assert(sevenzip::kMaxPasswordBytes + 1 <= PIPE_BUF, "the password line must fit one atomic pipe write");

std::mutex gProgramLock;
QString gProgram; // empty: Get7zPath()

bool PasswordFits(const QByteArray& bytes)
{
    return bytes.size() <= sevenzip::kMaxPasswordBytes && !bytes.contains('\n') && !bytes.contains('\r') &&
           !bytes.contains('\0');
}

// A pipe already holding the password line and closed for writing: 7-Zip reads the line when
// it asks, and end of file when it asks again (or when there is no password), so it never waits.
int PasswordPipe(const QByteArray& password, int& readEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    // The line is shorter than PIPE_BUF and the pipe is new: it all goes in at once.
    const QByteArray line = password.isEmpty() ? QByteArray() : password + '\n';
    const int32_t written = WriteAll(fds[1], line);
    const int err = written == syserr::kSuccess ? 0 : (syserr::ToErrno(written) != 0 ? syserr::ToErrno(written) : EIO);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return err;
    }
    readEnd = fds[0];
    return 0;
}

int Spawn(const TSevenZipRun& run, int input, int output, pid_t& pid)
{
    std::vector<QByteArray> store;
    store.push_back(FileNameToBytes(run.Program));
    for (const QString& a : run.Arguments) store.push_back(FileNameToBytes(a));
    std::vector<char*> argv;
    for (QByteArray& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    const QByteArray outputFile = FileNameToBytes(run.OutputFile);
    const QByteArray folder = FileNameToBytes(run.Folder);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
    } else if (outputFile.isEmpty()) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // Last, so that the output file's path means what it means to the caller.
    if (!folder.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    // A new session: no controlling terminal to ask on, and a process group of its own.
    SetCleanSignals(attributes, POSIX_SPAWN_SETSID);
    const int err = posix_spawn(&pid, store.front().constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return err;
}

int32_t StatusCode(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

// What the pipe holds now goes to `take`, a pipe's buffer at most, so that the wait still sees
// its deadline; false once the pipe is at its end (or broken).
bool Drain(int fd, const std::function<void(QByteArrayView)>& take)
{
    char buffer[4096];
    for (int reads = 0; reads < 16;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            take(QByteArrayView(buffer, got));
            ++reads;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0 && errno == EAGAIN;
    }
    return true;
}

// Waits for the child until the deadline; on expiry kills its process group and reaps it.
// Meanwhile what it writes into the pipe (when there is one) goes to `take`.
TSevenZipResult Wait(pid_t pid, int timeoutMs, int outPipe, const std::function<void(QByteArrayView)>& take)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // Woken when the child ends; without pidfds the loop looks again every few milliseconds.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    TSevenZipResult result;
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            // What it wrote before its end; a descendant holding the pipe is not waited for.
            if (outPipe >= 0) Drain(outPipe, take);
            result = {TSevenZipEnd::Exited, StatusCode(status)};
            break;
        }
        if (got < 0 && errno != EINTR) {
            result = {TSevenZipEnd::NotStarted, syserr::GetLastError()};
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result = {TSevenZipEnd::TimedOut, syserr::kTimeout};
            break;
        }
        pollfd p[2] = {{pidfd, POLLIN, 0}, {outPipe, POLLIN, 0}};
        // The pipe is read when it has something; at its end only the child's end is waited for.
        if (pidfd >= 0 || outPipe >= 0) {
            const long long most = pidfd >= 0 ? std::min<long long>(left, 1000) : std::min<long long>(left, 10);
            if (poll(p, 2, static_cast<int>(most)) > 0 && outPipe >= 0 && p[1].revents != 0 &&
                !Drain(outPipe, take))
                outPipe = -1;
        } else {
            usleep(static_cast<useconds_t>(std::min<long long>(left, 10)) * 1000);
        }
    }
    if (pidfd >= 0) close(pidfd);
    return result;
}

} // namespace

TSevenZipResult RunSevenZip(const TSevenZipRun& run)
{
    const QByteArray password = run.Password.toUtf8();
    if (!PasswordFits(password)) return {TSevenZipEnd::NotStarted, syserr::kInvalidParameter};
    if (run.Program.isEmpty()) return {TSevenZipEnd::NotStarted, syserr::kFileNotFound};
    int input = -1;
    if (const int err = PasswordPipe(password, input)) return {TSevenZipEnd::NotStarted, syserr::FromErrno(err)};
    // Read while the program runs, so that it never waits on a full pipe.
    int fds[2] = {-1, -1};
    // Only the reading end waits for nothing: the program's writes block as usual.
    if (run.Output && (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0)) {
        const int32_t code = syserr::GetLastError();
        for (int fd : fds)
            if (fd >= 0) close(fd);
        close(input);
        return {TSevenZipEnd::NotStarted, code};
    }
    pid_t pid = 0;
    const int err = Spawn(run, input, run.Output ? fds[1] : run.OutputDescriptor, pid);
    close(input);
    if (fds[1] >= 0) close(fds[1]);
    TSevenZipResult result{TSevenZipEnd::NotStarted, syserr::FromErrno(err)};
    if (err == 0) result = Wait(pid, run.TimeoutMs, fds[0], run.Output);
    if (fds[0] >= 0) close(fds[0]);
    return result;
}

QString SevenZipAbsolutePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return path;
    return QDir::currentPath() + QLatin1Char('/') + path;
}

QString GetSevenZipProgram()
{
    {
        std::lock_guard<std::mutex> guard(gProgramLock);
        if (!gProgram.isEmpty()) return gProgram;
    }
    return Get7zPath();
}

void SetSevenZipProgram(const QString& path)
{
    std::lock_guard<std::mutex> guard(gProgramLock);
    gProgram = path;
}
