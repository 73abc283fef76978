// The grid's selecting, hiding, viewing and go-to commands, their menu entries and their keys.
#include "SelectRig.h"

#include "grid/ScanGridLayout.h"
#include "metadata/MediaInfo.h"
#include "scan/forms/ExifStringGrid.h"
#include "settings/Settings.h"
#include "support/JpegFixture.h"
#include "support/TempDir.h"

#include <QMenu>
#include <QToolButton>

#include <functional>

namespace {

// Runs the grid's commands by method, key and menu action, and checks the lists, selection and
// cursor they leave. TFixture fills a rig with groups of files in different states, some hidden,
// so a result shows which files a command takes and which it passes over. Names makes items
// comparable in their own order, RightClick sets the cell for commands that act on a place, and
// ExpectRowsReachable compares the row lookups after hiding. Several tests make a fresh rig for
// each table row, while others carry one rig through steps whose order matters.
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;

// Row 1: a1 a2(listed) a3(deleted) a4(fault); row 2: b1 b2(moved) b3(hidden) b4; row 3 hidden:
// c1 c2; row 4: d1 d2(fault) d3(listed). Files in no group: u1, u2. The search has ended.
struct TFixture {
    // Items come first, then groups, then the push, because hiding b3 needs the grid state it has
    // once grouped. The rows named above count the hidden group; on the grid C takes no row, so D
    // is row 3 and d1 is cell {1, 3}. In the same way b3 takes no column, which puts b4 at {3, 2}.
    explicit TFixture(TSelectRig& rig)
    {
        a1 = rig.Item("a1", 1048576);
        a2 = rig.Item("a2", 262144);
        a3 = rig.Item("a3", 7, fsDeleted);
        a4 = rig.Item("a4", 5, fsFault);
        b1 = rig.Item("b1", 262144);
        b2 = rig.Item("b2", 11, fsMoved);
        b3 = rig.Item("b3", 3);
        b4 = rig.Item("b4", 19);
        c1 = rig.Item("c1", 13);
        c2 = rig.Item("c2", 17);
        d1 = rig.Item("d1", 23);
        d2 = rig.Item("d2", 29, fsFault);
        d3 = rig.Item("d3", 31);
        u1 = rig.Item("u1", 37);
        u2 = rig.Item("u2", 41);
        a2->FromExplicitList = d3->FromExplicitList = 1;
        A = rig.Group({a1, a2, a3, a4});
        B = rig.Group({b1, b2, b3, b4});
        C = rig.Group({c1, c2});
        D = rig.Group({d1, d2, d3});
        rig.Push({A, B, C, D});
        // Hidden as the Hide commands leave them.
        b3->GridState->Hidden = 1;
        C->Hidden = 1;
        // The flags were set directly and not by a command, so the grid is told that hidden groups
        // exist, and its rows and columns are then counted again.
        rig.Grid->SetHasHiddenGroups(true);
        rig.Grid->UpdateDimensions();
        // The unique files can be listed only after the search has ended; a test that needs a
        // running search sets the status itself.
        rig.Items.Scan->SetScanStatus(TScanSStatus::Ended);
    }
    // u1 and u2 have no grid state until the unique files are first listed, so before that
    // GridState must be checked for null.
    TScanItem *a1, *a2, *a3, *a4, *b1, *b2, *b3, *b4, *c1, *c2, *d1, *d2, *d3, *u1, *u2;
    TGroupItems *A, *B, *C, *D;
};

QStringList Names(const std::vector<TScanItem*>& items)
{
    QStringList names;
    for (const TScanItem* item : items) names << *item->FileName;
    return names;
}

// The right click that commands acting on the clicked cell take their cell from.
void RightClick(TSelectRig& rig, QPoint cell) { rig.Grid->PrepareContextMenu(rig.At(cell)); }

// The direct and the walking row lookups agree, and every group not hidden has its row.
void ExpectRowsReachable(const TScanDrawGrid& g, const std::string& where)
{
    // Shown groups must take rows 1, 2, 3 and so on with no gap: in the fixture A, B and D get 1,
    // 2 and 3 while the hidden C gets none.
    int32_t shown = 0;
    for (const TGroupItems* group : g.Groups())
        if (!group->IsHidden()) {
            EXPECT_EQ(g.GetGroupRow(group), ++shown) << where;
        }
    // A grid with no shown group still has two rows, the header and an empty one; three shown
    // groups give 1 + 3 = 4.
    EXPECT_EQ(g.RowCount(), std::max(2, 1 + shown)) << where;
    // The range starts before the header and ends past the last possible row, so both lookups must
    // also agree where there is no group. With the fixture's four groups it runs from -1 to 5.
    for (int row = -1; row <= int(g.Groups().size()) + 1; ++row) {
        EXPECT_EQ(g.GetGroupAtRow(row), g.FindGroupAtRow(row)) << where << " row " << row;
        if (const TGroupItems* group = g.GetGroupAtRow(row)) {
            EXPECT_FALSE(group->IsHidden()) << where;
        }
    }
}

// Row by row, the files that can be selected. a3 and b2 are missing because deleted and moved
// files are not selected, b3, c1 and c2 because they are hidden; the faults a4 and d2 are in.
const QStringList kAllShown = {"a1", "a2", "a4", "b1", "b4", "d1", "d2", "d3"};

} // namespace

