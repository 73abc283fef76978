/*
 * Exercises scan items through a TItemRig, which is built from search criteria and supplies the
 * pools, their heaps and a row store. Items are added by pool number: 0 holds plain files here, 1
 * pictures, 2 videos and 3 audio, and both the pool and the criteria change what TScanItem does
 * with them. The tests follow an item from its memory layout and path key to its stored row, its
 * checksum coverage and its signatures. Signatures need a fixed order: AllocHashes makes the
 * holder, AllocHashBuffer then takes the block from the pool's heap, and CompactHashes or
 * FreeHashes comes last.
 */
#include "ItemRig.h"

#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

namespace {

// Each column's name reaches the item's field of that name, at its width.
TEST(ScanItem, ColumnNamesReachTheirFields)
{
    TItemRig rig(RigCriteria(smIdentical));
    const TScanItem* item = rig.AddRecord(0, QStringLiteral("/a"), QStringLiteral("b"), 5);
// Takes name, address and width from one field token, so a row cannot name one field and measure
// another. The addresses point into the live item, which the rig must keep for as long as the
// table is used.
#define SV_FIELD(column, field) {column, #field, reinterpret_cast<const uint8_t*>(&item->field), sizeof item->field}
    const struct {
        TFileColumn Column;
        const char* Name;
        const uint8_t* Field;
        size_t Width;
    } cases[] = {
        SV_FIELD(fcPathHash, PathHash),         SV_FIELD(fcKeySize, KeySize),
        SV_FIELD(fcKeyTime, KeyTime),           SV_FIELD(fcChecksum1, Checksum1),
        SV_FIELD(fcChecksum2, Checksum2),       SV_FIELD(fcChecksum3, Checksum3),
        SV_FIELD(fcState, State),               SV_FIELD(fcDepth, Depth),
        SV_FIELD(fcHasChecksum1, HasChecksum1), SV_FIELD(fcHasChecksum2, HasChecksum2),
        SV_FIELD(fcHasChecksum3, HasChecksum3), SV_FIELD(fcInfoRead, InfoRead),
        SV_FIELD(fcHasMediaInfoRow, HasMediaInfoRow), SV_FIELD(fcNoThumbnail, NoThumbnail),
        SV_FIELD(fcSubHashCount, SubHashCount), SV_FIELD(fcTooLarge, TooLarge),
        SV_FIELD(fcOrientation, Orientation),   SV_FIELD(fcWidth, Width),
        SV_FIELD(fcHeight, Height),             SV_FIELD(fcRate, Rate),
        SV_FIELD(fcBitRate, BitRate),           SV_FIELD(fcDuration, Duration),
        SV_FIELD(fcSoundDuration, SoundDuration), SV_FIELD(fcCodec, Codec),
        SV_FIELD(fcFileId, FileId),
    };
#undef SV_FIELD
    // A column added to the enum without a row in this table stops the build instead of going
    // untested.
    static_assert(std::size(cases) == fcFileColumnCount);
    for (const auto& c : cases) {
        // Compares addresses, not values: two fields of equal width that changed places would hold
        // plausible data but fail here.
        EXPECT_EQ(item->RowBlock() + kFileRowColumns[c.Column].Offset, c.Field) << c.Name;
        EXPECT_EQ(kFileRowColumns[c.Column].Width, c.Width) << c.Name;
    }
}

// Pins the layout with literal numbers, because the table and the struct could move together and
// still agree with each other while rows already stored would be misread.
TEST(ScanItem, RowBlockIsTheFileRowsNinetySixBytes)
{
    // Column offsets of the stored row; the item's fields must sit exactly there.
    const uint32_t expected[25] = {0,  16, 24, 32, 40, 48, 56, 57, 58, 59, 60, 61, 62,
                                   63, 64, 66, 67, 68, 70, 72, 76, 80, 84, 88, 92};
    for (int column = 0; column < 25; ++column)
        EXPECT_EQ(kFileRowColumns[column].Offset, expected[column]) << "column " << column;
    // The last column starts at 92 and is 4 bytes wide, so it ends at 96. A row size beyond that
    // would mean padding at the tail.
    EXPECT_EQ(kFileRowColumns[24].Offset + kFileRowColumns[24].Width, kFileRowSize);

    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* item = rig.AddRecord(0, QStringLiteral("/a"), QStringLiteral("b"), 5);
    // Three widths are probed: 8 bytes at offset 40, 2 at 64 and 4 at 92. The negative count also
    // shows that the sign survives in two bytes.
    item->Checksum2 = 0x1122334455667788ull;
    item->SubHashCount = -2;
    item->FileId = 0xCAFEu;
    uint64_t c2;
    int16_t sub;
    uint32_t id;
    // Copying the bytes out reads the block as the store sees it, without casting it to another
    // type.
    std::memcpy(&c2, item->RowBlock() + 40, 8);
    std::memcpy(&sub, item->RowBlock() + 64, 2);
    std::memcpy(&id, item->RowBlock() + 92, 4);
    EXPECT_EQ(c2, item->Checksum2);
    EXPECT_EQ(sub, -2);
    EXPECT_EQ(id, 0xCAFEu);
}

// Prints the key in storage order, two digits a byte, so 16 bytes give 32 digits. Each half has
// its lowest byte first: 2cd26932734e7ea9 reads a97e4e733269d22c.
QString Hex(const TPathHash& key)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(key.data()), int(key.size())).toHex());
}

