// The commands on the clicked cell's file (open, show in the file manager, properties), the
// removal of empty folders, the masters and the pairs declared never similar.
#include "SelectRig.h"

#include "actions/JobTh.h"
#include "foundation/LibGenPath.h"
#include "platform/FileManager.h"
#include "platform/FileName.h"
#include "scan/ScanItem.h"
#include "support/FileManagerFake.h"
#include "support/LogCapture.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/UrlCatcher.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QUrl>

namespace {

const QByteArray kOddName = "a b#%\xe9.txt"; // blanks, "#", "%" and a byte that is not UTF-8
const QString kOddUri = QStringLiteral("file:///data/a%20b%23%25%E9.txt");

// Row 1: odd (a file), dev (a device object), plain; row 2: c1 and c2, hidden.
struct TCells {
    explicit TCells(TSelectRig& rig)
    {
        odd = rig.Item(FileNameFromBytes(kOddName), 100);
        dev = rig.Item(QStringLiteral("dev.jpg"), 100);
        dev->WpdObject = std::make_unique<TScanItemWpdObject>();
        plain = rig.Item(QStringLiteral("plain.jpg"), 100);
        c1 = rig.Item(QStringLiteral("c1"), 10);
        c2 = rig.Item(QStringLiteral("c2"), 10);
        rig.Push({rig.Group({odd, dev, plain}), rig.Group({c1, c2})});
        c2->GridState->Hidden = 1;
        rig.Grid->UpdateDimensions();
    }
    TScanItem *odd, *dev, *plain, *c1, *c2;
};

void Point(TSelectRig& rig, QPoint cell) { rig.Grid->PrepareContextMenu(rig.At(cell)); }

TEST(GridItemCommands, TheClickedCellsFileReachesTheDesktopIntact)
{
    TFileManagerBus bus;
    SORVANE_NEED_BUS(bus);
    ASSERT_TRUE(bus.Serve());
    BindFileManagerBus(QStringLiteral("client"));
    TSelectRig rig;
    TCells cells(rig);
    TUrlCatcher urls;
    // A device object opens as its copy in the cache, never through the device.
    const QString devCopy = TScanItem::CacheFile4Analysis(cells.dev, false, nullptr);
    EXPECT_TRUE(devCopy.contains(QStringLiteral("/Cache/WPD/"))) << devCopy.toStdString();
    const QString devUri = FileUriOfPath(devCopy);
    struct TCase {
        const char* Name;
        QPoint Cell;
        QStringList Opened;
        std::vector<TFakeFileManager::TCall> Asked;
    } cases[] = {
        {"fixed cell", {0, 1}, {}, {}},
        {"empty cell", {4, 1}, {}, {}},
        {"beyond the visible items", {2, 2}, {}, {}},
        {"device object: opened from its copy only", {2, 1}, {devUri}, {}},
        {"file", {1, 1}, {kOddUri},
         {{QStringLiteral("ShowItems"), {kOddUri}}, {QStringLiteral("ShowItemProperties"), {kOddUri}}}},
    };
    for (const TCase& c : cases) {
        urls.Opened.clear();
        const size_t before = bus.Calls().size();
        Point(rig, c.Cell);
        rig.Grid->dgDblClick();
        rig.Grid->miExplorerClick();
        rig.Grid->miShowPropertiesClick();
        EXPECT_EQ(urls.Opened, c.Opened) << c.Name;
        const std::vector<TFakeFileManager::TCall> calls = bus.Calls();
        EXPECT_EQ(std::vector<TFakeFileManager::TCall>(calls.begin() + std::ptrdiff_t(before), calls.end()), c.Asked)
            << c.Name;
    }

    // The double click opens the cell the press before it chose, while its file is still there.
    const struct {
        uint8_t State;
        QStringList Opened;
    } clicks[] = {
        {fsPresent, {QStringLiteral("file:///data/plain.jpg")}},
        {fsFault, {QStringLiteral("file:///data/plain.jpg")}},
        {fsDeleted, {}},
        {fsMoved, {}},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(int(c.State));
        urls.Opened.clear();
        cells.plain->GridState->FileState = c.State;
        const QPointF at = rig.At({3, 1});
        QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(rig.Grid->viewport(), &press);
        QCoreApplication::sendEvent(rig.Grid->viewport(), &twice);
        EXPECT_EQ(urls.Opened, c.Opened);
    }
    cells.plain->GridState->FileState = fsPresent;
    BindFileManagerBus(QString());
}

TEST(GridItemCommands, WithoutAFileManagerTheFolderOpensAndPropertiesSayTheyCannotBeShown)
{
    BindFileManagerBus(QStringLiteral("none"));
    const TOwnLanguage english;
    TLogCapture logs;
    TSelectRig rig;
    TCells cells(rig);
    TUrlCatcher urls;
    TFakeMsgDlg boxes;
    Point(rig, {1, 1});
    rig.Grid->miExplorerClick();
    EXPECT_TRUE(boxes.Calls.empty());
    rig.Grid->miShowPropertiesClick();
    EXPECT_EQ(urls.Opened, QStringList{QStringLiteral("file:///data")});
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Kind, MsgDlgKind::Error);
    EXPECT_TRUE(boxes.Calls[0].Text.startsWith(QStringLiteral("Its properties could not be shown.\r\n\r\n") +
                                               TScanItem::FullPath(cells.odd) + QStringLiteral("\r\n\r\n")))
        << boxes.Calls[0].Text.toStdString();
    const QStringList entries = logs.Entries().filter(QStringLiteral("ShellExecute failed!"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].contains(QStringLiteral("miShowPropertiesClick"))) << entries[0].toStdString();
    EXPECT_TRUE(entries[0].contains(TScanItem::ToLogText(cells.odd)));
    BindFileManagerBus(QString());
}

