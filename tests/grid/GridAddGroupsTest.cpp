#include "GridRig.h"

#include "scan/Scan.h"
#include "scan/ScanFileX.h"
#include "support/FirstBatchLast.h"

#include <QDir>
#include <QFile>

namespace {
constexpr uint64_t kGiB = 1ull << 30;
}

TEST(GridAddGroups, FirstBatchFillsThePlaceholderRowAndAsksForOneTipLater)
{
    TGridMainWindow main;
    TGridRig rig(main.Services());
    TScanDrawGrid& g = *rig.Grid;
    TGroupItems* group = rig.Group(0, {rig.Item(0, QStringLiteral("a"), 5), rig.Item(0, QStringLiteral("b"), 5)});
    main.Clock.restart(); // the tip is due 2 s after the first batch: its time counts from before it
    rig.Push(0, {group});
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_EQ(g.GetGroupAtRow(1), group);
    EXPECT_EQ(g.RowHeight(1), GroupRowHeight(2, 0));
    EXPECT_TRUE(group->InGrid);
    ExpectTotals(g);

    rig.Push(0, {rig.Group(0, {rig.Item(0, QStringLiteral("c"), 7), rig.Item(0, QStringLiteral("d"), 7)})});
    EXPECT_EQ(g.RowCount(), 3);
    ExpectTotals(g);

    ASSERT_TRUE(PumpUntil([&] { return !main.Tips.empty(); }));
    EXPECT_GE(main.TipAfterMs[0], 1900) << "not before its time (a timer may fire up to 5 % early)";
    Pump(300); // a pause on the clock, to show that no second tip comes: the second batch's would be due now
    ASSERT_EQ(main.Tips, std::vector<int>{1}) << "one tip, for the first batch only";
}

TEST(GridAddGroups, NoTipWithoutTheHintSwitch)
{
    TGridMainWindow main;
    main.ShowHint = false;
    TGridRig rig(main.Services());
    rig.Push(0, {rig.Group(0, {rig.Item(0, QStringLiteral("a"), 5), rig.Item(0, QStringLiteral("b"), 5)})});
    Pump(2300); // a pause on the clock past the tip's 2 s, to show that none comes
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

// A real identical search whose large pair, first in the list, is read slowly: the small groups
// come first, the view is scrolled down and a file clicked; when the large group is put in its
// place above them, the view stays on the same groups and the clicked file stays in view, where
// a further click or Shift+click finds it.
TEST(GridAddGroups, AGroupPutInPlaceAboveKeepsTheViewOnWhatItShows)
{
    constexpr qint64 kLarge = (qint64(100) << 20) + 2; // a request of its own; sparse
    constexpr int kSmallPairs = 40;
    TSearchCriteria criteria = GridCriteria(smIdentical);
    criteria.bSameContent = 1;
    TSlowReader slowReader;
    TGridRig rig(criteria, false, {}, {}, {}, TRigPools::IdenticalWorkers);
    const TOpenAtEnd open(slowReader);
    TScanDrawGrid& g = *rig.Grid;
    for (const char* name : {"large a", "large b"}) {
        QFile file(rig.Items.Dir.File(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(kLarge));
        file.close();
        rig.Items.AddExisting(0, rig.Items.Dir.Path(), QLatin1String(name));
    }
    for (int i = 0; i < 2 * kSmallPairs; ++i)
        rig.Items.AddFile(0, QStringLiteral("f%1").arg(i), QByteArray(100 + i / 2, char('a' + i / 2 % 26)));
    auto* pool = dynamic_cast<TScanFileX*>(rig.Items.Pools[0]);
    ASSERT_NE(pool, nullptr);
    pool->AfterNewFileRead = [&](const TScanItem* item) {
        if (TScanItem::ContentSize(item) == uint64_t(kLarge)) slowReader.Pass();
    };
    rig.Items.Scan->Start();
    ASSERT_TRUE(PumpUntil([&] { return g.GroupCount() == kSmallPairs && slowReader.Waiting() > 0; }))
        << g.GroupCount() << " groups shown while the large files were read";

    g.SetTopRow(10);
    ASSERT_EQ(g.TopRow(), 10);
    ASSERT_GT(g.VisibleRowCount(), 2);
    const TGroupItems* top = g.GetGroupAtRow(10);
    const QPoint cell(2, 11);
    TScanItem* clicked = g.GetItemAt(cell.x(), cell.y());
    ASSERT_NE(clicked, nullptr);
    const QRect rect = g.GetCellRect(cell.x(), cell.y());
    g.dgMouseDown(Qt::LeftButton, {}, rect.center().x(), rect.center().y());
    g.dgMouseUp();
    ASSERT_EQ(g.Selection(), std::vector<TScanItem*>{clicked});

    slowReader.Open();
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard<std::recursive_mutex> guard(rig.Items.Scan->Lock);
        return g.GroupCount() == kSmallPairs + 1 && !pool->HasRunningWorkers();
    }));
    EXPECT_FALSE(slowReader.TimedOut.load());
    ASSERT_EQ(g.GetGroupAtRow(1)->Items.front()->Size, uint64_t(kLarge)) << "the large group first, in its place";
    EXPECT_EQ(g.GetGroupAtRow(g.TopRow()), top);
    EXPECT_EQ(g.TopRow(), 11);
    const QPoint now = g.GetItemCell(clicked);
    EXPECT_EQ(now, cell + QPoint(0, 1));
    EXPECT_GE(now.y(), g.TopRow());
    EXPECT_LT(now.y(), g.TopRow() + g.VisibleRowCount());
    EXPECT_EQ(g.Selection(), std::vector<TScanItem*>{clicked});
    EXPECT_EQ(g.ClickCell(), now);
    EXPECT_EQ(g.PrevClickCell(), now);
}
