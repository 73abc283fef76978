#pragma once
// An owned file descriptor: closed when its owner lets go of it, handed on by moving.
// One owner at a time; the object itself is not shared between threads.
#include <utility>

class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : mFd(fd) {}
    ~TFd() { Reset(); }
    TFd(TFd&& other) noexcept : mFd(std::exchange(other.mFd, -1)) {}
    TFd& operator=(TFd&& other) noexcept;
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;

    int Get() const { return mFd; }
    bool Valid() const { return mFd >= 0; }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void Reset(int fd = -1);
    // Hands the descriptor over to the caller, who closes it.
    int Release() { return std::exchange(mFd, -1); }

private:
    int mFd = -1;
};
