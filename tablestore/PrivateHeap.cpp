/*
 * Puts a header in front of each malloc block and chains the headers, so that the destructor can
 * free whatever is left. Callers hold the address just behind the header, and ReAlloc and Free
 * step back by one header to reach it. Link and Unlink keep the totals in step with the list; the
 * bytes counted are payload only.
 */
#include "tablestore/PrivateHeap.h"

#include <QtGlobal>
#include <cstdlib>

// Each block carries a header that links it into the heap's list; 16 bytes keep the
// payload aligned for any key width up to 128 bits.
struct alignas(16) TPrivateHeap::TBlockHeader {
    TBlockHeader *Prev;
    TBlockHeader *Next;
    std::size_t Size;
};

TPrivateHeap::~TPrivateHeap()
{
    TBlockHeader *h = FFirst;
    while (h) {
        TBlockHeader *next = h->Next;
        std::free(h);
        h = next;
    }
}

void TPrivateHeap::Link(TBlockHeader *h)
{
    h->Prev = nullptr;
    h->Next = FFirst;
    if (FFirst)
        FFirst->Prev = h;
    FFirst = h;
    ++FCount;
    FBytes += h->Size;
}

void TPrivateHeap::Unlink(TBlockHeader *h)
{
    if (h->Prev)
        h->Prev->Next = h->Next;
    else
        FFirst = h->Next;
    if (h->Next)
        h->Next->Prev = h->Prev;
    Q_ASSERT(FCount > 0 && FBytes >= h->Size);
    --FCount;
    FBytes -= h->Size;
}

bool TPrivateHeap::Fits(std::size_t freed, std::size_t wanted) const
{
    // Subtracting avoids overflow: with a maximum of 100 and 80 in use, regrowing a block from 30
    // to 50 passes, as 80 - 30 <= 100 - 50.
    return FMaximum == 0 || (wanted <= FMaximum && FBytes - freed <= FMaximum - wanted);
}

void *TPrivateHeap::Alloc(std::size_t size)
{
    if (size > SIZE_MAX - sizeof(TBlockHeader) || !Fits(0, size))
        return nullptr;
    auto *h = static_cast<TBlockHeader *>(std::malloc(sizeof(TBlockHeader) + size));
    if (!h)
        return nullptr;
    h->Size = size;
    Link(h);
    return h + 1;
}

void *TPrivateHeap::ReAlloc(void *block, std::size_t size)
{
    if (!block)
        return Alloc(size);
    auto *old = static_cast<TBlockHeader *>(block) - 1;
    if (size > SIZE_MAX - sizeof(TBlockHeader) || !Fits(old->Size, size))
        return nullptr;
    // Unlinked before realloc, which may move the block and leave its neighbours pointing at freed
    // memory; Size must still be the old one here.
    Unlink(old);
    auto *h = static_cast<TBlockHeader *>(std::realloc(old, sizeof(TBlockHeader) + size));
    if (!h) {
        Link(old);
        return nullptr;
    }
    h->Size = size;
    Link(h);
    return h + 1;
}

void TPrivateHeap::Free(void *block)
{
    if (!block)
        return;
    auto *h = static_cast<TBlockHeader *>(block) - 1;
    Unlink(h);
    std::free(h);
}
