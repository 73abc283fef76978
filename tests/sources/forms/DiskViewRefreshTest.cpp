#include "DiskViewRig.h"

#include "../../foundation/DiskFixtures.h"
#include "support/FsFixtures.h"
#include "support/OpenFiles.h"
#include "support/Patience.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

// Two volumes of the fixture's mount table (network shares, listed wherever they are mounted),
// each mounted on a temporary folder of its own.
class DiskViewRefreshTest : public DiskViewTest {
protected:
    void SetUp() override
    {
        DiskViewTest::SetUp();
        mMachine.Mount(mVolume.Path(), 0, 70, QStringLiteral("nfs4"), QStringLiteral("nas:/volume"));
        mMachine.Mount(mOther.Path(), 0, 71, QStringLiteral("nfs4"), QStringLiteral("nas:/other"));
        fixtures::MakeTree(mVolume.Path(), {"A/", "A/B/", "A/B/m/", "A/B/b.txt:1", "C/"});
    }

    void Start()
    {
        Init(mMachine.Root());
        mView->ComputerNode->Toggle();
    }
    TTreeExNode* Volume(const TTestDir& dir) const { return mView->ComputerNode->FindChild(dir.Path()); }
    static TNodeWatchers* Record(const TTreeExNode* node) { return static_cast<TNodeWatchers*>(node->Data); }
    static bool Until(const std::function<bool()>& done) { return WaitWithEvents(done, kHangMs); }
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
    ASSERT_TRUE(Until([&] { return mHost.Column(0) == QStringList{"b.txt"}; })) << mHost.Column(0).join(' ').toStdString();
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

    // Selecting the volume and leaving it takes its file watcher only: it follows its folders still.
    volume->Select();
    EXPECT_EQ(mView->Watcher.Count(), 2);
    mView->SearchFilesNode->Select();
    EXPECT_EQ(mView->Watcher.Count(), 1);
    EXPECT_NE(Record(volume)->SubDirsWatch, nullptr);
    EXPECT_EQ(Record(volume)->FilesWatch, nullptr);
    ASSERT_TRUE(Make(QStringLiteral("A/after")));
    ASSERT_TRUE(Until([&] { return ChildNames(a) == QStringList{"after"}; })) << ChildNames(a).join(' ').toStdString();
}

// A folder of thousands open beside a quiet one: each change on disk is followed, and a report
// reads again only the folder it names. The quiet folder is left unwatched on purpose, so that a
// folder made there is seen only by a refresh that reads every open folder.
TEST_F(DiskViewRefreshTest, AChangeInAFolderOfThousandsReadsThatFolderAloneAndIsFollowed)
{
    constexpr int kFolders = 3000;
    QDir big(mVolume.File(QStringLiteral("big")));
    ASSERT_TRUE(big.mkpath(QStringLiteral(".")));
    for (int i = 0; i < kFolders; ++i) ASSERT_TRUE(big.mkdir(QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0'))));
    Start();
    TTreeExNode* volume = Volume(mVolume);
    ASSERT_NE(volume, nullptr);
    volume->Toggle();
    TTreeExNode* folder = volume->FindChild(QStringLiteral("big"));
    TTreeExNode* quiet = volume->FindChild(QStringLiteral("C"));
    folder->Toggle();
    quiet->Toggle();
    ASSERT_EQ(folder->GetChildCount(), kFolders);
    // Selected and left, the volume goes on following its folders.
    volume->Select();
    mView->SearchFilesNode->Select();
    TDirWatch* watch = Record(volume)->SubDirsWatch;
    ASSERT_NE(watch, nullptr);
    mView->Watcher.WatchFolders(watch, {folder->GetPath()});
    ASSERT_TRUE(Make(QStringLiteral("C/unheard")));

    const auto names = [&] { return ChildNames(folder); };
    const auto has = [&](const char* name) { return folder->FindChild(QString::fromLatin1(name)) != nullptr; };
    struct TCase {
        const char* What;
        std::function<bool()> Act;
        std::function<bool()> Done;
        int Count;
    };
    const TCase cases[] = {
        {"a folder made among them", [&] { return big.mkdir(QStringLiteral("d1500a")); },
         [&] { return has("d1500a"); }, kFolders + 1},
        {"one removed", [&] { return big.rmdir(QStringLiteral("d0007")); }, [&] { return !has("d0007"); }, kFolders},
        {"one renamed", [&] { return big.rename(QStringLiteral("d0100"), QStringLiteral("e0100")); },
         [&] { return has("e0100") && !has("d0100"); }, kFolders},
        // A hidden folder that appears is not added; the one made after it is.
        {"a hidden one, then another",
         [&] { return big.mkdir(QStringLiteral(".hidden")) && big.mkdir(QStringLiteral("d0000a")); },
         [&] { return has("d0000a"); }, kFolders + 1},
        {"one made and one removed at once",
         [&] { return big.mkdir(QStringLiteral("a")) && big.rmdir(QStringLiteral("d2999")); },
         [&] { return has("a") && !has("d2999"); }, kFolders + 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(c.Act());
        ASSERT_TRUE(Until(c.Done));
        EXPECT_EQ(folder->GetChildCount(), c.Count);
        EXPECT_FALSE(has(".hidden"));
        // In caption order among the thousands.
        const QStringList shown = names();
        QStringList sorted = shown;
        std::sort(sorted.begin(), sorted.end(), [](const QString& x, const QString& y) {
            const int order = x.compare(y, Qt::CaseInsensitive);
            return order != 0 ? order < 0 : x < y;
        });
        EXPECT_EQ(shown, sorted);
        EXPECT_EQ(ChildNames(quiet), QStringList()) << "the quiet folder was read again";
    }
}

// A report names its entries and only they are looked at: a folder made while its parent was
// not watched stays unseen when the next report names another one.
TEST_F(DiskViewRefreshTest, AReportLooksAtTheEntriesItNamesAlone)
{
    Start();
    TTreeExNode* volume = Volume(mVolume);
    ASSERT_NE(volume, nullptr);
    volume->Toggle();
    TTreeExNode* a = volume->FindChild(QStringLiteral("A"));
    ASSERT_NE(a, nullptr);
    a->Toggle();
    TDirWatch* watch = Record(volume)->SubDirsWatch;
    ASSERT_NE(watch, nullptr);
    mView->Watcher.WatchFolders(watch, {});
    ASSERT_TRUE(Make(QStringLiteral("A/unheard")));
    mView->Watcher.WatchFolders(watch, {a->GetPath()});
    ASSERT_TRUE(Make(QStringLiteral("A/named")));
    ASSERT_TRUE(Until([&] { return a->FindChild(QStringLiteral("named")) != nullptr; }))
        << ChildNames(a).join(' ').toStdString();
    EXPECT_EQ(a->FindChild(QStringLiteral("unheard")), nullptr) << "the whole folder was read again";
    // A named folder gone and one renamed: each follows.
    ASSERT_TRUE(QDir(mVolume.File(QStringLiteral("A"))).rename(QStringLiteral("named"), QStringLiteral("renamed")));
    ASSERT_TRUE(Until([&] {
        return a->FindChild(QStringLiteral("renamed")) != nullptr && a->FindChild(QStringLiteral("named")) == nullptr;
    })) << ChildNames(a).join(' ').toStdString();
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
