// The three exports of a grid's selected duplicates: their bytes, the escaping of names, the
// separators, the dates in UTC, and what a failed write leaves.
#include "export/ExportResults.h"

#include "grid/GridRig.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "platform/SysError.h"
#include "support/CsvReader.h"
#include "support/EnvVar.h"
#include "support/FsFixtures.h"
#include "support/MountNamespace.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

namespace {

// Day and month both stay below 13 and differ in each of the two times, so a swapped day and month
// shows: 5 March gives 05/03/2021 in format 0 and 03/05/2021 in format 2.
constexpr int64_t kWritten = 1614953229; // 2021-03-05 14:07:09 UTC
constexpr int64_t kAccessed = 1641092645; // 2022-01-02 03:04:05 UTC

// A file of the fixture with its access and write times set.
void MakeDatedFile(const QString& path)
{
    // The write has to come first, because writing the content sets the modification time to now
    // and would undo the times set below.
    fixtures::Write(path, QByteArray("x"));
    // utimensat takes the access time first and the modification time second, each as seconds and
    // nanoseconds.
    const timespec times[2] = {{kAccessed, 0}, {kWritten, 0}};
    ::utimensat(AT_FDCWD, FileNameToBytes(path).constData(), times, 0);
}

// The creation date as the system tells it (birth time, else change time), in UTC, format 0.
QString CreationDate(const QString& path)
{
    // A test cannot set a birth time through utimensat, so the expected text is read back from the
    // disk. The file must exist and stay untouched between the export and this call, since the
    // change time used as a fallback moves with later changes to the file.
    const QFileInfo info(path);
    QDateTime time = info.birthTime();
    if (!time.isValid()) time = info.metadataChangeTime();
    return time.toUTC().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QByteArray Utf16Le(const QString& text)
{
    // The encoder writes no byte order mark by default, so FF FE is put in front by hand. For "A"
    // the result is FF FE 41 00.
    QStringEncoder encoder(QStringEncoder::Utf16LE);
    return QByteArray("\xFF\xFE", 2) + QByteArray(encoder(text));
}

// The file a test export writes to; the sources answer with it and with the test's settings.
struct TExportTarget {
    // Declared before Path, whose initializer calls it: members are initialized in the order of
    // their declaration.
    TTestDir Dir;
    QString Path = Dir.File(QStringLiteral("out"));
    QString Separator = QStringLiteral(",");
    int32_t DateFormat = 0;
    int32_t Asked = 0; // times the file was asked for
    std::function<void()> OnDate; // runs at each date read

    // The lambdas capture this, so the target must stay in place and alive for as long as the
    // sources are in use. They read the fields when they are called, which lets a test change
    // Path, Separator or OnDate up to the export itself.
    TExportSources Sources()
    {
        return {[this](QWidget*, TExportFormat) {
                    ++Asked;
                    return Path;
                },
                [this] { return Separator; },
                [this] {
                    // Runs before the format is returned, so an exception thrown by OnDate leaves
                    // through this source into the export that asked for it.
                    if (OnDate) OnDate();
                    return DateFormat;
                }};
    }
};

// The fixture grid: an image, a video, an audio file and another file; a group the grid hides;
// a hidden selected item; a selected master; a shown group without a selected item, so the
// numbers have a gap.
class TExportGrid {
public:
    // services: what the grid is made with.
    explicit TExportGrid(TGridServices services = {}) : Rig(std::move(services))
    {
        // Parameters() gives const access, hence the cast. The id 7 comes back as the title
        // "Results 7" in the HTML and XML goldens.
        auto& parameters = const_cast<TScanParameters&>(Rig.Items.Scan->Parameters());
        parameters.SearchId = 7;
        // These three names are the ones whose rows carry dates in the goldens. Their access and
        // write times are fixed here, while the creation time is looked up when the expected text
        // is filled in.
        for (const char* name : {"img_a.jpg", "vid2.mp4", "aud2.mp3"}) MakeDatedFile(File(name));
        // Only Width and Height are set, so the exported row has "1920 x 1080" and an empty
        // duration.
        TScanItem* imageA = Item(1, "img_a.jpg", 1000);
        imageA->Width = 1920;
        imageA->Height = 1080;
        TScanItem* imageB = Item(1, "img_b.jpg", 1000);
        TGroupItems* images = Rig.Group(1, {imageA, imageB});
        // This group is shown, so it takes number 2 although nothing of it is exported: the ids in
        // the goldens go from 1 to 3.
        TGroupItems* unselected = Rig.Group(0, {Item(0, "doc1.txt", 10), Item(0, "doc2.txt", 10)});
        TScanItem* hidden1 = Item(0, "hid1.txt", 20);
        TScanItem* hidden2 = Item(0, "hid2.txt", 20);
        // Once hidden, this group takes no number. If it did, the videos after it would be
        // exported as group 4 and not 3.
        TGroupItems* hiddenGroup = Rig.Group(0, {hidden1, hidden2});
        TScanItem* video2 = Item(2, "vid2.mp4", 2000);
        TScanItem* video3 = Item(2, "vid3.mp4", 2000);
        // Both videos get the same media fields, so vid3.mp4 would give a full row of its own if
        // the export failed to leave out hidden items.
        for (TScanItem* video : {video2, video3}) {
            video->Width = 1280;
            video->Height = 720;
            video->Duration = 95000;
        }
        TGroupItems* videos = Rig.Group(2, {Item(2, "vid1.mp4", 2000), video2, video3});
        // A duration without a size in pixels: the CSV and HTML keep an empty dimension cell, and
        // the XML leaves the Dimension element out.
        TScanItem* audio2 = Item(3, "aud2.mp3", 3000);
        audio2->Duration = 61000;
        TGroupItems* audios = Rig.Group(3, {Item(3, "aud1.mp3", 3000), audio2});
        // Its folder is /nowhere, so no times can be read for it and its three date fields are
        // expected to be empty, while the size still comes from the item.
        TScanItem* other2 = Rig.Item(0, QStringLiteral("other2.bin"), 4000, false, 1000, QStringLiteral("/nowhere"));
        other2->Width = 640; // no media fields all the same: a pool of media type 0
        other2->Height = 480;
        TGroupItems* others =
                Rig.Group(0, {Rig.Item(0, QStringLiteral("other1.bin"), 4000, false, 1000, QStringLiteral("/nowhere")),
                              other2});
        // The order here decides the group numbers in the goldens: images 1, unselected 2, videos
        // 3, audios 4, others 5, with the hidden group passed over.
        Groups = {images, unselected, hiddenGroup, videos, audios, others};
        for (TGroupItems* group : Groups) Rig.Push(group->Pool->MediaType, {group});
        // The selection includes the items that are hidden just below. They stay selected, so what
        // keeps them out of an export is their being hidden and not a lost selection.
        Rig.SelectOnly({imageA, hidden1, hidden2, video2, video3, audio2, other2});
        video3->GridState->Hidden = 1;
        hiddenGroup->Hidden = true;
        HiddenItem = video3;
        HiddenGroup = hiddenGroup;
    }

    QString File(const char* name) const { return Rig.Items.Dir.File(QLatin1String(name)); }
    QString Folder() const { return Rig.Items.Dir.Path(); }

    // Declared before Rig, so it is constructed before the grid and destroyed after it.
    TOwnLanguage Language;
    TGridRig Rig;
    std::vector<TGroupItems*> Groups;
    TScanItem* HiddenItem = nullptr;
    TGroupItems* HiddenGroup = nullptr;

private:
    TScanItem* Item(int type, const char* name, uint64_t size)
    {
        return Rig.Item(type, QLatin1String(name), size, false, 1000, Folder());
    }
};

// The folder as each format writes it: a CSV field between quotes, its quotes doubled, when it
// holds a quote, the separator, CR or LF; the markup characters and CR as references in HTML and XML.
QString Escaped(QString folder, TExportFormat format)
{
    // The ampersand must be replaced first. Otherwise "<" would become "&lt;" and then "&amp;lt;".
    // The argument is a copy, so replacing in place leaves the caller's string alone.
    if (format != TExportFormat::Csv)
        return folder.replace(QLatin1Char('&'), QLatin1String("&amp;"))
                .replace(QLatin1Char('<'), QLatin1String("&lt;"))
                .replace(QLatin1Char('>'), QLatin1String("&gt;"))
                .replace(QLatin1Char('"'), QLatin1String("&quot;"))
                .replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    // The pattern names the comma, so this helper fits exports made with the default separator of
    // TExportTarget. A folder /t/a,b becomes "/t/a,b" between quotes, and /t/ab stays as it is.
    if (!folder.contains(QRegularExpression(QStringLiteral("[\",\r\n]")))) return folder;
    return QLatin1Char('"') + folder.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// Puts in what differs from run to run: the fixture's folder, escaped for the format, and the
// creation dates of three files. The dates are read from the disk here, so the grid with its
// folder must still exist.
QString Fill(QString text, const TExportGrid& grid, TExportFormat format)
{
    text.replace(QStringLiteral("{dir}"), Escaped(grid.Folder(), format));
    text.replace(QStringLiteral("{img}"), CreationDate(grid.File("img_a.jpg")));
    text.replace(QStringLiteral("{vid}"), CreationDate(grid.File("vid2.mp4")));
    text.replace(QStringLiteral("{aud}"), CreationDate(grid.File("aud2.mp3")));
    return text;
}

// Each line has nine fields. The image ends in a comma because its duration is empty; the audio
// file has two commas after 3000 around its empty dimension; other2.bin has three empty dates
// before 4000 and two empty fields after it.
const char* const kGoldenCsv =
        "GroupId,Path,Filename,Creation Time,Last Access Time,Last Write Time,File size (bytes),Dimension "
        "(pixels),Duration (ms)\r\n"
        "1,{dir},img_a.jpg,{img},02/01/2022 03:04:05,05/03/2021 14:07:09,1000,1920 x 1080,\r\n"
        "3,{dir},vid2.mp4,{vid},02/01/2022 03:04:05,05/03/2021 14:07:09,2000,1280 x 720,95000\r\n"
        "4,{dir},aud2.mp3,{aud},02/01/2022 03:04:05,05/03/2021 14:07:09,3000,,61000\r\n"
        "5,/nowhere,other2.bin,,,,4000,,\r\n";

// The rows follow one another without a line break, and the Duration cell ends with CR LF and the
// row's end tag, without an end tag of its own. The test of a hidden selection cuts the rows out
// of this text by searching for the first "<tr><td>", which the header row does not match because
// it has a class and th cells.
const char* const kGoldenHtml =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">\r\n"
        "<html>\r\n<head>\r\n<title>Results 7</title>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
        "<style type=\"text/css\"><!--\r\n"
        "table { border: 1px solid #669bdc; background: #48688e; margin-top: 50px;border-spacing: 1px;}"
        "tr {background: #dbeafb;}tr.header {background: #aeccf0;}th,td {padding:4px 6px;}--></style>\r\n"
        "</head>\r\n<body>\r\n<center>\r\n<table>\r\n"
        "<tr class=\"header\"><th>GroupId</th><th>Path</th><th>Filename</th><th>Creation Time</th>"
        "<th>Last Access Time</th><th>Last Write Time</th><th>File size (bytes)</th><th>Dimension (pixels)</th>"
        "<th>Duration (ms)</th></tr>"
        "<tr><td>1</td><td>{dir}</td><td>img_a.jpg</td><td>{img}</td><td>02/01/2022 03:04:05</td>"
        "<td>05/03/2021 14:07:09</td><td>1000</td><td>1920 x 1080</td><td>\r\n</tr>"
        "<tr><td>3</td><td>{dir}</td><td>vid2.mp4</td><td>{vid}</td><td>02/01/2022 03:04:05</td>"
        "<td>05/03/2021 14:07:09</td><td>2000</td><td>1280 x 720</td><td>95000\r\n</tr>"
        "<tr><td>4</td><td>{dir}</td><td>aud2.mp3</td><td>{aud}</td><td>02/01/2022 03:04:05</td>"
        "<td>05/03/2021 14:07:09</td><td>3000</td><td></td><td>61000\r\n</tr>"
        "<tr><td>5</td><td>/nowhere</td><td>other2.bin</td><td></td><td></td><td></td><td>4000</td><td></td><td>\r\n</tr>"
        "\r\n</table>\r\n</center>\r\n</body>\r\n</html>";

// Unlike the table formats, the XML drops Dimension and Duration when there is no value, but keeps
// the three time elements even when they are empty, as for other2.bin. Num is 1 for the video
// group too, where two items are selected and one of them is hidden.
const char* const kGoldenXml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Export>\r\n\t<title>Results 7</title>\r\n"
        "\t<Group Id=\"1\" Num=\"1\">\r\n\t\t<Duplicate>\r\n\t\t\t<Path>{dir}</Path>\r\n"
        "\t\t\t<Filename>img_a.jpg</Filename>\r\n\t\t\t<CreationTime>{img}</CreationTime>\r\n"
        "\t\t\t<LastAccessTime>02/01/2022 03:04:05</LastAccessTime>\r\n"
        "\t\t\t<LastWriteTime>05/03/2021 14:07:09</LastWriteTime>\r\n\t\t\t<FileSize>1000</FileSize>\r\n"
        "\t\t\t<Dimension>1920 x 1080</Dimension>\r\n\t\t</Duplicate>\r\n\t</Group>\r\n"
        "\t<Group Id=\"3\" Num=\"1\">\r\n\t\t<Duplicate>\r\n\t\t\t<Path>{dir}</Path>\r\n"
        "\t\t\t<Filename>vid2.mp4</Filename>\r\n\t\t\t<CreationTime>{vid}</CreationTime>\r\n"
        "\t\t\t<LastAccessTime>02/01/2022 03:04:05</LastAccessTime>\r\n"
        "\t\t\t<LastWriteTime>05/03/2021 14:07:09</LastWriteTime>\r\n\t\t\t<FileSize>2000</FileSize>\r\n"
        "\t\t\t<Dimension>1280 x 720</Dimension>\r\n\t\t\t<Duration>95000</Duration>\r\n\t\t</Duplicate>\r\n"
        "\t</Group>\r\n"
        "\t<Group Id=\"4\" Num=\"1\">\r\n\t\t<Duplicate>\r\n\t\t\t<Path>{dir}</Path>\r\n"
        "\t\t\t<Filename>aud2.mp3</Filename>\r\n\t\t\t<CreationTime>{aud}</CreationTime>\r\n"
        "\t\t\t<LastAccessTime>02/01/2022 03:04:05</LastAccessTime>\r\n"
        "\t\t\t<LastWriteTime>05/03/2021 14:07:09</LastWriteTime>\r\n\t\t\t<FileSize>3000</FileSize>\r\n"
        "\t\t\t<Duration>61000</Duration>\r\n\t\t</Duplicate>\r\n\t</Group>\r\n"
        "\t<Group Id=\"5\" Num=\"1\">\r\n\t\t<Duplicate>\r\n\t\t\t<Path>/nowhere</Path>\r\n"
        "\t\t\t<Filename>other2.bin</Filename>\r\n\t\t\t<CreationTime></CreationTime>\r\n"
        "\t\t\t<LastAccessTime></LastAccessTime>\r\n\t\t\t<LastWriteTime></LastWriteTime>\r\n"
        "\t\t\t<FileSize>4000</FileSize>\r\n\t\t</Duplicate>\r\n\t</Group>\r\n"
        "</Export>";

// Turns a golden into the bytes to compare with: UTF-16LE with a byte order mark for the CSV,
// plain UTF-8 without a mark for the HTML and XML.
QByteArray Expected(TExportFormat format, const char* golden, const TExportGrid& grid)
{
    const QString text = Fill(QString::fromUtf8(golden), grid, format);
    return format == TExportFormat::Csv ? Utf16Le(text) : text.toUtf8();
}

// Skips the two bytes of the mark and reads the rest directly as QChar, which needs a
// little-endian machine. The check is an EXPECT because the ASSERT macros return without a value
// and cannot be used in a function that returns one.
QString FromUtf16Le(const QByteArray& bytes)
{
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    return QString(reinterpret_cast<const QChar*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
}

// The bytes one writer makes of these records, in one group.
QByteArray WriteRecords(TExportFormat format, const std::vector<TExportRecord>& records,
                        const QString& separator = QStringLiteral(","))
{
    // The folder lives until the function returns. The bytes are read into the result before it
    // goes away, so callers get data that no longer depends on the disk.
    TTestDir dir;
    const QString path = dir.File(QStringLiteral("out"));
    const int fd = ::open(FileNameToBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    // The writer is driven without a grid or a dialog: head, one group, tail, then Finish, whose 0
    // means success. The descriptor is opened and closed here, and the file is read after both
    // steps.
    TExportWriter writer(format, fd, separator);
    writer.Head(QStringLiteral("Results 1"));
    writer.Group(1, records);
    writer.Tail();
    EXPECT_EQ(writer.Finish(), 0);
    ::close(fd);
    return fixtures::Read(path);
}

// Leaves the times, dimension and duration at their defaults, which are written as empty fields. A
// record named a.jpg therefore gives a.jpg, three empty dates, 5 and two more empty fields.
TExportRecord NamedRecord(const QString& name)
{
    TExportRecord r;
    r.GroupId = 1;
    r.Folder = QStringLiteral("/data/") + name;
    r.FileName = name;
    r.Size = 5;
    return r;
}

} // namespace

// Runs the whole path for each format, from the grid's selection through the sources to the file
// and the closing message. One grid serves all three runs, so an export that changed the selection
// would break the next golden.
TEST(ExportResults, EachFormatGivesItsBytesForTheFixtureGrid)
{
    // In a POSIX zone string the sign is reversed, so -14 lies east of Greenwich. Taken as local
    // time, 14:07:09 on 5 March would be written as 04:07:09 on 6 March.
    TEnvVar tz("TZ", "XST-14"); // UTC+14: a local-time slip shows in every date
    ::tzset();
    TExportGrid grid;
    const struct {
        TExportFormat Format;
        const char* Golden;
    } cases[] = {{TExportFormat::Csv, kGoldenCsv}, {TExportFormat::Html, kGoldenHtml}, {TExportFormat::Xml, kGoldenXml}};
    for (const auto& c : cases) {
        // A new target for each format gives each one an empty folder, so no bytes of an earlier
        // run can be mistaken for this one's.
        TExportTarget target;
        TFakeMsgDlg box;
        TResultExport(target.Sources()).Export(*grid.Rig.Grid, c.Format);
        const QByteArray bytes = fixtures::Read(target.Path);
        EXPECT_EQ(bytes, Expected(c.Format, c.Golden, grid)) << int(c.Format) << "\n" << bytes.toStdString();
        // An ASSERT, because the next lines read Calls[0], which must not happen on an empty list.
        ASSERT_EQ(box.Calls.size(), 1u);
        EXPECT_EQ(box.Calls[0].Text, QStringLiteral("Operation successfully terminated."));
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Information);
        EXPECT_TRUE(grid.Rig.Grid->updatesEnabled()) << "the grid redraws again";
    }
    ::tzset();
}

TEST(ExportResults, SelectionOnlyWhereTheGridHidesGivesHeadAndTailAlone)
{
    TExportGrid grid;
    // Selected only: the hidden group's items and the hidden item.
    const std::vector<TScanItem*> selected = grid.Rig.Grid->Selection();
    // Walks a copy of the selection, since UnselectItem changes the grid's own while the loop
    // runs.
    for (TScanItem* item : selected) {
        const auto& hidden = grid.HiddenGroup->Items;
        if (item != grid.HiddenItem && std::find(hidden.begin(), hidden.end(), item) == hidden.end())
            grid.Rig.Grid->UnselectItem(item);
    }
    grid.Rig.Grid->SelectionChanged(false);
    // hid1.txt, hid2.txt and vid3.mp4 are left. Without this check the test could pass with an
    // empty selection and prove nothing about hidden items.
    ASSERT_EQ(grid.Rig.Grid->Selection().size(), 3u);
    // The CSV keeps the golden's first line, and the HTML golden loses everything from its first
    // data row up to the table's end. The XML is written out in full. None of the three has a
    // placeholder left, so Fill is not needed.
    const struct {
        TExportFormat Format;
        QByteArray Bytes;
    } cases[] = {
        {TExportFormat::Csv, Utf16Le(QString::fromUtf8(kGoldenCsv).section(QStringLiteral("\r\n"), 0, 0) +
                                     QStringLiteral("\r\n"))},
        {TExportFormat::Html, QByteArray(kGoldenHtml).replace(QByteArray(kGoldenHtml).indexOf("<tr><td>"),
                                                              QByteArray(kGoldenHtml).indexOf("\r\n</table>") -
                                                                      QByteArray(kGoldenHtml).indexOf("<tr><td>"),
                                                              "")},
        {TExportFormat::Xml, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Export>\r\n"
                                        "\t<title>Results 7</title>\r\n</Export>")},
    };
    for (const auto& c : cases) {
        TExportTarget target;
        TFakeMsgDlg box;
        TResultExport(target.Sources()).Export(*grid.Rig.Grid, c.Format);
        EXPECT_EQ(fixtures::Read(target.Path), c.Bytes) << int(c.Format);
        ASSERT_EQ(box.Calls.size(), 1u);
        // An export without any row still counts as a success and is reported as one.
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Information);
    }
}

TEST(ExportResults, ACancelledDialogWritesAndShowsNothing)
{
    TExportGrid grid;
    TExportTarget target;
    TExportSources sources = target.Sources();
    // An empty name stands for a cancelled dialog. The other two sources stay those of the target.
    sources.ChooseFile = [](QWidget*, TExportFormat) { return QString(); };
    TFakeMsgDlg box;
    TResultExport(sources).Export(*grid.Rig.Grid, TExportFormat::Xml);
    EXPECT_TRUE(box.Calls.empty());
    // The folder was empty from the start, so this also rules out a temporary file created before
    // the name was asked for.
    EXPECT_TRUE(QDir(target.Dir.Path()).isEmpty());
}

TEST(ExportResults, AnExistingFileIsReplacedWithoutAQuestion)
{
    TExportGrid grid;
    TExportTarget target;
    // If the old file were written over without being shortened, the rest of these 100000 bytes
    // would follow the XML and the comparison would fail.
    fixtures::Write(target.Path, QByteArray(100000, 'o')); // longer than the export
    TFakeMsgDlg box;
    TResultExport(target.Sources()).Export(*grid.Rig.Grid, TExportFormat::Xml);
    EXPECT_EQ(fixtures::Read(target.Path), Expected(TExportFormat::Xml, kGoldenXml, grid));
    ASSERT_EQ(box.Calls.size(), 1u);
    EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Information);
    EXPECT_EQ(fixtures::Names(target.Dir.Path()), QStringList{QStringLiteral("out")}) << "no temporary file left";
}

