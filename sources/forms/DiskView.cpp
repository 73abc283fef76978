#include "sources/forms/DiskView.h"

#include "foundation/DiskGroups.h"
#include "foundation/DiskInfo.h"
#include "foundation/FoundationSettings.h"
#include "foundation/Lang.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenFsUtil.h"
#include "foundation/Logs.h"
#include "foundation/TextIds.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "settings/Settings.h"
#include "sources/NetworkShares.h"
#include "sources/Wpd.h"
#include "sources/forms/DiskViewParts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <vector>
#include <utility>

namespace {

constexpr QLatin1String kSourceUnit("DiskView");

void Track(const char* message, int32_t index)
{
    ::LogWrite(kSourceUnit, __LINE__, "LocalDisks", QString::fromLatin1(message), llDebug, QString::number(index), -1);
}

// Windows keeps deleted files in "$recycle.bin" (a mounted NTFS disk shows it); the
// freedesktop trash of a volume is ".Trash" or ".Trash-<uid>" at its root.
bool IsTrashFolder(const QString& name)
{
    return name.compare(QLatin1String("$recycle.bin"), Qt::CaseInsensitive) == 0 || name == QLatin1String(".Trash") ||
           name.startsWith(QLatin1String(".Trash-"));
}

int32_t DriveKind(const QString& mountPoint, uint32_t driveType)
{
    if (mountPoint == QLatin1String("/")) return tenSystemDrive;
    switch (driveType) {
    case DRIVE_REMOVABLE: return tenRemovableDrive;
    case DRIVE_REMOTE: return tenRemoteDrive;
    case DRIVE_CDROM: return tenCdRom;
    default: return tenFixedDrive;
    }
}

bool IsVolumeKind(int32_t kind)
{
    return kind >= tenSystemDrive && kind <= tenCdRom;
}

// A volume as the user knows it: its label when it has one, and where it is mounted.
QString DriveCaption(const TDiskInfo& info, const QString& mountPoint)
{
    const QString shown = FileNameForDisplay(mountPoint);
    if (info.VolumeLabel.isEmpty()) return shown;
    return info.VolumeLabel + QStringLiteral(" (") + shown + QLatin1Char(')');
}

// Keeps the hourglass up for a scope.
class TWaitCursor {
public:
    explicit TWaitCursor(IDiskViewHost* host) : mHost(host)
    {
        if (mHost) mHost->WaitCursorOn();
    }
    ~TWaitCursor()
    {
        if (mHost) mHost->WaitCursorOff();
    }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    IDiskViewHost* mHost;
};

} // namespace

QString diskview::Caption(int32_t id, const char* english)
{
    const QString text = TLang::GetText(id);
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}

void diskview::LogInit(const char* function, const QString& message, const QString& detail)
{
    ::LogWrite(kSourceUnit, __LINE__, function, message, llInit, detail, -1);
}

