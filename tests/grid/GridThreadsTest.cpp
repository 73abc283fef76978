// The grid's extraction threads with fake per-item work: queue limits and order, the stop, the
// wake-up, the messages, the per-item claim and the metadata record's hand-over.
#include "GridRig.h"
#include "../foundation/LiveLog.h"
#include "grid/GridThreads.h"
#include "scan/ScanItem.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Per-item work that records what it served and, while the gate is shut, holds the thread in
// the work of its current item (until the gate opens or the thread is stopped).
class TFakeWork final : public IGridItemWork {
public:
    bool OpenThumbnailCache() override { return CacheUsable; }
    int32_t GetThumbnailMethod(TScanItem*) override { return Method; }
    void ExtractCacheThumbnail(const TThumbnailRequest& request, const std::atomic<uint8_t>& stop) override
    {
        Serve(request.Item, stop);
        if (!stop) request.Item->GridState->ThumbnailState = ThumbDone;
    }
    void ExtractOwn(const TThumbnailRequest& request, int32_t method, const std::atomic<uint8_t>& stop) override
    {
        OwnMethod = method;
        Serve(request.Item, stop);
        if (OwnThrows) throw std::runtime_error("decoder broke down");
        if (!stop) request.Item->GridState->ThumbnailState = ThumbDone;
    }
    void LoadInfo(TScanItem* item, const std::atomic<uint8_t>& stop) override
    {
        const int inside = ++InfoReaders;
        MaxInfoReaders = std::max(MaxInfoReaders.load(), inside);
        ++InfoLoads;
        Serve(item, stop);
        std::this_thread::sleep_for(InfoDelay);
        --InfoReaders;
        if (InfoThrows) throw std::runtime_error("unreadable");
        item->Width = 640;
    }
    void ReadMetadata(TScanItem* item, TMediaInfo& record) override
    {
        Serve(item, mNoStop);
        if (item == Unreadable) throw std::runtime_error("unreadable tags");
        record.Width = 1234;
    }

    void Serve(TScanItem* item, const std::atomic<uint8_t>& stop)
    {
        std::unique_lock<std::mutex> lock(mLock);
        Served.push_back(item);
        ++Entered;
        mChanged.notify_all();
        // The stop is a flag the work polls, as the real work does.
        while (!GateOpen && !stop.load()) mChanged.wait_for(lock, 1ms);
        if (AfterGridGone.load()) TouchedAfterGridGone = true;
    }
    void Open()
    {
        const std::lock_guard<std::mutex> hold(mLock);
        GateOpen = true;
        mChanged.notify_all();
    }
    // Waits until the work of `count` items has begun.
    bool WaitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kHangTime, [&] { return Entered >= count; });
    }
    std::vector<TScanItem*> ServedItems()
    {
        const std::lock_guard<std::mutex> hold(mLock);
        return Served;
    }

    bool CacheUsable = true;
    int32_t Method = 0;
    bool OwnThrows = false; // the own decoders' work raises
    std::atomic<int32_t> OwnMethod{0}; // of the last own extraction
    bool InfoThrows = false;
    TScanItem* Unreadable = nullptr; // its metadata read raises
    std::chrono::milliseconds InfoDelay{0};
    bool GateOpen = false;
    int Entered = 0;
    std::vector<TScanItem*> Served;
    std::atomic<int> InfoReaders{0}, MaxInfoReaders{0}, InfoLoads{0};
    std::atomic<bool> AfterGridGone{false}, TouchedAfterGridGone{false};

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::atomic<uint8_t> mNoStop{0};
};

// A window of the test's that keeps every message it receives.
class TMessageLog {
public:
    TMessageLog()
    {
        Window = RegisterWindow([this](TMessage& m) {
            Messages.push_back(m);
            if (m.Msg == WM_MetadataReady) Records.emplace_back(reinterpret_cast<TMetadataHandOver*>(m.LParam));
        });
    }
    ~TMessageLog() { UnregisterWindow(Window); }
    int Count(uint32_t msg) const
    {
        return int(std::count_if(Messages.begin(), Messages.end(), [msg](const TMessage& m) { return m.Msg == msg; }));
    }
    bool WaitFor(uint32_t msg, int count)
    {
        return PumpUntil([&] { return Count(msg) >= count; });
    }

