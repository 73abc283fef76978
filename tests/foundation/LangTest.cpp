/*
 * Tests how languages are listed, loaded and looked up, then proofreads the English texts. In the
 * fixture's tests, library files are usually put in a folder first, a TLang is built over it, a
 * library is loaded by index or name, and a source mode decides whether look-ups draw on the
 * library, the program's own table or the bare id. The mode that relies on the library alone is
 * refused until one is loaded, so loading comes first. Static look-ups go through the object given
 * to SetLang. The proofreading tests search the source tree with regular expressions.
 */
#include "foundation/Lang.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/TextIds.h"
#include "support/LogReader.h"
#include "support/OwnLanguage.h"
#include "support/SourceDir.h"
#include "support/TempDir.h"
#include "support/Patience.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>

namespace {

using TTexts = std::map<uint32_t, QByteArray>;

const QString kMarker = QString::fromLatin1(kProductMarkerText);

// Builds a table that passes as a language file: text 1 marks it as one, 2 names the product, 4 is
// the name to list, 8 the code page and 10 the primary language, with numbers held as decimal
// text. Tests spoil single entries through Without and With.
TTexts Library(const QByteArray& name, const QByteArray& codePage = "1252", const QByteArray& primary = "7")
{
    return {{1, "<LANGUAGE>"}, {2, "<Sorvane>"}, {4, name}, {5, "8.001"}, {8, codePage}, {10, primary}};
}

// Takes the map by value, so the caller's table stays whole and calls can be nested.
TTexts Without(TTexts texts, uint32_t id)
{
    texts.erase(id);
    return texts;
}

TTexts With(TTexts texts, uint32_t id, const QByteArray& text)
{
    texts[id] = text;
    return texts;
}

// Returns void because the ASSERT macros return from the function they stand in; a failure here
// marks the test as failed, but the caller goes on. The file is closed when the function ends, so
// its bytes are flushed before the path is read.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A folder of language files and a log to read the warnings from.
class LangTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mLogs = std::make_shared<TLogs>(2, mLogDir.Path());
        SetLogs(mLogs);
    }
    void TearDown() override
    {
        // The language object goes first, while the log is still in force.
        FreeLang();
        FreeLogs();
    }

    QString Folder() const { return mDir.Path(); }
    QString Put(const QString& name, const TTexts& texts)
    {
        const QString path = mDir.File(name);
        WriteBytes(path, WriteLangFile(texts));
        return path;
    }
    QString Log() const { return ReadLogFile(mLogs->GetFileName(false)).Records.join(QLatin1Char('\n')); }

    TTestDir mDir;
    // Kept apart from the language files, so the log is not part of the folder that is scanned.
    TTestDir mLogDir;
    std::shared_ptr<TLogs> mLogs;
};

// The final full stop tells the code page text apart from the message of LoadDll, which ends with
// an exclamation mark.
const char* const kWarnings[] = {"Not dll langue file.", "Dll langue file not for this application.",
                                 "CodePage not found in Dll langue.", "Dll langue error: language missing."};

} // namespace

