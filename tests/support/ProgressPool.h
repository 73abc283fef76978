#pragma once
// A group pool whose progress the test sets: what a search page reads for its progress bar and
// its line of the files waited on.
#include "scan/ScanPools.h"

#include <cstdint>

class TProgressPool final : public IGroupPool {
public:
    explicit TProgressPool(uint8_t type) : mType(type) {}
    void StartScan() override { Status = TScanSStatus::Run; }
    void Stop() override { Status = TScanSStatus::Aborting; }
    bool Pause() override { return false; }
    bool Resume() override { return false; }
    TScanSStatus GetStatus() const override { return Status; }
    uint8_t GetMediaType() const override { return mType; }
    int32_t CountItems() const override { return static_cast<int32_t>(Total); }
    int32_t GetWorkerCount() const override { return 0; }
    bool HasRunningWorkers() const override { return false; }
    void AddProgress(int64_t& handedOut, int64_t& total) const override
    {
        handedOut += Done;
        total += Total;
    }
    void AddWaitedOn(TWaitedOn& waited) const override
    {
        waited.Count += WaitedOn.Count;
        if (waited.First.isEmpty()) waited.First = WaitedOn.First;
    }

    TScanSStatus Status = TScanSStatus::WaitingRun;
    int64_t Done = 0;
    int64_t Total = 0;
    TWaitedOn WaitedOn; // the large files its results wait for

private:
    uint8_t mType;
};
