/*
 * Keeps keys in order in a balanced tree whose leaves carry the values, while internal nodes carry
 * only separators and child pointers. A lookup, an insertion or a removal first walks from FRoot
 * to a leaf through ChildIndex. An insertion may then split upwards through InsertIntoParent; a
 * removal may borrow or merge in RemoveFromLeaf and carry a shortage upwards through Rebalance.
 * Splits and merges must keep three things in step: the Parent pointers, the Next chain of the
 * leaves, and the separators, each equal to the first key of the leftmost leaf to its right.
 */
#include "tablestore/BTreeIndex.h"

#include "tablestore/PrivateHeap.h"

#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Deep enough for any tree: a depth of 16 at 20 keys a node would hold far beyond 2^64 keys.
constexpr int kMaxNewNodes = 32;

// Binary search for the first position whose key is not below key. Positions start at 1, so keys
// 10, 20, 30 give 2 for 15 or 20, and Count + 1 = 4 for 35. That last answer is an insertion
// place, not a readable key.
template <class TKey>
int LowerBound(const TBTreeNode<TKey> *node, TKey key)
{
    return int(std::lower_bound(node->Keys + 1, node->Keys + node->Count + 1, key) - node->Keys);
}

// Completes LowerBound into an exact match. The bound is tested first because pos may be Count +
// 1, where Keys holds nothing current.
template <class TKey>
bool HoldsAt(const TBTreeNode<TKey> *node, int pos, TKey key)
{
    return pos <= node->Count && node->Keys[pos] == key;
}

// The child to descend into: the number of keys not above key. The two ends are tried first,
// as sorted input runs along them.
template <class TKey>
int ChildIndex(const TBTreeNode<TKey> *node, TKey key)
{
    // With keys 10, 20, 30, key 5 gives child 0, 20 gives child 2 and 30 gives child 3. A key
    // equal to a separator goes right, since the separator is the first key found there.
    const int n = node->Count;
    if (n == 0 || key < node->Keys[1])
        return 0;
    if (!(key < node->Keys[n]))
        return n;
    return int(std::upper_bound(node->Keys + 1, node->Keys + n + 1, key) - (node->Keys + 1));
}

// Moves keys [from, from+n) and their slots to start at to; both arrays alike.
template <class TKey>
void MoveEntries(TBTreeNode<TKey> *dst, int to, const TBTreeNode<TKey> *src, int from, int n)
{
    // Callers pass 0 when they append or erase at the end. A negative n would turn into a huge
    // size_t below.
    if (n <= 0)
        return;
    // memmove, not memcpy, since dst and src are often the same node with overlapping ranges. Slot
    // 0 is not shifted along with key 1, so callers that shift whole internal nodes move their
    // children separately.
    std::memmove(dst->Keys + to, src->Keys + from, std::size_t(n) * sizeof(TKey));
    std::memmove(dst->Slots + to, src->Slots + from, std::size_t(n) * sizeof(TBTreeSlot<TKey>));
}

// Removes key pos and the slot of the same number (in an internal node, the child right of it).
template <class TKey>
void EraseAt(TBTreeNode<TKey> *node, int pos)
{
    MoveEntries(node, pos, node, pos + 1, node->Count - pos);
    --node->Count;
}

} // namespace

template <class TKey>
TBTreeIndex<TKey>::TBTreeIndex(TIndexUniqueness uniqueness, TPrivateHeap &heap)
    : FUnique(uniqueness == TIndexUniqueness::Unique), FHeap(heap)
{
}

template <class TKey>
typename TBTreeIndex<TKey>::TNode *TBTreeIndex<TKey>::NewNode()
{
    auto *node = new (std::nothrow) TNode;
    if (!node)
        return nullptr;
    // Parent, Next, Count and Leaf keep their defaults, so a new node is an internal one until the
    // caller sets Leaf.
    node->Index = this;
    node->Keys = static_cast<TKey *>(FHeap.Alloc(TNode::kArraySize * sizeof(TKey)));
    node->Slots = static_cast<TSlot *>(FHeap.Alloc(TNode::kArraySize * sizeof(TSlot)));
    if (!node->Keys || !node->Slots) {
        FreeNode(node);
        return nullptr;
    }
    return node;
}

template <class TKey>
void TBTreeIndex<TKey>::FreeNode(TNode *node)
{
    FHeap.Free(node->Keys);
    FHeap.Free(node->Slots);
    delete node;
}

