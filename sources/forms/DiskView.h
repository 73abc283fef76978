#pragma once
// The folder tree of the places a search can cover, behind the tree control: it builds the
// roots ("Search for files", "Libraries" with the user's own folders, "External devices" with
// one node per attached phone or camera, "Computer" with one node per mounted volume, "Network"
// with the servers and their shares), lists a node's sub-folders when the node is opened, fills
// the window's file grid when a node is selected, and keeps the explicit file list. Folder names
// are read as the file system's bytes and kept without loss; node paths are real paths, a device
// node's its device path.
// It keeps what it shows in line with the disk: an opened volume's sub-folder watcher reports
// folder changes in it and in its open folders, and only the folders named are read again; the
// selected node's file watcher reports file changes in its folder (DiskViewRefresh.cpp); a change
// of the running system's mount table adds and removes volume rows (FollowVolumes). At the
// end StopFollowing silences every report before anything a report would use goes. Main
// thread only, like the tree it fills; the selected folder's files are listed on a thread of
// their own, so that the window answers while a folder of thousands is read, and each file is
// read there when the grid shows it (FilesGrid.h).
// The window that shows the tree binds IDiskViewHost and passes the tree's events to
// OnTreeEvent.
#include "sources/DiskWatcher.h"
#include "sources/forms/TreeEx.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <unordered_map>

class INetworkBrowser;
class TDiskGroups;
namespace diskview {
struct TSubFolders;
struct TFolderFiles;
class TGridFolder;
class TListingThread;
} // namespace diskview
class QTimer;
struct TDiskInfo;
class TMountTableWatch;
class TMountTable;
struct TNetResource;
struct TShareMounts;

// What the folder tree uses of the window that shows it.
class IDiskViewHost {
public:
    virtual ~IDiskViewHost() = default;
    // sgFiles: three columns (name, size, date); row 0 holds the titles.
    virtual void FilesGridBeginUpdate() = 0;
    virtual void FilesGridEndUpdate() = 0;
    virtual int32_t FilesGridRowCount() const = 0;
    virtual void SetFilesGridRowCount(int32_t count) = 0;
    virtual void SetFilesGridCell(int32_t column, int32_t row, const QString& text) = 0;
    // The rows below the titles become the folder's files.
    virtual void SetFilesGridFolder(std::shared_ptr<diskview::TGridFolder> folder) = 0;
    // Makes row 0 the grid's one fixed row once it has more than one.
    virtual void ResetFolderGridRows() = 0;
    // The hourglass, nested.
    virtual void WaitCursorOn() = 0;
    virtual void WaitCursorOff() = 0;
    // The date order the user chose (item index of cbDateFormat).
    virtual int32_t DateFormatIndex() const = 0;
    // The files the user picks to add to the explicit list (a dialog); empty when none.
    virtual QStringList ChooseFilesToAdd() = 0;
    // The servers typed on the settings page, one a line; whether shares ending in "$" show.
    virtual QStringList TypedNetServers() const = 0;
    virtual bool ShowHiddenShares() const = 0;
};

// The explicit file list: sorted, each path once. Paths compare exactly, so two names that
// differ only in letter case are two files.
class TFileList {
public:
    // False when the path is empty or already listed.
    bool Add(const QString& path);
    void Clear() { mItems.clear(); }
    int32_t Count() const { return static_cast<int32_t>(mItems.size()); }
    bool Contains(const QString& path) const;
    const QStringList& Items() const { return mItems; }

private:
    QStringList mItems;
};

// The watchers of one node, kept in its Data from its first watcher until it is freed.
struct TNodeWatchers {
    TDirWatch* SubDirsWatch = nullptr;
    TDirWatch* FilesWatch = nullptr;
};

class TDiskView {
public:
    // sysRoot: where the mount table and the disks' details are read ("" the running system).
    explicit TDiskView(const QString& sysRoot = QString());
    ~TDiskView();
    TDiskView(const TDiskView&) = delete;
    TDiskView& operator=(const TDiskView&) = delete;

    // Stores its companions and builds the roots. diskGroups (may be null) receives every
    // listed volume.
    void Init(TTreeEx* tree, IDiskViewHost* host, int32_t dateFormat, bool showReparseDirs,
              TDiskGroups* diskGroups = nullptr);
    // Builds the roots; the caller clears the tree first when it rebuilds.
    void CreateRootTeDirs();
    // expand: the node's sub-folders become its children; select: its files fill the grid.
    bool ExpandNode(TTreeExNode* node, bool expand, bool select);
    void SetDisplayOptions(int32_t dateFormat, bool showReparseDirs);
    void TranslateCaptions();
    void RefreshFileListIfSelected();
    void Clear();
    // The window's answer to the tree's events.
    void OnTreeEvent(TTreeExNode* node, int32_t event);

