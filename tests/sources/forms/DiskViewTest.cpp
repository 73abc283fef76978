#include "DiskViewRig.h"

#include "../../foundation/DiskFixtures.h"
#include "platform/FileName.h"
#include "sources/forms/DiskViewParts.h"
#include "settings/Settings.h"
#include "sources/Wpd.h"
#include "support/FsFixtures.h"
#include "support/LogCapture.h"
#include "support/NetworkBrowserFake.h"
#include "support/Patience.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST_F(DiskViewTest, RootsAreTheFileListTheLibrariesTheDevicesTheComputerWithOneNodePerReadableVolumeAndTheNetwork)
{
    TFakeMachine machine;
    BuildDesktop(machine);
    machine.Mount(QStringLiteral("/mnt/gone"), 8, 2, QStringLiteral("ext4"), QStringLiteral("/dev/sda2"),
                  QStringLiteral("rw"), false);
    TDiskGroups groups(machine.Root());
    Init(machine.Root(), &groups);

    EXPECT_TRUE(TTreeEx::HideRoot);
    EXPECT_FALSE(mView->TopNode->IsShown());
    ASSERT_EQ(mView->TopNode->GetChildCount(), 5);
    EXPECT_EQ(mView->TopNode->GetChild(0), mView->SearchFilesNode);
    EXPECT_EQ(mView->TopNode->GetChild(1), mView->LibrariesNode);
    EXPECT_EQ(mView->TopNode->GetChild(2), mView->DevicesNode);
    EXPECT_EQ(mView->TopNode->GetChild(3), mView->ComputerNode);
    EXPECT_EQ(mView->TopNode->GetChild(4), mView->NetworkNode);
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
    EXPECT_EQ(mTree->GetVertScrollRange(), 22 * 5); // the five roots; what they hold waits below closed nodes

    const QStringList volumes = {"/",        "/home",        "/data",       "/raid",      "/srv/lvm",
                                 "/btr",     "/media/stick", "/media/card", "/media/dvd", "/mnt/ram",
                                 "/mnt/nas", "/mnt/share",   "/mnt/odd"};
    EXPECT_EQ(ChildNames(mView->ComputerNode), volumes); // not the volume that cannot be read
    const std::pair<QString, int32_t> kinds[] = {
        {"/", tenSystemDrive},        {"/home", tenFixedDrive},  {"/media/stick", tenRemovableDrive},
        {"/media/dvd", tenCdRom},     {"/mnt/nas", tenRemoteDrive}, {"/mnt/ram", tenFixedDrive},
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
    // The system's memory and a container's layers are reached through the root's folders.
    EXPECT_EQ(groups.IndexOfPath(QStringLiteral("/tmp/x")), groups.IndexOfPath(QStringLiteral("/")));
    EXPECT_EQ(groups.IndexOfPath(QStringLiteral("/var/lib/box/x")), groups.IndexOfPath(QStringLiteral("/")));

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
    mHost.Grid.SetRowCount(1);
    ASSERT_TRUE(treeclick::Expander(*mTree, node));
    const QString oddName = FileNameFromBytes(QByteArray("caf\xe9"));
    EXPECT_EQ(ChildNames(node), (QStringList{".hidden", "A", "a", "b", oddName}));
    EXPECT_EQ(mHost.FilesGridRowCount(), 1);
    // A name that is not UTF-8 keeps its bytes in the node's path.
    EXPECT_EQ(FileNameToBytes(node->FindChild(oddName)->GetPath()), odd);

    // Ticked while open, the folder stands for itself: exactly its path.
    ASSERT_TRUE(treeclick::CheckBox(*mTree, node));
    ASSERT_EQ(node->GetCheckState(), tecChecked);
    QStringList paths;
    mTree->GetCheckedPaths(paths);
    EXPECT_EQ(paths, QStringList{dir.Path()});

    // Selecting lists the files in code-unit order, as they come from the listing's thread, and
    // adds no node.
    ASSERT_TRUE(treeclick::Caption(*mTree, node));
    EXPECT_TRUE(WaitWithEvents([&] { return mHost.FilesGridRowCount() > 1; }, kHangMs));
    EXPECT_EQ(mHost.Column(0), (QStringList{"A.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(node->GetChildCount(), 5);
    // Sizes and dates come as the grid asks for its files.
    EXPECT_TRUE(WaitWithEvents(
        [&] { return !mHost.Column(1).first().isEmpty() && !mHost.Column(2).first().isEmpty(); }, kHangMs));
    // Leaving it cuts the grid to its titles.
    mView->SearchFilesNode->Select();
    EXPECT_EQ(mHost.FilesGridRowCount(), 1);
}

// Keys passing over folders on the way to another: each folder's files are listed away from
// the window, a listing of a folder passed is given up, and the grid ends with the last folder's
// files alone, whatever order the listings end in.
TEST_F(DiskViewTest, TheGridShowsTheLastSelectedFolderOnlyWhenKeysPassOthers)
{
    TTestDir dir;
    QStringList entries{"many/", "few/", "few/one.txt:1", "few/two.txt:2"};
    for (int i = 0; i < 2000; ++i) entries.append(QStringLiteral("many/f%1.txt:1").arg(i));
    fixtures::MakeTree(dir.Path(), entries);
    Init();
    TTreeExNode* node = Reach(dir.Path());
    ASSERT_NE(node, nullptr);
    node->Toggle();
    TTreeExNode* many = node->FindChild(QStringLiteral("many"));
    TTreeExNode* few = node->FindChild(QStringLiteral("few"));
    ASSERT_TRUE(many && few);
    for (int pass = 0; pass < 3; ++pass) {
        many->Select();
        few->Select();
    }
    ASSERT_TRUE(WaitWithEvents([&] { return mHost.FilesGridRowCount() > 1; }, kHangMs));
    // A fixed pause only to show that no listing of the folder passed comes after.
    QTest::qWait(200);
    EXPECT_EQ(mHost.Column(0), (QStringList{"one.txt", "two.txt"}));
    // Left for a node with no files before its listing ends: the grid keeps its titles alone.
    many->Select();
    mView->SearchFilesNode->Select();
    QTest::qWait(200); // as above: nothing more comes
    EXPECT_EQ(mHost.FilesGridRowCount(), 1);
}

// A folder of thousands opens at once and its rows come after, in caption order, while the
// window goes on: a tick given meanwhile reaches them, a folder made meanwhile is among them once
// all are in, and F5 lists the folder again at once with its branch open.
TEST_F(DiskViewTest, AFolderOfThousandsOpensAtOnceAndItsRowsComeInOrder)
{
    TTestDir dir;
    const int count = int(TDiskView::kRowsAtOnce) + 300;
    QDir big(dir.Path());
    ASSERT_TRUE(big.mkdir(QStringLiteral("big")) && big.cd(QStringLiteral("big")));
    for (int i = count; i > 0; --i) ASSERT_TRUE(big.mkdir(QStringLiteral("D%1").arg(i, 5, 10, QLatin1Char('0'))));
    Init();
    TTreeExNode* node = Reach(dir.Path());
    ASSERT_NE(node, nullptr);
    node->Toggle();
    TTreeExNode* folder = node->FindChild(QStringLiteral("big"));
    ASSERT_NE(folder, nullptr);
    folder->Toggle();
    EXPECT_TRUE(folder->IsExpanded());
    EXPECT_EQ(folder->GetChildCount(), 0) << "listed on the window's thread";
    EXPECT_TRUE(mView->Filling(folder));
    folder->ClickCheckBox();
    ASSERT_TRUE(big.mkdir(QStringLiteral("a made meanwhile")));
    ASSERT_TRUE(WaitWithEvents([&] { return folder->GetChildCount() == count + 1; }, kHangMs))
        << folder->GetChildCount();
    QStringList expected;
    for (int i = 1; i <= count; ++i) expected << QStringLiteral("D%1").arg(i, 5, 10, QLatin1Char('0'));
    expected.prepend(QStringLiteral("a made meanwhile"));
    EXPECT_EQ(ChildNames(folder), expected);
    for (int i = 0; i < folder->GetChildCount(); i += 997)
        EXPECT_EQ(folder->GetChild(i)->GetCheckState(), tecChecked) << i;

    // F5 lists it afresh, a folder made just before among its rows.
    ASSERT_TRUE(big.mkdir(QStringLiteral("b made before F5")));
    mView->OnTreeEvent(nullptr, TreeExRefresh);
    folder = Reach(big.path());
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->IsExpanded());
    EXPECT_EQ(folder->GetChildCount(), count + 2) << "the restore lists it at once";
    EXPECT_EQ(folder->GetChild(1)->GetName(), QStringLiteral("b made before F5"));
    EXPECT_FALSE(mView->Filling(folder));
    EXPECT_EQ(folder->GetCheckState(), tecChecked);
}

// A folder's rows come in caption order with letter case set aside, and by case among names
// that differ in it alone.
TEST(DiskViewRows, AFolderListsItsRowsLetterCaseAsideThenByCase)
{
    TTestDir dir;
    const QStringList names = {"b",  "A",  "a",        "B",         QStringLiteral("\u00e9t\u00e9"), "Et",
                               "Z",  "_x", "10",       "9",         QStringLiteral("\u00c4pfel"),     "zz",
                               "ab", "aB", "Ab",       "AB",        QStringLiteral("\u00e4pfel"),     "a b"};
    for (const QString& name : names) ASSERT_TRUE(QDir(dir.Path()).mkdir(name)) << name.toStdString();
    QStringList listed;
    ASSERT_TRUE(diskview::ReadFolderRows(dir.Path(), false, false, listed));
    QStringList expected = names;
    std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    EXPECT_EQ(listed, expected);
}

// F5 rebuilds the tree from the disk: the ticks and the open branches stay where their
// folders still exist, a tick below a closed branch too; a folder gone since takes its tick away.
TEST_F(DiskViewTest, ARefreshKeepsTheTicksAndTheOpenBranchesThatStillExist)
{
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"a/", "a/deeper/", "a/other/", "b/", "b/c/", "b/d/", "gone/", "z/"});
    Init();
    mView->ComputerNode->Toggle();
    ASSERT_TRUE(mView->ComputerNode->IsExpanded());
    TTreeExNode* node = Reach(dir.Path());
    ASSERT_NE(node, nullptr);
    node->Toggle();
    node->FindChild(QStringLiteral("a"))->Toggle();
    TTreeExNode* b = node->FindChild(QStringLiteral("b"));
    b->Toggle();
    const auto tick = [this](TTreeExNode* n) { ASSERT_TRUE(treeclick::CheckBox(*mTree, n)); };
    tick(node->FindChild(QStringLiteral("a"))->FindChild(QStringLiteral("deeper")));
    tick(b->FindChild(QStringLiteral("c")));
    tick(node->FindChild(QStringLiteral("gone")));
    b->Toggle(); // closed with a ticked child: its children stay
    ASSERT_EQ(b->GetChildCount(), 2);
    QStringList before;
    mTree->GetCheckedPaths(before);
    ASSERT_EQ(before.size(), 3);
    ASSERT_EQ(rmdir(FileNameToBytes(dir.File(QStringLiteral("gone"))).constData()), 0);

    mView->OnTreeEvent(nullptr, TreeExRefresh);

    node = mView->ComputerNode;
    EXPECT_TRUE(node->IsExpanded());
    const QString mount = VolumeOfPath(dir.Path());
    node = node->FindChild(mount);
    ASSERT_NE(node, nullptr);
    for (const QString& name : dir.Path().mid(mount.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        EXPECT_TRUE(node->IsExpanded()) << node->GetPath().toStdString();
        node = node->FindChild(name);
        ASSERT_NE(node, nullptr) << name.toStdString();
    }
    EXPECT_TRUE(node->IsExpanded());
    EXPECT_TRUE(node->IsShown());
    EXPECT_EQ(ChildNames(node), (QStringList{"a", "b", "z"}));
    TTreeExNode* a = node->FindChild(QStringLiteral("a"));
    b = node->FindChild(QStringLiteral("b"));
    EXPECT_TRUE(a->IsExpanded());
    EXPECT_TRUE(a->FindChild(QStringLiteral("deeper"))->IsShown());
    EXPECT_FALSE(b->IsExpanded());
    EXPECT_FALSE(node->FindChild(QStringLiteral("z"))->IsExpanded());
    const std::pair<TTreeExNode*, TTreeExCheck> states[] = {
        {a, tecGrayed},
        {a->FindChild(QStringLiteral("deeper")), tecChecked},
        {a->FindChild(QStringLiteral("other")), tecUnchecked},
        {b, tecGrayed},
        {b->FindChild(QStringLiteral("c")), tecChecked},
        {b->FindChild(QStringLiteral("d")), tecUnchecked},
        {node, tecGrayed},
        {node->FindChild(QStringLiteral("z")), tecUnchecked},
    };
    for (const auto& [n, state] : states) {
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->GetCheckState(), state) << n->GetPath().toStdString();
    }
    QStringList after;
    mTree->GetCheckedPaths(after);
    EXPECT_EQ(after, (QStringList{dir.File(QStringLiteral("a/deeper")), dir.File(QStringLiteral("b/c"))}));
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
    ASSERT_TRUE(treeclick::Expander(*mTree, mView->DevicesNode));
    ASSERT_TRUE(phone->IsShown());
    EXPECT_EQ(ChildNames(mView->DevicesNode), QStringList{"#Phone"}); // opening lists them no second time
    ASSERT_TRUE(treeclick::CheckBox(*mTree, phone));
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
    mView->ComputerNode->Toggle();
    ASSERT_TRUE(mView->ComputerNode->IsExpanded());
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
    mView->SearchFilesNode->PreparePopupMenu().miAddFiles->trigger();
    EXPECT_EQ(mView->FileList.Items(), (QStringList{dir.File("A.jpg"), dir.File("a.jpg"), dir.File("gone.jpg")}));
    EXPECT_EQ(mHost.FilesGridRowCount(), 1); // not selected: the grid is left alone

    mView->SearchFilesNode->Select();
    EXPECT_EQ(mHost.Column(0), mView->FileList.Items());
    EXPECT_FALSE(mHost.Column(1)[0].isEmpty());
    EXPECT_TRUE(mHost.Column(1)[2].isEmpty()); // a file gone since: no size, no date
    EXPECT_TRUE(mHost.Column(2)[2].isEmpty());

    mView->SearchFilesNode->PreparePopupMenu().miClearList->trigger();
    EXPECT_EQ(mView->FileList.Count(), 0);
    EXPECT_EQ(mHost.FilesGridRowCount(), 1);
}

// ---- The network ----

// One log entry of the folder tree: its level, function, message and detail ("" none).
struct TNetLogEntry {
    QString Level;
    QString Function;
    QString Message;
    QString Detail;
    int32_t Code = -1;
};

qsizetype CountEntries(const QStringList& records, const TNetLogEntry& e)
{
    qsizetype count = 0;
    for (const QString& r : records) {
        const QString dumpLine = QStringLiteral("Dump: [") + e.Detail + QStringLiteral("]\r\n");
        const bool dump = e.Detail.isEmpty() ? !r.contains(QStringLiteral("Dump:")) : r.contains(dumpLine);
        const bool code = e.Code == -1 ? !r.contains(QStringLiteral("GetLastError()"))
                                       : r.contains(QStringLiteral("GetLastError()=0x") +
                                                    QString::number(e.Code, 16).toUpper() + QLatin1Char(':'));
        if (r.startsWith(QLatin1Char('[') + e.Level + QLatin1Char(']')) &&
            r.contains(QStringLiteral("File:\"DiskView\"")) &&
            r.contains(QStringLiteral("Fct:\"") + e.Function + QLatin1Char('"')) &&
            r.contains(QStringLiteral("Desc: ") + e.Message + QStringLiteral("\r\n")) && dump && code)
            ++count;
    }
    return count;
}

class DiskViewNetwork : public DiskViewTest {
protected:
    void SetUp() override
    {
        DiskViewTest::SetUp();
        mAlgorithm = settings::NetEnumAlgo_F.load();
        using F = TFakeNetworkBrowser;
        // ALPHA is listed in both workgroups. Its shares: a disk share, an administrative one,
        // a hidden one, the IPC share and a printer.
        mNet.Children[QString()] = {F::Workgroup(QStringLiteral("WG1")), F::Workgroup(QStringLiteral("WG2"))};
        mNet.Children[QStringLiteral("WG1")] = {F::Server(QStringLiteral("ALPHA")), F::Server(QStringLiteral("BETA"))};
        mNet.Children[QStringLiteral("WG2")] = {F::Server(QStringLiteral("ALPHA"))};
        const QString a = QStringLiteral("ALPHA");
        mNet.Children[QStringLiteral("//ALPHA")] = {F::Share(a, QStringLiteral("docs")),
                                                    F::Share(a, QStringLiteral("C$")),
                                                    F::Share(a, QStringLiteral("secret$")),
                                                    F::Share(a, QStringLiteral("IPC$"), kShareIpc),
                                                    F::Share(a, QStringLiteral("laser"), kSharePrinter)};
        mNet.Children[QStringLiteral("//BETA")] = {F::Share(QStringLiteral("BETA"), QStringLiteral("pub"))};
    }
    void TearDown() override
    {
        settings::NetEnumAlgo_F.store(mAlgorithm);
        DiskViewTest::TearDown();
    }
    void InitNetwork(int32_t algorithm, const QString& sysRoot = QString(), TDiskGroups* groups = nullptr)
    {
        settings::NetEnumAlgo_F.store(algorithm);
        Init(sysRoot, groups);
        mView->NetworkBrowser = &mNet;
        mView->GvfsRoot = mGvfsRoot;
    }
    // Opens "Network" as a click on its expander does.
    void OpenNetwork()
    {
        if (!mView->NetworkNode->IsExpanded()) treeclick::Expander(*mTree, mView->NetworkNode);
    }
    TTreeExNode* OpenServer(const QString& caption)
    {
        OpenNetwork();
        for (TTreeExNode* server : mView->NetworkNode->Children)
            if (server->GetCaption() == caption) {
                if (!server->IsExpanded()) server->Toggle();
                return server;
            }
        return nullptr;
    }
    static QStringList Captions(const TTreeExNode* node)
    {
        QStringList captions;
        for (const TTreeExNode* child : node->Children) captions << child->GetCaption();
        return captions;
    }

    TFakeNetworkBrowser mNet;
    QString mGvfsRoot;
    int32_t mAlgorithm = 2;
};

TEST_F(DiskViewNetwork, NetworkListsServersAndTheirDiskSharesByAlgorithmWithTheTypedServers)
{
    struct Case {
        const char* Name;
        int32_t Algorithm;
        QStringList Typed;
        bool ShowHidden;
        int32_t RootError;
        QStringList Servers;
        bool Failed;
        QStringList AlphaShares; // of the first ALPHA listed
    };
    const QString a = QStringLiteral("ALPHA"), b = QStringLiteral("BETA"), nas = QStringLiteral("NAS");
    const QString bs2 = QStringLiteral("\\\\");
    const QStringList disk = {"docs"}, hidden = {"docs", "C$", "secret$"};
    // No way lists the IPC share or the printer; C$ and secret$ only with the box.
    const Case cases[] = {
        {"walk: repeated names kept, typed ones after", 2, {bs2 + "NAS"}, false, 0, {a, b, a, nas}, false, disk},
        {"walk, hidden shares shown", 2, {}, true, 0, {a, b, a}, false, hidden},
        {"a typed server already found is not added again", 2, {"//alpha", bs2 + "BETA"}, false, 0, {a, b, a}, false,
         disk},
        {"a typed line without the leading pair keeps its name", 2, {"NAS", "", "  "}, false, 0, {a, b, a, nas}, false,
         disk},
        {"algorithm 1 browses too", 1, {bs2 + "NAS"}, false, 0, {a, b, a, nas}, false, disk},
        {"algorithm 1, hidden shares shown", 1, {}, true, 0, {a, b, a}, false, hidden},
        {"algorithm 1 failing: only the typed servers", 1, {bs2 + "NAS", "//ALPHA"}, false, 53, {nas, a}, true, disk},
        {"algorithm 2 failing: only the typed servers", 2, {bs2 + "NAS"}, false, 53, {nas}, false, {}},
        {"algorithm 0: only the typed servers, no shares", 0, {bs2 + "NAS", "//ALPHA"}, true, 0, {nas, a}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        mNet.Opened.clear();
        if (c.RootError) mNet.OpenErrors[QString()] = c.RootError;
        else mNet.OpenErrors.clear();
        mHost.TypedServers = c.Typed;
        mHost.ShowHidden = c.ShowHidden;
        InitNetwork(c.Algorithm);
        EXPECT_EQ(mView->ExpandNode(mView->NetworkNode, true, false), c.Failed);
        EXPECT_EQ(Captions(mView->NetworkNode), c.Servers);
        EXPECT_EQ(mNet.Opened.empty(), c.Algorithm == 0);
        for (const TTreeExNode* server : mView->NetworkNode->Children) {
            EXPECT_EQ(server->Kind, tenServer);
            EXPECT_TRUE(server->Expandable);
            EXPECT_TRUE(server->FreeOnCollapse);
            EXPECT_FALSE(server->NotifySelect); // a server lists no files
            EXPECT_EQ(server->Extra, server->GetCaption());
        }
        if (TTreeExNode* alpha = OpenServer(a)) {
            EXPECT_EQ(Captions(alpha), c.AlphaShares);
            for (const TTreeExNode* share : alpha->Children) EXPECT_EQ(share->Kind, tenRemoteDrive);
            // Closing frees the shares; opening lists them again.
            alpha->Toggle();
            EXPECT_EQ(alpha->GetChildCount(), 0);
            alpha->Toggle();
            EXPECT_EQ(Captions(alpha), c.AlphaShares);
        }
        EXPECT_EQ(mNet.OpenListings, 0);
        mTree->Clear();
    }
}

TEST_F(DiskViewNetwork, EnumerationsAreLoggedUnderTheFolderTree)
{
    TLogCapture log;
    mHost.ShowHidden = true;
    InitNetwork(2);
    OpenServer(QStringLiteral("ALPHA"));
    settings::NetEnumAlgo_F.store(1);
    mTree->GetRefreshItem()->trigger();
    mView->NetworkBrowser = &mNet;
    OpenServer(QStringLiteral("ALPHA"));
    mNet.OpenErrors[QString()] = 53;
    mNet.OpenErrors[QStringLiteral("//BETA")] = 5;
    mTree->GetRefreshItem()->trigger();
    mView->NetworkBrowser = &mNet;
    mHost.TypedServers = {QStringLiteral("//BETA")};
    OpenServer(QStringLiteral("BETA"));
    settings::NetEnumAlgo_F.store(2);
    mView->ShareEnum(mView->NetworkNode->GetChild(0));

    const QStringList records = log.Entries();
    const TNetLogEntry once[] = {
        {"InfoData", "ServerEnum", "WNetServerEnum NetEnumAlgo:2", ""},
        {"InfoData", "ServerEnum", "WNetServerEnum", "Server found:BETA"},
        {"InfoData", "ShareEnum", "NetShareEnum", "WNetServerEnum found:docs"},
        {"InfoData", "ShareEnum", "NetShareEnum", "WNetServerEnum found:C$"},
        {"InfoData", "ServerEnum", "NetServerEnum", "Server found:BETA"},
        {"InfoData", "ShareEnum", "NetShareEnum", "NetShareEnum found://ALPHA/docs  Shi1Type:0"},
        {"InfoData", "ShareEnum", "NetShareEnum", "NetShareEnum found://ALPHA/IPC$  Shi1Type:3"},
        {"InfoData", "ShareEnum", "NetShareEnum", "NetShareEnum found://ALPHA/laser  Shi1Type:1"},
        {"Error", "ServerEnum", "NetServerEnum error", "Error=53"},
        {"Warning", "ShareEnum", "NetShareEnum error", ""},
        {"Error", "WNetServerEnum", "WNetServerEnum failed!", "WNet error=53. Fake failure | Fake", 53},
        {"Error", "WNetServerEnum", "WNetServerEnum failed!", "WNet error=5. Fake failure | Fake", 5},
    };
    for (const TNetLogEntry& e : once)
        EXPECT_EQ(CountEntries(records, e), 1) << (e.Message + QLatin1Char(' ') + e.Detail).toStdString();
    EXPECT_EQ(CountEntries(records, {"InfoData", "ServerEnum", "NetServerEnum NetEnumAlgo:1", ""}), 2);
    EXPECT_EQ(CountEntries(records, {"InfoData", "ServerEnum", "WNetServerEnum", "Server found:ALPHA"}), 2);
    // The printer and the IPC share are no disk shares: the walk never keeps them.
    EXPECT_EQ(records.filter(QStringLiteral("WNetServerEnum found:laser")).size(), 0);
    EXPECT_EQ(records.filter(QStringLiteral("WNetServerEnum found:IPC$")).size(), 0);
}

TEST_F(DiskViewNetwork, AFailureBelowOneServerEndsOnlyItsWalkAndNetworkIsListedOncePerBuild)
{
    mNet.ReadErrors[QStringLiteral("WG1")] = {1, 59}; // BETA is lost
    mNet.OpenErrors[QStringLiteral("//ALPHA")] = 5;    // the walk descends into servers too
    InitNetwork(2);
    OpenNetwork();
    EXPECT_EQ(Captions(mView->NetworkNode), (QStringList{"ALPHA", "ALPHA"}));

    // Closed and opened again, it keeps its servers and asks the network nothing.
    const size_t asked = mNet.Opened.size();
    mView->NetworkNode->Toggle();
    ASSERT_FALSE(mView->NetworkNode->IsExpanded());
    OpenNetwork();
    EXPECT_EQ(mNet.Opened.size(), asked);
    EXPECT_EQ(Captions(mView->NetworkNode), (QStringList{"ALPHA", "ALPHA"}));

    // A refresh builds it empty; the next opening enumerates again.
    mNet.ReadErrors.clear();
    mTree->GetRefreshItem()->trigger();
    EXPECT_EQ(mView->NetworkNode->GetChildCount(), 0);
    OpenNetwork();
    EXPECT_GT(mNet.Opened.size(), asked);
    EXPECT_EQ(Captions(mView->NetworkNode), (QStringList{"ALPHA", "BETA", "ALPHA"}));
}

TEST_F(DiskViewNetwork, AMountedShareOpensAndIsSearchedLikeAFolderInItsMountsGroup)
{
    TTestDir share;
    fixtures::MakeTree(share.Path(), {"photos/", "music/", "a.jpg:4", "b.jpg:2"});
    TTestDir gvfs;
    const QString gvfsShare = gvfs.Path() + QStringLiteral("/smb-share:server=srv,share=gv%20files,user=me");
    fixtures::MakeTree(gvfsShare, {"c.jpg:1"});
    TFakeMachine machine;
    machine.Mount(share.Path(), 0, 60, QStringLiteral("cifs"), QStringLiteral("//srv/Share"));
    machine.Mount(QStringLiteral("/mnt/other"), 0, 61, QStringLiteral("nfs4"), QStringLiteral("//SRV/other"));
    using F = TFakeNetworkBrowser;
    const QString srv = QStringLiteral("SRV");
    mNet.Children[QString()] = {F::Server(srv)};
    mNet.Children[QStringLiteral("//SRV")] = {F::Share(srv, QStringLiteral("share")),
                                             F::Share(srv, QStringLiteral("other")),
                                             F::Share(srv, QStringLiteral("gv files"))};
    mGvfsRoot = gvfs.Path();
    TDiskGroups groups(machine.Root());
    InitNetwork(2, machine.Root(), &groups);

    TTreeExNode* server = OpenServer(srv);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(Captions(server), (QStringList{"share", "other", "gv files"}));
    TTreeExNode* mounted = server->GetChild(0);
    TTreeExNode* unmounted = server->GetChild(1);
    EXPECT_EQ(mounted->GetPath(), share.Path());
    EXPECT_EQ(server->GetChild(2)->GetPath(), gvfsShare);
    EXPECT_TRUE(mounted->Expandable);
    EXPECT_FALSE(mTree->CheckBoxRect(mounted).isEmpty());
    // Not mounted (an nfs mount is no share): shown, with nothing to open or tick.
    EXPECT_TRUE(unmounted->GetPath().isEmpty());
    EXPECT_FALSE(unmounted->Expandable);
    EXPECT_FALSE(unmounted->NotifySelect);
    EXPECT_TRUE(unmounted->IsShown());
    EXPECT_TRUE(mTree->CheckBoxRect(unmounted).isEmpty());
    EXPECT_TRUE(mTree->ExpanderRect(unmounted).isEmpty());
    unmounted->Select();
    EXPECT_TRUE(mTree->KeyPress(Qt::Key_Space));
    EXPECT_EQ(unmounted->GetCheckState(), tecUnchecked);

    // It opens and lists its files like a folder.
    ASSERT_TRUE(treeclick::Expander(*mTree, mounted));
    EXPECT_EQ(ChildNames(mounted), (QStringList{"music", "photos"}));
    EXPECT_EQ(mounted->GetChild(1)->GetPath(), share.Path() + QStringLiteral("/photos"));
    ASSERT_TRUE(treeclick::Caption(*mTree, mounted));
    EXPECT_TRUE(WaitWithEvents([&] { return mHost.Column(0) == QStringList({"a.jpg", "b.jpg"}); }, kHangMs))
        << mHost.Column(0).join(' ').toStdString();
    // A folder directly inside the share follows its sub-folders, as an opened volume does.
    TTreeExNode* photos = mounted->GetChild(1);
    photos->Toggle();
    ASSERT_NE(photos->Data, nullptr);
    EXPECT_NE(static_cast<TNodeWatchers*>(photos->Data)->SubDirsWatch, nullptr);
    ASSERT_TRUE(QDir(share.Path()).mkpath(QStringLiteral("photos/2024")));
    EXPECT_TRUE(WaitWithEvents([&] { return ChildNames(photos) == QStringList{"2024"}; }, kHangMs));

    // Ticked, the server gives the folders of its mounted shares, each in its mount's group.
    ASSERT_TRUE(treeclick::CheckBox(*mTree, server));
    QStringList paths;
    mTree->GetCheckedPaths(paths);
    EXPECT_EQ(paths, (QStringList{share.Path(), gvfsShare}));
    const TDiskGroup* group = groups.GroupOfPath(share.Path());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Kind, gkLocal);
    EXPECT_EQ(group->DiskKind, dkRemote);
    EXPECT_EQ(group->Paths, QStringList{share.Path()});
    EXPECT_EQ(groups.IndexOf(gkNetwork, QStringLiteral("//SRV")), -1);
}

// A SATA disk whose sda1 is mounted at the root, and a USB stick (sdb1) not mounted.
void AddRootDiskAndStick(TFakeMachine& machine)
{
    const QString sda = machine.AddDisk(QStringLiteral("sda"), QStringLiteral("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0"),
                                        8, 0, {{QStringLiteral("removable"), "0\n"}});
    machine.AddPartition(sda, QStringLiteral("sda1"), 8, 1);
    const QString sdb = machine.AddDisk(
        QStringLiteral("sdb"), QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0"), 8,
        16, {{QStringLiteral("removable"), "1\n"}});
    machine.AddPartition(sdb, QStringLiteral("sdb1"), 8, 17);
    machine.Mount(QStringLiteral("/"), 8, 1, QStringLiteral("ext4"), QStringLiteral("/dev/sda1"));
}

// A stick mounted and pulled out while the window is open: the Computer node gains its row and
// the stick its disk group without F5, and loses the row with its tick when it goes; the open
// folders, the other ticks and the selection stay as they were.
TEST_F(DiskViewTest, TheComputerNodeFollowsAVolumeThatComesAndGoesAndLeavesTheRestOfTheTree)
{
    TTestDir share;
    fixtures::MakeTree(share.Path(), {"a/", "a/b/", "c/"});
    TFakeMachine machine;
    AddRootDiskAndStick(machine);
    machine.Mount(share.Path(), 0, 60, QStringLiteral("cifs"), QStringLiteral("//srv/share"));
    QFile file(machine.Root() + QStringLiteral("/proc/self/mountinfo"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    TDiskGroups groups(machine.Root());
    Init(machine.Root(), &groups);
    ASSERT_EQ(ChildNames(mView->ComputerNode), (QStringList{"/", share.Path()}));

    // The user's tree: the share open, a folder in it ticked, another selected.
    mView->ComputerNode->Toggle();
    TTreeExNode* shareRow = mView->ComputerNode->FindChild(share.Path());
    ASSERT_TRUE(treeclick::Expander(*mTree, shareRow));
    ASSERT_EQ(ChildNames(shareRow), (QStringList{"a", "c"}));
    ASSERT_TRUE(treeclick::CheckBox(*mTree, shareRow->FindChild(QStringLiteral("a"))));
    TTreeExNode* selected = shareRow->FindChild(QStringLiteral("c"));
    ASSERT_TRUE(treeclick::Caption(*mTree, selected));
    const auto treeKept = [&] {
        EXPECT_TRUE(shareRow->IsExpanded());
        EXPECT_EQ(ChildNames(shareRow), (QStringList{"a", "c"}));
        EXPECT_EQ(TTreeEx::SelectedNode, selected);
    };

    machine.Mount(QStringLiteral("/media/STICK"), 8, 17, QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"));
    EXPECT_LT(groups.IndexOfPath(QStringLiteral("/media/STICK/x")), 0);
    // A search made before the node heard of it still finds the stick its group.
    TDiskGroups late(machine.Root());
    const int32_t made = late.IndexOfPathMadeIfMissing(QStringLiteral("/media/STICK/x"));
    ASSERT_GE(made, 0);
    EXPECT_EQ(late.Get(made)->Paths, QStringList{"/media/STICK"});
    EXPECT_EQ(late.IndexOfPathMadeIfMissing(QStringLiteral("/media/STICK/y")), made);
    mView->FollowVolumes();
    EXPECT_EQ(ChildNames(mView->ComputerNode), (QStringList{"/", share.Path(), "/media/STICK"}));
    TTreeExNode* stick = mView->ComputerNode->FindChild(QStringLiteral("/media/STICK"));
    ASSERT_NE(stick, nullptr);
    EXPECT_EQ(stick->Kind, tenRemovableDrive);
    const TDiskGroup* group = groups.GroupOfPath(QStringLiteral("/media/STICK/x"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->DiskKind, dkRemovable);
    treeKept();
    // Told again with nothing changed, the node stays as it is.
    mView->FollowVolumes();
    EXPECT_EQ(ChildNames(mView->ComputerNode), (QStringList{"/", share.Path(), "/media/STICK"}));

    ASSERT_TRUE(treeclick::CheckBox(*mTree, stick));
    QStringList paths;
    mTree->GetCheckedPaths(paths);
    EXPECT_EQ(paths, (QStringList{share.Path() + QStringLiteral("/a"), QStringLiteral("/media/STICK")}));

    // A row that is no volume (one a caller put there) is not the mount table's to take away.
    mTree->AddNode(mView->ComputerNode, tenFolder, QStringLiteral("kept"), QStringLiteral("/kept"), QString());
    machine.Write(QStringLiteral("proc/self/mountinfo"), before);
    mView->FollowVolumes();
    EXPECT_EQ(ChildNames(mView->ComputerNode), (QStringList{"/", share.Path(), "/kept"}));
    paths.clear();
    mTree->GetCheckedPaths(paths);
    EXPECT_EQ(paths, QStringList{share.Path() + QStringLiteral("/a")});
    treeKept();
}

// The mount table read by the rebuild: at its `At`th reading (counting from 1) it loses a volume,
// as another program's unmount can come at any moment of a rebuild.
struct TUnmountAtRead {
    const TFakeMachine* Machine = nullptr;
    QByteArray Without;
    int Reads = 0;
    int At = 0;
};
TUnmountAtRead gUnmount;

void UnmountAtRead(const QString&)
{
    if (++gUnmount.Reads == gUnmount.At) gUnmount.Machine->Write(QStringLiteral("proc/self/mountinfo"), gUnmount.Without);
}

// F5 while a volume is unmounted, at each reading of the mount table in turn: the rebuild ends
// (it threw when the volume's group was found while it was mounted, and its path was found gone
// a moment later), lists every other volume, and each volume's group holds it once.
TEST_F(DiskViewTest, F5GoesThroughAVolumeUnmountedAtAnyMomentOfTheRebuild)
{
    TFakeMachine machine;
    AddRootDiskAndStick(machine);
    machine.Mount(QStringLiteral("/media/stick"), 8, 17, QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"));
    machine.Mount(QStringLiteral("/mnt/nas"), 0, 50, QStringLiteral("nfs4"), QStringLiteral("nas:/export/photos"));
    const QString mountInfo = machine.Root() + QStringLiteral("/proc/self/mountinfo");
    QFile file(mountInfo);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    const QStringList volumes{"/", "/media/stick", "/mnt/nas"};
    const auto guard = qScopeGuard([] { diskinfo::SetMountTableHook(nullptr); });

    for (const QString& volume : {QStringLiteral("/media/stick"), QStringLiteral("/mnt/nas")}) {
        SCOPED_TRACE(volume.toStdString());
        QByteArray without;
        for (const QByteArray& line : whole.split('\n'))
            if (!line.isEmpty() && !line.contains(" " + volume.toUtf8() + " ")) without += line + '\n';
        ASSERT_EQ(without.count('\n'), 2);
        TDiskGroups groups(machine.Root());
        mTree->Clear();
        Init(machine.Root(), &groups);
        ASSERT_EQ(ChildNames(mView->ComputerNode), volumes);
        for (int at = 1;; ++at) {
            gUnmount = {&machine, without, 0, at};
            diskinfo::SetMountTableHook(UnmountAtRead);
            EXPECT_NO_THROW(mView->OnTreeEvent(nullptr, TreeExRefresh)) << "unmounted at reading " << at;
            diskinfo::SetMountTableHook(nullptr);
            machine.Write(QStringLiteral("proc/self/mountinfo"), whole);
            QStringList listed = ChildNames(mView->ComputerNode);
            QStringList others = volumes;
            listed.removeOne(volume);
            others.removeOne(volume);
            EXPECT_EQ(listed, others) << "unmounted at reading " << at;
            for (int32_t i = 0; i < groups.Count(); ++i) {
                const QStringList& paths = groups.Get(i)->Paths;
                EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), paths.size());
            }
            if (gUnmount.Reads < at) break; // the rebuild is over before that reading: every moment tried
        }
    }
}

} // namespace

// A folder opened and found without sub-folders loses its arrow, and a reader hears nothing to
// open there, closed again or not; one whose last sub-folder goes while it is open loses it too.
// A folder with sub-folders keeps its arrow, open or closed.
TEST_F(DiskViewTest, AFolderListedWithoutSubFoldersShowsNoArrow)
{
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"lonely/", "lonely/only.txt:1", "empty/", "full/", "full/sub/"});
    Init();
    TTreeExNode* top = Reach(dir.Path());
    ASSERT_NE(top, nullptr);
    if (!top->IsExpanded()) top->Toggle();
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&mHostArea);
    const auto readerOpens = [&](const TTreeExNode* node) {
        QAccessibleInterface* line = tree->child(mTree->ReaderIndexOf(node));
        return line && line->state().expandable;
    };
    for (const char* name : {"lonely", "empty", "full"}) {
        SCOPED_TRACE(name);
        TTreeExNode* node = top->FindChild(QString::fromLatin1(name));
        ASSERT_NE(node, nullptr);
        EXPECT_FALSE(mTree->ExpanderRect(node).isEmpty()) << "not listed yet: it may hold folders";
        EXPECT_TRUE(readerOpens(node));
        const bool folders = QLatin1String(name) == QLatin1String("full");
        ASSERT_TRUE(treeclick::Expander(*mTree, node));
        EXPECT_TRUE(node->IsExpanded());
        EXPECT_EQ(!mTree->ExpanderRect(node).isEmpty(), folders);
        EXPECT_EQ(readerOpens(node), folders);
        // Closed again (a double click still toggles it).
        ASSERT_TRUE(treeclick::At(*mTree, mTree->CaptionRect(node), 2));
        EXPECT_FALSE(node->IsExpanded());
        EXPECT_EQ(!mTree->ExpanderRect(node).isEmpty(), folders);
        EXPECT_EQ(readerOpens(node), folders);
    }

    // Open, its one sub-folder gone: the open arrow goes with it.
    TTreeExNode* full = top->FindChild(QStringLiteral("full"));
    full->Toggle();
    ASSERT_TRUE(full->IsExpanded());
    ASSERT_EQ(full->GetChildCount(), 1);
    ASSERT_EQ(rmdir(FileNameToBytes(dir.File(QStringLiteral("full/sub"))).constData()), 0);
    ASSERT_TRUE(WaitWithEvents([&] { return full->GetChildCount() == 0; }));
    EXPECT_TRUE(mTree->ExpanderRect(full).isEmpty());
    EXPECT_FALSE(readerOpens(full));
}
