#pragma once
// A share's server that stops answering, and how long the event loop meanwhile goes without
// answering.
#include "support/MountNamespace.h"
#include "support/Patience.h"
#include "support/SourceDir.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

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
            mOver.wait_for(held, kHangTime, [this] { return mDone; });
            kill(mDaemon, SIGCONT);
        });
    }
    ~TSilentServer() { Continue(); }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    bool Stopped() const { return mStopped; }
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
    std::thread mWatchdog;
};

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
