// The folder view's tests that build the Computer node, run again in a mount namespace of their
// own beside 500 more mounts: the volumes come from one reading of the mount table, so they pass
// there as beside a few.
#include "support/MountNamespace.h"

#include <gtest/gtest.h>

namespace {

TEST(ComputerNodeBesideManyMounts, TheFolderViewsTestsPassBesideFiveHundredMoreMounts)
{
    RunTestsBesideManyMounts("DiskView*", 500, 15);
}

} // namespace
