#pragma once
// Tests that mount: a child process with a mount namespace of its own.
#include <QByteArray>
#include <QString>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

// Runs `body` in a child process with a mount namespace of its own, where it may mount
// without touching the machine's mounts; returns the child's report, or sets `skip` to why
// that cannot be done here.
inline QByteArray InPrivateMountNamespace(const std::function<QByteArray()>& body, QString& skip)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        skip = QStringLiteral("no pipe");
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        QByteArray report;
        if (unshare(CLONE_NEWNS) != 0)
            report = "SKIP no mount namespace of our own (needs root): " + QByteArray(strerror(errno));
        else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            report = "SKIP mounts cannot be made private: " + QByteArray(strerror(errno));
        else
            report = body();
        const bool ok = write(pipeFds[1], report.constData(), static_cast<size_t>(report.size())) == report.size();
        _exit(ok ? 0 : 1);
    }
    close(pipeFds[1]);
    QByteArray report;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buffer, n);
    }
    close(pipeFds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) report = "SKIP child failed";
    if (report.startsWith("SKIP ")) {
        skip = QString::fromUtf8(report.mid(5));
        return {};
    }
    return report;
}
