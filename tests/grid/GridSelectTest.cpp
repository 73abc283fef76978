/*
 * Plays clicks, pointer moves, drops and wheel turns into a grid and checks what ends up selected,
 * ordered, scrolled and displayed. Each test builds its own rigs, so nothing carries over from one
 * test to another. Inside a test the steps do build on each other: the cell of one click is where
 * the next Shift range starts, and a drop leaves the order the next drop works on. The handlers
 * are called directly except in the drag threshold test, which sends Qt mouse events to the
 * viewport.
 */
#include "SelectRig.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>

namespace {

using TFixture = TThreeGroups;

// One click of a sequence. Cell is column, then row: column 0 holds the group cells and row 0 the
// headers, so {2, 1} is the second file of the first group. The defaults let a plain left click be
// written with its cell alone.
struct TStep {
    QPoint Cell; // (-1, -1): below every row
    Qt::KeyboardModifiers Modifiers = Qt::NoModifier;
    Qt::MouseButton Button = Qt::LeftButton;
};
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
const QPoint kOutside(-1, -1);
const QPoint kCorner(0, 0);
QPoint Header(int col) { return {col, 0}; }
QPoint GroupCell(int row) { return {0, row}; }

} // namespace

// Each sequence runs on a new grid and is checked after every click, not only at the end, so a
// step that upsets the bookkeeping is named even if a later click would cover it up.
TEST(GridSelection, ClickSequencesKeepTheSelectionSound)
{
    // A range is the rectangle between the previous click and this one, read row by row, without
    // deleted, moved or absent files. From {4, 1} to {3, 3} it spans columns 3 and 4 of rows 1 to
    // 3: a3 is deleted and the last row has two files, so a4 and b3 remain. After a header or
    // group cell, Shift leaves the selection as it was. After a click outside, Shift clears it and
    // Ctrl+Shift keeps it.
    const struct {
        const char* Name;
        // Clicking a group cell takes its files out only when all that can be selected already
        // are: with a2 alone selected, Ctrl on the group cell adds a1 and a4 behind it.
        std::vector<TStep> Steps;
        // Compared as a list, so the order counts: with a2 selected, Ctrl+Shift on {1, 3} covers
        // a1, a2, b1, c1 and c2, and a2 keeps its first place instead of being listed again.
        QStringList Selected; // in selection order
    } cases[] = {
        {"plain", {{{1, 1}}}, {"a1"}},
        {"plain replaces", {{{1, 1}}, {{1, 2}}}, {"b1"}},
        {"deleted cell clears", {{{1, 1}}, {{3, 1}}}, {}},
        {"moved cell with Ctrl", {{{2, 2}, Ctrl}}, {}},
        {"Ctrl toggles", {{{1, 1}, Ctrl}, {{1, 2}, Ctrl}, {{1, 1}, Ctrl}}, {"b1"}},
        {"Shift range", {{{1, 1}}, {{3, 2}, Shift}}, {"a1", "a2", "b1", "b3"}},
        {"Ctrl+Shift adds", {{{2, 1}}, {{1, 3}, Ctrl | Shift}}, {"a2", "a1", "b1", "c1", "c2"}},
        {"range past short rows", {{{4, 1}}, {{3, 3}, Shift}}, {"a4", "b3"}},
        {"Shift from outside clears", {{{1, 1}, Ctrl}, {kOutside, Ctrl}, {{1, 2}, Shift}}, {}},
        {"Ctrl+Shift from outside keeps", {{{1, 1}, Ctrl}, {kOutside, Ctrl}, {{1, 2}, Ctrl | Shift}}, {"a1"}},
        {"Shift from a header", {{Header(1)}, {{3, 2}, Shift}}, {"a1", "b1", "c1"}},
        {"Shift from a group cell", {{GroupCell(2)}, {{1, 1}, Shift}}, {"b1", "b3"}},
        {"header", {{Header(1)}}, {"a1", "b1", "c1"}},
        {"header twice", {{Header(1)}, {Header(1)}}, {}},
        {"header over deleted", {{Header(3)}}, {"b3"}},
        {"Ctrl header adds", {{{2, 1}}, {Header(1), Ctrl}}, {"a2", "a1", "b1", "c1"}},
        {"Ctrl header toggles off", {{{2, 1}}, {Header(1), Ctrl}, {Header(1), Ctrl}}, {"a2"}},
        {"Shift header does nothing", {{{2, 1}}, {Header(1), Shift}}, {"a2"}},
        {"group", {{GroupCell(1)}}, {"a1", "a2", "a4"}},
        {"group twice", {{GroupCell(1)}, {GroupCell(1)}}, {}},
        {"group three times", {{GroupCell(1)}, {GroupCell(1)}, {GroupCell(1)}}, {"a1", "a2", "a4"}},
        {"Ctrl group adds", {{{1, 2}}, {GroupCell(1), Ctrl}}, {"b1", "a1", "a2", "a4"}},
        {"group partly selected", {{{2, 1}}, {GroupCell(1), Ctrl}}, {"a2", "a1", "a4"}},
        {"corner", {{kCorner}}, {"a1", "a2", "a4", "b1", "b3", "c1", "c2"}},
        {"corner twice", {{kCorner}, {kCorner}}, {}},
        {"corner with the right button", {{kCorner, Qt::NoModifier, Qt::RightButton}}, {"a1", "a2", "a4", "b1", "b3", "c1", "c2"}},
        {"right button on an item", {{{1, 1}}, {{1, 2}, Qt::NoModifier, Qt::RightButton}}, {"a1"}},
        {"outside clears", {{kCorner}, {kOutside}}, {}},
    };
    for (const auto& c : cases) {
        TSelectRig rig;
        TFixture f(rig);
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            const TStep& s = c.Steps[i];
            rig.Click(s.Cell, s.Modifiers, s.Button);
            ExpectSelectionInvariants(rig, std::string(c.Name) + " step " + std::to_string(i));
            // Headers, group cells, the outside and right clicks are remembered too; the Shift
            // cases that start from such a place depend on it.
            EXPECT_EQ(rig.Grid->PrevClickCell(), s.Cell) << c.Name;
        }
        EXPECT_EQ(SelectedNames(*rig.Grid), c.Selected) << c.Name;
    }
}

