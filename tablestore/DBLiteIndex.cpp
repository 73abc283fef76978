// The index layer of a table: one in-memory index per indexed column, rebuilt from the live
// rows at every opening at level 2 and kept in step by the row operations. Nothing of it is
// written to the file.
//
// Kinds: 1 and 2 a unique B+-tree (a key leads to a row; kind 2 keeps only a key's first row,
// its entry row, and the key's other rows follow it in the file), 3 a non-unique B+-tree
// (a key leads to its rows), 4 and 5 the ordered maps, unique and non-unique. Only integer,
// float and 128-bit columns are indexed; a key is the field's bits, unsigned.
//
// Locking: none of its own. Changes run under the table's exclusive Lock, look-ups and finds
// under the shared Lock at least; the build runs under Mutex while no other thread uses the
// table.
#include "tablestore/BTreeIndex.h"
#include "tablestore/DBLite.h"
#include "tablestore/StdIndex.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <variant>

using namespace dblite;

namespace {

template <class K>
using TBTree = TBTreeIndex<K>;
template <class K>
using TStdUnique = TStdUniqueIndex<K>;
template <class K>
using TStdNonUnique = TStdNonUniqueIndex<K>;

template <class S>
struct TKeyOf;
template <class K>
struct TKeyOf<TBTree<K>> {
    using Key = K;
};
template <class K>
struct TKeyOf<TStdUnique<K>> {
    using Key = K;
};
template <class K>
struct TKeyOf<TStdNonUnique<K>> {
    using Key = K;
};

using TKey128 = TIndexKey128;

// The key width of the column types that can be indexed; 0 for every other type.
int KeyBytes(uint16_t type)
{
    switch (type) {
    case dbtInt8: case dbtUInt8: return 1;
    case dbtInt16: case dbtUInt16: return 2;
    case dbtInt32: case dbtUInt32: case dbtFloat: return 4;
    case dbtInt64: case dbtUInt64: return 8;
    case dbtKey128: return 16;
    default: return 0;
    }
}

// Rows start at any byte: fields are read unaligned.
template <class K>
K ReadKey(const uint8_t* field)
{
    if constexpr (std::is_same_v<K, TKey128>) {
        TKey128 key;
        std::memcpy(&key.Lo, field, 8);
        std::memcpy(&key.Hi, field + 8, 8);
        return key;
    } else {
        K key;
        std::memcpy(&key, field, sizeof key);
        return key;
    }
}

} // namespace

struct TDBIndex {
    template <class S, class... Args>
    TDBIndex(uint32_t kind, std::in_place_type_t<S> type, Args&&... args)
        : Kind(kind), Structure(type, std::forward<Args>(args)...)
    {
    }

    const uint32_t Kind;
    std::variant<TBTree<uint8_t>, TBTree<uint16_t>, TBTree<uint32_t>, TBTree<uint64_t>, TBTree<TKey128>,
                 TStdUnique<uint8_t>, TStdUnique<uint16_t>, TStdUnique<uint32_t>, TStdUnique<uint64_t>,
                 TStdUnique<TKey128>, TStdNonUnique<uint8_t>, TStdNonUnique<uint16_t>, TStdNonUnique<uint32_t>,
                 TStdNonUnique<uint64_t>, TStdNonUnique<TKey128>>
        Structure;
};

