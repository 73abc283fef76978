// The list of scans: adding, deleting, the pending identification windows, the busy count,
// which scan is shown, and the tab-bar layout.
#include "ScanRig.h"
#include "foundation/Crashfiles.h"
#include "scan/ArchiveEntries.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Writes down what the list asks of its view. Arranged gets the number of scans at each arranging,
// Pages one character per page call, in the order made: C for the configuration page, R for the
// result page, + for a scan page shown and - for one hidden. So "-+R" reads as one scan page
// hidden, one shown, then the result page.
class TFakeView final : public IScanTabsView {
public:
    void ArrangeTabs(const std::vector<TScan*>& scans) override { Arranged.push_back(scans.size()); }
    void ShowConfigPage() override { Pages += "C"; }
    void ShowResultPage() override { Pages += "R"; }
    void ShowScanPage(TScan& scan, bool shown) override
    {
        (void)scan;
        Pages += shown ? "+" : "-";
    }

    std::vector<size_t> Arranged;
    std::string Pages;
};

// A list of scans with fake pools (one item each) and a page for every scan added.
class TTabsRig {
public:
    // A destructor's body runs before the members are destroyed, so Pump is called while the list,
    // the grids and the view all still exist.
    ~TTabsRig() { Pump(); }

    // A scan whose identification has ended and whose page is built.
    TScan* AddWithPage(int32_t id)
    {
        TScanParameters parameters;
        parameters.SearchId = id;
        TScan* scan = Tabs.Add(nullptr, parameters, IdenticalCriteria(), {});
        // The grid comes first because the page is built on a reference to it. Held by pointer, a
        // grid keeps its address when the vector grows, and its index is that of its scan in the
        // order of adding.
        Grids.push_back(std::make_unique<TFakeGrid>());
        scan->BuildPage(std::make_unique<TFakePage>(*Grids.back()));
        return scan;
    }
    static void End(TScan* scan) { scan->SetScanStatus(TScanSStatus::Ended); }
    std::vector<int32_t> Ids() const
    {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < Tabs.GetCount(true); ++i) ids.push_back(Tabs.GetTab(i)->Parameters().SearchId);
        return ids;
    }

    // The order of the members matters: Setup uses Settings, View, Starts and Main, so Tabs, built
    // from it, comes last. Members are destroyed in reverse, so the list goes first, while the
    // grids and the view it works with are still there.
    TTestDir Settings;
    TFakeView View;
    int Starts = 0;
    std::vector<std::unique_ptr<TFakeGrid>> Grids;
    // Tabs is not constructed yet at this point. A reference to it may be bound here, but nothing
    // may be called through it until Tabs itself is built.
    TFakeMainWindow Main{Tabs};
    TScanTabs Tabs{Setup()};

private:
    TScanTabsSetup Setup()
    {
        TScanTabsSetup setup;
        setup.MainWindow = &Main;
        setup.View = &View;
        setup.SettingsRoot = Settings.Path();
        // Captures the rig itself to reach Starts, so a rig must stay where it was made for as
        // long as its list can ask for pools.
        setup.MakePool = [this](TScan& scan, uint8_t type) {
            return std::unique_ptr<IGroupPool>(std::make_unique<TFakePool>(scan, type, 1, &Starts));
        };
        return setup;
    }
};

// An identification window as the list sees it: freed, it deletes its scan when cancelled.
class TFakeWindow final : public IPendingIdentification {
public:
    TFakeWindow(TScanTabs& tabs, bool cancelled, int* freed) : mTabs(tabs), mCancelled(cancelled), mFreed(freed)
    {
        Scan = mTabs.Add(this, {}, IdenticalCriteria(), {QStringLiteral("/p")});
    }
    // Leaves the pending windows first, then deletes the scan if cancelled, without asking for
    // another to be shown. A window that a test has already taken off the list calls RemovePending
    // a second time here, so the list has to accept a window it no longer holds.
    ~TFakeWindow() override
    {
        ++*mFreed;
        mTabs.RemovePending(this);
        if (mCancelled) mTabs.Delete(Scan, false);
    }
    TScan* Scan = nullptr;

private:
    TScanTabs& mTabs;
    bool mCancelled;
    int* mFreed;
};