TEST(GridSelection, StatusPanelsShowTheSelectionAndThePointedFile)
{
    TSelectRig rig;
    TFixture f(rig);
    rig.Click({1, 1}, Ctrl);
    rig.Click({2, 1}, Ctrl);
    rig.Click({1, 2}, Ctrl);
    // The sizes are 1048576, 262144 and 262144 bytes, together 1572864, which is 1.5 times
    // 1048576. The number in brackets counts the files.
    EXPECT_EQ(rig.Panel0(), QStringLiteral("1.50 MB (3)"));
    rig.Click({4, 1});
    EXPECT_EQ(rig.Panel0(), QStringLiteral("5 B (1)"));
    rig.Click(kOutside);
    EXPECT_EQ(rig.Panel0(), QString());

    // The path of the file under the pointer, shown as written.
    TSelectRig marked;
    // A name that looks like markup. A label that detects rich text by itself would swallow the
    // tags, so the text format is checked as well as the text.
    TScanItem* odd = marked.Item("<b>x</b>.txt", 5);
    TScanItem* other = marked.Item("y.txt", 5);
    marked.Push({marked.Group({odd, other})});
    TScanDrawGrid& g = *marked.Grid;
    const QPoint over = marked.At({1, 1});
    g.dgMouseMove(over.x(), over.y());
    EXPECT_EQ(marked.Panel1(), QStringLiteral("/data/<b>x</b>.txt"));
    EXPECT_EQ(marked.Page->Controls().sbPanel1->textFormat(), Qt::PlainText);
    EXPECT_EQ(g.CellHint().Item, odd);
    EXPECT_EQ(g.CellHint().State, 1);
    EXPECT_EQ(g.CellHint().Col, 1);
    EXPECT_EQ(g.CellHint().Row, 1);
    const QPoint empty = marked.At({1, 2});
    g.dgMouseMove(empty.x(), empty.y());
    EXPECT_EQ(marked.Panel1(), QString());
    EXPECT_EQ(g.CellHint().Item, nullptr);
    // Ctrl+click on a cell without a file empties the panel and keeps the selection.
    marked.Click({2, 1});
    // Fills the panel again, so that the empty text below comes from the click and not from the
    // earlier move to the empty cell.
    g.dgMouseMove(over.x(), over.y());
    marked.Click({1, 2}, Ctrl);
    EXPECT_EQ(marked.Panel1(), QString());
    EXPECT_EQ(SelectedNames(g), QStringList{"y.txt"});
    g.dgMouseLeave();
    // Column and row go back to -1 because 0 would still name a real cell, the corner.
    EXPECT_EQ(g.CellHint().Col, -1);
    EXPECT_EQ(g.CellHint().Row, -1);
    EXPECT_EQ(g.CellHint().Item, nullptr);
    EXPECT_EQ(g.CellHint().State, 0);
}

