#pragma once
// A D-Bus of the test's own: no service starts by itself, and its socket lies in the test's own
// folder, which goes with the bus (the system's session configuration would leave one in the
// system's temp folder each time the daemon is killed).
#include "support/Patience.h"
#include "support/TempDir.h"

#include <QFile>
#include <QProcess>
#include <QString>

class TPrivateBus {
public:
    TPrivateBus()
    {
        const QString config = mDir.File(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write("<busconfig><type>session</type><listen>unix:tmpdir=" + QFile::encodeName(mDir.Path()) +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                   "</policy></busconfig>");
        file.close();
        mDaemon.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"), QStringLiteral("--config-file=") + config});
        if (mDaemon.waitForStarted(kHangMs) && mDaemon.waitForReadyRead(kHangMs))
            mAddress = QString::fromUtf8(mDaemon.readLine().trimmed());
    }
    ~TPrivateBus()
    {
        mDaemon.kill();
        mDaemon.waitForFinished(5000);
    }
    QString Address() const { return mAddress; }

private:
    TTestDir mDir;
    QProcess mDaemon;
    QString mAddress;
};
