#pragma once
// A results grid on a real search with real pools, groups and items (item rows in memory),
// a page whose view filters the test sets, and a main window that receives the grid's tips.
#include "grid/ScanGrid.h"
#include "scan/BatchPage.h"
#include "scan/ItemRig.h"
#include "scan/ScanGroup.h"
#include "scan/ScanGroupItems.h"
#include "support/EscapedExceptions.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>

#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

// The main window's side: a window that counts the tips it receives, and when.
class TGridMainWindow final : public IScanMainWindow {
public:
    TGridMainWindow()
    {
        mWindow = RegisterWindow([this](TMessage& m) {
            if (m.Msg != WM_ShowTip) return;
            Tips.push_back(int(m.WParam));
            TipAfterMs.push_back(Clock.elapsed());
        });
        Clock.start();
    }
    ~TGridMainWindow() override { UnregisterWindow(mWindow); }
    // A grid's services with this window as its main window.
    TGridServices Services()
    {
        TGridServices services;
        services.MainWindow = this;
        return services;
    }
    HWND Handle() const override { return mWindow; }
    bool ShowHintChecked() const override { return ShowHint; }
    bool ShowCellHintChecked() const override { return ShowCellHint; }
    bool ShowExifChecked() const override { return ShowExif; }

    bool ShowHint = true;
    bool ShowCellHint = true;
    bool ShowExif = true;
    std::vector<int> Tips;
    std::vector<qint64> TipAfterMs;
    QElapsedTimer Clock;

private:
    HWND mWindow = 0;
};