bool diskview::ReadFolder(const QString& path, bool withFiles, std::vector<TListedEntry>& out,
                          const std::function<bool()>& givenUp)
{
    // A node without a path (no folder behind it) lists nothing.
    fsutil::TFd folder;
    std::vector<fsutil::TNamedKind> names;
    if (path.isEmpty() || fsutil::OpenDir(path, true, folder) != 0 || fsutil::ListNames(folder.Get(), names) != 0)
        return false;
    // The listing tells a folder from a file: a folder of thousands of entries costs no stat
    // each. Only links and kinds the file system does not tell are read.
    size_t count = 0;
    out.reserve(out.size() + names.size());
    for (const fsutil::TNamedKind& entry : names) {
        if (givenUp && ++count % 256 == 0 && givenUp()) return false;
        TListedEntry listed;
        const char* bytes = entry.Bytes.constData();
        bool folderKind = entry.Type == DT_DIR;
        bool read = false;
        listed.Link = entry.Type == DT_LNK;
        if (entry.Type == DT_UNKNOWN) {
            if (fstatat(folder.Get(), bytes, &listed.St, AT_SYMLINK_NOFOLLOW) != 0) continue;
            listed.Link = S_ISLNK(listed.St.st_mode);
            folderKind = S_ISDIR(listed.St.st_mode);
            read = !listed.Link;
        }
        if (listed.Link) {
            // A link is what it points to; a dangling one is shown as the file it is.
            if (fstatat(folder.Get(), bytes, &listed.St, 0) != 0 &&
                fstatat(folder.Get(), bytes, &listed.St, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            folderKind = S_ISDIR(listed.St.st_mode);
            read = true;
        }
        if (!folderKind && !withFiles) continue;
        listed.Folder = folderKind;
        listed.Read = read;
        listed.Name = FileNameFromBytes(entry.Bytes);
        out.push_back(std::move(listed));
    }
    return true;
}

using diskview::Caption;
using diskview::LogInit;
using diskview::DateText;
using diskview::SizeText;

// ---- The explicit list ----

bool TFileList::Add(const QString& path)
{
    if (path.isEmpty()) return false;
    const auto at = std::lower_bound(mItems.begin(), mItems.end(), path);
    if (at != mItems.end() && *at == path) return false;
    mItems.insert(at, path);
    return true;
}

bool TFileList::Contains(const QString& path) const
{
    return std::binary_search(mItems.begin(), mItems.end(), path);
}

// ---- The folder tree ----

TDiskView::TDiskView(const QString& sysRoot)
    : Watcher([this](THandle event, void* node) { OnDirectoryChanged(event, static_cast<TTreeExNode*>(node)); }),
      GvfsRoot(DesktopGvfsRoot()),
      mSysRoot(sysRoot),
      mGridThread(std::make_unique<diskview::TListingThread>()),
      mOpenThread(std::make_unique<diskview::TListingThread>()),
      mFillTimer(std::make_unique<QTimer>())
{
    // Each turn of the event loop adds a share of the rows listed, so that input goes on.
    mFillTimer->setSingleShot(true);
    QObject::connect(mFillTimer.get(), &QTimer::timeout, [this] { FillSome(); });
}

TDiskView::~TDiskView()
{
    Watcher.Stop();
    ForgetGridNode();
    mGridThread.reset();
    mOpenThread.reset();
}

void TDiskView::Init(TTreeEx* tree, IDiskViewHost* host, int32_t dateFormat, bool showReparseDirs,
                     TDiskGroups* diskGroups)
{
    Tree = tree;
    Host = host;
    DateFormat = dateFormat;
    ShowReparseDirs = showReparseDirs;
    mDiskGroups = diskGroups;
    Watcher.Reset();
    FileList.Clear();
    CreateRootTeDirs();
    // The running system's volumes are followed as they come and go; a fabricated tree's are
    // read again when told (FollowVolumes).
    if (mSysRoot.isEmpty() && !mMountWatch) mMountWatch = std::make_unique<TMountTableWatch>([this] { FollowVolumes(); });
}

void TDiskView::CreateRootTeDirs()
{
    TopNode = nullptr;
    ComputerNode = nullptr;
    DevicesNode = nullptr;
    SearchFilesNode = nullptr;
    NetworkNode = nullptr;
    ClearLibraryNodes();
    TTreeEx::HideRoot = true;
    TTreeEx::FreeCollapsedChildren = true;
    LogInit(__func__, QStringLiteral("Begin Step CreateRootTeDirs"));

    TopNode = Tree->AddNode(nullptr, tenDesktop, Caption(textid::kDesktop, "Desktop"), QString(), QString());
    TTreeExNodeOptions listOptions;
    listOptions.NotifySelect = true;
    SearchFilesNode = Tree->AddNode(TopNode, tenSearchFiles, Caption(textid::kSearchFiles, "Search for files"), QString(),
                                    QString(), listOptions);

    LogInit(__func__, QStringLiteral("Begin Step tenLibraries"));
    TTreeExNodeOptions librariesOptions;
    librariesOptions.PathRoot = true;
    librariesOptions.Expandable = true;
    LibrariesNode = Tree->AddNode(TopNode, tenLibraries, Caption(textid::kLibraries, "Libraries"), QDir::homePath(),
                                  QString(), librariesOptions);
    ExpandNode(LibrariesNode, false, false);
    LogInit(__func__, QStringLiteral("End Step tenLibraries"));

    TTreeExNodeOptions containerOptions;
    containerOptions.Expandable = true;
    LogInit(__func__, QStringLiteral("Begin Step tenDevicesPortable"));
    DevicesNode = Tree->AddNode(TopNode, tenDevicesPortable, Caption(textid::kDevices, "External devices"), QString(),
                                QString(), containerOptions);
    ExpandNode(DevicesNode, false, false);
    LogInit(__func__, QStringLiteral("End Step tenDevicesPortable"));

    LogInit(__func__, QStringLiteral("Begin Step tenComputer"));
    ComputerNode = Tree->AddNode(TopNode, tenComputer, Caption(textid::kComputer, "Computer"), QString(), QString(),
                                 containerOptions);
    ExpandNode(ComputerNode, false, false);
    LogInit(__func__, QStringLiteral("End Step tenComputer"));

    // Empty until the user opens it: browsing the network takes its time.
    NetworkNode = Tree->AddNode(TopNode, tenNetwork, Caption(textid::kNetwork, "Network"), QString(), QString(),
                                containerOptions);

    Tree->UpdateScrollRange();
    LogInit(__func__, QStringLiteral("End Step CreateRootTeDirs"));
}

bool TDiskView::LocalDisks()
{
    LogInit(__func__, QStringLiteral("Begin Step"));
    const QStringList drives = GetLogicalDrives(mSysRoot);
    QString list;
    for (const QString& drive : drives) list += FileNameForDisplay(drive) + QLatin1Char(' ');
    LogInit(__func__, QStringLiteral("Local drives"),
            QStringLiteral("# drives=") + QString::number(drives.size()) + QStringLiteral(" Drives=") + list);

    for (int32_t i = 0; i < drives.size(); ++i) AddVolumeRow(drives.at(i), i);
    mKnownMounts = MountPointsOf(*MountTableOf(mSysRoot));
    LogInit(__func__, QStringLiteral("End Step"));
    return false;
}

bool TDiskView::AddVolumeRow(const QString& mountPoint, int32_t index)
{
    const int32_t debug = foundationsettings::DebugFlags();
    if (debug & 1) Track("TRACKING ISSUE 20200701 LEVEL-0x01", index);
    // A share is not asked here: its server may keep the window waiting.
    const TDiskInfo info = GetVolumeTableInfo(mountPoint, mSysRoot);
    if (debug & 2) Track("TRACKING ISSUE 20200701 LEVEL-0x02", index);
    const int32_t kind = DriveKind(mountPoint, info.DriveType);
    if (debug & 4) Track("TRACKING ISSUE 20200701 ICI-0x04", index);
    // A reader without a card or an unformatted disk is left out; an empty optical drive is not.
    if (!info.Valid && info.DriveType != DRIVE_CDROM) return false;
    TTreeExNode* row = Tree->AddNode(ComputerNode, kind, DriveCaption(info, mountPoint), mountPoint, QString());
    if (debug & 4) Track("TRACKING ISSUE 20200701 ICI-0x04", index);
    if (mDiskGroups) mDiskGroups->AddVolume(info);
    if (debug & 4) Track("TRACKING ISSUE 20200701 ICI-0x04", index);
    if (info.FromTable) AskVolumeLater(row, info);
    return true;
}

void TDiskView::AskVolumeLater(TTreeExNode* row, const TDiskInfo& fromTable)
{
    ForgetAsking(row);
    TAsking& asking = mAsking[row];
    asking.Given = std::make_shared<std::atomic<bool>>(false);
    asking.Away = std::make_shared<diskview::TListingThread>(true);
    auto info = std::make_shared<TDiskInfo>(fromTable);
    asking.Away->Run(
        asking.Given, [info, sysRoot = mSysRoot] { AskVolume(*info, sysRoot); },
        [this, row, info] {
            // The thread is done: it may go with its record.
            ForgetAsking(row);
            if (!info->Valid && info->DriveType != DRIVE_CDROM) {
                NoteGoneTicks(row);
                row->Free();
            } else {
                row->SetCaption(DriveCaption(*info, row->Name));
            }
            Tree->UpdateScrollRange();
        });
}

void TDiskView::ForgetAsking(TTreeExNode* row)
{
    const auto at = mAsking.find(row);
    if (at == mAsking.end()) return;
    at->second.Given->store(true);
    mAsking.erase(at);
}

QSet<QString> TDiskView::MountPointsOf(const TMountTable& table)
{
    QSet<QString> points;
    points.reserve(table.Entries().size());
    for (const TMountEntry& mount : table.Entries()) points.insert(mount.MountPoint);
    return points;
}

void TDiskView::FollowVolumes()
{
    if (mStopped || !ComputerNode || !Tree) return;
    const QStringList drives = GetLogicalDrives(mSysRoot);
    const QSet<QString> shown(drives.begin(), drives.end());
    // A volume gone takes its row and the ticks below it; the rest of the tree stays as it is,
    // rows that are not volumes included.
    for (int32_t i = 0; i < ComputerNode->GetChildCount();) {
        TTreeExNode* row = ComputerNode->GetChild(i);
        if (shown.contains(row->Name) || !IsVolumeKind(row->Kind)) {
            ++i;
            continue;
        }
        NoteGoneTicks(row);
        row->Free();
    }
    for (int32_t i = 0; i < drives.size(); ++i)
        if (!ComputerNode->FindChild(drives.at(i))) AddVolumeRow(drives.at(i), i);
    // An open folder where a mount came or went shows the folders of what is there now.
    const QSet<QString> mounts = MountPointsOf(*MountTableOf(mSysRoot));
    QSet<QString> changed = mounts;
    changed.subtract(mKnownMounts);
    for (const QString& point : mKnownMounts)
        if (!mounts.contains(point)) changed.insert(point);
    mKnownMounts = mounts;
    for (const QString& point : changed)
        for (TTreeExNode* row : ComputerNode->Children)
            if (TTreeExNode* folder = OpenNodeOf(row, point); folder && folder != row && RefreshFolder(folder))
                FollowOpenFolders(folder);
    Tree->UpdateScrollRange();
}

void TDiskView::DevicePortable()
{
    LogInit(__func__, QStringLiteral("Begin Step"));
    const TWpd devices;
    for (int32_t i = 0; i < devices.GetDeviceCount(); ++i) {
        const TWpdDevice* device = devices.GetDevice(i);
        // The name is the device path the search walks; a device node neither opens nor lists files.
        const QString name = kWpdPrefix + device->DeviceName;
        Tree->AddNode(DevicesNode, tenDevice, device->DeviceName, name, device->DeviceID, TTreeExNodeOptions());
        if (mDiskGroups) mDiskGroups->AddSeparateGroup(name, i);
    }
    LogInit(__func__, QStringLiteral("End Step"));
}

bool TDiskView::ExpandNode(TTreeExNode* node, bool expand, bool select)
{
    if (!node) return false;
    if (!select && node == NetworkNode) return ServerEnum(Host->TypedNetServers());
    if (!select && NetworkNode && node->Parent == NetworkNode) return ShareEnum(node);
    // A volume opened gets its sub-folder watcher, as does a folder directly inside a mounted
    // share; the selected node a file watcher. On a share whose server may be gone, a watcher
    // waits for it as a listing does: it comes once the folder's listing has answered.
    const bool away = ListsAway(node);
    if (expand && node->IsExpanded() && WatchesSubDirs(node) && !away) WatchSubDirs(node);
    if (select && !(DevicesNode && node->GetDepthBelow(DevicesNode) > 0) && !node->Name.isEmpty() && !away)
        WatchFiles(node);

    if (node == SearchFilesNode) {
        ShowFileList();
        return false;
    }
    if (!select && node == ComputerNode) return LocalDisks();
    if (!select && node == LibrariesNode) {
        Libraries();
        return false;
    }
    if (!select && node == DevicesNode) {
        DevicePortable();
        return false;
    }
    if (!select && DevicesNode && node->Parent == DevicesNode) return false; // a device lists no folders here
    return AddSubDirs(node, expand, select);
}

bool TDiskView::WatchesSubDirs(const TTreeExNode* node) const
{
    return (ComputerNode && node->Parent == ComputerNode) || (NetworkNode && node->GetDepthBelow(NetworkNode) == 3);
}

bool TDiskView::AwaitsShare(const TTreeExNode* node) const
{
    const auto at = mFilling.find(const_cast<TTreeExNode*>(node));
    return at != mFilling.end() && at->second.Away && !at->second.Listed;
}

bool TDiskView::ListsAway(const TTreeExNode* node) const
{
    // Even a rebuild finding its way back through the folders does not wait for a share: what it
    // finds below comes once the share answers (RestoreAwaited).
    return MayStopAnswering(node->GetPath());
}

bool TDiskView::AnyAwaitsShare() const
{
    return std::any_of(mFilling.begin(), mFilling.end(),
                       [](const auto& filling) { return filling.second.Away && !filling.second.Listed; });
}

void TDiskView::RestoreAwaited(TTreeExNode* node)
{
    if (mAwaited.Open.empty() && mAwaited.Ticked.empty() && mAwaited.Selected.empty()) return;
    const TTreeExTrail lead = TTreeEx::TrailOfNode(node);
    const auto below = [&lead](const TTreeExTrail& trail) {
        return trail.size() > lead.size() && std::equal(lead.begin(), lead.end(), trail.begin());
    };
    TTreeExState now;
    const auto take = [&below](std::vector<TTreeExTrail>& from, std::vector<TTreeExTrail>& to) {
        for (TTreeExTrail& trail : from)
            if (below(trail)) to.push_back(std::move(trail));
        std::erase_if(from, [](const TTreeExTrail& trail) { return trail.empty(); });
    };
    take(mAwaited.Open, now.Open);
    take(mAwaited.Ticked, now.Ticked);
    // A node the user chose meanwhile keeps the selection.
    if (below(mAwaited.Selected) && !TTreeEx::SelectedNode) now.Selected = mAwaited.Selected;
    if (below(mAwaited.Selected)) mAwaited.Selected.clear();
    const TTreeExState missed = Tree->RestoreState(now, true);
    mAwaited.Open.insert(mAwaited.Open.end(), missed.Open.begin(), missed.Open.end());
    mAwaited.Ticked.insert(mAwaited.Ticked.end(), missed.Ticked.begin(), missed.Ticked.end());
    if (!missed.Selected.empty()) mAwaited.Selected = missed.Selected;
    // No share is awaited any more: what is still missing went meanwhile.
    if (!AnyAwaitsShare()) mAwaited = TTreeExState();
}

bool TDiskView::AddSubDirs(TTreeExNode* node, bool expand, bool select)
{
    if (!node) return true;
    if (select) {
        // The files come when listed, away from the main thread: the grid shows the titles alone
        // meanwhile, not the folder left.
        Host->FilesGridBeginUpdate();
        Host->SetFilesGridRowCount(1);
        Host->FilesGridEndUpdate();
        ListGridFiles(node);
    }
    if (!expand) return false;

    const QString path = node->GetPath();
    const bool showHidden = settings::SkipHiddenDir_F.load() == 0;
    // A folder of thousands is listed away from the window and its rows come in shares, as is
    // one on a share that may not answer (nothing of it is asked here, not even by a rebuild); a
    // rebuild finding its way back through the other folders lists them at once.
    if (const bool away = ListsAway(node);
        away || (!Tree->ListsAtOnce() && diskview::SubFolderCount(path) > kRowsAtOnce)) {
        // Asked again while its share has not answered (a rebuild finding its way): it goes on waiting.
        if (!(away && AwaitsShare(node))) OpenLater(node, path, showHidden, away);
        return false;
    }
    TWaitCursor waitCursor(Host);
    QStringList folders;
    bool listed = false;
    if (const auto prefetched = mPrefetched.find(path); prefetched != mPrefetched.end()) {
        TPrefetched done = prefetched->second.get();
        mPrefetched.erase(prefetched);
        listed = done.Listed;
        folders = std::move(done.Names);
    } else {
        listed = diskview::ReadFolderRows(path, showHidden, ShowReparseDirs, folders);
    }
    if (!listed) return false;
    Tree->ReserveChildren(node, folders.size());
    Tree->BeginAdding(node);
    for (const QString& name : folders) Tree->AddNode(node, tenFolder, FileNameForDisplay(name), name, QString());
    Tree->EndAdding();
    node->MarkListed();
    ReleaseAway(std::move(folders));
    return false;
}

bool diskview::ReadFolderRows(const QString& path, bool showHidden, bool showLinks, QStringList& names,
                              const std::function<bool()>& givenUp)
{
    std::vector<diskview::TListedEntry> entries;
    if (!diskview::ReadFolder(path, false, entries, givenUp)) return false;
    for (const diskview::TListedEntry& entry : entries) {
        if (IsTrashFolder(entry.Name)) continue;
        if (!showHidden && entry.Name.startsWith(QLatin1Char('.'))) continue;
        if (!(entry.Link && !showLinks)) names.append(entry.Name);
    }
    // Letter case aside, then by case: each name folded once, not at each comparison.
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(size_t(names.size()));
    for (QString& name : names) {
        // Letter by letter, as the case-blind comparison folds them.
        QString folded = name;
        for (QChar& letter : folded) letter = letter.toCaseFolded();
        keyed.emplace_back(std::move(folded), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int order = a.first.compare(b.first);
        return order != 0 ? order < 0 : a.second < b.second;
    });
    for (qsizetype i = 0; i < names.size(); ++i) names[i] = std::move(keyed[size_t(i)].second);
    return true;
}

int64_t diskview::SubFolderCount(const QString& path)
{
    struct stat st {};
    if (path.isEmpty() || stat(FileNameToBytes(path).constData(), &st) != 0) return 0;
    // A folder's link count is 2 and one for each sub-folder where the file system keeps it; 1
    // where it does not (btrfs) or no longer does (ext4 past 65,000): its size then gives a rough
    // count of its entries, some 16 bytes each.
    if (st.st_nlink >= 2) return int64_t(st.st_nlink) - 2;
    constexpr int64_t kLeastEntryBytes = 16;
    return int64_t(st.st_size) / kLeastEntryBytes;
}

void TDiskView::PrefetchOpenFolders()
{
    mPrefetched.clear();
    const bool showHidden = settings::SkipHiddenDir_F.load() == 0;
    // A few at most: each lists on a thread of its own.
    constexpr size_t kMostAtOnce = 8;
    std::vector<TTreeExNode*> pending{Tree->GetRoot()};
    while (!pending.empty() && mPrefetched.size() < kMostAtOnce) {
        TTreeExNode* node = pending.back();
        pending.pop_back();
        // The network's and the devices' nodes are not folders on disk.
        if (!node || node == NetworkNode || node == DevicesNode) continue;
        if (node->IsExpanded() && node->GetChildCount() > kRowsAtOnce) {
            const QString path = node->GetPath();
            // A share's folder is listed away from the window, however big.
            if (!path.isEmpty() && !mPrefetched.count(path) && !MayStopAnswering(path))
                mPrefetched.emplace(path, std::async(std::launch::async, [path, showHidden, links = ShowReparseDirs] {
                                        TPrefetched done;
                                        done.Listed = diskview::ReadFolderRows(path, showHidden, links, done.Names);
                                        return done;
                                    }));
        }
        // Open branches may lie below closed ones that keep their rows.
        for (TTreeExNode* child : node->Children)
            if (!child->Children.empty()) pending.push_back(child);
    }
}

void TDiskView::ListGridFiles(TTreeExNode* node)
{
    ForgetGridNode();
    mGridNode = node;
    mGridGiven = std::make_shared<std::atomic<bool>>(false);
    auto listing = std::make_shared<diskview::TFolderFiles>();
    const QString path = node->GetPath();
    // A folder on a share that may not answer has a thread of its own, left behind when the
    // folder is: a silent share holds neither the next folder's listing nor the window's end.
    const bool away = ListsAway(node);
    if (away) mGridAway = std::make_unique<diskview::TListingThread>(true);
    (away ? mGridAway : mGridThread)
        ->Run(
            mGridGiven,
            [path, listing, given = mGridGiven] { ReadFolderFiles(path, *listing, [&] { return given->load(); }); },
            [this, listing, path, node, away] {
                // Still selected (or the listing was given up): the share answered just now.
                if (away && !(node->Data && static_cast<TNodeWatchers*>(node->Data)->FilesWatch)) WatchFiles(node);
                ShowFolderFiles(path, *listing);
            });
}

void TDiskView::OpenLater(TTreeExNode* node, const QString& path, bool showHidden, bool away)
{
    ForgetFilling(node);
    TFilling& filling = mFilling[node];
    filling.Given = std::make_shared<std::atomic<bool>>(false);
    if (away) filling.Away = std::make_shared<diskview::TListingThread>(true);
    auto names = std::make_shared<QStringList>();
    const bool showLinks = ShowReparseDirs;
    (away ? filling.Away.get() : mOpenThread.get())
        ->Run(
            filling.Given,
            [path, showHidden, showLinks, names, given = filling.Given] {
                diskview::ReadFolderRows(path, showHidden, showLinks, *names, [&] { return given->load(); });
            },
            [this, node, names, away] {
                const auto at = mFilling.find(node);
                if (at == mFilling.end()) return;
                at->second.Names = std::move(*names);
                at->second.Listed = true;
                if (away) {
                    // The share answered just now: the folder's watchers come now.
                    if (node->IsExpanded() && WatchesSubDirs(node)) WatchSubDirs(node);
                    FollowOpenFolders(node);
                }
                mFillTimer->start(0);
            });
}

void TDiskView::FillSome()
{
    // A share small enough for the window to answer between two of them, laid out after.
    constexpr qint64 kTurnMs = 15;
    constexpr qsizetype kRowsAtLeast = 500;
    QElapsedTimer turn;
    turn.start();
    qsizetype added = 0;
    // The clock is read every 256 rows.
    const auto turnOver = [&] { return added >= kRowsAtLeast && added % 256 == 0 && turn.elapsed() >= kTurnMs; };
    std::vector<TTreeExNode*> whole; // every row in
    bool more = false;
    for (auto& [node, filling] : mFilling) {
        if (!filling.Listed) continue;
        if (filling.Next == 0) Tree->ReserveChildren(node, filling.Names.size());
        Tree->BeginAdding(node);
        for (; filling.Next < filling.Names.size() && !turnOver(); ++filling.Next, ++added) {
            const QString& name = filling.Names[filling.Next];
            Tree->AddNode(node, tenFolder, FileNameForDisplay(name), name, QString());
        }
        Tree->EndAdding();
        if (filling.Next == filling.Names.size()) whole.push_back(node);
        else more = true;
    }
    for (TTreeExNode* node : whole) {
        // A refresh of one may have freed another.
        const auto at = mFilling.find(node);
        if (at == mFilling.end()) continue;
        const bool changed = at->second.Changed;
        const bool away = at->second.Away != nullptr;
        ReleaseAway(std::move(at->second.Names));
        mFilling.erase(at);
        // Changes heard while the rows came: the folder read again once.
        if (changed && RefreshFolder(node)) FollowOpenFolders(node);
        if (away) RestoreAwaited(node);
    }
    Tree->UpdateScrollRange();
    if (more) mFillTimer->start(0);
}

void TDiskView::ForgetFilling(TTreeExNode* node)
{
    const auto at = mFilling.find(node);
    if (at == mFilling.end()) return;
    at->second.Given->store(true);
    ReleaseAway(std::move(at->second.Names));
    mFilling.erase(at);
}

void TDiskView::ReleaseAway(QStringList names)
{
    // The listing's memory is the listing thread's to give back: freed here, a list of many
    // thousands stalls the window while the allocator gathers its freed pieces.
    if (names.size() <= kRowsAtOnce) return;
    auto kept = std::make_shared<QStringList>(std::move(names));
    mOpenThread->Run(std::make_shared<std::atomic<bool>>(false), [kept = std::move(kept)]() mutable { kept.reset(); },
                     [] {});
}

bool TDiskView::NoteChangeWhileFilling(TTreeExNode* node)
{
    const auto at = mFilling.find(node);
    if (at == mFilling.end()) return false;
    at->second.Changed = true;
    return true;
}

void TDiskView::ShowFolderFiles(const QString& path, diskview::TFolderFiles& listing)
{
    // Only the folder still selected fills the grid.
    if (!mGridNode || TTreeEx::SelectedNode != mGridNode || !listing.Listed) return;
    // Each file is read when the grid shows it, on the listing thread, while the folder stays.
    mGridFolder = std::make_shared<diskview::TGridFolder>(
        path, std::move(listing.Files), DateFormat,
        [this, given = mGridGiven, thread = mGridAway ? mGridAway.get() : mGridThread.get()](
            std::function<void()> job, std::function<void()> done) { thread->Run(given, std::move(job), std::move(done)); });
    Host->FilesGridBeginUpdate();
    Host->SetFilesGridFolder(mGridFolder);
    Host->ResetFolderGridRows();
    Host->FilesGridEndUpdate();
}

void TDiskView::ForgetGridNode()
{
    mGridNode = nullptr;
    if (mGridGiven) mGridGiven->store(true);
    if (mGridFolder) mGridFolder->Detach();
    mGridFolder.reset();
    mGridAway.reset();
}

void TDiskView::ShowFileList()
{
    Host->FilesGridBeginUpdate();
    Host->SetFilesGridRowCount(FileList.Count() + 1);
    int32_t row = 1;
    for (const QString& path : FileList.Items()) {
        Host->SetFilesGridCell(0, row, FileNameForDisplay(path));
        TFileAttributeData attributes;
        // A file gone since it was added keeps its row, without size or date.
        const bool known = GetFileAttributesAndSize(path, &attributes) >= 0;
        Host->SetFilesGridCell(1, row, known ? SizeText(attributes.Size) : QString());
        Host->SetFilesGridCell(2, row, known ? DateText(attributes.LastWriteTime, DateFormat) : QString());
        ++row;
    }
    Host->ResetFolderGridRows();
    Host->FilesGridEndUpdate();
}

void TDiskView::RefreshFileListIfSelected()
{
    if (SearchFilesNode && TTreeEx::SelectedNode == SearchFilesNode) ShowFileList();
}

void TDiskView::SetDisplayOptions(int32_t dateFormat, bool showReparseDirs)
{
    DateFormat = dateFormat;
    ShowReparseDirs = showReparseDirs;
}

void TDiskView::TranslateCaptions()
{
    if (ComputerNode) ComputerNode->SetCaption(Caption(textid::kComputer, "Computer"));
    if (NetworkNode) NetworkNode->SetCaption(Caption(textid::kNetwork, "Network"));
    if (DevicesNode) DevicesNode->SetCaption(Caption(textid::kDevices, "External devices"));
    if (SearchFilesNode) SearchFilesNode->SetCaption(Caption(textid::kSearchFiles, "Search for files"));
    if (LibrariesNode) LibrariesNode->SetCaption(Caption(textid::kLibraries, "Libraries"));
    TranslateLibraryCaptions();
}

void TDiskView::Clear()
{
    ForgetGridNode();
    while (!mFilling.empty()) ForgetFilling(mFilling.begin()->first);
    FileList.Clear();
    Watcher.Stop();
}

void TDiskView::OnTreeEvent(TTreeExNode* node, int32_t event)
{
    switch (event) {
    case TreeExLayoutChanged:
        FollowOpenFolders(node);
        Tree->UpdateScrollRange();
        break;
    case TreeExFillChildren:
        ExpandNode(node, true, false);
        // A folder on a share is followed once its listing has answered.
        if (!AwaitsShare(node)) FollowOpenFolders(node);
        Tree->UpdateScrollRange();
        break;
    case TreeExNodeSelected:
        ExpandNode(node, false, true);
        Tree->UpdateScrollRange();
        break;
    case TreeExNodeDeselected:
        // Only the file watcher was the selection's: a volume left keeps following its folders.
        Host->SetFilesGridRowCount(1);
        FreeWatchers(Record(node, false), 2);
        if (node == mGridNode) ForgetGridNode();
        break;
    case TreeExNodeFreed:
        FreeNodeWatchers(node);
        if (node == mGridNode) ForgetGridNode();
        ForgetFilling(node);
        ForgetAsking(node);
        break;
    case TreeExChildrenFreed:
        FreeWatchers(Record(node, false), 1);
        ForgetFilling(node);
        // Closed while its share was awaited: what F5 kept for it is not wanted.
        if (!AnyAwaitsShare()) mAwaited = TTreeExState();
        break;
    case TreeExRefresh: {
        // The user's ticks and open branches outlive the rebuild where their folders still exist;
        // the network is browsed again only when the user opens it, as at the start.
        TTreeExState state = Tree->SaveState();
        const auto underNetwork = [](const TTreeExTrail& trail) { return trail.size() > 1 && trail[1].Kind == tenNetwork; };
        std::erase_if(state.Open, underNetwork);
        std::erase_if(state.Ticked, underNetwork);
        PrefetchOpenFolders();
        mAwaited = TTreeExState();
        Tree->Clear();
        SetDisplayOptions(Host->DateFormatIndex(), true);
        CreateRootTeDirs();
        // Cut first: a selection restored lists its folder's files again.
        Host->SetFilesGridRowCount(1);
        mAwaited = Tree->RestoreState(state);
        if (!AnyAwaitsShare()) mAwaited = TTreeExState();
        // A folder gone meanwhile was not opened again: its listing is not wanted.
        mPrefetched.clear();
        break;
    }
    case TreeExAddFiles:
        for (const QString& path : Host->ChooseFilesToAdd()) FileList.Add(path);
        RefreshFileListIfSelected();
        break;
    case TreeExClearList:
        FileList.Clear();
        RefreshFileListIfSelected();
        break;
    default:
        break;
    }
}
