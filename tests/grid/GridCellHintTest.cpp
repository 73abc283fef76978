// The hint of the file under the pointer: its states, its timer, its zone in the cell.
// The timer is driven by hand (its tick called directly), so no test waits for 1.2 seconds.
#include "SelectRig.h"

#include "grid/ScanGridLayout.h"

#include <QTimer>

#include <functional>

namespace {

// Calls the grid's move, leave and timer handlers directly and reads the hint's state, timer and
// label after them. State 0 means no cell, 1 a place that gives no hint, 2 the wait on the text, 3
// the shown hint and 4 a hint whose time is over. Two helpers turn a cell into a point on its text
// or picture from the font metrics of the grid's present level, so they are called after a level
// change or scroll. One test walks the states in order, one covers scrolling and an empty grid,
// and one probes the zone's borders.
bool HintShown(const TSelectRig& rig) { return !rig.Page->Controls().pCellHint->isHidden(); }

// A point on the text block's lines of the cell, `dx` pixels right of their left end.
QPoint OnText(const TScanDrawGrid& g, int32_t col, int32_t row, int dx = 4)
{
    // Two pixels above the block's lower edge, the point lies in the bottom text line, so it hits
    // the zone whether the level has one line or four.
    const QRect cell = g.GetCellRect(col, row);
    const TCellLevelFont& f = CellLevelFonts[g.CellSizeLevel()];
    return {cell.left() + f.CellMargin + f.InnerPadding + dx, cell.bottom() - f.CellMargin - f.TextPadding - 2};
}

// A point on the picture above the text block.
QPoint OnPicture(const TScanDrawGrid& g, int32_t col, int32_t row)
{
    const QRect cell = g.GetCellRect(col, row);
    return {cell.center().x(), cell.top() + CellLevelFonts[g.CellSizeLevel()].CellMargin + 2};
}

} // namespace

