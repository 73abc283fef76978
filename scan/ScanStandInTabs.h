#pragma once
// Stand-in for the main window's list of scans and its handlers of the scans' messages, until
// the list of scans and the main window bring theirs. A message names its scan by token; a
// scan not in the list (already deleted) is never touched.
#include "platform/Messages.h"

#include <functional>
#include <memory>
#include <vector>

class TScan;

class TScanTabs {
public:
    TScanTabs() = default;
    ~TScanTabs();
    TScanTabs(const TScanTabs&) = delete;
    TScanTabs& operator=(const TScanTabs&) = delete;

    TScan& Add(std::unique_ptr<TScan> scan);
    TScan* Find(uintptr_t token) const;
    // False when the scan is not in the list.
    bool Delete(TScan* scan);
    int Count() const { return static_cast<int>(mScans.size()); }

    // WM_ScanChangeStatus: applies the status to the scan it names; when that ended the scan,
    // runs the main window's own end-of-search handling.
    void OnScanChangeStatus(const TMessage& message);
    // WM_CloseScan: deletes the scan it names.
    void OnCloseScan(const TMessage& message);

    std::function<void(TScan&)> OnSearchEnded;

private:
    std::vector<std::unique_ptr<TScan>> mScans;
};
