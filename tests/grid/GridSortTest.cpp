/*
 * Checks the orders of files and groups at three levels: the sort functions on plain vectors, the
 * comparators on random data, and the keys and menu entries by which a grid picks an order. An
 * order is a number whose sign gives the direction, so many tests run each key with both signs.
 * Two rules return throughout: ties keep the order found, and files or groups without metadata
 * come last whichever way the sort runs. The last tests cover zooming, keyboard scrolling, and the
 * captions and visibility of the menu entries.
 */
#include "GridRig.h"

#include "grid/GridThreads.h"
#include "grid/ScanGridSort.h"
#include "support/OwnLanguage.h"

#include <QMenu>
#include <QRandomGenerator>

#include <algorithm>

namespace {

QStringList Names(const std::vector<TScanItem*>& items)
{
    QStringList names;
    for (const TScanItem* item : items) names << *item->FileName;
    return names;
}

// Puts the same text into title, album, artist and camera model, so whichever of them a key reads,
// the expected order is the same. An item never passed here has no row at all, which is a
// different case from a row with time 0 and empty text.
void SetRow(TScanItem* item, int32_t captureTime, const QString& title)
{
    item->MediaInfo = std::make_unique<TMediaInfoRow>();
    item->MediaInfo->CaptureTime = captureTime;
    item->MediaInfo->Title = title;
    item->MediaInfo->Album = title;
    item->MediaInfo->Artist = title;
    item->MediaInfo->CameraModel = title;
}

// Strict weak ordering on random triples, answers -1, 0 or 1, and 0 for an object against itself.
template <class T, class F>
void ExpectStrictWeakOrder(const std::vector<T*>& pool, F compare, QRandomGenerator& random, const char* what)
{
    // The three are drawn independently, so the same object can come up twice, which is how the
    // comparison with itself gets tested. The pool must not be empty. A failed ASSERT leaves only
    // this helper, so the caller goes on with its next key.
    for (int n = 0; n < 600; ++n) {
        T* a = pool[size_t(random.bounded(int(pool.size())))];
        T* b = pool[size_t(random.bounded(int(pool.size())))];
        T* c = pool[size_t(random.bounded(int(pool.size())))];
        const int ab = compare(a, b), ba = compare(b, a), bc = compare(b, c), ac = compare(a, c);
        ASSERT_TRUE(ab >= -1 && ab <= 1) << what;
        // Swapping the arguments must flip the sign; a comparator that puts both objects first
        // would give a sort contradictory answers.
        ASSERT_EQ(ab, -ba) << what;
        if (a == b) {
            ASSERT_EQ(ab, 0) << what;
        }
        if (ab < 0 && bc < 0) {
            ASSERT_LT(ac, 0) << what;
        }
        // Ties must carry over as well. This breaks easily where missing values are treated
        // specially: if an object without a value tied with everything, two objects of different
        // value would both tie with it and still differ.
        if (ab == 0 && bc == 0) {
            ASSERT_EQ(ac, 0) << what;
        }
    }
}

} // namespace

TEST(GridSort, ItemKeysInBothDirections)
{
    TGridRig rig;
    // Path, name, date, size and extension each give a different order.
    TScanItem* a = rig.Item(0, "beta.TXT", 300, false, 2000, "/x");
    TScanItem* b = rig.Item(0, "Alpha.doc", 100, false, 3000, "/z");
    TScanItem* c = rig.Item(0, "gamma.bmp", 200, false, 1000, "/y");
    // The extension key shows that case is ignored: by character code TXT would come before bmp
    // and doc, but beta.TXT is expected last.
    const struct {
        int32_t Key;
        QStringList Ascending;
    } cases[] = {
        {1, {"beta.TXT", "gamma.bmp", "Alpha.doc"}},
        {2, {"Alpha.doc", "beta.TXT", "gamma.bmp"}},
        {3, {"gamma.bmp", "beta.TXT", "Alpha.doc"}},
        {4, {"Alpha.doc", "gamma.bmp", "beta.TXT"}},
        {5, {"gamma.bmp", "Alpha.doc", "beta.TXT"}},
    };
    for (const auto& c0 : cases) {
        for (int32_t sign : {1, -1}) {
            std::vector<TScanItem*> items{a, b, c};
            SortItemsByKey(items, c0.Key * sign);
            QStringList expected = c0.Ascending;
            // Reversing the expected list is right only because no two files tie under these keys;
            // tied files would keep their order in both directions.
            if (sign < 0) std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(Names(items), expected) << "key " << c0.Key * sign;
            // A different starting order must lead to the same result, so the first match cannot
            // be owed to how the items were lined up.
            std::vector<TScanItem*> again{c, a, b};
            SortItemsByKey(again, c0.Key * sign);
            EXPECT_EQ(again, items) << "the same order from another start";
        }
    }
}

