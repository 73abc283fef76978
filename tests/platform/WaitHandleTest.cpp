/*
 * Checks what a wait on several file descriptors reports, with a timeout of 0 throughout so that
 * no case blocks. Events, the read end of a pipe and a folder notification lend their handles to a
 * table, and the result names a position in it, counted from 0, or a timeout or failure. Waiting
 * does not use up a signal: an event stays set until it is reset, a notification until its changes
 * are read. The objects own the handles, so they have to outlive each wait.
 */
#include "platform/WaitHandle.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// The two ends of a pipe, closed at the end unless the test closed one before.
struct TPipe {
    // If pipe() fails, both ends keep their -1 and the destructor closes nothing.
    TPipe() { EXPECT_EQ(pipe(Fd), 0); }
    ~TPipe()
    {
        CloseWriter();
        if (Fd[0] >= 0) close(Fd[0]);
    }
    // Setting -1 makes a second call harmless. The destructor calls this again, and by then the
    // old number could belong to another descriptor.
    void CloseWriter()
    {
        if (Fd[1] >= 0) close(Fd[1]);
        Fd[1] = -1;
    }
    int Fd[2] = {-1, -1};
};

// Not negative, so it looks like a descriptor, but far above the numbers a test process normally
// has in use.
constexpr THandle kNeverOpened = 999999;

} // namespace

TEST(WaitHandle, WaitResultsFollowTheStateOfEachHandle)
{
    struct TCase {
        const char* name;
        std::vector<int> set;  // events set before the wait
        bool closedPipe;       // a pipe without writer takes position 3
        bool pipeData;         // ... with a byte left in it
        THandle extra;         // a further handle at the end, or NO_HANDLE for none
        uint32_t expected;
    };
    // Positions 0 to 2 are events, so the pipe or the extra handle comes at 3. A gone writer gives
    // WAIT_ABANDONED_0 + 3, but with a byte still to read the pipe counts as signalled,
    // WAIT_OBJECT_0 + 3. A bad handle fails the whole wait, even with the event at position 1 set.
    const TCase cases[] = {
        {"nothing set", {}, false, false, NO_HANDLE, WAIT_TIMEOUT},
        {"one event", {2}, false, false, NO_HANDLE, WAIT_OBJECT_0 + 2},
        {"the lowest position wins", {2, 1}, false, false, NO_HANDLE, WAIT_OBJECT_0 + 1},
        {"writer gone", {}, true, false, NO_HANDLE, WAIT_ABANDONED_0 + 3},
        {"writer gone, data left", {}, true, true, NO_HANDLE, WAIT_OBJECT_0 + 3},
        {"a set event before a gone writer", {2}, true, false, NO_HANDLE, WAIT_OBJECT_0 + 2},
        {"a handle that is not open", {1}, false, false, kNeverOpened, WAIT_FAILED},
        {"a negative handle", {}, false, false, -5, WAIT_FAILED},
    };
    for (const TCase& c : cases) {
        // Keeps the events alive until the wait is over, as the table holds nothing but their
        // numbers.
        std::vector<std::unique_ptr<TWaitableEvent>> events;
        std::vector<THandle> handles;
        for (int i = 0; i < 3; ++i) {
            events.push_back(std::make_unique<TWaitableEvent>(false));
            handles.push_back(events.back()->Handle());
        }
        for (int i : c.set) events[static_cast<size_t>(i)]->SetEvent();
        // Declared outside the condition, so the read end stays open until after the wait.
        TPipe pipe;
        if (c.closedPipe) {
            // The byte has to be written before the writer closes; it stays readable afterwards.
            if (c.pipeData) {
                ASSERT_EQ(write(pipe.Fd[1], "x", 1), 1);
            }
            pipe.CloseWriter();
            handles.push_back(pipe.Fd[0]);
        }
        if (c.extra != NO_HANDLE) handles.push_back(c.extra);
        EXPECT_EQ(WaitForMultipleObjects(static_cast<uint32_t>(handles.size()), handles.data(), 0), c.expected)
            << c.name;
    }
}

TEST(WaitHandle, TablesOfNoHandleOrTooManyFail)
{
    // The event is set from the start, so the two failures can only come from the count. At
    // exactly the maximum the wait works, and of the many equal handles the first is reported.
    TWaitableEvent event(true);
    std::vector<THandle> handles(MAXIMUM_WAIT_OBJECTS + 1, event.Handle());
    EXPECT_EQ(WaitForMultipleObjects(0, handles.data(), 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, handles.data(), 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), 0), WAIT_OBJECT_0);
}

TEST(WaitHandle, AnEventStaysSetUntilReset)
{
    TWaitableEvent event(true);
    const THandle h = event.Handle();
    ASSERT_GE(h, 0);
    // The second round shows that a successful wait does not reset the event.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(WaitForMultipleObjects(1, &h, 0), WAIT_OBJECT_0);
    event.ResetEvent();
    EXPECT_EQ(WaitForMultipleObjects(1, &h, 0), WAIT_TIMEOUT);
    event.ResetEvent(); // resetting a reset event changes nothing
    event.SetEvent();
    event.SetEvent();
    event.ResetEvent(); // one reset undoes any number of sets
    EXPECT_EQ(WaitForMultipleObjects(1, &h, 0), WAIT_TIMEOUT);
}

TEST(WaitHandle, AFolderNotificationIsSignalledUntilItsChangesAreRead)
{
    TTestDir dir;
    TDirChangeNotification watch(dir.Path(), IN_CREATE | IN_DELETE);
    ASSERT_TRUE(watch.Valid());
    const THandle h = watch.Handle();
    EXPECT_EQ(WaitForMultipleObjects(1, &h, 0), WAIT_TIMEOUT);
    // With nothing pending, reading returns an empty list instead of blocking.
    EXPECT_TRUE(watch.ReadChanges().empty());

    // Both changes are made before any read, so they queue up and must come back in the order they
    // happened.
    ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("sub dir")));
    ASSERT_TRUE(QDir(dir.Path()).rmdir(QStringLiteral("sub dir")));
    EXPECT_EQ(WaitForMultipleObjects(1, &h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(1, &h, 0), WAIT_OBJECT_0); // waiting reads nothing
    const std::vector<TDirChange> changes = watch.ReadChanges();
    ASSERT_EQ(changes.size(), 2u);
    // The kernel adds IN_ISDIR by itself when the entry is a folder; the watch did not ask for it.
    EXPECT_EQ(changes[0].Mask, static_cast<uint32_t>(IN_CREATE | IN_ISDIR));
    EXPECT_EQ(changes[0].Name, QStringLiteral("sub dir"));
    EXPECT_EQ(changes[1].Mask, static_cast<uint32_t>(IN_DELETE | IN_ISDIR));
    EXPECT_EQ(WaitForMultipleObjects(1, &h, 0), WAIT_TIMEOUT);
}

TEST(WaitHandle, AFolderThatCannotBeWatchedIsNotValid)
{
    TTestDir dir;
    QFile file(dir.File(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One path does not exist, the other exists but is a plain file; both must leave an error code
    // behind.
    for (const QString& path : {dir.File(QStringLiteral("missing")), file.fileName()}) {
        TDirChangeNotification watch(path, IN_CREATE);
        EXPECT_FALSE(watch.Valid()) << path.toStdString();
        EXPECT_NE(watch.Error(), 0);
    }
}
