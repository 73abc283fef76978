/*
 * Drives the crash bookkeeping against a real store in a temporary folder. BeginFile writes a
 * marker with value 1, EndFile takes it away again, and MarkCrashed turns it into a 2 that stays.
 * A run that dies is played by destroying a TCrashFiles with work still open; the next one opened
 * on the same folder reads what was left. Results are checked both through the object and by
 * reading the store directly, since the object's own list and the stored markers can differ within
 * a run.
 */
#include "foundation/Crashfiles.h"

#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kStart = 1700000000;
using TMarkers = std::map<QString, int32_t>; // path -> 1 or 2

// GoogleTest builds a new fixture for each test, so every test starts with its own folder. Objects
// opened within one test share that folder, which is how one run hands its state to the next.
class CrashFilesTest : public ::testing::Test {
protected:
    QString Root() const { return mDir.File(QStringLiteral("root")); }
    // The clock is captured by value and stands still for the object's whole life. A later moment
    // is tested by opening another object with a larger number.
    std::unique_ptr<TCrashFiles> Open(uint32_t now = kStart)
    {
        return std::make_unique<TCrashFiles>(Root(), [now] { return now; });
    }
    // The markers in the store.
    TMarkers Markers() const
    {
        // Reads with a registry object of its own, so the tests see what is stored and not what
        // TCrashFiles remembers. A key that cannot be opened gives an empty map.
        TMarkers markers;
        TRegistry reg(Root());
        if (reg.OpenKey(GetCrashFilesRegKey(), false))
            for (const QString& name : reg.GetValueNames()) markers[name] = reg.ReadInteger(name);
        return markers;
    }

    TTestDir mDir;
};

TEST_F(CrashFilesTest, FreshStoreHasTheKeysAndNoCrashMode)
{
    auto crash = Open();
    EXPECT_FALSE(crash->GetCrashMode());
    EXPECT_EQ(GetCrashModeUntil(Root()), 0u);
    EXPECT_FALSE(IsScanRunning(Root()));
    EXPECT_TRUE(Markers().empty());
    EXPECT_EQ(crash->GetListText(), QString());
    TRegistry reg(Root());
    // Opening alone creates the marker key, before any file has been begun.
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("Crash\\Files")));
}

TEST_F(CrashFilesTest, MarkerLivesFromBeginToEndOnlyWhenModeOrForceAsksForIt)
{
    const struct {
        bool mode;
        bool force;
        bool written;
    } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
    // One object serves all four rows, so each row also depends on the one before having left no
    // marker.
    auto crash = Open();
    const QString path = QStringLiteral("/photos/a.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " force " << c.force);
        crash->SetCrashMode(c.mode);
        crash->BeginFile(path, c.force);
        EXPECT_EQ(Markers().count(path), c.written ? 1u : 0u);
        crash->EndFile(path, c.force);
        EXPECT_TRUE(Markers().empty());
        EXPECT_FALSE(crash->IsCrashFile(path)); // a marker alone puts nothing on this run's list
    }
}

TEST_F(CrashFilesTest, MarkerWrittenInCrashModeGoesEvenWhenTheModeWasSwitchedOff)
{
    auto crash = Open();
    crash->SetCrashMode(true);
    crash->BeginFile(QStringLiteral("/a.jpg"), false);
    crash->SetCrashMode(false);
    // Neither the mode nor force asks for a marker at this point, yet it must go. Removal
    // therefore cannot hang on the condition that BeginFile used for writing, or the file would
    // count as a crash at the next start.
    crash->EndFile(QStringLiteral("/a.jpg"), false);
    EXPECT_TRUE(Markers().empty());
}

TEST_F(CrashFilesTest, MarkerStaysWhileAnotherAnalysisOfTheSameFileRuns)
{
    auto crash = Open();
    const QString path = QStringLiteral("/v.mp4");
    crash->BeginFile(path, true);
    crash->BeginFile(path, true);
    // Begins and ends are counted per path: after two begins and one end the count is 1, and only
    // the second end may remove the marker.
    crash->EndFile(path, true);
    EXPECT_EQ(Markers().count(path), 1u);
    crash->EndFile(path, true);
    EXPECT_TRUE(Markers().empty());
}

