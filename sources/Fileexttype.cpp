/*
 * Turns a file name's extension into a media type and a format code. The type table is built once,
 * from the extensions the MIME database knows and then from the built-in lists, each thinned by
 * its exclusion text; after that, lookups only read it. Format codes come from a fixed table and
 * the camera RAW setting, and the exclusions do not touch them.
 */
#include "sources/Fileexttype.h"

#include "settings/Settings.h"

#include <QMimeDatabase>
#include <QRegularExpression>

#include <set>

namespace {

// The closing bar matters: the RAW extensions are appended straight to this text, and without it
// the first of them would fuse with ".heif". Entries are lower case because GetMediaType lowers
// the name before its lookup.
const char kDefaultImages[] = ".jpg|.jpeg|.jfif|.jif|.png|.gif|.bmp|.tif|.tiff|.psd|.pcx|.pbm|.tga|.sgi|.iff|"
                              ".jpf|.jpx|.jp2|.j2c|.j2k|.jpc|.heic|.heif|";
const char kDefaultVideos[] = ".mp4|.mov|.avi|.mkv|.divx|.mpeg|.mpg|.wmv|.ts|.vob|.flv|.rm|.rmvb|.3g2|.3gp|";
const char kDefaultAudios[] = ".wav|.mp2|.mp3|.wma|.ac3|.m4a|.flac|.ogg|.oga|.opus|.amr|.wv|";

struct TFormatCode {
    const char* Extension;
    uint8_t Code;
};

// Spellings of one format share a code, as ".jpg" and ".jpeg" share 2. A code does not imply a
// media type: ".asf" has 29 but is in none of the built-in lists, so its type depends on the
// registered extensions.
const TFormatCode kFormatCodes[] = {
    {".jpg", 2},   {".jpeg", 2},  {".jfif", 2}, {".jif", 2},  {".png", 3},  {".bmp", 4},  {".tif", 5},
    {".tiff", 5},  {".gif", 6},   {".ico", 7},  {".jpf", 8},  {".jpx", 8},  {".jp2", 8},  {".j2c", 8},
    {".j2k", 8},   {".jpc", 8},   {".iff", 9},  {".pcx", 10}, {".tga", 11}, {".pbm", 12}, {".sgi", 13},
    {".heic", 15}, {".heif", 15}, {".psd", 16}, {".pdd", 16}, {".avi", 18}, {".mkv", 19}, {".wmv", 20},
    {".mp4", 21},  {".mov", 22},  {".mp3", 24}, {".flac", 25}, {".mp2", 26}, {".wv", 27}, {".wma", 28},
    {".asf", 29},  {".ac3", 30},  {".m4a", 31}, {".amr", 32}, {".ogg", 33}, {".oga", 33}, {".opus", 34},
    {".wav", 35},
};
constexpr uint8_t kRawFormatCode = formatcode::kCameraRaw;

uint8_t PerceivedMediaType(const QString& perceived)
{
    // The order is a contract: the result is the position plus one, and the constructor uses it
    // minus one to pick the exclusion text. "video" gives 2 and so the second text.
    static const char* const kNames[] = {"image", "video", "audio", "text"};
    for (uint8_t i = 0; i < 4; ++i)
        if (perceived.compare(QLatin1String(kNames[i]), Qt::CaseInsensitive) == 0) return i + 1;
    return 0;
}

} // namespace

// Returns the last dot and what follows, letter case kept: "x.tar.gz" gives ".gz". A dot before
// the last slash belongs to a folder, so "a.b/c" gives nothing.
QString ExtractFileExt(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash) return QString();
    return name.mid(dot);
}

// For a registered extension the exclusion test looks for the extension with a bar after it, so
// the last entry of an exclusion text counts here only if it ends in a bar.
TFileExtType::TFileExtType(const std::vector<TRegisteredExt>& registered, const QString& rawExtensions,
                           const QString& imageExcluded, const QString& videoExcluded,
                           const QString& audioExcluded, const QString& textExcluded)
{
    const QString* excluded[] = {&imageExcluded, &videoExcluded, &audioExcluded, &textExcluded};
    for (const TRegisteredExt& entry : registered) {
        const QString ext = entry.Extension.toLower();
        if (!ext.startsWith(QLatin1Char('.'))) continue;
        const uint8_t type = PerceivedMediaType(entry.PerceivedType);
        if (type == 0) continue;
        // A registered extension is left out only when it is a whole entry of the list.
        if (excluded[type - 1]->contains(ext + QLatin1Char('|'))) continue;
        mTypes[ext] = type;
    }
    // The built-in lists come last, so they override what the system says.
    AddList(QLatin1String(kDefaultImages) + rawExtensions, imageExcluded, media::kImage);
    // An exclusion keeps the list from adding an entry but removes none: ".ts" excluded as video
    // stays text if it was registered as text.
    AddList(QLatin1String(kDefaultVideos), videoExcluded, media::kVideo);
    AddList(QLatin1String(kDefaultAudios), audioExcluded, media::kAudio);
    // The list is empty, so text types come from the registered extensions alone.
    AddList(QString(), textExcluded, media::kText);
}

