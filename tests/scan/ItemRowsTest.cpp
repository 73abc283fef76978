/*
 * Checks how scan items get, read, share and forget their rows, with the in-memory store in place
 * of the tables. Every test builds a rig, makes items through its pools and then compares the
 * items, the stored bytes or the log with what is expected. Making an item looks up its row by
 * path unless a list for later reading is passed, so a second item of the same path plays the part
 * of a later search. Where only signatures matter, file ids are set by hand and no file row
 * exists. The waiting tests hold a row in a second thread, because the holder itself would never
 * wait.
 */
#include "ItemRig.h"
#include "../metadata/ImageFileFixtures.h"
#include "../metadata/PhotoFixture.h"

#include "foundation/Logs.h"
#include "metadata/MediaInfo.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/JpegFixture.h"
#include "support/LogReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <thread>

namespace {

// Logs to a folder of its own for the test; Records() closes the log and reads it back.
class TLogCapture {
public:
    TLogCapture() { SetLogs(std::make_shared<TLogs>(3, mDir.Path())); }
    ~TLogCapture() { FreeLogs(); }
    // The line ends around the message make it match a whole description, not a part of a longer
    // one. The log is closed before it is read, so whatever a test expects in it must have
    // happened before the first call.
    QStringList With(const QString& message)
    {
        FreeLogs();
        const TLogContent log = ReadLogFolder(mDir.Path());
        return log.Records.filter(QStringLiteral("\r\nDesc: ") + message + QStringLiteral("\r\n"));
    }

private:
    // Members go after the destructor's body has run, so the log is closed before its folder
    // object is destroyed.
    TTestDir mDir;
};

TEST(ItemRows, InsertFindAndReadBack)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* first = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f.bin"), 1234, 777);
    EXPECT_EQ(first->RowId, 0u) << "no row yet";
    ASSERT_TRUE(TScanItem::InsertFileRow(first, false, false));
    // Columns 1, 2 and 24 are the size, the last-write time and the file id. The store makes the
    // id, so the last check shows that it found its way back into the item.
    EXPECT_EQ(rig.Store.Column<uint64_t>(first->RowId, 1), 1234u);
    EXPECT_EQ(rig.Store.Column<uint64_t>(first->RowId, 2), 777u);
    EXPECT_EQ(rig.Store.Column<uint32_t>(first->RowId, 24), first->FileId);
    first->Checksum1 = 42;
    first->HasChecksum1 = 1;
    first->Width = 640;
    TScanItem::WriteRow(first);

    // A second item of the same path: the key is taken; it reads the first one's row.
    TScanItem* second = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f.bin"), 1234, 777);
    EXPECT_EQ(second->RowId, first->RowId) << "construction finds the row";
    EXPECT_EQ(second->Width, 640);
    // Forgetting the row id acts out a path that another search stores between this item's look-up
    // and its insert.
    second->RowId = 0;
    // The last argument decides what a taken key does to the item: with true it takes over the
    // stored row, with false its RowId stays 0. The result is false both times, as no row was
    // added.
    EXPECT_FALSE(TScanItem::InsertFileRow(second, false, true));
    EXPECT_EQ(second->RowId, first->RowId);
    EXPECT_EQ(second->FileId, first->FileId);
    EXPECT_EQ(second->Checksum1, 42u);
    TScanItem* third = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f.bin"), 1234, 777);
    third->RowId = 0;
    EXPECT_FALSE(TScanItem::InsertFileRow(third, false, false));
    EXPECT_EQ(third->RowId, 0u);
    // The look-up by key is what an item left without a row id needs to find the row after all.
    TScanItem::LocateFileRow(third);
    EXPECT_EQ(third->RowId, first->RowId);
    // The 26 characters end right after "Hash=", so the test does not depend on the hash value.
    EXPECT_EQ(TScanItem::ToLogText(first).left(26), QStringLiteral("[Filename=\"/d/f.bin\" Hash="));
    EXPECT_TRUE(TScanItem::ToLogText(first).endsWith(QStringLiteral(" Size=1234]")));
    EXPECT_EQ(rig.Store.OpenBrackets.load(), 0);
}

