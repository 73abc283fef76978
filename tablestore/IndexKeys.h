#pragma once
// Keys and answers shared by the in-memory index structures of a table.
// Every key compares as an unsigned integer of its bits, so signed columns order their
// negative values last and floats order by bit pattern; callers only ever ask for equality.

#include <compare>
#include <cstdint>

// A 128-bit column value: bytes 0-7 (little-endian) decide first, bytes 8-15 break ties.
struct TIndexKey128 {
    uint64_t Lo = 0;
    uint64_t Hi = 0;
    friend auto operator<=>(const TIndexKey128 &, const TIndexKey128 &) = default;
};

// Answer of an insertion into an index structure or a row list.
enum class TIndexInsert : int32_t {
    Added = 0,
    KeyPresent = 1, // unique index: the key is taken, nothing changed
    RowListed = 2,  // non-unique index: this row is listed under the key already
    NoMemory = 3,   // an array could not be had; nothing changed
};

// Answer of a removal.
enum class TIndexRemove : int32_t {
    Removed = 0,
    Absent = 1, // no such key, or the row is not listed under it; nothing changed
};

// What an index holds, for the table's diagnostics.
struct TIndexCount {
    int64_t Keys = 0;
    int64_t Rows = 0; // non-unique indexes only: the rows over all lists
};
