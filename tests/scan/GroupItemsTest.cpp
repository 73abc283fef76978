/*
 * Checks what a group of matching items does from its making in a pool until it is shown:
 * membership, sub-groups of identical files, totals, selection, order, hiding and delivery in
 * batches. The item at the front is the master, and several totals and return values are measured
 * against it. Group membership, selection, visibility and file state live in each item's
 * GridState, so tests set those fields directly and then ask the group. Tests that compare
 * contents need real files, while the others use records with just a path and a size.
 */
#include "BatchPage.h"
#include "ItemRig.h"

#include "foundation/ExceptionEx.h"

#include <gtest/gtest.h>

namespace {

// The length is the same for every fill, so only the bytes can tell two files apart.
QByteArray Content(char fill) { return QByteArray(100, fill); }

// The numbers follow the present order of Items, so they change when the group is sorted, even if
// no item changes its sub-group.
std::vector<int16_t> SubGroups(const TGroupItems& group)
{
    std::vector<int16_t> result;
    for (const TScanItem* item : group.Items) result.push_back(item->GridState->IdenticalSubGroup);
    return result;
}

struct TSubGroupRig {
    explicit TSubGroupRig(bool identify, bool keepTogether)
        : Rig(RigCriteria(smIdentical), [&] {
              // The lambda runs at once, because the parameters must be complete when the rig is
              // constructed.
              TScanParameters p;
              p.IdentifySubGroupsFileX = identify;
              p.IdentifySubGroupsAutoRegroup = keepTogether;
              return p;
          }())
    {
    }
    TScanItem* File(const char* name, char fill) { return Rig.AddFile(0, QString::fromLatin1(name), Content(fill)); }
    TItemRig Rig;
};

TEST(GroupItems, FirstItemIsMasterAndTotalsCountEveryItem)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* a = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("a"), 10);
    TScanItem* b = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("b"), 20);
    TGroupItems* group = rig.Pools[0]->NewGroup(a, b);
    EXPECT_EQ(group->Items, (std::vector<TScanItem*>{a, b}));
    EXPECT_EQ(group->TotalSize, 30u);
    EXPECT_EQ(a->GridState->Group, group);
    EXPECT_EQ(rig.Pools[0]->Groups.Get(0), group);
    // A null item is ignored: the count stays at 2.
    group->AddItem(nullptr);
    EXPECT_EQ(group->Count(), 2);
    // The grid's list of single items takes the full coverage and no sub-groups.
    TGroupItems single(rig.Pools[0], 1, nullptr, nullptr);
    // Adding the item here points its GridState at the new group, although the first group still
    // lists it. An item's state names only the group it joined last.
    single.AddItem(a);
    EXPECT_EQ(a->GridState->ChecksumPercent, 100);
    EXPECT_EQ(a->GridState->Group, &single);
}

TEST(GroupItems, SubGroupsAreNumberedInDiscoveryOrder)
{
    TSubGroupRig r(true, false);
    TScanItem* a = r.File("a", 'a');
    TScanItem* e = r.File("e", 'e');
    TGroupItems* group = r.Rig.Pools[0]->NewGroup(a, e);
    // The contents differ, and a file without an identical partner gets no number.
    EXPECT_EQ(SubGroups(*group), (std::vector<int16_t>{kNoSubGroup, kNoSubGroup}));
    group->AddItem(r.File("b", 'a'));
    group->AddItem(r.File("c", 'a'));
    // The first match numbers both partners: b brings 0 to a as well, and c takes over the same
    // number. The unmatched e between them keeps none.
    EXPECT_EQ(SubGroups(*group), (std::vector<int16_t>{0, kNoSubGroup, 0, 0}));
    TScanItem* d = r.File("d", 'e');
    group->AddItem(d);
    // Now e has a partner, so it and d get the next free number, 1, although e joined before b and
    // c.
    EXPECT_EQ(SubGroups(*group), (std::vector<int16_t>{0, 1, 0, 0, 1}));
    EXPECT_EQ(group->Items.back(), d) << "appended while the switch that keeps them together is off";
    EXPECT_EQ(group->NextSubGroup, 2);

    // Sorting brings each sub-group together, so d no longer stands apart from e.
    group->SortIfNeeded();
    EXPECT_EQ(SubGroups(*group), (std::vector<int16_t>{0, 0, 0, 1, 1}));
}

