// The full-screen view over a real grid in its page, with a loader of the test's own: the
// walk through the cells, the position line, the bars, the picture cache and F10.
#include "grid/SelectRig.h"

#include "../../metadata/HeifGridFixture.h"
#include "actions/FullScreenPicture.h"
#include "actions/forms/OpenFullScreen.h"
#include "foundation/BitmapEx.h"
#include "foundation/LibClass.h"
#include "metadata/FileKind.h"
#include "settings/Settings.h"
#include "support/FsFixtures.h"
#include "support/JpegFixture.h"
#include "support/LoadGate.h"
#include "support/TempDir.h"
#include "support/Patience.h"
#include "support/WaitWithEvents.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace {

// The loads of each item, counted on the loader's worker and read by the test: shared, since a
// worker may still be loading once the view and the test are gone.
class TLoadCounts {
public:
    // Looks the item up with find, since the map's own [] would insert an entry and cannot be
    // called on a const map. An item that was never loaded reads as 0.
    int operator[](TScanItem* item) const
    {
        std::lock_guard lock(mLock);
        const auto at = mCounts.find(item);
        return at == mCounts.end() ? 0 : at->second;
    }
    // Runs on the loader's worker; the first load of an item creates its entry at 0 and raises it
    // to 1.
    void Add(TScanItem* item)
    {
        std::lock_guard lock(mLock);
        ++mCounts[item];
    }
    void Clear()
    {
        std::lock_guard lock(mLock);
        mCounts.clear();
    }

private:
    // Mutable so that the const read above can take the lock too: a worker may be adding while the
    // test reads.
    mutable std::mutex mLock;
    std::map<TScanItem*, int> mCounts;
};

// Hands every item a picture of its own size, but none to the items it is told of; counts
// the loads of each item.
class TFakeLoader final : public IFullScreenLoader {
public:
    // The counts are shared with the test, while the set of failing items is the loader's own
    // copy.
    explicit TFakeLoader(std::shared_ptr<TLoadCounts> loads, std::set<TScanItem*> failing = {})
        : mLoads(std::move(loads)), mFailing(std::move(failing))
    {
    }
    std::unique_ptr<TBitmapEx> LoadImageW(const TScreenPictureSource& source) override
    {
        TScanItem* item = source.Item;
        // Counted before the failure is decided, so a load that returns no picture counts as well;
        // the test of the broken item relies on this when it expects 1.
        mLoads->Add(item);
        if (mFailing.count(item)) return nullptr;
        // The size differs from the 300x200 the items declare, so a check can tell the picture's
        // size from the item's. 120 by 80 also gives the ratio of 1.5 that the F10 test measures.
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(Qt::green);
        auto bitmap = std::make_unique<TBitmapEx>();
        bitmap->AssignImage(picture);
        return bitmap;
    }

private:
    std::shared_ptr<TLoadCounts> mLoads;
    std::set<TScanItem*> mFailing;
};

