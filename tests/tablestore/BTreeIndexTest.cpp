/*
 * Runs the B-tree index through long random sequences of insertions, look-ups and removals and
 * through small cases with known results. The random runs apply every change to the index and to a
 * multimap of key/row pairs, derive from the pairs a map of sorted rows per key, and let a tree
 * walker hold the whole tree against that map. The walker's node and list counts then tell how
 * many blocks the private heap must hold, which exposes leaks. The other tests pin leaf sizes, row
 * lists, key order, refusal for want of memory and freeing.
 */
#include "tablestore/BTreeIndex.h"
#include "tablestore/PrivateHeap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Spreads small numbers over the key type. The factors are odd, so multiplying modulo a power of
// two maps different numbers below KeySpace to different keys.
template <class TKey> TKey MakeKey(uint32_t x);
template <> uint8_t MakeKey<uint8_t>(uint32_t x) { return uint8_t(x); }
template <> uint16_t MakeKey<uint16_t>(uint32_t x) { return uint16_t(x * 40503u); }
template <> uint32_t MakeKey<uint32_t>(uint32_t x) { return x * 2654435761u; }
template <> uint64_t MakeKey<uint64_t>(uint32_t x) { return x * 0x9E3779B97F4A7C15ull; }
// Few distinct low halves, so that most comparisons are decided by the high half.
template <> TIndexKey128 MakeKey<TIndexKey128>(uint32_t x)
{
    // The second half alone differs for every x; the first takes only 7 values, so x = 1 and x = 8
    // share it.
    return {(x % 7) * 0x9E3779B97F4A7C15ull, x * 0xC2B2AE3D27D4EB4Full};
}

// How many different keys a run draws from. A byte has only 256, too few for a third tree level.
template <class TKey> uint32_t KeySpace() { return 6000; }
template <> uint32_t KeySpace<uint8_t>() { return 256; }

// Walks the whole tree and answers what is wrong with it, or "" when every invariant holds
// and it holds exactly what the model holds.
template <class TKey>
class TTreeChecker {
public:
    using TNode = TBTreeNode<TKey>;
    // Good for one Check: the counters and the leaf list only grow, so every check needs a new
    // checker.
    explicit TTreeChecker(const TBTreeIndex<TKey> &index) : FIndex(index) {}

    // Edges from the root to the leaves: 0 when the root is a leaf, 2 for three levels.
    int Depth = 0;
    std::size_t Nodes = 0;
    // Stays 0 for a unique index, whose slots hold the row itself instead of a list.
    std::size_t Lists = 0;

    // The model: every key with its rows in ascending order.
    std::string Check(const std::map<TKey, std::vector<uint64_t>> &model)
    {
        const TNode *root = FIndex.Root();
        if (!root)
            return model.empty() ? "" : "no root but keys in the model";
        if (root->Parent)
            return "root has a parent";
        if (std::string why = Walk(root, nullptr, nullptr, 0); !why.empty())
            return why;
        // Walk gathers the leaves from left to right, so each must link to the one gathered after
        // it and the last to null.
        for (std::size_t i = 0; i < FLeaves.size(); ++i)
            if (FLeaves[i]->Next != (i + 1 < FLeaves.size() ? FLeaves[i + 1] : nullptr))
                return "leaf chain broken at leaf " + std::to_string(i);
        // The leaves must give the model's keys in ascending order, so one iterator runs beside
        // them. Keys and slots count from 1.
        auto m = model.begin();
        for (const TNode *leaf : FLeaves)
            for (int i = 1; i <= leaf->Count; ++i, ++m) {
                if (m == model.end() || !(m->first == leaf->Keys[i]))
                    return "leaf keys differ from the model";
                if (FIndex.Unique()) {
                    if (leaf->Slots[i].Row != uint32_t(m->second.front()))
                        return "wrong row under a key";
                    continue;
                }
                const TRowList *list = leaf->Slots[i].List;
                ++Lists;
                if (list->Count < 1 || list->Capacity < list->Count)
                    return "bad row list size";
                // The form with four iterators also fails on different lengths, so a missing or
                // surplus row shows.
                if (!std::equal(list->Items, list->Items + list->Count, m->second.begin(), m->second.end()))
                    return "row list differs from the model";
            }
        if (m != model.end())
            return "model has keys the tree lacks";
        return "";
    }

private:
    const TBTreeIndex<TKey> &FIndex;
    std::vector<const TNode *> FLeaves;

    static const TNode *LeftmostLeaf(const TNode *n)
    {
        while (!n->Leaf)
            n = n->Child(0);
        return n;
    }

