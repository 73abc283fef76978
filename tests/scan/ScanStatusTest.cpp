/*
 * Drives a scan through its status machine as a user and the pools' workers would, and checks the
 * stored status, the page's controls, the log and the messages to the main window. Clicks are
 * direct calls, whereas pool reports and starts wait in the queue for the next Pump, so the place
 * of the Pumps decides which event is applied first. After a deletion, only the rig's own members
 * may be read.
 */
#include "ScanRig.h"

#include "foundation/Lang.h"
#include "foundation/LiveLog.h"
#include "foundation/TextIds.h"
#include "support/MsgDlgFake.h"
#include "support/Patience.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

using S = TScanSStatus;

// The clicks, pool reports and checks a case is written in. PauseClick also continues, depending
// on the status; CloseYes is a close request whose question is answered Yes.
enum class Act { Start, Pump, PauseClick, StopClick, CloseYes, PoolPaused, PoolEnded, Expect };

struct TStep {
    Act What;
    int Arg = 0; // the pool, or the status Expect wants
};

TStep Paused(int pool) { return {Act::PoolPaused, pool}; }
TStep Ended(int pool) { return {Act::PoolEnded, pool}; }
TStep Expect(S status) { return {Act::Expect, static_cast<int>(status)}; }
const TStep kStart{Act::Start}, kPump{Act::Pump}, kPause{Act::PauseClick}, kStop{Act::StopClick},
    kCloseYes{Act::CloseYes};

// One row of the table: the work in the pools, a script, and what must be left at the end. The two
// report counts catch an end or abort handled twice.
struct TCase {
    const char* Name;
    bool Media;
    std::array<int32_t, 4> Items;
    std::vector<TStep> Steps;
    S Final; // ignored when the scan was deleted
    bool Deleted;
    std::array<int, 4> Starts;
    int EndReports;
    int AbortReports;
    // Makes the pools end inside the stop call itself, before the click returns.
    bool EndOnStop = false;
};