// A name as long as a folder allows (254 and 255 bytes): its temporary file's name fits too.
TEST(ExportResults, ALongValidNameIsWritten)
{
    TExportGrid grid;
    // Linux allows 255 bytes in a file name, and each "n" is one byte. A temporary name made by
    // adding a suffix to the full name would be too long here and the export would fail.
    for (const int length : {254, 255}) {
        TExportTarget target;
        target.Path = target.Dir.File(QString(length, QLatin1Char('n')));
        TFakeMsgDlg box;
        TResultExport(target.Sources()).Export(*grid.Rig.Grid, TExportFormat::Csv);
        ASSERT_EQ(box.Calls.size(), 1u) << length;
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Information) << box.Calls[0].Text.toStdString();
        EXPECT_EQ(fixtures::Read(target.Path), Expected(TExportFormat::Csv, kGoldenCsv, grid)) << length;
        EXPECT_EQ(fixtures::Names(target.Dir.Path()), QStringList{QString(length, QLatin1Char('n'))});
    }
}

// Any Linux name comes back as written from the reader of its format; bytes that are not
// UTF-8 come back as U+FFFD, and XML's forbidden characters too.
TEST(ExportResults, NamesComeBackFromEachFormatsReader)
{
    const QString replacement(QChar(0xFFFD));
    // U+0007 is not allowed in XML 1.0, but TAB is, so the "bell" name loses one character in the
    // XML and none in the other formats. In the "caf" name, E9 followed by "-" and the lone FF are
    // each invalid UTF-8 and give one U+FFFD apiece. The smiley takes two UTF-16 units, which must
    // both survive.
    const struct {
        QString Name;
        QString Back;    // from the CSV and the HTML
        QString XmlBack; // from the XML
    } cases[] = {
        {QStringLiteral("a,b.jpg"), QStringLiteral("a,b.jpg"), QStringLiteral("a,b.jpg")},
        {QStringLiteral("say \"hi\".jpg"), QStringLiteral("say \"hi\".jpg"), QStringLiteral("say \"hi\".jpg")},
        {QStringLiteral("two\nlines\r\n.jpg"), QStringLiteral("two\nlines\r\n.jpg"), QStringLiteral("two\nlines\r\n.jpg")},
        {QStringLiteral("<b>&x.jpg"), QStringLiteral("<b>&x.jpg"), QStringLiteral("<b>&x.jpg")},
        {QStringLiteral("bell\x07tab\t.jpg"), QStringLiteral("bell\x07tab\t.jpg"), "bell" + replacement + "tab\t.jpg"},
        {FileNameFromBytes(QByteArray("caf\xE9-\xFF.jpg")), "caf" + replacement + "-" + replacement + ".jpg",
         "caf" + replacement + "-" + replacement + ".jpg"},
        {QStringLiteral("smile \U0001F600.jpg"), QStringLiteral("smile \U0001F600.jpg"),
         QStringLiteral("smile \U0001F600.jpg")},
    };
    std::vector<TExportRecord> records;
    for (const auto& c : cases) records.push_back(NamedRecord(c.Name));

    const std::vector<QStringList> rows = ReadCsv(FromUtf16Le(WriteRecords(TExportFormat::Csv, records)), QStringLiteral(","));
    // One row more than the records, for the header. A line break inside a name that ended its row
    // would raise the count.
    ASSERT_EQ(rows.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Nine columns show that the comma and the quotes in the names did not split or join
        // fields. Columns 1 and 2 are the folder and the file name.
        ASSERT_EQ(rows[i + 1].size(), 9) << i;
        EXPECT_EQ(rows[i + 1][1], "/data/" + cases[i].Back) << i;
        EXPECT_EQ(rows[i + 1][2], cases[i].Back) << i;
    }

    // An XML reader turns a raw CR LF into a single LF, so "two\nlines\r\n.jpg" comes back whole
    // only if its CR was written as a character reference.
    QXmlStreamReader xml(WriteRecords(TExportFormat::Xml, records));
    QStringList names, folders;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("Filename")) names << xml.readElementText();
        else if (xml.isStartElement() && xml.name() == QLatin1String("Path")) folders << xml.readElementText();
    }
    // atEnd() is also true after a parse error, so the loop alone would not tell a broken document
    // from a complete one.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    ASSERT_EQ(names.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(names[qsizetype(i)], cases[i].XmlBack) << i;
        EXPECT_EQ(folders[qsizetype(i)], "/data/" + cases[i].XmlBack) << i;
    }

    // In the page, a name's cell holds no markup; its references give the name back.
    const QString html = QString::fromUtf8(WriteRecords(TExportFormat::Html, records));
    for (const auto& c : cases) {
        // Built from Back, because the HTML keeps U+0007 where the XML replaces it. The ampersand
        // is again replaced first, and LF stays as it is.
        QString escaped = c.Back;
        escaped.replace(QLatin1Char('&'), QLatin1String("&amp;")).replace(QLatin1Char('<'), QLatin1String("&lt;"));
        escaped.replace(QLatin1Char('>'), QLatin1String("&gt;")).replace(QLatin1Char('"'), QLatin1String("&quot;"));
        escaped.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
        EXPECT_TRUE(html.contains("<td>" + escaped + "</td>")) << c.Name.toStdString();
    }
    // The page's own tags include "<body>" but no "<b>", so a match could only come from a name
    // written without escaping.
    EXPECT_FALSE(html.contains(QLatin1String("<b>")));
}