TEST(GroupItems, KeepTogetherInsertsAfterTheRunOfTheSubGroup)
{
    const struct {
        const char* Name;
        bool Identify, KeepTogether, WithX;
        std::vector<std::string> Order;
    } cases[] = {
        {"lands before X", true, true, true, {"a", "b", "c", "x"}},
        {"lands at the end", true, true, false, {"a", "b", "c"}},
        {"switch off: appended", true, false, true, {"a", "x", "b", "c"}},
        {"no sub-groups: appended", false, true, true, {"a", "x", "b", "c"}},
    };
    for (const auto& c : cases) {
        TSubGroupRig r(c.Identify, c.KeepTogether);
        TScanItem* a = r.File("a", 'a');
        // With x, the group starts as a, x, and b and c then have to be placed before x. Without
        // x, b is already in the first pair and c goes right behind it, which is also the end.
        TGroupItems* group = r.Rig.Pools[0]->NewGroup(a, c.WithX ? r.File("x", 'x') : r.File("b", 'a'));
        if (c.WithX) group->AddItem(r.File("b", 'a'));
        group->AddItem(r.File("c", 'a'));
        std::vector<std::string> order;
        for (const TScanItem* item : group->Items) order.push_back(item->FileName->toStdString());
        EXPECT_EQ(order, c.Order)
            << c.Name;
        // With identification off, equal contents must not yield a number, even though keeping
        // together is switched on.
        if (!c.Identify) {
            for (int16_t s : SubGroups(*group)) EXPECT_EQ(s, kNoSubGroup) << c.Name;
        }
    }
}

TEST(GroupItems, AFailedSubGroupTestMeansNotTheSameFile)
{
    // The worker found the file identical; a sub-group test that cannot read it only keeps it
    // out of a sub-group.
    TSubGroupRig r(true, true);
    TScanItem* a = r.File("a", 'a');
    TGroupItems* group = r.Rig.Pools[0]->NewGroup(a, r.File("b", 'b'));
    // It has the same bytes as a, so it would share a sub-group with a if it could be read. The
    // file is removed before it joins, which makes the comparison fail.
    TScanItem* gone = r.File("gone", 'a');
    ::unlink(FileNameToBytes(r.Rig.Dir.File(QStringLiteral("gone"))).constData());
    EXPECT_NO_THROW(group->AddItem(gone));
    EXPECT_EQ(group->Count(), 3);
    EXPECT_EQ(gone->GridState->Group, group);
    EXPECT_EQ(SubGroups(*group), (std::vector<int16_t>{kNoSubGroup, kNoSubGroup, kNoSubGroup}));

    // The same at a group's making: the first item names a group that lives.
    TScanItem* first = r.File("first", 'c');
    TScanItem* vanished = r.File("vanished", 'c');
    ::unlink(FileNameToBytes(r.Rig.Dir.File(QStringLiteral("vanished"))).constData());
    TGroupItems* made = nullptr;
    // Here the comparison fails while the group is being made. The group must still come back with
    // both items, and the first item must point to it.
    EXPECT_NO_THROW(made = r.Rig.Pools[0]->NewGroup(first, vanished));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(first->GridState->Group, made);
    EXPECT_EQ(made->Count(), 2);
}

