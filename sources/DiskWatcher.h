#pragma once
// The directory watchers of the folder tree: one waiting thread for all of them and one
// watcher per watched node. A watcher's descriptor polls readable when something changed; its
// changes tell the tree which folders to read again, and only those.
// - A sub-folder watcher reports folders created, deleted or renamed in its folder and in every
//   open folder below it that the tree adds to it (inotify is not recursive, and the tree reads
//   only open folders again); a file watcher reports the same for the other entries of its own
//   folder only.
// - All watchers share one table of the waiting thread, whose first place is its control
//   event: at most 62 watchers exist at a time.
// - Everything here runs on the main thread; the thread hands each report to the main thread
//   and then waits on its control event alone until Restart.
#include "platform/WaitHandle.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class TWaitForObjects;

struct TDirWatch {
    bool WatchSubtree = false;
    QString Path; // its own folder
    std::unique_ptr<TDirChangeNotification> Dir;
    std::map<QString, int> Below;   // open folders below it, by path, with their watches
    std::map<int, QString> ByWatch; // the same by watch: a change names its folder's watch

    THandle Handle() const { return Dir ? Dir->Handle() : NO_HANDLE; }
};

class TDiskWatcher {
public:
    // handler: called on the main thread with the signalled handle and the node registered with it.
    using THandler = std::function<void(THandle event, void* node)>;
    // What reading a fired watcher's changes found.
    enum class TRearm { Quiet, Changed, Failed };
    // Where the changes a sub-folder watcher reports happened.
    struct TChangedFolders {
        QStringList Folders; // each once, in the order first heard
        QHash<QString, QSet<QString>> Names; // by folder, the sub-folders the changes named
        bool Lost = false;   // the system dropped changes: any open folder may have changed
    };

    explicit TDiskWatcher(THandler handler);
    TDiskWatcher(const TDiskWatcher&) = delete;
    TDiskWatcher& operator=(const TDiskWatcher&) = delete;

    // Forgets the thread without stopping it.
    void Reset() { Thread = nullptr; }
    // Null when refused or when the folder cannot be watched; the reason is logged.
    TDirWatch* CreateWatcher(const QString& path, bool watchSubtree, void* node);
    void DeleteWatcher(TDirWatch* watch);
    void Stop();
    // Lets the thread wait on the whole table again after a report.
    void Restart();
    // Takes the queued changes. Changed: one of the kinds the watcher reports; Failed: the
    // watcher can report nothing more (its folder is gone, or its changes cannot be read).
    // changed (a sub-folder watcher's): the folders they happened in.
    TRearm Rearm(TDirWatch* watch, TChangedFolders* changed = nullptr);
    // Makes a sub-folder watcher watch exactly its own folder and `folders` below it.
    void WatchFolders(TDirWatch* watch, const QStringList& folders);
    // Watchers registered now.
    int32_t Count() const;

    TWaitForObjects* Thread = nullptr;

private:
    THandler mHandler;
    // What the thread's end reaches the watcher through: gone with the watcher.
    const std::shared_ptr<TDiskWatcher*> mSelf = std::make_shared<TDiskWatcher*>(this);
};
