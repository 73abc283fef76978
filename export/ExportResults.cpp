#include "export/ExportResults.h"

#include "foundation/Lang.h"
#include "foundation/LibGenDate.h"
#include "foundation/LibGenFile.h"
#include "foundation/MsgDlg.h"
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

namespace {

namespace textid {
constexpr int32_t kResults = 10001;
constexpr int32_t kCannotCreate = 11288;
constexpr int32_t kDone = 11495;
} // namespace textid

// Writes reach the descriptor in pieces of about this size.
constexpr qsizetype kFlushAt = 256 * 1024;

constexpr char16_t kReplacement = 0xFFFD;

const char* const kHeaders[] = {"GroupId",       "Path",          "Filename",           "Creation Time",
                                "Last Access Time", "Last Write Time", "File size (bytes)", "Dimension (pixels)",
                                "Duration (ms)"};

// Text for people: the escaped bytes of a name that is not UTF-8 and any other unpaired
// surrogate become U+FFFD, which every encoder writes as it is.
QString Readable(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (!c.isSurrogate()) continue;
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        out[i] = QChar(kReplacement);
    }
    return out;
}

// A name between markup: the four markup characters and CR (which parsers would turn into LF)
// as references; in XML, the characters XML 1.0 forbids as U+FFFD.
QString Markup(const QString& text, TExportFormat format)
{
    const QString readable = Readable(text);
    QString out;
    out.reserve(readable.size() + 16);
    for (const QChar c : readable) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'&': out += QLatin1String("&amp;"); continue;
        case u'<': out += QLatin1String("&lt;"); continue;
        case u'>': out += QLatin1String("&gt;"); continue;
        case u'"': out += QLatin1String("&quot;"); continue;
        case u'\r': out += QLatin1String("&#13;"); continue;
        default: break;
        }
        const bool forbidden = (u < 0x20 && u != u'\t' && u != u'\n') || u == 0xFFFE || u == 0xFFFF;
        out += format == TExportFormat::Xml && forbidden ? QChar(kReplacement) : c;
    }
    return out;
}

// A CSV field: between double quotes, inner quotes doubled, when it holds the separator, a
// quote, CR or LF; else as it is.
QString CsvField(const QString& text, const QString& separator)
{
    const QString readable = Readable(text);
    const bool quote = readable.contains(QLatin1Char('"')) || readable.contains(QLatin1Char('\r')) ||
                       readable.contains(QLatin1Char('\n')) ||
                       (!separator.isEmpty() && readable.contains(separator));
    if (!quote) return readable;
    QString out = readable;
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString Dimension(const TExportRecord& r)
{
    return QString::number(r.Width) + QLatin1String(" x ") + QString::number(r.Height);
}

QString Title(int32_t searchId) { return TLang::GetText(textid::kResults) + QLatin1Char(' ') + QString::number(searchId); }

// Suspends the grid's redrawing for a scope, whichever way it is left.
class TRedrawLock {
public:
    explicit TRedrawLock(QWidget* widget) : mWidget(widget) { LockRedraw(mWidget); }
    ~TRedrawLock() { UnlockRedraw(mWidget); }
    TRedrawLock(const TRedrawLock&) = delete;
    TRedrawLock& operator=(const TRedrawLock&) = delete;

private:
    QWidget* mWidget;
};

QString ChooseExportFile(QWidget* owner, TExportFormat format)
{
    static const struct {
        const char* Suffix;
        const char* Filters;
    } kKinds[] = {
        // "*" for all files: the names of this system need no dot.
        {"csv", "Excel (*.csv);;Text Files (*.txt);;All Files (*)"},
        {"html", "HTML (*.html *.htm);;All Files (*)"},
        {"xml", "XML (*.xml);;All Files (*)"},
    };
    const auto& kind = kKinds[size_t(format)];
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QLatin1String(kind.Suffix));
    dialog.setNameFilter(QLatin1String(kind.Filters));
    // Qt's own dialog, the same on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

QString MainWindowCsvSeparator()
{
    auto* main = dynamic_cast<TfMain*>(GridMainWindow());
    return main ? main->Pages().leCsvSeparator->text() : QStringLiteral(",");
}

} // namespace

QString CsvSeparatorFromText(const QString& text)
{
    QString separator = text;
    separator.replace(QLatin1String("\\t"), QLatin1String("\t"));
    return separator;
}

bool ExportFileTimes(const QString& path, FILETIME times[3])
{
    return GetFileAttributesAndSize(path, nullptr, nullptr, &times[0], &times[2], &times[1]) >= 0;
}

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
    mBuffer.reserve(kFlushAt + 4096);
}

