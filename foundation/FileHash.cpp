#include "foundation/FileHash.h"

void TFileHash::Open(const QString& fileName, uint64_t limit)
{
    TMemoryMappedFile::Open(fileName, TMapAccess::Read, limit, kHashViewUnits);
}

void TFileHash::SetPercent(int32_t percent)
{
    mPercent = percent >= 1 && percent <= 100 ? percent : 100;
}
