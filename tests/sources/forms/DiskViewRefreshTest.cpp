#include "DiskViewRig.h"

#include "../../foundation/DiskFixtures.h"
#include "support/FsFixtures.h"
#include "support/OpenFiles.h"
#include "support/Patience.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

// Two volumes of the fixture's mount table, each mounted on a temporary folder of its own.
class DiskViewRefreshTest : public DiskViewTest {
protected:
    void SetUp() override
    {
        DiskViewTest::SetUp();
        mMachine.Mount(mVolume.Path(), 0, 70, QStringLiteral("tmpfs"), QStringLiteral("tmpfs"));
        mMachine.Mount(mOther.Path(), 0, 71, QStringLiteral("tmpfs"), QStringLiteral("tmpfs"));
        fixtures::MakeTree(mVolume.Path(), {"A/", "A/B/", "A/B/m/", "A/B/b.txt:1", "C/"});
    }

    void Start()
    {
        Init(mMachine.Root());
        mView->ComputerNode->Toggle();
    }
    TTreeExNode* Volume(const TTestDir& dir) const { return mView->ComputerNode->FindChild(dir.Path()); }
    static TNodeWatchers* Record(const TTreeExNode* node) { return static_cast<TNodeWatchers*>(node->Data); }
    static bool Until(const std::function<bool()>& done) { return QTest::qWaitFor(done, kHangMs); }
    bool Make(const QString& relative) const { return QDir(mVolume.Path()).mkpath(relative); }

    TFakeMachine mMachine;
    TTestDir mVolume;
    TTestDir mOther;
};

TEST_F(DiskViewRefreshTest, FoldersMadeRenamedAndDeletedUnderOpenNodesFollowTheDiskInCaptionOrder)
{
    Start();
    TTreeExNode* volume = Volume(mVolume);
    ASSERT_NE(volume, nullptr);
    volume->Toggle();
    TTreeExNode* a = volume->FindChild(QStringLiteral("A"));
    a->Toggle();
    TTreeExNode* b = a->FindChild(QStringLiteral("B"));
    b->Toggle();
    ASSERT_EQ(ChildNames(b), QStringList{"m"});
    EXPECT_EQ(mView->Watcher.Count(), 1); // one watcher for the volume and its open folders
    ASSERT_NE(Record(volume)->SubDirsWatch, nullptr);
    EXPECT_EQ(Record(volume)->SubDirsWatch->Below.size(), 2u);

    ASSERT_TRUE(Make(QStringLiteral("A/B/z")));
    ASSERT_TRUE(Make(QStringLiteral("A/B/b")));
    ASSERT_TRUE(Until([&] { return ChildNames(b) == QStringList({"b", "m", "z"}); }))
        << ChildNames(b).join(' ').toStdString();
    // A hidden folder that appears is not added; the one made after it is.
    ASSERT_TRUE(Make(QStringLiteral("A/B/.hidden")));
    ASSERT_TRUE(Make(QStringLiteral("A/B/c")));
    ASSERT_TRUE(Until([&] { return ChildNames(b) == QStringList({"b", "c", "m", "z"}); }))
        << ChildNames(b).join(' ').toStdString();
    ASSERT_TRUE(QDir().rename(mVolume.File(QStringLiteral("A/B/z")), mVolume.File(QStringLiteral("A/B/a"))));
    ASSERT_TRUE(Until([&] { return ChildNames(b) == QStringList({"a", "b", "c", "m"}); }))
        << ChildNames(b).join(' ').toStdString();
    ASSERT_TRUE(QDir(mVolume.Path()).rmdir(QStringLiteral("A/B/b")));
    ASSERT_TRUE(Until([&] { return ChildNames(b) == QStringList({"a", "c", "m"}); }))
        << ChildNames(b).join(' ').toStdString();
    ASSERT_TRUE(Make(QStringLiteral("Ba")));
    ASSERT_TRUE(Until([&] { return ChildNames(volume) == QStringList({"A", "Ba", "C"}); }))
        << ChildNames(volume).join(' ').toStdString();
    EXPECT_TRUE(b->FindChild(QStringLiteral("a"))->FreeOnCollapse);

    // A closed folder is no longer watched, nor read.
    b->Toggle();
    EXPECT_EQ(Record(volume)->SubDirsWatch->Below.size(), 1u);
}

