// The grid as a screen reader reads it: the table Qt's accessibility hands out for it, its
// cells' names, descriptions and states, what it announces as the selection, the rows or the
// keyboard's focus change, and Tab bringing the focus to it. The announcements are caught by an
// update handler, in place of the platform's bridge.
#include "SelectRig.h"

#include "grid/GridAccessible.h"
#include "scan/ScanPageInfo.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPushButton>

#include <functional>
#include <set>
#include <tuple>
#include <utility>

namespace {

struct TReaderAnnouncement {
    QAccessible::Event Type;
    int Child;
    bool operator<(const TReaderAnnouncement& o) const { return std::tie(Type, Child) < std::tie(o.Type, o.Child); }
    bool operator==(const TReaderAnnouncement& o) const { return Type == o.Type && Child == o.Child; }
};

// What the grid announced while the test ran, heard in place of a platform's reader, which
// tests lack. A reset reaches the table as Qt hands it on.
class TReaderListener {
public:
    explicit TReaderListener(const QObject* grid)
    {
        sGrid = grid;
        sHeard.clear();
        mPrevious = std::exchange(GridAnnouncer(), TGridAnnouncer{[] { return true; }, &Hear});
    }
    ~TReaderListener()
    {
        GridAnnouncer() = mPrevious;
        sGrid = nullptr;
    }
    TReaderListener(const TReaderListener&) = delete;
    TReaderListener& operator=(const TReaderListener&) = delete;

    static void Clear() { sHeard.clear(); }
    static const std::vector<TReaderAnnouncement>& Heard() { return sHeard; }
    // The selection's announcements, in no order.
    static std::set<TReaderAnnouncement> SelectionHeard()
    {
        std::set<TReaderAnnouncement> heard;
        for (const TReaderAnnouncement& a : sHeard)
            if (a.Type == QAccessible::SelectionAdd || a.Type == QAccessible::SelectionRemove ||
                a.Type == QAccessible::SelectionWithin)
                heard.insert(a);
        return heard;
    }
    static bool HeardOf(TReaderAnnouncement wanted)
    {
        return std::find(sHeard.begin(), sHeard.end(), wanted) != sHeard.end();
    }

private:
    static void Hear(QAccessibleEvent* event)
    {
        if (event->object() != sGrid) return;
        int child = event->child();
        if (event->type() == QAccessible::TableModelChanged) {
            auto* change = static_cast<QAccessibleTableModelChangeEvent*>(event);
            child = change->modelChangeType();
            if (QAccessibleInterface* table = event->accessibleInterface(); table && table->tableInterface())
                table->tableInterface()->modelChange(change);
        }
        sHeard.push_back({event->type(), child});
    }
    static inline const QObject* sGrid = nullptr;
    static inline std::vector<TReaderAnnouncement> sHeard;
    TGridAnnouncer mPrevious{};
};

TSearchCriteria ReaderCriteria()
{
    TSearchCriteria c = GridCriteria();
    c.bSameContent = 1; // contents compared: column 1 holds the masters
    return c;
}

// The select tests' three groups, the third in a folder of its own.
struct TReaderFixture : TThreeGroups {
    explicit TReaderFixture(TSelectRig& rig) : TThreeGroups(rig, QStringLiteral("/other")) {}
};

// The fixture's groups in a window with the keyboard, heard by a listener.
struct TActiveReaderRig {
    TActiveReaderRig()
    {
        Rig.Window.activateWindow();
        Active = QTest::qWaitForWindowActive(&Rig.Window, kHangMs);
    }
    TSelectRig Rig{ReaderCriteria()};
    TReaderListener Listener{Rig.Grid};
    TReaderFixture Fixture{Rig};
    bool Active = false;
};

QAccessibleInterface* ReaderTable(TSelectRig& rig) { return QAccessible::queryAccessibleInterface(rig.Grid); }
int ReaderIndex(const TSelectRig& rig, QPoint cell) { return cell.y() * rig.Grid->ColCount() + cell.x(); }
QAccessibleInterface* ReaderCell(TSelectRig& rig, QPoint cell) { return ReaderTable(rig)->child(ReaderIndex(rig, cell)); }

} // namespace

