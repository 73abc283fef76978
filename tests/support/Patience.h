#pragma once
// How long the tests wait. A test waits for the condition it needs, for as long as only a hang
// takes: on a busy machine a wait of a few seconds, or even two minutes, gives up on a test that
// was merely slow (at a load of 50 on 8 cores a pool's stress run took over two). The limit
// stays below ctest's per-test limit, so that the wait, not ctest, reports the hang.
#include <chrono>

inline constexpr int kHangMs = 300000;
inline constexpr std::chrono::milliseconds kHangTime{kHangMs};

// The sanitizer build runs several times slower: its heaviest fixtures are smaller there, with
// the same shapes.
#ifdef SORVANE_SANITIZED_TESTS
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
