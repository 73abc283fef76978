#include "mainwindow/EndOfSession.h"

#include "foundation/Logs.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

// The request is acted on in the program's main file's steps, whose name its entry keeps.
constexpr QLatin1String kSourceUnit("Sorvane");

namespace {

TEndOfSession* gRun = nullptr;
// The run's request is in the log: it is written once, where it is first acted on.
bool gLogged = false;

// Closes each modal box as it shows, once its loop runs: a box closed before its loop would
// leave the loop waiting.
class TBoxCloser final : public QObject {
public:
    TBoxCloser() { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->isModal()) QTimer::singleShot(0, widget, [widget] { widget->close(); });
        }
        return false;
    }
};

} // namespace

void CloseOpenBoxes()
{
    while (QWidget* box = QApplication::activeModalWidget())
        if (!box->close() || QApplication::activeModalWidget() == box) break;
}

TEndOfSession::TEndOfSession()
    : mSignals([this](int signal) {
          mSignal = signal;
          if (mOnRequest) mOnRequest(signal);
          else CloseBoxes();
      })
{
    if (gRun) return;
    gRun = this;
    gLogged = false;
}

TEndOfSession::~TEndOfSession()
{
    if (gRun == this) gRun = nullptr;
}

void TEndOfSession::CloseBoxes()
{
    LogEndOfSession(mSignal);
    if (!mBoxCloser && qobject_cast<QApplication*>(QCoreApplication::instance()))
        mBoxCloser = std::make_unique<TBoxCloser>();
    CloseOpenBoxes();
}

int TEndOfSession::Requested()
{
    mSignals.Poll();
    return mSignal;
}

void TEndOfSession::SetOnRequest(std::function<void(int)> onRequest)
{
    mOnRequest = std::move(onRequest);
    if (mOnRequest) mBoxCloser.reset();
    else if (mSignal != 0) CloseBoxes();
}

TEndOfSession* RunEndOfSession() { return gRun; }

int EndOfSessionRequested() { return gRun ? gRun->Requested() : 0; }

void LogEndOfSession(int signal)
{
    auto logs = GetLogs();
    if (!logs || (gRun && gLogged)) return;
    logs->Log(kSourceUnit, __LINE__, QStringLiteral("EndFromOutside"), QStringLiteral("End of session requested"), llInfo,
              QStringLiteral("Signal=") + QString::number(signal), -1);
    if (gRun) gLogged = true;
}
