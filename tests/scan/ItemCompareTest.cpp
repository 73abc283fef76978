/*
 * Checks the comparisons that need no bytes from disk: property and metadata filters, grouping
 * keys, sort columns, and the tests and scores over signatures. Much of it runs from tables, where
 * a case sets switches on the criteria, builds a rig from them, fills in two items by hand and
 * compares the verdict. Criteria have to be complete before the rig is made from them, whereas
 * sort order and forced pairs are set on the rig's scan afterwards. The item type selects the
 * rules: 1 is an image, 2 a video, 3 audio, and 0 has no similarity score.
 */
#include "ItemRig.h"

#include "image/Imagehash.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// Makes an item without a file on disk. Folder and size are the same in each call, so two such
// items differ just in name, type and dimensions.
TScanItem* Sized(TItemRig& rig, int type, const char* name, int16_t w, int16_t h)
{
    TScanItem* item = rig.AddRecord(type, QStringLiteral("/d"), QString::fromLatin1(name), 100);
    item->Width = w;
    item->Height = h;
    return item;
}

TEST(ItemComparisons, AspectClasses)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    const struct {
        int16_t W, H;
        // Classes run from 0 for very wide to 24 for very tall, with 12 for a square. Swapping
        // width and height mirrors them: 4000 by 3000 gives 9, and 3000 by 4000 gives 24 - 9 = 15.
        // A width or height of 0 gives -1.
        int32_t Class;
    } cases[] = {{1920, 1080, 5}, {1280, 720, 5}, {800, 80, 0},  {80, 800, 24}, {1000, 1000, 12},
                 {4000, 3000, 9}, {3000, 4000, 15}, {0, 100, -1}, {100, 0, -1}, {2100, 900, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(TScanItem::GetAspectClass(Sized(rig, 1, "a.jpg", c.W, c.H)), c.Class) << c.W << "x" << c.H;
}

TEST(ItemComparisons, Orientations)
{
    const struct {
        // Selects a rule for which orientations may meet. Entry 5 lets 1 meet 3 but not 6; entry 7
        // lets 1 meet 3 and 6 meet 8, but not 1 meet 8. Entries -1 and 8 refuse even two equal
        // orientations.
        int32_t A, B, Entry;
        bool Match;
    } cases[] = {{6, 6, 0, true},  {6, 8, 0, false}, {1, 1, 1, true},  {3, 3, 1, false}, {8, 8, 2, true},
                 {3, 3, 3, true},  {6, 6, 4, true},  {1, 3, 5, true},  {1, 6, 5, false}, {6, 8, 6, true},
                 {1, 3, 7, true},  {6, 8, 7, true},  {1, 8, 7, false}, {1, 1, 8, false}, {1, 1, -1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(TScanItem::OrientationMatches(c.A, c.B, c.Entry), c.Match) << c.A << "," << c.B << " entry " << c.Entry;
}

TEST(ItemComparisons, PropertyFilters)
{
    using TSet = std::function<void(TSearchCriteria&)>;
    const struct {
        const char* Name;
        TSet Set;
        // Item a is /d, a.jpg, 100 bytes in each case. A failing row changes just the property
        // asked for, so nothing else can be what refused it; passing rows differ elsewhere to show
        // that the rest is ignored. Names and extensions match in any case, folders do not.
        const char *FolderB, *NameB;
        uint64_t SizeB;
        bool Pass;
    } cases[] = {
        {"no switch: anything", [](TSearchCriteria&) {}, "/other", "z.png", 5, true},
        {"same size", [](TSearchCriteria& c) { c.bSameFileSize = 1; }, "/other", "z.png", 100, true},
        {"size differs", [](TSearchCriteria& c) { c.bSameFileSize = 1; }, "/d", "a.jpg", 5, false},
        {"same name, any case", [](TSearchCriteria& c) { c.bSameFileName = 1; }, "/other", "A.PNG", 5, true},
        {"name differs", [](TSearchCriteria& c) { c.bSameFileName = 1; }, "/d", "b.jpg", 100, false},
        {"same extension", [](TSearchCriteria& c) { c.bSameFileExt = 1; }, "/other", "z.JPG", 5, true},
        {"folder compared as stored", [](TSearchCriteria& c) { c.bSameFilePath = 1; }, "/D", "a.jpg", 100, false},
    };
    for (const auto& c : cases) {
        TSearchCriteria criteria = RigCriteria(smIdentical);
        c.Set(criteria);
        TItemRig rig(criteria);
        TScanItem* a = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("a.jpg"), 100);
        TScanItem* b = rig.AddRecord(0, QString::fromLatin1(c.FolderB), QString::fromLatin1(c.NameB), c.SizeB);
        EXPECT_EQ(TScanItem::CompareProperties(a, b), c.Pass) << c.Name;
    }
}

TEST(ItemComparisons, MediaPropertyFilters)
{
    TSearchCriteria criteria = RigCriteria(smMediaSimilarContent);
    // Image and video switches are on together, and the type of the items decides which applies:
    // type 1 goes by proportion, type 2 by exact dimension, type 3 by neither.
    criteria.bImages = criteria.bImageSameProportion = 1;
    criteria.ImageOrientation = 1;
    criteria.bVideos = criteria.bVideoSameDimension = 1;
    TItemRig rig(criteria);
    TScanItem* wide = Sized(rig, 1, "a.jpg", 1920, 1080);
    TScanItem* wideSmall = Sized(rig, 1, "b.jpg", 1280, 720);
    wideSmall->Orientation = 6; // not consulted with proportions
    EXPECT_TRUE(TScanItem::CompareImageProperties(wide, wideSmall));
    // Two items with unknown dimensions pass as having the same proportion.
    EXPECT_TRUE(TScanItem::CompareImageProperties(Sized(rig, 1, "c", 0, 0), Sized(rig, 1, "d", 0, 0)));
    // Both are exactly 10 to 1 and are still refused: at this extreme, class 0 above, an equal
    // ratio does not count as the same proportion.
    EXPECT_FALSE(TScanItem::CompareImageProperties(Sized(rig, 1, "e", 800, 80), Sized(rig, 1, "f", 900, 90)));
    EXPECT_TRUE(TScanItem::CompareMediaProperties(Sized(rig, 2, "g", 10, 10), Sized(rig, 2, "h", 10, 10)));
    EXPECT_FALSE(TScanItem::CompareMediaProperties(Sized(rig, 2, "g", 10, 10), Sized(rig, 2, "h", 10, 11)));
    EXPECT_TRUE(TScanItem::CompareMediaProperties(Sized(rig, 3, "i", 10, 10), Sized(rig, 3, "j", 1, 11)));

    // Orientation is consulted when the proportion switch is off, so this part needs a second rig
    // with its own criteria.
    TSearchCriteria oriented = RigCriteria(smMediaSimilarContent);
    oriented.bImages = 1;
    oriented.ImageOrientation = 1;
    TItemRig orientedRig(oriented);
    TScanItem* unknown = Sized(orientedRig, 1, "k", 5, 5); // 0 counts as 1
    TScanItem* upright = Sized(orientedRig, 1, "l", 5, 5);
    upright->Orientation = 1;
    TScanItem* turned = Sized(orientedRig, 1, "m", 5, 5);
    turned->Orientation = 6;
    EXPECT_TRUE(TScanItem::CompareImageProperties(unknown, upright));
    EXPECT_FALSE(TScanItem::CompareImageProperties(upright, turned));
}

struct TMeta {
    const char* Camera = "";
    int32_t Capture = 0;
    // -32768 stands for an unknown position, since 0 is a real latitude and longitude.
    float Lat = -32768.0f, Lon = -32768.0f;
    const char* Title = "";
};

TEST(ItemComparisons, MetadataFilters)
{
    using TSet = std::function<void(TSearchCriteria&)>;
    const TSet device = [](TSearchCriteria& c) { c.bImages = c.bImageSameDeviceName = 1; };
    // Days are cut at multiples of 86400 seconds: 5 and 80000 seconds into day 3 match, while
    // 86400 * 4 is already day 4, though less than 24 hours after the first.
    const TSet day = [](TSearchCriteria& c) { c.bImages = c.bImageSameDay = 1; };
    // The bound is in seconds and is itself included: 1000 and 1060 match, 1000 and 1061 do not.
    const TSet time = [](TSearchCriteria& c) { c.bImages = 1; c.ImageSameTime = 60; };
    // The bound is in metres. 0.001 degree of latitude is about 111 m, which lies within 1000 but
    // beyond 100.
    const TSet gps1km = [](TSearchCriteria& c) { c.bImages = 1; c.ImageSameGps = 1000; };
    const TSet gps100m = [](TSearchCriteria& c) { c.bImages = 1; c.ImageSameGps = 100; };
    // On the equator 5.4 degrees of longitude are about 600 km and 30 degrees about 3,300 km, so a
    // bound of 1,000 km parts the two.
    const TSet gpsFar = [](TSearchCriteria& c) { c.bImages = 1; c.ImageSameGps = 1000000; };
    const TSet title = [](TSearchCriteria& c) { c.bAudios = c.bAudioSameTitle = 1; };
    const struct {
        const char* Name;
        TSet Set;
        int Type;
        TMeta A, B;
        // Lets two items match when both lack the value. An item that lacks it does not match one
        // that has it, even with this on.
        bool Regroup;
        bool Pass;
    } cases[] = {
        {"same camera, any case", device, 1, {"Cam1"}, {"CAM1"}, false, true},
        {"other camera", device, 1, {"Cam1"}, {"Cam2"}, false, false},
        {"one camera missing", device, 1, {"Cam1"}, {""}, true, false},
        {"both missing, regroup off", device, 1, {}, {}, false, false},
        {"both missing, regroup on", device, 1, {}, {}, true, true},
        {"same day", day, 1, {"", 86400 * 3 + 5}, {"", 86400 * 3 + 80000}, false, true},
        {"next day", day, 1, {"", 86400 * 3 + 5}, {"", 86400 * 4}, false, false},
        {"within a minute", time, 1, {"", 1000}, {"", 1060}, false, true},
        {"a minute and a second", time, 1, {"", 1000}, {"", 1061}, false, false},
        {"0.001 degree within 1 km", gps1km, 1, {"", 0, 45.0f, 5.0f}, {"", 0, 45.001f, 5.0f}, false, true},
        {"0.001 degree beyond 100 m", gps100m, 1, {"", 0, 45.0f, 5.0f}, {"", 0, 45.001f, 5.0f}, false, false},
        {"an unknown position", gps1km, 1, {"", 0, 45.0f, 5.0f}, {}, true, false},
        {"beyond 2,147 km never within 1,000 km", gpsFar, 1, {"", 0, 0.0f, 0.0f}, {"", 0, 0.0f, 30.0f}, false,
         false},
        {"600 km within 1,000 km", gpsFar, 1, {"", 0, 0.0f, 0.0f}, {"", 0, 0.0f, 5.4f}, false, true},
        {"same title, any case", title, 3, {"", 0, 0, 0, "Song"}, {"", 0, 0, 0, "SONG"}, false, true},
        {"other title", title, 3, {"", 0, 0, 0, "Song"}, {"", 0, 0, 0, "Other"}, false, false},
    };
    for (const auto& c : cases) {
        TSearchCriteria criteria = RigCriteria(smMediaSimilarContent);
        c.Set(criteria);
        TScanParameters parameters;
        parameters.RegroupEmptyMetadata = c.Regroup;
        TItemRig rig(criteria, parameters);
        auto make = [&](const char* name, const TMeta& m) {
            TScanItem* item = rig.AddRecord(c.Type, QStringLiteral("/d"), QString::fromLatin1(name), 1);
            item->MediaInfo = std::make_unique<TMediaInfoRow>();
            item->MediaInfo->CameraModel = QString::fromLatin1(m.Camera);
            item->MediaInfo->CaptureTime = m.Capture;
            item->MediaInfo->Latitude = m.Lat;
            item->MediaInfo->Longitude = m.Lon;
            item->MediaInfo->Title = QString::fromLatin1(m.Title);
            return item;
        };
        EXPECT_EQ(TScanItem::CompareMetadata(make("a", c.A), make("b", c.B)), c.Pass) << c.Name;
    }
}

TEST(ItemComparisons, KeyModes)
{
    using TSet = std::function<void(TSearchCriteria&)>;
    const struct {
        const char* Name;
        TSet Set;
        int Type;
        std::function<void(TScanItem*, TScanItem*)> Fill;
        // SameKey and CompareKey have to agree, or items of one key would not sort next to each
        // other: Same is true in exactly the rows whose Sign is 0.
        bool Same;
        int Sign;
    } cases[] = {
        {"size", [](TSearchCriteria& c) { c.bSameFileSize = 1; }, 0, [](TScanItem* a, TScanItem* b) { a->Size = 5; b->Size = 9; }, false, -1},
        {"size of a link's target", [](TSearchCriteria& c) { c.bSameFileSize = 1; }, 0,
         [](TScanItem* a, TScanItem* b) {
             // The link's own size is 0, so a key taken from it would differ from b; the target's
             // 9 is what has to be compared.
             a->Size = 0;
             a->LinkTarget = std::make_unique<TScanItemLink>();
             a->LinkTarget->TargetSize = 9;
             b->Size = 9;
         },
         true, 0},
        {"name, any case", [](TSearchCriteria& c) { c.bSameFileName = 1; }, 0,
         [](TScanItem* a, TScanItem* b) { a->Names->BaseName = QStringLiteral("abc"); b->Names->BaseName = QStringLiteral("ABD"); },
         false, -1},
        {"extension", [](TSearchCriteria& c) { c.bSameFileExt = 1; }, 0,
         [](TScanItem* a, TScanItem* b) { a->Names->Extension = QStringLiteral(".b"); b->Names->Extension = QStringLiteral(".a"); },
         false, 1},
        {"proportion", [](TSearchCriteria& c) { c.bImages = c.bImageSameProportion = 1; }, 1,
         [](TScanItem* a, TScanItem* b) { a->Width = 1920; a->Height = 1080; b->Width = 1280; b->Height = 720; }, true, 0},
        {"sample rate", [](TSearchCriteria& c) { c.bAudios = c.bAudioSameSampleRate = 1; }, 3,
         [](TScanItem* a, TScanItem* b) { a->Rate = 44100; b->Rate = 48000; }, false, -1},
        {"capture day", [](TSearchCriteria& c) { c.bImages = c.bImageSameDay = 1; }, 1,
         [](TScanItem* a, TScanItem* b) {
             a->MediaInfo = std::make_unique<TMediaInfoRow>();
             b->MediaInfo = std::make_unique<TMediaInfoRow>();
             // 86401 and 86900 both fall in day 1, so the two keys are equal although the times
             // are not.
             a->MediaInfo->CaptureTime = 86400 + 1;
             b->MediaInfo->CaptureTime = 86400 + 500;
         },
         true, 0},
        {"orientation, 0 as 1", [](TSearchCriteria& c) { c.bImages = 1; c.ImageOrientation = 2; }, 1,
         [](TScanItem* a, TScanItem* b) { a->Orientation = 0; b->Orientation = 1; }, true, 0},
        {"no key", [](TSearchCriteria&) {}, 0, [](TScanItem* a, TScanItem* b) { a->Size = 1; b->Size = 2; }, true, 0},
    };
    for (const auto& c : cases) {
        TSearchCriteria criteria = RigCriteria(c.Type == 0 ? smIdentical : smMediaSimilarContent);
        c.Set(criteria);
        TItemRig rig(criteria);
        TScanItem* a = rig.AddRecord(c.Type, QStringLiteral("/d"), QStringLiteral("a.x"), 1);
        TScanItem* b = rig.AddRecord(c.Type, QStringLiteral("/d"), QStringLiteral("b.x"), 1);
        c.Fill(a, b);
        EXPECT_EQ(TScanItem::SameKey(a, b), c.Same) << c.Name;
        const int32_t order = TScanItem::CompareKey(a, b);
        // Just the sign of the result matters, so it is reduced to -1, 0 or 1: an order of 7 gives
        // 1 - 0, an order of -7 gives 0 - 1.
        EXPECT_EQ((order > 0) - (order < 0), c.Sign) << c.Name;
    }
}

TEST(ItemComparisons, SortColumns)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* a = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("alpha.png"), 100, 20);
    TScanItem* b = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("Beta.jpg"), 300, 10);
    a->Width = b->Width = 10;
    a->Height = 10;
    b->Height = 20;
    a->Depth = b->Depth = 24;
    a->Rate = 5;
    b->Rate = 3;
    const struct {
        // A negative order turns the direction round: 4 puts a first and -4 puts b first. Orders 0
        // and 16 rank the two items as equal although they differ in name, size and height.
        int32_t Order;
        int Sign;
    } cases[] = {{0, 0}, {16, 0}, {1, -1}, {-1, 1}, {2, -1}, {3, 1}, {4, -1}, {-4, 1}, {5, 1}, {7, -1}, {9, 1}, {10, 0}};
    for (const auto& c : cases) {
        // The comparison takes no order argument but reads it from the scan, so it has to be set
        // before each call.
        rig.Scan->ItemSortOrder = c.Order;
        const int64_t r = TScanItem::CompareForSort(a, b);
        EXPECT_EQ((r > 0) - (r < 0), c.Sign) << "sort order " << c.Order;
    }
    // Quality: compression of an image against its raw size.
    EXPECT_EQ(TScanItem::GetImageQuality(a), int32_t(100 * 10000 / (24 * 100 / 8)));
    // The figure above comes from 10 * 10 pixels of 24 bits, 300 raw bytes: 100 * 10000 / 300 =
    // 3333. A bit rate, once set, is returned in its place.
    a->BitRate = 77;
    EXPECT_EQ(TScanItem::GetImageQuality(a), 77);
}