// Lets events run until the condition holds; false when it never did (a hang), or when an
// exception escaped an event handler.
template <class F>
inline bool PumpUntil(F done)
{
    return WaitRunning(done, kHangMs, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
}
// The grid's first paint, which sizes its fixed column and row, once its window shows, and what
// that paint queued.
inline void PaintFirst(TScanDrawGrid& grid)
{
    EXPECT_TRUE(QTest::qWaitForWindowExposed(grid.window(), kHangMs));
    grid.viewport()->repaint();
    QCoreApplication::processEvents();
}

// The columns' widths and the rows' heights.
inline std::vector<int32_t> GridSizes(const TScanDrawGrid& grid)
{
    std::vector<int32_t> sizes;
    for (int32_t col = 0; col < grid.ColCount(); ++col) sizes.push_back(grid.ColWidth(col));
    for (int32_t row = 0; row < grid.RowCount(); ++row) sizes.push_back(grid.RowHeight(row));
    return sizes;
}

// Paints the grid until a paint asks for no other sizes (the grid takes them after the paint, in
// a posted call); the picture of the last paint. A paint that never settles fails the test.
inline QImage PaintSettled(TScanDrawGrid& grid)
{
    for (int paints = 0; paints < 100; ++paints) {
        const std::vector<int32_t> before = GridSizes(grid);
        QImage picture = grid.viewport()->grab().toImage();
        QCoreApplication::processEvents(); // hands out the posted call
        if (GridSizes(grid) == before) return picture;
    }
    ADD_FAILURE() << "each paint of the grid asks for other sizes";
    return {};
}

// Lets events run for a while.
inline void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A PNG file's bytes: one colour all over.
inline QByteArray PictureBytes(QSize size, QColor colour)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

inline TSearchCriteria GridCriteria(int32_t mode = smIdentical)
{
    TSearchCriteria c = RigCriteria(mode);
    c.bImages = c.bVideos = c.bAudios = 1;
    return c;
}

// The cell layouts the criteria calculate, or others of the test's choosing.
struct TGridLayoutChoice {
    int32_t CellLayout = -1; // -1: as calculated
    int32_t GroupLayout = -1;
};

class TGridRig {
public:
    // services: what the grid is made with; scanServices: what its search is made with;
    // pools: the test's own pools, or the identical search's workers reading the test folder.
    explicit TGridRig(const TSearchCriteria& criteria = GridCriteria(), bool explicitList = false,
                      TGridLayoutChoice layout = {}, TGridServices services = {},
                      const TScanServices& scanServices = {}, TRigPools pools = TRigPools::Test)
        : Items(criteria, Parameters(explicitList), 1, pools, {}, {}, scanServices)
    {
        // Layouts no criteria calculate on this system, as the older one's were.
        auto& calculated = const_cast<TSearchCriteria&>(Items.Scan->Criteria());
        if (layout.CellLayout >= 0) calculated.GridCellLayout = layout.CellLayout;
        if (layout.GroupLayout >= 0) calculated.GridGroupColumnLayout = layout.GroupLayout;
        Grid = std::make_unique<TScanDrawGrid>(Items.Scan.get(), nullptr, std::move(services));
        auto page = std::make_unique<TBatchPage>(*Grid);
        Page = page.get();
        Page->FilterUp = 0; // every view filter of a media type down
        Items.Scan->BuildPage(std::move(page));
        Grid->resize(1200, 900);
        Grid->show();
        PaintFirst(*Grid);
    }
    explicit TGridRig(TGridServices services) : TGridRig(GridCriteria(), false, {}, std::move(services)) {}
    ~TGridRig()
    {
        Grid.reset(); // before the search and its pools, as the search's page goes
    }

    TScanItem* Item(int type, const QString& name, uint64_t size, bool fromList = false, FILETIME lastWrite = 1000,
                    const QString& folder = QStringLiteral("/data"))
    {
        TScanItem* item = Items.AddRecord(type, folder, name, size, lastWrite);
        item->FromExplicitList = fromList ? 1 : 0;
        return item;
    }

    // A group of the type's pool, owned by the pool.
    TGroupItems* Group(int type, std::initializer_list<TScanItem*> members)
    {
        auto group = std::make_unique<TGroupItems>(Items.Pools[size_t(type)], 0, nullptr, nullptr);
        for (TScanItem* item : members) group->AddItem(item);
        TGroupItems* raw = group.get();
        Items.Pools[size_t(type)]->Groups.Append(std::move(group));
        return raw;
    }

    // Hands a batch to the grid as the search does.
    void Push(int type, std::initializer_list<TGroupItems*> groups, std::initializer_list<TScanItem*> joined = {})
    {
        TGroupBatch batch;
        batch.Init(int8_t(type));
        for (TGroupItems* g : groups) batch.Add(g);
        for (TScanItem* i : joined) batch.AddJoinedItem(i);
        Grid->AddGroups(batch);
    }

    // The selection becomes these items alone (item by item, so that nothing else is cleared),
    // refreshed as a click refreshes it.
    void SelectOnly(std::initializer_list<TScanItem*> items)
    {
        const std::vector<TScanItem*> selected = Grid->Selection();
        for (TScanItem* item : selected) Grid->UnselectItem(item);
        for (TScanItem* item : items) Grid->SelectItem(item);
        Grid->SelectionChanged(false);
    }

    static TScanParameters Parameters(bool explicitList)
    {
        TScanParameters p;
        p.SearchFilesMode = explicitList ? 1 : 0;
        return p;
    }

    TItemRig Items;
    TBatchPage* Page = nullptr;
    std::unique_ptr<TScanDrawGrid> Grid;
};

// The totals the search reports, against the groups the grid shows.
inline void ExpectTotals(const TScanDrawGrid& grid)
{
    uint64_t masters = 0, total = 0;
    int32_t files = 0;
    for (const TGroupItems* group : grid.Groups()) {
        files += group->Count();
        total += group->TotalSize;
        if (!group->Items.empty()) masters += group->Items.front()->Size;
    }
    EXPECT_EQ(grid.MasterVolume(), masters);
    EXPECT_EQ(grid.FileCount(), files);
    EXPECT_EQ(grid.TotalVolume(), total);
    EXPECT_EQ(grid.GroupCount(), int32_t(grid.Groups().size()));
}
