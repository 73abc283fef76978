// The grid in its search's real page, made as the main window has the pages make it.
#include "grid/ScanGrid.h"
#include "scan/forms/PageRig.h"

#include <gtest/gtest.h>

#include <QSlider>

namespace {

// Builds a scan, has CreateDisplay make its page and takes the grid from that page, so the test
// sees the defaults the page applies.
class TGridPageRig {
public:
    TGridPageRig(int32_t mode, bool sameContent)
    {
        UseLanguage(LangSourceOnlyFromLocalResource, mLangDir.Path());
        TSearchCriteria criteria;
        criteria.Mode = mode;
        criteria.bSameContent = sameContent ? 1 : 0;
        // Runs after the mode and the content flag are set, as it works from them.
        criteria.Calculate();
        Window.resize(900, 600);
        auto* tabBar = new QWidget(&Window);
        tabBar->setGeometry(0, 0, 900, 26);
        auto* pageParent = new QWidget(&Window);
        pageParent->setGeometry(0, 30, 900, 560);
        auto makePool = [](TScan&, uint8_t type) { return std::unique_ptr<IGroupPool>(new TProgressPool(type)); };
        Scan = std::make_unique<TScan>(TScanParameters{}, criteria, QStringList{QStringLiteral("/data")}, Main,
                                       makePool, pagerig::Now, mSettings.Path());
        TScanPageHost host;
        host.PageParent = pageParent;
        host.TabBar = tabBar;
        host.Tabs = &Tabs;
        host.MakeGrid = ScanDrawGridMaker({});
        Page = &CreateDisplay(*Scan, host);
        // Null if the page holds another kind of grid; the test asserts on it before use.
        Grid = dynamic_cast<TScanDrawGrid*>(&Page->Grid());
    }
    // Members are destroyed in reverse order, so the two folders declared last would go before
    // Scan. Resetting it here ends the scan while its settings folder and the language still
    // exist.
    ~TGridPageRig()
    {
        Scan.reset();
        FreeLang();
    }

    QWidget Window;
    TPageMainWindow Main;
    TRecordingTabs Tabs;
    std::unique_ptr<TScan> Scan;
    TScanPage* Page = nullptr;
    TScanDrawGrid* Grid = nullptr;

private:
    TTestDir mLangDir;
    TTestDir mSettings;
};

} // namespace

// Keypad + moves the level to 3 and the plain = key brings it back to 2. Slider and grid are both
// read after each key, because either could move without the other.
TEST(GridPage, PageMakesTheGridWithItsDefaultsAndZoomMovesTheTrackBar)
{
    const struct {
        int32_t Mode;
        bool SameContent; // file-type icons in the item cells
        int ColWidth;
        int RowHeight;
    } cases[] = {{smIdentical, true, 180, 120}, {smMediaSimilarContent, false, 174, 187}};
    // Each case needs its own rig, since mode and content flag are fixed when the scan is made.
    for (const auto& c : cases) {
        TGridPageRig rig(c.Mode, c.SameContent);
        ASSERT_NE(rig.Grid, nullptr);
        TScanDrawGrid& g = *rig.Grid;
        EXPECT_EQ(g.ColWidth(1), c.ColWidth);
        EXPECT_EQ(g.RowHeight(1), c.RowHeight);
        QSlider* zoom = rig.Page->Controls().tbCellsSize;
        g.dgKeyDown(Qt::Key_Plus, Qt::KeypadModifier);
        EXPECT_EQ(zoom->value(), 3);
        EXPECT_EQ(g.CellSizeLevel(), 3);
        g.dgKeyDown(Qt::Key_Equal, Qt::NoModifier);
        EXPECT_EQ(zoom->value(), 2);
        EXPECT_EQ(g.CellSizeLevel(), 2);
        EXPECT_EQ(g.GetVolumeMasters(), 0u);
    }
}