// Slices of new rows handed in by many threads at once each go in whole, with the values their
// items hold; a key stored meanwhile leaves its item the stored row and its own values.
TEST(ItemRows, NewRowsOfManyThreadsEachGoInWhole)
{
    TItemRig rig(RigCriteria(smIdentical));
    constexpr int kThreads = 6, kSlices = 25, kPerSlice = 16;
    // Has the path and size of the first item of thread 0's first slice. Both are made before any
    // row is stored, so neither finds a row at construction.
    TScanItem* first = rig.AddRecord(0, QStringLiteral("/t0"), QStringLiteral("f0_0"), 100);
    std::vector<std::vector<std::vector<TScanItem*>>> work(kThreads);
    uint64_t value = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int s = 0; s < kSlices; ++s) {
            std::vector<TScanItem*> slice;
            for (int i = 0; i < kPerSlice; ++i) {
                const QString name = QStringLiteral("f%1_%2").arg(s).arg(i);
                TScanItem* item = rig.AddRecord(0, QStringLiteral("/t%1").arg(t), name, uint64_t(100 + i));
                // This stores nothing yet: the insert of first, further down, still finds its key
                // free although an item of the same path has been through here.
                TScanItem::StartNewRow(item);
                // The checksums run from 1 to 2400 without a repeat, so a row that got another
                // item's value would show.
                item->Checksum1 = ++value;
                item->HasChecksum1 = 1;
                slice.push_back(item);
            }
            work[size_t(t)].push_back(slice);
        }
    // The first file of thread 0 is stored by another search before the slices come.
    TScanItem::StartNewRow(first);
    ASSERT_TRUE(TScanItem::InsertFileRow(first, false, false));
    // Its checksum is 1, the first value given out, while first was given none.
    TScanItem* taken = work[0][0][0];

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&work, t] {
            // No item is in two slices, so the threads meet in the store and not in the items.
            for (const auto& slice : work[size_t(t)]) TScanItem::InsertNewRows(slice);
        });
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(rig.Store.OpenBrackets.load(), 0);
    // The insert of the slice finds the key taken: the item gets the id of the stored row, but the
    // row's values do not replace its own.
    EXPECT_EQ(taken->RowId, first->RowId);
    EXPECT_EQ(taken->Checksum1, 1u) << "the item keeps what it read";
    std::set<uint32_t> fileIds{first->FileId};
    for (const auto& slices : work)
        for (const auto& slice : slices)
            for (TScanItem* item : slice) {
                // Its row was written from first, so the item's checksum is not in there to
                // compare.
                if (item == taken) continue;
                ASSERT_NE(item->RowId, 0u);
                EXPECT_EQ(rig.Store.Column<uint64_t>(item->RowId, 3), item->Checksum1);
                EXPECT_EQ(rig.Store.Column<uint8_t>(item->RowId, 8), 1);
                EXPECT_EQ(rig.Store.Column<uint32_t>(item->RowId, 24), item->FileId);
                fileIds.insert(item->FileId);
            }
    // 6 threads with 25 slices of 16 items make 2400 paths. The set starts with the id of first,
    // which stands in for the skipped item, so a repeated id would leave it short.
    EXPECT_EQ(fileIds.size(), size_t(kThreads * kSlices * kPerSlice)) << "one row, one file id per file";
}