TEST_F(LangTest, ValidationOfLibraryFiles)
{
    const TTexts good = Library("Deutsch");
    const QByteArray goodBytes = WriteLangFile(good);
    // A refused file gives an empty name, yet a missing code page is no refusal: the name still
    // comes back, with a warning. Files that cannot be parsed, such as the truncated one, add none
    // of the four warnings.
    struct Case {
        const char* Name;
        QByteArray Bytes;
        const char* Expected; // the listed name, or "" when refused
        const char* Warning;  // the one log entry, or null for none
    } cases[] = {
        {"valid", goodBytes, "Deutsch", nullptr},
        {"UTF-8 name, other code page", WriteLangFile(Library("\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", "1251")),
         "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9", nullptr},
        {"marker followed by a blank", WriteLangFile(With(good, 1, "<LANGUAGE> ")), "", kWarnings[0]},
        {"no language marker", WriteLangFile(Without(good, 1)), "", kWarnings[0]},
        {"other product", WriteLangFile(With(good, 2, "<Other>")), "", kWarnings[1]},
        {"product marker in other case", WriteLangFile(With(good, 2, "<sorvane>")), "", kWarnings[1]},
        {"no product marker", WriteLangFile(Without(good, 2)), "", kWarnings[1]},
        {"no code page", WriteLangFile(Without(good, 8)), "Deutsch", kWarnings[2]},
        {"code page not a number", WriteLangFile(With(good, 8, "ansi")), "Deutsch", kWarnings[2]},
        {"no language name", WriteLangFile(Without(good, 4)), "", kWarnings[3]},
        {"no primary language", WriteLangFile(Without(good, 10)), "Deutsch", nullptr},
        {"empty file", QByteArray(), "", nullptr},
        {"truncated", goodBytes.chopped(3), "", nullptr},
        {"garbage", QByteArray(200, '\x5A'), "", nullptr},
    };
    // Built while the folder is still empty, so the scan adds no warnings; the files written
    // afterwards are read one by one through their path. Their names lack the x32 ending, which
    // this call does not ask for.
    TLang lang(Folder(), kMarker);
    int n = 0;
    for (const Case& c : cases) {
        const QString path = mDir.File(QStringLiteral("case%1.lng").arg(n++));
        WriteBytes(path, c.Bytes);
        const QString before = Log();
        EXPECT_EQ(lang.RetriveLangName(path), QString::fromUtf8(c.Expected)) << c.Name;
        const QString added = Log().mid(before.size());
        for (const char* warning : kWarnings) {
            const bool expected = c.Warning && QLatin1String(c.Warning) == QLatin1String(warning);
            EXPECT_EQ(added.contains(QLatin1String(warning)), expected) << c.Name << ": " << warning;
        }
        if (c.Warning) {
            EXPECT_TRUE(added.contains(QStringLiteral("[Warning]"))) << c.Name;
            EXPECT_TRUE(added.contains(QStringLiteral("File:\"Lang\""))) << c.Name;
            EXPECT_TRUE(added.contains(QStringLiteral("Fct:\"RetriveLangName\""))) << c.Name;
            EXPECT_TRUE(added.contains(QStringLiteral("Dump: [") + path + QLatin1Char(']'))) << c.Name;
            EXPECT_FALSE(added.contains(QStringLiteral("GetLastError()"))) << c.Name;
        }
    }
    EXPECT_EQ(lang.RetriveLangName(mDir.File(QStringLiteral("missing.lng"))), QString());
}

TEST_F(LangTest, ListIsSortedWithoutRegardToCaseAndSkipsOtherFiles)
{
    Put(QStringLiteral("LangFRx32.lng"), Library("fran\xC3\xA7" "ais", "1252", "12"));
    Put(QStringLiteral("LangENx32.lng"), Library("English", "1252", "9"));
    Put(QStringLiteral("LangDEx32.lng"), Library("Deutsch", "1252", "7"));
    Put(QStringLiteral("LangRUx32.lng"), With(Library("Russian"), 2, "<Other>"));
    // From here to the end of the list, valid tables are left out for their names alone: .dll and
    // .LNG show that the extension is compared with case.
    Put(QStringLiteral("LangITx32.dll"), Library("Italiano"));
    Put(QStringLiteral("LangESx32.LNG"), Library("Espanol"));
    // Names the start-up would not find again by their key: "x32" must end the key.
    Put(QStringLiteral("LangPT.lng"), Library("Portugues"));
    Put(QStringLiteral("LangNLx64.lng"), Library("Nederlands"));
    Put(QStringLiteral("x32.lng"), Library("Svenska"));

    TLang lang(Folder(), kMarker);
    // Nine files were put in; the Russian one falls out by its product marker and five by their
    // names.
    ASSERT_EQ(lang.GetLanguageCount(), 3);
    EXPECT_EQ(lang.GetLanguageName(0), QStringLiteral("Deutsch"));
    EXPECT_EQ(lang.GetLanguageName(1), QStringLiteral("English"));
    EXPECT_EQ(lang.GetLanguageName(2), QStringLiteral("français"));
    EXPECT_EQ(lang.GetLanguageName(-1), QString());
    EXPECT_EQ(lang.GetLanguageName(3), QString());
}

