// The index list of a table. Until the index structures are in, every column's entry stays
// empty: no column of a table is indexed yet.
#include "tablestore/DBLite.h"

void TDBTable::CreateIndexes()
{
    if (Indexes) return;
    Indexes = std::make_unique<TDBIndexList>(static_cast<size_t>(ColumnCount), nullptr);
}

void TDBTable::FreeIndexes()
{
    Indexes.reset();
}