// A CSV cell that a spreadsheet would run as a formula gets a leading apostrophe inside its
// quotes: no cell read back starts with a formula character, and each name comes back whole
// once the guard is taken off. The HTML and XML keep the names as they are.
TEST(ExportResults, CsvCellsNeverStartAsFormulas)
{
    // "'own.jpg" starts with an apostrophe of its own and must not get a second one; "a=b.jpg" has
    // its formula character in a place where it does no harm.
    const struct {
        QString Name;
        bool Guarded;
    } cases[] = {
        {QStringLiteral("=HYPERLINK(\"http://x\",\"y\").jpg"), true},
        {QStringLiteral("+1+1.jpg"), true},
        {QStringLiteral("-2.jpg"), true},
        {QStringLiteral("@SUM(A1).jpg"), true},
        {QStringLiteral("\tlead.jpg"), true},
        {QStringLiteral("\rlead.jpg"), true},
        {QStringLiteral("=,comma.jpg"), true},
        {QStringLiteral("a=b.jpg"), false},
        {QStringLiteral("'own.jpg"), false},
        {QStringLiteral("plain.jpg"), false},
    };
    std::vector<TExportRecord> records;
    for (const auto& c : cases) {
        records.push_back(NamedRecord(c.Name));
        records.back().Folder = c.Name; // the folder's cell, guarded the same way
    }
    const QString formula = QStringLiteral("=+-@\t\r");
    // With TAB as the separator, "\tlead.jpg" starts with the separator itself, so the cell needs
    // the quotes and the guard together. The same name under a comma tests the guard by itself.
    for (const char* separator : {",", "\t", ";"}) {
        SCOPED_TRACE(separator);
        const QString text = FromUtf16Le(WriteRecords(TExportFormat::Csv, records, QString::fromLatin1(separator)));
        const std::vector<QStringList> rows = ReadCsv(text, QString::fromLatin1(separator));
        ASSERT_EQ(rows.size(), std::size(cases) + 1);
        for (size_t i = 0; i < std::size(cases); ++i) {
            ASSERT_EQ(rows[i + 1].size(), 9) << i;
            // Looks at all cells, numbers included. The test for an empty cell comes first because
            // front() must not be called on an empty string.
            for (const QString& cell : rows[i + 1])
                EXPECT_TRUE(cell.isEmpty() || !formula.contains(cell.front())) << i << ": " << cell.toStdString();
            for (const int column : {1, 2}) {
                QString cell = rows[i + 1][column];
                // The apostrophe is expected either as the guard or as part of the name.
                EXPECT_EQ(cell.startsWith(QLatin1Char('\'')), cases[i].Guarded || cases[i].Name.startsWith(QLatin1Char('\'')))
                    << i;
                // Takes off one character, and only for guarded names: "'=,comma.jpg" becomes
                // "=,comma.jpg", while "'own.jpg" is compared as it was read.
                if (cases[i].Guarded) cell.remove(0, 1);
                EXPECT_EQ(cell, cases[i].Name) << i << " column " << column;
            }
        }
    }

    QXmlStreamReader xml(WriteRecords(TExportFormat::Xml, records));
    QStringList names;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && (xml.name() == QLatin1String("Filename") || xml.name() == QLatin1String("Path")))
            names << xml.readElementText();
    }
    // Path comes before Filename in each record, so the ten records give twenty texts: the folder
    // at 2 * i and the file name at 2 * i + 1.
    ASSERT_EQ(names.size(), qsizetype(2 * std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(names[qsizetype(2 * i)], cases[i].Name) << i;
        EXPECT_EQ(names[qsizetype(2 * i + 1)], cases[i].Name) << i;
    }
    const QString html = QString::fromUtf8(WriteRecords(TExportFormat::Html, records));
    for (const auto& c : cases) {
        QString escaped = c.Name;
        // Quotes and CR are enough here, as no name in the table holds an ampersand or an angle
        // bracket.
        escaped.replace(QLatin1Char('"'), QLatin1String("&quot;")).replace(QLatin1Char('\r'), QLatin1String("&#13;"));
        // Two cells each, since the folder was set to the same text as the file name.
        EXPECT_EQ(html.count("<td>" + escaped + "</td>"), 2) << c.Name.toStdString();
    }
}

