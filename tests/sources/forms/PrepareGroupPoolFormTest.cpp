/*
 * Checks the identification window from its creation to its end, without a real main window. The
 * tests fill a shared setup, create the window from it, start its device threads and watch three
 * things: the messages posted to a receiver, the files that reach a recording sink, and the count
 * of deleted searches. Paths must be put into the setup before the window is created. The sink
 * doubles as a gate: closed, it holds a thread inside an add, so that a click, a pause or a
 * deletion surely falls in the middle of a run. Windows that run to their end free themselves, so
 * those tests take the token beforehand and follow the window through a QPointer.
 */
#include "sources/forms/PrepareGroupPoolForm.h"

#include "../IdentificationFixtures.h"
#include "foundation/ThemePictures.h"
#include "support/FsFixtures.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Two disk groups: paths below "<root>/g0" and "<root>/g1"; anything else has none.
class PrepareGroupPool : public ::testing::Test {
protected:
    // Leaves out only the paths, which the tests add themselves. The setup holds plain pointers to
    // the sink and the clock and lambdas that capture the fixture, so a window and its threads
    // must be gone before the fixture is.
    void SetUp() override
    {
        root = dir.Path();
        fixtures::MakeTree(root, {"g0/a.jpg:10", "g0/b.jpg:10", "g1/c.jpg:10", "other/d.jpg:10"});
        setup.Job.Sink = &sink;
        setup.DiskGroupCount = 2;
        // A plain prefix test on the path. The answer -1 means no group, and such a path goes to
        // no thread: "other/d.jpg" never reaches the sink in these tests.
        setup.DiskGroupOfPath = [this](const QString& path) -> int32_t {
            if (path.startsWith(root + "/g0")) return 0;
            if (path.startsWith(root + "/g1")) return 1;
            return -1;
        };
        setup.MainWindow = receiver.Handle;
        setup.DeleteSearch = [this] { ++searchesDeleted; };
        setup.PauseClock = &clock;
    }

    // Qt clears a QPointer when its object is destroyed, so the tests may go on holding it after
    // the window has deleted itself.
    static bool Freed(const QPointer<TfPrepareGroopPool>& window) { return WindowFreed(window); }

    TTestDir dir;
    QString root;
    TRecordingSink sink;
    TMessageReceiver receiver;
    TPauseClock clock;
    TPrepareSetup setup;
    int searchesDeleted = 0;
};

} // namespace

TEST_F(PrepareGroupPool, LayoutAndStartingState)
{
    setup.Paths = {root + "/g0"};
    std::unique_ptr<TfPrepareGroopPool> window(CreatePrepareGroopPool(setup));
    // The unique_ptr owns the window here. With delete-on-close left on, a close would delete it a
    // first time and the unique_ptr a second time.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(window->size(), QSize(499, 179));
    EXPECT_EQ(window->pTop->geometry(), QRect(0, 0, 499, 118));
    EXPECT_EQ(window->lNumItemsValue->geometry(), QRect(177, 31, 120, 24));
    EXPECT_EQ(window->lNumFilesValue->geometry(), QRect(347, 31, 120, 24));
    EXPECT_EQ(window->bCancel->geometry(), QRect(36, 132, 103, 33));
    EXPECT_EQ(window->bPause->geometry(), QRect(198, 132, 103, 33));
    EXPECT_EQ(window->bScan->geometry(), QRect(360, 132, 103, 33));
    EXPECT_TRUE(window->bScan->isDefault());
    EXPECT_EQ(window->lNumFilesValue->text(), "0");
    EXPECT_EQ(window->lNumItemsValue->text(), "0");
    EXPECT_TRUE(window->lFileInProgress->text().isEmpty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->tStatus->isActive());
    EXPECT_EQ(window->tStatus->interval(), 1000);
    EXPECT_FALSE(window->tProgress->isActive());
    EXPECT_EQ(window->Identification().Threads().size(), 2u); // one per disk group, with or without paths
    // The result starts as done, and cancel, compare now or nothing to scan replace it.
    EXPECT_EQ(window->Identification().Result, irDone);
}

