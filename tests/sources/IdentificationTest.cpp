// The identification without any window: what it takes from the criteria, its counters, the
// end it posts with its token, and a stop while a thread waits on a share that went silent.
#include "sources/Identification.h"

#include "IdentificationFixtures.h"
#include "platform/FileStat.h"
#include "sources/walk/Listing.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// One disk group holding the paths; the files go to the sink, the messages to the receiver.
TPrepareSetup OneGroupSetup(const QStringList& paths, IIdentifiedSink& sink, const TMessageReceiver& receiver)
{
    TPrepareSetup setup;
    setup.Job.Sink = &sink;
    setup.Job.ExtTypes = &ExtTable();
    setup.Paths = paths;
    setup.DiskGroupCount = 1;
    setup.DiskGroupOfPath = [](const QString&) { return 0; };
    setup.MainWindow = receiver.Handle;
    return setup;
}

} // namespace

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
        TPrepareSetup setup = OneGroupSetup({dir.Path()}, sink, receiver);
        setup.Criteria.Mode = c.Mode;
        setup.Criteria.bImages = c.Images;
        setup.Criteria.bAudios = c.Audios;
        setup.Criteria.bNameCriteria = c.Names;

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

namespace {

// Where a listing waits as a call to a share whose server stopped answering does: deaf to the
// stop, until it is let go.
struct TSilence {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Waiting = false;
    bool LetGo = false;
    bool IsWaiting()
    {
        const std::lock_guard lock(Lock);
        return Waiting;
    }
};

// Hands on files enough to reach the sink through the walk's stages, waits in the silence, then
// hands on another.
class TSilentListing : public walk::IListing {
public:
    explicit TSilentListing(std::shared_ptr<TSilence> silence) : mSilence(std::move(silence)) {}
    void List(walk::IListingOutput& out) override
    {
        for (int i = 0; i < 1000; ++i) Hand(out, QStringLiteral("before%1.txt").arg(i));
        {
            std::unique_lock lock(mSilence->Lock);
            mSilence->Waiting = true;
            mSilence->Changed.wait_for(lock, kHangTime, [this] { return mSilence->LetGo; });
            mSilence->Waiting = false;
        }
        Hand(out, QStringLiteral("after.txt"));
    }
    QString Path() const override { return QStringLiteral("/share"); }
    const char* Function() const override { return "ScanDirectory"; }

private:
    static void Hand(walk::IListingOutput& out, const QString& name)
    {
        walk::TListedFile& listed = out.Next();
        listed.Folder = QStringLiteral("/share");
        listed.Find = std::make_unique<TFindRecord>();
        listed.Find->FileName = name;
        listed.Find->Size = 1;
        listed.Find->Attributes = FILE_ATTRIBUTE_NORMAL;
        out.Added();
    }
    std::shared_ptr<TSilence> mSilence;
};

} // namespace

// A thread that waits on a silent share holds neither a stop nor the identification's end: the
// end comes while it still waits, it is left behind, and nothing it finds afterwards reaches the
// search, which may be gone by then; once the share answers it ends and is freed.
TEST(Identification, AThreadWaitingOnASilentShareIsLeftBehind)
{
    enum class TEnd { Cancel, CompareNow, Destroy };
    struct Case {
        const char* What;
        TEnd End;
        int32_t Result;
    };
    const Case cases[] = {
        {"cancelled", TEnd::Cancel, irCancelled},
        {"compared at once", TEnd::CompareNow, irCompareNow},
        {"freed, as at the program's end", TEnd::Destroy, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TTestDir dir;
        auto silence = std::make_shared<TSilence>();
        TRecordingSink sink;
        TMessageReceiver receiver;
        TPrepareSetup setup = OneGroupSetup({dir.Path()}, sink, receiver);
        setup.Criteria.Mode = smIdentical;
        auto identification = std::make_unique<TIdentification>(setup);
        TDevicePathsTh& thread = *identification->Threads().front();
        thread.Listings.push_back(std::make_unique<TSilentListing>(silence));
        ASSERT_FALSE(identification->StartDeviceThreads());
        ASSERT_TRUE(PumpUntil([&] { return silence->IsWaiting() && sink.Count() > 0; }));

        if (c.End == TEnd::Destroy) {
            identification.reset();
            EXPECT_EQ(receiver.Count(WM_IdentificationEnded), 0);
        } else {
            if (c.End == TEnd::Cancel) identification->Cancel();
            else identification->CompareNow();
            const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
            ASSERT_NE(ended, nullptr);
            EXPECT_EQ(ended->LParam, c.Result);
            EXPECT_EQ(identification->RunningThreads, 0);
            identification.reset();
        }
        EXPECT_TRUE(silence->IsWaiting()) << "the end waited for the share";
        EXPECT_EQ(ThreadsLeftBehind(), 1);
        const size_t added = sink.Count();

        // The share answers: what the thread finds then goes nowhere.
        {
            const std::lock_guard lock(silence->Lock);
            silence->LetGo = true;
        }
        silence->Changed.notify_all();
        EXPECT_TRUE(PumpUntil([] { return ThreadsLeftBehind() == 0; }));
        EXPECT_EQ(sink.Count(), added);
    }
}
