/*
 * Turns percentages into D-Bus signals for the desktop's launcher. TTaskbarProgress talks only to
 * the ILauncherEntry it got from its connect function, so another receiver can be passed in; a
 * null entry is the single mark of being disconnected.
 */
#include "mainwindow/Taskbarprogress.h"

#include "foundation/LibSpec.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kLauncherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString kProgress = QStringLiteral("progress");
const QString kProgressVisible = QStringLiteral("progress-visible");

class TSessionBusEntry final : public ILauncherEntry {
public:
    TSessionBusEntry(const QDBusConnection& bus, const QString& appUri) : mBus(bus), mAppUri(appUri) {}

    void Update(const QVariantMap& properties) override
    {
        // The URI is hashed because its ':' and '.' are not allowed in a D-Bus object path, while
        // decimal digits are. The signal's arguments are the URI first, then the property map.
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/com/canonical/unity/launcherentry/") + QString::number(qHash(mAppUri)),
            kLauncherInterface, QStringLiteral("Update"));
        signal << mAppUri << properties;
        mBus.send(signal);
    }

private:
    QDBusConnection mBus;
    QString mAppUri;
};

} // namespace

std::unique_ptr<ILauncherEntry> ConnectLauncherEntry(const QString& appUri)
{
    // Asking for the session bus with no address set only logs a warning of Qt's and answers
    // an unconnected bus; skip that noise.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return nullptr;
    return LauncherEntryOn(QDBusConnection::sessionBus(), appUri);
}

std::unique_ptr<ILauncherEntry> LauncherEntryOn(const QDBusConnection& bus, const QString& appUri)
{
    if (!bus.isConnected()) return nullptr;
    return std::make_unique<TSessionBusEntry>(bus, appUri);
}

QString LauncherAppUri()
{
    return QStringLiteral("application://") + QFileInfo(GetExePath()).fileName() + QStringLiteral(".desktop");
}

TTaskbarProgress::TTaskbarProgress(HWND window, bool enabled, TLauncherConnect connect) : mWindow(window)
{
    if (!enabled || !connect) return;
    mEntry = connect();
    // No bar until the first value: the search has not started measuring yet.
    if (mEntry) mEntry->Update({{kProgressVisible, false}});
}

TTaskbarProgress::~TTaskbarProgress()
{
    Release();
}

void TTaskbarProgress::SetProgress(int32_t value)
{
    // Recorded before the connection test, so Last() follows the search even with no launcher, and
    // after Release.
    mLast = std::clamp(value, 0, 100);
    if (!mEntry) return;
    // The launcher takes a fraction: 45 becomes 0.45 and 130 becomes 1.0. Dividing by 100 as an
    // integer would give 0 for everything below 100.
    const double fraction = std::clamp(value, 0, 100) / 100.0;
    mEntry->Update({{kProgress, fraction}, {kProgressVisible, true}});
}

void TTaskbarProgress::Release()
{
    if (!mEntry) return;
    // The bar must be hidden while the entry still exists. Resetting it afterwards makes a second
    // call, such as the destructor's, send nothing.
    mEntry->Update({{kProgressVisible, false}});
    mEntry.reset();
}
