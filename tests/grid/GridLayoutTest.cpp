/*
 * Checks how a scan grid turns groups and items into rows, columns and pixel sizes. Row 0 is the
 * header and column 0 holds the group cells, so groups start at row 1 and their items at column 1.
 * The tests fill a rig's grid or set its counts directly, then compare lookups in both directions,
 * sizes at the five cell levels, and the effects of dragging and scrolling. Column equalising runs
 * through a posted message, so its result is visible only after events have been pumped.
 */
#include "GridRig.h"

#include <QMouseEvent>
#include <QRandomGenerator>

TEST(GridLayout, EmptyGridHasOneEmptyRowAndColumn)
{
    TGridRig rig;
    TScanDrawGrid& g = *rig.Grid;
    // The counts don't fall below a header plus one body row and column. Row 1 therefore exists
    // without a group, and lookups there must give null, just as they do outside the grid.
    EXPECT_EQ(g.ColCount(), 2);
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_EQ(g.GetGroupAtRow(1), nullptr);
    EXPECT_EQ(g.GetGroupRowCount(), 0);
    for (int c : {-1, 0, 1, 2})
        for (int r : {-1, 0, 1, 2}) EXPECT_EQ(g.GetItemAt(c, r), nullptr) << c << "," << r;
    g.UpdateDimensions();
    EXPECT_EQ(g.GetItemGridSize(), QSize(1, 1));
    ExpectTotals(g);
}

// Random groups with hidden groups and items, view filters, auto-hide and an explicit list:
// the direct and the walking row lookups agree, and cells and items map onto each other.
TEST(GridLayout, RowsAndCellsAgreeWithVisibility)
{
    for (int round = 0; round < 12; ++round) {
        // A fixed seed for each round keeps its data the same from run to run, so a failing round
        // number can be run again.
        QRandomGenerator random(quint32(100 + round));
        // Rounds 3, 7 and 11 use the explicit list. The other switches follow different
        // remainders, so they meet in varying combinations: round 11 has the list, hidden groups
        // and auto-hide together.
        const bool explicitList = round % 4 == 3;
        TGridRig rig(GridCriteria(smMediaNotSimilarContent), explicitList);
        TScanDrawGrid& g = *rig.Grid;
        std::vector<TScanItem*> all;
        for (int n = 0; n < 20; ++n) {
            const int type = random.bounded(4);
            const int count = 2 + random.bounded(5);
            std::vector<TScanItem*> members;
            for (int i = 0; i < count; ++i) {
                TScanItem* item = rig.Item(type, QStringLiteral("f%1_%2").arg(n).arg(i), 10 + random.bounded(1000),
                                           random.bounded(3) == 0);
                members.push_back(item);
            }
            TGroupItems* group = rig.Group(type, {});
            for (TScanItem* item : members) group->AddItem(item);
            // Groups are pushed one at a time with the totals checked after each, which tests the
            // running sums as well as the final ones.
            rig.Push(type, {group});
            ExpectTotals(g);
            all.insert(all.end(), members.begin(), members.end());
        }
        // Hide some items and groups, turn filters and auto-hide on by chance.
        for (TScanItem* item : all) {
            if (random.bounded(6) == 0) item->GridState->Hidden = 1;
            if (random.bounded(7) == 0) item->GridState->FileState = uint8_t(random.bounded(2) ? 3 : 4);
        }
        if (round % 2 == 1) {
            for (TGroupItems* group : g.Groups())
                if (random.bounded(5) == 0) group->Hidden = 1;
            g.SetHasHiddenGroups(true);
        }
        if (round % 3 == 1) rig.Page->FilterUp = int32_t(1 + random.bounded(3));
        rig.Items.Scan->AutoHideOnDel = round % 3 == 2;
        // The hidden flags, file states, filter and auto-hide were written straight into their
        // fields, so the grid has to recount before its rows and columns are compared.
        g.UpdateDimensions();

        const TGridDimensions d = g.ComputeDimensions();
        // One more than the visible groups for the header, but at least 2: no visible group gives
        // 2 rows, five give 6. Columns follow the widest group in the same way.
        EXPECT_EQ(g.RowCount(), std::max(2, 1 + d.VisibleGroups));
        EXPECT_EQ(g.ColCount(), std::max(2, 1 + d.WidestGroup));
        // Runs from above the header to past the last possible row, so both lookups must also
        // agree on where there is no group.
        for (int row = -1; row <= int(g.Groups().size()) + 1; ++row) {
            EXPECT_EQ(g.GetGroupAtRow(row), g.FindGroupAtRow(row)) << "round " << round << " row " << row;
            if (TGroupItems* group = g.GetGroupAtRow(row)) {
                EXPECT_EQ(g.GetGroupRow(group), row);
            }
        }
        int shownItems = 0;
        for (int row = 1; row < g.RowCount(); ++row)
            for (int col = 1; col < g.ColCount() + 2; ++col) {
                const TScanItem* item = g.GetItemAt(col, row);
                if (!item) continue;
                ++shownItems;
                EXPECT_FALSE(TScanItem::IsHidden(item->GridState.get()));
                // The way back must lead to this same cell. An item found in two cells would fail
                // here for one of them, so shownItems counts distinct items.
                EXPECT_EQ(g.GetItemCell(item), QPoint(col, row));
            }
        int visibleItems = 0;
        for (const TScanItem* item : all) {
            const QPoint cell = g.GetItemCell(item);
            const TGroupItems* group = item->GridState->Group;
            // An item has a cell only if its group is in the grid, the group is not hidden and the
            // item itself is not hidden. One failed condition is enough for (-1, -1).
            const bool shown = group->InGrid && !group->IsHidden() && !TScanItem::IsHidden(item->GridState.get());
            if (!shown) {
                EXPECT_EQ(cell, QPoint(-1, -1));
                continue;
            }
            ++visibleItems;
            EXPECT_EQ(g.GetItemAt(cell.x(), cell.y()), item);
        }
        EXPECT_EQ(shownItems, visibleItems);
        EXPECT_EQ(d.VisibleItems, visibleItems);
        ExpectTotals(g);
    }
}

