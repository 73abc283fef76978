#pragma once
// Shared set-up of child processes started with posix_spawn.
#include <spawn.h>

// The child starts with no blocked signals and default handlers, whatever the calling thread
// has; extraFlags adds further POSIX_SPAWN_* flags (a new session, say).
void SetCleanSignals(posix_spawnattr_t& attributes, short extraFlags = 0);