TEST(GridItemCommands, DeleteEmptyFoldersStartsOneJobAtATime)
{
    TSelectRig rig;
    TCells cells(rig);
    TFakeMsgDlg dialogs;
    QStringList asked;
    const TJobFileOps saved = JobFileOps();
    JobFileOps().RemoveEmptyFolders = [&asked](const QString& folder, bool) {
        asked << folder;
        return 0;
    };
    dialogs.Answers = {mrNo};
    rig.Grid->miDeleteEmptyDirsClick();
    EXPECT_EQ(rig.Grid->Job(), nullptr);
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Text, QStringLiteral("Do you confirm this operation?"));

    dialogs.Answers = {mrYes};
    dialogs.Calls.clear();
    rig.Grid->miDeleteEmptyDirsClick();
    EXPECT_NE(rig.Grid->Job(), nullptr);
    // A second one while the first runs: refused before any question.
    if (rig.Grid->Job()) {
        rig.Grid->miDeleteEmptyDirsClick();
        ASSERT_EQ(dialogs.Calls.size(), 2u);
        EXPECT_EQ(dialogs.Calls[1].Text, QStringLiteral("A task is already in progress."));
    }
    EXPECT_TRUE(PumpUntil([&] { return rig.Grid->Job() == nullptr; }));
    EXPECT_EQ(asked, rig.Items.Scan->Paths());
    JobFileOps() = saved;
}

TEST(GridItemCommands, DeleteEmptyFoldersLeavesDevicesOut)
{
    const QString phone = kWpdPrefix + QStringLiteral("phone/Internal storage/DCIM");
    TSelectRig rig(GridCriteria(), {}, {QStringLiteral("/srv/one"), phone, QStringLiteral("/srv/two")});
    TFakeMsgDlg dialogs;
    dialogs.DefaultAnswer = mrYes;
    QStringList asked;
    const TJobFileOps saved = JobFileOps();
    JobFileOps().RemoveEmptyFolders = [&asked](const QString& folder, bool) {
        asked << folder;
        return 0;
    };
    ASSERT_EQ(rig.Items.Scan->Paths().size(), 3);
    rig.Grid->miDeleteEmptyDirsClick();
    EXPECT_TRUE(PumpUntil([&] { return rig.Grid->Job() == nullptr; }));
    EXPECT_EQ(asked, (QStringList{QStringLiteral("/srv/one"), QStringLiteral("/srv/two")}));
    JobFileOps() = saved;
}

