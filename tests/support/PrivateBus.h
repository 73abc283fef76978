#pragma once
// A D-Bus of the test's own: no service starts by itself, and its socket lies in the test's own
// folder, which goes with the bus (the system's session configuration would leave one in the
// system's temp folder each time the daemon is killed). Where that folder's path is too long
// for a socket's address, the socket lies in a short private folder that goes with the bus too.
#include "support/Patience.h"
#include "support/TempDir.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

#include <pwd.h>
#include <sys/un.h>
#include <unistd.h>

class TPrivateBus {
public:
    TPrivateBus()
    {
        const QString daemon = Daemon();
        if (daemon.isEmpty()) {
            mFailure = QStringLiteral("no dbus-daemon installed");
            return;
        }
        // dbus-daemon names its socket "dbus-" and ten characters; room is left for a longer one.
        constexpr qsizetype kSocketName = 32;
        if (mDir.IsValid() && QFile::encodeName(mDir.Path()).size() + kSocketName >= qsizetype(sizeof(sockaddr_un::sun_path)))
            mShortDir = std::make_unique<TTestDir>(QStringLiteral("/tmp"));
        if (!mDir.IsValid() || (mShortDir && !mShortDir->IsValid())) {
            mFailure = QStringLiteral("no folder for the bus's configuration and socket");
            return;
        }
        const QString socketDir = mShortDir ? mShortDir->Path() : mDir.Path();
        const QString config = mDir.File(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            mFailure = QStringLiteral("cannot write ") + config;
            return;
        }
        // An address escapes every byte but a few of ASCII: the folder may hold a space, '%', ','.
        const QByteArray escapedDir = QFile::encodeName(socketDir).toPercentEncoding("/\\*", "~");
        // The daemon looks up the groups of a client known by its id, which fails for an id that
        // has no account (a test run as one): such a client comes in anonymously.
        const QByteArray auth = getpwuid(getuid()) ? "<auth>EXTERNAL</auth>" : "<auth>ANONYMOUS</auth><allow_anonymous/>";
        file.write("<busconfig><type>session</type><listen>unix:tmpdir=" + escapedDir + "</listen>" + auth +
                   "<policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                   "</policy></busconfig>");
        file.close();
        mDaemon.start(daemon, {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"), QStringLiteral("--config-file=") + config});
        if (mDaemon.waitForStarted(kHangMs) && mDaemon.waitForReadyRead(kHangMs))
            mAddress = QString::fromUtf8(mDaemon.readLine().trimmed());
        if (mAddress.isEmpty()) {
            mDaemon.waitForFinished(kHangMs);
            mFailure = QStringLiteral("dbus-daemon gave no address: ") + mDaemon.errorString() + QLatin1Char(' ') +
                       QString::fromLocal8Bit(mDaemon.readAllStandardError());
        }
    }
    ~TPrivateBus()
    {
        mDaemon.kill();
        mDaemon.waitForFinished(5000);
    }
    static QString Daemon() { return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")); }
    bool Up() const { return !mAddress.isEmpty(); }
    QString Address() const { return mAddress; }
    // Why there is no bus.
    QString Failure() const { return mFailure; }

private:
    TTestDir mDir;
    std::unique_ptr<TTestDir> mShortDir;
    QProcess mDaemon;
    QString mAddress;
    QString mFailure;
};

// A test of the bus skips only where no dbus-daemon is installed; where one is, a bus that does
// not run fails it.
#define SORVANE_NEED_BUS(bus)                                                                                \
    do {                                                                                                     \
        if (TPrivateBus::Daemon().isEmpty()) GTEST_SKIP() << "no dbus-daemon installed";                     \
        ASSERT_TRUE((bus).Up()) << (bus).Failure().toStdString();                                            \
    } while (false)
