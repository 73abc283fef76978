// A stick mounted at a user's place after the window's Computer node was built, and pulled out
// again, with the kernel's real mount table: in a mount namespace of the test's own (root's, or
// a user namespace's), with a memory file system over /media and the stick a folder of the
// temporary folder's disk bound below it. The node follows without F5, so does the stick's folder
// open below the root, a tick of that folder and one of the new row each find the stick's
// duplicate pair, and once it is gone its tick is remembered and a search of a path on it names
// that path.
#include "../SearchRig.h"
#include "DiskViewRig.h"

#include "foundation/DiskInfo.h"
#include "platform/FileName.h"
#include "support/FsFixtures.h"
#include "support/MediaStick.h"
#include "support/MountNamespace.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/mount.h>

namespace {

const QString& kStick = kMediaStick;

TEST(VolumesComeAndGo, AStickMountedWhileTheWindowIsOpenIsListedSearchedAndNamedOnceGone)
{
    if (const QString why = WhyNoMediaStickHere(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    if (!QFileInfo(QStringLiteral("/media")).isDir()) GTEST_SKIP() << "this system has no /media";
    TTestDir dir;
    const QString output = dir.File(QStringLiteral("run.txt"));
    const QString mark = dir.File(QStringLiteral("ran"));
    QString skip;
    const QByteArray report = RunTestsInOwnMounts(
        {"--gtest_also_run_disabled_tests", "--gtest_filter=VolumesComeAndGoInOwnMounts.DISABLED_*"},
        MountPlaceForSticks,
        {"SORVANE_TINY_DISK_MARK=" + FileNameToBytes(mark)}, FileNameToBytes(output), skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    QFile said(output);
    ASSERT_TRUE(said.open(QIODevice::ReadOnly));
    EXPECT_EQ(report, QByteArray("exit 0")) << said.readAll().right(4000).toStdString();
    EXPECT_TRUE(QFileInfo::exists(mark)) << "the stick's test did not run to its end";
}

class VolumesComeAndGoInOwnMounts : public DiskViewTest {
protected:
    // The duplicate groups of an identical search over the paths, each as its files' paths.
    QStringList DuplicatesIn(const QStringList& paths)
    {
        TPrepareSetup setup = mRig.Headless->IdenticalSetup(paths, 3);
        TScan* scan = mRig.Headless->Begin(setup);
        if (!scan || !mRig.Finish(scan)) return {QStringLiteral("no search")};
        QStringList groups;
        for (const QByteArray& group : GroupsText(*scan).split('\n'))
            if (!group.isEmpty()) groups << FileNameFromBytes(group);
        groups.sort();
        return groups;
    }
    TSearchRig mRig;
};

TEST_F(VolumesComeAndGoInOwnMounts, DISABLED_TheNodeFollowsTheStickWhoseFilesAreSearchedAndWhoseLossIsNamed)
{
    TOwnLanguage english;
    TTestDir files;
    fixtures::MakeTree(files.Path(), {"pair/", "pair/a.bin:7", "pair/b.bin:7", "pair/c.bin:3"});
    const QString pair = kStick + QStringLiteral("/pair");
    const QStringList found{pair + QStringLiteral("/a.bin"), pair + QStringLiteral("/b.bin")};
    // Another user's folder beside the stick: the stick's tick stands for itself alone.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("/media/other")));
    Init(QString(), &mRig.DiskGroups);
    ASSERT_EQ(mView->ComputerNode->FindChild(kStick), nullptr);
    TTreeExNode* root = mView->ComputerNode->FindChild(QStringLiteral("/"));
    ASSERT_NE(root, nullptr);
    mView->ComputerNode->Toggle();
    root->Toggle();
    TTreeExNode* media = root->FindChild(QStringLiteral("media"));
    ASSERT_NE(media, nullptr);
    media->Toggle();

    // The stick's folder is there and open before the stick comes, as a desktop makes it.
    ASSERT_TRUE(QDir().mkpath(kStick));
    ASSERT_TRUE(WaitWithEvents([&] { return media->FindChild(QStringLiteral("STICK")) != nullptr; }, kHangMs));
    TTreeExNode* folder = media->FindChild(QStringLiteral("STICK"));
    folder->Toggle();
    ASSERT_EQ(folder->GetChildCount(), 0);
    ASSERT_EQ(mount(FileNameToBytes(files.Path()).constData(), FileNameToBytes(kStick).constData(), nullptr, MS_BIND,
                    nullptr),
              0)
        << strerror(errno);
    // Its row comes without F5.
    ASSERT_TRUE(WaitWithEvents([&] { return mView->ComputerNode->FindChild(kStick) != nullptr; }, kHangMs));
    TTreeExNode* row = mView->ComputerNode->FindChild(kStick);

    // The open folder shows the stick's folders now.
    ASSERT_TRUE(WaitWithEvents([&] { return folder->GetChildCount() == 1; }, kHangMs));
    EXPECT_EQ(folder->GetChild(0)->GetName(), QStringLiteral("pair"));

    // Ticked through the root's folders, then through its own row: its files are searched.
    for (TTreeExNode* node : {folder, row}) {
        SCOPED_TRACE(node == row ? "its row" : "the root's folders");
        ASSERT_TRUE(treeclick::CheckBox(*mTree, node));
        QStringList paths;
        mTree->GetCheckedPaths(paths);
        EXPECT_EQ(paths, QStringList{kStick});
        EXPECT_EQ(DuplicatesIn(paths), found);
        ASSERT_TRUE(treeclick::CheckBox(*mTree, node));
    }

    // Pulled out, as a desktop does it: unmounted and its folder removed. The row and its tick go.
    ASSERT_TRUE(treeclick::CheckBox(*mTree, row));
    ASSERT_EQ(umount2(FileNameToBytes(kStick).constData(), 0), 0) << strerror(errno);
    ASSERT_TRUE(QDir().rmdir(kStick));
    ASSERT_TRUE(WaitWithEvents([&] { return mView->ComputerNode->FindChild(kStick) == nullptr; }, kHangMs));
    QStringList paths;
    mTree->GetCheckedPaths(paths);
    EXPECT_TRUE(paths.isEmpty()) << paths.join(' ').toStdString();
    // Its tick is remembered for the next Start to name, once.
    EXPECT_EQ(mView->TakeGoneTicks(), QStringList{kStick});
    EXPECT_TRUE(mView->TakeGoneTicks().isEmpty());

    // A search of a folder on it names that folder, alone or beside one that is searched.
    for (const QStringList& ticked : {QStringList{pair}, QStringList{pair, files.Path()}}) {
        TPrepareSetup setup = mRig.Headless->IdenticalSetup(ticked, 3);
        // Its own: no list and no window that would take it over and free it at its end.
        setup.Tabs = nullptr;
        setup.MainWindow = 0;
        TIdentification identification(setup);
        bool ended = false;
        identification.OnEnded = [&] { ended = true; };
        identification.StartDeviceThreads();
        ASSERT_TRUE(WaitWithEvents([&] { return ended; }, kHangMs));
        EXPECT_EQ(identification.Result == irNothingToScan, ticked.size() == 1);
        EXPECT_EQ(identification.Unsearchable, QStringList{pair});
        const QString text = UnsearchableText(identification.Unsearchable);
        EXPECT_TRUE(text.startsWith(QStringLiteral("These checked folders were not searched"))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(pair)) << text.toStdString();
    }
    MarkSmallDiskRunPassed();
}

} // namespace
