// A share whose server stopped answering: a folder of it opened and selected in the tree, its
// row made when it is mounted, F5 with its folders open: the window goes on answering, and the
// rows, files and row details come once the server answers again.
#include "DiskViewRig.h"

#include "support/EnvVar.h"
#include "support/FsFixtures.h"
#include "support/SilentServer.h"
#include "support/SshfsFolder.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <cstdio>

TEST(DiskViewSilentShare, AFolderOpenedOnItHoldsNothingAndComesOnceItAnswers)
{
    RunSilentShareTest("DiskViewSilentShareInOwnMounts.DISABLED_AFolderOpenedOnItHoldsNothingAndComesOnceItAnswers");
}

TEST(DiskViewSilentShare, ItsRowMadeWhileItIsSilentHoldsNothingAndFillsInOnceItAnswers)
{
    RunSilentShareTest("DiskViewSilentShareInOwnMounts."
                       "DISABLED_ItsRowMadeWhileItIsSilentHoldsNothingAndFillsInOnceItAnswers");
}

TEST(DiskViewSilentShare, F5WithItsFoldersOpenHoldsNothingAndTheyComeBackOnceItAnswers)
{
    RunSilentShareTest("DiskViewSilentShareInOwnMounts."
                       "DISABLED_F5WithItsFoldersOpenHoldsNothingAndTheyComeBackOnceItAnswers");
}

class DiskViewSilentShareInOwnMounts : public DiskViewTest {
protected:
    // A share in the home folder, which gets a row of its own under Computer.
    void SetUp() override
    {
        DiskViewTest::SetUp();
        fixtures::MakeTree(mDir.Path(),
                           {"home/share/", "served/inner/x.txt:3", "served/inner/deeper/", "served/other/"});
        mHome = std::make_unique<TEnvVar>("HOME", QFile::encodeName(mDir.File(QStringLiteral("home"))));
    }
    void TearDown() override
    {
        DiskViewTest::TearDown();
        mHome.reset();
    }
    QString Point() const { return mDir.File(QStringLiteral("home/share")); }
    QString Served() const { return mDir.File(QStringLiteral("served")); }
    TTreeExNode* Row() const { return mView->ComputerNode->FindChild(Point()); }

    TTestDir mDir;
    std::unique_ptr<TEnvVar> mHome;
};

TEST_F(DiskViewSilentShareInOwnMounts, DISABLED_AFolderOpenedOnItHoldsNothingAndComesOnceItAnswers)
{
    TTestDir tree;
    fixtures::MakeTree(tree.Path(), {"served/inner/x.txt:3", "served/inner/y.txt:4", "served/inner/deeper/",
                                     "served/other/", "share/", "here/sub/"});
    const QString point = tree.File(QStringLiteral("share"));
    TBindfsFolder share(tree.File(QStringLiteral("served")), point);
    if (!share.Skip().isEmpty()) GTEST_SKIP() << share.Skip().toStdString();
    Init();
    // Reached from its volume, and opened while the server answers.
    TTreeExNode* row = Reach(point);
    ASSERT_NE(row, nullptr);
    row->Toggle();
    ASSERT_TRUE(WaitWithEvents([&] { return !mView->Filling(row); }));
    ASSERT_EQ(ChildNames(row), (QStringList{QStringLiteral("inner"), QStringLiteral("other")}));
    TTreeExNode* inner = row->GetChild(0);

    TSilentServer silent(share.Daemon());
    ASSERT_TRUE(silent.Stopped());
    TLoopAnswers loop;
    inner->Toggle();
    loop.Held();
    inner->Select();
    loop.Held();
    // Nothing can come while the server is stopped: the node shows no rows, the grid no files,
    // for as long as the loop is watched here.
    EXPECT_FALSE(WaitWithEvents([&] { return !mView->Filling(inner); }, 1000));
    EXPECT_TRUE(ChildNames(inner).isEmpty());
    EXPECT_TRUE(mHost.Column(0).isEmpty());
    // A folder beside it opens at once, and its watchers leave the silent folder alone.
    TTreeExNode* here = row->Parent->FindChild(QStringLiteral("here"));
    ASSERT_NE(here, nullptr);
    here->Toggle();
    loop.Held();
    EXPECT_EQ(ChildNames(here), QStringList{QStringLiteral("sub")});
    loop.Stop();
    const qint64 longest = loop.Longest();
    silent.Continue();

    // The server answers again: the folder's rows and files come.
    EXPECT_TRUE(WaitWithEvents([&] { return !mView->Filling(inner); }));
    EXPECT_EQ(ChildNames(inner), QStringList{QStringLiteral("deeper")});
    const QStringList files{QStringLiteral("x.txt"), QStringLiteral("y.txt")};
    EXPECT_TRUE(WaitWithEvents([&] { return mHost.Column(0) == files; })) << mHost.Column(0).join(u' ').toStdString();

    // Silent again with a folder opening and selected: the tree goes without waiting for it.
    TTreeExNode* deeper = inner->GetChild(0);
    TSilentServer again(share.Daemon());
    ASSERT_TRUE(again.Stopped());
    TLoopAnswers closing;
    deeper->Toggle();
    deeper->Select();
    closing.Held();
    mTree.reset();
    mView.reset();
    closing.Held();
    again.Continue();

    std::printf("The window's longest wait: %lld ms; its close took at most %lld ms\n", static_cast<long long>(longest),
                static_cast<long long>(closing.Longest()));
    // A window that waits on the share waits for as long as it is silent (here, the watchdog's
    // far deadline); one that does not, only as long as a loaded machine holds it now and then.
    EXPECT_LT(longest, 1000);
    EXPECT_LT(closing.Longest(), 1000);
}

