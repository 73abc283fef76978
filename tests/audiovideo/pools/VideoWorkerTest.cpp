// The video workers' own content step over the item tables in memory, with a stand-in for the
// decoding: what is stored for a decoded video, what is reused, and what a failure leaves.
#include "../../foundation/LiveLog.h"
#include "VideoPoolRig.h"
#include "audiovideo/AVcodec.h"
#include "foundation/ExceptionEx.h"
#include "metadata/MediaInfo.h"
#include "scan/ScanTabs.h"
#include "settings/Settings.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

class THeldRecopy {
public:
    explicit THeldRecopy(int32_t value) : mOld(settings::Crc2Recopy_F.load()) { settings::Crc2Recopy_F.store(value); }
    ~THeldRecopy() { settings::Crc2Recopy_F.store(mOld); }

private:
    int32_t mOld;
};

// What the stand-in decoder gives for every video: frames handed over out of time order.
const TFrameWindow kWindow0{{3000, 0x0A0A0A0A}, {1000, 0x0B0B0B0B}, {2000, 0x0C0C0C0C}};
const TFrameWindow kWindow1{{9000, 0x0D0D0D0D}, {7000, 0x0E0E0E0E}};

TVideoProperties SomeProperties()
{
    TVideoProperties p;
    p.FrameRate = 25000;
    p.Width = 320;
    p.Height = 240;
    p.BitRate = 500000;
    p.Codec = 27;
    p.Duration = 12000;
    p.AudioChannels = 2;
    p.Rotation = 90;
    return p;
}

// A pool of one worker whose decoder is the test's; counts its calls.
class TWorkerRig {
public:
    explicit TWorkerRig(int32_t result = 0, TFrameWindow w0 = kWindow0, TFrameWindow w1 = kWindow1)
        : R(VideoCriteria(3), false, 1)
    {
        R.Pool().DecodeVideo = [this, result, w0, w1](const QString&, const QString&, TFrameWindow* windows,
                                                      TVideoProperties& properties) {
            ++Calls;
            if (Hold) Hold();
            if (windows) {
                windows[0].insert(w0.begin(), w0.end());
                windows[1].insert(w1.begin(), w1.end());
            }
            properties = SomeProperties();
            return result;
        };
    }
    void Run()
    {
        R.Pool().StartScan();
        ASSERT_TRUE(R.WaitFor([&] { return R.Ended(); }));
    }
    TFakeRowStore& Store() { return R.Rig.Store; }
    std::vector<TDependentRow> Rows(const TScanItem* item)
    {
        return Store().Dependent[TItemTable::TVSH][item->FileId];
    }

    TVideoPoolRig R;
    std::atomic<int> Calls{0};
    std::function<void()> Hold;
};

} // namespace

// A decoded video's frames go to TVSH window 0 first, each window in ascending time, with 0 in
// the reserved columns, and read back into the same maps; its properties go to its row.
TEST(VideoWorker, ADecodedVideoIsStoredAndReadBackEqual)
{
    THeldRecopy recopy(0);
    TWorkerRig rig;
    TScanItem* item = rig.R.Add();
    rig.Run();
    ASSERT_EQ(rig.Calls, 1);
    ASSERT_NE(item->RowId, 0u);
    const std::vector<TDependentRow> expected = {
        {0, 0, 0, 1000, 0x0B0B0B0B}, {0, 0, 0, 2000, 0x0C0C0C0C}, {0, 0, 0, 3000, 0x0A0A0A0A},
        {0, 0, 1, 7000, 0x0E0E0E0E}, {0, 0, 1, 9000, 0x0D0D0D0D}};
    EXPECT_EQ(rig.Rows(item), expected);

    TVideoFrameHashes back;
    EXPECT_EQ(TScanItem::LoadVideoHashes(&rig.Store(), &back, item->FileId, 5), 5);
    EXPECT_EQ(back.Frames[0], kWindow0);
    EXPECT_EQ(back.Frames[1], kWindow1);

    TFakeRowStore& s = rig.Store();
    const uint64_t row = item->RowId;
    EXPECT_EQ(s.Column<uint8_t>(row, 6), 0);
    EXPECT_EQ(s.Column<uint8_t>(row, 7), 2);
    EXPECT_EQ(s.Column<uint8_t>(row, 11), 1);
    EXPECT_EQ(s.Column<int16_t>(row, 14), 5);
    EXPECT_EQ(s.Column<uint8_t>(row, 16), DegreesToOrientation(90));
    EXPECT_EQ(s.Column<int16_t>(row, 17), 320);
    EXPECT_EQ(s.Column<int16_t>(row, 18), 240);
    EXPECT_EQ(s.Column<int32_t>(row, 19), 25000);
    EXPECT_EQ(s.Column<int32_t>(row, 20), 500000);
    EXPECT_EQ(s.Column<uint32_t>(row, 21), 12000u);
    EXPECT_EQ(s.Column<uint32_t>(row, 23), 27u);
    EXPECT_FALSE(s.IsLocked(row));
}