TEST(GridCommands, SelectionCommandsKeepTheSelectionSound)
{
    using TCommand = std::function<void(TSelectRig&, TFixture&)>;
    auto click = [](QPoint cell, Qt::KeyboardModifiers m = Qt::NoModifier) {
        // Captured by value, because the step runs after the cell and modifiers passed here are
        // gone.
        return [=](TSelectRig& rig, TFixture&) { rig.Click(cell, m); };
    };
    auto run = [](void (TScanDrawGrid::*command)()) {
        return [=](TSelectRig& rig, TFixture&) { (rig.Grid->*command)(); };
    };
    // Right-clicks before the command, as the column and line commands take their place from the
    // last right click.
    auto at = [](QPoint cell, void (TScanDrawGrid::*command)()) {
        return [=](TSelectRig& rig, TFixture&) {
            RightClick(rig, cell);
            (rig.Grid->*command)();
        };
    };
    // c1 is in a hidden group where no click can reach it, so it is selected by call, followed by
    // the change notice.
    const TCommand selectHidden = [](TSelectRig& rig, TFixture& f) {
        rig.Grid->SelectItem(f.c1);
        rig.Grid->SelectionChanged(false);
    };
    const TCommand uniqueFiles = run(&TScanDrawGrid::miShowSingleItemsClick);
    using G = TScanDrawGrid;
    // Reversing column 2 with a2 selected goes over a2, b2 and d2: a2 is dropped, the moved b2 is
    // passed over and d2 is added, which leaves d2 alone. Reversing all with a1 and b4 selected
    // leaves the other six shown files. Entire groups keeps a2 first, as it was selected first,
    // and adds a1 and a4 after it.
    const struct {
        const char* Name;
        std::vector<TCommand> Steps;
        QStringList Selected; // in selection order
    } cases[] = {
        {"select all", {click({1, 1}), run(&G::miSelectAllClick)}, kAllShown},
        {"all except column 1", {click({1, 1}), run(&G::miSelectAllExceptColumn1Click)}, {"a2", "a4", "b4", "d2", "d3"}},
        {"entire groups", {click({2, 1}), run(&G::miSelectEntireGroupsClick)}, {"a2", "a1", "a4"}},
        {"entire groups twice", {click({2, 1}), run(&G::miSelectEntireGroupsClick), run(&G::miSelectEntireGroupsClick)},
         {"a2", "a1", "a4"}},
        {"entire groups, none selected", {run(&G::miSelectEntireGroupsClick)}, {}},
        {"searched files", {click({1, 2}), run(&G::miSelectSearchedFilesClick)}, {"a2", "d3"}},
        {"faults", {click({1, 2}), run(&G::miSelectFaultsClick)}, {"a4", "d2"}},
        {"unselect all", {run(&G::miSelectAllClick), run(&G::miUnselectAllClick)}, {}},
        {"reverse column 2", {click({2, 1}), at({2, 1}, &G::miReverseColumnClick)}, {"d2"}},
        {"reverse column from a header", {click({1, 1}), at({1, 0}, &G::miReverseColumnClick)}, {"b1", "d1"}},
        {"reverse column from the group column", {click({1, 1}), at({0, 1}, &G::miReverseColumnClick)}, {"a1"}},
        {"reverse line", {click({1, 1}), at({3, 1}, &G::miReverseLineClick)}, {"a2", "a4"}},
        {"reverse line on the header", {click({1, 1}), at({3, 0}, &G::miReverseLineClick)}, {"a1"}},
        {"reverse line below the rows", {click({1, 1}), at({-1, -1}, &G::miReverseLineClick)}, {"a1"}},
        {"reverse all", {click({1, 1}), click({3, 2}, Ctrl), run(&G::miReverseAllClick)},
         {"a2", "a4", "b1", "d1", "d2", "d3"}},
        {"reverse all twice", {click({1, 1}), run(&G::miReverseAllClick), run(&G::miReverseAllClick)}, {"a1"}},
        {"reverse all keeps what is not shown", {selectHidden, run(&G::miReverseAllClick)},
         QStringList{"c1"} + kAllShown},
        {"select all in the unique files", {click({1, 1}), uniqueFiles, run(&G::miSelectAllClick)}, {"u1", "u2"}},
        {"reverse all in the unique files keeps the duplicates", {click({1, 1}), uniqueFiles, run(&G::miReverseAllClick)},
         {"a1", "u1", "u2"}},
        {"except column 1 in the unique files", {uniqueFiles, run(&G::miSelectAllExceptColumn1Click)}, {"u2"}},
        // Back to the groups, nothing shown is selected and the status bar says so.
        {"the unique files' selection waits behind the groups", {uniqueFiles, run(&G::miSelectAllClick), uniqueFiles},
         {"u1", "u2"}},
    };
    for (const auto& c : cases) {
        TSelectRig rig;
        TFixture f(rig);
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            c.Steps[i](rig, f);
            // Checked after each step and not just at the end, so a selection broken halfway and
            // mended later is still caught.
            ExpectSelectionInvariants(rig, std::string(c.Name) + " step " + std::to_string(i));
        }
        EXPECT_EQ(Names(rig.Grid->Selection()), c.Selected) << c.Name;
    }
}

// The stages build on one another: files are hidden, then a group, then the unique files' group.
// Display all has to undo all three, though it is run with only one of the lists on screen.
TEST(GridCommands, HideTakesOutOfViewAndDisplayAllBringsBackEveryList)
{
    TSelectRig rig;
    TFixture f(rig);
    TScanDrawGrid& g = *rig.Grid;
    rig.Click({2, 1});
    rig.Click({1, 3}, Ctrl); // d1
    g.miHideSelectedClick();
    ExpectSelectionInvariants(rig, "hide selected");
    EXPECT_EQ(rig.Panel0(), QString());
    EXPECT_TRUE(f.a2->GridState->Hidden && f.d1->GridState->Hidden);
    // a2 no longer takes a column and the next file moves up: the deleted a3 still holds a cell
    // though it cannot be selected.
    EXPECT_EQ(g.GetItemAt(2, 1), f.a3);
    EXPECT_EQ(g.ColCount(), 4); // a1 a3 a4, b1 b2 b4
    ExpectRowsReachable(g, "hide selected");

    rig.Click({1, 2});
    g.miHideSelectedGroupsClick();
    ExpectSelectionInvariants(rig, "hide groups");
    EXPECT_TRUE(f.B->Hidden);
    EXPECT_EQ(g.RowCount(), 3);
    EXPECT_EQ(g.GetGroupAtRow(2), f.D);
    ExpectRowsReachable(g, "hide groups");

    // A group of unique files hidden in its own list.
    g.miShowSingleItemsClick();
    ASSERT_TRUE(g.ShowsSingleItems());
    rig.Click({1, 1});
    g.miHideSelectedGroupsClick();
    ExpectRowsReachable(g, "unique files hidden");
    // The hidden group was the only one in this list, so row 1 exists but has no group.
    EXPECT_EQ(g.GetGroupAtRow(1), nullptr);
    // Leaves the unique group hidden while the duplicates return; the checks after F4 look at it
    // again.
    g.miShowSingleItemsClick();

    // A view filter up: Display all presses it again.
    rig.Page->Controls().sbFilterFTaudio->setChecked(false);
    g.dgKeyDown(Qt::Key_F4, Qt::NoModifier);
    EXPECT_TRUE(rig.Page->Controls().sbFilterFTaudio->isChecked());
    for (const TScanItem* item : {f.a2, f.b3, f.d1}) EXPECT_FALSE(item->GridState->Hidden);
    // The header and four groups give 5 rows; the group column and the four files of A or B give 5
    // columns. C and b3, which the fixture hid, are back as well.
    EXPECT_EQ(g.RowCount(), 5);
    EXPECT_EQ(g.ColCount(), 5);
    ExpectRowsReachable(g, "duplicates shown again");
    // F4 was pressed with the duplicates on screen, yet the group hidden in the other list has to
    // be back too.
    g.miShowSingleItemsClick();
    ExpectRowsReachable(g, "unique files shown again");
    EXPECT_EQ(g.GetGroupAtRow(1), g.SingleGroups().front());
    EXPECT_EQ(g.RowCount(), 2);

    // Nothing hidden: no new size, but the filters are pressed again.
    g.miShowSingleItemsClick();
    // A row count that no list here would produce, used as a mark: if the command worked out the
    // size again, it would fall back to 5.
    g.SetRowCount(9);
    g.miShowHiddenClick();
    EXPECT_EQ(g.RowCount(), 9);
    rig.Page->Controls().sbFilterFTimage->setChecked(false);
    g.miShowHiddenClick();
    EXPECT_TRUE(rig.Page->Controls().sbFilterFTimage->isChecked());
}

