#include "platform/EndSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, so plain ints set before any handler is installed.
int gPipe[2] = {-1, -1};
struct sigaction gPrevious[kSignals.size()];

void OnEndSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds an end request; losing this one changes nothing.
    [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TEndSignals::TEndSignals(std::function<void(int)> onSignal) : mOnSignal(std::move(onSignal))
{
    if (gPipe[0] >= 0 || pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    mNotifier = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [this] { ReadPipe(); });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    mInstalled = true;
    for (size_t i = 0; i < kSignals.size(); ++i)
        if (sigaction(kSignals[i], &action, &gPrevious[i]) != 0) mInstalled = false;
}

TEndSignals::~TEndSignals()
{
    if (gPipe[0] < 0 || !mNotifier) return;
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
    mNotifier.reset();
    close(gPipe[0]);
    close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TEndSignals::Poll()
{
    if (mNotifier) ReadPipe();
}

void TEndSignals::ReadPipe()
{
    unsigned char bytes[16];
    ssize_t n;
    while ((n = read(gPipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            if (mOnSignal) mOnSignal(bytes[i]);
}
