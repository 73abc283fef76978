// The deletion launchers behind the second build's grid entries and Delete key: their
// questions, the items they hand to the job, the fault marks they clear, and the grid entries
// that lead to them. Files are "deleted" by a recording stand-in for the job's operations.
#include "../../grid/GridRig.h"
#include "../JobRig.h"
#include "actions/forms/Launchers.h"
#include "foundation/Lang.h"
#include "foundation/LibSpec.h"
#include "platform/ScannedFile.h"
#include "platform/SysError.h"
#include "scan/ArchiveEntries.h"
#include "sources/Zip.h"
#include "support/Patience.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/SevenZipRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

const QString kContinue = QStringLiteral("Do you really want to continue?");
// The warnings; a deletion of the selection ends them with its confirmation, the others with kContinue.
const QString kWholeGroupsLead = QStringLiteral("You are about to delete ALL the files with certain duplicate groups.\r\n");
const QString kWholeGroups = kWholeGroupsLead + kContinue;
const QString kSystemFilesLead = QStringLiteral(" You are about to delete one or several duplicates that could "
                                                "potentially be system files. Deleting them can damage your computer.\r\n\r\n");
// The confirmation of a deletion of the selection: how many files go, and where.
QString Confirm(int count, TDeleteTo to)
{
    const QString files = QStringLiteral("%1 selected duplicate%2").arg(count).arg(count == 1 ? "" : "s");
    if (to == TDeleteTo::ForGood)
        return QStringLiteral("Do you really want to delete %1 for good? Nothing goes to the trash.").arg(files);
    return QStringLiteral("Do you really want to move %1 to the trash?").arg(files);
}
const QString kTrash1 = Confirm(1, TDeleteTo::RecycleBin);
const QString kForGood1 = Confirm(1, TDeleteTo::ForGood);
// The questions about one file, each followed by its path.
const QString kToTrash = QStringLiteral("Do you really want to move this file to the trash?");
const QString kForGood =
    QStringLiteral("Do you really want to delete this file for good? It does not go to the trash.");
const QString kLastCopy = QStringLiteral("This is the last copy of its group that is still there: once it is gone, "
                                         "no copy of it is left.\r\n");
const QString kUniqueFile = QStringLiteral("This file has no duplicate: once it is gone, no copy of it is left.\r\n");
const QString kSystemFile =
    QStringLiteral("This file could potentially be a system file. Deleting it can damage your computer.\r\n");
const QString kFolders = QStringLiteral("Do you really want to delete the folder containing each selected duplicate?");
const QString kBusy = QStringLiteral("A task is already in progress.");
// The grid's report at the end of a folder deletion.
const QString kDone = QStringLiteral("Operation successfully terminated.");

// A grid's services with the launchers, as the second build's main window makes its grids.
TGridServices WithLaunchers(TGridLaunchers& launchers, TMasterReplacementSetting masters = {},
                            TGridRenameBox rename = {})
{
    TGridServices services;
    services.FileCommands = &launchers;
    services.MasterReplacement = std::move(masters);
    services.RenameBox = std::move(rename);
    return services;
}

// What the jobs asked of the file system; files "deleted" stop existing.
struct TDeletions {
    QStringList Files;
    QStringList Folders;
    int Calls = 0;
    bool ToRecycleBin = false;
};

// Group A: three files in the folders a, b and c; group B: two files in a/sub and a; group S:
// one file in a system folder and one in c.
class TLauncherRig {
public:
    // settings: the main window's, which the launchers read; masters: the grid's choice for
    // deleted masters.
    explicit TLauncherRig(TLauncherSettings settings = {}, TMasterReplacementSetting masters = {})
        : Launchers(std::move(settings)),
          Grid{WithLaunchers(Launchers, std::move(masters), [this](TScanItem* item) {
              Renamed.push_back(item);
              return false;
          })}
    {
        fixtures::MakeTree(Root(), {QStringLiteral("a/sub/"), QStringLiteral("b/"), QStringLiteral("c/")});
        TJobFileOps& ops = JobFileOps();
        ops.DeleteItem = [this](TScanItem* item, bool, bool toRecycleBin) {
            ++Done.Calls;
            Done.Files << Path(item);
            Done.ToRecycleBin = toRecycleBin;
            return 0;
        };
        ops.CheckItem = [this](const TScanItem* item) {
            return Done.Files.contains(Path(item)) ? syserr::kFileNotFound : 0;
        };
        ops.FolderSize = [](const QString&) { return uint64_t(0); };
        ops.DeleteItemFolder = [this](const TScanItem* item, bool toRecycleBin, bool*) {
            ++Done.Calls;
            Done.Folders << *item->Folder;
            Done.ToRecycleBin = toRecycleBin;
            return 0;
        };
        A1 = Item(QStringLiteral("a"), QStringLiteral("a1"));
        A2 = Item(QStringLiteral("b"), QStringLiteral("a2"));
        A3 = Item(QStringLiteral("c"), QStringLiteral("a3"));
        B1 = Item(QStringLiteral("a/sub"), QStringLiteral("b1"));
        B2 = Item(QStringLiteral("a"), QStringLiteral("b2"));
        S1 = Grid.Item(0, QStringLiteral("s1"), 10, false, 1000, QStringLiteral("/usr/share/sorvane-test"));
        S2 = Item(QStringLiteral("c"), QStringLiteral("s2"));
        GroupA = Grid.Group(0, {A1, A2, A3});
        Grid.Group(0, {B1, B2});
        Grid.Group(0, {S1, S2});
        Grid.Push(0, {GroupA, B1->GridState->Group, S1->GridState->Group});
    }

    QString Root() const { return Grid.Items.Dir.File(QStringLiteral("tree")); }
    QString Path(const TScanItem* item) const { return TScanItem::FullPath(item); }
    TScanItem* Item(const QString& folder, const QString& name)
    {
        return Grid.Item(0, name, 10, false, 1000, Root() + QLatin1Char('/') + folder);
    }
    TScanDrawGrid& G() { return *Grid.Grid; }
    // The centre of a cell, for the popup menu's click.
    QPoint Cell(int32_t col, int32_t row) { return G().GetCellRect(col, row).center(); }
    void WaitForJob()
    {
        ServeSynchronize([this] { return G().Job() == nullptr; });
    }

    TOwnLanguage English;
    TJobOpsOverride SavedOps; // before the rig changes them
    TGridLaunchers Launchers;
    TGridRig Grid;
    TDeletions Done;
    std::vector<TScanItem*> Renamed; // the files the rename box was opened for
    TScanItem *A1, *A2, *A3, *B1, *B2, *S1, *S2;
    TGroupItems* GroupA;
};

std::vector<QString> TextsOf(const TFakeMsgDlg& box)
{
    std::vector<QString> texts;
    for (const auto& call : box.Calls) texts.push_back(call.Text);
    return texts;
}

} // namespace

