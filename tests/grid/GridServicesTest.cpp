// What a grid reaches above its layer comes with it when it is made: a grid made with empty
// services needs nothing bound first, and each service is reached from the grid it was given to.
#include "SelectRig.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Every service records its calls in the one list.
QStringList* gCalls = nullptr;

class TRecordingWindow final : public IScanMainWindow {
public:
    HWND Handle() const override { return 0; }
    bool ShowHintChecked() const override { return false; }
    void SetWindowShow(TWindowShow) override { *gCalls << QStringLiteral("main window"); }
};

class TRecordingFileCommands final : public IGridFileCommands {
public:
    void DeleteClickedItem(const TGridSelection&, TDeleteTo) override { *gCalls << QStringLiteral("file commands"); }
    void DeleteSelectedByKey(const TGridSelection&, TDeleteTo) override { *gCalls << QStringLiteral("file commands"); }
    void DeleteSelectedFolders(const TGridSelection&, TDeleteTo) override { *gCalls << QStringLiteral("file commands"); }
    void DeleteShownItem(const TGridSelection&, TScanItem*, TDeleteTo) override
    {
        *gCalls << QStringLiteral("file commands");
    }
    void ReplaceSelectedByLinks(const TGridSelection&, bool) override { *gCalls << QStringLiteral("file commands"); }
    void MoveSelectedToStorage(const TGridSelection&, TSubFolders, TMoveTo) override
    {
        *gCalls << QStringLiteral("file commands");
    }
    void CopySelectedToFolder(const TGridSelection&, TSubFolders) override { *gCalls << QStringLiteral("file commands"); }
};

class TRecordingExports final : public IGridExportCommands {
public:
    void miExportCsvClick(TScanDrawGrid&) override { *gCalls << QStringLiteral("exports"); }
    void miExportHtmlClick(TScanDrawGrid&) override { *gCalls << QStringLiteral("exports"); }
    void miExportXmlClick(TScanDrawGrid&) override { *gCalls << QStringLiteral("exports"); }
};

struct TRecordingServices {
    TRecordingServices() { gCalls = &Calls; }
    ~TRecordingServices() { gCalls = nullptr; }
    TGridServices Services()
    {
        TGridServices services;
        services.MainWindow = &Window;
        services.FileCommands = &FileCommands;
        services.ExportCommands = &Exports;
        services.RenameBox = [](TScanItem*) {
            *gCalls << QStringLiteral("rename box");
            return false;
        };
        services.SelectItems = [](TScanDrawGrid*, const std::vector<TGroupItems*>*, const QString&, const QString&,
                                  bool, int32_t) {
            *gCalls << QStringLiteral("selection window");
            return false;
        };
        services.FullScreen = [](TScanDrawGrid&, QPoint) { *gCalls << QStringLiteral("full screen"); };
        services.LocateItem = [](QWidget*, bool, QString&) {
            *gCalls << QStringLiteral("locate");
            return false;
        };
        services.DateFormat = [] { return int32_t(2); };
        return services;
    }
    QStringList Calls;
    TRecordingWindow Window;
    TRecordingFileCommands FileCommands;
    TRecordingExports Exports;
};

void Fill(TSelectRig& rig)
{
    TScanItem* a = rig.Item(QStringLiteral("a.jpg"), 10);
    TScanItem* b = rig.Item(QStringLiteral("b.jpg"), 10);
    rig.Push({rig.Group({a, b})});
    rig.Click({2, 1}); // b, selected
}

} // namespace

