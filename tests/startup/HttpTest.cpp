/*
 * Runs THttp requests against fake servers that return prepared answers and keep the heads of the
 * requests they receive. A typical test starts a TTestServer, points a THttp at it or at a proxy,
 * adds parameters and calls Ask, which turns the callback interface into a plain return value. It
 * then checks both ends: the result code and fields the caller got, and the number and text of the
 * heads that arrived. Proxy values are shared global settings, so the fixture clears them around
 * each test. The last two tests go beyond the exchange itself, to the log entries a failed request
 * leaves and to what happens when callers or the request object go away.
 */
#include "startup/Http.h"

#include "foundation/Base64.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibGenXor.h"
#include "foundation/Logs.h"
#include "foundation/ProgramConfig.h"
#include "mainwindow/MainDispatch.h"
#include "platform/AnsiCodePage.h"
#include "settings/Settings.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/SourceDir.h"
#include "support/Patience.h"
#include "support/ServiceFake.h"
#include "support/WaitWithEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QTcpServer>
#include <QTest>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The configuration is read from the source tree, so the key test runs with the same file that is
// kept with the sources.
QString ShippedConfig()
{
    return TestSourceDir() + QStringLiteral("/resources/sorvane.conf");
}

// Plain text of a good answer. The helpers scramble it with the test's key before sending, so
// reading "8.2" back from the Version field shows that the answer was unscrambled with that same
// key.
const QString kResponse = QStringLiteral("<State>1</State><Version>8.2</Version>");

// One request, its answer waited for from the event loop.
THttpAnswer Ask(THttp& http, const QString& path, const QByteArray& key)
{
    // Stays empty until the callback runs, which tells "no answer yet" apart from an answer that
    // reports a failure.
    std::optional<THttpAnswer> answer;
    http.Request(path, key, nullptr, [&answer](const THttpAnswer& outcome) { answer = outcome; });
    EXPECT_TRUE(WaitWithEvents([&answer] { return answer.has_value(); }, kHangMs));
    // After a timeout the expectation above has already failed the test; a default answer is
    // returned so that the caller's own checks can still run.
    return answer.value_or(THttpAnswer{});
}
// Used where the server stays silent and the test has to sit through the whole timeout.
constexpr int kQuickTimeoutMs = 500;
// Used where the exchange should end by itself, so that a slow machine does not turn an expected
// result into a timeout.
constexpr int kPatientTimeoutMs = 20000;

// Every test starts and ends with the proxy off and its values empty.
class Http : public ::testing::Test {
protected:
    void SetUp() override { ClearProxy(); }
    void TearDown() override { ClearProxy(); }
    static void ClearProxy()
    {
        // The port goes back to 8080, not to 0; with ProxyON at 0 it is not meant to matter.
        settings::ProxyON = 0;
        settings::ProxyHost = QString();
        settings::ProxyPort = 8080;
        settings::ProxyUsername = QString();
        settings::ProxyPassword = QString();
    }
    // The port parameter holds 16 bits, so a test that needs a larger number must write
    // settings::ProxyPort itself afterwards.
    static void SetProxy(quint16 port, const QString& user = QString(), const QString& password = QString())
    {
        settings::ProxyON = 1;
        settings::ProxyHost = QStringLiteral("127.0.0.1");
        settings::ProxyPort = port;
        settings::ProxyUsername = user;
        settings::ProxyPassword = password;
    }
};

} // namespace

