#pragma once
// One group of duplicates: its items in display order, the first the master the user keeps.
// The group refers to its items; their sub-pool owns them. Items join only through AddItem
// and are never taken out: deleted and moved files stay with their file state set.
//
// Threads: a group is changed by one thread at a time, the identical-mode worker that made it
// or the main thread (the media pools' grouping, the results grid, the selection assistant).
#include <QString>

#include <cstdint>
#include <vector>

class TGroupPool;
class TScanItem;

constexpr int16_t kNoSubGroup = 0x7FFF;

// What GetStats counts over a group.
struct TGroupStats {
    int32_t Count = 0;
    int32_t VisibleNormal = 0;         // visible, file state present or fault
    int32_t SelectedVisible = 0;
    int32_t SelectedVisibleNormal = 0;
    int32_t Visible = 0;
    uint64_t VisibleNormalSize = 0;    // bytes of the items counted in VisibleNormal
    uint64_t DuplicatesSize = 0;       // VisibleNormalSize less the master's size when it counted there
};

class TGroupItems {
public:
    // kind 0 a group of duplicates, 1 the grid's list of single items. first, then second,
    // join through AddItem; either may be none.
    TGroupItems(TGroupPool* pool, int32_t kind, TScanItem* second, TScanItem* first);
    ~TGroupItems() = default;
    TGroupItems(const TGroupItems&) = delete;
    TGroupItems& operator=(const TGroupItems&) = delete;

    std::vector<TScanItem*> Items; // display order, entry 0 the master
    int32_t NextSubGroup = 0;
    uint64_t TotalSize = 0; // every item ever added
    int32_t Kind = 0;
    uint8_t Hidden = 0;
    uint8_t InGrid = 0;
    TGroupPool* Pool = nullptr;
    // Where its pool found it: a pool's groups are listed in this order, whichever worker ended
    // first. kFoundLast: after every group the pool has shown.
    static constexpr uint64_t kFoundLast = UINT64_MAX;
    uint64_t FoundAt = kFoundLast;

    int32_t Count() const { return static_cast<int32_t>(Items.size()); }
    TScanItem* Get(int32_t index) const { return Items[static_cast<size_t>(index)]; }

    // Gives the item its grid state naming this group and places it (identical sub-groups
    // when the pool asks for them). Faults leave as ExceptionEx; the item is then in no group.
    void AddItem(TScanItem* item);
    // The member that is another name of the item's file (same device and inode), or none.
    TScanItem* MemberOfSameFile(const TScanItem* item) const;
    // Adds the item unless another name of its file stands in the group already; that member
    // then lists the item's path among its other names. True when the item joined.
    bool AddItemOnce(TScanItem* item);
    bool IsHidden() const;
    // Its search's switch that hides deleted and moved items (TScan::AutoHideOnDel); off
    // without a pool.
    bool AutoHideOnDel() const;
    // 0..32767, fixed for the group during the run: the grid picks its colour from it.
    int32_t ColorIndex() const;
    int32_t CountVisible() const;
    TScanItem* GetVisibleItem(int32_t n) const;
    // Index of the first visible item after the n-th visible one (normal only, on request);
    // -1 when none. Without an n-th visible item the search starts at index 0.
    int32_t NextNormalVisible(int32_t n, bool skipDeletedMoved) const;
    void GetStats(TGroupStats& stats) const;
    int32_t GetInfo(bool normalOnly) const;
    int32_t NextSelected(int32_t from) const;
    // from 2147483647 stands for the last index.
    int32_t PrevSelected(int32_t from) const;
    void GetSelected(std::vector<TScanItem*>& list) const;
    int32_t HideSelected();
    int32_t UnhideAll();
    bool HasItemInFolder(const QString& folder, bool exactOnly) const;
    bool HasFlaggedItem() const;
    // Exchanges the item with the master; returns the former master.
    TScanItem* MakeFirst(TScanItem* item);
    // 0 when moved; 1 and nothing changed for equal or out-of-range indexes.
    int32_t MoveItem(int32_t from, int32_t to);
    // The new master's size less the former master's.
    int64_t Reverse();
    int64_t SortItems();
    void SortIfNeeded();
    bool IsMasterDeleted() const;
    bool ReplaceDeletedMaster();

    // Sort orders: negative when a goes first, 0 for a tie (the sorts keep the found order).
    static int32_t CompareBySubGroup(const TScanItem* a, const TScanItem* b);
    static int32_t CompareByColumn(const TScanItem* a, const TScanItem* b);

private:
    int64_t MasterSizeChange(const TScanItem* formerMaster) const;
};

// Puts a group handed over by its pool into the list in its place among the groups of the same
// pool listed last: a group whose request ended early is shown at once, yet the list comes out
// in the same order however the workers were timed.
template <class TGroup>
void PlaceFoundGroup(std::vector<TGroup*>& list, TGroup* group)
{
    auto at = list.end();
    while (at != list.begin()) {
        const TGroupItems* before = *(at - 1);
        if (before->Pool != group->Pool || before->FoundAt <= group->FoundAt) break;
        --at;
    }
    list.insert(at, group);
}

// Lists other's path among member's other names (once), when it is another path.
void AddOtherName(TScanItem* member, const TScanItem* other);
// Whether the file in column 1 of the item's group is the item's own file (the item itself or
// another name of it): a link to it would replace the file by a link to itself.
bool IsOwnMaster(const TScanItem* item);
