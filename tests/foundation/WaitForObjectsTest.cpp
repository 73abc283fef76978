#include "foundation/WaitForObjects.h"

#include "LiveLog.h"
#include "platform/Messages.h"
#include "support/Patience.h"
#include "support/WaitWithEvents.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct TReport {
    THandle Handle;
    void* Object;
    uint32_t Kind;
    bool OnMainThread;
};

// What a waiting thread did, seen from the main thread; it outlives the thread.
struct TJournal {
    std::vector<TReport> Reports;
    bool Ended = false;
    std::function<void(const TReport&)> OnReport; // the owner's answer to a report
};

// A waiting thread whose reports and end the test sees. The thread frees itself.
struct TWatchedWaiter {
    TWatchedWaiter(uint32_t timeoutMs, int32_t mode) : Journal(std::make_shared<TJournal>())
    {
        auto journal = Journal;
        Thread = new TWaitForObjects(timeoutMs, mode, [journal](THandle h, void* object, uint32_t kind) {
            const TReport report{h, object, kind, IsMainThread()};
            journal->Reports.push_back(report);
            if (journal->OnReport) journal->OnReport(report);
        });
        Thread->OnTerminate = [journal] { journal->Ended = true; };
    }
    TWaitForObjects* Thread;
    std::shared_ptr<TJournal> Journal;
};

bool WaitUntil(const std::function<bool()>& done) { return WaitWithEvents(done, kHangMs); }

// Lets a few wake-ups of the waiting thread go by and gives the number of its reports: a wait on
// the clock, to show that no more come.
size_t ReportsAfterAWhile(const TWatchedWaiter& w)
{
    QTest::qWait(100);
    return w.Journal->Reports.size();
}

// The system call the thread is blocked in, from the kernel's view of it; -1 when unknown.
long BlockedIn(const TThread& thread)
{
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(thread.ThreadID()));
    if (thread.ThreadID() == 0 || !file.open(QIODevice::ReadOnly)) return -1;
    bool number = false;
    const long call = file.readLine().split(' ').value(0).toLong(&number);
    return number ? call : -1;
}

bool WaitsOnItsHandles(const TThread& thread)
{
    const long call = BlockedIn(thread);
    return call == SYS_poll || call == SYS_ppoll;
}

void StopAndWait(TWatchedWaiter& w)
{
    w.Thread->Stop();
    ASSERT_TRUE(WaitUntil([&] { return w.Journal->Ended; }));
}

std::vector<THandle> Table(const TWaitForObjects& t)
{
    std::vector<THandle> out;
    for (uint32_t i = 1; i < t.Count(); ++i) out.push_back(t.HandleAt(i));
    return out;
}

} // namespace

TEST(WaitForObjects, AddAndRemoveKeepTheTableInOrder)
{
    TWatchedWaiter w(INFINITE, 1);
    TWaitForObjects& t = *w.Thread;
    int objects[5] = {};
    enum TOp { Add, Remove };
    const struct {
        TOp op;
        THandle handle;
        int32_t expected;
        std::vector<THandle> table; // positions 1 and up afterwards
    } steps[] = {
        {Remove, 10, 1, {}}, // only the control event: nothing to remove
        {Add, 10, 0, {10}},
        {Add, 11, 0, {10, 11}},
        {Add, 12, 0, {10, 11, 12}},
        {Add, 13, 0, {10, 11, 12, 13}},
        {Add, 11, 3, {10, 11, 12, 13}},
        {Remove, 99, 1, {10, 11, 12, 13}},
        {Remove, 11, 0, {10, 12, 13}}, // the middle
        {Remove, 13, 0, {10, 12}},     // the last
        {Remove, 10, 0, {12}},         // the first
        {Add, 10, 0, {12, 10}},
    };
    for (const auto& s : steps) {
        const int32_t got = s.op == Add ? t.Add(s.handle, &objects[s.handle % 5], false) : t.Remove(s.handle, false);
        EXPECT_EQ(got, s.expected) << (s.op == Add ? "Add " : "Remove ") << s.handle;
        EXPECT_EQ(Table(t), s.table) << (s.op == Add ? "after Add " : "after Remove ") << s.handle;
    }
    EXPECT_EQ(t.ObjectAt(1), &objects[12 % 5]);
    EXPECT_EQ(t.ObjectAt(2), &objects[10 % 5]);
    EXPECT_EQ(t.ObjectAt(3), nullptr); // vacated positions are cleared
    EXPECT_EQ(t.HandleAt(3), NO_HANDLE);
    StopAndWait(w);
}

