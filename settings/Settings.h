#pragma once
// The start-up settings: one process-wide variable per stored value, the catalogue that
// gives each its subkey, value name, type, default and reset group, and the two resets.
//
// Every variable is zero or empty at program load. They are written on the main thread only
// (start-up, the settings page, the reset buttons) and read by worker threads without a lock
// of their own: integers are atomics, texts are TSettingText, whose copy in and out is
// guarded. A worker may see a reset half done (some values old, some new), never a torn value.
// Every integer is stored as a signed 32-bit value; the worker priority STP_F is held as one
// byte, and the extension lists of "Extensions" hold only what the 8-bit code page can.
//
// The catalogue lists the values in the order the load reads them: the settings key itself
// (Version first), then the subkeys in the order of SettingsSubKeys(). The write-back follows
// SettingsWriteOrder(), which differs only in the place of Version. The flags tell the load
// and the write-back step what to leave out.
#include "foundation/MemLeak.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

// A text setting that threads may read while the main thread replaces it.
class TSettingText {
public:
    QString Get() const
    {
        std::lock_guard guard(mLock);
        return mValue;
    }
    void Set(const QString& value)
    {
        std::lock_guard guard(mLock);
        mValue = value;
    }
    operator QString() const { return Get(); }
    TSettingText& operator=(const QString& value)
    {
        Set(value);
        return *this;
    }

private:
    mutable std::mutex mLock;
    QString mValue;
};

using TSettingInt = std::atomic<int32_t>;
using TSettingByte = std::atomic<uint8_t>;

// The stored type: a dword or a text.
enum class TSettingKind : uint8_t { Integer, Text };
// Full: restored only by the full reset. Always: by either reset.
enum class TResetGroup : uint8_t { Full, Always };

enum TSettingFlag : uint8_t {
    sfNone = 0,
    sfSecret = 1,         // never in the store: kept in the user's keyring (LoadSecretSettings)
    sfNotSavedAtExit = 2, // loaded, but the write-back at exit leaves it to the main window's own save
    sfAnsi = 4,           // a text held in the 8-bit code page: what it cannot hold becomes "?"
};