namespace {

template <class K>
TDBIndex* MakeIndex(uint32_t kind, TPrivateHeap& heap)
{
    switch (kind) {
    case ikBTreeUnique:
    case ikBTreeUniqueT2:
        return new TDBIndex(kind, std::in_place_type<TBTree<K>>, TIndexUniqueness::Unique, heap);
    case ikBTreeNonUnique:
        return new TDBIndex(kind, std::in_place_type<TBTree<K>>, TIndexUniqueness::NonUnique, heap);
    case ikStdUnique:
        return new TDBIndex(kind, std::in_place_type<TStdUnique<K>>);
    case ikStdNonUnique:
        return new TDBIndex(kind, std::in_place_type<TStdNonUnique<K>>);
    default:
        return nullptr;
    }
}

TDBIndex* MakeIndex(const TDBColumnDesc& column, TPrivateHeap& heap)
{
    switch (KeyBytes(column.Type)) {
    case 1: return MakeIndex<uint8_t>(column.IndexKind, heap);
    case 2: return MakeIndex<uint16_t>(column.IndexKind, heap);
    case 4: return MakeIndex<uint32_t>(column.IndexKind, heap);
    case 8: return MakeIndex<uint64_t>(column.IndexKind, heap);
    case 16: return MakeIndex<TKey128>(column.IndexKind, heap);
    default: return nullptr;
    }
}

template <class S, class K>
TIndexInsert Insert(S& s, K key, uint64_t row)
{
    return s.Insert(key, row);
}

// A unique entry goes only when it leads to this row: the row may never have got in (its key
// was taken by an earlier row), and taking the key out would lose that row.
template <class K>
void Remove(TBTree<K>& s, K key, uint64_t row)
{
    if (!s.Unique()) {
        s.Remove(key, row);
        return;
    }
    const auto* slot = s.Find(key);
    if (slot && slot->Row == uint32_t(row)) s.Remove(key);
}
template <class K>
void Remove(TStdUnique<K>& s, K key, uint64_t row)
{
    const uint64_t* found = s.Find(key);
    if (found && *found == row) s.Remove(key);
}
template <class K>
void Remove(TStdNonUnique<K>& s, K key, uint64_t row)
{
    s.Remove(key, row);
}

template <class K>
TDBIndexHit Lookup(const TBTree<K>& s, K key)
{
    const auto* slot = s.Find(key);
    if (!slot) return {};
    return s.Unique() ? TDBIndexHit{uint32_t(slot->Row), nullptr} : TDBIndexHit{0, slot->List};
}
template <class K>
TDBIndexHit Lookup(const TStdUnique<K>& s, K key)
{
    const uint64_t* found = s.Find(key);
    return found ? TDBIndexHit{uint32_t(*found), nullptr} : TDBIndexHit{};
}
template <class K>
TDBIndexHit Lookup(const TStdNonUnique<K>& s, K key)
{
    return {0, s.Find(key)};
}

// Whether the column turns the row away. A kind-2 key that is taken keeps its entry row and a
// kind-5 row listed already stays listed; a structure short of memory refuses for every kind,
// so that no key is silently left out.
bool Refused(uint32_t kind, TIndexInsert answer)
{
    if (answer == TIndexInsert::Added) return false;
    if (answer == TIndexInsert::NoMemory) return true;
    return kind != ikBTreeUniqueT2 && kind != ikStdNonUnique;
}

bool UniqueKind(uint32_t kind)
{
    return kind == ikBTreeUnique || kind == ikBTreeUniqueT2 || kind == ikStdUnique;
}

bool NonUniqueKind(uint32_t kind)
{
    return kind == ikBTreeNonUnique || kind == ikStdNonUnique;
}

} // namespace

void TDBTable::CreateIndexes()
{
    if (Indexes) return;
    Indexes = std::make_unique<TDBIndexList>(static_cast<size_t>(ColumnCount), nullptr);
    for (int32_t c = 0; c < ColumnCount; ++c) (*Indexes)[c] = MakeIndex(Columns[c], Heap);

    if (!File.pHeader || File.pHeader->tFirstRowID == 0) return;
    // Of several live rows with one unique key, the first in file order keeps it; a row turned
    // away by one column still goes into the others, so that every live row can be found.
    for (uint8_t* row = File.GetRowPtr(File.pHeader->tFirstRowID); row && !IndexingStopped();
         row = File.NextRow(row, true)) {
        if (reinterpret_cast<const TDBRowHeader*>(row)->Status != kRowNormal) continue;
        for (int32_t c = 0; c < ColumnCount; ++c)
            if ((*Indexes)[c]) IndexInsertRow(row, c);
    }
}

void TDBTable::FreeIndexes()
{
    if (!Indexes) return;
    for (TDBIndex* index : *Indexes) delete index;
    Indexes.reset();
}

const uint8_t* TDBTable::GetFieldPtr(const uint8_t* row, int32_t column) const
{
    Q_ASSERT(column >= 0 && column < ColumnCount);
    if (ColumnOffsets[column] >= 0) return row + ColumnOffsets[column];
    int64_t at = 0;
    VarFieldsEnd(row, column, &at);
    return row + at;
}