// The key must depend on the joined text alone. Chopping 6 units from "/photos/A.jpg" leaves
// "/photos", so the first check hashes equal text held in a differently built string.
TEST(ScanItem, PathHashKeepsCaseAndEveryByteOfTheName)
{
    // XXH3-128 over the UTF-16 units of folder + "/" + name, low half first.
    EXPECT_EQ(Hex(TScanItem::HashPath(QStringLiteral("/photos"), QStringLiteral("A.jpg"))),
              Hex(TScanItem::HashPath(QStringLiteral("/photos/A.jpg").chopped(6), QStringLiteral("A.jpg"))));
    // Pairs that a looser key would merge. The byte 0xFF must survive decoding as something other
    // than U+FFFD, or two different files would share one row.
    const struct {
        const char* Name;
        QString FolderA, NameA, FolderB, NameB;
    } distinct[] = {
        {"letter case of the name", QStringLiteral("/p"), QStringLiteral("A.jpg"), QStringLiteral("/p"),
         QStringLiteral("a.jpg")},
        {"letter case of the folder", QStringLiteral("/P"), QStringLiteral("a.jpg"), QStringLiteral("/p"),
         QStringLiteral("a.jpg")},
        {"an undecodable byte against its replacement", QStringLiteral("/p"), FileNameFromBytes(QByteArray("a\xff")),
         QStringLiteral("/p"), QStringLiteral("a\uFFFD")},
        {"where the folder ends", QStringLiteral("/p/a"), QStringLiteral("b"), QStringLiteral("/p"),
         QStringLiteral("a/b")},
    };
    for (const auto& c : distinct) {
        const TPathHash a = TScanItem::HashPath(c.FolderA, c.NameA);
        const TPathHash b = TScanItem::HashPath(c.FolderB, c.NameB);
        // The one pair that must collide: "/p/a" with "b" and "/p" with "a/b" both join to
        // "/p/a/b". This is harmless as a file name cannot contain a slash.
        if (QLatin1String(c.Name) == QLatin1String("where the folder ends")) {
            EXPECT_EQ(a, b) << c.Name;
        } else {
            EXPECT_NE(a, b) << c.Name;
        }
    }
    // A fixed vector, so the stored keys of earlier runs keep finding their rows: the canonical
    // XXH128 of those UTF-16LE bytes is 1721c99a02fe7210 2cd26932734e7ea9, stored low half first.
    EXPECT_EQ(Hex(TScanItem::HashPath(QStringLiteral("/photos"), QStringLiteral("A.jpg"))),
              QStringLiteral("a97e4e733269d22c1072fe029ac92117"));
}

// The path key separates the names, so the second insert must make a new row rather than find the
// first one. The contents differ too, but the size is the same.
TEST(ScanItem, TwoFilesDifferingInCaseKeepTwoRows)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* upper = rig.AddFile(0, QStringLiteral("A.jpg"), QByteArray(10, 'x'));
    TScanItem* lower = rig.AddFile(0, QStringLiteral("a.jpg"), QByteArray(10, 'y'));
    // Both inserts must succeed before the ids are compared, since ids of rows that were not
    // written prove nothing.
    ASSERT_TRUE(TScanItem::InsertFileRow(upper, false, false));
    ASSERT_TRUE(TScanItem::InsertFileRow(lower, false, false));
    EXPECT_NE(upper->RowId, lower->RowId);
    EXPECT_NE(upper->FileId, lower->FileId);
}

