#include "sources/DiskWatcher.h"

#include "foundation/Logs.h"
#include "foundation/WaitForObjects.h"
#include "platform/SysError.h"

#include <QSet>

#include <sys/inotify.h>

namespace {

constexpr QLatin1String kSourceUnit("DiskWatcher");

// The thread's table: its control event and at most 62 watchers.
constexpr uint32_t kFullTable = 63;

// Names created, deleted or moved; the watcher's kind picks folders or the other entries.
constexpr uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

void LogRefusal(const char* detail, int32_t level, int32_t error)
{
    ::LogWrite(kSourceUnit, __LINE__, "CreateWatcher", QStringLiteral("CreateWatcher failed!"), level,
               QString::fromLatin1(detail), error);
}

} // namespace

TDiskWatcher::TDiskWatcher(THandler handler) : mHandler(std::move(handler)) {}

TDirWatch* TDiskWatcher::CreateWatcher(const QString& path, bool watchSubtree, void* node)
{
    if (!Thread) {
        // A report holds the thread at its control event until the tree has read the changes.
        auto* thread = new TWaitForObjects(INFINITE, 2, [this](THandle handle, void* object, uint32_t kind) {
            if (kind != 1 && mHandler) mHandler(handle, object);
        });
        if (thread->HandleAt(0) == NO_HANDLE) {
            // Its wait would fail at once and the thread free itself: no thread is kept without one.
            const int32_t error = syserr::GetLastError();
            thread->Stop();
            LogRefusal("CreateEvent failed!", llError, error);
            return nullptr;
        }
        // A thread that ends on its own (a failed wait) frees itself: it is let go of then.
        thread->OnTerminate = [self = std::weak_ptr<TDiskWatcher*>(mSelf), thread] {
            if (const auto owner = self.lock(); owner && (*owner)->Thread == thread) (*owner)->Thread = nullptr;
        };
        Thread = thread;
    }
    if (Thread->Count() >= kFullTable) {
        LogRefusal("No more Free place.", llWarning, -1);
        return nullptr;
    }

    auto watch = std::make_unique<TDirWatch>();
    watch->WatchSubtree = watchSubtree;
    watch->Path = path;
    watch->Dir = std::make_unique<TDirChangeNotification>(path, kNameChanges);
    if (!watch->Dir->Valid()) {
        // The system's limits on notifications are the counterpart of an event it cannot make;
        // anything else is a folder that cannot be opened.
        const int32_t error = watch->Dir->Error();
        if (!watch->Dir->Opened() || error == syserr::kDiskFull)
            LogRefusal("CreateEvent failed!", llError, error);
        else
            LogRefusal("CreateFileW failed!", llError, error);
        return nullptr;
    }
    if (Thread->Add(watch->Handle(), node, true) != 0) return nullptr;
    Thread->Start();
    return watch.release();
}

void TDiskWatcher::DeleteWatcher(TDirWatch* watch)
{
    if (!watch) return;
    if (Thread) {
        Thread->Remove(watch->Handle(), true);
        Thread->Start();
    }
    delete watch; // the descriptor closes with its watches
}

void TDiskWatcher::Stop()
{
    if (!Thread) return;
    Thread->Stop();
    Thread = nullptr;
}

void TDiskWatcher::Restart()
{
    if (Thread) Thread->Start();
}

TDiskWatcher::TRearm TDiskWatcher::Rearm(TDirWatch* watch, TChangedFolders* changed)
{
    if (!watch || !watch->Dir) return TRearm::Failed;
    TRearm result = TRearm::Quiet;
    const auto heard = [&](const QString& folder) {
        if (changed && !changed->Folders.contains(folder)) changed->Folders.append(folder);
    };
    for (const TDirChange& change : watch->Dir->ReadChanges()) {
        if (change.Mask & IN_Q_OVERFLOW) {
            result = TRearm::Changed; // changes were lost: read the folders again
            if (changed) changed->Lost = true;
            continue;
        }
        const bool own = change.Watch == watch->Dir->FolderWatch();
        const auto below = watch->ByWatch.find(change.Watch);
        if (change.Mask & IN_IGNORED) {
            // The watch went with its folder (deleted, or its file system unmounted).
            if (own) return TRearm::Failed;
            if (below != watch->ByWatch.end()) {
                watch->Below.erase(below->second);
                watch->ByWatch.erase(below);
            }
            continue;
        }
        if (!(change.Mask & kNameChanges)) continue;
        const bool folder = (change.Mask & IN_ISDIR) != 0;
        // A file watcher hears its own folder only.
        if (folder != watch->WatchSubtree) continue;
        if (!watch->WatchSubtree && !own) continue;
        // A watch already taken off may still have changes queued: they are no longer followed.
        if (!own && below == watch->ByWatch.end()) continue;
        result = TRearm::Changed;
        const QString& where = own ? watch->Path : below->second;
        heard(where);
        if (changed && watch->WatchSubtree && !change.Name.isEmpty()) changed->Names[where].insert(change.Name);
    }
    return result;
}

void TDiskWatcher::WatchFolders(TDirWatch* watch, const QStringList& folders)
{
    if (!watch || !watch->Dir || !watch->WatchSubtree) return;
    const QSet<QString> wanted(folders.begin(), folders.end());
    for (auto it = watch->Below.begin(); it != watch->Below.end();) {
        if (wanted.contains(it->first)) {
            ++it;
            continue;
        }
        watch->Dir->RemoveWatch(it->second);
        watch->ByWatch.erase(it->second);
        it = watch->Below.erase(it);
    }
    for (const QString& folder : folders) {
        if (watch->Below.count(folder)) continue;
        // A folder that cannot be watched (gone already, or the system's limit) is read again
        // only through its parent's changes.
        const int added = watch->Dir->AddWatch(folder, kNameChanges);
        if (added < 0) continue;
        // inotify gives one watch per folder: a path that reaches a folder already watched
        // under another path (a link, a rename) takes that watch over.
        if (const auto old = watch->ByWatch.find(added); old != watch->ByWatch.end()) watch->Below.erase(old->second);
        watch->Below.emplace(folder, added);
        watch->ByWatch[added] = folder;
    }
}

int32_t TDiskWatcher::Count() const
{
    return Thread ? static_cast<int32_t>(Thread->Count()) - 1 : 0;
}