// Holds each load at the gate until the test lets its item go; the picture is as wide as the
// width given for the item (10 when none), so each item's picture is known by its width.
class TGatedLoader final : public IFullScreenLoader {
public:
    // The gate is held by reference and used on the worker, so it has to outlive the load, even
    // one that goes on after its view is gone.
    explicit TGatedLoader(TLoadGate& gate, std::map<TScanItem*, int> widths = {})
        : mGate(gate), mWidths(std::move(widths))
    {
    }
    std::unique_ptr<TBitmapEx> LoadImageW(const TScreenPictureSource& source) override
    {
        // Blocks the worker here, not the window's thread, until the test releases this item.
        mGate.Pass(source.Item);
        const auto width = mWidths.find(source.Item);
        QImage picture(width == mWidths.end() ? 10 : width->second, 10, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        auto bitmap = std::make_unique<TBitmapEx>();
        bitmap->AssignImage(picture);
        mGate.Finish(source.Item); // made, whether or not anyone takes it
        return bitmap;
    }

private:
    TLoadGate& mGate;
    // Filled before the loader is handed to a view and const from then on, so the worker reads it
    // without a lock.
    const std::map<TScanItem*, int> mWidths;
};

// Waits until the view's picture has arrived from its worker.
bool Settled(TfOpenFullScreen& view)
{
    // The worker's result reaches the view as a posted event, so the wait has to run the event
    // loop; a plain sleep would leave the view loading for good.
    return WaitWithEvents([&] { return !view.Loading(); }, kHangMs);
}

// A grid with its page, the groups a test asks for, and a view opened on one of their cells. A
// test calls Groups first and Open after it, since the view reads its items from the grid. Rows
// mirrors the grid from 0, while cells are counted from 1 as (column, row): cell {3, 5} is
// Rows[4][2].
class FullScreenView : public ::testing::Test {
protected:
    // Groups of these sizes, pushed to the grid in this order; the items are images.
    void Groups(std::initializer_list<int> sizes)
    {
        // Plain pointers for the batch at the end; the groups themselves belong to the pool's
        // list.
        std::vector<TGroupItems*> groups;
        for (int size : sizes) {
            std::vector<TScanItem*> row;
            for (int i = 0; i < size; ++i) {
                // The row is appended to Rows only after its items are made, so size() + 1 is the
                // number of the group in hand: the third item of the fifth group is g5-3.jpg.
                // Sizes rise from 1000 along the row, so the second item has 1001 bytes.
                TScanItem* item = Rig.Item(QStringLiteral("g%1-%2.jpg").arg(Rows.size() + 1).arg(i + 1), 1000 + i);
                item->MediaType = 1;
                item->Width = 300;
                item->Height = 200;
                row.push_back(item);
            }
            Rows.push_back(row);
        }
        // Walks all the rows gathered so far, not just those of this call, so a test calls Groups
        // once.
        for (const auto& row : Rows) {
            auto group = std::make_unique<TGroupItems>(Rig.Items.Pools[0], 0, nullptr, nullptr);
            for (TScanItem* item : row) group->AddItem(item);
            // The pointer is noted before the move on the next line leaves the unique_ptr empty.
            groups.push_back(group.get());
            Rig.Items.Pools[0]->Groups.Append(std::move(group));
        }
        // The grid is told of the groups last, once the pool owns them.
        TGroupBatch batch;
        batch.Init(0);
        for (TGroupItems* g : groups) batch.Add(g);
        Rig.Grid->AddGroups(batch);
    }

    // The lambda reads DateOrder when it is called, not when the services are built, so a test can
    // change the order under an open view.
    TGridServices GridServices()
    {
        TGridServices services;
        services.DateFormat = [this] { return DateOrder; };
        return services;
    }

    // Opens the view on a cell counted from 1 and returns once its picture has settled, so a
    // caller can check picture and counts at once. Items in failing get no picture from the
    // loader.
    std::unique_ptr<TfOpenFullScreen> Open(QPoint cell, std::set<TScanItem*> failing = {})
    {
        auto view = std::make_unique<TfOpenFullScreen>(nullptr, cell, *Rig.Grid,
                                                       std::make_unique<TFakeLoader>(LoadsMade, std::move(failing)));
        view->show();
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which this
        // function cannot do.
        EXPECT_TRUE(Settled(*view));
        return view;
    }

    // The date order the grid's services answer.
    int32_t DateOrder = 0;
    // Declared after DateOrder, so the value its services read is already set while the rig is
    // being built.
    TSelectRig Rig{GridServices()};
    std::vector<std::vector<TScanItem*>> Rows; // the items by group row, from 0
    // Each loader takes a share of this, so the counts stay alive for a worker that outlasts the
    // fixture.
    std::shared_ptr<TLoadCounts> LoadsMade = std::make_shared<TLoadCounts>();
    TLoadCounts& Loads = *LoadsMade;
};

} // namespace

