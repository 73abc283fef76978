#pragma once
// The status of a search and of each of its group pools. A scan itself never stores Ending:
// that value only travels in the message that asks the main thread to end the scan.
#include <QString>

#include <cstdint>

enum class TScanSStatus : int32_t {
    WaitingRun = 0,
    Run = 1,
    Pausing = 2,
    Pause = 3,
    Aborting = 4,
    Aboarted = 5,
    Ending = 6,
    Ended = 7,
};

// The log text of a status; "Unexpected case" for a value outside the list.
QString SStatusToStr(int32_t status);
inline QString SStatusToStr(TScanSStatus status) { return SStatusToStr(static_cast<int32_t>(status)); }
