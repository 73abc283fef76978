// The grid's painting, offscreen into a picture: colours sampled at points the layout tables
// give, texts caught as they are drawn.
#include "GridRig.h"

#include "foundation/LibClass.h"
#include "foundation/LibGenFormat.h"
#include "grid/CellPainting.h"
#include "grid/FileIcons.h"
#include "scan/Scan.h"
#include "support/OwnLanguage.h"
#include "themes/Themes.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>

#include <algorithm>
#include <map>

namespace {

// Every colour the cells paint with, each its own, and the theme's pictures the cells use.
class TPaintTheme {
public:
    // Saves each colour, then gives it a value of its own, so that a sampled pixel or a caught
    // text names the colour it was painted with. The theme's picture lists are refilled with solid
    // pictures for the same reason: one pixel tells which picture was drawn.
    TPaintTheme()
    {
        TColor value = 0x102030;
        for (TColor* colour : kColours) {
            mSaved.push_back(*colour);
            *colour = value;
            // Each byte grows by itself without carrying into the next: after 16 steps the last of
            // the 17 colours is 0xC0F0A0.
            value += 0x0B0D07;
        }
        auto solid = [](QSize size, QColor colour) {
            QPixmap picture(size);
            picture.fill(colour);
            return picture;
        };
        TThemeImages& images = ThemeImages();
        images.ilIconCells.Clear();
        images.ilIconCells.Add(solid(images.ilIconCells.Size(), kMarkColour));
        images.ilProgressCell.Clear();
        for (const QColor& c : kFrameColours) images.ilProgressCell.Add(solid(images.ilProgressCell.Size(), c));
    }
    // Puts the colours back by index, so mSaved must keep the order of kColours. The colours are
    // global, and later tests would otherwise paint with these values.
    ~TPaintTheme()
    {
        for (size_t i = 0; i < std::size(kColours); ++i) *kColours[i] = mSaved[i];
        ThemeImages().ilIconCells.Clear();
        ThemeImages().ilProgressCell.Clear();
    }

    static inline const QColor kMarkColour{0xFF, 0x00, 0xFF};
    static inline const QColor kFrameColours[3] = {QColor(0x01, 0xAA, 0x01), QColor(0x02, 0xBB, 0x02),
                                                   QColor(0x03, 0xCC, 0x03)};

private:
    // Pointers to the theme's own variables. A colour that the cells use but that is absent here
    // would keep its theme value, which might equal another one and make a check pass by chance.
    static inline TColor* const kColours[] = {
        &ColorCellBack,      &ColorTopBack,          &ColorCellSelectedBack,  &ColorCellBorder,
        &ColorCellFixedBack, &ColorFixedBorder,      &ColorCellTargetSight,   &ColorDataBack,
        &ColorGroupFont,     &ColorColumnFont,       &ColorColumnMasterFileFont, &ColorMessageFont,
        &ColorDataPathFont,  &ColorDataFilenameFont, &ColorDataSizeFont,      &ColorDataDateFont,
        &ColorDataExtraFont,
    };
    std::vector<TColor> mSaved;
};

// Brings a theme colour to the form that QImage::pixel returns, so the two can be compared
// directly.
QRgb Rgb(TColor colour) { return ColorToQColor(colour).rgb(); }

struct TCaught {
    QString Text;
    QPoint At;
    QRgb Colour;
};

// The texts of the grid's next paints.
class TTextCatcher {
public:
    // The hook keeps this object's address, so the catcher must stay where it is while the grid
    // paints. Texts grows with each paint; a test that counts or wants the latest paint clears it
    // first.
    explicit TTextCatcher(TScanDrawGrid& grid)
    {
        grid.SetTextHook([this](const QString& text, QPoint at, const QColor& colour) {
            Texts.push_back({text, at, colour.rgb()});
        });
    }
    // Gives the first exact match in paint order, or null. The pointer goes into Texts and is no
    // longer valid once another paint adds to it or the list is cleared.
    const TCaught* Find(const QString& text) const
    {
        for (const TCaught& c : Texts)
            if (c.Text == text) return &c;
        return nullptr;
    }
    bool Has(const QString& text) const { return Find(text) != nullptr; }
    std::vector<TCaught> Texts;
};

// The same family and size as the cells use, so that widths measured in a test agree with those
// the painter cut and placed its texts by.
QFont CellFont(int pointSize)
{
    QFont font(QString::fromLatin1(kCellTextFontFamily));
    font.setPointSize(pointSize);
    return font;
}

// The edges of a cell as the painters take them.
struct TEdges {
    int L, T, R, B;
};
// QRect's right() and bottom() are the last pixels inside, so R - L is one less than the width.
// Call it after the grid has settled, as a paint can lead to a higher row.
TEdges Edges(const TScanDrawGrid& grid, int col, int row)
{
    const QRect r = grid.GetCellRect(col, row);
    return {r.left(), r.top(), r.right(), r.bottom()};
}

TGridLayoutChoice IconCells() { return {1, 2}; }

} // namespace

