#include "mainwindow/UpdateCheck.h"

#include "foundation/Charcrypt.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibSpecMisc.h"
#include "foundation/Logs.h"
#include "mainwindow/MainLog.h"
#include "settings/Settings.h"

#include <QRegularExpression>

#include <stdexcept>
#include <utility>

namespace {

// The service's paths, the answer's fields and the report's tag, kept scrambled.
constexpr auto kUpdatePath = charcrypt::Stored8("update", 0x3B);
constexpr auto kInstallPath = charcrypt::Stored8("install", 0x8C);
constexpr auto kUsagePath = charcrypt::Stored8("usage", 0xE1);
constexpr auto kStateField = charcrypt::Stored8("<UpdState>", 0x52);
constexpr auto kVersionField = charcrypt::Stored8("<UpdVer>", 0xA7);
constexpr auto kReportTag = charcrypt::Stored8("<Rep>", 0x19);

constexpr uint32_t kCheckPeriod = 5 * 86400;
constexpr int64_t kUsageAfter = 90 * 86400;
constexpr int32_t kFirstCheckStart = 3;
constexpr int32_t kUsageAfterStarts = 49;

QString Decode(const uint8_t* stored) { return QString::fromLatin1(CharCryptDecode(stored)); }

// (major, minor) of a version the service announces: only digits "." digits are taken.
std::optional<std::pair<int32_t, int32_t>> AnnouncedVersion(const QString& text)
{
    static const QRegularExpression digitsDotDigits(QStringLiteral("^[0-9]+\\.[0-9]+$"));
    if (!digitsDotDigits.match(text).hasMatch()) return std::nullopt;
    try {
        return ParseVersionText(text.toLatin1());
    } catch (const std::invalid_argument&) {
        return std::nullopt; // a part too long for an integer
    }
}

// A stored version that no longer reads as one counts as none announced.
std::pair<int32_t, int32_t> StoredVersion(const QString& text)
{
    try {
        return ParseVersionText(text.toLatin1());
    } catch (const std::invalid_argument&) {
        return {0, 0};
    }
}

bool CanRequest(const TServiceRequests& service) { return service.AddParam && service.Request && service.Key; }

// Sends the report value to path; the answer is not looked at.
void SendReport(const TServiceRequests& service, const QString& path, const QString& function, QObject* context)
{
    QByteArray key;
    try {
        key = service.Key();
    } catch (const ExceptionEx& e) {
        LogMain(__LINE__, function, QStringLiteral("No service key"), llWarning, e.Message);
        return;
    }
    service.AddParam(updatecheck::ReportValue());
    service.Request(path, key, context, TServiceDone());
}

// The update check's answer: true when the check's step ends, false when the answer says no
// newer version exists (the step then ends without its entry).
bool TakeUpdateAnswer(const QString& response, const std::function<void(const QString&)>& showNotice)
{
    const QString function = QStringLiteral("CheckNewVersion");
    QString state;
    QString version;
    try {
        state = ExtractValueStr(response, updatecheck::StateField());
        version = ExtractValueStr(response, updatecheck::VersionField());
    } catch (const ExceptionEx& e) {
        LogMain(__LINE__, function, QStringLiteral("Update answer incomplete"), llWarning, e.Message);
        return true;
    }
    if (state == QLatin1String("0")) return false;
    const auto announced = AnnouncedVersion(version);
    if (!announced) {
        LogMain(__LINE__, function, QStringLiteral("Update answer's version ignored"), llWarning, version.left(64));
    } else if (*announced > StoredVersion(settings::LastCheckUpdateVersion.Get()) &&
               *announced > StoredVersion(QLatin1String(updatecheck::kProgramVersion))) {
        settings::LastCheckUpdateVersion = version;
        if (showNotice) showNotice(version);
    }
    return true;
}

} // namespace

namespace updatecheck {
QString UpdatePath() { return Decode(kUpdatePath.Bytes.data()); }
QString InstallPath() { return Decode(kInstallPath.Bytes.data()); }
QString UsagePath() { return Decode(kUsagePath.Bytes.data()); }
QString StateField() { return Decode(kStateField.Bytes.data()); }
QString VersionField() { return Decode(kVersionField.Bytes.data()); }
QString ReportTag() { return Decode(kReportTag.Bytes.data()); }
QString ReportValue() { return EncloseInTags(QLatin1String(kProgramVersion), ReportTag()); }
} // namespace updatecheck

void CheckNewVersion(const TUpdateCheck& check)
{
    const QString function = QStringLiteral("CheckNewVersion");
    LogMainStepBegin(__LINE__, function);
    if (settings::NumStarts.load() < kFirstCheckStart) return;

    if (check.Enabled && CanRequest(check.Service) &&
        check.Now - static_cast<uint32_t>(settings::LastCheckUpdate.load()) > kCheckPeriod) {
        settings::LastCheckUpdate = static_cast<int32_t>(check.Now);
        // The step ends when the answer comes, which may be long after the window went on.
        check.Service.Request(updatecheck::UpdatePath(), QByteArray(), check.Context,
                         [function, showNotice = check.ShowNotice](int32_t result, const QString& response) {
                             if (result == 0 && !TakeUpdateAnswer(response, showNotice)) return;
                             LogMainStepEnd(__LINE__, function);
                         });
        return;
    }
    LogMainStepEnd(__LINE__, function);
}

void StatNewZqmInstall(const TUpdateCheck& check)
{
    const QString function = QStringLiteral("StatNewZqmInstall");
    LogMainStepBegin(__LINE__, function);
    // The reports follow the user's choice about the update check: unticked, nothing goes out.
    if (check.Enabled && CanRequest(check.Service)) {
        if (settings::NumStarts.load() == kFirstCheckStart)
            SendReport(check.Service, updatecheck::InstallPath(), function, check.Context);
        if (check.BuildNumber == 2 && settings::SNDFUS.load() == 0 && settings::NumStarts.load() > kUsageAfterStarts &&
            static_cast<int64_t>(check.Now) >= static_cast<int64_t>(settings::FRD.load()) + kUsageAfter) {
            SendReport(check.Service, updatecheck::UsagePath(), function, check.Context);
            settings::SNDFUS = 1;
        }
    }
    LogMainStepEnd(__LINE__, function);
}
