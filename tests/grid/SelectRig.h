#pragma once
// A results grid in its search's real page (status bar, activity panel), on a search with
// real pools, groups and items, and the program's English texts; clicks go in as the mouse
// gives them.
#include "GridRig.h"
#include "grid/ScanGrid.h"
#include "scan/forms/PageRig.h"
#include "scan/forms/ScanPage.h"

#include "scan/ScanPageInfo.h"

#include <QLabel>

#include <map>
#include <set>
#include <string>

class TSelectRig {
public:
    // searched: the search's folders, when not the rig's test folder alone.
    // services: what the grid is made with.
    explicit TSelectRig(const TSearchCriteria& criteria = GridCriteria(), const TScanParameters& parameters = {},
                        const QStringList& searched = {}, TGridServices services = {})
        : Items(criteria, parameters, 1, TRigPools::Test, {}, searched)
    {
        UseLanguage(LangSourceOnlyFromLocalResource, mLangDir.Path());
        Window.resize(1400, 1000);
        auto* tabBar = new QWidget(&Window);
        tabBar->setGeometry(0, 0, 1400, 26);
        auto* pageParent = new QWidget(&Window);
        pageParent->setGeometry(0, 30, 1400, 960);
        TScanPageHost host;
        host.PageParent = pageParent;
        host.TabBar = tabBar;
        host.Tabs = &Tabs;
        host.MakeGrid = ScanDrawGridMaker(std::move(services));
        Page = &CreateDisplay(*Items.Scan, host);
        Grid = dynamic_cast<TScanDrawGrid*>(&Page->Grid());
        Page->Controls().pPage->setGeometry(pageParent->rect()); // as the main window's layout would
        Page->Show();
        Window.show();
        PaintFirst(*Grid);
    }
    explicit TSelectRig(TGridServices services) : TSelectRig(GridCriteria(), {}, {}, std::move(services)) {}
    ~TSelectRig()
    {
        Items.Scan.reset(); // the page and its grid go before the pools
        FreeLang();
    }

    TScanItem* Item(const QString& name, uint64_t size, uint8_t fileState = fsPresent,
                    const QString& folder = QStringLiteral("/data"))
    {
        TScanItem* item = Items.AddRecord(0, folder, name, size);
        mStates[item] = fileState; // set once the item has joined its group
        return item;
    }
    TGroupItems* Group(std::initializer_list<TScanItem*> members)
    {
        auto group = std::make_unique<TGroupItems>(Items.Pools[0], 0, nullptr, nullptr);
        for (TScanItem* item : members) {
            group->AddItem(item);
            item->GridState->FileState = mStates[item];
        }
        TGroupItems* raw = group.get();
        Items.Pools[0]->Groups.Append(std::move(group));
        return raw;
    }
    void Push(std::initializer_list<TGroupItems*> groups)
    {
        TGroupBatch batch;
        batch.Init(0);
        for (TGroupItems* g : groups) batch.Add(g);
        Grid->AddGroups(batch);
    }

    // The middle of a cell; (-1, -1) stands for a point below every row.
    QPoint At(QPoint cell) const
    {
        if (cell.x() < 0) return QPoint(Grid->viewport()->width() - 3, Grid->viewport()->height() - 3);
        return Grid->GetCellRect(cell.x(), cell.y()).center();
    }
    void Click(QPoint cell, Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPoint at = At(cell);
        Grid->dgMouseDown(button, modifiers, at.x(), at.y());
        Grid->dgMouseUp();
    }

    QString Panel0() const { return Page->Controls().sbPanel0->text(); }
    QString Panel1() const { return Page->Controls().sbPanel1->text(); }

    QWidget Window;
    TRecordingTabs Tabs;
    TItemRig Items;
    TScanPage* Page = nullptr;
    TScanDrawGrid* Grid = nullptr;

private:
    TTestDir mLangDir;
    std::map<TScanItem*, uint8_t> mStates;
};

// Row 1: a1 a2 a3(deleted) a4; row 2: b1 b2(moved) b3; row 3: c1 c2, in their own folder.
struct TThreeGroups {
    explicit TThreeGroups(TSelectRig& rig, const QString& thirdFolder = QStringLiteral("/data"))
    {
        a1 = rig.Item("a1", 1048576);
        a2 = rig.Item("a2", 262144);
        a3 = rig.Item("a3", 7, fsDeleted);
        a4 = rig.Item("a4", 5);
        b1 = rig.Item("b1", 262144);
        b2 = rig.Item("b2", 11, fsMoved);
        b3 = rig.Item("b3", 3);
        c1 = rig.Item("c1", 13, fsPresent, thirdFolder);
        c2 = rig.Item("c2", 17, fsPresent, thirdFolder);
        rig.Push({rig.Group({a1, a2, a3, a4}), rig.Group({b1, b2, b3}), rig.Group({c1, c2})});
    }
    TScanItem *a1, *a2, *a3, *a4, *b1, *b2, *b3, *c1, *c2;
};

inline QStringList SelectedNames(const TScanDrawGrid& grid)
{
    QStringList names;
    for (const TScanItem* item : grid.Selection()) names << *item->FileName;
    return names;
}

// What must hold after every step, whatever the clicks and commands were: over both lists,
// an item is listed once exactly while it is flagged, the volume is the listed sizes' sum,
// no deleted or moved file is selected, and the status bar counts the selected files that
// have a cell, which are all the file commands would take.
inline void ExpectSelectionInvariants(const TSelectRig& rig, const std::string& where)
{
    const TScanDrawGrid& grid = *rig.Grid;
    std::set<const TScanItem*> listed;
    uint64_t volume = 0;
    for (const TScanItem* item : grid.Selection()) {
        EXPECT_TRUE(listed.insert(item).second) << where << ": listed twice " << item->FileName->toStdString();
        volume += item->Size;
    }
    EXPECT_EQ(grid.SelectedVolume(), volume) << where;
    for (const auto* list : {&grid.DuplicateGroups(), &grid.SingleGroups()})
        for (const TGroupItems* group : *list)
            for (const TScanItem* item : group->Items) {
                EXPECT_EQ(item->GridState->Selected != 0, listed.count(item) == 1)
                    << where << " " << item->FileName->toStdString();
                const uint8_t state = item->GridState->FileState;
                if (state == fsDeleted || state == fsMoved) {
                    EXPECT_FALSE(item->GridState->Selected) << where;
                }
            }
    int32_t shown = 0;
    uint64_t shownVolume = 0;
    for (int32_t row = 1; row < grid.RowCount(); ++row)
        for (int32_t col = 1; col < grid.ColCount(); ++col)
            if (const TScanItem* item = grid.GetItemAt(col, row); item && listed.count(item)) {
                ++shown;
                shownVolume += item->Size;
            }
    EXPECT_EQ(rig.Panel0(), SelectionText(shown, shownVolume)) << where;
}
