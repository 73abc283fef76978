#pragma once
// A share's server that stops answering, and how long the event loop meanwhile goes without
// answering.
#include "sources/PrepareGroupPool.h"
#include "support/FsFixtures.h"
#include "support/MountNamespace.h"
#include "support/Patience.h"
#include "support/SourceDir.h"
#include "support/WaitWithEvents.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <sys/types.h>

// The FUSE daemon stopped (SIGSTOP) from construction until Continue or the end. Should the
// code under test wait on it after all, the server answers again after the far deadline: the
// test then fails on the wait it measured instead of hanging.
class TSilentServer {
public:
    explicit TSilentServer(pid_t daemon) : mDaemon(daemon)
    {
        mStopped = kill(mDaemon, SIGSTOP) == 0;
        mWatchdog = std::thread([this] {
            std::unique_lock held(mLock);
            mOutwaited = !mOver.wait_for(held, kHangTime, [this] { return mDone; });
            kill(mDaemon, SIGCONT);
        });
    }
    ~TSilentServer() { Continue(); }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    bool Stopped() const { return mStopped; }
    // Whether the far deadline let it answer: whoever waited on it waited that long.
    bool Outwaited()
    {
        const std::lock_guard held(mLock);
        return mOutwaited;
    }
    // The server answers again.
    void Continue()
    {
        if (!mWatchdog.joinable()) return;
        {
            const std::lock_guard held(mLock);
            mDone = true;
        }
        mOver.notify_all();
        mWatchdog.join();
    }

private:
    pid_t mDaemon;
    bool mStopped = false;
    std::mutex mLock;
    std::condition_variable mOver;
    bool mDone = false;
    bool mOutwaited = false;
    std::thread mWatchdog;
};

// Whether the thread of this process (its system id) waits in a call that a share's server
// answers: a listing, a statx, an open.
inline bool WaitsOnAShare(uint32_t threadId)
{
    QFile call(QStringLiteral("/proc/self/task/%1/syscall").arg(threadId));
    if (threadId == 0 || !call.open(QIODevice::ReadOnly)) return false;
    bool ok = false;
    const long number = call.readAll().split(' ').value(0).toLong(&ok); // "running" when in none
    return ok && (number == SYS_getdents64 || number == SYS_statx || number == SYS_openat ||
                  number == SYS_newfstatat || number == SYS_open || number == SYS_lstat || number == SYS_stat);
}

// Below root: "served", a share's folder to mount at "share", that holds thousands of files in
// "a" and one in "b", listed after it: a walk paused early in "a" has yet to list "b".
inline void MakeShareOfThousands(const QString& root)
{
    QStringList entries{QStringLiteral("served/b/later.txt:3"), QStringLiteral("share/")};
    for (int i = 0; i < 3000; ++i) entries << QStringLiteral("served/a/%1.txt:1").arg(i);
    fixtures::MakeTree(root, entries);
}

// Pauses the walk of the identification window's search where it lists: its thread once paused,
// or null (and a failure).
template <class TWindow>
TDevicePathsTh* PauseTheWalk(TWindow& window)
{
    window.bPauseClick();
    TDevicePathsTh* walk = nullptr;
    for (const auto& thread : window.Identification().Threads())
        if (!thread->Paths.isEmpty()) walk = thread.get();
    if (!walk) ADD_FAILURE() << "no walk";
    else if (!WaitWithEvents([&] { return walk->PauseState.load() == 2; }, kHangMs)) ADD_FAILURE() << "no pause";
    else return walk;
    return nullptr;
}

// Lets the paused walk go on, its share's server stopped: true once it waits on the share.
template <class TWindow>
bool LetTheWalkWaitOnTheShare(TWindow& window, const TDevicePathsTh& walk)
{
    window.bPauseClick();
    return WaitWithEvents([&] { return WaitsOnAShare(walk.ThreadID()); }, kHangMs);
}

// How long the event loop goes without answering a 5 ms timer, from construction until Stop. A
// call made outside the loop counts when Held is called after it.
class TLoopAnswers {
public:
    TLoopAnswers()
    {
        mTicker.setInterval(5);
        QObject::connect(&mTicker, &QTimer::timeout, [this] { Held(); });
        mClock.start();
        mTicker.start();
    }
    void Held()
    {
        mLongest = std::max(mLongest, mClock.elapsed() - mLast);
        mLast = mClock.elapsed();
    }
    void Stop() { mTicker.stop(); }
    qint64 Longest() const { return mLongest; }
    qint64 Elapsed() const { return mClock.elapsed(); }

private:
    QElapsedTimer mClock;
    QTimer mTicker;
    qint64 mLast = 0;
    qint64 mLongest = 0;
};

// Runs the disabled test `filter` names in a program started in a mount namespace of its own,
// where it may mount a share and stop its server; passes on its lines that begin with `told`.
inline void RunSilentShareTest(const QByteArray& filter, const QByteArray& told = "The window's longest wait")
{
    QByteArray run;
    RunAloneInOwnMounts(
        filter,
        [] {
            // The sources hold the tests' font configuration.
            LetGoOfOtherMounts({TestSourceDir()});
            return QByteArray();
        },
        run);
    for (qsizetype at = run.indexOf(told); at >= 0; at = run.indexOf(told, at + 1))
        std::printf("%s\n", run.mid(at, run.indexOf('\n', at) - at).constData());
}
