// A test program whose first test ends the process with status 0 before the tests after it run,
// with a suite that passes, one test of it disabled, and a suite whose two tests skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

TEST(Early, EndsTheProcessWithZero) { std::_Exit(0); }

TEST(Early, WouldPass) { SUCCEED(); }

TEST(Whole, Passes) { SUCCEED(); }

TEST(Whole, PassesToo) { SUCCEED(); }

TEST(Whole, DISABLED_WouldFail) { FAIL() << "a disabled test ran"; }

TEST(Skipping, SaysWhy) { GTEST_SKIP() << "nothing here to test"; }

TEST(Skipping, SaysWhyToo) { GTEST_SKIP() << "nor here"; }

// As the Qt test programs do, it cannot start on an unknown platform.
int main(int argc, char** argv)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string_view(platform) != "offscreen") return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
