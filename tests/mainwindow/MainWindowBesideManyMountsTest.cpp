// The main window's searches, started from folders ticked in its Computer node, run again in a
// mount namespace of their own beside 500 more mounts: the start, the volumes and the jobs read
// the mount table once, so they pass there as beside a few.
#include "support/MountNamespace.h"

#include <gtest/gtest.h>

namespace {

TEST(MainWindowBesideManyMounts, TheSearchesFromTheWindowPassBesideFiveHundredMoreMounts)
{
    RunTestsBesideManyMounts("MainSearch.*", 500, 10);
}

} // namespace
