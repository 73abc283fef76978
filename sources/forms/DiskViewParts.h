#pragma once
// What the folder tree's source files share among themselves.
#include "sources/forms/FilesGrid.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace diskview {

// A caption by its string id; the English text while no language is loaded.
QString Caption(int32_t id, const char* english);
// An Init entry of the folder tree's log.
void LogInit(const char* function, const QString& message, const QString& detail = QString());

// One entry of a folder, a link by what it points to. St is read (Read) for a link and an entry
// whose kind the listing did not tell; a folder's and a file's are left empty.
struct TListedEntry {
    QString Name;
    struct stat St {};
    bool Folder = false;
    bool Link = false;
    bool Read = false;
};
// The sub-folders of the folder at `path`, and its other entries when withFiles; false when it
// cannot be listed (an empty path neither).
// givenUp, asked now and then on the way, ends the listing with false.
bool ReadFolder(const QString& path, bool withFiles, std::vector<TListedEntry>& out,
                const std::function<bool()>& givenUp = {});

// The sub-folders of one listing, a link by what it points to.
struct TSubFolders {
    QSet<QString> Present;  // every folder, by name
    QStringList Addable;    // those a change report may add, in listing order: hidden ones never
};
// False when the folder cannot be listed. showLinks: whether links to folders may be added.
bool ReadSubFolders(const QString& path, bool showLinks, TSubFolders& out);

} // namespace diskview

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace diskview {

// One folder's files, in code-unit order of their names: links and entries of a kind the listing
// did not tell are read, the others are named only.
struct TFolderFiles {
    bool Listed = false; // false: the folder could not be listed
    std::vector<TGridFile> Files;
};
// The files of the folder at `path` for the grid; false when given up or not listed.
bool ReadFolderFiles(const QString& path, TFolderFiles& out, const std::function<bool()>& givenUp);
// The sub-folders the tree shows of the folder at `path`, in caption order: trash folders never,
// hidden ones unless shown, links to folders when shown. False when it cannot be listed.
bool ReadFolderRows(const QString& path, bool showHidden, bool showLinks, QStringList& names,
                    const std::function<bool()>& givenUp = {});
// How many sub-folders the folder holds, by its link count; where the file system keeps no
// count, a rough count of its entries from its size.
int64_t SubFolderCount(const QString& path);

// Folders listed on a thread of their own, so that the window answers while a folder of
// thousands is read: each job runs after those given before it, and what it made is taken on the
// main thread unless it was given up meanwhile. One that may wait on a silent share is left
// behind when it goes, to end alone once its job returns: nobody waits for it.
class TListingThread {
public:
    using TGiven = std::shared_ptr<std::atomic<bool>>; // set: the job's listing is no longer wanted
    explicit TListingThread(bool leftBehind = false); // main thread
    ~TListingThread();
    TListingThread(const TListingThread&) = delete;
    TListingThread& operator=(const TListingThread&) = delete;

    // job: on the thread, asked now and then whether it was given up; done: then on the main
    // thread, unless given up by then.
    void Run(TGiven given, std::function<void()> job, std::function<void()> done);

private:
    struct TJob {
        TGiven Given;
        std::function<void()> Work;
        std::function<void()> Done;
    };
    // Shared with the thread, which may outlive its owner.
    struct TState {
        uintptr_t Window = 0; // where the finished jobs are posted
        std::mutex Lock;
        std::condition_variable Wake;
        std::vector<TJob> Jobs; // under Lock, in order
        bool Stopping = false;  // under Lock
    };
    static void Loop(const std::shared_ptr<TState>& state);

    std::shared_ptr<TState> mState;
    bool mLeftBehind = false;
    std::thread mThread;
};

} // namespace diskview