// One row holds a cell for each state, and single pixels at named points are compared with the
// colour that state must give there.
TEST(GridPaint, CellColours)
{
    TOwnLanguage language;
    TPaintTheme theme;
    TGridRig rig(GridCriteria(), false, IconCells());
    TScanDrawGrid& g = *rig.Grid;
    // Wide enough for the eight item cells to lie in the picture that is sampled.
    g.resize(1800, 900);
    // Starts at 1 because column 0 is the group's: each value is the item's column in the grid,
    // and one less is its index in items.
    enum { Plain = 1, Selected, TintedSelected, Deleted, Moved, Fault, FromList, GoTo, Count = GoTo };
    std::vector<TScanItem*> items;
    for (int i = 1; i <= Count; ++i)
        items.push_back(rig.Item(0, QStringLiteral("f%1.txt").arg(i), 100, i == FromList));
    TGroupItems* group = rig.Group(0, {});
    for (TScanItem* item : items) {
        group->AddItem(item);
        // Takes the items out of any sub-group, so that with highlighting on only the one given a
        // number below is tinted.
        item->GridState->IdenticalSubGroup = kNoSubGroup;
    }
    rig.Push(0, {group});
    auto state = [&](int col) -> TScanItemGridState& { return *items[size_t(col - 1)]->GridState; };
    state(Selected).Selected = 1;
    state(TintedSelected).Selected = 1;
    state(TintedSelected).IdenticalSubGroup = 13; // tint 3
    state(Deleted).FileState = fsDeleted;
    state(Moved).FileState = fsMoved;
    state(Fault).FileState = fsFault;
    // The go-to cursor and the highlighting are set before the paint, as the picture below is
    // taken once for all the points.
    g.SetGotoItem(items[GoTo - 1]);
    g.SetHighlightSubGroups(true);

    const QImage picture = PaintSettled(g);
    const int level = g.CellSizeLevel();
    const TCellLevelFont& f = CellLevelFonts[level];
    const int m = f.CellMargin, h = TextBlockHeight(level, 0);
    // Written out here, since the tints are not among the colours TPaintTheme replaces.
    const QRgb tint3 = QColor(0xD0, 0xE2, 0x34).rgb();
    const QRgb mark = TPaintTheme::kMarkColour.rgb();

    // Named points of a cell and the colour each must show.
    enum TPoint { Margin, Inset, Upper, Text, FrameEdge, FaultMark, SightTopLeft, SightArmEnd, PastArm, SightBottomRight };
    // Turns a named point into a pixel of one cell. Margin lies 2 pixels in and Inset 6, on either
    // side of the inner edge of a tinted border; Upper and Text lie just within the frame, at its
    // top left and bottom right.
    auto at = [&](TEdges e, TPoint p) {
        // The fault mark's corner at this level, the same {1, 10} offset that the loop over the
        // levels uses further down.
        const QPoint markAt(e.L + m + 1, e.T + m + 10);
        switch (p) {
        case Margin: return QPoint(e.L + 2, e.T + 2);
        case Inset: return QPoint(e.L + 6, e.T + 6);
        case Upper: return QPoint(e.L + m + 2, e.T + m + 2);
        case Text: return QPoint(e.R - m - 2, e.B - m - 2);
        case FrameEdge: return QPoint(e.L + m, e.T + m + 1);
        case FaultMark: return markAt + QPoint(8, 8);
        case SightTopLeft: return QPoint(e.L + 1, e.T + 1);
        // The go-to sight is drawn as corner arms: 24 pixels from the left edge still has its
        // colour, and 25 is back to the cell's own.
        case SightArmEnd: return QPoint(e.L + 24, e.T + 2);
        case PastArm: return QPoint(e.L + 25, e.T + 1);
        case SightBottomRight: return QPoint(e.R - 2, e.B - 24);
        }
        return QPoint();
    };
    // A selected cell changes its margin and upper area but keeps the text block's background.
    // With a sub-group the outer band takes the tint, and the selection colour starts further in.
    // The FaultMark point of the plain cell shows that the mark's colour comes from the mark.
    const struct {
        int Col, Row;
        TPoint Point;
        QRgb Colour;
    } cases[] = {
        {0, 0, Margin, Rgb(ColorCellFixedBack)},
        {2, 0, Margin, Rgb(ColorCellFixedBack)},
        {0, 1, Margin, Rgb(ColorCellFixedBack)},
        {Plain, 1, Margin, Rgb(ColorCellBack)},
        {Plain, 1, Upper, Rgb(ColorTopBack)},
        {Plain, 1, Text, Rgb(ColorDataBack)},
        {Plain, 1, FrameEdge, Rgb(ColorCellBorder)},
        {Plain, 1, FaultMark, Rgb(ColorTopBack)},
        {Selected, 1, Margin, Rgb(ColorCellSelectedBack)},
        {Selected, 1, Upper, Rgb(ColorCellSelectedBack)},
        {Selected, 1, Text, Rgb(ColorDataBack)},
        {TintedSelected, 1, Margin, tint3},
        {TintedSelected, 1, Inset, Rgb(ColorCellSelectedBack)},
        {Deleted, 1, Upper, Rgb(ColorTopBack)},
        {Deleted, 1, Text, Rgb(ColorDataBack)},
        {Moved, 1, Text, Rgb(ColorDataBack)},
        {Fault, 1, FaultMark, mark},
        {Fault, 1, Margin, Rgb(ColorCellBack)},
        {GoTo, 1, SightTopLeft, Rgb(ColorCellTargetSight)},
        {GoTo, 1, SightArmEnd, Rgb(ColorCellTargetSight)},
        {GoTo, 1, PastArm, Rgb(ColorCellBack)},
        {GoTo, 1, Inset, Rgb(ColorCellBack)},
        {GoTo, 1, SightBottomRight, Rgb(ColorCellTargetSight)},
    };
    for (const auto& c : cases) {
        const QPoint point = at(Edges(g, c.Col, c.Row), c.Point);
        // Compared as names, so that a failure prints both colours as #rrggbb.
        EXPECT_EQ(QColor(picture.pixel(point)).name(), QColor(c.Colour).name())
            << "cell " << c.Col << "," << c.Row << " point " << int(c.Point);
    }
    // Fixed cells' frames lie on the grid lines.
    const TEdges header = Edges(g, 2, 0);
    EXPECT_EQ(picture.pixel(header.R, header.T + 3), Rgb(ColorFixedBorder));

    // A file of the explicit list has a dashed frame, the others a solid one.
    auto borderPixels = [&](int col) {
        // Walks down the left side of the frame, from the margin to the top of the text block, and
        // returns the border-coloured pixels found with the length walked.
        const TEdges e = Edges(g, col, 1);
        int n = 0;
        for (int y = e.T + m; y < e.B - m - h; ++y) n += picture.pixel(e.L + m, y) == Rgb(ColorCellBorder) ? 1 : 0;
        return std::pair(n, e.B - m - h - (e.T + m));
    };
    const auto [solid, solidLength] = borderPixels(Plain);
    EXPECT_EQ(solid, solidLength);
    const auto [dashed, dashedLength] = borderPixels(FromList);
    EXPECT_GT(dashed, 0);
    // At least five pixels must be missing, so one stray gap does not pass for a dashed line.
    EXPECT_LT(dashed, dashedLength - 4);

    // The fault mark only at levels 2 to 4.
    for (int lv = 0; lv < kCellSizeLevels; ++lv) {
        // The level changes cell size and margin, so the picture and the edges are taken anew each
        // time.
        g.SetCellSizeLevel(lv);
        const QImage p = PaintSettled(g);
        const TEdges e = Edges(g, Fault, 1);
        const int mm = CellLevelFonts[lv].CellMargin;
        // Where the mark's corner would be at each level; the sample lies 2 pixels inside. Levels
        // 0 and 1 look at such a place too, and must not find the mark's colour.
        static const QPoint offsets[] = {{8, 2}, {8, 5}, {1, 10}, {1, 10}, {1, 10}};
        const QPoint point(e.L + mm + offsets[lv].x() + 2, e.T + mm + offsets[lv].y() + 2);
        EXPECT_EQ(p.pixel(point) == mark, lv >= 2) << "level " << lv;
    }
}