TEST_F(FullScreenView, OpensOnTheCellWithItsPositionAndDetails)
{
    // Six groups, of which the fifth has four items: cell {3, 5} therefore reads "(3/4, 5/6)", the
    // column of the group's items and then the row of the groups.
    Groups({2, 2, 2, 2, 4, 2});
    TScanItem* third = Rows[4][2];
    // Day and month are both 12 or less and differ, so a swap of the two would still give a date
    // and shows in the text alone.
    third->Day = EncodeDate16(2021, 6, 5);
    const auto view = Open({3, 5});
    EXPECT_EQ(view->lCell->text(), QStringLiteral("(3/4, 5/6)"));
    EXPECT_EQ(view->CurrentItem(), third);
    EXPECT_EQ(Loads[third], 1);
    EXPECT_EQ(view->imPicture->Picture().size(), QSize(120, 80));
    EXPECT_FALSE(view->DefaultPictureShown());
    // These are the item's Width and Height; the picture that was loaded is 120 by 80.
    EXPECT_EQ(view->lDimensions->text(), QStringLiteral("300x200"));
    EXPECT_FALSE(view->lDimensions->isHidden());
    EXPECT_EQ(view->lPathFilename->text(), QStringLiteral("/data/g5-3.jpg"));
    EXPECT_TRUE(view->lSize->text().endsWith(QLatin1Char('B'))) << view->lSize->text().toStdString();
    EXPECT_TRUE(view->lMessage->text().isEmpty());
    EXPECT_FALSE(view->lMessage->isVisible()) << "an empty line would hide the picture's middle";

    const struct {
        int32_t Order;
        const char* Date;
    } orders[] = {{0, "05/06/2021"}, {1, "2021/06/05"}, {2, "06/05/2021"}};
    for (const auto& o : orders) {
        DateOrder = o.Order;
        // Showing the same cell again fills the labels anew. They are set within the call, so no
        // wait for a picture is needed before the check.
        view->ShowCell(3, 5);
        EXPECT_EQ(view->lDate->text(), QLatin1String(o.Date)) << o.Order;
    }

    third->MediaType = 3;
    view->ShowCell(3, 5);
    EXPECT_TRUE(view->lDimensions->isHidden()) << "a sound has no dimensions";
    // There are six rows, so 7 is one too far: the view stays on row 5 and does not go to the
    // nearest row.
    view->ShowCell(1, 7);
    EXPECT_EQ(view->CurrentRow(), 5) << "a row beyond the groups is ignored";
}