// Files and groups a key ties keep the order the search found them in, in both directions, so
// the same search shows the same first file, and so the same master, whatever their addresses.
TEST(GridSort, TiesKeepTheOrderFound)
{
    TGridRig rig;
    std::vector<TScanItem*> found;
    for (const char* name : {"f5.txt", "f1.txt", "f7.txt", "f0.txt", "f3.txt", "f6.txt", "f2.txt", "f4.txt"})
        found.push_back(rig.Item(0, name, 100, false, 1000, "/x"));
    // Found in another order than they were made in, so that no order of addresses matches it.
    std::rotate(found.begin(), found.begin() + 3, found.end());
    // Rotation alone would keep the creation order apart from one break. After the swap the files
    // stand as f0, f1, f6, f2, f4, f5, f3, f7, against f5, f1, f7, f0, f3, f6, f2, f4 when made.
    std::swap(found[1], found[6]);
    // Date, size and extension, which are equal in all eight files. The names differ, so a key
    // that fell back on the name to settle a tie would be noticed.
    for (int32_t key : {3, 4, 5})
        for (int32_t sign : {1, -1}) {
            std::vector<TScanItem*> items = found;
            SortItemsByKey(items, key * sign);
            EXPECT_EQ(items, found) << "key " << key * sign;
        }
    std::vector<TGroupItems*> groups;
    // All groups have the same type, count, names and sizes and no metadata, so every group key
    // ties them.
    for (int i = 0; i < 8; ++i) groups.push_back(rig.Group(1, {rig.Item(1, "x", 1), rig.Item(1, "x", 1)}));
    std::rotate(groups.begin(), groups.begin() + 5, groups.end());
    std::swap(groups[0], groups[4]);
    for (int32_t key = 1; key <= kGroupSortKeyMax; ++key)
        for (int32_t sign : {1, -1}) {
            // Not every number up to the maximum is a group key; the gaps are skipped.
            if (!IsGroupSortKey(key)) continue;
            std::vector<TGroupItems*> sorted = groups;
            SortGroupsByKey(sorted, key * sign);
            EXPECT_EQ(sorted, groups) << "key " << key * sign;
        }
}

TEST(GridSort, ItemsWithoutMetadataGoLastInBothDirections)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent));
    TScanItem* old = rig.Item(1, "old", 1);
    TScanItem* late = rig.Item(1, "late", 1);
    TScanItem* none = rig.Item(1, "none", 1);
    TScanItem* unknown = rig.Item(1, "unknown", 1);
    SetRow(old, 1000, "Abc");
    SetRow(late, 2000, "zed");
    // A row that says nothing: time 0 and empty text count as missing, just like having no row.
    SetRow(unknown, 0, "");
    for (int32_t key : {11, 12}) {
        std::vector<TScanItem*> items{none, late, unknown, old};
        SortItemsByKey(items, key);
        // Only the two files with metadata have a fixed place. How the other two stand to each
        // other is left open, so they are not compared.
        EXPECT_EQ(Names(items).mid(0, 2), QStringList({"old", "late"})) << key;
        SortItemsByKey(items, -key);
        EXPECT_EQ(Names(items).mid(0, 2), QStringList({"late", "old"})) << -key;
    }
}

