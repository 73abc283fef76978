/*
 * Writes a user-dirs.dirs file and cloud folder settings over temporary folders, then checks which
 * of the named folders become nodes under the libraries node. SetUp puts the disk, the environment
 * and the settings in place but does not fill the tree; each test calls Init itself, so it can
 * still change a setting first. The first test follows the nodes from their order and captions to
 * the paths they give when opened and ticked. The second switches the language and then refreshes,
 * comparing the captions after each.
 */
#include "DiskViewRig.h"

#include "settings/Settings.h"
#include "support/EnvVar.h"
#include "support/LogCapture.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// A home folder of the test's own whose desktop names its folders in user-dirs.dirs.
class DiskViewLibrariesTest : public DiskViewTest {
protected:
    void SetUp() override
    {
        DiskViewTest::SetUp();
        // Videos and DropBox are named further down but left out here, so the tests have a user
        // folder and a cloud folder that do not exist.
        for (const char* folder : {"Desk", "Pictures", "Music", "Downloads", "Google Drive", "iCloudDrive", "Box"})
            QDir(mHome.Path()).mkpath(QString::fromLatin1(folder));
        QDir(mElsewhere.Path()).mkpath(QStringLiteral("Docs"));
        QDir(mHome.Path()).mkpath(QStringLiteral(".config"));
        QFile dirs(mHome.File(QStringLiteral(".config/user-dirs.dirs")));
        ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
        // The folder elsewhere named from the home folder: the file cannot name a path that holds
        // a line feed, as the temporary folder's may.
        dirs.write("XDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
                   "XDG_DOCUMENTS_DIR=\"$HOME/../" +
                   QFile::encodeName(QFileInfo(mElsewhere.Path()).fileName()) +
                   "/Docs\"\n"
                   "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
                   "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n" // never made
                   "XDG_MUSIC_DIR=\"$HOME/Music\"\n"
                   "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        // Closing flushes the buffered text to disk, so that Init finds the whole file when it
        // reads it.
        dirs.close();
        const std::pair<TSettingText*, const char*> clouds[] = {
            {&settings::CloudOneDrive, ""},
            {&settings::CloudDropBox, "DropBox"}, // named, never made
            {&settings::CloudGoogleDrive, "Google Drive"},
            {&settings::CloudICloudDrive, "iCloudDrive"},
            {&settings::CloudCloudX0, "Box"},
            {&settings::CloudCloudX1, ""},
        };
        for (const auto& [setting, value] : clouds) setting->Set(QString::fromUtf8(value));
    }
    void TearDown() override
    {
        // The settings are globals that outlive the fixture, so values left here would reach the
        // next test in the same process.
        for (TSettingText* setting : {&settings::CloudOneDrive, &settings::CloudDropBox, &settings::CloudGoogleDrive,
                                      &settings::CloudICloudDrive, &settings::CloudCloudX0, &settings::CloudCloudX1})
            setting->Set(QString());
        DiskViewTest::TearDown();
    }

    QStringList Captions() const
    {
        QStringList captions;
        for (int32_t i = 0; i < mView->LibrariesNode->GetChildCount(); ++i)
            captions << mView->LibrariesNode->GetChild(i)->GetCaption();
        return captions;
    }

    TTestDir mHome;
    TTestDir mElsewhere;
    // Has to stay below mHome: members are initialized in order of declaration, and this one reads
    // mHome's path.
    TEnvVar mHomeVar{"HOME", QFile::encodeName(mHome.Path())};
    // With no value here, the XDG rules fall back to .config under HOME, which is where SetUp
    // writes user-dirs.dirs.
    TEnvVar mConfigVar{"XDG_CONFIG_HOME", QByteArray()};
};

TEST_F(DiskViewLibrariesTest, TheUserFoldersThatExistWhereverTheyLieThenTheCloudFoldersThatExist)
{
    {
        TLogCapture log;
        Init();
        QStringList steps;
        for (const QString& entry : log.FromUnit(QStringLiteral("DiskView")))
            if (entry.contains(QStringLiteral("Fct:\"CreateRootTeDirs\"")) ||
                entry.contains(QStringLiteral("Fct:\"Libraries\"")))
                steps << entry.section(QStringLiteral("Desc: "), 1).section(QLatin1Char('\r'), 0, 0);
        // Only the first five steps are compared, so more may follow. Their order shows that the
        // libraries step begins and ends after CreateRootTeDirs has begun.
        EXPECT_EQ(steps.mid(0, 5), (QStringList{"Begin Step CreateRootTeDirs", "Begin Step tenLibraries", "Begin Step",
                                                "End Step", "End Step tenLibraries"}));
    }
    ASSERT_NE(mView->LibrariesNode, nullptr);
    EXPECT_EQ(mView->TopNode->GetChild(1), mView->LibrariesNode);
    EXPECT_EQ(mView->LibrariesNode->Kind, tenLibraries);
    EXPECT_EQ(mView->LibrariesNode->GetCaption(), QStringLiteral("Libraries"));

    const QString home = mHome.Path();
    const QString docs = mElsewhere.Path() + QStringLiteral("/Docs");
    // Five of the six user folders exist, Videos being absent, and three cloud folders follow
    // them: eight children, each named by its whole path.
    EXPECT_EQ(ChildNames(mView->LibrariesNode),
              (QStringList{home + "/Desk", docs, home + "/Pictures", home + "/Music", home + "/Downloads",
                           home + "/Google Drive", home + "/iCloudDrive", home + "/Box"}));
    EXPECT_EQ(Captions(), (QStringList{"Desktop", "Documents", "Pictures", "Music", "Downloads", "Google Drive",
                                       "iCloud Drive", "Box"}));
    EXPECT_EQ(mView->MoviesNode, nullptr); // its folder was never made
    EXPECT_EQ(mView->OneDriveNode, nullptr);
    EXPECT_EQ(mView->DropBoxNode, nullptr); // named, but not there
    EXPECT_EQ(mView->CloudX1Node, nullptr);
    ASSERT_NE(mView->DocumentsNode, nullptr);
    EXPECT_EQ(mView->DocumentsNode->Kind, tenDocuments);
    EXPECT_EQ(mView->ICloudDriveNode->Kind, tenICloudDrive);
    EXPECT_EQ(mView->CloudX0Node->Kind, tenCloudFolder);

    // A library folder outside the home folder: its whole path, opened, listed and ticked.
    TTreeExNode* documents = mView->DocumentsNode;
    EXPECT_EQ(documents->GetPath(), docs);
    QDir(docs).mkpath(QStringLiteral("Letters"));
    // Opened first, because a node in a closed branch has no line whose check box could be
    // clicked.
    mView->LibrariesNode->Toggle();
    documents->Toggle();
    EXPECT_EQ(ChildNames(documents), QStringList{"Letters"});
    EXPECT_EQ(documents->FindChild(QStringLiteral("Letters"))->GetPath(), docs + QStringLiteral("/Letters"));
    ASSERT_TRUE(treeclick::CheckBox(*mTree, documents));
    QStringList paths;
    mTree->GetCheckedPaths(paths);
    EXPECT_EQ(paths, QStringList{docs});
    // The whole of the libraries: each folder's own path.
    ASSERT_TRUE(treeclick::CheckBox(*mTree, documents));
    // The click just before took the tick off Documents again, so this one starts with nothing
    // ticked.
    ASSERT_TRUE(treeclick::CheckBox(*mTree, mView->LibrariesNode));
    ASSERT_EQ(mView->LibrariesNode->GetCheckState(), tecChecked);
    paths.clear();
    mTree->GetCheckedPaths(paths);
    // One path for each of the eight children. The libraries node adds none of its own, nor is the
    // home folder given in place of the seven that lie in it.
    EXPECT_EQ(paths.size(), 8);
    EXPECT_TRUE(paths.contains(docs));
    EXPECT_FALSE(paths.contains(home));
}

TEST_F(DiskViewLibrariesTest, CaptionsFollowTheLanguageAndARebuildShowsTheFixedOnes)
{
    // A name without a folder adds no node, so the captions keep their positions.
    settings::CloudOneDrive.Set(QStringLiteral("Missing"));
    Init();
    TOwnLanguage language;
    mView->TranslateCaptions();
    EXPECT_EQ(mView->LibrariesNode->GetCaption(), QStringLiteral("Libraries"));
    EXPECT_EQ(Captions(), (QStringList{"Desktop", "Documents", "Pictures", "Music", "Downloads", "Google Drive",
                                       "iCloudDrive", "Box"}));
    EXPECT_EQ(mView->TopNode->GetCaption(), QStringLiteral("Desktop"));

    mTree->GetRefreshItem()->trigger();
    // Index 6 comes after five user folders (0 to 4) and Google Drive (5). Its caption is the one
    // that differs between the language's text, "iCloudDrive", and the fixed one, so it shows that
    // the refresh made the captions anew.
    EXPECT_EQ(Captions().at(6), QStringLiteral("iCloud Drive"));
    EXPECT_EQ(mView->TopNode->GetChild(1), mView->LibrariesNode);
}

} // namespace
