#include "sources/Wpd.h"

#include <gtest/gtest.h>

TEST(Wpd, OnlyALeadingPrefixMarksADevicePath)
{
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("#Phone/Photos/a.jpg"), true},
        {QStringLiteral("#"), true},
        {QString(), false},
        {QStringLiteral("/home/#x"), false},
        {QStringLiteral("a#"), false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(IsWpdPath(path), expected) << path.toStdString();
}