TEST(GridAccessibility, TheTableNamesEachCellWithItsFileGroupAndState)
{
    TSelectRig rig(ReaderCriteria());
    TReaderListener listener(rig.Grid);
    TReaderFixture f(rig);
    rig.Click({1, 2}); // b1 selected

    QAccessibleInterface* table = ReaderTable(rig);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_EQ(table->text(QAccessible::Name), QStringLiteral("Results"));
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->rowCount(), 3);
    EXPECT_EQ(cells->columnCount(), 4);
    EXPECT_EQ(table->childCount(), 4 * 5);

    const QString bytes = QStringLiteral(" bytes");
    const struct {
        QPoint At;
        QAccessible::Role Role;
        QString Name;
        QStringList Told; // parts of the description
        QStringList NotTold;
        bool Selectable;
        bool Selected;
    } cases[] = {
        {{0, 0}, QAccessible::Button, "Select all", {}, {}, false, false},
        {{1, 0}, QAccessible::ColumnHeader, "1 (Master file)", {}, {}, false, false},
        {{3, 0}, QAccessible::ColumnHeader, "3", {}, {}, false, false},
        {{0, 1}, QAccessible::RowHeader, "Group number: 1", {"Number of files: 4", "Dupl. Vol:"}, {}, false, false},
        {{0, 3}, QAccessible::RowHeader, "Group number: 3", {"Number of files: 2"}, {}, false, false},
        {{1, 1}, QAccessible::Cell, "a1, /data",
         {FormatGroupedNumber(1048576) + bytes, "Group number: 1", "Master file"}, {"deleted"}, true, false},
        {{2, 1}, QAccessible::Cell, "a2, /data", {FormatGroupedNumber(262144) + bytes}, {"Master file"}, true, false},
        {{3, 1}, QAccessible::Cell, "a3, /data", {"Duplicate deleted"}, {}, false, false},
        {{1, 2}, QAccessible::Cell, "b1, /data", {"Group number: 2", "Master file"}, {}, true, true},
        {{2, 2}, QAccessible::Cell, "b2, /data", {"Duplicate moved"}, {"Master file"}, false, false},
        {{2, 3}, QAccessible::Cell, "c2, /other", {"Group number: 3"}, {}, true, false},
        {{3, 3}, QAccessible::Cell, "", {}, {}, false, false}, // beyond the group's files
    };
    for (const auto& c : cases) {
        const std::string where = QStringLiteral("cell %1,%2").arg(c.At.x()).arg(c.At.y()).toStdString();
        QAccessibleInterface* cell = ReaderCell(rig, c.At);
        ASSERT_NE(cell, nullptr) << where;
        EXPECT_TRUE(cell->isValid()) << where;
        EXPECT_EQ(cell->parent(), table) << where;
        EXPECT_EQ(table->indexOfChild(cell), ReaderIndex(rig, c.At)) << where;
        EXPECT_EQ(cell->role(), c.Role) << where;
        EXPECT_EQ(cell->text(QAccessible::Name), c.Name) << where;
        const QString description = cell->text(QAccessible::Description);
        for (const QString& part : c.Told) EXPECT_TRUE(description.contains(part)) << where << ": " << description.toStdString();
        for (const QString& part : c.NotTold) EXPECT_FALSE(description.contains(part)) << where << ": " << description.toStdString();
        const QAccessible::State state = cell->state();
        EXPECT_EQ(bool(state.selectable), c.Selectable) << where;
        EXPECT_EQ(bool(state.selected), c.Selected) << where;
        EXPECT_EQ(bool(state.checked), c.Selected) << where; // the selection is the files' tick
        EXPECT_FALSE(state.offscreen) << where;
        // The cell's place on the screen is where the grid paints it.
        const QRect painted = rig.Grid->GetCellRect(c.At.x(), c.At.y());
        EXPECT_EQ(cell->rect(), painted.translated(rig.Grid->viewport()->mapToGlobal(QPoint(0, 0)))) << where;
    }

    // The files' cells know their place and their headers.
    QAccessibleInterface* b1 = cells->cellAt(1, 0);
    ASSERT_EQ(b1, ReaderCell(rig, {1, 2}));
    QAccessibleTableCellInterface* place = b1->tableCellInterface();
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(place->rowIndex(), 1);
    EXPECT_EQ(place->columnIndex(), 0);
    EXPECT_TRUE(place->isSelected());
    ASSERT_EQ(place->rowHeaderCells().size(), 1);
    EXPECT_EQ(place->rowHeaderCells()[0]->text(QAccessible::Name), QStringLiteral("Group number: 2"));
    ASSERT_EQ(place->columnHeaderCells().size(), 1);
    EXPECT_EQ(place->columnHeaderCells()[0]->text(QAccessible::Name), QStringLiteral("1 (Master file)"));
    EXPECT_EQ(cells->columnDescription(0), QStringLiteral("1 (Master file)"));
    EXPECT_TRUE(cells->rowDescription(2).startsWith(QStringLiteral("Group number: 3")));
    ASSERT_EQ(cells->selectedCellCount(), 1);
    EXPECT_EQ(cells->selectedCells()[0], b1);
    EXPECT_EQ(cells->selectedRows(), QList<int>{});
    EXPECT_EQ(cells->cellAt(3, 0), nullptr);
}