void TExportWriter::Put(const QString& text)
{
    if (mFormat == TExportFormat::Csv) {
        // UTF-16 little-endian, whatever this machine's order.
        const qsizetype at = mBuffer.size();
        mBuffer.resize(at + text.size() * 2);
        char* out = mBuffer.data() + at;
        for (const QChar c : text) {
            *out++ = char(c.unicode() & 0xFF);
            *out++ = char(c.unicode() >> 8);
        }
    } else {
        mBuffer += text.toUtf8();
    }
    if (mBuffer.size() >= kFlushAt && mError == 0) {
        mError = WriteAll(mFd, mBuffer);
        mBuffer.clear();
    }
}

void TExportWriter::PutUtf8(const char* text) { Put(QString::fromUtf8(text)); }

void TExportWriter::Head(const QString& title)
{
    switch (mFormat) {
    case TExportFormat::Csv: {
        mBuffer += QByteArray("\xFF\xFE", 2);
        QString headers[std::size(kHeaders)];
        for (size_t i = 0; i < std::size(kHeaders); ++i) headers[i] = QLatin1String(kHeaders[i]);
        CsvLine(headers, std::size(headers));
        return;
    }
    case TExportFormat::Html: {
        Put(QLatin1String("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
                          "\"http://www.w3.org/TR/html4/loose.dtd\">\r\n<html>\r\n<head>\r\n<title>") +
            Markup(title, mFormat) +
            QLatin1String("</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
                          "<style type=\"text/css\"><!--\r\n"
                          "table { border: 1px solid #669bdc; background: #48688e; margin-top: 50px;border-spacing: 1px;}"
                          "tr {background: #dbeafb;}tr.header {background: #aeccf0;}th,td {padding:4px 6px;}"
                          "--></style>\r\n</head>\r\n<body>\r\n<center>\r\n<table>\r\n"));
        QString row = QStringLiteral("<tr class=\"header\">");
        for (const char* header : kHeaders) row += QLatin1String("<th>") + QLatin1String(header) + QLatin1String("</th>");
        Put(row + QLatin1String("</tr>"));
        return;
    }
    case TExportFormat::Xml:
        Put(QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Export>\r\n\t<title>") +
            Markup(title, mFormat) + QLatin1String("</title>\r\n"));
        return;
    }
}

void TExportWriter::CsvLine(const QString* fields, size_t count)
{
    QString line;
    line.reserve(256);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) line += mSeparator;
        line += CsvField(fields[i], mSeparator);
    }
    Put(line + QLatin1String("\r\n"));
}

void TExportWriter::HtmlRow(const TExportRecord& r)
{
    const QLatin1String cell("</td><td>");
    QString row = QLatin1String("<tr><td>") + QString::number(r.GroupId) + cell + Markup(r.Folder, mFormat) + cell +
                  Markup(r.FileName, mFormat) + cell + r.Created + cell + r.Accessed + cell + r.Written + cell +
                  QString::number(r.Size);
    switch (r.MediaType) {
    case mtImage: row += cell + Dimension(r) + QLatin1String("</td><td>\r\n"); break;
    case mtVideo: row += cell + Dimension(r) + cell + QString::number(r.Duration) + QLatin1String("\r\n"); break;
    case mtAudio: row += QLatin1String("</td><td></td><td>") + QString::number(r.Duration) + QLatin1String("\r\n"); break;
    default: row += QLatin1String("</td><td></td><td>\r\n"); break;
    }
    Put(row + QLatin1String("</tr>"));
}

void TExportWriter::XmlRecord(const TExportRecord& r)
{
    auto element = [this](const char* name, const QString& value) {
        const QLatin1String tag(name);
        return QLatin1String("\t\t\t<") + tag + QLatin1Char('>') + Markup(value, mFormat) + QLatin1String("</") + tag +
               QLatin1String(">\r\n");
    };
    QString text = QLatin1String("\t\t<Duplicate>\r\n") + element("Path", r.Folder) + element("Filename", r.FileName) +
                   element("CreationTime", r.Created) + element("LastAccessTime", r.Accessed) +
                   element("LastWriteTime", r.Written) + element("FileSize", QString::number(r.Size));
    if (r.MediaType == mtImage || r.MediaType == mtVideo) text += element("Dimension", Dimension(r));
    if (r.MediaType == mtVideo || r.MediaType == mtAudio) text += element("Duration", QString::number(r.Duration));
    Put(text + QLatin1String("\t\t</Duplicate>\r\n"));
}

