/*
 * Checks the settings catalogue, a table whose entries each tie a subkey and value name to a
 * global variable, a default and a reset group. The tests write through an entry and read the
 * variable, or the other way round, so a wrong link between the two shows up. The variables are
 * shared by the whole process and are not put back afterwards, so a test that checks setting
 * values first sets them itself. A reset is tested by changing the values beforehand, because a
 * reset that did nothing would otherwise pass.
 */
#include "settings/Settings.h"

#include "foundation/FoundationSettings.h"
#include "foundation/Lang.h"
#include "foundation/SysInfo.h"
#include "platform/Registry.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <variant>
#include <vector>

using namespace settings;

namespace {

using TValue = std::variant<int32_t, QString>;

// Variants holding different types compare unequal, so a comparison of two results also fails when
// the kinds differ.
TValue ValueOf(const TSettingEntry& e)
{
    return e.Kind == TSettingKind::Integer ? TValue(e.GetInteger()) : TValue(e.GetText());
}

// Returns the catalogue's own entry by reference, which lets callers compare addresses. An unknown
// name records a failure and yields a blank entry, so the test goes on without dereferencing null;
// that blank entry is tied to no variable.
const TSettingEntry& Setting(const char* subKey, const char* name)
{
    const TSettingEntry* e = FindSetting(QString::fromUtf8(subKey), QString::fromUtf8(name));
    EXPECT_NE(e, nullptr) << subKey << "\\" << name;
    static const TSettingEntry none{};
    return e ? *e : none;
}

// Gives every setting a value that no default has.
void ChangeEverySetting()
{
    for (const TSettingEntry& e : SettingsCatalogue()) {
        // STP_F keeps only the low byte: 12345 is 0x3039, so it ends up holding 0x39, which is 57.
        // That still differs from its default of 1.
        if (e.Kind == TSettingKind::Integer) e.SetInteger(12345);
        else e.SetText(QStringLiteral("changed"));
    }
    // Cleared so that a later check for true proves the reset itself set the flag.
    DefaultsLoaded = false;
}

TEST(SettingsCatalogue, EveryValueOnceInLoadOrderWithItsVariable)
{
    const auto catalogue = SettingsCatalogue();
    // Must be an ASSERT: the fixed indexes below, up to 75, would run past the end of a shorter
    // catalogue.
    ASSERT_EQ(catalogue.size(), 76u);
    EXPECT_STREQ(catalogue[0].Name, "Version");

    QSet<QString> seen;
    // Values that sit directly under the root have an empty subkey name and come before those of
    // the listed subkeys.
    std::vector<QString> keyOrder{QString()};
    for (const char* subKey : SettingsSubKeys()) keyOrder.push_back(QString::fromUtf8(subKey));
    size_t keyIndex = 0;
    for (const TSettingEntry& e : catalogue) {
        SCOPED_TRACE(e.Name);
        // Uniqueness is judged on subkey and name together, so one name may appear under two
        // subkeys.
        EXPECT_FALSE(seen.contains(e.SubKeyName() + QLatin1Char('\\') + e.ValueName()));
        seen.insert(e.SubKeyName() + QLatin1Char('\\') + e.ValueName());
        // An integer entry points at either a full integer or a single byte, never both, and a
        // text entry points at a text variable alone.
        EXPECT_EQ(e.Integer != nullptr || e.Byte != nullptr, e.Kind == TSettingKind::Integer);
        EXPECT_FALSE(e.Integer && e.Byte);
        EXPECT_EQ(e.Text != nullptr, e.Kind == TSettingKind::Text);
        // The subkeys come one after another, in their read order.
        while (keyIndex < keyOrder.size() && keyOrder[keyIndex] != e.SubKeyName()) ++keyIndex;
        // The index only moves forward. An entry whose subkey was already passed drives it to the
        // end, so that entry and all after it fail here; the first failure reported is the one
        // that matters.
        EXPECT_LT(keyIndex, keyOrder.size());
    }
    // Comparing addresses shows that the lookup hands out the catalogue's entry and not a copy.
    EXPECT_EQ(&Setting("", "NumStarts"), &catalogue[1]);
    EXPECT_EQ(&Setting("Enable", "STP_F"), &catalogue[75]);
    // The name exists, but under the root, so a lookup must match the subkey as well.
    EXPECT_EQ(FindSetting(QStringLiteral("Enable"), QStringLiteral("NumStarts")), nullptr);
    EXPECT_EQ(Setting("ScanFile\\Video", "S1B").Integer, &S1B);
    EXPECT_EQ(Setting("Cloud", "CloudCloudX0").Text, &CloudCloudX0);
}

TEST(SettingsCatalogue, TheProxyPasswordStaysInMemoryAndTheThemeIsSavedElsewhere)
{
    for (const TSettingEntry& e : SettingsCatalogue()) {
        const bool password = e.ValueName() == QLatin1String("ProxyPassword");
        const bool theme = e.ValueName() == QLatin1String("Theme");
        // The two flags are independent: the theme is loaded but not saved at exit, while the
        // password is neither.
        EXPECT_EQ(e.IsLoaded(), !password) << e.Name;
        EXPECT_EQ(e.IsSavedAtExit(), !password && !theme) << e.Name;
    }

    // Writing the catalogue back by its flags leaves no trace of the password in the store.
    TTestDir dir;
    SetDefaultSettings(true);
    // Set after the reset, which would otherwise wipe it and leave nothing to look for.
    ProxyPassword = QStringLiteral("s3cret-pass");
    {
        // The inner block destroys the registry object before the raw file is read below.
        TRegistry reg(dir.Path());
        for (const TSettingEntry& e : SettingsCatalogue()) {
            if (!e.IsSavedAtExit()) continue;
            // The leading backslash makes each path start at the root, whichever key the previous
            // round left open. For a root value the path is the backslash alone.
            ASSERT_TRUE(reg.OpenKey(QLatin1Char('\\') + e.SubKeyName(), true));
            if (e.Kind == TSettingKind::Integer) reg.WriteInteger(e.ValueName(), e.GetInteger());
            else reg.WriteString(e.ValueName(), e.GetText());
        }
        // The loop ends in the last subkey, so the root must be reopened. Finding ProxyUsername
        // there shows the right key was asked; otherwise the missing password would prove nothing.
        reg.OpenKey(QStringLiteral("\\"), false);
        EXPECT_FALSE(reg.ValueExists(QStringLiteral("ProxyPassword")));
        EXPECT_TRUE(reg.ValueExists(QStringLiteral("ProxyUsername")));
    }
    QFile values(dir.Path() + QStringLiteral("/.values"));
    ASSERT_TRUE(values.open(QIODevice::ReadOnly));
    // Searching the raw bytes also catches the password if it was stored under another name or
    // key.
    EXPECT_FALSE(values.readAll().contains("s3cret-pass"));
}

TEST(SettingsDefaults, AFullResetGivesTheseDefaults)
{
    // The expected values are written out here, not taken from the catalogue, so an accidental
    // change of a default is noticed.
    const struct {
        const char* subKey;
        const char* name;
        TSettingKind kind;
        TResetGroup group;
        TValue value;
    } cases[] = {
        {"", "Version", TSettingKind::Text, TResetGroup::Full, QStringLiteral("8.001")},
        {"", "NumStarts", TSettingKind::Integer, TResetGroup::Full, 0},
        {"", "LastCheckUpdateVersion", TSettingKind::Text, TResetGroup::Always, QString()},
        {"", "Theme", TSettingKind::Text, TResetGroup::Always, QStringLiteral("ZQM 8.x")},
        {"", "LangSource_F", TSettingKind::Integer, TResetGroup::Full, 4},
        {"", "NumMaxThreadsX32_F", TSettingKind::Integer, TResetGroup::Full, 24},
        {"", "ImageFileSizeMax", TSettingKind::Integer, TResetGroup::Full, 100000000},
        {"", "ImageResolutionMax", TSettingKind::Integer, TResetGroup::Full, 50000000},
        {"", "ProxyPort", TSettingKind::Integer, TResetGroup::Always, 8080},
        {"", "ProxyPassword", TSettingKind::Text, TResetGroup::Always, QString()},
        {"", "LogsMask", TSettingKind::Integer, TResetGroup::Always, 255},
        {"", "FileSizeSlowMin", TSettingKind::Integer, TResetGroup::Always, 100},
        {"DBLite", "DeleteCacheTooOld", TSettingKind::Integer, TResetGroup::Always, 180},
        {"Cloud", "CloudGoogleDrive", TSettingKind::Text, TResetGroup::Always, QStringLiteral("Google Drive")},
        {"Cloud", "CloudCloudX0", TSettingKind::Text, TResetGroup::Always, QStringLiteral("Box")},
        {"Cloud", "CloudCloudX1", TSettingKind::Text, TResetGroup::Always, QString()},
        {"Extensions", "VideoDarkExt", TSettingKind::Text, TResetGroup::Always, QStringLiteral(".wtv|")},
        {"Extensions", "ImageRawExt", TSettingKind::Text, TResetGroup::Always,
         QStringLiteral(".raw|.arw|.dng|.cr2|.cr3|.crw|.erf|.srw|.mrw|.orf|.rw2|.pef|.ptx|.sr2|.srf|.nef|.x3f|"
                        ".kdc|.raf|.3fr|.fff|.rwl|.nrw|")},
        {"CRC3", "FileSizeThreshold_2", TSettingKind::Integer, TResetGroup::Full, 50000000},
        {"CRC3", "ListExtFileX", TSettingKind::Text, TResetGroup::Full, QStringLiteral("-")},
        {"CRC3", "ListExtAudio", TSettingKind::Text, TResetGroup::Full,
         QStringLiteral("+.mp3|.wma|.ac3|.flac|.m4a|.mp2|.ogg|.opus|.amr|.wv|")},
        {"Tips", "TipMinMaxPanels", TSettingKind::Integer, TResetGroup::Always, 7},
        {"ScanFile\\Video", "S0ND", TSettingKind::Integer, TResetGroup::Always, 105000},
        {"Enable", "HashAlgo_F", TSettingKind::Integer, TResetGroup::Always, 4},
        {"Enable", "NetEnumAlgo_F", TSettingKind::Integer, TResetGroup::Always, 2},
        {"Enable", "EAPIHH_F", TSettingKind::Integer, TResetGroup::Always, 0},
        {"Enable", "STP_F", TSettingKind::Integer, TResetGroup::Always, 1},
    };
    ChangeEverySetting();
    // FRD receives the current time in seconds, so the clock is read on both sides of the reset
    // and the value must lie between the two readings.
    const int64_t before = QDateTime::currentSecsSinceEpoch();
    SetDefaultSettings(true);
    const int64_t after = QDateTime::currentSecsSinceEpoch();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TSettingEntry& e = Setting(c.subKey, c.name);
        EXPECT_EQ(e.Kind, c.kind);
        EXPECT_EQ(e.Group, c.group);
        EXPECT_EQ(ValueOf(e), c.value);
    }
    EXPECT_EQ(Version.Get(), QStringLiteral("8.001"));
    EXPECT_EQ(ImageDarkExt.Get().count(QLatin1Char('|')), 33);
    EXPECT_EQ(ListExtImage.Get().left(6), QStringLiteral("+.jpg|"));
    EXPECT_EQ(DefaultsLoaded.load(), true);
    // The default for LangDll depends on the machine's language, so the expected name is worked
    // out from the same language id.
    int32_t primary = 0;
    GetUILanguageIds(&primary);
    EXPECT_EQ(LangDll.Get(), LanguageKeyName(primary));
    EXPECT_TRUE(LangDll.Get().startsWith(QStringLiteral("Lang")));
    EXPECT_GE(FRD.load(), static_cast<int32_t>(before));
    EXPECT_LE(FRD.load(), static_cast<int32_t>(after));

