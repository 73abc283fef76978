#include "image/Imagehash.h"

#include <gtest/gtest.h>

namespace {

TMatrix2D<int32_t> Numbered(int n)
{
    TMatrix2D<int32_t> m(n, n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) m[r][c] = r * 100 + c;
    return m;
}

TEST(Imagehash, TurnsMatchTheirFormulas)
{
    for (int n : {2, 3, 4, 5, 24}) {
        const TMatrix2D<int32_t> old = Numbered(n);
        TMatrix2D<int32_t> m90 = old, m180 = old, m270 = old;
        RotateMatrix90(m90);
        RotateMatrix180(m180);
        RotateMatrix270(m270);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                EXPECT_EQ(m90[r][c], old[n - 1 - c][r]) << n;
                EXPECT_EQ(m180[r][c], old[n - 1 - r][n - 1 - c]) << n;
                EXPECT_EQ(m270[r][c], old[c][n - 1 - r]) << n;
            }
        TMatrix2D<int32_t> twice = old;
        RotateMatrix90(twice);
        RotateMatrix90(twice);
        EXPECT_EQ(twice, m180) << n;
        RotateMatrix270(m90);
        EXPECT_EQ(m90, old) << n;
    }
    TMatrix2D<int32_t> one = Numbered(1), empty;
    RotateMatrix90(one);
    RotateMatrix180(one);
    RotateMatrix270(empty);
    RotateMatrix180(empty);
    EXPECT_EQ(one, Numbered(1));
}

TEST(Imagehash, BuildsItsGridAndTransform)
{
    TImageHash h;
    EXPECT_EQ(h.Size(), 24);
    EXPECT_EQ(h.Grid.Rows(), 24);
    EXPECT_EQ(h.Grid.Cols(), 24);
    EXPECT_EQ(h.Output.Rows(), 24);
}

} // namespace