TEST(ItemRows, AnObsoleteRowIsErasedOnce)
{
    TLogCapture log;
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* old = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("p.jpg"), 1000, 50);
    ASSERT_TRUE(TScanItem::InsertFileRow(old, false, false));
    // The row gets a checksum, a state, signatures and media information, so that each kind of
    // result can be seen to go.
    old->Checksum2 = 9;
    old->HasChecksum2 = 1;
    old->State = isAnalysed;
    old->SubHashCount = 9;
    old->HasMediaInfoRow = 1;
    TScanItem::WriteRow(old);
    rig.Store.InsertDependentRows(TItemTable::TISH, old->FileId, std::vector<TDependentRow>(9, TDependentRow{0, 1}));
    TMediaInfoRow media;
    media.FileId = old->FileId;
    rig.Store.InsertMediaInfoRow(media);
    rig.Store.InsertDependentRows(TItemTable::TISH, old->FileId + 1, {{0, 5}}); // another file's

    // The same path, written to since: the row keeps its place and id and forgets the rest.
    TScanItem* changed = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("p.jpg"), 1000, 60);
    // Only the last-write time differs, 60 against 50, and that is enough to make the row
    // obsolete. Row id and file id stay, so the path keeps a single row.
    EXPECT_EQ(changed->RowId, old->RowId);
    EXPECT_EQ(changed->FileId, old->FileId);
    EXPECT_EQ(changed->HasChecksum2, 0);
    EXPECT_EQ(changed->State, isNotAnalysed);
    EXPECT_EQ(changed->SubHashCount, 0);
    // The new time has to reach the stored row as well; with 50 left there, the next item would
    // find it obsolete again.
    EXPECT_EQ(rig.Store.Column<uint64_t>(old->RowId, 2), 60u);
    EXPECT_EQ(rig.Store.Column<uint8_t>(old->RowId, 9), 0);
    EXPECT_EQ(rig.Store.Column<uint32_t>(old->RowId, 24), old->FileId);
    EXPECT_FALSE(rig.Store.Dependent[TItemTable::TISH].count(old->FileId));
    EXPECT_TRUE(rig.Store.Dependent[TItemTable::TISH].count(old->FileId + 1));
    EXPECT_FALSE(rig.Store.Media.count(old->FileId));

    // A third item of the same file finds the row up to date.
    TScanItem* again = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("p.jpg"), 1000, 60);
    EXPECT_EQ(again->RowId, old->RowId);
    const QStringList erased = log.With(QStringLiteral("Obsoleted row erased."));
    // Three items were made for this path, and only the second met an obsolete row, so there is
    // one record.
    ASSERT_EQ(erased.size(), 1);
    EXPECT_TRUE(erased[0].contains(QStringLiteral("Fct:\"EraseRowFilesAndDependencies\"")));
}