    // Every value is back at its default: the full reset reaches both groups.
    for (const TSettingEntry& e : SettingsCatalogue()) {
        // Entries with a compute function get their default at reset time, so their fixed default
        // field is not what to expect.
        if (e.ComputeInteger || e.ComputeText) continue;
        EXPECT_EQ(ValueOf(e), e.Kind == TSettingKind::Integer ? TValue(e.IntegerDefault)
                                                              : TValue(QString::fromUtf8(e.TextDefault)))
            << e.Name;
    }
}

TEST(SettingsDefaults, APartialResetKeepsTheFullGroup)
{
    SetDefaultSettings(true);
    ChangeEverySetting();
    std::vector<TValue> changed;
    // The values are read back instead of assumed to be 12345, since STP_F holds less. They are
    // stored in catalogue order, which is how the index below pairs them up.
    for (const TSettingEntry& e : SettingsCatalogue()) changed.push_back(ValueOf(e));

    SetDefaultSettings(false);
    EXPECT_EQ(DefaultsLoaded.load(), true);
    size_t i = 0;
    for (const TSettingEntry& e : SettingsCatalogue()) {
        const TValue now = ValueOf(e);
        // The second branch relies on the changed values differing from every default; a default
        // equal to one of them would fail here although the reset worked.
        if (e.Group == TResetGroup::Full) EXPECT_EQ(now, changed[i]) << "kept: " << e.Name;
        else EXPECT_NE(now, changed[i]) << "reset: " << e.Name;
        ++i;
    }
    // The values the main window's defaults button must keep, and some it must reset.
    EXPECT_EQ(NumStarts.load(), 12345);
    EXPECT_EQ(Version.Get(), QStringLiteral("changed"));
    EXPECT_EQ(LangDll.Get(), QStringLiteral("changed"));
    EXPECT_EQ(ImageSizeMin.load(), 12345);
    EXPECT_EQ(Coverage100_2.load(), 12345);
    EXPECT_EQ(ProxyHost.Get(), QString());
    EXPECT_EQ(ProxyON.load(), 0);
    EXPECT_EQ(CloudOneDrive.Get(), QStringLiteral("OneDrive"));
    EXPECT_EQ(AudioAvc_F.load(), 1);
    EXPECT_EQ(S1B.load(), 1000000);
    EXPECT_EQ(TipOnStarting1.load(), 1);
    EXPECT_EQ(Theme.Get(), QStringLiteral("ZQM 8.x"));
    EXPECT_NE(FRD.load(), 12345);
}

