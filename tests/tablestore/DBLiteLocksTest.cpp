#include "DBLiteTestKit.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace dblite;
using namespace std::chrono_literals;

namespace {

// A table with a link row at 608 and a live row behind it, used by the test's thread.
class TLockTable {
public:
    TLockTable() : Table(MakeTestTable(Dir.Path()))
    {
        EXPECT_EQ(Table->Create(TDBOverwrite::No), 0);
        EXPECT_EQ(Table->Open(2), 0);
        TDBWritePassage write(*Table);
        const uint8_t data[13] = {};
        Link = Table->File.GetRowID(Table->InsertRow(data, 13));
        Row = Table->File.GetRowID(Table->InsertRow(data, 13));
        Table->FreeRow(Table->File.GetRowPtr(Link)); // first of its view: stays as a link row
    }
    uint32_t Holder() { return Table->File.GetRowHeader(Row)->LockId; }

    TTestDir Dir;
    std::unique_ptr<TDBTable> Table;
    uint64_t Row = 0;
    uint64_t Link = 0;
};

// Runs f on a thread registered with the table, and answers its result.
template <class F>
auto OnOtherThread(TDBTable& table, F f)
{
    return std::async(std::launch::async, [&table, f] {
        table.RegisterThread();
        auto result = f();
        table.UnregisterThread();
        return result;
    });
}

} // namespace

TEST(DBLiteLocks, TokensAreOwnAndNeverZero)
{
    const uint32_t mine = DBLiteWorkerToken();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(DBLiteWorkerToken(), mine);
    EXPECT_NE(std::async(std::launch::async, [] { return DBLiteWorkerToken(); }).get(), mine);
}

TEST(DBLiteLocks, LockAndUnlockAnswers)
{
    TLockTable t;
    EXPECT_FALSE(t.Table->LockRow(0, 0));
    EXPECT_FALSE(t.Table->UnlockRow(0));
    EXPECT_FALSE(t.Table->UnlockRow(t.Row)); // free

    EXPECT_TRUE(t.Table->LockRow(t.Row, 0));
    EXPECT_EQ(t.Holder(), DBLiteWorkerToken());
    EXPECT_TRUE(t.Table->LockRow(t.Row, 0)) << "the holder gets its own row at once";

    // Another thread neither waits with kInfinite nor unlocks without force.
    EXPECT_FALSE(OnOtherThread(*t.Table, [&] { return t.Table->LockRow(t.Row, kInfinite); }).get());
    EXPECT_TRUE(OnOtherThread(*t.Table, [&] { return t.Table->UnlockRow(t.Row); }).get());
    EXPECT_EQ(t.Holder(), DBLiteWorkerToken());
    EXPECT_TRUE(OnOtherThread(*t.Table, [&] { return t.Table->UnlockRow(t.Row, TDBForceUnlock::Yes); }).get());
    EXPECT_EQ(t.Holder(), 0u);

    EXPECT_TRUE(t.Table->LockRow(t.Row, 0));
    EXPECT_TRUE(t.Table->UnlockRow(t.Row));
    EXPECT_EQ(t.Holder(), 0u);

    // A link row is no lockable row to unlock, whatever its LockId says.
    t.Table->File.GetRowHeader(t.Link)->LockId = 77;
    EXPECT_FALSE(t.Table->UnlockRow(t.Link, TDBForceUnlock::Yes));
    EXPECT_EQ(t.Table->File.GetRowHeader(t.Link)->LockId, 77u);
    EXPECT_EQ(t.Table->File.pHeader->ReadWrite & 0xFF, kReadWriteIdle);
}

// Two threads race for one row: exactly one has it at a time, and the loser gets it once the
// winner lets go.
TEST(DBLiteLocks, TwoThreadsRacingForOneRowTakeItInTurn)
{
    TLockTable t;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> ready{0};
    auto racer = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int round = 0; round < 50; ++round) {
            if (!t.Table->LockRow(t.Row, 0)) return false;
            if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
            std::this_thread::sleep_for(100us); // the long work, outside the table's lock
            inside.fetch_sub(1);
            if (!t.Table->UnlockRow(t.Row)) return false;
        }
        return true;
    };
    auto first = OnOtherThread(*t.Table, racer);
    auto second = OnOtherThread(*t.Table, racer);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(t.Holder(), 0u);
}

// A waiter gives up when its caller is asked to stop, and leaves the holder's lock alone.
TEST(DBLiteLocks, AStopRequestEndsTheWait)
{
    TLockTable t;
    ASSERT_TRUE(t.Table->LockRow(t.Row, 0));
    std::atomic<bool> stop{false};
    std::atomic<bool> waiting{false};
    auto waiter = OnOtherThread(*t.Table, [&] {
        return t.Table->LockRow(t.Row, 0, [&] {
            waiting = true;
            return stop.load();
        });
    });
    while (!waiting) std::this_thread::yield();
    EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
    stop = true;
    ASSERT_EQ(waiter.wait_for(kHangTime), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_EQ(t.Holder(), DBLiteWorkerToken());

    // A stop that never comes still lets the waiter in once the row is free.
    auto patient = OnOtherThread(*t.Table, [&] { return t.Table->LockRow(t.Row, 1, [] { return false; }); });
    EXPECT_EQ(patient.wait_for(20ms), std::future_status::timeout);
    EXPECT_TRUE(t.Table->UnlockRow(t.Row));
    EXPECT_TRUE(patient.get());
    EXPECT_NE(t.Holder(), DBLiteWorkerToken());
}

// The guard lets its row go on every way out, but never a lock its thread held before it.
TEST(DBLiteLocks, TheRowGuardReleasesOnEveryPath)
{
    TLockTable t;
    try {
        TDBRowLock guard(*t.Table, t.Row);
        ASSERT_TRUE(guard.Held());
        EXPECT_EQ(t.Holder(), DBLiteWorkerToken());
        throw std::runtime_error("analysis failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(t.Holder(), 0u);

    ASSERT_TRUE(t.Table->LockRow(t.Row, 0));
    {
        TDBRowLock inner(*t.Table, t.Row);
        EXPECT_TRUE(inner.Held());
    }
    EXPECT_EQ(t.Holder(), DBLiteWorkerToken());
    EXPECT_FALSE(OnOtherThread(*t.Table, [&] { return TDBRowLock(*t.Table, t.Row, kInfinite).Held(); }).get());
}

TEST(DBLiteLocks, RegistrationLeavesTheFlagIdle)
{
    TLockTable t;
    auto other = OnOtherThread(*t.Table, [&] { return t.Table->File.ThreadCount(); });
    EXPECT_EQ(other.get(), 2u);
    EXPECT_EQ(t.Table->File.ThreadCount(), 1u);
    EXPECT_EQ(t.Table->File.pHeader->ReadWrite, kReadWriteIdle);
    EXPECT_EQ(t.Table->UnregisterThread(12345), 1);
    EXPECT_EQ(t.Table->File.pHeader->ReadWrite, kReadWriteIdle);
}
