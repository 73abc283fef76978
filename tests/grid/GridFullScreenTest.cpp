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