// An archive side that answers nothing; only its address matters here.
class TNoArchives final : public IArchiveEntries {
public:
    int32_t ExtractEntry(const QString&, const QString&, const QString&, const std::atomic<uint8_t>*) override
    {
        return -1;
    }
    int32_t ExtractEntries(const QString&, const QStringList&, const QString&, const std::atomic<uint8_t>*,
                           const std::function<void(int32_t)>&) override
    {
        return -1;
    }
    int32_t DeleteEntry(const QString&, const QString&) override { return -1; }
    bool HasEntry(const QString&, const QString&, uint64_t, uint64_t) override { return false; }
};

// Devices without objects; the maker counts the searches it made devices for.
class TNoDevices final : public IDeviceObjects {
public:
    static inline int Made = 0;
    static std::unique_ptr<IDeviceObjects> Make()
    {
        ++Made;
        return std::make_unique<TNoDevices>();
    }
    int32_t CopyObject(const TScanItemWpdObject&, const QString&, const std::atomic<uint8_t>*) override
    {
        return devobj::kUnreachable;
    }
    int32_t DeleteObject(const TScanItemWpdObject&, uint64_t, FILETIME) override { return devobj::kUnreachable; }
    int32_t ObjectExists(const TScanItemWpdObject&) override { return 0; }
};

} // namespace

// What the identification hands a search reaches that search alone: the crash files, the
// archive side, and devices of its own, made once as the search is made.
TEST(ScanTabs, EachScanHoldsTheServicesItWasAddedWith)
{
    TTabsRig rig;
    TCrashFiles crashes(rig.Settings.File(QStringLiteral("crashes")));
    TNoArchives archives;
    TNoDevices::Made = 0;
    TScanServices services;
    services.CrashFiles = &crashes;
    services.ArchiveEntries = &archives;
    services.MakeDeviceObjects = &TNoDevices::Make;
    TScan* with = rig.Tabs.Add(nullptr, {}, IdenticalCriteria(), {}, services);
    TScan* other = rig.Tabs.Add(nullptr, {}, IdenticalCriteria(), {}, services);
    TScan* without = rig.Tabs.Add(nullptr, {}, IdenticalCriteria(), {});
    for (const TScan* scan : {with, other}) {
        EXPECT_EQ(scan->CrashFiles(), &crashes);
        EXPECT_EQ(scan->ArchiveEntries(), &archives);
        EXPECT_NE(dynamic_cast<TNoDevices*>(scan->Wpd()), nullptr);
    }
    EXPECT_NE(with->Wpd(), other->Wpd());
    EXPECT_EQ(TNoDevices::Made, 2);
    EXPECT_EQ(without->CrashFiles(), nullptr);
    EXPECT_EQ(without->ArchiveEntries(), nullptr);
    EXPECT_EQ(without->Wpd(), nullptr);
}

// Even with nothing to delete, DeleteEnded turns to the configuration page. The single C also
// shows that building the list asked for no page.
TEST(ScanTabs, EmptyList)
{
    TTabsRig rig;
    EXPECT_EQ(rig.Tabs.CountBusy(), 0);
    EXPECT_EQ(rig.Tabs.GetCount(true), 0);
    EXPECT_EQ(rig.Tabs.GetCount(false), 0);
    EXPECT_EQ(rig.Tabs.FindActive(), nullptr);
    rig.Tabs.DeleteEnded();
    EXPECT_EQ(rig.View.Pages, "C");
}

// GetCount(true) includes the scans of pending windows, GetCount(false) leaves them out. Once
// RemovePending has run, the scan counts in both, and deleting the window, which was not
// cancelled, takes nothing away.
TEST(ScanTabs, PendingScanIsBusyAndCountedOnlyInAll)
{
    TTabsRig rig;
    int freed = 0;
    auto* window = new TFakeWindow(rig.Tabs, false, &freed);
    EXPECT_EQ(rig.Tabs.GetCount(true), 1);
    EXPECT_EQ(rig.Tabs.GetCount(false), 0);
    EXPECT_EQ(rig.Tabs.CountBusy(), 1);
    EXPECT_TRUE(rig.Tabs.IsPending(window));
    EXPECT_EQ(rig.View.Arranged, (std::vector<size_t>{1}));
    rig.Tabs.RemovePending(window);
    EXPECT_EQ(rig.Tabs.GetCount(false), 1);
    delete window;
    EXPECT_EQ(rig.Tabs.GetCount(true), 1) << "a window that went on leaves its scan";
}

