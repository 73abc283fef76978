// The audio pool's grouping over made-up items whose signature words are written by hand.
#include "../../foundation/LiveLog.h"
#include "../../scan/ItemRig.h"
#include "audiovideo/pools/ScanFileAudio.h"
#include "support/MediaPoolRig.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "support/Patience.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using TWords = std::array<uint32_t, 24>;

// Twenty-four unrelated words from a seed.
TWords RandomWords(uint64_t seed)
{
    TWords w{};
    for (auto& word : w) {
        seed += 0x9E3779B97F4A7C15ull;
        uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        word = uint32_t(z ^ (z >> 31));
    }
    return w;
}

// The words with the given bits flipped in words first..last.
TWords Flip(TWords w, uint32_t bits, int first = 0, int last = 23)
{
    for (int i = first; i <= last; ++i) w[size_t(i)] ^= bits;
    return w;
}

// Random words whose first eight keys are 0, 2, .. 14 in their low five bits: flipping bit 0
// makes every key odd, so no key is shared by chance at any mask.
TWords KeyedWords(uint64_t seed)
{
    TWords w = RandomWords(seed);
    for (uint32_t i = 0; i < 8; ++i) w[i] = (w[i] & ~0x1Fu) | (2 * i);
    return w;
}

constexpr uint32_t Bits(int first, int count) { return uint32_t(((uint64_t(1) << count) - 1) << first); }

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

class TAudioPoolRig : public TMediaPoolRig<TScanFileAudio, 3> {
public:
    explicit TAudioPoolRig(int32_t level, bool speedSwitch = true, int32_t workers = 2)
        : TMediaPoolRig(Criteria(level), speedSwitch, workers)
    {
    }

    TScanItem* Add(const TWords* words = nullptr, uint32_t duration = 60000)
    {
        TScanItem* item = AddNumbered(QStringLiteral("/music"), QStringLiteral("t%1.mp3"), 4000);
        item->SoundDuration = duration;
        if (words) {
            TScanItem::AllocHashes(item);
            EXPECT_TRUE(TScanItem::AllocHashBuffer(item, 24));
            std::memcpy(static_cast<TBlockHashes*>(item->Hashes)->Block, words->data(), sizeof *words);
        }
        return item;
    }

private:
    static TSearchCriteria Criteria(int32_t level)
    {
        TSearchCriteria c = RigCriteria(smMediaSimilarContent);
        c.bAudios = 1;
        c.Sensibility = level;
        return c;
    }
};

// One pair at every level, with the speed switch on and off: each string tells, level 0 first,
// whether the second item joins the first.
TEST(AudioGrouping, PairsAtEveryLevel)
{
    const TWords base = KeyedWords(1);
    const struct {
        const char* Label;
        TWords Second;
        int32_t DurationDelta;
        bool ForcedApart;
        const char* SpeedOn;
        const char* SpeedOff;
    } cases[] = {
        {"identical", base, 0, false, "111111", "111111"},
        // Within every distance bound, but no key shared once the mask holds bit 0.
        {"bit 0 of every word", Flip(base, Bits(0, 1)), 0, false, "100000", "111111"},
        // Levels 0 and 1 keep only the low five bits of a key.
        {"bit 5 of every word", Flip(base, Bits(5, 1)), 0, false, "110000", "111111"},
        // Only words 6 and 7 give a shared key: levels 4 and 5 key fewer words.
        {"bit 0 of words 0-5", Flip(base, Bits(0, 1), 0, 5), 0, false, "111100", "111111"},
        {"3 bits of every word", Flip(base, Bits(20, 3)), 0, false, "111110", "111110"},
        {"6 bits of every word", Flip(base, Bits(20, 6)), 0, false, "111000", "111000"},
        {"8 bits of every word", Flip(base, Bits(20, 8)), 0, false, "100000", "100000"},
        {"9 bits of every word", Flip(base, Bits(20, 9)), 0, false, "000000", "000000"},
        // A position agrees through any of its nine pairs of windows.
        {"windows of a position swapped", [&] { TWords w = base; std::swap(w[3], w[5]); return w; }(), 0, false,
         "111111", "111111"},
        {"position 7 apart", Flip(base, ~0u, 21, 23), 0, false, "100000", "100000"},
        {"positions 6 and 7 apart", Flip(base, ~0u, 18, 23), 0, false, "000000", "000000"},
        {"durations 5,000 ms apart", base, 5000, false, "111111", "111111"},
        {"durations 10,000 ms apart", base, 10000, false, "111100", "111100"},
        {"durations 10,001 ms apart", base, -10001, false, "111000", "111000"},
        {"durations 20,001 ms apart", base, 20001, false, "000000", "000000"},
        {"forced apart", base, 0, true, "000000", "000000"},
    };
    for (const auto& c : cases)
        for (const bool speed : {true, false})
            for (int32_t level = 0; level <= 5; ++level) {
                TAudioPoolRig r(level, speed);
                TScanItem* a = r.Add(&base, 60000);
                TScanItem* b = r.Add(&c.Second, uint32_t(60000 + c.DurationDelta));
                if (c.ForcedApart) r.Rig.Scan->ForcedPairs().Add(a->PathHash, b->PathHash);
                EXPECT_EQ(r.Place(a, a), nullptr);
                const std::unique_ptr<TGroupBatch> batch = r.Place(b, b);
                const bool expected = (speed ? c.SpeedOn : c.SpeedOff)[level] == '1';
                const std::string where = std::string(c.Label) + ", level " + std::to_string(level) +
                                          (speed ? ", speed" : ", accuracy");
                EXPECT_EQ(GroupOf(b) != nullptr, expected) << where;
                EXPECT_EQ(batch != nullptr, expected) << where;
                if (expected && GroupOf(b)) {
                    EXPECT_EQ(GroupOf(a), GroupOf(b)) << where;
                }
            }
}