TEST_F(FullScreenView, KeysWalkTheCellsAndBarsShowWhileHeld)
{
    // Rows that get shorter downwards, so going down can meet a group that lacks the current
    // column.
    Groups({5, 3, 2});
    const auto view = Open({1, 1});
    // The bars are expected inside this rectangle. QRect's right() and bottom() name the last
    // pixel within it: with left 0 and width 100, right() is 99, and a bar of 4 from right() - 3
    // covers 96 to 99.
    const QRect area = view->imPicture->geometry();
    // Going down keeps the column if the next group has it and otherwise falls back to 1: from (3,
    // 1) to (3, 2), but from (4, 1) to (1, 2), as the second group holds three items. A key that
    // cannot move leaves the cell alone and shows a bar on the side it pointed to.
    const struct {
        const char* Name;
        QPoint From;
        Qt::Key Key;
        QPoint To;
        QRect Bar; // empty: none
    } cases[] = {
        {"right", {1, 1}, Qt::Key_Right, {2, 1}, {}},
        {"right on the last item", {5, 1}, Qt::Key_Right, {5, 1},
         {area.right() - 3, area.top(), 4, area.height()}},
        {"left on the first", {1, 2}, Qt::Key_Left, {1, 2}, {area.left(), area.top(), 4, area.height()}},
        {"left", {3, 2}, Qt::Key_Left, {2, 2}, {}},
        {"up on the first row", {2, 1}, Qt::Key_Up, {2, 1}, {area.left(), area.top(), area.width(), 4}},
        {"down on the last row: two pixels, four above the edge", {1, 3}, Qt::Key_Down, {1, 3},
         {area.left(), area.bottom() - 3, area.width(), 2}},
        {"down from column 4 into three items lands on column 1", {4, 1}, Qt::Key_Down, {1, 2}, {}},
        {"down keeps a column that holds an item", {3, 1}, Qt::Key_Down, {3, 2}, {}},
        {"down from column 3 into two items lands on column 1", {3, 2}, Qt::Key_Down, {1, 3}, {}},
        {"up keeps the column", {2, 3}, Qt::Key_Up, {2, 2}, {}},
        {"page down: first item of the last group", {4, 1}, Qt::Key_PageDown, {1, 3}, {}},
        {"page up: first item of the first group", {2, 3}, Qt::Key_PageUp, {1, 1}, {}},
        {"end: last visible item of the group", {1, 1}, Qt::Key_End, {5, 1}, {}},
        {"home", {3, 2}, Qt::Key_Home, {1, 2}, {}},
        {"another key", {2, 2}, Qt::Key_A, {2, 2}, {}},
    };
    for (const auto& c : cases) {
        // Each case sets its own starting cell, so none depends on where the one before it ended.
        view->ShowCell(c.From.x(), c.From.y());
        // A press without its release: keyClick would let the key go before the bar could be
        // checked.
        QTest::keyPress(view.get(), c.Key);
        EXPECT_EQ(QPoint(view->CurrentColumn(), view->CurrentRow()), c.To) << c.Name;
        // Cells count from 1 and Rows from 0, hence the two subtractions.
        EXPECT_EQ(view->CurrentItem(), Rows[size_t(c.To.y() - 1)][size_t(c.To.x() - 1)]) << c.Name;
        EXPECT_EQ(view->sNoMoreImage->isVisible(), !c.Bar.isEmpty()) << c.Name;
        if (!c.Bar.isEmpty()) {
            EXPECT_EQ(view->sNoMoreImage->geometry(), c.Bar) << c.Name;
        }
        QTest::keyRelease(view.get(), c.Key);
        EXPECT_FALSE(view->sNoMoreImage->isVisible()) << c.Name << ": gone when the key is released";
    }
    QTest::keyPress(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
}

TEST_F(FullScreenView, ADeletedOrMovedItemShowsItsMessageAndDetailsWithoutPicture)
{
    Groups({3});
    const struct {
        uint8_t State;
        const char* Message;
    } cases[] = {{fsDeleted, "Duplicate\ndeleted \n "}, {fsMoved, "Duplicate\nmoved\n "}};
    for (const auto& c : cases) {
        TScanItem* item = Rows[0][1];
        // Set before the view opens, which is when the first cell's state is read. Each case opens
        // a new view, so nothing remembered from the other state can interfere.
        item->GridState->FileState = c.State;
        const auto view = Open({2, 1});
        EXPECT_EQ(view->lMessage->text(), QLatin1String(c.Message));
        EXPECT_TRUE(view->lMessage->isVisible());
        EXPECT_TRUE(view->imPicture->Picture().isNull());
        // The counts run on through both cases; 0 holds in the second too because this item is not
        // loaded in either.
        EXPECT_EQ(Loads[item], 0) << "a file that is gone is not read";
        EXPECT_EQ(view->lDimensions->text(), QStringLiteral("300x200"));
        EXPECT_EQ(view->lPathFilename->text(), QStringLiteral("/data/g1-2.jpg"));
        EXPECT_FALSE(view->lSize->text().isEmpty());
        // Moves to the first item, which is still present, so the message line has to be emptied
        // and hidden again.
        QTest::keyPress(view.get(), Qt::Key_Left);
        EXPECT_TRUE(view->lMessage->text().isEmpty()) << "the next item has none";
        EXPECT_FALSE(view->lMessage->isVisible());
    }
}

TEST_F(FullScreenView, TheCacheKeepsTwentyAndDropsTheLowestAddressFirst)
{
    // One more item than the test visits, so the last step to the right still moves to a new item.
    Groups({22});
    const auto view = Open({1, 1});
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(view.get(), Qt::Key_Right);
        // Each picture is waited for, since one that arrives after the view has moved on is
        // dropped and would not fill the cache.
        ASSERT_TRUE(Settled(*view));
    }
    // 21 items shown: the first of them by address has gone.
    const std::vector<TScanItem*> shown(Rows[0].begin(), Rows[0].begin() + 21);
    // std::less orders unrelated pointers consistently, which the bare < does not promise. The
    // lowest address may belong to any column, as the allocator decides.
    TScanItem* lowest = *std::min_element(shown.begin(), shown.end(), std::less<TScanItem*>());
    // 21 pictures came in and the limit is twenty, so exactly one had to go.
    EXPECT_EQ(view->CachedCount(), TfOpenFullScreen::kMaxCachedPictures);
    EXPECT_FALSE(view->IsCached(lowest));
    for (TScanItem* item : shown) EXPECT_EQ(Loads[item], 1);
    // From an index counted from 0 to a column counted from 1: index 0 is column 1.
    const auto column = int32_t(std::find(shown.begin(), shown.end(), lowest) - shown.begin()) + 1;
    view->ShowCell(column, 1);
    ASSERT_TRUE(Settled(*view));
    EXPECT_EQ(Loads[lowest], 2) << "coming back loads it again";
    EXPECT_FALSE(view->imPicture->Picture().isNull());
}

