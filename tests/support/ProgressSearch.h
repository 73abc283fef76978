#pragma once
// A similar-pictures search in the main window over a pool whose progress the test sets, and
// the length of its progress bar as drawn.
#include "mainwindow/Main.h"
#include "mainwindow/SleepCountdown.h"
#include "scan/Scan.h"
#include "scan/ScanTabs.h"
#include "support/ProgressPool.h"

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <memory>

class TProgressSearch {
public:
    // Started unless asked not to: then the page is shown but its pool never runs.
    explicit TProgressSearch(TfMain& main, bool start = true) : mMain(main)
    {
        TScanServices services;
        services.PoolMakers[mtImage] = [this](TScan&, uint8_t, const TDiskGroups&) {
            auto made = std::make_unique<TProgressPool>(mtImage);
            made->Total = 1000;
            Pool = made.get();
            return std::unique_ptr<IGroupPool>(std::move(made));
        };
        TSearchCriteria criteria;
        criteria.Mode = smMediaSimilarContent;
        criteria.bImages = 1;
        criteria.Calculate();
        TScanParameters parameters;
        parameters.SearchId = 1;
        Scan = main.ScanTabs()->Add(nullptr, parameters, criteria, {}, services);
        if (!Scan || !Pool) return;
        main.ComparisonStarts(*Scan);
        if (start) Scan->Start();
    }
    ~TProgressSearch()
    {
        if (Scan) {
            Scan->SetScanStatus(TScanSStatus::Ended);
            mMain.OnScanEnded(*Scan);
            if (mMain.SleepForm()) mMain.SleepForm()->bCancelClick();
        }
    }
    TProgressSearch(const TProgressSearch&) = delete;
    TProgressSearch& operator=(const TProgressSearch&) = delete;

    TScan* Scan = nullptr;
    TProgressPool* Pool = nullptr;

private:
    TfMain& mMain;
};

// The columns of a progress frame's inside whose pixels are mostly the bar's colour, counted
// from the left edge of the inside; the colour is that of the bar's picture at each row.
inline int DrawnBarLength(const QImage& frame, int bevel, const QImage& bar)
{
    const int inside = frame.height() - 2 * bevel;
    const QImage column = bar.scaled(1, inside);
    int length = 0;
    for (int x = bevel; x < frame.width() - bevel; ++x) {
        int same = 0;
        for (int y = 0; y < inside; ++y) {
            const QColor a = frame.pixelColor(x, y + bevel), b = column.pixelColor(0, y);
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60)
                ++same;
        }
        if (2 * same >= inside) length = x - bevel + 1;
    }
    return length;
}