TEST(GridAccessibility, APointFindsTheCellPaintedThere)
{
    TSelectRig rig(ReaderCriteria());
    TReaderListener listener(rig.Grid);
    TReaderFixture f(rig);
    QAccessibleInterface* table = ReaderTable(rig);
    const QPoint origin = rig.Grid->viewport()->mapToGlobal(QPoint(0, 0));
    for (const QPoint cell : {QPoint(0, 0), QPoint(2, 0), QPoint(0, 2), QPoint(1, 1), QPoint(3, 1), QPoint(2, 3),
                              QPoint(4, 3)}) {
        const QRect rect = rig.Grid->GetCellRect(cell.x(), cell.y());
        for (const QPoint at : {rect.center(), rect.topLeft() + QPoint(2, 2)}) {
            const QPoint global = origin + at;
            EXPECT_EQ(table->childAt(global.x(), global.y()), ReaderCell(rig, cell)) << cell.x() << "," << cell.y();
        }
    }
    const QPoint below = origin + rig.At({-1, -1});
    EXPECT_EQ(table->childAt(below.x(), below.y()), nullptr);
}

TEST(GridAccessibility, SelectionChangesAreAnnouncedCellByCell)
{
    TSelectRig rig(ReaderCriteria());
    TReaderListener listener(rig.Grid);
    TReaderFixture f(rig);
    const auto add = [&](QPoint cell) { return TReaderAnnouncement{QAccessible::SelectionAdd, ReaderIndex(rig, cell)}; };
    const auto remove = [&](QPoint cell) { return TReaderAnnouncement{QAccessible::SelectionRemove, ReaderIndex(rig, cell)}; };
    const struct {
        const char* Name;
        std::function<void()> Do;
        std::set<TReaderAnnouncement> Heard;
    } steps[] = {
        {"click", [&] { rig.Click({1, 1}); }, {add({1, 1})}},
        {"click elsewhere", [&] { rig.Click({2, 1}); }, {remove({1, 1}), add({2, 1})}},
        {"Ctrl+click adds", [&] { rig.Click({1, 3}, Qt::ControlModifier); }, {add({1, 3})}},
        {"the same click again", [&] { rig.Click({1, 3}, Qt::ControlModifier); }, {remove({1, 3})}},
        {"a column", [&] { rig.Click({1, 0}); },
         {remove({2, 1}), add({1, 1}), add({1, 2}), add({1, 3})}},
        {"a refresh that changes nothing", [&] { rig.Grid->SelectionChanged(false); }, {}},
        {"unselect all", [&] { rig.Grid->miUnselectAllClick(); }, {remove({1, 1}), remove({1, 2}), remove({1, 3})}},
    };
    for (const auto& step : steps) {
        TReaderListener::Clear();
        step.Do();
        EXPECT_EQ(TReaderListener::SelectionHeard(), step.Heard) << step.Name;
    }
}

TEST(GridAccessibility, ALargeSelectionChangeIsAnnouncedOnceForTheTableAndForTheCurrentCell)
{
    TSelectRig rig(ReaderCriteria());
    TReaderListener listener(rig.Grid);
    std::vector<TGroupItems*> groups;
    for (int g = 0; g < 6; ++g) {
        std::vector<TScanItem*> items;
        for (int i = 0; i < 10; ++i) items.push_back(rig.Item(QStringLiteral("f%1-%2").arg(g).arg(i), 100));
        auto group = std::make_unique<TGroupItems>(rig.Items.Pools[0], 0, nullptr, nullptr);
        for (TScanItem* item : items) group->AddItem(item);
        groups.push_back(group.get());
        rig.Items.Pools[0]->Groups.Append(std::move(group));
    }
    TGroupBatch batch;
    batch.Init(0);
    for (TGroupItems* g : groups) batch.Add(g);
    rig.Grid->AddGroups(batch);

    TReaderListener::Clear();
    rig.Grid->miSelectAllClick();
    // Qt 6.4's bridge drops the table's: the cell a reader stands on is told besides.
    EXPECT_EQ(TReaderListener::SelectionHeard(),
              (std::set<TReaderAnnouncement>{{QAccessible::SelectionWithin, -1},
                                             {QAccessible::SelectionAdd, ReaderIndex(rig, {1, 1})}}));
    ASSERT_EQ(ReaderTable(rig)->tableInterface()->selectedCellCount(), 60);
    EXPECT_EQ(ReaderTable(rig)->tableInterface()->selectedRowCount(), 6);
    EXPECT_EQ(ReaderTable(rig)->tableInterface()->selectedColumnCount(), 10);
}

