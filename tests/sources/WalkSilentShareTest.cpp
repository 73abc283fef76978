// A share whose server stopped answering (bindfs, its daemon stopped) that the walk meets, not the
// first look at the checked folders: mounted below a checked folder, or gone silent after the
// first look at a checked folder on it; a link into it waits no more. The walk waits for it no
// longer than for a checked one, names it and searches the rest, shows it waited for meanwhile,
// and a stop ends that wait.
#include "sources/Identification.h"

#include "IdentificationFixtures.h"
#include "support/FsFixtures.h"
#include "support/SilentServer.h"
#include "support/SshfsFolder.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

// One disk group, identical mode, with helpers that read folders ahead of the walk.
std::unique_ptr<TIdentification> Identification(const QStringList& paths, TRecordingSink& sink,
                                                const TMessageReceiver& receiver)
{
    TPrepareSetup setup;
    setup.Criteria.Mode = smIdentical;
    setup.Job.Sink = &sink;
    setup.Job.ExtTypes = &ExtTable();
    setup.Paths = paths;
    setup.DiskGroupCount = 1;
    setup.DiskGroupOfPath = [](const QString&) { return 0; };
    setup.WalkHelpersOfGroup = [](int32_t) { return 2; };
    setup.MainWindow = receiver.Handle;
    return std::make_unique<TIdentification>(setup);
}

QStringList ItemNames(const TRecordingSink& sink)
{
    QStringList names;
    for (const TRecordedItem& item : sink.Items) names << item.File.FindData.FileName;
    names.sort();
    return names;
}

} // namespace

TEST(WalkSilentShare, TheRestIsSearchedAndTheShareNamed)
{
    RunSilentShareTest("WalkSilentShareInOwnMounts.DISABLED_TheRestIsSearchedAndTheShareNamed", "The walk's");
}

TEST(WalkSilentShareInOwnMounts, DISABLED_TheRestIsSearchedAndTheShareNamed)
{
    struct TCase {
        const char* What;
        QStringList Checked; // below the tree
        const char* Share;   // the mount point below the tree
        bool SilentAfterFirstLook; // else before Start
    };
    const TCase cases[] = {
        {"mounted below the checked folder", {"top"}, "top/mid/share", false},
        {"a checked folder on it, silent after the first look", {"top/share", "top/kept"}, "top/share", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TTestDir tree;
        fixtures::MakeTree(tree.Path(), {"top/kept/a.txt:5", "top/kept/b.txt:5", "top/mid/c.txt:7", "served/x.txt:3",
                                         "served/y.txt:3", QString::fromLatin1(c.Share) + '/'});
        const QString point = tree.File(QString::fromLatin1(c.Share));
        ASSERT_TRUE(fixtures::Link(QStringLiteral("../") + QString::fromLatin1(c.Share).mid(4) + QStringLiteral("/x.txt"),
                                   tree.File(QStringLiteral("top/kept/link"))));
        TBindfsFolder share(tree.File(QStringLiteral("served")), point);
        if (!share.Skip().isEmpty()) GTEST_SKIP() << share.Skip().toStdString();
        std::optional<TSilentServer> silent;
        if (!c.SilentAfterFirstLook) silent.emplace(share.Daemon());

        TRecordingSink sink;
        TMessageReceiver receiver;
        QStringList checked;
        for (const QString& path : c.Checked) checked << tree.File(path);
        const auto identification = Identification(checked, sink, receiver);
        QStringList named;
        bool shown = false;
        identification->OnRootsKnown = [&] {
            // Answered at the first look, silent before the walk gets there.
            if (c.SilentAfterFirstLook) silent.emplace(share.Daemon());
        };
        identification->OnShareSilent = [&](const QString& path) { named << path; };
        identification->OnProgress = [&] { shown = shown || identification->CurrentFolder == point; };
        QElapsedTimer clock;
        clock.start();
        identification->StartDeviceThreads();
        const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
        const qint64 took = clock.elapsed();
        ASSERT_TRUE(silent && silent->Stopped());
        silent->Continue();
        std::printf("The walk's search %s took %lld ms\n", c.What, static_cast<long long>(took));

        ASSERT_NE(ended, nullptr);
        EXPECT_EQ(ended->LParam, irDone);
        EXPECT_EQ(ItemNames(sink), (QStringList{"a.txt", "b.txt", "c.txt"}).mid(0, c.SilentAfterFirstLook ? 2 : 3));
        EXPECT_EQ(identification->NotAnswering, QStringList{point});
        EXPECT_EQ(named, QStringList{point});
        EXPECT_TRUE(shown) << "the search does not show the share it waits for";
    }
}

// sshfs keeps what it was told of a folder (its names, their sizes) and answers from that for a
// while: the server's silence is what counts.
TEST(WalkSilentShare, AnSshfsFolderWhoseServerIsSilentIsNamedThoughSshfsStillAnswers)
{
    RunSilentShareTest("WalkSilentShareInOwnMounts.DISABLED_AnSshfsFolderWhoseServerIsSilentIsNamedThoughSshfsStillAnswers",
                       "The walk's");
}

TEST(WalkSilentShareInOwnMounts, DISABLED_AnSshfsFolderWhoseServerIsSilentIsNamedThoughSshfsStillAnswers)
{
    TTestDir tree;
    // The served folder lies beside the mount point, and is searched there.
    fixtures::MakeTree(tree.Path(), {"top/kept/a.txt:5", "top/kept/b.txt:5", "top/served/x.txt:3"});
    TSshfsFolder share(tree.File(QStringLiteral("top")));
    if (!share.Skip().isEmpty()) GTEST_SKIP() << share.Skip().toStdString();
    // Looked at while the server answers: sshfs keeps it.
    ASSERT_EQ(QDir(share.Point()).entryList(QDir::Files), QStringList{QStringLiteral("x.txt")});
    TSilentServer silent(share.Server());
    ASSERT_TRUE(silent.Stopped());

    TRecordingSink sink;
    TMessageReceiver receiver;
    const auto identification = Identification({tree.File(QStringLiteral("top"))}, sink, receiver);
    identification->StartDeviceThreads();
    const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
    silent.Continue();

    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->LParam, irDone);
    EXPECT_EQ(ItemNames(sink), (QStringList{"a.txt", "b.txt", "x.txt"}));
    EXPECT_EQ(identification->NotAnswering, QStringList{share.Point()});
}

