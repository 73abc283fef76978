/*
 * Looks up the program's interface texts by number, in a language file loaded at run time, in a
 * table compiled into the program, or in both. A TLang lists the usable files of its folder when
 * it is built; LoadDll then publishes one file's table, and SetSourceMode picks which tables
 * LoadText searches. The mode comes after the load, because a mode that relies on the file alone
 * is refused while none is loaded. The static text functions go through the one shared TLang set
 * by SetLang. The loaded table, the mode and that shared object are swapped atomically, so a
 * lookup holds its own reference while another thread replaces them.
 */
#include "foundation/Lang.h"

#include "foundation/LibGenFsUtil.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/TextIds.h"

#include <QCollator>
#include <QFile>

#include <algorithm>

constexpr QLatin1String kSourceUnit("Lang");

// The compiled-in resources live in the static core library: register them explicitly, or the
// linker may drop them.
static void InitLangResources() { Q_INIT_RESOURCE(lang); }

namespace {

// Stored UTF-8 -> text, cut where a reader's buffer would end (never inside a surrogate pair).
QString DecodeText(const QByteArray& utf8)
{
    QString text = QString::fromUtf8(utf8);
    if (text.size() > kMaxTextLength) {
        qsizetype keep = kMaxTextLength;
        // The length counts UTF-16 units. When the last unit kept is the first half of a pair, it
        // goes too and the text ends one unit short of the limit.
        if (text.at(keep - 1).isHighSurrogate()) --keep;
        text.truncate(keep);
    }
    return text;
}

// Ids whose value is a number are read as stored. A value that is not a decimal number counts
// as missing.
bool FindNumber(const TLangTable& table, int32_t id, int32_t* value)
{
    QByteArray stored;
    if (!table.Find(static_cast<uint32_t>(id), &stored)) return false;
    bool ok = false;
    const int number = stored.toInt(&ok, 10);
    // On failure the caller's value stays untouched, so a default set beforehand survives.
    if (ok) *value = number;
    return ok;
}

bool FindText(const TLangTable& table, int32_t id, QByteArray* stored)
{
    // The sign is tested before the cast, which would turn -1 into 4294967295, a key like any
    // other.
    return id >= 0 && table.Find(static_cast<uint32_t>(id), stored);
}

// Readers copy the pointer out, so a TLang in use outlives SetLang or FreeLang and is destroyed
// with its last holder.
std::atomic<std::shared_ptr<TLang>> gLang;

} // namespace

const TLangTable& OwnLangTable()
{
    // Built once, on first use; a static local's initialisation is thread-safe, and the table is
    // const from then on.
    static const TLangTable table = [] {
        InitLangResources();
        TLangTable own;
        QFile file(QStringLiteral(":/lang/English.txt"));
        std::map<uint32_t, QByteArray> texts;
        // The build checks the same source when it writes the English file; a failure here
        // leaves an empty table, which OwnTableValid then refuses.
        if (file.open(QIODevice::ReadOnly) && ParseLangSource(file.readAll(), &texts, nullptr))
            for (const auto& [id, text] : texts) own.Insert(id, text);
        return own;
    }();
    return table;
}

TLang::TLang(const QString& folder, const QString& productMarker)
    : mFolder(folder), mProductMarker(productMarker)
{
    ScanLanguageDlls();
}

