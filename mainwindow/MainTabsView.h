#pragma once
// The main window's side of the list of scans: where their tabs and pages go, which page of
// the window shows, and what a tab button asks of the list. Main thread only.
#include "scan/ScanTabHost.h"
#include "scan/ScanTabs.h"

class TfMain;

class TMainTabsView final : public IScanTabsView, public IScanTabsHost {
public:
    explicit TMainTabsView(TfMain& main) : mMain(main) {}

    // IScanTabsView
    void ArrangeTabs(const std::vector<TScan*>& scans) override;
    void ShowConfigPage() override;
    void ShowResultPage() override;
    void ShowScanPage(TScan& scan, bool shown) override;

    // IScanTabsHost
    int32_t CountCompleted() const override;
    void Activate(TScan& scan) override;
    void CloseCompleted() override;

private:
    TfMain& mMain;
};
