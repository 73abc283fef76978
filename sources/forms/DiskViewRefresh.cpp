// The folder tree's watchers and its answer to their reports: a file watcher's report lists the
// selected folder's files again; a sub-folder watcher's report reads again the open folders its
// changes name, each once, and brings their children in line with the disk: a report costs the
// entries its changes name (a look at each), not what their folders hold or what else is open.
#include "sources/forms/DiskView.h"

#include "foundation/LibGenFsUtil.h"
#include "platform/FileName.h"
#include "platform/MountTable.h"
#include "sources/forms/DiskViewParts.h"

#include <QByteArray>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

TNodeWatchers* TDiskView::Record(TTreeExNode* node, bool create)
{
    if (!node) return nullptr;
    if (!node->Data && create) node->Data = new TNodeWatchers;
    return static_cast<TNodeWatchers*>(node->Data);
}

void TDiskView::WatchSubDirs(TTreeExNode* node)
{
    if (mStopped) return;
    TNodeWatchers* record = Record(node, true);
    if (!record) return;
    // Opened again while childless: the old watcher goes before the new one comes.
    FreeWatchers(record, 1);
    record->SubDirsWatch = Watcher.CreateWatcher(node->GetPath(), true, node);
}

void TDiskView::WatchFiles(TTreeExNode* node)
{
    if (mStopped) return;
    TNodeWatchers* record = Record(node, true);
    FreeWatchers(record, 2);
    record->FilesWatch = Watcher.CreateWatcher(node->GetPath(), false, node);
}

void TDiskView::FreeWatchers(TNodeWatchers* record, int32_t flags)
{
    if (!record) return;
    if (flags & 1) {
        Watcher.DeleteWatcher(record->SubDirsWatch);
        record->SubDirsWatch = nullptr;
    }
    if (flags & 2) {
        Watcher.DeleteWatcher(record->FilesWatch);
        record->FilesWatch = nullptr;
    }
}

void TDiskView::FreeNodeWatchers(TTreeExNode* node)
{
    TNodeWatchers* record = Record(node, false);
    if (!record) return;
    FreeWatchers(record, 3);
    delete record;
    node->Data = nullptr;
}

void TDiskView::FollowOpenFolders(TTreeExNode* node)
{
    TTreeExNode* root = node;
    while (root && !(root->Data && static_cast<TNodeWatchers*>(root->Data)->SubDirsWatch)) root = root->Parent;
    if (!root) return;
    // Only the open folders are read again on a report, so only they need watching.
    QStringList open;
    const auto collect = [this, &open](const auto& self, const TTreeExNode* parent) -> void {
        for (int32_t i = 0; i < parent->GetChildCount(); ++i) {
            const TTreeExNode* child = parent->GetChild(i);
            if (!child->IsExpanded() || AwaitsShare(child)) continue;
            open.append(child->GetPath());
            self(self, child);
        }
    };
    if (root->IsExpanded()) collect(collect, root);
    Watcher.WatchFolders(Record(root, false)->SubDirsWatch, open);
}

void TDiskView::OnDirectoryChanged(THandle event, TTreeExNode* node)
{
    if (mStopped) return;
    TNodeWatchers* record = Record(node, false);
    TDirWatch* watch = nullptr;
    if (record && record->SubDirsWatch && record->SubDirsWatch->Handle() == event)
        watch = record->SubDirsWatch;
    else if (record && record->FilesWatch && record->FilesWatch->Handle() == event)
        watch = record->FilesWatch;
    if (!watch) {
        // Its watcher has gone or moved since: nothing to read.
        Watcher.Restart();
        return;
    }

    const bool subDirs = watch->WatchSubtree;
    TDiskWatcher::TChangedFolders changed;
    const TDiskWatcher::TRearm rearm = Watcher.Rearm(watch, &changed);
    // A watcher that can report nothing more would stay signalled: it goes.
    if (rearm == TDiskWatcher::TRearm::Failed) FreeWatchers(record, subDirs ? 1 : 2);
    Watcher.Restart();
    if (rearm == TDiskWatcher::TRearm::Quiet) return;

    if (!subDirs) {
        AddSubDirs(node, false, true);
        return;
    }
    // The changes name their folders: only those are read, whatever else is open.
    bool openGone = false;
    if (rearm == TDiskWatcher::TRearm::Failed || changed.Lost) {
        RefreshSubTree(node);
        openGone = true;
    } else {
        for (const QString& path : changed.Folders)
            if (TTreeExNode* folder = OpenNodeOf(node, path))
                openGone = RefreshEntries(folder, changed.Names.value(path)) || openGone;
    }
    // New folders come closed; only an open one that went changes what is watched.
    if (openGone) FollowOpenFolders(node);
    Tree->UpdateScrollRange();
}

