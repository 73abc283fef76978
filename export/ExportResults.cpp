/*
 * Writes the selected, visible items of a scan grid to a CSV, HTML or XML file the user chooses.
 * TResultExport asks for the path and reports the outcome, while WriteGridExport walks the groups
 * and hands one record at a time to a TExportWriter inside an atomic file replacement. The writer
 * collects bytes in one growing buffer, flushes it to the descriptor in large pieces and remembers
 * the first write error until the end. Its calls have to come in the order Head, then BeginGroup,
 * Record and EndGroup for each group, then Tail and Finish. CSV comes out as UTF-16 little-endian,
 * the other two as UTF-8.
 */
#include "export/ExportResults.h"

#include "foundation/Lang.h"
#include "foundation/LibGenDate.h"
#include "foundation/LibGenFile.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "grid/ScanGrid.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainSettingsPages.h"
#include "platform/DateTime.h"
#include "platform/ReplaceFile.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <QFileDialog>
#include <QLineEdit>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Writes reach the descriptor in pieces of about this size.
constexpr qsizetype kFlushAt = 256 * 1024;

// Stands for whatever the output cannot carry: unpaired surrogates in every format, and in XML
// also the forbidden controls, U+FFFE and U+FFFF.
constexpr char16_t kReplacement = 0xFFFD;

// Column titles for CSV and HTML. Their order has to match the order in which CsvRecord and
// HtmlRow write the fields; XML takes its element names from XmlRecord instead.
const char* const kHeaders[] = {"GroupId",       "Path",          "Filename",           "Creation Time",
                                "Last Access Time", "Last Write Time", "File size (bytes)", "Dimension (pixels)",
                                "Duration (ms)"};

QString Title(int32_t searchId) { return TLang::GetText(textid::kResults) + QLatin1Char(' ') + QString::number(searchId); }

// Suspends the grid's redrawing for a scope, whichever way it is left.
class TRedrawLock {
public:
    // Lock and unlock are paired by the object's lifetime, which is why copying is deleted: a copy
    // would unlock a second time.
    explicit TRedrawLock(QWidget* widget) : mWidget(widget) { LockRedraw(mWidget); }
    ~TRedrawLock() { UnlockRedraw(mWidget); }
    TRedrawLock(const TRedrawLock&) = delete;
    TRedrawLock& operator=(const TRedrawLock&) = delete;

private:
    QWidget* mWidget;
};

QString ChooseExportFile(QWidget* owner, TExportFormat format)
{
    // Indexed by the numeric value of TExportFormat, so the rows must keep the order of that enum.
    static const struct {
        const char* Suffix;
        const char* Filters;
    } kKinds[] = {
        // "*" for all files: the names of this system need no dot.
        {"csv", "CSV Files (*.csv);;Text Files (*.txt);;All Files (*)"},
        {"html", "HTML (*.html *.htm);;All Files (*)"},
        {"xml", "XML (*.xml);;All Files (*)"},
    };
    const auto& kind = kKinds[size_t(format)];
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Qt appends this suffix when the typed name has none.
    dialog.setDefaultSuffix(QLatin1String(kind.Suffix));
    dialog.setNameFilter(QLatin1String(kind.Filters));
    // Qt's own dialog, the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

// Falls back to a comma when the grid's main window is null or not a TfMain.
QString MainWindowCsvSeparator(const TScanDrawGrid& grid)
{
    auto* main = dynamic_cast<TfMain*>(grid.Services().MainWindow);
    return main ? main->Pages().leCsvSeparator->text() : QStringLiteral(",");
}

} // namespace

// A line edit is no easy place to type a tab, so the two characters backslash and t stand for one.
// Other text passes unchanged, and the result may be empty or longer than one character.
QString CsvSeparatorFromText(const QString& text)
{
    QString separator = text;
    separator.replace(QLatin1String("\\t"), QLatin1String("\t"));
    return separator;
}

