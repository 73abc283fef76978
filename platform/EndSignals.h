#pragma once
// SIGTERM, SIGINT and SIGHUP (the session ends, the user presses Ctrl+C, the terminal goes)
// turned into a call on the main thread's event loop. The handler itself only writes the
// signal's number into a self-pipe; a socket notifier of the event loop reads it and calls the
// callback, where anything may be done. One object at a time; main thread only. The previous
// dispositions come back when it is destroyed.
//
// A signal the process was started with ignored (nohup, a job started with & by a script)
// stays ignored: whoever started it chose so.
#include <functional>
#include <memory>

class QSocketNotifier;

// Takes the signals from now on, before any object reads them: what comes meanwhile waits in
// the pipe for the first TEndSignals. For main's first lines, before any thread starts: the
// signals taken are unblocked on the calling thread, as a parent may have left them blocked
// (one sent meanwhile arrives now), and threads made later inherit that. False when the pipe
// or a handler could not be set up. Calling it again installs nothing new.
bool CatchEndSignals();

class TEndSignals {
public:
    explicit TEndSignals(std::function<void(int signal)> onSignal);
    ~TEndSignals();
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    // False when the pipe or a handler could not be set up (the signals then keep their
    // previous dispositions).
    bool Installed() const { return mInstalled; }
    // Calls back now for each signal that came so far, for a caller whose event loop does not
    // run yet.
    void Poll();

private:
    void ReadPipe();

    std::function<void(int)> mOnSignal;
    std::unique_ptr<QSocketNotifier> mNotifier;
    bool mInstalled = false;
};
