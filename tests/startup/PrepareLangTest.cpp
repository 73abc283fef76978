/*
 * Checks how PrepareLangIn chooses the language texts from the LangDll, LangSource_F and DbgCode_F
 * settings and the files in a folder. Each case writes its files, sets the three settings, runs
 * the step, and then compares the setting left behind, the warning box, the log and the text shown
 * for an unknown id. Settings and loaded texts are global, so the texts are freed after each case
 * and the settings are reset at the end.
 */
#include "startup/InitExeSteps.h"

#include "foundation/Lang.h"
#include "foundation/LangFile.h"
#include "settings/Settings.h"
#include "support/FsFixtures.h"
#include "foundation/LiveLog.h"
#include "support/MsgDlgFake.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// A language file of the product with its fixed entries.
void WriteLanguage(const QString& folder, const char* key, const char* name)
{
    // Entries 4 to 7 are the name, version, revision and date that appear in the "Lang" log entry;
    // the "ids only" case shows the same numbers in their places.
    const std::map<uint32_t, QByteArray> texts = {
        {1, kLanguageMarkerText}, {2, kProductMarkerText}, {4, name}, {5, "8.001"}, {6, "3"},
        {7, "2021/03/01"},        {8, "1252"},             {10, "12"}};
    fixtures::Write(folder + QLatin1Char('/') + QLatin1String(key) + QStringLiteral("x32.lng"), WriteLangFile(texts));
}

// Expected word for word both in the message box and in the log.
const char kWarning[] = "Cannot load language dll. Default language ressource will be used!";

} // namespace

TEST(PrepareLang, WantedFirstAvailableOrOwnTexts)
{
    // With source 4, a missing LangIT falls back to LangDE and the setting is changed to match;
    // with no files at all, the built-in English texts are used and the setting stays LangIT.
    // Sources 2 and 1 ignore the files without a warning, giving empty texts or bare ids.
    const struct {
        const char* Name;
        bool Files;          // LangFR and LangDE present
        const char* Wanted;
        int32_t Source;
        int32_t DbgCode;
        const char* LangDllAfter;
        bool Warned;
        const char* Report;  // the "Lang" entry's detail
        int32_t MissingId;   // an id no table holds
        const char* Missing; // how it shows
    } cases[] = {
        {"wanted present", true, "LangFR", 4, 0, "LangFR", false,
         "\r\nLanguage:LangFR (Fran\u00e7ais) Version:8.001     Rev:3    Date last rev.:2021/03/01", 99999, ""},
        {"wanted absent", true, "LangIT", 4, 0, "LangDE", true,
         "\r\nLanguage:LangDE (Deutsch) Version:8.001     Rev:3    Date last rev.:2021/03/01", 99999, ""},
        {"empty folder", false, "LangIT", 4, 0, "LangIT", true,
         "\r\nLanguage:LangIT (English) Version:8.001     Rev:0    Date last rev.:2021/02/22", 99999, ""},
        {"library only", true, "LangFR", 2, 0, "LangFR", false,
         "\r\nLanguage:LangFR () Version:     Rev:    Date last rev.:", 99999, ""},
        {"ids only", true, "LangFR", 1, 0, "LangFR", false,
         "\r\nLanguage:LangFR (<4>) Version:<5>     Rev:<6>    Date last rev.:<7>", 99999, "<99999>"},
        {"debug code", true, "LangFR", 4, 6047, "LangFR", false,
         "\r\nLanguage:LangFR (Fran\u00e7ais) Version:8.001     Rev:3    Date last rev.:2021/03/01", 99999,
         "?99999?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestDir dir;
        if (c.Files) {
            // The two bytes are the UTF-8 form of the c with cedilla. The literal is split because
            // the "a" of "ais" is a hex digit and would be read as part of the escape.
            WriteLanguage(dir.Path(), "LangFR", "Fran\xc3\xa7" "ais");
            WriteLanguage(dir.Path(), "LangDE", "Deutsch");
        }
        settings::LangDll = QLatin1String(c.Wanted);
        settings::LangSource_F = c.Source;
        settings::DbgCode_F = c.DbgCode;
        // The box and the log are new for each case, so their counts start at zero.
        TFakeMsgDlg box;
        TLiveLog log;
        PrepareLangIn(dir.Path());
        EXPECT_EQ(settings::LangDll.Get(), QLatin1String(c.LangDllAfter));
        ASSERT_EQ(box.Calls.size(), c.Warned ? 1u : 0u);
        const QStringList warnings = log.With(QLatin1String(kWarning));
        EXPECT_EQ(warnings.size(), c.Warned ? 1 : 0);
        if (c.Warned) {
            EXPECT_EQ(box.Calls[0].Text, QLatin1String(kWarning));
            EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning);
            // The warning dumps the language in use after the fallback, not the wanted one: LangDE
            // when LangIT was asked for.
            EXPECT_TRUE(warnings[0].contains(QStringLiteral("Dump: [") + QLatin1String(c.LangDllAfter) + QLatin1Char(']')));
        }
        const QStringList lang = log.With(QStringLiteral("Lang"));
        ASSERT_EQ(lang.size(), 1);
        EXPECT_TRUE(lang[0].contains(QStringLiteral("Dump: [") + QString::fromUtf8(c.Report) + QLatin1Char(']')))
            << lang[0].toStdString();
        // Asked before FreeLang, while the case's texts are loaded. The unknown id 99999 gives an
        // empty text, <99999> with ids only, or ?99999? with the debug code set.
        EXPECT_EQ(TLang::GetText(c.MissingId), QLatin1String(c.Missing));
        FreeLang();
    }
    settings::SetDefaultSettings(true);
}
