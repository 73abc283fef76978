/*
 * Compares pairs of real files through their scan items and checks both the verdict and what the
 * store keeps of it. A comparison goes from size to checksum 1 over the first 4096 bytes, then to
 * checksum 2 over the whole file or to the sampled checksum 3. Columns of an item's row show the
 * outcome: 3 and 4 hold the values of checksums 1 and 2, while 8 and 9 tell whether they are
 * present. Other tests stop a computation, or change files between identification and reading,
 * where a failing item must leave no whole-file checksum and no row lock behind.
 */
#include "ItemRig.h"

#include "foundation/ExceptionEx.h"
#include "settings/Settings.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <unistd.h>

namespace {

// The bytes cycle with period 7 from the fill, so Bytes(10) is "abcdefgabc". Two calls with the
// same size give equal content, and a shorter result is a prefix of a longer one.
QByteArray Bytes(int size, char fill = 'a')
{
    QByteArray b(size, fill);
    for (int i = 0; i < size; ++i) b[i] = char(fill + i % 7);
    return b;
}

// Works on a copy, so the caller's bytes stay as they were. XOR with 0x55 cannot give the old byte
// back: at size 4096 the last byte 'a' (0x61, as 4095 is a multiple of 7) becomes 0x34. The array
// must not be empty, since the index is size minus 1.
QByteArray LastByteChanged(QByteArray b)
{
    b[b.size() - 1] = char(b[b.size() - 1] ^ 0x55);
    return b;
}

TEST(ItemChecksums, CompareLadder)
{
    // Which checksums each comparison needed tells which rung decided.
    const struct {
        const char* Name;
        QByteArray A, B;
        // 100 asks for the whole file and leads to checksum 2; the smaller shares here lead to the
        // sampled checksum 3. The sizes sit on both sides of the head's end: a changed byte at
        // index 4095 is still seen by checksum 1, one at index 4096 is not.
        int Percent;
        bool Identical;
        bool Has2, Has3;
    } cases[] = {
        {"two empty files", {}, {}, 100, true, false, false},
        {"different sizes", Bytes(10), Bytes(11), 100, false, false, false},
        {"4096 bytes, last differs: checksum 1", Bytes(4096), LastByteChanged(Bytes(4096)), 100, false, false, false},
        {"4096 equal bytes: checksum 1 covers all", Bytes(4096), Bytes(4096), 100, true, false, false},
        {"4097 bytes, last differs: checksum 2", Bytes(4097), LastByteChanged(Bytes(4097)), 100, false, true, false},
        {"4097 bytes, last differs: sampled checksum 3", Bytes(4097), LastByteChanged(Bytes(4097)), 50, false, false,
         true},
        {"a large copy", Bytes(70000), Bytes(70000), 100, true, true, false},
        {"a large copy, sampled", Bytes(70000), Bytes(70000), 34, true, false, true},
    };
    for (const auto& c : cases) {
        TItemRig rig(RigCriteria(smIdentical));
        TScanItem* a = rig.AddFile(0, QStringLiteral("a"), c.A);
        TScanItem* b = rig.AddFile(0, QStringLiteral("b"), c.B);
        EXPECT_EQ(TScanItem::CompareChecksums(a, b, c.Percent, nullptr), c.Identical) << c.Name;
        EXPECT_EQ(TScanItem::HasChecksum(a, 2), c.Has2) << c.Name;
        EXPECT_EQ(TScanItem::HasChecksum(a, 3), c.Has3) << c.Name;
        // Whichever rung decided, no bracket may be left open on the store once the comparison
        // returns.
        EXPECT_EQ(rig.Store.OpenBrackets.load(), 0) << c.Name;
    }
}

TEST(ItemChecksums, StoredChecksumsServeTheNextSearch)
{
    TItemRig rig(RigCriteria(smIdentical));
    const QByteArray content = Bytes(9000);
    {
        TScanItem* a = rig.AddFile(0, QStringLiteral("a"), content);
        TScanItem* b = rig.AddFile(0, QStringLiteral("b"), content);
        ASSERT_TRUE(TScanItem::CompareChecksums(a, b, 100, nullptr));
        EXPECT_EQ(rig.Store.Column<uint8_t>(a->RowId, 9), 1) << "checksum 2 stored";
        EXPECT_FALSE(rig.Store.IsLocked(a->RowId)) << "row lock given back";
    }
    // Later items of the same files find the checksums in their rows; a file made unreadable
    // since would raise if it were read again.
    TScanItem* a2 = rig.AddExisting(0, rig.Dir.Path(), QStringLiteral("a"));
    TScanItem* b2 = rig.AddExisting(0, rig.Dir.Path(), QStringLiteral("b"));
    // A row id of 0 means the item has no row. No comparison has run on this item yet, so the row
    // must have been found when the item was added.
    ASSERT_NE(a2->RowId, 0u);
    ::chmod(FileNameToBytes(rig.Dir.File(QStringLiteral("a"))).constData(), 0);
    // 12 stands for checksums 1 and 2 together, here and in the calls that compute them.
    EXPECT_TRUE(TScanItem::HasChecksum(a2, 12));
    EXPECT_TRUE(TScanItem::CompareChecksums(a2, b2, 100, nullptr));
}

TEST(ItemChecksums, EveryAlgorithmContinuesTheHeadIntoTheWholeFile)
{
    // Asking for 12 keeps the value of the head as checksum 1 and goes on into the rest; asking
    // for 2 alone hashes from start to end. Both ways must give one value, or equal files hashed
    // in different ways would count as different.
    for (int algorithm : {0, 1, 2, 3, 4}) {
        settings::HashAlgo_F = algorithm;
        TItemRig rig(RigCriteria(smIdentical));
        const QByteArray content = Bytes(3 * 4096 + 123);
        TScanItem* stepwise = rig.AddFile(0, QStringLiteral("a"), content);
        TScanItem* whole = rig.AddFile(0, QStringLiteral("b"), content);
        TScanItem::InsertFileRow(stepwise, false, false);
        TScanItem::InsertFileRow(whole, false, false);
        TScanItem::ComputeChecksum(stepwise, 12, 100, nullptr);
        TScanItem::ComputeChecksum(whole, 2, 100, nullptr);
        // Checksum 1 must stay unset where 2 alone was asked for; this shows that the two files
        // really took different ways to the value compared next.
        EXPECT_TRUE(stepwise->HasChecksum1 && whole->HasChecksum2 && !whole->HasChecksum1) << algorithm;
        EXPECT_EQ(stepwise->Checksum2, whole->Checksum2) << "algorithm " << algorithm;
        EXPECT_NE(stepwise->Checksum2, stepwise->Checksum1) << algorithm;
    }
    // The algorithm is a global setting that outlives this test, so it is set back for the tests
    // that run afterwards.
    settings::HashAlgo_F = 4;
}

// A search hashes under the key it is handed, so that the checksums the store keeps hold in the
// next search; without one it hashes under a random key of its own. A CRC takes no key.
TEST(ItemChecksums, MadeUnderTheKeyTheSearchIsHanded)
{
    TChecksumKey key;
    ASSERT_TRUE(MakeChecksumKey(key));
    // One bit is flipped in both parts of the key, so this counts as another key whether an
    // algorithm draws on the secret or on the seed.
    TChecksumKey other = key;
    other.Secret[0] ^= 1;
    other.Seed ^= 1;
    // Each call hashes the same 5000 bytes in a new rig, so the value cannot come from an earlier
    // row. The check inside is an EXPECT because a failing ASSERT returns no value, which a lambda
    // with a result does not allow.
    const auto checksum = [](const std::optional<TChecksumKey>& given) {
        TScanServices services;
        services.ChecksumKey = given;
        TItemRig rig(RigCriteria(smIdentical), {}, 1, TRigPools::Test, {}, {}, services);
        TScanItem* item = rig.AddFile(0, QStringLiteral("a"), Bytes(5000));
        TScanItem::ComputeChecksum(item, 2, 100, nullptr);
        EXPECT_TRUE(item->HasChecksum2);
        return item->Checksum2;
    };
    for (int algorithm : {1, 3, 4}) {
        SCOPED_TRACE(algorithm);
        settings::HashAlgo_F = algorithm;
        const bool keyed = algorithm != 1;
        const uint64_t made = checksum(key);
        EXPECT_EQ(checksum(key), made);
        // Comparing two truth values covers both kinds in one line: under a keyed algorithm the
        // checksums must differ, under algorithm 1 they must be equal.
        EXPECT_EQ(checksum(other) != made, keyed);
        EXPECT_EQ(checksum(std::nullopt) != made, keyed);
    }
    settings::HashAlgo_F = 4;
}

TEST(ItemChecksums, AStopRequestStoresNothing)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* a = rig.AddFile(0, QStringLiteral("a"), Bytes(20000));
    TScanItem* b = rig.AddFile(0, QStringLiteral("b"), Bytes(20000));
    std::atomic<uint8_t> stop{1};
    // A stop gives false rather than an exception, so false by itself does not prove that the
    // files differ.
    EXPECT_FALSE(TScanItem::CompareChecksums(a, b, 100, &stop));
    ASSERT_NE(a->RowId, 0u);
    EXPECT_FALSE(TScanItem::HasChecksum(a, 1));
    EXPECT_EQ(rig.Store.Column<uint8_t>(a->RowId, 8), 0);
    EXPECT_EQ(rig.Store.Column<uint64_t>(a->RowId, 3), 0u);
    EXPECT_FALSE(rig.Store.IsLocked(a->RowId));
    // The stopped item is not marked as failed, so the same two items can be compared again once
    // the flag is cleared.
    stop = 0;
    EXPECT_TRUE(TScanItem::CompareChecksums(a, b, 100, &stop)) << "the next try computes it";
}