TEST(GridSort, MediaKeysReadOnlyPublishedInformation)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent));
    // One number fills width, height and duration, so whichever of them a key reads, the order to
    // expect is 10, 500, 1000. The fields are written first and published last, and a file made
    // with published false stops in between.
    const auto picture = [&](const char* name, int16_t edge, bool published) {
        TScanItem* item = rig.Item(mtImage, QString::fromLatin1(name), 100);
        item->Width = item->Height = edge;
        item->Duration = uint32_t(edge);
        if (published) PublishItemInfo(item);
        return item;
    };
    TScanItem* small = picture("small.jpg", 10, true);
    TScanItem* unread = picture("unread.jpg", 1000, false); // written, not yet published
    TScanItem* large = picture("large.jpg", 500, true);
    for (int32_t key : {7, 10}) {
        std::vector<TScanItem*> items{large, unread, small};
        SortItemsByKey(items, key);
        // With its 1000 the unread file would come last. It comes first because unpublished fields
        // count as absent, and unlike files without metadata rows such a file is not moved to the
        // end.
        EXPECT_EQ(Names(items), (QStringList{"unread.jpg", "small.jpg", "large.jpg"})) << key;
    }
    // Publishing alone changes the result: the fields were already there, and the file now takes
    // the last place its 1000 gives it.
    PublishItemInfo(unread);
    std::vector<TScanItem*> items{large, unread, small};
    SortItemsByKey(items, 7);
    EXPECT_EQ(Names(items), (QStringList{"small.jpg", "large.jpg", "unread.jpg"}));
}

TEST(GridSort, GroupKeysInBothDirections)
{
    TGridRig rig(GridCriteria(smIdentical));
    // Count, duplicate volume, master size and media type each give a different order.
    TGroupItems* g1 = rig.Group(1, {rig.Item(1, "a", 5 * (1ull << 30)), rig.Item(1, "b", 1)});
    // Duplicate volume leaves out the first file: 1 byte for g1, 3 for g3, and 6 times 2^30 plus 1
    // for g2. That last figure needs more than 32 bits and would turn negative if cut down to a
    // signed 32-bit int, putting g2 first instead of last.
    TGroupItems* g2 = rig.Group(3, {rig.Item(3, "c", 2), rig.Item(3, "d", 6 * (1ull << 30)), rig.Item(3, "e", 1)});
    TGroupItems* g3 = rig.Group(0, {rig.Item(0, "f", 3), rig.Item(0, "g", 1), rig.Item(0, "h", 1), rig.Item(0, "i", 1)});
    const struct {
        int32_t Key;
        std::vector<TGroupItems*> Ascending;
    } cases[] = {
        {1, {g1, g2, g3}},
        {2, {g1, g3, g2}},
        {3, {g2, g3, g1}}, // the masters' sizes, with no metadata rows at all
        {4, {g2, g1, g3}}, // audio, image, any file
    };
    for (const auto& c : cases)
        for (int32_t sign : {1, -1}) {
            std::vector<TGroupItems*> groups{g3, g1, g2};
            SortGroupsByKey(groups, c.Key * sign);
            std::vector<TGroupItems*> expected = c.Ascending;
            if (sign < 0) std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(groups, expected) << "key " << c.Key * sign;
        }
}

TEST(GridSort, GroupsWithoutMetadataGoLastInBothDirections)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent));
    TScanItem* m1 = rig.Item(1, "m1", 1);
    TScanItem* m2 = rig.Item(1, "m2", 1);
    SetRow(m1, 1000, "Abc");
    SetRow(m2, 2000, "Zed");
    // None of its files has a row. In the other two groups the first file has one and the second
    // does not, so a bare second file must not push a group to the end.
    TGroupItems* bare = rig.Group(1, {rig.Item(1, "n", 1), rig.Item(1, "o", 1)});
    TGroupItems* early = rig.Group(1, {m1, rig.Item(1, "p", 1)});
    TGroupItems* later = rig.Group(1, {m2, rig.Item(1, "q", 1)});
    for (int32_t key : {6, 7, 8, 9, 10})
        for (int32_t sign : {1, -1}) {
            std::vector<TGroupItems*> groups{bare, early, later};
            SortGroupsByKey(groups, key * sign);
            EXPECT_EQ(groups.back(), bare) << key * sign;
            // Group metadata keys run the other way round from the item keys: a positive key puts
            // the later date and the later letter first.
            EXPECT_EQ(groups.front(), sign > 0 ? later : early) << key * sign << ": later and Z first ascending";
        }
}