TEST_F(CrashFilesTest, MarkersLeftByADeadRunAreCrashFilesAtTheNextStart)
{
    {
        // Leaving this block destroys the object with died.mp4 still begun. The destructor must
        // not tidy up markers, because the leftover is the only trace of the death.
        auto dying = Open();
        dying->BeginFile(QStringLiteral("/b/died.mp4"), true);
        dying->BeginFile(QStringLiteral("/b/done.mp4"), true);
        dying->EndFile(QStringLiteral("/b/done.mp4"), true);
        dying->MarkCrashed(QStringLiteral("/a/worker.jpg"));
        EXPECT_TRUE(dying->IsCrashFile(QStringLiteral("/a/worker.jpg")));
        EXPECT_FALSE(dying->IsCrashFile(QStringLiteral("/b/died.mp4"))); // known only after restart
    }
    auto next = Open();
    EXPECT_TRUE(next->IsCrashFile(QStringLiteral("/b/died.mp4")));
    EXPECT_TRUE(next->IsCrashFile(QStringLiteral("/a/worker.jpg")));
    EXPECT_FALSE(next->IsCrashFile(QStringLiteral("/b/done.mp4")));
    // The list is sorted by path, not by the order of events: /a/worker.jpg was added last but
    // comes first. Each path, the last one too, ends with a line break.
    EXPECT_EQ(next->GetListText(), QStringLiteral("/a/worker.jpg\r\n/b/died.mp4\r\n"));
}

TEST_F(CrashFilesTest, CrashRecordOutlivesTheEndOfAnotherAnalysisOfThatFile)
{
    auto crash = Open();
    const QString path = QStringLiteral("/x.avi");
    crash->BeginFile(path, true); // the worker that dies
    crash->BeginFile(path, true); // another search's worker on the same file
    crash->MarkCrashed(path);
    crash->EndFile(path, true);
    // The remaining end would normally remove a 1, but the record is now a 2 and has to survive
    // it.
    EXPECT_EQ(Markers(), (TMarkers{{path, 2}}));
}

TEST_F(CrashFilesTest, AFileOfTheSetAnalysedAgainKeepsItsRecordUntilClear)
{
    const QString crashed = QStringLiteral("/x/crashed.avi");
    const QString died = QStringLiteral("/x/died-last-run.avi");
    {
        auto dying = Open();
        dying->BeginFile(died, true); // never ended: the run died on it
    }
    auto crash = Open();
    crash->MarkCrashed(crashed);
    // One path is on the list from this run with value 2, the other from the run before with value
    // 1. Beginning must not lower the 2 to 1, and ending must remove neither.
    for (const QString& path : {crashed, died}) {
        crash->BeginFile(path, true);
        crash->EndFile(path, true);
        EXPECT_TRUE(crash->IsCrashFile(path)) << path.toStdString();
    }
    EXPECT_EQ(Markers(), (TMarkers{{crashed, 2}, {died, 1}}));
    EXPECT_EQ(crash->GetListText(), crashed + QStringLiteral("\r\n") + died + QStringLiteral("\r\n"));
    crash->Clear();
    EXPECT_TRUE(Markers().empty());
    EXPECT_FALSE(crash->IsCrashFile(crashed));
}

TEST_F(CrashFilesTest, PathsDifferingOnlyInCaseAreDistinctFiles)
{
    auto crash = Open();
    const QString upper = QStringLiteral("/p/IMG.jpg");
    const QString lower = QStringLiteral("/p/img.jpg");
    crash->MarkCrashed(upper);
    EXPECT_TRUE(crash->IsCrashFile(upper));
    EXPECT_FALSE(crash->IsCrashFile(lower));
    crash->BeginFile(lower, true);
    // Two entries prove that the store keeps names apart by case; if it folded them, the second
    // write would replace the first.
    EXPECT_EQ(Markers(), (TMarkers{{upper, 2}, {lower, 1}}));
    crash->EndFile(lower, true);
    EXPECT_EQ(Markers(), (TMarkers{{upper, 2}}));
}

TEST_F(CrashFilesTest, ARunThatDiedComparingTurnsCrashModeOnForADay)
{
    {
        // The flag is set and never cleared, just as a process that died while comparing would
        // leave it.
        auto dying = Open(kStart - 500);
        dying->SetScanRunning();
    }
    const struct {
        uint32_t now;
        bool on;
    } starts[] = {
        {kStart, true},
        {kStart + TCrashFiles::kCrashModeSeconds - 1, true},
        {kStart + TCrashFiles::kCrashModeSeconds, false},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(s.now - kStart);
        EXPECT_EQ(Open(s.now)->GetCrashMode(), s.on);
        // The day counts from the start that found the flag, not from the run that died 500
        // seconds earlier, and later starts do not extend it.
        EXPECT_EQ(GetCrashModeUntil(Root()), kStart + TCrashFiles::kCrashModeSeconds);
        EXPECT_FALSE(IsScanRunning(Root()));
    }
}

TEST_F(CrashFilesTest, SwitchingCrashModeOffEndsTheDayAtOnce)
{
    SetScanRunning(Root());
    // Opening finds the flag and stores a deadline a day ahead; switching off must set that stored
    // deadline back to 0, or the next start would turn the mode on again.
    Open(kStart)->SetCrashMode(false);
    EXPECT_EQ(GetCrashModeUntil(Root()), 0u);
    EXPECT_FALSE(Open(kStart + 1)->GetCrashMode());

    auto crash = Open(kStart + 2);
    crash->SetCrashMode(true); // the user's switch lasts for the run only
    EXPECT_FALSE(Open(kStart + 3)->GetCrashMode());
}

