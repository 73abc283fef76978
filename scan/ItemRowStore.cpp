#include "scan/ItemRowStore.h"

#include "scan/ScanStandInItems.h"

#include <atomic>

namespace {
std::atomic<IItemRowStore*> gStore{nullptr};
TMediaPropertiesReader gMediaReader;
} // namespace

IItemRowStore* GetItemRowStore() { return gStore.load(); }
void SetItemRowStore(IItemRowStore* store) { gStore = store; }

void SetMediaPropertiesReader(TMediaPropertiesReader reader) { gMediaReader = std::move(reader); }
const TMediaPropertiesReader& GetMediaPropertiesReader() { return gMediaReader; }

namespace {
std::atomic<TImageSimilarityTest> gImageTest{nullptr};
}

void SetImageSimilarityTest(TImageSimilarityTest test) { gImageTest = test; }

bool ImageHashIsSimilar(const TScanItem* a, const TScanItem* b, int32_t t1, int32_t d1, int32_t t2, int32_t d2)
{
    const TImageSimilarityTest test = gImageTest.load();
    return test && test(a, b, t1, d1, t2, d2);
}
