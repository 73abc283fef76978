#include "support/KillAtSyscall.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Whether the call entered is one of the chosen.
bool Chosen(const std::vector<long>& syscalls, const __ptrace_syscall_info& info)
{
    const long nr = long(info.entry.nr);
    const auto has = [&](long call) { return std::find(syscalls.begin(), syscalls.end(), call) != syscalls.end(); };
    if (syscalls.empty() || has(nr)) return true;
    return nr == SYS_openat && has(kOpenToChange) && (info.entry.args[2] & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

// Waits for the next stop or end of any thread of the child's process group.
pid_t WaitGroup(pid_t group, int& status)
{
    for (;;) {
        const pid_t tid = ::waitpid(-group, &status, __WALL);
        if (tid >= 0 || errno != EINTR) return tid;
    }
}

// Ends the child and reaps every thread of it.
void KillAndReap(pid_t child)
{
    ::kill(child, SIGKILL);
    int status = 0;
    for (pid_t tid; (tid = WaitGroup(child, status)) > 0;)
        if (tid == child && (WIFEXITED(status) || WIFSIGNALED(status))) break;
}

// Traces the child; at the nth call runs atCall and goes on, or kills the child without one.
TKillRun TraceChild(const std::function<int()>& body, const std::vector<long>& syscalls, int n,
                    const std::function<void()>& atCall)
{
    TKillRun run;
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        // A group of its own, so that the tracer waits on this child's threads only.
        ::setpgid(0, 0);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        ::raise(SIGSTOP);
        _exit(body());
    }
    ::setpgid(child, child);
    int status = 0;
    if (::waitpid(child, &status, __WALL) != child || !WIFSTOPPED(status)) {
        if (!WIFEXITED(status) && !WIFSIGNALED(status)) KillAndReap(child);
        return run;
    }
    const long options = PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE;
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, options) != 0 ||
        ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0) {
        KillAndReap(child);
        return run;
    }
    for (;;) {
        const pid_t tid = WaitGroup(child, status);
        if (tid < 0) return run;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (tid != child) continue; // a thread that ended
            run.Outcome = WIFEXITED(status) ? TKillRun::Finished : TKillRun::Unavailable;
            run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return run;
        }
        if (!WIFSTOPPED(status)) continue;
        const int signal = WSTOPSIG(status);
        int deliver = 0;
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info {};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                const long nr = long(info.entry.nr);
                if (Chosen(syscalls, info)) {
                    if (++run.Calls == n && atCall) {
                        run.Syscall = nr;
                        atCall();
                    } else if (run.Calls == n) {
                        run.Outcome = TKillRun::Killed;
                        run.Syscall = nr;
                        KillAndReap(child);
                        return run;
                    }
                }
            }
        } else if (signal == SIGTRAP && (status >> 16) != 0) {
            // A clone event: the new thread is traced from its first stop on.
        } else if (signal != SIGSTOP) {
            deliver = signal; // the child's own signals reach it; a new thread's first stop does not
        }
        ::ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(long(deliver)));
    }
}

} // namespace

TKillRun RunKilledAtSyscall(const std::function<int()>& body, const std::vector<long>& syscalls, int n)
{
    return TraceChild(body, syscalls, n, {});
}

TKillRun RunStoppedAtSyscall(const std::function<int()>& body, const std::vector<long>& syscalls, int n,
                             const std::function<void()>& atCall)
{
    return TraceChild(body, syscalls, n, atCall);
}