// Takes the RAW setting as it is now; a later change reaches the media types only through a newly
// loaded table.
std::unique_ptr<TFileExtType> TFileExtType::Load(const QString& imageExcluded, const QString& videoExcluded,
                                                 const QString& audioExcluded, const QString& textExcluded)
{
    return std::make_unique<TFileExtType>(RegisteredExtensions(), settings::ImageRawExt.Get(), imageExcluded,
                                          videoExcluded, audioExcluded, textExcluded);
}

// Items may be parted by bars or white space and are stored as written, so they must be lower case
// for GetMediaType to find them.
void TFileExtType::AddList(const QString& list, const QString& excluded, uint8_t type)
{
    static const QRegularExpression separators(QStringLiteral("[|\\s]+"));
    for (const QString& item : list.split(separators, Qt::SkipEmptyParts)) {
        // A plain substring test: ".ts" is left out by an excluded ".tsx".
        if (excluded.contains(item)) continue;
        mTypes[item] = type;
    }
}

// Letter case does not matter here: "A.JPG" is looked up as ".jpg". No extension and an unknown
// one both give kOther.
uint8_t TFileExtType::GetMediaType(const QString& name) const
{
    const QString ext = ExtractFileExt(name).toLower();
    if (ext.isEmpty()) return media::kOther;
    const auto found = mTypes.find(ext);
    return found == mTypes.end() ? media::kOther : found->second;
}

std::vector<TRegisteredExt> TFileExtType::RegisteredExtensions()
{
    QMimeDatabase db;
    std::set<QString> suffixes;
    for (const QMimeType& type : db.allMimeTypes())
        for (const QString& suffix : type.suffixes())
            // "tar.gz" can never be a name's extension: only the part after the last dot is.
            if (!suffix.isEmpty() && !suffix.contains(QLatin1Char('.'))) suffixes.insert(suffix.toLower());

    std::vector<TRegisteredExt> result;
    result.reserve(suffixes.size());
    for (const QString& suffix : suffixes) {
        // Several types may claim a suffix; the database's own best match decides.
        const QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + suffix, QMimeDatabase::MatchExtension);
        const QString top = type.name().section(QLatin1Char('/'), 0, 0);
        // Stays empty for types that are neither media nor text; the constructor then skips the
        // entry.
        QString perceived;
        if (top == QLatin1String("image") || top == QLatin1String("video") || top == QLatin1String("audio") ||
            top == QLatin1String("text"))
            perceived = top;
        else if (type.inherits(QStringLiteral("text/plain")))
            perceived = QStringLiteral("text");
        result.push_back({QLatin1Char('.') + suffix, perceived});
    }
    return result;
}

// A name with a leading dot is taken whole as the extension and not lowered: "a.JPG" gives 2,
// while ".JPG" misses the table's ".jpg". Callers with a bare extension lower it first.
uint8_t GetFileExtIndex(const QString& name, const QString& rawExtensions)
{
    const QString ext = name.startsWith(QLatin1Char('.')) ? name : ExtractFileExt(name).toLower();
    for (const TFormatCode& format : kFormatCodes)
        if (ext == QLatin1String(format.Extension)) return format.Code;
    // Without the test for an empty extension the search would be for a lone bar, and a name
    // without extension would pass as camera RAW. The setting needs a bar after each entry, the
    // last one included.
    if (!ext.isEmpty() && rawExtensions.contains(ext + QLatin1Char('|'))) return kRawFormatCode;
    return 0;
}

uint8_t GetFileExtIndex(const QString& name)
{
    // Reads the setting on each call, unlike the form above, which works with the list its caller
    // holds.
    return GetFileExtIndex(name, settings::ImageRawExt.Get());
}

TFileKind TFileExtType::KindOf(const QString& path) const
{
    return TFileKind{GetMediaType(path), GetFileExtIndex(path)};
}