TEST_F(Http, ParametersArriveScrambledWithTheKeyAndNumberingRestarts)
{
    // The path is set only while the key is read. The key is kept in a local because the path is
    // replaced on the next line but one.
    SetProgramConfigPath(ShippedConfig());
    const QByteArray key = http::ServiceKey();
    SetProgramConfigPath(QString());
    ASSERT_EQ(key.size(), 32);

    TTestServer server([&](const QByteArray&) { return HttpAnswer(ValidBody(kResponse, key)); });
    THttp request(server.Base());
    request.SetTimeout(kPatientTimeoutMs);
    // Covers plain ASCII, characters outside ASCII, a null string and markup. The null string must
    // still take its number: it is P2, and the markup after it is P3.
    const QStringList values = {QStringLiteral("8.001"), QStringLiteral("caf\u00e9 \u20ac"), QString(),
                                QStringLiteral("<Report>8.001</Report>")};
    for (const QString& v : values) request.AddParam(v);
    const THttpAnswer answer = Ask(request, QStringLiteral("install"), key);
    ASSERT_EQ(answer.Result, http::hrSuccess);
    EXPECT_EQ(answer.GetField(QStringLiteral("<Version>")), QStringLiteral("8.2"));
    EXPECT_EQ(answer.GetField(QStringLiteral("<State>")), QStringLiteral("1"));

    // The numbering of the next request starts again from 0; without values there is no "&P".
    request.AddParam(QStringLiteral("again"));
    ASSERT_EQ(Ask(request, QStringLiteral("install"), key).Result, http::hrSuccess);
    ASSERT_EQ(Ask(request, QStringLiteral("update"), key).Result, http::hrSuccess);

    const QList<QByteArray> heads = server.Heads();
    ASSERT_EQ(heads.size(), 3);
    // Ask returns only after each exchange is over, so the heads are in the order of the calls:
    // four values, then one value, then none.
    const QByteArray first = RequestTarget(heads[0]);
    ASSERT_TRUE(first.startsWith(UnicodeToAnsi(http::ServicePath() + QStringLiteral("install&P0="))))
        << first.constData();
    const QUrlQuery query(QUrl::fromEncoded(first));
    // Four values make five query items: P0 to P3, plus the item in front of the first "&", which
    // ends with the command "install".
    ASSERT_EQ(query.queryItems().size(), values.size() + 1);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QString name = QStringLiteral("P") + QString::number(i);
        const QByteArray sent = query.queryItemValue(name).toLatin1();
        // These three characters belong to ordinary Base64 but have a meaning of their own in a
        // URL, so the encoded value has to do without them.
        EXPECT_FALSE(sent.contains('=') || sent.contains('+') || sent.contains('/')) << sent.constData();
        EXPECT_EQ(UnscrambleParam(sent, key), values[i]) << name.toStdString();
    }
    // The line breaks on both sides make this a match of the whole header, not of a part of its
    // value.
    EXPECT_TRUE(heads[0].contains("\r\nUser-Agent: " + UnicodeToAnsi(http::UserAgent()) + "\r\n"));
    // Comparing with a fresh ScrambleValue call relies on equal text and key giving equal output.
    EXPECT_TRUE(RequestTarget(heads[1]).endsWith("install&P0=" + http::ScrambleValue(QStringLiteral("again"), key)));
    // Full equality, unlike the check by ending above, is what shows that nothing follows the
    // command.
    EXPECT_EQ(RequestTarget(heads[2]), UnicodeToAnsi(http::ServicePath() + QStringLiteral("update")));
}

TEST_F(Http, WithAnEmptyKeyValuesAreOnlyEncoded)
{
    TTestServer server([&](const QByteArray&) { return HttpAnswer(ValidBody(kResponse, {})); });
    THttp request(server.Base());
    request.SetTimeout(kPatientTimeoutMs);
    request.AddParam(QStringLiteral("?\?>")); // Base64 "Pz8+"
    // Two bytes leave one "=" of padding in Base64, and the request must drop it: "YWI=" becomes
    // "YWI".
    request.AddParam(QStringLiteral("ab"));  // Base64 "YWI="
    const THttpAnswer answer = Ask(request, QStringLiteral("update"), {});
    ASSERT_EQ(answer.Result, http::hrSuccess);
    EXPECT_EQ(answer.GetField(QStringLiteral("<Version>")), QStringLiteral("8.2"));
    ASSERT_EQ(server.Heads().size(), 1);
    EXPECT_TRUE(RequestTarget(server.Heads()[0]).endsWith("update&P0=Pz8-&P1=YWI"));
}