// Row 1: a1 a2 a3 a4; row 2: b1 b2 b3.
struct TMasters {
    explicit TMasters(TSelectRig& rig)
    {
        a1 = rig.Item(QStringLiteral("a1"), 1000);
        a2 = rig.Item(QStringLiteral("a2"), 200);
        a3 = rig.Item(QStringLiteral("a3"), 30);
        a4 = rig.Item(QStringLiteral("a4"), 4);
        b1 = rig.Item(QStringLiteral("b1"), 50);
        b2 = rig.Item(QStringLiteral("b2"), 60);
        b3 = rig.Item(QStringLiteral("b3"), 70);
        A = rig.Group({a1, a2, a3, a4});
        B = rig.Group({b1, b2, b3});
        rig.Push({A, B});
    }
    TScanItem *a1, *a2, *a3, *a4, *b1, *b2, *b3;
    TGroupItems *A, *B;
};

QStringList Names(const TGroupItems* group)
{
    QStringList names;
    for (const TScanItem* item : group->Items) names << *item->FileName;
    return names;
}

TEST(GridMasters, TheClickedOrTheSelectedDuplicatesBecomeMasters)
{
    TSelectRig rig;
    TMasters m(rig);
    TFakeMsgDlg dialogs;
    TScanDrawGrid& g = *rig.Grid;

    Point(rig, {1, 1}); // already the master: nothing moves
    g.miSetMasterClick();
    EXPECT_EQ(Names(m.A), QStringList({"a1", "a2", "a3", "a4"}));
    Point(rig, {3, 1});
    g.miSetMasterClick();
    EXPECT_EQ(Names(m.A), QStringList({"a3", "a2", "a1", "a4"}));
    EXPECT_EQ(g.MasterVolume(), 30u + 50u);
    ExpectTotals(g);

    // Two present, visible duplicates of one group: refused, nothing changes.
    g.SelectItem(m.a2);
    g.SelectItem(m.a4);
    g.miSetNewMastersClick();
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Kind, MsgDlgKind::Error);
    EXPECT_EQ(Names(m.A), QStringList({"a3", "a2", "a1", "a4"}));

    // A hidden one beside a visible one is neither counted nor taken: it has no cell.
    g.UnselectAll();
    g.SelectItem(m.b2);
    g.SelectItem(m.b3);
    m.b3->GridState->Hidden = 1;
    g.miSetNewMastersClick();
    EXPECT_EQ(Names(m.B), QStringList({"b2", "b1", "b3"}));
    EXPECT_EQ(g.MasterVolume(), 30u + 60u);
    ExpectTotals(g);
    EXPECT_EQ(g.Selection().size(), 2u); // the selection stays

    // A selected file a job deleted (or moved) since is not made a master.
    m.b3->GridState->Hidden = 0;
    g.UnselectAll();
    g.SelectItem(m.a4);
    g.SelectItem(m.b3);
    m.b3->GridState->FileState = fsDeleted;
    g.miSetNewMastersClick();
    EXPECT_EQ(Names(m.A), QStringList({"a4", "a2", "a1", "a3"}));
    EXPECT_EQ(Names(m.B), QStringList({"b2", "b1", "b3"}));
    EXPECT_EQ(g.MasterVolume(), 4u + 60u);
    ExpectTotals(g);
    EXPECT_EQ(dialogs.Calls.size(), 1u);
}

