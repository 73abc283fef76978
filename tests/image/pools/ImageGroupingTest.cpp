#include "ImagePoolRig.h"

#include <gtest/gtest.h>

namespace {

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

bool Filed(TScanFileImage& pool, uint16_t key, const TScanItem* item)
{
    const TSubHashBucket* bucket = pool.SubHashIndex->Find(key);
    return bucket && std::find(bucket->Items, bucket->Items + bucket->Count, item) != bucket->Items + bucket->Count;
}

} // namespace

TEST(ImageGrouping, ExpectedSubHashCountFollowsTheRotationOption)
{
    EXPECT_EQ(TImagePoolRig(ImageCriteria(3, false)).Pool().ExpectedSubHashCount, 4);
    EXPECT_EQ(TImagePoolRig(ImageCriteria(3, true)).Pool().ExpectedSubHashCount, 9);
}

// Two near copies whose first DCT word differs in one bit meet only when that bit lies outside
// the level's key mask, or when the speed switch is off (every key 0).
TEST(ImageGrouping, BucketKeysFollowTheLevelAndTheSpeedSwitch)
{
    const struct {
        int32_t level;
        bool speed;
        int bit;
        bool grouped;
    } cases[] = {
        {3, true, 0, false}, {3, false, 0, true}, {3, true, 12, true}, {0, true, 0, true},
        {1, true, 2, false}, {1, true, 3, true},  {4, true, 0, false}, {4, true, 12, true},
    };
    for (const auto& c : cases) {
        TImagePoolRig r(ImageCriteria(c.level), c.speed);
        const TSignature base = RandomSignature(1);
        const TSignature near = FlipDct(base, c.bit, 1);
        TScanItem* a = r.Add(&base);
        TScanItem* b = r.Add(&near);
        EXPECT_EQ(r.Place(a, a), nullptr) << "nothing to group yet";
        const std::unique_ptr<TGroupBatch> batch = r.Place(b, b);
        const uint16_t mask = c.speed ? SensitivityLevels[size_t(c.level)].KeyMask : 0;
        EXPECT_TRUE(Filed(r.Pool(), uint16_t(near[2] & mask), b)) << "filed under its own key";
        EXPECT_EQ(batch != nullptr, c.grouped) << "level " << c.level << " bit " << c.bit << " speed " << c.speed;
        EXPECT_EQ(GroupOf(a) != nullptr, c.grouped) << "level " << c.level << " bit " << c.bit;
    }
}

TEST(ImageGrouping, NegativesMeetThroughTheInvertedKey)
{
    for (const bool negative : {false, true}) {
        TImagePoolRig r(ImageCriteria(3, false, negative), true);
        const TSignature base = RandomSignature(2);
        TSignature inverse = base;
        inverse[2] = ~base[2];
        inverse[3] = ~base[3];
        TScanItem* a = r.Add(&base);
        TScanItem* b = r.Add(&inverse);
        r.Place(a, a);
        r.Place(b, b);
        EXPECT_EQ(GroupOf(b) != nullptr, negative) << negative;
    }
}

// A turned copy's DCT word is one of the other's variant words: its key is among the other's
// six keys, under each of which the other is filed.
TEST(ImageGrouping, TurnedCopiesMeetThroughTheVariantKeys)
{
    for (const bool rotations : {false, true}) {
        TImagePoolRig r(ImageCriteria(3, rotations), true);
        TSignature first = RandomSignature(3);
        TSignature turned = RandomSignature(4);
        turned[6] = first[2];
        first[6] = turned[2];
        turned[1] = first[1]; // the quick difference test is off with turns anyway
        TScanItem* a = r.Add(&first);
        TScanItem* b = r.Add(&turned);
        r.Place(a, a);
        const uint16_t mask = SensitivityLevels[3].KeyMask;
        for (int s = 4; s <= 8; ++s)
            EXPECT_EQ(Filed(r.Pool(), uint16_t(first[size_t(s)] & mask), a), rotations) << "variant " << s;
        r.Place(b, b);
        EXPECT_EQ(GroupOf(b) != nullptr, rotations) << rotations;
    }
}