// The catalogue, one line per value:
// X(kind, subkey, name, default, reset group, flags). A default that is a function is
// computed when the defaults are applied.
#define SV_STARTUP_SETTINGS(X)                                                                   \
    X(Text, "", Version, "8.001", Full, sfNone)                                                  \
    X(Int, "", NumStarts, 0, Full, sfNone)                                                       \
    X(Text, "", LangDll, settings::DefaultLangDll, Full, sfNone)                                 \
    X(Text, "", Theme, "ZQM 8.x", Always, sfNotSavedAtExit)                                      \
    X(Int, "", LangSource_F, 4, Full, sfNone)                                                    \
    X(Int, "", DbgCode_F, 0, Full, sfNone)                                                       \
    X(Int, "", WPDRetryDurationOnBusy, 2, Full, sfNone)                                          \
    X(Int, "", SkipHiddenDir_F, 0, Full, sfNone)                                                 \
    X(Int, "", NumMaxThreadsX32_F, 24, Full, sfNone)                                             \
    X(Int, "", NumMaxThreadsX64_F, 64, Full, sfNone)                                             \
    X(Int, "", LastCheckUpdate, 0, Always, sfNone)                                               \
    X(Text, "", LastCheckUpdateVersion, "", Always, sfNone)                                      \
    X(Int, "", NCLD, 0, Always, sfNone)                                                          \
    X(Int, "", FRD, settings::DefaultFRD, Always, sfNone)                                        \
    X(Int, "", ImageSizeMin, 8, Full, sfNone)                                                    \
    X(Int, "", ImageFileSizeMax, 100000000, Full, sfNone)                                        \
    X(Int, "", ImageResolutionMax, 50000000, Full, sfNone)                                       \
    X(Int, "", SNDFUS, 0, Full, sfNone)                                                          \
    X(Int, "", ProxyON, 0, Always, sfNone)                                                       \
    X(Text, "", ProxyHost, "", Always, sfNone)                                                   \
    X(Int, "", ProxyPort, 8080, Always, sfNone)                                                  \
    X(Text, "", ProxyUsername, "", Always, sfNone)                                               \
    X(Text, "", ProxyPassword, "", Always, sfSecret)                                         \
    X(Int, "", LogsMask, 255, Always, sfNone)                                                    \
    X(Int, "", FileSizeSlowMin, 100, Always, sfNone)                                             \
    X(Int, "", FileSizeSlowMax, 50000000, Always, sfNone)                                        \
    X(Int, "DBLite", NextCheckDeleteCacheTooOld, 0, Always, sfNone)                              \
    X(Int, "DBLite", DeleteCacheTooOld, 180, Always, sfNone)                                     \
    X(Text, "Cloud", CloudOneDrive, "OneDrive", Always, sfNone)                                  \
    X(Text, "Cloud", CloudDropBox, "DropBox", Always, sfNone)                                    \
    X(Text, "Cloud", CloudGoogleDrive, "Google Drive", Always, sfNone)                           \
    X(Text, "Cloud", CloudICloudDrive, "iCloudDrive", Always, sfNone)                            \
    X(Text, "Cloud", CloudCloudX0, "Box", Always, sfNone)                                        \
    X(Text, "Cloud", CloudCloudX1, "", Always, sfNone)                                           \
    X(Text, "Extensions", ImageDarkExt, settings::kImageDarkExt, Always, sfAnsi)                 \
    X(Text, "Extensions", VideoDarkExt, ".wtv|", Always, sfAnsi)                                 \
    X(Text, "Extensions", AudioDarkExt, settings::kAudioDarkExt, Always, sfAnsi)                 \
    X(Text, "Extensions", TextDarkExt, "", Always, sfAnsi)                                       \
    X(Text, "Extensions", ImageRawExt, settings::kImageRawExt, Always, sfAnsi)                   \
    X(Int, "CRC3", FileSizeThreshold_1, 5000000, Full, sfNone)                                   \
    X(Int, "CRC3", Coverage100_1, 5, Full, sfNone)                                               \
    X(Int, "CRC3", FileSizeThreshold_2, 50000000, Full, sfNone)                                  \
    X(Int, "CRC3", Coverage100_2, 1, Full, sfNone)                                               \
    X(Text, "CRC3", ListExtFileX, "-", Full, sfNone)                                             \
    X(Text, "CRC3", ListExtImage, settings::kListExtImage, Full, sfNone)                         \
    X(Text, "CRC3", ListExtVideo, "-", Full, sfNone)                                             \
    X(Text, "CRC3", ListExtAudio, settings::kListExtAudio, Full, sfNone)                         \
    X(Int, "Tips", TipOnStarting1, 1, Always, sfNone)                                            \
    X(Int, "Tips", TipOn1stDoublon, 1, Always, sfNone)                                           \
    X(Int, "Tips", TipMinMaxPanels, 7, Always, sfNone)                                           \
    X(Int, "Tips", TipClicTabSearch, 10, Always, sfNone)                                         \
    X(Int, "Tips", TipMoveCell, 15, Always, sfNone)                                              \
    X(Int, "ScanFile\\Video", S1B, 1000000, Always, sfNone)                                      \
    X(Int, "ScanFile\\Video", S0ND, 105000, Always, sfNone)                                      \
    X(Int, "ScanFile\\Video", S1ND, 115000, Always, sfNone)                                      \
    X(Int, "ScanFile\\Video", SPL, 1000, Always, sfNone)                                         \
    X(Int, "ScanFile\\Video", SPN, 3000, Always, sfNone)                                         \
    X(Int, "Enable", AudioMmf_F, 1, Always, sfNone)                                              \
    X(Int, "Enable", AudioWmf_F, 1, Always, sfNone)                                              \
    X(Int, "Enable", AudioAvc_F, 1, Always, sfNone)                                              \
    X(Int, "Enable", HashAlgo_F, 4, Always, sfNone)                                              \
    X(Int, "Enable", Crc2Recopy_F, 1, Always, sfNone)                                            \
    X(Int, "Enable", ExifThumb_F, 1, Always, sfNone)                                             \
    X(Int, "Enable", MetadataAlgo_F, 1, Always, sfNone)                                          \
    X(Int, "Enable", NetEnumAlgo_F, 2, Always, sfNone)                                           \
    X(Int, "Enable", EAPIHH_F, 0, Always, sfNone)                                                \
    X(Int, "Enable", VideoTutoForce_F, 0, Always, sfNone)                                        \
    X(Int, "Enable", NoIdentifySubGroupsIfMNSC_F, 1, Always, sfNone)                             \
    X(Int, "Enable", ThumbCachePhoto_F, 2, Always, sfNone)                                       \
    X(Int, "Enable", ThumbCacheVideo_F, 2, Always, sfNone)                                       \
    X(Int, "Enable", ThumbCacheAudio_F, 2, Always, sfNone)                                       \
    X(Int, "Enable", ThumbMethodImage_F, 2, Always, sfNone)                                      \
    X(Int, "Enable", ThumbMethodVideo_F, 2, Always, sfNone)                                      \
    X(Int, "Enable", ThumbMethodAudio_F, 2, Always, sfNone)                                      \
    X(Int, "Enable", Debug_F, 0, Always, sfNone)                                                 \
    X(Byte, "Enable", STP_F, 1, Always, sfNone)