TEST(GridMasters, PairsDeclaredNeverSimilarAndWithdrawn)
{
    TLogCapture logs;
    TSelectRig rig;
    TMasters m(rig);
    TFakeMsgDlg dialogs;
    dialogs.DefaultAnswer = mrYes;
    TScanDrawGrid& g = *rig.Grid;
    TForceSimilarity& pairs = rig.Items.Scan->ForcedPairs();
    const auto key = [](const TScanItem* a, const TScanItem* b) { return TForceSimilarity::MakeKey(a->PathHash, b->PathHash); };

    // One selected duplicate in any group: nothing at all.
    for (TScanItem* item : {m.a1, m.a2, m.a3, m.b1}) g.SelectItem(item);
    g.miForceAsNotSimilarClick();
    EXPECT_TRUE(dialogs.Calls.empty());
    EXPECT_TRUE(pairs.IsEmpty());

    // Three in one group, two in another: four pairs, none across groups; twice keeps four.
    g.SelectItem(m.b2);
    g.miForceAsNotSimilarClick();
    g.miForceAsNotSimilarClick();
    EXPECT_EQ(dialogs.Calls.size(), 2u);
    QStringList expected = {key(m.a1, m.a2), key(m.a1, m.a3), key(m.a2, m.a3), key(m.b1, m.b2)};
    expected.sort();
    EXPECT_EQ(pairs.Names(), expected);

    // Withdrawing asks only for two selected items that form a listed pair.
    g.miCancelForceAsNotSimilarClick(); // five selected
    g.UnselectAll();
    g.SelectItem(m.a1);
    g.miCancelForceAsNotSimilarClick(); // one
    g.SelectItem(m.b1);
    g.miCancelForceAsNotSimilarClick(); // a pair never listed
    EXPECT_EQ(dialogs.Calls.size(), 2u);
    g.UnselectItem(m.b1);
    g.SelectItem(m.a3);
    g.miCancelForceAsNotSimilarClick();
    EXPECT_EQ(dialogs.Calls.size(), 3u);
    EXPECT_FALSE(pairs.Contains(m.a3->PathHash, m.a1->PathHash));
    EXPECT_EQ(pairs.Names().size(), 3);

    const QStringList entries = logs.Entries().filter(QStringLiteral("similar"));
    ASSERT_EQ(entries.size(), 3);
    const QString a1 = TScanItem::ToLogText(m.a1), a2 = TScanItem::ToLogText(m.a2), a3 = TScanItem::ToLogText(m.a3);
    EXPECT_TRUE(entries[0].contains(QStringLiteral("Add to similarity as no similar")));
    EXPECT_TRUE(entries[0].contains(a1 + ' ' + a2 + " -> " + key(m.a1, m.a2) + "\r\n"));
    EXPECT_TRUE(entries[2].contains(QStringLiteral("Remove from similarity ")));
    EXPECT_TRUE(entries[2].contains(a1 + ' ' + a3 + " -> " + key(m.a1, m.a3))) << entries[2].toStdString();
}

// ---- the popup menu's entries of these commands ----

TEST(GridItemMenu, EntriesEnabledByTheClickedCellAndTheSelection)
{
    TSelectRig rig(GridCriteria(smMediaSimilarContent)); // masters and pairs shown
    TCells cells(rig);
    TScanDrawGrid& g = *rig.Grid;
    const struct {
        const char* Name;
        QPoint Cell;
        bool Item;   // Open, Rename
        bool File;   // Show in the file manager, Properties
        bool Master; // Define this duplicate as master file
    } places[] = {
        {"file in column 1", {1, 1}, true, true, false},
        {"device object", {2, 1}, true, false, true},
        {"file in column 3", {3, 1}, true, true, true},
        {"empty cell", {4, 1}, false, false, false},
        {"beyond the visible items", {2, 2}, false, false, false},
        {"below every row", {-1, -1}, false, false, false},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.Name);
        Point(rig, p.Cell);
        for (QAction* entry : {g.miOpen, g.miExplorer, g.miShowProperties, g.miRename, g.miDeleteEmptyDirs,
                               g.miSetMaster, g.miSimilarity})
            EXPECT_TRUE(entry->isVisible()) << entry->text().toStdString();
        EXPECT_EQ(g.miOpen->isEnabled(), p.Item);
        EXPECT_EQ(g.miRename->isEnabled(), p.Item);
        EXPECT_EQ(g.miExplorer->isEnabled(), p.File);
        EXPECT_EQ(g.miShowProperties->isEnabled(), p.File);
        EXPECT_EQ(g.miSetMaster->isEnabled(), p.Master);
    }
    // A cell shown as deleted or moved offers nothing that needs its file where it was; a
    // fault leaves the file in place.
    for (uint8_t state : {fsDeleted, fsMoved, fsFault}) {
        SCOPED_TRACE(int(state));
        cells.plain->GridState->FileState = state;
        Point(rig, {3, 1});
        const bool present = state == fsFault;
        for (QAction* entry : {g.miOpen, g.miRename, g.miExplorer, g.miShowProperties, g.miSetMaster})
            EXPECT_EQ(entry->isEnabled(), present) << entry->text().toStdString();
        EXPECT_TRUE(g.miDeleteEmptyDirs->isVisible());
    }
    cells.plain->GridState->FileState = fsPresent;

    TForceSimilarity& pairs = rig.Items.Scan->ForcedPairs();
    const struct {
        const char* Name;
        std::vector<TScanItem*> Selected;
        bool Listed; // the first two form a pair declared never similar
        bool Force;
        bool Cancel;
    } selections[] = {
        {"nothing selected", {}, false, true, false},
        {"one in a group", {cells.odd}, false, false, false},
        {"two of a group", {cells.odd, cells.plain}, false, true, false},
        {"two of a group, listed", {cells.odd, cells.plain}, true, true, true},
        {"listed, in the other order", {cells.plain, cells.odd}, true, true, true},
        {"listed, and one in another group", {cells.odd, cells.plain, cells.c1}, true, false, false},
    };
    for (const auto& s : selections) {
        SCOPED_TRACE(s.Name);
        g.UnselectAll();
        for (TScanItem* item : s.Selected) g.SelectItem(item);
        if (s.Listed) pairs.Add(cells.odd->PathHash, cells.plain->PathHash);
        else pairs.Remove(cells.odd->PathHash, cells.plain->PathHash);
        Point(rig, {1, 1});
        EXPECT_EQ(g.miForceAsNotSimilar->isEnabled(), s.Force);
        EXPECT_EQ(g.miCancelForceAsNotSimilar->isEnabled(), s.Cancel);
    }
}