// A ~ B and A ~ C, B and C apart: B forms the group with A, and C joins it through A.
TEST(AudioGrouping, AGroupGrowsAroundItsFirstItem)
{
    TAudioPoolRig r(3);
    const TWords base = RandomWords(2);
    const TWords wb = Flip(base, Bits(16, 5)), wc = Flip(base, Bits(21, 5));
    TScanItem* a = r.Add(&base);
    TScanItem* b = r.Add(&wb);
    TScanItem* c = r.Add(&wc);
    std::unique_ptr<TGroupBatch> batch = r.Place(a, b);
    ASSERT_TRUE(batch && batch->NewGroups);
    EXPECT_EQ((*batch->NewGroups)[0]->Items, (std::vector<TScanItem*>{b, a}));
    batch = r.Place(c, c);
    ASSERT_TRUE(batch && batch->JoinedItems);
    EXPECT_FALSE(batch->NewGroups);
    EXPECT_EQ(*batch->JoinedItems, std::vector<TScanItem*>{c});
    EXPECT_EQ(GroupOf(c), GroupOf(a));
}

// Families X and Y lie 8 bits apart per word, A 4 bits from each, F 4 bits from A and 8 from
// the families. A joins the group filed first, whatever the items' addresses, and pulls F in;
// the two groups never merge.
TEST(AudioGrouping, AnItemJoinsTheFirstFiledGroupAndPullsFreeCandidatesIn)
{
    TAudioPoolRig r(3);
    const TWords base = RandomWords(3);
    const TWords x = Flip(base, Bits(16, 4)), y = Flip(base, Bits(20, 4)), f = Flip(base, Bits(24, 4));
    std::array<TScanItem*, 2> xs{r.Add(&x), r.Add(&x)};
    std::array<TScanItem*, 2> ys{r.Add(&y), r.Add(&y)};
    TScanItem* free = r.Add(&f);
    TScanItem* a = r.Add(&base);
    // The family at the higher addresses is filed first, so address order would pick the other.
    const auto lowest = [](const std::array<TScanItem*, 2>& family) {
        return std::min(family[0], family[1], std::less<TScanItem*>());
    };
    const bool xFirst = std::less<TScanItem*>()(lowest(ys), lowest(xs));
    const std::array<TScanItem*, 2>& first = xFirst ? xs : ys;
    const std::array<TScanItem*, 2>& second = xFirst ? ys : xs;
    for (const auto* family : {&first, &second}) {
        EXPECT_EQ(r.Place((*family)[0], (*family)[0]), nullptr);
        ASSERT_NE(r.Place((*family)[1], (*family)[1]), nullptr);
    }
    EXPECT_EQ(r.Place(free, free), nullptr);

    const std::unique_ptr<TGroupBatch> batch = r.Place(a, a);
    EXPECT_EQ(GroupOf(a), GroupOf(first[0]));
    EXPECT_EQ(GroupOf(free), GroupOf(a));
    EXPECT_NE(GroupOf(second[0]), GroupOf(a));
    EXPECT_EQ(GroupOf(first[1])->Items.size(), 4u);
    ASSERT_TRUE(batch && batch->JoinedItems);
    EXPECT_EQ(*batch->JoinedItems, (std::vector<TScanItem*>{a, free}));
}

