// The second build's file-command entries of the grid's popup menu. They exist only when the
// grid's services hold the launchers; the Delete key is in the key handler.
#include "grid/ScanGrid.h"

#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <QMenu>

#include <algorithm>
#include <unordered_map>

namespace {


// Shift is read as the command runs, as a menu click carries no modifiers of its own.
TDeleteTo DeleteTarget() { return IsKeyDown(VK_SHIFT) ? TDeleteTo::ForGood : TDeleteTo::RecycleBin; }

} // namespace

void TScanDrawGrid::BuildFileCommandEntries(QMenu* selection)
{
    // Left null without the service. None of the actions below exist then, so
    // UpdateFileCommandCaptions and PrepareFileCommandEntries test this pointer before touching
    // them.
    FFileCommands = mServices.FileCommands;
    if (!FFileCommands) return;
    // The actions are made without text; UpdateFileCommandCaptions fills them in, so a change of
    // language only needs that call again.
    miDeleteItem = FPopupMenu->addAction(QString());
    connect(miDeleteItem, &QAction::triggered, this,
            [this] { FFileCommands->DeleteClickedItem(SelectionForJob(), DeleteTarget()); });
    mFileCommandsSeparator = FPopupMenu->addSeparator();

    // The parent menu owns the submenu. Only its menuAction is kept, which is enough to set the
    // caption of the whole submenu and to show, hide or disable it.
    auto* deletion = new QMenu(selection);
    miDelete = deletion->menuAction();
    selection->addAction(miDelete);
    miDeleteSelected = deletion->addAction(QString());
    miDeleteFolders = deletion->addAction(QString());
    connect(miDeleteSelected, &QAction::triggered, this,
            [this] { FFileCommands->DeleteSelectedByKey(SelectionForJob(), DeleteTarget()); });
    connect(miDeleteFolders, &QAction::triggered, this,
            [this] { FFileCommands->DeleteSelectedFolders(SelectionForJob(), DeleteTarget()); });

    auto* copy = new QMenu(selection);
    miCopyTo = copy->menuAction();
    selection->addAction(miCopyTo);
    miCopyToFolder = copy->addAction(QString());
    miCopyToSubFolders = copy->addAction(QString());
    connect(miCopyToFolder, &QAction::triggered, this,
            [this] { FFileCommands->CopySelectedToFolder(SelectionForJob(), TSubFolders::None); });
    connect(miCopyToSubFolders, &QAction::triggered, this,
            [this] { FFileCommands->CopySelectedToFolder(SelectionForJob(), TSubFolders::Numbered); });

    // The three entries share one launcher call; the last two arguments tell whether numbered
    // subfolders are made and whether the target is chosen or the storage folder.
    auto* move = new QMenu(selection);
    miMoveTo = move->menuAction();
    selection->addAction(miMoveTo);
    miMoveToFolder = move->addAction(QString());
    miMoveToSubFolders = move->addAction(QString());
    miMoveToStorage = move->addAction(QString());
    connect(miMoveToFolder, &QAction::triggered, this,
            [this] {
                FFileCommands->MoveSelectedToStorage(SelectionForJob(), TSubFolders::None, TMoveTo::ChosenFolder);
            });
    connect(miMoveToSubFolders, &QAction::triggered, this,
            [this] {
                FFileCommands->MoveSelectedToStorage(SelectionForJob(), TSubFolders::Numbered, TMoveTo::ChosenFolder);
            });
    connect(miMoveToStorage, &QAction::triggered, this,
            [this] {
                FFileCommands->MoveSelectedToStorage(SelectionForJob(), TSubFolders::None, TMoveTo::StorageFolder);
            });

    auto* replace = new QMenu(selection);
    miReplace = replace->menuAction();
    selection->addAction(miReplace);
    miReplaceBySymbolicLinks = replace->addAction(QString());
    miReplaceByHardLinks = replace->addAction(QString());
    // The flag chooses the kind of link: true for symbolic links, false for hard links.
    connect(miReplaceBySymbolicLinks, &QAction::triggered, this,
            [this] { FFileCommands->ReplaceSelectedByLinks(SelectionForJob(), true); });
    connect(miReplaceByHardLinks, &QAction::triggered, this,
            [this] { FFileCommands->ReplaceSelectedByLinks(SelectionForJob(), false); });
}

