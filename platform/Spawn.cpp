/*
 * Prepares spawn attributes so that a child inherits neither a blocked nor an ignored signal.
 */
#include "platform/Spawn.h"

#include <csignal>

void SetCleanSignals(posix_spawnattr_t& attributes, short extraFlags)
{
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without their flags both sets are ignored; flags set earlier are replaced.
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}
