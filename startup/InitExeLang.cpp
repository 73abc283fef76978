// The language step of start-up.
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "platform/AnsiCodePage.h"
#include "settings/Settings.h"
#include "startup/InitExeSteps.h"

namespace {

// The access code that also unlocks the debug texts elsewhere.
constexpr int32_t kDebugAccessCode = 6047;

} // namespace

void PrepareLangIn(const QString& folder)
{
    const QString function = QStringLiteral("PrepareLang");
    LogStepBegin(__LINE__, function);
    auto lang = std::make_shared<TLang>(folder, QString::fromLatin1(kProductMarkerText));
    // Set as the run's language object before any load, so it stays in place even when both loads
    // below fail.
    SetLang(lang);
    // Before any file is loaded: a mode that needs one is refused and leaves no source.
    lang->SetSourceMode(settings::LangSource_F.load());
    const QString suffix = QLatin1String(kLangFileEnding);
    // LangDll holds the name without its ending: the ending is added for the load here and chopped
    // off again when the name of the fallback is stored.
    if (lang->LoadDllByName(settings::LangDll.Get() + suffix) == -1) {
        // LangDll changes only once the first language has loaded; otherwise it keeps the wanted
        // name. The warning follows in both cases.
        if (lang->GetLanguageCount() > 0 && lang->LoadDll(0))
            settings::LangDll = lang->GetLoadedDllName().chopped(suffix.size());
        const QString text = QStringLiteral("Cannot load language dll. Default language ressource will be used!");
        LogInitExe(__LINE__, function, text, llWarning, settings::LangDll.Get());
        ShowMsgDlg(text, MsgDlgKind::Warning);
    }
    if (settings::DbgCode_F.load() == kDebugAccessCode) lang->SetMarkMissing(true);
    // The arg() with several arguments fills its places in one pass, so a "%1" inside a translated
    // text is not taken for a place. LangDll is read after the fallback may have changed it.
    const QString report =
        QStringLiteral("\r\nLanguage:%1 (%2) Version:%3")
            .arg(settings::LangDll.Get(), TLang::GetText(textid::kLanguageName), TLang::GetText(textid::kVersion)) +
        QStringLiteral("     Rev:%1    Date last rev.:%2")
            .arg(TLang::GetText(textid::kRevision), TLang::GetText(textid::kRevisionDate));
    LogInitExe(__LINE__, function, QStringLiteral("Lang"), llInit, AnsiToUnicode(UnicodeToAnsi(report)));
    LogStepEnd(__LINE__, function);
}

void PrepareLang() { PrepareLangIn(GetLangFolder()); }
