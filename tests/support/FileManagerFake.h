#pragma once
// A D-Bus of the test's own (no service starts by itself) and a file manager served on it from
// a thread of its own, which records what it was asked.
#include "support/Patience.h"
#include "support/TempDir.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <mutex>
#include <utility>
#include <vector>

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

// The file manager's object: each call's method and items, in order.
class TFakeFileManager : public QDBusVirtualObject {
public:
    using TCall = std::pair<QString, QStringList>;
    std::vector<TCall> Calls() const
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        {
            std::lock_guard lock(mMutex);
            mCalls.emplace_back(message.member(), message.arguments().value(0).toStringList());
        }
        connection.send(message.createReply());
        return true;
    }

private:
    mutable std::mutex mMutex;
    std::vector<TCall> mCalls;
};

// The bus, a client connection named `client` and, once Serve() ran, the file manager on it.
class TFileManagerBus {
public:
    explicit TFileManagerBus(QString client = QStringLiteral("client")) : mClient(std::move(client))
    {
        if (mBus.Address().isEmpty()) return;
        QDBusConnection::connectToBus(mBus.Address(), mClient);
        mThread.start();
        mFake.moveToThread(&mThread);
    }
    ~TFileManagerBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(mClient);
        mThread.quit();
        mThread.wait();
    }
    bool Up() const { return !mBus.Address().isEmpty(); }
    QDBusConnection Client() const { return QDBusConnection(mClient); }
    bool Serve()
    {
        QDBusConnection service = QDBusConnection::connectToBus(mBus.Address(), QStringLiteral("service"));
        return service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &mFake) &&
               service.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    std::vector<TFakeFileManager::TCall> Calls() const { return mFake.Calls(); }

private:
    TPrivateBus mBus;
    QString mClient;
    QThread mThread;
    TFakeFileManager mFake;
};
