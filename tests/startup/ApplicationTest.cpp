#include "startup/Application.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "startup/forms/ModalWait.h"
#include "support/ChildTest.h"
#include "support/EscapedExceptions.h"
#include "support/LogReader.h"
#include "support/MsgDlgFake.h"
#include "support/Patience.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// Runs the event loop until `done` or 5 s; the loop's exit code.
int RunLoopUntil(const std::function<bool()>& done)
{
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) QCoreApplication::exit(0);
    });
    poll.start(10);
    QTimer guard; // ends the loop should anything be lost; gone with the test
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(5000);
    return QCoreApplication::exec();
}

} // namespace

TEST(Application, AnExceptionInAnEventHandlerIsReportedAndTheProgramGoesOn)
{
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    TTestDir dir;
    SetLogs(std::make_shared<TLogs>(3, dir.Path()));
    TFakeMsgDlg box;
    box.ReportsExpected = true;
    int after = 0;
    QTimer::singleShot(0, [] { throw std::runtime_error("handler broke"); });
    QTimer::singleShot(0, [] {
        throw ExceptionEx(QStringLiteral("Unit"), 12, QStringLiteral("Fn"), QStringLiteral("own broke"), 4, QString(), -1);
    });
    QTimer::singleShot(0, [] { throw 42; });
    QTimer::singleShot(20, [&] { ++after; }); // the loop still runs
    EXPECT_EQ(RunLoopUntil([&] { return after > 0; }), 0);
    EXPECT_NO_THROW(app->RethrowPending()); // nothing reached the entry

    ASSERT_EQ(box.Calls.size(), 3u);
    EXPECT_EQ(box.Calls[0].Text, QStringLiteral("handler broke"));
    EXPECT_EQ(box.Calls[1].Text, QStringLiteral("own broke"));
    EXPECT_EQ(box.Calls[2].Text, QStringLiteral("Generic exception ...!"));
    for (const auto& call : box.Calls) EXPECT_EQ(call.Kind, MsgDlgKind::Error);
    FreeLogs();
    const TLogContent log = ReadLogFolder(dir.Path());
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    EXPECT_EQ(log.Records.filter(QStringLiteral("handler broke")).size(), 1);
    EXPECT_EQ(log.Records.filter(QStringLiteral("own broke")).size(), 1);
    EXPECT_EQ(log.Records.filter(QStringLiteral("Generic exception")).size(), 1);
}

namespace {

// The box breaks on the report of the handler's exception, which then ends the loop and reaches
// the entry; `planted`: an exception that escapes a handler before it, whose report the box does
// not break on but fails the test with, as the tests' own boxes do.
void BreakTheBox(const char* planted)
{
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    struct TBrokenBox final : IMsgDlgProvider {
        TBrokenBox() : Previous(SetMsgDlgProvider(this)) {}
        ~TBrokenBox() override { SetMsgDlgProvider(Previous); }
        int32_t Show(const QString& text, MsgDlgKind, int32_t, int32_t, int32_t*, QWidget*) override
        {
            if (text == QLatin1String("handler broke")) throw std::runtime_error("box broke");
            if (!FailedOnAnEscapedException(text)) ADD_FAILURE() << "A box the test did not plant: " << text.toStdString();
            return mrOk;
        }
        IMsgDlgProvider* Previous;
    } box;
    if (planted) QTimer::singleShot(0, [planted] { throw std::runtime_error(planted); });
    QTimer::singleShot(0, [] { throw std::runtime_error("handler broke"); });
    EXPECT_EQ(RunLoopUntil([] { return false; }), 1);
    try {
        app->RethrowPending();
        FAIL() << "nothing re-thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "box broke");
    }
    app->RethrowPending(); // only once
}

} // namespace

TEST(Application, AnExceptionWhileReportingEndsTheLoopAndReachesTheEntry) { BreakTheBox(nullptr); }

TEST(Application, DISABLED_AThrowBeforeTheBoxBreaks) { BreakTheBox("planted fault in a handler"); }

TEST(Application, AThrowUnderTheBoxThatBreaksFailsItsTestWithItsText)
{
    QByteArray output;
    EXPECT_EQ(RunChildTest(QStringLiteral("Application.DISABLED_AThrowBeforeTheBoxBreaks"), {}, &output), 1)
        << output.toStdString();
    EXPECT_TRUE(output.contains("An exception escaped an event handler; the program's error box says: planted fault "
                                "in a handler"))
        << output.toStdString();
}

// A test that waits for what a handler that throws was to bring fails with the exception's text
// as the wait ends at once, not at the hang limit: the waits with their own event step and the
// tests' usual one.
TEST(Application, AWaitEndsAsSoonAsAnExceptionEscapesAHandler)
{
    const std::function<bool()> waits[] = {
        [] {
            return WaitRunning([] { return false; }, kHangMs,
                               [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); });
        },
        [] { return WaitWithEvents([] { return false; }); },
    };
    for (const auto& wait : waits) {
        FailedOnAnEscapedExceptionLast = nullptr; // the escape of the wait before is told already
        bool came = true;
        QElapsedTimer waited;
        waited.start();
        EXPECT_NONFATAL_FAILURE(
            {
                QTimer::singleShot(0, [] { throw std::runtime_error("the awaited handler broke"); });
                came = wait();
            },
            "the program's error box says: the awaited handler broke");
        EXPECT_FALSE(came);
        EXPECT_LT(waited.elapsed(), kHangMs);
    }
}

TEST(Application, NoWindowClosesWhileTheMainThreadWaits)
{
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    QPointer<QWidget> watched(window);
    bool openAfterWait = false;
    {
        const TModalWait wait;
        QEventLoop loop;
        QTimer::singleShot(0, window, [window] { window->close(); });
        QTimer::singleShot(0, window, [window] { window->deleteLater(); });
        // A pause on the clock, to show that the window stays open while the wait lasts.
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        openAfterWait = watched && watched->isVisible();
    }
    EXPECT_TRUE(openAfterWait);
    EXPECT_EQ(RunLoopUntil([&] { return watched.isNull(); }), 0); // closed once the wait ended
}
