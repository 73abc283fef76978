#include "platform/FileDescriptor.h"

#include <unistd.h>

TFd& TFd::operator=(TFd&& other) noexcept
{
    if (this != &other) Reset(std::exchange(other.mFd, -1));
    return *this;
}

void TFd::Reset(int fd)
{
    // A close that fails still frees the descriptor: there is nothing to retry.
    if (mFd >= 0) ::close(mFd);
    mFd = fd;
}