bool ExportFileTimes(const QString& path, FILETIME times[3])
{
    // The array is read as creation, access, write. The last two pointers are passed crosswise, so
    // keep them in step with the indexes WriteGridExport uses.
    return GetFileAttributesAndSize(path, nullptr, nullptr, &times[0], &times[2], &times[1]) >= 0;
}

// A negative time marks a date that could not be read and gives an empty string, as does a failed
// conversion.
QString ExportDate(FILETIME time, int32_t dateFormat)
{
    SYSTEMTIME t;
    if (time < 0 || !FileTimeToSystemTime(time, t)) return QString();
    return FormatDateTimeByType(t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond, dateFormat);
}

// ---- the writer ----

TExportWriter::TExportWriter(TExportFormat format, int fd, QString separator)
    : mFormat(format), mFd(fd), mSeparator(std::move(separator))
{
    // The buffer is left uninitialised; only its first mSize bytes hold output.
    mBuffer = std::make_unique_for_overwrite<char[]>(mCapacity);
}

// After a failed write nothing more is sent, but the buffer is still emptied, so memory stays
// bounded while the rest of the export runs through. Finish returns the kept error.
void TExportWriter::FlushWhenFull()
{
    if (mSize < size_t(kFlushAt)) return;
    if (mError == 0) mError = WriteAll(mFd, mBuffer.get(), mSize);
    mSize = 0;
}

// Returns the place for the next bytes, with space for at least the given number. The pointer
// holds only until the next Room call, which may move the buffer, and nothing counts as written
// until Used gets the end pointer. Doubling the capacity keeps repeated growth cheap.
char* TExportWriter::Room(size_t most)
{
    if (mSize + most > mCapacity) {
        mCapacity = std::max(mCapacity * 2, mSize + most);
        auto larger = std::make_unique_for_overwrite<char[]>(mCapacity);
        std::memcpy(larger.get(), mBuffer.get(), mSize);
        mBuffer = std::move(larger);
    }
    return mBuffer.get() + mSize;
}

// Takes the end actually reached, so callers can reserve for the worst case and give back what
// they did not fill.
void TExportWriter::Used(const char* end)
{
    mSize = size_t(end - mBuffer.get());
}

// Writes markup and digits without escaping, so the text must be plain ASCII. For CSV each
// character gets a zero high byte: CR LF becomes 0D 00 0A 00.
void TExportWriter::Ascii(std::string_view text)
{
    if (mFormat != TExportFormat::Csv) {
        char* out = Room(text.size());
        std::memcpy(out, text.data(), text.size());
        Used(out + text.size());
        return;
    }
    char* out = Room(text.size() * 2);
    for (const char c : text) {
        *out++ = c;
        *out++ = '\0';
    }
    Used(out);
}

void TExportWriter::Number(uint64_t value)
{
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of space here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    Ascii(std::string_view(digits, size_t(end - digits)));
}

void TExportWriter::Unit(char16_t unit)
{
    // UTF-16 little-endian, whatever this machine's order.
    char* out = Room(2);
    out[0] = char(unit & 0xFF);
    out[1] = char(unit >> 8);
    Used(out + 2);
}

