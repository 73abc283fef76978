// The metadata grid of a search's page: its rows, the position row, its painting in the
// theme's colours, its height and the divider between its two columns.
#include "PageRig.h"

#include "foundation/DialogColors.h"
#include "foundation/ProgramConfig.h"
#include "scan/ScanTheme.h"
#include "scan/forms/ExifStringGrid.h"
#include "support/Patience.h"
#include "support/SourceDir.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

namespace {

// Takes the web addresses the desktop is asked to open.
class TWebCatcher : public QObject {
    Q_OBJECT
public:
    // The handler is called by the slot's name, so Open must stay a slot of a Q_OBJECT class under
    // exactly this name. Only https addresses arrive here.
    TWebCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open"); }
    // QDesktopServices keeps a plain pointer to the handler, which would dangle after this object
    // is gone.
    ~TWebCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QStringList Opened;
public Q_SLOTS:
    void Open(const QUrl& url) { Opened << QString::fromLatin1(url.toEncoded()); }
};

// Sets up a grid in a bare window, with a language and a configuration file in a temporary folder.
// The order of the members matters: Window owns Grid and is destroyed before Look, whose colours
// the grid reads, and mLangDir goes last.
class ExifStringGrid : public ::testing::Test {
protected:
    ExifStringGrid()
    {
        UseLanguage(LangSourceOnlyFromLocalResource, mLangDir.Path());
        UseConfig("MapHost=maps.example.org\n");
        Window.resize(300, 700);
        Grid = new TExifStringGrid(&Window, Look);
        Grid->setGeometry(2, 412, 196, 70);
        Grid->verticalHeader()->setDefaultSectionSize(18);
        Grid->setColumnWidth(0, 86);
        // The columns take 86 + 109 = 195 pixels, the same as FTotalWidth; the divider test counts
        // on that sum.
        Grid->setColumnWidth(1, 196 - 86 - 1);
        Grid->FTotalWidth = 196 - 1;
        Grid->FAutoFit = 1;
        // Starts hidden, so that a visible grid later on is the work of SetRows.
        Grid->hide();
    }
    ~ExifStringGrid() override
    {
        // Runs while mLangDir still exists, so the program's configuration path does not outlive
        // the folder it points into.
        SetProgramConfigPath(QString());
        FreeLang();
    }
    // Replaces the whole file, so a key from an earlier call does not linger. It returns void
    // because ASSERT_TRUE needs that. The file is closed before its path is announced, so that the
    // text is on disk by then.
    void UseConfig(const QByteArray& text)
    {
        QFile file(mLangDir.File(QStringLiteral("sorvane.conf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        SetProgramConfigPath(file.fileName());
    }
    QStringList Column(int col) const
    {
        QStringList texts;
        // A cell without an item gives an empty text, which keeps the list's index equal to the
        // row number.
        for (int row = 0; row < Grid->rowCount(); ++row) texts << (Grid->item(row, col) ? Grid->item(row, col)->text() : QString());
        return texts;
    }

    TTestDir mLangDir;
    TScanTheme Look = DefaultScanTheme(); // what the grid paints with, as the theme object keeps it
    QWidget Window;
    TExifStringGrid* Grid = nullptr;
};

TEST_F(ExifStringGrid, RowsBelowTheHeaderAndThePositionLast)
{
    const QStringList labels{QStringLiteral("Model"), QStringLiteral("Title")};
    // A title that looks like markup is a plain text in its cell.
    const QStringList values{QStringLiteral("X100"), QStringLiteral("<img src=x>")};
    const struct {
        const char* Latitude;
        const char* Longitude;
        const char* Altitude;
        // Latitude and longitude are cut, not rounded, to six characters: 2,29448 shows as 2,2944,
        // where rounding would give 2,2945. The altitude is optional, but without either
        // coordinate there is no row.
        const char* Row; // null: no position row
    } cases[] = {
        {"48,8583984375", "2,29448008537292", "35", "48,858, 2,2944 (35m)"},
        {"-33,5", "151,25", "", "-33,5, 151,25"},
        {"1", "2", "-7", "1, 2 (-7m)"},
        {"", "2", "35", nullptr},
        {"48", "", "", nullptr},
    };
    for (const auto& c : cases) {
        // The same grid is filled again for each case, so this also shows that SetRows drops the
        // old rows, the position row included.
        Grid->SetRows(labels, values, QString::fromUtf8(c.Latitude), QString::fromUtf8(c.Longitude),
                      QString::fromUtf8(c.Altitude));
        QStringList names{QStringLiteral(" Metadata"), QStringLiteral("Model"), QStringLiteral("Title")};
        QStringList texts{QStringLiteral(" Value"), QStringLiteral("X100"), QStringLiteral("<img src=x>")};
        if (c.Row) {
            names << QStringLiteral("GPS");
            texts << QString::fromUtf8(c.Row);
        }
        EXPECT_EQ(Column(0), names) << c.Latitude;
        EXPECT_EQ(Column(1), texts) << c.Latitude;
        EXPECT_TRUE(Grid->isVisibleTo(&Window));
    }
}

TEST_F(ExifStringGrid, NoLabelsLeaveItHiddenAndTheHeightShowsEveryRow)
{
    Grid->SetRows({}, {}, QString(), QString(), QString());
    EXPECT_FALSE(Grid->isVisibleTo(&Window));

    // A panel with room for every row.
    Window.resize(300, 412 + 19 * 25 + 10);
    Window.show();
    for (const int count : {1, 5, 23}) {
        QStringList labels, values;
        for (int i = 0; i < count; ++i) {
            labels << QStringLiteral("L%1").arg(i);
            values << QStringLiteral("V%1").arg(i);
        }
        Grid->SetRows(labels, values, QStringLiteral("1"), QStringLiteral("2"), QString());
        ASSERT_EQ(Grid->rowCount(), count + 2);
        EXPECT_EQ(Grid->verticalScrollBar()->maximum(), 0) << count;
        const QRect last = Grid->visualItemRect(Grid->item(Grid->rowCount() - 1, 0));
        EXPECT_LE(last.bottom(), Grid->viewport()->height()) << count;
        // For 25 rows the limit is 19 * 25 + 1 = 476 pixels.
        EXPECT_LE(Grid->height(), (18 + 1) * Grid->rowCount() + 1) << "no room to spare";
    }
}

// A panel too low for every row (a window 768 pixels high): the grid ends at the panel's foot
// and scrolls; the panel grown again, it shows every row.
TEST_F(ExifStringGrid, ALowPanelCutsTheGridAtItsFootAndTheGridScrolls)
{
    Window.show();
    Grid->move(0, 40);
    QStringList labels, values;
    for (int i = 0; i < 23; ++i) {
        labels << QStringLiteral("L%1").arg(i);
        values << QStringLiteral("V%1").arg(i);
    }
    // Leaves 160 pixels below the grid's top at 40, while 24 rows of 19 pixels need 456.
    Window.resize(300, 200);
    Grid->SetRows(labels, values, QString(), QString(), QString());
    // QRect::bottom() is the last row of pixels inside the rectangle, so a grid that ends at the
    // foot has 199 here, not 200.
    EXPECT_EQ(Grid->geometry().bottom(), Window.height() - 1);
    EXPECT_GT(Grid->verticalScrollBar()->maximum(), 0);
    Window.resize(300, 700);
    // The grid follows the window's new size through events, so the result is waited for instead
    // of being read at once.
    EXPECT_TRUE(WaitWithEvents([&] { return Grid->verticalScrollBar()->maximum() == 0; }, kHangMs));
    EXPECT_LE(Grid->visualItemRect(Grid->item(Grid->rowCount() - 1, 0)).bottom(), Grid->viewport()->height());
    // The grown grid stops below its last row and does not stretch to the foot.
    EXPECT_LT(Grid->geometry().bottom(), Window.height() - 1);
}

TEST_F(ExifStringGrid, CellsArePaintedInTheThemesColours)
{
    // The colours hold red in the lowest byte and blue in the highest, the reverse of QRgb. They
    // are changed after the grid was built, so it has to read them from Look when it paints.
    Look.ColorExifFont = 0x0000FF;      // red
    Look.ColorExifBack = 0x00FF00;      // green
    Look.ColorExifFixedBack = 0xFF0000; // blue
    Grid->SetRows({QStringLiteral("Model")}, {QStringLiteral("WWWW")}, QString(), QString(), QString());

    // Row 0 is the header, with its own font and the fixed background; the rows below share the
    // other pair.
    EXPECT_TRUE(Grid->CellFont(0).bold());
    EXPECT_EQ(Grid->CellFont(0).pointSize(), 9);
    EXPECT_FALSE(Grid->CellFont(1).bold());
    EXPECT_EQ(Grid->CellFont(1).pointSize(), 8);
    EXPECT_EQ(Grid->CellFont(1).family(), QStringLiteral("Arial"));

    const struct {
        int Row;
        QColor Back;
    } cases[] = {{0, Qt::blue}, {1, Qt::green}};
    for (const auto& c : cases) {
        // Larger than the cell's 100 x 18 on both sides, so that paint outside the cell shows up
        // against the white.
        QImage image(120, 30, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The inner block ends the painter before the image's pixels are read.
            QPainter painter(&image);
            Grid->sgExifDrawCell(painter, 1, c.Row, QRect(0, 0, 100, 18));
        }
        // The cell covers x 0 to 99 and y 0 to 18; the checks look at pixels just inside and just
        // outside these edges.
        EXPECT_EQ(image.pixelColor(99, 0), c.Back) << c.Row;
        EXPECT_EQ(image.pixelColor(0, 18), c.Back) << "one pixel taller at the bottom";
        EXPECT_EQ(image.pixelColor(0, 19), QColor(Qt::white)) << "and no more";
        EXPECT_EQ(image.pixelColor(100, 0), QColor(Qt::white));
        // Text pixels blend the font colour into the background (antialiased edges).
        int fontColoured = 0, leftOfText = 0;
        for (int y = 0; y < 19; ++y)
            for (int x = 0; x < 100; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel == c.Back) continue;
                // Loose bounds, because smoothed glyph edges mix red with the background and few
                // pixels are pure red.
                if (pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60) ++fontColoured;
                if (x < 3 || y < 2) ++leftOfText;
            }
        EXPECT_GT(fontColoured, 0) << c.Row;
        EXPECT_EQ(leftOfText, 0) << "text starts 3 right and 2 down";
    }
}

TEST_F(ExifStringGrid, DraggingTheDividerKeepsTheTotalWidth)
{
    // Resizes the header section just as a drag of the divider does; the second column takes what
    // is left of 195, here 75.
    Grid->setColumnWidth(0, 120);
    EXPECT_EQ(Grid->columnWidth(1), 195 - 120);
    Grid->setColumnWidth(0, 40);
    EXPECT_EQ(Grid->columnWidth(1), 195 - 40);
    Grid->FAutoFit = 0;
    Grid->setColumnWidth(0, 100);
    // The second column stays at 155, so the two now add up to 255.
    EXPECT_EQ(Grid->columnWidth(1), 195 - 40) << "only while auto fit is set";
}

TEST_F(ExifStringGrid, MapAddressOfThePositionFromTheConfiguredHost)
{
    const QStringList labels{QStringLiteral("Model")}, values{QStringLiteral("X100")};
    Grid->SetRows(labels, values, QStringLiteral("48,8583984375"), QStringLiteral("-2,29448008537292"),
                  QStringLiteral("35"));
    // The address keeps every digit that the visible row cuts off, and turns the decimal commas
    // into points, since a comma separates the two coordinates.
    EXPECT_EQ(Grid->FMapAddress, QStringLiteral("https://maps.example.org/maps?q=48.8583984375,-2.29448008537292"));
    // An address from an earlier call must not survive rows without a position.
    Grid->SetRows(labels, values, QString(), QString(), QString());
    EXPECT_EQ(Grid->FMapAddress, QString()) << "no position";

    // Only a plain host makes an address.
    const struct {
        const char* Config;
        const char* Address;
    } hosts[] = {
        {"MapHost=maps.example.org\n", "https://maps.example.org/maps?q=1.5,2"},
        {"MapHost=evil.example/x?y=\n", ""},
        {"MapHost=a b\n", ""},
        {"MapHost=\n", ""},
        {"Other=1\n", ""},
    };
    // Each case rewrites the configuration first, so the address has to follow the current file. A
    // path, a space, an empty value and a missing key all give an empty address.
    for (const auto& h : hosts) {
        UseConfig(h.Config);
        EXPECT_EQ(TExifStringGrid::MapAddress(QStringLiteral("1,5"), QStringLiteral("2")), QString::fromLatin1(h.Address))
            << h.Config;
    }

    // The shipped configuration names a host.
    EXPECT_TRUE(TProgramConfig::Load(TestSourceDir() + QStringLiteral("/resources/sorvane.conf"))
                    .Contains(QLatin1String(progconf::kMapHost)));
}

TEST_F(ExifStringGrid, AClickOnThePositionRowOpensTheMap)
{
    // Has to exist before the first click, or the address would go to the real browser.
    TWebCatcher web;
    Window.show();
    auto click = [&](int row) {
        const QRect cell = Grid->visualItemRect(Grid->item(row, 0));
        // Sent to the viewport, because visualItemRect gives viewport coordinates and the table
        // takes its mouse events there.
        QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, cell.center());
    };
    Grid->SetRows({QStringLiteral("Model")}, {QStringLiteral("X100")}, QStringLiteral("1,5"), QStringLiteral("2"),
                  QString());
    // The clicks go by row number: header 0, Model 1, position 2. Another layout would make them
    // meaningless, so the test stops here.
    ASSERT_EQ(Grid->item(2, 0)->text(), QStringLiteral("GPS"));
    click(0);
    click(1);
    EXPECT_TRUE(web.Opened.isEmpty()) << "the header and other rows open nothing";
    click(2);
    EXPECT_EQ(web.Opened, QStringList{QStringLiteral("https://maps.example.org/maps?q=1.5,2")});

    // The position row stays in place and only its address is gone, so the count remains at the
    // one address opened before.
    Grid->FMapAddress.clear();
    click(1);
    click(2);
    EXPECT_EQ(web.Opened.size(), 1) << "an empty address opens nothing";
}

} // namespace

#include "ExifStringGridTest.moc"