void TLang::ScanLanguageDlls()
{
    mLanguages.clear();
    fsutil::TFd dir;
    std::vector<fsutil::TEntry> entries;
    // A folder that does not open leaves the entries empty, and so the language list.
    if (fsutil::OpenDir(mFolder, true, dir) == 0) fsutil::ListEntries(dir.Get(), entries);
    for (const fsutil::TEntry& e : entries) {
        // A name the start-up would not find again by its key is not offered.
        if (e.IsDir() || !e.Name.endsWith(QLatin1String(kLangFileEnding)) || e.Name.size() == qsizetype(sizeof kLangFileEnding - 1))
            continue;
        const QString language = RetriveLangName(mFolder + QLatin1Char('/') + e.Name);
        if (!language.isEmpty()) mLanguages.push_back({language, e.Name});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorted by displayed name without regard to case; files with equal names keep the order of
    // the listing. An index is a position in this sorted list, so another set of files can shift
    // it, whereas LoadDllByName finds a language by its file name.
    std::stable_sort(mLanguages.begin(), mLanguages.end(),
                     [&](const TLanguage& a, const TLanguage& b) { return collator.compare(a.Name, b.Name) < 0; });
}

QString TLang::RetriveLangName(const QString& path) const
{
    // The table serves only to check the file and read its name; LoadDll reads the file again when
    // the language is chosen.
    TLangTable table;
    if (!ReadLangFile(path, &table, nullptr)) return QString();
    QByteArray stored;
    if (!table.Find(textid::kLanguageMarker, &stored) || stored != kLanguageMarkerText) {
        SV_LOG(QStringLiteral("Not dll langue file."), llWarning, path, -1);
        return QString();
    }
    if (!table.Find(textid::kProductMarker, &stored) || stored != mProductMarker.toUtf8()) {
        SV_LOG(QStringLiteral("Dll langue file not for this application."), llWarning, path, -1);
        return QString();
    }
    int32_t codePage = 0;
    // A missing code page is only logged and the file is still offered, since texts are decoded as
    // UTF-8 whatever the number says.
    if (!FindNumber(table, textid::kCodePage, &codePage))
        SV_LOG(QStringLiteral("CodePage not found in Dll langue."), llWarning, path, -1);
    if (!table.Find(textid::kLanguageName, &stored)) {
        SV_LOG(QStringLiteral("Dll langue error: language missing."), llWarning, path, -1);
        return QString();
    }
    return DecodeText(stored);
}

QString TLang::GetLanguageName(int32_t index) const
{
    if (index < 0 || index >= GetLanguageCount()) return QString();
    return mLanguages[static_cast<size_t>(index)].Name;
}

QString TLang::GetLoadedDllName() const
{
    if (mLoadedIndex < 0 || mLoadedIndex >= GetLanguageCount()) return QString();
    return mLanguages[static_cast<size_t>(mLoadedIndex)].FileName;
}

bool TLang::LoadDll(int32_t index)
{
    if (index < 0 || index >= GetLanguageCount()) return false;
    // Read into a fresh table, so that a file that fails to read leaves the loaded language and
    // its index as they were.
    auto table = std::make_shared<TLangTable>();
    if (!ReadLangFile(mFolder + QLatin1Char('/') + mLanguages[static_cast<size_t>(index)].FileName, table.get(),
                      nullptr))
        return false;
    mLibrary.store(table);
    mLoadedIndex = index;

    int32_t number = 0;
    if (FindNumber(*table, textid::kCodePage, &number)) {
        mCodePage = number;
    } else {
        mCodePage = 0;
        SV_LOG(QStringLiteral("CodePage not found in Dll langue!"), llWarning, QString(), -1);
    }
    if (FindNumber(*table, textid::kPrimaryLanguage, &number))
        mPrimaryLanguage = number;
    else
        SV_LOG(QStringLiteral("PrimaryLanguage not found in Dll langue!"), llWarning, QString(), -1);
    return true;
}

int32_t TLang::LoadDllByName(const QString& fileName)
{
    // Gives the index now loaded, or -1 both for an unlisted name and for a file that does not
    // read.
    for (int32_t i = 0; i < GetLanguageCount(); ++i)
        if (mLanguages[static_cast<size_t>(i)].FileName == fileName) return LoadDll(i) ? i : -1;
    return -1;
}

bool TLang::SetSourceMode(int32_t mode)
{
    // A refused mode leaves the current one in force. The mode with fallback needs just one of the
    // two tables.
    const bool loaded = mLibrary.load() != nullptr;
    bool accepted = false;
    switch (mode) {
    case LangSourceOnlyMsgId: accepted = true; break;
    case LangSourceOnlyFromDll: accepted = loaded; break;
    case LangSourceOnlyFromLocalResource: accepted = OwnTableValid(); break;
    case LangSourceFromLocalResIfNotInDll: accepted = loaded || OwnTableValid(); break;
    default: break;
    }
    if (accepted) mSourceMode.store(mode);
    return accepted;
}

bool TLang::OwnTableValid() const
{
    // The compiled-in table must carry the same two markers that RetriveLangName asks of a file.
    QByteArray stored;
    const TLangTable& own = OwnLangTable();
    return own.Find(textid::kLanguageMarker, &stored) && stored == kLanguageMarkerText &&
           own.Find(textid::kProductMarker, &stored) && stored == mProductMarker.toUtf8();
}

bool TLang::LoadText(int32_t id, QString& text, bool* fromOwnTable) const
{
    // Read once, so that both searches below follow the same mode even if another thread changes
    // it meanwhile. With no mode defined the function returns before it writes fromOwnTable; the
    // caller has to initialise that flag.
    const int32_t mode = mSourceMode.load();
    if (mode == LangSourceNotDefined) return false;
    if (fromOwnTable) *fromOwnTable = false;
    QByteArray stored;
    bool found = false;
    if (mode == LangSourceOnlyFromDll || mode == LangSourceFromLocalResIfNotInDll) {
        // The local pointer keeps the table alive through the search if LoadDll swaps in another.
        if (const auto library = mLibrary.load()) found = FindText(*library, id, &stored);
    }
    if (!found && (mode == LangSourceOnlyFromLocalResource || mode == LangSourceFromLocalResIfNotInDll)) {
        found = FindText(OwnLangTable(), id, &stored);
        if (found && fromOwnTable) *fromOwnTable = true;
    }
    // Without a match the caller's text is left alone.
    if (found) text = DecodeText(stored);
    return found;
}

QString TLang::LookUp(int32_t id, const QStringList& values, bool* found, bool* fromOwnTable) const
{
    if (found) *found = true;
    // In this mode id 12 gives "<12>", counts as found, and searches no table.
    if (mSourceMode.load() == LangSourceOnlyMsgId)
        return QLatin1Char('<') + QString::number(id) + QLatin1Char('>');
    QString text;
    if (LoadText(id, text, fromOwnTable)) return values.isEmpty() ? text : ReplacePlaceholders(text, values);
    if (found) *found = false;
    // With marking on, a missing id 12 shows as "?12?"; found tells it apart from a real text.
    if (mMarkMissing.load()) return QLatin1Char('?') + QString::number(id) + QLatin1Char('?');
    return QString();
}

QString TLang::ReplacePlaceholders(const QString& text, const QStringList& values)
{
    // One value after the other, each on the result of the one before.
    QString result = text;
    for (qsizetype i = 0; i < values.size(); ++i)
        result.replace(QLatin1Char('%') + QString::number(i) + QLatin1Char('%'), values[i], Qt::CaseSensitive);
    return result;
}

QString TLang::GetText(int32_t id)
{
    const auto lang = GetLang();
    return lang ? lang->LookUp(id, {}) : QString();
}

QString TLang::GetTextOrOwn(int32_t id, const QStringList& values)
{
    // Once a TLang is set, its answer stands, even an empty one; the compiled-in table is read
    // directly only before SetLang or after FreeLang.
    if (const auto lang = GetLang()) return lang->LookUp(id, values);
    QByteArray stored;
    if (!FindText(OwnLangTable(), id, &stored)) return QString();
    return ReplacePlaceholders(DecodeText(stored), values);
}

QString TLang::GetTextFmt(int32_t id, const QString& value0)
{
    const auto lang = GetLang();
    return lang ? lang->LookUp(id, {value0}) : QString();
}

QString TLang::GetCountText(int64_t count, int32_t singular, int32_t plural)
{
    const QString number = QString::number(count);
    // Only a count of exactly 1 asks for the singular, and an empty result falls back to the
    // plural; 0 and 5 go straight to the plural.
    const QString one = count == 1 ? GetTextFmt(singular, number) : QString();
    return one.isEmpty() ? GetTextFmt(plural, number) : one;
}

QString TLang::GetTextFmt2(int32_t id, const QString& value0, const QString& value1)
{
    const auto lang = GetLang();
    return lang ? lang->LookUp(id, {value0, value1}) : QString();
}

bool TLang::HasText(int32_t id)
{
    // Mode-blind on purpose: the loaded file when there is one, else the program's own table.
    const auto lang = GetLang();
    if (!lang) return false;
    const auto library = lang->mLibrary.load();
    QByteArray stored;
    // A loaded file that lacks the id is not backed up by the compiled-in table here, and a text
    // stored empty counts as none.
    return FindText(library ? *library : OwnLangTable(), id, &stored) && !stored.isEmpty();
}

std::shared_ptr<TLang> GetLang() { return gLang.load(); }
void SetLang(std::shared_ptr<TLang> lang) { gLang.store(std::move(lang)); }
void FreeLang() { gLang.store(nullptr); }

QString LanguageKeyName(int32_t primaryLanguageId)
{
    switch (primaryLanguageId) {
    case 7: return QStringLiteral("LangDE");
    case 10: return QStringLiteral("LangES");
    case 12: return QStringLiteral("LangFR");
    case 16: return QStringLiteral("LangIT");
    case 17: return QStringLiteral("LangJP");
    case 18: return QStringLiteral("LangKO");
    case 19: return QStringLiteral("LangNL");
    case 21: return QStringLiteral("LangPL");
    case 22: return QStringLiteral("LangPT");
    // Every number not listed above, 0 included, gets the English key.
    default: return QStringLiteral("LangEN");
    }
}

QString GetLangFolder() { return GetAppDataDir() + QStringLiteral("/Exe/8.001/Lang/x32"); }
