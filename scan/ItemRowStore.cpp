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