// Two things keep a scan busy: a status that has not ended, and a job still running in its grid.
// DeleteEnded passes over a busy scan, so an ended one stays on the list until its job is over
// too.
TEST(ScanTabs, EndedScanStaysBusyWhileItsGridRunsAJob)
{
    TTabsRig rig;
    TScan* scan = rig.AddWithPage(1);
    EXPECT_EQ(rig.Tabs.CountBusy(), 1);
    TTabsRig::End(scan);
    rig.Grids[0]->JobRunning = true;
    EXPECT_EQ(rig.Tabs.CountBusy(), 1);
    rig.Tabs.DeleteEnded();
    EXPECT_EQ(rig.Tabs.GetCount(true), 1) << "not while the job runs";
    rig.Grids[0]->JobRunning = false;
    EXPECT_EQ(rig.Tabs.CountBusy(), 0);
}

// The end of the session frees the list while a grid's file job runs: the list runs the job's
// end on the main thread first, while the scan and its items are still there.
TEST(ScanTabs, TheEndWaitsForAGridsJobAndServesItsEnd)
{
    std::thread job;
    std::atomic<int32_t> seenId{0};
    bool endedQuietly = false;
    {
        TTabsRig rig;
        TScan* scan = rig.AddWithPage(7);
        TTabsRig::End(scan);
        TFakeGrid* grid = rig.Grids[0].get();
        grid->JobRunning = true;
        job = std::thread([&seenId, &endedQuietly, grid, scan] {
            // The job ends once the list is being freed: its end must still find the scan.
            for (int i = 0; i < kHangMs && !grid->Ending; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The main thread is by then inside the list's destructor and runs this from there.
            // Clearing JobRunning comes last, since it is what lets the freeing go on to the scan
            // read just before.
            Synchronize([&] {
                endedQuietly = grid->Ending;
                seenId = scan->Parameters().SearchId;
                grid->JobRunning = false;
            });
        });
    }
    job.join();
    EXPECT_TRUE(endedQuietly);
    EXPECT_EQ(seenId.load(), 7);
}

// Scans get the ids 1, 2, 3, while Deleted counts from 0. With index 0 of three deleted, ids 2 and
// 3 are left and the next one, 2, is shown; with index 2 deleted there is no next, so the one
// before, again 2, is shown. Pages has no "-" since none of the scans was shown before.
TEST(ScanTabs, DeleteShowsANeighbourWhenAsked)
{
    struct TCase {
        const char* Name;
        int Count;
        int Deleted; // index
        bool Activate;
        std::vector<int32_t> Left;
        int32_t Shown; // 0: none
        std::string Pages;
    } cases[] = {
        {"the only scan", 1, 0, true, {}, 0, "C"},
        {"the first of three", 3, 0, true, {2, 3}, 2, "+R"},
        {"the third of three", 3, 2, true, {1, 2}, 2, "+R"},
        {"without activating", 3, 1, false, {1, 3}, 0, ""},
    };
    for (const TCase& c : cases) {
        TTabsRig rig;
        std::vector<TScan*> scans;
        for (int i = 1; i <= c.Count; ++i) scans.push_back(rig.AddWithPage(i));
        rig.View.Pages.clear();
        rig.View.Arranged.clear();
        EXPECT_TRUE(rig.Tabs.Delete(scans[size_t(c.Deleted)], c.Activate)) << c.Name;
        EXPECT_EQ(rig.Ids(), c.Left) << c.Name;
        TScan* shown = rig.Tabs.FindActive();
        EXPECT_EQ(shown ? shown->Parameters().SearchId : 0, c.Shown) << c.Name;
        EXPECT_EQ(rig.View.Pages, c.Pages) << c.Name;
        EXPECT_FALSE(rig.View.Arranged.empty()) << c.Name;
        EXPECT_FALSE(rig.Tabs.Delete(scans[size_t(c.Deleted)], c.Activate)) << c.Name << ": not twice";
    }
}

TEST(ScanTabs, ActivateShowsOnePageAtATime)
{
    TTabsRig rig;
    TScan* a = rig.AddWithPage(1);
    TScan* b = rig.AddWithPage(2);
    rig.Tabs.Activate(a);
    EXPECT_EQ(rig.Tabs.FindActive(), a);
    rig.View.Pages.clear();
    rig.Tabs.Activate(b);
    EXPECT_EQ(rig.Tabs.FindActive(), b);
    EXPECT_FALSE(a->IsShown());
    EXPECT_EQ(rig.View.Pages, "-+R");
}

// Scans 1 and 3 have ended and 2 was aborted, which counts as ended too; 4 got no status and stays
// busy. The shown scan, 3, is among those deleted, so the list must choose another, and 4 is the
// one left.
TEST(ScanTabs, DeleteEndedKeepsTheBusyAndShowsTheFirstLeft)
{
    TTabsRig rig;
    TScan* first = rig.AddWithPage(1);
    TScan* second = rig.AddWithPage(2);
    TScan* third = rig.AddWithPage(3);
    rig.AddWithPage(4);
    TTabsRig::End(first);
    TTabsRig::End(third);
    second->SetScanStatus(TScanSStatus::Aboarted);
    rig.Tabs.Activate(third);
    rig.Tabs.DeleteEnded();
    EXPECT_EQ(rig.Ids(), (std::vector<int32_t>{4}));
    ASSERT_NE(rig.Tabs.FindActive(), nullptr);
    EXPECT_EQ(rig.Tabs.FindActive()->Parameters().SearchId, 4);
}

TEST(ScanTabs, ClearFreesThePendingWindowsThenTheEndedScans)
{
    TTabsRig rig;
    int freed = 0;
    TScan* ended = rig.AddWithPage(1);
    TTabsRig::End(ended);
    // No pointer is kept: Clear frees this window, whose destructor then deletes its own scan. Of
    // the other two scans, the one with id 1 goes because it has ended, and the one kept is
    // neither pending nor ended.
    new TFakeWindow(rig.Tabs, true, &freed);
    auto* going = new TFakeWindow(rig.Tabs, false, &freed);
    TScan* kept = going->Scan; // its identification went on: the scan waits to be started
    rig.Tabs.RemovePending(going);
    delete going;
    EXPECT_EQ(freed, 1);
    rig.Tabs.Clear();
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(rig.Tabs.GetCount(true), 1);
    EXPECT_EQ(rig.Tabs.GetTab(0), kept);
}

// Buttons of 100 start 103 apart: 0, 103, 206. The fourth would reach from 309 to 409, past the
// bar's 320, so it opens a row 26 lower, at top 27. The bar grows by the same 26 for each new row,
// from 20 to 46. A button of 400 does not fit even the first row: it moves down to 27, the next
// one to 53, and the height is 20 + 2 * 26 = 72.
TEST(ScanTabs, TabButtonsLaidOutInRows)
{
    struct TCase {
        const char* Name;
        std::vector<TTabButtonSize> Buttons;
        int32_t BarWidth;
        std::vector<std::pair<int32_t, int32_t>> Places; // left, top
        int32_t Height;
    } cases[] = {
        {"none", {}, 320, {}, 20},
        {"four of 100 on 320",
         {{100, 24}, {100, 24}, {100, 24}, {100, 24}},
         320,
         {{0, 1}, {103, 1}, {206, 1}, {0, 27}},
         46},
        {"wider than the bar", {{400, 24}, {50, 24}}, 320, {{0, 27}, {0, 53}}, 72},
    };
    for (const TCase& c : cases) {
        const TTabLayout layout = LayoutTabButtons(c.Buttons, c.BarWidth, 20);
        std::vector<std::pair<int32_t, int32_t>> places;
        for (const TTabButtonPlace& p : layout.Places) places.emplace_back(p.Left, p.Top);
        EXPECT_EQ(places, c.Places) << c.Name;
        EXPECT_EQ(layout.BarHeight, c.Height) << c.Name;
    }
}