    // Checks the subtree under n, whose keys must satisfy lo <= key < hi; a null bound leaves that
    // side open. It returns at the first fault, so the counters are complete only after an empty
    // answer.
    std::string Walk(const TNode *n, const TKey *lo, const TKey *hi, int depth)
    {
        ++Nodes;
        const bool root = n == FIndex.Root();
        if (n->Index != &FIndex)
            return "node of another index";
        // The root may go down to one key, but not to none: an empty index has no root.
        if (n->Count > TNode::kMaxKeys || n->Count < (root ? 1 : TNode::kMinKeys))
            return "fill " + std::to_string(n->Count) + " at depth " + std::to_string(depth);
        for (int i = 1; i <= n->Count; ++i) {
            if (i > 1 && !(n->Keys[i - 1] < n->Keys[i]))
                return "keys out of order";
            if ((lo && n->Keys[i] < *lo) || (hi && !(n->Keys[i] < *hi)))
                return "key outside its parent's range";
        }
        if (n->Leaf) {
            // The first leaf reached sets the depth that the others must match.
            if (FLeaves.empty())
                Depth = depth;
            else if (depth != Depth)
                return "leaves at different depths";
            FLeaves.push_back(n);
            return "";
        }
        if (n->Next)
            return "internal node with a next link";
        for (int i = 0; i <= n->Count; ++i) {
            const TNode *c = n->Child(i);
            if (c->Parent != n)
                return "child's parent link wrong";
            // Separator i repeats the smallest key below child i, which may sit several levels
            // down.
            if (i > 0 && !(LeftmostLeaf(c)->Keys[1] == n->Keys[i]))
                return "separator is not the first key right of it";
            // Child i holds keys from Keys[i] up to but not including Keys[i + 1]. The outermost
            // children lack a separator on one side and take over the bound given to n.
            if (std::string why = Walk(c, i > 0 ? &n->Keys[i] : lo, i < n->Count ? &n->Keys[i + 1] : hi, depth + 1);
                !why.empty())
                return why;
        }
        return "";
    }
};

template <class TKey>
class BTreeIndexDifferential : public ::testing::Test {};
using TKeyTypes = ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, TIndexKey128>;
TYPED_TEST_SUITE(BTreeIndexDifferential, TKeyTypes);

// Whether insertions run without a heap limit or, about half of them, under one close to the bytes
// in use.
enum class THeapRoom { Ample, Tight };