// The separator as typed: "\t" pairs become TABs; a field holding the separator is quoted.
TEST(ExportResults, SeparatorsAsTyped)
{
    // Each line has eight separators between its nine fields. With "||" the three empty dates put
    // four separators, eight bars, between a.jpg and 5. With an empty separator the fields simply
    // run together, as in 1/da.jpg5.
    const struct {
        const char* Typed;
        const char* Line; // the record's line, UTF-8
    } cases[] = {
        {",", "1,/d,a.jpg,,,,5,,\r\n"},
        {"\\t", "1\t/d\ta.jpg\t\t\t\t5\t\t\r\n"},
        {";\\t", "1;\t/d;\ta.jpg;\t;\t;\t;\t5;\t;\t\r\n"},
        {"", "1/da.jpg5\r\n"},
        {"\\T", "1\\T/d\\Ta.jpg\\T\\T\\T\\T5\\T\\T\r\n"}, // the match is case-sensitive
        {"||", "1||/d||a.jpg||||||||5||||\r\n"},
    };
    for (const auto& c : cases) {
        TExportRecord r = NamedRecord(QStringLiteral("a.jpg"));
        r.Folder = QStringLiteral("/d");
        const QString separator = CsvSeparatorFromText(QString::fromUtf8(c.Typed));
        const QString text = FromUtf16Le(WriteRecords(TExportFormat::Csv, {r}, separator));
        // Section 1 onwards is all that follows the header's CR LF, the record's own line end
        // included.
        EXPECT_EQ(text.section(QStringLiteral("\r\n"), 1), QString::fromUtf8(c.Line)) << c.Typed;
    }
    // A name holding the separator is one field.
    TExportRecord r = NamedRecord(QStringLiteral("a;b.jpg"));
    // The semicolon forces the quotes because it is the separator in use; the field would not need
    // them with a comma.
    r.Folder = QStringLiteral("/d");
    const QString text = FromUtf16Le(WriteRecords(TExportFormat::Csv, {r}, QStringLiteral(";")));
    EXPECT_EQ(text.section(QStringLiteral("\r\n"), 1), QStringLiteral("1;/d;\"a;b.jpg\";;;;5;;\r\n"));
}

