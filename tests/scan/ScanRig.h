#pragma once
// One scan in a list of scans, with fake pools, page, grid and main window, and a clock the
// test moves by hand.
#include "ScanFakes.h"
#include "support/TempDir.h"

#include <array>
#include <memory>

namespace scanrig {
inline uint64_t gNow = 0;
inline uint64_t Now() { return gNow; }
} // namespace scanrig

inline TSearchCriteria IdenticalCriteria()
{
    TSearchCriteria c;
    c.Mode = smIdentical;
    c.bCompareContent = 1;
    return c;
}

inline TSearchCriteria MediaCriteria()
{
    TSearchCriteria c;
    c.Mode = smMediaSimilarContent;
    c.bImage = c.bVideo = c.bAudio = 1;
    return c;
}

class TScanRig {
public:
    TScanRig(const TSearchCriteria& criteria, std::array<int32_t, 4> items, int32_t searchId = 7)
    {
        TScanParameters parameters;
        parameters.SearchId = searchId;
        auto makePool = [this, items](TScan& scan, uint8_t type) {
            auto pool = std::make_unique<TFakePool>(scan, type, items[type], &Starts[type]);
            Pools[type] = pool.get();
            return pool;
        };
        auto scan = std::make_unique<TScan>(parameters, criteria, QStringList{QStringLiteral("/data")}, Main, makePool,
                                            scanrig::Now, mSettings.Path());
        Scan = &Tabs.Add(std::move(scan));
        auto page = std::make_unique<TFakePage>(Grid);
        Page = page.get();
        Scan->BuildPage(std::move(page));
    }
    ~TScanRig() { Pump(); }

    bool Deleted() const { return Tabs.Count() == 0; }

    TFakeGrid Grid;
    TScanTabs Tabs;
    TFakeMainWindow Main{Tabs};
    std::array<int, 4> Starts{};
    std::array<TFakePool*, 4> Pools{};
    TScan* Scan = nullptr;
    TFakePage* Page = nullptr;

private:
    TTestDir mSettings;
};