TEST(GridSort, EveryComparatorIsAStrictWeakOrder)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent));
    // The fixed seed makes every run draw the same data, so a failure can be repeated.
    QRandomGenerator random(7);
    // Chosen for collisions: names that differ only in case, one without an extension, one that
    // begins with its dot, and a.jpg twice for full ties.
    const QStringList names{"a.jpg", "A.JPG", "b.png", "B.png", "c", ".hidden", "a.jpg"};
    for (int type = 0; type < 4; ++type) {
        std::vector<TScanItem*> items;
        for (int i = 0; i < 40; ++i) {
            // The sizes are 0, 6442450944 or twice that. The largest is 3 times 2^32, whose low 32
            // bits are all zero, so a comparison cut to 32 bits would call it equal to an empty
            // file.
            TScanItem* item = rig.Item(type, names[random.bounded(int(names.size()))], random.bounded(3) * (3ull << 31),
                                       false, FILETIME(random.bounded(3)),
                                       random.bounded(2) ? QStringLiteral("/d") : QStringLiteral("/D"));
            item->Width = int16_t(random.bounded(3) * 100);
            item->Height = int16_t(random.bounded(3) * 50);
            item->Rate = random.bounded(3) - 1;
            item->Depth = uint8_t(random.bounded(3));
            item->Duration = uint32_t(random.bounded(3));
            if (random.bounded(4)) PublishItemInfo(item); // the others sort as if without media fields
            // About a third of the items stay without a row, and a third of the rows get time 0,
            // so both kinds of missing metadata meet real values.
            if (random.bounded(3)) SetRow(item, random.bounded(3) * 1000, names[random.bounded(3)]);
            items.push_back(item);
        }
        // Covers every number in the range, whether or not a menu entry uses it. Zero is left out
        // here.
        for (int32_t key = -kItemSortKeyMax; key <= kItemSortKeyMax; ++key) {
            if (key == 0) continue;
            const TItemOrder order(key);
            ExpectStrictWeakOrder(items, [&](const TScanItem* x, const TScanItem* y) { return order.Compare(x, y); },
                                  random, "items");
        }
    }
    std::vector<TGroupItems*> groups;
    for (int i = 0; i < 30; ++i) {
        const int type = random.bounded(4);
        TGroupItems* group = rig.Group(type, {});
        // Draws 0 to 3 files, so some groups can be empty and the comparison has to cope with a
        // group that has no first file.
        for (int n = random.bounded(4); n > 0; --n) {
            TScanItem* item = rig.Item(type, "x", random.bounded(3) * (3ull << 31));
            if (random.bounded(2)) SetRow(item, random.bounded(3) * 1000, names[random.bounded(3)]);
            group->AddItem(item);
        }
        groups.push_back(group);
    }
    // Zero and the gaps between the group keys are included, so numbers that name no order must
    // still give consistent answers.
    for (int32_t key = -kGroupSortKeyMax; key <= kGroupSortKeyMax; ++key)
        ExpectStrictWeakOrder(groups, [key](const TGroupItems* x, const TGroupItems* y) {
            return CompareGroupsByKey(x, y, key);
        }, random, "groups");
}