TEST(WaitForObjects, TheControlEventCountsAsOneOfSixtyFour)
{
    TWatchedWaiter w(INFINITE, 1);
    TWaitForObjects& t = *w.Thread;
    for (THandle h = 100; h < 163; ++h) ASSERT_EQ(t.Add(h, nullptr, false), 0);
    EXPECT_EQ(t.Count(), 64u);
    EXPECT_EQ(t.Add(200, nullptr, true), 1);
    EXPECT_EQ(t.Add(100, nullptr, true), 1); // full comes before already there
    StopAndWait(w);
    EXPECT_TRUE(w.Journal->Reports.empty()); // stopped before it ever ran
}

TEST(WaitForObjects, ChangesWhileTheThreadWaitsOnTheTableNeedForce)
{
    TWatchedWaiter w(INFINITE, 1);
    TWaitForObjects& t = *w.Thread;
    TWaitableEvent a(false), b(false);
    ASSERT_EQ(t.Add(a.Handle(), &a, false), 0);
    t.Start();
    EXPECT_EQ(t.Add(b.Handle(), &b, false), 2);
    EXPECT_EQ(t.Remove(a.Handle(), false), 2);
    EXPECT_EQ(t.Add(a.Handle(), &a, false), 2); // refused comes before already there
    EXPECT_EQ(t.Add(b.Handle(), &b, true), 0);
    EXPECT_EQ(t.Remove(a.Handle(), true), 0);
    t.Start();
    EXPECT_EQ(Table(t), std::vector<THandle>{b.Handle()});
    StopAndWait(w);
}

TEST(WaitForObjects, EventsAreReportedOnceEachOnTheMainThread)
{
    TWatchedWaiter w(INFINITE, 1);
    // The owner's answer to a report: reset the event, so that it is not reported again.
    w.Journal->OnReport = [](const TReport& r) { static_cast<TWaitableEvent*>(r.Object)->ResetEvent(); };
    TWaitableEvent a(false), b(false);
    ASSERT_EQ(w.Thread->Add(a.Handle(), &a, false), 0);
    ASSERT_EQ(w.Thread->Add(b.Handle(), &b, false), 0);
    w.Thread->Start();

    b.SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return w.Journal->Reports.size() == 1; }));
    a.SetEvent();
    ASSERT_TRUE(WaitUntil([&] { return w.Journal->Reports.size() == 2; }));
    EXPECT_EQ(ReportsAfterAWhile(w), 2u);
    const auto& r = w.Journal->Reports;
    EXPECT_EQ(r[0].Handle, b.Handle());
    EXPECT_EQ(r[0].Object, &b);
    EXPECT_EQ(r[1].Handle, a.Handle());
    EXPECT_EQ(r[1].Object, &a);
    for (const TReport& report : r) {
        EXPECT_EQ(report.Kind, 0u);
        EXPECT_TRUE(report.OnMainThread);
    }
    StopAndWait(w);
}

TEST(WaitForObjects, FolderChangesAreReportedOnceEachAndReArmed)
{
    TTestDir dir;
    TDirChangeNotification watch(dir.Path(), IN_CREATE);
    ASSERT_TRUE(watch.Valid());
    // As the folder watchers do: after each report the thread waits on its control event alone
    // until the owner has read the changes and started it again.
    TWatchedWaiter w(INFINITE, 2);
    QStringList names;
    w.Journal->OnReport = [&](const TReport& r) {
        for (const TDirChange& c : static_cast<TDirChangeNotification*>(r.Object)->ReadChanges()) names << c.Name;
        w.Thread->Start();
    };
    ASSERT_EQ(w.Thread->Add(watch.Handle(), &watch, true), 0);
    w.Thread->Start();

    ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("one")));
    ASSERT_TRUE(WaitUntil([&] { return w.Journal->Reports.size() == 1; }));
    ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("two")));
    ASSERT_TRUE(WaitUntil([&] { return w.Journal->Reports.size() == 2; }));
    EXPECT_EQ(ReportsAfterAWhile(w), 2u);
    EXPECT_EQ(names, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    for (const TReport& r : w.Journal->Reports) {
        EXPECT_EQ(r.Handle, watch.Handle());
        EXPECT_EQ(r.Object, &watch);
        EXPECT_TRUE(r.OnMainThread);
    }
    StopAndWait(w);
}