TEST(GridCommands, UniqueFilesGetTheirOwnGroupsOnce)
{
    TSelectRig rig;
    TFixture f(rig);
    TScanDrawGrid& g = *rig.Grid;
    EXPECT_EQ(f.u1->GridState, nullptr);

    // While the search runs the command only logs.
    rig.Items.Scan->SetScanStatus(TScanSStatus::Run);
    g.dgKeyDown(Qt::Key_F3, Qt::NoModifier);
    EXPECT_FALSE(g.ShowsSingleItems());
    EXPECT_TRUE(g.SingleGroups().empty());
    rig.Items.Scan->SetScanStatus(TScanSStatus::Ended);

    const std::vector<TGroupItems*> duplicates = g.Groups();
    g.dgKeyDown(Qt::Key_F3, Qt::NoModifier);
    ASSERT_TRUE(g.ShowsSingleItems());
    ASSERT_EQ(g.SingleGroups().size(), 1u);
    TGroupItems* single = g.SingleGroups().front();
    EXPECT_EQ(Names(single->Items), (QStringList{"u1", "u2"}));
    for (const TScanItem* item : {f.u1, f.u2}) {
        ASSERT_NE(item->GridState, nullptr);
        EXPECT_EQ(item->GridState->Group, single);
    }
    EXPECT_TRUE(g.miShowSingleItems->isChecked());
    EXPECT_EQ(g.GetItemCell(f.u2), QPoint(2, 1));
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_EQ(g.ColCount(), 3);

    // They paint, take clicks and sort as the duplicates do; the masters' volume stays.
    const uint64_t masters = g.MasterVolume();
    g.viewport()->grab();
    rig.Click({2, 1});
    EXPECT_EQ(Names(g.Selection()), QStringList{"u2"});
    // Sizes 41 and 37 put u2 before u1, the reverse of the order in which they were listed.
    g.ChooseItemKey(4); // by size, descending
    EXPECT_EQ(Names(single->Items), (QStringList{"u2", "u1"}));
    g.ReverseItems();
    g.miGroupIdenticalClick();
    g.viewport()->grab();
    // Sorting, reversing and grouping the unique files may reorder them but must not touch the
    // masters' total, which belongs to the duplicates.
    EXPECT_EQ(g.MasterVolume(), masters);

    // Back to the same list; shown again without a new build.
    g.dgKeyDown(Qt::Key_F3, Qt::NoModifier);
    EXPECT_FALSE(g.ShowsSingleItems());
    EXPECT_EQ(g.Groups(), duplicates);
    ExpectTotals(g);
    g.dgKeyDown(Qt::Key_F3, Qt::NoModifier);
    ASSERT_EQ(g.SingleGroups().size(), 1u);
    // The same pointer as after the first listing, so the group was kept and not built again.
    EXPECT_EQ(g.SingleGroups().front(), single);
    EXPECT_EQ(f.u1->GridState->Group, single);
    g.viewport()->grab();
}