TEST_F(FullScreenView, AFailedLoadShowsTheDefaultPictureOnceAndF10OnlyEnlargesARealOne)
{
    // The broken item is in the middle, so it can be reached, left on the far side and come back
    // to.
    Groups({3});
    TScanItem* broken = Rows[0][1];
    const auto view = Open({1, 1}, {broken});
    // The place of the picture at its own size, kept to check that releasing F10 brings it back
    // exactly.
    const QRect natural = view->imPicture->DrawnRect();
    EXPECT_EQ(natural.size(), QSize(120, 80));
    QTest::keyPress(view.get(), Qt::Key_F10);
    const QRect enlarged = view->imPicture->DrawnRect();
    // With the proportions kept, one side meets the edge of the area first; which one depends on
    // the shape of the area, so either will do.
    EXPECT_TRUE(enlarged.width() == view->imPicture->width() || enlarged.height() == view->imPicture->height());
    // The tolerance is for the rounding to whole pixels.
    EXPECT_NEAR(double(enlarged.width()) / enlarged.height(), 1.5, 0.01) << "proportions kept";
    QTest::keyRelease(view.get(), Qt::Key_F10);
    EXPECT_EQ(view->imPicture->DrawnRect(), natural);

    QTest::keyClick(view.get(), Qt::Key_Right);
    ASSERT_TRUE(Settled(*view));
    EXPECT_TRUE(view->DefaultPictureShown());
    QTest::keyPress(view.get(), Qt::Key_F10);
    EXPECT_FALSE(view->imPicture->Stretch()) << "F10 does nothing on the default picture";
    QTest::keyRelease(view.get(), Qt::Key_F10);
    // On to the third item, which has a real picture, so the default one has to give way to it.
    QTest::keyClick(view.get(), Qt::Key_Right);
    ASSERT_TRUE(Settled(*view));
    EXPECT_FALSE(view->DefaultPictureShown());
    // No wait here: the failure is remembered, so the default picture is back at once without the
    // worker.
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_TRUE(view->DefaultPictureShown());
    EXPECT_EQ(Loads[broken], 1) << "a failed load is not tried again";
}