namespace {

struct TSizeCase {
    int Level;
    int CellLayout;  // 1: file-type icons in the item cells
    int GroupLayout; // picture of the group cells
    int ItemWidth;
    int GroupWidth;
    int HeaderHeight;
    std::array<int, 4> RowHeights;
};

// Header and row heights depend on the level alone. The layouts matter for widths from level 3 up:
// at level 4 without icons or group picture the widths are 550 and 530, with both they are 200 and
// 145.
const TSizeCase kSizeCases[] = {
    {0, 0, 0, 55, 105, 11, {60, 45, 45, 84}},      {0, 1, 1, 70, 105, 11, {60, 45, 45, 84}},
    {1, 0, 2, 96, 120, 14, {110, 90, 90, 125}},    {1, 1, 0, 120, 120, 14, {110, 90, 90, 125}},
    {2, 0, 0, 174, 145, 16, {120, 187, 176, 235}}, {2, 1, 2, 180, 145, 16, {120, 187, 176, 235}},
    {3, 0, 0, 300, 270, 16, {120, 150, 150, 235}}, {3, 1, 1, 200, 145, 16, {120, 150, 150, 235}},
    {4, 0, 0, 550, 530, 16, {120, 150, 150, 235}}, {4, 0, 1, 550, 145, 16, {120, 150, 150, 235}},
    {4, 1, 2, 200, 145, 16, {120, 150, 150, 235}},
};

} // namespace