// Families X and Y stay apart (their DCT hashes lie 32 bits apart) while A lies 16 bits from
// each: A joins the group of the first similar candidate in address order, and pulls the
// free F (16 bits from A, 32 from the others) into that group.
TEST(ImageGrouping, AnItemJoinsTheFirstGroupAndPullsFreeCandidatesIn)
{
    TImagePoolRig r(ImageCriteria(3));
    const TSignature base = RandomSignature(5);
    const TSignature x = FlipDct(base, 0, 16), y = FlipDct(base, 16, 16), f = FlipDct(base, 32, 16);
    TScanItem* x1 = r.Add(&x);
    TScanItem* x2 = r.Add(&x);
    TScanItem* y1 = r.Add(&y);
    TScanItem* y2 = r.Add(&y);
    TScanItem* free = r.Add(&f);
    TScanItem* a = r.Add(&base);
    std::unique_ptr<TGroupBatch> batch = r.Place(x1, free);
    ASSERT_TRUE(batch && batch->NewGroups);
    ASSERT_EQ(batch->NewGroups->size(), 2u);
    EXPECT_FALSE(batch->JoinedItems) << "new groups travel whole";
    EXPECT_EQ(GroupOf(free), nullptr);

    batch = r.Place(a, a);
    const TScanItem* first = std::min({x1, x2, y1, y2}, std::less<const TScanItem*>());
    ASSERT_NE(GroupOf(a), nullptr);
    EXPECT_EQ(GroupOf(a), GroupOf(first));
    EXPECT_EQ(GroupOf(free), GroupOf(a));
    EXPECT_NE(GroupOf(x1), GroupOf(y1)) << "groups never merge";
    ASSERT_TRUE(batch && batch->JoinedItems);
    EXPECT_FALSE(batch->NewGroups);
    EXPECT_EQ(*batch->JoinedItems, (std::vector<TScanItem*>{a, free}));
}

// A new group holds the item first, then its free candidates in address order, and is the
// batch's only record.
TEST(ImageGrouping, ANewGroupTakesItsFreeCandidatesInAddressOrder)
{
    TImagePoolRig r(ImageCriteria(3));
    const TSignature base = RandomSignature(6);
    const TSignature p = FlipDct(base, 0, 16), q = FlipDct(base, 16, 16), s = FlipDct(base, 32, 16);
    TScanItem* c1 = r.Add(&p);
    TScanItem* c2 = r.Add(&q);
    TScanItem* c3 = r.Add(&s);
    TScanItem* a = r.Add(&base);
    EXPECT_EQ(r.Place(c1, c3), nullptr);
    const std::unique_ptr<TGroupBatch> batch = r.Place(a, a);
    ASSERT_TRUE(batch && batch->NewGroups);
    EXPECT_FALSE(batch->JoinedItems);
    ASSERT_EQ(batch->NewGroups->size(), 1u);
    std::vector<TScanItem*> order{c1, c2, c3};
    std::sort(order.begin(), order.end(), std::less<TScanItem*>());
    order.insert(order.begin(), a);
    EXPECT_EQ((*batch->NewGroups)[0]->Items, order);
}

// An item with a group, one that failed, and a range that holds nothing are not placed; a
// placed item is filed even without a match, so a later item finds it.
TEST(ImageGrouping, OnlyWorkableUngroupedItemsArePlacedAndFiled)
{
    TImagePoolRig r(ImageCriteria(3));
    const TSignature base = RandomSignature(7);
    TScanItem* failed = r.Add(&base);
    TScanItem* lone = r.Add(&base);
    TScanItem* later = r.Add(&base);
    failed->RowId = 5;
    failed->State = isFailed;
    TItemRange empty = r.Range(lone, lone);
    empty.First = empty.Last + 1;
    EXPECT_EQ(r.Pool().ManageItems(empty), nullptr);
    EXPECT_EQ(r.Place(failed, lone), nullptr);
    EXPECT_FALSE(Filed(r.Pool(), 0, failed));
    EXPECT_TRUE(Filed(r.Pool(), 0, lone));
    ASSERT_NE(r.Place(later, later), nullptr);
    EXPECT_EQ(GroupOf(later), GroupOf(lone));
    EXPECT_EQ(GroupOf(failed), nullptr);
    // Placed again, a grouped item is left alone: no second filing, no second group.
    EXPECT_EQ(r.Place(lone, later), nullptr);
    EXPECT_EQ(r.Pool().SubHashIndex->Find(0)->Count, 2);
}

// A candidate whose signature can be had neither in memory nor from the table store (here the
// heap refuses it) is warned about once per lookup and left out; the item is placed all the same.
TEST(ImageGrouping, ACandidateWithoutItsSignatureIsWarnedAboutAndSkipped)
{
    TLiveLog log;
    TImagePoolRig r(ImageCriteria(3));
    const TSignature base = RandomSignature(8);
    TScanItem* lost = r.Add(&base);
    TScanItem* a = r.Add(&base);
    TScanItem* b = r.Add(&base);
    r.Place(lost, lost);
    TScanItem::FreeHashes(lost);
    r.Pool().Heap->SetMaximumSize(r.Pool().Heap->BytesInUse());
    EXPECT_EQ(r.Place(a, a), nullptr);
    const QStringList warnings = log.With(QStringLiteral("Wrong number of SubHash"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(TScanItem::ToLogText(lost) + QStringLiteral("\r\nNumSubHash=-1 Expected=4")))
        << warnings[0].toStdString();
    r.Pool().Heap->SetMaximumSize(0);
    ASSERT_NE(r.Place(b, b), nullptr) << "a was filed";
    EXPECT_EQ(GroupOf(b), GroupOf(a));
    EXPECT_EQ(log.With(QStringLiteral("Wrong number of SubHash")).size(), 2);
}
