#pragma once
// The run's texts by string id. A text comes from the loaded language file (see LangFile.h), from
// the program's own English table (compiled in from resources/lang/English.txt), or from nowhere,
// as the source mode says. Every table holds UTF-8; no conversion here depends on a code page of
// the process: a library's code-page entry is only kept and reported.
// Threads: the object is built, its mode set and its files loaded on the main thread; lookups may
// come from any thread and only read the mode, the marking switch and the loaded table, which are
// atomic (a table replaced by a later load lives on until the last lookup using it is done).
#include "foundation/LangFile.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

enum TLangSource : int32_t {
    LangSourceNotDefined = 0,
    LangSourceOnlyMsgId = 1,
    LangSourceOnlyFromDll = 2,
    LangSourceOnlyFromLocalResource = 3,
    LangSourceFromLocalResIfNotInDll = 4,
};

constexpr char kLanguageMarkerText[] = "<LANGUAGE>";
constexpr char kProductMarkerText[] = "<Sorvane>";
// Language files are named <key name> + "x32" + this extension, e.g. "LangENx32.lng".
constexpr char kLangFileExtension[] = ".lng";
// The end of a language file's name that the start-up loads by its key: only such files are
// offered.
constexpr char kLangFileEnding[] = "x32.lng";
// A longer text is cut to this many UTF-16 units when read.
constexpr qsizetype kMaxTextLength = 4096;

class TLang {
public:
    // Lists the valid language files of `folder` at once.
    TLang(const QString& folder, const QString& productMarker);
    TLang(const TLang&) = delete;
    TLang& operator=(const TLang&) = delete;

    // The list of languages, sorted by name without regard to letter case.
    void ScanLanguageDlls();
    // The file's language name, or empty when it is not a valid language file for this product.
    QString RetriveLangName(const QString& path) const;
    int32_t GetLanguageCount() const { return static_cast<int32_t>(mLanguages.size()); }
    QString GetLanguageName(int32_t index) const;
    int32_t GetLoadedIndex() const { return mLoadedIndex; }
    QString GetLoadedDllName() const;
    int32_t GetPrimaryLanguage() const { return mPrimaryLanguage; }
    // The code page the loaded file declares (0 when none is loaded or it declares none).
    int32_t GetCodePage() const { return mCodePage; }

    bool LoadDll(int32_t index);
    int32_t LoadDllByName(const QString& fileName);
    bool SetSourceMode(int32_t mode);
    int32_t GetSourceMode() const { return mSourceMode.load(); }
    bool OwnTableValid() const;
    void SetMarkMissing(bool on) { mMarkMissing.store(on); }
    bool GetMarkMissing() const { return mMarkMissing.load(); }

    QString LookUp(int32_t id, const QStringList& values, bool* found = nullptr, bool* fromOwnTable = nullptr) const;
    bool LoadText(int32_t id, QString& text, bool* fromOwnTable = nullptr) const;
    static QString ReplacePlaceholders(const QString& text, const QStringList& values);

    // Lookups through the run's language object; empty texts while there is none.
    static QString GetText(int32_t id);
    static QString GetTextFmt(int32_t id, const QString& value0);
    static QString GetTextFmt2(int32_t id, const QString& value0, const QString& value1);
    // A count in its text: the singular text for 1, when the language has it, else the plural one.
    static QString GetCountText(int64_t count, int32_t singular, int32_t plural);
    static bool HasText(int32_t id);
    // The run's language's text, or the program's own before start-up prepares a language.
    static QString GetTextOrOwn(int32_t id, const QStringList& values);

private:
    struct TLanguage {
        QString Name;
        QString FileName;
    };

    QString mFolder;
    QString mProductMarker;
    std::atomic<std::shared_ptr<const TLangTable>> mLibrary;
    int32_t mLoadedIndex = -1;
    std::vector<TLanguage> mLanguages;
    std::atomic<int32_t> mSourceMode{LangSourceNotDefined};
    int32_t mPrimaryLanguage = 0;
    int32_t mCodePage = 0;
    std::atomic<bool> mMarkMissing{false};
};

// The program's own table, read once from the compiled-in English source.
const TLangTable& OwnLangTable();

// The run's language object: set by start-up, freed with the main window.
std::shared_ptr<TLang> GetLang();
void SetLang(std::shared_ptr<TLang> lang);
void FreeLang();

QString LanguageKeyName(int32_t primaryLanguageId);
// The data folder's language folder.
QString GetLangFolder();