// Gives an item a signature of chosen words; those not listed are 0. The list must not be longer
// than the block, 18 words for type 1 and 24 otherwise. AllocHashes has to come before the block
// is used, because the block is reached through the item's Hashes pointer.
void SetWords(TItemRig& rig, TScanItem* item, std::initializer_list<uint32_t> words, int type)
{
    TScanItem::AllocHashes(item);
    TScanItem::AllocHashBuffer(item, 9);
    auto* block = reinterpret_cast<uint32_t*>(static_cast<TBlockHashes*>(item->Hashes)->Block);
    std::fill(block, block + (type == 1 ? 18 : 24), 0u);
    std::copy(words.begin(), words.end(), block);
    (void)rig;
}

TEST(ItemComparisons, SignatureTestsAndScores)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* a = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("a.jpg"), 10);
    TScanItem* b = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("b.jpg"), 10);
    SetWords(rig, a, {0, 0, 0, 0, 0, 0, 0, 0}, 1);
    SetWords(rig, b, {0, 0, 0, 0, 0, 0, 0, 0}, 1);
    EXPECT_EQ(TScanItem::GetSimilarityScore(a, b, nullptr, nullptr, nullptr), 100);
    b->Size = 11;
    // Words 0, 2 and 4 begin the histogram, difference and DCT parts of an image signature. A
    // distance is the number of differing bits, and as a is all zeros it equals the bits set here:
    // 3 in 0x7, 16 in 0xFFFF, 24 in 0xFFFFFF.
    auto* bw = reinterpret_cast<uint32_t*>(static_cast<TBlockHashes*>(b->Hashes)->Block);
    bw[0] = 0x7;      // histogram distance 3: 19
    bw[2] = 0xFFFF;   // difference distance 16: 1
    bw[4] = 0xFFFFFF; // DCT distance 24: 26
    int32_t h1 = 0, h2 = 0, h3 = 0;
    // Sums to 47, against 100 for the equal pair above. The three pointers take the distances out
    // and may be null when just the score is wanted.
    EXPECT_EQ(TScanItem::GetSimilarityScore(a, b, &h1, &h2, &h3), 0 + 1 + 19 + 1 + 26);
    EXPECT_EQ(h1, 3);
    EXPECT_EQ(h2, 16);
    EXPECT_EQ(h3, 24);

    // Rotation: the base words come from the greater path hash, whichever order is asked.
    bw[4] = 0;
    // Words 12 and 13 belong to a turned version. Below, the item with the smaller path hash gets
    // there the base words 4 and 5 of the other, so the match exists in one direction, and
    // swapping the arguments must not lose it.
    auto* aw = reinterpret_cast<uint32_t*>(static_cast<TBlockHashes*>(a->Hashes)->Block);
    aw[4] = 0xFFFFFFFF;
    (b->PathHash > a->PathHash ? aw : bw)[12] = (b->PathHash > a->PathHash ? bw : aw)[4];
    (b->PathHash > a->PathHash ? aw : bw)[13] = (b->PathHash > a->PathHash ? bw : aw)[5];
    EXPECT_TRUE(TScanItem::CompareImageHashes(a, b, 0, 0, 0, 0, 0, true, false));
    EXPECT_TRUE(TScanItem::CompareImageHashes(b, a, 0, 0, 0, 0, 0, true, false));
    EXPECT_FALSE(TScanItem::CompareImageHashes(a, b, 0, 0, 0, 0, 0, false, false));
    // Negative: every DCT bit inverted.
    for (int i = 4; i < 8; ++i) bw[i] = ~aw[i];
    // The DCT words of b are now 0 and three times 0xFFFFFFFF, against 0xFFFFFFFF and three zeros
    // in a: 128 differing bits as they stand, none once one side is inverted.
    EXPECT_TRUE(TScanItem::CompareImageHashes(a, b, 0, 0, 0, 0, 0, false, true));

    TScanItem* x = rig.AddRecord(3, QStringLiteral("/d"), QStringLiteral("x.mp3"), 10);
    TScanItem* y = rig.AddRecord(3, QStringLiteral("/d"), QStringLiteral("y.mp3"), 10);
    SetWords(rig, x, {}, 3);
    SetWords(rig, y, {}, 3);
    EXPECT_EQ(TScanItem::GetSimilarityScore(x, y, nullptr, nullptr, nullptr), 100);
    EXPECT_TRUE(TScanItem::CompareAudioHashes(x, y, 0, 0));
    // The words' test itself is the audio unit's; here the items' words and the level reach it.
    auto* yw = reinterpret_cast<uint32_t*>(static_cast<TBlockHashes*>(y->Hashes)->Block);
    yw[0] = yw[1] = yw[2] = 0xF; // position 0 fails at distance 3, passes at 4
    EXPECT_FALSE(TScanItem::CompareAudioHashes(x, y, 3, 0));
    EXPECT_TRUE(TScanItem::CompareAudioHashes(x, y, 3, 1));
    // Forced pairs go by path hash and hold in both orders: added as x and y, the pair is refused
    // when asked as y and x, even with a wide bound.
    rig.Scan->ForcedPairs().Add(x->PathHash, y->PathHash);
    EXPECT_FALSE(TScanItem::CompareAudioHashes(y, x, 8, 8)) << "forced apart";
    yw[1] = 0;
    y->SoundDuration = 10000; // 5 points off
    // Two words with 4 bits set are left, so 8 of 768 bits differ: 760 * 95 / 768 is about 94.01,
    // cut to 94, and the two fives cancel out. That the pair is forced apart does not change its
    // score.
    EXPECT_EQ(TScanItem::GetSimilarityScore(x, y, nullptr, nullptr, nullptr), int32_t((768 - 8) * (95.0f / 768)) + 5 - 5);

    TScanItem* v = rig.AddRecord(2, QStringLiteral("/d"), QStringLiteral("v.mp4"), 10);
    TScanItem* w = rig.AddRecord(2, QStringLiteral("/d"), QStringLiteral("w.mp4"), 20);
    w->Duration = 500000;
    w->SubHashCount = 40;
    EXPECT_EQ(TScanItem::GetSimilarityScore(v, w, nullptr, nullptr, nullptr), 1) << "never below 1";
    EXPECT_EQ(TScanItem::GetSimilarityScore(v, v, nullptr, nullptr, nullptr), 100);
    EXPECT_EQ(TScanItem::GetSimilarityScore(rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f"), 1),
                                            rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("g"), 1), nullptr,
                                            nullptr, nullptr),
              -1);
}

