#pragma once
// Whether folders are there, asked before they are walked: the checked folders, and each share the
// walk is about to cross into. A share whose server stopped answering (a laptop gone from the
// network, a sleeping NAS) holds whoever asks for as long as it stays silent, and nothing ends
// such a wait: each folder is asked on a thread of its own, and the walk waits for a share's
// answer only so long, and for any answer only till it is stopped. A silent folder's thread is
// left to wait alone and ends when its share answers or goes.
#include "sources/walk/Listing.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace walk {

enum class TRootState : uint8_t {
    There,  // walked (one that cannot be read is the walk's to tell)
    Gone,   // no longer there
    Silent, // a remote one that did not answer within the bound
};

// The state of each path, in order. Waits at most `bound` for the paths that `remote` marks (a
// share's, whose server may be gone), for the others (a disk spinning up) as long as they take;
// less once the walk is stopped (those not answered then count as There: nothing is walked
// anyway). `waiting` is told the first path still unanswered once the answers are slow to come.
std::vector<TRootState> ProbeRoots(const QStringList& paths, const std::vector<bool>& remote,
                                   std::chrono::milliseconds bound, const IWalkControl& control,
                                   const std::function<void(const QString&)>& waiting = nullptr);

} // namespace walk
