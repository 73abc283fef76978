#pragma once
// Stand-in for the image, video and audio pools until the media analysis brings them: it
// holds the items the identification hands it, like any pool, and compares nothing. Started,
// it ends at once without a group, so a search that includes its media type still ends.
#include "scan/GroupPool.h"

class TStandInMediaPool final : public TGroupPool {
public:
    using TGroupPool::TGroupPool;
    void StartScan() override;
    void Stop() override;
    bool Pause() override { return false; }
    bool Resume() override { return false; }
};