// As the list on screen changes (F3), the metadata panel and both status panels speak of its
// files only: its selection, the file at the go-to cursor when it has a cell there.
TEST(GridCommands, PanelsDescribeTheShownList)
{
    TSelectRig rig;
    TFixture f(rig);
    TScanDrawGrid& g = *rig.Grid;
    const TExifStringGrid& exif = *rig.Page->Controls().sgExif;
    const auto camera = [](TScanItem* item, const QString& model) {
        // Passes over a unique file that has not been listed yet, since it has no grid state, and
        // leaves a record already set alone, so the F3 step can call this repeatedly.
        if (!item->GridState || item->GridState->Metadata) return;
        auto record = std::make_shared<TMediaInfo>();
        record->Present = mpCameraModel;
        record->CameraModel = model;
        item->GridState->Metadata = record;
    };
    const auto f3 = [&] {
        g.dgKeyDown(Qt::Key_F3, Qt::NoModifier);
        // The unique files have their grid states once listed.
        camera(f.u1, QStringLiteral("u1-cam"));
        camera(f.u2, QStringLiteral("u2-cam"));
    };
    camera(f.a1, QStringLiteral("a1-cam"));
    // One rig goes through all rows, so their order counts. Ctrl+click on u2 adds it to a
    // selection that still holds a1, but the panel counts only files of the list on screen: one
    // file of 41 bytes there, one of 1048576 bytes after F3. The path is empty over the unique
    // files because a1, at the cursor, has no cell there.
    const struct {
        const char* Name;
        std::function<void()> Do;
        bool Unique;
        QString Selection, Path, Camera; // an empty camera: the panel is hidden
    } steps[] = {
        {"a1 selected and at the cursor", [&] { rig.Click({1, 1}); g.ShowItem(f.a1, true); }, false,
         SelectionText(1, 1048576), "/data/a1", "a1-cam"},
        {"unique files: none of them selected", f3, true, "", "", ""},
        {"u2 added", [&] { rig.Click({2, 1}, Ctrl); }, true, SelectionText(1, 41), "", "u2-cam"},
        {"the duplicates again", f3, false, SelectionText(1, 1048576), "/data/a1", "a1-cam"},
        {"the unique files again", f3, true, SelectionText(1, 41), "", "u2-cam"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Do();
        ASSERT_EQ(g.ShowsSingleItems(), step.Unique);
        EXPECT_EQ(rig.Panel0(), step.Selection);
        EXPECT_EQ(rig.Panel1(), step.Path);
        EXPECT_EQ(!exif.isHidden(), !step.Camera.isEmpty());
        if (!step.Camera.isEmpty() && exif.rowCount() > TExifStringGrid::kFixedRows) {
            EXPECT_EQ(exif.item(TExifStringGrid::kFixedRows, 1)->text(), step.Camera);
        }
    }
}

TEST(GridCommands, GroupingIdenticalFilesFollowsTheMasterVolume)
{
    TSelectRig rig;
    TFixture f(rig);
    TScanDrawGrid& g = *rig.Grid;
    rig.Items.Pools[0]->IdentifySubGroups = 1;
    // a3 and a4 form one sub-group, d2 stands alone in another, and B has none, which gives three
    // kinds of group to compare.
    f.a3->GridState->IdenticalSubGroup = 0;
    f.a4->GridState->IdenticalSubGroup = 0;
    f.d2->GridState->IdenticalSubGroup = 1;
    g.ChooseItemKey(2); // by name, descending: a4 first
    // The negative key stands for descending order; it has to become 0 once the files are grouped,
    // as the name order no longer holds.
    ASSERT_EQ(g.ItemSortKey(), -2);
    ASSERT_EQ(f.D->Items.front(), f.d3);
    g.miGroupIdenticalClick();
    QStringList head = Names(f.A->Items).mid(0, 2);
    head.sort();
    EXPECT_EQ(head, (QStringList{"a3", "a4"}));
    EXPECT_EQ(f.D->Items.front(), f.d2);
    EXPECT_EQ(f.B->Items.front(), f.b4) << "no sub-group: the order stays";
    EXPECT_EQ(g.ItemSortKey(), 0);
    EXPECT_FALSE(g.miOrderByName->isChecked());
    ExpectTotals(g);
}

TEST(GridCommands, GotoWalksTheSelectionRoundTheList)
{
    TSelectRig rig;
    std::vector<TGroupItems*> groups;
    std::vector<std::array<TScanItem*, 3>> items;
    // Enough rows that the last one lies outside the view when the list is at its top; the
    // assertion on VisibleRowCount further down relies on it.
    constexpr int kGroups = 30;
    for (int i = 0; i < kGroups; ++i) {
        std::array<TScanItem*, 3> row{};
        // Names count from 1 and the arrays from 0, so items[3][1] is g4_2, in row 4 and column 2.
        for (int j = 0; j < 3; ++j) row[size_t(j)] = rig.Item(QStringLiteral("g%1_%2").arg(i + 1).arg(j + 1), 10);
        groups.push_back(rig.Group({row[0], row[1], row[2]}));
        items.push_back(row);
    }
    for (TGroupItems* group : groups) rig.Push({group});
    TScanDrawGrid& g = *rig.Grid;
    auto name = [&] { return g.GotoItem() ? *g.GotoItem()->FileName : QString(); };
    using G = TScanDrawGrid;
    const std::vector<void (G::*)()> all = {&G::GotoNextSelectedItem, &G::GotoPrevSelectedItem,
                                            &G::GotoNextSelectedGroup, &G::GotoPrevSelectedGroup};

    // Nothing selected: nothing moves.
    for (auto command : all) (g.*command)();
    EXPECT_EQ(g.GotoItem(), nullptr);

    // One selected file: every command keeps the cursor on it.
    g.SelectItem(items[3][1]);
    for (auto command : all) {
        // Called twice, so that the second call starts from a cursor already on the file: with one
        // file selected, the way round the list leads back to it.
        for (int i = 0; i < 2; ++i) (g.*command)();
        EXPECT_EQ(name(), QStringLiteral("g4_2"));
    }

    // Without a cursor each command starts at the first file in selection order.
    g.UnselectAll();
    // Selected in the order g5_3, g2_1, g5_1, which differs from their order in the list and so
    // tells the two orders apart.
    g.SelectItem(items[4][2]);
    g.SelectItem(items[1][0]);
    g.SelectItem(items[4][0]);
    for (auto command : all) {
        // Cleared before each command, otherwise the second one would go on from g5_3 instead of
        // starting anew.
        g.SetGotoItem(nullptr);
        (g.*command)();
        EXPECT_EQ(name(), QStringLiteral("g5_3"));
    }
    // Groups 2 and 5 selected: the walk wraps round the list both ways.
    const struct {
        void (G::*Command)();
        const char* To;
    } walk[] = {
        {&G::GotoNextSelectedGroup, "g2_1"}, {&G::GotoNextSelectedGroup, "g5_1"},
        {&G::GotoPrevSelectedGroup, "g2_1"}, {&G::GotoPrevSelectedGroup, "g5_1"},
        {&G::GotoNextSelectedItem, "g5_3"},  {&G::GotoNextSelectedItem, "g2_1"},
        {&G::GotoNextSelectedItem, "g5_1"},  {&G::GotoPrevSelectedItem, "g2_1"},
        {&G::GotoPrevSelectedItem, "g5_3"},  {&G::GotoPrevSelectedItem, "g5_1"},
    };
    for (const auto& step : walk) {
        (g.*step.Command)();
        EXPECT_EQ(name(), QString::fromLatin1(step.To));
    }

    // The keys, and the view follows the cursor to a row below it.
    g.UnselectAll();
    g.SelectItem(items[0][0]);
    g.SelectItem(items[kGroups - 1][2]);
    g.SetTopRow(1);
    ASSERT_LT(g.VisibleRowCount(), kGroups);
    g.dgKeyDown(Qt::Key_N, Ctrl);
    // The old cursor on g5_1 no longer counts once the selection has been emptied: counted from
    // there, the next file would be g30_3.
    EXPECT_EQ(name(), QStringLiteral("g1_1"));
    g.dgKeyDown(Qt::Key_N, Ctrl);
    EXPECT_EQ(name(), QStringLiteral("g30_3"));
    EXPECT_LE(g.TopRow(), kGroups);
    // The header is row 0, so group 30 is in row 30, the value of kGroups. The two checks place it
    // between the top row and the first row past the view.
    EXPECT_LT(kGroups, g.TopRow() + g.VisibleRowCount());
    EXPECT_EQ(rig.Panel1(), QStringLiteral("/data/g30_3"));
    g.dgKeyDown(Qt::Key_P, Ctrl | Shift);
    EXPECT_EQ(name(), QStringLiteral("g1_1"));
    EXPECT_EQ(g.TopRow(), 1);
    g.dgKeyDown(Qt::Key_N, Ctrl | Shift);
    g.dgKeyDown(Qt::Key_P, Ctrl);
    EXPECT_EQ(name(), QStringLiteral("g1_1"));

    // A cursor hidden since: its path shows, the view stays.
    items[0][0]->GridState->Hidden = 1;
    g.SetTopRow(4);
    g.ShowItem(items[0][0], true);
    EXPECT_EQ(rig.Panel1(), QStringLiteral("/data/g1_1"));
    EXPECT_EQ(g.TopRow(), 4);
    items[0][0]->GridState->Hidden = 0;

    // A plain click clears the cursor.
    rig.Click({1, 1});
    EXPECT_EQ(g.GotoItem(), nullptr);
}

TEST(GridCommands, AnEmptyGridTakesEveryCommandWithoutChange)
{
    TSelectRig rig;
    TScanDrawGrid& g = *rig.Grid;
    rig.Items.Scan->SetScanStatus(TScanSStatus::Ended);
    // A file's cell, the group column, the header and a place outside the rows: commands that use
    // the clicked cell meet each of them with no file behind it.
    for (const QPoint cell : {QPoint(1, 1), QPoint(0, 1), QPoint(1, 0), QPoint(-1, -1)}) {
        RightClick(rig, cell);
        for (QAction* action : {g.miSelectAll, g.miSelectAllExceptColumn1, g.miSelectEntireGroups, g.miSelectSearchedFiles,
                                g.miSelectFaults, g.miUnselectAll, g.miReverseColumn, g.miReverseLine, g.miReverseAll,
                                g.miGotoNextSelectedItem, g.miGotoPrevSelectedItem, g.miGotoNextSelectedGroup,
                                g.miGotoPrevSelectedGroup, g.miHideSelected, g.miHideSelectedGroups, g.miShowHidden,
                                g.miGroupIdentical, g.miRefreshDisplay}) {
            action->trigger();
            EXPECT_TRUE(g.Selection().empty()) << action->text().toStdString();
            EXPECT_EQ(g.GotoItem(), nullptr);
            EXPECT_EQ(g.RowCount(), 2);
            EXPECT_EQ(g.ColCount(), 2);
            ExpectSelectionInvariants(rig, action->text().toStdString());
        }
    }
    // Kept out of the loop because it does change something: the view switches even though there
    // are no groups to show.
    g.miShowSingleItems->trigger();
    EXPECT_TRUE(g.ShowsSingleItems());
    EXPECT_TRUE(g.SingleGroups().empty());
    EXPECT_EQ(g.GetGroupAtRow(1), nullptr);
    g.viewport()->grab();
}

// ---- the menu ----

namespace {

// Goes down depth first and writes an entry before its children, each with its path in front, as
// in "Selection > Go to". A separator is written as a dash, so its position is compared too.
void Walk(const QMenu* menu, const QString& prefix, QStringList& out)
{
    for (const QAction* action : menu->actions()) {
        const QString text = action->isSeparator() ? QStringLiteral("-") : action->text();
        out << prefix + text;
        if (action->menu()) Walk(action->menu(), prefix + text + QStringLiteral(" > "), out);
    }
}

} // namespace

TEST(GridCommands, MenuEntriesInOrderWithTheirKeys)
{
    TSelectRig rig;
    QStringList entries;
    Walk(rig.Grid->PopupMenu(), QString(), entries);
    // The order entries are another command's.
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const QString& e) { return e.startsWith("Order >"); }),
                  entries.end());
    // The shortcut is part of the caption, so a changed key shows up here too. Order itself stays
    // in the list, since just the entries below it were taken out.
    const QStringList expected = {
        "Open",
        "Open in full screen  [F10]",
        "Show in the file manager",
        "Properties",
        "-",
        "Rename this duplicate…",
        "Locate a duplicate…  [Ctrl+F]",
        "Delete empty folders",
        "Define this duplicate as master file",
        "-",
        "Selection",
        "Selection > Go to",
        "Selection > Go to > The previous selected duplicate  [Ctrl+P]",
        "Selection > Go to > The next selected duplicate  [Ctrl+N]",
        "Selection > Go to > The previous selected group  [Ctrl+Shift+P]",
        "Selection > Go to > The next selected group  [Ctrl+Shift+N]",
        "Selection > Similarity",
        "Selection > Similarity > Force as never similar  [Ctrl+E]",
        "Selection > Similarity > Cancel \"Force as never similar\"",
        "Selection > Define as new master files",
        "Selection > -",
        "Selection > Copy the paths of the selected duplicates  [Ctrl+Z]",
        "Selection > Hide",
        "Selection > Hide > The selected duplicates  [Ctrl+H]",
        "Selection > Hide > The groups with the selected duplicates  [Ctrl+Shift+H]",
        "Select",
        "Select > Duplicates…  [Shift+S]",
        "Select > All except column 1  [Ctrl+W]",
        "Select > Entire groups that already have duplicates selected  [Ctrl+Shift+A]",
        "Select > The searched files",
        "Select > All the duplicates in fault",
        "Select > -",
        "Select > Select all  [Ctrl+A]",
        "Select > Unselect all  [Ctrl+U]",
        "Select > Reverse the column",
        "Select > Reverse the line",
        "Select > Reverse all  [Ctrl+I]",
        "Identical duplicates",
        "Identical duplicates > Highlight  [Ctrl+G]",
        "Identical duplicates > Group",
        "Order",
        "-",
        "Reduce the panel",
        "Show the degree of similarity  [F2]",
        "View unique files  [F3]",
        "Display all the hidden duplicates  [F4]",
        "Refresh  [F5]",
        "Full screen  [F11]",
    };
    EXPECT_EQ(entries, expected);

    // A language change rebuilds every caption, the shortcut texts too.
    TTestDir empty;
    UseLanguage(LangSourceOnlyMsgId, empty.Path()); // every text shows its id
    rig.Page->UpdateDisplay();
    // Entries with a key have it after the id, which shows that the shortcut text is put together
    // with the new caption and not lost.
    const std::pair<QAction*, const char*> rebuilt[] = {
        {rig.Grid->miOpen, "<11200>"},
        {rig.Grid->miExplorer, "<11201>"},
        {rig.Grid->miShowProperties, "<11202>"},
        {rig.Grid->miRename, "<11205>"},
        {rig.Grid->miDeleteEmptyDirs, "<11510>"},
        {rig.Grid->miSetMaster, "<11203>"},
        {rig.Grid->miSimilarity, "<11520>"},
        {rig.Grid->miForceAsNotSimilar, "<11522>  [Ctrl+E]"},
        {rig.Grid->miSetNewMasters, "<11204>"},
        {rig.Grid->miCopyPathName, "<11207>  [Ctrl+Z]"},
        {rig.Grid->miSelectAll, "<11221>  [Ctrl+A]"},
    };
    for (const auto& [action, text] : rebuilt) EXPECT_EQ(action->text(), QString::fromUtf8(text));
    EXPECT_TRUE(rig.Grid->miCancelForceAsNotSimilar->text().startsWith(QStringLiteral("<11523>")))
        << rig.Grid->miCancelForceAsNotSimilar->text().toStdString();
    for (const QAction* check : {rig.Grid->miHighlightIdentical, rig.Grid->miShowSimilarity, rig.Grid->miShowSingleItems}) {
        EXPECT_TRUE(check->isCheckable());
        EXPECT_FALSE(check->isChecked());
    }
}