TEST(ItemChecksums, AStopDuringChecksum2StoresNothing)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* a = rig.AddFile(0, QStringLiteral("a"), Bytes(20000));
    // Checksum 1 is made first and without a stop flag, so the interrupted call has just the 15904
    // bytes after the head left to read.
    TScanItem::RetreiveData(a, 1, 100, nullptr);
    ASSERT_TRUE(TScanItem::HasChecksum(a, 1));
    // The hasher reads one block of the rest, then sees the request.
    std::atomic<uint8_t> stop{1};
    TScanItem::RetreiveData(a, 2, 100, &stop);
    EXPECT_FALSE(TScanItem::HasChecksum(a, 2));
    EXPECT_EQ(rig.Store.Column<uint8_t>(a->RowId, 9), 0);
    EXPECT_EQ(rig.Store.Column<uint64_t>(a->RowId, 4), 0u);
    EXPECT_EQ(rig.Store.Column<uint8_t>(a->RowId, 8), 1) << "checksum 1 was whole";
    EXPECT_FALSE(rig.Store.IsLocked(a->RowId));
    stop = 0;
    TScanItem* b = rig.AddFile(0, QStringLiteral("b"), Bytes(20000));
    EXPECT_TRUE(TScanItem::CompareChecksums(a, b, 100, &stop)) << "the next try computes it";
}