TEST_F(Http, AnswersDecideTheResult)
{
    const QByteArray key = "k3y";
    const QByteArray status = Tagged(http::StatusTag(), UnicodeToAnsi(http::ExpectedStatus()));
    const QByteArray data = Tagged(http::DataTag(), ScrambleData(kResponse, key));
    // Exactly as long as the part of an answer that is read. Put in front, it pushes both fields
    // past the limit; put behind, it makes the answer too long while the fields stay within reach.
    const QByteArray padding(http::kMaxAnswerBytes, 'x');
    // The table separates two kinds of failure. A successful HTTP status with a missing, wrong or
    // too distant field gives hrAnswerNotValid. An HTTP error status or silence gives
    // hrExchangeFailed, even when the body holds valid fields.
    const struct {
        const char* name;
        QByteArray answer; // empty: the server never answers
        int32_t result;
    } cases[] = {
        {"valid", HttpAnswer(status + data), http::hrSuccess},
        {"valid, cut after the fields", HttpAnswer(status + data + padding + padding), http::hrSuccess},
        {"fields after the first 1,000 bytes", HttpAnswer(padding + status + data), http::hrAnswerNotValid},
        {"other status value", HttpAnswer(Tagged(http::StatusTag(), "Busy") + data), http::hrAnswerNotValid},
        {"no status field", HttpAnswer(data), http::hrAnswerNotValid},
        {"no data field", HttpAnswer(status), http::hrAnswerNotValid},
        {"no body", HttpAnswer({}), http::hrAnswerNotValid},
        {"server error status", HttpAnswer(status + data, "500 Internal Server Error"), http::hrExchangeFailed},
        {"not found status", HttpAnswer(status + data, "404 Not Found"), http::hrExchangeFailed},
        {"error status, long body", HttpAnswer(status + data + padding, "503 Service Unavailable"),
         http::hrExchangeFailed},
        {"never answers", QByteArray(), http::hrExchangeFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so the count of heads at the end of the loop belongs to this
        // case alone.
        TTestServer server([&](const QByteArray&) { return c.answer; });
        THttp request(server.Base());
        request.SetTimeout(c.answer.isEmpty() ? kQuickTimeoutMs : kPatientTimeoutMs);
        request.AddParam(QStringLiteral("8.001"));
        const THttpAnswer answer = Ask(request, QStringLiteral("update"), key);
        EXPECT_EQ(answer.Result, c.result);
        if (c.result == http::hrSuccess) {
            EXPECT_EQ(answer.GetField(QStringLiteral("<Version>")), QStringLiteral("8.2"));
        } else {
            // After a failure the response is empty: every field is missing.
            EXPECT_THROW(answer.GetField(QStringLiteral("<Version>")), ExceptionEx);
        }
        // One head means that a failed exchange, including a 500 or 503, is not tried again.
        EXPECT_EQ(server.Heads().size(), 1);
    }
}

TEST_F(Http, ARedirectToThisMachineIsFollowed)
{
    const QByteArray body = ValidBody(kResponse, {});
    // The first request has another target and gets the 302. Its relative Location leads back to
    // this same server, where "/moved" returns the valid body.
    TTestServer server([&](const QByteArray& head) {
        if (RequestTarget(head) == "/moved") return HttpAnswer(body);
        // The redirect's own body must not reach the answer.
        return HttpAnswer(Tagged(http::StatusTag(), "Busy"), "302 Found", "Location: /moved\r\n");
    });
    THttp request(server.Base());
    request.SetTimeout(kPatientTimeoutMs);
    EXPECT_EQ(Ask(request, QStringLiteral("update"), {}).Result, http::hrSuccess);
    // The original request and the redirected one.
    EXPECT_EQ(server.Heads().size(), 2);
}

TEST_F(Http, ARedirectToPlainHttpElsewhereIsRefused)
{
    // Through the proxy a followed redirect would reach it again, and be answered.
    TTestServer proxy([](const QByteArray& head) {
        if (RequestTarget(head).startsWith("http://update.sorvane.example/")) return HttpAnswer(ValidBody(kResponse, {}));
        return HttpAnswer({}, "302 Found", "Location: http://update.sorvane.example/\r\n");
    });
    SetProxy(proxy.Port());
    // Nothing listens on this port, so an answer can come only through the proxy.
    THttp request(QStringLiteral("http://127.0.0.1:") + QString::number(ClosedPort()));
    request.SetTimeout(kPatientTimeoutMs);
    EXPECT_EQ(Ask(request, QStringLiteral("update"), {}).Result, http::hrExchangeFailed);
    EXPECT_EQ(proxy.Heads().size(), 1);
}

TEST_F(Http, UnreachableAndRefusedAddressesFail)
{
    const QString closed = QStringLiteral("http://127.0.0.1:") + QString::number(ClosedPort());
    const struct {
        const char* name;
        QString base;
    } cases[] = {
        {"closed port", closed},
        {"plain http to another machine", QStringLiteral("http://update.sorvane.example")},
        {"another scheme", QStringLiteral("ftp://127.0.0.1")},
        {"no address", QString()},
    };
    // The proxy, when one is set, must not be asked either.
    TTestServer proxy([](const QByteArray&) { return HttpAnswer({}, "502 Bad Gateway"); });
    // The proxy is still off during this loop, so these cases fail on the address alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        THttp request(c.base);
        request.SetTimeout(kPatientTimeoutMs);
        request.AddParam(QStringLiteral("x"));
        const THttpAnswer answer = Ask(request, QStringLiteral("update"), "k");
        EXPECT_EQ(answer.Result, http::hrExchangeFailed);
        EXPECT_THROW(answer.GetField(QStringLiteral("<Version>")), ExceptionEx);
    }
    // The plain http case is repeated with a proxy that could take the request. Its empty list of
    // heads shows that the refusal comes before anything is sent.
    SetProxy(proxy.Port());
    THttp refused(QStringLiteral("http://update.sorvane.example"));
    EXPECT_EQ(Ask(refused, QStringLiteral("update"), "k").Result, http::hrExchangeFailed);
    EXPECT_TRUE(proxy.Heads().isEmpty());
}