TEST(GridCommands, MenuEntriesFollowTheClickedPlaceAndTheCriteria)
{
    // The names come out in the order of this table and not of the menu, so the expected lists
    // follow the table.
    auto shown = [](const TScanDrawGrid& g) {
        QStringList names;
        const std::pair<const char*, QAction*> entries[] = {
            {"Locate", g.miLocate},         {"Selection", g.miSelection},   {"Select", g.miSelect},         {"Identical", g.miIdentical},
            {"Searched", g.miSelectSearchedFiles}, {"Panel", g.miEnlargePanel}, {"Similarity", g.miShowSimilarity},
            {"Unique", g.miShowSingleItems}, {"Hidden", g.miShowHidden},     {"Refresh", g.miRefreshDisplay},
            {"Full", g.miFullScreen},        {"Open", g.miOpen},             {"Master", g.miSetMaster},
            {"Pairs", g.miSimilarity},
        };
        for (const auto& [name, action] : entries)
            if (action->isVisible()) names << name;
        return names;
    };
    const QStringList onCell = {"Locate", "Selection", "Select", "Identical", "Unique", "Hidden", "Refresh", "Full", "Open"};
    const struct {
        const char* Name;
        QPoint Cell;
        QStringList Shown;
    } places[] = {
        {"header", {1, 0}, {"Refresh", "Full"}},
        {"corner", {0, 0}, {"Refresh", "Full"}},
        {"group column", {0, 1}, {"Panel", "Refresh", "Full"}},
        {"beyond the last row", {-1, -1}, onCell},
        {"item", {1, 1}, onCell},
    };
    {
        TSelectRig rig; // identical mode, contents not compared
        TFixture f(rig);
        for (const auto& p : places) {
            RightClick(rig, p.Cell);
            EXPECT_EQ(shown(*rig.Grid), p.Shown) << p.Name;
        }
        // Enabled states: the selection's submenu with a selection, unique files once the search ended.
        RightClick(rig, {1, 1});
        EXPECT_FALSE(rig.Grid->miSelection->isEnabled());
        EXPECT_TRUE(rig.Grid->miShowSingleItems->isEnabled());
        // The entries run their commands; a check entry's mark follows its state.
        rig.Grid->miSelectAllExceptColumn1->trigger();
        EXPECT_EQ(Names(rig.Grid->Selection()), (QStringList{"a2", "a4", "b4", "d2", "d3"}));
        for (int i = 0; i < 2; ++i) {
            rig.Grid->miShowSimilarity->trigger();
            EXPECT_EQ(rig.Grid->ShowSimilarity(), i == 0);
            EXPECT_EQ(rig.Grid->miShowSimilarity->isChecked(), i == 0);
            rig.Grid->miShowSingleItems->trigger();
            EXPECT_EQ(rig.Grid->ShowsSingleItems(), i == 0);
            EXPECT_EQ(rig.Grid->miShowSingleItems->isChecked(), i == 0);
        }
        rig.Click({1, 1});
        rig.Items.Scan->SetScanStatus(TScanSStatus::Run);
        RightClick(rig, {1, 1});
        EXPECT_TRUE(rig.Grid->miSelection->isEnabled());
        EXPECT_FALSE(rig.Grid->miShowSingleItems->isEnabled());
    }

    TScanParameters oneItemGroups;
    oneItemGroups.DisplayGroupsWith1Item = 1;
    TScanParameters explicitList;
    explicitList.SearchFilesMode = 1;
    TSearchCriteria sameContent = GridCriteria(smIdentical);
    sameContent.bSameContent = 1;
    const struct {
        const char* Name;
        TSearchCriteria Criteria;
        TScanParameters Parameters;
        QStringList Shown;
    } criteria[] = {
        {"same content", sameContent, {}, {"Locate", "Selection", "Select", "Unique", "Hidden", "Refresh", "Full", "Open", "Master"}},
        {"similar media", GridCriteria(smMediaSimilarContent), {},
         {"Locate", "Selection", "Select", "Identical", "Similarity", "Unique", "Hidden", "Refresh", "Full", "Open", "Master",
          "Pairs"}},
        {"media, not similar", GridCriteria(smMediaNotSimilarContent), {}, onCell},
        {"media, single files as groups", GridCriteria(smMediaNotSimilarContent), oneItemGroups,
         {"Locate", "Selection", "Select", "Identical", "Hidden", "Refresh", "Full", "Open"}},
        {"explicit list", GridCriteria(), explicitList,
         {"Locate", "Selection", "Select", "Identical", "Searched", "Unique", "Hidden", "Refresh", "Full", "Open"}},
    };
    for (const auto& c : criteria) {
        // These rigs hold no files; the right click on {1, 1} still counts as a click in the
        // cells, so the table describes the criteria alone.
        TSelectRig rig(c.Criteria, c.Parameters);
        RightClick(rig, {1, 1});
        EXPECT_EQ(shown(*rig.Grid), c.Shown) << c.Name;
    }
}