TEST(GridSelection, SelectAllAndUnselectAllSkipWhatIsGoneOrHidden)
{
    TSelectRig rig;
    TFixture f(rig);
    // Hidden before the call, c2 is passed over like a3, which is deleted, and b2, which is moved.
    f.c2->GridState->Hidden = 1;
    rig.Grid->SelectAll();
    EXPECT_EQ(SelectedNames(*rig.Grid), (QStringList{"a1", "a2", "a4", "b1", "b3", "c1"}));
    // A file deleted after it was selected stays listed until the selection is cleared.
    TScanItem::SetDeleted(f.a2);
    rig.Grid->UnselectItem(f.b3);
    // The terms are a1, a2, a4, b1 and c1: a2 still counts although it is deleted by now, and b3
    // has left the sum.
    EXPECT_EQ(rig.Grid->SelectedVolume(), 1048576u + 262144u + 5u + 262144u + 13u);
    // a3 is deleted and was not selected before, so this changes nothing: deletion keeps a file
    // from entering the selection, not from staying in it.
    rig.Grid->SelectItem(f.a3);
    rig.Grid->SelectItem(f.a1); // already selected: listed once
    EXPECT_EQ(SelectedNames(*rig.Grid), (QStringList{"a1", "a2", "a4", "b1", "c1"}));
    rig.Grid->UnselectAll();
    EXPECT_TRUE(rig.Grid->Selection().empty());
    EXPECT_EQ(rig.Grid->SelectedVolume(), 0u);
    // The flag on the item has to follow the grid's list, also for a file deleted since it was
    // selected.
    EXPECT_FALSE(f.a2->GridState->Selected);
    // Nothing visible: the corner unselects.
    TSelectRig none;
    none.Items.Scan->AutoHideOnDel = true;
    TScanItem* gone = none.Item("gone", 3, fsDeleted);
    TScanItem* moved = none.Item("moved", 3, fsMoved);
    none.Push({none.Group({gone, moved})});
    none.Click(kCorner);
    EXPECT_TRUE(none.Grid->Selection().empty());
}

TEST(GridSelection, DropsReorderAGroupAndFollowTheMasterVolume)
{
    TSelectRig rig;
    TFixture f(rig);
    TScanDrawGrid& g = *rig.Grid;
    // A point five pixels inside the left or right edge of a cell, at half its height. The left
    // strip means before the cell's file, the right one behind it.
    auto strip = [&](int col, int row, bool right) {
        const QRect r = g.GetCellRect(col, row);
        return QPoint(right ? r.right() - 5 : r.left() + 5, r.center().y());
    };
    // Asks about a drop without making one: the button is released with no dgDragDrop, so the row
    // keeps its order for the next question.
    auto accepts = [&](QPoint source, QPoint at) {
        const QPoint s = rig.At(source);
        g.dgMouseDown(Qt::LeftButton, Ctrl, s.x(), s.y());
        const bool ok = g.dgDragOver(at.x(), at.y());
        g.dgMouseUp();
        return ok;
    };
    // From a2 (column 2 of row 1).
    EXPECT_TRUE(accepts({2, 1}, strip(3, 1, true))) << "right strip of the right neighbour";
    // Between a2 and a3 the file would land where it already is, so this strip refuses. The far
    // strip of a3 is a real move. For a1 the same holds mirrored.
    EXPECT_FALSE(accepts({2, 1}, strip(3, 1, false))) << "left strip of the right neighbour";
    EXPECT_TRUE(accepts({2, 1}, strip(1, 1, false))) << "left strip of the left neighbour";
    EXPECT_FALSE(accepts({2, 1}, strip(1, 1, true))) << "right strip of the left neighbour";
    EXPECT_TRUE(accepts({2, 1}, strip(4, 1, false)));
    EXPECT_TRUE(accepts({2, 1}, strip(4, 1, true)));
    EXPECT_FALSE(accepts({2, 1}, rig.At({4, 1}))) << "the middle of a cell";
    EXPECT_FALSE(accepts({2, 1}, strip(2, 1, true))) << "its own cell";
    EXPECT_FALSE(accepts({2, 1}, strip(1, 2, false))) << "another row";
    EXPECT_FALSE(accepts({2, 3}, strip(3, 3, true))) << "a cell without a file";

    auto names = [](const TGroupItems* group) {
        QStringList out;
        for (const TScanItem* item : group->Items) out << *item->FileName;
        return out;
    };
    const TGroupItems* row1 = g.GetGroupAtRow(1);
    // The drops build on each other, and Source is a place, not a file: the second takes a4 from
    // column 4 of a2, a1, a3, a4, and the third takes a2 from column 2 of a4, a2, a1, a3.
    const struct {
        QPoint Source;
        QPoint Drop;
        QStringList Order;
    } drops[] = {
        {{1, 1}, strip(2, 1, true), {"a2", "a1", "a3", "a4"}}, // the master behind the second file
        {{4, 1}, strip(1, 1, false), {"a4", "a2", "a1", "a3"}}, // before the first: the new master
        {{2, 1}, strip(4, 1, false), {"a4", "a1", "a2", "a3"}}, // before the fourth
    };
    for (const auto& d : drops) {
        // Volume and first file are read before the drag, since the drop reorders the very list
        // that row1 points to.
        const uint64_t masters = g.MasterVolume();
        const TScanItem* former = row1->Items.front();
        const QPoint s = rig.At(d.Source);
        g.dgMouseDown(Qt::LeftButton, Ctrl, s.x(), s.y());
        ASSERT_TRUE(g.dgDragOver(d.Drop.x(), d.Drop.y()));
        g.dgDragDrop(d.Drop.x(), d.Drop.y());
        g.dgMouseUp();
        EXPECT_EQ(names(row1), d.Order);
        // The sum may change only by the difference between the new and the former first file. The
        // third drop leaves a4 in front, so there it must stay the same.
        EXPECT_EQ(g.MasterVolume(), masters + row1->Items.front()->Size - former->Size);
        ExpectTotals(g);
    }
}