// Escapes text and encodes it for the format. HTML and XML get UTF-8 written straight into the
// buffer; CSV goes to CsvText, which doubles quotes but leaves the enclosing ones to CsvField.
void TExportWriter::Text(QStringView text)
{
    if (mFormat == TExportFormat::Csv) {
        CsvText(text);
        return;
    }
    const bool xml = mFormat == TExportFormat::Xml;
    // Room for the longest form of every unit: a reference of six bytes.
    char* out = Room(size_t(text.size()) * 6);
    auto put = [&out](std::string_view bytes) {
        std::memcpy(out, bytes.data(), bytes.size());
        out += bytes.size();
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        char32_t point = u;
        if (u < 0x80) {
            // The markup characters, and CR, which parsers would turn into LF, as references;
            // the controls XML 1.0 forbids as U+FFFD.
            switch (u) {
            // Each continue belongs to the for loop, not the switch, so a character written as a
            // reference skips the encoding below.
            case u'&': put("&amp;"); continue;
            case u'<': put("&lt;"); continue;
            case u'>': put("&gt;"); continue;
            case u'"': put("&quot;"); continue;
            case u'\r': put("&#13;"); continue;
            default: break;
            }
            // HTML keeps the remaining controls as they are. XML lets only tab and LF through,
            // since CR was handled above.
            if (!xml || u >= 0x20 || u == u'\t' || u == u'\n') {
                *out++ = char(u);
                continue;
            }
            point = kReplacement;
        } else if (QChar::isHighSurrogate(u) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            // The index moves past the low half here, so the pair is written once: D83D DE00
            // becomes U+1F600 and then F0 9F 98 80.
            point = QChar::surrogateToUcs4(u, text[++i].unicode());
        } else if (QChar::isSurrogate(u) || (xml && (u == 0xFFFE || u == 0xFFFF))) {
            // The escaped bytes of a name that is not UTF-8 and any other unpaired surrogate:
            // this is text for people.
            point = kReplacement;
        }
        // No point below 0x80 arrives here: those were written above or replaced. The branches
        // write the leading bytes and the line after them the last one, common to all lengths.
        // U+20AC takes the middle branch: E2, 82, then AC.
        if (point < 0x800) {
            *out++ = char(0xC0 | (point >> 6));
        } else if (point < 0x10000) {
            *out++ = char(0xE0 | (point >> 12));
            *out++ = char(0x80 | ((point >> 6) & 0x3F));
        } else {
            *out++ = char(0xF0 | (point >> 18));
            *out++ = char(0x80 | ((point >> 12) & 0x3F));
            *out++ = char(0x80 | ((point >> 6) & 0x3F));
        }
        *out++ = char(0x80 | (point & 0x3F));
    }
    Used(out);
    FlushWhenFull();
}

void TExportWriter::CsvText(QStringView text)
{
    // UTF-16 little-endian, whatever this machine's order; quotes doubled, as CsvField quotes a
    // field that holds one.
    char* out = Room(size_t(text.size()) * 4);
    // Four bytes per unit are enough: a doubled quote takes exactly four, and a surrogate pair
    // takes four for its two units.
    auto unit = [&out](char16_t u) {
        *out++ = char(u & 0xFF);
        *out++ = char(u >> 8);
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        if (!QChar::isSurrogate(u)) {
            unit(u);
            // Doubling is unconditional because CsvField puts quotes around any field that
            // contains one.
            if (u == u'"') unit(u);
        } else if (QChar::isHighSurrogate(u) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            unit(u);
            unit(text[++i].unicode());
        } else {
            unit(kReplacement); // the escaped bytes of a name that is not UTF-8: text for people
        }
    }
    Used(out);
    FlushWhenFull();
}

void TExportWriter::Separator()
{
    // Written unit by unit, so a separator of several characters works too. The const view keeps
    // the loop from detaching the shared string.
    for (const QChar c : std::as_const(mSeparator)) Unit(c.unicode());
}

void TExportWriter::CsvField(QStringView text)
{
    // A spreadsheet runs a cell that starts with one of these as a formula: such a cell gets
    // the usual guard, an apostrophe inside its quotes.
    const bool formula = !text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front());
    // Between double quotes when it holds the separator, a quote, CR or LF (RFC 4180).
    const bool quote = formula || text.contains(u'"') || text.contains(u'\r') || text.contains(u'\n') ||
                       (!mSeparator.isEmpty() && text.contains(mSeparator));
    // The enclosing quotes and the apostrophe go through Unit, past the doubling in CsvText. A
    // file named =a"b comes out as "'=a""b".
    if (quote) Unit(u'"');
    if (formula) Unit(u'\'');
    CsvText(text);
    if (quote) Unit(u'"');
}