// Times stay in UTC whatever the zone, in the order of the date-format index.
TEST(ExportResults, DatesInUtcByEachFormatIndex)
{
    const FILETIME written = FileTimeFromUnix(kWritten);
    // Index 0 is day first, 1 is year first and 2 is month first. An index just outside that
    // range, -1 or 3, gives an empty text and not a default format.
    const struct {
        int32_t Index;
        const char* Date;
    } cases[] = {{0, "05/03/2021 14:07:09"}, {1, "2021/03/05 14:07:09"}, {2, "03/05/2021 14:07:09"}, {-1, ""}, {3, ""}};
    // XST+11 is eleven hours behind UTC and XST-14 fourteen ahead. Local time would give 03:07:09
    // on the same day in the first and 04:07:09 on the next day in the second.
    for (const char* zone : {"UTC0", "XST+11", "XST-14"}) {
        TEnvVar tz("TZ", zone);
        ::tzset();
        for (const auto& c : cases) EXPECT_EQ(ExportDate(written, c.Index), QLatin1String(c.Date)) << zone << c.Index;
    }
    ::tzset();
    // The file's own times, and none for a file that is gone.
    TTestDir dir;
    const QString file = dir.File(QStringLiteral("f"));
    MakeDatedFile(file);
    // The slots are creation, access and write time, in that order, as the three checks below
    // show.
    FILETIME times[3] = {-1, -1, -1};
    ASSERT_TRUE(ExportFileTimes(file, times));
    EXPECT_EQ(ExportDate(times[1], 1), QStringLiteral("2022/01/02 03:04:05"));
    EXPECT_EQ(ExportDate(times[2], 1), QStringLiteral("2021/03/05 14:07:09"));
    EXPECT_EQ(ExportDate(times[0], 0), CreationDate(file));
    FILETIME none[3] = {-1, -1, -1};
    EXPECT_FALSE(ExportFileTimes(dir.File(QStringLiteral("gone")), none));
    // After a failed read, a slot that started as -1 gives an empty date, which is how the cells
    // of a missing file stay blank.
    EXPECT_EQ(ExportDate(none[0], 0), QString());
}