TEST_F(CrashFilesTest, ScanRunningIsClearedByTheLastComparingSearchOnly)
{
    auto crash = Open();
    crash->SetScanRunning();
    crash->SetScanRunning();
    EXPECT_TRUE(IsScanRunning(Root()));
    crash->ClearScanRunning();
    EXPECT_TRUE(IsScanRunning(Root()));
    // Two searches share one stored flag, so the object counts them and clears the flag only when
    // the count reaches 0.
    EXPECT_EQ(crash->ComparingSearches(), 1);
    crash->ClearScanRunning();
    EXPECT_FALSE(IsScanRunning(Root()));
    // If the count fell to -1 here, the next SetScanRunning would bring it only to 0 and the count
    // would no longer match the searches running.
    crash->ClearScanRunning(); // an unpaired end does not go below zero
    EXPECT_EQ(crash->ComparingSearches(), 0);
    crash->SetScanRunning();
    EXPECT_TRUE(IsScanRunning(Root()));
}

TEST_F(CrashFilesTest, ClearEmptiesTheListAndKeepsModeAndSearchFlag)
{
    auto crash = Open();
    crash->MarkCrashed(QStringLiteral("/a.jpg"));
    crash->BeginFile(QStringLiteral("/b.jpg"), true);
    // Deadline and search flag lie in the same store as the markers, so this shows that Clear
    // removes the marker list alone.
    SetCrashModeUntil(kStart + 10, Root());
    crash->SetScanRunning();
    crash->Clear();
    EXPECT_FALSE(crash->IsCrashFile(QStringLiteral("/a.jpg")));
    EXPECT_TRUE(Markers().empty());
    EXPECT_EQ(GetCrashModeUntil(Root()), kStart + 10);
    EXPECT_TRUE(IsScanRunning(Root()));
    crash->EndFile(QStringLiteral("/b.jpg"), true); // its marker went with the list
    crash->MarkCrashed(QStringLiteral("/c.jpg"));   // the marker key works again
    EXPECT_EQ(Markers(), (TMarkers{{QStringLiteral("/c.jpg"), 2}}));
}

TEST_F(CrashFilesTest, WorkersOnSeveralThreadsLoseNoMarker)
{
    auto crash = Open();
    crash->SetCrashMode(true);
    constexpr int kThreads = 8;
    constexpr int kFiles = 9;
    // Every thread has its own paths, /w0/f0.jpg to /w7/f8.jpg. What the threads compete for is
    // the shared object and its store, not a single marker.
    auto name = [](int t, int f) { return QStringLiteral("/w%1/f%2.jpg").arg(t).arg(f); };
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            // Of each worker's nine files three are marked crashed, three ended and three left
            // open. With 8 workers that leaves 48 of 72 markers, 24 with value 2 and 24 with value
            // 1.
            for (int f = 0; f < kFiles; ++f) {
                crash->BeginFile(name(t, f), false);
                if (f % 3 == 0) crash->MarkCrashed(name(t, f));      // died on it
                else if (f % 3 == 1) crash->EndFile(name(t, f), false); // done
                // f % 3 == 2: the process "dies" holding it
                crash->IsCrashFile(name(t, f));
            }
        });
    // The workers hold references to locals of this test, and the store may be compared only when
    // all of them have finished.
    for (auto& w : workers) w.join();

    TMarkers expected;
    for (int t = 0; t < kThreads; ++t)
        for (int f = 0; f < kFiles; ++f)
            if (f % 3 != 1) expected[name(t, f)] = f % 3 == 0 ? 2 : 1;
    EXPECT_EQ(Markers(), expected);
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(crash->IsCrashFile(name(t, 0)));
}

TEST_F(CrashFilesTest, ReadsAnswerNothingAndWritesRaiseWhenTheStoreFails)
{
    const QString missing = mDir.File(QStringLiteral("none"));
    EXPECT_EQ(GetCrashModeUntil(missing), 0u);
    EXPECT_FALSE(IsScanRunning(missing));

    // A plain file stands where the store needs its folder, so nothing can be created below it.
    // Writes have to report that with an exception, while reads fall back to 0 or false.
    const QString blocked = mDir.File(QStringLiteral("file"));
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_THROW(SetCrashModeUntil(1, blocked), ERegistryException);
    EXPECT_THROW(SetScanRunning(blocked), ERegistryException);
    EXPECT_THROW(ClearScanRunning(blocked), ERegistryException);
    EXPECT_EQ(GetCrashModeUntil(blocked), 0u);
}

} // namespace
