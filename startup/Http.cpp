/*
 * Sends one GET per request and turns its tagged answer into a THttpAnswer. Request empties the
 * parameter queue into the address and picks the proxy, StartExchange runs the transfer under one
 * timer and a size limit, and CheckAnswer tests the status field and takes out the data field,
 * which Request's callback unscrambles. Every exchange's objects hang below mExchanges, so
 * destroying the THttp ends them, and mPending counts those whose outcome has not been delivered.
 */
#include "startup/Http.h"

#include "foundation/Base64.h"
#include "foundation/Charcrypt.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibGenXor.h"
#include "foundation/Logs.h"
#include "foundation/ProgramConfig.h"
#include "platform/AnsiCodePage.h"
#include "settings/Settings.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <optional>
#include <utility>

constexpr QLatin1String kSourceUnit("Http");

namespace {

// What the service and the program agree on, kept scrambled in the program file.
constexpr auto kServicePath = charcrypt::Stored8("/service/v8?call=", 0x47);
constexpr auto kUserAgent = charcrypt::Stored8("Sorvane/8.001", 0xD2);
constexpr auto kStatusTag = charcrypt::Stored8("<Svc_St>", 0x13);
constexpr auto kExpectedStatus = charcrypt::Stored8("Done", 0xA8);
constexpr auto kDataTag = charcrypt::Stored8("<Svc_Dt>", 0x7E);

// The request's log messages.
constexpr auto kMsgAddress = charcrypt::Stored8("Service request", 0x35);
constexpr auto kMsgAnswer = charcrypt::Stored8("Service answer", 0xC9);
constexpr auto kMsgFailed = charcrypt::Stored8("Service request failed!", 0x58);
constexpr auto kMsgNotValid = charcrypt::Stored8("Service answer not valid!", 0xE4);

// Log lines and delays of the posted entries: later entries wait longer, so they keep their order.
constexpr int32_t kLineAddress = 62;
constexpr int32_t kLineAnswer = 69;
constexpr int32_t kLineFailed = 73;
constexpr int32_t kLineWrongStatus = 85;
constexpr int32_t kLineNoStatus = 93;
constexpr int32_t kLineNoData = 107;
constexpr int kDelayAddress = 2030;
constexpr int kDelayAnswer = 2060;
constexpr int kDelayProblem = 2090;

QString Decode(const uint8_t* stored) { return QString::fromLatin1(CharCryptDecode(stored)); }

// Does nothing when no log is open, so requests work without one.
void Post(int32_t line, const uint8_t* message, int32_t level, const QString& detail, int delayMs)
{
    if (auto logs = GetLogs())
        logs->PostEntry(kSourceUnit, line, QStringLiteral("GetHTTP"), Decode(message), level, detail, -1,
                        true, delayMs);
}

// The check of an exchange's answer; `data` receives the data field.
int32_t CheckAnswer(bool ok, const QByteArray& bytes, const QString& error, QString& data)
{
    // The tests go from the outside in: transport, status field, data field. Each failure posts
    // its own line number, so the log tells a wrong status from a missing one although both return
    // hrAnswerNotValid.
    if (!ok) {
        Post(kLineFailed, kMsgFailed.Bytes.data(), llWarning, error, kDelayProblem);
        return http::hrExchangeFailed;
    }
    const QString body = AnsiToUnicode(bytes);
    // Posted before the fields are looked at, so the log holds the body of an answer that is then
    // rejected too.
    Post(kLineAnswer, kMsgAnswer.Bytes.data(), llInfo, body, kDelayAnswer);

    try {
        if (ExtractValueStr(body, http::StatusTag()) != http::ExpectedStatus()) {
            Post(kLineWrongStatus, kMsgNotValid.Bytes.data(), llWarning, body, kDelayProblem);
            return http::hrAnswerNotValid;
        }
    } catch (const ExceptionEx&) {
        Post(kLineNoStatus, kMsgNotValid.Bytes.data(), llWarning, body, kDelayProblem);
        return http::hrAnswerNotValid;
    }
    try {
        data = ExtractValueStr(body, http::DataTag());
    } catch (const ExceptionEx&) {
        Post(kLineNoData, kMsgNotValid.Bytes.data(), llWarning, body, kDelayProblem);
        return http::hrAnswerNotValid;
    }
    return http::hrSuccess;
}

} // namespace

