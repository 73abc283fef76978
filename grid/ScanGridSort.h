#pragma once
// The orders of the results grid: files inside a group by a file key (1 to 15) and groups by a
// group key (1 to 10, no 5), the sign of a key being its direction. Every comparison answers
// -1, 0 or 1 and ends on the address order, so each is a strict weak ordering that std::sort
// may rely on and a sort gives the same result however often it runs. Values an item lacks
// (no metadata row, an unknown capture time, an empty tag) rank as one block after the known
// ones in either direction. Main thread only, as the grid.
#include <QCollator>

#include <cstdint>
#include <vector>

class TScanItem;
class TGroupItems;

constexpr int32_t kItemSortKeyMax = 15;
constexpr int32_t kGroupSortKeyMax = 10;

class TItemOrder {
public:
    // Names are compared in the user's locale without letter case.
    explicit TItemOrder(int32_t key);
    int32_t Key() const { return mKey; }
    // -1 when a goes first.
    int32_t Compare(const TScanItem* a, const TScanItem* b) const;
    bool operator()(const TScanItem* a, const TScanItem* b) const { return Compare(a, b) < 0; }

private:
    int32_t CompareByKey(const TScanItem* a, const TScanItem* b) const;

    int32_t mKey;
    QCollator mCollator;
};

// Sorts the items in place; nothing for key 0 or a key out of range.
void SortItemsByKey(std::vector<TScanItem*>& items, int32_t key);

// -1 when group a goes first; 0 for groups the key ties, which keep their order.
int32_t CompareGroupsByKey(const TGroupItems* a, const TGroupItems* b, int32_t key);
// Sorts the list in place; nothing for a key of no group order.
void SortGroupsByKey(std::vector<TGroupItems*>& groups, int32_t key);
bool IsGroupSortKey(int32_t key);