TEST(GroupItems, StatsNeverCountAMasterTwice)
{
    // Sizes 100 (master), 20, 30; each case changes the master or an item.
    const struct {
        const char* Name;
        uint8_t MasterHidden, MasterState, SecondState, SecondSelected;
        int32_t Visible, VisibleNormal, SelectedVisibleNormal;
        // DuplicatesSize is VisibleNormalSize less the master, but only if the master is in that
        // sum. With all present, 150 - 100 gives 50. With the master deleted or hidden, the sum is
        // already 20 + 30 = 50 and nothing is taken off.
        uint64_t VisibleNormalSize, DuplicatesSize;
    } cases[] = {
        {"all present", 0, fsPresent, fsPresent, 1, 3, 3, 1, 150, 50},
        {"master fault counts as normal", 0, fsFault, fsPresent, 0, 3, 3, 0, 150, 50},
        {"master deleted", 0, fsDeleted, fsPresent, 0, 3, 2, 0, 50, 50},
        {"master hidden: nothing of it to take off", 1, fsPresent, fsPresent, 0, 2, 2, 0, 50, 50},
        {"hidden master, the rest moved", 1, fsPresent, fsMoved, 1, 2, 1, 0, 30, 30},
    };
    for (const auto& c : cases) {
        TItemRig rig(RigCriteria(smIdentical));
        TScanItem* m = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("m"), 100);
        TScanItem* s = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("s"), 20);
        TGroupItems* group = rig.Pools[0]->NewGroup(m, s);
        group->AddItem(rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("t"), 30));
        m->GridState->Hidden = c.MasterHidden;
        m->GridState->FileState = c.MasterState;
        s->GridState->FileState = c.SecondState;
        s->GridState->Selected = c.SecondSelected;
        TGroupStats stats;
        group->GetStats(stats);
        // Count includes hidden and deleted items, so it is 3 in every case.
        EXPECT_EQ(stats.Count, 3) << c.Name;
        EXPECT_EQ(stats.Visible, c.Visible) << c.Name;
        EXPECT_EQ(stats.VisibleNormal, c.VisibleNormal) << c.Name;
        EXPECT_EQ(stats.SelectedVisible, c.SecondSelected) << c.Name;
        EXPECT_EQ(stats.SelectedVisibleNormal, c.SelectedVisibleNormal) << c.Name;
        EXPECT_EQ(stats.VisibleNormalSize, c.VisibleNormalSize) << c.Name;
        EXPECT_EQ(stats.DuplicatesSize, c.DuplicatesSize) << c.Name;
        // GetInfo(true) counts selected visible items that are also normal, while GetInfo(false)
        // leaves out that last condition. In the last case the selected item has been moved, so
        // the answers are 0 and 1.
        EXPECT_EQ(group->GetInfo(true), c.SelectedVisibleNormal) << c.Name;
        EXPECT_EQ(group->GetInfo(false), c.SecondSelected) << c.Name;
    }
}