// Needs a root. childPos receives the position of the leaf in its parent, which RemoveFromLeaf
// uses to pick a sibling; it is 0 when the root itself is the leaf.
template <class TKey>
typename TBTreeIndex<TKey>::TNode *TBTreeIndex<TKey>::DescendToLeaf(TKey key, int *childPos) const
{
    TNode *node = FRoot;
    int c = 0;
    while (!node->Leaf) {
        c = ChildIndex(node, key);
        node = node->Child(c);
    }
    if (childPos)
        *childPos = c;
    return node;
}

// The returned pointer leads into the leaf's own slot array, so a later insertion or removal can
// shift another entry under it or free the array.
template <class TKey>
const typename TBTreeIndex<TKey>::TSlot *TBTreeIndex<TKey>::Find(TKey key) const
{
    if (!FRoot)
        return nullptr;
    const TNode *leaf = DescendToLeaf(key, nullptr);
    const int pos = LowerBound(leaf, key);
    return HoldsAt(leaf, pos, key) ? &leaf->Slots[pos] : nullptr;
}

// Finds the place, gathers all memory, and only then changes the tree. A key already present ends
// early: a unique index refuses it, a non-unique one adds the row to the key's list and leaves the
// nodes alone.
template <class TKey>
TIndexInsert TBTreeIndex<TKey>::Insert(TKey key, uint64_t row)
{
    TNode *leaf = nullptr;
    int pos = 1;
    if (FRoot) {
        leaf = DescendToLeaf(key, nullptr);
        pos = LowerBound(leaf, key);
        if (HoldsAt(leaf, pos, key))
            return FUnique ? TIndexInsert::KeyPresent : leaf->Slots[pos].List->Add(row, &FHeap);
    }

    // Every node the insertion can need is had before anything changes, so that a failure
    // leaves the tree as it was: a new leaf, one per full ancestor that splits, a new root.
    int needed = 0;
    if (!leaf) {
        needed = 1;
    } else if (leaf->Count == TNode::kMaxKeys) {
        needed = 1;
        // Climbs while ancestors are full. A full leaf under a full root needs 3 nodes: one for
        // the leaf's split, one for the root's split and one for the new root. The climb stops at
        // the first ancestor with room, as it absorbs the separator.
        for (const TNode *n = leaf->Parent;; n = n->Parent) {
            if (!n) {
                ++needed;
                break;
            }
            if (n->Count < TNode::kMaxKeys)
                break;
            ++needed;
        }
    }
    Q_ASSERT(needed <= kMaxNewNodes);
    TNode *spares[kMaxNewNodes];
    TSlot value;
    // Row and List share the union's storage, so for a non-unique index the list pointer set below
    // replaces this value.
    value.Row = uint32_t(row);
    if (!FUnique) {
        value.List = TRowList::Create(row, &FHeap);
        if (!value.List)
            return TIndexInsert::NoMemory;
    }
    for (int i = 0; i < needed; ++i) {
        spares[i] = NewNode();
        if (!spares[i]) {
            // Hands back the nodes obtained so far, and then the row list, so a failure at any
            // spare leaves nothing allocated.
            while (i > 0)
                FreeNode(spares[--i]);
            if (!FUnique)
                TRowList::Destroy(value.List, &FHeap);
            return TIndexInsert::NoMemory;
        }
    }
    TNode **spare = spares;

    if (!leaf) {
        leaf = *spare++;
        leaf->Leaf = 1;
        FRoot = leaf;
    }
    // Array position 41 takes the overflow of a full leaf until the split below. No separator
    // needs changing even when pos is 1: a key below a leaf's first key descends into that leaf
    // only if it is the leftmost of the tree.
    MoveEntries(leaf, pos + 1, leaf, pos, leaf->Count - pos + 1);
    leaf->Keys[pos] = key;
    leaf->Slots[pos] = value;
    ++leaf->Count;
    if (leaf->Count <= TNode::kMaxKeys)
        return TIndexInsert::Added;

    // Leaf split: the old leaf keeps 20 keys, the new one right of it takes 21.
    TNode *right = *spare++;
    right->Leaf = 1;
    right->Parent = leaf->Parent;
    // The new leaf must take over the old successor before leaf->Next is overwritten, or the rest
    // of the chain would be lost.
    right->Next = leaf->Next;
    leaf->Next = right;
    MoveEntries(right, 1, leaf, TNode::kMinKeys + 1, TNode::kMaxKeys + 1 - TNode::kMinKeys);
    right->Count = TNode::kMaxKeys + 1 - TNode::kMinKeys;
    leaf->Count = TNode::kMinKeys;
    // The separator is a copy: the key itself stays in the right leaf, unlike in an internal
    // split, where the middle key moves up.
    InsertIntoParent(leaf, right->Keys[1], right, spare);
    return TIndexInsert::Added;
}