// Grows the tree, shrinks it, then empties it, checking every invariant after every step.
// With a tight heap every insertion may fail for want of memory, and then must change nothing.
template <class TKey>
void RunRandomSequence(TIndexUniqueness uniqueness, THeapRoom room, uint32_t seed)
{
    TPrivateHeap heap;
    TBTreeIndex<TKey> index(uniqueness, heap);
    const bool unique = uniqueness == TIndexUniqueness::Unique;
    std::map<TKey, std::vector<uint64_t>> model;
    std::multimap<TKey, uint64_t> pairs; // the same content, as key/row pairs
    std::mt19937 rng(seed);
    const uint32_t space = KeySpace<TKey>();
    int maxDepth = 0;
    int refused = 0;
    const int steps = 24000;

    // The multimap keeps equal keys in insertion order while the index lists rows ascending, hence
    // the sort. A key whose last row went must leave the model too, as it leaves the tree.
    auto sync = [&](TKey key) {
        std::vector<uint64_t> rows;
        for (auto [a, b] = pairs.equal_range(key); a != b; ++a)
            rows.push_back(a->second);
        std::sort(rows.begin(), rows.end());
        if (rows.empty())
            model.erase(key);
        else
            model[key] = rows;
    };
    auto listed = [&](TKey key, uint64_t row) {
        for (auto [a, b] = pairs.equal_range(key); a != b; ++a)
            if (a->second == row)
                return true;
        return false;
    };

    // In the first half 65 of 100 steps insert and 25 remove; in the second the shares are
    // swapped. After that each step removes one key until the model is empty. At most `space` keys
    // can be left by then, so the step limit leaves room to spare.
    for (int step = 0; step < steps + int(space) * 2 && (step < steps || !model.empty()); ++step) {
        const bool growing = step < steps / 2;
        const uint32_t dice = rng() % 100;
        const TKey key = MakeKey<TKey>(rng() % space);
        // Rows 1 to 6 make repeated key/row pairs common in a non-unique index. For a unique one
        // the largest value is 0xFFFF0FFF, which fits the 32 bits the checker compares.
        const uint64_t row = unique ? 0x1000 + rng() % 0xFFFF0000u : 1 + rng() % 6;
        const bool present = model.count(key) != 0;

        if (step >= steps) {
            // Empty what is left, key by key.
            const TKey k = std::next(model.begin(), rng() % model.size())->first;
            // k is a copy, since sync erases the map entry it came from.
            ASSERT_EQ(index.Remove(k), TIndexRemove::Removed);
            pairs.erase(k);
            sync(k);
        } else if (dice < 10) {
            const auto *slot = index.Find(key);
            ASSERT_EQ(slot != nullptr, present) << "step " << step;
            if (slot && unique) {
                ASSERT_EQ(slot->Row, model[key].front());
            }
        } else if (dice < (growing ? 75 : 35)) {
            // Leaves 0 to 2999 bytes of room, so that memory can run out at different points of an
            // insertion.
            if (room == THeapRoom::Tight && rng() % 2)
                heap.SetMaximumSize(heap.BytesInUse() + rng() % 3000);
            const TIndexInsert got = index.Insert(key, row);
            // A maximum of 0 lifts the limit, which thus holds for this one insertion only.
            heap.SetMaximumSize(0);
            // The answer expected with enough memory. Running out is accepted only where a row
            // would have been added; a present key or listed row must be reported as such even
            // under the limit.
            TIndexInsert want = TIndexInsert::Added;
            if (unique && present)
                want = TIndexInsert::KeyPresent;
            else if (!unique && listed(key, row))
                want = TIndexInsert::RowListed;
            // A refusal leaves pairs and model as they were, so the checks at the end of the step
            // show whether the tree stayed the same too.
            if (got == TIndexInsert::NoMemory && room == THeapRoom::Tight && want == TIndexInsert::Added)
                ++refused;
            else
                ASSERT_EQ(got, want) << "step " << step;
            if (got == TIndexInsert::Added) {
                pairs.emplace(key, unique ? uint32_t(row) : row);
                sync(key);
            }
        } else {
            // Four of five removals from a non-unique index name a row; the others drop the key
            // with all its rows.
            const bool withRow = !unique && rng() % 5 != 0;
            const TIndexRemove got = withRow ? index.Remove(key, row) : index.Remove(key);
            const bool there = withRow ? listed(key, row) : present;
            ASSERT_EQ(got, there ? TIndexRemove::Removed : TIndexRemove::Absent) << "step " << step;
            if (there) {
                if (withRow) {
                    for (auto [a, b] = pairs.equal_range(key); a != b; ++a)
                        if (a->second == row) {
                            // Erasing invalidates the iterator, so the loop must end here.
                            pairs.erase(a);
                            break;
                        }
                } else {
                    pairs.erase(key);
                }
                sync(key);
            }
        }

        TTreeChecker<TKey> checker(index);
        ASSERT_EQ(checker.Check(model), "") << "step " << step;
        maxDepth = std::max(maxDepth, checker.Depth);
        // Nothing leaks into the heap: two arrays per node, one per row list.
        ASSERT_EQ(heap.BlockCount(), 2 * checker.Nodes + checker.Lists) << "step " << step;
        const TIndexCount count = index.Count();
        ASSERT_EQ(count.Keys, int64_t(model.size()));
        ASSERT_EQ(count.Rows, unique ? 0 : int64_t(pairs.size()));
    }
    EXPECT_EQ(index.Root(), nullptr);
    EXPECT_EQ(heap.BlockCount(), 0u);
    // Internal nodes split, rotate and merge only when the tree has three levels.
    if (space > 256) {
        EXPECT_GE(maxDepth, 2);
    }
    if (room == THeapRoom::Tight) {
        // Without a single refusal the run would have shown nothing about running out of memory.
        EXPECT_GT(refused, 0);
    }
}

TYPED_TEST(BTreeIndexDifferential, UniqueAgainstAMap)
{
    RunRandomSequence<TypeParam>(TIndexUniqueness::Unique, THeapRoom::Ample, 1);
}

TYPED_TEST(BTreeIndexDifferential, NonUniqueAgainstAMultimap)
{
    RunRandomSequence<TypeParam>(TIndexUniqueness::NonUnique, THeapRoom::Ample, 2);
}

TYPED_TEST(BTreeIndexDifferential, InsertionsRefusedForWantOfMemoryChangeNothing)
{
    // Non-unique, so that the limit can hit row lists as well as node arrays.
    RunRandomSequence<TypeParam>(TIndexUniqueness::NonUnique, THeapRoom::Tight, 3);
}

