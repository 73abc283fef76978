#include "sources/forms/DiskView.h"

#include "../../foundation/DiskFixtures.h"
#include "foundation/DiskGroups.h"
#include "foundation/DiskInfo.h"
#include "platform/FileName.h"
#include "settings/Settings.h"
#include "sources/Wpd.h"
#include "sources/forms/TreeExWidgets.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"
#include "support/WpdFake.h"

#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// The window's side: a grid of rows of three cells, a nesting hourglass and a file dialog.
class TFakeHost : public IDiskViewHost {
public:
    void FilesGridBeginUpdate() override { ++Brackets; }
    void FilesGridEndUpdate() override { --Brackets; }
    int32_t FilesGridRowCount() const override { return static_cast<int32_t>(Rows.size()); }
    void SetFilesGridRowCount(int32_t count) override { Rows.resize(count, QStringList(3)); }
    void SetFilesGridCell(int32_t column, int32_t row, const QString& text) override { Rows[row][column] = text; }
    void ResetFolderGridRows() override {}
    void WaitCursorOn() override { ++WaitCursor; }
    void WaitCursorOff() override { --WaitCursor; }
    int32_t DateFormatIndex() const override { return 0; }
    QStringList ChooseFilesToAdd() override { return Chosen; }

    QStringList Column(int column) const
    {
        QStringList cells;
        for (size_t row = 1; row < Rows.size(); ++row) cells << Rows[row][column];
        return cells;
    }

    std::vector<QStringList> Rows{QStringList{"Name", "Size", "Modified on"}};
    int Brackets = 0;
    int WaitCursor = 0;
    QStringList Chosen;
};

class DiskViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tree lists the fake's devices, none unless a test adds one.
        SetWpdBackend(&mDevices);
        // Hosted as the main window will host it: a scroll area inside an ordinary window.
        mWindow.resize(500, 400);
        (new QVBoxLayout(&mWindow))->addWidget(&mHostArea);
        mWindow.show();
        mTree = std::make_unique<TTreeEx>([this](TTreeExNode* node, int32_t event) { mView->OnTreeEvent(node, event); },
                                          &mHostArea, &mArrows, &mPictures);
    }
    void TearDown() override
    {
        mTree.reset();
        SetWpdBackend(nullptr);
        settings::SkipHiddenDir_F.store(0);
        EXPECT_EQ(mHost.Brackets, 0);
        EXPECT_EQ(mHost.WaitCursor, 0);
    }
    void Init(const QString& sysRoot = QString(), TDiskGroups* groups = nullptr)
    {
        mView = std::make_unique<TDiskView>(sysRoot);
        mView->Init(mTree.get(), &mHost, 0, true, groups);
    }
    static QStringList ChildNames(const TTreeExNode* node)
    {
        QStringList names;
        for (int32_t i = 0; i < node->GetChildCount(); ++i) names << node->GetChild(i)->GetName();
        return names;
    }
    // Opens the nodes from the volume that holds the path down to the path's own node.
    TTreeExNode* Reach(const QString& path)
    {
        const QString mount = MountPointOfPath(path, ReadMountTable(QString()));
        TTreeExNode* node = mView->ComputerNode->FindChild(mount);
        if (!node) return nullptr;
        const QString rest = path.mid(mount.size());
        for (const QString& name : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (!node->IsExpanded()) node->Toggle();
            node = node->FindChild(name);
            if (!node) return nullptr;
        }
        return node;
    }

    TImageList mArrows;
    TImageList mPictures;
    QWidget mWindow;
    QScrollArea mHostArea;
    TFakeWpdBackend mDevices;
    TFakeHost mHost;
    std::unique_ptr<TDiskView> mView;
    std::unique_ptr<TTreeEx> mTree;
};

