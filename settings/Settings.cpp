/*
 * Expands the list SV_STARTUP_SETTINGS into the setting variables and into a constant table of
 * entries that point at them. Look-up, write order, resets and secrets all walk that table, so a
 * value added to the list reaches each of them. Entries write through SetInteger, SetText or
 * Clear, which also pass the flags that Foundation needs down to it. Resets change memory only;
 * secrets move between memory and the keyring through LoadSecretSettings and SaveSecretSettings.
 */
#include "settings/Settings.h"

#include "foundation/BuildInfo.h"
#include "foundation/FoundationSettings.h"
#include "foundation/Lang.h"
#include "foundation/LibClass.h"
#include "foundation/Logs.h"
#include "foundation/SysInfo.h"
#include "platform/AnsiCodePage.h"
#include "platform/Keyring.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

namespace settings {

// Adjacent literals join with nothing between them, so each line must end with "|" or two
// extensions would run together. The same holds for the lists below.
const char kImageDarkExt[] =
    ".psp|.wmf|.dcp|.dds|.dib|.txr|.dcr|.dcm|.ase|.cin|.crw|.emf|.exr|.fl3|.fxg|.hdr|.jxr|.kmz|.mnu|.mos|.pano|"
    ".pcd|.pdd|.pdp|.ple|.psb|.pxr|.rle|.sct|.shh|.sta|.u3d|.wdp|";
const char kAudioDarkExt[] =
    ".asf|.ape|.mpc|.mid|.midi|.adt|.adts|.aif|.aifc|.aiffs|.au|.ec3|.lpcm|.m3u|.m4b|.e4p|.rmi|.snd|.wax|.wpl|.x3f|";
const char kImageRawExt[] =
    ".raw|.arw|.dng|.cr2|.cr3|.crw|.erf|.srw|.mrw|.orf|.rw2|.pef|.ptx|.sr2|.srf|.nef|.x3f|.kdc|.raf|.3fr|.fff|"
    ".rwl|.nrw|";
const char kListExtImage[] =
    "+.jpg|.tiff|.tif|.png|.jpf|.jp2|.jfk|.heic|.heif|.raw|.dng|.cr2|.cr3|.crw|.erf|.mrw|.orf|.rw2|.pef|.ptx|.sr2|"
    ".srf|.nef|.x3f|.kdc|.raf|.3fr|.rwl|";
const char kListExtAudio[] = "+.mp3|.wma|.ac3|.flac|.m4a|.mp2|.ogg|.opus|.amr|.wv|";

// The kind completes the type name: Int gives TSettingInt, Byte gives TSettingByte and Text gives
// TSettingText.
#define SV_DEFINE_SETTING(kind, subKey, name, value, group, flags) TSetting##kind name;
SV_STARTUP_SETTINGS(SV_DEFINE_SETTING)
#undef SV_DEFINE_SETTING

std::atomic<bool> DefaultsLoaded{false};

QString DefaultLangDll()
{
    int32_t primary = 0;
    GetUILanguageIds(&primary);
    return LanguageKeyName(primary);
}

// Milliseconds times 10000 are the 100 ns ticks of a file time, counted from the Unix epoch:
// 1700000000000 ms comes out as 1700000000 seconds.
int32_t DefaultFRD()
{
    // Stored as a signed integer, like every integer setting.
    return static_cast<int32_t>(FileTimeToUnix(kFileTimeUnixEpoch + QDateTime::currentMSecsSinceEpoch() * 10000));
}

void HandDownSettings()
{
    foundationsettings::SetDebugFlags(Debug_F.load());
    foundationsettings::SetServiceAddressChoice(EAPIHH_F.load());
}

void TSettingEntry::SetInteger(int32_t value) const
{
    if (Integer) Integer->store(value);
    // Only the low 8 bits survive: 300 becomes 44 and -1 becomes 255.
    if (Byte) Byte->store(static_cast<uint8_t>(value & 0xFF));
    // After the store, because HandDownSettings reads the variables themselves.
    HandDownSettings();
}

void TSettingEntry::SetText(const QString& value) const
{
    // The trip through the code page makes the text in memory lose at once what the 8-bit form
    // cannot hold.
    if (Text) Text->Set(Has(sfAnsi) ? AnsiToUnicode(UnicodeToAnsi(value)) : value);
}

void TSettingEntry::ApplyDefault() const
{
    if (Kind == TSettingKind::Integer) SetInteger(DefaultInteger());
    else SetText(DefaultText());
}

void TSettingEntry::Clear() const
{
    if (Integer) Integer->store(0);
    if (Byte) Byte->store(0);
    // Byte and text entries need no hand-down, as both flags passed to Foundation are Int
    // settings.
    if (Integer) HandDownSettings();
    if (Text) Text->Set(QString());
}

namespace {

// The types of the variable and of the default choose the overload. A default of 0 could also pass
// as a null function pointer, but the exact match with int32_t wins.
constexpr TSettingEntry Entry(const char* subKey, const char* name, TSettingInt* variable, int32_t value,
                              TResetGroup group, uint8_t flags)
{
    return {subKey, name, TSettingKind::Integer, group, flags, variable, nullptr, nullptr, value, nullptr, nullptr, nullptr};
}

constexpr TSettingEntry Entry(const char* subKey, const char* name, TSettingInt* variable, int32_t (*compute)(),
                              TResetGroup group, uint8_t flags)
{
    // The 0 is a filler: DefaultInteger calls the function whenever one is set.
    return {subKey, name, TSettingKind::Integer, group, flags, variable, nullptr, nullptr, 0, nullptr, compute, nullptr};
}

constexpr TSettingEntry Entry(const char* subKey, const char* name, TSettingByte* variable, int32_t value,
                              TResetGroup group, uint8_t flags)
{
    // Still of kind Integer, so it is handled as a 32-bit value and narrowed only in SetInteger.
    return {subKey, name, TSettingKind::Integer, group, flags, nullptr, variable, nullptr, value, nullptr, nullptr, nullptr};
}

constexpr TSettingEntry Entry(const char* subKey, const char* name, TSettingText* variable, const char* value,
                              TResetGroup group, uint8_t flags)
{
    return {subKey, name, TSettingKind::Text, group, flags, nullptr, nullptr, variable, 0, value, nullptr, nullptr};
}

constexpr TSettingEntry Entry(const char* subKey, const char* name, TSettingText* variable, QString (*compute)(),
                              TResetGroup group, uint8_t flags)
{
    return {subKey, name, TSettingKind::Text, group, flags, nullptr, nullptr, variable, 0, nullptr, nullptr, compute};
}

// The value name is the variable's own name turned into text, so renaming a variable also renames
// its stored value.
#define SV_CATALOGUE_ENTRY(kind, subKey, name, value, group, flags) \
    Entry(subKey, #name, &name, value, TResetGroup::group, flags),
constexpr TSettingEntry kCatalogue[] = {SV_STARTUP_SETTINGS(SV_CATALOGUE_ENTRY)};
#undef SV_CATALOGUE_ENTRY

// Kept by hand: a subkey new to the catalogue must be added here too, at the matching place. The
// settings key itself, "", is not listed.
constexpr const char* kSubKeys[] = {"DBLite", "Cloud", "Extensions", "CRC3", "Tips", "ScanFile\\Video", "Enable"};

void ApplyGroup(TResetGroup group)
{
    for (const TSettingEntry& e : kCatalogue)
        if (e.Group == group) e.ApplyDefault();
}

} // namespace

std::span<const TSettingEntry> SettingsCatalogue() { return kCatalogue; }

std::span<const char* const> SettingsSubKeys() { return kSubKeys; }

// Version is held back until LangDll has been added: Version, NumStarts, LangDll, Theme becomes
// NumStarts, LangDll, Version, Theme. The pointers refer to the constant catalogue and stay valid
// for the whole run. An unknown subkey gives an empty list.
std::vector<const TSettingEntry*> SettingsWriteOrder(const QString& subKey)
{
    std::vector<const TSettingEntry*> order;
    const TSettingEntry* version = nullptr;
    for (const TSettingEntry& e : kCatalogue) {
        if (e.SubKeyName() != subKey) continue;
        if (qstrcmp(e.Name, "Version") == 0) {
            version = &e;
            continue;
        }
        order.push_back(&e);
        // The exchange empties version, so the check after the loop cannot add it twice.
        if (version && qstrcmp(e.Name, "LangDll") == 0) order.push_back(std::exchange(version, nullptr));
    }
    // Reached with a value only if no LangDll followed Version under this key.
    if (version) order.push_back(version);
    return order;
}

const TSettingEntry* FindSetting(const QString& subKey, const QString& name)
{
    // Both names must match exactly, including case.
    const auto it = std::find_if(std::begin(kCatalogue), std::end(kCatalogue), [&](const TSettingEntry& e) {
        return e.ValueName() == name && e.SubKeyName() == subKey;
    });
    return it == std::end(kCatalogue) ? nullptr : &*it;
}

void SetDefaultSettings(bool all)
{
    if (all) {
        // Each entry is in one of the two groups, so after a full reset every variable has been
        // given its default. Without it the Full group, such as NumStarts, keeps its present
        // values.
        for (const TSettingEntry& e : kCatalogue) e.Clear();
        ApplyGroup(TResetGroup::Full);
    }
    DefaultsLoaded = true;
    ApplyGroup(TResetGroup::Always);
}

void ResetTips(bool keepSwitchedOff)
{
    for (const TSettingEntry& e : kCatalogue) {
        if (e.SubKeyName() != QLatin1String("Tips")) continue;
        // A tip counted down from 7 to 3 returns to 7, while one at -1 is passed over.
        if (keepSwitchedOff && e.GetInteger() == -1) continue;
        e.ApplyDefault();
    }
}

namespace {

// Said once while the keyring stays out of reach; a keyring that answers again (another one
// made at the same address, say) is told about afresh when it goes.
std::atomic<IKeyring*> gNoKeyringLogged{nullptr};

void NoteKeyring(IKeyring& keyring, TKeyringResult result)
{
    // Any other result, even a failure, shows that the keyring answered. The mark is cleared only
    // if it names this keyring; the pointer is compared, never followed.
    if (result != TKeyringResult::Unavailable) {
        IKeyring* said = &keyring;
        gNoKeyringLogged.compare_exchange_strong(said, nullptr);
        return;
    }
    // Marking and testing in one atomic step lets only one of two threads log the same keyring.
    if (gNoKeyringLogged.exchange(&keyring) == &keyring) return;
    if (auto logs = GetLogs())
        logs->Log(QStringLiteral("InitExe"), __LINE__, QStringLiteral("SecretSettings"),
                  QStringLiteral("No keyring: the proxy password is kept for this run only"), llWarning, QString(), -1);
}

} // namespace

// The subkey is not part of the name, so two secrets must not share a value name. A different
// BuildKey looks under a different name.
QString SecretKeyName(const TSettingEntry& entry)
{
    return QLatin1String(CurrentBuild().BuildKey) + QLatin1Char('/') + entry.ValueName();
}

void LoadSecretSettings()
{
    IKeyring& keyring = GetKeyring();
    for (const TSettingEntry& e : kCatalogue) {
        if (!e.Has(sfSecret)) continue;
        QString secret;
        const TKeyringResult result = keyring.Read(SecretKeyName(e), secret);
        // Any other result leaves the variable as it was, so a password typed in this run is not
        // wiped by a failed read.
        if (result == TKeyringResult::Ok) e.SetText(secret);
        NoteKeyring(keyring, result);
    }
}

void SaveSecretSettings()
{
    IKeyring& keyring = GetKeyring();
    for (const TSettingEntry& e : kCatalogue) {
        if (!e.Has(sfSecret)) continue;
        // Read once, so that the test for empty and the write use the same text.
        const QString secret = e.GetText();
        // An emptied password leaves the keyring too.
        const TKeyringResult result =
            secret.isEmpty() ? keyring.Remove(SecretKeyName(e)) : keyring.Write(SecretKeyName(e), secret);
        NoteKeyring(keyring, result);
    }
}

} // namespace settings

TMemLeak MemLeak;