// Runs the same group twice, with and without content comparison, as this changes the volume line
// and the header of the first column.
TEST(GridPaint, Texts)
{
    TOwnLanguage language;
    TPaintTheme theme;
    for (const bool compare : {true, false}) {
        TSearchCriteria criteria = GridCriteria();
        criteria.bSameContent = compare ? 1 : 0; // the search compares contents
        TGridRig rig(criteria, false, IconCells());
        TScanDrawGrid& g = *rig.Grid;
        const QString longName = QStringLiteral("a rather long file name that cannot fit in one cell.bin");
        const QString longFolder = QStringLiteral("/a/folder/far/below/the/root/of/the/disk/where/it/was/found");
        TScanItem* master = rig.Item(0, longName, 1536, false, 1000, longFolder);
        TScanItem* unknown = rig.Item(0, QStringLiteral("unknown size"), 1536);
        TScanItem* third = rig.Item(0, QStringLiteral("c"), 4096);
        rig.Push(0, {rig.Group(0, {master, unknown, third})});
        const uint64_t total = 1536 + 1536 + 4096;
        // Changed after the push, when the group had already counted 1536 for it: the volume stays
        // 1536 + 1536 + 4096 = 7168. The all-ones value stands for an unknown size.
        unknown->Size = ~uint64_t(0);

        // Lets the sizes settle before the catcher is attached, so that Texts then holds a single
        // paint. The counts of sizes and dates below depend on that.
        PaintSettled(g);
        TTextCatcher caught(g);
        g.viewport()->grab();
        EXPECT_TRUE(caught.Has(QStringLiteral("Group number: 1")));
        EXPECT_TRUE(caught.Has(QStringLiteral("Number of files: 3")));
        // With comparison one copy is not a duplicate, so the master's 1536 is left out and 5632
        // remains; without it the whole 7168 is shown.
        const QString volume = compare ? QStringLiteral("Dupl. Vol: ") + FormatSize(int64_t(total - 1536), 2) + "B"
                                       : QStringLiteral("Volume ") + FormatSize(int64_t(total), 2) + "B";
        EXPECT_TRUE(caught.Has(volume)) << volume.toStdString();

        // Name and folder cut to the cell's width, at the places the layout gives.
        const int level = g.CellSizeLevel();
        const TCellLevelFont& f = CellLevelFonts[level];
        const int m = f.CellMargin, p = f.InnerPadding, h = TextBlockHeight(level, 0);
        const TEdges e = Edges(g, 1, 1);
        // The width left for text, between the margin and the padding on both sides.
        const int W = (e.R - e.L) - 2 * m - 2 * p;
        const QFontMetrics metrics(CellFont(f.TextFontSize));
        // Cut by the function the grid's text is expected to match, so the check holds whatever
        // font the machine supplies.
        const QString name = FitTextToWidth(metrics, W, longName);
        EXPECT_TRUE(name.endsWith(QChar(0x2026)));
        const TCaught* nameLine = caught.Find(name);
        ASSERT_NE(nameLine, nullptr) << name.toStdString();
        EXPECT_EQ(nameLine->At, QPoint(e.L + m + p, e.B - m - h + f.TextPadding));
        EXPECT_EQ(nameLine->Colour, Rgb(ColorDataFilenameFont));
        const QString folder = cellpaint::ElidePathInMiddle(metrics, W, longFolder);
        EXPECT_TRUE(folder.endsWith(QStringLiteral("\u2026/found"))) << folder.toStdString();
        const TCaught* folderLine = caught.Find(folder);
        ASSERT_NE(folderLine, nullptr);
        // The folder stands one line below the name; its x is not checked.
        EXPECT_EQ(folderLine->At.y(), nameLine->At.y() + f.LineHeight + f.LineGap);

        // Size and date; no size when it is unknown.
        EXPECT_TRUE(caught.Has(FormatSize(1536, 2) + "B"));
        EXPECT_TRUE(caught.Has(FormatSize(4096, 2) + "B"));
        const TCaught* date = caught.Find(Date16ToStr(master->Day, 0));
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(date->At.x() + metrics.horizontalAdvance(date->Text), e.R - m - p) << "right-aligned";
        // Counts texts by colour, since each kind of text has its own under TPaintTheme. That
        // finds a size drawn for the wrong file, whatever it says.
        int sizes = 0, dates = 0;
        for (const TCaught& c : caught.Texts) {
            sizes += c.Colour == Rgb(ColorDataSizeFont) ? 1 : 0;
            dates += c.Colour == Rgb(ColorDataDateFont) ? 1 : 0;
        }
        EXPECT_EQ(sizes, 2) << "the file of unknown size shows none";
        EXPECT_EQ(dates, 3) << "but its date";

        // Column 1's header: the suffix only from level 2 on, and only when contents are compared.
        for (int lv = 0; lv < kCellSizeLevels; ++lv) {
            g.SetCellSizeLevel(lv);
            // Drops the texts of the level before, which would otherwise satisfy the search.
            // PaintSettled may paint more than once, so the checks below ask whether a text is
            // there and not how often.
            caught.Texts.clear();
            PaintSettled(g);
            const QString expected = lv >= 2 && compare ? QStringLiteral("1 (Master file)") : QStringLiteral("1");
            const TCaught* header = caught.Find(expected);
            ASSERT_NE(header, nullptr) << "level " << lv << " compare " << compare;
            // The first column keeps the master colour even where its suffix is left out.
            EXPECT_EQ(header->Colour, Rgb(ColorColumnMasterFileFont));
            EXPECT_FALSE(caught.Has(expected == QStringLiteral("1") ? QStringLiteral("1 (Master file)") : QStringLiteral("1")));
            const TCaught* second = caught.Find(QStringLiteral("2"));
            ASSERT_NE(second, nullptr);
            EXPECT_EQ(second->Colour, Rgb(ColorColumnFont));
        }

        // The unique list (F3) has no master and no duplicates, whatever the search compared.
        rig.Item(0, QStringLiteral("alone"), 100);
        rig.Items.Scan->SetScanStatus(TScanSStatus::Ended);
        g.dgKeyDown(Qt::Key_F3, Qt::NoModifier);
        ASSERT_TRUE(g.ShowsSingleItems());
        // The loop above ended at the highest level; 2 is the lowest at which a compared search
        // would add the suffix, so its absence here is due to the list.
        g.SetCellSizeLevel(2);
        caught.Texts.clear();
        PaintSettled(g);
        EXPECT_TRUE(caught.Has(QStringLiteral("1")));
        EXPECT_FALSE(caught.Has(QStringLiteral("1 (Master file)")));
        EXPECT_TRUE(caught.Has(QStringLiteral("Volume ") + FormatSize(100, 2) + "B"));
        EXPECT_FALSE(std::any_of(caught.Texts.begin(), caught.Texts.end(),
                                 [](const TCaught& c) { return c.Text.startsWith(QStringLiteral("Dupl. Vol")); }));
    }
}