// Nothing matched: no batch, but the item is filed for the later ones. An item without its
// words in memory has no key; a failed item is not placed; a placed one is not placed again,
// grouped or not.
TEST(AudioGrouping, OnlyWorkableUngroupedItemsWithWordsArePlaced)
{
    TAudioPoolRig r(3);
    const TWords base = RandomWords(4);
    const TWords other = RandomWords(5);
    TScanItem* lone = r.Add(&base);
    TScanItem* stranger = r.Add(&other);
    TScanItem* wordless = r.Add();
    TScanItem* failed = r.Add(&base);
    failed->RowId = 5;
    failed->State = isFailed;
    EXPECT_EQ(r.Place(lone, failed), nullptr);
    EXPECT_EQ(r.Pool().SubHashIndex->Find(uint16_t(base[0]))->Count, 1) << "lone only";
    EXPECT_EQ(GroupOf(wordless), nullptr);
    TScanItem* later = r.Add(&base);
    ASSERT_NE(r.Place(later, later), nullptr);
    EXPECT_EQ(GroupOf(later), GroupOf(lone));
    EXPECT_EQ(GroupOf(stranger), nullptr);
    EXPECT_EQ(r.Place(lone, later), nullptr) << "placed once";
}

// A candidate whose words are neither in memory nor stored is warned about and passed over.
TEST(AudioGrouping, ACandidateWithoutItsWordsIsWarnedAboutAndSkipped)
{
    TLiveLog log;
    TAudioPoolRig r(3);
    const TWords base = RandomWords(6);
    TScanItem* lost = r.Add(&base);
    TScanItem* a = r.Add(&base);
    r.Place(lost, lost);
    TScanItem::FreeHashes(lost);
    EXPECT_EQ(r.Place(a, a), nullptr);
    const QStringList warnings = log.With(QStringLiteral("Wrong number of SubHash"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(TScanItem::ToLogText(lost) + QStringLiteral("\r\nNumSubHash=-1 Expected=24")))
        << warnings[0].toStdString();
}

// A search runs to its end through the shared start; items whose files cannot be read fail
// for that search only.
TEST(AudioPool, StartsAndEndsWithItsItemsFailedForThisSearch)
{
    TLiveLog log;
    TAudioPoolRig r(3, true, 2);
    std::vector<TScanItem*> items;
    for (int i = 0; i < 5; ++i) items.push_back(r.Add());
    r.Pool().StartScan();
    const uint64_t until = MonotonicMs() + kHangMs;
    const auto ended = [&] {
        std::lock_guard<std::recursive_mutex> guard(r.Rig.Scan->Lock);
        return r.Pool().GetStatus() != TScanSStatus::WaitingRun && !r.Pool().HasRunningWorkers();
    };
    while (!ended() && MonotonicMs() < until) {
        QCoreApplication::sendPostedEvents();
        ServeSynchronizeFor([] { return false; }, 1);
    }
    ASSERT_TRUE(ended());
    for (const TScanItem* item : items) {
        EXPECT_EQ(item->State, isFailed);
        if (item->RowId != 0) {
            EXPECT_EQ(r.Rig.Store.Column<uint8_t>(item->RowId, 6), 0) << "not stored";
        }
    }
    EXPECT_EQ(log.With(QStringLiteral("Ending GP(3) Scan.")).size(), 1);
    EXPECT_EQ(r.Pool().SubHashIndex, nullptr);
}

} // namespace