TTreeExNode* TDiskView::OpenNodeOf(TTreeExNode* root, const QString& path) const
{
    const QString rootPath = root->GetPath();
    if (path == rootPath) return root;
    const QString lead = rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/');
    if (!path.startsWith(lead)) return nullptr;
    TTreeExNode* node = root;
    for (const QStringView name : QStringView(path).mid(lead.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // A closed folder is read again when it opens.
        if (!node->IsExpanded()) return nullptr;
        node = node->FindChild(name.toString());
        if (!node) return nullptr;
    }
    return node->IsExpanded() ? node : nullptr;
}

void TDiskView::RefreshSubTree(TTreeExNode* node)
{
    RefreshFolder(node);
    // Folders below closed nodes are not read.
    for (int32_t i = 0; i < node->GetChildCount(); ++i) {
        TTreeExNode* child = node->GetChild(i);
        if (child->IsExpanded()) RefreshSubTree(child);
    }
}

bool TDiskView::RefreshFolder(TTreeExNode* node)
{
    if (NoteChangeWhileFilling(node)) return false;
    diskview::TSubFolders folders;
    const QString path = node->GetPath();
    if (!diskview::ReadSubFolders(path, ShowReparseDirs, folders)) {
        // Unreadable for a while, it keeps what it shows; gone, its children go with it.
        struct stat st {};
        if (stat(FileNameToBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    }
    const bool openGone = RemoveMissingSubDirs(node, folders);
    AddNewSubDirs(node, folders);
    return openGone;
}

bool TDiskView::RefreshEntries(TTreeExNode* node, const QSet<QString>& names)
{
    if (NoteChangeWhileFilling(node)) return false;
    // A change that named nothing, or more than a listing would cost: the folder read whole.
    constexpr qsizetype kMostNames = 1000;
    if (names.isEmpty() || names.size() > kMostNames) return RefreshFolder(node);
    const QString path = node->GetPath();
    fsutil::TFd folder;
    if (fsutil::OpenDir(path, true, folder) != 0) return RefreshFolder(node);
    TTreeExNodeOptions options;
    options.Sorted = true;
    options.Expandable = true;
    options.NotifySelect = true;
    options.FreeOnCollapse = true;
    bool openGone = false;
    for (const QString& name : names) {
        // What the name is now, whatever the changes did on the way.
        const QByteArray bytes = FileNameToBytes(name);
        struct stat st {};
        const bool isFolder = fstatat(folder.Get(), bytes.constData(), &st, 0) == 0 && S_ISDIR(st.st_mode);
        TTreeExNode* child = node->FindChild(name);
        if (!isFolder && child) {
            openGone = openGone || child->IsExpanded();
            NoteGoneTicks(child);
            child->Free(); // its watchers go with it
        } else if (isFolder && !child && !name.startsWith(QLatin1Char('.'))) {
            // A hidden folder that appears is never added; a link to a folder as the setting says.
            const bool link = fstatat(folder.Get(), bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (!link || ShowReparseDirs) Tree->AddNode(node, tenFolder, FileNameForDisplay(name), name, QString(), options);
        }
    }
    return openGone;
}

void TDiskView::AddNewSubDirs(TTreeExNode* node, const diskview::TSubFolders& folders)
{
    TTreeExNodeOptions options;
    options.Sorted = true;
    options.Expandable = true;
    options.NotifySelect = true;
    options.FreeOnCollapse = true;
    for (const QString& name : folders.Addable)
        if (!node->FindChild(name)) Tree->AddNode(node, tenFolder, FileNameForDisplay(name), name, QString(), options);
}

bool TDiskView::RemoveMissingSubDirs(TTreeExNode* node, const diskview::TSubFolders& folders)
{
    bool openGone = false;
    int32_t i = 0;
    while (i < node->GetChildCount()) {
        TTreeExNode* child = node->GetChild(i);
        if (folders.Present.contains(child->Name)) {
            ++i;
            continue;
        }
        openGone = openGone || child->IsExpanded();
        NoteGoneTicks(child);
        child->Free(); // its watchers go with it
    }
    return openGone;
}

void TDiskView::NoteGoneTicks(const TTreeExNode* node)
{
    const TTreeExCheck state = node->GetCheckState();
    if (state == tecUnchecked) return;
    if (state == tecChecked) {
        if (!mGoneTicks.contains(node->GetPath())) mGoneTicks.append(node->GetPath());
        return;
    }
    for (const TTreeExNode* child : node->Children) NoteGoneTicks(child);
}

QStringList TDiskView::TakeGoneTicks()
{
    return std::exchange(mGoneTicks, QStringList());
}

bool diskview::ReadSubFolders(const QString& path, bool showLinks, TSubFolders& out)
{
    fsutil::TFd folder;
    std::vector<fsutil::TNamedKind> names;
    if (path.isEmpty() || fsutil::OpenDir(path, true, folder) != 0 || fsutil::ListNames(folder.Get(), names) != 0)
        return false;
    for (const fsutil::TNamedKind& entry : names) {
        bool isFolder = entry.Type == DT_DIR;
        bool link = entry.Type == DT_LNK;
        struct stat st {};
        if (entry.Type == DT_UNKNOWN) {
            if (fstatat(folder.Get(), entry.Bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            isFolder = S_ISDIR(st.st_mode);
            link = S_ISLNK(st.st_mode);
        }
        // A link is what it points to.
        if (link) isFolder = fstatat(folder.Get(), entry.Bytes.constData(), &st, 0) == 0 && S_ISDIR(st.st_mode);
        if (!isFolder) continue;
        QString name = FileNameFromBytes(entry.Bytes);
        out.Present.insert(name);
        // A hidden folder that appears is never added, whatever the listing setting says.
        if (name.startsWith(QLatin1Char('.')) || (link && !showLinks)) continue;
        out.Addable.append(std::move(name));
    }
    return true;
}

void TDiskView::StopFollowing()
{
    mStopped = true;
    Watcher.Stop();
    mMountWatch.reset();
}