// Below 5000000 bytes the whole file is read, from there 5 percent, and from 50000000 on 1
// percent. The list then decides who gets the reduction: a minus exempts the listed extensions, a
// plus limits it to them, and another first character turns it off. The extension is looked up as
// a substring without regard to case, so ".jp" is found in "+.jpg|".
TEST(ScanItem, CoverageOfItsChecksumByThresholdsAndExtensionList)
{
    const struct {
        const char* Name;
        uint64_t Size;
        const char* FileName;
        const char* List;
        int Expected;
    } cases[] = {
        {"under the first threshold", 4999999, "a.avi", "-", 100},
        {"at the first threshold", 5000000, "a.avi", "-", 5},
        {"under the second", 49999999, "a.avi", "-", 5},
        {"at the second", 50000000, "a.avi", "-", 1},
        {"listed in a minus list", 50000000, "a.AVI", "-.avi|", 100},
        {"not listed in a minus list", 50000000, "a.mkv", "-.avi|", 1},
        {"listed in a plus list", 5000000, "a.jpg", "+.jpg|", 5},
        {"not listed in a plus list", 5000000, "a.png", "+.jpg|", 100},
        {"a plain substring counts", 5000000, "a.jp", "+.jpg|", 5},
        {"any other first character", 50000000, "a.avi", "*.avi|", 100},
        {"an empty list", 50000000, "a.avi", "", 100},
    };
    settings::FileSizeThreshold_1 = 5000000;
    settings::Coverage100_1 = 5;
    settings::FileSizeThreshold_2 = 50000000;
    settings::Coverage100_2 = 1;
    for (const auto& c : cases) {
        settings::ListExtFileX = QString::fromLatin1(c.List);
        TItemRig rig(RigCriteria(smIdentical));
        TScanItem* item = rig.AddRecord(0, QStringLiteral("/f"), QString::fromLatin1(c.FileName), c.Size);
        TScanItem::CreateGridState(item, true);
        EXPECT_EQ(item->GridState->ChecksumPercent, c.Expected) << c.Name;
        // Making the state again with false must bring the percentage back to 100, whatever the
        // first call left on the same item.
        TScanItem::CreateGridState(item, false);
        EXPECT_EQ(item->GridState->ChecksumPercent, 100) << c.Name;
        EXPECT_EQ(item->GridState->IdenticalSubGroup, 0x7FFF);
    }
    // The list is a process-wide setting that outlives the rigs, so it is left as a bare minus,
    // which exempts nothing.
    settings::ListExtFileX = QStringLiteral("-");
}

TEST(ScanItem, NamesLinksAndPredicates)
{
    TSearchCriteria byName = RigCriteria(smIdentical);
    // This criterion makes the item carry its split names. Without it Names stays null, as the
    // second rig shows, so code that reads Names depends on the criterion.
    byName.bSameFileName = 1;
    TItemRig named(byName);
    TScanItem* item = named.AddRecord(0, QStringLiteral("/f"), QStringLiteral("Holiday.Photo.JPG"), 7);
    ASSERT_TRUE(item->Names);
    EXPECT_EQ(item->Names->LowerName, QStringLiteral("holiday.photo.jpg"));
    // The split is at the last dot, so "Holiday.Photo.JPG" keeps a dot in its base name. The split
    // parts are lower case while FileName keeps the original spelling.
    EXPECT_EQ(item->Names->BaseName, QStringLiteral("holiday.photo"));
    EXPECT_EQ(item->Names->Extension, QStringLiteral(".jpg"));
    EXPECT_EQ(*item->FileName, QStringLiteral("Holiday.Photo.JPG"));

    TItemRig plain(RigCriteria(smIdentical));
    TScanItem* unnamed = plain.AddRecord(0, QStringLiteral("/f"), QStringLiteral("x.txt"), 7);
    EXPECT_FALSE(unnamed->Names);
    EXPECT_FALSE(TScanItem::IsLink(unnamed));

    // HasChecksum: nothing without a row; 12 needs both.
    unnamed->HasChecksum1 = 1;
    EXPECT_FALSE(TScanItem::HasChecksum(unnamed, 1));
    // Any nonzero id counts as a row here. The flag set earlier becomes visible without being set
    // again.
    unnamed->RowId = 99;
    EXPECT_TRUE(TScanItem::HasChecksum(unnamed, 1));
    EXPECT_FALSE(TScanItem::HasChecksum(unnamed, 12));
    unnamed->HasChecksum2 = 1;
    EXPECT_TRUE(TScanItem::HasChecksum(unnamed, 12));
    // 4 names no checksum, and an unknown selector answers false rather than falling back to one
    // of the flags.
    EXPECT_FALSE(TScanItem::HasChecksum(unnamed, 4));

    // NeedsAnalysis: an analysed row is analysed again only in a pool of plain files.
    TItemRig media(RigCriteria(smMediaSimilarContent));
    TScanItem* image = media.AddRecord(1, QStringLiteral("/f"), QStringLiteral("x.jpg"), 7);
    // Both items now have a row and the same state, so the pool is what makes the two answers
    // differ.
    image->RowId = unnamed->RowId;
    unnamed->State = image->State = isAnalysed;
    EXPECT_TRUE(TScanItem::NeedsAnalysis(unnamed));
    EXPECT_FALSE(TScanItem::NeedsAnalysis(image));
    image->State = isFailed;
    EXPECT_FALSE(TScanItem::NeedsAnalysis(image));
    // Without a row the item is due again even though its state still says failed: the row is
    // tested before the state.
    image->RowId = 0;
    EXPECT_TRUE(TScanItem::NeedsAnalysis(image));

    // Each forbidden character becomes one percent sign, so the name keeps its length.
    EXPECT_EQ(TScanItem::GetSafeFileName(named.AddRecord(0, QStringLiteral("/f"), QStringLiteral("a:b*c?.txt"), 1)),
              QStringLiteral("a%b%c%.txt"));
}