TEST_F(LangTest, NamedPipesInTheFolderAreSkippedWithoutWaiting)
{
    Put(QStringLiteral("LangENx32.lng"), Library("English", "1252", "9"));
    const QByteArray pipe = QFile::encodeName(mDir.File(QStringLiteral("pipex32.lng")));
    // Opening a pipe for reading waits until a writer opens it, so a scan that simply opened what
    // it found would hang here. The link leads to the same pipe and must be seen through.
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);
    ASSERT_EQ(symlink(pipe.constData(), QFile::encodeName(mDir.File(QStringLiteral("linkx32.lng"))).constData()), 0);
    auto scan = std::async(std::launch::async, [this] { return TLang(Folder(), kMarker).GetLanguageCount(); });
    if (scan.wait_for(kHangTime) != std::future_status::ready) {
        ADD_FAILURE() << "the scan waits on the pipe";
        // A writer that comes and goes ends the reader's wait.
        for (int i = 0; i < 100 && scan.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
            // With O_NONBLOCK this open fails at once when nobody is reading, instead of waiting
            // in turn. When a reader waits, opening and closing gives it an end of file. The loop
            // repeats because the link can make the scan wait a second time; without the release,
            // scan.get() would block for good.
            const int fd = open(pipe.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
    }
    EXPECT_EQ(scan.get(), 1);
}

TEST_F(LangTest, LoadingByIndexAndName)
{
    Put(QStringLiteral("LangFRx32.lng"), Library("fran\xC3\xA7" "ais", "1252", "12"));
    Put(QStringLiteral("LangRUx32.lng"), Library("Russkij", "1251", "25"));
    Put(QStringLiteral("LangDEx32.lng"), Without(Without(Library("Deutsch"), 8), 10));
    TLang lang(Folder(), kMarker);
    // Plain code order would put the small f (0x66) after R (0x52); French at index 1 shows that
    // case is ignored.
    ASSERT_EQ(lang.GetLanguageCount(), 3); // Deutsch, français, Russkij

    EXPECT_EQ(lang.GetLoadedIndex(), -1);
    EXPECT_EQ(lang.GetLoadedDllName(), QString());
    for (int32_t outside : {-1, 3}) EXPECT_FALSE(lang.LoadDll(outside));
    // Names are matched with case: this one differs from LangFRx32.lng in its capitals alone, and
    // -1 reports no match.
    EXPECT_EQ(lang.LoadDllByName(QStringLiteral("langfrx32.lng")), -1);
    EXPECT_EQ(lang.LoadDllByName(QStringLiteral("LangXXx32.lng")), -1);
    EXPECT_EQ(lang.GetLoadedIndex(), -1);

    // The result is the index in the sorted list, so a caller must test it against -1 and not
    // against 0.
    EXPECT_EQ(lang.LoadDllByName(QStringLiteral("LangRUx32.lng")), 2);
    EXPECT_EQ(lang.GetLoadedDllName(), QStringLiteral("LangRUx32.lng"));
    EXPECT_EQ(lang.GetPrimaryLanguage(), 25);
    EXPECT_EQ(lang.GetCodePage(), 1251);

    EXPECT_TRUE(lang.LoadDll(1));
    EXPECT_EQ(lang.GetLoadedDllName(), QStringLiteral("LangFRx32.lng"));
    EXPECT_EQ(lang.GetPrimaryLanguage(), 12);
    EXPECT_EQ(lang.GetCodePage(), 1252);

    // Neither code page nor primary language: still used, logged, the primary language kept.
    EXPECT_FALSE(Log().contains(QStringLiteral("CodePage not found in Dll langue!")));
    EXPECT_TRUE(lang.LoadDll(0));
    // The two gaps are handled differently: the code page falls to 0, while the 12 of the French
    // file loaded before stays as the primary language.
    EXPECT_EQ(lang.GetPrimaryLanguage(), 12);
    EXPECT_EQ(lang.GetCodePage(), 0);
    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("Desc: CodePage not found in Dll langue!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Desc: PrimaryLanguage not found in Dll langue!")));
    EXPECT_TRUE(log.contains(QStringLiteral("Fct:\"LoadDll\"")));

    // A file gone since the scan: false, and the language in force stays.
    ASSERT_TRUE(QFile::remove(mDir.File(QStringLiteral("LangFRx32.lng"))));
    EXPECT_FALSE(lang.LoadDll(1));
    EXPECT_EQ(lang.LoadDllByName(QStringLiteral("LangFRx32.lng")), -1);
    EXPECT_EQ(lang.GetLoadedIndex(), 0);
    EXPECT_EQ(lang.GetLoadedDllName(), QStringLiteral("LangDEx32.lng"));
}