TEST(SettingsDefaults, ResetTipsKeepsSwitchedOffTipsOnlyWhenAsked)
{
    // Only exactly -1 counts as switched off. With keep set, -1 stays while 5 goes back to 1, but
    // -2 is reset like any other value. Without keep, -1 is reset too.
    const struct {
        bool keep;
        int32_t before[5];
        int32_t after[5];
    } cases[] = {
        {true, {-1, 5, -1, 3, 0}, {-1, 1, -1, 10, 15}},
        {false, {-1, 5, -1, 3, 0}, {1, 1, 7, 10, 15}},
        {true, {-2, 1, 7, 10, 15}, {1, 1, 7, 10, 15}},
    };
    // The order must match the columns of the before and after arrays.
    TSettingInt* tips[5] = {&TipOnStarting1, &TipOn1stDoublon, &TipMinMaxPanels, &TipClicTabSearch, &TipMoveCell};
    for (const auto& c : cases) {
        for (int i = 0; i < 5; ++i) tips[i]->store(c.before[i]);
        // Differs from the default of 8080, so a reset reaching beyond the tips would be seen.
        ProxyPort = 1;
        ResetTips(c.keep);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(tips[i]->load(), c.after[i]) << "tip " << i << " keep " << c.keep;
        EXPECT_EQ(ProxyPort.load(), 1); // nothing but the tips
    }
}