// The order keys of the grid: the scan's file key, the grid's group key, the check marks.
TEST(GridSort, KeysAndMenuItems)
{
    TGridRig rig(GridCriteria(smMediaSimilarContent));
    TScanDrawGrid& g = *rig.Grid;
    TScan& scan = *rig.Items.Scan;
    // The rows form one sequence and each starts from what the one before left. A letter key
    // changes the order but keeps its direction, while plus and minus change only the sign: Ctrl+Q
    // gives -6, plus turns it into 6, minus back into -6. With Shift added they act on the group
    // key instead. Ctrl+X sets the file key to 0, and plus then has nothing to turn round.
    const struct {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        int ItemKey;
        int GroupKey;
    } cases[] = {
        {Qt::Key_S, Qt::ControlModifier, -4, 4},
        {Qt::Key_D, Qt::ControlModifier, -3, 4},
        {Qt::Key_T, Qt::ControlModifier, -5, 4},
        {Qt::Key_J, Qt::ControlModifier, -1, 4},
        {Qt::Key_K, Qt::ControlModifier, -2, 4},
        {Qt::Key_R, Qt::ControlModifier, -7, 4},
        {Qt::Key_Q, Qt::ControlModifier, -6, 4},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 6, 4},
        {Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier, 6, -1},
        {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, 6, -2},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, 6, -3},
        {Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, 6, -4},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier, 6, 4},
        {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, -6, 4},
        {Qt::Key_S, Qt::NoModifier, -6, 4},
        {Qt::Key_X, Qt::ControlModifier, 0, 4},
        {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 0, 4},
    };
    for (const auto& c : cases) {
        g.dgKeyDown(c.Key, c.Modifiers);
        EXPECT_EQ(scan.ItemSortOrder.load(), c.ItemKey) << c.Key << " " << c.Modifiers;
        EXPECT_EQ(g.GroupSortKey(), c.GroupKey) << c.Key << " " << c.Modifiers;
    }
    // The direction is remembered apart from the key: with the key at 0 ascending is still
    // checked, and picking size next therefore gives 4 and not -4.
    EXPECT_TRUE(g.miOrderAscending->isChecked());
    EXPECT_FALSE(g.miOrderBySize->isChecked()) << "reversing clears the key";
    // While the search runs the group items keep their check marks.
    EXPECT_FALSE(g.miGroupOrderByVolume->isChecked());

    g.miOrderBySize->trigger();
    EXPECT_EQ(scan.ItemSortOrder.load(), 4);
    EXPECT_TRUE(g.miOrderBySize->isChecked());
    // Triggering an entry that is already checked must not uncheck it, as an ordinary checkable
    // entry would.
    g.miOrderBySize->trigger();
    EXPECT_TRUE(g.miOrderBySize->isChecked()) << "a radio item stays checked";
    g.miOrderDescending->trigger();
    EXPECT_EQ(scan.ItemSortOrder.load(), -4);
    EXPECT_FALSE(g.miOrderAscending->isChecked());
}