// Root keys and leaf sizes of a tree of at most two levels, e.g. "(210) 20 21".
std::string Shape(const TBTreeIndex<uint32_t> &index)
{
    const auto *root = index.Root();
    if (!root)
        return "empty";
    if (root->Leaf)
        return std::to_string(root->Count);
    std::string s = "(";
    for (int i = 1; i <= root->Count; ++i)
        s += (i > 1 ? " " : "") + std::to_string(root->Keys[i]);
    s += ")";
    // In a tree of two levels Child(0) is the first leaf, and the chain from it visits the others
    // in order.
    for (const auto *leaf = root->Child(0); leaf; leaf = leaf->Next)
        s += " " + std::to_string(leaf->Count);
    return s;
}

// A leaf holds up to 40 keys. The 41st splits it into 10..200 and 210..410, and 210, the right
// leaf's first key, becomes the separator. A leaf left with 19 keys is refilled: beside one of 40
// the two even out to 29 and 30, beside one of 20 they merge.
TEST(BTreeIndex, SplitsBorrowsAndMergesLeaves)
{
    // Keys 10, 20, ... 10*n inserted in ascending order, then the extra keys inserted and the
    // listed keys removed in turn.
    const struct {
        uint32_t n;
        std::vector<uint32_t> extra;
        std::vector<uint32_t> removed;
        std::string shape;
    } cases[] = {
        {40, {}, {}, "40"},
        {41, {}, {}, "(210) 20 21"},
        // Right sibling of 21 lends 1, of 40 lends 10.
        {41, {}, {50}, "(220) 20 20"},
        {60, {}, {50}, "(310) 29 30"},
        // Left sibling of 21 lends its last key.
        {41, {15}, {410, 300}, "(200) 20 20"},
        // Two leaves of 20 and 19 merge and the root goes: one level less.
        {41, {}, {410, 50}, "39"},
        // A leaf's first key gone: its separator follows; the leftmost leaf's changes no key.
        {42, {}, {210}, "(220) 20 21"},
        {41, {15}, {10}, "(210) 20 21"},
        {1, {}, {10}, "empty"},
    };
    for (const auto &c : cases) {
        TPrivateHeap heap;
        TBTreeIndex<uint32_t> index(TIndexUniqueness::Unique, heap);
        for (uint32_t k = 1; k <= c.n; ++k)
            ASSERT_EQ(index.Insert(k * 10, k), TIndexInsert::Added);
        for (uint32_t k : c.extra)
            ASSERT_EQ(index.Insert(k, k), TIndexInsert::Added);
        for (uint32_t k : c.removed)
            ASSERT_EQ(index.Remove(k), TIndexRemove::Removed);
        EXPECT_EQ(Shape(index), c.shape) << "n=" << c.n;
        // Built from the same lists in the same order, so a removed key may also be an extra one.
        std::map<uint32_t, std::vector<uint64_t>> model;
        for (uint32_t k = 1; k <= c.n; ++k)
            model[k * 10] = {k};
        for (uint32_t k : c.extra)
            model[k] = {k};
        for (uint32_t k : c.removed)
            model.erase(k);
        // The shape shows only separators and leaf sizes; the checker adds the keys, rows and
        // links.
        EXPECT_EQ(TTreeChecker<uint32_t>(index).Check(model), "") << "n=" << c.n;
    }
}

TEST(BTreeIndex, UniqueKeyIsRefusedAndNonUniqueListsRowsInOrder)
{
    TPrivateHeap heap;
    TBTreeIndex<uint64_t> unique(TIndexUniqueness::Unique, heap);
    EXPECT_EQ(unique.Find(7), nullptr);
    EXPECT_EQ(unique.Remove(7), TIndexRemove::Absent);
    EXPECT_EQ(unique.Insert(7, 0x100), TIndexInsert::Added);
    EXPECT_EQ(unique.Insert(7, 0x200), TIndexInsert::KeyPresent);
    ASSERT_NE(unique.Find(7), nullptr);
    // The refused insertion must not have replaced the first row.
    EXPECT_EQ(unique.Find(7)->Row, 0x100u);
    // A unique index drops the key whatever row it is asked about.
    EXPECT_EQ(unique.Remove(7, 0x999), TIndexRemove::Removed);
    EXPECT_EQ(unique.Root(), nullptr);

    // Shares the heap with the unique index, which is empty by now, so the block count at the end
    // covers both.
    TBTreeIndex<uint64_t> multi(TIndexUniqueness::NonUnique, heap);
    // Inserted out of order to show that the list sorts them.
    for (uint64_t row : {0x300, 0x100, 0x200})
        EXPECT_EQ(multi.Insert(7, row), TIndexInsert::Added);
    EXPECT_EQ(multi.Insert(7, 0x100), TIndexInsert::RowListed);
    const TRowList *list = multi.Find(7)->List;
    EXPECT_EQ(std::vector<uint64_t>(list->Items, list->Items + list->Count),
              (std::vector<uint64_t>{0x100, 0x200, 0x300}));
    // The key is there but not this row, then the row is listed but not under that key: neither
    // may remove anything.
    EXPECT_EQ(multi.Remove(7, 0x150), TIndexRemove::Absent);
    EXPECT_EQ(multi.Remove(8, 0x100), TIndexRemove::Absent);
    EXPECT_EQ(multi.Count().Rows, 3);
    EXPECT_EQ(multi.Remove(7, 0x200), TIndexRemove::Removed);
    EXPECT_EQ(multi.Count().Rows, 2);
    EXPECT_EQ(multi.Remove(7), TIndexRemove::Removed); // the key and both rows left
    EXPECT_EQ(multi.Find(7), nullptr);
    EXPECT_EQ(heap.BlockCount(), 0u);
}

