// The folder tree's watchers and its answer to their reports: a file watcher's report lists the
// selected folder's files again; a sub-folder watcher's report brings the open part of its
// storage root's subtree in line with the disk.
#include "sources/forms/DiskView.h"

#include "platform/FileName.h"
#include "sources/forms/DiskViewParts.h"

#include <QByteArray>
#include <QStringList>

#include <sys/stat.h>

TNodeWatchers* TDiskView::Record(TTreeExNode* node, bool create)
{
    if (!node) return nullptr;
    if (!node->Data && create) node->Data = new TNodeWatchers;
    return static_cast<TNodeWatchers*>(node->Data);
}

void TDiskView::WatchSubDirs(TTreeExNode* node)
{
    TNodeWatchers* record = Record(node, true);
    if (!record) return;
    // Opened again while childless: the old watcher goes before the new one comes.
    FreeWatchers(record, 1);
    record->SubDirsWatch = Watcher.CreateWatcher(node->GetPath(), true, node);
}

void TDiskView::WatchFiles(TTreeExNode* node)
{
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
    const auto collect = [&open](const auto& self, const TTreeExNode* parent) -> void {
        for (const TTreeExNode* child : parent->Children) {
            if (!child->IsExpanded()) continue;
            open.append(child->GetPath());
            self(self, child);
        }
    };
    if (root->IsExpanded()) collect(collect, root);
    Watcher.WatchFolders(Record(root, false)->SubDirsWatch, open);
}

void TDiskView::OnDirectoryChanged(THandle event, TTreeExNode* node)
{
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
    const TDiskWatcher::TRearm rearm = Watcher.Rearm(watch);
    // A watcher that can report nothing more would stay signalled: it goes.
    if (rearm == TDiskWatcher::TRearm::Failed) FreeWatchers(record, subDirs ? 1 : 2);
    Watcher.Restart();
    if (rearm == TDiskWatcher::TRearm::Quiet) return;

    if (!subDirs) {
        AddSubDirs(node, false, true);
        return;
    }
    RefreshSubTree(node);
    FollowOpenFolders(node);
    Tree->UpdateScrollRange();
}

void TDiskView::RefreshSubTree(TTreeExNode* node)
{
    AddNewSubDirs(node);
    RemoveMissingSubDirs(node);
    // Folders below closed nodes are not read.
    for (int32_t i = 0; i < node->GetChildCount(); ++i) {
        TTreeExNode* child = node->GetChild(i);
        if (child->IsExpanded()) RefreshSubTree(child);
    }
}

void TDiskView::AddNewSubDirs(TTreeExNode* node)
{
    std::vector<diskview::TListedEntry> entries;
    if (!diskview::ReadFolder(node->GetPath(), entries)) return;
    TTreeExNodeOptions options;
    options.Sorted = true;
    options.Expandable = true;
    options.NotifySelect = true;
    options.FreeOnCollapse = true;
    for (const diskview::TListedEntry& entry : entries) {
        if (!S_ISDIR(entry.St.st_mode)) continue;
        // A hidden folder that appears is never added, whatever the listing setting says.
        if (entry.Name.startsWith(QLatin1Char('.'))) continue;
        if (entry.Link && !ShowReparseDirs) continue;
        if (node->FindChild(entry.Name)) continue;
        Tree->AddNode(node, tenFolder, FileNameForDisplay(entry.Name), entry.Name, QString(), options);
    }
}

void TDiskView::RemoveMissingSubDirs(TTreeExNode* node)
{
    int32_t i = 0;
    while (i < node->GetChildCount()) {
        TTreeExNode* child = node->GetChild(i);
        struct stat st {};
        const QByteArray path = FileNameToBytes(child->GetPath());
        if (stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            ++i;
            continue;
        }
        child->Free(); // its watchers go with it
    }
}
