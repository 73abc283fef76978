#pragma once
// Where a long read lets its thread pause: between the spans of a file it reads, and while it
// waits for a row that another thread holds. The thread that owns the work names its pause
// point for as long as a scope lives; a thread that names none reads straight through. The
// point is the thread's own (thread-local), so a read needs no more than its stop byte handed in.
#include <functional>

// Runs the calling thread's pause point, if it named one. It may block until the pause ends;
// a stop is still told by the read's stop byte.
void ReadPausePoint();

// Names the calling thread's pause point until the scope ends (the one before comes back).
class TReadPauseScope {
public:
    explicit TReadPauseScope(std::function<void()> point);
    ~TReadPauseScope();
    TReadPauseScope(const TReadPauseScope&) = delete;
    TReadPauseScope& operator=(const TReadPauseScope&) = delete;

private:
    std::function<void()> mPoint;
    const std::function<void()>* mOuter;
};
