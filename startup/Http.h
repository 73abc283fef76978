#pragma once
// The request object of the update check and the installation report. A request sends the
// caller's values as numbered query parameters, each scrambled with the caller's key, and
// reads back a short tagged answer whose data field, unscrambled, is the response.
//
// Only https addresses are asked (plain http only to this machine), certificates are checked,
// and no request outlives its time-out. The call blocks its caller in a local event loop that
// takes no user input and in which no window closes (TModalWait). Main thread only; one object per run. The request's log entries are
// posted deferred, so they are written when the log closes.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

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

class THttp {
public:
    explicit THttp(const QString& baseAddress);
    THttp(const THttp&) = delete;
    THttp& operator=(const THttp&) = delete;

    void AddParam(const QString& value);
    // One of http::TRequestResult. The parameters are emptied in every case; the response is
    // empty unless the result is hrSuccess.
    int32_t Request(const QString& path, const QByteArray& key);
    // The text between the tag and its closing tag in the response; raises ExceptionEx
    // "No Match" (Warning) when the field is missing.
    QString GetField(const QString& name) const;

    // The longest a request may take, from sending to the last byte read.
    void SetTimeout(int milliseconds) { mTimeoutMs = milliseconds; }
    int Timeout() const { return mTimeoutMs; }

private:
    QStringList mParams;
    QString mBaseAddress;
    QString mResponse;
    int mTimeoutMs = http::kDefaultTimeoutMs;
};
