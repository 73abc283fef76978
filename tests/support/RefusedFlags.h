#pragma once
// File systems that lack calls, made with a seccomp filter of the calling process: one that
// refuses rename flags and unnamed files, as NFS and CIFS do (EINVAL to renameat2 with any
// flag, EOPNOTSUPP to an open with O_TMPFILE), or one that refuses chosen calls with a chosen
// errno. Installed in a child only (it cannot be taken off again).
#include <QByteArray>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <vector>

// Installs a seccomp filter program: empty when it is in place, else why not.
inline QByteArray InstallSeccompFilter(struct sock_filter* code, size_t size)
{
    struct sock_fprog program = {static_cast<unsigned short>(size), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return "no_new_privs refused: " + QByteArray(strerror(errno));
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return "no seccomp filter here: " + QByteArray(strerror(errno));
    return {};
}

// Empty when the filter is in place, else why not.
inline QByteArray RefuseRenameFlagsAndUnnamedFiles()
{
    constexpr unsigned kArg2 = offsetof(struct seccomp_data, args[2]); // openat's flags (low half)
    constexpr unsigned kTmpFileBit = O_TMPFILE & ~O_DIRECTORY; // the flag's own bit, not O_DIRECTORY's
    constexpr unsigned kArg4 = offsetof(struct seccomp_data, args[4]); // renameat2's flags
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArg4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArg2),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return InstallSeccompFilter(code, sizeof code / sizeof code[0]);
}

// A file system whose calls `calls` (SYS_... numbers) all fail with err, as a file system that
// lacks them answers: a seccomp filter of the calling process, in a child only. Empty when the
// filter is in place, else why not.
inline QByteArray RefuseCalls(std::initializer_list<long> calls, int err)
{
    std::vector<struct sock_filter> code{BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr))};
    for (const long nr : calls) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(err)));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return InstallSeccompFilter(code.data(), code.size());
}