TEST_F(LangTest, EmptyOrMissingFolderGivesEmptyList)
{
    for (const QString& folder : {Folder(), mDir.File(QStringLiteral("none"))}) {
        TLang lang(folder, kMarker);
        EXPECT_EQ(lang.GetLanguageCount(), 0);
        EXPECT_EQ(lang.LoadDllByName(QStringLiteral("LangENx32.lng")), -1);
        EXPECT_EQ(lang.GetLoadedDllName(), QString());
    }
}

TEST_F(LangTest, SourceModeIsTakenOnlyWhenItCanBeServed)
{
    Put(QStringLiteral("LangDEx32.lng"), Library("Deutsch"));
    TLang lang(Folder(), kMarker);
    ASSERT_TRUE(lang.OwnTableValid());
    EXPECT_EQ(lang.GetSourceMode(), LangSourceNotDefined);

    struct Step {
        int32_t Mode;
        bool Accepted;
    };
    // The steps share one object, so the mode carries over: the three modes that need no library
    // are taken in turn, and the refusals after them must leave LangSourceOnlyFromLocalResource in
    // place. LangSourceNotDefined is a start state that cannot be set again.
    const Step noLibrary[] = {{LangSourceOnlyFromDll, false}, {LangSourceOnlyMsgId, true},
                              {LangSourceFromLocalResIfNotInDll, true}, {LangSourceOnlyFromLocalResource, true},
                              {LangSourceNotDefined, false}, {5, false}, {-1, false}};
    for (const Step& s : noLibrary) {
        const int32_t before = lang.GetSourceMode();
        EXPECT_EQ(lang.SetSourceMode(s.Mode), s.Accepted) << s.Mode;
        EXPECT_EQ(lang.GetSourceMode(), s.Accepted ? s.Mode : before) << s.Mode;
    }
    ASSERT_TRUE(lang.LoadDll(0));
    EXPECT_TRUE(lang.SetSourceMode(LangSourceOnlyFromDll));

    // Another product: its own table is no valid language, so only a library can serve.
    TLang other(mDir.File(QStringLiteral("none")), QStringLiteral("<Other>"));
    EXPECT_FALSE(other.OwnTableValid());
    EXPECT_FALSE(other.SetSourceMode(LangSourceOnlyFromLocalResource));
    EXPECT_FALSE(other.SetSourceMode(LangSourceFromLocalResIfNotInDll));
}

