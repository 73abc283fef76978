/*
 * Checks a bank that keeps one copy of each distinct text and hands out pointers to it, and a leak
 * tracker that is switched off but still reports. The bank tests compare addresses, since equal
 * texts must give the same pointer and different texts different ones, with and without the lock,
 * from many threads, and for the bank shared by the run. The tracker test reads back what reached
 * the log.
 */
#include "foundation/MemLeak.h"
#include "foundation/Stringsbank.h"
#include "LiveLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

TEST(StringsBank, OneCopyPerDistinctText)
{
    // The bank must behave alike in both modes; without the lock it is used by this one thread.
    for (bool withLock : {true, false}) {
        TStringsBank bank(withLock);
        const QString* a = bank.Add(QStringLiteral("Folder"));
        EXPECT_EQ(bank.Add(QStringLiteral("Folder")), a);
        EXPECT_NE(bank.Add(QStringLiteral("folder")), a); // other letter case, other copy
        EXPECT_EQ(*a, QStringLiteral("Folder"));
        // A null QString and an empty one compare equal in Qt, so they must share one copy and Add
        // must not return a null pointer for them.
        const QString* empty = bank.Add(QString());
        EXPECT_TRUE(empty->isEmpty());
        EXPECT_EQ(bank.Add(QStringLiteral("")), empty);
        // A text and a longer one beginning with it are two texts.
        EXPECT_NE(bank.Add(QStringLiteral("Folder/sub")), a);

        bank.Clear();
        // The new pointer is not compared with a, since Clear ends the use of earlier pointers and
        // the allocator may hand out the same address again.
        const QString* again = bank.Add(QStringLiteral("Folder"));
        EXPECT_EQ(*again, QStringLiteral("Folder"));
        EXPECT_EQ(bank.Add(QStringLiteral("Folder")), again);
    }
}

TEST(StringsBank, ManyThreadsShareOneCopyOfEachText)
{
    TStringsBank bank(true);
    constexpr int kThreads = 8;
    constexpr int kTexts = 500;
    // Sized in advance so that each thread writes to its own row and the vectors never grow, which
    // lets them be filled without a lock.
    std::vector<std::vector<const QString*>> got(kThreads, std::vector<const QString*>(kTexts));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives the join.
        threads.emplace_back([&, t] {
            std::vector<int> order(kTexts);
            for (int i = 0; i < kTexts; ++i) order[i] = i;
            // Seeding with the thread's number gives the threads different orders, so first
            // additions and lookups of a text overlap, yet the orders are the same in each run.
            std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
            for (int i : order) {
                QString text = QStringLiteral("/data/folder %1").arg(i);
                got[t][i] = bank.Add(text);
                text[0] = QLatin1Char('#'); // the caller's copy changes; the bank's must not
            }
        });
    }
    for (auto& th : threads) th.join();

    std::vector<const QString*> distinct;
    for (int i = 0; i < kTexts; ++i) {
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(got[t][i], got[0][i]) << i;
        EXPECT_EQ(*got[0][i], QStringLiteral("/data/folder %1").arg(i));
        distinct.push_back(got[0][i]);
    }
    std::sort(distinct.begin(), distinct.end());
    // unique removes only neighbouring duplicates, hence the sort. Its result equals end() when
    // all 500 pointers differ, so no two texts share a copy.
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

TEST(StringsBank, TheRunHasOneBank)
{
    const QString* a = StringsBank.Add(QStringLiteral("shared by the run"));
    EXPECT_EQ(StringsBank.Add(QStringLiteral("shared by the run")), a);
    // The bank belongs to the whole run, so the text added here is removed again.
    StringsBank.Clear();
}

TEST(MemLeak, AlwaysBalancedAndSwitchedOff)
{
    TLiveLog log;
    TMemLeak tracker;
    EXPECT_TRUE(tracker.IsBalanced());
    EXPECT_EQ(tracker.GetReport(false), QStringLiteral("Mem Leak OFF"));
    // The argument false returns the report without logging it; the same call with true must add
    // exactly one entry.
    EXPECT_TRUE(log.With(QStringLiteral("Mem Leak:")).isEmpty());

    EXPECT_EQ(tracker.GetReport(true), QStringLiteral("Mem Leak OFF"));
    const QStringList entries = log.With(QStringLiteral("Mem Leak:"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("[Error]")));
    EXPECT_TRUE(entries[0].contains(QStringLiteral("File:\"MemLeak\"")));
    EXPECT_TRUE(entries[0].contains(QStringLiteral("Fct:\"Dump\"")));
    EXPECT_TRUE(entries[0].contains(QStringLiteral("Dump: [Mem Leak OFF]")));
    // The entry is logged as an error but stems from no failed system call, so it must not carry a
    // system error code.
    EXPECT_FALSE(entries[0].contains(QStringLiteral("GetLastError()")));
}