TEST(GridSelection, ACtrlClickDragsOnlyAfterFourPixels)
{
    TSelectRig rig;
    TFixture f(rig);
    TScanDrawGrid& g = *rig.Grid;
    QWidget* view = g.viewport();
    Qt::KeyboardModifiers held = Ctrl;
    // sendEvent returns after the event is handled, so the grid can be checked at once. held is
    // captured by reference: changing it changes the modifiers of the events that follow.
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(view->mapToGlobal(at)), button, buttons, held);
        QCoreApplication::sendEvent(view, &event);
    };
    const QPoint start = rig.At({1, 1});
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(SelectedNames(g), QStringList{"a1"});
    // Three pixels on both axes add up to six, yet no drag starts, while four on one axis are
    // enough: the threshold applies to each axis, not to their sum.
    send(QEvent::MouseMove, start + QPoint(3, 3), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(g.IsDragging());
    send(QEvent::MouseMove, start + QPoint(4, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(g.IsDragging());
    const QRect second = g.GetCellRect(2, 1);
    // Inside the right strip of a2, so letting go there puts a1 behind it and a2 becomes the first
    // file.
    const QPoint drop(second.right() - 3, second.center().y());
    send(QEvent::MouseMove, drop, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, drop, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(g.IsDragging());
    EXPECT_EQ(g.GetGroupAtRow(1)->Items.front(), f.a2);
    ExpectTotals(g);
    // A plain click never drags.
    held = Qt::NoModifier;
    send(QEvent::MouseButtonPress, rig.At({1, 2}), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, rig.At({1, 2}) + QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(g.IsDragging());
    send(QEvent::MouseButtonRelease, rig.At({1, 2}) + QPoint(40, 0), Qt::LeftButton, Qt::NoButton);
}

TEST(GridSelection, TheWheelStopsAtTheFirstAndLastRowAndColumn)
{
    TSelectRig rig;
    std::vector<TGroupItems*> groups;
    for (int i = 0; i < 8; ++i) {
        std::vector<TScanItem*> items;
        for (int j = 0; j < 9; ++j) items.push_back(rig.Item(QStringLiteral("f%1_%2").arg(i).arg(j), 10));
        auto* group = rig.Group({items[0], items[1]});
        for (int j = 2; j < 9; ++j) group->AddItem(items[size_t(j)]);
        rig.Push({group});
    }
    TScanDrawGrid& g = *rig.Grid;
    for (const bool columns : {false, true}) {
        const Qt::KeyboardModifiers mods = columns ? Qt::ShiftModifier : Qt::NoModifier;
        auto first = [&] { return columns ? g.LeftCol() : g.TopRow(); };
        // The first scrolled line plus the number in view reaches the count at the end: with 9
        // rows and 4 in view, that is at top row 5.
        auto lastInView = [&] {
            return columns ? g.LeftCol() + g.VisibleColCount() >= g.ColCount()
                           : g.TopRow() + g.VisibleRowCount() >= g.RowCount();
        };
        g.dgMouseWheelUp(mods);
        EXPECT_EQ(first(), 1) << columns;
        int steps = 0;
        // The limit of 20 ends the loop if the wheel stops moving the view before the end.
        while (!lastInView() && steps < 20) {
            g.dgMouseWheelDown(mods);
            EXPECT_EQ(first(), 1 + ++steps) << columns;
        }
        // If everything fitted in the view, the loop would not have run and the walk would prove
        // nothing.
        EXPECT_GT(steps, 0) << columns;
        g.dgMouseWheelDown(mods);
        EXPECT_EQ(first(), 1 + steps) << "already at the end " << columns;
        while (first() > 1) g.dgMouseWheelUp(mods);
        g.dgMouseWheelUp(mods);
        EXPECT_EQ(first(), 1) << columns;
    }
}
