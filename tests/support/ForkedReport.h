#pragma once
// Runs a piece of a test in a forked child, for what must not touch the test program itself
// (a mount namespace, a system-call filter), and brings back what the child reports.
#include <QByteArray>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

// What body returned in the child; status is the child's wait status, or -1 when no child ran.
inline QByteArray ForkedReport(const std::function<QByteArray()>& body, int& status)
{
    status = -1;
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const QByteArray report = body();
        _exit(write(fds[1], report.constData(), size_t(report.size())) == report.size() ? 0 : 1);
    }
    close(fds[1]);
    QByteArray report;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buffer, n);
    }
    close(fds[0]);
    if (pid < 0 || waitpid(pid, &status, 0) != pid) status = -1;
    return report;
}
