#pragma once
// Whole identical-mode searches as the main window runs them, without windows: the run's table
// store in a temporary folder, the list of scans, and a main window that starts each search
// when its identification ends, on a page that shows nothing.
#include "../IdentificationFixtures.h"
#include "foundation/DiskGroups.h"
#include "scan/GroupPool.h"
#include "scan/ScanHeadlessPage.h"
#include "scan/ScanItem.h"
#include "scan/ScanTabs.h"
#include "sources/forms/PrepareGroupPoolForm.h"
#include "support/TempDir.h"
#include "tablestore/DBLiteDesc.h"

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using TGroups = std::set<std::vector<QString>>; // each group's paths below the tree, sorted

// The run's table store in a folder of its own, and a main window that starts each search
// when its identification ends.
class TSearchRig : public IScanMainWindow {
public:
    TSearchRig()
    {
        const QString db = Data.Path() + QStringLiteral("/DB");
        QDir().mkpath(db);
        QDir().mkpath(Data.Path() + QStringLiteral("/DB_BCK"));
        Database = new TDBLiteDesc(db, Data.Path() + QStringLiteral("/DB_BCK"));
        EXPECT_EQ(Database->Open(0, false), 0);
        PumpUntil([] { return Database->GetOpenState() != TDBLiteDesc::osOpening; });
        EXPECT_EQ(Database->GetOpenState(), TDBLiteDesc::osOpen);

        TDiskGroup* group = DiskGroups.AddSeparateGroup(QStringLiteral("#tree/x"), 0);
        for (int type = 0; type < 4; ++type) group->ThreadCounts[type] = 3;
        mHandle = RegisterWindow([this](TMessage& m) { Dispatch(m); });
        TScanTabsSetup setup;
        setup.MainWindow = this;
        setup.DiskGroups = &DiskGroups;
        setup.SettingsRoot = Settings.Path();
        Tabs = std::make_unique<TScanTabs>(setup);
        Tabs->OnSearchEnded = [this](TScan&) { ++Ended; };
    }
    ~TSearchRig() override
    {
        Tabs.reset();
        UnregisterWindow(mHandle);
        UnbindItemRowStore();
        FreeDatabase();
    }
    HWND Handle() const override { return mHandle; }
    bool ShowHintChecked() const override { return false; }

    // Starts an identical-mode search over the tree; it runs as the loop is pumped.
    TScan* Begin(int32_t threads = 3)
    {
        TPrepareSetup setup;
        setup.Tabs = Tabs.get();
        setup.Parameters.SearchId = ++mSearchId;
        setup.Parameters.NumMaxThread = threads;
        setup.Criteria.Mode = smIdentical;
        setup.Criteria.bSameContent = 1;
        setup.Criteria.Calculate();
        setup.Job.Options.TypeIncluded = {true, false, false, false};
        setup.Job.Options.ScanHiddenFiles = 1;
        setup.Paths = {Tree.Path()};
        setup.DiskGroupCount = 1;
        setup.DiskGroupOfPath = [](const QString&) { return 0; };
        setup.MainWindow = mHandle;
        TfPrepareGroopPool* window = CreatePrepareGroopPool(setup);
        TScan* scan = window->Scan();
        StartDeviceThreads(window);
        return scan;
    }
    // Pumps until the scan ended or aborted.
    bool Finish(TScan* scan)
    {
        return PumpUntil([scan] { return scan->IsEnded(false); });
    }
    TScan* Search(int32_t threads = 3)
    {
        TScan* scan = Begin(threads);
        EXPECT_TRUE(Finish(scan));
        return scan;
    }

    TGroups Groups(TScan* scan) const
    {
        TGroups groups;
        auto* pool = dynamic_cast<TGroupPool*>(scan->GetGroupPool(0));
        if (!pool) return groups;
        for (int32_t g = 0; g < pool->Groups.Count(); ++g) {
            std::vector<QString> paths;
            for (const TScanItem* item : pool->Groups.Get(g)->Items)
                paths.push_back(QDir(Tree.Path()).relativeFilePath(TScanItem::FullPath(item)));
            std::sort(paths.begin(), paths.end());
            groups.insert(paths);
        }
        return groups;
    }

    TTestDir Data;
    TTestDir Settings;
    TTestDir Tree;
    TDiskGroups DiskGroups;
    std::unique_ptr<TScanTabs> Tabs;
    std::vector<TScanHeadlessPage*> Pages;
    std::function<void(TScanHeadlessPage&)> PreparePage;
    int Ended = 0;

private:
    void Dispatch(TMessage& m)
    {
        if (m.Msg == WM_ScanChangeStatus) {
            Tabs->OnScanChangeStatus(m);
        } else if (m.Msg == WM_IdentificationEnded) {
            TfPrepareGroopPool* window = FindPrepareGroopPool(m.WParam);
            ASSERT_NE(window, nullptr);
            TScan* scan = window->Scan();
            Tabs->RemovePending(window);
            auto page = std::make_unique<TScanHeadlessPage>();
            Pages.push_back(page.get());
            if (PreparePage) PreparePage(*page);
            scan->BuildPage(std::move(page));
            Tabs->Activate(scan);
            scan->Start();
        }
    }

    HWND mHandle = 0;
    int32_t mSearchId = 0;
};