// Before any group arrives, the first cell shows a moving picture with a text while the scan runs
// or pauses, and a two-line message once it has ended or was aborted.
TEST(GridPaint, EmptyGridMessages)
{
    TOwnLanguage language;
    TPaintTheme theme;
    TGridRig rig;
    TScanDrawGrid& g = *rig.Grid;
    TScan& scan = *rig.Items.Scan;
    TTextCatcher caught(g);

    const TThemeImageList& frames = ThemeImages().ilProgressCell;
    const TEdges cell = Edges(g, 1, 1);
    const QFontMetrics metrics(CellFont(CellLevelFonts[g.CellSizeLevel()].StateFontSize));
    const QString searching = QStringLiteral("Searching\u2026");
    // The height left by the picture and one line of text is split in three: a third above the
    // picture, one between picture and text, one below. Hence the picture starts at v and the text
    // at 2 * v + P.
    const int h = metrics.height(), P = frames.Size().height();
    const int v = (g.RowHeight(1) - P - h) / 3;
    const QPoint frameCentre(cell.L + (g.ColWidth(1) - frames.Size().width()) / 2 + P / 2, cell.T + v + P / 2);
    // Each call grabs the viewport and so makes one paint, which moves the picture on by one step
    // while the scan runs. It returns the index of the picture found at the centre, or -1 for none
    // of the three. A further paint between two calls would shift the sequence checked below.
    auto frameShown = [&] {
        const QRgb shown = g.viewport()->grab().toImage().pixel(frameCentre);
        for (int i = 0; i < 3; ++i)
            if (shown == TPaintTheme::kFrameColours[i].rgb()) return i;
        return -1;
    };

    const struct {
        TScanSStatus Status;
        std::vector<int> Frames; // of three paints in a row
    } cases[] = {
        {TScanSStatus::Run, {}},
        {TScanSStatus::Pause, {}},
        {TScanSStatus::Run, {}},
    };
    // Nine paints in a row, three for each status. The step comes before the drawing, so the first
    // paint shows picture 1; the run ends on 0, the pause holds 0, and the next run goes on with
    // 1.
    std::vector<int> seen;
    for (const auto& c : cases) {
        scan.SetScanStatus(c.Status);
        for (int i = 0; i < 3; ++i) seen.push_back(frameShown());
    }
    // Advancing in Run only, back to the first after the last.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 0, 0, 0, 1, 2, 0}));
    const TCaught* text = caught.Find(searching);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->At, QPoint(cell.L + (g.ColWidth(1) - metrics.horizontalAdvance(searching)) / 2, cell.T + 2 * v + P));
    EXPECT_EQ(text->Colour, Rgb(ColorMessageFont));

    for (const TScanSStatus end : {TScanSStatus::Ended, TScanSStatus::Aboarted}) {
        scan.SetScanStatus(end);
        caught.Texts.clear();
        g.viewport()->grab();
        // Leaves just the message lines; headers and other texts have other colours under
        // TPaintTheme.
        std::erase_if(caught.Texts, [](const TCaught& c) { return c.Colour != Rgb(ColorMessageFont); });
        ASSERT_EQ(caught.Texts.size(), 2u);
        EXPECT_EQ(caught.Texts[0].Text, QStringLiteral("No duplicates"));
        EXPECT_EQ(caught.Texts[1].Text, QStringLiteral("found!"));
        EXPECT_EQ(caught.Texts[1].At.y() - caught.Texts[0].At.y(), h + 5) << "a gap of 5 at level 2";
    }
}

