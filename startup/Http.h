#pragma once
// The request object of the update check and the installation report. A request sends the
// caller's values as numbered query parameters, each scrambled with the caller's key, and
// reads back a short tagged answer whose data field, unscrambled, is the response.
//
// Only https addresses are asked (plain http only to this machine), certificates are checked,
// and no request outlives its time-out. A request never blocks its caller: it is sent and
// answered through the event loop, several may be under way at once, and its caller hears of
// the outcome through a callback that never runs once the caller's object or this one is gone.
// Main thread only; one object per run. The request's log entries are posted deferred, so
// they are written when the log closes.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QNetworkProxy>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QUrl;

namespace http {
// Name of the service's scrambling key in the program configuration.
inline constexpr char kServiceKeyName[] = "ServiceKey";
inline constexpr int kDefaultTimeoutMs = 20000;
// Only this much of an answer is read.
inline constexpr qsizetype kMaxAnswerBytes = 1000;

enum TRequestResult : int32_t {
    hrSuccess = 0,
    hrExchangeFailed = 1, // not reached, refused, timed out, or an HTTP error status
    hrAnswerNotValid = 2, // status field missing or not the expected value, or data field missing
};

// The texts the service must agree on (kept scrambled in the program).
QString ServicePath();
QString UserAgent();
QString StatusTag();
QString ExpectedStatus();
QString DataTag();
// The scrambling key of the service's requests. Raises as GetConfigBytes.
QByteArray ServiceKey();
// A parameter value as sent: 8-bit code page, XOR with the key (when not empty), URL-safe
// Base64 without padding.
QByteArray ScrambleValue(const QString& value, const QByteArray& key);
// https anywhere; plain http only to a loopback address.
bool IsAllowedAddress(const QUrl& url);
} // namespace http

// The outcome of one request.
struct THttpAnswer {
    int32_t Result = http::hrExchangeFailed; // one of http::TRequestResult
    QString Response;                        // empty unless Result is hrSuccess
    // The text between the tag and its closing tag in the response; raises ExceptionEx
    // "No Match" (Warning) when the field is missing.
    QString GetField(const QString& name) const;
};

class THttp {
public:
    using TDone = std::function<void(const THttpAnswer& answer)>;

    explicit THttp(const QString& baseAddress);
    // Requests under way end here, their callbacks unrun.
    ~THttp();
    THttp(const THttp&) = delete;
    THttp& operator=(const THttp&) = delete;

    void AddParam(const QString& value);
    // Sends a GET with the queued parameters, which are emptied, and returns at once. done runs
    // later from the event loop, once the answer is read, the exchange failed or the time-out
    // passed; never when context was given and is gone by then.
    void Request(const QString& path, const QByteArray& key, QObject* context, TDone done);
    // Requests sent whose callbacks have not run yet.
    int Pending() const { return mPending; }

    // The longest a request may take, from sending to the last byte read.
    void SetTimeout(int milliseconds) { mTimeoutMs = milliseconds; }
    int Timeout() const { return mTimeoutMs; }

private:
    struct TExchange;
    // One GET, never longer than timeoutMs; finish runs from the event loop.
    void StartExchange(const QUrl& url, const std::optional<QNetworkProxy>& proxy, int timeoutMs,
                       std::function<void(const TExchange&)> finish);

    QStringList mParams;
    QString mBaseAddress;
    int mTimeoutMs = http::kDefaultTimeoutMs;
    int mPending = 0;
    // Parent of every exchange's objects: they go with this object.
    std::unique_ptr<QObject> mExchanges;
};
