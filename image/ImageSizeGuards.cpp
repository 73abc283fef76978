#include "image/ImageSizeGuards.h"

#include "startup/Settings.h"

namespace {
constexpr int32_t kSmallestSide = 24;
}

bool IsImageTooSmall(int32_t width, int32_t height)
{
    // The settings are written at start-up only, so a plain read suffices.
    const int32_t minimum = settings::ImageSizeMin.load(std::memory_order_relaxed);
    return width < kSmallestSide || height < kSmallestSide || width < minimum || height < minimum;
}

bool IsImageTooLarge(int32_t width, int32_t height)
{
    return int64_t(width) * int64_t(height) > int64_t(settings::ImageResolutionMax.load(std::memory_order_relaxed));
}
