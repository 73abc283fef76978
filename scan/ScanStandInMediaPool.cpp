/*
 * Ends a pool as soon as it starts: StartScan sets Ended and reports it to the scan under one hold
 * of the scan's lock.
 */
#include "scan/ScanStandInMediaPool.h"

#include "foundation/Logs.h"
#include "scan/Scan.h"

constexpr QLatin1String kSourceUnit("ScanGroup");

void TStandInMediaPool::StartScan()
{
    SV_LOG(QStringLiteral("No comparison for this media type"), llWarning,
           QStringLiteral("MediaType=") + QString::number(MediaType), -1);
    std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
    Status = int32_t(TScanSStatus::Ended);
    Scan().OnGroupPoolChangeStatus(TScanSStatus::Ended);
}

void TStandInMediaPool::Stop()
{
    std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
    // A pool already Ended stays so; Run, for example, becomes Aborting.
    if (Status != int32_t(TScanSStatus::Ended)) Status = int32_t(TScanSStatus::Aborting);
}
