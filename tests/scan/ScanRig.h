/*
 * Builds a whole scan around fakes: the constructor has the list create the scan with pools made
 * here, then attaches a fake page. Scan, Page and Pools are borrowed pointers, dangling once
 * Deleted() is true.
 */
#pragma once
// One scan in a list of scans, with fake pools, page, grid and main window, and a clock the
// test moves by hand.
#include "ScanFakes.h"
#include "support/TempDir.h"

#include <array>
#include <memory>

namespace scanrig {
// Shared by all tests of a program and not reset by the rig.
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
    c.bImages = c.bVideos = c.bAudios = 1;
    return c;
}

class TScanRig {
public:
    TScanRig(const TSearchCriteria& criteria, std::array<int32_t, 4> items, int32_t searchId = 7)
        : Tabs(Setup(items))
    {
        TScanParameters parameters;
        parameters.SearchId = searchId;
        Scan = Tabs.Add(nullptr, parameters, criteria, QStringList{QStringLiteral("/data")});
        auto page = std::make_unique<TFakePage>(Grid);
        Page = page.get();
        Scan->BuildPage(std::move(page));
    }
    // Handles messages still queued while the members they reach exist.
    ~TScanRig() { Pump(); }

    bool Deleted() const { return Tabs.GetCount(true) == 0; }

    TFakeGrid Grid;
    TTestDir Settings;
    std::array<int, 4> Starts{};
    std::array<TFakePool*, 4> Pools{};
    TFakeMainWindow Main{Tabs};
    // Declared after what Setup hands to it, so it is destroyed before Grid, Settings, Starts and
    // Main.
    TScanTabs Tabs;
    TScan* Scan = nullptr;
    TFakePage* Page = nullptr;

private:
    TScanTabsSetup Setup(std::array<int32_t, 4> items)
    {
        TScanTabsSetup setup;
        setup.MainWindow = &Main;
        // Captures this, so a rig must stay where it was built; items is copied because the
        // callback outlives Setup.
        setup.MakePool = [this, items](TScan& scan, uint8_t type) {
            auto pool = std::make_unique<TFakePool>(scan, type, items[type], &Starts[type]);
            Pools[type] = pool.get();
            return std::unique_ptr<IGroupPool>(std::move(pool));
        };
        setup.Ticks = scanrig::Now;
        setup.SettingsRoot = Settings.Path();
        return setup;
    }
};