void TExportWriter::Dimension(const TExportRecord& r)
{
    Number(r.Width);
    Ascii(" x ");
    Number(r.Height);
}

// Writes what precedes the first group. HTML leaves the table open and XML the Export element, and
// Tail closes them, so both calls belong to every file.
void TExportWriter::Head(const QString& title)
{
    switch (mFormat) {
    case TExportFormat::Csv:
        Unit(0xFEFF); // the byte-order mark, FF FE
        for (size_t i = 0; i < std::size(kHeaders); ++i) {
            if (i > 0) Separator();
            CsvField(QString::fromLatin1(kHeaders[i]));
        }
        Ascii("\r\n");
        return;
    case TExportFormat::Html:
        Ascii("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
              "\"http://www.w3.org/TR/html4/loose.dtd\">\r\n<html>\r\n<head>\r\n<title>");
        Text(title);
        Ascii("</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
              "<style type=\"text/css\"><!--\r\n"
              "table { border: 1px solid #669bdc; background: #48688e; margin-top: 50px;border-spacing: 1px;}"
              "tr {background: #dbeafb;}tr.header {background: #aeccf0;}th,td {padding:4px 6px;}"
              "--></style>\r\n</head>\r\n<body>\r\n<center>\r\n<table>\r\n<tr class=\"header\">");
        // The titles go out unescaped, which holds only while none of them contains a markup
        // character.
        for (const char* header : kHeaders) {
            Ascii("<th>");
            Ascii(header);
            Ascii("</th>");
        }
        Ascii("</tr>");
        return;
    case TExportFormat::Xml:
        Ascii("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Export>\r\n\t<title>");
        Text(title);
        Ascii("</title>\r\n");
        return;
    }
}

// Separators are written even where a value does not apply, so every record has nine fields: an
// image ends with an empty duration, audio has an empty dimension, and other types leave both
// empty.
void TExportWriter::CsvRecord(const TExportRecord& r)
{
    Number(uint64_t(r.GroupId));
    for (const QString* text : {&r.Folder, &r.FileName, &r.Created, &r.Accessed, &r.Written}) {
        Separator();
        CsvField(*text);
    }
    Separator();
    Number(r.Size);
    Separator();
    if (r.MediaType == mtImage || r.MediaType == mtVideo) Dimension(r);
    Separator();
    if (r.MediaType == mtVideo || r.MediaType == mtAudio) Number(r.Duration);
    Ascii("\r\n");
}

void TExportWriter::HtmlRow(const TExportRecord& r)
{
    // Closes the previous cell and opens the next, so the row needs one opening cell before the
    // first value.
    constexpr std::string_view cell = "</td><td>";
    Ascii("<tr><td>");
    Number(uint64_t(r.GroupId));
    for (const QString* text : {&r.Folder, &r.FileName, &r.Created, &r.Accessed, &r.Written}) {
        Ascii(cell);
        Text(*text);
    }
    Ascii(cell);
    Number(r.Size);
    // Each branch brings the row to nine cells, to match the header. The last cell is left without
    // its end tag, which HTML 4.01 allows.
    switch (r.MediaType) {
    case mtImage:
        Ascii(cell);
        Dimension(r);
        Ascii("</td><td>\r\n");
        break;
    case mtVideo:
        Ascii(cell);
        Dimension(r);
        Ascii(cell);
        Number(r.Duration);
        Ascii("\r\n");
        break;
    case mtAudio:
        Ascii("</td><td></td><td>");
        Number(r.Duration);
        Ascii("\r\n");
        break;
    default: Ascii("</td><td></td><td>\r\n"); break;
    }
    Ascii("</tr>");
}