void TExportWriter::Group(int32_t groupId, const std::vector<TExportRecord>& records)
{
    if (records.empty()) return;
    switch (mFormat) {
    case TExportFormat::Csv:
        for (const TExportRecord& r : records) {
            QString fields[] = {QString::number(groupId),
                                r.Folder,
                                r.FileName,
                                r.Created,
                                r.Accessed,
                                r.Written,
                                QString::number(r.Size),
                                r.MediaType == mtImage || r.MediaType == mtVideo ? Dimension(r) : QString(),
                                r.MediaType == mtVideo || r.MediaType == mtAudio ? QString::number(r.Duration) : QString()};
            CsvLine(fields, std::size(fields));
        }
        return;
    case TExportFormat::Html:
        for (const TExportRecord& r : records) HtmlRow(r);
        return;
    case TExportFormat::Xml:
        Put(QLatin1String("\t<Group Id=\"") + QString::number(groupId) + QLatin1String("\" Num=\"") +
            QString::number(records.size()) + QLatin1String("\">\r\n"));
        for (const TExportRecord& r : records) XmlRecord(r);
        Put(QStringLiteral("\t</Group>\r\n"));
        return;
    }
}

void TExportWriter::Tail()
{
    if (mFormat == TExportFormat::Html) PutUtf8("\r\n</table>\r\n</center>\r\n</body>\r\n</html>");
    else if (mFormat == TExportFormat::Xml) PutUtf8("</Export>");
}

int32_t TExportWriter::Finish()
{
    if (mError == 0 && !mBuffer.isEmpty()) mError = WriteAll(mFd, mBuffer);
    mBuffer.clear();
    return mError;
}

// ---- the grid's export ----

int32_t WriteGridExport(TScanDrawGrid& grid, TExportFormat format, const TExportSources& sources, const QString& path)
{
    const QString separator =
            format == TExportFormat::Csv ? CsvSeparatorFromText(sources.CsvSeparator()) : QString();
    const int32_t searchId = grid.Scan() ? grid.Scan()->Parameters().SearchId : 0;
    auto write = [&](int fd) {
        TExportWriter writer(format, fd, separator);
        writer.Head(Title(searchId));
        const TRedrawLock lock(&grid);
        std::vector<TExportRecord> records;
        int32_t groupId = 0;
        for (const TGroupItems* group : grid.Groups()) {
            if (group->IsHidden()) continue;
            ++groupId; // a shown group takes its number even when none of it is exported
            records.clear();
            const int32_t mediaType = group->Pool ? group->Pool->MediaType : 0;
            for (int32_t n = 0; const TScanItem* item = group->GetVisibleItem(n); ++n) {
                if (!item->GridState || !item->GridState->Selected) continue;
                TExportRecord& r = records.emplace_back();
                r.GroupId = groupId;
                r.Folder = *item->Folder;
                r.FileName = *item->FileName;
                // Three empty dates for a file that cannot be read now.
                FILETIME times[3] = {-1, -1, -1};
                ExportFileTimes(TScanItem::FullPath(item), times);
                r.Created = ExportDate(times[0], sources.DateFormat());
                r.Accessed = ExportDate(times[1], sources.DateFormat());
                r.Written = ExportDate(times[2], sources.DateFormat());
                r.Size = item->Size;
                r.MediaType = mediaType;
                r.Width = uint16_t(item->Width);
                r.Height = uint16_t(item->Height);
                r.Duration = item->Duration;
            }
            writer.Group(groupId, records);
        }
        writer.Tail();
        return writer.Finish();
    };
    return ReplaceFileAtomically(path, write, TReplaceFileOptions{0644, {}});
}

// ---- the commands ----

TResultExport::TResultExport(TExportSources sources) : mSources(std::move(sources)) {}

TExportSources TResultExport::DefaultSources()
{
    return {&ChooseExportFile, &MainWindowCsvSeparator, &GetGridDateFormat};
}

void TResultExport::Export(TScanDrawGrid& grid, TExportFormat format)
{
    const QString path = mSources.ChooseFile(grid.window(), format);
    if (path.isEmpty()) return;
    if (const int32_t error = WriteGridExport(grid, format, mSources, path)) {
        ShowMsgDlg(TLang::GetText(textid::kCannotCreate) + QStringLiteral("\r\n\r\n") + syserr::ErrorText(error),
                   MsgDlgKind::Error);
        return;
    }
    grid.viewport()->update();
    ShowMsgDlg(TLang::GetText(textid::kDone), MsgDlgKind::Information);
}

TResultExport& ResultExport()
{
    static TResultExport commands;
    return commands;
}
