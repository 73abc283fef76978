#pragma once
// Writes the selected duplicates of a results grid's shown groups to a CSV (UTF-16LE with a
// byte-order mark), an HTML or an XML file (UTF-8), one record per duplicate with its group
// number, path, the file's three times, size and media figures.
// Guarantees: the target file is replaced whole or not at all (a failed write or an exception
// leaves what it held); the grid redraws again on every path. Names are escaped so that the
// reader of each format takes them back as written; bytes of a name that are not UTF-8 are
// written as U+FFFD, as the file is text for people. A CSV cell that a spreadsheet would run
// as a formula (its first character one of = + - @ TAB CR) starts with an apostrophe inside
// its quotes; the HTML and XML keep the name as it is. Main thread only.
#include "grid/GridFileCommands.h"
#include "platform/DateTime.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QWidget;

enum class TExportFormat : uint8_t { Csv, Html, Xml };

// What one record holds, its dates formatted already (empty when unknown).
struct TExportRecord {
    int32_t GroupId = 0;
    QString Folder;
    QString FileName;
    QString Created;
    QString Accessed;
    QString Written;
    uint64_t Size = 0;
    int32_t MediaType = 0; // 1 image, 2 video, 3 audio, anything else: no media fields
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint32_t Duration = 0; // milliseconds
};

// One export's bytes, buffered, into a descriptor. The first failed write is kept and ends
// the writing; Finish flushes and tells it.
class TExportWriter {
public:
    // separator: the CSV's, "\t" pairs already turned into TABs.
    TExportWriter(TExportFormat format, int fd, QString separator = QString());
    TExportWriter(const TExportWriter&) = delete;
    TExportWriter& operator=(const TExportWriter&) = delete;

    void Head(const QString& title);
    // The group's records, all of one group number; nothing for none.
    void Group(int32_t groupId, const std::vector<TExportRecord>& records);
    // The same a record at a time: the group's count first, then as many records, then its end.
    void BeginGroup(int32_t groupId, size_t count);
    void Record(const TExportRecord& record);
    void EndGroup(size_t count);
    void Tail();
    // 0, or the system error code of the first write that failed.
    int32_t Finish();

private:
    // Straight into the buffer in the file's encoding (UTF-16LE for CSV, else UTF-8).
    void Ascii(std::string_view text);
    void Number(uint64_t value);
    void Unit(char16_t unit); // CSV only
    // A text of the record: unpaired surrogates as U+FFFD, escaped as the format needs.
    void Text(QStringView text);
    void CsvField(QStringView text);
    void CsvText(QStringView text);
    void Separator();
    void Dimension(const TExportRecord& record);
    void XmlElement(std::string_view name, QStringView value);
    void XmlRecord(const TExportRecord& record);
    void HtmlRow(const TExportRecord& record);
    void CsvRecord(const TExportRecord& record);
    void FlushWhenFull();
    // Where the next bytes go, with room for at most `most` of them; Used marks where they end.
    char* Room(size_t most);
    void Used(const char* end);

    TExportFormat mFormat;
    int mFd;
    QString mSeparator;
    // Written out once it holds kFlushAt bytes; filled without clearing first.
    size_t mCapacity = 320 * 1024;
    size_t mSize = 0;
    std::unique_ptr<char[]> mBuffer;
    int32_t mError = 0;
};

// The CSV separator as the user typed it, each backslash-t pair a TAB.
QString CsvSeparatorFromText(const QString& text);
// The file's creation (the birth time, else the change time), last-access and last-write
// times, links followed; false, the times untouched, when the file cannot be read.
bool ExportFileTimes(const QString& path, FILETIME times[3]);
// The time in UTC as the date-format index writes it; empty for an unknown time or an index
// outside 0 to 2.
QString ExportDate(FILETIME time, int32_t dateFormat);

// Where an export reads what lies outside the grid. The defaults: Qt's save dialog; the CSV
// separator of the grid's main window and the grid's date format, where the commands leave
// them empty.
struct TExportSources {
    // The chosen file, empty when the user cancelled.
    std::function<QString(QWidget* owner, TExportFormat format)> ChooseFile;
    std::function<QString()> CsvSeparator;
    // Read once per date.
    std::function<int32_t()> DateFormat;
};

// Writes the export of the grid's selected shown duplicates to path with the grid's redrawing
// suspended: 0, or the system error code that stopped it (the target then unchanged).
int32_t WriteGridExport(TScanDrawGrid& grid, TExportFormat format, const TExportSources& sources,
                        const QString& path);

// The three export commands: the file dialog, the export, and the closing message (11495
// done, 11288 with the system's text when the file could not be written).
class TResultExport final : public IGridExportCommands {
public:
    explicit TResultExport(TExportSources sources = DefaultSources());
    void miExportCsvClick(TScanDrawGrid& grid) override { Export(grid, TExportFormat::Csv); }
    void miExportHtmlClick(TScanDrawGrid& grid) override { Export(grid, TExportFormat::Html); }
    void miExportXmlClick(TScanDrawGrid& grid) override { Export(grid, TExportFormat::Xml); }
    void Export(TScanDrawGrid& grid, TExportFormat format);

    static TExportSources DefaultSources();

private:
    TExportSources mSources;
};

// The program's one set of export commands, which the second build binds to its grids.
TResultExport& ResultExport();