    HWND Window = 0;
    std::vector<TMessage> Messages;
    std::vector<std::unique_ptr<TMetadataHandOver>> Records;
};

class GridThreads : public ::testing::Test {
protected:
    TScanItem* NewItem(int type = 1)
    {
        TScanItem* item = Rig.AddRecord(type, QStringLiteral("/data"), QStringLiteral("f%1").arg(mNext++), 10);
        TScanItem::CreateGridState(item, false);
        return item;
    }
    std::vector<TScanItem*> NewItems(int n)
    {
        std::vector<TScanItem*> items;
        for (int i = 0; i < n; ++i) items.push_back(NewItem());
        return items;
    }

    TItemRig Rig{GridCriteria()};
    TFakeWork Work;
    TMessageLog Log;

private:
    int mNext = 0;
};

TEST_F(GridThreads, ThumbnailQueueTakesFortyOneAndServesUrgentOnesFirst)
{
    auto* thread = NewThread<TExtractThumbnailTh>(Work);
    TScanItem* busy = NewItem();
    ASSERT_FALSE(thread->Add(busy, 128, Log.Window, true));
    ASSERT_TRUE(Work.WaitEntered(1)); // the thread holds `busy`; the queue is empty again

    // Urgent A, B, a prefetch C, urgent D: served D, B, A, C.
    const auto items = NewItems(43);
    TScanItem *a = items[0], *b = items[1], *c = items[2], *d = items[3];
    EXPECT_FALSE(thread->Add(a, 128, Log.Window, true));
    EXPECT_FALSE(thread->Add(b, 128, Log.Window, true));
    EXPECT_FALSE(thread->Add(c, 128, Log.Window, false));
    EXPECT_FALSE(thread->Add(d, 128, Log.Window, true));
    EXPECT_EQ(a->GridState->ThumbnailState.load(), ThumbRequested);
    for (int i = 4; i < 40; ++i) ASSERT_FALSE(thread->Add(items[size_t(i)], 128, Log.Window, false)) << i;
    EXPECT_EQ(thread->QueueCount(), 40);
    EXPECT_FALSE(thread->Add(items[40], 128, Log.Window, false)); // 40 waiting: accepted
    EXPECT_TRUE(thread->Add(items[41], 128, Log.Window, true));   // 41 waiting: refused
    EXPECT_EQ(items[41]->GridState->ThumbnailState.load(), ThumbNone);

    Work.Open();
    ASSERT_TRUE(Log.WaitFor(WM_ThumbnailReady, 42));
    const auto served = Work.ServedItems();
    ASSERT_EQ(served.size(), 42u);
    EXPECT_EQ(served[0], busy);
    EXPECT_EQ(served[1], d);
    EXPECT_EQ(served[2], b);
    EXPECT_EQ(served[3], a);
    EXPECT_EQ(served[4], c);         // prefetched: after every urgent one
    EXPECT_EQ(served[41], items[40]); // the prefetch queued last is served last
    ASSERT_TRUE(Log.WaitFor(WM_ThumbnailQueueEmpty, 1));
    EXPECT_EQ(Log.Messages.back().Msg, uint32_t(WM_ThumbnailQueueEmpty)); // once, at the end
    EXPECT_EQ(Log.Count(WM_ThumbnailQueueEmpty), 1);
    EXPECT_EQ(Log.Count(WM_ThumbnailReady), 42);
    delete thread;
}

