// "Open in full screen" and F10: where the entry shows, and the clicked cell the view opens on.
#include "SelectRig.h"

#include <gtest/gtest.h>

namespace {

// Records the cells the grid made with its services opens the view on.
class TFullScreenCalls {
public:
    TGridServices Services()
    {
        TGridServices services;
        services.FullScreen = [this](TScanDrawGrid&, QPoint cell) { Cells.push_back(cell); };
        return services;
    }
    std::vector<QPoint> Cells;
};

void Fill(TSelectRig& rig)
{
    TScanItem* a1 = rig.Item(QStringLiteral("a1"), 10);
    TScanItem* a2 = rig.Item(QStringLiteral("a2"), 10);
    TScanItem* b1 = rig.Item(QStringLiteral("b1"), 20);
    TScanItem* b2 = rig.Item(QStringLiteral("b2"), 20);
    TScanItem* b3 = rig.Item(QStringLiteral("b3"), 20);
    rig.Push({rig.Group({a1, a2}), rig.Group({b1, b2, b3})});
}

} // namespace

TEST(GridFullScreen, TheEntryShowsForMediaNotComparedOrSingleFilesShown)
{
    TScanParameters oneItemGroups;
    oneItemGroups.DisplayGroupsWith1Item = 1;
    const struct {
        const char* Name;
        TSearchCriteria Criteria;
        TScanParameters Parameters;
        bool Shown;
    } cases[] = {
        {"identical", GridCriteria(smIdentical), {}, false},
        {"similar media", GridCriteria(smMediaSimilarContent), {}, false},
        {"media, not similar", GridCriteria(smMediaNotSimilarContent), {}, true},
        {"similar media, single files as groups", GridCriteria(smMediaSimilarContent), oneItemGroups, true},
    };
    for (const auto& c : cases) {
        TSelectRig rig(c.Criteria, c.Parameters);
        Fill(rig);
        rig.Grid->PrepareContextMenu(rig.At({2, 2}));
        EXPECT_EQ(rig.Grid->miOpenFullScreen->isVisible(), c.Shown) << c.Name;
        if (c.Shown) {
            EXPECT_TRUE(rig.Grid->miOpenFullScreen->isEnabled()) << c.Name;
        }
        rig.Grid->PrepareContextMenu(rig.At({0, 1}));
        EXPECT_FALSE(rig.Grid->miOpenFullScreen->isVisible()) << c.Name << ": not on the group column";
    }
    TSelectRig rig(GridCriteria(smMediaNotSimilarContent));
    Fill(rig);
    rig.Grid->PrepareContextMenu(rig.At({3, 1}));
    EXPECT_TRUE(rig.Grid->miOpenFullScreen->isVisible());
    EXPECT_FALSE(rig.Grid->miOpenFullScreen->isEnabled()) << "a cell past the group's items";
    EXPECT_EQ(rig.Grid->miOpenFullScreen->text(), QStringLiteral("Open in full screen  [F10]"));
}

TEST(GridFullScreen, OpensOnTheClickedCellExceptInTheIdenticalMode)
{
    {
        TFullScreenCalls calls;
        TSelectRig rig(GridCriteria(smMediaSimilarContent), {}, {}, calls.Services());
        Fill(rig);
        rig.Click({3, 2});
        rig.Grid->miOpenFullScreen->trigger();
        EXPECT_EQ(calls.Cells, (std::vector<QPoint>{{3, 2}}));

        // F10 only with exactly one selected item.
        rig.Grid->dgKeyDown(Qt::Key_F10, Qt::NoModifier);
        EXPECT_EQ(calls.Cells.size(), 2u);
        rig.Click({1, 1}, Qt::ControlModifier);
        ASSERT_EQ(rig.Grid->Selection().size(), 2u);
        rig.Grid->dgKeyDown(Qt::Key_F10, Qt::NoModifier);
        EXPECT_EQ(calls.Cells.size(), 2u);
    }
    TFullScreenCalls calls;
    TSelectRig rig(GridCriteria(smIdentical), {}, {}, calls.Services());
    Fill(rig);
    rig.Click({1, 1});
    rig.Grid->miOpenFullScreenClick();
    rig.Grid->dgKeyDown(Qt::Key_F10, Qt::NoModifier);
    EXPECT_TRUE(calls.Cells.empty());
}

// F10 opens the view on the one selected file the list on screen shows, wherever it is now and
// whatever cell was clicked last; with the selection in the other list (F3), on nothing.
TEST(GridFullScreen, F10OpensOnTheOneSelectedFileShown)
{
    TFullScreenCalls calls;
    TSelectRig rig(GridCriteria(smMediaSimilarContent), {}, {}, calls.Services());
    Fill(rig);
    TScanItem* u1 = rig.Item(QStringLiteral("u1"), 5);
    rig.Items.Scan->SetScanStatus(TScanSStatus::Ended);
    TScanDrawGrid& g = *rig.Grid;
    const auto f10 = [&g] { g.dgKeyDown(Qt::Key_F10, Qt::NoModifier); };
    const auto f3 = [&g] { g.dgKeyDown(Qt::Key_F3, Qt::NoModifier); };

    TScanItem* b2 = g.GetItemAt(2, 2);
    rig.Click({2, 2});
    g.PrepareContextMenu(rig.At({1, 1})); // the last click elsewhere
    f10();
    EXPECT_EQ(calls.Cells, (std::vector<QPoint>{{2, 2}}));
    // Made master, the file is in column 1 now.
    rig.Click({2, 2});
    g.miSetMasterClick();
    ASSERT_EQ(g.GetItemCell(b2), QPoint(1, 2));
    g.PrepareContextMenu(rig.At({2, 1}));
    f10();
    EXPECT_EQ(calls.Cells.back(), QPoint(1, 2));

    // The group's file selected, F3: none of the unique files is, F10 opens nothing there.
    calls.Cells.clear();
    f3();
    ASSERT_TRUE(g.ShowsSingleItems());
    f10();
    EXPECT_TRUE(calls.Cells.empty());
    // A unique file selected too, then back to the groups: one of each list, each shown alone.
    g.SelectItem(u1);
    f10();
    EXPECT_EQ(calls.Cells, (std::vector<QPoint>{g.GetItemCell(u1)}));
    f3();
    f10();
    EXPECT_EQ(calls.Cells.back(), g.GetItemCell(b2));
    EXPECT_EQ(calls.Cells.size(), 2u);
}