// The name is written as it stands and must be a valid element name; only the value is escaped.
void TExportWriter::XmlElement(std::string_view name, QStringView value)
{
    Ascii("\t\t\t<");
    Ascii(name);
    Ascii(">");
    Text(value);
    Ascii("</");
    Ascii(name);
    Ascii(">\r\n");
}

void TExportWriter::XmlRecord(const TExportRecord& r)
{
    Ascii("\t\t<Duplicate>\r\n");
    XmlElement("Path", r.Folder);
    XmlElement("Filename", r.FileName);
    XmlElement("CreationTime", r.Created);
    XmlElement("LastAccessTime", r.Accessed);
    XmlElement("LastWriteTime", r.Written);
    Ascii("\t\t\t<FileSize>");
    Number(r.Size);
    Ascii("</FileSize>\r\n");
    // Unlike the CSV and HTML rows, XML leaves out an element that does not apply rather than
    // writing an empty one.
    if (r.MediaType == mtImage || r.MediaType == mtVideo) {
        Ascii("\t\t\t<Dimension>");
        Dimension(r);
        Ascii("</Dimension>\r\n");
    }
    if (r.MediaType == mtVideo || r.MediaType == mtAudio) {
        Ascii("\t\t\t<Duration>");
        Number(r.Duration);
        Ascii("</Duration>\r\n");
    }
    Ascii("\t\t</Duplicate>\r\n");
}

// For callers that already hold all records of a group; WriteGridExport makes the same three steps
// itself to avoid holding them.
void TExportWriter::Group(int32_t groupId, const std::vector<TExportRecord>& records)
{
    BeginGroup(groupId, records.size());
    for (const TExportRecord& r : records) Record(r);
    EndGroup(records.size());
}

// The count stands in the opening tag, so it has to be known before the first record. EndGroup
// needs the same count: with zero neither tag is written.
void TExportWriter::BeginGroup(int32_t groupId, size_t count)
{
    if (mFormat != TExportFormat::Xml || count == 0) return;
    Ascii("\t<Group Id=\"");
    Number(uint64_t(groupId));
    Ascii("\" Num=\"");
    Number(count);
    Ascii("\">\r\n");
}

void TExportWriter::Record(const TExportRecord& record)
{
    switch (mFormat) {
    case TExportFormat::Csv: CsvRecord(record); break;
    case TExportFormat::Html: HtmlRow(record); break;
    case TExportFormat::Xml: XmlRecord(record); break;
    }
    // The check comes after a whole record, so the many small Ascii and Number calls need none of
    // their own.
    FlushWhenFull();
}

void TExportWriter::EndGroup(size_t count)
{
    if (mFormat == TExportFormat::Xml && count > 0) Ascii("\t</Group>\r\n");
}

void TExportWriter::Tail()
{
    if (mFormat == TExportFormat::Html) Ascii("\r\n</table>\r\n</center>\r\n</body>\r\n</html>");
    else if (mFormat == TExportFormat::Xml) Ascii("</Export>");
}

// Sends what is left below the flush threshold; without this call the end of the file would be
// lost. Returns 0, or the first error any write gave.
int32_t TExportWriter::Finish()
{
    if (mError == 0 && mSize > 0) mError = WriteAll(mFd, mBuffer.get(), mSize);
    mSize = 0;
    return mError;
}

// ---- the grid's export ----

