#include "platform/FileManager.h"

#include "platform/FileName.h"
#include "support/Patience.h"
#include "support/TempDir.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <mutex>

namespace {

TEST(FileManager, UrisCarryTheNamesBytes)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"/home/ann/My Photos", "file:///home/ann/My%20Photos"},
        {"/tmp/caf\xe9", "file:///tmp/caf%E9"},      // not UTF-8: the byte itself
        {"/tmp/caf\xc3\xa9", "file:///tmp/caf%C3%A9"}, // UTF-8
        {"/a/100%#?", "file:///a/100%25%23%3F"},
        // As the desktop writes them, so that thumbnail names hash alike.
        {"/a/it's (1)+[2];=@$,!*:&~", "file:///a/it's%20(1)+%5B2%5D%3B=@$,!*:&~"},
    };
    for (const auto& [bytes, uri] : cases) EXPECT_EQ(FileUriOfPath(FileNameFromBytes(bytes)), uri) << bytes.constData();
}

// The file manager's object on the bus, served from a thread of its own.
class TFakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList Shown() const
    {
        std::lock_guard lock(mMutex);
        return mShown;
    }
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&)
    {
        std::lock_guard lock(mMutex);
        mShown += uris;
    }

private:
    mutable std::mutex mMutex;
    QStringList mShown;
};

// A bus of the test's own that starts no service by itself.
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

TEST(FileManager, ShowItemsReachesTheFileManagerOnTheBus)
{
    TPrivateBus bus;
    if (bus.Address().isEmpty()) GTEST_SKIP() << "no dbus-daemon to run a bus of the test's own";
    const QStringList uris = {FileUriOfPath(FileNameFromBytes("/tmp/caf\xe9"))};
    QThread thread;
    thread.start();
    TFakeFileManager fake;
    fake.moveToThread(&thread);
    {
        QDBusConnection client = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("client"));
        EXPECT_TRUE(client.isConnected());
        EXPECT_FALSE(FileManagerShowItems(uris, client)); // nobody serves it yet

        QDBusConnection service = QDBusConnection::connectToBus(bus.Address(), QStringLiteral("service"));
        EXPECT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                           QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        EXPECT_TRUE(FileManagerShowItems(uris, client));
        EXPECT_EQ(fake.Shown(), uris);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    thread.quit();
    thread.wait();
    EXPECT_FALSE(FileManagerShowItems(uris, QDBusConnection(QStringLiteral("none"))));
}

} // namespace

#include "FileManagerTest.moc"