TEST_F(DiskViewTest, RootsAreTheFileListTheDevicesAndTheComputerWithOneNodePerReadableVolume)
{
    TFakeMachine machine;
    BuildDesktop(machine);
    machine.Mount(QStringLiteral("/mnt/gone"), 8, 2, QStringLiteral("ext4"), QStringLiteral("/dev/sda2"),
                  QStringLiteral("rw"), false);
    TDiskGroups groups(machine.Root());
    Init(machine.Root(), &groups);

    EXPECT_TRUE(TTreeEx::HideRoot);
    EXPECT_FALSE(mView->TopNode->IsShown());
    ASSERT_EQ(mView->TopNode->GetChildCount(), 3);
    EXPECT_EQ(mView->TopNode->GetChild(0), mView->SearchFilesNode);
    EXPECT_EQ(mView->TopNode->GetChild(1), mView->DevicesNode);
    EXPECT_EQ(mView->TopNode->GetChild(2), mView->ComputerNode);
    EXPECT_EQ(mView->DevicesNode->GetCaption(), QStringLiteral("External devices"));
    EXPECT_EQ(mView->DevicesNode->Kind, tenDevicesPortable);
    EXPECT_TRUE(mView->DevicesNode->Expandable);
    EXPECT_EQ(mView->DevicesNode->GetChildCount(), 0);
    EXPECT_EQ(mView->SearchFilesNode->GetCaption(), QStringLiteral("Search for files"));
    EXPECT_EQ(mView->SearchFilesNode->Kind, tenSearchFiles);
    EXPECT_FALSE(mView->SearchFilesNode->Expandable);
    EXPECT_EQ(mView->ComputerNode->GetCaption(), QStringLiteral("Computer"));
    EXPECT_TRUE(mView->ComputerNode->Expandable);
    EXPECT_FALSE(mView->ComputerNode->NotifySelect);
    EXPECT_EQ(mTree->GetVertScrollRange(), 22 * 3 + 5); // the three roots; the volumes wait below a closed node

    const QStringList volumes = {"/",        "/home",        "/data",        "/raid",      "/srv/lvm",
                                 "/btr",     "/media/stick", "/media/card",  "/media/dvd", "/tmp",
                                 "/mnt/nas", "/mnt/share",   "/var/lib/box", "/mnt/odd"};
    EXPECT_EQ(ChildNames(mView->ComputerNode), volumes); // not the volume that cannot be read
    const std::pair<QString, int32_t> kinds[] = {
        {"/", tenSystemDrive},        {"/home", tenFixedDrive},  {"/media/stick", tenRemovableDrive},
        {"/media/dvd", tenCdRom},     {"/mnt/nas", tenRemoteDrive}, {"/tmp", tenFixedDrive},
    };
    for (const auto& [name, kind] : kinds) {
        const TTreeExNode* node = mView->ComputerNode->FindChild(name);
        ASSERT_NE(node, nullptr) << name.toStdString();
        EXPECT_EQ(node->Kind, kind) << name.toStdString();
        EXPECT_EQ(node->GetPath(), name);
    }
    EXPECT_EQ(mView->ComputerNode->FindChild(QStringLiteral("/home"))->GetCaption(), QStringLiteral("My Home (/home)"));
    EXPECT_EQ(mView->ComputerNode->FindChild(QStringLiteral("/data"))->GetCaption(), QStringLiteral("/data"));
    for (const QString& volume : volumes) EXPECT_GE(groups.IndexOfPath(volume), 0) << volume.toStdString();
    EXPECT_LT(groups.IndexOfPath(QStringLiteral("/mnt/gone")), 0);

    // A refresh builds the same roots again.
    mTree->GetRefreshItem()->trigger();
    EXPECT_EQ(ChildNames(mView->ComputerNode), volumes);
    EXPECT_EQ(mTree->GetRoot(), mView->TopNode);
}

