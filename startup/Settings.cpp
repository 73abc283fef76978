/*
 * Defines the start-up settings and a constant catalogue that describes them, both expanded from
 * the one list SV_STARTUP_SETTINGS, so a variable and its entry cannot drift apart. An entry
 * points at its variable, which is how a walk over the constant table changes the live values.
 * Resets are such walks, filtered by group or by sub key. Integer writes made through an entry
 * also pass the debug flags and the service address choice down to the foundation layer.
 */
#include "startup/Settings.h"

#include "foundation/FoundationSettings.h"
#include "foundation/Lang.h"
#include "foundation/LibClass.h"
#include "foundation/SysInfo.h"

#include <QDateTime>

#include <algorithm>

namespace settings {

// In these lists a bar follows every extension, the last one included. Adjacent literals are
// joined with nothing between them, so a line without its closing bar would fuse two extensions.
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

// The kind is pasted onto TSetting, so Int defines a TSettingInt.
#define SV_DEFINE_SETTING(kind, subKey, name, value, group, flags) TSetting##kind name;
SV_STARTUP_SETTINGS(SV_DEFINE_SETTING)
#undef SV_DEFINE_SETTING

std::atomic<uint8_t> DefaultsApplied{0};

QString DefaultLangDll()
{
    int32_t primary = 0;
    GetUILanguageIds(&primary);
    return LanguageKeyName(primary);
}

// Milliseconds times 10000 give the 100-nanosecond units of a FILETIME: one second is 1000 ms, or
// 10000000 units.
int32_t DefaultFRD()
{
    // Stored as a signed integer, like every integer setting.
    return static_cast<int32_t>(FileTimeToUnix(kFileTimeUnixEpoch + QDateTime::currentMSecsSinceEpoch() * 10000));
}

// Runs after every integer write made through an entry, whichever setting it was, so the
// foundation layer's values follow without the entry knowing which two matter.
void HandDownSettings()
{
    foundationsettings::SetDebugFlags(Debug_F.load());
    foundationsettings::SetServiceAddressChoice(EAPIHH_F.load());
}

void TSettingEntry::SetInteger(int32_t value) const
{
    if (!Integer) return;
    // With sfLowByte only the low eight bits are kept: 300 is stored as 44, and -1 as 255.
    Integer->store(Has(sfLowByte) ? (value & 0xFF) : value);
    HandDownSettings();
}

void TSettingEntry::SetText(const QString& value) const
{
    if (Text) Text->Set(value);
}

// Takes the same path as an ordinary write, so a default is masked and handed down too.
void TSettingEntry::ApplyDefault() const
{
    if (Kind == TSettingKind::Integer) SetInteger(DefaultInteger());
    else SetText(DefaultText());
}

// Writes 0 or an empty text, whatever the entry's default is.
void TSettingEntry::Clear() const
{
    if (Integer) {
        Integer->store(0);
        HandDownSettings();
    }
    if (Text) Text->Set(QString());
}

namespace {

// The type of the variable and of the default picks among the four overloads: a fixed value or a
// function that computes it, for an integer or a text. The fields of the other forms stay null or
// 0.
constexpr TSettingEntry Entry(const char* subKey, const char* name, TSettingInt* variable, int32_t value,
                              TResetGroup group, uint8_t flags)
{
    return {subKey, name, TSettingKind::Integer, group, flags, variable, nullptr, value, nullptr, nullptr, nullptr};
}

constexpr TSettingEntry Entry(const char* subKey, const char* name, TSettingInt* variable, int32_t (*compute)(),
                              TResetGroup group, uint8_t flags)
{
    return {subKey, name, TSettingKind::Integer, group, flags, variable, nullptr, 0, nullptr, compute, nullptr};
}

constexpr TSettingEntry Entry(const char* subKey, const char* name, TSettingText* variable, const char* value,
                              TResetGroup group, uint8_t flags)
{
    return {subKey, name, TSettingKind::Text, group, flags, nullptr, variable, 0, value, nullptr, nullptr};
}

constexpr TSettingEntry Entry(const char* subKey, const char* name, TSettingText* variable, QString (*compute)(),
                              TResetGroup group, uint8_t flags)
{
    return {subKey, name, TSettingKind::Text, group, flags, nullptr, variable, 0, nullptr, nullptr, compute};
}

// The variable's own name becomes the value name that FindSetting compares, so renaming a variable
// renames its setting.
#define SV_CATALOGUE_ENTRY(kind, subKey, name, value, group, flags) \
    Entry(subKey, #name, &name, value, TResetGroup::group, flags),
constexpr TSettingEntry kCatalogue[] = {SV_STARTUP_SETTINGS(SV_CATALOGUE_ENTRY)};
#undef SV_CATALOGUE_ENTRY

// Kept by hand, apart from the catalogue: a new sub key in the settings list does not appear here
// by itself.
constexpr const char* kSubKeys[] = {"DBLite", "Cloud", "Extensions", "CRC3", "Tips", "ScanFile\\Video", "Enable"};

void ApplyGroup(TResetGroup group)
{
    for (const TSettingEntry& e : kCatalogue)
        if (e.Group == group) e.ApplyDefault();
}

} // namespace

std::span<const TSettingEntry> SettingsCatalogue() { return kCatalogue; }

std::span<const char* const> SettingsSubKeys() { return kSubKeys; }

// Both names must match exactly, case included. The answer points into the constant table, so it
// stays valid for the whole run; null when nothing matches.
const TSettingEntry* FindSetting(const QString& subKey, const QString& name)
{
    const auto it = std::find_if(std::begin(kCatalogue), std::end(kCatalogue), [&](const TSettingEntry& e) {
        return e.ValueName() == name && e.SubKeyName() == subKey;
    });
    return it == std::end(kCatalogue) ? nullptr : &*it;
}

void SetDefaultSettings(bool all)
{
    if (all) {
        // Clearing first leaves no old value behind in an entry that neither group below resets.
        // Until those defaults are applied, readers can see 0 or empty texts.
        for (const TSettingEntry& e : kCatalogue) e.Clear();
        ApplyGroup(TResetGroup::Full);
    }
    DefaultsApplied = 1;
    ApplyGroup(TResetGroup::Always);
}

void ResetTips(bool keepSwitchedOff)
{
    for (const TSettingEntry& e : kCatalogue) {
        if (e.SubKeyName() != QLatin1String("Tips")) continue;
        // A tip at -1 counts as switched off and is passed over only when the caller asks to keep
        // it; otherwise it gets its default back like the others.
        if (keepSwitchedOff && e.GetInteger() == -1) continue;
        e.ApplyDefault();
    }
}

} // namespace settings

TMemLeak MemLeak;