int64_t TDBTable::VarFieldsEnd(const uint8_t* row, int32_t column, int64_t* reached) const
{
    // Every step is bounded by the row's own end: a damaged prefix must not lead past it.
    const int64_t end = kRowHeaderSize + reinterpret_cast<const TDBRowHeader*>(row)->uiRowFieldsSize;
    int64_t at = FirstVarColumn < 0 ? end : std::min<int64_t>(ColumnOffsets[FirstVarColumn], end);
    bool fits = true;
    for (int32_t c = std::max(FirstVarColumn, 0); FirstVarColumn >= 0 && c < column; ++c) {
        const uint16_t type = Columns[c].Type;
        int64_t size = Columns[c].Size;
        if (TypeClass(type) == kClassVariable) {
            const int width = TypeWidth(type);
            uint16_t length = 0;
            if (at + width <= end) std::memcpy(&length, row + at, size_t(width));
            size = width + length;
        }
        if (at + size > end) {
            fits = false;
            at = end;
            break;
        }
        at += size;
    }
    if (reached) *reached = at;
    return fits ? at : -1;
}

uint8_t* TDBTable::GetFieldPtr(uint8_t* row, int32_t column) const
{
    return const_cast<uint8_t*>(GetFieldPtr(static_cast<const uint8_t*>(row), column));
}

uint64_t TDBTable::GetFieldInt64(const uint8_t* row, int32_t column) const
{
    if (!row || column < 0 || column >= ColumnCount) return 0;
    const uint16_t type = Columns[column].Type;
    const uint16_t kind = type >> 8;
    if (kind != 0x11 && kind != 0x12) return 0;
    uint64_t value = 0;
    const int width = TypeWidth(type);
    if (width != 1 && width != 2 && width != 4 && width != 8) return 0;
    const uint8_t* field = GetFieldPtr(row, column);
    const uint8_t* end = row + kRowHeaderSize + reinterpret_cast<const TDBRowHeader*>(row)->uiRowFieldsSize;
    if (field + width > end) return 0; // behind a damaged prefix
    std::memcpy(&value, field, static_cast<size_t>(width));
    return value;
}

namespace {

// Hands f(kind, structure, key, row offset) every index of one column (or of all for -1), in
// column order, until f answers true; the answer is that column, else -1.
template <class F>
int32_t ForEachRowKey(TDBTable& table, uint8_t* row, int32_t column, F&& f)
{
    if (!table.Indexes) return -1;
    const int32_t first = column < 0 ? 0 : column;
    const int32_t last = column < 0 ? table.ColumnCount - 1 : std::min(column, table.ColumnCount - 1);
    for (int32_t c = first; c <= last; ++c) {
        TDBIndex* index = (*table.Indexes)[c];
        if (!index) continue;
        const uint64_t rowId = table.File.GetRowID(row);
        const uint8_t* field = table.GetFieldPtr(row, c);
        const bool stop = std::visit(
            [&](auto& s) {
                using K = typename TKeyOf<std::decay_t<decltype(s)>>::Key;
                return f(index->Kind, s, ReadKey<K>(field), rowId);
            },
            index->Structure);
        if (stop) return c;
    }
    return -1;
}

} // namespace

int32_t TDBTable::IndexInsertRow(uint8_t* row, int32_t column)
{
    return ForEachRowKey(*this, row, column, [](uint32_t kind, auto& s, auto key, uint64_t rowId) {
        return Refused(kind, Insert(s, key, rowId));
    });
}

void TDBTable::IndexRemoveRow(uint8_t* row, int32_t column)
{
    ForEachRowKey(*this, row, column, [](uint32_t, auto& s, auto key, uint64_t rowId) {
        Remove(s, key, rowId);
        return false;
    });
}

void TDBTable::IndexRemoveRowBefore(uint8_t* row, int32_t refusedColumn)
{
    for (int32_t c = 0; c < refusedColumn && c < ColumnCount; ++c) IndexRemoveRow(row, c);
}

