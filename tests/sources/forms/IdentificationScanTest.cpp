// The identification window makes its search in the list of scans and fills that search's
// pools; a cancelled or empty search is deleted when the window goes, and the list frees a
// window still pending when it is cleared.
#include "sources/forms/PrepareGroupPoolForm.h"

#include "../IdentificationFixtures.h"
#include "foundation/DiskGroups.h"
#include "scan/GroupPool.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Tick count that the tests move by hand; Now hands it to the scan list, so elapsed times come out
// exact. It is a global that SetUp leaves alone, so a test that depends on its value sets it
// first.
uint64_t gNow = 1000;
uint64_t Now() { return gNow; }

class TMain final : public IScanMainWindow {
public:
    explicit TMain(HWND handle) : mHandle(handle) {}
    HWND Handle() const override { return mHandle; }
    bool ShowHintChecked() const override { return false; }

private:
    HWND mHandle;
};

// Two disk groups: "<root>/g0" and "<root>/g1"; "<root>/other" belongs to none.
class IdentificationScan : public ::testing::Test {
protected:
    // Builds all that a window needs except setup.Paths, which each test fills in before it calls
    // CreatePrepareGroopPool.
    void SetUp() override
    {
        root = dir.Path();
        fixtures::MakeTree(root, {"g0/a.bin:10", "g0/b.bin:10", "g1/c.bin:10", "other/d.bin:10"});
        for (int i = 0; i < 2; ++i) {
            // Group i is the same number that DiskGroupOfPath returns for "g0" or "g1" and that
            // later indexes the pool's Devices.
            TDiskGroup* group = diskGroups.AddSeparateGroup(QStringLiteral("#disk%1/x").arg(i), i);
            for (int type = 0; type < 4; ++type) group->ThreadCounts[type] = 1;
        }
        TScanTabsSetup tabsSetup;
        tabsSetup.MainWindow = &main;
        tabsSetup.DiskGroups = &diskGroups;
        tabsSetup.Ticks = Now;
        tabsSetup.SettingsRoot = settings.Path();
        tabs = std::make_unique<TScanTabs>(tabsSetup);

        setup.Tabs = tabs.get();
        setup.Job.Parameters.SearchId = 5;
        setup.Criteria.Mode = smIdentical;
        setup.Criteria.Calculate();
        setup.DiskGroupCount = 2;
        // Maps a path to its group by prefix: root + "/g1/c.bin" gives 1, while anything under
        // "/other" gives -1, meaning no group.
        setup.DiskGroupOfPath = [this](const QString& path) -> int32_t {
            if (path.startsWith(root + "/g0")) return 0;
            if (path.startsWith(root + "/g1")) return 1;
            return -1;
        };
        setup.MainWindow = receiver.Handle;
    }
    // The list goes first, while the main window and disk groups it was given pointers to still
    // exist.
    void TearDown() override { tabs.reset(); }

    static bool Freed(const QPointer<TfPrepareGroopPool>& window) { return WindowFreed(window); }

    TTestDir dir;
    TTestDir settings;
    QString root;
    TDiskGroups diskGroups;
    TMessageReceiver receiver;
    // Built from receiver.Handle, so receiver has to stay declared above it.
    TMain main{receiver.Handle};
    std::unique_ptr<TScanTabs> tabs;
    TPrepareSetup setup;
};

} // namespace

