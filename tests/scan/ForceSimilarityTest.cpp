/*
 * Checks a stored list of hash pairs from two sides: the text key made for a pair, and how an open
 * list relates to the settings store beneath it. The key must not depend on the order of the two
 * hashes, because adding, finding and removing a pair all go through it. The store tests open
 * several lists and plain registry readers on one root. That shows which changes reach the store
 * at once and which an already open list does not see.
 */
#include "scan/ForceSimilarity.h"

#include "platform/Registry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// Bytes that are not named stay zero, so a case can differ in exactly the position it is about.
TPathHash Hash(std::initializer_list<std::pair<int, uint8_t>> bytes)
{
    TPathHash h{};
    for (const auto& [at, value] : bytes) h[static_cast<size_t>(at)] = value;
    return h;
}

TPathHash Counting(uint8_t from)
{
    TPathHash h{};
    for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(from + i);
    return h;
}

// Writes byte 15 first and byte 0 last, the way a little-endian number is read. Counting(0x00)
// gives 0F0E and so on down to 00.
QString Hex(const TPathHash& h)
{
    QString out;
    for (int i = 15; i >= 0; --i) out += QStringLiteral("%1").arg(h[static_cast<size_t>(i)], 2, 16, QLatin1Char('0')).toUpper();
    return out;
}

TEST(ForceSimilarity, MakeKeyPutsTheGreaterHashFirstWhateverTheOrder)
{
    const TPathHash low = Counting(0x00), high = Counting(0x10);
    // Halves compare as little-endian numbers: byte 7 outweighs byte 0, and the second half
    // counts only when the first halves are equal.
    const TPathHash byte0 = Hash({{0, 0xFF}}), byte7 = Hash({{7, 0x01}});
    // Both have 0x40 at byte 3, so their first halves tie. The second halves then decide: 1 at
    // byte 8 is worth 1, but at byte 15 it is worth 2 to the power 56.
    const TPathHash sameFirst = Hash({{3, 0x40}, {8, 0x01}}), sameFirstMore = Hash({{3, 0x40}, {15, 0x01}});
    const struct {
        TPathHash A, B, First, Second;
    } cases[] = {{low, high, high, low},
                 {byte0, byte7, byte7, byte0},
                 {sameFirst, sameFirstMore, sameFirstMore, sameFirst},
                 {low, low, low, low}};
    for (const auto& c : cases) {
        const QString key = TForceSimilarity::MakeKey(c.A, c.B);
        EXPECT_EQ(key, Hex(c.First) + Hex(c.Second));
        EXPECT_EQ(TForceSimilarity::MakeKey(c.B, c.A), key);
        // Two hashes of 16 bytes at two digits a byte make 64 characters.
        EXPECT_EQ(key.size(), 64);
    }
    EXPECT_EQ(TForceSimilarity::MakeKey(low, high),
              QStringLiteral("1F1E1D1C1B1A191817161514131211100F0E0D0C0B0A09080706050403020100"));
}

class ForceSimilarityStore : public ::testing::Test {
protected:
    QString Root() const { return mDir.File(QStringLiteral("settings")); }
    // Reads the store through a registry object of its own, so it shows what was written and not
    // what a list remembers. A key that cannot be opened counts as empty.
    QStringList Stored() const
    {
        TRegistry registry(Root());
        return registry.OpenKey(QStringLiteral("ForceSimilarity"), false) ? registry.GetValueNames() : QStringList();
    }
    // Byte 7 is 8 in a, 47 in b and 97 in c, so c ranks above b and b above a. The tests pass
    // pairs in both orders to cover the swap.
    const TPathHash a = Counting(1), b = Counting(40), c = Counting(90);

private:
    TTestDir mDir;
};

TEST_F(ForceSimilarityStore, PairsRoundTripThroughTheSettings)
{
    TForceSimilarity first(true, Root());
    EXPECT_TRUE(first.IsEmpty());
    const QString ab = first.Add(a, b);
    EXPECT_EQ(first.Add(b, a), ab); // the same pair again
    first.Add(c, a);
    EXPECT_EQ(first.Names().size(), 2);
    EXPECT_EQ(Stored().size(), 2);
    {
        TRegistry registry(Root());
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("ForceSimilarity"), false));
        EXPECT_EQ(registry.GetDataType(ab), rdInteger);
        EXPECT_EQ(registry.ReadInteger(ab), 0);
    }

    // Made after the writes, so it can know the pairs only from the store.
    TForceSimilarity later(true, Root());
    EXPECT_TRUE(later.Contains(b, a));
    EXPECT_TRUE(later.Contains(a, c));
    EXPECT_FALSE(later.Contains(b, c));
    EXPECT_TRUE(std::is_sorted(later.Names().begin(), later.Names().end()));

    later.Remove(a, b);
    later.Remove(b, c); // never stored: nothing changes
    EXPECT_FALSE(later.Contains(a, b));
    EXPECT_EQ(Stored(), QStringList{TForceSimilarity::MakeKey(a, c)});
    EXPECT_TRUE(first.Contains(a, b)); // an open list keeps what it loaded
}

TEST_F(ForceSimilarityStore, ResetEmptiesTheStoreNotTheOpenLists)
{
    TForceSimilarity open(true, Root());
    open.Add(a, b);
    TForceSimilarity(false, Root()).Reset();
    EXPECT_TRUE(open.Contains(a, b));
    EXPECT_TRUE(TForceSimilarity(true, Root()).IsEmpty());
    QStringList names{QStringLiteral("stale")};
    // The open list still holds its pair, yet the names come back empty. They are therefore taken
    // from the store, and what the caller's list held before is dropped.
    open.GetNames(names);
    EXPECT_TRUE(names.isEmpty());
}

TEST_F(ForceSimilarityStore, OtherValueNamesLoadButNeverMatch)
{
    {
        // Nothing else has touched this root, so constructing a list, even with false, has to
        // leave the key there for the OpenKey below.
        TForceSimilarity(false, Root());
        TRegistry registry(Root());
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("ForceSimilarity"), false));
        registry.WriteString(QStringLiteral("note"), QStringLiteral("x"));
    }
    TForceSimilarity list(true, Root());
    EXPECT_EQ(list.Names(), QStringList{QStringLiteral("note")});
    EXPECT_FALSE(list.Contains(a, b));
}

TEST_F(ForceSimilarityStore, AFailedWriteLeavesTheListAsItWas)
{
    TForceSimilarity list(true, Root());
    // A hook that returns false makes the write fail. It must be cleared before the next test, and
    // EXPECT_THROW lets the test run on to that line even when the expectation fails.
    regstore::SetBeforeReplaceHook([](const QString&) { return false; });
    EXPECT_THROW(list.Add(a, b), ERegistryException);
    regstore::SetBeforeReplaceHook(nullptr);
    EXPECT_FALSE(list.Contains(a, b));
}

} // namespace
