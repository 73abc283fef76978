// The identification without any window: what it takes from the criteria, its counters, and
// the end it posts with its token.
#include "sources/Identification.h"

#include "IdentificationFixtures.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

TEST(Identification, RunsWithoutAWindowAndTakesTheMediaTypesFromTheCriteria)
{
    TTestDir dir;
    fixtures::MakeTree(dir.Path(), {"a.jpg:300", "b.mp3:20000", "c.txt:10"});
    struct Case {
        const char* What;
        int32_t Mode;
        uint8_t Images, Audios, Names;
        std::array<bool, 4> Types;
        int Items;
    };
    const Case cases[] = {
        {"identical: every file", smIdentical, 0, 0, 1, {true, false, false, false}, 3},
        {"images", smMediaSimilarContent, 1, 0, 0, {false, true, false, false}, 1},
        {"images and audio", smMediaSimilarContent, 1, 1, 0, {false, true, false, true}, 2},
    };
    for (const Case& c : cases) {
        TRecordingSink sink;
        TMessageReceiver receiver;
        TPrepareSetup setup;
        setup.Criteria.Mode = c.Mode;
        setup.Criteria.bImages = c.Images;
        setup.Criteria.bAudios = c.Audios;
        setup.Criteria.bNameCriteria = c.Names;
        setup.Job.Sink = &sink;
        setup.Job.ExtTypes = &ExtTable();
        setup.Paths = {dir.Path()};
        setup.DiskGroupCount = 1;
        setup.DiskGroupOfPath = [](const QString&) { return 0; };
        setup.MainWindow = receiver.Handle;

        auto identification = std::make_unique<TIdentification>(setup);
        EXPECT_EQ(identification->Setup().Job.TypeIncluded, c.Types) << c.What;
        const uintptr_t token = identification->Token();
        EXPECT_EQ(FindIdentification(token), identification.get());
        EXPECT_FALSE(identification->StartDeviceThreads());
        const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
        ASSERT_NE(ended, nullptr) << c.What;
        EXPECT_EQ(ended->WParam, token);
        EXPECT_EQ(ended->LParam, irDone);
        EXPECT_EQ(identification->RunningThreads, 0);
        EXPECT_EQ(identification->ItemsAddedTotal, c.Items) << c.What;
        ASSERT_EQ(sink.Items.size(), size_t(c.Items)) << c.What;
        for (const TRecordedItem& item : sink.Items) EXPECT_EQ(item.File.NameCriteria, c.Names != 0) << c.What;
        identification.reset();
        EXPECT_EQ(FindIdentification(token), nullptr);
        EXPECT_EQ(receiver.Count(WM_CheckIdle), 0) << c.What;
    }
}