TEST_F(LangTest, LookUpsInEachSourceMode)
{
    // The library has 120, holds 121 empty and lacks 123; the own table has all three.
    Put(QStringLiteral("LangDEx32.lng"), With(With(Library("Deutsch"), 120, "Ja"), 121, ""));
    // Found tells an empty text from a missing one: 121 gives "" and true from the library, 123
    // gives "" and false with LangSourceOnlyFromDll. With Mark set, a miss returns the id between
    // question marks, as ?120?, and a hit is not changed.
    struct Case {
        int32_t Mode;
        bool Loaded;
        bool Mark;
        int32_t Id;
        const char* Text;
        bool Found;
        bool FromOwn;
    } cases[] = {
        {LangSourceNotDefined, false, false, 120, "", false, false},
        {LangSourceNotDefined, false, true, 120, "?120?", false, false},
        {LangSourceOnlyMsgId, true, false, 10100, "<10100>", true, false},
        {LangSourceOnlyFromLocalResource, false, false, 120, "Yes", true, true},
        {LangSourceOnlyFromLocalResource, true, false, 120, "Yes", true, true},
        {LangSourceOnlyFromLocalResource, true, true, 123456, "?123456?", false, false},
        {LangSourceFromLocalResIfNotInDll, false, false, 120, "Yes", true, true},
        {LangSourceFromLocalResIfNotInDll, true, false, 120, "Ja", true, false},
        {LangSourceFromLocalResIfNotInDll, true, false, 123, "OK", true, true},
        {LangSourceFromLocalResIfNotInDll, true, true, 121, "", true, false}, // held empty: own table not asked
        {LangSourceOnlyFromDll, true, false, 120, "Ja", true, false},
        {LangSourceOnlyFromDll, true, false, 123, "", false, false},
        {LangSourceOnlyFromDll, true, true, 123, "?123?", false, false},
        {LangSourceOnlyFromDll, true, false, -5, "", false, false},
    };
    for (const Case& c : cases) {
        // A new object for each case, because a mode once set cannot be put back to
        // LangSourceNotDefined.
        TLang fresh(Folder(), kMarker);
        if (c.Loaded) {
            ASSERT_TRUE(fresh.LoadDll(0));
        }
        if (c.Mode != LangSourceNotDefined) {
            ASSERT_TRUE(fresh.SetSourceMode(c.Mode));
        }
        fresh.SetMarkMissing(c.Mark);
        // Both flags start as the opposite of what is expected, so a LookUp that leaves a checked
        // flag unwritten fails.
        bool found = !c.Found;
        bool fromOwn = !c.FromOwn;
        EXPECT_EQ(fresh.LookUp(c.Id, {}, &found, &fromOwn), QString::fromUtf8(c.Text)) << c.Mode << "/" << c.Id;
        EXPECT_EQ(found, c.Found) << c.Mode << "/" << c.Id;
        // Where the text comes from means nothing for a miss or for a text made from the id, so
        // the flag is not checked there.
        if (c.Found && c.Mode != LangSourceOnlyMsgId) {
            EXPECT_EQ(fromOwn, c.FromOwn) << c.Mode << "/" << c.Id;
        }
    }
}

TEST_F(LangTest, RunsLanguageObjectServesTheStaticLookUps)
{
    EXPECT_EQ(TLang::GetText(120), QString());
    EXPECT_EQ(TLang::GetTextFmt(15031, QStringLiteral("x")), QString());
    EXPECT_FALSE(TLang::HasText(120));

    Put(QStringLiteral("LangDEx32.lng"),
        With(With(With(Library("Deutsch"), 120, "Ja"), 121, ""), 200, "%0% von %1%"));
    // The test keeps its own pointer to the shared object, so the modes and the library it sets
    // below show through the static calls.
    auto lang = std::make_shared<TLang>(Folder(), kMarker);
    SetLang(lang);
    EXPECT_TRUE(TLang::HasText(123)); // no library yet: the own table answers
    ASSERT_TRUE(lang->SetSourceMode(LangSourceFromLocalResIfNotInDll));
    ASSERT_TRUE(lang->LoadDll(0));
    EXPECT_EQ(TLang::GetText(120), QStringLiteral("Ja"));
    EXPECT_EQ(TLang::GetTextFmt2(200, QStringLiteral("3"), QStringLiteral("9")), QStringLiteral("3 von 9"));
    // The library lacks 15031, so the pattern comes from the own table and the value Ja fills its
    // %0%.
    EXPECT_EQ(TLang::GetTextFmt(15031, QStringLiteral("Ja")), QStringLiteral("Always answer Ja"));

    // Whether the library has a non-empty text, whatever the mode.
    ASSERT_TRUE(lang->SetSourceMode(LangSourceOnlyMsgId));
    EXPECT_EQ(TLang::GetTextFmt(10100, QStringLiteral("v")), QStringLiteral("<10100>"));
    EXPECT_TRUE(TLang::HasText(120));
    // 121 is held but empty. 123 was true above while no library was loaded; now that one is, the
    // own table no longer counts.
    EXPECT_FALSE(TLang::HasText(121));
    EXPECT_FALSE(TLang::HasText(123));

    FreeLang();
    EXPECT_EQ(TLang::GetText(120), QString());
}

