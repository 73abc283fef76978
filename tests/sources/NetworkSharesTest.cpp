#include "sources/NetworkShares.h"

#include "../foundation/DiskFixtures.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkShares, ATypedLineLosesOnlyALeadingPairOfSlashesOrBackslashes)
{
    const std::pair<QString, QString> cases[] = {
        {"\\\\NAS", "NAS"}, {"//NAS", "NAS"}, {"NAS", "NAS"}, {"\\NAS", "\\NAS"},
        {"/NAS", "/NAS"}, {"\\\\", ""}, {"", ""},
    };
    for (const auto& [line, name] : cases) EXPECT_EQ(ServerNameOfLine(line), name) << line.toStdString();
    EXPECT_TRUE(IsHiddenShareName(QStringLiteral("C$")));
    EXPECT_FALSE(IsHiddenShareName(QStringLiteral("C$x")));
}

TEST(NetworkShares, AShareIsFoundAtItsSmbMountOrItsGvfsFolder)
{
    TFakeMachine machine;
    machine.Mount(QStringLiteral("/mnt/a"), 0, 50, QStringLiteral("cifs"), QStringLiteral("//Srv/Docs"));
    machine.Mount(QStringLiteral("/mnt/b"), 0, 51, QStringLiteral("smb3"), QStringLiteral("\\\\srv\\music"));
    machine.Mount(QStringLiteral("/mnt/c"), 0, 52, QStringLiteral("cifs"), QStringLiteral("//srv/photos/2024"));
    machine.Mount(QStringLiteral("/mnt/d"), 0, 53, QStringLiteral("nfs4"), QStringLiteral("//srv/films"));
    machine.Mount(QStringLiteral("/mnt/my share"), 0, 54, QStringLiteral("cifs"), QStringLiteral("//other/pub"));
    TTestDir gvfs;
    fixtures::MakeTree(gvfs.Path(), {"smb-share:domain=WG,server=srv,share=films%20hd,user=me/",
                                     "smb-share:server=srv,share=films/", "sftp:host=srv/", "smb-share:server=srv/"});

    struct Case {
        const char* Server;
        const char* Share;
        QString MountPoint;
    };
    const Case cases[] = {
        {"SRV", "docs", "/mnt/a"},              // names compare without case
        {"srv", "music", "/mnt/b"},             // a source written with backslashes
        {"srv", "photos", ""},                  // only a folder of the share is mounted
        {"srv", "films", gvfs.File("smb-share:server=srv,share=films")}, // nfs is no share: the desktop's folder
        {"srv", "films hd", gvfs.File("smb-share:domain=WG,server=srv,share=films%20hd,user=me")},
        {"other", "pub", "/mnt/my share"},
        {"srv", "pub", ""},
        {"srv", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShareMountPoint(c.Server, c.Share, machine.Root(), gvfs.Path()), c.MountPoint)
            << c.Server << "/" << c.Share;
    EXPECT_EQ(ShareMountPoint(QStringLiteral("srv"), QStringLiteral("films"), machine.Root(), QString()), QString());
}

} // namespace
