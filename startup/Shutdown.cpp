/*
 * Turns a power action code into a method name of the system's login manager and calls it over the
 * system bus. PowerAction asks whatever Manager() answers: the object set through SetPowerManager,
 * or else the built-in logind client. A refusal comes back as a text and ends as one warning in
 * the log.
 */
#include "startup/Shutdown.h"

#include "foundation/Logs.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

constexpr QLatin1String kSourceUnit("Shutdown");

namespace {

class TLogindPower final : public IPowerManager {
public:
    bool Call(const QString& method, QString* error) override
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            *error = QStringLiteral("No system bus: ") + bus.lastError().message();
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), method);
        call << false; // not interactive: never ask the user for a password
        // Blocks the calling thread until the reply arrives; a call that times out also comes back
        // as an error message.
        const QDBusMessage reply = bus.call(call, QDBus::Block);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
            return false;
        }
        return true;
    }
};

IPowerManager* gManager = nullptr;

IPowerManager& Manager()
{
    static TLogindPower logind;
    return gManager ? *gManager : logind;
}

} // namespace

// The manager is neither copied nor deleted here, so it must outlive its use. Passing the returned
// pointer back restores the earlier state, null included.
IPowerManager* SetPowerManager(IPowerManager* manager)
{
    IPowerManager* previous = gManager;
    gManager = manager;
    return previous;
}

void PowerAction(int32_t action)
{
    QString method;
    switch (action) {
    case paPowerOff: method = QStringLiteral("PowerOff"); break;
    case paHibernate: method = QStringLiteral("Hibernate"); break;
    case paSleep: method = QStringLiteral("Suspend"); break;
    // An unknown code leaves before any manager is asked, and nothing is logged.
    default: return;
    }
    QString error;
    if (!Manager().Call(method, &error))
        SV_LOG(QStringLiteral("Power action refused"), llWarning, method + QStringLiteral(": ") + error, -1);
}