TEST_F(PrepareGroupPool, CountersAndTheShortenedPath)
{
    setup.Paths = {root + "/g0"};
    std::unique_ptr<TfPrepareGroopPool> window(CreatePrepareGroopPool(setup));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // The calls add to the counters, they don't set them: 1234 + 1233333 files give "1 234 567",
    // and 5 + 1000 items give "1 005", with a blank between groups of three digits.
    window->Identification().UpdateProgress(1234, 5, "/photos", "x.jpg");
    // An empty file name shows the folder alone, with no slash after it.
    window->Identification().UpdateProgress(1233333, 1000, "/photos", QString());
    EXPECT_EQ(window->lNumFilesValue->text(), "1 234 567");
    EXPECT_EQ(window->lNumItemsValue->text(), "1 005");
    EXPECT_EQ(window->lFileInProgress->text(), "/photos");
    window->Identification().UpdateProgress(0, 0, "/photos", "x.jpg");
    EXPECT_EQ(window->lFileInProgress->text(), "/photos/x.jpg");

    // Over 200 characters, too wide for the label. The first two folders and the file name stay
    // and everything between them, "/more" included, becomes "...".
    const QString longFolder = "/home/user/" + QString(200, QLatin1Char('f')) + "/more";
    window->Identification().UpdateProgress(0, 0, longFolder, "x.jpg");
    EXPECT_EQ(window->lFileInProgress->text(), "/home/user/.../x.jpg");
    EXPECT_LE(window->lFileInProgress->width(), 470);
}

TEST_F(PrepareGroupPool, NothingToScanPostsThreeAtOnceAndDeletesTheSearch)
{
    // Two ways to have nothing to scan: no paths at all, and a path that belongs to no disk group.
    for (const QStringList& paths : {QStringList{}, QStringList{root + "/other"}}) {
        receiver.Messages.clear();
        searchesDeleted = 0;
        setup.Paths = paths;
        QPointer<TfPrepareGroopPool> window = CreatePrepareGroopPool(setup);
        // Read now, because the window is gone by the time the messages are checked.
        const uintptr_t token = window->Token();
        // True tells the caller that it ended at once; the quick identification below, where two
        // threads run, gets false.
        EXPECT_TRUE(StartDeviceThreads(window));
        ASSERT_TRUE(Freed(window));
        const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
        ASSERT_NE(ended, nullptr);
        EXPECT_EQ(ended->WParam, token);
        EXPECT_EQ(ended->LParam, irNothingToScan);
        EXPECT_EQ(receiver.WaitFor(WM_CheckIdle) != nullptr, true);
        EXPECT_EQ(searchesDeleted, 1);
        // A main window that handles the end message late gets null for the token, not a dangling
        // pointer.
        EXPECT_EQ(FindPrepareGroopPool(token), nullptr);
    }
}

TEST_F(PrepareGroupPool, QuickIdentificationEndsWithDoneAndNeverShows)
{
    // g0 holds two files and g1 one, while the folder without a group adds none. That makes the 3
    // files expected below from three paths.
    setup.Paths = {root + "/g1", root + "/other", root + "/g0"};
    setup.Job.Parameters.SearchFilesMode = 1;
    QPointer<TfPrepareGroopPool> window = CreatePrepareGroopPool(setup);
    const uintptr_t token = window->Token();
    EXPECT_EQ(FindPrepareGroopPool(token), window.data());
    EXPECT_FALSE(StartDeviceThreads(window));
    EXPECT_EQ(window->Identification().RunningThreads, 2);
    // Only the first thread with paths takes the explicit list.
    EXPECT_TRUE(window->Identification().Threads()[0]->TakesExplicitList);
    EXPECT_FALSE(window->Identification().Threads()[1]->TakesExplicitList);

    // The main window finds the window still there when it handles the end.
    QStringList seen;
    // Runs while the message is being delivered and looks the window up by token. The labels are
    // appended to the list, so the exact comparison below would also fail if the window were found
    // for a second end message.
    receiver.OnMessage = [&](TMessage& m) {
        if (m.Msg != WM_IdentificationEnded) return;
        if (TfPrepareGroopPool* w = FindPrepareGroopPool(m.WParam))
            seen << w->lNumFilesValue->text() << w->lNumItemsValue->text() << (w->isVisible() ? "shown" : "hidden");
    };
    const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->LParam, irDone);
    EXPECT_EQ(ended->WParam, token);
    EXPECT_EQ(seen, QStringList({"3", "3", "hidden"}));
    ASSERT_TRUE(Freed(window));
    EXPECT_EQ(sink.Items.size(), 3u);
    // After a normal end the search is kept, since the main window goes on with it; only the
    // endings without a comparison delete it and post the idle check.
    EXPECT_EQ(searchesDeleted, 0);
    EXPECT_EQ(receiver.Count(WM_CheckIdle), 0);
}