TEST(GridServices, EachServiceIsReachedOnlyFromTheGridMadeWithIt)
{
    TRecordingServices recording;
    TSelectRig served(GridCriteria(smMediaNotSimilarContent), {}, {}, recording.Services());
    TSelectRig empty(GridCriteria(smMediaNotSimilarContent)); // nothing set anywhere first
    Fill(served);
    Fill(empty);
    EXPECT_EQ(served.Grid->DateFormat(), 2);
    EXPECT_EQ(empty.Grid->DateFormat(), 0);
    // The second build's entries exist only with their commands.
    EXPECT_NE(served.Grid->miDeleteSelected, nullptr);
    EXPECT_NE(served.Grid->miExportCsv, nullptr);
    EXPECT_EQ(empty.Grid->miDeleteSelected, nullptr);
    EXPECT_EQ(empty.Grid->miExportCsv, nullptr);

    using TCommand = std::function<void(TScanDrawGrid&)>;
    const struct {
        const char* Service;
        TCommand Command;
    } cases[] = {
        {"main window", [](TScanDrawGrid& g) { g.miFullScreenClick(); }},
        {"file commands", [](TScanDrawGrid& g) { g.dgKeyDown(Qt::Key_Delete, Qt::NoModifier); }},
        {"exports", [](TScanDrawGrid& g) { if (g.miExportCsv) g.miExportCsv->trigger(); }},
        {"rename box", [](TScanDrawGrid& g) { g.miRenameClick(); }},
        {"selection window", [](TScanDrawGrid& g) { g.dgKeyDown(Qt::Key_S, Qt::ShiftModifier); }},
        {"full screen", [](TScanDrawGrid& g) { g.dgKeyDown(Qt::Key_F10, Qt::NoModifier); }},
        {"locate", [](TScanDrawGrid& g) { g.dgKeyDown(Qt::Key_F, Qt::ControlModifier); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Service);
        recording.Calls.clear();
        c.Command(*empty.Grid);
        EXPECT_TRUE(recording.Calls.isEmpty()) << recording.Calls.join(", ").toStdString();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        c.Command(*served.Grid);
        EXPECT_EQ(recording.Calls, QStringList{QLatin1String(c.Service)});
    }
}

// What the grid hands its file commands: the selected items it shows, in the order selected,
// with the row each shows in (a hidden item, or one of a hidden group, stays selected but is not
// handed), the item the popup menu was opened on while a cell shows it, and its groups; the
// same rows as asking the grid item by item.
TEST(GridServices, TheFileCommandsGetTheSelectionWithItsRows)
{
    TRecordingServices recording; // the popup item is kept for the file commands
    TSelectRig rig(recording.Services());
    TScanItem* a1 = rig.Item(QStringLiteral("a1"), 10);
    TScanItem* a2 = rig.Item(QStringLiteral("a2"), 10);
    TScanItem* b1 = rig.Item(QStringLiteral("b1"), 20);
    TScanItem* b2 = rig.Item(QStringLiteral("b2"), 20);
    TScanItem* c1 = rig.Item(QStringLiteral("c1"), 30);
    TScanItem* c2 = rig.Item(QStringLiteral("c2"), 30);
    TGroupItems* b = rig.Group({b1, b2});
    rig.Push({rig.Group({a1, a2}), b, rig.Group({c1, c2})});
    TScanDrawGrid& g = *rig.Grid;
    for (TScanItem* item : {c2, a1, b1, a2}) g.SelectItem(item);
    g.PrepareContextMenu(rig.At(g.GetItemCell(c1)));
    a2->GridState->Hidden = 1;
    b->Hidden = 1;
    g.SetHasHiddenGroups(true);
    g.UpdateDimensions();

    TGridSelection selection = g.SelectionForJob();
    EXPECT_EQ(selection.Grid, static_cast<IJobGrid*>(&g));
    EXPECT_EQ(selection.Items, (std::vector<TScanItem*>{c2, a1}));
    EXPECT_EQ(selection.Rows, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(g.Selection(), (std::vector<TScanItem*>{c2, a1, b1, a2}));
    for (size_t i = 0; i < selection.Items.size(); ++i)
        EXPECT_EQ(selection.Rows[i], g.GetItemCell(selection.Items[i]).y()) << i;
    EXPECT_EQ(selection.Clicked, c1);
    EXPECT_EQ(selection.Groups, &g.Groups());

    c1->GridState->Hidden = 1; // the popup item's cell is gone
    selection = g.SelectionForJob();
    EXPECT_EQ(selection.Clicked, nullptr);
    g.UnselectAll();
    EXPECT_TRUE(g.SelectionForJob().Items.empty());
    EXPECT_TRUE(g.SelectionForJob().Rows.empty());
}
