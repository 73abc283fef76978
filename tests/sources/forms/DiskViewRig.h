#pragma once
// A folder tree hosted as the main window hosts it, with a window side of the test's own.
#include "sources/forms/DiskView.h"

#include "foundation/DiskGroups.h"
#include "foundation/DiskInfo.h"
#include "settings/Settings.h"
#include "sources/Wpd.h"
#include "sources/forms/FilesGrid.h"
#include "sources/forms/TreeExWidgets.h"
#include "support/Patience.h"
#include "support/TreePictures.h"
#include "support/WaitWithEvents.h"
#include "support/WpdFake.h"

#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The window's side: the window's grid model, a nesting hourglass and a file dialog.
class TFakeHost : public IDiskViewHost {
public:
    TFakeHost()
    {
        const char* titles[] = {"Name", "Size", "Modified on"};
        for (int column = 0; column < 3; ++column) Grid.SetCell(column, 0, QString::fromLatin1(titles[column]));
    }
    void FilesGridBeginUpdate() override { ++Brackets; }
    void FilesGridEndUpdate() override { --Brackets; }
    int32_t FilesGridRowCount() const override { return Grid.RowCount(); }
    void SetFilesGridRowCount(int32_t count) override { Grid.SetRowCount(count); }
    void SetFilesGridCell(int32_t column, int32_t row, const QString& text) override { Grid.SetCell(column, row, text); }
    void SetFilesGridFolder(std::shared_ptr<diskview::TGridFolder> folder) override { Grid.SetFolder(std::move(folder)); }
    void ResetFolderGridRows() override {}
    void WaitCursorOn() override { ++WaitCursor; }
    void WaitCursorOff() override { --WaitCursor; }
    int32_t DateFormatIndex() const override { return 0; }
    QStringList ChooseFilesToAdd() override { return Chosen; }
    QStringList TypedNetServers() const override { return TypedServers; }
    bool ShowHiddenShares() const override { return ShowHidden; }

    // The column's cells below the titles, as the grid shows them: a folder's files are read as
    // they are asked for.
    QStringList Column(int column) const
    {
        QStringList cells;
        for (int row = 0; row < Grid.rowCount(); ++row) cells << Grid.index(row, column).data().toString();
        return cells;
    }

    TFilesGridModel Grid;
    int Brackets = 0;
    int WaitCursor = 0;
    QStringList Chosen;
    QStringList TypedServers;
    bool ShowHidden = false;
};

class DiskViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tree lists the fake's devices, none unless a test adds one.
        SetWpdBackend(&mDevices);
        // Hosted as the main window will host it: a scroll area inside an ordinary window.
        mWindow.resize(500, 400);
        (new QVBoxLayout(&mWindow))->addWidget(&mHostArea);
        mWindow.show();
        mTree = std::make_unique<TTreeEx>([this](TTreeExNode* node, int32_t event) { mView->OnTreeEvent(node, event); },
                                          &mHostArea, &mArrows, &mPictures);
        // Qt's own checks of a model, at each change the tree tells the view of.
        new QAbstractItemModelTester(mTree->GetModel(), QAbstractItemModelTester::FailureReportingMode::Fatal,
                                     mTree->GetModel());
    }
    void TearDown() override
    {
        mTree.reset();
        SetWpdBackend(nullptr);
        settings::SkipHiddenDir_F.store(0);
        EXPECT_EQ(mHost.Brackets, 0);
        EXPECT_EQ(mHost.WaitCursor, 0);
    }
    void Init(const QString& sysRoot = QString(), TDiskGroups* groups = nullptr)
    {
        mView = std::make_unique<TDiskView>(sysRoot);
        mView->Init(mTree.get(), &mHost, 0, true, groups);
    }
    static QStringList ChildNames(const TTreeExNode* node)
    {
        QStringList names;
        for (int32_t i = 0; i < node->GetChildCount(); ++i) names << node->GetChild(i)->GetName();
        return names;
    }
    // Opens the nodes from the volume that holds the path down to the path's own node.
    TTreeExNode* Reach(const QString& path)
    {
        const QString mount = VolumeOfPath(path);
        // Opened on the way, as the user opens them: a node in a closed branch has no line.
        if (!mView->ComputerNode->IsExpanded()) mView->ComputerNode->Toggle();
        TTreeExNode* node = mView->ComputerNode->FindChild(mount);
        if (!node) return nullptr;
        const QString rest = path.mid(mount.size());
        for (const QString& name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (!node->IsExpanded()) node->Toggle();
            // A folder of thousands on the way gives its rows as they come.
            EXPECT_TRUE(WaitWithEvents([&] { return !mView->Filling(node); }, kHangMs));
            node = node->FindChild(name);
            if (!node) return nullptr;
        }
        return node;
    }

    TImageList mArrows;
    TImageList mPictures;
    QWidget mWindow;
    TTreeExView mHostArea;
    TFakeWpdBackend mDevices;
    TFakeHost mHost;
    std::unique_ptr<TDiskView> mView;
    std::unique_ptr<TTreeEx> mTree;
};
