#pragma once
// The program's web service played on this machine: a tiny HTTP server on 127.0.0.1 and the
// service's side of the answer's tags and of the scrambling.
#include "foundation/Base64.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibGenXor.h"
#include "platform/AnsiCodePage.h"
#include "startup/Http.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <functional>
#include <future>
#include <memory>

// A tiny HTTP server on 127.0.0.1, on its own thread since the request blocks the test's
// thread. Per connection it reads the request head, keeps it, and writes what the handler
// returns; an empty answer leaves the connection open and silent.
class TTestServer : public QThread {
public:
    using THandler = std::function<QByteArray(const QByteArray& head)>;

    explicit TTestServer(THandler handler) : mHandler(std::move(handler))
    {
        std::future<quint16> port = mPort.get_future();
        start();
        mPortNumber = port.get();
    }
    ~TTestServer() override
    {
        quit();
        wait();
    }

    quint16 Port() const { return mPortNumber; }
    QString Base() const { return QStringLiteral("http://127.0.0.1:") + QString::number(mPortNumber); }
    QList<QByteArray> Heads() const
    {
        QMutexLocker guard(&mLock);
        return mHeads;
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto received = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
                    *received += socket->readAll();
                    const qsizetype end = received->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    const QByteArray head = received->left(end);
                    received->remove(0, end + 4);
                    {
                        QMutexLocker guard(&mLock);
                        mHeads << head;
                    }
                    const QByteArray answer = mHandler(head);
                    if (answer.isEmpty()) return;
                    socket->write(answer);
                    socket->disconnectFromHost();
                });
            }
        });
        mPort.set_value(server.serverPort());
        exec();
    }

private:
    THandler mHandler;
    std::promise<quint16> mPort;
    quint16 mPortNumber = 0;
    mutable QMutex mLock;
    QList<QByteArray> mHeads;
};

// A port on which nothing listens.
inline quint16 ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline QByteArray HttpAnswer(const QByteArray& body, const QByteArray& status = "200 OK", const QByteArray& extra = {})
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

inline QByteArray Tagged(const QString& openTag, const QByteArray& value)
{
    return UnicodeToAnsi(EncloseInTags(AnsiToUnicode(value), openTag));
}

// The service's side of the scrambling.
inline QByteArray ScrambleData(const QString& response, const QByteArray& key)
{
    QByteArray bytes = UnicodeToAnsi(response);
    if (!key.isEmpty()) XorStringWithKey(bytes, key);
    return Base64EncodeStr(bytes);
}

inline QString UnscrambleParam(QByteArray value, const QByteArray& key)
{
    value.replace('-', '+').replace('_', '/');
    QByteArray bytes = Base64Decode(value);
    if (!key.isEmpty()) XorStringWithKey(bytes, key);
    return AnsiToUnicode(bytes);
}

inline QByteArray ValidBody(const QString& response, const QByteArray& key)
{
    return Tagged(http::StatusTag(), UnicodeToAnsi(http::ExpectedStatus())) +
           Tagged(http::DataTag(), ScrambleData(response, key));
}

inline QByteArray RequestTarget(const QByteArray& head)
{
    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    return words.size() == 3 ? words[1] : QByteArray();
}