// A second item of an analysed row loads its frames from TVSH and decodes nothing; the pair of
// one film is grouped.
TEST(VideoWorker, AnAnalysedVideoIsNotDecodedAgain)
{
    THeldRecopy recopy(0);
    TWorkerRig rig;
    TScanItem* first = rig.R.Add();
    TScanItem* second = rig.R.Add();
    // An earlier search analysed the second one: its row and rows are there already.
    TScanItem::InsertFileRow(second, false, false);
    TVideoFrameHashes earlier;
    earlier.Frames[0] = kWindow0;
    earlier.Frames[1] = kWindow1;
    TScanItem::SaveVideoHashes(&rig.Store(), &earlier, second->FileId);
    second->SubHashCount = 5;
    second->InfoRead = 1;
    second->Duration = 12000;
    TScanItem::WriteRow(second);
    rig.Run();
    EXPECT_EQ(rig.Calls, 1) << "only the first is decoded";
    EXPECT_EQ(rig.Rows(second).size(), 5u) << "nothing written twice";
    ASSERT_NE(GroupOf(first), nullptr);
    EXPECT_EQ(GroupOf(first), GroupOf(second));
}

// A byte-identical file borrows the stored analysis; its checksum is computed here only up to
// 8,191,999 bytes, so larger twins are both decoded.
TEST(VideoWorker, AByteIdenticalTwinBorrowsTheAnalysisUpToTheSizeLimit)
{
    const struct {
        uint64_t Size;
        int Decodes;
    } cases[] = {{kVideoRecopyChecksumLimit, 1}, {kVideoRecopyChecksumLimit + 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Size);
        THeldRecopy recopy(1);
        TWorkerRig rig;
        std::vector<TScanItem*> items;
        for (const char* name : {"a.mp4", "b.mp4"}) {
            QFile file(rig.R.Rig.Dir.File(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_TRUE(file.resize(qint64(c.Size))); // sparse: the same bytes in both
            file.close();
            items.push_back(rig.R.Rig.AddExisting(2, rig.R.Rig.Dir.Path(), QString::fromLatin1(name)));
        }
        rig.Run();
        EXPECT_EQ(rig.Calls, c.Decodes);
        for (TScanItem* item : items) {
            EXPECT_EQ(rig.Store().Column<int16_t>(item->RowId, 14), 5);
            EXPECT_EQ(rig.Rows(item).size(), 5u);
        }
        EXPECT_NE(items[0]->FileId, items[1]->FileId);
    }
}

// How each decoding outcome leaves the item: a video that gives no frame or is refused while
// its file reads is stored as not workable (a refused one also fails this search); a stop or a
// file that cannot be read (an archive entry whose copy failed) fails for this search only,
// with nothing stored. None of them is taken for a crash.
TEST(VideoWorker, FailuresStoreNotWorkableOnlyForTheVideoItself)
{
    const struct {
        const char* Name;
        int32_t Result;
        bool NoFrames;
        bool FileThere;
        uint8_t State;
        uint8_t StoredState;
        const char* Message;
    } cases[] = {
        {"no frame kept", 0, true, true, isAnalysed, 1, nullptr},
        {"refused", 3, false, true, isFailed, 1, "Cannot process this file"},
        {"local copy missing", 3, false, false, isFailed, 0, "Cannot process this file"},
        {"stopped", 1, false, true, isFailed, 0, "Scan aborted by user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLiveLog log;
        THeldRecopy recopy(0);
        TWorkerRig rig(c.Result, c.NoFrames ? TFrameWindow{} : kWindow0, c.NoFrames ? TFrameWindow{} : kWindow1);
        TScanItem* item = c.FileThere ? rig.R.Rig.AddFile(2, QStringLiteral("v.mp4"), QByteArray("not a video"))
                                      : rig.R.Add();
        rig.Run();
        EXPECT_EQ(item->State, c.State);
        ASSERT_NE(item->RowId, 0u);
        EXPECT_EQ(rig.Store().Column<uint8_t>(item->RowId, 6), c.StoredState);
        EXPECT_EQ(rig.Store().Column<int16_t>(item->RowId, 14), 0);
        EXPECT_EQ(rig.Store().Column<uint8_t>(item->RowId, 11), c.Result == 0 ? 1 : 0);
        EXPECT_TRUE(rig.Rows(item).empty());
        EXPECT_FALSE(rig.Store().IsLocked(item->RowId));
        if (c.Message) {
            EXPECT_EQ(log.With(QString::fromLatin1(c.Message)).size(), 1u);
        }
        EXPECT_TRUE(log.With(QStringLiteral("Thread crash!")).isEmpty());
    }
}

// A pause asked while a video is decoded waits for the decoding to end and its analysis to be
// stored; the next item is decoded only after the resume.
TEST(VideoWorker, APauseWaitsForTheItemBeingDecoded)
{
    THeldRecopy recopy(0);
    TWorkerRig rig;
    TScanItem* first = rig.R.Add();
    TScanItem* second = rig.R.Add();
    std::atomic<bool> open{false};
    rig.Hold = [&] {
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    TScanFileVideo& pool = rig.R.Pool();
    pool.StartScan();
    ASSERT_TRUE(rig.R.WaitFor([&] { return rig.Calls == 1; }));
    ASSERT_TRUE(pool.Pause());
    open = true;
    ASSERT_TRUE(rig.R.WaitFor([&] { return pool.GetStatus() == TScanSStatus::Pause; }));
    EXPECT_EQ(rig.Calls, 1);
    EXPECT_EQ(rig.Rows(first).size(), 5u) << "the item under way was finished";
    EXPECT_EQ(second->SubHashCount, 0);
    ASSERT_TRUE(pool.Resume());
    ASSERT_TRUE(rig.R.WaitFor([&] { return rig.R.Ended(); }));
    EXPECT_EQ(rig.Calls, 2);
    EXPECT_EQ(rig.Rows(second).size(), 5u);
}

// The information path writes duration, frame rate, size, orientation and the read flag, and
// no other column; a row that has them is not read again.
TEST(VideoWorker, TheInformationPathWritesItsSixColumnsOnly)
{
    TVideoPoolRig r(VideoCriteria(3), false, 1);
    TScanItem* item = r.Add();
    TScanItem::InsertFileRow(item, false, false);
    const auto before = r.Rig.Store.Files.at(item->RowId);
    const int writes = r.Rig.Store.ColumnWrites;
    int calls = 0;
    const TVideoDecode decode = [&](const QString&, const QString&, TFrameWindow* windows, TVideoProperties& p) {
        ++calls;
        EXPECT_EQ(windows, nullptr);
        p = SomeProperties();
        return 0;
    };
    RetrieveVideoInfo(item, decode);
    EXPECT_EQ(r.Rig.Store.ColumnWrites - writes, 6);
    const auto after = r.Rig.Store.Files.at(item->RowId);
    const std::set<int> written = {11, 16, 17, 18, 19, 21};
    for (int column = 0; column < 25; ++column) {
        if (written.count(column)) continue;
        const size_t from = TFakeRowStore::kColumnOffsets[column];
        const size_t to = column == 24 ? after.size() : TFakeRowStore::kColumnOffsets[column + 1];
        EXPECT_TRUE(std::equal(before.begin() + from, before.begin() + to, after.begin() + from)) << column;
    }
    EXPECT_EQ(r.Rig.Store.Column<uint32_t>(item->RowId, 21), 12000u);
    EXPECT_EQ(r.Rig.Store.Column<int32_t>(item->RowId, 19), 25000);
    EXPECT_EQ(r.Rig.Store.Column<int16_t>(item->RowId, 17), 320);
    EXPECT_EQ(r.Rig.Store.Column<int16_t>(item->RowId, 18), 240);
    EXPECT_EQ(r.Rig.Store.Column<uint8_t>(item->RowId, 16), DegreesToOrientation(90));
    EXPECT_EQ(r.Rig.Store.Column<uint8_t>(item->RowId, 11), 1);
    RetrieveVideoInfo(item, decode);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(r.Rig.Store.IsLocked(item->RowId));
}

// A comparison stage that fails is the batch's fault, not a file's: the item just decoded is
// neither failed nor taken for a crash, and the worker goes on with the next batch.
TEST(VideoWorker, AFailedComparisonStageMarksNoFile)
{
    TLiveLog log;
    THeldRecopy recopy(0);
    TWorkerRig rig;
    TScanItem* a = rig.R.Add();
    TScanItem* b = rig.R.Add();
    TScanItem* c = rig.R.Add();
    rig.Hold = [&] {
        if (rig.Calls != 2) return;
        // a was grouped alone; its frames now have to come from rows that do not read.
        auto* frames = static_cast<TVideoFrameHashes*>(a->Hashes);
        frames->Frames[0].clear();
        frames->Frames[1].clear();
        rig.Store().FailReadOf = a->FileId;
    };
    rig.Run();
    EXPECT_EQ(rig.Calls, 3);
    EXPECT_EQ(log.With(QStringLiteral("rows unreadable")).size(), 1);
    EXPECT_TRUE(log.With(QStringLiteral("Thread crash!")).isEmpty());
    EXPECT_EQ(b->State, isNotAnalysed);
    EXPECT_EQ(c->State, isNotAnalysed);
}

// The video unit's start-up gives similar-content searches of levels 0 to 5 the video pool; its
// information reader, called without a codec object, makes one of its own.
TEST(VideoWorker, TheVideoUnitRegistersItsPoolAndReader)
{
    TScanServices services;
    InitScanFileVideoUnit(services.PoolMakers);
    for (const int32_t level : {0, 3, 5, 6}) {
        SCOPED_TRACE(level);
        TVideoPoolRig r(VideoCriteria(level), false, 1, services);
        const bool expected = level <= 5;
        EXPECT_EQ(dynamic_cast<TScanFileVideo*>(MakeGroupPool(*r.Rig.Scan, 2, r.Rig.DiskGroups).get()) != nullptr,
                  expected);
    }
    TVideoPoolRig r(VideoCriteria(3), false, 1);
    TScanItem* item = r.Add();
    // Not a file: the reader of type 2 raises and fails the item for this search.
    EXPECT_THROW(ReadVideoInfo(item, nullptr), ExceptionEx);
    EXPECT_EQ(item->State, isFailed);
}
