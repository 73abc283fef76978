#include "startup/forms/Shutdown.h"

#include "foundation/Logs.h"
#include "startup/forms/ModalWait.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

constexpr QLatin1String kSourceUnit("Shutdown");

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");
// How long to wait for the system to go to sleep and come back; the monotonic clock does not
// run while the system sleeps, so this counts only the time awake.
constexpr int kResumeWaitMs = 120000;

// Ends a wait once logind reports the resume (PrepareForSleep with false).
class TResumeWatch final : public QObject {
    Q_OBJECT
public:
    bool Resumed = false;
    QEventLoop* Loop = nullptr;

public Q_SLOTS:
    void PrepareForSleep(bool starting)
    {
        if (starting) return;
        Resumed = true;
        if (Loop) Loop->quit();
    }
};

class TLogindPower final : public IPowerManager {
public:
    // Suspend and Hibernate return once the system has resumed, or at once when refused.
    bool Call(const QString& method, QString* error) override
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            *error = QStringLiteral("No system bus: ") + bus.lastError().message();
            return false;
        }
        const bool sleeps = method == QLatin1String("Suspend") || method == QLatin1String("Hibernate");
        TResumeWatch watch;
        const bool watching = sleeps && bus.connect(kLogin1, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"),
                                                    &watch, SLOT(PrepareForSleep(bool)));
        QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kLogin1Manager, method);
        call << false; // not interactive: never ask the user for a password
        const QDBusMessage reply = bus.call(call, QDBus::Block);
        bool done = true;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
            done = false;
        } else if (watching && !watch.Resumed) {
            QEventLoop loop;
            watch.Loop = &loop;
            const TModalWait wait;
            QTimer::singleShot(kResumeWaitMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (watching)
            bus.disconnect(kLogin1, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), &watch,
                           SLOT(PrepareForSleep(bool)));
        return done;
    }
};

IPowerManager* gManager = nullptr;

IPowerManager& Manager()
{
    static TLogindPower logind;
    return gManager ? *gManager : logind;
}

} // namespace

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
    default: return;
    }
    QString error;
    if (!Manager().Call(method, &error))
        SV_LOG(QStringLiteral("Power action refused"), llWarning, method + QStringLiteral(": ") + error, -1);
}

#include "Shutdown.moc"