TEST_F(PrepareGroupPool, CancelAndCompareNowEndAfterTheLastThread)
{
    struct Case {
        const char* What;
        void (TfPrepareGroopPool::*Click)();
        int32_t Result;
        // Serves for two counts, the deleted searches and the idle checks, which go together: 1
        // each on cancel, 0 on compare now.
        int Deleted;
    };
    const Case cases[] = {
        {"cancel", &TfPrepareGroopPool::bCancelClick, irCancelled, 1},
        {"compare now", &TfPrepareGroopPool::bScanClick, irCompareNow, 0},
    };
    for (const Case& c : cases) {
        receiver.Messages.clear();
        searchesDeleted = 0;
        setup.Paths = {root + "/g0", root + "/g1"};
        // The previous round left the gate open and its entry recorded. Without both calls the
        // wait below could return before a thread of this round is held.
        sink.Close();
        sink.ResetEntered();
        QPointer<TfPrepareGroopPool> window = CreatePrepareGroopPool(setup);
        StartDeviceThreads(window);
        ASSERT_TRUE(sink.WaitEntered()) << c.What;
        // Shown after its second, with the animation running.
        window->tStatusTimer();
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->tProgress->isActive());
        // Paused threads are resumed before they are told to stop.
        window->bPauseClick();
        (window->*c.Click)();
        EXPECT_FALSE(window->bCancel->isEnabled());
        EXPECT_FALSE(window->bPause->isEnabled());
        EXPECT_FALSE(window->bScan->isEnabled());
        // A thread is still held at the gate, so the end must not have been reported yet: it comes
        // only after the last thread.
        EXPECT_EQ(receiver.Count(WM_IdentificationEnded), 0) << c.What;
        sink.Open();
        const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
        ASSERT_NE(ended, nullptr) << c.What;
        EXPECT_EQ(ended->LParam, c.Result) << c.What;
        ASSERT_TRUE(Freed(window));
        EXPECT_EQ(searchesDeleted, c.Deleted) << c.What;
        EXPECT_EQ(receiver.Count(WM_CheckIdle), c.Deleted) << c.What;
        // The sink is not emptied between the rounds, so the limit grows with the index of the
        // case: 3 + 3 * 0 = 3 for the first, 3 + 3 * 1 = 6 for both together.
        EXPECT_LT(sink.Items.size(), 3u + 3u * (&c - cases)) << c.What; // the walks stopped early
    }
}

