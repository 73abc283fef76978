/*
 * Holds the inhibitor as an open file descriptor in mFd, since logind keeps the lock for as long
 * as a copy of that descriptor stays open. Request asks logind for one over D-Bus when mFd is -1,
 * then restarts the timer. The timer's timeout, or the destructor, closes it through Release.
 */
#include "mainwindow/KeepAwake.h"

#include "foundation/Logs.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

constexpr QLatin1String kSourceUnit("KeepAwake");

TLogindKeepAwake::TLogindKeepAwake(int lifetimeMs)
{
    // Each start counts the whole lifetime anew: with 30000 ms, requests at 0 s and 20 s let the
    // lock go at about 50 s.
    mLapse.setSingleShot(true);
    mLapse.setInterval(lifetimeMs);
    QObject::connect(&mLapse, &QTimer::timeout, this, [this] { Release(); });
}

TLogindKeepAwake::~TLogindKeepAwake()
{
    Release();
}

bool TLogindKeepAwake::Held() const
{
    const std::lock_guard<std::mutex> guard(mLock);
    return mFd >= 0;
}

void TLogindKeepAwake::Request()
{
    {
        // Kept through the D-Bus call, so two threads asking at once can't both take a descriptor
        // and leak one; Held and Release wait meanwhile.
        const std::lock_guard<std::mutex> guard(mLock);
        if (mFd < 0) {
            QDBusConnection bus = QDBusConnection::systemBus();
            if (!bus.isConnected()) return;
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
            call << QStringLiteral("idle") << QStringLiteral("Sorvane") << QStringLiteral("Searching for duplicates")
                 << QStringLiteral("block");
            const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                LogWrite(kSourceUnit, __LINE__, "Request", QStringLiteral("Keep awake refused"), llWarning,
                         reply.errorName() + QStringLiteral(": ") + reply.errorMessage(), -1);
                return;
            }
            const auto fd = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
            if (!fd.isValid()) return;
            // The reply's descriptor is closed along with its Qt wrapper, so a duplicate is kept.
            // If dup fails, mFd stays -1 and the next request asks again.
            mFd = ::dup(fd.fileDescriptor());
        }
    }
    // The lapse timer lives on the main thread; a request from elsewhere restarts it there.
    QMetaObject::invokeMethod(&mLapse, [this] { mLapse.start(); }, Qt::QueuedConnection);
}

void TLogindKeepAwake::Release()
{
    const std::lock_guard<std::mutex> guard(mLock);
    if (mFd >= 0) ::close(mFd);
    // Marks the lock as gone, so a second Release closes nothing and the next Request takes a new
    // one.
    mFd = -1;
}
