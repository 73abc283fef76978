/*
 * Turns a scan's figures, paths and states into short texts, an icon number, an archive kind and a
 * position for the hint. The functions keep no state between calls apart from two constant
 * extension lists, so the caller decides when a figure is refreshed. Larger texts are built from
 * the small formatters: byte counts and left-out files go through FormatGroupedNumber, and paths
 * through FileNameForDisplay. Sentences come from the language tables, so their wording and the
 * place of each value in them are not fixed here.
 */
#include "scan/ScanPageInfo.h"

#include "foundation/Lang.h"
#include "foundation/LibGenDate.h"
#include "foundation/LibGenFormat.h"
#include "foundation/TextIds.h"
#include "platform/FileName.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanPageTemplates.h"

#include <QLocale>

#include <algorithm>
#include <optional>

namespace {
constexpr int64_t kSecondMs = 1000;
constexpr int64_t kHoursFromMs = 6000000; // 100 minutes
// ProgressText rounds to one decimal, so 2,999 of 3,000 items (99.97) would read 100.0% without
// this cap.
constexpr float kRunningCap = 99.9f;
} // namespace

QString FormatGroupedNumber(int64_t value)
{
    // The sign is kept out of the string that gets the blanks, so groups are counted over digits
    // alone: -1234567 gives "-" and then "1 234 567".
    if (value < 0) return QLatin1Char('-') + InsertThousandSeparators(QString::number(-value), QStringLiteral(" "));
    return InsertThousandSeparators(QString::number(value), QStringLiteral(" "));
}

QString FormatSizeText(uint64_t bytes)
{
    return FormatSize(static_cast<int64_t>(bytes), 2) + TLang::GetText(textid::kBytes);
}

QString FormatElapsed(int64_t ms)
{
    if (ms >= kHoursFromMs) return FormatDurationHMS(ms, QStringLiteral("%.1dh %.2dm %.2ds"));
    if (ms >= kSecondMs) return FormatDurationMS(ms, QStringLiteral("%.1d min  %.2d s"));
    return QString::number(ms) + QStringLiteral(" ms");
}

float ProgressValue(int64_t done, int64_t total, bool final, TScanSStatus status)
{
    // The final update wins over the counts, so a scan with no items also ends at 100.
    if (final) return 100.0f;
    // Converting before dividing keeps the fraction: 1 of 3 gives 33.3, where integers would give
    // 33.
    float value = total == 0 ? 0.0f : static_cast<float>(done) * 100.0f / static_cast<float>(total);
    // An aborted or ended scan keeps its true share: stopped at 50 of 200 it stays at 25.
    if (status != TScanSStatus::Aboarted && status != TScanSStatus::Ended) value = std::min(value, kRunningCap);
    return value;
}

QString ProgressText(float value)
{
    return QLocale::system().toString(static_cast<double>(value), 'f', 1) + QLatin1Char('%');
}

QString WaitedOnText(const TWaitedOn& waited)
{
    if (waited.Count <= 0) return {};
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and the whole string is the name.
    const QString name = waited.First.mid(waited.First.lastIndexOf(QLatin1Char('/')) + 1);
    if (waited.Count == 1) return TLang::GetTextOrOwn(textid::kWaitedOnFile, {QStringLiteral("1"), name});
    // The first of several is named; the ellipsis says others follow.
    return TLang::GetTextOrOwn(textid::kWaitedOnFiles, {QString::number(waited.Count), name + QStringLiteral("…")});
}

namespace {

// The singular text for 1 when the language has it, else the plural one; `first`, when given,
// names the first of them.
QString CountedText(int32_t count, int32_t one, int32_t many, const std::optional<QString>& first = std::nullopt)
{
    // The order matters to the language texts: the count is the first value, the name the second.
    QStringList values{FormatGroupedNumber(count)};
    if (first) values << (count == 1 ? *first : *first + QStringLiteral("…"));
    const QString single = count == 1 ? TLang::GetTextOrOwn(one, values) : QString();
    return single.isEmpty() ? TLang::GetTextOrOwn(many, values) : single;
}

} // namespace

