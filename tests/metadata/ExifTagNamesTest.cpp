/*
 * Checks the tag-to-name lookup in two ways: spot checks of chosen tags, then a count over the
 * whole 16-bit range.
 */
#include "metadata/ExifTagNames.h"

#include "support/FsFixtures.h"

#include <gtest/gtest.h>

TEST(ExifTagName, NamesTheKnownTagsAndOnlyThose)
{
    // 0x10112 is 0x0112 with bit 16 set, so a lookup that cut the tag to 16 bits would wrongly
    // answer "Orientation".
    const struct {
        uint32_t Tag;
        const char* Name;
    } cases[] = {
        {0x0112, "Orientation"},       {0x0110, "Model"},           {0x5002, "GPS-Latitude"},
        {0x0001, "InteropIndex"},      {0x0101, "ImageHeight"},     {0xBC81, "ImageHeight"},
        {0x8769, "ExifOffset"},        {0x8825, "GPSInfo"},         {0x014A, "SubIFD"},
        {0xA214, "SubjectLocation"},   {0x9214, "SubjectArea"},     {0xA102, "SamsungRawUnknown?"},
        {0x014E, "NumberofInks"},      {0xFE58, "MoireFilter"},     {0x0104, "<NOT FOUND>"},
        {0x8826, "<NOT FOUND>"},       {0xFFFF, "<NOT FOUND>"},     {0x10100, "<NOT FOUND>"},
        {0x0000, "<NOT FOUND>"},       {0x10112, "<NOT FOUND>"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExifTagName(c.Tag), QString::fromLatin1(c.Name)) << std::hex << c.Tag;

    int named = 0;
    // Counts tags, not distinct names: 0x0101 and 0xBC81 both add one for "ImageHeight". Naming
    // another tag changes the total.
    for (uint32_t tag = 0; tag <= 0xFFFF; ++tag) named += ExifTagName(tag) != QStringLiteral("<NOT FOUND>");
    EXPECT_EQ(named, 486);
}