// The painter finds out that the icon does not fit only while it paints. It stops the cell there
// and asks for a higher row, which arrives later through the event loop; the next paint is then
// whole.
TEST(GridPaint, RowTooLowForTheIconGrowsOnceThenPaintsWhole)
{
    TOwnLanguage language;
    TPaintTheme theme;
    TGridRig rig(GridCriteria(), false, IconCells());
    TScanDrawGrid& g = *rig.Grid;
    rig.Push(0, {rig.Group(0, {rig.Item(0, QStringLiteral("one.txt"), 5), rig.Item(0, QStringLiteral("two.txt"), 5),
                               rig.Item(0, QStringLiteral("three.txt"), 5)})});
    const int level = g.CellSizeLevel();
    const TCellLevelFont& f = CellLevelFonts[level];
    const int before = g.RowHeight(1);
    // The height left for the icon once margin and padding, above and below, and the text block
    // are taken off the row.
    const int box = before - 2 * (f.CellMargin + f.InnerPadding) - TextBlockHeight(level, 0);
    ASSERT_LT(box, 48) << "the fixture needs a box lower than the icon";

    TTextCatcher caught(g);
    g.viewport()->grab();
    EXPECT_EQ(g.RowHeight(1), before) << "no size changes inside a paint";
    EXPECT_FALSE(caught.Has(QStringLiteral("one.txt"))) << "the cell stops where the icon does not fit";
    // The growth waits for the event loop, so events are pumped until the height changes.
    ASSERT_TRUE(PumpUntil([&] { return g.RowHeight(1) != before; }));
    // The row grows by exactly what is missing, which makes the box 48 high. If each of the three
    // cells added its own request, the growth would be three times as much.
    EXPECT_EQ(g.RowHeight(1), before + 48 - box) << "once for the row, not once per cell";

    caught.Texts.clear();
    const QImage picture = g.viewport()->grab().toImage();
    QCoreApplication::processEvents(); // hands out the growth that paint asked for, were there one
    EXPECT_EQ(g.RowHeight(1), before + 48 - box);
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) EXPECT_TRUE(caught.Has(QString::fromLatin1(name))) << name;
    // The icon stands in the middle of the upper area.
    const TEdges e = Edges(g, 1, 1);
    // The centre of the area between the cell's upper margin and its text block, less half of the
    // 48-pixel icon.
    const QPoint iconAt((e.L + e.R) / 2 - 24, ((e.B - f.CellMargin - TextBlockHeight(level, 0)) + e.T + f.CellMargin) / 2 - 24);
    const QImage expected = g.IconCache().GetIconForName(QStringLiteral("one.txt")).toImage();
    int same = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) same += picture.pixel(iconAt + QPoint(x, y)) == expected.pixel(x, y) ? 1 : 0;
    // More than half of the 2304 pixels must match, not all: where an icon is transparent, the
    // cell's background shows through.
    EXPECT_GT(same, 48 * 48 / 2);
    // Three names with one extension share a single lookup, and the icon fetched just above by
    // this test comes from the cache too.
    EXPECT_EQ(g.IconCache().LookupCount(TIconCache::ExtensionKey(QStringLiteral(".txt"))), 1);
}

