#pragma once
// The ordered-map indexes of a column, from the general allocator: unique (a key leads to a
// 64-bit row offset) and non-unique (a key leads to a TRowList whose array is also from the
// general allocator). Keys order as in the B+-tree. No lock: the caller holds the table's.

#include "tablestore/IndexKeys.h"
#include "tablestore/RowList.h"

#include <cstdint>
#include <map>
#include <new>

template <class TKey>
class TStdUniqueIndex {
public:
    const uint64_t *Find(TKey key) const
    {
        const auto it = FMap.find(key);
        return it == FMap.end() ? nullptr : &it->second;
    }
    // Added, KeyPresent (nothing changed) or NoMemory.
    TIndexInsert Insert(TKey key, uint64_t row)
    {
        try {
            return FMap.try_emplace(key, row).second ? TIndexInsert::Added : TIndexInsert::KeyPresent;
        } catch (const std::bad_alloc &) {
            return TIndexInsert::NoMemory;
        }
    }
    // Drops the key whatever row it leads to.
    TIndexRemove Remove(TKey key) { return FMap.erase(key) ? TIndexRemove::Removed : TIndexRemove::Absent; }
    void Clear() { FMap.clear(); }
    TIndexCount Count() const { return {int64_t(FMap.size()), 0}; }

private:
    std::map<TKey, uint64_t> FMap;
};

template <class TKey>
class TStdNonUniqueIndex {
public:
    TStdNonUniqueIndex() = default;
    ~TStdNonUniqueIndex() { Free(); }
    TStdNonUniqueIndex(const TStdNonUniqueIndex &) = delete;
    TStdNonUniqueIndex &operator=(const TStdNonUniqueIndex &) = delete;

    const TRowList *Find(TKey key) const
    {
        const auto it = FMap.find(key);
        return it == FMap.end() ? nullptr : it->second;
    }
    // Added, RowListed or NoMemory; only Added changes anything.
    TIndexInsert Insert(TKey key, uint64_t row)
    {
        const auto it = FMap.find(key);
        if (it != FMap.end())
            return it->second->Add(row, nullptr);
        TRowList *list = TRowList::Create(row, nullptr);
        if (!list)
            return TIndexInsert::NoMemory;
        try {
            FMap.emplace(key, list);
        } catch (const std::bad_alloc &) {
            TRowList::Destroy(list, nullptr);
            return TIndexInsert::NoMemory;
        }
        return TIndexInsert::Added;
    }
    // Drops the row from the key's list, and the key when its list empties.
    TIndexRemove Remove(TKey key, uint64_t row)
    {
        const auto it = FMap.find(key);
        if (it == FMap.end())
            return TIndexRemove::Absent;
        TRowList *list = it->second;
        const int32_t i = list->IndexOf(row);
        if (i < 0)
            return TIndexRemove::Absent;
        list->Remove(i, nullptr);
        if (list->Count == 0) {
            TRowList::Destroy(list, nullptr);
            FMap.erase(it);
        }
        return TIndexRemove::Removed;
    }
    // Frees every list, then the map's entries.
    void Free()
    {
        for (auto &entry : FMap)
            TRowList::Destroy(entry.second, nullptr);
        FMap.clear();
    }
    TIndexCount Count() const
    {
        TIndexCount count{int64_t(FMap.size()), 0};
        for (const auto &entry : FMap)
            count.Rows += entry.second->Count;
        return count;
    }

private:
    std::map<TKey, TRowList *> FMap;
};