// Writes into the existing file, so its inode stays. The QFile closes on return, which puts the
// bytes and times in place for a stat that follows. A failed ASSERT leaves this helper only, not
// the test that called it.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Waits until a change made now gets a later change time than t: the file system stamps
// change times from a clock that may move in coarse steps.
void AfterChangeTime(const QString& scratch, const timespec& t)
{
    for (;;) {
        WriteBytes(scratch, "x");
        struct stat st {};
        ::stat(FileNameToBytes(scratch).constData(), &st);
        // The stamp must be strictly later: with an equal one, a rewrite could not be told from
        // the old content by its change time.
        if (st.st_ctim.tv_sec > t.tv_sec || (st.st_ctim.tv_sec == t.tv_sec && st.st_ctim.tv_nsec > t.tv_nsec)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(ItemRows, ARewrittenFileWithItsTimePutBackLosesItsChecksums)
{
    // As cp -p, rsync -t or touch -r leave it: other bytes of the same size, the old
    // last-write time. Only the change time, which cannot be set back, tells.
    const struct {
        const char* Name;
        bool Link;
        bool Rename;
    } cases[] = {
        {"written in place", false, false},
        {"renamed over", false, true},
        {"a link whose target is rewritten", true, false},
    };
    for (const auto& c : cases) {
        TItemRig rig(RigCriteria(smIdentical));
        QByteArray before(9000, 'b');
        QByteArray after = before;
        // One byte of 9000 differs, so the size gives nothing away and the checksums have to.
        after[100] = 'c';
        rig.AddFile(0, QStringLiteral("copy"), before);
        const QString target = rig.Dir.File(QStringLiteral("target"));
        WriteBytes(target, before);
        // The link's text is relative and is resolved from the link's own folder, where target
        // lies.
        if (c.Link) ::symlink("target", FileNameToBytes(rig.Dir.File(QStringLiteral("f"))).constData());
        const QString name = c.Link ? QStringLiteral("f") : QStringLiteral("target");
        ASSERT_TRUE(TScanItem::CompareChecksums(rig.AddExisting(0, rig.Dir.Path(), name),
                                                rig.AddExisting(0, rig.Dir.Path(), QStringLiteral("copy")), 100,
                                                nullptr))
            << c.Name << ": the first search stores the checksums";

        // Taken before the rewrite: the change time is the one to get past, the other two are put
        // back afterwards.
        struct stat old {};
        ::stat(FileNameToBytes(target).constData(), &old);
        // Without this wait the rewrite could fall into the same clock step as the old change
        // time, and the stored row would rightly look current.
        AfterChangeTime(rig.Dir.File(QStringLiteral("scratch")), old.st_ctim);
        // Here another file takes over the path, so the inode changes too; in the other cases it
        // stays the same.
        if (c.Rename) {
            WriteBytes(rig.Dir.File(QStringLiteral("new")), after);
            ::rename(FileNameToBytes(rig.Dir.File(QStringLiteral("new"))).constData(), FileNameToBytes(target).constData());
        } else {
            WriteBytes(target, after);
        }
        // Putting these two times back is itself a change to the file, so the system stamps a new
        // change time while the last-write time looks untouched.
        const timespec times[2] = {old.st_atim, old.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, FileNameToBytes(target).constData(), times, 0), 0);

        // The next search on the same table store.
        TScanItem* again = rig.AddExisting(0, rig.Dir.Path(), name);
        EXPECT_EQ(again->HasChecksum1, 0) << c.Name << ": the row is obsolete";
        // The checksums are made anew from the changed bytes, and the copy still holds the old
        // ones.
        EXPECT_FALSE(TScanItem::CompareChecksums(again, rig.AddExisting(0, rig.Dir.Path(), QStringLiteral("copy")), 100,
                                                 nullptr))
            << c.Name;
    }
}

TEST(ItemRows, TooFewSubSignatures)
{
    TLogCapture log;
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* image = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("p.jpg"), 10);
    TScanItem* audio = rig.AddRecord(3, QStringLiteral("/d"), QStringLiteral("s.mp3"), 10);
    // These items have no file row; the ids set here are all that ties them to the signature rows
    // below.
    image->FileId = 7;
    audio->FileId = 8;
    // Each file gets one row less than a full signature: 8 of 9 for the image, 23 of 24 for the
    // audio.
    rig.Store.InsertDependentRows(TItemTable::TISH, 7, std::vector<TDependentRow>(8, TDependentRow{0, 3}));
    rig.Store.InsertDependentRows(TItemTable::TASH, 8, std::vector<TDependentRow>(23, TDependentRow{4}));
    EXPECT_EQ(TScanItem::LoadHashes(image, 9), -1);
    // The count passed for audio is 0, yet the log names 24 as expected: that number does not come
    // from the caller.
    EXPECT_EQ(TScanItem::LoadHashes(audio, 0), -1);
    // A failed load must leave no half-filled buffer, neither in the item nor as bytes still in
    // use in the pool's heap.
    EXPECT_EQ(static_cast<TBlockHashes*>(image->Hashes)->Block, nullptr);
    EXPECT_EQ(static_cast<TBlockHashes*>(audio->Hashes)->Block, nullptr);
    EXPECT_EQ(rig.Pools[1]->Heap->BytesInUse(), 0u);
    EXPECT_EQ(rig.Pools[3]->Heap->BytesInUse(), 0u);

    const QStringList images = log.With(QStringLiteral("Too few image SubHash in database"));
    ASSERT_EQ(images.size(), 1);
    EXPECT_TRUE(images[0].contains(QStringLiteral("uiFK=7 Found=8 Expected=9")));
    const QStringList audios = log.With(QStringLiteral("Too few audio SubHash in database"));
    ASSERT_EQ(audios.size(), 1);
    EXPECT_TRUE(audios[0].contains(QStringLiteral("uiFK=8 Found=23 Expected=24")));
}

TEST(ItemRows, SignaturesRoundTripAndCopyToAnotherFile)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* source = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("a.jpg"), 500, 5);
    TScanItem* copy = rig.AddRecord(1, QStringLiteral("/e"), QStringLiteral("b.jpg"), 500, 9);
    ASSERT_TRUE(TScanItem::InsertFileRow(source, false, false));
    ASSERT_TRUE(TScanItem::InsertFileRow(copy, false, false));
    StoreImageAnalysis(source);
    // Column 12 tells that the file has a media-information row.
    EXPECT_EQ(rig.Store.Column<uint8_t>(source->RowId, 12), 1);

    // Noted beforehand, since the recopy fills this item from another file's row and must not take
    // over that file's identity.
    const uint32_t ownId = copy->FileId;
    const TPathHash ownKey = copy->PathHash;
    TScanItem::RecopyItem(copy, source->RowId);
    EXPECT_EQ(copy->FileId, ownId);
    EXPECT_EQ(copy->PathHash, ownKey);
    // The copy's own last-write time stays. With the source's 5 in its place, the row would not
    // fit the file it belongs to.
    EXPECT_EQ(copy->KeyTime, 9u);
    EXPECT_EQ(copy->State, isNotAnalysed) << "its own state stays";
    EXPECT_EQ(rig.Store.Column<uint64_t>(copy->RowId, 4), 77u);
    EXPECT_EQ(rig.Store.Column<int16_t>(copy->RowId, 17), 300);
    // The signatures are stored a second time under the copy's file id. The ninth row carries the
    // word 0x1000 + 8 in its second value.
    ASSERT_EQ(rig.Store.Dependent[TItemTable::TISH][ownId].size(), 9u);
    EXPECT_EQ(rig.Store.Dependent[TItemTable::TISH][ownId][8].at(1), 0x1008u);
    ASSERT_TRUE(rig.Store.Media.count(ownId));
    EXPECT_EQ(rig.Store.Media[ownId].Title, QStringLiteral("t"));

    // Video frames go back to their windows; a holder that has frames reads nothing.
    TScanItem* video = rig.AddRecord(2, QStringLiteral("/d"), QStringLiteral("v.mp4"), 10);
    video->FileId = 31;
    TScanItem::AllocHashes(video);
    auto* frames = static_cast<TVideoFrameHashes*>(video->Hashes);
    // Two frames in window 0 and one in window 1 make three rows; each has to carry its window, or
    // 20 could not return to window 1.
    frames->Frames[0] = {{0, 11}, {40, 12}};
    frames->Frames[1] = {{20, 13}};
    TScanItem::SaveHashes(video);
    TScanItem* reread = rig.AddRecord(2, QStringLiteral("/d"), QStringLiteral("v2.mp4"), 10);
    reread->FileId = 31;
    // Set by hand, as there is no file row for the item to take its count from.
    reread->SubHashCount = 3;
    EXPECT_EQ(TScanItem::LoadHashes(reread, 0), 3);
    EXPECT_EQ(static_cast<TVideoFrameHashes*>(reread->Hashes)->Frames[1], (std::map<uint32_t, uint32_t>{{20, 13}}));
    EXPECT_EQ(TScanItem::LoadHashes(reread, 0), 0);
}