// Checks the duration texts alone first, then the two media texts of each cell as they are
// painted.
TEST(GridPaint, MediaLine)
{
    // Milliseconds are cut to whole seconds, so 59999 stays 00:59. Hours appear from 3600000 on,
    // without a leading zero.
    const struct {
        uint32_t Ms;
        const char* Text;
    } durations[] = {{0, "00:00"}, {59999, "00:59"}, {3599999, "59:59"}, {3600000, "1:00:00"}, {36000000, "10:00:00"}};
    for (const auto& d : durations) EXPECT_EQ(TScanDrawGrid::FormatDuration(d.Ms), QString::fromLatin1(d.Text)) << d.Ms;

    TOwnLanguage language;
    TPaintTheme theme;
    TGridRig rig(GridCriteria(smMediaSimilarContent), false, {0, 2});
    TScanDrawGrid& g = *rig.Grid;
    // Makes an item as if its media data had been read. Width and height are signed 16-bit here,
    // so 40000 is stored as -25536 and must be read back unsigned to show as 40000.
    auto media = [&](int type, const char* name, int16_t width, int16_t height, uint32_t duration, int32_t bitRate) {
        TScanItem* item = rig.Item(type, QString::fromLatin1(name), 1000000);
        item->InfoRead = 1;
        item->Width = width;
        item->Height = height;
        item->Duration = duration;
        item->BitRate = bitRate;
        return item;
    };
    // Videos are pushed before sounds, and the expected list below relies on that order.
    rig.Push(2, {rig.Group(2, {media(2, "v1.mp4", 1920, 1080, 3600000, 0), media(2, "v2.mp4", int16_t(40000), int16_t(33000), 0, 0)})});
    rig.Push(3, {rig.Group(3, {media(3, "a1.mp3", 0, 0, 0, 128000), media(3, "a2.mp3", 0, 0, 61000, 320500)})});
    PaintSettled(g);
    TTextCatcher caught(g);
    g.viewport()->grab();
    // Two texts for each of the four items, in paint order: dimensions and duration for a video,
    // duration and bit rate for a sound. The unknown video duration still takes its place as an
    // empty text. 320500 is cut to 320 kbps.
    std::vector<QString> extra;
    for (const TCaught& c : caught.Texts)
        if (c.Colour == Rgb(ColorDataExtraFont)) extra.push_back(c.Text);
    // A video of unknown duration shows none; an audio file of unknown duration shows 00:00.
    // Sides above 32,767 pixels keep their 16 bits, unsigned.
    const std::vector<QString> expected = {"1920 x 1080", "1:00:00", "40000 x 33000", "",
                                           "00:00",       "128 kbps", "01:01", "320 kbps"};
    EXPECT_EQ(extra, expected);
}