TEST_F(IdentificationScan, ItemsReachTheSubPoolOfTheirDiskGroup)
{
    setup.Paths = {root + "/g0", root + "/g1"};
    QPointer<TfPrepareGroopPool> window = CreatePrepareGroopPool(setup);
    TScan* scan = window->Scan();
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(tabs->GetCount(true), 1);
    EXPECT_TRUE(tabs->IsPending(window.data()));
    EXPECT_EQ(scan->Parameters().SearchId, 5);
    EXPECT_EQ(scan->Paths(), setup.Paths);

    StartDeviceThreads(window);
    const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->LParam, irDone);
    tabs->RemovePending(window.data());
    ASSERT_TRUE(Freed(window));

    ASSERT_EQ(tabs->GetCount(false), 1);
    auto* pool = dynamic_cast<TGroupPool*>(scan->GetGroupPool(0));
    ASSERT_NE(pool, nullptr);
    // Both files under g0 land in sub-pool 0 and the single c.bin in sub-pool 1; d.bin is outside
    // the searched paths.
    EXPECT_EQ(pool->Devices[0]->Items.size(), 2u);
    EXPECT_EQ(pool->Devices[1]->Items.size(), 1u);
    EXPECT_EQ(scan->GetGroupPool(1), nullptr); // no media unit registered here
    // A search that ends with irDone stays in the list and posts no idle check, unlike the deleted
    // searches in the next test.
    EXPECT_EQ(receiver.Count(WM_CheckIdle), 0);
}

TEST_F(IdentificationScan, CancelledOrEmptySearchIsDeletedWithTheWindow)
{
    struct TCase {
        const char* Name;
        QStringList Paths;
        bool Cancel;
        int32_t Result;
    };
    const TCase cases[] = {
        {"nothing to scan", {root + "/other"}, false, irNothingToScan},
        {"cancelled", {root + "/g0"}, true, irCancelled},
    };
    for (const TCase& c : cases) {
        // Both cases share one receiver, so messages of the first must go or the WM_CheckIdle
        // count of the second would include them.
        receiver.Messages.clear();
        setup.Paths = c.Paths;
        QPointer<TfPrepareGroopPool> window = CreatePrepareGroopPool(setup);
        ASSERT_EQ(tabs->GetCount(true), 1) << c.Name;
        // Cancelled before the device threads start, so the result does not depend on how fast
        // they get through the files.
        if (c.Cancel) window->bCancelClick();
        StartDeviceThreads(window);
        const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
        ASSERT_NE(ended, nullptr) << c.Name;
        EXPECT_EQ(ended->LParam, c.Result) << c.Name;
        // Freed before the main window took it off the list: the list forgets it all the same.
        ASSERT_TRUE(Freed(window)) << c.Name;
        EXPECT_EQ(tabs->GetCount(true), 0) << c.Name;
        EXPECT_EQ(receiver.Count(WM_CheckIdle), 1) << c.Name;
        tabs->Clear(); // would free a window the list still held
    }
}

TEST_F(IdentificationScan, PauseMovesTheSearchsPauseClock)
{
    setup.Paths = {root + "/g0"};
    std::unique_ptr<TfPrepareGroopPool> window(CreatePrepareGroopPool(setup));
    // The unique_ptr owns this window; if closing also deleted it, it would be freed twice.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    TScan* scan = window->Scan();
    window->tStatusTimer(); // shown, the animation running
    gNow = 5000;
    window->bPauseClick();
    EXPECT_EQ(scan->PauseStartTick(), 5000u);
    gNow = 5250;
    window->bPauseClick();
    EXPECT_EQ(scan->PauseStartTick(), 0u);
    // The clock went from 5000 to 5250 between the two clicks, so 250 ticks count as paused, and
    // the start tick is back at 0.
    EXPECT_EQ(scan->PausedTime(), 250u);
    tabs->RemovePending(window.get());
}

TEST_F(IdentificationScan, ClearFreesAPendingWindow)
{
    setup.Paths = {root + "/g0", root + "/g1"};
    // The QPointer turns null when the window is destroyed, which is how the test sees that Clear
    // freed it.
    QPointer<TfPrepareGroopPool> window = CreatePrepareGroopPool(setup);
    StartDeviceThreads(window);
    window->bCancelClick();
    tabs->Clear(); // as the main window does when it closes
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(tabs->GetCount(true), 0);
    // Delivers what is already posted before counting, so that a zero cannot merely mean an end
    // message still sitting in the queue.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(receiver.Count(WM_IdentificationEnded), 0);
}