// An exception in the middle of an export: the grid redraws again, the target keeps what it
// held and no temporary file is left.
TEST(ExportResults, AnExceptionReleasesTheFileAndTheGrid)
{
    TExportGrid grid;
    TExportTarget target;
    fixtures::Write(target.Path, QByteArray("earlier"));
    int dates = 0;
    // Throws at the fourth reading of the date format, when the first three have already
    // succeeded. An export that read it fewer than four times would fail the EXPECT_THROW.
    target.OnDate = [&dates] {
        if (++dates == 4) throw std::runtime_error("out of memory");
    };
    TFakeMsgDlg box;
    EXPECT_THROW(TResultExport(target.Sources()).Export(*grid.Rig.Grid, TExportFormat::Csv), std::runtime_error);
    EXPECT_TRUE(grid.Rig.Grid->updatesEnabled());
    // The target still holds "earlier", so the rows must not go straight into it: it may be
    // replaced only once the export is complete.
    EXPECT_EQ(fixtures::Read(target.Path), QByteArray("earlier"));
    EXPECT_EQ(fixtures::Names(target.Dir.Path()), QStringList{QStringLiteral("out")});
    // The exception goes on to the caller, and the export itself shows neither a success nor an
    // error box.
    EXPECT_TRUE(box.Calls.empty());
}