TEST(GridSort, ZoomKeysAndNavigation)
{
    TGridRig rig;
    TScanDrawGrid& g = *rig.Grid;
    g.dgKeyDown(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(g.CellSizeLevel(), 3);
    g.dgKeyDown(Qt::Key_Plus, Qt::KeypadModifier);
    g.dgKeyDown(Qt::Key_Plus, Qt::KeypadModifier);
    // Two more steps from level 3 end at 4, so that is the largest level.
    EXPECT_EQ(g.CellSizeLevel(), 4);
    g.dgKeyDown(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(g.CellSizeLevel(), 2) << "the main keyboard's plus resets, whatever the modifiers";
    g.dgKeyDown(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(g.CellSizeLevel(), 1);
    std::vector<int> steps;
    // With a handler set, the steps go to it: 0 stands for the reset and -1 for one level down.
    // Plus without the keypad modifier is the main keyboard's key, hence the 0.
    g.SetZoomHandler([&](int step) {
        steps.push_back(step);
        return true;
    });
    g.dgKeyDown(Qt::Key_Plus, Qt::NoModifier);
    g.dgKeyDown(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(steps, (std::vector<int>{0, -1}));

    // A fixed size far too small for 20 columns and rows, so there is something to scroll. The
    // counts are set directly; no files are needed.
    g.resize(600, 500);
    g.SetColCount(20);
    g.SetRowCount(20);
    g.dgKeyDown(Qt::Key_End, Qt::NoModifier);
    // Row 0 is the header and is included in the count, so top row plus visible rows equals 20
    // when the last row is in view.
    EXPECT_EQ(g.TopRow() + g.VisibleRowCount(), 20);
    g.dgKeyDown(Qt::Key_Down, Qt::NoModifier);
    EXPECT_EQ(g.TopRow() + g.VisibleRowCount(), 20) << "the last row is in view already";
    g.dgKeyDown(Qt::Key_Up, Qt::NoModifier);
    EXPECT_EQ(g.TopRow() + g.VisibleRowCount(), 19);
    // Shift turns Home and End from rows to columns, while the plain left and right arrows move by
    // one column.
    g.dgKeyDown(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(g.LeftCol() + g.VisibleColCount(), 20);
    g.dgKeyDown(Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(g.LeftCol(), 1);
    g.dgKeyDown(Qt::Key_Left, Qt::NoModifier);
    EXPECT_EQ(g.LeftCol(), 1);
    g.dgKeyDown(Qt::Key_Right, Qt::NoModifier);
    EXPECT_EQ(g.LeftCol(), 2);
}

TEST(GridSort, CaptionsAndVisibility)
{
    // Declared before the grids, so it is in place when they are made and is destroyed after them.
    const TOwnLanguage english;
    TGridRig identical(GridCriteria(smIdentical));
    EXPECT_EQ(identical.Grid->miOrderBySize->text(), QStringLiteral("By size  [Ctrl+S]"));
    EXPECT_EQ(identical.Grid->miGroupOrderBySize->text(), QStringLiteral("By file size  [Ctrl+Shift+S]"));
    EXPECT_EQ(identical.Grid->miOrderAscending->text(), QStringLiteral("Ascending order  [Ctrl+ +]"));
    EXPECT_EQ(identical.Grid->miGroupOrderDescending->text(), QStringLiteral("Descending order  [Ctrl+Shift+ -]"));
    EXPECT_EQ(identical.Grid->miGroupOrderByMetadataDate->text(), QStringLiteral("By date (Metadata)"));
    EXPECT_TRUE(identical.Grid->miOrderDescending->isChecked());
    EXPECT_TRUE(identical.Grid->miGroupOrderDescending->isChecked());

    TSearchCriteria media = GridCriteria(smMediaSimilarContent);
    media.bAudioSameTitle = 1;
    TGridRig similar(media);
    TScanDrawGrid& g = *similar.Grid;
    // The same entry is worded by the kind of search: when only similar files are grouped, their
    // sizes can differ, so the caption names the master file.
    EXPECT_EQ(g.miGroupOrderBySize->text(), QStringLiteral("By size of master file  [Ctrl+Shift+S]"));

    const QPoint header = g.GetCellRect(1, 0).center();
    // Each call sets the visibility of the entries for the given point, so it has to come before
    // the checks, and its result holds until the next call.
    g.PrepareContextMenu(header);
    EXPECT_FALSE(g.miOrder->isVisible());
    EXPECT_FALSE(g.miOrderByTitle->isVisible());
    g.PrepareContextMenu(g.GetCellRect(1, 1).center());
    EXPECT_TRUE(g.miOrder->isVisible());
    EXPECT_TRUE(g.miOrderByQuality->isVisible());
    EXPECT_TRUE(g.miOrderByTitle->isVisible());
    EXPECT_FALSE(g.miOrderByDevice->isVisible());
    g.PrepareContextMenu(QPoint(5000, 5000)); // beyond every cell counts as on a cell
    EXPECT_TRUE(g.miOrder->isVisible());
    // A search for identical files offers no order by quality, even with the menu opened on a
    // cell.
    identical.Grid->PrepareContextMenu(identical.Grid->GetCellRect(1, 1).center());
    EXPECT_FALSE(identical.Grid->miOrderByQuality->isVisible());
    EXPECT_FALSE(identical.Grid->miGroupOrderBySize->isVisible()) << "no content compared";
}