TEST(ItemRows, MediaInformationOnlyForListedExtensions)
{
    // The first reader finds nothing, so the second one is asked. The table is static because the
    // setter receives its address.
    static const TMediaInfoReaders fake{
        [](TMediaInfo&, const QString&, uint32_t) { return TOwnReadResult::NoData; },
        [](TMediaInfo& out, const QString&, uint32_t flags, const IFileKinds*) {
            out.CameraModel = QStringLiteral("Cam");
            // Hands the low byte of the flags back as a latitude, so the test can see which flags
            // the reader was called with.
            out.Latitude = float(flags & 0xFF);
        },
        nullptr};
    SetMediaInfoReaders(&fake);
    TSearchCriteria criteria = RigCriteria(smMediaSimilarContent);
    criteria.bImages = criteria.bImageSameDeviceName = 1;
    TItemRig rig(criteria);
    // The capitals matter: the extension has to be recognised whatever its case.
    TScanItem* listed = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("p.JPG"), 10);
    TScanItem* other = rig.AddRecord(1, QStringLiteral("/d"), QStringLiteral("p.png"), 10);
    ASSERT_TRUE(TScanItem::InsertFileRow(listed, false, false));
    ASSERT_TRUE(TScanItem::InsertFileRow(other, false, false));
    TScanItem::LoadMediaInfo(listed);
    TScanItem::LoadMediaInfo(other);
    ASSERT_TRUE(listed->MediaInfo && other->MediaInfo);
    EXPECT_EQ(listed->MediaInfo->CameraModel, QStringLiteral("Cam"));
    EXPECT_EQ(listed->MediaInfo->Latitude, float(0x08)) << "image property flags";
    EXPECT_EQ(rig.Store.Column<uint8_t>(listed->RowId, 12), 1);
    EXPECT_TRUE(rig.Store.Media.count(listed->FileId));
    // The file that is not listed still gets a MediaInfo, but with -32768 as its unset values and
    // no row in the table.
    EXPECT_EQ(other->MediaInfo->Latitude, -32768.0f);
    EXPECT_EQ(other->MediaInfo->Altitude, -32768);
    EXPECT_FALSE(rig.Store.Media.count(other->FileId));
    // The readers are shared by the whole process, so the fake must not stay for the tests that
    // follow.
    SetMediaInfoReaders(nullptr);
}

