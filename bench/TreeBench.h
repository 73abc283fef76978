#pragma once
// The folder view in a shown window, as the main window holds it, with the window's side of it:
// the benchmarks of the folder tree share them.
#include "sources/forms/DiskView.h"
#include "sources/forms/FilesGrid.h"
#include "sources/forms/TreeEx.h"
#include "sources/forms/TreeExWidgets.h"
#include "support/TreePictures.h"

#include <QHeaderView>
#include <QTableView>

#include <memory>

// The window's side of the folder tree, with its file grid: a few rows high, as the window's.
class TBenchHost : public IDiskViewHost {
public:
    TBenchHost()
    {
        GridView.setModel(&Grid);
        GridView.horizontalHeader()->setResizeContentsPrecision(0);
        GridView.resize(300, 95);
    }
    void FilesGridBeginUpdate() override {}
    void FilesGridEndUpdate() override {}
    int32_t FilesGridRowCount() const override { return Grid.RowCount(); }
    void SetFilesGridRowCount(int32_t count) override { Grid.SetRowCount(count); }
    void SetFilesGridCell(int32_t column, int32_t row, const QString& text) override { Grid.SetCell(column, row, text); }
    void SetFilesGridFolder(std::shared_ptr<diskview::TGridFolder> folder) override { Grid.SetFolder(std::move(folder)); }
    void ResetFolderGridRows() override
    {
        GridView.resizeColumnsToContents();
        ++Filled;
    }
    int Filled = 0; // listings that reached the grid
    void WaitCursorOn() override {}
    void WaitCursorOff() override {}
    int32_t DateFormatIndex() const override { return 0; }
    QStringList ChooseFilesToAdd() override { return {}; }
    QStringList TypedNetServers() const override { return {}; }
    bool ShowHiddenShares() const override { return false; }

    TFilesGridModel Grid;
    QTableView GridView;
};

// The folder view over a tree in a shown window, as the main window holds them.
struct TShownTree {
    TShownTree()
    {
        Area.resize(300, 700);
        View = std::make_unique<TDiskView>();
        Tree = std::make_unique<TTreeEx>([this](TTreeExNode* node, int32_t event) { View->OnTreeEvent(node, event); },
                                         &Area, &Pictures.Arrows, &Pictures.Nodes);
        View->Init(Tree.get(), &Host, 0, true);
        Area.show();
        Host.GridView.show();
    }
    ~TShownTree()
    {
        Tree.reset();
        View.reset();
        TTreeEx::SelectedNode = nullptr;
    }
    TTreePictures Pictures;
    TTreeExView Area;
    TBenchHost Host;
    std::unique_ptr<TDiskView> View;
    std::unique_ptr<TTreeEx> Tree;
};