TEST_F(GridThreads, MetadataQueueHoldsTwoAndOneRequestPerWaitingItem)
{
    auto* thread = NewThread<TExtractSGExifTh>(Work);
    TScanItem *busy = NewItem(), *a = NewItem(), *b = NewItem(), *c = NewItem();
    for (TScanItem* item : {busy, a, b, c}) PublishItemInfo(item); // only the metadata is read
    ASSERT_TRUE(thread->Add(busy, Log.Window));
    ASSERT_TRUE(Work.WaitEntered(1));
    EXPECT_TRUE(thread->Add(a, Log.Window));
    EXPECT_FALSE(thread->Add(a, Log.Window)); // the one waiting is this item
    EXPECT_TRUE(thread->Add(b, Log.Window));
    EXPECT_FALSE(thread->Add(c, Log.Window)); // two waiting
    Work.Open();
    ASSERT_TRUE(Log.WaitFor(WM_MetadataReady, 3));
    EXPECT_EQ(Work.ServedItems(), (std::vector<TScanItem*>{busy, b, a}));
    // The record travels with the message; the thread never attaches it to the item.
    ASSERT_EQ(Log.Records.size(), 3u);
    EXPECT_EQ(Log.Records[0]->Record->Width, 1234u);
    EXPECT_EQ(busy->GridState->Metadata, nullptr);
    delete thread;
}

// A file whose tags cannot be read is answered all the same, and the thread serves on.
TEST_F(GridThreads, AnUnreadableFileDoesNotEndTheMetadataThread)
{
    Work.Open();
    auto* thread = NewThread<TExtractSGExifTh>(Work);
    TScanItem *bad = NewItem(), *good = NewItem();
    Work.Unreadable = bad;
    for (TScanItem* item : {bad, good}) {
        PublishItemInfo(item);
        ASSERT_TRUE(thread->Add(item, Log.Window));
        ASSERT_TRUE(Log.WaitFor(WM_MetadataReady, item == bad ? 1 : 2));
    }
    EXPECT_FALSE(thread->Ended());
    EXPECT_EQ(Log.Records[1]->Record->Width, 1234u);
    delete thread;
}

TEST_F(GridThreads, InfoQueueLimitAndAFailedReadStillDrainsWithItsMessage)
{
    Work.InfoThrows = true;
    auto* thread = NewThread<TExtractInfoTh>(Work);
    TScanItem* busy = NewItem();
    ASSERT_FALSE(thread->Add(busy, Log.Window));
    ASSERT_TRUE(Work.WaitEntered(1));
    const auto items = NewItems(42);
    for (int i = 0; i < 41; ++i) ASSERT_FALSE(thread->Add(items[size_t(i)], Log.Window)) << i;
    EXPECT_TRUE(thread->Add(items[41], Log.Window));
    EXPECT_EQ(items[41]->GridState->InfoQueued.load(), 0);
    Work.Open();
    ASSERT_TRUE(Log.WaitFor(WM_InfoQueueEmpty, 1));
    ASSERT_TRUE(PumpUntil([&] { return Work.ServedItems().size() == 42u; }));
    delete thread;
    // Unreadable: still queued as far as the grid knows (not asked again), and nothing read.
    EXPECT_EQ(busy->GridState->InfoQueued.load(), 1);
    EXPECT_FALSE(ItemInfoRead(busy));
    EXPECT_EQ(busy->Width, 0);
    EXPECT_GE(Log.Count(WM_InfoQueueEmpty), 1);
}

// The cache's items fail without a usable cache; the own decoders' items go to them, cache or
// not. Each request is answered with both messages.
TEST_F(GridThreads, ThumbnailsWithoutCacheFailOwnDecodersServeAndBothMessagesFollow)
{
    struct TCase {
        bool CacheUsable;
        int32_t Method;
        uint8_t State;
    };
    for (const TCase& c : {TCase{false, 0, ThumbFailed}, TCase{false, 17, ThumbDone}, TCase{true, 17, ThumbDone}}) {
        TFakeWork work;
        work.CacheUsable = c.CacheUsable;
        work.Method = c.Method;
        work.GateOpen = true;
        TMessageLog log;
        auto* thread = NewThread<TExtractThumbnailTh>(work);
        TScanItem* item = NewItem(2);
        ASSERT_FALSE(thread->Add(item, -1, log.Window, true));
        ASSERT_TRUE(log.WaitFor(WM_ThumbnailQueueEmpty, 1)) << c.Method;
        EXPECT_EQ(item->GridState->ThumbnailState.load(), c.State) << c.Method;
        EXPECT_EQ(work.OwnMethod.load(), c.State == ThumbDone ? c.Method : 0);
        EXPECT_EQ(work.ServedItems().size(), c.State == ThumbDone ? 1u : 0u);
        EXPECT_EQ(log.Count(WM_ThumbnailReady), 1);
        EXPECT_EQ(log.Messages.front().WParam, reinterpret_cast<uintptr_t>(item));
        delete thread;
    }
}