TEST(SettingsDefaults, OnlyTheLowByteOfTheWorkerPriorityIsKept)
{
    // For example, 257 is 0x101 and keeps 1, and -1 has all bits set and keeps 255.
    const struct { int32_t stored; int32_t kept; } cases[] = {{257, 1}, {6, 6}, {-1, 255}, {0x1234, 0x34}};
    const TSettingEntry& stp = Setting("Enable", "STP_F");
    for (const auto& c : cases) {
        stp.SetInteger(c.stored);
        EXPECT_EQ(STP_F.load(), c.kept) << c.stored;
    }
    // An entry backed by a full integer is not cut: 257 stays 257.
    Setting("Enable", "Debug_F").SetInteger(257);
    EXPECT_EQ(Debug_F.load(), 257);
}

// Foundation cannot see the settings: the two it reads must reach it on every way they are set.
TEST(SettingsDefaults, FoundationGetsItsSettingsHandedDown)
{
    const TSettingEntry& debug = Setting("Enable", "Debug_F");
    const TSettingEntry& service = Setting("Enable", "EAPIHH_F");
    debug.SetInteger(4);
    // Both values are handed on by SetInteger, then by a reset, then by Clear, so each way of
    // setting them is covered. The 2 differs from the default of 0, so the reset has to pass on a
    // new value.
    service.SetInteger(2);
    EXPECT_EQ(foundationsettings::DebugFlags(), 4);
    EXPECT_EQ(foundationsettings::ServiceAddressChoice(), 2);
    SetDefaultSettings(true);
    EXPECT_EQ(foundationsettings::DebugFlags(), Debug_F.load());
    EXPECT_EQ(foundationsettings::ServiceAddressChoice(), EAPIHH_F.load());
    debug.Clear();
    EXPECT_EQ(foundationsettings::DebugFlags(), 0);
}