TEST_F(Http, ProxyValuesAreIgnoredWhileTheProxyIsOff)
{
    TTestServer proxy([](const QByteArray&) { return HttpAnswer({}, "502 Bad Gateway"); });
    TTestServer service([](const QByteArray&) { return HttpAnswer(ValidBody(kResponse, {})); });
    SetProxy(proxy.Port());
    // Host and port stay filled in and point to a listening server, so the switch alone decides
    // the route.
    settings::ProxyON = 0;
    THttp request(service.Base());
    request.SetTimeout(kPatientTimeoutMs);
    EXPECT_EQ(Ask(request, QStringLiteral("update"), {}).Result, http::hrSuccess);
    EXPECT_TRUE(proxy.Heads().isEmpty());
    ASSERT_EQ(service.Heads().size(), 1);
    // A direct request names only the path, while one sent through a proxy carries the full
    // address, so the leading "/" confirms the route from the service's side.
    EXPECT_TRUE(RequestTarget(service.Heads()[0]).startsWith('/'));
}

TEST_F(Http, WithTheProxyOnRequestsGoThroughItWithItsCredentials)
{
    // Basic authentication sends the Base64 form of "user:password".
    const QByteArray credentials = "Proxy-Authorization: Basic " + QByteArray("proxyuser:s3cret").toBase64();
    // Answers 407 until a request brings the credentials. The client may therefore ask more than
    // once, which is why the checks below use the last head and set no exact count.
    TTestServer proxy([&](const QByteArray& head) {
        if (!head.contains(credentials))
            return HttpAnswer({}, "407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"t\"\r\n");
        return HttpAnswer(ValidBody(kResponse, {}));
    });
    SetProxy(proxy.Port(), QStringLiteral("proxyuser"), QStringLiteral("s3cret"));
    // The service address is never connected to: only the proxy answers.
    const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(ClosedPort());
    THttp request(base);
    request.SetTimeout(kPatientTimeoutMs);
    request.AddParam(QStringLiteral("v"));
    EXPECT_EQ(Ask(request, QStringLiteral("update"), {}).Result, http::hrSuccess);
    const QList<QByteArray> heads = proxy.Heads();
    ASSERT_FALSE(heads.isEmpty());
    // The target is the full service address, as a proxy needs it. The key is empty, as in the
    // request, so the expected value is encoded the same way.
    EXPECT_EQ(RequestTarget(heads.last()), UnicodeToAnsi(base + http::ServicePath() + QStringLiteral("update&P0=")) +
                                               http::ScrambleValue(QStringLiteral("v"), {}));
    EXPECT_TRUE(heads.last().contains(credentials));
}