TEST(GroupItems, SelectionVisibilityAndOrder)
{
    TItemRig rig(RigCriteria(smIdentical));
    std::vector<TScanItem*> items;
    for (int i = 0; i < 4; ++i)
        items.push_back(rig.AddRecord(0, QStringLiteral("/d/sub%1").arg(i), QStringLiteral("f%1").arg(i), 10 * (i + 1)));
    TGroupItems* group = rig.Pools[0]->NewGroup(items[0], items[1]);
    group->AddItem(items[2]);
    group->AddItem(items[3]);
    items[1]->GridState->Selected = items[3]->GridState->Selected = 1;

    // The largest int stands for a search from the end. Other positions outside the list, such as
    // 4 in a group of four, find nothing.
    EXPECT_EQ(group->PrevSelected(2147483647), 3);
    EXPECT_EQ(group->PrevSelected(2), 1);
    EXPECT_EQ(group->PrevSelected(4), -1);
    EXPECT_EQ(group->PrevSelected(0), -1);
    EXPECT_EQ(group->NextSelected(2), 3);
    EXPECT_EQ(group->NextSelected(-1), -1);
    std::vector<TScanItem*> selected;
    group->GetSelected(selected);
    EXPECT_EQ(selected, (std::vector<TScanItem*>{items[1], items[3]}));

    EXPECT_EQ(group->HideSelected(), 2);
    // Items already hidden are not counted again, though they are still selected.
    EXPECT_EQ(group->HideSelected(), 0);
    EXPECT_EQ(group->CountVisible(), 2);
    // Items 0 and 2 are still visible, so visible position 1 is item 2.
    EXPECT_EQ(group->GetVisibleItem(1), items[2]);
    EXPECT_EQ(group->GetVisibleItem(2), nullptr);
    // The result is an index into Items: 2, not the visible position 1.
    EXPECT_EQ(group->NextNormalVisible(0, false), 2);
    EXPECT_EQ(group->NextNormalVisible(7, false), 0) << "no such visible item: from the start";
    EXPECT_EQ(group->UnhideAll(), 2);

    // A result of 1 means that nothing moved, for an equal, too large or negative position. Only
    // the last call returns 0, and it alone accounts for the order checked below.
    EXPECT_EQ(group->MoveItem(2, 2), 1);
    EXPECT_EQ(group->MoveItem(0, 5), 1);
    EXPECT_EQ(group->MoveItem(-1, 0), 1);
    EXPECT_EQ(group->MoveItem(3, 0), 0);
    EXPECT_EQ(group->Items, (std::vector<TScanItem*>{items[3], items[0], items[1], items[2]}));
    // Returns the item that was in front before. The two trade places, giving sizes 30, 10, 20,
    // 40, which is why the reversal below brings the 40 to the front.
    EXPECT_EQ(group->MakeFirst(items[2]), items[3]);
    EXPECT_EQ(group->Items.front(), items[2]);
    // Reverse and SortItems return the new first item's size minus the old one's. The result can
    // be negative: sorting puts 10 where 40 was and gives -30.
    EXPECT_EQ(group->Reverse(), 40 - 30);
    EXPECT_EQ(group->Items.front(), items[3]);

    EXPECT_EQ(group->SortItems(), 0) << "no sort order chosen";
    rig.Scan->ItemSortOrder = 4; // by size, growing
    EXPECT_EQ(group->SortItems(), 10 - 40);
    EXPECT_EQ(group->Items, (std::vector<TScanItem*>{items[0], items[1], items[2], items[3]}));

    // With false, items in subfolders count as well. With true, the item's own folder must match,
    // and no item lies directly in /d.
    EXPECT_TRUE(group->HasItemInFolder(QStringLiteral("/d"), false));
    EXPECT_FALSE(group->HasItemInFolder(QStringLiteral("/d"), true));
    EXPECT_TRUE(group->HasItemInFolder(QStringLiteral("/d/sub2"), true));
    EXPECT_FALSE(group->HasFlaggedItem());
    items[2]->FromExplicitList = 1;
    EXPECT_TRUE(group->HasFlaggedItem());

    const int32_t color = group->ColorIndex();
    EXPECT_GE(color, 0);
    EXPECT_LE(color, 32767);
    EXPECT_EQ(group->ColorIndex(), color);
}

TEST(GroupItems, DeletedMasterIsReplacedByTheNextNormalItem)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* a = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("a"), 1);
    TScanItem* b = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("b"), 1);
    TScanItem* c = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("c"), 1);
    TGroupItems* group = rig.Pools[0]->NewGroup(a, b);
    group->AddItem(c);
    EXPECT_FALSE(group->IsMasterDeleted());
    EXPECT_FALSE(group->ReplaceDeletedMaster());
    a->GridState->FileState = fsDeleted;
    b->GridState->FileState = fsMoved;
    EXPECT_TRUE(group->IsMasterDeleted());
    EXPECT_TRUE(group->ReplaceDeletedMaster());
    // The item b has been moved, so it is passed over and c is the first normal one. It trades
    // places with a, and b stays where it was.
    EXPECT_EQ(group->Items, (std::vector<TScanItem*>{c, b, a}));
    c->GridState->FileState = fsDeleted;
    EXPECT_FALSE(group->IsMasterDeleted()) << "no normal item left";
    EXPECT_FALSE(group->ReplaceDeletedMaster());
}

