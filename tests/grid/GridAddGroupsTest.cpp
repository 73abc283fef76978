#include "GridRig.h"

#include "scan/Scan.h"

namespace {
constexpr uint64_t kGiB = 1ull << 30;
}

TEST(GridAddGroups, FirstBatchFillsThePlaceholderRowAndAsksForOneTipLater)
{
    TGridMainWindow main;
    TGridRig rig(main.Services());
    TScanDrawGrid& g = *rig.Grid;
    TGroupItems* group = rig.Group(0, {rig.Item(0, QStringLiteral("a"), 5), rig.Item(0, QStringLiteral("b"), 5)});
    rig.Push(0, {group});
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_EQ(g.GetGroupAtRow(1), group);
    EXPECT_EQ(g.RowHeight(1), GroupRowHeight(2, 0));
    EXPECT_TRUE(group->InGrid);
    ExpectTotals(g);

    rig.Push(0, {rig.Group(0, {rig.Item(0, QStringLiteral("c"), 7), rig.Item(0, QStringLiteral("d"), 7)})});
    EXPECT_EQ(g.RowCount(), 3);
    ExpectTotals(g);

    Pump(1000);
    EXPECT_TRUE(main.Tips.empty()) << "not before its time";
    ASSERT_TRUE(PumpUntil([&] { return !main.Tips.empty(); }));
    Pump(300);
    ASSERT_EQ(main.Tips, std::vector<int>{1}) << "one tip, for the first batch only";
    EXPECT_GE(main.TipAfterMs[0], 1900);
}

TEST(GridAddGroups, NoTipWithoutTheHintSwitch)
{
    TGridMainWindow main;
    main.ShowHint = false;
    TGridRig rig(main.Services());
    rig.Push(0, {rig.Group(0, {rig.Item(0, QStringLiteral("a"), 5), rig.Item(0, QStringLiteral("b"), 5)})});
    Pump(2300);
    EXPECT_TRUE(main.Tips.empty());
}

// Batches in turn, with the rows, columns and totals expected after each.
struct TBatchStep {
    const char* What;
    std::function<void(TGridRig&)> Push;
    int Rows;
    int Groups;
    int Files;
};

TEST(GridAddGroups, BatchesAsATable)
{
    struct TCase {
        const char* Name;
        bool ExplicitList;
        int32_t ItemKey;
        std::vector<TBatchStep> Steps;
    };
    // Items kept between the steps of a case.
    static TGroupItems* held = nullptr;
    static TScanItem* listed = nullptr;
    const std::vector<TCase> cases = {
        {"new groups then a joined item", false, 0,
         {{"two groups",
           [](TGridRig& r) {
               held = r.Group(0, {r.Item(0, "a", 10), r.Item(0, "b", 10)});
               r.Push(0, {held, r.Group(0, {r.Item(0, "c", 3), r.Item(0, "d", 3), r.Item(0, "e", 3)})});
           },
           3, 2, 5},
          {"an item joins the first group",
           [](TGridRig& r) {
               TScanItem* late = r.Item(0, "f", 10);
               held->AddItem(late);
               r.Push(0, {}, {late});
           },
           3, 2, 6}}},
        {"explicit list: skipped, then brought in", true, 0,
         {{"a group without a listed file",
           [](TGridRig& r) {
               held = r.Group(0, {r.Item(0, "a", 10), r.Item(0, "b", 10)});
               r.Push(0, {held});
           },
           2, 0, 0},
          {"an unlisted file joins: still out",
           [](TGridRig& r) {
               TScanItem* late = r.Item(0, "c", 10);
               held->AddItem(late);
               r.Push(0, {}, {late});
           },
           2, 0, 0},
          {"two files join, the first listed: the whole group, counted once",
           [](TGridRig& r) {
               listed = r.Item(0, "d", 10, true);
               TScanItem* other = r.Item(0, "e", 10);
               held->AddItem(listed);
               held->AddItem(other);
               r.Push(0, {}, {listed, other});
           },
           2, 1, 5},
          {"a group with a listed file",
           [](TGridRig& r) { r.Push(0, {r.Group(0, {r.Item(0, "f", 1, true), r.Item(0, "g", 1)})}); }, 3, 2, 7},
          {"the same group again",
           [](TGridRig& r) { r.Push(0, {held}); }, 3, 2, 7}}},
        {"sizes above 4 GiB, smallest master by size ascending", false, 4,
         {{"one group",
           [](TGridRig& r) {
               r.Push(0, {r.Group(0, {r.Item(0, "a", 6 * kGiB), r.Item(0, "b", 5 * kGiB), r.Item(0, "c", 5 * kGiB + 1)})});
           },
           2, 1, 3},
          {"a smaller file joins and becomes the master",
           [](TGridRig& r) {
               TGroupItems* g = r.Grid->GetGroupAtRow(1);
               TScanItem* small = r.Item(0, "d", 4 * kGiB + 7);
               g->AddItem(small);
               r.Push(0, {}, {small});
               EXPECT_EQ(g->Items.front(), small);
           },
           2, 1, 4}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGridRig rig(GridCriteria(), c.ExplicitList);
        rig.Items.Scan->ItemSortOrder.store(c.ItemKey);
        for (const TBatchStep& step : c.Steps) {
            SCOPED_TRACE(step.What);
            step.Push(rig);
            EXPECT_EQ(rig.Grid->RowCount(), step.Rows);
            EXPECT_EQ(rig.Grid->GroupCount(), step.Groups);
            EXPECT_EQ(rig.Grid->FileCount(), step.Files);
            ExpectTotals(*rig.Grid);
        }
    }
}

TEST(GridAddGroups, TwelveFilesWidenFiveItemColumns)
{
    TGridRig rig;
    TScanDrawGrid& g = *rig.Grid;
    g.SetColCount(6);
    g.SetColWidth(2, 500);
    std::vector<TScanItem*> items;
    TGroupItems* group = rig.Group(0, {});
    for (int i = 0; i < 12; ++i) group->AddItem(rig.Item(0, QStringLiteral("f%1").arg(i), 100 + i));
    rig.Push(0, {group});
    EXPECT_EQ(g.ColCount(), 13);
    EXPECT_EQ(g.ColWidth(2), 500);
    for (int col = 6; col < 13; ++col) EXPECT_EQ(g.ColWidth(col), g.ItemWidth()) << col;
    ExpectTotals(g);

    // Ordered by size, descending as the menu starts.
    g.dgKeyDown(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(group->Items.front()->Size, 111u);
    ExpectTotals(g);
    g.dgKeyDown(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(group->Items.front()->Size, 100u);
    EXPECT_EQ(rig.Items.Scan->ItemSortOrder.load(), 0);
    ExpectTotals(g);
}

// The grid goes with its search's page; the search's groups and items outlive it.
TEST(GridAddGroups, DestroyedGridFreesNeitherGroupsNorItems)
{
    TGridRig rig;
    TScanItem* a = rig.Item(0, QStringLiteral("a"), 5);
    TGroupItems* group = rig.Group(0, {a, rig.Item(0, QStringLiteral("b"), 6)});
    rig.Push(0, {group});
    a->GridState->Selected = 1;
    rig.Grid.reset();
    EXPECT_EQ(group->Count(), 2);
    EXPECT_EQ(group->Items.front()->Size + group->Items.back()->Size, 11u);
    EXPECT_EQ(a->GridState->Group, group);
}