TEST(ItemChecksums, AFileThatTellsSize0AndHoldsBytesIsNeverIdentical)
{
    TItemRig rig(RigCriteria(smIdentical));
    // Files under /proc tell size 0 yet give text when read, so going by size alone would pass
    // these two as equal empty files.
    const QString kernel = QStringLiteral("/proc/sys/kernel");
    TScanItem* type = rig.AddExisting(0, kernel, QStringLiteral("ostype"));
    TScanItem* release = rig.AddExisting(0, kernel, QStringLiteral("osrelease"));
    if (type->Size != 0 || release->Size != 0) GTEST_SKIP() << "no /proc here";
    // The first item is read and blamed. The second call then finds it failed and answers false
    // without raising again.
    EXPECT_THROW(TScanItem::CompareChecksums(type, release, 100, nullptr), ExceptionEx);
    EXPECT_EQ(type->State, isFailed);
    EXPECT_FALSE(TScanItem::CompareChecksums(type, release, 100, nullptr));
    // A stored checksum of "empty" is not believed either.
    TScanItem* empty = rig.AddFile(0, QStringLiteral("empty"), {});
    // A second item for the same path is needed, because the first is already marked as failed and
    // would be refused for that alone.
    TScanItem* stored = rig.AddExisting(0, kernel, QStringLiteral("ostype"));
    ASSERT_TRUE(TScanItem::InsertFileRow(stored, false, false));
    // Claims a checksum 1 that was not made from the file's bytes, and writes the claim to the
    // row.
    stored->HasChecksum1 = 1;
    TScanItem::WriteRow(stored);
    EXPECT_THROW(TScanItem::CompareChecksums(empty, stored, 100, nullptr), ExceptionEx);
    EXPECT_EQ(empty->State, isNotAnalysed) << "the truly empty file stays in the search";
}