TEST(WaitForObjects, ATimeOutIsReportedWithoutHandle)
{
    TWatchedWaiter w(10, 0); // mode 0: the first report ends the thread
    w.Thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return w.Journal->Ended; }));
    ASSERT_EQ(w.Journal->Reports.size(), 1u);
    const TReport& r = w.Journal->Reports[0];
    EXPECT_EQ(r.Handle, NO_HANDLE);
    EXPECT_EQ(r.Object, nullptr);
    EXPECT_EQ(r.Kind, 1u);
    EXPECT_TRUE(r.OnMainThread);
}

TEST(WaitForObjects, AHandleWhoseOtherEndHasGoneIsReportedAbandoned)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    TWatchedWaiter w(INFINITE, 0);
    int object = 0;
    ASSERT_EQ(w.Thread->Add(ends[0], &object, false), 0);
    w.Thread->Start();
    close(ends[1]);
    ASSERT_TRUE(WaitUntil([&] { return w.Journal->Ended; }));
    close(ends[0]);
    ASSERT_EQ(w.Journal->Reports.size(), 1u);
    EXPECT_EQ(w.Journal->Reports[0].Handle, ends[0]);
    EXPECT_EQ(w.Journal->Reports[0].Object, &object);
    EXPECT_EQ(w.Journal->Reports[0].Kind, 2u);
}

TEST(WaitForObjects, AHandleRemovedWhileWaitingIsNeverReported)
{
    for (const bool closeIt : {false, true}) {
        TWatchedWaiter w(INFINITE, 1);
        w.Journal->OnReport = [](const TReport& r) {
            if (r.Object != nullptr) static_cast<TWaitableEvent*>(r.Object)->ResetEvent();
        };
        auto removed = std::make_unique<TWaitableEvent>(false);
        TWaitableEvent kept(false);
        ASSERT_EQ(w.Thread->Add(removed->Handle(), removed.get(), false), 0);
        ASSERT_EQ(w.Thread->Add(kept.Handle(), &kept, false), 0);
        w.Thread->Start();
        ASSERT_TRUE(WaitUntil([&] { return WaitsOnItsHandles(*w.Thread); })) << "its wait on all three";

        // The thread wakes, before the owner's Start, on a table it no longer has: it must
        // neither report position 2 (now empty) nor take a descriptor closed under it for a
        // failure.
        ASSERT_EQ(w.Thread->Remove(removed->Handle(), true), 0);
        if (closeIt) removed.reset();
        kept.SetEvent();
        ASSERT_TRUE(WaitUntil([&] { return !w.Journal->Reports.empty() || w.Journal->Ended; })) << closeIt;
        w.Thread->Start();
        ASSERT_EQ(ReportsAfterAWhile(w), 1u) << closeIt;
        EXPECT_EQ(w.Journal->Reports[0].Handle, kept.Handle()) << closeIt;
        EXPECT_EQ(w.Journal->Reports[0].Object, &kept) << closeIt;

        kept.SetEvent(); // still waiting, on the table as it now is
        ASSERT_TRUE(WaitUntil([&] { return w.Journal->Reports.size() == 2; })) << closeIt;
        if (removed) removed->SetEvent(); // out of the table: never reported
        EXPECT_EQ(ReportsAfterAWhile(w), 2u) << closeIt;
        StopAndWait(w);
    }
}

