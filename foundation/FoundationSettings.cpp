/*
 * Keeps each setting in its own atomic, so readers on any thread see whole values, but the two are
 * not updated together.
 */
#include "foundation/FoundationSettings.h"

#include <atomic>

namespace foundationsettings {

namespace {
std::atomic<int32_t> gDebugFlags{0};
std::atomic<int32_t> gServiceAddressChoice{0};
} // namespace

void SetDebugFlags(int32_t flags) { gDebugFlags = flags; }
int32_t DebugFlags() { return gDebugFlags.load(); }

void SetServiceAddressChoice(int32_t choice) { gServiceAddressChoice = choice; }
int32_t ServiceAddressChoice() { return gServiceAddressChoice.load(); }

} // namespace foundationsettings