TEST(GridItemMenu, EntriesAndKeysReachTheirCommands)
{
    BindFileManagerBus(QStringLiteral("none"));
    TLogCapture logs;
    const TScanItem* renamed = nullptr;
    TGridServices services;
    services.RenameBox = [&renamed](TScanItem* item) {
        renamed = item;
        return false;
    };
    TSelectRig rig(GridCriteria(smMediaSimilarContent), {}, {}, services);
    TCells cells(rig);
    TScanDrawGrid& g = *rig.Grid;
    TUrlCatcher urls;
    TFakeMsgDlg dialogs;
    dialogs.DefaultAnswer = mrYes;

    Point(rig, {3, 1});
    g.miOpen->trigger();
    g.miExplorer->trigger();
    EXPECT_EQ(urls.Opened, (QStringList{QStringLiteral("file:///data/plain.jpg"), QStringLiteral("file:///data")}));
    g.miShowProperties->trigger();
    EXPECT_EQ(logs.Entries().filter(QStringLiteral("miShowPropertiesClick")).size(), 1);
    EXPECT_EQ(dialogs.Calls.size(), 1u); // no file manager answered
    dialogs.Calls.clear();
    g.miRename->trigger();
    EXPECT_EQ(renamed, cells.plain);
    dialogs.Answers = {mrNo};
    g.miDeleteEmptyDirs->trigger();
    ASSERT_EQ(dialogs.Calls.size(), 1u);
    EXPECT_EQ(dialogs.Calls[0].Text, QStringLiteral("Do you confirm this operation?"));
    EXPECT_EQ(g.Job(), nullptr);
    g.miSetMaster->trigger();
    EXPECT_EQ(g.GetItemAt(1, 1), cells.plain);

    // Ctrl+E and the entries of the selection's Similarity submenu.
    TForceSimilarity& pairs = rig.Items.Scan->ForcedPairs();
    g.SelectItem(cells.odd);
    g.SelectItem(cells.dev);
    g.dgKeyDown(Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(pairs.Contains(cells.odd->PathHash, cells.dev->PathHash));
    Point(rig, {1, 1}); // the menu opened again: withdrawing is offered now
    g.miCancelForceAsNotSimilar->trigger();
    EXPECT_FALSE(pairs.Contains(cells.odd->PathHash, cells.dev->PathHash));
    g.miForceAsNotSimilar->trigger();
    EXPECT_TRUE(pairs.Contains(cells.odd->PathHash, cells.dev->PathHash));
    g.dgKeyDown(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier); // not this key's
    EXPECT_EQ(dialogs.Calls.size(), 4u);

    // Ctrl+Z and its entry: the paths and names in the order selected, one a line.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    g.dgKeyDown(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              FileNameFromBytes("/data/" + kOddName) + QStringLiteral("\n/data/dev.jpg"));
    g.UnselectAll();
    g.SelectItem(cells.c1);
    g.miCopyPathName->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/data/c1"));
    g.UnselectAll();
    g.miCopyPathName->trigger(); // nothing selected: the clipboard keeps its text
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/data/c1"));

    // Define as new master files: the selected one leads its group.
    g.SelectItem(cells.odd);
    g.miSetNewMasters->trigger();
    EXPECT_EQ(g.GetItemAt(1, 1), cells.odd);
    BindFileManagerBus(QString());
}

} // namespace

