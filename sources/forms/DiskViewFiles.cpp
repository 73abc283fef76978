// Folders listed away from the main thread.
#include "sources/forms/DiskViewParts.h"

#include "platform/Messages.h"

#include <algorithm>

namespace diskview {

namespace {

constexpr uint32_t kDone = WM_USER + 1;

// Frees a finishing function whose message is dropped undelivered; a delivered one is freed by the
// window's handler.
void DropDone(const TMessage& message)
{
    delete reinterpret_cast<std::function<void()>*>(message.LParam);
}

} // namespace

// False when the folder could not be listed or the caller gave up; out.Listed still true then
// means it was given up after the listing.
bool ReadFolderFiles(const QString& path, TFolderFiles& out, const std::function<bool()>& givenUp)
{
    std::vector<TListedEntry> entries;
    out.Listed = ReadFolder(path, true, entries, givenUp);
    if (!out.Listed || givenUp()) return false;
    for (TListedEntry& entry : entries) {
        if (entry.Folder) continue;
        out.Files.push_back({std::move(entry.Name), int64_t(entry.St.st_size), int64_t(entry.St.st_mtim.tv_sec),
                             uint32_t(entry.St.st_mtim.tv_nsec),
                             entry.Read ? TGridFile::TState::Read : TGridFile::TState::Unread});
    }
    // Names compare by code unit, without regard to locale: "Zoo" comes before "apple".
    std::sort(out.Files.begin(), out.Files.end(), [](const TGridFile& a, const TGridFile& b) { return a.Name < b.Name; });
    return !givenUp();
}

TListingThread::TListingThread(bool leftBehind) : mState(std::make_shared<TState>()), mLeftBehind(leftBehind)
{
    mState->Window = RegisterWindow([](TMessage& message) {
        std::unique_ptr<std::function<void()>> done(reinterpret_cast<std::function<void()>*>(message.LParam));
        if (message.Msg == kDone) (*done)();
    });
    // The thread holds the shared state and not this object, so one left behind can outlive its
    // owner.
    mThread = std::thread([state = mState] { Loop(state); });
}

TListingThread::~TListingThread()
{
    {
        std::lock_guard lock(mState->Lock);
        mState->Stopping = true;
        // Only jobs still queued are marked here; the one running has left the queue and ends
        // early only if the holder of its flag sets it.
        for (TJob& job : mState->Jobs) job.Given->store(true);
    }
    mState->Wake.notify_all();
    // A window gone takes no more posts: what a thread left behind makes later is dropped.
    UnregisterWindow(mState->Window);
    if (mLeftBehind) mThread.detach();
    else mThread.join();
}

// Jobs run one at a time in the order given. Setting the flag skips whatever has not begun yet,
// the work or its finish.
void TListingThread::Run(TGiven given, std::function<void()> job, std::function<void()> done)
{
    {
        std::lock_guard lock(mState->Lock);
        mState->Jobs.push_back({std::move(given), std::move(job), std::move(done)});
    }
    mState->Wake.notify_all();
}

void TListingThread::Loop(const std::shared_ptr<TState>& state)
{
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(state->Lock);
            state->Wake.wait(lock, [&] { return state->Stopping || !state->Jobs.empty(); });
            // Stopping wins over waiting jobs: they are never run.
            if (state->Stopping) return;
            job = std::move(state->Jobs.front());
            state->Jobs.erase(state->Jobs.begin());
        }
        if (job.Given->load()) continue;
        job.Work();
        if (job.Given->load()) continue;
        // The main thread checks again when it takes it: it may be given up on the way.
        auto* done = new std::function<void()>([given = job.Given, finish = std::move(job.Done)] {
            if (!given->load()) finish();
        });
        // A successful post hands the function over to the message; after a failed one it still
        // belongs to this thread.
        if (!PostMessage(state->Window, kDone, 0, reinterpret_cast<intptr_t>(done), DropDone)) delete done;
    }
}

} // namespace diskview