// A folder too wide for its cell loses its middle: the start and the last folder name stay.
TEST(GridPaint, FoldersAreCutInTheMiddle)
{
    // The widths in the table are built from measurements in this font, so most cases do not
    // depend on how wide its letters are.
    const QFontMetrics metrics(CellFont(CellLevelFonts[2].TextFontSize));
    const QString deep = QStringLiteral("/home/me/photos/holidays/2019/summer/by the sea/copies/camera-b");
    const QChar ellipsis(0x2026);
    const int whole = metrics.horizontalAdvance(deep);
    // The narrowest cut that still names the last folder: the ellipsis, a slash and the name. One
    // case allows exactly this, and another half of it.
    const int lastName = metrics.horizontalAdvance(ellipsis + QStringLiteral("/camera-b"));
    struct TCase {
        const char* What;
        QString Path;
        int Width;
        const char* Start; // what the cut text starts with
        const char* End;   // and ends with
    };
    // An empty Start or End matches any text, so the last two cases check just the width, the
    // ellipsis and that the path was changed.
    const TCase cases[] = {
        {"fits", deep, whole, "/home/me/photos/", "/copies/camera-b"},
        {"a little short", deep, whole - 5, "/home/me/photos/", "\u2026/camera-b"},
        {"the last name and a little more", deep, lastName + metrics.horizontalAdvance(QStringLiteral("/ho")), "/ho",
         "\u2026/camera-b"},
        {"only the last name", deep, lastName, "\u2026/camera-b", "\u2026/camera-b"},
        {"a trailing slash", deep + QLatin1Char('/'), whole - 5, "/home/", "\u2026/camera-b/"},
        {"narrower than the last name", deep, lastName / 2, "", ""},
        {"no folder names", QStringLiteral("a-name-without-any-slash-at-all"), 40, "", ""},
    };
    for (const TCase& c : cases) {
        const QString cut = cellpaint::ElidePathInMiddle(metrics, c.Width, c.Path);
        EXPECT_LE(metrics.horizontalAdvance(cut), c.Width) << c.What;
        EXPECT_TRUE(cut.startsWith(QString::fromUtf8(c.Start))) << c.What << ": " << cut.toStdString();
        EXPECT_TRUE(cut.endsWith(QString::fromUtf8(c.End))) << c.What << ": " << cut.toStdString();
        // Holds in both directions: a path that fits comes back unchanged, and one that does not
        // must differ.
        EXPECT_EQ(cut == c.Path, c.Width >= metrics.horizontalAdvance(c.Path)) << c.What;
        if (cut != c.Path) {
            EXPECT_TRUE(cut.contains(ellipsis)) << c.What;
        }
    }
}

