// Folders listed away from the main thread.
#include "sources/forms/DiskViewParts.h"

#include "platform/Messages.h"

#include <algorithm>

namespace diskview {

namespace {

constexpr uint32_t kDone = WM_USER + 1;

void DropDone(const TMessage& message)
{
    delete reinterpret_cast<std::function<void()>*>(message.LParam);
}

} // namespace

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
    std::sort(out.Files.begin(), out.Files.end(), [](const TGridFile& a, const TGridFile& b) { return a.Name < b.Name; });
    return !givenUp();
}

TListingThread::TListingThread()
{
    mWindow = RegisterWindow([](TMessage& message) {
        std::unique_ptr<std::function<void()>> done(reinterpret_cast<std::function<void()>*>(message.LParam));
        if (message.Msg == kDone) (*done)();
    });
    mThread = std::thread([this] { Loop(); });
}

TListingThread::~TListingThread()
{
    {
        std::lock_guard lock(mLock);
        mStopping = true;
        for (TJob& job : mJobs) job.Given->store(true);
    }
    mWake.notify_all();
    mThread.join();
    UnregisterWindow(mWindow);
}

void TListingThread::Run(TGiven given, std::function<void()> job, std::function<void()> done)
{
    {
        std::lock_guard lock(mLock);
        mJobs.push_back({std::move(given), std::move(job), std::move(done)});
    }
    mWake.notify_all();
}

void TListingThread::Loop()
{
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(mLock);
            mWake.wait(lock, [this] { return mStopping || !mJobs.empty(); });
            if (mStopping) return;
            job = std::move(mJobs.front());
            mJobs.erase(mJobs.begin());
        }
        if (job.Given->load()) continue;
        job.Work();
        if (job.Given->load()) continue;
        // The main thread checks again when it takes it: it may be given up on the way.
        auto* done = new std::function<void()>([given = job.Given, finish = std::move(job.Done)] {
            if (!given->load()) finish();
        });
        if (!PostMessage(mWindow, kDone, 0, reinterpret_cast<intptr_t>(done), DropDone)) delete done;
    }
}

} // namespace diskview