TEST_F(DiskViewSilentShareInOwnMounts, DISABLED_ItsRowMadeWhileItIsSilentHoldsNothingAndFillsInOnceItAnswers)
{
    Init();
    mView->ComputerNode->Toggle();
    ASSERT_EQ(Row(), nullptr);
    TBindfsFolder share(Served(), Point());
    if (!share.Skip().isEmpty()) GTEST_SKIP() << share.Skip().toStdString();
    // The mount is heard of once the loop runs, the server silent by then.
    TSilentServer silent(share.Daemon());
    ASSERT_TRUE(silent.Stopped());
    TLoopAnswers loop;
    ASSERT_TRUE(WaitWithEvents([&] { return Row() != nullptr; }));
    loop.Held();
    TTreeExNode* row = Row();
    EXPECT_EQ(row->GetCaption(), Point());
    // Nothing of the share comes while it is silent.
    EXPECT_FALSE(WaitWithEvents([&] { return !mView->AwaitsVolume(row); }, 1000));
    loop.Stop();
    const qint64 longest = loop.Longest();
    const bool outwaited = silent.Outwaited();
    silent.Continue();

    // It answers: the row stays, a volume that can be read.
    EXPECT_TRUE(WaitWithEvents([&] { return !mView->AwaitsVolume(Row()); }));
    EXPECT_EQ(Row(), row);
    std::printf("The window's longest wait: %lld ms\n", static_cast<long long>(longest));
    EXPECT_FALSE(outwaited);
    EXPECT_LT(longest, 1000);
}

TEST_F(DiskViewSilentShareInOwnMounts, DISABLED_F5WithItsFoldersOpenHoldsNothingAndTheyComeBackOnceItAnswers)
{
    TBindfsFolder share(Served(), Point());
    if (!share.Skip().isEmpty()) GTEST_SKIP() << share.Skip().toStdString();
    Init();
    mView->ComputerNode->Toggle();
    ASSERT_NE(Row(), nullptr);
    // Its folder open and selected, a folder below it ticked, while the server answers.
    Row()->Toggle();
    ASSERT_TRUE(WaitWithEvents([&] { return !mView->AwaitsVolume(Row()) && !mView->Filling(Row()); }));
    TTreeExNode* inner = Row()->FindChild(QStringLiteral("inner"));
    ASSERT_NE(inner, nullptr);
    inner->Toggle();
    ASSERT_TRUE(WaitWithEvents([&] { return !mView->Filling(inner); }));
    ASSERT_EQ(ChildNames(inner), QStringList{QStringLiteral("deeper")});
    inner->GetChild(0)->ClickCheckBox();
    ASSERT_EQ(inner->GetChild(0)->GetCheckState(), tecChecked);
    inner->Select();
    const QStringList files{QStringLiteral("x.txt")};
    ASSERT_TRUE(WaitWithEvents([&] { return mHost.Column(0) == files; }));

    TSilentServer silent(share.Daemon());
    ASSERT_TRUE(silent.Stopped());
    TLoopAnswers loop;
    mView->OnTreeEvent(nullptr, TreeExRefresh);
    loop.Held();
    // The rebuilt tree has the share's row, open, its folders waiting for the share.
    ASSERT_NE(Row(), nullptr);
    EXPECT_TRUE(Row()->IsExpanded());
    EXPECT_FALSE(WaitWithEvents([&] { return !mView->Filling(Row()); }, 1000));
    EXPECT_TRUE(ChildNames(Row()).isEmpty());
    loop.Stop();
    const qint64 longest = loop.Longest();
    const bool outwaited = silent.Outwaited();
    silent.Continue();

    // It answers: the open folder, its tick and the selection come back, and the folder's files.
    TTreeExNode* again = nullptr;
    EXPECT_TRUE(WaitWithEvents([&] {
        again = Row() ? Row()->FindChild(QStringLiteral("inner")) : nullptr;
        return again && again->IsExpanded() && !mView->Filling(again) && again->GetChildCount() == 1;
    }));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ChildNames(again), QStringList{QStringLiteral("deeper")});
    EXPECT_EQ(again->GetChild(0)->GetCheckState(), tecChecked);
    EXPECT_EQ(TTreeEx::SelectedNode, again);
    EXPECT_TRUE(WaitWithEvents([&] { return mHost.Column(0) == files; })) << mHost.Column(0).join(u' ').toStdString();
    std::printf("The window's longest wait: %lld ms on F5\n", static_cast<long long>(longest));
    EXPECT_FALSE(outwaited);
    EXPECT_LT(longest, 1000);
}
