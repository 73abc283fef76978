/*
 * Owns the scans and routes their messages to them. Each handler looks up the token in WParam
 * through Find and drops the message when no scan has it, so a message may arrive after its scan
 * was deleted.
 */
#include "scan/ScanStandInTabs.h"

#include "foundation/Logs.h"
#include "scan/Scan.h"

#include <algorithm>

constexpr QLatin1String kSourceUnit("ScanStandInTabs");

TScanTabs::~TScanTabs() = default;

TScan& TScanTabs::Add(std::unique_ptr<TScan> scan)
{
    mScans.push_back(std::move(scan));
    return *mScans.back();
}

TScan* TScanTabs::Find(uintptr_t token) const
{
    for (const auto& scan : mScans)
        if (scan->Token() == token) return scan.get();
    return nullptr;
}

bool TScanTabs::Delete(TScan* scan)
{
    const auto it = std::find_if(mScans.begin(), mScans.end(), [scan](const auto& s) { return s.get() == scan; });
    if (it == mScans.end()) return false;
    // Out of the list before it goes, so nothing finds it half destroyed.
    std::unique_ptr<TScan> doomed = std::move(*it);
    // The moved-from entry is null and Find would dereference it, so it is erased before the
    // scan's destructor runs.
    mScans.erase(it);
    doomed.reset();
    return true;
}

void TScanTabs::OnScanChangeStatus(const TMessage& message)
{
    TScan* scan = Find(message.WParam);
    if (!scan) return;
    const auto status = static_cast<int32_t>(message.LParam);
    LogWrite(kSourceUnit, __LINE__, "WM_ScanChangeStatus", QStringLiteral("Scan Change Status"), llInfo,
             QStringLiteral("ScanId=") + QString::number(scan->Parameters().SearchId) + QStringLiteral(" eSStatus") +
                 QString::number(status),
             -1);
    // The scan is passed on below, so this call must not delete it.
    const bool applied = scan->OnChangeStatus(status);
    const bool ends = status == static_cast<int32_t>(TScanSStatus::Aborting) ||
                      status == static_cast<int32_t>(TScanSStatus::Ending);
    // Aborting (4) or Ending (6) runs the callback only if the scan applied it; Run (1) does not.
    if (applied && ends && OnSearchEnded) OnSearchEnded(*scan);
}

void TScanTabs::OnCloseScan(const TMessage& message)
{
    if (TScan* scan = Find(message.WParam)) Delete(scan);
}
