/*
 * Waits on several descriptors with one poll and supplies two kinds of them: an event held in an
 * eventfd counter and a queue of folder changes from inotify. Both are non-blocking, so setting,
 * resetting and draining do not wait. The wait reads nothing from a descriptor: an event stays
 * signalled until ResetEvent, and a notification until ReadChanges has emptied its queue.
 */
#include "platform/WaitHandle.h"

#include "platform/Clock.h"
#include "platform/FileName.h"
#include "platform/SysError.h"


#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Milliseconds left until the deadline, as poll takes them (-1: no limit).
int PollTimeout(uint32_t timeoutMs, uint64_t deadline)
{
    if (timeoutMs == INFINITE) return -1;
    const uint64_t now = MonotonicMs();
    if (now >= deadline) return 0;
    // Worked out anew for each poll, so a signal does not restart the wait: interrupted after 200
    // of 500 ms, the next poll gets 300.
    const uint64_t left = deadline - now;
    return left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
}

} // namespace

uint32_t WaitForMultipleObjects(uint32_t count, const THandle* handles, uint32_t timeoutMs)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return WAIT_FAILED;
    pollfd fds[MAXIMUM_WAIT_OBJECTS];
    for (uint32_t i = 0; i < count; ++i) {
        if (handles[i] < 0) return WAIT_FAILED; // poll would skip it silently
        fds[i] = pollfd{handles[i], POLLIN, 0};
    }
    const uint64_t deadline = timeoutMs == INFINITE ? 0 : MonotonicMs() + timeoutMs;
    for (;;) {
        const int ready = poll(fds, count, PollTimeout(timeoutMs, deadline));
        if (ready == 0) return WAIT_TIMEOUT;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WAIT_FAILED;
        }
        break;
    }
    // Checked over the whole array first, so one closed descriptor fails the call even when
    // another is ready.
    for (uint32_t i = 0; i < count; ++i)
        if (fds[i].revents & POLLNVAL) return WAIT_FAILED;
    // The lowest ready index wins; with 1 and 2 ready the answer is WAIT_OBJECT_0 + 1, and 2 is
    // left for a later call.
    for (uint32_t i = 0; i < count; ++i) {
        // Tested before the hang-up: a pipe whose writer has gone can still hold data, and then
        // reports both.
        if (fds[i].revents & POLLIN) return WAIT_OBJECT_0 + i;
        if (fds[i].revents & (POLLHUP | POLLERR)) return WAIT_ABANDONED_0 + i;
    }
    return WAIT_FAILED;
}

// ---- events ----

TWaitableEvent::TWaitableEvent(bool initialState) : mFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (initialState) SetEvent();
}

TWaitableEvent::~TWaitableEvent()
{
    if (mFd >= 0) close(mFd);
}

// Sets do not queue up: three of them make the counter 3, and a single ResetEvent clears it.
void TWaitableEvent::SetEvent()
{
    if (mFd < 0) return;
    const uint64_t one = 1;
    // Only a counter at its very top refuses the write, and then the event is set already.
    while (write(mFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TWaitableEvent::ResetEvent()
{
    if (mFd < 0) return;
    uint64_t value = 0;
    // One read empties the counter; an empty one answers EAGAIN.
    while (read(mFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// ---- folder change notifications ----

TDirChangeNotification::TDirChangeNotification(const QString& folder, uint32_t mask)
{
    mFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (mFd < 0) {
        mError = syserr::GetLastError();
        return;
    }
    mWatch = AddWatch(folder, mask);
}

int TDirChangeNotification::AddWatch(const QString& folder, uint32_t mask)
{
    if (mFd < 0) return -1;
    // IN_ONLYDIR makes the call fail on anything but a folder.
    const int watch = inotify_add_watch(mFd, FileNameToBytes(folder).constData(), mask | IN_ONLYDIR);
    if (watch < 0) mError = syserr::GetLastError();
    return watch;
}

// The kernel queues an IN_IGNORED record for a removed watch, which a later ReadChanges returns.
void TDirChangeNotification::RemoveWatch(int watch)
{
    if (mFd >= 0 && watch >= 0) inotify_rm_watch(mFd, watch);
}

TDirChangeNotification::~TDirChangeNotification()
{
    if (mFd >= 0) close(mFd); // the watch goes with its descriptor
}

std::vector<TDirChange> TDirChangeNotification::ReadChanges()
{
    std::vector<TDirChange> changes;
    if (mFd < 0) return changes;
    // Holds at least one record with the longest name; inotify refuses a read into a buffer too
    // small for the next record.
    alignas(inotify_event) char buffer[4096 + sizeof(inotify_event) + NAME_MAX + 1];
    for (;;) {
        const ssize_t got = read(mFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // EAGAIN: nothing more queued
        size_t at = 0;
        const size_t end = static_cast<size_t>(got);
        while (at + sizeof(inotify_event) <= end) {
            inotify_event header;
            std::memcpy(&header, buffer + at, sizeof header);
            const size_t next = at + sizeof(inotify_event) + header.len;
            if (next > end) break; // the kernel never splits a record; stop rather than overrun
            TDirChange change;
            change.Mask = header.mask;
            change.Watch = header.wd;
            // A change of the watched folder itself carries no name, so Name stays as constructed.
            if (header.len > 0) {
                const char* name = buffer + at + sizeof(inotify_event);
                // The kernel pads names with zero bytes: "a.txt" may come with a len of 16, and
                // strnlen cuts it to 5.
                change.Name = FileNameFromBytes(name, static_cast<qsizetype>(strnlen(name, header.len)));
            }
            changes.push_back(std::move(change));
            at = next;
        }
    }
    return changes;
}