QStringList LeftOutTexts(const TScan& scan)
{
    struct TCause {
        int32_t Count;
        int32_t One, Many;
        std::optional<QString> First;
    };
    // The order of the rows is the order of the paragraphs. Each counter is read once into its
    // row, so the number tested below is also the number printed, even if the scan counts on
    // meanwhile.
    const TCause causes[] = {
        {scan.ItemsNotStored.load(), textid::kStoreFullOne, textid::kStoreFull, std::nullopt},
        {scan.ItemsPathTooLong.load(), textid::kPathTooLongOne, textid::kPathTooLong, std::nullopt},
        {scan.ItemsTooShort.load(), textid::kSoundTooShortOne, textid::kSoundTooShort, std::nullopt},
        {scan.ItemsTooLarge.load(), textid::kPicturesTooLargeOne, textid::kPicturesTooLarge, std::nullopt},
        {scan.ItemsNotDecoded.load(), textid::kPicturesNotDecodedOne, textid::kPicturesNotDecoded, std::nullopt},
        {scan.ItemsNotRead.load(), textid::kPicturesNotReadOne, textid::kPicturesNotRead, std::nullopt},
        {scan.ItemsUnreadable.load(), textid::kFilesNotReadOne, textid::kFilesNotRead, scan.FirstUnreadable()},
        {scan.ItemsClosed.load(), textid::kFilesClosedOne, textid::kFilesClosed, scan.FirstClosed()},
        {scan.FoldersClosed.load(), textid::kFoldersClosedOne, textid::kFoldersClosed, scan.FirstClosedFolder()},
    };
    QStringList texts;
    for (const TCause& cause : causes)
        if (cause.Count > 0) texts << CountedText(cause.Count, cause.One, cause.Many, cause.First);
    return texts;
}

QPoint PlaceCellHint(const TRect& grid, const TRect& target, QSize hint, int mouseX)
{
    int left = mouseX - 35;
    // With a right edge of 415, a hint 289 wide and the mouse at 300, left would be 265 and the
    // hint would end at 554, so it moves to 101. A hint too wide for the grid starts at 0.
    if (left + hint.width() > grid.Right) left = std::max(0, grid.Right - hint.width() - 25);
    int top = target.Bottom + 8;
    if (top + hint.height() > grid.Bottom) top = target.Top - hint.height() - 5;
    return {left, top};
}

int LinkIconIndex(uint32_t attributes, uint32_t links)
{
    constexpr uint32_t kReparsePointBit = 0x0400;
    if (attributes & kReparsePointBit) return 5;
    // 1 link gives icon 6 and 8 links give 13; all higher counts share 14.
    return links <= 8 ? 5 + static_cast<int>(links) : 14;
}

int32_t IsArchiveExt(const QString& fileName)
{
    static const QStringList kind1{"7z", "tar", "xz", "wim", "zip", "cb7", "cbt", "cbz"};
    static const QStringList kind2{"ar", "arj", "gz", "bz2", "cab", "dmg", "iso", "lzh", "lzma", "msi", "rar", "cbr"};
    // Cutting the folder off first keeps a dot in a folder name from counting: "a.zip/readme" is
    // no archive.
    const QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return 0;
    // Only the last extension decides, so "x.tar.gz" is looked up as "gz" and gives 2. The lists
    // are in lower case, hence toLower.
    const QString ext = name.mid(dot + 1).toLower();
    if (kind1.contains(ext)) return 1;
    if (kind2.contains(ext)) return 2;
    return 0;
}

QString CellHintText(const QString& name, const QString& folder, uint64_t size, const QStringList& otherNames)
{
    QString text = FileNameForDisplay(name) + QLatin1Char('\n') + FileNameForDisplay(folder) + QLatin1Char('\n') +
                   FormatGroupedNumber(static_cast<int64_t>(size)) + QLatin1Char(' ') + TLang::GetText(textid::kBytesWord);
    if (!otherNames.isEmpty()) text += QLatin1Char('\n') + TLang::GetText(textid::kAlsoFoundAs);
    for (const QString& path : otherNames) text += QLatin1Char('\n') + FileNameForDisplay(path);
    return text;
}

QString ItemPathText(const TScanItem& item)
{
    const QString folder = item.Folder ? *item.Folder : QString();
    const QString name = item.FileName ? *item.FileName : QString();
    QString text = FileNameForDisplay(folder + QLatin1Char('/') + name);
    if (item.LinkTarget) text += QStringLiteral(" -> ") + FileNameForDisplay(item.LinkTarget->TargetPath);
    // The message needs both the fault state and a nonzero code; a fault without a code shows the
    // path alone.
    if (item.GridState && item.GridState->FileState == fsFault && item.GridState->ErrorCode != 0) {
        const auto lang = GetLang();
        text += QStringLiteral("  Err=\"") +
                GetSystemErrorText(item.GridState->ErrorCode, lang ? lang->GetPrimaryLanguage() : 9) +
                QLatin1Char('"');
    }
    return text;
}

QString SelectionText(int32_t count, uint64_t size)
{
    if (count == 0) return QString();
    return FormatSizeText(size) + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
}

int64_t ElapsedTime(uint64_t createTick, uint64_t endTick, uint64_t pausedTime, uint64_t now)
{
    // An end tick of 0 means the scan still runs. Created at 1000, ended at 9000 and paused for
    // 2000 gives 6000; the pauses must lie within that span, as the subtraction is unsigned.
    const uint64_t end = endTick != 0 ? endTick : now;
    return static_cast<int64_t>(end - createTick - pausedTime);
}