TEST(GridAccessibility, TheReadersActionsClickAsTheMouseDoes)
{
    TSelectRig rig(ReaderCriteria());
    TReaderListener listener(rig.Grid);
    TReaderFixture f(rig);
    using A = QAccessibleActionInterface;
    const struct {
        QPoint At;
        QString Action;
        QStringList Selected;
    } steps[] = {
        {{1, 2}, A::pressAction(), {"b1"}},
        {{2, 1}, A::toggleAction(), {"b1", "a2"}},
        {{1, 2}, A::toggleAction(), {"a2"}},
        {{2, 0}, A::pressAction(), {"a2", "c2"}}, // b2 is moved: it has no tick to give
        {{0, 3}, A::pressAction(), {"c1", "c2"}},
        {{0, 0}, A::pressAction(), {"a1", "a2", "a4", "b1", "b3", "c1", "c2"}},
        {{3, 1}, A::toggleAction(), {"a1", "a2", "a4", "b1", "b3", "c1", "c2"}}, // deleted: no change
    };
    for (const auto& step : steps) {
        const std::string where = QStringLiteral("%1 on %2,%3").arg(step.Action).arg(step.At.x()).arg(step.At.y()).toStdString();
        QAccessibleActionInterface* actions = ReaderCell(rig, step.At)->actionInterface();
        ASSERT_NE(actions, nullptr) << where;
        actions->doAction(step.Action);
        QStringList selected = SelectedNames(*rig.Grid);
        QStringList expected = step.Selected;
        selected.sort();
        expected.sort();
        EXPECT_EQ(selected, expected) << where;
        EXPECT_EQ(rig.Grid->ClickCell(), step.At) << where;
        ExpectSelectionInvariants(rig, where);
    }
    // Rows and columns through the table itself.
    QAccessibleTableInterface* table = ReaderTable(rig)->tableInterface();
    rig.Grid->miUnselectAllClick();
    EXPECT_TRUE(table->selectRow(1));
    EXPECT_TRUE(table->isRowSelected(1));
    EXPECT_EQ(table->selectedRows(), QList<int>{1});
    EXPECT_TRUE(table->selectColumn(0));
    EXPECT_TRUE(table->isColumnSelected(0));
    EXPECT_TRUE(table->unselectRow(1));
    EXPECT_FALSE(table->isColumnSelected(0));
    QStringList selected = SelectedNames(*rig.Grid);
    selected.sort();
    EXPECT_EQ(selected, (QStringList{"a1", "c1"}));
    ExpectSelectionInvariants(rig, "rows and columns");
}

TEST(GridAccessibility, ChangedRowsResetTheTableAndCellsFollowTheirPlace)
{
    TSelectRig rig(ReaderCriteria());
    TReaderListener listener(rig.Grid);
    const TReaderAnnouncement reset{QAccessible::TableModelChanged, QAccessibleTableModelChangeEvent::ModelReset};
    TReaderFixture f(rig);
    EXPECT_TRUE(TReaderListener::HeardOf(reset));
    QAccessibleInterface* first = ReaderCell(rig, {1, 1});
    EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("a1, /data"));

    TReaderListener::Clear();
    rig.Grid->ReverseGroups();
    EXPECT_TRUE(TReaderListener::HeardOf(reset));
    EXPECT_EQ(ReaderCell(rig, {1, 1})->text(QAccessible::Name), QStringLiteral("c1, /other"));

    TReaderListener::Clear();
    TScanItem* d1 = rig.Item("d1", 1);
    TScanItem* d2 = rig.Item("d2", 1);
    rig.Push({rig.Group({d1, d2})});
    EXPECT_TRUE(TReaderListener::HeardOf(reset));
    EXPECT_EQ(ReaderTable(rig)->tableInterface()->rowCount(), 4);

    // Hidden rows leave the table.
    rig.Click({0, 1});
    TReaderListener::Clear();
    rig.Grid->miHideSelectedGroupsClick();
    EXPECT_TRUE(TReaderListener::HeardOf(reset));
    EXPECT_EQ(ReaderTable(rig)->tableInterface()->rowCount(), 3);
    EXPECT_EQ(ReaderTable(rig)->childCount(), 4 * rig.Grid->ColCount());
}

