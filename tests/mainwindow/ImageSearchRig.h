#pragma once
// A similar-pictures search added to a main window over a pool whose progress the test sets:
// Add makes the scan and its pool, Compare builds and shows its page, End closes it as the
// search's end does. The pool maker is the rig's while it lives.
#include "mainwindow/Main.h"
#include "mainwindow/SleepCountdown.h"
#include "scan/Scan.h"
#include "scan/ScanTabs.h"
#include "support/ProgressPool.h"

#include <memory>

class TImageSearchRig {
public:
    explicit TImageSearchRig(int64_t total)
    {
        RegisterGroupPoolMaker(mtImage, [this, total](TScan&, uint8_t, const TDiskGroups&) {
            auto made = std::make_unique<TProgressPool>(mtImage);
            made->Total = total;
            Pool = made.get();
            return std::unique_ptr<IGroupPool>(std::move(made));
        });
    }
    ~TImageSearchRig() { RegisterGroupPoolMaker(mtImage, nullptr); }
    TImageSearchRig(const TImageSearchRig&) = delete;
    TImageSearchRig& operator=(const TImageSearchRig&) = delete;

    TScan* Add(TfMain& main)
    {
        TSearchCriteria criteria;
        criteria.Mode = smMediaSimilarContent;
        criteria.bImages = 1;
        criteria.Calculate();
        TScanParameters parameters;
        parameters.SearchId = 1;
        return main.ScanTabs()->Add(nullptr, parameters, criteria, {});
    }
    static void End(TfMain& main, TScan& scan)
    {
        scan.SetScanStatus(TScanSStatus::Ended);
        main.OnScanEnded(scan);
        if (main.SleepForm()) main.SleepForm()->bCancelClick();
    }

    TProgressPool* Pool = nullptr;
};
