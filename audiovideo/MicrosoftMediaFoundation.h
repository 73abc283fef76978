#pragma once
// The start and the stop of the system's media framework for the audio readers. Until that
// layer exists both are no-ops: there is nothing to start.
#include <cstdint>

// The framework's state: 1 started, 0 not started, -1 failed.
inline int32_t MMFStartup() { return 0; }
inline void MMFShutdown() {}
