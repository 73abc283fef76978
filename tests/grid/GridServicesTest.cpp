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
    void DeleteClickedItem(TScanDrawGrid&, TDeleteTo) override { *gCalls << QStringLiteral("file commands"); }
    void DeleteSelectedByKey(TScanDrawGrid&, TDeleteTo) override { *gCalls << QStringLiteral("file commands"); }
    void DeleteSelectedFolders(TScanDrawGrid&, TDeleteTo) override { *gCalls << QStringLiteral("file commands"); }
    void ReplaceSelectedByLinks(TScanDrawGrid&, bool) override { *gCalls << QStringLiteral("file commands"); }
    void MoveSelectedToStorage(TScanDrawGrid&, TSubFolders, TMoveTo) override
    {
        *gCalls << QStringLiteral("file commands");
    }
    void CopySelectedToFolder(TScanDrawGrid&, TSubFolders) override { *gCalls << QStringLiteral("file commands"); }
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
