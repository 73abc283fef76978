// The picture size guards, read against the two settings.
#include "image/ImageSizeGuards.h"

#include "settings/Settings.h"

#include <gtest/gtest.h>

namespace {

// Sets the two settings for one test and puts the old values back.
struct SizeSettings {
    int32_t OldMin = settings::ImageSizeMin.load();
    int32_t OldMax = settings::ImageResolutionMax.load();
    SizeSettings(int32_t minimum, int32_t maximum)
    {
        settings::ImageSizeMin = minimum;
        settings::ImageResolutionMax = maximum;
    }
    ~SizeSettings()
    {
        settings::ImageSizeMin = OldMin;
        settings::ImageResolutionMax = OldMax;
    }
};

TEST(ScanFileImage, SizeGuards)
{
    const struct {
        int32_t Min, Max, Width, Height;
        bool Small, Large;
    } cases[] = {
        // The fixed bound of 24 holds whatever the setting says.
        {8, 50000000, 24, 24, false, false},
        {8, 50000000, 23, 4000, true, false},
        {8, 50000000, 4000, 23, true, false},
        {0, 50000000, 16, 16, true, false},
        // The setting, strictly.
        {100, 50000000, 99, 500, true, false},
        {100, 50000000, 500, 99, true, false},
        {100, 50000000, 100, 100, false, false},
        // Exactly the maximum passes; the product never wraps.
        {8, 50000000, 7071, 7071, false, false},
        {8, 50000000, 7072, 7072, false, true},
        {8, 50000000, 50000, 50000, false, true},
        {8, 50000000, 65536, 65536, false, true},
        {8, 2147483647, 46341, 46341, false, true},
        {8, 2147483647, 46340, 46340, false, false},
        {8, 100, 10, 10, true, false},
        {8, 100, 10, 11, true, true},
        // Negative sides are small, never large.
        {8, 50000000, -1, 100, true, false},
    };
    for (const auto& c : cases) {
        SizeSettings settings(c.Min, c.Max);
        EXPECT_EQ(IsImageTooSmall(c.Width, c.Height), c.Small) << c.Min << " " << c.Width << "x" << c.Height;
        EXPECT_EQ(IsImageTooLarge(c.Width, c.Height), c.Large) << c.Max << " " << c.Width << "x" << c.Height;
    }
}

} // namespace