TEST(GroupItems, HiddenGroups)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TBatchGrid grid;
    auto page = std::make_unique<TBatchPage>(grid);
    // Type 1 is filtered out of view, so the groups of types 0 and 1 differ only in this respect
    // at first.
    page->FilterUp = 1;
    rig.Scan->BuildPage(std::move(page));
    auto makeGroup = [&](int type) {
        TScanItem* a = rig.AddRecord(type, QStringLiteral("/d"), QStringLiteral("a"), 1);
        TGroupItems* group = rig.Pools[type]->NewGroup(a, rig.AddRecord(type, QStringLiteral("/d"), QStringLiteral("b"), 1));
        group->AddItem(rig.AddRecord(type, QStringLiteral("/d"), QStringLiteral("c"), 1));
        return group;
    };
    TGroupItems* files = makeGroup(0);
    TGroupItems* images = makeGroup(1);
    EXPECT_FALSE(files->IsHidden());
    EXPECT_TRUE(images->IsHidden()) << "the image filter is up";
    // Two of the three items are gone, which leaves a single normal one. That hides the group only
    // while AutoHideOnDel is on, and the count of visible items then drops to 1 too.
    files->Items[0]->GridState->FileState = fsDeleted;
    files->Items[1]->GridState->FileState = fsMoved;
    EXPECT_FALSE(files->IsHidden()) << "auto-hide off";
    rig.Scan->AutoHideOnDel = true;
    EXPECT_TRUE(files->IsHidden());
    EXPECT_EQ(files->CountVisible(), 1);
    rig.Scan->AutoHideOnDel = false;
    // The group's own flag hides it whatever the filter and the auto-hide switch say.
    files->Hidden = 1;
    EXPECT_TRUE(files->IsHidden());
}

TEST(GroupItems, BatchesCarryNewGroupsAndLateJoiners)
{
    TItemRig rig(RigCriteria(smIdentical));
    TGroupPool& pool = *rig.Pools[0];
    TScanItem* a = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("a"), 1);
    TScanItem* b = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("b"), 1);
    // Made before the batch and never added to it, so an item that joins it later has to be
    // reported by itself.
    TGroupItems* earlier = pool.NewGroup(a, b);

    TGroupBatch batch;
    batch.Init(3);
    EXPECT_TRUE(batch.IsEmpty());
    EXPECT_EQ(batch.MediaType, 3);
    TScanItem* c = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("c"), 1);
    TScanItem* d = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("d"), 1);
    TGroupItems* fresh = pool.NewGroup(c, d);
    batch.Add(fresh);
    EXPECT_FALSE(batch.IsEmpty());
    TScanItem* e = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("e"), 1);
    fresh->AddItem(e);
    batch.AddJoinedItem(e);
    EXPECT_FALSE(batch.JoinedItems) << "its group travels in the batch already";
    TScanItem* f = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f"), 1);
    earlier->AddItem(f);
    batch.AddJoinedItem(f);
    ASSERT_TRUE(batch.JoinedItems);
    EXPECT_EQ(*batch.JoinedItems, std::vector<TScanItem*>{f});
    EXPECT_EQ(*batch.NewGroups, std::vector<TGroupItems*>{fresh});
    // Empties the batch only. Both groups stay in the pool, which still counts 2.
    batch.Free();
    EXPECT_TRUE(batch.IsEmpty());
    EXPECT_EQ(pool.Groups.Count(), 2) << "the batch never owned the groups";
}

} // namespace