TEST(WalkSilentShare, AStopEndsTheWaitAtOnce)
{
    RunSilentShareTest("WalkSilentShareInOwnMounts.DISABLED_AStopEndsTheWaitAtOnce", "The walk's");
}

TEST(WalkSilentShareInOwnMounts, DISABLED_AStopEndsTheWaitAtOnce)
{
    TTestDir tree;
    fixtures::MakeTree(tree.Path(), {"top/kept/a.txt:5", "top/share/", "served/x.txt:3"});
    const QString point = tree.File(QStringLiteral("top/share"));
    TBindfsFolder share(tree.File(QStringLiteral("served")), point);
    if (!share.Skip().isEmpty()) GTEST_SKIP() << share.Skip().toStdString();
    TSilentServer silent(share.Daemon());
    ASSERT_TRUE(silent.Stopped());

    TRecordingSink sink;
    TMessageReceiver receiver;
    const auto identification = Identification({tree.File(QStringLiteral("top"))}, sink, receiver);
    QStringList named;
    identification->OnShareSilent = [&](const QString& path) { named << path; };
    identification->StartDeviceThreads();
    // Stopped while the walk shows the share it waits for.
    ASSERT_TRUE(PumpUntil([&] { return identification->CurrentFolder == point; }))
        << identification->CurrentFolder.toStdString();
    QElapsedTimer clock;
    clock.start();
    identification->Cancel();
    const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
    const qint64 stoppedAfter = clock.elapsed();
    silent.Continue();
    std::printf("The walk's stop took %lld ms\n", static_cast<long long>(stoppedAfter));

    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->LParam, irCancelled);
    // At once: not when the wait for the share would have ended.
    EXPECT_LT(stoppedAfter, identification::RootAnswerMs.load() / 2);
    // A stopped search names nothing it did not wait out.
    EXPECT_TRUE(identification->NotAnswering.isEmpty());
    EXPECT_TRUE(named.isEmpty());
}