// ---- keys ----

TEST(GridCommands, KeysDriveTheirCommands)
{
    using TCheck = std::function<void(TSelectRig&, TFixture&)>;
    auto selected = [](QStringList names) {
        return [=](TSelectRig& rig, TFixture&) { EXPECT_EQ(Names(rig.Grid->Selection()), names); };
    };
    const struct {
        const char* Name;
        int Key;
        Qt::KeyboardModifiers Modifiers;
        TCheck Check;
    } keys[] = {
        {"Ctrl+A", Qt::Key_A, Ctrl, selected(kAllShown)},
        {"Ctrl+Alt+A", Qt::Key_A, Ctrl | Qt::AltModifier, selected(kAllShown)},
        {"Ctrl+Shift+A", Qt::Key_A, Ctrl | Shift, selected({"a2", "a1", "a4"})},
        {"Ctrl+U", Qt::Key_U, Ctrl, selected({})},
        {"Ctrl+W", Qt::Key_W, Ctrl, selected({"a2", "a4", "b4", "d2", "d3"})},
        {"Ctrl+I", Qt::Key_I, Ctrl, selected({"a1", "a4", "b1", "b4", "d1", "d2", "d3"})},
        {"A alone", Qt::Key_A, Qt::NoModifier, selected({"a2"})},
        {"Ctrl+H", Qt::Key_H, Ctrl,
         [](TSelectRig& rig, TFixture& f) {
             EXPECT_TRUE(f.a2->GridState->Hidden);
             EXPECT_TRUE(rig.Grid->Selection().empty());
         }},
        {"Ctrl+Shift+H", Qt::Key_H, Ctrl | Shift, [](TSelectRig&, TFixture& f) { EXPECT_TRUE(f.A->Hidden); }},
        {"Ctrl+G", Qt::Key_G, Ctrl,
         [](TSelectRig& rig, TFixture&) {
             EXPECT_TRUE(rig.Grid->HighlightSubGroups());
             EXPECT_TRUE(rig.Grid->miHighlightIdentical->isChecked());
         }},
        {"Ctrl+N", Qt::Key_N, Ctrl, [](TSelectRig& rig, TFixture& f) { EXPECT_EQ(rig.Grid->GotoItem(), f.a2); }},
        {"Ctrl+P", Qt::Key_P, Ctrl, [](TSelectRig& rig, TFixture& f) { EXPECT_EQ(rig.Grid->GotoItem(), f.a2); }},
        {"Ctrl+Shift+N", Qt::Key_N, Ctrl | Shift, [](TSelectRig& rig, TFixture& f) { EXPECT_EQ(rig.Grid->GotoItem(), f.a2); }},
        {"Ctrl+Shift+P", Qt::Key_P, Ctrl | Shift, [](TSelectRig& rig, TFixture& f) { EXPECT_EQ(rig.Grid->GotoItem(), f.a2); }},
        {"F2", Qt::Key_F2, Qt::NoModifier,
         [](TSelectRig& rig, TFixture&) {
             EXPECT_TRUE(rig.Grid->ShowSimilarity());
             EXPECT_TRUE(rig.Grid->miShowSimilarity->isChecked());
         }},
        {"F3", Qt::Key_F3, Shift, [](TSelectRig& rig, TFixture&) { EXPECT_TRUE(rig.Grid->ShowsSingleItems()); }},
        {"F4", Qt::Key_F4, Qt::NoModifier,
         [](TSelectRig& rig, TFixture& f) {
             EXPECT_FALSE(f.C->Hidden);
             EXPECT_FALSE(f.b3->GridState->Hidden);
             EXPECT_EQ(rig.Grid->RowCount(), 5);
         }},
        {"F5", Qt::Key_F5, Qt::NoModifier,
         [](TSelectRig&, TFixture& f) {
             EXPECT_EQ(f.a1->GridState->ThumbnailState.load(), ThumbNone);
             EXPECT_EQ(f.a1->GridState->ThumbnailAttempts.load(), 0);
             EXPECT_EQ(f.a1->NoThumbnail, 0);
             EXPECT_EQ(f.c1->GridState->ThumbnailState.load(), ThumbFailed) << "a hidden group's file";
         }},
    };
    for (const auto& k : keys) {
        TSelectRig rig;
        TFixture f(rig);
        for (TScanItem* item : {f.a1, f.c1}) {
            // Gives a shown and a hidden file the same failed thumbnail, so the F5 row can tell
            // that a refresh resets the first and leaves the second.
            item->GridState->ThumbnailState = ThumbFailed;
            item->GridState->ThumbnailAttempts = 3;
            item->NoThumbnail = 1;
        }
        rig.Click({2, 1}); // a2
        rig.Grid->dgKeyDown(k.Key, k.Modifiers);
        SCOPED_TRACE(k.Name);
        k.Check(rig, f);
        ExpectSelectionInvariants(rig, k.Name);
    }
}