    // One node per mounted volume that can be read (an empty optical drive too).
    bool LocalDisks();
    // The mount table changed: a volume that appeared gets its row and its disk group, a row of
    // a volume gone goes with the ticks below it, an open folder where a mount came or went is
    // read again; the rest of the tree (open folders, ticks, the selection) stays.
    void FollowVolumes();
    // One node per attached portable device, each a disk group of its own.
    void DevicePortable();
    bool AddSubDirs(TTreeExNode* node, bool expand, bool select);
    void ShowFileList();

    // The network (DiskViewNetwork.cpp): the servers under "Network", the typed ones among
    // them; a server's shares. True when the enumeration failed.
    bool ServerEnum(const QStringList& manualLines);
    bool ShareEnum(TTreeExNode* serverNode);
    // Adds the remote names of the servers (kind 1) or disk shares (kind 2) below start (null:
    // the whole network) to list; false when the listing could not be opened or closed.
    bool WNetServerEnum(const TNetResource* start, QStringList& list, int32_t kind);

    // The user's own folders that exist, then the cloud folders that exist, under "Libraries".
    void Libraries();

    // Watching (DiskViewRefresh.cpp). A storage root (an opened volume, a folder directly inside
    // a share) gets a sub-folder watcher in place of any it had; the folders opened below it
    // are watched with it.
    void WatchSubDirs(TTreeExNode* node);
    void FreeNodeWatchers(TTreeExNode* node);
    // flags: 1 the sub-folder watcher, 2 the file watcher.
    void FreeWatchers(TNodeWatchers* record, int32_t flags);
    void OnDirectoryChanged(THandle event, TTreeExNode* node);
    // Every open folder of the node's subtree read again (changes were lost).
    void RefreshSubTree(TTreeExNode* node);
    // One listing of the node's folder: the sub-folders that appeared are added in caption
    // order, those gone are freed with their watchers; the other children stay as they are.
    // True when an open folder went among them.
    bool RefreshFolder(TTreeExNode* node);
    // The named entries of the node's folder looked at one by one: a folder among them that
    // appeared is added in caption order, a child that is no folder any more is freed. True when
    // an open folder went among them.
    bool RefreshEntries(TTreeExNode* node, const QSet<QString>& names);
    // The end of following the disk: the watchers' thread stops, no report runs after it and
    // no watcher is made again. Watchers still on nodes go with them.
    void StopFollowing();
    bool Following() const { return !mStopped; }
    // The ticked folders whose rows went with their folders or volumes since the last call:
    // named at the next Start, which takes them.
    QStringList TakeGoneTicks();
    // Whether the node's rows are still coming (a folder of thousands opened).
    bool Filling(const TTreeExNode* node) const { return mFilling.count(const_cast<TTreeExNode*>(node)) != 0; }
    // Whether a share's row still waits for what only the share tells (whether it answers, its
    // label): the row was made from the mount table.
    bool AwaitsVolume(const TTreeExNode* row) const { return mAsking.count(const_cast<TTreeExNode*>(row)) != 0; }