TEST(ItemRows, MediaInformationOfAJpegFromItsExif)
{
    TTestDir dir;
    QFile file(dir.File(QStringLiteral("p.jpg")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(fixtures::WithApp1(fixtures::EncodeJpeg(fixtures::CornerPicture(32, 24)), fixtures::PhotoExif(true)));
    // Closed before the load, so that the reader, which opens the file by path, finds all of its
    // bytes.
    file.close();
    // The own EXIF reader knows the file as a JPEG by the search's table.
    TScanServices services;
    services.FileKinds = std::make_shared<const TFileExtType>(std::vector<TRegisteredExt>{}, QString(), QString(),
                                                              QString(), QString(), QString());
    // The setting is shared beyond this test, so its old value is kept here and put back after the
    // load.
    const int32_t algo = settings::MetadataAlgo_F.exchange(1);
    TSearchCriteria criteria = RigCriteria(smMediaSimilarContent);
    criteria.bImages = criteria.bImageSameDeviceName = 1;
    // The services bring the file kinds but no row store, so the rig puts in its own.
    TItemRig rig(criteria, {}, 1, TRigPools::Test, {}, {}, services);
    TScanItem* item = rig.AddRecord(1, dir.Path(), QStringLiteral("p.jpg"), uint64_t(file.size()));
    ASSERT_TRUE(TScanItem::InsertFileRow(item, false, false));
    TScanItem::LoadMediaInfo(item);
    settings::MetadataAlgo_F = algo;
    ASSERT_TRUE(item->MediaInfo);
    const TMediaInfoRow& row = *item->MediaInfo;
    EXPECT_EQ(row.CameraModel, QStringLiteral("Body 7"));
    EXPECT_EQ(row.CameraSerial, QStringLiteral("SN-0042"));
    // The clock time is counted as if it were UTC: 1622851200 for midnight of that day, plus 50589
    // seconds for 14:03:09.
    EXPECT_EQ(row.CaptureTime, 1622901789) << "2021-06-05 14:03:09 as the camera's clock says";
    EXPECT_NEAR(row.Latitude, -33.865, 1e-3);
    EXPECT_NEAR(row.Longitude, 151.21, 1e-3);
    EXPECT_EQ(row.Altitude, 58);
    EXPECT_TRUE(rig.Store.Media.count(item->FileId)) << "written to the table";
}

// Another worker holding a row for 150 ms; back once it holds it.
std::thread HoldRowAWhile(TFakeRowStore& store, uint64_t row)
{
    // Shared and captured by value, because the worker goes on after this function has returned.
    auto held = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([&store, row, held] {
        store.LockFileRow(row);
        *held = true;
        // A while on the clock: the reader comes to the row while it is held, and waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Must be called by the thread that took the lock; the store ignores an unlock from
        // another one.
        store.UnlockFileRow(row);
    });
    while (!*held) std::this_thread::yield();
    // The caller has to join it before the rig goes, since the worker still uses the store.
    return worker;
}

TEST(ItemRows, AReaderWaitsForARowHeldElsewhere)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* item = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f"), 10);
    ASSERT_TRUE(TScanItem::InsertFileRow(item, false, false));
    item->Checksum1 = 5;
    item->HasChecksum1 = 1;
    TScanItem::WriteRow(item);
    TScanItem* reader = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f"), 10);
    std::thread worker = HoldRowAWhile(rig.Store, item->RowId);
    // The item read the row when it was made, before the worker took it. Cleared here, the
    // checksum can come only from the read below.
    reader->Checksum1 = 0;
    reader->HasChecksum1 = 0;
    TScanItem::ReadFileRow(reader, true);
    worker.join();
    EXPECT_EQ(reader->Checksum1, 5u) << "read once the row was let go";
}

TEST(ItemRows, ARowHeldAtTheFirstLookIsCheckedOnceRead)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* old = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f"), 10, 50);
    ASSERT_TRUE(TScanItem::InsertFileRow(old, false, false));
    old->Checksum1 = 5;
    old->HasChecksum1 = 1;
    TScanItem::WriteRow(old);
    // The row is held before the new item is made, so its construction cannot judge the row at the
    // first look.
    std::thread worker = HoldRowAWhile(rig.Store, old->RowId);
    // Written to since: its construction waits for the row, then finds it obsolete.
    TScanItem* changed = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f"), 10, 60);
    worker.join();
    EXPECT_EQ(changed->RowId, old->RowId);
    // Item and stored row both lose the checksum, and the row takes the new time: the comparison
    // of 60 with 50 was made after the wait and not dropped.
    EXPECT_EQ(changed->HasChecksum1, 0);
    EXPECT_EQ(rig.Store.Column<uint8_t>(old->RowId, 8), 0);
    EXPECT_EQ(rig.Store.Column<uint64_t>(old->RowId, 2), 60u);
}

