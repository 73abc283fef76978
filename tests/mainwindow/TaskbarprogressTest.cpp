/*
 * Checks how taskbar progress becomes launcher entry properties, and when nothing may be sent. The
 * first two tests pass in a connector whose recorder copies the property maps into a vector, so
 * values and the number of updates can be compared without a bus. The last test sends real signals
 * between two connections on a private bus and reads what a listener received.
 */
#include "mainwindow/Taskbarprogress.h"
#include "support/Patience.h"
#include "support/PrivateBus.h"
#include "support/WaitWithEvents.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

struct TRecorder final : ILauncherEntry {
    // The vector is borrowed. It must outlive the entry, so the tests declare it before the
    // progress object that holds the entry.
    explicit TRecorder(std::vector<QVariantMap>* sent) : Sent(sent) {}
    void Update(const QVariantMap& properties) override { Sent->push_back(properties); }
    std::vector<QVariantMap>* Sent;
};

// The returned connector counts its calls, which lets a test tell "never connected" from
// "connected but sent nothing". Both pointers are kept inside the lambda and must stay valid as
// long as it can be called.
TLauncherConnect Recording(std::vector<QVariantMap>* sent, int* connects)
{
    return [sent, connects] {
        ++*connects;
        return std::make_unique<TRecorder>(sent);
    };
}

} // namespace

TEST(TaskbarProgress, ValuesReachTheEntryUntilReleased)
{
    std::vector<QVariantMap> sent;
    int connects = 0;
    TTaskbarProgress progress(7, true, Recording(&sent, &connects));
    ASSERT_TRUE(progress.IsConnected());
    EXPECT_EQ(progress.Window(), 7u);
    // Connecting sends one update by itself, which hides the bar before a value is known.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value(QStringLiteral("progress-visible")), QVariant(false));

    struct TCase { int32_t Value; double Fraction; };
    // Percentages become fractions, 42 giving 0.42, and values outside 0 to 100 are clamped: -5
    // gives 0.0 and 250 gives 1.0.
    for (const TCase& c : {TCase{0, 0.0}, TCase{42, 0.42}, TCase{100, 1.0}, TCase{-5, 0.0}, TCase{250, 1.0}}) {
        progress.SetProgress(c.Value);
        EXPECT_DOUBLE_EQ(sent.back().value(QStringLiteral("progress")).toDouble(), c.Fraction) << c.Value;
        EXPECT_EQ(sent.back().value(QStringLiteral("progress-visible")), QVariant(true));
    }

    const size_t beforeRelease = sent.size();
    progress.Release();
    // Release sends exactly one last update, hiding the bar. The later SetProgress and second
    // Release must leave the count where it is.
    ASSERT_EQ(sent.size(), beforeRelease + 1);
    EXPECT_EQ(sent.back().value(QStringLiteral("progress-visible")), QVariant(false));
    progress.SetProgress(50);
    progress.Release();
    EXPECT_EQ(sent.size(), beforeRelease + 1);
    EXPECT_FALSE(progress.IsConnected());
}

TEST(TaskbarProgress, DisabledOrWithoutBusHoldsNothing)
{
    std::vector<QVariantMap> sent;
    int connects = 0;
    {
        TTaskbarProgress disabled(7, false, Recording(&sent, &connects));
        disabled.SetProgress(30);
        EXPECT_FALSE(disabled.IsConnected());
    }
    // A disabled object does not even call the connector.
    EXPECT_EQ(connects, 0);
    EXPECT_TRUE(sent.empty());

    // A connector that returns null stands for a missing bus. The calls below must then do nothing
    // rather than use the null entry.
    TTaskbarProgress noBus(7, true, [] { return std::unique_ptr<ILauncherEntry>(); });
    EXPECT_FALSE(noBus.IsConnected());
    noBus.SetProgress(30);
    noBus.Release();

    // A QDBusConnection made from a name nobody registered is not connected, and the factory
    // answers that with null.
    EXPECT_EQ(LauncherEntryOn(QDBusConnection(QStringLiteral("never connected")), QStringLiteral("x")), nullptr);
}

// The signal as a listener on a bus of the test's own sees it.
class TLauncherListener : public QObject {
    Q_OBJECT
public:
    QString AppUri;
    QVariantMap Properties;
    int Count = 0;
public Q_SLOTS:
    void Update(const QString& appUri, const QVariantMap& properties)
    {
        AppUri = appUri;
        Properties = properties;
        ++Count;
    }
};

TEST(TaskbarProgress, UpdateSignalOnAPrivateBus)
{
    TPrivateBus bus;
    SORVANE_NEED_BUS(bus);
    const QString address = bus.Address();
    {
        QDBusConnection sender = QDBusConnection::connectToBus(address, QStringLiteral("launcher sender"));
        QDBusConnection receiver = QDBusConnection::connectToBus(address, QStringLiteral("launcher receiver"));
        ASSERT_TRUE(sender.isConnected());
        TLauncherListener listener;
        // The empty service and path match any sender and any object, so the listener depends on
        // the interface and signal name alone.
        ASSERT_TRUE(receiver.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                     QStringLiteral("Update"), &listener, SLOT(Update(QString, QVariantMap))));
        // A call answered after the match rule: the bus has it before the signals go out.
        receiver.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                     QStringLiteral("/org/freedesktop/DBus"),
                                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        {
            TTaskbarProgress progress(1, true, [&] {
                return LauncherEntryOn(sender, QStringLiteral("application://sorvane.desktop"));
            });
            progress.SetProgress(25);
            // Two signals are expected: the hidden state sent on connecting, then the 25. Waiting
            // for the second makes sure the properties checked below are the later ones.
            EXPECT_TRUE(WaitWithEvents([&] { return listener.Count >= 2; }, kHangMs)) << listener.Count;
        }
        EXPECT_EQ(listener.AppUri, QStringLiteral("application://sorvane.desktop"));
        EXPECT_DOUBLE_EQ(listener.Properties.value(QStringLiteral("progress")).toDouble(), 0.25);
    }
    // Named connections stay registered in Qt until they are disconnected by name. This comes
    // after the block, once the objects using them are gone.
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher sender"));
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher receiver"));
}

#include "TaskbarprogressTest.moc"
