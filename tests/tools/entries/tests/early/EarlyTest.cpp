// A test program whose first test ends the process with status 0 before the tests after it run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

TEST(Early, EndsTheProcessWithZero) { std::_Exit(0); }

TEST(Early, WouldPass) { SUCCEED(); }

TEST(Whole, Passes) { SUCCEED(); }

// As the Qt test programs do, it cannot start on an unknown platform.
int main(int argc, char** argv)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string_view(platform) != "offscreen") return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
