#pragma once
// A file manager served on a D-Bus of the test's own from a thread of its own, which records
// what it was asked.
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <mutex>
#include <utility>
#include <vector>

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
    QString Failure() const { return mBus.Failure(); }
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