TEST(LangPlaceholders, ReplacedInOrder)
{
    // Values are put in one after another, each over the result of the one before: with the values
    // %1% and v, the text %0% first becomes %1% and then v. So a value that contains a later
    // placeholder is expanded as well. Placeholders without a value stay as they are, and %00% is
    // not read as %0%.
    struct Case {
        const char* Text;
        QStringList Values;
        const char* Expected;
    } cases[] = {
        {"%0% and %0%", {"x"}, "x and x"},
        {"%0%-%1%-%2%", {"a", "b"}, "a-b-%2%"},
        {"%0%", {"%1%", "v"}, "v"},
        {"%1%%0%", {"a", "b"}, "ba"},
        {"%1%", {"a"}, "%1%"},
        {"100%0%", {}, "100%0%"},
        {"%00%", {"a"}, "%00%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLang::ReplacePlaceholders(QString::fromUtf8(c.Text), c.Values), QString::fromUtf8(c.Expected))
            << c.Text;
}

TEST_F(LangTest, LongTextsAreCutWithoutSplittingACharacter)
{
    const QByteArray grin = "\xF0\x9F\x98\x80"; // one character, two UTF-16 units
    // Text 301 is one unit too long, and a cut at kMaxTextLength would fall between the two halves
    // of the grin. The cut must then step back by one unit, which leaves kMaxTextLength - 1
    // letters.
    Put(QStringLiteral("LangDEx32.lng"),
        With(With(Library("Deutsch"), 300, QByteArray(5000, 'a')), 301, QByteArray(kMaxTextLength - 1, 'a') + grin));
    TLang lang(Folder(), kMarker);
    ASSERT_TRUE(lang.LoadDll(0));
    ASSERT_TRUE(lang.SetSourceMode(LangSourceOnlyFromDll));
    EXPECT_EQ(lang.LookUp(300, {}), QString(kMaxTextLength, QLatin1Char('a')));
    EXPECT_EQ(lang.LookUp(301, {}), QString(kMaxTextLength - 1, QLatin1Char('a')));
}

TEST_F(LangTest, OwnEnglishTableMakesAValidLanguageFile)
{
    // The build writes the English file from the same source; do the same here.
    QFile source(QStringLiteral(":/lang/English.txt"));
    (void)OwnLangTable(); // registers the compiled-in resources
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    TTexts texts;
    QString why;
    ASSERT_TRUE(ParseLangSource(source.readAll(), &texts, &why)) << why.toStdString();
    Put(QStringLiteral("LangENx32.lng"), texts);

    TLang lang(Folder(), kMarker);
    ASSERT_EQ(lang.GetLanguageCount(), 1);
    EXPECT_EQ(lang.GetLanguageName(0), QStringLiteral("English"));
    ASSERT_TRUE(lang.LoadDll(0));
    EXPECT_EQ(lang.GetPrimaryLanguage(), 9);
    EXPECT_EQ(lang.GetCodePage(), 1252);
    EXPECT_EQ(OwnLangTable().Count(), static_cast<qsizetype>(texts.size()));
    const int32_t ids[] = {textid::kYes, textid::kNo, textid::kOk, textid::kCancel,
                           textid::kRetry, textid::kIgnore, textid::kError,
                           textid::kInformation, textid::kWarning, textid::kQuestion,
                           textid::kAlwaysAnswer, textid::kAlwaysAsk, textid::kUnexpectedError};
    for (int32_t id : ids) {
        QByteArray text;
        EXPECT_TRUE(OwnLangTable().Find(static_cast<uint32_t>(id), &text) && !text.isEmpty()) << id;
    }
    EXPECT_EQ(lang.LookUp(15006, {}), QString()); // mode not set yet
    ASSERT_TRUE(lang.SetSourceMode(LangSourceOnlyFromLocalResource));
    EXPECT_EQ(lang.LookUp(15006, {}), QStringLiteral("Question"));
    EXPECT_EQ(lang.LookUp(10110, {}), QStringLiteral("An unexpected error occurred during program execution."));
}

TEST(LangFolders, KeyNamesAndFolder)
{
    // Numbers without a key of their own, such as 0 and -3, fall back to LangEN. The key followed
    // by x32.lng is the form of file name used in the tests above, as 12, LangFR and
    // LangFRx32.lng.
    const std::pair<int32_t, const char*> cases[] = {{7, "LangDE"},  {10, "LangES"}, {12, "LangFR"}, {16, "LangIT"},
                                                     {17, "LangJP"}, {18, "LangKO"}, {19, "LangNL"}, {21, "LangPL"},
                                                     {22, "LangPT"}, {9, "LangEN"},  {0, "LangEN"},  {-3, "LangEN"}};
    for (const auto& [id, name] : cases) EXPECT_EQ(LanguageKeyName(id), QLatin1String(name)) << id;
    EXPECT_EQ(GetLangFolder(), GetAppDataDir() + QStringLiteral("/Exe/8.001/Lang/x32"));
}

// The English table reads as English: the texts once misspelt or misplaced, and no blank
// before a colon anywhere (a French habit).
TEST(LangEnglish, TextsReadAsPlainEnglish)
{
    // Must live as long as the look-ups: GetText is static and gives empty texts when no language
    // object is in force.
    const TOwnLanguage english;
    const struct {
        int32_t Id;
        const char* Text;
    } cases[] = {
        {textid::kDuplicatedVolume, "Duplicated Volume"},
        {textid::kNotFound, "Cannot find the storage folder \"%0%\"."},
        {textid::kFileNotHandled, "%0% file has not been handled:"},
        {textid::kAddFiles, "Add files to the list"},
        {textid::kByAlbum, "By music album"},
    };
    for (const auto& c : cases) EXPECT_EQ(TLang::GetText(c.Id), QString::fromUtf8(c.Text)) << c.Id;
    // A tip's label shows its text as it is: no tab before its first words.
    EXPECT_TRUE(TLang::GetText(textid::kFirstTip).startsWith(QStringLiteral("How to carry out your first search:\r\n")));

    QFile source(TestSourceDir() + QStringLiteral("/resources/lang/English.txt"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QRegularExpression blankColon(QStringLiteral("\\S :"));
    int texts = 0;
    for (const QByteArray& line : source.readAll().split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        // Comments and lines without a tab hold no text. The first tab ends the id; later ones
        // belong to the text.
        if (line.startsWith('#') || tab < 0) continue;
        ++texts;
        const QString text = QString::fromUtf8(line.mid(tab + 1));
        EXPECT_FALSE(blankColon.match(text).hasMatch()) << line.left(tab).toStdString() << ": " << text.toStdString();
        EXPECT_FALSE(text.startsWith(QLatin1String("\\t"))) << line.left(tab).toStdString() << ": " << text.toStdString();
    }
    // A floor on the count, so that an empty or misread source does not pass for want of lines to
    // check.
    EXPECT_GT(texts, 400);
}

// Every text a window shows has its English words: each id the code names, and each id a
// window's source writes as a number (its tables of captions and hints, its look-ups).
TEST(LangEnglish, EveryTextTheWindowsShowHasItsEnglishWords)
{
    const TOwnLanguage english;
    // emplace keeps the first entry, so an id that is both named and written as a number stays
    // marked as named, and a number used in several files reports the first one found.
    std::map<int32_t, QString> ids; // id, where it is used
    for (const int32_t id : textid_named::kIds) ids.emplace(id, QStringLiteral("named"));
    // Takes GetText, GetTextFmt and GetTextFmt2 when a decimal number follows the bracket, as 200
    // from "GetTextFmt2(200,". Calls with a named id have no digits there; those ids come from the
    // list of names.
    const QRegularExpression byNumber(QStringLiteral("GetText(?:Fmt2?)?\\((\\d+)[,)]"));
    // A caption and a hint: {"control", "before", caption, "after", hint}; 0 is none.
    const QRegularExpression tableRow(QStringLiteral("\\{\"\\w+\", \"[^\"]*\", (\\d+), \"[^\"]*\", (\\d+)\\}"));
    int numbered = 0;
    for (const char* folder : {"mainwindow", "sources", "grid", "actions", "foundation", "scan", "export", "startup"}) {
        QDirIterator files(TestSourceDir() + QLatin1Char('/') + QLatin1String(folder), {QStringLiteral("*.cpp")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            const QString code = QString::fromUtf8(file.readAll());
            for (const QRegularExpression* pattern : {&byNumber, &tableRow})
                for (auto match = pattern->globalMatch(code); match.hasNext();) {
                    const QRegularExpressionMatch found = match.next();
                    // Group 0 is the whole match, so ids start at group 1: one in a call, two in a
                    // table row. A row with 0 as its hint adds its caption alone.
                    for (int group = 1; group <= pattern->captureCount(); ++group)
                        if (const int32_t id = found.captured(group).toInt(); id != 0) {
                            ids.emplace(id, file.fileName());
                            ++numbered;
                        }
                }
        }
    }
    // Guards the patterns: if the rows or calls were written another way, too little would match
    // and the last loop would pass without checking them.
    EXPECT_GT(numbered, 100) << "the windows' tables of texts were found";
    EXPECT_GT(ids.size(), 400u);
    for (const auto& [id, where] : ids)
        EXPECT_FALSE(TLang::GetText(id).trimmed().isEmpty()) << id << " (" << where.toStdString() << ")";
}

// A count before a plural noun ("%0% files ...") reads wrong for one file unless the table also
// holds the text for one: the same text with the noun, its verbs and its article in the
// singular.
TEST(LangEnglish, ACountBeforeAPluralNounHasATextForOne)
{
    // Serves twice: the plurals build the pattern that finds counts, and the pairs turn plurals
    // into singulars. A noun absent here is neither looked for nor changed.
    const std::pair<const char*, const char*> singularOf[] = {
        {"files", "file"},       {"folders", "folder"}, {"pictures", "picture"}, {"photos", "photo"},
        {"videos", "video"},     {"sounds", "sound"},   {"seconds", "second"},   {"minutes", "minute"},
        {"hours", "hour"},       {"days", "day"},       {"bytes", "byte"},       {"duplicates", "duplicate"},
        {"groups", "group"},     {"items", "item"},     {"entries", "entry"},    {"copies", "copy"},
        {"paths", "path"},       {"searches", "search"}, {"tabs", "tab"},
    };
    const std::pair<const char*, const char*> verbs[] = {{"have", "has"}, {"are", "is"}, {"were", "was"}};
    QStringList nouns;
    for (const auto& [plural, singular] : singularOf) nouns << QLatin1String(plural);
    // The count, at most two words (an adjective: "sound files"), then the noun.
    const QRegularExpression counted(QStringLiteral("%\\d%\\s+(?:[\\w-]+\\s+){0,2}?(%1)\\b").arg(nouns.join(QLatin1Char('|'))),
                                     QRegularExpression::CaseInsensitiveOption);
    // The text for one and the text for several read alike once both are in the singular.
    const auto inSingular = [&](QString text) {
        // Lower case first, since the word lists are in small letters. The escapes are still two
        // characters in the raw source; left in place, the n of \n would stick to the next word
        // and hide its start from \b.
        text = text.toLower().replace(QRegularExpression(QStringLiteral("\\\\[rnt]")), QStringLiteral(" "));
        // Drops the article that the text for one may need and the text for several does not.
        text.replace(QRegularExpression(QStringLiteral("\\b(a|an)\\s+")), QString());
        // Replaces whole words, so "profiles" stays. For example, "%0% files have been moved"
        // becomes "%0% file has been moved" after this loop and the next, the same as its text for
        // one.
        for (const auto& [plural, singular] : singularOf)
            text.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(plural))), QLatin1String(singular));
        for (const auto& [plural, singular] : verbs)
            text.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(plural))), QLatin1String(singular));
        return text.simplified();
    };

    QFile source(TestSourceDir() + QStringLiteral("/resources/lang/English.txt"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    std::vector<std::pair<QString, QString>> texts; // id, text
    for (const QByteArray& line : source.readAll().split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (line.startsWith('#') || tab < 0) continue;
        texts.emplace_back(QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1)));
    }
    std::vector<QString> singulars;
    // Worked out once per text and kept at the same index as in texts, so the search for pairs
    // below compares strings and runs no patterns.
    for (const auto& entry : texts) singulars.push_back(inSingular(entry.second));
    int counts = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto& [id, text] = texts[i];
        // Looks at the text as written, so its singular partner, with no plural noun after the
        // count, is not itself asked for a partner.
        if (!counted.match(text).hasMatch()) continue;
        ++counts;
        bool forOne = false;
        // A text equals itself, so j must differ from i. One match is enough and ends the search.
        for (size_t j = 0; j < texts.size() && !forOne; ++j) forOne = j != i && singulars[j] == singulars[i];
        EXPECT_TRUE(forOne) << id.toStdString() << " has no text for one: " << text.toStdString();
    }
    EXPECT_GE(counts, 8); // the deletions' and the end of a search's counts at least
}
