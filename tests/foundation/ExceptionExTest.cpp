/*
 * Builds ExceptionEx objects from a plain message and from a standard exception, raises one
 * through SV_RAISE, and checks that each value comes out in the expected field.
 */
#include "foundation/ExceptionEx.h"

#include <gtest/gtest.h>

#include <stdexcept>

// SV_RAISE is not passed a unit name, yet the last test expects this text in File, so the two must
// change together.
constexpr QLatin1String kSourceUnit("ExceptionExTest");

TEST(ExceptionEx, ArgumentsLandInTheirFields)
{
    const ExceptionEx e(QStringLiteral("Logs"), 42, QStringLiteral("Fn"), QStringLiteral("Msg"), 4,
                        QStringLiteral("/x"), 5);
    EXPECT_EQ(e.File, QStringLiteral("Logs"));
    EXPECT_EQ(e.Line, 42);
    EXPECT_EQ(e.Function, QStringLiteral("Fn"));
    EXPECT_EQ(e.Message, QStringLiteral("Msg"));
    EXPECT_EQ(e.Level, 4);
    EXPECT_EQ(e.Detail, QStringLiteral("/x"));
    EXPECT_EQ(e.Error, 5);
}

TEST(ExceptionEx, WrapsAStandardExceptionsMessage)
{
    const std::runtime_error cause("disk on fire");
    const ExceptionEx e(QStringLiteral("U"), 1, QStringLiteral("F"), cause, 2, QString(), -1);
    EXPECT_EQ(e.Message, QStringLiteral("disk on fire"));
    EXPECT_EQ(e.Error, -1);
}

TEST(ExceptionEx, RaiseNamesItsUnitAndFunction)
{
    try {
        SV_RAISE(QStringLiteral("boom"), 64, QStringLiteral("file.mp3"), -1);
        // FAIL records a failure and returns, so an SV_RAISE that fell through without throwing
        // would not pass unnoticed.
        FAIL();
    } catch (const ExceptionEx& e) {
        EXPECT_EQ(e.File, QStringLiteral("ExceptionExTest"));
        EXPECT_GT(e.Line, 0);
        EXPECT_FALSE(e.Function.isEmpty());
        EXPECT_EQ(e.Level, 64);
        EXPECT_EQ(e.Detail, QStringLiteral("file.mp3"));
    }
}