TEST(WaitForObjects, StopEndsTheThreadWhereverItWaits)
{
    const struct {
        const char* name;
        int32_t mode;
        bool reportFirst; // mode 2: after a report it waits on its control event alone
    } cases[] = {
        {"waiting on the table", 1, false},
        {"waiting on the control event alone", 2, true},
    };
    for (const auto& c : cases) {
        TWatchedWaiter w(INFINITE, c.mode);
        TWaitableEvent event(false);
        ASSERT_EQ(w.Thread->Add(event.Handle(), &event, false), 0);
        w.Thread->Start();
        if (c.reportFirst) {
            event.SetEvent();
            ASSERT_TRUE(WaitUntil([&] { return w.Journal->Reports.size() == 1; })) << c.name;
        }
        ASSERT_TRUE(WaitUntil([&] { return WaitsOnItsHandles(*w.Thread); })) << c.name;
        EXPECT_FALSE(w.Journal->Ended) << c.name;
        StopAndWait(w);
    }
}

TEST(WaitForObjects, AReportWaitingForTheMainThreadIsDroppedByStop)
{
    TWatchedWaiter w(INFINITE, 1);
    TWaitableEvent event(false);
    ASSERT_EQ(w.Thread->Add(event.Handle(), &event, false), 0);
    w.Thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return WaitsOnItsHandles(*w.Thread); }));
    event.SetEvent();
    // The main thread does not take the report yet, which waits for it: the owner stops the
    // thread first and may free the objects right after.
    QElapsedTimer waited;
    waited.start();
    while (BlockedIn(*w.Thread) != SYS_futex && waited.elapsed() < kHangMs) std::this_thread::yield();
    ASSERT_EQ(BlockedIn(*w.Thread), SYS_futex) << "the report waits for the main thread";
    StopAndWait(w);
    EXPECT_TRUE(w.Journal->Reports.empty());
}

TEST(WaitForObjects, AFailedWaitIsLoggedAndEndsTheThread)
{
    TLiveLog log;
    TWatchedWaiter w(INFINITE, 1);
    ASSERT_EQ(w.Thread->Add(999999, nullptr, false), 0); // no such descriptor
    w.Thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return w.Journal->Ended; }));
    EXPECT_TRUE(w.Journal->Reports.empty());
    const QStringList entries = log.With(QStringLiteral("WaitForMultipleObjects error"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(entries[0].startsWith(QStringLiteral("[Error]")));
    EXPECT_TRUE(entries[0].contains(QStringLiteral("File:\"WaitForObjects\"  Ln:319  Fct:\"Execute\"")));
}

// With a time limit of 0 the thread never blocks, so it ends the moment Stop marks it; Stop
// must be done with it before it frees itself (seen by the sanitizers).
TEST(WaitForObjects, AThreadThatEndsAtOnceOutlivesStop)
{
    for (int i = 0; i < 200; ++i) {
        auto* thread = new TWaitForObjects(0, 1, nullptr);
        thread->Start();
        thread->Stop();
    }
}

// A thread with no time limit re-reads the table without end; the owner changes it meanwhile. A
// table caught half-changed (its last place already emptied, the count not yet lowered) must be
// read again, not taken for a failed wait that ends the thread: the owner still holds it.
TEST(WaitForObjects, ATableCaughtHalfChangedIsReadAgainNotTakenForAFailure)
{
    TLiveLog log;
    auto journal = std::make_shared<TJournal>();
    auto* thread = new TWaitForObjects(0, 1, nullptr);
    thread->OnTerminate = [journal] { journal->Ended = true; };
    TWaitableEvent event(false);
    thread->Start();
    // Until the end the main thread serves no synchronous call, so an ended thread waits in its
    // OnTerminate and is still there to be asked.
    for (int i = 0; i < 200000 && !thread->Finished(); ++i) {
        ASSERT_EQ(thread->Add(event.Handle(), &event, true), 0);
        ASSERT_EQ(thread->Remove(event.Handle(), true), 0);
    }
    EXPECT_FALSE(thread->Finished());
    thread->Stop();
    ASSERT_TRUE(WaitUntil([&] { return journal->Ended; }));
    EXPECT_TRUE(log.With(QStringLiteral("WaitForMultipleObjects error")).isEmpty());
}