// ---- panel width and full screen ----

namespace {

// The main window's frame as the full-screen command sees it.
class TFrameWindow final : public IScanMainWindow {
public:
    // A grid's services with this frame as its main window.
    TGridServices Services()
    {
        // The services hold a pointer to this object, so the frame has to outlive the rig made
        // with them; declared before the rig, it is destroyed after it.
        TGridServices services;
        services.MainWindow = this;
        return services;
    }
    HWND Handle() const override { return 0; }
    bool ShowHintChecked() const override { return false; }
    TWindowShow WindowShow() const override { return Show; }
    void SetWindowShow(TWindowShow show) override
    {
        // Keeps the state and also logs the call, because going to normal and straight back to
        // maximized would not show in the state alone.
        Show = show;
        Calls << (show == TWindowShow::Normal ? "normal" : show == TWindowShow::Maximized ? "maximized" : "minimized");
    }
    bool HasSizeableBorder() const override { return Sizeable; }
    void SetSizeableBorder(bool sizeable) override { Sizeable = sizeable; }
    // Records what was asked of the ribbon. RibbonChecked is separate: it is the box's setting,
    // which decides whether the ribbon returns with the normal window.
    void SetRibbonShown(bool shown) override { Ribbon = shown; }
    bool RibbonVisibleChecked() const override { return RibbonChecked; }

    TWindowShow Show = TWindowShow::Normal;
    bool Sizeable = true;
    bool Ribbon = true;
    bool RibbonChecked = true;
    QStringList Calls;
};

} // namespace

TEST(GridCommands, FullScreenCyclesBackToTheNormalWindow)
{
    TFrameWindow window;
    TSelectRig rig(window.Services());
    TFixture f(rig);
    TScanDrawGrid& g = *rig.Grid;
    const int32_t groupColumn = g.ColWidth(0);
    ASSERT_NE(groupColumn, kCollapsedGroupColumnWidth);
    ASSERT_FALSE(rig.Page->IsInfoPanelCollapsed());
    using TShow = IScanMainWindow::TWindowShow;
    // One full cycle: maximized with frame and ribbon, then the ribbon hidden and the panels
    // reduced, then the frame gone as well, then back to the normal window. The second stage
    // leaves the window's own state alone, so its log is empty. Removing the frame in the third
    // goes through normal and maximized again, hence two calls.
    const struct {
        TShow Show;
        bool Sizeable;
        bool Ribbon;
        bool Reduced; // group column and information panel
        QStringList Calls;
    } stages[] = {
        {TShow::Maximized, true, true, false, {"maximized"}},
        {TShow::Maximized, true, false, true, {}},
        {TShow::Maximized, false, false, true, {"normal", "maximized"}},
        {TShow::Normal, true, true, false, {"normal"}},
    };
    // The first round calls the command, the second presses F11. The second can expect the same
    // stages because the last one puts everything back as it was.
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < std::size(stages); ++i) {
            const auto& s = stages[i];
            window.Calls.clear();
            if (round == 0) g.miFullScreenClick();
            else g.dgKeyDown(Qt::Key_F11, Qt::NoModifier);
            SCOPED_TRACE(i);
            EXPECT_EQ(window.Show, s.Show);
            EXPECT_EQ(window.Sizeable, s.Sizeable);
            EXPECT_EQ(window.Ribbon, s.Ribbon);
            EXPECT_EQ(window.Calls, s.Calls);
            EXPECT_EQ(g.ColWidth(0), s.Reduced ? kCollapsedGroupColumnWidth : groupColumn);
            EXPECT_EQ(rig.Page->IsInfoPanelCollapsed(), s.Reduced);
            EXPECT_EQ(g.miEnlargePanel->text(), s.Reduced ? "Enlarge the panel" : "Reduce the panel");
        }

    // Minimized, or maximized without a frame: back to normal, the ribbon as its box says.
    window.RibbonChecked = false;
    window.Show = TShow::Minimized;
    g.miFullScreenClick();
    EXPECT_EQ(window.Show, TShow::Normal);
    // The cycle above brought the ribbon back because the box was checked; with the box unchecked
    // it stays hidden.
    EXPECT_FALSE(window.Ribbon);
    // A frameless normal window gets its frame back as it is maximized.
    window.Sizeable = false;
    g.miFullScreenClick();
    EXPECT_TRUE(window.Sizeable);
    EXPECT_EQ(window.Show, TShow::Maximized);
}