TEST(ScanItem, ALinkKeepsItsOwnSizeAndItsTargets)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* target = rig.AddFile(0, QStringLiteral("target.bin"), QByteArray(5000, 'z'));
    // The target is given relative to the link's own folder, so it resolves inside the rig's
    // directory.
    ASSERT_EQ(::symlink("target.bin", FileNameToBytes(rig.Dir.File(QStringLiteral("link.bin"))).constData()), 0);
    TScanItem* link = rig.AddExisting(0, rig.Dir.Path(), QStringLiteral("link.bin"));
    ASSERT_TRUE(TScanItem::IsLink(link));
    // A link's own size is the length of its target text, 10 bytes here, while the content behind
    // it has 5000.
    EXPECT_EQ(link->Size, uint64_t(QByteArray("target.bin").size()));
    EXPECT_EQ(link->LinkTarget->TargetSize, 5000u);
    EXPECT_EQ(TScanItem::ContentSize(link), TScanItem::ContentSize(target));
    // Link and target are one file on disk, so they must not be taken for two copies.
    EXPECT_TRUE(TScanItem::SameIdentity(link, target));
}

// A heap at its bound refuses blocks: the item fails for this search, a load reports the
// signature missing, and a compaction keeps the block it has; nothing is written through null.
TEST(ScanItem, ARefusedSignatureBlockIsNeverWrittenThrough)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* kept = rig.AddRecord(1, QStringLiteral("/m"), QStringLiteral("kept.jpg"), 1);
    TScanItem::AllocHashes(kept);
    // This block has to be taken before the bound is set, because the compaction below needs a
    // block to work on.
    ASSERT_TRUE(TScanItem::AllocHashBuffer(kept, 9));
    // With the maximum equal to the bytes in use, the next request for a block is refused.
    rig.Pools[1]->Heap->SetMaximumSize(rig.Pools[1]->Heap->BytesInUse());

    TScanItem* image = rig.AddRecord(1, QStringLiteral("/m"), QStringLiteral("a.jpg"), 1);
    TScanItem::AllocHashes(image);
    EXPECT_FALSE(TScanItem::AllocHashBuffer(image, 9));
    EXPECT_EQ(image->State, isFailed);
    // The holder exists although its block does not, so readers must test Block and not just
    // Hashes.
    EXPECT_EQ(static_cast<TBlockHashes*>(image->Hashes)->Block, nullptr);

    TScanItem* stored = rig.AddRecord(1, QStringLiteral("/m"), QStringLiteral("b.jpg"), 1);
    stored->FileId = 41;
    // Nine stored rows are there to be loaded, so the -1 can only come from the refused memory,
    // not from missing data.
    for (uint64_t i = 0; i < 9; ++i) rig.Store.Dependent[TItemTable::TISH][41].push_back({0, 0x1000 + i});
    EXPECT_EQ(TScanItem::LoadHashes(stored, 9), -1);
    EXPECT_EQ(static_cast<TBlockHashes*>(stored->Hashes)->Block, nullptr);

    uint8_t* block = static_cast<TBlockHashes*>(kept->Hashes)->Block;
    // Compaction needs a smaller block to copy into. When that is refused the old block must stay
    // in place, neither freed nor replaced by null.
    TScanItem::CompactHashes(static_cast<TBlockHashes*>(kept->Hashes), rig.Pools[1]->Heap.get());
    EXPECT_EQ(static_cast<TBlockHashes*>(kept->Hashes)->Block, block);
}