// Also with its write time put back: the size alone tells.
TEST(ItemChecksums, AFileAppendedToSinceIdentificationFails)
{
    // 100 bytes fit in the head, so checksum 1 alone would decide; 9000 bytes need checksum 2 as
    // well.
    for (int size : {100, 9000}) {
        for (const bool timePutBack : {false, true}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, write time put back " << timePutBack);
            TItemRig rig(RigCriteria(smIdentical));
            TScanItem* a = rig.AddFile(0, QStringLiteral("a"), Bytes(size));
            TScanItem* b = rig.AddFile(0, QStringLiteral("b"), Bytes(size));
            const QByteArray path = FileNameToBytes(rig.Dir.File(QStringLiteral("a")));
            struct stat before {};
            ASSERT_EQ(::stat(path.constData(), &before), 0);
            QFile file(rig.Dir.File(QStringLiteral("a")));
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("more");
            // Closing writes out the buffered bytes. It has to come before the time is put back,
            // as a later write would set a new one.
            file.close();
            if (timePutBack) {
                const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
            }
            EXPECT_THROW(TScanItem::CompareChecksums(a, b, 100, nullptr), ExceptionEx);
            EXPECT_EQ(a->State, isFailed);
            EXPECT_EQ(rig.Store.Column<uint8_t>(a->RowId, 8), 0) << "nothing stored";
        }
    }
}

