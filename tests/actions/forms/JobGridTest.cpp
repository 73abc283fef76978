// A threaded job launched on a results grid, as the launchers do it.
#include "grid/SelectRig.h"

#include "actions/JobTh.h"
#include "platform/Messages.h"
#include "platform/SysError.h"
#include "support/FsFixtures.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"

#include <QFile>
#include <QFrame>

namespace {
// The main window's side: what it is told of the grid's job, and whether the grid still held
// one when told of its end.
class TJobWatcher final : public IScanMainWindow {
public:
    // A grid's services with this window as its main window.
    TGridServices Services()
    {
        TGridServices services;
        services.MainWindow = this;
        return services;
    }
    HWND Handle() const override { return 0; }
    bool ShowHintChecked() const override { return false; }
    void GridJobStarted() override { Told << QStringLiteral("started"); }
    void GridJobEnded() override
    {
        Told << (Grid->IsJobRunning() ? QStringLiteral("ended, job held") : QStringLiteral("ended"));
    }
    QStringList Told;
    const TScanDrawGrid* Grid = nullptr; // the grid made with these services
};
} // namespace

TEST(JobOnGrid, TheGridTakesInWhatTheJobDid)
{
    TJobWatcher main;
    TSelectRig rig(main.Services());
    main.Grid = rig.Grid;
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

// A folder deletion that leaves files behind: the item whose file stays shows its fault, the
// files that went with a folder it could only empty show deleted, a neighbour's too, and the
// end message counts what was left.
TEST(JobOnGrid, AFolderDeletionShowsWhatItLeftAndWhatWent)
{
    TSelectRig rig;
    const TOwnLanguage english;
    const QString root = rig.Items.Dir.Path();
    fixtures::MakeTree(root, {QStringLiteral("stuck/s.txt:3"), QStringLiteral("up/emptied/e.txt:4"),
                              QStringLiteral("up/emptied/n.txt:5"), QStringLiteral("keep/s.txt:3"),
                              QStringLiteral("keep/e.txt:4"), QStringLiteral("keep/n.txt:5")});
    const auto item = [&](const char* path) {
        const QString full = root + QLatin1Char('/') + QLatin1String(path);
        return rig.Items.AddExisting(0, full.section(QLatin1Char('/'), 0, -2), full.section(QLatin1Char('/'), -1));
    };
    TScanItem* stuck = item("stuck/s.txt");
    TScanItem* emptied = item("up/emptied/e.txt");
    TScanItem* neighbour = item("up/emptied/n.txt");
    rig.Push({rig.Group({item("keep/s.txt"), stuck}), rig.Group({item("keep/e.txt"), emptied}),
              rig.Group({item("keep/n.txt"), neighbour})});
    fixtures::TLockedFolder lockedFolder(root + QStringLiteral("/stuck"));
    fixtures::TLockedFolder lockedParent(root + QStringLiteral("/up"));
    if (!lockedFolder.Ok() || !lockedParent.Ok()) GTEST_SKIP() << "no folder can be locked here";
    rig.Grid->SelectItem(stuck);
    rig.Grid->SelectItem(emptied);

    TJobParams params;
    params.Items = rig.Grid->Selection();
    TFakeMsgDlg box;
    rig.Grid->SetJob(TJobTh::Start(jkDeleteDirItem, &params, rig.Grid));
    ServeSynchronize([&] { return !rig.Grid->IsJobRunning(); });
    ASSERT_TRUE(PumpUntil([&] { return neighbour->GridState->FileState == fsDeleted; }));

    EXPECT_TRUE(QFile::exists(TScanItem::FullPath(stuck)));
    EXPECT_EQ(stuck->GridState->FileState, fsFault);
    EXPECT_EQ(stuck->GridState->ErrorCode, syserr::kAccessDenied);
    EXPECT_FALSE(QFile::exists(TScanItem::FullPath(emptied)));
    EXPECT_EQ(emptied->GridState->FileState, fsDeleted);
    ASSERT_EQ(box.Calls.size(), 1u);
    EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning);
    EXPECT_TRUE(box.Calls[0].Text.endsWith(QStringLiteral("1 file has not been handled:\r\n- 1: ") +
                                           syserr::ErrorText(syserr::kAccessDenied)))
        << box.Calls[0].Text.toStdString();
}
