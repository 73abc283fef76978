// A paint of the results grid never touches a file: what it draws comes from the memory that
// the thumbnail thread fills, so a slow or hung mount cannot stop the window.
#include "GridRig.h"
#include "grid/Thumbnails.h"

#include <QFile>
#include <QImage>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

// Counts the file-time calls of the thumbnail code by thread; while held, every call off the
// main thread waits, as on a mount that no longer answers.
class TFileTimeProbe {
public:
    TFileTimeProbe() : mMain(std::this_thread::get_id())
    {
        SetThumbnailFileTime([this](const QString& path, int64_t& mtime) {
            if (std::this_thread::get_id() == mMain) ++OnMain;
            else ++OffMain;
            while (Held && std::this_thread::get_id() != mMain) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return RealFileTime(path, mtime);
        });
    }
    ~TFileTimeProbe() { SetThumbnailFileTime({}); }
    std::atomic<int> OnMain{0}, OffMain{0};
    std::atomic<bool> Held{false};

private:
    static bool RealFileTime(const QString& path, int64_t& mtime)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        mtime = int64_t(st.st_mtim.tv_sec);
        return true;
    }
    std::thread::id mMain;
};

// 12 groups of 6 pictures each, on disk.
struct TPictureGrid {
    TPictureGrid()
    {
        TGroupBatch batch;
        batch.Init(1);
        for (int g = 0; g < 12; ++g) {
            std::vector<TScanItem*> members;
            TGroupItems* group = Rig.Group(1, {});
            for (int i = 0; i < 6; ++i) {
                TScanItem* item = Rig.Items.AddFile(
                    1, QStringLiteral("g%1-%2.png").arg(g).arg(i), PictureBytes(QSize(60, 40), QColor::fromHsv(g * 30, 200, 200)));
                group->AddItem(item);
                Items.push_back(item);
            }
            batch.Add(group);
        }
        Rig.Grid->AddGroups(batch);
    }
    int Count(uint8_t state) const
    {
        int n = 0;
        for (const TScanItem* item : Items) n += item->GridState && item->GridState->ThumbnailState.load() == state;
        return n;
    }
    TGridRig Rig{GridCriteria(smMediaSimilarContent), false, {0, 0}};
    std::vector<TScanItem*> Items;
};

TEST(GridPaintDisk, APaintMakesNoFileCallOnTheMainThread)
{
    TFileTimeProbe probe;
    TPictureGrid grid;
    TScanDrawGrid& g = *grid.Rig.Grid;
    g.viewport()->repaint();
    EXPECT_EQ(probe.OnMain.load(), 0);
    EXPECT_GT(grid.Count(ThumbRequested) + grid.Count(ThumbInWinCache), 0); // queued, not read

    // The thread reads and makes them; the paints after its messages draw from the memory.
    ASSERT_TRUE(PumpUntil([&] { return grid.Count(ThumbRequested) == 0 && grid.Count(ThumbInWinCache) >= 6; }));
    ASSERT_GE(grid.Count(ThumbInWinCache), 6);
    EXPECT_GT(probe.OffMain.load(), 0);
    for (int i = 0; i < 3; ++i) g.viewport()->repaint();
    EXPECT_EQ(probe.OnMain.load(), 0);
    const QImage shown = g.viewport()->grab(g.GetCellRect(1, 1)).toImage();
    const QRgb first = QColor::fromHsv(0, 200, 200).rgb();
    bool drawn = false;
    for (int y = 0; y < shown.height() && !drawn; ++y)
        for (int x = 0; x < shown.width() && !drawn; ++x) drawn = shown.pixel(x, y) == first;
    EXPECT_TRUE(drawn);
    EXPECT_EQ(probe.OnMain.load(), 0);
}

TEST(GridPaintDisk, AGridOnAMountThatBlocksEveryLookStillPaints)
{
    TFileTimeProbe probe;
    probe.Held = true;
    TPictureGrid grid;
    TScanDrawGrid& g = *grid.Rig.Grid;
    g.viewport()->repaint();
    // The thread waits on its first look; the window keeps painting, queuing no more: the main
    // thread never looks, so nothing holds it.
    ASSERT_TRUE(PumpUntil([&] { return probe.OffMain.load() >= 1; }));
    for (int i = 0; i < 5; ++i) {
        g.viewport()->repaint();
        Pump(20); // a pause on the clock, to show that the main thread never looks
    }
    EXPECT_EQ(probe.OnMain.load(), 0);
    EXPECT_EQ(grid.Count(ThumbInWinCache) + grid.Count(ThumbDone), 0);
    EXPECT_GT(grid.Count(ThumbRequested), 0);
    // The mount answers again: the grid goes on.
    probe.Held = false;
    ASSERT_TRUE(PumpUntil([&] { return grid.Count(ThumbInWinCache) >= 6; }));
    EXPECT_GE(grid.Count(ThumbInWinCache), 6);
}

} // namespace