// A write that fails on a full disk: the Error box with the system's text, no success
// message, the earlier file unchanged. Run in a program of its own with a small disk mounted.
TEST(ExportResults, AFailedWriteIsToldAndLeavesTheTarget)
{
    // The name must match the test below. Its DISABLED_ prefix keeps it out of ordinary runs,
    // where no small disk exists.
    RunPartnerOnSmallDisk("ExportResults.DISABLED_OnAFullDisk", "64k");
}

TEST(ExportResults, DISABLED_OnAFullDisk)
{
    // Without the variable the test skips itself, so a run that includes disabled tests does not
    // fill a real disk.
    const QString disk = qEnvironmentVariable("SORVANE_TINY_DISK");
    if (disk.isEmpty()) GTEST_SKIP() << "run by AFailedWriteIsToldAndLeavesTheTarget";
    TExportGrid grid;
    TExportTarget target;
    target.Path = disk + QStringLiteral("/out.csv");
    // Has to be written before FillDisk, while there is still room for it.
    fixtures::Write(target.Path, QByteArray("earlier"));
    FillDisk(disk + QStringLiteral("/fill"));
    TFakeMsgDlg box;
    TResultExport(target.Sources()).Export(*grid.Rig.Grid, TExportFormat::Csv);
    ASSERT_EQ(box.Calls.size(), 1u);
    EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Error);
    EXPECT_EQ(box.Calls[0].Text,
              QStringLiteral("Impossible to create the file.\r\n\r\n") + syserr::ErrorText(syserr::kDiskFull));
    EXPECT_EQ(fixtures::Read(target.Path), QByteArray("earlier"));
    // The filler and the old file are all that is left, so the failed export also removed what it
    // had begun to write.
    EXPECT_EQ(fixtures::Names(disk), (QStringList{QStringLiteral("fill"), QStringLiteral("out.csv")}));
    EXPECT_TRUE(grid.Rig.Grid->updatesEnabled());
    // Comes last, so that a skip or a failed ASSERT above, which both return early, never reaches
    // it.
    MarkSmallDiskRunPassed();
}