TEST(Launchers, QuestionsDecideWhatTheDeletionTakes)
{
    using TSetup = std::function<void(TLauncherRig&)>;
    using TCommand = std::function<void(TLauncherRig&)>;
    const TCommand deleteKey = [](TLauncherRig& r) { r.G().dgKeyDown(Qt::Key_Delete, Qt::NoModifier); };
    const TCommand shiftDelete = [](TLauncherRig& r) { r.G().dgKeyDown(Qt::Key_Delete, Qt::ShiftModifier); };
    const TCommand ctrlDelete = [](TLauncherRig& r) { r.G().dgKeyDown(Qt::Key_Delete, Qt::ControlModifier); };
    const TCommand selectedEntry = [](TLauncherRig& r) { r.G().miDeleteSelected->trigger(); };
    const TCommand foldersEntry = [](TLauncherRig& r) { r.G().miDeleteFolders->trigger(); };
    // "Delete this duplicate" on the cell of the item.
    auto deleteThis = [](TScanItem* TLauncherRig::*field) {
        return TCommand([field](TLauncherRig& r) {
            const QPoint cell = r.G().GetItemCell(r.*field);
            r.G().PrepareContextMenu(r.Cell(cell.x(), cell.y()));
            r.G().miDeleteItem->trigger();
        });
    };
    auto select = [](std::initializer_list<TScanItem* TLauncherRig::*> fields) {
        std::vector<TScanItem* TLauncherRig::*> list(fields);
        return TSetup([list](TLauncherRig& r) {
            for (auto field : list) r.G().SelectItem(r.*field);
        });
    };
    const TSetup gone12 = [](TLauncherRig& r) {
        TScanItem::SetDeleted(r.A1);
        TScanItem::SetDeleted(r.A2);
    };

    const struct {
        const char* Name;
        TSetup Setup;
        TCommand Command;
        std::vector<int32_t> Answers;
        std::vector<QString> Asked;
        std::vector<TScanItem* TLauncherRig::*> Deleted; // files the job took, in order
        std::vector<const char*> Folders;                // folders the job took, below the tree
        bool ToRecycleBin;
        TScanItem* TLauncherRig::*About = nullptr; // the file each question names
    } cases[] = {
        {"nothing selected", select({}), deleteKey, {}, {}, {}, {}, true},
        {"one file, Yes", select({&TLauncherRig::A2}), deleteKey, {mrYes}, {kTrash1}, {&TLauncherRig::A2}, {}, true},
        {"one file, No", select({&TLauncherRig::A2}), deleteKey, {mrNo}, {kTrash1}, {}, {}, true},
        {"Shift+Delete for good", select({&TLauncherRig::A2}), shiftDelete, {mrYes}, {kForGood1},
         {&TLauncherRig::A2}, {}, false},
        {"Shift+Delete, two files for good", select({&TLauncherRig::A1, &TLauncherRig::B1}), shiftDelete, {mrNo},
         {Confirm(2, TDeleteTo::ForGood)}, {}, {}, false},
        {"Ctrl+Delete to the trash", select({&TLauncherRig::A2}), ctrlDelete, {mrYes}, {kTrash1},
         {&TLauncherRig::A2}, {}, true},
        {"the entry as the key", select({&TLauncherRig::A1, &TLauncherRig::B1}), selectedEntry, {mrYes},
         {Confirm(2, TDeleteTo::RecycleBin)}, {&TLauncherRig::A1, &TLauncherRig::B1}, {}, true},
        {"whole group, Yes without the confirmation",
         select({&TLauncherRig::A3, &TLauncherRig::A1, &TLauncherRig::A2}), deleteKey, {mrYes},
         {kWholeGroupsLead + Confirm(3, TDeleteTo::RecycleBin)}, {&TLauncherRig::A3, &TLauncherRig::A1, &TLauncherRig::A2},
         {}, true},
        {"whole group, No", select({&TLauncherRig::A1, &TLauncherRig::A2, &TLauncherRig::A3}), deleteKey, {mrNo},
         {kWholeGroupsLead + Confirm(3, TDeleteTo::RecycleBin)}, {}, {}, true},
        {"Shift+Delete, whole group for good", select({&TLauncherRig::A1, &TLauncherRig::A2, &TLauncherRig::A3}),
         shiftDelete, {mrNo}, {kWholeGroupsLead + Confirm(3, TDeleteTo::ForGood)}, {}, {}, false},
        {"system file, Yes", select({&TLauncherRig::S1}), deleteKey, {mrYes}, {kSystemFilesLead + kTrash1},
         {&TLauncherRig::S1}, {}, true},
        {"system file, No", select({&TLauncherRig::S1}), deleteKey, {mrNo}, {kSystemFilesLead + kTrash1}, {}, {}, true},
        {"Shift+Delete, system file for good", select({&TLauncherRig::S1}), shiftDelete, {mrNo},
         {kSystemFilesLead + kForGood1}, {}, {}, false},
        {"system file and whole group", select({&TLauncherRig::S1, &TLauncherRig::S2}), deleteKey, {mrYes, mrYes},
         {kSystemFilesLead + Confirm(2, TDeleteTo::RecycleBin), kWholeGroupsLead + Confirm(2, TDeleteTo::RecycleBin)},
         {&TLauncherRig::S1, &TLauncherRig::S2}, {}, true},
        {"this duplicate: the clicked item, not the selection", select({&TLauncherRig::B1}),
         deleteThis(&TLauncherRig::A3), {mrYes}, {kToTrash}, {&TLauncherRig::A3}, {}, true, &TLauncherRig::A3},
        // The item is judged, not the selection: the group's last live file, a system file.
        {"this duplicate: the last live file of its group", gone12, deleteThis(&TLauncherRig::A3), {mrYes},
         {kLastCopy + kToTrash}, {&TLauncherRig::A3}, {}, true, &TLauncherRig::A3},
        {"this duplicate: an unselected system file", select({&TLauncherRig::A1}), deleteThis(&TLauncherRig::S1),
         {mrNo}, {kSystemFile + kToTrash}, {}, {}, true, &TLauncherRig::S1},
        {"this duplicate: a selection that would empty a group does not count",
         select({&TLauncherRig::B1, &TLauncherRig::B2}), deleteThis(&TLauncherRig::A1), {mrYes}, {kToTrash},
         {&TLauncherRig::A1}, {}, true, &TLauncherRig::A1},
        {"folders: nothing selected", select({}), foldersEntry, {}, {}, {}, {}, true},
        {"folders: every file of a group goes with them", select({&TLauncherRig::A1}), foldersEntry,
         {mrYes, mrYes}, {kWholeGroups, kFolders, kDone}, {}, {"a"}, true},
        {"folders: No to the whole group", select({&TLauncherRig::A1}), foldersEntry, {mrNo}, {kWholeGroups}, {},
         {}, true},
        {"folders: no group emptied", select({&TLauncherRig::A2}), foldersEntry, {mrYes}, {kFolders, kDone}, {}, {"b"},
         true},
        {"folders: No to the confirmation", select({&TLauncherRig::A2}), foldersEntry, {mrNo}, {kFolders}, {}, {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLauncherRig rig;
        c.Setup(rig);
        TFakeMsgDlg box;
        box.Answers.assign(c.Answers.begin(), c.Answers.end());
        box.DefaultAnswer = mrCancel;
        c.Command(rig);
        rig.WaitForJob();
        std::vector<QString> asked = c.Asked;
        if (c.About)
            for (QString& text : asked) text += QStringLiteral("\r\n\r\n") + rig.Path(rig.*c.About);
        EXPECT_EQ(TextsOf(box), asked);
        QStringList files, folders;
        for (auto field : c.Deleted) files << rig.Path(rig.*field);
        for (const char* folder : c.Folders) folders << rig.Root() + QLatin1Char('/') + QLatin1String(folder);
        EXPECT_EQ(rig.Done.Files, files);
        EXPECT_EQ(rig.Done.Folders, folders);
        if (rig.Done.Calls > 0) {
            EXPECT_EQ(rig.Done.ToRecycleBin, c.ToRecycleBin);
        }
        for (auto field : c.Deleted) EXPECT_EQ(StateOf(rig.*field), fsDeleted);
    }
}

TEST(Launchers, EveryCommandRefusesWhileAJobRuns)
{
    TLauncherRig rig;
    rig.G().SelectItem(rig.A2);
    TJobTh running; // holds the slot as a running job does
    rig.G().SetJob(&running);
    const QPoint cell = rig.G().GetItemCell(rig.A2);
    rig.G().PrepareContextMenu(rig.Cell(cell.x(), cell.y()));
    TFakeMsgDlg box;
    box.DefaultAnswer = mrYes;
    rig.G().dgKeyDown(Qt::Key_Delete, Qt::NoModifier);
    rig.G().dgKeyDown(Qt::Key_Delete, Qt::ShiftModifier);
    rig.G().miDeleteSelected->trigger();
    rig.G().miDeleteFolders->trigger();
    rig.G().miDeleteItem->trigger();
    rig.G().miReplaceBySymbolicLinks->trigger();
    rig.G().miReplaceByHardLinks->trigger();
    EXPECT_EQ(TextsOf(box), std::vector<QString>(7, kBusy));
    for (const auto& call : box.Calls) EXPECT_EQ(call.Kind, MsgDlgKind::Warning);
    EXPECT_EQ(rig.G().Job(), &running);
    EXPECT_EQ(rig.Done.Calls, 0);
    rig.G().SetJob(nullptr);
}

TEST(Launchers, FaultMarksGoAtTheNextLaunchOnlyAndTheInlineFormLeavesTheSlotEmpty)
{
    TLauncherRig rig;
    MarkItemFaulty(rig.B2, 5);
    MarkItemFaulty(rig.S2, 13);
    rig.G().SelectItem(rig.A2);
    {
        TFakeMsgDlg box;
        box.DefaultAnswer = mrNo; // declined: the marks stay
        rig.G().dgKeyDown(Qt::Key_Delete, Qt::NoModifier);
    }
    EXPECT_EQ(StateOf(rig.B2), fsFault);
    EXPECT_EQ(FaultOf(rig.S2), 13);
    {
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        DeleteSelected(rig.G().SelectionForJob(), {rig.A2}, TDeleteTo::RecycleBin, TJobRun::Inline, {});
    }
    // Items the job did not touch lose their marks too.
    for (TScanItem* item : {rig.B2, rig.S2}) {
        EXPECT_EQ(StateOf(item), fsPresent);
        EXPECT_EQ(FaultOf(item), 0);
    }
    EXPECT_EQ(StateOf(rig.A2), fsDeleted);
    EXPECT_EQ(rig.G().Job(), nullptr);
}

TEST(Launchers, EntriesOfTheSecondBuildFollowTheClickedCell)
{
    TLauncherRig rig;
    TScanDrawGrid& g = rig.G();
    EXPECT_EQ(g.miDeleteSelected->text(), QStringLiteral("The selected duplicates  [DEL]"));
    EXPECT_EQ(g.miDeleteItem->text(), QStringLiteral("Delete this duplicate"));
    EXPECT_EQ(g.miSelection->text(), QStringLiteral("Selection"));
    EXPECT_EQ(g.miDelete->text(), QStringLiteral("Delete"));
    EXPECT_EQ(g.miDeleteFolders->text(), QStringLiteral("The selected duplicates folder"));
    EXPECT_EQ(g.miReplace->text(), QStringLiteral("Replace the duplicates with"));
    EXPECT_EQ(g.miReplaceBySymbolicLinks->text(), QStringLiteral("Symbolic links to the file in column 1"));
    EXPECT_EQ(g.miReplaceByHardLinks->text(), QStringLiteral("Hard links to the file in column 1"));
    const QList<QAction*> selection = g.miSelection->menu()->actions();
    EXPECT_EQ(selection.indexOf(g.miReplace), selection.indexOf(g.miMoveTo) + 1);
    const QList<QAction*> top = g.PopupMenu()->actions();
    ASSERT_GE(top.size(), 4);
    EXPECT_EQ(top[0], g.miDeleteItem);
    EXPECT_TRUE(top[1]->isSeparator());
    EXPECT_EQ(top.indexOf(g.miLocate), top.indexOf(g.miRename) + 1);
    EXPECT_TRUE(top[top.indexOf(g.miSelection) - 1]->isSeparator());

    TScanItem::SetDeleted(rig.A3);
    const QPoint a1 = g.GetItemCell(rig.A1);
    const QPoint a3 = g.GetItemCell(rig.A3);
    const struct {
        const char* Name;
        QPoint At;
        bool Selected;
        bool Visible;
        bool ItemEnabled;
        bool SelectionEnabled;
    } cases[] = {
        {"header row", rig.Cell(1, 0), false, false, false, false},
        {"item, nothing selected", rig.Cell(a1.x(), a1.y()), false, true, true, false},
        {"group column", rig.Cell(0, 1), true, false, false, false},
        {"item, something selected", rig.Cell(a1.x(), a1.y()), true, true, true, true},
        {"deleted item", rig.Cell(a3.x(), a3.y()), true, true, false, true},
        {"beyond the last column", QPoint(g.width() - 30, rig.Cell(1, 1).y()), true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Selected) g.SelectItem(rig.A2);
        g.PrepareContextMenu(c.At);
        for (QAction* entry : {g.miDeleteItem, g.miSelection, g.miDelete, g.miCopyTo, g.miMoveTo})
            EXPECT_EQ(entry->isVisible(), c.Visible);
        if (c.Visible) {
            EXPECT_EQ(g.miDeleteItem->isEnabled(), c.ItemEnabled);
            EXPECT_EQ(g.miSelection->isEnabled(), c.SelectionEnabled);
        }
    }

    // A file of the unique list (F3) is no duplicate.
    rig.Item(QStringLiteral("c"), QStringLiteral("u1"));
    rig.Grid.Items.Scan->SetScanStatus(TScanSStatus::Ended);
    for (const bool unique : {true, false}) {
        g.dgKeyDown(Qt::Key_F3, Qt::NoModifier);
        ASSERT_EQ(g.ShowsSingleItems(), unique);
        g.PrepareContextMenu(rig.Cell(1, 1));
        EXPECT_EQ(g.miDeleteItem->text(),
                  unique ? QStringLiteral("Delete this file") : QStringLiteral("Delete this duplicate"));
    }
}

TEST(Launchers, TheFirstBuildHasNoFileCommands)
{
    const TOwnLanguage english;
    TJobOpsOverride saved;
    int deletions = 0;
    JobFileOps().DeleteItem = [&](TScanItem*, bool, bool) {
        ++deletions;
        return 0;
    };
    TGridRig rig; // no launchers bound
    TScanItem* a = rig.Item(0, QStringLiteral("a"), 10);
    TScanItem* b = rig.Item(0, QStringLiteral("b"), 10);
    rig.Push(0, {rig.Group(0, {a, b})});
    EXPECT_EQ(rig.Grid->miDeleteItem, nullptr);
    EXPECT_EQ(rig.Grid->miDelete, nullptr);
    EXPECT_EQ(rig.Grid->miReplace, nullptr);
    EXPECT_EQ(rig.Grid->miCopyTo, nullptr);
    EXPECT_EQ(rig.Grid->miMoveTo, nullptr);
    // The selection's submenu holds only the entries that change no file.
    for (const QAction* action : rig.Grid->miSelection->menu()->actions()) EXPECT_NE(action->text(), QStringLiteral("Delete"));
    rig.Grid->SelectItem(b);
    TFakeMsgDlg box;
    box.DefaultAnswer = mrYes;
    rig.Grid->dgKeyDown(Qt::Key_Delete, Qt::NoModifier);
    rig.Grid->dgKeyDown(Qt::Key_C, Qt::ControlModifier);
    rig.Grid->dgKeyDown(Qt::Key_M, Qt::ControlModifier);
    rig.Grid->PrepareContextMenu(rig.Grid->GetCellRect(1, 1).center());
    EXPECT_TRUE(box.Calls.empty());
    EXPECT_EQ(deletions, 0);
}

namespace {

// Two copies of one file found by a search, in a grid of their own, with the system's file
// operations: a.txt and b.txt in the folder "copies".
class TCopiesRig {
public:
    // The copy b in folderB, when given; else beside a.
    explicit TCopiesRig(const QString& folder, const QString& folderB = QString()) : Folder(folder)
    {
        A = Grid.Items.AddExisting(0, folder, QStringLiteral("a.txt"));
        B = Grid.Items.AddExisting(0, folderB.isEmpty() ? folder : folderB, QStringLiteral("b.txt"));
        Grid.Push(0, {Grid.Group(0, {A, B})});
    }

    QString Folder;
    TGridLaunchers Launchers;
    TGridRig Grid{WithLaunchers(Launchers)};
    TScanItem* A;
    TScanItem* B;
};

// Other bytes of the same size, the write time put back; only the change time tells. Written
// until the change time moved, whatever the clock's grain.
void RewriteKeepingWriteTime(const QString& path)
{
    const QByteArray bytes = FileNameToBytes(path);
    struct stat before {}, after {};
    ASSERT_EQ(::stat(bytes.constData(), &before), 0);
    do {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(QByteArray(int(before.st_size), 'Z'));
        file.close();
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, bytes.constData(), times, 0), 0);
        ASSERT_EQ(::stat(bytes.constData(), &after), 0);
    } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

} // namespace

// The other copy went outside this grid: by another program, or from a second results tab over
// the same folders. The grid still shows it alive; the question must be asked all the same.
TEST(Launchers, TheWholeGroupQuestionSeesCopiesGoneOutsideTheGrid)
{
    const TOwnLanguage english;
    TJobOpsOverride saved;
    using TChange = std::function<void(TCopiesRig&)>;
    const struct {
        const char* Name;
        TChange Change;
        uint16_t Fault; // of the other copy, in the first grid
    } cases[] = {
        {"deleted by another program", [](TCopiesRig& r) { QFile::remove(r.Folder + QStringLiteral("/b.txt")); },
         syserr::kFileNotFound},
        {"changed by another program",
         [](TCopiesRig& r) {
             QFile::remove(r.Folder + QStringLiteral("/b.txt"));
             fixtures::Write(r.Folder + QStringLiteral("/b.txt"), "other");
         },
         uint16_t(syserr::kChangedSinceSearch)},
        {"rewritten in place with its write time put back", [](TCopiesRig& r) { RewriteKeepingWriteTime(r.Folder + QStringLiteral("/b.txt")); },
         uint16_t(syserr::kChangedSinceSearch)},
        {"deleted from a second results tab",
         [](TCopiesRig& r) {
             TCopiesRig second(r.Folder);
             TFakeMsgDlg box;
             box.Answers = {mrYes};
             DeleteSelected(second.Grid.Grid->SelectionForJob(), {second.B}, TDeleteTo::ForGood, TJobRun::Inline,
                            {});
             ASSERT_EQ(TextsOf(box), std::vector<QString>{kForGood1}) << "the second tab still sees a.txt";
             ASSERT_EQ(StateOf(second.B), fsDeleted);
         },
         syserr::kFileNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDir dir;
        const QString folder = dir.File(QStringLiteral("copies"));
        fixtures::MakeTree(dir.Path(), {QStringLiteral("copies/a.txt:6"), QStringLiteral("copies/b.txt:6")});
        TCopiesRig first(folder);
        c.Change(first);
        first.Grid.Grid->SelectItem(first.A);
        TFakeMsgDlg box;
        box.DefaultAnswer = mrNo;
        first.Grid.Grid->dgKeyDown(Qt::Key_Delete, Qt::ShiftModifier);
        EXPECT_EQ(TextsOf(box), std::vector<QString>{kWholeGroupsLead + kForGood1});
        EXPECT_TRUE(fixtures::Exists(folder + QStringLiteral("/a.txt")));
        EXPECT_EQ(StateOf(first.A), fsPresent);
        EXPECT_EQ(StateOf(first.B), fsFault);
        EXPECT_EQ(FaultOf(first.B), c.Fault);
    }
}

// Two tabs over the same folders delete the two copies of one group while the first tab's job
// still runs: the second tab counts the first tab's file as gone and asks.
TEST(Launchers, TwoTabsDeletingBothCopiesOfAGroupAsk)
{
    const TOwnLanguage english;
    TJobOpsOverride saved;
    TTestDir dir;
    const QString folder = dir.File(QStringLiteral("copies"));
    fixtures::MakeTree(dir.Path(), {QStringLiteral("copies/a.txt:6"), QStringLiteral("copies/b.txt:6")});
    // The first tab's job waits in its deletion until the second tab has launched its own.
    std::atomic<bool> go{false};
    JobFileOps().DeleteItem = [&](TScanItem* item, bool includeReadOnly, bool toRecycleBin) {
        while (!go.load()) std::this_thread::yield();
        return DeleteScannedItem(item, includeReadOnly, toRecycleBin);
    };
    TCopiesRig first(folder), second(folder);
    // A failed assertion leaves the test early: the job must not wait for ever.
    const auto release = qScopeGuard([&] { go = true; });
    TFakeMsgDlg box;
    box.DefaultAnswer = mrYes;
    first.Grid.Grid->SelectItem(first.A);
    first.Grid.Grid->dgKeyDown(Qt::Key_Delete, Qt::ShiftModifier);
    ASSERT_NE(first.Grid.Grid->Job(), nullptr);
    EXPECT_TRUE(IsBeingDeleted(second.A));
    EXPECT_EQ(TextsOf(box), std::vector<QString>{kForGood1});

    box.Calls.clear();
    box.DefaultAnswer = mrNo;
    second.Grid.Grid->SelectItem(second.B);
    second.Grid.Grid->dgKeyDown(Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(TextsOf(box), std::vector<QString>{kWholeGroupsLead + kForGood1});
    go = true;
    ServeSynchronize([&] { return first.Grid.Grid->Job() == nullptr && second.Grid.Grid->Job() == nullptr; });
    EXPECT_FALSE(fixtures::Exists(folder + QStringLiteral("/a.txt")));
    EXPECT_TRUE(fixtures::Exists(folder + QStringLiteral("/b.txt")));
    EXPECT_FALSE(IsBeingDeleted(second.A));
}

// The same while the first tab deletes the folder that holds its copy: every file below that
// folder counts as gone for the other tab, also when each tab reached the tree through a link
// of its own, and the folder's job lets go of it at its end.
TEST(Launchers, AnotherTabsFolderDeletionTakesItsCopiesWithIt)
{
    const TOwnLanguage english;
    for (const bool throughLinks : {false, true}) {
        SCOPED_TRACE(throughLinks ? "through links" : "the same paths");
        TJobOpsOverride saved;
        TTestDir dir;
        fixtures::MakeTree(dir.Path(), {QStringLiteral("tree/first/a.txt:6"), QStringLiteral("tree/second/b.txt:6")});
        ASSERT_TRUE(fixtures::Link(dir.File(QStringLiteral("tree")), dir.File(QStringLiteral("one"))));
        ASSERT_TRUE(fixtures::Link(dir.File(QStringLiteral("tree")), dir.File(QStringLiteral("two"))));
        const QString root1 = dir.File(throughLinks ? QStringLiteral("one") : QStringLiteral("tree"));
        const QString root2 = dir.File(throughLinks ? QStringLiteral("two") : QStringLiteral("tree"));
        std::atomic<bool> go{false};
        JobFileOps().DeleteItemFolder = [&](const TScanItem* item, bool toRecycleBin, bool* begun) {
            while (!go.load()) std::this_thread::yield();
            return DeleteScannedFolder(item, toRecycleBin, begun);
        };
        TCopiesRig tab1(root1 + QStringLiteral("/first"), root1 + QStringLiteral("/second"));
        TCopiesRig tab2(root2 + QStringLiteral("/first"), root2 + QStringLiteral("/second"));
        const auto release = qScopeGuard([&] { go = true; });
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        tab1.Grid.Grid->SelectItem(tab1.A);
        tab1.Grid.Grid->miDeleteFolders->trigger();
        ASSERT_NE(tab1.Grid.Grid->Job(), nullptr);
        EXPECT_TRUE(IsBeingDeleted(tab2.A));
        EXPECT_FALSE(IsBeingDeleted(tab2.B));

        box.Calls.clear();
        box.DefaultAnswer = mrNo;
        tab2.Grid.Grid->SelectItem(tab2.B);
        tab2.Grid.Grid->dgKeyDown(Qt::Key_Delete, Qt::ShiftModifier);
        EXPECT_EQ(TextsOf(box), std::vector<QString>{kWholeGroupsLead + kForGood1});
        go = true;
        ServeSynchronize([&] { return tab1.Grid.Grid->Job() == nullptr && tab2.Grid.Grid->Job() == nullptr; });
        // Through a link outside the searched folders the first tab's folder is refused; what
        // counts here is the question.
        if (!throughLinks) {
            EXPECT_FALSE(fixtures::Exists(dir.File(QStringLiteral("tree/first"))));
        }
        EXPECT_TRUE(fixtures::Exists(dir.File(QStringLiteral("tree/second/b.txt"))));
        EXPECT_FALSE(IsBeingDeleted(tab2.A));
    }
}

// A job ends while the popup menu is open and its end moves the cells: "Delete this duplicate"
// takes the file that was right-clicked, or nothing, never the one now in that cell.
TEST(Launchers, DeleteThisDuplicateTakesTheRightClickedFileOrNothing)
{
    const struct {
        const char* Name;
        TScanItem* TLauncherRig::*EndedJobDeleted;
        QStringList Deleted; // by name
        bool Asked;
    } cases[] = {
        {"the job took the file before it", &TLauncherRig::A1, {QStringLiteral("a2")}, true},
        {"the job took the right-clicked file", &TLauncherRig::A2, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLauncherRig rig({}, {[] { return int32_t(1); }, [](int32_t) {}}); // never replace
        rig.Grid.Items.Scan->AutoHideOnDel = true;
        TScanDrawGrid& g = rig.G();
        TJobTh running; // holds the slot as a running job does
        g.SetJob(&running);
        const QPoint cell = g.GetItemCell(rig.A2);
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        bool menuWasOpen = false;
        QTimer::singleShot(0, &g, [&] {
            menuWasOpen = QApplication::activePopupWidget() == g.PopupMenu();
            // The job's end inside the menu's loop: a file goes and the cells move left.
            TScanItem::SetDeleted(rig.*c.EndedJobDeleted);
            g.OnJobEvent(jkDeleteItems, false, TJobResult());
            g.miDeleteItem->trigger();
            g.PopupMenu()->close();
        });
        const QPoint at = rig.Cell(cell.x(), cell.y());
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, g.viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(g.viewport(), &event);
        rig.WaitForJob();
        EXPECT_TRUE(menuWasOpen);
        EXPECT_EQ(TextsOf(box), c.Asked ? std::vector<QString>{kToTrash + QStringLiteral("\r\n\r\n") + rig.Path(rig.A2)}
                                        : std::vector<QString>{});
        QStringList deleted;
        for (const QString& path : rig.Done.Files) deleted << path.section(QLatin1Char('/'), -1);
        EXPECT_EQ(deleted, c.Deleted);
    }
}

// The full-screen view's Delete takes the file the view shows, whatever is selected, and each
// question names it and says whether it goes to the trash or for good: the confirmation for a
// file with a copy left, the whole-group question for the last live file of a group and for a
// file of the unique list (F3), which has no copy, the warning for a system file. What it frees
// counts in the search's recovered volume at once.
TEST(Launchers, TheFullScreenDeletionAsksAboutTheFileItShows)
{
    using TPick = std::function<TScanItem*(TLauncherRig&)>;
    const auto field = [](TScanItem* TLauncherRig::*item) {
        return TPick([item](TLauncherRig& r) { return r.*item; });
    };
    const struct {
        const char* Name;
        bool Unique; // F3 first: the view walks the unique files
        TPick Shown;
        std::vector<TScanItem* TLauncherRig::*> Selected;
        std::vector<TScanItem* TLauncherRig::*> GoneBefore;
        TDeleteTo To;
        int32_t Answer;
        QString Question;
        bool Deleted;
    } cases[] = {
        {"a copy is left", false, field(&TLauncherRig::A2), {&TLauncherRig::B1}, {}, TDeleteTo::RecycleBin, mrYes,
         kToTrash, true},
        {"a copy is left, for good", false, field(&TLauncherRig::A2), {}, {}, TDeleteTo::ForGood, mrYes, kForGood,
         true},
        {"a selection that would empty a group does not count", false, field(&TLauncherRig::A1),
         {&TLauncherRig::B1, &TLauncherRig::B2}, {}, TDeleteTo::RecycleBin, mrYes, kToTrash, true},
        {"the group's last live file", false, field(&TLauncherRig::A3), {}, {&TLauncherRig::A1, &TLauncherRig::A2},
         TDeleteTo::RecycleBin, mrYes, kLastCopy + kToTrash, true},
        {"the group's last live file, for good, No", false, field(&TLauncherRig::A3), {},
         {&TLauncherRig::A1, &TLauncherRig::A2}, TDeleteTo::ForGood, mrNo, kLastCopy + kForGood, false},
        {"a file of the unique list", true, [](TLauncherRig& r) { return r.G().GetItemAt(1, 1); },
         {&TLauncherRig::A1}, {}, TDeleteTo::RecycleBin, mrYes, kUniqueFile + kToTrash, true},
        {"a system file, for good", false, field(&TLauncherRig::S1), {}, {}, TDeleteTo::ForGood, mrYes,
         kSystemFile + kForGood, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLauncherRig rig;
        rig.Item(QStringLiteral("c"), QStringLiteral("u1"));
        rig.Grid.Items.Scan->SetScanStatus(TScanSStatus::Ended);
        for (auto gone : c.GoneBefore) TScanItem::SetDeleted(rig.*gone);
        for (auto selected : c.Selected) rig.G().SelectItem(rig.*selected);
        if (c.Unique) rig.G().dgKeyDown(Qt::Key_F3, Qt::NoModifier);
        TScanItem* shown = c.Shown(rig);
        ASSERT_NE(shown, nullptr);
        TFakeMsgDlg box;
        box.Answers = {c.Answer};
        box.DefaultAnswer = mrCancel;
        rig.Launchers.DeleteShownItem(rig.G().SelectionForJob(), shown, c.To);
        EXPECT_EQ(TextsOf(box), std::vector<QString>{c.Question + QStringLiteral("\r\n\r\n") + rig.Path(shown)});
        EXPECT_EQ(rig.Done.Files, c.Deleted ? QStringList{rig.Path(shown)} : QStringList());
        EXPECT_EQ(StateOf(shown), c.Deleted ? fsDeleted : fsPresent);
        EXPECT_EQ(rig.Grid.Items.Scan->ReclaimedVolume(), c.Deleted ? shown->Size : 0u);
        EXPECT_EQ(rig.G().Job(), nullptr);
    }
}

// The main window's switch is read as the deletion is launched and travels with the job.
// Nothing without a selection; the question declined leaves everything as it was; confirmed,
// the earlier fault marks go and the selected duplicate, of the same bytes as the file in
// column 1, becomes a link of the kind chosen to it.
TEST(Launchers, ReplacingBySymbolicOrHardLinksAsksFirst)
{
    const QString kConfirmOperation = QStringLiteral("Do you confirm this operation?");
    for (const bool symbolic : {false, true}) {
        SCOPED_TRACE(symbolic ? "symbolic" : "hard");
        TLauncherRig rig;
        QAction* replace = symbolic ? rig.G().miReplaceBySymbolicLinks : rig.G().miReplaceByHardLinks;
        for (TScanItem* item : {rig.A1, rig.A2, rig.A3}) {
            fixtures::Write(rig.Path(item), "master");
            RecordAsFound(item);
        }
        // Whether the item's name leads to the master's file, and is a symbolic link.
        const auto linked = [&](const TScanItem* item, bool* isSymbolic = nullptr) {
            struct stat own {}, target {}, master {};
            const QByteArray path = FileNameToBytes(rig.Path(item));
            if (::lstat(path.constData(), &own) != 0 || ::stat(path.constData(), &target) != 0 ||
                ::stat(FileNameToBytes(rig.Path(rig.A1)).constData(), &master) != 0)
                return false;
            if (isSymbolic) *isSymbolic = S_ISLNK(own.st_mode);
            return target.st_ino == master.st_ino;
        };
        MarkItemFaulty(rig.B2, 5);
        {
            TFakeMsgDlg box;
            replace->trigger();
            EXPECT_TRUE(box.Calls.empty());
        }
        rig.G().SelectItem(rig.A2);
        {
            TFakeMsgDlg box;
            box.DefaultAnswer = mrNo;
            replace->trigger();
            EXPECT_EQ(TextsOf(box), std::vector<QString>{kConfirmOperation});
            EXPECT_EQ(rig.G().Job(), nullptr);
        }
        EXPECT_EQ(StateOf(rig.B2), fsFault);
        EXPECT_FALSE(linked(rig.A2));
        {
            TFakeMsgDlg box;
            box.DefaultAnswer = mrYes;
            replace->trigger();
            rig.WaitForJob();
        }
        EXPECT_EQ(StateOf(rig.B2), fsPresent);
        EXPECT_EQ(StateOf(rig.A2), fsPresent);
        bool isSymbolic = !symbolic;
        EXPECT_TRUE(linked(rig.A2, &isSymbolic));
        EXPECT_EQ(isSymbolic, symbolic);
        EXPECT_EQ(fixtures::Read(rig.Path(rig.A2)), "master");
        EXPECT_FALSE(linked(rig.A3));
    }
}

// The file in column 1 would become a link to itself: the menu does not offer it alone, and
// the launcher says so and leaves it as it is, with no fault mark, linking only the others.
TEST(Launchers, AMasterIsNeverReplacedByALinkToItself)
{
    const QString kToItself =
        QStringLiteral("A file cannot be replaced by a link to itself: the file in column 1 of its group stays as it is.");
    const QString kConfirmOperation = QStringLiteral("Do you confirm this operation?");
    TLauncherRig rig;
    for (TScanItem* item : {rig.A1, rig.A2, rig.A3}) {
        fixtures::Write(rig.Path(item), "same bytes"); // a link replaces only equal bytes
        RecordAsFound(item);
    }
    const auto openMenu = [&](TScanItem* on) {
        const QPoint cell = rig.G().GetItemCell(on);
        rig.G().PrepareContextMenu(rig.Cell(cell.x(), cell.y()));
    };
    rig.G().SelectItem(rig.A1);
    openMenu(rig.A1);
    EXPECT_FALSE(rig.G().miReplace->isEnabled());
    {
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        rig.G().miReplaceByHardLinks->trigger();
        EXPECT_EQ(TextsOf(box), std::vector<QString>{kToItself});
        EXPECT_EQ(rig.G().Job(), nullptr);
    }
    EXPECT_EQ(StateOf(rig.A1), fsPresent);

    rig.G().SelectItem(rig.A2);
    openMenu(rig.A2);
    EXPECT_TRUE(rig.G().miReplace->isEnabled());
    {
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        rig.G().miReplaceByHardLinks->trigger();
        rig.WaitForJob();
        EXPECT_EQ(TextsOf(box).front(), kToItself);
        EXPECT_EQ(TextsOf(box).at(1), kConfirmOperation);
    }
    EXPECT_EQ(StateOf(rig.A1), fsPresent);
    EXPECT_EQ(StateOf(rig.A2), fsPresent);
    EXPECT_EQ(fixtures::Read(rig.Path(rig.A1)), "same bytes");
    EXPECT_EQ(fixtures::Read(rig.Path(rig.A2)), "same bytes");
    struct stat master {}, copy {};
    ASSERT_EQ(::stat(FileNameToBytes(rig.Path(rig.A1)).constData(), &master), 0);
    ASSERT_EQ(::stat(FileNameToBytes(rig.Path(rig.A2)).constData(), &copy), 0);
    EXPECT_EQ(master.st_ino, copy.st_ino);
}

TEST(Launchers, TheReadOnlySwitchTravelsWithTheJob)
{
    for (const bool on : {false, true}) {
        bool checked = on;
        TLauncherSettings window;
        window.IgnoreReadOnly = [&checked] { return checked; };
        TLauncherRig rig(std::move(window));
        std::vector<bool> seen;
        JobFileOps().DeleteItem = [&](TScanItem*, bool includeReadOnly, bool) {
            seen.push_back(includeReadOnly);
            return 0;
        };
        rig.G().SelectItem(rig.A2);
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        rig.G().dgKeyDown(Qt::Key_Delete, Qt::NoModifier);
        checked = !on; // the job has its copy already
        rig.WaitForJob();
        EXPECT_EQ(seen, std::vector<bool>{on});
    }
}

namespace {

const QString kMoveSystemFiles = QStringLiteral(" You are about to move one or several duplicates that could potentially "
                                                "be system files. Moving them can damage your computer.\r\n\r\n") +
                                 kContinue;
const QString kMoveToStorage = QStringLiteral("Do you really want to move the selected duplicates to the storage folder?");
const QString kInvalidPath = QStringLiteral("Incorrect path. Please enter a valid path.");

// The main window's storage folder, sub-folder prefix and folder dialog; the dialog answers
// with Chosen and records where it started.
class TMoveCopyWindow {
public:
    // The settings the window hands to the launchers.
    TLauncherSettings Settings()
    {
        TLauncherSettings settings;
        settings.MoveCopy = {[this] { return Storage; }, [this] { return Prefix; },
                             [this](const QString& start) {
                                 Starts << start;
                                 return Chosen;
                             }};
        return settings;
    }

    QString Storage, Prefix = QStringLiteral("Group_"), Chosen;
    QStringList Starts;
};

// The files of the rig's items on disk, as the search found them.
void OnDisk(TLauncherRig& rig, std::initializer_list<TScanItem*> items)
{
    for (TScanItem* item : items) {
        fixtures::Write(rig.Path(item), "0123456789");
        RecordAsFound(item);
    }
}

} // namespace

// Each question stops the move when declined; the storage folder must be a path of its own.
TEST(MoveCopyLaunchers, QuestionsAndTheStorageFolderDecideWhetherAMoveStarts)
{
    using TCommand = std::function<void(TLauncherRig&)>;
    const TCommand toStorage = [](TLauncherRig& r) { r.G().miMoveToStorage->trigger(); };
    const TCommand toFolder = [](TLauncherRig& r) { r.G().miMoveToFolder->trigger(); };
    const TCommand copy = [](TLauncherRig& r) { r.G().miCopyToFolder->trigger(); };
    const struct {
        const char* Name;
        TScanItem* TLauncherRig::*Selected;
        const char* Storage; // below the rig's folder when it starts with "+"
        bool Chosen;         // the folder dialog confirms a folder
        TCommand Command;
        std::vector<int32_t> Answers;
        std::vector<QString> Asked;
        const char* MovedTo; // where A2 is afterwards, below the rig's folder; null: not moved
    } cases[] = {
        {"nothing selected", nullptr, "+store", true, toStorage, {}, {}, nullptr},
        {"empty storage setting", &TLauncherRig::A2, "", true, toStorage, {}, {}, nullptr},
        {"relative storage setting", &TLauncherRig::A2, "store", true, toStorage, {}, {kInvalidPath}, nullptr},
        {"storage, No", &TLauncherRig::A2, "+store", true, toStorage, {mrNo}, {kMoveToStorage}, nullptr},
        {"storage, Yes", &TLauncherRig::A2, "+store", true, toStorage, {mrYes}, {kMoveToStorage, kDone}, "store"},
        {"system file, No", &TLauncherRig::S1, "+store", true, toStorage, {mrNo}, {kMoveSystemFiles}, nullptr},
        {"folder dialog cancelled", &TLauncherRig::A2, "", false, toFolder, {}, {}, nullptr},
        {"chosen folder", &TLauncherRig::A2, "", true, toFolder, {}, {kDone}, "chosen/a2"},
        {"copy: no question", &TLauncherRig::A2, "", true, copy, {}, {kDone}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMoveCopyWindow window;
        TLauncherRig rig(window.Settings());
        OnDisk(rig, {rig.A2});
        const QString base = rig.Grid.Items.Dir.Path() + QLatin1Char('/');
        window.Storage = QLatin1String(c.Storage);
        if (window.Storage.startsWith(QLatin1Char('+'))) window.Storage = base + window.Storage.mid(1);
        if (c.Chosen) window.Chosen = base + QStringLiteral("chosen");
        MarkItemFaulty(rig.B2, 5);
        if (c.Selected) rig.G().SelectItem(rig.*c.Selected);
        TFakeMsgDlg box;
        box.Answers.assign(c.Answers.begin(), c.Answers.end());
        box.DefaultAnswer = mrCancel;
        c.Command(rig);
        const bool started = rig.G().Job() != nullptr;
        rig.WaitForJob();
        EXPECT_EQ(TextsOf(box), c.Asked);
        // The fault marks go only when a job starts.
        EXPECT_EQ(StateOf(rig.B2), started ? fsPresent : fsFault);
        if (!c.MovedTo) {
            EXPECT_TRUE(fixtures::Exists(rig.Path(rig.A2)));
            EXPECT_NE(StateOf(rig.A2), fsMoved);
            continue;
        }
        EXPECT_EQ(StateOf(rig.A2), fsMoved);
        const QString target = QString::fromLatin1(c.MovedTo) == QLatin1String("store")
                                   ? window.Storage + QLatin1Char('/') + fixtures::KeptTreePath(rig.Path(rig.A2)) // below its source tree
                                   : base + QLatin1String(c.MovedTo);
        EXPECT_TRUE(fixtures::Exists(target)) << target.toStdString();
    }
}

// A selection made in the list not shown: the files without a copy selected, then F3 back to
// the groups; or a whole group selected, then F3 to the files without a copy. With the popup
// opened over the grid's empty part, as over a grid with nothing highlighted, no file command
// takes anything: no question, no folder dialog, no job, no file touched, nothing renamed, and
// the selection's submenu is off. The selection stays, and is what the commands take once its
// list is shown again.
TEST(Launchers, ASelectionOfTheListNotShownWaitsUntilItIsShown)
{
    using G = TScanDrawGrid;
    using TCommand = std::function<void(G&)>;
    const auto entry = [](QAction* G::*field) { return TCommand([field](G& g) { (g.*field)->trigger(); }); };
    const auto key = [](int code, Qt::KeyboardModifiers modifiers) {
        return TCommand([=](G& g) { g.dgKeyDown(code, modifiers); });
    };
    const struct {
        const char* Name;
        TCommand Command;
    } commands[] = {
        {"Delete", key(Qt::Key_Delete, Qt::NoModifier)},
        {"Shift+Delete", key(Qt::Key_Delete, Qt::ShiftModifier)},
        {"the selected duplicates", entry(&G::miDeleteSelected)},
        {"this duplicate", entry(&G::miDeleteItem)},
        {"their folders", entry(&G::miDeleteFolders)},
        {"move to a folder", entry(&G::miMoveToFolder)},
        {"Ctrl+M", key(Qt::Key_M, Qt::ControlModifier)},
        {"move to sub-folders", entry(&G::miMoveToSubFolders)},
        {"move to the storage folder", entry(&G::miMoveToStorage)},
        {"copy to a folder", entry(&G::miCopyToFolder)},
        {"Ctrl+C", key(Qt::Key_C, Qt::ControlModifier)},
        {"copy to sub-folders", entry(&G::miCopyToSubFolders)},
        {"symbolic links", entry(&G::miReplaceBySymbolicLinks)},
        {"hard links", entry(&G::miReplaceByHardLinks)},
        {"rename", entry(&G::miRename)},
    };
    for (const bool uniqueSelected : {true, false})
        for (const auto& c : commands) {
            SCOPED_TRACE(std::string(uniqueSelected ? "unique files selected: " : "a group selected: ") + c.Name);
            TMoveCopyWindow window;
            TLauncherRig rig(window.Settings());
            window.Storage = rig.Grid.Items.Dir.File(QStringLiteral("store"));
            window.Chosen = rig.Grid.Items.Dir.File(QStringLiteral("chosen"));
            TScanItem* u1 = rig.Item(QStringLiteral("c"), QStringLiteral("u1"));
            TScanItem* u2 = rig.Item(QStringLiteral("b"), QStringLiteral("u2"));
            const std::vector<TScanItem*> files = {rig.A1, rig.A2, rig.A3, u1, u2};
            OnDisk(rig, {rig.A1, rig.A2, rig.A3, u1, u2});
            rig.Grid.Items.Scan->SetScanStatus(TScanSStatus::Ended);
            G& g = rig.G();
            if (uniqueSelected) {
                g.dgKeyDown(Qt::Key_F3, Qt::NoModifier);
                ASSERT_TRUE(g.ShowsSingleItems());
            }
            // Every file of the list's one group: deleting them would empty it.
            const std::vector<TScanItem*> selected =
                uniqueSelected ? std::vector<TScanItem*>{u1, u2} : std::vector<TScanItem*>{rig.A1, rig.A2, rig.A3};
            for (TScanItem* item : selected) g.SelectItem(item);
            g.dgKeyDown(Qt::Key_F3, Qt::NoModifier);
            ASSERT_EQ(g.ShowsSingleItems(), !uniqueSelected);

            g.PrepareContextMenu(QPoint(g.viewport()->width() - 3, g.viewport()->height() - 3));
            EXPECT_FALSE(g.miSelection->isEnabled());
            TFakeMsgDlg box;
            box.DefaultAnswer = mrYes;
            c.Command(g);
            EXPECT_TRUE(box.Calls.empty()) << TextsOf(box).front().toStdString();
            EXPECT_EQ(g.Job(), nullptr);
            rig.WaitForJob();
            EXPECT_EQ(rig.Done.Calls, 0);
            EXPECT_TRUE(window.Starts.isEmpty());
            EXPECT_TRUE(rig.Renamed.empty());
            for (const TScanItem* item : files) {
                EXPECT_EQ(StateOf(item), fsPresent) << item->FileName->toStdString();
                EXPECT_EQ(fixtures::Read(rig.Path(item)), "0123456789") << item->FileName->toStdString();
            }

            EXPECT_EQ(g.Selection(), selected);
            g.dgKeyDown(Qt::Key_F3, Qt::NoModifier);
            EXPECT_EQ(g.SelectionForJob().Items, selected);
            g.PrepareContextMenu(QPoint(g.viewport()->width() - 3, g.viewport()->height() - 3));
            EXPECT_TRUE(g.miSelection->isEnabled());
        }
}

TEST(MoveCopyLaunchers, TheNextDialogStartsInTheFolderLastConfirmedForMovesAndCopiesAlike)
{
    TMoveCopyWindow window;
    TLauncherRig rig(window.Settings());
    OnDisk(rig, {rig.A2, rig.B2});
    const QString first = rig.Grid.Items.Dir.File(QStringLiteral("first"));
    const QString second = rig.Grid.Items.Dir.File(QStringLiteral("second"));
    TFakeMsgDlg box;
    rig.G().SelectItem(rig.A2);
    window.Chosen = first;
    rig.G().miMoveToFolder->trigger();
    rig.WaitForJob();
    window.Chosen.clear(); // cancelled: the last folder stays
    rig.G().miCopyToFolder->trigger();
    rig.G().SelectItem(rig.B2);
    window.Chosen = second;
    rig.G().miCopyToFolder->trigger();
    rig.WaitForJob();
    rig.G().miMoveToSubFolders->trigger();
    rig.WaitForJob();
    ASSERT_EQ(window.Starts.size(), 4);
    EXPECT_EQ(window.Starts[1], first);
    EXPECT_EQ(window.Starts[2], first);
    EXPECT_EQ(window.Starts[3], second);
    EXPECT_EQ(LastChosenFolder(), second);
    EXPECT_TRUE(fixtures::Exists(first + QStringLiteral("/a2")));
    EXPECT_TRUE(fixtures::Exists(second + QStringLiteral("/b2")));         // copied
    EXPECT_TRUE(fixtures::Exists(second + QStringLiteral("/Group_000002/b2"))); // then moved into its group's row
}

// The rows are the grid's as the move is launched, whatever the groups become while it runs.
TEST(MoveCopyLaunchers, SubFoldersAreNamedByTheRowsShownAtLaunch)
{
    TMoveCopyWindow window;
    TLauncherRig rig(window.Settings());
    OnDisk(rig, {rig.A2, rig.B2});
    window.Chosen = rig.Grid.Items.Dir.File(QStringLiteral("out"));
    window.Prefix = QStringLiteral("Dup_");
    rig.G().SelectItem(rig.A2);
    rig.G().SelectItem(rig.B2);
    TFakeMsgDlg box;
    rig.G().miCopyToSubFolders->trigger();
    rig.WaitForJob();
    EXPECT_TRUE(fixtures::Exists(window.Chosen + QStringLiteral("/Dup_000001/a2")));
    EXPECT_TRUE(fixtures::Exists(window.Chosen + QStringLiteral("/Dup_000002/b2")));
    for (TScanItem* item : {rig.A2, rig.B2}) EXPECT_EQ(StateOf(item), fsPresent);
}

TEST(MoveCopyLaunchers, EntriesAndKeys)
{
    TMoveCopyWindow window; // every dialog cancelled
    TLauncherRig rig(window.Settings());
    TScanDrawGrid& g = rig.G();
    const std::pair<QAction*, const char*> captions[] = {
        {g.miCopyTo, "Copy to"},
        {g.miCopyToFolder, "A folder…  [Ctrl+C]"},
        {g.miCopyToSubFolders, "Separate subfolders…"},
        {g.miMoveTo, "Move to"},
        {g.miMoveToFolder, "A folder…  [Ctrl+M]"},
        {g.miMoveToSubFolders, "Separate subfolders…"},
        {g.miMoveToStorage, "The storage folder"},
    };
    for (const auto& [action, text] : captions) EXPECT_EQ(action->text(), QString::fromUtf8(text));
    const QList<QAction*> selection = g.miSelection->menu()->actions();
    EXPECT_EQ(selection.indexOf(g.miCopyTo), selection.indexOf(g.miDelete) + 1);
    EXPECT_EQ(selection.indexOf(g.miMoveTo), selection.indexOf(g.miCopyTo) + 1);
    EXPECT_EQ(selection.indexOf(g.miReplace), selection.indexOf(g.miMoveTo) + 1);

    g.SelectItem(rig.A2);
    TFakeMsgDlg box;
    g.dgKeyDown(Qt::Key_C, Qt::NoModifier);
    g.dgKeyDown(Qt::Key_M, Qt::NoModifier);
    EXPECT_TRUE(window.Starts.isEmpty());
    g.dgKeyDown(Qt::Key_C, Qt::ControlModifier);
    g.dgKeyDown(Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(window.Starts.size(), 2);
    EXPECT_TRUE(box.Calls.empty());

    // While a job runs every entry and key refuses.
    TJobTh running;
    g.SetJob(&running);
    for (QAction* entry : {g.miCopyToFolder, g.miCopyToSubFolders, g.miMoveToFolder, g.miMoveToSubFolders, g.miMoveToStorage})
        entry->trigger();
    g.dgKeyDown(Qt::Key_C, Qt::ControlModifier);
    g.dgKeyDown(Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(TextsOf(box), std::vector<QString>(7, kBusy));
    EXPECT_EQ(window.Starts.size(), 2);
    g.SetJob(nullptr);
}

// The launchers read only what they are handed: a selection made by hand over a job grid of
// the test's, no results grid anywhere. A busy slot refuses; a free one takes the job, which
// deletes the selected file alone and reports its end there.
TEST(Launchers, TakeTheSelectionTheyAreHandedNotAGrid)
{
    const TOwnLanguage english;
    TJobOpsOverride saved;
    TJobRig files;
    TScanItem* a = files.File(QStringLiteral("a.txt:3"));
    files.File(QStringLiteral("b.txt:3"));
    TFakeJobGrid jobs;
    TGridLaunchers launchers;
    const std::vector<TGroupItems*> groups;
    TGridSelection selection;
    selection.Grid = &jobs;
    selection.Items = {a};
    selection.Rows = {1};
    selection.Groups = &groups;

    TJobTh running;
    jobs.SetJob(&running);
    {
        TFakeMsgDlg box;
        launchers.DeleteSelectedByKey(selection, TDeleteTo::ForGood);
        EXPECT_EQ(TextsOf(box), std::vector<QString>{kBusy});
    }
    jobs.SetJob(nullptr);
    TFakeMsgDlg box;
    box.DefaultAnswer = mrYes;
    launchers.DeleteSelectedByKey(selection, TDeleteTo::ForGood);
    EXPECT_EQ(TextsOf(box), std::vector<QString>{kForGood1});
    ServeSynchronize([&] { return jobs.Ended > 0; });
    EXPECT_EQ(jobs.Kind, jkDeleteItems);
    EXPECT_EQ(jobs.Job(), nullptr);
    EXPECT_FALSE(QFile::exists(files.Path(QStringLiteral("a.txt"))));
    EXPECT_TRUE(QFile::exists(files.Path(QStringLiteral("b.txt"))));
}

namespace {

// The archive's entry as a search that listed it now makes it: its listed size and time, the
// archive as found, and the checksum of its bytes (as its identical search reads them).
TScanItem* ListedEntry(TGridRig& grid, const QString& archive, const QString& path)
{
    TZip zip(archive);
    EXPECT_EQ(zip.List(TZipCapture::File), 0);
    const auto listed = std::find_if(zip.Entries().begin(), zip.Entries().end(),
                                     [&](const TZipEntry& e) { return e.Path() == path; });
    if (listed == zip.Entries().end()) {
        ADD_FAILURE() << "not listed: " << path.toStdString();
        return nullptr;
    }
    TScanItem* entry = grid.Item(0, listed->Name, uint64_t(listed->Size), false, FILETIME(listed->Time), archive);
    entry->ArchiveEntry = std::make_unique<TScanItemArchiveEntry>();
    entry->ArchiveEntry->ArchivePathLength = int16_t(archive.size());
    entry->ArchiveEntry->ArchiveKind = 1;
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(archive).constData(), &st), 0);
    entry->ArchiveEntry->Origin = std::make_shared<TArchiveOrigin>();
    entry->ArchiveEntry->Origin->File.Folder = QFileInfo(archive).path();
    entry->ArchiveEntry->Origin->File.Name = QFileInfo(archive).fileName();
    RecordScannedFile(entry->ArchiveEntry->Origin->File, st);
    TScanItem::RetreiveData(entry, 12, 100, nullptr);
    EXPECT_TRUE(TScanItem::HasWholeChecksum(entry));
    return entry;
}

} // namespace

// The other copy of a group lies in an archive: whether it is still there, its archive's listing
// tells, never the disk, where no file of its path is. An entry's deletion cannot go to the
// trash, and its question says so.
TEST(Launchers, EntriesAreLookedForInTheirArchiveAndTheQuestionSaysTheyGoForGood)
{
    const TOwnLanguage english;
    TJobOpsOverride saved;
    // The search's archive side, as the identification makes every search with it.
    TScanServices zipEntries;
    zipEntries.ArchiveEntries = &ZipEntries();
    const QString forGood = QStringLiteral("The selected files that lie inside archives are removed from their archives "
                                           "for good: they cannot go to the trash.");
    // Of a loose file and an entry, one goes to the trash and one for good.
    const QString split =
        QStringLiteral("Do you really want to delete the selected duplicates? To the trash: 1. For good: 1.");
    struct TCase {
        const char* Name;
        bool EntryGone; // taken out of the archive by another program after the search
        bool SelectFile, SelectEntry;
        std::vector<int32_t> Answers;
        std::vector<QString> Asked;
        bool ThirdCopy = false; // a loose copy that stays
    };
    const TCase cases[] = {
        {"the file, the entry still in its archive", false, true, false, {mrNo}, {kTrash1}},
        {"the file, the entry gone from its archive", true, true, false, {mrNo}, {kWholeGroupsLead + kTrash1}},
        // An entry has no trash to go to: alone, it goes for good.
        {"the entry", false, false, true, {mrNo}, {kForGood1 + QStringLiteral("\r\n\r\n") + forGood}},
        {"both: the whole group, then for good", false, true, true, {mrYes, mrNo},
         {kWholeGroupsLead + split, forGood + QStringLiteral("\r\n") + kContinue}},
        {"both, a third copy staying: how many go where", false, true, true, {mrNo},
         {split + QStringLiteral("\r\n\r\n") + forGood}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDir dir;
        fixtures::MakeTree(dir.Path(), {QStringLiteral("copies/a.txt:6"), QStringLiteral("staging/e.txt:6"),
                                        QStringLiteral("staging/other.txt:3")});
        const QString archive = dir.File(QStringLiteral("pack.zip"));
        ASSERT_TRUE(SevenZip(dir.File(QStringLiteral("staging")), {"a", "-bd", "-spd", "--", archive, "e.txt", "other.txt"}));
        TGridLaunchers launchers;
        TGridRig grid(GridCriteria(), false, {}, WithLaunchers(launchers), zipEntries);
        TScanItem* file = grid.Items.AddExisting(0, dir.File(QStringLiteral("copies")), QStringLiteral("a.txt"));
        TScanItem* entry = ListedEntry(grid, archive, QStringLiteral("e.txt"));
        ASSERT_NE(entry, nullptr);
        if (c.ThirdCopy) {
            ASSERT_TRUE(QFile::copy(dir.File(QStringLiteral("copies/a.txt")), dir.File(QStringLiteral("copies/b.txt"))));
            TScanItem* third = grid.Items.AddExisting(0, dir.File(QStringLiteral("copies")), QStringLiteral("b.txt"));
            grid.Push(0, {grid.Group(0, {file, entry, third})});
        } else {
            grid.Push(0, {grid.Group(0, {file, entry})});
        }
        if (c.EntryGone) {
            ASSERT_TRUE(SevenZip(dir.Path(), {"d", "-bd", "-spd", "--", archive, "e.txt"}));
        }
        if (c.SelectFile) grid.Grid->SelectItem(file);
        if (c.SelectEntry) grid.Grid->SelectItem(entry);
        TFakeMsgDlg box;
        box.Answers.assign(c.Answers.begin(), c.Answers.end());
        box.DefaultAnswer = mrCancel;
        grid.Grid->dgKeyDown(Qt::Key_Delete, Qt::NoModifier);
        EXPECT_EQ(TextsOf(box), c.Asked);
        EXPECT_TRUE(fixtures::Exists(dir.File(QStringLiteral("copies/a.txt"))));
        EXPECT_EQ(StateOf(entry), c.EntryGone ? fsFault : fsPresent);
    }
}

// The other copy is an entry that another program changed after the search: it stays only while
// its archive is the file the search listed (or as the program's own deletions left it), or the
// archive's listing shows that very entry by its exact name, size and time and its bytes, taken
// out again, are the search's. Otherwise deleting the loose copy asks the whole-group question:
// other bytes of the same size with the time put back (cp -p, touch -r, an extraction) are no copy.
TEST(Launchers, TheWholeGroupQuestionSeesEntriesChangedInTheirArchive)
{
    const TOwnLanguage english;
    TJobOpsOverride saved;
    TScanServices zipEntries;
    zipEntries.ArchiveEntries = &ZipEntries();
    struct TRig {
        QString Staging, Archive;
        QStringList Method; // the archive program's switches that make the archive
        TScanItem* Other = nullptr; // the entry other.txt, of the same archive as found
        bool Pack(const QStringList& files) const
        {
            return SevenZip(Staging, QStringList{"a", "-bd", "-spd"} + Method + QStringList{"--", Archive} + files);
        }
        void Write(const QString& name, const QByteArray& bytes, int secondsLater = 0) const
        {
            QFile f(Staging + QLatin1Char('/') + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
            // Written out first: a later write would move the time to now.
            ASSERT_TRUE(f.flush());
            f.setFileTime(QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9)).addSecs(secondsLater), QFileDevice::FileModificationTime);
        }
        // a.txt takes other bytes of its size, its time put back, and goes into the archive again.
        void SameSizeAndTime() const
        {
            Write(QStringLiteral("a.txt"), "bbbbbb");
            ASSERT_TRUE(Pack({"a.txt"}));
        }
        // The bytes of a.txt overwritten where they lie in the (tar) archive, whose own time is
        // put back after.
        void InPlace() const
        {
            const QByteArray native = QFile::encodeName(Archive);
            struct stat before {};
            ASSERT_EQ(::stat(native.constData(), &before), 0);
            QFile f(Archive);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            const QByteArray all = f.readAll();
            qsizetype header = 0;
            while (header < all.size() && !all.sliced(header).startsWith(QByteArrayLiteral("a.txt\0"))) header += 512;
            ASSERT_LT(header + 1024, all.size());
            ASSERT_EQ(all.mid(header + 512, 6), QByteArray("aaaaaa"));
            ASSERT_TRUE(f.seek(header + 512) && f.write("bbbbbb") == 6 && f.flush());
            f.close();
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, native.constData(), times, 0), 0);
        }
    };
    const QStringList zip, stored{"-mx0"};
    const struct {
        const char* Name;
        const char* Archive;
        QStringList Method;
        std::function<void(const TRig&)> Change;
        bool Asked; // else only the plain confirmation
    } cases[] = {
        {"unchanged", "case.zip", zip, [](const TRig&) {}, false},
        {"unchanged 7z", "case.7z", zip, [](const TRig&) {}, false},
        {"unchanged tar", "case.tar", zip, [](const TRig&) {}, false},
        {"the archive made again with the same entry",
         "case.zip", zip,
         [](const TRig& r) {
             ASSERT_TRUE(QFile::remove(r.Archive));
             ASSERT_TRUE(r.Pack({"a.txt", "A.txt", "other.txt"}));
         },
         false},
        {"another entry deleted by the program itself", "case.zip", zip,
         [](const TRig& r) {
             int32_t error = 0;
             ASSERT_TRUE(TScanItem::DeleteZipFile(r.Other, &error)) << error;
         },
         false},
        {"another entry of the tar deleted by the program itself", "case.tar", zip,
         [](const TRig& r) {
             int32_t error = 0;
             ASSERT_TRUE(TScanItem::DeleteZipFile(r.Other, &error)) << error;
         },
         false},
        {"the entry deleted with its case twin",
         "case.zip", zip,
         [](const TRig& r) { ASSERT_TRUE(SevenZip(r.Staging, {"d", "-bd", "-spd", "--", r.Archive, "a.txt", "A.txt"})); },
         true},
        {"the entry deleted, its case twin of the same bytes and time stays", "case.zip", zip,
         [](const TRig& r) { ASSERT_TRUE(SevenZip(r.Staging, {"d", "-bd", "-spd", "--", r.Archive, "a.txt"})); }, true},
        {"the entry updated with other bytes of its size",
         "case.zip", zip,
         [](const TRig& r) {
             r.Write(QStringLiteral("a.txt"), "bbbbbb", 60);
             ASSERT_TRUE(SevenZip(r.Staging, {"u", "-bd", "-spd", "--", r.Archive, "a.txt"}));
         },
         true},
        {"zip: other bytes of its size and time", "case.zip", zip, &TRig::SameSizeAndTime, true},
        {"stored zip: other bytes of its size and time", "case.zip", stored, &TRig::SameSizeAndTime, true},
        {"7z: other bytes of its size and time", "case.7z", zip, &TRig::SameSizeAndTime, true},
        {"tar: other bytes of its size and time", "case.tar", zip, &TRig::SameSizeAndTime, true},
        {"tar: other bytes written in place, the archive's time put back", "case.tar", zip, &TRig::InPlace, true},
        {"the archive moved",
         "case.zip", zip,
         [](const TRig& r) { ASSERT_TRUE(QFile::rename(r.Archive, r.Archive + QStringLiteral(".moved"))); }, true},
        {"the archive replaced by another holding other bytes under the name",
         "case.zip", zip,
         [](const TRig& r) {
             ASSERT_TRUE(QFile::remove(r.Archive));
             r.Write(QStringLiteral("a.txt"), "other bytes");
             ASSERT_TRUE(r.Pack({"a.txt", "A.txt", "other.txt"}));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDir dir;
        fixtures::MakeTree(dir.Path(), {QStringLiteral("loose/lower:6"), QStringLiteral("staging/")});
        TRig rig{dir.File(QStringLiteral("staging")), dir.File(QString::fromLatin1(c.Archive)), c.Method};
        rig.Write(QStringLiteral("a.txt"), "aaaaaa");
        rig.Write(QStringLiteral("A.txt"), "aaaaaa");
        rig.Write(QStringLiteral("other.txt"), "other");
        ASSERT_TRUE(rig.Pack({"a.txt", "A.txt", "other.txt"}));
        TGridLaunchers launchers;
        TGridRig grid(GridCriteria(), false, {}, WithLaunchers(launchers), zipEntries);
        TScanItem* file = grid.Items.AddExisting(0, dir.File(QStringLiteral("loose")), QStringLiteral("lower"));
        TScanItem* entry = ListedEntry(grid, rig.Archive, QStringLiteral("a.txt"));
        ASSERT_NE(entry, nullptr);
        rig.Other = ListedEntry(grid, rig.Archive, QStringLiteral("other.txt"));
        ASSERT_NE(rig.Other, nullptr);
        rig.Other->ArchiveEntry->Origin = entry->ArchiveEntry->Origin;
        grid.Push(0, {grid.Group(0, {file, entry})});
        c.Change(rig);
        grid.Grid->SelectItem(file);
        TFakeMsgDlg box;
        box.DefaultAnswer = mrNo;
        grid.Grid->dgKeyDown(Qt::Key_Delete, Qt::ShiftModifier);
        EXPECT_EQ(TextsOf(box), std::vector<QString>{c.Asked ? kWholeGroupsLead + kForGood1 : kForGood1});
        EXPECT_TRUE(fixtures::Exists(dir.File(QStringLiteral("loose/lower"))));
        EXPECT_EQ(StateOf(entry), c.Asked ? fsFault : fsPresent);
    }
}
