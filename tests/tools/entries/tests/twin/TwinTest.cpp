// A test program with a suite of the same name as another program's.
#include <gtest/gtest.h>

TEST(Whole, AlsoPasses) { SUCCEED(); }

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
