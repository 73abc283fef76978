/*
 * Puts one gate, notify, in front of event delivery on the application object. Window closes and
 * deferred deletes that arrive during a modal wait are taken out there and handed to TModalWait
 * for replay; other events go on to Qt. What a handler throws is caught at the same place and
 * passed to Report, and if reporting fails too, the first such exception is stored for
 * RethrowPending.
 */
#include "startup/Application.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/forms/MsgDlgForm.h"
#include "startup/forms/ModalWait.h"

#include <QPointer>
#include <QWidget>

namespace {

const QString kSource = QStringLiteral("Application");
const QString kFunction = QStringLiteral("HandleException");

// A close or deferred delete of a window while a wait is under way: held back, true when so.
bool HoldWindowEvent(QObject* receiver, QEvent* event)
{
    if (event->type() != QEvent::Close && event->type() != QEvent::DeferredDelete) return false;
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget || !widget->isWindow() || !TModalWait::Active()) return false;
    // The window may be destroyed before the wait ends, so the replay goes through a QPointer and
    // does nothing when it is null.
    QPointer<QWidget> window(widget);
    if (event->type() == QEvent::Close) {
        // Ignoring the event tells the caller of close() that the window stayed open.
        event->ignore();
        TModalWait::Hold([window] {
            if (window) window->close();
        });
    } else {
        TModalWait::Hold([window] {
            if (window) window->deleteLater();
        });
    }
    return true;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // The engine shows its boxes through the provider; the real one is ours to give.
    SetDefaultMsgDlgProvider(&MsgDlgFormProvider());
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        if (HoldWindowEvent(receiver, event)) return true;
        return QApplication::notify(receiver, event);
    } catch (...) {
        Report(std::current_exception());
        return false;
    }
}

void TApplication::Report(std::exception_ptr error)
{
    // One that escapes the report itself (its own box included) ends the loop instead.
    if (mReporting) {
        // Reached when the box's own event handling throws while mReporting is set. The first
        // failure is kept, and exit here is QCoreApplication's: it ends the event loop, not the
        // process.
        if (!mPending) mPending = error;
        exit(1);
        return;
    }
    mReporting = true;
    try {
        QString message;
        try {
            std::rethrow_exception(error);
        } catch (const ExceptionEx& e) {
            message = e.Message;
            if (auto logs = GetLogs()) logs->LogException(e, false);
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
            if (auto logs = GetLogs()) logs->LogEx(kSource, __LINE__, kFunction, e, llError, QString(), -1, false);
        } catch (...) {
            message = QStringLiteral("Generic exception ...!");
            if (auto logs = GetLogs()) logs->Log(kSource, __LINE__, kFunction, message, llError, QString(), -1, false);
        }
        ShowMsgDlg(message, MsgDlgKind::Error);
    } catch (...) {
        if (!mPending) mPending = std::current_exception();
        exit(1);
    }
    mReporting = false;
}

void TApplication::RethrowPending()
{
    if (mPending) {
        std::exception_ptr p = mPending;
        // Cleared before the throw, so a second call does not raise the same exception again.
        mPending = nullptr;
        std::rethrow_exception(p);
    }
}