// Links right in directly after left, climbing as long as parents overflow. It cannot fail,
// because Insert has counted out one spare for each split and one for a new root, consumed here in
// that order.
template <class TKey>
void TBTreeIndex<TKey>::InsertIntoParent(TNode *left, TKey separator, TNode *right, TNode **spare)
{
    for (;;) {
        TNode *parent = left->Parent;
        // left was the root, so the tree grows one level. This is how an internal root comes to
        // hold a single key.
        if (!parent) {
            parent = *spare++;
            parent->Keys[1] = separator;
            parent->Slots[0].Child = left;
            parent->Slots[1].Child = right;
            parent->Count = 1;
            left->Parent = right->Parent = parent;
            FRoot = parent;
            return;
        }
        right->Parent = parent;
        // left is child at - 1, so placing the separator and right at the same position keeps the
        // two side by side.
        const int at = LowerBound(parent, separator);
        MoveEntries(parent, at + 1, parent, at, parent->Count - at + 1);
        parent->Keys[at] = separator;
        parent->Slots[at].Child = right;
        ++parent->Count;
        if (parent->Count <= TNode::kMaxKeys)
            return;

        // Internal split: key 21 goes up, keys 22-41 and children 21-41 go to the new node.
        TNode *split = *spare++;
        const int moved = TNode::kMaxKeys - TNode::kMinKeys; // 20 keys, 21 children
        const TKey up = parent->Keys[TNode::kMinKeys + 1];
        std::memcpy(split->Keys + 1, parent->Keys + TNode::kMinKeys + 2, std::size_t(moved) * sizeof(TKey));
        std::memcpy(split->Slots, parent->Slots + TNode::kMinKeys + 1, std::size_t(moved + 1) * sizeof(TSlot));
        // The moved children still name the old parent; without this, later climbs through Parent
        // would reach the wrong node. right may be among them, although its Parent was set just
        // above.
        for (int i = 0; i <= moved; ++i)
            split->Child(i)->Parent = split;
        split->Count = uint16_t(moved);
        split->Parent = parent->Parent;
        parent->Count = TNode::kMinKeys;
        left = parent;
        separator = up;
        right = split;
    }
}

// Takes the key out of its leaf only when nothing is left under it. For a non-unique index with a
// given row, a list that still holds other rows ends the work early, and a row not in the list
// answers Absent with nothing changed.
template <class TKey>
TIndexRemove TBTreeIndex<TKey>::Remove(TKey key, std::optional<uint64_t> row)
{
    if (!FRoot)
        return TIndexRemove::Absent;
    int childPos = 0;
    TNode *leaf = DescendToLeaf(key, &childPos);
    const int pos = LowerBound(leaf, key);
    if (!HoldsAt(leaf, pos, key))
        return TIndexRemove::Absent;
    if (!FUnique) {
        TRowList *list = leaf->Slots[pos].List;
        if (row) {
            const int32_t i = list->IndexOf(*row);
            if (i < 0)
                return TIndexRemove::Absent;
            list->Remove(i, &FHeap);
            if (list->Count > 0)
                return TIndexRemove::Removed;
        }
        TRowList::Destroy(list, &FHeap);
    }
    RemoveFromLeaf(leaf, pos, childPos);
    return TIndexRemove::Removed;
}