TEST_F(PrepareGroupPool, PauseHoldsTheThreadsAndFeedsThePauseClock)
{
    setup.Paths = {root + "/g0"};
    sink.Close();
    QPointer<TfPrepareGroopPool> window = CreatePrepareGroopPool(setup);
    StartDeviceThreads(window);
    ASSERT_TRUE(sink.WaitEntered());
    window->tStatusTimer();
    window->bPauseClick();
    EXPECT_FALSE(window->tProgress->isActive());
    EXPECT_NE(clock.PauseStartTick, 0u);
    sink.Open();
    // The walk stops at its pause point; the file held at the gate is still added (by the walk's
    // own thread or by the one that hands its items on, which need not be done when the walk
    // pauses), and no other file is while the pause lasts.
    ASSERT_TRUE(PumpUntil([&] {
        return window->Identification().Threads()[0]->PauseState.load() == 2 && sink.Count() == 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a pause on the clock: no file comes
    EXPECT_EQ(sink.Count(), 1u);
    EXPECT_EQ(window->Identification().Threads()[0]->PauseState.load(), 2);
    window->bPauseClick();
    EXPECT_TRUE(window->tProgress->isActive());
    EXPECT_EQ(clock.PauseStartTick, 0u);
    // The 20 ms sleep lay wholly within the pause, so at least that much must have been added to
    // the paused time when the second click ended it.
    EXPECT_GE(clock.PausedTime, 20u);
    const TMessage* ended = receiver.WaitFor(WM_IdentificationEnded);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->LParam, irDone);
    // Both files of g0: the one held at the gate during the pause and the one found after it.
    EXPECT_EQ(sink.Count(), 2u);
    ASSERT_TRUE(Freed(window));
}

TEST_F(PrepareGroupPool, DestroyedWhileThreadsRunPostsNoEnd)
{
    setup.Paths = {root + "/g0", root + "/g1"};
    sink.Close();
    // A raw pointer, because this test deletes the window itself instead of letting it end.
    TfPrepareGroopPool* window = CreatePrepareGroopPool(setup);
    const uintptr_t token = window->Token();
    StartDeviceThreads(window);
    ASSERT_TRUE(sink.WaitEntered());
    // As the list of scans does at shut-down: the threads end while the window goes.
    std::thread opener([this] {
        // Mostly after the window's end has begun; either order must hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink.Open();
    });
    // This thread is busy here until the window is gone, which is why the gate is opened from
    // another one: a wait for the held thread would otherwise never finish.
    delete window;
    opener.join();
    // A pause on the clock, to show that no message comes from the threads that ended.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(receiver.Count(WM_IdentificationEnded), 0);
    EXPECT_EQ(FindPrepareGroopPool(token), nullptr);
    EXPECT_EQ(searchesDeleted, 0);
}

namespace {

// The current theme as the window sees it: three frames and the two counter pictures.
class TThemePicturesFake : public IThemePictures {
public:
    TThemePicturesFake()
    {
        for (const QColor& c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
            QPixmap frame(66, 66);
            frame.fill(c);
            Frames.push_back(frame);
        }
    }
    // Counted afresh at each call, so a test can shrink the frames while the window lives.
    int32_t ImageCount(TThemeList list) const override
    {
        return list == TThemeList::ProgressCell ? static_cast<int32_t>(Frames.size()) : 0;
    }
    // An index out of range gives a null picture, which the colour checks would notice.
    QPixmap Image(TThemeList list, int32_t index) const override
    {
        if (list != TThemeList::ProgressCell || index < 0 || index >= ImageCount(list)) return QPixmap();
        return Frames[static_cast<size_t>(index)];
    }
    QPixmap LoadPicture(const QString& relativePath) const override
    {
        // Keeps the paths in the order asked for; mutable, because the interface makes this method
        // const.
        Asked.append(relativePath);
        QPixmap picture(30, 34);
        picture.fill(Qt::yellow);
        return picture;
    }
    std::vector<QPixmap> Frames;
    mutable QStringList Asked;
};

// One pixel is enough to tell the frames apart, as they are filled with a single colour.
QRgb Corner(const QLabel* label) { return label->pixmap().toImage().pixel(0, 0); }

} // namespace

TEST_F(PrepareGroupPool, DrawsFromTheCurrentTheme)
{
    // Declared before the window so that it outlives it: the window keeps asking it for frames at
    // its timer ticks.
    TThemePicturesFake theme;
    setup.Pictures = &theme;
    setup.Paths = {root + "/g0"};
    std::unique_ptr<TfPrepareGroopPool> window(CreatePrepareGroopPool(setup));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(theme.Asked, (QStringList{QStringLiteral("Common/PrepareGroupPool/imNumFiles.png"),
                                        QStringLiteral("Common/PrepareGroupPool/imNumItems.png")}));
    EXPECT_FALSE(window->imNumFiles->pixmap().isNull());
    EXPECT_EQ(window->imProgress->size(), QSize(66, 66));
    // The animation runs through the theme's frames and starts again.
    const QRgb expected[] = {QColor(Qt::red).rgb(), QColor(Qt::green).rgb(), QColor(Qt::blue).rgb(), QColor(Qt::red).rgb()};
    // The first tick shows frame 0, and the fourth wraps from frame 2 back to 0, hence red at both
    // ends of the list.
    for (QRgb colour : expected) {
        window->tProgressTimer();
        EXPECT_EQ(Corner(window->imProgress), colour);
    }
    // A theme with fewer frames, loaded meanwhile: the animation follows it.
    theme.Frames.resize(1);
    // After red the next frame would be number 1, which no longer exists. The tick must ask for
    // the count again and wrap to 0; with the old count of 3 it would get a null picture.
    window->tProgressTimer();
    EXPECT_EQ(Corner(window->imProgress), QColor(Qt::red).rgb());

    // No theme: nothing drawn, nothing broken.
    window.reset();
    setup.Pictures = nullptr;
    std::unique_ptr<TfPrepareGroopPool> bare(CreatePrepareGroopPool(setup));
    bare->setAttribute(Qt::WA_DeleteOnClose, false);
    // A tick must also cope with null pictures and leave the image empty.
    bare->tProgressTimer();
    EXPECT_TRUE(bare->imNumFiles->pixmap().isNull());
    EXPECT_TRUE(bare->imProgress->pixmap().isNull());
}
