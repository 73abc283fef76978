// A text file's first lines in its cell: read once on the information thread, never while
// painting, and painted into the box the cell gives.
#include "GridRig.h"

#include "grid/ScanGridLayout.h"
#include "support/TempDir.h"

#include <QFile>
#include <QPainter>

#include <sys/stat.h>

namespace {

// The tests call the grid's DrawTextPreview on an off-screen image and check what it draws. A
// paint that finds no TextLines in the item's GridState draws no text; the lines arrive later
// while the test pumps messages, and the next paint shows them. A text hook records each drawn
// string with its position, so text is compared as strings, while pixels are read just for the box
// and its edge. The cell size level is set before painting, because the height of the box depends
// on it.
struct TDrawn {
    QString Text;
    QPoint At;
};

class GridTextPreview : public ::testing::Test {
protected:
    GridTextPreview()
    {
        Rig.Grid->SetTextHook([this](const QString& text, QPoint at, const QColor&) { Drawn.push_back({text, at}); });
    }
    TScanItem* File(const QString& name, const QByteArray& bytes)
    {
        QFile file(Dir.File(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        return Missing(name);
    }
    // Makes the item and its grid state without touching the disk, so a test can name a file that
    // is absent or is a pipe. File() writes and closes its file before coming here.
    TScanItem* Missing(const QString& name)
    {
        TScanItem* item = Rig.Item(0, name, 1, false, 1000, Dir.Path());
        TScanItem::CreateGridState(item, false);
        return item;
    }
    int32_t Paint(TScanItem* item, QRect& box)
    {
        // Drawn then holds the strings of the latest paint alone.
        Drawn.clear();
        QPainter painter(&Image);
        return Rig.Grid->DrawTextPreview(painter, item, box);
    }
    // Paints once, waits for the lines, and paints again.
    int32_t PaintRead(TScanItem* item, QRect& box)
    {
        // Painting moves the bottom of the box it is given, so the first paint gets a copy and the
        // second starts from the caller's box.
        QRect first = box;
        EXPECT_EQ(Paint(item, first), 0);
        EXPECT_TRUE(PumpUntil([&] { return item->GridState->TextLines != nullptr; }));
        return Paint(item, box);
    }
    QStringList DrawnTexts() const
    {
        QStringList texts;
        for (const TDrawn& d : Drawn) texts << d.Text;
        return texts;
    }

    TGridRig Rig;
    TTestDir Dir;
    QImage Image{600, 500, QImage::Format_RGB32};
    std::vector<TDrawn> Drawn;
};

QByteArray Lines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i) bytes += "line " + QByteArray::number(i) + "\r\n";
    return bytes;
}

TEST_F(GridTextPreview, TheFirstPaintAsksTheLinesAndTheirArrivalShowsThem)
{
    TScanItem* item = File(QStringLiteral("a.txt"), Lines(30));
    Rig.Grid->SetCellSizeLevel(0);
    QRect box(10, 20, 100, 60);
    EXPECT_EQ(Paint(item, box), 0);
    EXPECT_TRUE(Drawn.empty()); // nothing read while painting
    EXPECT_EQ(box.bottom(), 20 + 45);
    ASSERT_TRUE(PumpUntil([&] { return item->GridState->TextLines != nullptr; }));
    // Thirty lines were written, but 24 are kept, which also caps the large cell below.
    EXPECT_EQ(item->GridState->TextLines->size(), 24);

    // The first paint shortened the box (bottom 79 became 65), so it is set afresh.
    box = QRect(10, 20, 100, 60);
    EXPECT_EQ(Paint(item, box), 0);
    ASSERT_EQ(DrawnTexts(), QStringList({"line 1", "line 2", "line 3", "line 4"}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Drawn[size_t(i)].At, QPoint(12, 20 + 15 * i));

    Rig.Grid->SetCellSizeLevel(4);
    box = QRect(0, 0, 520, 400);
    EXPECT_EQ(Paint(item, box), 0);
    EXPECT_EQ(Drawn.size(), 24u);
    EXPECT_EQ(Drawn.back().Text, QStringLiteral("line 24"));
}

TEST_F(GridTextPreview, TheLinesOfEachKindOfFile)
{
    Rig.Grid->SetCellSizeLevel(0); // a box of 45 pixels
    const QByteArray longLine(1500, 'x');
    // The UTF-16 bytes need their explicit length of 12, since a zero byte would end a plain C
    // string. A lone \n or \r breaks a line just as \r\n does, and 1500 characters without a break
    // are cut to 1024.
    const struct {
        const char* Name;
        QByteArray Bytes;
        QStringList Lines;
    } cases[] = {
        {"utf16", QByteArray("\xff\xfeh\0\xe9\0\r\0\n\0w\0", 12), {QStringLiteral("h\u00e9"), "w"}},
        {"utf8", "caf\xc3\xa9\nb\rc", {QStringLiteral("caf\u00e9"), "b", "c"}},
        {"windows-1252", "caf\xe9 \x80", {QStringLiteral("caf\u00e9 \u20ac")}},
        {"no break", longLine, {QString(1024, QLatin1Char('x'))}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        TScanItem* item = File(QString::fromLatin1(c.Name), c.Bytes);
        QRect box(0, 0, 100, 60);
        EXPECT_EQ(PaintRead(item, box), 0) << c.Name;
        EXPECT_EQ(*item->GridState->TextLines, c.Lines) << c.Name;
    }
    // Nothing to read: the preview stays empty, and a named pipe with no writer holds nothing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Dir.File(QStringLiteral("pipe.txt"))).constData(), 0600), 0);
    // An empty list, unlike a null one, means the read has finished. Opening a pipe the blocking
    // way would wait for a writer, and PaintRead would run out of time.
    for (const QString& name : {QStringLiteral("gone.txt"), QStringLiteral("pipe.txt")}) {
        TScanItem* item = Missing(name);
        QRect box(0, 0, 100, 60);
        EXPECT_EQ(PaintRead(item, box), 0);
        EXPECT_TRUE(item->GridState->TextLines->isEmpty()) << name.toStdString();
    }
}

TEST_F(GridTextPreview, ABoxTooLowPaintsNothingAndAnEmptyFileAGreyBoxWithItsEdge)
{
    Rig.Grid->SetCellSizeLevel(0);
    TScanItem* item = File(QStringLiteral("e.txt"), QByteArray());
    Image.fill(Qt::black);
    QRect low(10, 10, 100, 40);
    // The result is the missing height as a negative number: bottom minus top is 39, less the 45
    // needed, gives -6. A box that fits returns 0.
    EXPECT_EQ(Paint(item, low), 40 - 1 - 45);
    EXPECT_EQ(Image.pixelColor(50, 30), QColor(Qt::black));

    QRect box(10, 10, 100, 60);
    EXPECT_EQ(PaintRead(item, box), 0);
    EXPECT_TRUE(Drawn.empty());
    EXPECT_EQ(Image.pixelColor(50, 30), QColor(238, 238, 238));
    EXPECT_EQ(Image.pixelColor(10, 10), QColor(160, 160, 160));
    EXPECT_EQ(Image.pixelColor(box.right() - 1, box.bottom() - 1), QColor(Qt::white));
    // The box asked for reached down to 69 but was shortened to 55, and the image below it stays
    // untouched.
    EXPECT_EQ(Image.pixelColor(50, box.bottom() + 2), QColor(Qt::black));
}

} // namespace
