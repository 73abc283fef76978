#pragma once
// The frame of the results grid's benchmarks: a grid on a search with the tests' pools and
// items, holding groups of made-up files handed over in one batch, as a search hands them.
#include "grid/ScanGrid.h"
#include "scan/BatchPage.h"
#include "scan/ItemRig.h"
#include "scan/ScanGroupItems.h"

#include <functional>
#include <memory>
#include <utility>

class TBenchGridFrame {
public:
    // name: the file name and folder of the n-th file; mark: what the grid must know of the
    // item or group before it takes them (hidden ones, say).
    using TNamer = std::function<std::pair<QString, QString>(int n)>;
    TBenchGridFrame(int groups, int perGroup, const TNamer& name,
                    const std::function<void(TGroupItems&, TScanItem*, int g, int n)>& mark = {})
        : Items(RigCriteria(smIdentical))
    {
        Grid = std::make_unique<TScanDrawGrid>(Items.Scan.get(), nullptr, TGridServices{});
        Items.Scan->BuildPage(std::make_unique<TBatchPage>(*Grid));
        TGroupBatch batch;
        batch.Init(0);
        int n = 0;
        for (int g = 0; g < groups; ++g) {
            auto group = std::make_unique<TGroupItems>(Items.Pools[0], 0, nullptr, nullptr);
            for (int i = 0; i < perGroup; ++i, ++n) {
                const auto [folder, file] = name(n);
                TScanItem* item = Items.AddRecord(0, folder, file, 1000 + uint64_t(n));
                group->AddItem(item);
                if (mark) mark(*group, item, g, n);
            }
            batch.Add(group.get());
            Items.Pools[0]->Groups.Append(std::move(group));
        }
        Grid->AddGroups(batch);
    }
    ~TBenchGridFrame() { Grid.reset(); } // before the search's pools

    TItemRig Items;
    std::unique_ptr<TScanDrawGrid> Grid;
};