TEST_F(DiskViewRefreshTest, TheGridFollowsTheSelectedFolderAndAFreedNodeTakesItsWatchers)
{
    Start();
    TTreeExNode* volume = Volume(mVolume);
    volume->Toggle();
    TTreeExNode* a = volume->FindChild(QStringLiteral("A"));
    a->Toggle();
    TTreeExNode* b = a->FindChild(QStringLiteral("B"));
    b->Select();
    ASSERT_EQ(mHost.Column(0), QStringList{"b.txt"});
    EXPECT_EQ(mView->Watcher.Count(), 2);
    ASSERT_NE(Record(b)->FilesWatch, nullptr);

    for (const char* name : {"a.txt", "A.txt"}) {
        QFile file(mVolume.File(QStringLiteral("A/B/") + QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(Until([&] { return mHost.Column(0) == QStringList({"A.txt", "a.txt", "b.txt"}); }))
        << mHost.Column(0).join(' ').toStdString();
    ASSERT_TRUE(QFile::remove(mVolume.File(QStringLiteral("A/B/a.txt"))));
    ASSERT_TRUE(Until([&] { return mHost.Column(0) == QStringList({"A.txt", "b.txt"}); }))
        << mHost.Column(0).join(' ').toStdString();

    // The folder deleted on disk: its node goes, and its file watcher with it.
    ASSERT_TRUE(QDir(mVolume.File(QStringLiteral("A/B"))).removeRecursively());
    ASSERT_TRUE(Until([&] { return a->GetChildCount() == 0 && mView->Watcher.Count() == 1; }))
        << mView->Watcher.Count();
    EXPECT_NE(Record(volume)->SubDirsWatch, nullptr);

    // Selecting the volume and leaving it takes both its watchers.
    volume->Select();
    EXPECT_EQ(mView->Watcher.Count(), 2);
    mView->SearchFilesNode->Select();
    EXPECT_EQ(mView->Watcher.Count(), 0);
    EXPECT_EQ(Record(volume)->SubDirsWatch, nullptr);
}

TEST_F(DiskViewRefreshTest, AVolumeOpenedAgainWhileEmptyHasOneWatcherAndOneWhoseFolderGoesHasNone)
{
    Start();
    TTreeExNode* empty = Volume(mOther);
    ASSERT_NE(empty, nullptr);
    empty->Toggle();
    ASSERT_NE(Record(empty)->SubDirsWatch, nullptr);
    const int open = InotifyDescriptors();
    empty->Toggle();
    empty->Toggle(); // childless: filled, and watched, again
    EXPECT_EQ(mView->Watcher.Count(), 1);
    EXPECT_EQ(InotifyDescriptors(), open);
    ASSERT_TRUE(QDir(mOther.Path()).mkdir(QStringLiteral("new")));
    ASSERT_TRUE(Until([&] { return ChildNames(empty) == QStringList{"new"}; }));

    // The watched folder itself goes: its watcher can report nothing more and is deleted.
    ASSERT_TRUE(QDir(mOther.Path()).removeRecursively());
    ASSERT_TRUE(Until([&] { return Record(empty)->SubDirsWatch == nullptr; }));
    EXPECT_EQ(mView->Watcher.Count(), 0);
    EXPECT_EQ(empty->GetChildCount(), 0);
}

TEST_F(DiskViewRefreshTest, AReportForAWatcherNoLongerOnItsNodeChangesNothingButTheThreadWaitsOn)
{
    Start();
    TTreeExNode* other = Volume(mOther);
    TTreeExNode* volume = Volume(mVolume);
    other->Toggle(); // first in the thread's table: heard while the other one keeps firing
    volume->Toggle();
    mView->OnDirectoryChanged(NO_HANDLE, nullptr);
    mView->OnDirectoryChanged(Record(other)->SubDirsWatch->Handle(), volume);
    EXPECT_EQ(ChildNames(volume), (QStringList{"A", "C"}));

    // The volume's watcher stays registered but its node no longer knows it: its reports are
    // stale. Each is answered by letting the thread wait again, so the other volume is heard.
    TDirWatch* const kept = Record(volume)->SubDirsWatch;
    Record(volume)->SubDirsWatch = nullptr;
    ASSERT_TRUE(Make(QStringLiteral("D")));
    ASSERT_TRUE(QDir(mOther.Path()).mkdir(QStringLiteral("new")));
    ASSERT_TRUE(Until([&] { return ChildNames(other) == QStringList{"new"}; }));
    // By now the stale report has come, before this change or right after the last one.
    ASSERT_TRUE(QDir(mOther.Path()).mkdir(QStringLiteral("next")));
    ASSERT_TRUE(Until([&] { return ChildNames(other) == QStringList({"new", "next"}); }));
    EXPECT_EQ(ChildNames(volume), (QStringList{"A", "C"}));

    Record(volume)->SubDirsWatch = kept;
    ASSERT_TRUE(Until([&] { return ChildNames(volume) == QStringList({"A", "C", "D"}); }));
}

} // namespace