// Workers and the main thread take blocks at once; the heap's count stays exact.
TEST(ScanItem, ThePoolHeapServesSeveralThreadsAtOnce)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TPoolHeap& heap = *rig.Pools[1]->Heap;
    std::vector<std::thread> threads;
    // Each thread frees every third block at once (667 of 2000) and holds 1333 until the end, so
    // allocations and frees of different threads interleave.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&heap] {
            std::vector<void*> blocks;
            for (int i = 0; i < 2000; ++i) {
                blocks.push_back(heap.Alloc(72));
                if (i % 3 == 0) {
                    heap.Free(blocks.back());
                    blocks.pop_back();
                }
            }
            for (void* block : blocks) heap.Free(block);
        });
    // The count is read after all threads have ended. Zero then means that no update was lost
    // between them.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(heap.BytesInUse(), 0u);
}

TEST(ScanItem, SignatureHoldersAndVideoLookups)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* audio = rig.AddRecord(3, QStringLiteral("/m"), QStringLiteral("a.mp3"), 1);
    TScanItem::AllocHashes(audio);
    TScanItem::AllocHashBuffer(audio, 1);
    const auto* holder = static_cast<TBlockHashes*>(audio->Hashes);
    ASSERT_TRUE(holder->Block);
    EXPECT_EQ(rig.Pools[3]->Heap->BytesInUse(), 96u);
    uint8_t* block = holder->Block;
    // A larger count does not grow a block that is already there. To get another size the holder
    // must be freed first.
    TScanItem::AllocHashBuffer(audio, 50);
    EXPECT_EQ(holder->Block, block) << "an existing block stays";
    TScanItem::FreeHashes(audio);
    EXPECT_EQ(rig.Pools[3]->Heap->BytesInUse(), 0u);

    TScanItem* image = rig.AddRecord(1, QStringLiteral("/m"), QStringLiteral("a.jpg"), 1);
    TScanItem::AllocHashes(image);
    TScanItem::AllocHashBuffer(image, 9);
    auto* words = reinterpret_cast<uint32_t*>(static_cast<TBlockHashes*>(image->Hashes)->Block);
    // Nine 8-byte entries make 18 words, numbered from 1 so that a kept word shows where it came
    // from.
    for (uint32_t i = 0; i < 18; ++i) words[i] = i + 1;
    TScanItem::CompactHashes(static_cast<TBlockHashes*>(image->Hashes), rig.Pools[1]->Heap.get());
    // The compaction may have moved the data, so the pointer taken earlier must be fetched again.
    words = reinterpret_cast<uint32_t*>(static_cast<TBlockHashes*>(image->Hashes)->Block);
    EXPECT_EQ(words[7], 8u);
    // Eight words remain, 32 bytes. The 72-byte block must be gone from the count as well.
    EXPECT_EQ(rig.Pools[1]->Heap->BytesInUse(), 32u);

    TScanItem* video = rig.AddRecord(2, QStringLiteral("/m"), QStringLiteral("a.mp4"), 1);
    TScanItem::AllocHashes(video);
    auto* frames = static_cast<TVideoFrameHashes*>(video->Hashes);
    frames->Frames[0] = {{0, 0xAA000001}, {40, 0xBB000001}, {80, 0xAA000002}};
    frames->Frames[1] = {{0, 0x11000003}};
    // Splits each hash by the two masks: the low 24 bits become the key of the window's lookup,
    // with the frame's time as value, and the high 8 bits go into one set for both windows.
    TScanItem::BuildVideoLookups(frames, 0x00FFFFFF, 0xFF000000, 240000);
    // 0x000001 occurs twice in window 0: it is not a usable lookup.
    EXPECT_EQ(*frames->Lookup[0], (std::map<uint32_t, int64_t>{{2, 80}}));
    EXPECT_EQ(*frames->Lookup[1], (std::map<uint32_t, int64_t>{{3, 0}}));
    // 0xBB000000 comes from a frame whose low part was dropped as a duplicate, so the set covers
    // all frames and not just those left in a lookup.
    EXPECT_EQ(*frames->LookupSet, (std::set<uint32_t>{0xAA000000, 0xBB000000, 0x11000000}));
    // The plan is the video's own, from its duration.
    EXPECT_EQ(*frames->Plan, SamplingPlanOf(240000, TVideoSampling{}));
    // A literal value, so the check does not rest on SamplingPlanOf alone.
    EXPECT_EQ(frames->Plan->length1, 115000);
}

} // namespace
