#include "DiskViewRig.h"

#include "../../foundation/DiskFixtures.h"
#include "platform/FileName.h"
#include "settings/Settings.h"
#include "sources/Wpd.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"

#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST_F(DiskViewTest, RootsAreTheFileListTheLibrariesTheDevicesAndTheComputerWithOneNodePerReadableVolume)
{
    TFakeMachine machine;
    BuildDesktop(machine);
    machine.Mount(QStringLiteral("/mnt/gone"), 8, 2, QStringLiteral("ext4"), QStringLiteral("/dev/sda2"),
                  QStringLiteral("rw"), false);
    TDiskGroups groups(machine.Root());
    Init(machine.Root(), &groups);

    EXPECT_TRUE(TTreeEx::HideRoot);
    EXPECT_FALSE(mView->TopNode->IsShown());
    ASSERT_EQ(mView->TopNode->GetChildCount(), 4);
    EXPECT_EQ(mView->TopNode->GetChild(0), mView->SearchFilesNode);
    EXPECT_EQ(mView->TopNode->GetChild(1), mView->LibrariesNode);
    EXPECT_EQ(mView->TopNode->GetChild(2), mView->DevicesNode);
    EXPECT_EQ(mView->TopNode->GetChild(3), mView->ComputerNode);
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
    EXPECT_EQ(mTree->GetVertScrollRange(), 22 * 4 + 5); // the four roots; what they hold waits below closed nodes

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