// Erases the entry, then repairs separators and fill. The root leaf may hold any number of keys
// and is freed when empty; another leaf that falls to 19 borrows from a sibling, or merges with it
// when that has just 20.
template <class TKey>
void TBTreeIndex<TKey>::RemoveFromLeaf(TNode *leaf, int pos, int childPos)
{
    // Both keys are read before the erase, because separators in the ancestors still carry the old
    // values and are found by them. They are equal when pos is 1.
    const TKey removed = leaf->Keys[pos];
    const TKey oldFirst = leaf->Keys[1];
    EraseAt(leaf, pos);

    if (leaf == FRoot) {
        if (leaf->Count == 0) {
            FreeNode(leaf);
            FRoot = nullptr;
        }
        return;
    }
    if (leaf->Count >= TNode::kMinKeys) {
        if (pos == 1)
            ReplaceInAncestors(leaf, removed, leaf->Keys[1]);
        return;
    }

    TNode *parent = leaf->Parent;
    const bool fromLeft = childPos > 0;
    // The left sibling is preferred; only child 0 takes its right neighbour. Both share the
    // parent, so the separator between them is in that parent.
    TNode *sibling = parent->Child(fromLeft ? childPos - 1 : 1);
    if (sibling->Count > TNode::kMinKeys) {
        // Borrow half of what the sibling has above 19: 1 entry from 21 or 22, 10 from 40.
        const int m = (sibling->Count - (TNode::kMinKeys - 1)) / 2;
        if (fromLeft) {
            MoveEntries(leaf, 1 + m, leaf, 1, leaf->Count);
            MoveEntries(leaf, 1, sibling, sibling->Count - m + 1, m);
            sibling->Count = uint16_t(sibling->Count - m);
            leaf->Count = uint16_t(leaf->Count + m);
            // The old first key is the separator even if it was the key just removed, as no
            // ancestor has been updated yet.
            ReplaceInAncestors(leaf, oldFirst, leaf->Keys[1]);
        } else {
            const TKey siblingFirst = sibling->Keys[1];
            MoveEntries(leaf, leaf->Count + 1, sibling, 1, m);
            leaf->Count = uint16_t(leaf->Count + m);
            MoveEntries(sibling, 1, sibling, 1 + m, sibling->Count - m);
            sibling->Count = uint16_t(sibling->Count - m);
            ReplaceInAncestors(sibling, siblingFirst, sibling->Keys[1]);
            // This leaf is child 0 of its parent, so its own first key, if it is a separator at
            // all, sits above the parent.
            if (pos == 1)
                ReplaceInAncestors(leaf, removed, leaf->Keys[1]);
        }
        return;
    }

    // Merge the pair into its left one; the separator between them leaves the parent.
    TNode *left = fromLeft ? sibling : leaf;
    TNode *right = fromLeft ? leaf : sibling;
    // Copied by value before the merge, since the right node is freed before the parent is
    // searched for it. The merged leaf holds 20 + 19 = 39 keys, within the limit.
    const TKey separator = fromLeft ? oldFirst : sibling->Keys[1];
    MoveEntries(left, left->Count + 1, right, 1, right->Count);
    left->Count = uint16_t(left->Count + right->Count);
    left->Next = right->Next;
    FreeNode(right);
    if (!fromLeft && pos == 1)
        ReplaceInAncestors(leaf, removed, leaf->Keys[1]);
    const int at = LowerBound(parent, separator);
    Q_ASSERT(HoldsAt(parent, at, separator));
    // Takes out the separator together with the slot of the freed right node, which has the same
    // number.
    EraseAt(parent, at);
    // CollapsedRoot must come first: it may free parent, and its true answer then keeps the Count
    // test from reading it.
    if (!CollapsedRoot(parent, left) && parent->Count < TNode::kMinKeys)
        Rebalance(parent);
}

// After a merge below parent: a root left without keys gives way to the merged node, and
// the tree is one level lower. Answers whether parent was the root, which needs no more.
template <class TKey>
bool TBTreeIndex<TKey>::CollapsedRoot(TNode *parent, TNode *merged)
{
    if (parent != FRoot)
        return false;
    // No keys means one child, the merged node in slot 0, so nothing else hangs on the old root.
    if (parent->Count == 0) {
        FreeNode(parent);
        FRoot = merged;
        merged->Parent = nullptr;
    }
    return true;
}

// The key equal to a leaf's old first key sits in the nearest ancestor reached through a
// child other than child 0; the leftmost leaf of the tree has none.
template <class TKey>
void TBTreeIndex<TKey>::ReplaceInAncestors(const TNode *node, TKey oldKey, TKey newKey)
{
    for (TNode *a = node->Parent; a; a = a->Parent) {
        const int at = LowerBound(a, oldKey);
        if (HoldsAt(a, at, oldKey)) {
            a->Keys[at] = newKey;
            return;
        }
    }
}

