#pragma once
// What the folder tree's source files share among themselves.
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

// One entry of a folder, a link by what it points to. St is read for a file, a link and an
// entry whose kind the listing did not tell; a folder's is left empty.
struct TListedEntry {
    QString Name;
    struct stat St {};
    bool Folder = false;
    bool Link = false;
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

// A file of the selected folder as the grid shows it.
struct TGridFile {
    QString Name;
    int64_t Size = 0;
    int64_t MtimeSec = 0;
    uint32_t MtimeNsec = 0;
};
// One folder's files, in code-unit order of their names.
struct TFolderFiles {
    uint64_t Request = 0;
    bool Listed = false; // false: the folder could not be listed
    std::vector<TGridFile> Files;
};

// Lists the selected folder's files on a thread of its own, so that the window answers while a
// folder of thousands is read; only the last folder asked for is listed, an earlier one still
// being read is given up, and what is listed comes back on the main thread.
class TFileLister {
public:
    // onListed: main thread, with the listing of the request that was last asked for.
    explicit TFileLister(std::function<void(TFolderFiles&)> onListed);
    ~TFileLister();
    TFileLister(const TFileLister&) = delete;
    TFileLister& operator=(const TFileLister&) = delete;

    // Main thread. The listing of an earlier request is given up, whether queued, being read or
    // already on its way back.
    uint64_t List(const QString& path);
    void Cancel();

private:
    void Run();
    bool Given(uint64_t request) const { return mRequest.load() != request; }

    std::function<void(TFolderFiles&)> mOnListed;
    uintptr_t mWindow = 0; // where the listings are posted
    std::atomic<uint64_t> mRequest{0};
    std::mutex mLock;
    std::condition_variable mWake;
    QString mPath;          // under mLock
    uint64_t mPending = 0;  // under mLock; 0: nothing to list
    bool mStopping = false; // under mLock
    std::thread mThread;
};

} // namespace diskview
