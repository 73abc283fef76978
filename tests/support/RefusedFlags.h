#pragma once
// A file system that refuses rename flags and unnamed files, as NFS and CIFS do: a seccomp
// filter of the calling process answers EINVAL to renameat2 with any flag and EOPNOTSUPP to
// an open with O_TMPFILE. Installed in a child only (it cannot be taken off again).
#include <QByteArray>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>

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
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return "no_new_privs refused: " + QByteArray(strerror(errno));
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return "no seccomp filter here: " + QByteArray(strerror(errno));
    return {};
}