TEST_F(Http, AProxyPortOutOfRangeReachesNoOtherPort)
{
    TTestServer proxy([](const QByteArray&) { return HttpAnswer(ValidBody(kResponse, {})); });
    SetProxy(proxy.Port());
    // Cut to 16 bits, this number is the proxy's real port again: with port 40000, 105536 - 65536
    // = 40000. The server there would give a valid answer, so a truncated port would show up as a
    // success.
    settings::ProxyPort = 65536 + proxy.Port();
    THttp request(QStringLiteral("http://127.0.0.1:") + QString::number(ClosedPort()));
    request.SetTimeout(kPatientTimeoutMs);
    EXPECT_EQ(Ask(request, QStringLiteral("update"), {}).Result, http::hrExchangeFailed);
    EXPECT_TRUE(proxy.Heads().isEmpty());
}

TEST_F(Http, HttpsThroughTheProxyAsksForATunnel)
{
    // Refusing the tunnel ends the exchange before any TLS starts, so no certificate is needed and
    // the named host is not contacted.
    TTestServer proxy([](const QByteArray&) { return HttpAnswer({}, "403 Forbidden"); });
    SetProxy(proxy.Port());
    THttp request(QStringLiteral("https://update.sorvane.example"));
    request.SetTimeout(kPatientTimeoutMs);
    EXPECT_EQ(Ask(request, QStringLiteral("update"), {}).Result, http::hrExchangeFailed);
    ASSERT_EQ(proxy.Heads().size(), 1);
    // The address gives no port, so the tunnel request must add 443, the default for https.
    EXPECT_TRUE(proxy.Heads()[0].startsWith("CONNECT update.sorvane.example:443 HTTP/1.1\r\n"));
}

