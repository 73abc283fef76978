#include "startup/Application.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Application, AnExceptionInAnEventHandlerEndsTheLoopAndReachesTheEntry)
{
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    QTimer::singleShot(0, [] { throw std::runtime_error("handler broke"); });
    QTimer guard; // ends the loop should the exception be lost; gone with the test
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(0); });
    guard.start(5000);
    EXPECT_EQ(QCoreApplication::exec(), 1);
    try {
        app->RethrowPending();
        FAIL() << "nothing re-thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "handler broke");
    }
    app->RethrowPending(); // only once
}
