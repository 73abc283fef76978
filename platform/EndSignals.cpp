#include "platform/EndSignals.h"

#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, so plain ints set before any handler is installed.
int gPipe[2] = {-1, -1};
struct sigaction gPrevious[kSignals.size()];
// Whether our handler replaced the disposition, so that only those are put back.
bool gCaught[kSignals.size()] = {};
bool gAllCaught = false;
bool gObjectExists = false;

void OnEndSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds an end request; losing this one changes nothing.
    [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
    errno = saved;
}

void ReleaseEndSignals()
{
    for (size_t i = 0; i < kSignals.size(); ++i)
        if (gCaught[i]) sigaction(kSignals[i], &gPrevious[i], nullptr);
    std::fill(std::begin(gCaught), std::end(gCaught), false);
    gAllCaught = false;
    if (gPipe[0] < 0) return;
    close(gPipe[0]);
    close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

// The pipe and the handlers, once; true when every signal not ignored has the handler.
bool InstallHandlers()
{
    if (gPipe[0] >= 0) return gAllCaught;
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    gAllCaught = true;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current {};
        if (sigaction(kSignals[i], nullptr, &current) != 0) {
            gAllCaught = false;
            continue;
        }
        if (current.sa_handler == SIG_IGN) continue;
        if (sigaction(kSignals[i], &action, &gPrevious[i]) != 0) {
            gAllCaught = false;
            continue;
        }
        gCaught[i] = true;
    }
    return gAllCaught;
}

} // namespace

bool CatchEndSignals()
{
    const bool caught = InstallHandlers();
    sigset_t taken;
    sigemptyset(&taken);
    for (size_t i = 0; i < kSignals.size(); ++i)
        if (gCaught[i]) sigaddset(&taken, kSignals[i]);
    // Only now: one that waited blocked finds the handler in place.
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
    return caught;
}

TEndSignals::TEndSignals(std::function<void(int)> onSignal) : mOnSignal(std::move(onSignal))
{
    if (gObjectExists) return;
    const bool caught = InstallHandlers();
    if (gPipe[0] < 0) return;
    gObjectExists = true;
    mNotifier = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [this] { ReadPipe(); });
    mInstalled = caught;
}

TEndSignals::~TEndSignals()
{
    if (!mNotifier) return;
    mNotifier.reset();
    ReleaseEndSignals();
    gObjectExists = false;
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