TEST(ItemRows, RowsReadTogetherAsEachAlone)
{
    TItemRig rig(RigCriteria(smIdentical));
    const auto stored = [&](const char* name, uint64_t checksum) {
        TScanItem* item = rig.AddRecord(0, QStringLiteral("/d"), QString::fromLatin1(name), 10, 50);
        EXPECT_TRUE(TScanItem::InsertFileRow(item, false, false));
        item->Checksum1 = checksum;
        item->HasChecksum1 = 1;
        TScanItem::WriteRow(item);
        return item;
    };
    TScanItem* kept = stored("kept", 5);
    TScanItem* changed = stored("changed", 6);
    TScanItem* held = stored("held", 7);
    std::thread worker = HoldRowAWhile(rig.Store, held->RowId);

    std::vector<TScanItem*> later;
    // One batch with four cases: a row that is current, one that is obsolete (60 against 50), one
    // held by the worker, and a path without a row.
    TScanItem* a = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("kept"), 10, 50, 0, &later);
    TScanItem* b = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("changed"), 10, 60, 0, &later);
    TScanItem* c = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("held"), 10, 50, 0, &later);
    TScanItem* d = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("new"), 10, 50, 0, &later);
    ASSERT_EQ(later, (std::vector<TScanItem*>{a, b, c, d}));
    for (const TScanItem* item : later) EXPECT_EQ(item->RowId, 0u) << "left for later";
    // Has to come out as four single constructions would; the held row must neither be skipped nor
    // keep the others from being read.
    TScanItem::ReadFileRows(later);
    worker.join();

    EXPECT_EQ(a->RowId, kept->RowId);
    EXPECT_EQ(a->Checksum1, 5u);
    EXPECT_EQ(b->RowId, changed->RowId);
    EXPECT_EQ(b->HasChecksum1, 0) << "a file written to since forgets its checksums";
    EXPECT_EQ(rig.Store.Column<uint64_t>(changed->RowId, 2), 60u);
    EXPECT_EQ(c->RowId, held->RowId);
    EXPECT_EQ(c->Checksum1, 7u) << "read once the row was let go";
    // Reading adds no row: a path that is not stored is left at 0.
    EXPECT_EQ(d->RowId, 0u);
    EXPECT_EQ(rig.Store.OpenBrackets.load(), 0);
}

} // namespace

namespace {

TEST(ItemRows, FlagsAndStatesThatReachTheRow)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* item = rig.AddRecord(0, QStringLiteral("/d"), QStringLiteral("f"), 10);
    TScanItem::SetFlagInDb(item, 1); // makes the row first
    ASSERT_NE(item->RowId, 0u);
    EXPECT_EQ(item->NoThumbnail, 1);
    // Column 13 is the stored NoThumbnail flag.
    EXPECT_EQ(rig.Store.Column<uint8_t>(item->RowId, 13), 1);