TEST(BTreeIndex, KeysCompareByTheirBits)
{
    TPrivateHeap heap;
    TBTreeIndex<uint32_t> floats(TIndexUniqueness::Unique, heap);
    // As floats the two zeros are equal; their sign bits differ, so the index takes both.
    EXPECT_EQ(floats.Insert(std::bit_cast<uint32_t>(0.0f), 1), TIndexInsert::Added);
    EXPECT_EQ(floats.Insert(std::bit_cast<uint32_t>(-0.0f), 2), TIndexInsert::Added);

    // Keys alike in bytes 0-7 are told apart by bytes 8-15, and bytes 0-7 decide first.
    TBTreeIndex<TIndexKey128> wide(TIndexUniqueness::Unique, heap);
    for (uint64_t i = 0; i < 100; ++i) {
        ASSERT_EQ(wide.Insert({5, i}, i + 1), TIndexInsert::Added);
        // {5, 0} is already in from the first round, so 1000 stands in for 5 here.
        ASSERT_EQ(wide.Insert({i == 5 ? 1000 : i, 0}, i + 200), TIndexInsert::Added);
    }
    EXPECT_EQ(wide.Insert({5, 42}, 9), TIndexInsert::KeyPresent);
    EXPECT_EQ(wide.Find({5, 42})->Row, 43u);
    const auto *first = wide.Root();
    while (!first->Leaf)
        first = first->Child(0);
    EXPECT_EQ(first->Keys[1], (TIndexKey128{0, 0}));
    // The order starts {0, 0} to {4, 0}, then {5, 0}, {5, 1}. If bytes 8-15 decided first, {6, 0}
    // would be the seventh key.
    EXPECT_EQ(first->Keys[6], (TIndexKey128{5, 0}));
    EXPECT_EQ(first->Keys[7], (TIndexKey128{5, 1}));
}

TEST(BTreeIndex, RowThatItsListCannotTakeIsRefused)
{
    TPrivateHeap heap;
    TBTreeIndex<uint32_t> index(TIndexUniqueness::NonUnique, heap);
    for (uint64_t row = 1; row <= 4; ++row)
        ASSERT_EQ(index.Insert(9, row), TIndexInsert::Added);
    // With the limit at the bytes in use, a list that has to grow gets no memory.
    heap.SetMaximumSize(heap.BytesInUse()); // the fifth row needs an array of 6
    EXPECT_EQ(index.Insert(9, 5), TIndexInsert::NoMemory);
    // The four rows must survive the failed growth, and the same insertion must succeed once the
    // limit is lifted.
    EXPECT_EQ(index.Find(9)->List->Count, 4);
    EXPECT_EQ(index.Count().Rows, 4);
    heap.SetMaximumSize(0);
    EXPECT_EQ(index.Insert(9, 5), TIndexInsert::Added);
}

TEST(BTreeIndex, FreeEmptiesTheIndexAndItsHeap)
{
    TPrivateHeap heap;
    TBTreeIndex<uint64_t> index(TIndexUniqueness::NonUnique, heap);
    // 5000 is 2 * 1700 + 1600, so keys 0 to 1599 get three rows and the last 100 keys two.
    for (uint64_t i = 0; i < 5000; ++i)
        ASSERT_EQ(index.Insert(i % 1700, i), TIndexInsert::Added);
    EXPECT_EQ(index.Count().Keys, 1700);
    EXPECT_EQ(index.Count().Rows, 5000);
    index.Free();
    EXPECT_EQ(index.Root(), nullptr);
    EXPECT_EQ(index.Count().Keys, 0);
    EXPECT_EQ(heap.BlockCount(), 0u);
    EXPECT_EQ(index.Insert(3, 3), TIndexInsert::Added); // usable again
}

} // namespace
