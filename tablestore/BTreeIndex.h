#pragma once
// The B+-tree index of a column: unique (a key leads to one row offset) or non-unique
// (a key leads to a TRowList). Node records come from the general allocator, their key and
// slot arrays (and a non-unique index's row-list arrays) from the owning table's private
// heap. Nothing of it is ever written to a file.
//
// Invariants, checked by the tests after every step: a node holds at most 40 keys, every node
// but the root at least 20, an internal root at least 1, and an empty index has no root; all
// leaves lie at one depth, chained left to right; child i of an internal node holds the keys
// from key i up to key i+1, and every internal key is the first key of the leftmost leaf
// right of it. Every key is in exactly one leaf, once.
//
// No lock: the caller holds the owning table's lock, exclusively for every change.
// An insertion that cannot get its memory answers NoMemory and changes nothing.

#include "tablestore/IndexKeys.h"
#include "tablestore/RowList.h"

#include <cstdint>
#include <optional>

class TPrivateHeap;

template <class TKey> class TBTreeIndex;
template <class TKey> struct TBTreeNode;

template <class TKey>
union TBTreeSlot {
    TBTreeNode<TKey> *Child; // internal node
    uint64_t Row;            // leaf of a unique index: the 32-bit row offset, zero-extended
    TRowList *List;          // leaf of a non-unique index
};

template <class TKey>
struct TBTreeNode {
    static constexpr int kMaxKeys = 40;
    static constexpr int kMinKeys = 20;
    // Room for a 41st key, which makes the node split, and for position 0.
    static constexpr int kArraySize = 42;

    TBTreeNode *Parent = nullptr;
    TBTreeNode *Next = nullptr; // leaves only: the next leaf to the right
    TBTreeIndex<TKey> *Index = nullptr;
    TKey *Keys = nullptr;             // positions 1..Count
    TBTreeSlot<TKey> *Slots = nullptr; // children 0..Count, or leaf values 1..Count
    uint16_t Count = 0;
    uint8_t Leaf = 0;

    TBTreeNode *Child(int i) const { return Slots[i].Child; }
};

enum class TIndexUniqueness { Unique, NonUnique };

template <class TKey>
class TBTreeIndex {
public:
    using TNode = TBTreeNode<TKey>;
    using TSlot = TBTreeSlot<TKey>;

    TBTreeIndex(TIndexUniqueness uniqueness, TPrivateHeap &heap);
    ~TBTreeIndex() { Free(); }
    TBTreeIndex(const TBTreeIndex &) = delete;
    TBTreeIndex &operator=(const TBTreeIndex &) = delete;

    // The leaf slot of key, or nullptr.
    const TSlot *Find(TKey key) const;
    // Added; KeyPresent (unique); RowListed (non-unique); NoMemory. Only Added changes anything.
    TIndexInsert Insert(TKey key, uint64_t row);
    // A unique index drops the key whatever row it leads to; a non-unique one drops the row
    // from the key's list (the key goes when the list empties), or the key with all its rows
    // when no row is given.
    TIndexRemove Remove(TKey key, std::optional<uint64_t> row = std::nullopt);
    // Frees every node and row list; the index is empty afterwards.
    void Free();
    TIndexCount Count() const;

    bool Unique() const { return FUnique; }
    const TNode *Root() const { return FRoot; }

private:
    TNode *FRoot = nullptr;
    bool FUnique;
    TPrivateHeap &FHeap;

    TNode *NewNode();
    void FreeNode(TNode *node);
    void FreeSubtree(TNode *node);
    TNode *DescendToLeaf(TKey key, int *childPos) const;
    void InsertIntoParent(TNode *left, TKey separator, TNode *right, TNode **spare);
    void RemoveFromLeaf(TNode *leaf, int pos, int childPos);
    void ReplaceInAncestors(const TNode *node, TKey oldKey, TKey newKey);
    void Rebalance(TNode *node);
    bool CollapsedRoot(TNode *parent, TNode *merged);
};

extern template class TBTreeIndex<uint8_t>;
extern template class TBTreeIndex<uint16_t>;
extern template class TBTreeIndex<uint32_t>;
extern template class TBTreeIndex<uint64_t>;
extern template class TBTreeIndex<TIndexKey128>;