// Each case drives one scan as the user and the pools' workers would; messages wait in the
// queue until a Pump, so a report can cross a click.
TEST(ScanStatusMachine, TransitionTable)
{
    // As an example, take the pool that ends while pausing: the Pump finds the scan Pausing with
    // pool 3 still waiting, so it goes to Pause without starting it. The second pause click
    // continues, the next Pump starts pool 3, and its end gives Ended with Starts {0, 1, 0, 1}.
    // Where a pool's end and a click have no Pump between them, the report is already queued when
    // the click comes.
    const std::vector<TCase> cases = {
        {"no pool has work: ends at once", true, {0, 0, 0, 0}, {kStart, kPump}, S::Ended, false, {0, 0, 0, 0}, 1, 0},
        {"identical mode runs pool 0 only", false, {4, 4, 4, 4}, {kStart, kPump, Expect(S::Run), Ended(0), kPump},
         S::Ended, false, {1, 0, 0, 0}, 1, 0},
        {"identical mode with pool 0 empty ends at once", false, {0, 4, 4, 4}, {kStart, kPump}, S::Ended, false,
         {0, 0, 0, 0}, 1, 0},
        {"media pools run one after another", true, {0, 5, 0, 3},
         {kStart, kPump, Ended(1), kPump, Expect(S::Run), Ended(3), kPump}, S::Ended, false, {0, 1, 0, 1}, 1, 0},
        {"pause, then continue", true, {0, 5, 0, 0},
         {kStart, kPump, kPause, Expect(S::Pausing), Paused(1), kPump, Expect(S::Pause), kPause, Expect(S::Run),
          Ended(1), kPump},
         S::Ended, false, {0, 1, 0, 0}, 1, 0},
        {"pool ends while pausing, another waits: paused with no pool running", true, {0, 5, 0, 3},
         {kStart, kPump, kPause, Ended(1), kPump, Expect(S::Pause), kPause, kPump, Expect(S::Run), Ended(3), kPump},
         S::Ended, false, {0, 1, 0, 1}, 1, 0},
        {"last pool ends while pausing", true, {0, 5, 0, 0}, {kStart, kPump, kPause, Ended(1), kPump}, S::Ended, false,
         {0, 1, 0, 0}, 1, 0},
        {"stop while running", true, {0, 5, 0, 3},
         {kStart, kPump, kStop, kPump, Expect(S::Aborting), Ended(1), kPump}, S::Aboarted, false, {0, 1, 0, 0}, 0, 1},
        {"stop while paused", true, {0, 5, 0, 0},
         {kStart, kPump, kPause, Paused(1), kPump, kStop, Ended(1), kPump}, S::Aboarted, false, {0, 1, 0, 0}, 0, 1},
        {"stop while paused with no pool running", true, {0, 5, 0, 3},
         {kStart, kPump, kPause, Ended(1), kPump, Expect(S::Pause), kStop, kPump}, S::Aboarted, false, {0, 1, 0, 0}, 0,
         1},
        // Races: a report already queued when the user clicks.
        {"pause report crosses a stop", true, {0, 5, 0, 0},
         {kStart, kPump, kPause, Paused(1), kStop, kPump, Expect(S::Aborting), Ended(1), kPump}, S::Aboarted, false,
         {0, 1, 0, 0}, 0, 1},
        {"end report crosses a stop", true, {0, 5, 0, 0}, {kStart, kPump, Ended(1), kStop, kPump}, S::Aboarted, false,
         {0, 1, 0, 0}, 0, 1},
        {"end report crosses a pause", true, {0, 5, 0, 0}, {kStart, kPump, Ended(1), kPause, kPump}, S::Ended, false,
         {0, 1, 0, 0}, 1, 0},
        {"pool start crosses a stop: the pool never starts", true, {0, 5, 0, 3},
         {kStart, kPump, Ended(1), kStop, kPump}, S::Aboarted, false, {0, 1, 0, 0}, 0, 1},
        {"pool start crosses a pause: it waits for continue", true, {0, 5, 0, 3},
         {kStart, kPump, Ended(1), kPause, kPump, Expect(S::Pause), kPause, kPump, Ended(3), kPump}, S::Ended, false,
         {0, 1, 0, 1}, 1, 0},
        {"workers end inside stop: Aborting posted twice, applied once", true, {0, 5, 0, 0},
         {kStart, kPump, kStop, kPump}, S::Aboarted, false, {0, 1, 0, 0}, 0, 1, true},
        {"close answered Yes while running stops, then deletes", true, {0, 5, 0, 0},
         {kStart, kPump, kCloseYes, Expect(S::Aborting), Ended(1), kPump}, S::Aboarted, true, {0, 1, 0, 0}, 0, 1},
        {"close during a doubled stop deletes the scan once", true, {0, 5, 0, 0}, {kStart, kPump, kCloseYes, kPump},
         S::Aboarted, true, {0, 1, 0, 0}, 0, 1, true},
        {"close answered Yes while pausing waits for the end", true, {0, 5, 0, 0},
         {kStart, kPump, kPause, kCloseYes, Expect(S::Pausing), Paused(1), kPump, Expect(S::Pause), kPause, Ended(1),
          kPump},
         S::Ended, true, {0, 1, 0, 0}, 1, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLiveLog log;
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        TScanRig rig(c.Media ? MediaCriteria() : IdenticalCriteria(), c.Items);
        // Set after the rig is built, since its constructor makes the pools. The loop follows all
        // four pointers, so a pool must have been made for each type, identical mode included.
        for (TFakePool* pool : rig.Pools) pool->EndOnStop = c.EndOnStop;
        for (const TStep& step : c.Steps) {
            // Must precede the step: Scan and Pools point at freed objects once the scan is
            // deleted. A failure here leaves the whole test, not just the case.
            ASSERT_FALSE(rig.Deleted()) << "a step after the scan was deleted";
            switch (step.What) {
            case Act::Start: rig.Scan->Start(); break;
            case Act::Pump: Pump(); break;
            case Act::PauseClick: rig.Scan->sbPauseContinueClick(); break;
            case Act::StopClick: rig.Scan->sbStopClick(); break;
            case Act::CloseYes: rig.Scan->RequestClose(); break;
            case Act::PoolPaused: rig.Pools[step.Arg]->Paused(); break;
            case Act::PoolEnded: rig.Pools[step.Arg]->End(); break;
            case Act::Expect: EXPECT_EQ(rig.Scan->GetStatus(), static_cast<S>(step.Arg)); break;
            }
        }
        // Lets messages posted by the last step take effect before anything is judged.
        Pump();
        EXPECT_EQ(rig.Deleted(), c.Deleted);
        if (!rig.Deleted()) {
            EXPECT_EQ(rig.Scan->GetStatus(), c.Final);
        }
        // The counters live in the rig, so they can be read even after the pools are gone.
        EXPECT_EQ(rig.Starts, c.Starts);
        EXPECT_EQ(log.With(QStringLiteral("Ending Scan.")).size(), c.EndReports);
        EXPECT_EQ(log.With(QStringLiteral("Aborting Scan.")).size(), c.AbortReports);
        EXPECT_EQ(log.With(QStringLiteral("Unexpected case")).size(), 0);
        // A doubled stop must still lead to one close at most, or the second would name a scan
        // already deleted.
        EXPECT_LE(rig.Main.Count(WM_CloseScan), 1);
    }
}

// What the page shows in one status. An empty optional means that entering the status leaves that
// control alone, not that it is off.
struct TControls {
    S Status;
    std::optional<TProgressBarState> Tab;
    TCursor Cursor;
    std::pair<bool, bool> PauseContinue;
    bool Stop;
    std::optional<bool> PauseBar;
};

TEST(ScanStatusMachine, ControlsFollowTheStatus)
{
    const std::vector<TControls> rows = {
        {S::WaitingRun, std::nullopt, crDefault, {false, false}, false, std::nullopt},
        {S::Run, pbsPaused, crDefault, {true, false}, true, std::nullopt},
        {S::Pausing, std::nullopt, crHourGlass, {false, true}, true, true},
        {S::Pause, pbsError, crDefault, {true, true}, true, false},
        {S::Aborting, std::nullopt, crHourGlass, {false, false}, false, false},
        {S::Aboarted, pbsError, crDefault, {false, false}, false, std::nullopt},
        {S::Ended, pbsNormal, crDefault, {false, false}, false, std::nullopt},
    };
    for (const TControls& row : rows) {
        SCOPED_TRACE(SStatusToStr(row.Status).toStdString());
        TLiveLog log;
        TScanRig rig(MediaCriteria(), {0, 0, 0, 0});
        // Building the page may already have set controls; a blank state shows just what the
        // change below writes.
        rig.Page->State = TPageState();
        rig.Scan->SetScanStatus(row.Status);
        const TPageState& s = rig.Page->State;
        EXPECT_EQ(rig.Scan->GetStatus(), row.Status);
        EXPECT_EQ(s.Tab, row.Tab);
        EXPECT_EQ(s.Cursor, row.Cursor);
        EXPECT_EQ(s.PauseContinue, row.PauseContinue);
        EXPECT_EQ(s.StopEnabled, row.Stop);
        EXPECT_EQ(s.PauseBarVisible, row.PauseBar);
        if (row.Status == S::Pausing) {
            EXPECT_EQ(s.PauseBarPosition, 0);
        }
        if (row.Status == S::Pause) {
            EXPECT_EQ(rig.Page->Progress, std::vector<bool>{false});
        }
        // Building the page logs the unchanged WaitingRun once more.
        const qsizetype logged = row.Status == S::WaitingRun ? 2 : 1;
        // The closing bracket ends the match, so a longer status name that merely begins alike is
        // not counted.
        EXPECT_EQ(log.With(QStringLiteral("Scan Change Status"))
                      .filter(QStringLiteral("Scan Status: WaitingRun=>") + SStatusToStr(row.Status) + QLatin1Char(']'))
                      .size(),
                  logged);
    }
}

TEST(ScanStatusMachine, EndingIsNeverStoredAsTheScansStatus)
{
    TLiveLog log;
    TScanRig rig(MediaCriteria(), {0, 0, 0, 0});
    rig.Page->State = TPageState();
    rig.Scan->SetScanStatus(S::Ending);
    // Ending is a request that arrives as a status value, not a state to rest in: the status stays
    // as it was, the page is untouched, and the log names the value.
    EXPECT_EQ(rig.Scan->GetStatus(), S::WaitingRun);
    EXPECT_FALSE(rig.Page->State.Cursor.has_value());
    EXPECT_EQ(log.With(QStringLiteral("Unexpected case")).filter(QStringLiteral("eScanSStatus=6]")).size(), 1);
}

TEST(ScanStatusMachine, MessagesForADeletedScanFindNothing)
{
    TLiveLog log;
    TScanRig rig(MediaCriteria(), {0, 5, 0, 0});
    // Taken now, because rig.Scan dangles after the first close. The messages carry this token
    // instead of a pointer, so the second close and the status change look up a scan that is gone.
    const uintptr_t token = rig.Scan->Token();
    PostMessage(rig.Main.Handle(), WM_CloseScan, token, 0);
    PostMessage(rig.Main.Handle(), WM_CloseScan, token, 0);
    PostMessage(rig.Main.Handle(), WM_ScanChangeStatus, token, static_cast<intptr_t>(S::Ending));
    Pump();
    EXPECT_TRUE(rig.Deleted());
    EXPECT_EQ(log.With(QStringLiteral("Delete scan")).size(), 1);
    EXPECT_EQ(log.With(QStringLiteral("Ending Scan.")).size(), 0);
}

TEST(ScanStatusMachine, CloseOfAnEndedScanWaitsForTheGridsJob)
{
    TLiveLog log;
    TFakeMsgDlg box;
    box.DefaultAnswer = mrNo;
    TScanRig rig(MediaCriteria(), {0, 0, 0, 0});
    rig.Scan->Start();
    Pump();
    ASSERT_EQ(rig.Scan->GetStatus(), S::Ended);
    // The scan has ended, yet a running grid job still makes a close ask, and No keeps the scan.
    rig.Grid.JobRunning = true;
    rig.Scan->RequestClose();
    Pump();
    EXPECT_EQ(box.Calls.size(), 1u);
    EXPECT_EQ(box.Calls[0].Text, TLang::GetText(textid::kStopSearchingQuestion));
    EXPECT_FALSE(rig.Deleted());
    rig.Grid.JobRunning = false;
    // The box would still answer No, so the deletion shows that no answer stands in the way once
    // the job is done.
    rig.Scan->RequestClose();
    Pump();
    EXPECT_TRUE(rig.Deleted());
}

// Groups handed over on a worker thread reach the grid on the main thread, before the end
// report that counts them.
TEST(ScanStatusMachine, GroupsFromAWorkerReachTheGridOnTheMainThread)
{
    TLiveLog log;
    TScanRig rig(MediaCriteria(), {0, 5, 0, 0});
    rig.Scan->Start();
    Pump();
    // Groups are pushed before the pool ends, so the report can count them. The join comes before
    // the check for 0, which therefore shows that the groups wait for the main thread, not that
    // the worker was slow.
    std::thread worker([&] {
        rig.Scan->PushGroups(std::make_unique<TFakeBatch>(3, 7, 4096));
        rig.Pools[1]->End();
    });
    worker.join();
    EXPECT_EQ(rig.Grid.GroupsReceived, 0);
    Pump();
    EXPECT_EQ(rig.Grid.GroupsReceived, 3);
    EXPECT_FALSE(rig.Grid.AddedOffMainThread);
    const QStringList report = log.With(QStringLiteral("Ending Scan."));
    ASSERT_EQ(report.size(), 1);
    // The first number is the list's count, the second the groups received. The bracket right
    // after it shows that no volume line follows, as contents are not compared.
    EXPECT_TRUE(report[0].contains(QStringLiteral("\r\nNumber of groups: 3\r\nNumber of groups: 3]")))
        << report[0].toStdString();
}

// Ticks beyond 32 bits keep their durations, and paused time is folded in on continue.
TEST(ScanStatusMachine, TicksAreSixtyFourBit)
{
    TLiveLog log;
    // Before the rig, because the scan's creation tick is taken while it is built.
    scanrig::gNow = 0xFFFFFF00ull;
    TScanRig rig(MediaCriteria(), {0, 5, 0, 0}, 12);
    scanrig::gNow = 0x100000000ull + 100; // 356 ms later, across the 32-bit wrap
    rig.Scan->Start();
    Pump();
    rig.Scan->sbPauseContinueClick();
    rig.Pools[1]->Paused();
    Pump();
    scanrig::gNow += 300;
    rig.Scan->sbPauseContinueClick();
    EXPECT_EQ(rig.Scan->PausedTime(), 300u);
    scanrig::gNow += 1000;
    rig.Pools[1]->End();
    Pump();
    const QStringList report = log.With(QStringLiteral("Ending Scan."));
    ASSERT_EQ(report.size(), 1);
    // 1300 is the 300 paused plus the 1000 after it: this line includes pauses, though PausedTime
    // holds the 300 separately.
    EXPECT_TRUE(report[0].contains(QStringLiteral(" Duration: 356 + 1300 = 1656 ms"))) << report[0].toStdString();
}

TEST(ScanStatusMachine, TipsFollowANormalEndOnly)
{
    struct TTipCase {
        bool Abort;
        bool CloseRequested;
        std::vector<uintptr_t> Tips;
    };
    const std::vector<TTipCase> cases = {{false, false, {2, 4, 5}}, {true, false, {}}, {false, true, {}}};
    for (const TTipCase& c : cases) {
        SCOPED_TRACE(c.Abort ? "abort" : c.CloseRequested ? "close requested" : "normal end");
        TLiveLog log;
        TFakeMsgDlg box;
        box.DefaultAnswer = mrYes;
        TScanRig rig(MediaCriteria(), {0, 5, 0, 0});
        rig.Main.ShowHint = true;
        rig.Scan->Start();
        Pump();
        if (c.CloseRequested) {
            rig.Scan->sbPauseContinueClick();
            rig.Scan->RequestClose(); // in Pausing: the flag only
        }
        if (c.Abort) rig.Scan->sbStopClick();
        rig.Pools[1]->End();
        Pump();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kHangMs && rig.Main.Count(WM_ShowTip) < static_cast<int>(c.Tips.size())) Pump();
        // Absence has no event to wait for, so a case without tips keeps pumping until 800 ms have
        // passed, to catch a late one. The loop above ends at once for it.
        if (c.Tips.empty()) {
            while (waited.elapsed() < 800) Pump();
        }
        std::vector<uintptr_t> tips;
        // Reads the main window alone, as a scan whose close was requested is deleted by now.
        for (const TMessage& m : rig.Main.Received)
            if (m.Msg == WM_ShowTip) tips.push_back(m.WParam);
        EXPECT_EQ(tips, c.Tips);
    }
}