TEST(GridLayout, CellSizesByLevelCellKindAndGroupPicture)
{
    for (const TSizeCase& c : kSizeCases) {
        SCOPED_TRACE(testing::Message() << "level " << c.Level << " cells " << c.CellLayout << " groups "
                                        << c.GroupLayout);
        TGridRig rig(GridCriteria(smMediaNotSimilarContent), false, {c.CellLayout, c.GroupLayout});
        TScanDrawGrid& g = *rig.Grid;
        // One group of each type, pushed in type order, so type 0 lands in row 1 and type 3 in row
        // 4. That is what lets RowHeights be read by row - 1.
        for (int type = 0; type < 4; ++type)
            rig.Push(type, {rig.Group(type, {rig.Item(type, QStringLiteral("a"), 1), rig.Item(type, QStringLiteral("b"), 1)})});
        g.SetCellSizeLevel(c.Level == 0 ? 1 : 0); // the level changes, whatever the case's level
        g.SetCellSizeLevel(c.Level);
        EXPECT_EQ(g.CellSizeLevel(), c.Level);
        EXPECT_EQ(g.ColWidth(0), c.GroupWidth);
        for (int col = 1; col < g.ColCount(); ++col) EXPECT_EQ(g.ColWidth(col), c.ItemWidth);
        EXPECT_EQ(g.RowHeight(0), c.HeaderHeight);
        for (int row = 1; row <= 4; ++row) EXPECT_EQ(g.RowHeight(row), c.RowHeights[size_t(row - 1)]) << row;
    }
}

TEST(GridLayout, NewGridStartsAtMiddleLevelAndCollapsedGroupColumnStays)
{
    TGridRig first;
    first.Grid->SetCellSizeLevel(4);
    TGridRig second;
    // The first grid's level 4 must not carry over to a grid made later.
    EXPECT_EQ(second.Grid->CellSizeLevel(), 2);
    EXPECT_GT(CellLevelFonts[2].LineHeight, 0);
    EXPECT_LE(CellLevelFonts[0].LineHeight, CellLevelFonts[4].LineHeight);

    TScanDrawGrid& g = *second.Grid;
    // This width marks the group column as collapsed. A level change sets the other widths anew
    // but must leave this one, where level 0 would otherwise give 105.
    g.SetColWidth(0, kCollapsedGroupColumnWidth);
    for (int level : {0, 4, 3}) {
        g.SetCellSizeLevel(level);
        EXPECT_EQ(g.ColWidth(0), kCollapsedGroupColumnWidth) << level;
    }
}

namespace {

// Drags the right border of a column in the header row by dx pixels.
void DragColumnBorder(TScanDrawGrid& g, int col, int dx, Qt::KeyboardModifiers modifiers)
{
    // The drag starts on the last pixel inside the column, at half the header's height. The column
    // must be scrolled into view, or the press misses its border.
    const QRect cell = g.GetCellRect(col, 0);
    const QPointF from(cell.right(), cell.center().y());
    const QPointF to(from.x() + dx, from.y());
    QWidget* view = g.viewport();
    QMouseEvent press(QEvent::MouseButtonPress, from, view->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      modifiers);
    QCoreApplication::sendEvent(view, &press);
    // A move names no button of its own but reports the left one as held; without that it would
    // not count as dragging. The release below names the button and reports none held.
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, modifiers);
    QCoreApplication::sendEvent(view, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, view->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        modifiers);
    QCoreApplication::sendEvent(view, &release);
}

} // namespace