// Bytes are read only from the file identification found: another file put in its place, or
// the same file written again at the same size, is not read as the one found, and nothing is
// stored for it. A change of its status alone keeps it in the search.
TEST(ItemChecksums, AFileReplacedSinceIdentificationIsNotReadAsTheOneFound)
{
    const struct {
        const char* Name;
        // Changes the file at path; twin is the file whose bytes it should end up with. This is a
        // plain function pointer, so the lambdas below cannot capture anything.
        void (*Change)(const QString& path, const QString& twin);
        bool Fails;
    } cases[] = {
        {"another file renamed into its place",
         [](const QString& path, const QString& twin) {
             // Copying beside the target and renaming over it gives the path a different inode,
             // whereas writing into the file would keep the old one.
             const QString other = path + QStringLiteral(".new");
             ASSERT_TRUE(QFile::copy(twin, other));
             ASSERT_EQ(::rename(FileNameToBytes(other).constData(), FileNameToBytes(path).constData()), 0);
         },
         true},
        {"written again in place at the same size",
         [](const QString& path, const QString& twin) {
             // Opening for reading and writing does not truncate, so the same inode is overwritten
             // from the start and the size does not change.
             QFile source(twin), target(path);
             ASSERT_TRUE(source.open(QIODevice::ReadOnly) && target.open(QIODevice::ReadWrite));
             target.write(source.readAll());
             target.close();
             // A later write time, whatever the clock's grain.
             const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 10, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, FileNameToBytes(path).constData(), times, 0), 0);
         },
         true},
        {"its mode changed and a hard link made",
         [](const QString& path, const QString&) {
             ASSERT_EQ(::chmod(FileNameToBytes(path).constData(), 0640), 0);
             ASSERT_EQ(::link(FileNameToBytes(path).constData(), FileNameToBytes(path + QStringLiteral(".hard")).constData()), 0);
         },
         false},
    };
    for (int size : {100, 9000}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << ", " << size << " bytes");
            TItemRig rig(RigCriteria(smIdentical));
            // b differs from a at first: only the change could make them equal.
            TScanItem* a = rig.AddFile(0, QStringLiteral("a"), Bytes(size));
            TScanItem* b = rig.AddFile(0, QStringLiteral("b"), LastByteChanged(Bytes(size)));
            const QString pathB = rig.Dir.File(QStringLiteral("b"));
            // After a failing change b holds the bytes of a. A comparison that read them anyway
            // would find the two identical, so the exception below shows that the replacement was
            // noticed.
            c.Change(pathB, c.Fails ? rig.Dir.File(QStringLiteral("a")) : QString());
            if (!c.Fails) {
                // False here comes from the differing last byte, which is why the state is checked
                // too: b is still in the search.
                EXPECT_FALSE(TScanItem::CompareChecksums(a, b, 100, nullptr));
                EXPECT_NE(b->State, isFailed);
                continue;
            }
            EXPECT_THROW(TScanItem::CompareChecksums(b, a, 100, nullptr), ExceptionEx);
            EXPECT_EQ(b->State, isFailed);
            EXPECT_FALSE(TScanItem::CompareChecksums(a, b, 100, nullptr));
            ASSERT_NE(b->RowId, 0u);
            EXPECT_EQ(rig.Store.Column<uint8_t>(b->RowId, 8), 0) << "no checksum 1 stored";
            EXPECT_EQ(rig.Store.Column<uint8_t>(b->RowId, 9), 0) << "no checksum 2 stored";
            EXPECT_FALSE(rig.Store.IsLocked(b->RowId));
        }
    }
}

TEST(ItemChecksums, AFileThatCannotBeReadIsNeverIdentical)
{
    const struct {
        const char* Name;
        // Runs after both items were identified at 9000 bytes. Cut to 6000, a file still has its
        // whole 4096-byte head, so the bytes run out while the rest is read.
        void (*Spoil)(const QString& path);
    } cases[] = {
        {"vanished", [](const QString& path) { ::unlink(FileNameToBytes(path).constData()); }},
        {"read short", [](const QString& path) { (void)::truncate(FileNameToBytes(path).constData(), 6000); }},
        {"a folder in its place",
         [](const QString& path) {
             ::unlink(FileNameToBytes(path).constData());
             ::mkdir(FileNameToBytes(path).constData(), 0700);
         }},
    };
    for (const auto& c : cases) {
        TItemRig rig(RigCriteria(smIdentical));
        // Two same-size files that both fail: once they would have matched on the start value.
        TScanItem* a = rig.AddFile(0, QStringLiteral("a"), Bytes(9000));
        TScanItem* b = rig.AddFile(0, QStringLiteral("b"), Bytes(9000));
        c.Spoil(rig.Dir.File(QStringLiteral("a")));
        c.Spoil(rig.Dir.File(QStringLiteral("b")));
        EXPECT_THROW(TScanItem::CompareChecksums(a, b, 100, nullptr), ExceptionEx) << c.Name;
        EXPECT_EQ(a->State, isFailed) << c.Name;
        ASSERT_NE(a->RowId, 0u);
        // A head that was read whole may keep its checksum 1; the whole-file one never.
        EXPECT_EQ(rig.Store.Column<uint8_t>(a->RowId, 9), 0) << c.Name << ": nothing stored";
        EXPECT_EQ(rig.Store.Column<uint64_t>(a->RowId, 4), 0u) << c.Name;
        EXPECT_EQ(rig.Store.Column<uint8_t>(a->RowId, 6), 0) << c.Name << ": the failure is not stored";
        EXPECT_FALSE(rig.Store.IsLocked(a->RowId)) << c.Name;
        // Once failed, it is identical to nothing, without another read.
        EXPECT_FALSE(TScanItem::CompareChecksums(a, b, 100, nullptr)) << c.Name;
        EXPECT_FALSE(TScanItem::IsSameFile(b, a, 100)) << c.Name;
    }
}