TEST(ScanStatusMachine, PauseBarFollowsThePausedWorkers)
{
    TScanRig rig(MediaCriteria(), {0, 5, 0, 0});
    struct TBar {
        int32_t Workers, Paused;
        bool Visible;
        std::optional<int32_t> Maximum, Position;
    };
    // Maximum and position are the workers and the paused ones among them. The state is kept
    // between steps: at 4 of 4 the bar is hidden and nothing else written, so the position still
    // reads 3.
    const std::vector<TBar> steps = {{4, 1, true, 4, 1}, {4, 3, true, 4, 3}, {4, 4, false, 4, 3}};
    for (const TBar& b : steps) {
        rig.Scan->PostToDispatcher(WM_PauseProgress, static_cast<uintptr_t>(b.Workers), b.Paused);
        Pump();
        EXPECT_EQ(rig.Page->State.PauseBarVisible, b.Visible) << b.Paused;
        EXPECT_EQ(rig.Page->State.PauseBarMaximum, b.Maximum);
        EXPECT_EQ(rig.Page->State.PauseBarPosition, b.Position);
    }
}

TEST(ScanStatusMachine, NextGroupPoolFollowsModeAndSwitches)
{
    struct TNext {
        const char* Name;
        TSearchCriteria Criteria;
        std::array<int32_t, 4> Items;
        int Expected; // -1: none
    };
    TSearchCriteria audioOnly = MediaCriteria();
    // Audio alone stays on, so types 1 and 2 are passed over although their pools hold 3 items
    // each.
    audioOnly.bImages = audioOnly.bVideos = 0;
    const std::vector<TNext> cases = {
        {"identical takes pool 0", IdenticalCriteria(), {1, 1, 1, 1}, 0},
        {"identical never looks past an empty pool 0", IdenticalCriteria(), {0, 1, 1, 1}, -1},
        {"media skips pool 0 and empty pools", MediaCriteria(), {9, 0, 2, 2}, 2},
        {"a switched-off type is skipped", audioOnly, {0, 3, 3, 3}, 3},
    };
    for (const TNext& c : cases) {
        SCOPED_TRACE(c.Name);
        TScanRig rig(c.Criteria, c.Items);
        // Asked without starting the scan, so the choice rests on criteria and item counts: {9, 0,
        // 2, 2} gives 2, the first pool with work from 1 on.
        IGroupPool* next = rig.Scan->GetNextGroupPool();
        EXPECT_EQ(next, c.Expected < 0 ? nullptr : rig.Scan->GetGroupPool(c.Expected));
    }
}

} // namespace
