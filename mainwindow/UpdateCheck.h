#pragma once
// The first activation's calls to the program's web service: the update check, which shows
// the new-version notice once per newly published version, and the installation and usage
// reports. Nothing is sent while the user has switched the update check off. The requests go
// through the run's request object, which the check is handed; they never wait on the network:
// each is sent and the routine returns, and the update check's answer is dealt with, the
// notice shown, whenever it comes. Main thread only.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class QObject;

// A request's outcome: 0 on success, and the answer (empty unless 0).
using TServiceDone = std::function<void(int32_t result, const QString& response)>;

// The run's request object as the window may use it.
struct TServiceRequests {
    std::function<void(const QString& value)> AddParam;
    // Sends the queued parameters, which are used up, and returns at once; done runs from the
    // event loop once the request has ended, unless context was given and is gone by then.
    std::function<void(const QString& path, const QByteArray& key, QObject* context, TServiceDone done)> Request;
    // The key that scrambles the reports' values.
    std::function<QByteArray()> Key;
};

namespace updatecheck {
// What the service and the program agree on (kept scrambled in the program).
QString UpdatePath();
QString InstallPath();
QString UsagePath();
QString StateField();
QString VersionField();
QString ReportTag();
// The running version as the service knows it.
inline constexpr char kProgramVersion[] = "8.001";
// The report's value: the version wrapped in the report tag.
QString ReportValue();
} // namespace updatecheck

struct TUpdateCheck {
    bool Enabled = false; // the box "check for new versions"
    uint32_t Now = 0;     // UTC seconds since 1970
    int BuildNumber = 1;
    // Shows the notice modally for the new version's text.
    std::function<void(const QString& version)> ShowNotice;
    // What the answer belongs to: once it is gone, a late answer is dropped.
    QObject* Context = nullptr;
    // Nothing is asked while any of its entries is empty.
    TServiceRequests Service;
};

void CheckNewVersion(const TUpdateCheck& check);
void StatNewZqmInstall(const TUpdateCheck& check);