// Repairs an internal node below the root that has dropped to 19 keys. Either one entry rotates in
// from a sibling, which ends the work, or two nodes merge and the parent, now one key shorter, may
// need the same treatment.
template <class TKey>
void TBTreeIndex<TKey>::Rebalance(TNode *node)
{
    for (;;) {
        TNode *parent = node->Parent;
        // A key inside the node lies between the separators on either side of it, so searching the
        // parent for it leads back to the node's own position.
        const int c = ChildIndex(parent, node->Keys[1]);
        Q_ASSERT(parent->Child(c) == node);
        const bool fromLeft = c > 0;
        const int separatorPos = fromLeft ? c : 1;
        TNode *sibling = parent->Child(fromLeft ? c - 1 : 1);

        if (sibling->Count > TNode::kMinKeys) {
            // Rotation: exactly one entry passes through the parent.
            if (fromLeft) {
                std::memmove(node->Keys + 2, node->Keys + 1, std::size_t(node->Count) * sizeof(TKey));
                std::memmove(node->Slots + 1, node->Slots, std::size_t(node->Count + 1) * sizeof(TSlot));
                // The parent's separator comes down and the sibling's last key goes up; copying
                // that key straight into the node would break the order, as the separator lies
                // between them. The sibling's last child becomes child 0 here.
                node->Keys[1] = parent->Keys[separatorPos];
                node->Slots[0] = sibling->Slots[sibling->Count];
                parent->Keys[separatorPos] = sibling->Keys[sibling->Count];
                --sibling->Count;
                node->Child(0)->Parent = node;
            } else {
                node->Keys[node->Count + 1] = parent->Keys[separatorPos];
                node->Slots[node->Count + 1] = sibling->Slots[0];
                node->Child(node->Count + 1)->Parent = node;
                parent->Keys[separatorPos] = sibling->Keys[1];
                // Count still includes the entry given away, so Count - 1 keys and Count children
                // close the gap.
                std::memmove(sibling->Keys + 1, sibling->Keys + 2, std::size_t(sibling->Count - 1) * sizeof(TKey));
                std::memmove(sibling->Slots, sibling->Slots + 1, std::size_t(sibling->Count) * sizeof(TSlot));
                --sibling->Count;
            }
            ++node->Count;
            return;
        }

        // Merge: the left one takes the separator, then the right one's keys and children.
        TNode *left = fromLeft ? sibling : node;
        TNode *right = fromLeft ? node : sibling;
        const int a = left->Count;
        // The separator comes down because the right node's child 0 has no key of its own. The
        // merged node gets 20 + 1 + 19 = 40 keys and 41 children, exactly full.
        left->Keys[a + 1] = parent->Keys[separatorPos];
        std::memcpy(left->Keys + a + 2, right->Keys + 1, std::size_t(right->Count) * sizeof(TKey));
        std::memcpy(left->Slots + a + 1, right->Slots, std::size_t(right->Count + 1) * sizeof(TSlot));
        for (int i = a + 1; i <= a + 1 + right->Count; ++i)
            left->Child(i)->Parent = left;
        left->Count = uint16_t(a + 1 + right->Count);
        FreeNode(right);
        EraseAt(parent, separatorPos);
        if (CollapsedRoot(parent, left) || parent->Count >= TNode::kMinKeys)
            return;
        node = parent;
    }
}

// Works from the children up, since a node's Slots must be read before they are freed. Row lists
// hang on leaves of a non-unique index only.
template <class TKey>
void TBTreeIndex<TKey>::FreeSubtree(TNode *node)
{
    if (!node->Leaf) {
        for (int i = 0; i <= node->Count; ++i)
            FreeSubtree(node->Child(i));
    } else if (!FUnique) {
        for (int i = 1; i <= node->Count; ++i)
            TRowList::Destroy(node->Slots[i].List, &FHeap);
    }
    FreeNode(node);
}

// Clearing the root makes a second call harmless, such as the destructor's after an explicit one.
template <class TKey>
void TBTreeIndex<TKey>::Free()
{
    if (FRoot)
        FreeSubtree(FRoot);
    FRoot = nullptr;
}

// Walks the leaf chain from the leftmost leaf, so the cost grows with the size of the index. Rows
// is summed only for a non-unique index.
template <class TKey>
TIndexCount TBTreeIndex<TKey>::Count() const
{
    TIndexCount count;
    if (!FRoot)
        return count;
    const TNode *node = FRoot;
    while (!node->Leaf)
        node = node->Child(0);
    for (; node; node = node->Next) {
        count.Keys += node->Count;
        if (!FUnique)
            for (int i = 1; i <= node->Count; ++i)
                count.Rows += node->Slots[i].List->Count;
    }
    return count;
}

// The member definitions are visible only here, so a new key type needs a line in this list and
// its extern counterpart in the header. The type must order with <, compare with == and bear being
// copied as raw bytes.
template class TBTreeIndex<uint8_t>;
template class TBTreeIndex<uint16_t>;
template class TBTreeIndex<uint32_t>;
template class TBTreeIndex<uint64_t>;
template class TBTreeIndex<TIndexKey128>;