TEST_F(FullScreenView, PicturesArriveFromTheWorkerWhileTheWindowGoesOnAndAStaleOneIsDropped)
{
    Groups({3});
    TScanItem* first = Rows[0][0];
    TScanItem* second = Rows[0][1];
    TLoadGate gate;
    // The second item's picture is made as wide as its size in bytes, 1001, while the first, not
    // named in the map, gets 10. The width thus tells whose picture is on show.
    auto view = std::make_unique<TfOpenFullScreen>(
        nullptr, QPoint(1, 1), *Rig.Grid,
        std::make_unique<TGatedLoader>(gate, std::map<TScanItem*, int>{{second, int(second->Size)}}));
    // Declared after the gate and the view, so it is destroyed before both, also when a failed
    // ASSERT leaves the test early.
    const TOpenGateAtEnd openAtEnd(gate);
    view->show();

    // The view is up and handles events while the first picture is still being decoded.
    gate.WaitUntilBegun(1);
    ASSERT_EQ(gate.Begun(), std::vector<TScanItem*>{first});
    EXPECT_TRUE(view->Loading());
    EXPECT_TRUE(view->imPicture->Picture().isNull());
    bool timerRan = false;
    // A timer of 0 ms fires only if the event loop turns, which it could not do if the window's
    // thread were waiting for the picture.
    QTimer::singleShot(0, view.get(), [&] { timerRan = true; });
    EXPECT_TRUE(WaitWithEvents([&] { return timerRan; }, kHangMs));
    // Moves on while the first load is still held, which makes that load stale.
    QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_EQ(view->CurrentItem(), second);

    // The first arrives once the view has moved on: dropped, neither shown nor kept.
    gate.Release(first);
    // The second load begins only after the first has been let through, so the loads run one after
    // the other.
    gate.WaitUntilBegun(2);
    ASSERT_EQ(gate.Begun(), (std::vector<TScanItem*>{first, second}));
    // Hands the view what is already queued for it, so the checks below look at a view that has
    // met the stale result and not at one yet to receive it.
    QCoreApplication::sendPostedEvents(view.get()); // the first's result was posted before
    EXPECT_TRUE(view->Loading());
    EXPECT_TRUE(view->imPicture->Picture().isNull());
    EXPECT_FALSE(view->IsCached(first));

    gate.Release(second);
    ASSERT_TRUE(Settled(*view));
    EXPECT_EQ(view->imPicture->Picture().width(), int(second->Size));
    EXPECT_TRUE(view->IsCached(second));
    EXPECT_FALSE(view->DefaultPictureShown());
}