// An own decoder that raises fails its item with one log entry; the grid still gets both
// messages, in order, and the thread serves on.
TEST_F(GridThreads, AnOwnDecoderThatRaisesFailsItsItemAndBothMessagesFollow)
{
    TLiveLog live;
    Work.GateOpen = true;
    Work.Method = 16;
    Work.OwnThrows = true;
    auto* thread = NewThread<TExtractThumbnailTh>(Work);
    TScanItem* item = NewItem();
    ASSERT_FALSE(thread->Add(item, -1, Log.Window, true));
    ASSERT_TRUE(Log.WaitFor(WM_ThumbnailQueueEmpty, 1));
    EXPECT_EQ(item->GridState->ThumbnailState.load(), ThumbFailed);
    ASSERT_EQ(Log.Messages.size(), 2u);
    EXPECT_EQ(Log.Messages[0].Msg, uint32_t(WM_ThumbnailReady));
    EXPECT_EQ(Log.Messages[0].WParam, reinterpret_cast<uintptr_t>(item));
    EXPECT_EQ(Log.Messages[1].Msg, uint32_t(WM_ThumbnailQueueEmpty));
    EXPECT_EQ(live.With(QStringLiteral("decoder broke down")).size(), 1);
    EXPECT_FALSE(thread->Ended());
    delete thread;
}

TEST_F(GridThreads, StoppedThreadsEndPostNothingForTheirLastRequestAndRefuseAdd)
{
    // Idle: the stop wakes the thread, which ends.
    auto* idle = NewThread<TExtractInfoTh>(Work);
    std::this_thread::sleep_for(20ms); // a moment for it to go idle; idle or not, the stop ends it
    idle->Stop();
    ASSERT_TRUE(PumpUntil([&] { return idle->Finished(); }));
    EXPECT_TRUE(idle->Finished());
    EXPECT_TRUE(idle->Add(NewItem(), Log.Window));
    delete idle;

    // Busy: the request under way is dropped without a message; what waited is dropped with
    // its mark undone.
    auto* busy = NewThread<TExtractThumbnailTh>(Work);
    TScanItem *first = NewItem(), *waiting = NewItem();
    ASSERT_FALSE(busy->Add(first, 128, Log.Window, true));
    ASSERT_TRUE(Work.WaitEntered(1));
    ASSERT_FALSE(busy->Add(waiting, 128, Log.Window, true));
    busy->StopAndWait();
    EXPECT_TRUE(busy->Finished());
    EXPECT_TRUE(busy->Add(NewItem(), 128, Log.Window, true));
    EXPECT_EQ(waiting->GridState->ThumbnailState.load(), ThumbNone);
    Pump(50); // a pause on the clock, to show that no message comes for what was dropped
    EXPECT_EQ(Log.Count(WM_ThumbnailReady), 0);
    EXPECT_EQ(Log.Count(WM_ThumbnailQueueEmpty), 0);
    delete busy;
}