TEST(GridCommands, ThePanelEntryNarrowsAndRestoresTheGroupColumn)
{
    TSelectRig rig;
    TScanDrawGrid& g = *rig.Grid;
    const int32_t width = g.ColWidth(0);
    EXPECT_EQ(g.miEnlargePanel->text(), QStringLiteral("Reduce the panel"));
    g.miEnlargePanel->trigger();
    EXPECT_EQ(g.ColWidth(0), kCollapsedGroupColumnWidth);
    EXPECT_EQ(g.miEnlargePanel->text(), QStringLiteral("Enlarge the panel"));
    // Building the captions again must choose the text by the panel's present state and not fall
    // back to the first one.
    g.UpdateMenuCaptions();
    EXPECT_EQ(g.miEnlargePanel->text(), QStringLiteral("Enlarge the panel"));
    g.miEnlargePanel->trigger();
    EXPECT_EQ(g.ColWidth(0), width);
    EXPECT_EQ(g.miEnlargePanel->text(), QStringLiteral("Reduce the panel"));
}

// The unique files are the files with no match: the other names of a grouped file (kept out of
// its group) and the pictures too large to compare are not among them, and a file listed there
// shows once.
TEST(GridCommands, UniqueFilesLeaveOutWhatHasOrMayHaveAMatch)
{
    struct TCase {
        const char* Name;
        // Sets up a search whose ungrouped files are "u", "link" and "other" beside the group
        // of "file" and "copy".
        std::function<void(TScanItem& file, TScanItem& link, TScanItem& other, TScanItem& u)> Arrange;
        QStringList Expected;
    };
    const auto sameFile = [](TScanItem& a, TScanItem& b) {
        // Equal device and inode make two names one file. The values just have to match, and the
        // inode must not be 0, which stands for no identity here.
        b.IdentityDevice = a.IdentityDevice = 64769;
        b.IdentityInode = a.IdentityInode = 131;
    };
    // Where link and u are one file, just link shows. Both picture cases set a failed state, but
    // only the one whose header exceeds the limit is left out: other has the large header, while u
    // has no such picture behind it.
    const TCase cases[] = {
        {"a hard link of a grouped file", [&](TScanItem& file, TScanItem& link, TScanItem&, TScanItem&) {
             sameFile(file, link);
         }, {"other", "u"}},
        {"a hard link of a unique file", [&](TScanItem&, TScanItem& link, TScanItem&, TScanItem& u) {
             sameFile(u, link);
         }, {"link", "other"}},
        {"a picture too large to compare", [](TScanItem&, TScanItem&, TScanItem& other, TScanItem&) {
             other.MediaType = 1;
             other.State = isFailed;
         }, {"link", "u"}},
        {"a picture that failed otherwise", [](TScanItem&, TScanItem&, TScanItem&, TScanItem& u) {
             u.MediaType = 1;
             u.State = isFailed;
         }, {"link", "other", "u"}},
        {"names with no identity", [](TScanItem&, TScanItem&, TScanItem&, TScanItem&) {}, {"link", "other", "u"}},
    };
    // "other" is a picture whose header declares 12000 x 6750 pixels, past the program's limit.
    struct TLimit {
        // exchange sets the limit and returns the old one, which the destructor puts back even
        // when a failed assertion leaves the test early. 12000 x 6750 is 81000000 pixels, above
        // the 50000000 set here.
        const int32_t Pixels = settings::ImageResolutionMax.exchange(50000000);
        ~TLimit() { settings::ImageResolutionMax = Pixels; }
    } limit;
    const TTestDir dir;
    // Written once and used by each case; the item for other takes its size and folder from it, so
    // there is a real header to read.
    const qint64 size = fixtures::WriteDeclaringJpeg(dir.File(QStringLiteral("other")), 12000, 6750);
    ASSERT_GT(size, 0);
    for (const TCase& c : cases) {
        TSelectRig rig;
        TScanItem* file = rig.Item("file", 100);
        TScanItem* copy = rig.Item("copy", 100);
        TScanItem* link = rig.Item("link", 100);
        TScanItem* other = rig.Item("other", uint64_t(size), fsPresent, dir.Path());
        TScanItem* u = rig.Item("u", 300);
        // Clears the identities before Arrange, so that names are taken for one file only where a
        // case says so.
        for (TScanItem* item : {file, copy, link, other, u}) item->IdentityInode = 0;
        c.Arrange(*file, *link, *other, *u);
        TGroupItems* group = rig.Group({file, copy});
        // As the comparison does: a second name of a member joins as that member's other name.
        if (TScanItem::SameIdentity(file, link)) {
            // False means link did not become a member: the group already has that file under its
            // other name.
            EXPECT_FALSE(group->AddItemOnce(link)) << c.Name;
        }
        rig.Push({group});
        rig.Items.Scan->SetScanStatus(TScanSStatus::Ended);
        rig.Grid->dgKeyDown(Qt::Key_F3, Qt::NoModifier);
        ASSERT_TRUE(rig.Grid->ShowsSingleItems()) << c.Name;
        QStringList shown;
        for (const TGroupItems* single : rig.Grid->SingleGroups()) shown << Names(single->Items);
        shown.sort();
        EXPECT_EQ(shown, c.Expected) << c.Name;
    }
}
