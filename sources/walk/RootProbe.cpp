#include "sources/walk/RootProbe.h"

#include "platform/FileName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace walk {

namespace {

constexpr auto kStopPollTime = std::chrono::milliseconds(20);
// Answers slower than this show the path waited for.
constexpr auto kShowAfter = std::chrono::milliseconds(200);
constexpr int kUnanswered = -1;

// Shared with the asking threads, which may outlive the walk.
struct TAnswers {
    std::mutex Lock;
    std::condition_variable Answered;
    std::vector<int> Errors; // errno of each path's stat, 0 when it is there; kUnanswered
    size_t Count = 0;
};

int StatError(const QByteArray& path)
{
    // Asked of the server itself: what a share's caches hold (the kernel's attributes, a FUSE
    // program's own) says nothing of whether it answers; its free space only the server tells.
    struct statx st {};
    if (::statx(AT_FDCWD, path.constData(), AT_STATX_FORCE_SYNC, STATX_TYPE, &st) != 0) return errno;
    struct statfs fs {};
    ::statfs(path.constData(), &fs);
    return 0;
}

void Answer(TAnswers& answers, size_t index, int error)
{
    {
        const std::lock_guard lock(answers.Lock);
        answers.Errors[index] = error;
        ++answers.Count;
    }
    answers.Answered.notify_all();
}

} // namespace

std::vector<TRootState> ProbeRoots(const QStringList& paths, const std::vector<bool>& remote,
                                   std::chrono::milliseconds bound, const IWalkControl& control,
                                   const std::function<void(const QString&)>& waiting)
{
    const auto start = std::chrono::steady_clock::now();
    const auto answers = std::make_shared<TAnswers>();
    answers->Errors.assign(size_t(paths.size()), kUnanswered);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QByteArray path = FileNameToBytes(paths[i]);
        try {
            std::thread([answers, index = size_t(i), path] { Answer(*answers, index, StatError(path)); }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: asked here, and waited for.
            Answer(*answers, size_t(i), StatError(path));
        }
    }
    const auto isRemote = [&](size_t i) { return i < remote.size() && remote[i]; };
    // Those still awaited: unanswered, and local or within the bound.
    const auto awaited = [&](bool pastBound) {
        for (size_t i = 0; i < answers->Errors.size(); ++i)
            if (answers->Errors[i] == kUnanswered && (!pastBound || !isRemote(i))) return qsizetype(i);
        return qsizetype(-1);
    };
    bool shown = false;
    std::unique_lock lock(answers->Lock);
    while (!control.Terminated()) {
        const auto now = std::chrono::steady_clock::now();
        const qsizetype first = awaited(now >= start + bound);
        if (first < 0) break;
        if (!shown && waiting && now >= start + kShowAfter) {
            shown = true;
            lock.unlock();
            waiting(paths[first]);
            lock.lock();
            continue;
        }
        auto wait = std::chrono::steady_clock::duration(kStopPollTime);
        if (now < start + bound) wait = std::min(wait, start + bound - now);
        answers->Answered.wait_for(lock, wait);
    }
    std::vector<TRootState> states;
    states.reserve(answers->Errors.size());
    const bool stopped = control.Terminated();
    for (size_t i = 0; i < answers->Errors.size(); ++i) {
        const int error = answers->Errors[i];
        // One stopped before its answer came is not walked anyway.
        if (error == kUnanswered) states.push_back(isRemote(i) && !stopped ? TRootState::Silent : TRootState::There);
        else if (error == ENOENT || error == ENOTDIR) states.push_back(TRootState::Gone);
        else states.push_back(TRootState::There);
    }
    return states;
}

} // namespace walk