TEST_F(FullScreenView, GoingWhileAPictureDecodesDoesNotWaitForItAndItsResultIsDropped)
{
    Groups({2});
    TScanItem* first = Rows[0][0];
    // The worker uses the gate after the view is gone, so the test joins the worker below before
    // the gate goes out of scope.
    TLoadGate gate;
    auto view =
        std::make_unique<TfOpenFullScreen>(nullptr, QPoint(1, 1), *Rig.Grid, std::make_unique<TGatedLoader>(gate));
    const TOpenGateAtEnd openAtEnd(gate);
    view->show();
    gate.WaitUntilBegun(1);
    ASSERT_EQ(gate.Begun(), std::vector<TScanItem*>{first});

    // The view goes with the load still held at the gate: it did not wait for it.
    view->close();
    // Only this thread can release the gate, so a destructor that waited for the load would hang
    // here.
    view.reset();
    EXPECT_EQ(gate.Begun().size(), 1u);
    // Still empty after the view's end: the load was indeed under way when the view went.
    EXPECT_TRUE(gate.Finished().empty());

    // The load ends afterwards: nothing is shown, nothing breaks.
    gate.Release(first);
    // Comes after the release, as joining a worker held at the gate would not return.
    JoinFinishingFullScreenWorkers();
    EXPECT_EQ(gate.Finished(), std::vector<TScanItem*>{first}) << "the load went on to its end";
    // Delivers whatever the worker may have posted, now that there is no view to receive it.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A picture beyond what is decoded is not loaded: the view says it is too large to show,
// whether its file passes the byte limit or its header declares more pixels than the limit. A picture within both limits loads as usual.
TEST_F(FullScreenView, APictureTooLargeSaysSoInsteadOfLoading)
{
    // The limits the program starts with.
    struct TLimits {
        // exchange sets the limit and returns the one in force before, which the destructor puts
        // back.
        const int32_t Bytes = settings::ImageFileSizeMax.exchange(100000000);
        const int32_t Pixels = settings::ImageResolutionMax.exchange(50000000);
        // Runs on every way out of the test, a failed ASSERT included, so the limits do not leak
        // into other tests of the process.
        ~TLimits()
        {
            settings::ImageFileSizeMax = Bytes;
            settings::ImageResolutionMax = Pixels;
        }
    } limits;
    const TTestDir dir;
    // 12000 x 6750 makes 81,000,000 pixels, above the limit of 50,000,000; the HEIF picture below
    // declares 201,326,592.
    const qint64 size = fixtures::WriteDeclaringJpeg(dir.File(QStringLiteral("huge.jpg")), 12000, 6750);
    ASSERT_GT(size, 0);
    // Qt has no HEIF reader: only libheif tells this one's 16384 x 12288.
    fixtures::Write(dir.File(QStringLiteral("huge.heic")), fixtures::GridHeif(1, 64, 16384, {}, 0, 12288));
    Groups({2});
    // Row 2: the picture whose header declares 12000 x 6750, beside the HEIF one.
    auto group = std::make_unique<TGroupItems>(Rig.Items.Pools[0], 0, nullptr, nullptr);
    // Both items carry the byte count of the JPEG, so it is their headers that tell them apart.
    // They lie in the test's folder, where the headers can be read from real files.
    for (const char* name : {"huge.jpg", "huge.heic"}) {
        TScanItem* item = Rig.Item(QString::fromLatin1(name), uint64_t(size), fsPresent, dir.Path());
        item->MediaType = 1;
        item->FormatCode = QByteArray(name).endsWith(".heic") ? formatcode::kHeif : formatcode::kJpeg;
        group->AddItem(item);
    }
    TGroupBatch batch;
    batch.Init(0);
    // Added while the unique_ptr still holds the group; the next line moves it into the pool,
    // which owns it from then on.
    batch.Add(group.get());
    Rig.Items.Pools[0]->Groups.Append(std::move(group));
    Rig.Grid->AddGroups(batch);
    TScanItem* plain = Rows[0][0];
    struct TCase {
        const char* Name;
        // Runs before the view opens, as the limits are checked when the cell is shown.
        std::function<void()> Arrange;
        QPoint Cell;
        bool TooLarge;
    };
    const TCase cases[] = {
        {"within both limits", [] {}, {1, 1}, false},
        {"over the byte limit", [&] { plain->Size = 100000001; }, {1, 1}, true},
        {"over the pixel limit", [] {}, {1, 2}, true},
        {"a HEIF picture over the pixel limit", [] {}, {2, 2}, true},
    };
    // The order matters: the second case leaves the plain item one byte over the limit, so the
    // case within both limits has to come first.
    for (const TCase& c : cases) {
        c.Arrange();
        // Starts each case from 0, since the same counts serve all the views.
        Loads.Clear();
        const auto view = Open(c.Cell);
        TScanItem* item = view->CurrentItem();
        ASSERT_NE(item, nullptr) << c.Name;
        EXPECT_EQ(Loads[item], c.TooLarge ? 0 : 1) << c.Name;
        EXPECT_EQ(view->lMessage->isVisible(), c.TooLarge) << c.Name;
        EXPECT_EQ(view->lMessage->text(), c.TooLarge ? QStringLiteral("This picture is too large to show.") : QString())
            << c.Name;
    }
}