TEST_F(GridThreads, OneItemsInformationIsReadByOneThreadOnce)
{
    Work.Open();
    Work.InfoDelay = 20ms;
    {
        TGridThreads threads(Work);
        for (int round = 0; round < 5; ++round) {
            TScanItem* item = NewItem();
            ASSERT_TRUE(threads.Metadata().Add(item, Log.Window));
            ASSERT_FALSE(threads.Info().Add(item, Log.Window));
            ASSERT_TRUE(Log.WaitFor(WM_MetadataReady, round + 1));
            ASSERT_TRUE(Log.WaitFor(WM_InfoQueueEmpty, round + 1));
        }
    }
    EXPECT_EQ(Work.MaxInfoReaders.load(), 1);
    EXPECT_EQ(Work.InfoLoads.load(), 5);
}

// Every request accepted after the thread found its queue empty is served: a lost wake-up
// would leave one waiting for ever.
TEST_F(GridThreads, NoWakeUpIsLost)
{
    Work.Open();
    TGridThreads threads(Work);
    TScanItem* item = NewItem();
    for (int i = 0; i < 300; ++i) {
        item->GridState->ThumbnailState = ThumbNone;
        ASSERT_FALSE(threads.Thumbnails().Add(item, 64, Log.Window, i % 2 == 0));
        ASSERT_TRUE(Log.WaitFor(WM_ThumbnailQueueEmpty, i + 1)) << "request " << i << " never served";
    }
}

// Requests and stops at random moments: each accepted request is served or dropped with the
// thread's end, every thread ends, and no work runs once the threads are destroyed.
TEST_F(GridThreads, RandomRequestsAndStopsEndCleanly)
{
    std::mt19937 random(27);
    const auto items = NewItems(16);
    // Read already: each accepted request runs the work at most once.
    for (TScanItem* item : items) PublishItemInfo(item);
    for (int round = 0; round < 60; ++round) {
        TFakeWork work;
        work.Open();
        int accepted = 0;
        {
            TGridThreads threads(work);
            const int adds = int(random() % 40);
            for (int i = 0; i < adds; ++i) {
                TScanItem* item = items[random() % items.size()];
                switch (random() % 3) {
                case 0:
                    if (!threads.Thumbnails().Add(item, 64, Log.Window, random() % 2)) ++accepted;
                    break;
                case 1:
                    item->GridState->InfoQueued = 0;
                    if (!threads.Info().Add(item, Log.Window)) ++accepted;
                    break;
                default:
                    if (threads.Metadata().Add(item, Log.Window)) ++accepted;
                }
                if (random() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
            }
            if (random() % 2) threads.Info().Stop();
        }
        work.AfterGridGone = true;
        EXPECT_LE(int(work.ServedItems().size()), accepted);
        for (TScanItem* item : items) {
            // Left requested, an item would never be asked for again.
            EXPECT_NE(item->GridState->ThumbnailState.load(), ThumbRequested);
            item->GridState->ThumbnailState = ThumbNone;
        }
        EXPECT_FALSE(work.TouchedAfterGridGone.load());
    }
    Pump(20); // a pause on the clock, to show that no late message names a record gone
    for (auto& record : Log.Records) EXPECT_NE(record->Record, nullptr);
}

// A grid destroyed while its thumbnail thread extracts returns at once, the work is told to
// stop, and nothing runs for the item afterwards.
TEST_F(GridThreads, GridDestroyedDuringASlowExtractionJoinsItsThreads)
{
    auto work = std::make_unique<TFakeWork>();
    TFakeWork* seen = work.get();
    auto grid = std::make_unique<TScanDrawGrid>(Rig.Scan.get(), nullptr, TGridServices{}, std::move(work));
    TScanItem* item = NewItem();
    ASSERT_FALSE(grid->Threads().Thumbnails().Add(item, 128, grid->Handle(), true));
    ASSERT_TRUE(seen->WaitEntered(1));
    // The fake work goes with the grid; what it saw is read before. Its gate never opens, so
    // the grid's end returns only when the work was told to stop.
    grid.reset();
    Pump(30); // a pause on the clock, to show that nothing comes for the item
    EXPECT_EQ(item->GridState->ThumbnailState.load(), ThumbNone); // dropped unanswered
}

} // namespace