// Copies deep below the same folders: each cell shows the whole file name and the last folder,
// which tells the copies apart.
TEST(GridPaint, DeepPathsKeepTheFileNameAndTheLastFolder)
{
    // Two files alike in name, size and day, whose folders differ in the last letter only. A cut
    // at the end of the path would make both cells read the same.
    TOwnLanguage language;
    TPaintTheme theme;
    TGridRig rig(GridCriteria(), false, IconCells());
    TScanDrawGrid& g = *rig.Grid;
    g.resize(1366, 600);
    const QString base = QStringLiteral("/home/someone/pictures/holidays/2019/summer/by the sea/sorted/again");
    const QString name = QStringLiteral("IMG_0042.jpg");
    TScanItem* a = rig.Item(0, name, 2048, false, 1000, base + QStringLiteral("/camera-a"));
    TScanItem* b = rig.Item(0, name, 2048, false, 1000, base + QStringLiteral("/camera-b"));
    rig.Push(0, {rig.Group(0, {a, b})});
    // Attached before the grid settles, so the texts of several paints may gather; the checks
    // below ask only whether a text was drawn at all.
    TTextCatcher caught(g);
    PaintSettled(g);
    EXPECT_TRUE(caught.Has(name));
    for (const char* last : {"\u2026/camera-a", "\u2026/camera-b"}) {
        // Start and end are looked for in one and the same text, so the cut must lie between them.
        const bool shown = std::any_of(caught.Texts.begin(), caught.Texts.end(), [&](const TCaught& c) {
            return c.Text.startsWith(QStringLiteral("/home/")) && c.Text.endsWith(QString::fromUtf8(last));
        });
        EXPECT_TRUE(shown) << last;
    }
}
