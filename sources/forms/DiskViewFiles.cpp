// The selected folder's files, listed away from the main thread.
#include "sources/forms/DiskViewParts.h"

#include "platform/Messages.h"

#include <algorithm>

namespace diskview {

namespace {

constexpr uint32_t kListed = WM_USER + 1;

void DropListing(const TMessage& message)
{
    delete reinterpret_cast<TFolderFiles*>(message.LParam);
}

} // namespace

TFileLister::TFileLister(std::function<void(TFolderFiles&)> onListed) : mOnListed(std::move(onListed))
{
    mWindow = RegisterWindow([this](TMessage& message) {
        std::unique_ptr<TFolderFiles> listing(reinterpret_cast<TFolderFiles*>(message.LParam));
        // Asked for another folder since: this one is no longer shown.
        if (message.Msg == kListed && !Given(listing->Request)) mOnListed(*listing);
    });
    mThread = std::thread([this] { Run(); });
}

TFileLister::~TFileLister()
{
    {
        std::lock_guard lock(mLock);
        mStopping = true;
        ++mRequest;
    }
    mWake.notify_all();
    mThread.join();
    UnregisterWindow(mWindow);
}

uint64_t TFileLister::List(const QString& path)
{
    const uint64_t request = ++mRequest;
    {
        std::lock_guard lock(mLock);
        mPath = path;
        mPending = request;
    }
    mWake.notify_all();
    return request;
}

void TFileLister::Cancel()
{
    ++mRequest;
    std::lock_guard lock(mLock);
    mPending = 0;
}

void TFileLister::Run()
{
    for (;;) {
        QString path;
        uint64_t request = 0;
        {
            std::unique_lock lock(mLock);
            mWake.wait(lock, [this] { return mStopping || mPending != 0; });
            if (mStopping) return;
            path = std::move(mPath);
            request = mPending;
            mPending = 0;
        }
        auto listing = std::make_unique<TFolderFiles>();
        listing->Request = request;
        std::vector<TListedEntry> entries;
        listing->Listed = ReadFolder(path, true, entries, [&] { return Given(request); });
        if (Given(request)) continue;
        for (TListedEntry& entry : entries) {
            if (entry.Folder) continue;
            listing->Files.push_back({std::move(entry.Name), int64_t(entry.St.st_size), int64_t(entry.St.st_mtim.tv_sec),
                                      uint32_t(entry.St.st_mtim.tv_nsec)});
        }
        std::sort(listing->Files.begin(), listing->Files.end(),
                  [](const TGridFile& a, const TGridFile& b) { return a.Name < b.Name; });
        if (Given(request)) continue;
        if (PostMessage(mWindow, kListed, 0, reinterpret_cast<intptr_t>(listing.get()), DropListing)) listing.release();
    }
}

} // namespace diskview
