#include "platform/FileManager.h"

#include "platform/FileName.h"

#include <QDBusMessage>

namespace {
// A file manager that does not answer must not hold the window for long.
constexpr int kCallTimeoutMs = 5000;

QString gBusName; // empty: the session bus

bool CallFileManager(const QString& method, const QStringList& uris, const QDBusConnection& bus)
{
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString(); // no start-up notification id
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}
} // namespace

QDBusConnection FileManagerBus() { return gBusName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(gBusName); }

void BindFileManagerBus(const QString& connectionName) { gBusName = connectionName; }

QString FileUriOfPath(const QString& path)
{
    // The characters the desktop leaves as they are in a path, so that the thumbnail cache's
    // MD5 of the URI is the one other programs compute.
    return QString::fromLatin1("file://" + FileNameToBytes(path).toPercentEncoding("/!$&'()*+,:=@"));
}

bool FileManagerShowItems(const QStringList& uris, const QDBusConnection& bus)
{
    return CallFileManager(QStringLiteral("ShowItems"), uris, bus);
}

bool FileManagerShowItemProperties(const QStringList& uris, const QDBusConnection& bus)
{
    return CallFileManager(QStringLiteral("ShowItemProperties"), uris, bus);
}
