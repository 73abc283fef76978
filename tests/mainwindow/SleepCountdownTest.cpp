/*
 * Drives the sleep countdown window by calling its tick handler directly, so sixty seconds pass
 * without waiting. A fake power manager takes the place of the current one, notes the methods
 * asked for and can refuse them. Both tests hold the form through a QPointer, because the window
 * deletes itself and the pointer turning null is the proof.
 */
#include "mainwindow/SleepCountdown.h"
#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "startup/forms/Shutdown.h"
#include "support/OwnLanguage.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct TFakePower final : IPowerManager {
    // Installs itself on construction and keeps what it replaced, which the destructor puts back.
    // Two fakes alive at once would have to end in reverse order.
    TFakePower() : Previous(SetPowerManager(this)) {}
    ~TFakePower() override { SetPowerManager(Previous); }
    bool Call(const QString& method, QString* error) override
    {
        Calls << method;
        // The error text is written without a null check, so a caller that can be refused must
        // pass a valid pointer.
        if (Refuse) *error = QStringLiteral("refused");
        return !Refuse;
    }
    QStringList Calls;
    bool Refuse = false;
    IPowerManager* Previous;
};

void FlushDeletes()
{
    // processEvents() alone does not promise to run deferred deletes, so they are sent explicitly
    // first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

const QString kTemplate = QStringLiteral("The system will go into sleep mode in %0% seconds.");

} // namespace

TEST(SleepCountdown, CountsSixtySecondsDownThenSuspendsOnce)
{
    for (bool refuse : {false, true}) {
        TOwnLanguage language;
        TFakePower power;
        power.Refuse = refuse;
        QPointer<TfSleepMode> form = new TfSleepMode(nullptr, TLang::GetText(textid::kSleepCountdown),
                                                     TLang::GetText(textid::kSleepCountdownOne));
        form->show();
        EXPECT_TRUE(form->tTimer->isActive());
        EXPECT_EQ(form->tTimer->interval(), 1000);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Warning"));
        EXPECT_EQ(form->bCancel->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(form->lMessage->text(), QStringLiteral("The system will go into sleep mode in 60 seconds."));
        // The window opens at 60, so 59 ticks bring it to 1, where the singular text takes over.
        // The 60th tick, after the loop, is the one that suspends.
        for (int left = 59; left >= 1; --left) {
            form->tTimerTimer();
            EXPECT_EQ(form->lMessage->text(), left == 1 ? QStringLiteral("The system will go into sleep mode in 1 second.")
                                                        : QStringLiteral("The system will go into sleep mode in %1 seconds.").arg(left));
        }
        EXPECT_TRUE(power.Calls.isEmpty());
        form->tTimerTimer();
        EXPECT_EQ(power.Calls, QStringList{QStringLiteral("Suspend")});
        form->tTimerTimer(); // a late tick suspends nothing more
        EXPECT_EQ(power.Calls.size(), 1);
        // After the suspend returns (or is refused) the window goes by itself.
        FlushDeletes();
        EXPECT_TRUE(form.isNull()) << refuse;
    }
}

TEST(SleepCountdown, CancelSuspendsNothing)
{
    TOwnLanguage language;
    TFakePower power;
    QPointer<TfSleepMode> form = new TfSleepMode(nullptr, kTemplate);
    form->show();
    // Thirty ticks leave the countdown halfway, so the cancel falls while it is still running.
    for (int i = 0; i < 30; ++i) form->tTimerTimer();
    form->bCancel->click();
    FlushDeletes();
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(power.Calls.isEmpty());
}