// Gathers what a file job needs to know of the grid. Items and Rows run in parallel, so Rows[i] is
// the row of Items[i]; Groups points to the grid's own list and is not a copy.
TGridSelection TScanDrawGrid::SelectionForJob()
{
    TGridSelection selection;
    selection.Grid = this;
    selection.Items = ShownSelection();
    selection.Groups = FGroups;
    // PrepareFileCommandEntries remembered this item when the menu opened. It is passed on only if
    // it still has a cell, so a job can't act on a file that has left the view in between.
    if (FPopupItem && GetItemCell(FPopupItem).x() >= 0) selection.Clicked = FPopupItem;
    // An empty selection still carries the clicked item, which is all that deleting this one file
    // needs.
    if (selection.Items.empty()) return selection;
    // The rows of the groups shown, counted once: asking the row of each item would walk the
    // groups again for every one.
    std::unordered_map<const TGroupItems*, int32_t> rows;
    int32_t row = 0;
    // Numbering starts at 1, as row 0 is not a group's row, and the counter moves only for groups
    // on screen: with the second of three groups hidden, the first has row 1 and the third row 2.
    for (const TGroupItems* group : *FGroups)
        if (!group->IsHidden()) rows.emplace(group, ++row);
    selection.Rows.reserve(selection.Items.size());
    for (const TScanItem* item : selection.Items) {
        const auto at = rows.find(item->GridState->Group);
        Q_ASSERT(at != rows.end());
        // The assertion is gone in a release build; -1 then fills the place, so that Rows keeps
        // the same length as Items.
        selection.Rows.push_back(at == rows.end() ? -1 : at->second);
    }
    return selection;
}

void TScanDrawGrid::UpdateFileCommandCaptions()
{
    if (!FFileCommands) return;
    miDeleteItem->setText(TLang::GetText(textid::kDeleteThisDuplicate));
    miDelete->setText(TLang::GetText(textid::kDelete));
    // The key names in brackets are plain text in the captions. They give the actions no shortcut,
    // so they have to be changed by hand if the keys do.
    miDeleteSelected->setText(TLang::GetText(textid::kSelectedDuplicates) + QStringLiteral("  [DEL]"));
    miDeleteFolders->setText(TLang::GetText(textid::kSelectedDuplicatesFolder));
    miCopyTo->setText(TLang::GetText(textid::kCopyTo));
    miCopyToFolder->setText(TLang::GetText(textid::kAFolder) + QStringLiteral("  [Ctrl+C]"));
    miCopyToSubFolders->setText(TLang::GetText(textid::kSubFolders));
    miMoveTo->setText(TLang::GetText(textid::kMoveTo));
    miMoveToFolder->setText(TLang::GetText(textid::kAFolder) + QStringLiteral("  [Ctrl+M]"));
    miMoveToSubFolders->setText(TLang::GetText(textid::kSubFolders));
    miMoveToStorage->setText(TLang::GetText(textid::kStorageFolder));
    miReplace->setText(TLang::GetText(textid::kReplaceWith));
    miReplaceBySymbolicLinks->setText(TLang::GetText(textid::kSymbolicLinks));
    miReplaceByHardLinks->setText(TLang::GetText(textid::kHardLinks));
}

void TScanDrawGrid::PrepareFileCommandEntries(bool onCell)
{
    if (!FFileCommands) return;
    // Kept for SelectionForJob, which runs later, when an entry is triggered. Off a cell it
    // becomes null, so an item from an earlier popup is not taken for the clicked one.
    FPopupItem = onCell ? GetItemAt(FClickCol, FClickRow) : nullptr;
    for (QAction* action : {miDeleteItem, mFileCommandsSeparator, miDelete, miCopyTo, miMoveTo})
        action->setVisible(onCell);
    if (!onCell) return;
    // An item of the clicked cell that is still there; none beyond the last row or column.
    const TScanItem* item = FPopupItem;
    // States below fsDeleted count as still there. This includes a faulty file, which can't be
    // shown properly but can be deleted.
    const bool present = item && item->GridState && item->GridState->FileState.load() < fsDeleted;
    miDeleteItem->setEnabled(present);
    // A unique file is no duplicate.
    miDeleteItem->setText(TLang::GetText(ShowsSingleItems() ? textid::kDeleteThisFile : textid::kDeleteThisDuplicate));
    // Only a duplicate can become a link to the file in column 1, not that file itself.
    const std::vector<TScanItem*> shown = ShownSelection();
    // One selected file that is not its own master is enough. With nothing selected any_of gives
    // false, and the entry is greyed.
    miReplace->setEnabled(
        std::any_of(shown.begin(), shown.end(), [](const TScanItem* selected) { return !IsOwnMaster(selected); }));
}

void TScanDrawGrid::BuildExportEntries(QMenu* selection)
{
    FExportCommands = mServices.ExportCommands;
    // Without the service miExport stays null, which is what UpdateExportCaptions tests.
    if (!FExportCommands) return;
    auto* exports = new QMenu(selection);
    miExport = exports->menuAction();
    selection->addAction(miExport);
    // The captions are the formats' names in every language.
    miExportCsv = exports->addAction(QStringLiteral("CSV"));
    miExportHtml = exports->addAction(QStringLiteral("HTML"));
    miExportXml = exports->addAction(QStringLiteral("XML"));
    connect(miExportCsv, &QAction::triggered, this, [this] { FExportCommands->miExportCsvClick(*this); });
    connect(miExportHtml, &QAction::triggered, this, [this] { FExportCommands->miExportHtmlClick(*this); });
    connect(miExportXml, &QAction::triggered, this, [this] { FExportCommands->miExportXmlClick(*this); });
}

void TScanDrawGrid::UpdateExportCaptions()
{
    if (miExport) miExport->setText(TLang::GetText(textid::kExport));
}