TEST(GridCellHint, TheHintFollowsThePointerAndItsTimer)
{
    TGridMainWindow window;
    TSelectRig rig(window.Services());
    TScanItem* a = rig.Item(QStringLiteral("a.txt"), 10);
    TScanItem* b = rig.Item(QStringLiteral("b.txt"), 10);
    rig.Push({rig.Group({a, b})});
    TScanDrawGrid& g = *rig.Grid;
    const TCellHint& hint = g.CellHint();
    auto move = [&g](QPoint at) { g.dgMouseMove(at.x(), at.y()); };
    auto tick = [&g] { g.tmCellHintTimer(); };

    // Each step starts in the state the one before it left, so the rows cannot be reordered or run
    // alone.
    const struct {
        const char* Name;
        std::function<void()> Do;
        int32_t State;
        int Interval; // 0: the timer stands still
        bool Shown;
    } steps[] = {
        {"on the picture", [&] { move(OnPicture(g, 1, 1)); }, 1, 0, false},
        {"onto the text", [&] { move(OnText(g, 1, 1)); }, 2, 1200, false},
        {"moving on the text does not start the wait again", [&] {
             hint.Timer->stop(); // a new start would set it going
             move(OnText(g, 1, 1, 9));
         }, 2, 0, false},
        {"onto the text again", [&] {
             move(OnPicture(g, 1, 1));
             move(OnText(g, 1, 1));
         }, 2, 1200, false},
        {"the wait is over", tick, 3, 6000, true},
        {"a move on the shown hint's text starts its time again", [&] {
             hint.Timer->stop();
             move(OnText(g, 1, 1, 9));
         }, 3, 6000, true},
        {"its time is over", tick, 4, 0, false},
        {"a still pointer sees no new hint", [&] { move(OnText(g, 1, 1)); }, 4, 0, false},
        {"off the text", [&] { move(OnPicture(g, 1, 1)); }, 1, 0, false},
        {"back on the text", [&] { move(OnText(g, 1, 1)); }, 2, 1200, false},
        {"shown again", tick, 3, 6000, true},
        {"onto the next cell's text", [&] { move(OnText(g, 2, 1)); }, 2, 1200, false},
        {"shown for that cell", tick, 3, 6000, true},
        {"onto a fixed cell", [&] { move(g.GetCellRect(0, 1).center()); }, 1, 0, false},
        {"onto a cell without a file", [&] { move(OnText(g, 3, 1)); }, 1, 0, false},
        {"back, and the pointer leaves the grid", [&] {
             // Brings the hint up to state 3 first, so that leaving has to hide a shown hint and
             // stop a running timer.
             move(OnText(g, 1, 1));
             tick();
             g.dgMouseLeave();
         }, 0, 0, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Do();
        EXPECT_EQ(hint.State, step.State);
        EXPECT_EQ(hint.Timer->isActive(), step.Interval != 0);
        // A stopped QTimer keeps its last interval, so the interval means something only while it
        // runs.
        if (step.Interval != 0) {
            EXPECT_EQ(hint.Timer->interval(), step.Interval);
        }
        EXPECT_EQ(HintShown(rig), step.Shown);
    }

    // The box unchecked: no hint, while the status bar still follows the pointer.
    window.ShowCellHint = false;
    move(OnText(g, 2, 1));
    // The same point gave state 2 above; with the option off it counts as a place without a hint.
    EXPECT_EQ(hint.State, 1);
    EXPECT_FALSE(hint.Timer->isActive());
    EXPECT_TRUE(rig.Panel1().contains(QStringLiteral("b.txt"))) << rig.Panel1().toStdString();
    move(OnText(g, 1, 1));
    EXPECT_EQ(hint.State, 1);
    EXPECT_TRUE(rig.Panel1().contains(QStringLiteral("a.txt"))) << rig.Panel1().toStdString();
}

TEST(GridCellHint, ScrollingHidesTheHintAndAnEmptyGridShowsNone)
{
    TGridMainWindow window;
    {
        // The block ends this rig before the next one is made on the same window.
        TSelectRig empty(window.Services());
        empty.Grid->dgMouseMove(200, 200);
        empty.Grid->tmCellHintTimer();
        EXPECT_EQ(empty.Grid->CellHint().State, 0);
        EXPECT_FALSE(empty.Grid->CellHint().Timer->isActive());
    }

    TSelectRig rig(window.Services());
    for (int i = 0; i < 12; ++i) {
        TScanItem* a = rig.Item(QStringLiteral("a%1").arg(i), 10);
        TScanItem* b = rig.Item(QStringLiteral("b%1").arg(i), 10);
        rig.Push({rig.Group({a, b})});
    }
    TScanDrawGrid& g = *rig.Grid;
    // RowCount includes the header, hence the 1 taken off: fewer than the twelve group rows must
    // fit, or SetTopRow has nothing to scroll.
    ASSERT_LT(g.VisibleRowCount(), g.RowCount() - 1);
    const QPoint at = OnText(g, 1, 1);
    g.dgMouseMove(at.x(), at.y());
    g.tmCellHintTimer();
    ASSERT_EQ(g.CellHint().State, 3);
    ASSERT_TRUE(HintShown(rig));
    g.SetTopRow(3);
    // The reset is waited for with events running, as it need not be done when SetTopRow returns.
    EXPECT_TRUE(PumpUntil([&] { return g.CellHint().State == 0; }));
    EXPECT_FALSE(HintShown(rig));
    EXPECT_FALSE(g.CellHint().Timer->isActive());
    EXPECT_EQ(g.CellHint().Col, -1);
}

// The zone is the text block's lines: one at level 0, two at level 1, three for plain files
// and four for pictures, videos and sounds above.
TEST(GridCellHint, TheZoneFollowsTheLevelAndTheMediaType)
{
    const int32_t lines[kCellSizeLevels][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 4, 4, 4}, {3, 4, 4, 4}, {3, 4, 4, 4}};
    TGridRig rig;
    TScanItem* items[4];
    for (int type = 0; type < 4; ++type) {
        items[type] = rig.Item(type, QStringLiteral("f%1").arg(type), 10);
        TScanItem* other = rig.Item(type, QStringLiteral("g%1").arg(type), 10);
        rig.Push(type, {rig.Group(type, {items[type], other})});
    }
    TScanDrawGrid& g = *rig.Grid;
    for (int32_t level = 0; level < kCellSizeLevels; ++level) {
        g.SetCellSizeLevel(level);
        const TCellLevelFont& f = CellLevelFonts[level];
        for (int type = 0; type < 4; ++type) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", media type " << type);
            QPoint cell = g.GetItemCell(items[type]);
            ASSERT_GE(cell.y(), 1);
            // The rectangle is taken after scrolling, because scrolling moves the cell and a
            // larger level may not have the row in view.
            g.ScrollToCell(cell.x(), cell.y());
            const QRect rect = g.GetCellRect(cell.x(), cell.y());
            const int left = rect.left() + f.CellMargin + f.InnerPadding;
            const int right = rect.right() - f.CellMargin - f.InnerPadding;
            const int bottom = rect.bottom() - f.CellMargin - f.TextPadding;
            const int n = lines[level][type];
            // There is one gap fewer than lines: four lines take 4 LineHeight and 3 LineGap. Left
            // and top belong to the zone, while right and bottom are the first pixels past it.
            const int top = bottom - n * f.LineHeight - (n - 1) * f.LineGap;
            const struct {
                QPoint At;
                bool In;
            } probes[] = {
                {{left, top}, true},          {{right - 1, bottom - 1}, true}, {{left - 1, top}, false},
                {{left, top - 1}, false},     {{right, bottom - 1}, false},    {{right - 1, bottom}, false},
            };
            for (const auto& p : probes) {
                // Leaving first brings the state back to 0, so a probe's result does not depend on
                // the one before.
                g.dgMouseLeave();
                g.dgMouseMove(p.At.x(), p.At.y());
                EXPECT_EQ(g.CellHint().State, p.In ? 2 : 1) << p.At.x() << "," << p.At.y();
                // The cell's file is recorded outside the zone as well; only the state tells the
                // two apart.
                EXPECT_EQ(g.CellHint().Item, items[type]);
            }
        }
    }
    g.dgMouseLeave();
}