namespace http {

QString ServicePath() { return Decode(kServicePath.Bytes.data()); }
QString UserAgent() { return Decode(kUserAgent.Bytes.data()); }
QString StatusTag() { return Decode(kStatusTag.Bytes.data()); }
QString ExpectedStatus() { return Decode(kExpectedStatus.Bytes.data()); }
QString DataTag() { return Decode(kDataTag.Bytes.data()); }

QByteArray ServiceKey() { return GetConfigBytes(QLatin1String(kServiceKeyName)); }

// The order matters: XOR can produce any byte value, so Base64 has to come after it to make the
// result fit for a query. Request's callback undoes the same steps in reverse, and both must
// change together.
QByteArray ScrambleValue(const QString& value, const QByteArray& key)
{
    QByteArray bytes = UnicodeToAnsi(value);
    if (!key.isEmpty()) XorStringWithKey(bytes, key);
    return Base64ToUrlSafe(Base64EncodeStr(bytes));
}

bool IsAllowedAddress(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

} // namespace http

struct THttp::TExchange {
    bool Ok = false;
    QByteArray Body; // at most kMaxAnswerBytes
    QString Error;   // why it failed
};

THttp::THttp(const QString& baseAddress) : mBaseAddress(baseAddress), mExchanges(std::make_unique<QObject>()) {}

THttp::~THttp()
{
    // An abort would otherwise finish the exchange and call back into its caller.
    for (QNetworkReply* reply : mExchanges->findChildren<QNetworkReply*>()) {
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
    }
}

void THttp::AddParam(const QString& value) { mParams.append(value); }

void THttp::StartExchange(const QUrl& url, const std::optional<QNetworkProxy>& proxy, int timeoutMs,
                          std::function<void(const TExchange&)> finish)
{
    // Counted before the address is checked, so a refused request is pending too until its
    // callback is due. Both paths lower the count just before finish, which therefore no longer
    // sees its own request in Pending().
    ++mPending;
    if (!http::IsAllowedAddress(url)) {
        TExchange out;
        out.Error = QStringLiteral("Address refused (https only): ") + url.toDisplayString();
        // From the event loop all the same, as every other outcome.
        QTimer::singleShot(0, mExchanges.get(), [this, out, finish = std::move(finish)] {
            --mPending;
            finish(out);
        });
        return;
    }
    // A manager for each exchange lets requests under way at once have different proxies, and
    // gives the reply, the timer and the connections one owner to delete.
    auto* manager = new QNetworkAccessManager(mExchanges.get());
    // NoProxy is set explicitly because a manager left alone would follow the application-wide
    // proxy.
    manager->setProxy(proxy ? *proxy : QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, http::UserAgent());
    // Each redirect is checked against the same rule as the address itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    // Shared by the handlers below. A time-out, a refused redirect and a full body all end in
    // abort(), which the reply reports as the same cancelled error, so each handler notes its
    // reason here first.
    struct TState {
        TExchange Out;
        bool TimedOut = false;
        bool Cut = false;
        QString Refused;
    };
    auto state = std::make_shared<TState>();
    auto* timer = new QTimer(manager);
    timer->setSingleShot(true);
    QNetworkReply* reply = manager->get(request);

    QObject::connect(reply, &QNetworkReply::redirected, manager, [reply, state](const QUrl& target) {
        if (http::IsAllowedAddress(target)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        state->Refused = QStringLiteral("Redirect refused (https only): ") + target.toDisplayString();
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, manager, [reply, state] {
        if (state->Cut) return;
        // Reads no more than the room left. With 700 bytes held and 600 waiting, 300 are taken,
        // the body reaches 1000 and the transfer is aborted. A body of exactly 1000 bytes is cut
        // as well.
        state->Out.Body += reply->read(http::kMaxAnswerBytes - state->Out.Body.size());
        if (state->Out.Body.size() >= http::kMaxAnswerBytes) {
            state->Cut = true;
            reply->abort();
        }
    });
    QObject::connect(timer, &QTimer::timeout, manager, [reply, state] {
        state->TimedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, manager,
                     [this, manager, reply, timer, state, timeoutMs, finish = std::move(finish)] {
                         timer->stop();
                         TExchange& out = state->Out;
                         const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         // Stays 0 when no HTTP status line was received, which the range test
                         // below rejects.
                         const int code = status.isValid() ? status.toInt() : 0;
                         // The recorded reasons come before reply->error(), which would only say
                         // that the operation was cancelled. Cut is no failure: its error is
                         // passed over, but the status still counts, so a cut 200 is accepted and
                         // a cut 404 is not. An uncut 404 is already an error to Qt and ends in
                         // the branch before.
                         if (state->TimedOut) {
                             out.Error = QStringLiteral("No answer within %1 ms").arg(timeoutMs);
                         } else if (!state->Refused.isEmpty()) {
                             out.Error = state->Refused;
                         } else if (!state->Cut && reply->error() != QNetworkReply::NoError) {
                             out.Error = reply->errorString();
                         } else if (code < 200 || code > 299) {
                             out.Error = QStringLiteral("HTTP status %1 %2")
                                                 .arg(code)
                                                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute)
                                                              .toString());
                         } else {
                             out.Ok = true;
                         }
                         if (!out.Ok) out.Body.clear();
                         --mPending;
                         // Deferred because this runs inside a signal of the reply, which the
                         // manager owns; deleting it at once would destroy the sender during its
                         // own signal.
                         manager->deleteLater(); // with the reply and the timer
                         finish(out);
                     });
    // Started once and not restarted by redirects or arriving data, so it limits the whole
    // exchange.
    timer->start(timeoutMs);
}

void THttp::Request(const QString& path, const QByteArray& key, QObject* context, TDone done)
{
    // Takes the queue and leaves it empty even if the address is then refused, so no value slips
    // into the next request.
    const QStringList params = std::exchange(mParams, QStringList());

    std::optional<QNetworkProxy> proxy;
    // The proxy settings are read at each request, so a change applies from the next one on.
    if (settings::ProxyON.load() != 0) {
        // A port out of range must not wrap onto another one: port 0 cannot be reached.
        const int32_t port = settings::ProxyPort.load();
        // Without the range test, port 70000 would become 4464 in the cast to 16 bits.
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, settings::ProxyHost.Get(),
                              port > 0 && port <= 65535 ? static_cast<quint16>(port) : 0,
                              settings::ProxyUsername.Get(), settings::ProxyPassword.Get());
    }

    QString query;
    // The service path ends in "?call=", so path becomes that parameter's value and the rest
    // follow as &P0=...&P1=..., numbered in the order of the AddParam calls. The scrambled values
    // are URL-safe and need no further escaping.
    for (qsizetype i = 0; i < params.size(); ++i)
        query += QStringLiteral("&P") + QString::number(i) + QLatin1Char('=') +
                 QString::fromLatin1(http::ScrambleValue(params[i], key));

    const QString address = mBaseAddress + http::ServicePath() + path + query;
    Post(kLineAddress, kMsgAddress.Bytes.data(), llInfo, address, kDelayAddress);
    const QPointer<QObject> caller(context);
    // A null caller can mean that no context was given or that it has since been destroyed. This
    // flag keeps them apart: done still runs in the first case and is skipped in the second.
    const bool guarded = context != nullptr;
    StartExchange(QUrl(address), proxy, mTimeoutMs,
                  [key, caller, guarded, done = std::move(done)](const TExchange& exchange) {
                      THttpAnswer answer;
                      QString data;
                      answer.Result = CheckAnswer(exchange.Ok, exchange.Body, exchange.Error, data);
                      if (answer.Result == http::hrSuccess) {
                          QByteArray response = Base64DecodeStr(UnicodeToAnsi(data));
                          if (!key.isEmpty()) XorStringWithKey(response, key);
                          answer.Response = AnsiToUnicode(response);
                      }
                      if (done && (!guarded || caller)) done(answer);
                  });
}

// After a failed request Response is empty, so callers test Result before asking for a field.
QString THttpAnswer::GetField(const QString& name) const { return ExtractValueStr(Response, name); }