TEST(ItemChecksums, TheExceptionNamesTheItem)
{
    TItemRig rig(RigCriteria(smIdentical));
    // Adds an item that claims 5000 bytes but has no file behind it, so the read must fail.
    TScanItem* a = rig.AddRecord(0, rig.Dir.Path(), QStringLiteral("missing"), 5000);
    try {
        TScanItem::RetreiveData(a, 1, 100, nullptr);
        FAIL() << "no exception";
    } catch (const ExceptionEx& e) {
        EXPECT_TRUE(e.Detail.endsWith(TScanItem::ToLogText(a))) << e.Detail.toStdString();
    }
}

TEST(ItemChecksums, TwoPathsOfOneFileAreNotDuplicates)
{
    TItemRig rig(RigCriteria(smIdentical));
    const QByteArray content = Bytes(8000);
    TScanItem* original = rig.AddFile(0, QStringLiteral("original"), content);
    TScanItem* copy = rig.AddFile(0, QStringLiteral("copy"), content);
    const QByteArray originalPath = FileNameToBytes(rig.Dir.File(QStringLiteral("original")));
    ASSERT_EQ(::link(originalPath.constData(), FileNameToBytes(rig.Dir.File(QStringLiteral("hard"))).constData()), 0);
    ASSERT_EQ(::symlink("original", FileNameToBytes(rig.Dir.File(QStringLiteral("soft"))).constData()), 0);
    TScanItem* hard = rig.AddExisting(0, rig.Dir.Path(), QStringLiteral("hard"));
    TScanItem* soft = rig.AddExisting(0, rig.Dir.Path(), QStringLiteral("soft"));

    EXPECT_TRUE(TScanItem::CompareChecksums(original, copy, 100, nullptr));
    EXPECT_TRUE(TScanItem::CompareChecksums(soft, copy, 100, nullptr)) << "a link compares by its target";
    // The three refused pairs each reach one inode by two names, so their equal bytes do not make
    // them duplicates.
    EXPECT_FALSE(TScanItem::CompareChecksums(original, hard, 100, nullptr));
    EXPECT_FALSE(TScanItem::CompareChecksums(soft, original, 100, nullptr));
    EXPECT_FALSE(TScanItem::CompareChecksums(hard, soft, 100, nullptr));
    EXPECT_FALSE(TScanItem::IsSameFile(hard, original, 100));
    // The property comparison refuses the same file by itself, with no property switch on, while
    // the separate copy passes.
    EXPECT_FALSE(TScanItem::CompareProperties(original, soft));
    EXPECT_TRUE(TScanItem::CompareProperties(original, copy));
}

TEST(ItemChecksums, AnotherRowWithTheSameSecondChecksum)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    const QByteArray content = Bytes(6000);
    TScanItem* first = rig.AddFile(1, QStringLiteral("first.jpg"), content);
    TScanItem* second = rig.AddFile(1, QStringLiteral("second.jpg"), content);
    TScanItem::RetreiveData(first, 12, 100, nullptr);
    TScanItem::RetreiveData(second, 12, 100, nullptr);
    EXPECT_EQ(TScanItem::ReadChecksum2(second), 0u) << "no stored signatures yet";
    // Both rows already share one checksum 2, but a row counts as an answer just when it has
    // signatures, which this count tells. It has to be written, because the lookup goes by the
    // rows in the store.
    first->SubHashCount = 9;
    TScanItem::WriteRow(first);
    EXPECT_EQ(TScanItem::ReadChecksum2(second), first->RowId);
    // Only its own row qualifies: that one is the answer.
    EXPECT_EQ(TScanItem::ReadChecksum2(first), first->RowId);
}

} // namespace
