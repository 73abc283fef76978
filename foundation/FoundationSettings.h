#pragma once
// The few settings that foundation's units read. The settings belong to start-up, which hands
// each of these down whenever it sets it; foundation never includes the settings unit, so the
// layers stay apart. Any thread may read them: they are atomics, 0 until handed down.
#include <cstdint>

namespace foundationsettings {

// Debug_F: bit 4 adds the disk queries' tracking entries to the log.
void SetDebugFlags(int32_t flags);
int32_t DebugFlags();

// EAPIHH_F: which base address of the update service (0 by the system's version, 1 or 2).
void SetServiceAddressChoice(int32_t choice);
int32_t ServiceAddressChoice();

} // namespace foundationsettings