TEST(SettingsDefaults, TheTwoResetLevels)
{
    // What each level leaves in a value that was changed: "kept" keeps the changed value.
    const QString kept = QStringLiteral("kept");
    // The text marker also stands in integer rows, where it means that the number written before
    // the reset must survive.
    const struct {
        const char* subKey;
        const char* name;
        TValue full;
        TValue partial;
    } cases[] = {
        {"", "Version", QStringLiteral("8.001"), kept},
        {"", "NumStarts", 0, kept},
        {"", "LangSource_F", 4, kept},
        {"", "SNDFUS", 0, kept},
        {"", "Theme", QStringLiteral("ZQM 8.x"), QStringLiteral("ZQM 8.x")},
        {"", "ProxyPassword", QString(), QString()},
        {"", "FileSizeSlowMax", 50000000, 50000000},
        {"DBLite", "DeleteCacheTooOld", 180, 180},
        {"Cloud", "CloudCloudX1", QString(), QString()},
        {"Extensions", "VideoDarkExt", QStringLiteral(".wtv|"), QStringLiteral(".wtv|")},
        {"CRC3", "Coverage100_1", 5, kept},
        {"CRC3", "ListExtVideo", QStringLiteral("-"), kept},
        {"Tips", "TipMoveCell", 15, 15},
        {"ScanFile\\Video", "SPN", 3000, 3000},
        {"Enable", "STP_F", 1, 1},
    };
    for (bool all : {true, false}) {
        // A full reset first gives both rounds the same start.
        SetDefaultSettings(true);
        for (const auto& c : cases) {
            const TSettingEntry& e = Setting(c.subKey, c.name);
            if (e.Kind == TSettingKind::Integer) e.SetInteger(77);
            else e.SetText(kept);
        }
        DefaultsLoaded = false;
        SetDefaultSettings(all);
        EXPECT_TRUE(DefaultsLoaded.load());
        for (const auto& c : cases) {
            const TSettingEntry& e = Setting(c.subKey, c.name);
            TValue expected = all ? c.full : c.partial;
            // Turns the marker into the number written above: NumStarts, after a partial reset, is
            // expected to be 77.
            if (expected == TValue(kept) && e.Kind == TSettingKind::Integer) expected = 77;
            EXPECT_EQ(ValueOf(e), expected) << c.name << (all ? " full" : " partial");
        }
    }
}

TEST(SettingsTypes, TheWorkerPriorityIsOneByteAndTheExtensionListsEightBitText)
{
    static_assert(sizeof(STP_F) == 1);
    const TSettingEntry& images = Setting("Extensions", "ImageDarkExt");
    images.SetText(QStringLiteral(".caf\u00e9|.\u0436pg|"));
    // The accented letter fits the eight-bit text and survives; the Cyrillic one does not and
    // becomes a question mark.
    EXPECT_EQ(ImageDarkExt.Get(), QStringLiteral(".caf\u00e9|.?pg|")); // what the code page cannot hold is lost
    Setting("CRC3", "ListExtImage").SetText(QStringLiteral("+.\u0436pg|"));
    EXPECT_EQ(ListExtImage.Get(), QStringLiteral("+.\u0436pg|")); // other lists are full text
}

TEST(SettingsUnit, HoldsTheRunsAllocationTracker)
{
    EXPECT_TRUE(MemLeak.IsBalanced());
    EXPECT_EQ(MemLeak.GetReport(false), QStringLiteral("Mem Leak OFF"));
}

} // namespace