    // The item itself remembers the failure, but the state in column 6 stays 0, so a later search
    // does not find the file marked as done.
    TScanItem::SetAnalysed(item, isFailed);
    EXPECT_EQ(item->State, isFailed);
    EXPECT_EQ(rig.Store.Column<uint8_t>(item->RowId, 6), 0) << "a failure is for this run only";
    TScanItem::SetAnalysed(item, isAnalysed);
    EXPECT_EQ(rig.Store.Column<uint8_t>(item->RowId, 6), 1);
}

} // namespace

namespace {

TEST(ItemRows, AudioSignatureRoundTrip)
{
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* saved = rig.AddRecord(3, QStringLiteral("/d"), QStringLiteral("a.mp3"), 10);
    // Saved and loaded have different paths and no file rows; the shared id 12 is what leads one
    // to the other's signature.
    saved->FileId = 12;
    TScanItem::AllocHashes(saved);
    // The count is 0 for audio, and the buffer still takes the 24 words written below.
    TScanItem::AllocHashBuffer(saved, 0);
    auto* words = reinterpret_cast<uint32_t*>(static_cast<TBlockHashes*>(saved->Hashes)->Block);
    // The values lie above the signed 32-bit range, so a round trip that loses the upper bits or
    // changes them would show.
    for (uint32_t i = 0; i < 24; ++i) words[i] = 0xF0000000u + i;
    TScanItem::SaveHashes(saved);
    TScanItem* loaded = rig.AddRecord(3, QStringLiteral("/d"), QStringLiteral("b.mp3"), 10);
    loaded->FileId = 12;
    // Has to stop the test on a failure, because a failed load leaves no buffer to compare.
    ASSERT_EQ(TScanItem::LoadHashes(loaded, 0), 24);
    const auto* back = reinterpret_cast<const uint32_t*>(static_cast<TBlockHashes*>(loaded->Hashes)->Block);
    EXPECT_TRUE(std::equal(words, words + 24, back));
}

} // namespace

TEST(ItemRows, ARecopiedVideoTakesItsSourcesThumbnail)
{
    TLogCapture log;
    TItemRig rig(RigCriteria(smMediaSimilarContent));
    TScanItem* source = rig.AddRecord(2, QStringLiteral("/rv"), QStringLiteral("a.mp4"), 500, 5);
    TScanItem* copy = rig.AddRecord(2, QStringLiteral("/rw"), QStringLiteral("b.mp4"), 500, 9);
    TScanItem* other = rig.AddRecord(2, QStringLiteral("/rw"), QStringLiteral("c.mp4"), 500, 9);
    for (TScanItem* item : {source, copy, other}) ASSERT_TRUE(TScanItem::InsertFileRow(item, false, false));
    const QString sourceFile = TScanItem::GetThumbnailFile(source);
    const QString copyFile = TScanItem::GetThumbnailFile(copy);
    // With one name for both, the source's own picture would pass for the copy.
    ASSERT_NE(sourceFile, copyFile);
    // Only the source's folder is made here; the recopy has to see to the copy's folder itself.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(sourceFile).path()));
    QFile out(sourceFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("the source's picture");
    // Closed first, so the picture is complete on disk when the recopy reads it.
    out.close();

    TScanItem::RecopyItem(copy, source->RowId);
    QFile in(copyFile);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << "the copy's folder is made";
    EXPECT_EQ(in.readAll(), QByteArray("the source's picture"));
    EXPECT_TRUE(QFile::remove(copyFile));

    // A source without a thumbnail file leaves a warning naming both files.
    ASSERT_TRUE(QFile::remove(sourceFile));
    TScanItem::RecopyItem(other, source->RowId);
    // A failed copy must not leave an empty file that would pass for a thumbnail.
    EXPECT_FALSE(QFileInfo::exists(TScanItem::GetThumbnailFile(other)));
    const QStringList warnings = log.With(QStringLiteral("Video thumbnail copy failed."));
    // The first recopy had its picture and logged nothing, so the one warning belongs to the
    // second.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(sourceFile + QStringLiteral("=>") + TScanItem::GetThumbnailFile(other)));
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("Warning")));
}