namespace settings {

// Default lists of the subkeys "Extensions" and "CRC3".
extern const char kImageDarkExt[];
extern const char kAudioDarkExt[];
extern const char kImageRawExt[];
extern const char kListExtImage[];
extern const char kListExtAudio[];

// Computed defaults: the language key name of the user-interface language, and the current
// time in Unix seconds.
QString DefaultLangDll();
int32_t DefaultFRD();

#define SV_DECLARE_SETTING(kind, subKey, name, value, group, flags) extern TSetting##kind name;
SV_STARTUP_SETTINGS(SV_DECLARE_SETTING)
#undef SV_DECLARE_SETTING

// Foundation reads Debug_F and EAPIHH_F without knowing this unit: every write through a
// catalogue entry hands them down (foundation/FoundationSettings.h); code that writes the
// variables directly calls this afterwards.
void HandDownSettings();

// Set whenever defaults are applied (either reset); the main window's own settings step tests
// it, applies its own defaults too and clears it.
extern std::atomic<bool> DefaultsLoaded;

struct TSettingEntry {
    const char* SubKey; // "" for the settings key itself, else a key path below it
    const char* Name;   // the value name, the same as the variable's
    TSettingKind Kind;
    TResetGroup Group;
    uint8_t Flags;
    TSettingInt* Integer;         // the variable of an integer value
    TSettingByte* Byte;           // the variable of an integer value held as one byte
    TSettingText* Text;           // the variable of a text value
    int32_t IntegerDefault;
    const char* TextDefault;      // UTF-8
    int32_t (*ComputeInteger)();  // when set, computes the default in place of IntegerDefault
    QString (*ComputeText)();     // when set, computes the default in place of TextDefault

    QString SubKeyName() const { return QString::fromUtf8(SubKey); }
    QString ValueName() const { return QString::fromUtf8(Name); }
    bool Has(TSettingFlag flag) const { return (Flags & flag) != 0; }
    // Whether the load reads it from the store and the write-back at exit writes it there.
    bool IsLoaded() const { return !Has(sfSecret); }
    bool IsSavedAtExit() const { return !Has(sfSecret) && !Has(sfNotSavedAtExit); }

    int32_t GetInteger() const { return Integer ? Integer->load() : Byte ? Byte->load() : 0; }
    QString GetText() const { return Text ? Text->Get() : QString(); }
    // Store a value read from the store into the variable: a byte keeps the low 8 bits, an
    // 8-bit text what the code page holds.
    void SetInteger(int32_t value) const;
    void SetText(const QString& value) const;
    // The value the defaults give it now, as an integer or a text.
    int32_t DefaultInteger() const { return ComputeInteger ? ComputeInteger() : IntegerDefault; }
    QString DefaultText() const { return ComputeText ? ComputeText() : QString::fromUtf8(TextDefault); }
    void ApplyDefault() const;
    void Clear() const;
};

// Every value, in the order the load reads them.
std::span<const TSettingEntry> SettingsCatalogue();
// The values of one key (subKey "" for the settings key itself) in the order the write-back
// writes them: the load's order, but Version after LangDll.
std::vector<const TSettingEntry*> SettingsWriteOrder(const QString& subKey);
// nullptr when the subkey holds no such value.
const TSettingEntry* FindSetting(const QString& subKey, const QString& name);
// The subkeys of the settings key, in the order they are read and written.
std::span<const char* const> SettingsSubKeys();

// A full reset (all) first clears every variable, then applies the defaults of the group Full;
// both kinds then set DefaultsLoaded and apply the group Always. Nothing is written to the store.
void SetDefaultSettings(bool all);
// Sets the five tips back to their defaults; with keepSwitchedOff a tip at -1 stays at -1.
void ResetTips(bool keepSwitchedOff);

// The secrets (the proxy password) in the user's keyring, under keys of this build. Where no
// keyring answers they stay what they are in memory, for this run only, which is logged once.
void LoadSecretSettings();
void SaveSecretSettings();
// The keyring's key name of a secret setting.
QString SecretKeyName(const TSettingEntry& entry);

} // namespace settings

// The run's allocation tracker, from program load to exit.
extern TMemLeak MemLeak;
