#include "mainwindow/EndOfSession.h"

#include "foundation/Logs.h"

// The request is acted on in the program's main file's steps, whose name its entry keeps.
constexpr QLatin1String kSourceUnit("Sorvane");

namespace {

TEndOfSession* gRun = nullptr;

} // namespace

TEndOfSession::TEndOfSession()
    : mSignals([this](int signal) {
          mSignal = signal;
          if (mOnRequest) mOnRequest(signal);
      })
{
    if (!gRun) gRun = this;
}

TEndOfSession::~TEndOfSession()
{
    if (gRun == this) gRun = nullptr;
}

int TEndOfSession::Requested()
{
    mSignals.Poll();
    return mSignal;
}

void TEndOfSession::SetOnRequest(std::function<void(int)> onRequest) { mOnRequest = std::move(onRequest); }

TEndOfSession* RunEndOfSession() { return gRun; }

int EndOfSessionRequested() { return gRun ? gRun->Requested() : 0; }

void LogEndOfSession(int signal)
{
    if (auto logs = GetLogs())
        logs->Log(kSourceUnit, __LINE__, QStringLiteral("EndFromOutside"), QStringLiteral("End of session requested"),
                  llInfo, QStringLiteral("Signal=") + QString::number(signal), -1);
}