TEST(ItemComparisons, ForcedPairsAreNeverSimilar)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* a = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("a.jpg"), 10);
    TScanItem* b = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("b.jpg"), 10);
    TScanItem* c = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("c.jpg"), 10);
    // Equal signatures pass the similarity test at any level; only the forced pair is refused.
    for (TScanItem* item : {a, b, c}) SetWords(rig, item, {1, 2, 3, 4, 5, 6, 7, 8}, 1);
    rig.Scan->ForcedPairs().Add(a->PathHash, b->PathHash);
    // Asked in the reverse order of the adding. The next check shows that the refusal does not
    // spread: c has the same words as b and is still similar to a.
    EXPECT_FALSE(TScanItem::CompareImageHashes(b, a, 0, 0, 0, 0, 0, false, false));
    EXPECT_TRUE(TScanItem::CompareImageHashes(a, c, 0, 0, 0, 0, 0, false, false));
    EXPECT_FALSE(TScanItem::CompareImageHashes(a, b, 36, 17, 46, 7, 4, true, true)) << "forced apart, turns and negatives asked";
}

TEST(ItemComparisons, ImagePairCandidates)
{
    using TSet = std::function<void(TSearchCriteria&)>;
    const TSet none = [](TSearchCriteria&) {};
    const struct {
        const char* Name;
        TSet Set;
        uint64_t SizeA, SizeB;
        int32_t WidthB;
        uint32_t DifferenceB; // word 2 of b's signature; a's is 0
        // The smaller size divided by the larger must reach this: 5 and 10 give 0.5, which passes
        // at 0.5 and fails at 0.6. With a minimum of 0 the ratio refuses nothing, so the last two
        // rows fail by their switch alone.
        float MinRatio;
        bool Pass;
    } cases[] = {
        {"difference within the bound", none, 10, 10, 300, 0x1, 0, true},
        {"difference beyond the bound", none, 10, 10, 300, 0x3, 0, false},
        {"turns skip the quick test", [](TSearchCriteria& c) { c.bRotSym = 1; }, 10, 10, 300, 0xFF, 0, true},
        {"negatives skip the quick test", [](TSearchCriteria& c) { c.bNegative = 1; }, 10, 10, 300, 0xFF, 0, true},
        {"both sizes 0: ratio 1", none, 0, 0, 300, 0, 1.0f, true},
        {"one size 0: ratio 0", none, 0, 10, 300, 0, 0.1f, false},
        {"ratio at the minimum", none, 5, 10, 300, 0, 0.5f, true},
        {"ratio below the minimum", none, 5, 10, 300, 0, 0.6f, false},
        {"same size asked", [](TSearchCriteria& c) { c.bSameFileSize = 1; }, 5, 10, 300, 0, 0, false},
        {"same dimension asked", [](TSearchCriteria& c) { c.bImageSameDimension = 1; }, 10, 10, 200, 0, 0, false},
    };
    for (const auto& c : cases) {
        TSearchCriteria criteria = RigCriteria(smMediaSimilarContent);
        c.Set(criteria);
        TItemRig rig(criteria);
        TScanItem* a = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("a.jpg"), c.SizeA);
        TScanItem* b = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("b.jpg"), c.SizeB);
        a->Width = 300;
        a->Height = b->Height = 200;
        b->Width = int16_t(c.WidthB);
        // With a at 0 the distance is the number of bits set in DifferenceB. The bound passed
        // below is 1, so 0x1 passes and 0x3 with two bits fails. 0xFF passes where turns or
        // negatives are asked, since the plain words cannot rule out such a pair.
        SetWords(rig, a, {}, 1);
        SetWords(rig, b, {0, 0, c.DifferenceB}, 1);
        EXPECT_EQ(IsPairCandidate(a, b, c.MinRatio, 1), c.Pass) << c.Name;
    }
}

} // namespace
