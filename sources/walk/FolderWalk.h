#pragma once
// The walk of folders and of the explicit list: every system call the identification makes to
// find files. A folder is walked at most once per thread, known by (st_dev, st_ino), so followed
// links neither show a tree twice nor loop. Names travel as the file system's bytes turned into
// text without loss.
#include "sources/walk/Listing.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

class TMountTable;

namespace walk {

// Which folders a walk leaves out.
struct TWalkOptions {
    bool ScanHiddenFolders = false;
    bool FollowJunctionPoints = false;
    QString AppDataDir; // never walked
    QString TrashDir;   // the user's trash, never walked
    // Asked before the walk crosses into a share (a file system that may stop answering) at the
    // path: whether it answered in time. None: crossed unasked.
    std::function<bool(const QString& path)> ShareAnswers;
};

class TReadAheadPool;

// What the folder walks of one thread share: the options, the folders walked, the helpers
// that read ahead, and how many folders could not be opened.
class TWalkState {
public:
    TWalkState(TWalkOptions options, IWalkControl& control);
    ~TWalkState();
    TWalkState(const TWalkState&) = delete;
    TWalkState& operator=(const TWalkState&) = delete;

    // Threads that read folders ahead of the walk: for a disk that serves many reads at once.
    // They read while the folders walked hold at least meanNames names on average: handing a
    // folder of a few names to another thread and back costs more than reading it. The files
    // and their order are the same with any number.
    void StartHelpers(int32_t helpers, uint32_t meanNames);
    void StopHelpers();
    int32_t FoldersNotOpened() const { return mFoldersNotOpened; }

private:
    friend class TFolderScan;
    // Whether the folder at the path, on that device, lies on one of the kernel's own file
    // systems; asked of the system once per device, and never of a share.
    bool OnKernelFileSystem(const QString& path, dev_t device);
    // Where the running system's mount table puts shares, taken again when it changed. Known by
    // their real paths: a folder reached through a link cannot tell whether it holds one.
    void LookAtMounts();
    bool KnowsShares() const { return !mSharePoints.isEmpty(); }
    bool IsSharePoint(const QString& path) const { return mSharePoints.contains(path); }
    bool HoldsSharePoint(const QString& folder) const { return mShareFolders.contains(folder); }
    // The mount point of the share that holds the path by its text; empty for none.
    QString ShareOf(const QString& path) const;
    // Asked once per path and walk: each link into a silent share would wait again.
    bool ShareAnswers(const QString& path);

    const TWalkOptions mOptions;
    IWalkControl& mControl;
    std::set<std::pair<uint64_t, uint64_t>> mVisited; // folders walked: (st_dev, st_ino)
    std::map<dev_t, bool> mKernelDevices;             // devices met: the kernel's own or not
    std::shared_ptr<const TMountTable> mMounts;
    QSet<QString> mSharePoints;  // where shares are mounted
    QSet<QString> mShareFolders; // the folders that hold those
    std::map<QString, bool> mShareAnswered; // the shares asked, and whether they answered
    std::unique_ptr<TReadAheadPool> mReadAhead;
    uint32_t mReadAheadMeanNames = 0;
    int32_t mFoldersNotOpened = 0;
};

// A checked path and every folder below it, depth first in the order the folders list their
// entries; a folder that cannot be opened is logged and counted. The kernel's own file systems
// (proc, sysfs, devtmpfs ...) are never entered, nor a link to a file on one followed. A share,
// whether the checked path lies on it or it is mounted below, is crossed into only once it
// answered (no system call of the walk or its helpers reaches it before).
class TFolderWalk : public IListing {
public:
    TFolderWalk(TWalkState& state, QString root) : mState(state), mRoot(std::move(root)) {}
    void List(IListingOutput& out) override { ScanDirectory(out); }
    QString Path() const override { return mRoot; }
    const char* Function() const override { return "ScanDirectory"; }

private:
    void ScanDirectory(IListingOutput& out);

    TWalkState& mState;
    const QString mRoot;
};

// The files under "Search for files", in list order; one gone since it was listed is left out.
class TExplicitListing : public IListing {
public:
    explicit TExplicitListing(QStringList files) : mFiles(std::move(files)) {}
    void List(IListingOutput& out) override;
    QString Path() const override { return QString(); }
    const char* Function() const override { return "Run"; }

private:
    const QStringList mFiles;
};

// A link followed by its whole path.
TFollowedLink FollowPath(const QByteArray& path);

// The find record of a file the walk found, from its status.
void FillFromStatx(const struct statx& st, const QString& name, TFindRecord& find);

} // namespace walk