// The second build's grids: "Export properties in file…" between the path copy and "Hide" under
// "Selection", its three formats each running its own export.
TEST(ExportResults, TheSelectionMenuHoldsTheThreeExports)
{
    // The target and the commands stand outside the inner block, so they outlive the grid, which
    // is given a plain pointer to the commands.
    TExportTarget target;
    TResultExport commands(target.Sources());
    {
        TGridServices services;
        services.ExportCommands = &commands;
        TExportGrid grid(services);
        TScanDrawGrid& g = *grid.Rig.Grid;
        // Stops here if there is no export entry, because the lines below use the pointer.
        ASSERT_NE(g.miExport, nullptr);
        EXPECT_EQ(g.miExport->text(), QStringLiteral("Export properties in file…"));
        const QList<QAction*> selection = g.miSelection->menu()->actions();
        EXPECT_EQ(selection.indexOf(g.miExport), selection.indexOf(g.miCopyPathName) + 1);
        EXPECT_EQ(selection.indexOf(g.miHide), selection.indexOf(g.miExport) + 1);
        const QList<QAction*> formats = g.miExport->menu()->actions();
        // Compares the actions themselves and their order, so an extra entry or a separator in the
        // submenu would also fail.
        EXPECT_EQ(formats, (QList<QAction*>{g.miExportCsv, g.miExportHtml, g.miExportXml}));
        QStringList captions;
        for (const QAction* action : formats) captions << action->text();
        EXPECT_EQ(captions, (QStringList{"CSV", "HTML", "XML"}));

        const struct {
            QAction* Entry;
            TExportFormat Format;
            const char* Golden;
        } cases[] = {{g.miExportCsv, TExportFormat::Csv, kGoldenCsv},
                     {g.miExportHtml, TExportFormat::Html, kGoldenHtml},
                     {g.miExportXml, TExportFormat::Xml, kGoldenXml}};
        for (const auto& c : cases) {
            TFakeMsgDlg box;
            // trigger() is expected to run the export before it returns, as the file is read in
            // the next statement. All three formats write to one path, so each run must replace
            // the bytes of the one before.
            c.Entry->trigger();
            EXPECT_EQ(fixtures::Read(target.Path), Expected(c.Format, c.Golden, grid)) << int(c.Format);
            EXPECT_EQ(box.Calls.size(), 1u);
        }
        // One question for the file per entry: an action connected twice would raise the count
        // above 3.
        EXPECT_EQ(target.Asked, 3);
    }
    // Without them, as in the first build: no export entry.
    TExportGrid grid;
    EXPECT_EQ(grid.Rig.Grid->miExport, nullptr);
}
