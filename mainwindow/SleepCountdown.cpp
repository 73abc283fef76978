/*
 * Runs a one-second timer from construction until the count reaches zero or the user cancels. Each
 * tick lowers the shared counter and redraws the message from it; the last tick stops the timer,
 * asks for sleep and schedules the window's deletion. Cancelling stops the same timer and closes
 * the window, which deletes it too.
 */
#include "mainwindow/SleepCountdown.h"

#include "foundation/forms/LibGenWindow.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/forms/PlainText.h"
#include "startup/forms/Shutdown.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

constexpr QLatin1String kSourceUnit("SleepMode");

TfSleepMode::TfSleepMode(QWidget* owner, const QString& messageTemplate, const QString& oneSecondTemplate)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint), mTemplate(messageTemplate),
      mOneSecondTemplate(oneSecondTemplate)
{
    setObjectName(QStringLiteral("fSleepMode"));
    // Closing deletes the object, so it must be created with new, and a plain pointer to it is
    // invalid after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    pTop = new QWidget(this);
    pTop->setObjectName(QStringLiteral("pTop"));
    pTop->setAutoFillBackground(true);
    auto* top = new QHBoxLayout(pTop);
    iIcon = NewPlainLabel(pTop);
    iIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    lMessage = NewPlainLabel(pTop);
    lMessage->setObjectName(QStringLiteral("lMessage"));
    lMessage->setWordWrap(true);
    lMessage->setAlignment(Qt::AlignCenter);
    lMessage->setMinimumWidth(260);
    top->addWidget(iIcon);
    top->addWidget(lMessage, 1);
    layout->addWidget(pTop);
    bCancel = new QPushButton(this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    layout->addWidget(bCancel, 0, Qt::AlignCenter);
    QObject::connect(bCancel, &QPushButton::clicked, this, [this] { bCancelClick(); });
    tTimer = new QTimer(this);
    tTimer->setInterval(1000);
    QObject::connect(tTimer, &QTimer::timeout, this, [this] { tTimerTimer(); });
    // The first tick can only arrive once control is back in the event loop, so the counter and
    // texts set below are ready by then.
    tTimer->start();

    LogWrite(kSourceUnit, __LINE__, "TfSleepMode", QStringLiteral("SleepMode"), llInfo,
             QStringLiteral("ZQM will hibernate in ") + QString::asprintf("%i", 60) + QStringLiteral(" seconds"), -1);
    mSecondsLeft = 60;
    SetDialogColours(this, pTop);
    UpdateSleepMessage();
    setWindowTitle(TLang::GetText(15004));
    bCancel->setText(TLang::GetText(124));
}

void TfSleepMode::UpdateSleepMessage()
{
    // Works on a copy because replace changes the string in place; the templates must keep their
    // "%0%" for the next tick. With 1 second left and no one-second template, the general one is
    // used.
    QString text = mSecondsLeft == 1 && !mOneSecondTemplate.isEmpty() ? mOneSecondTemplate : mTemplate;
    lMessage->setText(text.replace(QStringLiteral("%0%"), QString::number(mSecondsLeft)));
}

void TfSleepMode::tTimerTimer()
{
    if (mSecondsLeft <= 0) return; // suspending already
    // Counting down before the test means the message shows 60 down to 1 and never 0: the 60th
    // tick goes to the sleep branch instead.
    --mSecondsLeft;
    if (mSecondsLeft == 0) {
        // Stopped before the power call so that no further tick is due while or after it runs.
        tTimer->stop();
        LogWrite(kSourceUnit, __LINE__, "tTimerTimer", QStringLiteral("SleepMode"), llInfo,
                 QStringLiteral("ZQM is hibernating"), -1);
        PowerAction(paSleep);
        LogWrite(kSourceUnit, __LINE__, "tTimerTimer", QStringLiteral("SleepMode"), llInfo,
                 QStringLiteral("ZQM wakes from hibernation"), -1);
        // Deletion waits for the event loop, since this object's own timer handler is still
        // running.
        deleteLater();
        return;
    }
    UpdateSleepMessage();
}

void TfSleepMode::bCancelClick()
{
    tTimer->stop();
    close();
}