    TDiskWatcher Watcher;
    TFileList FileList;
    TTreeExNode* TopNode = nullptr;
    TTreeExNode* ComputerNode = nullptr;
    TTreeExNode* DevicesNode = nullptr;
    TTreeExNode* SearchFilesNode = nullptr;
    TTreeExNode* NetworkNode = nullptr;
    TTreeExNode* LibrariesNode = nullptr;
    TTreeExNode* DesktopNode = nullptr;
    TTreeExNode* DocumentsNode = nullptr;
    TTreeExNode* PicturesNode = nullptr;
    TTreeExNode* MoviesNode = nullptr;
    TTreeExNode* MusicNode = nullptr;
    TTreeExNode* DownloadsNode = nullptr;
    // Null when the folder does not exist.
    TTreeExNode* OneDriveNode = nullptr;
    TTreeExNode* DropBoxNode = nullptr;
    TTreeExNode* GoogleDriveNode = nullptr;
    TTreeExNode* ICloudDriveNode = nullptr;
    TTreeExNode* CloudX0Node = nullptr;
    TTreeExNode* CloudX1Node = nullptr;
    TTreeEx* Tree = nullptr;
    IDiskViewHost* Host = nullptr;
    int32_t DateFormat = 0;
    bool ShowReparseDirs = true;
    // What the network is read with: null browses SMB; the desktop's gvfs folder for shares.
    INetworkBrowser* NetworkBrowser = nullptr;
    QString GvfsRoot;

private:
    // Remembers the ticked folders of a row about to go because its folder or volume went.
    void NoteGoneTicks(const TTreeExNode* node);
    // The volume's row at the end of the Computer node's and its disk group; false for a volume
    // that cannot be read (it gets none). A share's row and group come from the mount table: the
    // share is asked away from the window (AskVolumeLater).
    bool AddVolumeRow(const QString& mountPoint, int32_t index);
    // The share of the row asked on a thread of its own, left behind should it stay silent: once
    // it answers, the row shows its label, or goes when it cannot be read.
    void AskVolumeLater(TTreeExNode* row, const TDiskInfo& fromTable);
    void ForgetAsking(TTreeExNode* row);
    // F5: the branches, ticks and selection below the folder, just listed from its share, that
    // the rebuild could not find before.
    void RestoreAwaited(TTreeExNode* node);
    // Whether a folder on a share is still waiting for its listing.
    bool AnyAwaitsShare() const;
    static QSet<QString> MountPointsOf(const TMountTable& table);
    // A share node under its server: searchable where the share is mounted, else only shown.
    void AddShareNode(TTreeExNode* serverNode, const QString& share, const TShareMounts& mounts);
    static TNodeWatchers* Record(TTreeExNode* node, bool create);
    // The node's own file watcher, in place of any it had.
    void WatchFiles(TTreeExNode* node);
    // The open folders below the storage root over `node` become its sub-folder watcher's.
    void FollowOpenFolders(TTreeExNode* node);
    // The open node of `path` below the storage root `root` (the root itself for its own
    // path); null when a node on the way is missing or closed.
    TTreeExNode* OpenNodeOf(TTreeExNode* root, const QString& path) const;
    void AddNewSubDirs(TTreeExNode* node, const diskview::TSubFolders& folders);
    // True when an open folder went with the children freed.
    bool RemoveMissingSubDirs(TTreeExNode* node, const diskview::TSubFolders& folders);
    void ClearLibraryNodes();
    void TranslateLibraryCaptions();
    // The selected folder's files, listed away from the main thread, fill the grid.
    void ShowFolderFiles(const QString& path, diskview::TFolderFiles& listing);
    // The grid's folder is no longer selected: a listing of it is given up.
    void ForgetGridNode();
    void ListGridFiles(TTreeExNode* node);
    // A folder of thousands opened: listed on a thread, its rows added a share each turn.
    // away: on a share that may not answer, listed on a thread of its own, left behind when the
    // folder is, and its watchers made once it answered.
    void OpenLater(TTreeExNode* node, const QString& path, bool showHidden, bool away);
    // A volume's node, and a folder directly inside a mounted share, follow their open folders.
    bool WatchesSubDirs(const TTreeExNode* node) const;
    // Whether the node's folder is on a share that may stop answering: it is then read only
    // away from the main thread.
    bool ListsAway(const TTreeExNode* node) const;
    // Whether the node's folder is on a share that has not answered its listing yet: nothing
    // else asks it meanwhile.
    bool AwaitsShare(const TTreeExNode* node) const;
    void FillSome();
    void ForgetFilling(TTreeExNode* node);
    // A big listing freed on the listing thread, away from the window.
    void ReleaseAway(QStringList names);
    // True when the node's rows are still coming: the change is taken once they are all in.
    bool NoteChangeWhileFilling(TTreeExNode* node);

    QString mSysRoot;
    TDiskGroups* mDiskGroups = nullptr;
    std::unique_ptr<TMountTableWatch> mMountWatch;
    QSet<QString> mKnownMounts; // the mount points of the table the volumes were last made from
    bool mStopped = false;
    QStringList mGoneTicks;
    TTreeExNode* mGridNode = nullptr; // whose files the grid shows or waits for
    std::shared_ptr<std::atomic<bool>> mGridGiven;
    std::shared_ptr<diskview::TGridFolder> mGridFolder; // the files the grid shows
    // A folder opened whose rows are still coming.
    struct TFilling {
        std::shared_ptr<std::atomic<bool>> Given;
        QStringList Names; // in caption order, once listed
        qsizetype Next = 0;
        bool Listed = false;
        bool Changed = false; // a change was heard meanwhile
        std::shared_ptr<diskview::TListingThread> Away; // its own thread, on a share
    };
    std::unordered_map<TTreeExNode*, TFilling> mFilling;
    // F5: the big open folders' listings, begun side by side before the tree is rebuilt and
    // taken by path as the rebuild opens them again.
    struct TPrefetched {
        bool Listed = false;
        QStringList Names; // in caption order
    };
    std::map<QString, std::future<TPrefetched>> mPrefetched;
    void PrefetchOpenFolders();
    std::unique_ptr<diskview::TListingThread> mGridThread;
    std::unique_ptr<diskview::TListingThread> mOpenThread;
    std::unique_ptr<diskview::TListingThread> mGridAway; // the grid folder's own, on a share
    // The share rows whose share is being asked, each on a thread of its own.
    struct TAsking {
        std::shared_ptr<std::atomic<bool>> Given;
        std::shared_ptr<diskview::TListingThread> Away;
    };
    std::unordered_map<TTreeExNode*, TAsking> mAsking;
    // What F5's rebuild did not find: it lies below folders whose shares have not answered yet.
    TTreeExState mAwaited;
    std::unique_ptr<QTimer> mFillTimer;

public:
    // Above this many sub-folders, a folder opened is listed away from the window.
    static constexpr int64_t kRowsAtOnce = 5000;
};
