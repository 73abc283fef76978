/*
 * Runs PowerAction over known and unknown codes, once with a manager that accepts and once with
 * one that refuses. The fake installs itself for its own lifetime and records the method names it
 * is asked for. The test then compares those names, and the refusals in the live log, with its
 * table.
 */
#include "startup/forms/Shutdown.h"

#include "foundation/LiveLog.h"

#include <gtest/gtest.h>

namespace {

// Never lets a test reach the real login manager.
class TFakePower final : public IPowerManager {
public:
    // Members initialise in declaration order, so Methods and Refuse are ready before the fake is
    // installed.
    TFakePower() : mPrevious(SetPowerManager(this)) {}
    ~TFakePower() override { SetPowerManager(mPrevious); }
    bool Call(const QString& method, QString* error) override
    {
        Methods << method;
        if (Refuse) *error = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied: not allowed");
        return !Refuse;
    }
    QStringList Methods;
    bool Refuse = false;

private:
    IPowerManager* mPrevious;
};

} // namespace

TEST(PowerAction, EachActionAsksItsMethodAndARefusalIsLogged)
{
    const struct {
        int32_t Action;
        const char* Method; // null: nothing asked
    } cases[] = {{0, nullptr}, {1, "PowerOff"}, {2, "Hibernate"}, {3, "Suspend"}, {4, nullptr}, {-1, nullptr}};
    for (const bool refuse : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Action);
            TLiveLog log;
            TFakePower power;
            power.Refuse = refuse;
            PowerAction(c.Action);
            EXPECT_EQ(power.Methods, c.Method ? QStringList{QLatin1String(c.Method)} : QStringList{});
            const QStringList refused = log.With(QStringLiteral("Power action refused"));
            // With refusal on, action 2 must log one line, while action 4 asks nothing and logs
            // none.
            ASSERT_EQ(refused.size(), refuse && c.Method ? 1 : 0);
            if (!refused.isEmpty()) {
                EXPECT_TRUE(refused[0].contains(QLatin1String(c.Method) + QStringLiteral(": org.freedesktop")));
            }
        }
    }
}
