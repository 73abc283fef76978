#pragma once
// The program itself, started as a user starts it, with its home, settings, data, cache and
// temporary folders below one test folder (its runtime folder is then in the temporary one).
#include "support/SourceDir.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

// `termFirst`: SIGTERM already sent, left blocked by the parent so that it waits for the
// program's first lines however slowly the machine runs, with SIGHUP and SIGINT ignored, as
// under nohup from a script. False when a folder could not be made.
inline bool StartProgramBelow(QProcess& program, const QString& dir, bool termFirst)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"home", "config", "data", "cache", "tmp"})
        if (!QDir().mkpath(dir + QLatin1Char('/') + QLatin1String(folder))) return false;
    env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/cache"));
    env.insert(QStringLiteral("TMPDIR"), dir + QStringLiteral("/tmp"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    if (termFirst)
        program.setChildProcessModifier([] {
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            sigprocmask(SIG_BLOCK, &term, nullptr);
            signal(SIGHUP, SIG_IGN);
            signal(SIGINT, SIG_IGN);
        });
    program.start(TestProgramDir() + QStringLiteral("/" SORVANE_PROGRAM_FROM_TESTS), {});
    if (!program.waitForStarted()) return false;
    return !termFirst || kill(static_cast<pid_t>(program.processId()), SIGTERM) == 0;
}
