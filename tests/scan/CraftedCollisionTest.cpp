// First: the attacker's view of XXH3 needs its published default secret.
#include "CraftedPairs.h"

#include "ItemRig.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

namespace {

const uint8_t* Data(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

// Each pair first has to collide under the plain function with its usual start value. Only then
// does it show anything that CompareChecksums, given the same bytes as files, reports a
// difference.
TEST(CraftedCollisions, APairMadeFromThePublishedDefaultsIsNeverIdentical)
{
    using TUnkeyed = uint64_t (*)(const QByteArray&);
    const TUnkeyed xxh3 = [](const QByteArray& b) { return uint64_t(XXH3_64bits(b.constData(), size_t(b.size()))); };
    const struct {
        int Algorithm;
        std::pair<QByteArray, QByteArray> Pair;
        TUnkeyed Unkeyed;
    } cases[] = {
        {0, crafted::Xxh3Pair(), xxh3},
        {4, crafted::Xxh3Pair(), xxh3},
        {1, crafted::CrcPair(true),
         [](const QByteArray& b) { return crc3264::Crc32Continue(0, Data(b), size_t(b.size())); }},
        {2, crafted::CrcPair(false),
         [](const QByteArray& b) { return crc3264::Crc64Continue(0, Data(b), size_t(b.size())); }},
        {3, crafted::Murmur3Pair(),
         [](const QByteArray& b) {
             // The two 64-bit halves are folded into one word by XOR. Blocks that lead to the same
             // state give equal halves, so the folded words are equal too.
             uint64_t h1, h2;
             MurmurHash3_x64_128(b.constData(), int32_t(b.size()), 0, h1, h2);
             return h1 ^ h2;
         }},
    };
    for (const auto& c : cases) {
        const auto& [first, second] = c.Pair;
        ASSERT_EQ(first.size(), second.size());
        ASSERT_NE(first, second);
        ASSERT_EQ(c.Unkeyed(first), c.Unkeyed(second)) << c.Algorithm << ": the pair collides unkeyed";
        settings::HashAlgo_F = c.Algorithm;
        TItemRig rig(RigCriteria(smIdentical));
        TScanItem* a = rig.AddFile(0, QStringLiteral("a"), first);
        TScanItem* b = rig.AddFile(0, QStringLiteral("b"), second);
        // The third file repeats the first one's bytes and must compare equal. Without it, a
        // comparison that answers false for everything would pass.
        TScanItem* copy = rig.AddFile(0, QStringLiteral("copy"), first);
        EXPECT_FALSE(TScanItem::CompareChecksums(a, b, 100, nullptr)) << "algorithm " << c.Algorithm;
        EXPECT_TRUE(TScanItem::CompareChecksums(a, copy, 100, nullptr)) << "algorithm " << c.Algorithm;
    }
    // The setting is global and the last case leaves 3 in it, so 4 is put back for tests that run
    // later in the same process.
    settings::HashAlgo_F = 4;
}

} // namespace