TDBIndexHit TDBTable::IndexLookup(int32_t column, uint64_t key) const
{
    if (!Indexes || column < 0 || column >= ColumnCount || !(*Indexes)[column]) return {};
    return std::visit(
        [key](const auto& s) -> TDBIndexHit {
            using K = typename TKeyOf<std::decay_t<decltype(s)>>::Key;
            if constexpr (std::is_same_v<K, TKey128>)
                return {};
            else
                return Lookup(s, static_cast<K>(key)); // the key's low bits
        },
        (*Indexes)[column]->Structure);
}

TDBIndexHit TDBTable::IndexLookup2(int32_t column, TIndexKey128 key) const
{
    if (!Indexes || column < 0 || column >= ColumnCount || !(*Indexes)[column]) return {};
    return std::visit(
        [key](const auto& s) -> TDBIndexHit {
            using K = typename TKeyOf<std::decay_t<decltype(s)>>::Key;
            if constexpr (std::is_same_v<K, TKey128>)
                return Lookup(s, key);
            else
                return {};
        },
        (*Indexes)[column]->Structure);
}

TDBIndexHit TDBTable::IndexLookupWide(int32_t, const uint8_t*) const
{
    return {};
}

TIndexCount TDBTable::IndexCount(int32_t column) const
{
    if (!Indexes || column < 0 || column >= ColumnCount || !(*Indexes)[column]) return {};
    return std::visit([](const auto& s) { return s.Count(); }, (*Indexes)[column]->Structure);
}

namespace {

uint32_t KindOf(const TDBIndexList* indexes, int32_t column)
{
    if (!indexes || column < 0 || column >= static_cast<int32_t>(indexes->size())) return ikNone;
    const TDBIndex* index = (*indexes)[column];
    return index ? index->Kind : ikNone;
}

} // namespace

uint8_t* TDBTable::FindUnique(int32_t column, uint64_t key)
{
    if (!UniqueKind(KindOf(Indexes.get(), column))) return nullptr;
    const TDBIndexHit hit = IndexLookup(column, key);
    return hit.Row == 0 ? nullptr : File.GetRowPtr(hit.Row);
}

uint8_t* TDBTable::FindUnique2(int32_t column, TIndexKey128 key)
{
    if (!UniqueKind(KindOf(Indexes.get(), column))) return nullptr;
    const TDBIndexHit hit = IndexLookup2(column, key);
    return hit.Row == 0 ? nullptr : File.GetRowPtr(hit.Row);
}

uint8_t* TDBTable::FindNextNonUnique(int32_t column, uint64_t key, TDBFindIterator& iterator)
{
    if (!NonUniqueKind(KindOf(Indexes.get(), column))) return nullptr;
    ++iterator.Position;
    if (!iterator.List) {
        iterator.List = IndexLookup(column, key).List;
        if (!iterator.List) return nullptr;
        iterator.Count = iterator.List->Count;
    }
    if (iterator.Position >= iterator.Count || iterator.Position >= iterator.List->Count) return nullptr;
    const uint64_t rowId = iterator.List->Items[iterator.Position];
    return rowId == 0 ? nullptr : File.GetRowPtr(rowId);
}

uint8_t* TDBTable::FindNextT2(int32_t column, uint64_t key, uint8_t* previous)
{
    if (KindOf(Indexes.get(), column) != ikBTreeUniqueT2) return nullptr;
    uint8_t* row = nullptr;
    if (!previous) {
        const TDBIndexHit hit = IndexLookup(column, key);
        if (hit.Row == 0) return nullptr;
        row = File.GetRowPtr(hit.Row);
    } else {
        row = File.NextRow(previous, true);
    }
    // The key as the index compares it: the column's width of bits.
    const int width = KeyBytes(Columns[column].Type);
    if (width > 8) return nullptr;
    const uint64_t mask = width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
    for (; row; row = File.NextRow(row, true)) {
        if (reinterpret_cast<const TDBRowHeader*>(row)->Status != kRowNormal) continue;
        uint64_t value = 0;
        std::memcpy(&value, GetFieldPtr(row, column), static_cast<size_t>(width));
        if (value == (key & mask)) return row;
    }
    return nullptr;
}