TEST(GridLayout, ItemColumnsWidenButNeverNarrowAndCtrlEqualises)
{
    TGridRig rig;
    TScanDrawGrid& g = *rig.Grid;
    // Wide enough to show the six columns even after widening, so each border can be reached
    // without scrolling.
    g.resize(3000, 600);
    g.SetColCount(6);
    const int w = g.ItemWidth();
    const int group = g.ColWidth(0);

    DragColumnBorder(g, 2, -40, Qt::NoModifier);
    EXPECT_EQ(g.ColWidth(2), w) << "springs back";
    DragColumnBorder(g, 2, 30, Qt::NoModifier);
    EXPECT_EQ(g.ColWidth(2), w + 30);
    EXPECT_EQ(g.ColWidth(3), w);

    // Pressing Ctrl saves the widths, which the drag needs in order to equalise on release. The
    // helper sends mouse events only, so the key has to be reported separately.
    g.dgKeyDown(Qt::Key_Control, Qt::ControlModifier);
    DragColumnBorder(g, 3, 70, Qt::ControlModifier);
    EXPECT_EQ(g.ColWidth(3), w + 70);
    // The dragged column is wide at once, the others only after the posted message. Column 2,
    // already widened to w + 30, must come to w + 70 as well.
    ASSERT_TRUE(PumpUntil([&] { return g.ColWidth(5) == w + 70; }));
    for (int col = 1; col < 6; ++col) EXPECT_EQ(g.ColWidth(col), w + 70) << col;
    EXPECT_EQ(g.ColWidth(0), group);

    // With Ctrl but nothing saved, nothing is equalised.
    DragColumnBorder(g, 1, 20, Qt::ControlModifier);
    Pump(50); // a pause on the clock, to show that no equalising comes
    // The earlier equalising used up the saved widths, so this drag adds its 20 to w + 70 for
    // column 1 alone.
    EXPECT_EQ(g.ColWidth(1), w + 90);
    EXPECT_EQ(g.ColWidth(2), w + 70);
}

TEST(GridLayout, EqualizeMessageLeavesGroupColumnAlone)
{
    TGridRig rig;
    TScanDrawGrid& g = *rig.Grid;
    g.SetColCount(2);
    // With a single item column there is nothing to equalise and the width must stay. Dispatch
    // handles the message before returning, so no pumping is needed.
    TMessage single{WM_EqualizeColumns, 1, 0, 0};
    g.Dispatch(single);
    EXPECT_EQ(g.ColWidth(1), g.ItemWidth());

    g.SetColCount(6);
    g.SetColWidth(3, 400);
    const int group = g.ColWidth(0);
    // The first parameter names the column whose width the others take, here 3 with 400. Being
    // posted, the message waits until events are pumped.
    ASSERT_TRUE(PostMessage(g.Handle(), WM_EqualizeColumns, 3, 0));
    ASSERT_TRUE(PumpUntil([&] { return g.ColWidth(1) == 400; }));
    for (int col = 1; col < 6; ++col) EXPECT_EQ(g.ColWidth(col), 400) << col;
    EXPECT_EQ(g.ColWidth(0), group);
}

TEST(GridLayout, CellRectanglesAndScrolling)
{
    TGridRig rig;
    TScanDrawGrid& g = *rig.Grid;
    g.resize(800, 600);
    g.SetColCount(12);
    g.SetRowCount(12);
    const QRect r = g.GetCellRect(2, 1);
    // Each column takes its width plus one pixel for the grid line, and rows do the same. The sum
    // holds only before scrolling, so the rectangle is taken first.
    EXPECT_EQ(r.left(), g.ColWidth(0) + 1 + g.ColWidth(1) + 1);
    EXPECT_EQ(r.top(), g.RowHeight(0) + 1);
    EXPECT_EQ(g.MouseToCell(r.center()), QPoint(2, 1));
    EXPECT_EQ(g.MouseToCell(QPoint(1, 1)), QPoint(0, 0));

    g.ScrollToCell(9, 7);
    EXPECT_LE(g.LeftCol(), 9);
    // The target column must lie between the first scrolled column and the end of the visible
    // ones; the rows are checked likewise. Twelve columns of over 170 pixels don't fit into 800,
    // so reaching column 9 takes real scrolling.
    EXPECT_GT(g.LeftCol() + g.VisibleColCount(), 9);
    EXPECT_LE(g.TopRow(), 7);
    EXPECT_GT(g.TopRow() + g.VisibleRowCount(), 7);
}