TEST(GridAccessibility, TabBringsTheFocusToTheGridWhichShowsAndTellsItsCurrentCell)
{
    TActiveReaderRig reader;
    TSelectRig& rig = reader.Rig;
    ASSERT_TRUE(reader.Active);
    // A control of the window before the grid in the focus chain (the page's scroll areas are none).
    QPushButton neighbour(QStringLiteral("neighbour"), &rig.Window);
    neighbour.show();
    QWidget* start = nullptr;
    for (QWidget* w = rig.Grid->previousInFocusChain(); w != rig.Grid && !start; w = w->previousInFocusChain())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && w != &rig.Window) start = w;
    ASSERT_NE(start, nullptr);
    start->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(PumpUntil([&] { return start->hasFocus(); }));
    const QImage without = rig.Grid->viewport()->grab().toImage();

    // Tab by Tab, as a keyboard user goes through the page.
    for (int i = 0; i < 100 && !rig.Grid->hasFocus(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(rig.Grid->hasFocus());
    // The reader hears of the current cell, the first file while none was clicked.
    const TReaderAnnouncement onFirst{QAccessible::Focus, ReaderIndex(rig, {1, 1})};
    ASSERT_TRUE(PumpUntil([&] { return TReaderListener::HeardOf(onFirst); }));
    QAccessibleInterface* table = ReaderTable(rig);
    EXPECT_EQ(table->focusChild(), ReaderCell(rig, {1, 1}));
    EXPECT_TRUE(ReaderCell(rig, {1, 1})->state().focused);
    EXPECT_FALSE(ReaderCell(rig, {2, 1})->state().focused);

    // The focus shows: the style frames the first file's cell. Only its edge is looked at: the
    // thumbnails inside may come in meanwhile.
    const QImage with = rig.Grid->viewport()->grab().toImage();
    const QRect framed = rig.Grid->GetCellRect(1, 1);
    int changed = 0;
    for (int y = framed.top(); y <= framed.bottom(); ++y)
        for (int x = framed.left(); x <= framed.right(); ++x)
            if (!framed.adjusted(3, 3, -3, -3).contains(x, y) && with.pixel(x, y) != without.pixel(x, y)) ++changed;
    EXPECT_GT(changed, 0);

    // A click moves the current cell, and the reader hears of it.
    TReaderListener::Clear();
    rig.Click({2, 3});
    EXPECT_TRUE(TReaderListener::HeardOf({QAccessible::Focus, ReaderIndex(rig, {2, 3})}));
    EXPECT_EQ(table->focusChild(), ReaderCell(rig, {2, 3}));

    // Tab leaves the grid again: its keys take no Tab.
    QTest::keyClick(rig.Grid, Qt::Key_Tab);
    EXPECT_FALSE(rig.Grid->hasFocus());
    EXPECT_EQ(table->focusChild(), nullptr);
}

// Ctrl+N and Ctrl+P move the mark from selected file to selected file: the reader hears of each
// cell as of the focus moving there.
TEST(GridAccessibility, TheKeysThatMoveTheMarkTellTheMarkedCell)
{
    TActiveReaderRig reader;
    TSelectRig& rig = reader.Rig;
    ASSERT_TRUE(reader.Active);
    rig.Click({2, 1});
    rig.Click({1, 3}, Qt::ControlModifier);
    rig.Grid->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(PumpUntil([&] { return rig.Grid->hasFocus(); }));
    const struct {
        Qt::Key Key;
        QPoint Marked;
    } steps[] = {{Qt::Key_N, {2, 1}}, {Qt::Key_N, {1, 3}}, {Qt::Key_P, {2, 1}}};
    for (const auto& step : steps) {
        TReaderListener::Clear();
        QTest::keyClick(rig.Grid, step.Key, Qt::ControlModifier);
        ASSERT_NE(rig.Grid->GotoItem(), nullptr);
        EXPECT_EQ(rig.Grid->GetItemCell(rig.Grid->GotoItem()), step.Marked);
        EXPECT_TRUE(TReaderListener::HeardOf({QAccessible::Focus, ReaderIndex(rig, step.Marked)}))
            << step.Marked.x() << "," << step.Marked.y();
    }
}

// An empty grid's words on its face are the table's description.
TEST(GridAccessibility, AnEmptyGridTellsWhatItShows)
{
    TSelectRig rig(ReaderCriteria());
    EXPECT_EQ(ReaderTable(rig)->text(QAccessible::Description), QStringLiteral("Searching\u2026"));
    rig.Items.Scan->SetScanStatus(TScanSStatus::Ended);
    EXPECT_EQ(ReaderTable(rig)->text(QAccessible::Description), QStringLiteral("No duplicates found!"));
    TReaderFixture f(rig);
    EXPECT_EQ(ReaderTable(rig)->text(QAccessible::Description), QString());
}
