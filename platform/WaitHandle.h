#pragma once
// Handles that a thread can wait on together. A handle is a file descriptor that polls readable
// while it is signalled: an eventfd for an event, an inotify descriptor for the changes of a
// folder, or any other descriptor of the caller's (a pipe, a socket).
// What a wait reports, in Linux terms:
// - signalled: the descriptor is readable;
// - abandoned: it reports a hang-up or an error without data (the other end of a pipe or
//   socket has gone);
// - timed out: nothing happened within the time limit;
// - failed: poll failed, or a handle is not an open descriptor (closed, or never opened).
#include "platform/Event.h"

#include <QString>

#include <cstdint>
#include <vector>

using THandle = int; // a file descriptor
constexpr THandle NO_HANDLE = -1;

constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_ABANDONED_0 = 0x80;
constexpr uint32_t WAIT_TIMEOUT = 0x102;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// Waits until one of the first `count` handles is signalled or abandoned, or timeoutMs has
// passed (INFINITE: no limit). Gives WAIT_OBJECT_0 + i or WAIT_ABANDONED_0 + i for the lowest
// such position i, WAIT_TIMEOUT, or WAIT_FAILED (also for a count of 0 or above
// MAXIMUM_WAIT_OBJECTS). Signalled handles stay signalled: the wait consumes nothing.
uint32_t WaitForMultipleObjects(uint32_t count, const THandle* handles, uint32_t timeoutMs);

// A manual-reset event over an eventfd: it stays signalled from SetEvent to ResetEvent.
// Set and reset may come from any thread. Handle() is NO_HANDLE when the system gave no
// descriptor; a wait on it then fails.
class TWaitableEvent {
public:
    explicit TWaitableEvent(bool initialState);
    ~TWaitableEvent();
    TWaitableEvent(const TWaitableEvent&) = delete;
    TWaitableEvent& operator=(const TWaitableEvent&) = delete;

    THandle Handle() const { return mFd; }
    void SetEvent();
    void ResetEvent();

private:
    const THandle mFd;
};

// One change read from a folder's notification: the inotify mask bits, the entry's name, and the
// watch it came from (FolderWatch() or one of AddWatch).
struct TDirChange {
    uint32_t Mask = 0;
    QString Name;
    int Watch = -1;
};

// The changes of one folder (not of its sub-folders) over inotify, and of any further folders
// added to the same descriptor. The handle is signalled while changes are queued; ReadChanges
// takes them and so re-arms it.
class TDirChangeNotification {
public:
    // mask: the inotify events to watch (IN_CREATE, IN_DELETE, ...). Valid() is false when the
    // folder cannot be watched; Error() then holds the system's code.
    TDirChangeNotification(const QString& folder, uint32_t mask);
    ~TDirChangeNotification();
    TDirChangeNotification(const TDirChangeNotification&) = delete;
    TDirChangeNotification& operator=(const TDirChangeNotification&) = delete;

    bool Valid() const { return mWatch >= 0; }
    // False when the system gave no notification descriptor at all (its limit of them reached).
    bool Opened() const { return mFd >= 0; }
    int32_t Error() const { return mError; }
    THandle Handle() const { return mFd; }
    int FolderWatch() const { return mWatch; }
    // One more folder on the same handle: its watch, or -1 with Error() set.
    int AddWatch(const QString& folder, uint32_t mask);
    // A watch already gone with its folder is no error.
    void RemoveWatch(int watch);
    // Every change queued so far, in order; empty when there is none.
    std::vector<TDirChange> ReadChanges();

private:
    THandle mFd = NO_HANDLE;
    int mWatch = -1;
    int32_t mError = 0;
};
