#pragma once
// Durations: a 64-bit monotonic millisecond clock, so nothing wraps after 49.7 days.
#include <cstdint>

// Milliseconds since an arbitrary fixed point (the system's boot); never goes back.
uint64_t MonotonicMs();
