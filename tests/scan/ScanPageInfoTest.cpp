/*
 * Checks the helpers that turn a scan's numbers, paths and attributes into what its page shows:
 * texts, a progress value, an icon index and the place of a cell hint. They are called with
 * literal arguments, from tables that hold values on both sides of a limit. The status bar test
 * alone builds a rig, because its text is read from a scan item and the state hung on it.
 */
#include "scan/ScanPageInfo.h"

#include "ItemRig.h"
#include "foundation/LibGenFormat.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Expected numbers take the system's decimal point, so the comparison holds on a machine that
// writes 99,9% as well as on one that writes 99.9%.
QString Decimal(const char* whole, const char* fraction)
{
    return QString::fromLatin1(whole) + QLocale::system().decimalPoint() + QString::fromLatin1(fraction);
}

TEST(ScanPageInfo, ElapsedTimeFormatsAtTheirBoundaries)
{
    // Below 1000 ms, negatives included, the count stays in milliseconds; from 6000000 ms, which
    // is 100 minutes, hours appear. Fractions of a second are cut, so 5999999 still reads 99 min
    // 59 s, and hours run on past a day.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0 ms"},
        {999, "999 ms"},
        {-5, "-5 ms"},
        {1000, "0 min  01 s"},
        {725000, "12 min  05 s"},
        {5999999, "99 min  59 s"},
        {6000000, "1h 40m 00s"},
        {90061000, "25h 01m 01s"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(FormatElapsed(ms), QString::fromLatin1(text)) << ms;
}

TEST(ScanPageInfo, ElapsedTimeCountsFromCreationWithoutPauses)
{
    // The arguments are creation, end, paused time and now; an end of 0 means still running. So
    // 4000 - 1000 - 500 = 2500, then 3000 - 1000 - 500 = 1500 with now ignored.
    EXPECT_EQ(ElapsedTime(1000, 0, 500, 4000), 2500);   // running: up to now
    EXPECT_EQ(ElapsedTime(1000, 3000, 500, 9999), 1500); // ended: up to the end
    // Past the 32-bit wrap of a millisecond tick.
    EXPECT_EQ(ElapsedTime(0xFFFFFF00ULL, 0, 0, 0x100000100ULL), 0x200);
}

TEST(ScanPageInfo, ProgressStaysBelowOneHundredUntilTheScanEnds)
{
    struct TCase {
        int64_t Done, Total;
        bool Final;
        TScanSStatus Status;
        float Value;
    };
    // A full count is held at 99.9 while the scan runs; Ended or the final flag gives 100, the
    // flag even at 1 of 1000. An aborted scan keeps its real 70, and a total of 0 yields 0.
    const TCase cases[] = {
        {1000, 1000, false, TScanSStatus::Run, 99.9f},
        {999, 1000, false, TScanSStatus::Pausing, 99.9f},
        {500, 1000, false, TScanSStatus::Run, 50.0f},
        {0, 0, false, TScanSStatus::Run, 0.0f},
        {1000, 1000, false, TScanSStatus::Ended, 100.0f},
        {700, 1000, false, TScanSStatus::Aboarted, 70.0f},
        {1, 1000, true, TScanSStatus::Run, 100.0f},
    };
    for (const TCase& c : cases)
        EXPECT_FLOAT_EQ(ProgressValue(c.Done, c.Total, c.Final, c.Status), c.Value) << c.Done << "/" << c.Total;
    EXPECT_EQ(ProgressText(99.9f), Decimal("99", "9%"));
    EXPECT_EQ(ProgressText(0.0f), Decimal("0", "0%"));
}

TEST(ScanPageInfo, WaitedOnNamesTheFirstFileAndCountsTheRest)
{
    const std::pair<TWaitedOn, QString> cases[] = {
        {{0, QString()}, QString()},
        {{1, QStringLiteral("/d/a b.jpg")}, QStringLiteral("1 large file: a b.jpg")},
        {{3, QStringLiteral("/d/x/big.iso")}, QStringLiteral("3 large files: big.iso…")},
    };
    for (const auto& [waited, text] : cases) EXPECT_EQ(WaitedOnText(waited), text) << waited.Count;
}

TEST(ScanPageInfo, CellHintKeepsInsideTheGrid)
{
    const TRect grid{0, 0, 400, 300};
    const QSize hint(100, 87);
    struct TCase {
        const char* Where;
        TRect Grid;
        TRect Target;
        int MouseX;
        QPoint At;
    };
    // Normally the hint starts 35 left of the mouse and 8 below the target: 100 - 35 = 65, 120 + 8
    // = 128. An exact fit is kept (300 + 100 = 400, 213 + 87 = 300). Past the bottom it moves
    // above the target, ending at 195 for a top of 200; in a grid too narrow for it, it starts at
    // 0.
    const TCase cases[] = {
        {"middle", grid, {80, 50, 180, 120}, 100, {65, 128}},
        {"just fits at the right", grid, {80, 50, 180, 120}, 335, {300, 128}},
        {"right edge", grid, {80, 50, 180, 120}, 380, {275, 128}},
        {"grid narrower than the hint", {0, 0, 110, 300}, {80, 50, 180, 120}, 60, {0, 128}},
        {"just fits at the bottom", grid, {80, 150, 180, 205}, 100, {65, 213}},
        {"bottom edge", grid, {80, 200, 180, 250}, 100, {65, 108}},
    };
    for (const TCase& c : cases) EXPECT_EQ(PlaceCellHint(c.Grid, c.Target, hint, c.MouseX), c.At) << c.Where;
}

TEST(ScanPageInfo, LinkIconByReparsePointAndLinkCount)
{
    constexpr uint32_t reparse = 0x0400;
    // Without a reparse point the index is 5 plus the link count, capped at 14 from nine links on;
    // a reparse point gives 5 whatever the count.
    const std::tuple<uint32_t, uint32_t, int> cases[] = {
        {0, 1, 6}, {0, 2, 7}, {0, 8, 13}, {0, 9, 14}, {0, 300, 14}, {reparse, 1, 5}, {reparse, 9, 5},
    };
    for (const auto& [attributes, links, icon] : cases) EXPECT_EQ(LinkIconIndex(attributes, links), icon) << links;
}

TEST(ScanPageInfo, ArchiveKindByExtension)
{
    // Case is ignored, and the dot must belong to the last path component: neither a folder named
    // a.zip nor a bare zip counts.
    const std::pair<const char*, int32_t> cases[] = {
        {"/a/b.zip", 1}, {"/a/B.7Z", 1}, {"x.cbz", 1},   {"x.tar", 1},  {"/a/b.rar", 2}, {"x.iso", 2},
        {"x.gz", 2},     {"x.txt", 0},   {"/a.zip/b", 0}, {"zip", 0},   {"", 0},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(IsArchiveExt(QString::fromLatin1(name)), kind) << name;
}

TEST(ScanPageInfo, NumbersAndSelection)
{
    EXPECT_EQ(FormatGroupedNumber(1234567), QStringLiteral("1 234 567"));
    EXPECT_EQ(FormatGroupedNumber(123), QStringLiteral("123"));
    EXPECT_EQ(FormatGroupedNumber(0), QStringLiteral("0"));
    EXPECT_EQ(SelectionText(0, 1572864), QString());
    // The size is 1.5 times 1048576 bytes; the number is left unchecked and either unit spelling
    // passes.
    EXPECT_TRUE(SelectionText(3, 1572864).endsWith(QStringLiteral(" M (3)")) ||
                SelectionText(3, 1572864).endsWith(QStringLiteral(" MB (3)")));
}

TEST(ScanPageInfo, StatusBarPathNamesTheLinkTargetAndTheFault)
{
    TItemRig rig(RigCriteria(smIdentical));
    TScanItem* item = rig.AddRecord(0, QStringLiteral("/data/<b>dir"), QStringLiteral("a.jpg"), 10);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ItemPathText(*item), QStringLiteral("/data/<b>dir/a.jpg"));
    item->LinkTarget = std::make_unique<TScanItemLink>();
    item->LinkTarget->TargetPath = QStringLiteral("/elsewhere/b.jpg");
    EXPECT_EQ(ItemPathText(*item), QStringLiteral("/data/<b>dir/a.jpg -> /elsewhere/b.jpg"));
    if (!item->GridState) item->GridState = std::make_unique<TScanItemGridState>();
    item->GridState->FileState = fsFault;
    item->GridState->ErrorCode = 5;
    EXPECT_EQ(ItemPathText(*item), QStringLiteral("/data/<b>dir/a.jpg -> /elsewhere/b.jpg  Err=\"") +
                                       GetSystemErrorText(5) + QLatin1Char('"'));
    item->GridState->ErrorCode = 0; // a fault without a code adds nothing
    EXPECT_FALSE(ItemPathText(*item).contains(QStringLiteral("Err=")));
}

} // namespace
