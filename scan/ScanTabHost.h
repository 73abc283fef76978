#pragma once
// What a search's tab button asks of the main window's list of scans. Widget-free: the list
// implements it and hands it to each page it builds.
#include <cstdint>

class TScan;

class IScanTabsHost {
public:
    virtual ~IScanTabsHost() = default;
    // Scans that have ended (stopped or done) with no file job running in their grid.
    virtual int32_t CountCompleted() const = 0;
    // Shows the scan's page and hides the one shown before.
    virtual void Activate(TScan& scan) = 0;
    virtual void CloseCompleted() = 0;
};
