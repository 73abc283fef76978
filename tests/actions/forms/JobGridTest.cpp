// A threaded job launched on a results grid, as the launchers do it.
#include "grid/SelectRig.h"

#include "actions/JobTh.h"
#include "platform/Messages.h"
#include "support/MsgDlgFake.h"

#include <QFile>
#include <QFrame>

namespace {
// The main window's side: what it is told of the grid's job, and whether the grid still held
// one when told of its end.
class TJobWatcher final : public IScanMainWindow {
public:
    explicit TJobWatcher(const TScanDrawGrid* grid) : mGrid(grid) { SetGridMainWindow(this); }
    ~TJobWatcher() override { SetGridMainWindow(nullptr); }
    HWND Handle() const override { return 0; }
    bool ShowHintChecked() const override { return false; }
    void GridJobStarted() override { Told << QStringLiteral("started"); }
    void GridJobEnded() override
    {
        Told << (mGrid->IsJobRunning() ? QStringLiteral("ended, job held") : QStringLiteral("ended"));
    }
    QStringList Told;

private:
    const TScanDrawGrid* mGrid;
};
} // namespace

TEST(JobOnGrid, TheGridTakesInWhatTheJobDid)
{
    TSelectRig rig;
    TJobWatcher main(rig.Grid);
    TScanItem* a = rig.Items.AddFile(0, "a", "aaa");
    TScanItem* b = rig.Items.AddFile(0, "b", "bbbbb");
    TScanItem* c = rig.Items.AddFile(0, "c", "c");
    TScanItem* device = rig.Item("phone", 9);
    rig.Push({rig.Group({a, b, c, device})});
    device->WpdObject = std::make_unique<TScanItemWpdObject>(); // its device is not among the search's: refused
    for (int col = 2; col <= 4; ++col) rig.Click({col, 1}, Qt::ControlModifier);
    ASSERT_EQ(rig.Grid->Selection().size(), 3u);

    TJobParams params;
    params.Items = rig.Grid->Selection();
    TFakeMsgDlg box;
    rig.Grid->SetJob(TJobTh::Start(jkDeleteItems, &params, rig.Grid));
    EXPECT_TRUE(rig.Grid->IsJobRunning());
    EXPECT_TRUE(rig.Page->Controls().pJobRunning->isVisible());
    EXPECT_EQ(main.Told, QStringList{QStringLiteral("started")});
    ServeSynchronize([&] { return !rig.Grid->IsJobRunning(); });
    EXPECT_EQ(main.Told, (QStringList{QStringLiteral("started"), QStringLiteral("ended")}));

    EXPECT_FALSE(rig.Page->Controls().pJobRunning->isVisible());
    EXPECT_FALSE(QFile::exists(rig.Items.Dir.File("b")));
    EXPECT_FALSE(QFile::exists(rig.Items.Dir.File("c")));
    EXPECT_TRUE(QFile::exists(rig.Items.Dir.File("a")));
    EXPECT_EQ(b->GridState->FileState, fsDeleted);
    EXPECT_EQ(c->GridState->FileState, fsDeleted);
    EXPECT_EQ(device->GridState->FileState, fsFault);
    EXPECT_EQ(rig.Items.Scan->ReclaimedVolume(), 6u);
    ASSERT_EQ(box.Calls.size(), 1u);
    EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning);
}