TEST_F(Http, EntriesArePostedAndWrittenLastWhenTheLogCloses)
{
    TTestDir dir;
    // The wrong status value makes the request fail as not valid, which leads to three log
    // entries: the address, the answer and the fault.
    const QByteArray wrong = Tagged(http::StatusTag(), "Busy") + Tagged(http::DataTag(), "AA");
    {
        // The log has to be installed before the request is made, since the request's entries go
        // to the current log.
        auto logs = std::make_shared<TLogs>(3, dir.Path());
        SetLogs(logs);
        // The main window's handler, with the log's lines counted on their way to it.
        TMainDispatch main;
        int posted = 0;
        const HWND window = RegisterWindow([&](TMessage& message) {
            // The comparison adds 1 for a log line and 0 for other messages; all of them are
            // passed on to the dispatcher.
            posted += message.Msg == WM_LogLine;
            main.Dispatch(message);
        });
        logs->SetWindow(window);
        TTestServer server([&](const QByteArray&) { return HttpAnswer(wrong); });
        THttp request(server.Base());
        request.SetTimeout(kPatientTimeoutMs);
        EXPECT_EQ(Ask(request, QStringLiteral("update"), {}).Result, http::hrAnswerNotValid);
        // The copies of the address, the answer and the fault come back after their delays.
        EXPECT_TRUE(WaitWithEvents([&] { return posted == 3; }, kHangMs)) << posted;
        // Logged after the request's three entries, yet expected ahead of them in the folder. This
        // is the entry that proves the order in the test's name.
        logs->Log(QStringLiteral("Test"), 1, QStringLiteral("Test"), QStringLiteral("after the request"), llInfo,
                  QString(), -1);
        // The log lets go of the window before the handler is unregistered, because the handler
        // refers to locals of this block.
        logs->SetWindow(0);
        UnregisterWindow(window);
        // Closing the log writes the entries still held back and the end line, so it has to come
        // before the folder is read.
        FreeLogs();
    }
    const TLogContent content = ReadLogFolder(dir.Path());
    ASSERT_TRUE(content.Ok) << content.Error.toStdString();
    const QStringList& records = content.Records;
    // Guards the index n - 5 below. Positions are counted from the end, so records written when
    // the log opens do not shift them.
    ASSERT_GE(records.size(), 5);
    const qsizetype n = records.size();
    EXPECT_TRUE(records[n - 5].contains(QStringLiteral("Desc: after the request")));
    // These texts must match what the request code logs: if a line number, function name or level
    // changes there, this table has to change too.
    const struct {
        qsizetype at;
        const char* where;
        const char* level;
    } expected[] = {
        {n - 4, "Ln:62  Fct:\"GetHTTP\"", "[Info]"},
        {n - 3, "Ln:69  Fct:\"GetHTTP\"", "[Info]"},
        {n - 2, "Ln:85  Fct:\"GetHTTP\"", "[Warning]"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.where);
        EXPECT_TRUE(records[e.at].startsWith(QLatin1String(e.level))) << records[e.at].left(20).toStdString();
        EXPECT_TRUE(records[e.at].contains(QStringLiteral("File:\"Http\"  ") + QLatin1String(e.where)));
    }
    // The answer is logged as it was received, still scrambled and with its tags.
    EXPECT_TRUE(records[n - 3].contains(AnsiToUnicode(wrong)));
    EXPECT_TRUE(records[n - 1].contains(QStringLiteral("<End of logs>")));
}

// Requests never wait for each other. A caller gone before its answer hears nothing; once the
// request object is gone, no callback runs at all.
TEST_F(Http, AnswersForCallersThatAreGoneAreDropped)
{
    // An empty return value leaves the connection without an answer, so the "silent" request stays
    // pending while the others finish.
    TTestServer server([](const QByteArray& head) {
        return RequestTarget(head).contains("silent") ? QByteArray() : HttpAnswer(ValidBody(kResponse, QByteArray()));
    });
    auto request = std::make_unique<THttp>(server.Base());
    request->SetTimeout(kPatientTimeoutMs);
    // Created on the heap so that it can be destroyed while its request is under way; the other
    // context object lives until the test ends.
    auto* gone = new QObject;
    QObject stays;
    int goneCalls = 0;
    int silentCalls = 0;
    std::vector<int32_t> results;
    request->Request(QStringLiteral("silent"), {}, &stays, [&](const THttpAnswer&) { ++silentCalls; });
    request->Request(QStringLiteral("update"), {}, gone, [&](const THttpAnswer&) { ++goneCalls; });
    request->Request(QStringLiteral("update"), {}, &stays, [&](const THttpAnswer& answer) { results.push_back(answer.Result); });
    // Checked before the event loop runs again, so all three requests must be under way at once.
    EXPECT_EQ(request->Pending(), 3);
    delete gone;
    // Pending falls to 1 when only the silent request is left. Waiting for three heads as well
    // makes sure that every request reached the server, including the one whose caller is gone.
    EXPECT_TRUE(WaitWithEvents([&] { return request->Pending() == 1 && server.Heads().size() == 3; }, kHangMs));
    EXPECT_EQ(goneCalls, 0);
    // Comparing the whole vector checks both that the remaining caller got a success and that it
    // was called exactly once.
    EXPECT_EQ(results, std::vector<int32_t>{http::hrSuccess});
    request.reset(); // the silent one is still under way
    // Delivers events already queued, so a callback posted while the request object was being
    // destroyed would be counted by the next check.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(silentCalls, 0);
}