int32_t WriteGridExport(TScanDrawGrid& grid, TExportFormat format, const TExportSources& sources, const QString& path)
{
    // Only CSV asks for the separator, so the other formats never touch that source.
    const QString separator =
            format == TExportFormat::Csv ? CsvSeparatorFromText(sources.CsvSeparator()) : QString();
    const int32_t searchId = grid.Scan() ? grid.Scan()->Parameters().SearchId : 0;
    // Runs with the descriptor that ReplaceFileAtomically supplies; the value it returns tells
    // that function whether the content was written.
    auto write = [&](int fd) {
        TExportWriter writer(format, fd, separator);
        writer.Head(Title(searchId));
        const TRedrawLock lock(&grid);
        std::vector<const TScanItem*> items;
        TExportRecord r;
        int32_t groupId = 0;
        for (const TGroupItems* group : grid.Groups()) {
            if (group->IsHidden()) continue;
            ++groupId; // a shown group takes its number even when none of it is exported
            // The selected ones of the visible items in order, as GetVisibleItem counts them, in
            // one walk of the group; their count heads the XML's group, and a file job that hides
            // an item meanwhile cannot make it wrong.
            items.clear();
            // An item without a grid state counts as not selected; that test has to come first, as
            // the other two dereference the state.
            for (const TScanItem* item : group->Items)
                if (item->GridState && !TScanItem::IsHidden(item->GridState.get()) && item->GridState->Selected)
                    items.push_back(item);
            // Skipping comes after the number was taken, so with nothing selected in the second of
            // three shown groups the file holds groups 1 and 3.
            if (items.empty()) continue;
            writer.BeginGroup(groupId, items.size());
            const int32_t mediaType = group->Pool ? group->Pool->MediaType : 0;
            // Each record written once made: the memory stays that of one, whatever the group's size.
            for (const TScanItem* item : items) {
                // The record is reused across items, so every field must be set on each pass or
                // the previous item's value would show through.
                r.GroupId = groupId;
                r.Folder = *item->Folder;
                r.FileName = *item->FileName;
                // Three empty dates for a file that cannot be read now.
                FILETIME times[3] = {-1, -1, -1};
                // The result is not checked: entries still at -1 become empty dates through
                // ExportDate, and the item is exported all the same.
                ExportFileTimes(TScanItem::FullPath(item), times);
                r.Created = ExportDate(times[0], sources.DateFormat());
                r.Accessed = ExportDate(times[1], sources.DateFormat());
                r.Written = ExportDate(times[2], sources.DateFormat());
                r.Size = item->Size;
                r.MediaType = mediaType;
                r.Width = uint16_t(item->Width);
                r.Height = uint16_t(item->Height);
                r.Duration = item->Duration;
                writer.Record(r);
            }
            writer.EndGroup(items.size());
        }
        writer.Tail();
        return writer.Finish();
    };
    return ReplaceFileAtomically(path, write, TReplaceFileOptions{0644, {}});
}

// ---- the commands ----

TResultExport::TResultExport(TExportSources sources) : mSources(std::move(sources)) {}

// Leaves the separator and the date format empty because they depend on the grid, which is known
// only when Export runs.
TExportSources TResultExport::DefaultSources()
{
    return {&ChooseExportFile, {}, {}};
}

void TResultExport::Export(TScanDrawGrid& grid, TExportFormat format)
{
    // Works on a copy because the functions filled in below capture the grid by reference. Stored
    // in mSources they would outlive this call and serve a later export with the wrong grid.
    TExportSources sources = mSources;
    if (!sources.CsvSeparator) sources.CsvSeparator = [&grid] { return MainWindowCsvSeparator(grid); };
    if (!sources.DateFormat) sources.DateFormat = [&grid] { return grid.DateFormat(); };
    const QString path = sources.ChooseFile(grid.window(), format);
    // An empty path means the dialog was cancelled, so the command ends without a message.
    if (path.isEmpty()) return;
    // Zero is success; any other value is turned into the system's error text.
    if (const int32_t error = WriteGridExport(grid, format, sources, path)) {
        ShowMsgDlg(TLang::GetText(textid::kCannotCreate) + QStringLiteral("\r\n\r\n") + syserr::ErrorText(error),
                   MsgDlgKind::Error);
        return;
    }
    ShowMsgDlg(TLang::GetText(textid::kTerminatedWell), MsgDlgKind::Information);
}

// One object shared by all callers, built on the first call.
TResultExport& ResultExport()
{
    static TResultExport commands;
    return commands;
}