TEST_F(DiskViewTest, ATemporaryFolderReachedFromItsMountAndTickedGivesExactlyItsPath)
{
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"b/", "A/", "a/", "a/deeper/", ".hidden/", ".Trash-1000/", "b.txt:3", "A.txt:1",
                                    "a.txt:2"});
    const QByteArray odd = FileNameToBytes(dir.Path()) + "/caf\xe9";
    ASSERT_EQ(mkdir(odd.constData(), 0700), 0);
    // The temporary folder cannot remove a name it cannot spell.
    const auto removal = qScopeGuard([&] { rmdir(odd.constData()); });
    Init();

    TTreeExNode* node = Reach(dir.Path());
    ASSERT_NE(node, nullptr) << "the temporary folder is not reached from its volume";
    EXPECT_EQ(node->GetPath(), dir.Path());

    // Opening lists the sub-folders, sorted without regard to case, trash left out; the grid
    // stays as it is.
    mHost.Rows.resize(1);
    QTest::mouseClick(node->GetExpander(), Qt::LeftButton);
    const QString oddName = FileNameFromBytes(QByteArray("caf\xe9"));
    EXPECT_EQ(ChildNames(node), (QStringList{".hidden", "A", "a", "b", oddName}));
    EXPECT_EQ(mHost.FilesGridRowCount(), 1);
    // A name that is not UTF-8 keeps its bytes in the node's path.
    EXPECT_EQ(FileNameToBytes(node->FindChild(oddName)->GetPath()), odd);

    // Ticked while open, the folder stands for itself: exactly its path.
    QTest::mouseClick(node->GetCheckBox(), Qt::LeftButton);
    ASSERT_EQ(node->GetCheckState(), tecChecked);
    QStringList paths;
    mTree->GetCheckedPaths(paths);
    EXPECT_EQ(paths, QStringList{dir.Path()});

    // Selecting lists the files in code-unit order and adds no node.
    QTest::mouseClick(node->GetCaptionLabel(), Qt::LeftButton);
    EXPECT_EQ(mHost.Column(0), (QStringList{"A.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(node->GetChildCount(), 5);
    EXPECT_FALSE(mHost.Column(1).first().isEmpty());
    EXPECT_FALSE(mHost.Column(2).first().isEmpty());
    // Leaving it cuts the grid to its titles.
    mView->SearchFilesNode->Select();
    EXPECT_EQ(mHost.FilesGridRowCount(), 1);
}

TEST_F(DiskViewTest, AnAttachedPhoneIsADeviceNodeOfItsOwnGroupWhoseTickGivesItsDevicePath)
{
    mDevices.AddPhone();
    TDiskGroups groups;
    Init(QString(), &groups);

    ASSERT_EQ(ChildNames(mView->DevicesNode), QStringList{"#Phone"});
    TTreeExNode* phone = mView->DevicesNode->GetChild(0);
    EXPECT_EQ(phone->GetCaption(), QStringLiteral("Phone"));
    EXPECT_EQ(phone->Extra, QStringLiteral("1:2:A"));
    EXPECT_EQ(phone->Kind, tenDevice);
    // Its storages are not listed: the node neither opens nor fills the grid.
    EXPECT_FALSE(phone->Expandable);
    EXPECT_FALSE(phone->NotifySelect);
    EXPECT_EQ(phone->GetChildCount(), 0);
    const int32_t group = groups.IndexOfPath(QStringLiteral("#Phone"));
    ASSERT_GE(group, 0);
    EXPECT_EQ(groups.IndexOf(gkSeparate, QStringLiteral("#Phone")), group);

    // Ticked, it gives the device path that the search looks up among the attached devices.
    QTest::mouseClick(mView->DevicesNode->GetExpander(), Qt::LeftButton);
    ASSERT_TRUE(phone->IsShown());
    EXPECT_EQ(ChildNames(mView->DevicesNode), QStringList{"#Phone"}); // opening lists them no second time
    QTest::mouseClick(phone->GetCheckBox(), Qt::LeftButton);
    ASSERT_EQ(phone->GetCheckState(), tecChecked);
    QStringList paths;
    mTree->GetCheckedPaths(paths);
    ASSERT_EQ(paths, QStringList{"#Phone"});
    EXPECT_TRUE(IsWpdPath(paths.first()));
    const TWpd devices(&mDevices);
    const TWpdDevice* found = devices.FindDevice(paths.first());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->DeviceID, QStringLiteral("1:2:A"));
}

TEST_F(DiskViewTest, HiddenFoldersFollowTheSetting)
{
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {".hidden/", "shown/"});
    settings::SkipHiddenDir_F.store(1);
    Init();
    TTreeExNode* node = Reach(dir.Path());
    ASSERT_NE(node, nullptr);
    node->Toggle();
    EXPECT_EQ(ChildNames(node), QStringList{"shown"});
}

TEST_F(DiskViewTest, TheFileListKeepsNamesThatDifferInCaseAndShowsWhileSelected)
{
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"a.jpg:4", "A.jpg:2"});
    Init();
    mHost.Chosen = {dir.File("a.jpg"), dir.File("A.jpg"), dir.File("a.jpg"), dir.File("gone.jpg")};
    mView->SearchFilesNode->PreparePopupMenu();
    mView->SearchFilesNode->miAddFiles->trigger();
    EXPECT_EQ(mView->FileList.Items(), (QStringList{dir.File("A.jpg"), dir.File("a.jpg"), dir.File("gone.jpg")}));
    EXPECT_EQ(mHost.FilesGridRowCount(), 1); // not selected: the grid is left alone

    mView->SearchFilesNode->Select();
    EXPECT_EQ(mHost.Column(0), mView->FileList.Items());
    EXPECT_FALSE(mHost.Column(1)[0].isEmpty());
    EXPECT_TRUE(mHost.Column(1)[2].isEmpty()); // a file gone since: no size, no date
    EXPECT_TRUE(mHost.Column(2)[2].isEmpty());

    mView->SearchFilesNode->miClearList->trigger();
    EXPECT_EQ(mView->FileList.Count(), 0);
    EXPECT_EQ(mHost.FilesGridRowCount(), 1);
}

} // namespace
