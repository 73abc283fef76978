/*
 * Checks how the settings are loaded from a key kept as files in a temporary folder, and how they
 * are written back. A test puts the key or the settings in memory into a known state, calls
 * RegistryLoadStep1At or RegistrySaveStep1At, and looks at the values, the files and the log. The
 * settings, the log and the step counter are shared by the whole process, so a test sets what it
 * depends on before the call. TStore gives a key that already went through a first start; Brief
 * shortens log entries so that their order can be compared.
 */
#include "startup/InitExe.h"

#include "foundation/Logs.h"
#include "platform/Registry.h"
#include "settings/Settings.h"
#include "support/FsFixtures.h"
#include "support/KeyringFake.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

namespace {

// A store with a first start behind it and a marker value that a reset would lose.
struct TStore {
    // Declared first because Root and Logs are built from it, and members are initialised in the
    // order of declaration.
    TTestDir Dir;
    QString Root = Dir.File(QStringLiteral("key"));
    QString Logs = Dir.File(QStringLiteral("logs"));

    TStore()
    {
        // The log comes before the first save, so that save's begin and end are the first two step
        // entries of every store.
        SetLogs(std::make_shared<TLogs>(3, Logs));
        settings::SetDefaultSettings(true);
        RegistrySaveStep1At(Root);
        TRegistry reg(Root);
        reg.OpenKey(QStringLiteral("\\"), false);
        // The default is 0, so after a load 7 means that the key was kept and 0 that it was reset.
        reg.WriteInteger(QStringLiteral("NumStarts"), 7);
        reg.CloseKey();
    }
    ~TStore() { FreeLogs(); }

    // A failed ASSERT leaves this function but not the test that called it; the failure is still
    // reported.
    void Change(const QString& key, const std::function<void(TRegistry&)>& change)
    {
        TRegistry reg(Root);
        ASSERT_TRUE(reg.OpenKey(key, false));
        change(reg);
        reg.CloseKey();
    }

    // Ends the log to read it, so call it after the last load or save whose entries matter: later
    // ones are not in the result. The destructor's FreeLogs then runs a second time.
    QStringList Records()
    {
        FreeLogs();
        const TLogContent log = ReadLogFolder(Logs);
        EXPECT_TRUE(log.Ok) << log.Error.toStdString();
        return log.Records;
    }
};

// "Level line message" of an entry of the load or of the write-back ("save" for the latter's
// line), "+error" when it names a system error; empty for any other entry.
QString Brief(const QString& record)
{
    // Captures the level, the line, the function and the message up to the first carriage return.
    // A load entry with level Init, Ln:439 and "Begin Step 11" becomes "Init 439 Begin Step 11";
    // the same from the save becomes "Init save Begin Step 11", so line numbers of the save are
    // not compared while those of the load are.
    static const QRegularExpression head(
        QStringLiteral("^\\[(\\w+)\\].*  Ln:(\\d+)  Fct:\"(RegistryLoadStep1|RegistrySaveStep1)\"\r\nDesc: ([^\r]*)"));
    const QRegularExpressionMatch m = head.match(record);
    if (!m.hasMatch()) return QString();
    const bool save = m.captured(3) == QStringLiteral("RegistrySaveStep1");
    return m.captured(1) + QLatin1Char(' ') + (save ? QStringLiteral("save") : m.captured(2)) + QLatin1Char(' ') +
           m.captured(4) + (record.contains(QStringLiteral("GetLastError()")) ? QStringLiteral(" +error") : QString());
}

} // namespace

TEST(SettingsLoad, FirstStartWritesTheDefaultsAndTheSecondReadsThemBack)
{
    TTestDir dir;
    const QString root = dir.File(QStringLiteral("key"));
    settings::SetDefaultSettings(true);
    settings::DefaultsLoaded = false;
    // A value that neither the defaults nor the store hold: if it is gone after the load, the load
    // has really set the text.
    settings::ProxyHost = QStringLiteral("garbage");
    RegistryLoadStep1At(root);
    EXPECT_EQ(settings::DefaultsLoaded.load(), true);
    EXPECT_EQ(settings::NumStarts.load(), 0);
    EXPECT_EQ(settings::ProxyHost.Get(), QString());
    EXPECT_EQ(settings::Version.Get(), QStringLiteral("8.001"));

    {
        // The block ends the life of reg before the next load reads the key; there is no CloseKey
        // here.
        TRegistry reg(root);
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Enable"), false));
        reg.WriteInteger(QStringLiteral("STP_F"), 0x1234);
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
        reg.WriteString(QStringLiteral("ProxyHost"), QStringLiteral("proxy.lan"));
    }
    // Put back to false so that the check below sees whether this load fell back to the defaults.
    settings::DefaultsLoaded = false;
    RegistryLoadStep1At(root);
    EXPECT_EQ(settings::DefaultsLoaded.load(), false);
    EXPECT_EQ(settings::ProxyHost.Get(), QStringLiteral("proxy.lan"));
    EXPECT_EQ(settings::STP_F.load(), 0x34); // only the low byte
}

TEST(SettingsLoad, WhatResetsTheKeyAndWhatDoesNot)
{
    // An integer that is missing or has the wrong type resets the whole key, and so does a text
    // stored as an integer. A text that is merely missing does not, nor does the absence of Cloud
    // or Extensions, while Tips and ScanFile\Video have to be there.
    const struct {
        const char* name;
        QString key;
        std::function<void(TRegistry&)> change;
        bool reset;
    } cases[] = {
        {"version 8.000", QStringLiteral("\\"),
         [](TRegistry& r) { r.WriteString(QStringLiteral("Version"), QStringLiteral("8.000")); }, true},
        {"integer stored as text", QStringLiteral("\\"),
         [](TRegistry& r) { r.WriteString(QStringLiteral("ProxyPort"), QStringLiteral("8080")); }, true},
        {"missing integer", QStringLiteral("\\Enable"), [](TRegistry& r) { r.DeleteValue(QStringLiteral("STP_F")); },
         true},
        {"missing Tips", QStringLiteral("\\"), [](TRegistry& r) { r.DeleteKey(QStringLiteral("\\Tips")); }, true},
        {"missing ScanFile\\Video", QStringLiteral("\\"),
         [](TRegistry& r) { r.DeleteKey(QStringLiteral("\\ScanFile\\Video")); }, true},
        {"missing Cloud", QStringLiteral("\\"), [](TRegistry& r) { r.DeleteKey(QStringLiteral("\\Cloud")); }, false},
        {"missing Extensions", QStringLiteral("\\"),
         [](TRegistry& r) { r.DeleteKey(QStringLiteral("\\Extensions")); }, false},
        {"missing text", QStringLiteral("\\"), [](TRegistry& r) { r.DeleteValue(QStringLiteral("ProxyHost")); }, false},
        {"text of another type", QStringLiteral("\\"),
         [](TRegistry& r) { r.WriteInteger(QStringLiteral("ProxyHost"), 3); }, true},
    };
    for (const auto& c : cases) {
        TStore store;
        store.Change(c.key, c.change);
        settings::DefaultsLoaded = false;
        RegistryLoadStep1At(store.Root);
        EXPECT_EQ(settings::NumStarts.load(), c.reset ? 0 : 7) << c.name;
        EXPECT_EQ(settings::DefaultsLoaded.load(), c.reset) << c.name;
        // After a reset the key is whole again: the next load keeps what it finds.
        RegistryLoadStep1At(store.Root);
        EXPECT_EQ(settings::DefaultsLoaded.load(), c.reset) << c.name;
        if (QString::fromLatin1(c.name) == QStringLiteral("missing Cloud")) {
            EXPECT_TRUE(settings::CloudOneDrive.Get().isEmpty()); // read as empty, not reset
        }
    }
}

// Follows the step numbers through a reset. From 10, the load begins as step 11, finds the fault
// and starts again inside itself as step 12, and that inner load writes the defaults as step 13.
// An end entry shows the counter as it stands, not the number its step began with, so the save and
// both loads end with 13.
TEST(SettingsLoad, AResetLogsItsStepsInOrder)
{
    const struct {
        QString key;
        std::function<void(TRegistry&)> change;
        QString failure;
    } cases[] = {
        {QStringLiteral("\\"), [](TRegistry& r) { r.WriteString(QStringLiteral("Version"), QStringLiteral("8.000")); },
         QStringLiteral("Info 455 Reloading default registry")},
        {QStringLiteral("\\"), [](TRegistry& r) { r.WriteString(QStringLiteral("ProxyPort"), QStringLiteral("8080")); },
         QStringLiteral("Warning 581 Invalid data type for 'ProxyPort'")},
        {QStringLiteral("\\Enable"), [](TRegistry& r) { r.DeleteValue(QStringLiteral("STP_F")); },
         QStringLiteral("Warning 581 Failed to get data for 'STP_F'")},
    };
    for (const auto& c : cases) {
        TStore store;
        store.Change(c.key, c.change);
        // Set after the store is built, since the save in its constructor takes a step number too.
        StartupStepCounter = 10;
        RegistryLoadStep1At(store.Root);
        QStringList steps;
        for (const QString& r : store.Records())
            if (const QString b = Brief(r); !b.isEmpty()) steps << b;
        // The defaults' own write-back counts as a step of its own.
        ASSERT_GE(steps.size(), 2);
        steps = steps.mid(2); // the store's own first start
        EXPECT_EQ(steps, (QStringList{QStringLiteral("Init 439 Begin Step 11"), c.failure,
                                      QStringLiteral("Init 439 Begin Step 12"), QStringLiteral("Init save Begin Step 13"),
                                      QStringLiteral("Init save End Step 13"), QStringLiteral("Init 590 End Step 13"),
                                      QStringLiteral("Init 590 End Step 13")}));
    }
}

TEST(SettingsLoad, AKeyThatCannotBeDeletedEndsInDefaultsInMemory)
{
    TStore store;
    store.Change(QStringLiteral("\\"), [](TRegistry& r) { r.WriteString(QStringLiteral("ProxyPort"), QStringLiteral("x")); });
    // Locked only after the change, which still has to write into the key. Being declared after
    // the store, the lock is also released before the store is destroyed.
    fixtures::TLockedFolder lock(store.Dir.Path());
    if (!lock.Ok()) GTEST_SKIP() << "cannot lock a folder here";
    // A reset starts the load again inside itself, so a faulty key that stays in place could make
    // it repeat without end.
    RegistryLoadStep1At(store.Root); // must return
    EXPECT_EQ(settings::NumStarts.load(), 0);
    EXPECT_EQ(settings::Version.Get(), QStringLiteral("8.001"));
}

TEST(SettingsLoad, ProxyPasswordIsNeverWritten)
{
    TTestDir dir;
    settings::SetDefaultSettings(true);
    settings::ProxyPassword = QStringLiteral("s3cret-Pa55");
    RegistrySaveStep1At(dir.File(QStringLiteral("key")));
    // The values are in files named .values, which the iterator passes over without the Hidden
    // flag.
    QDirIterator it(dir.Path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.contains("s3cret")) << it.filePath().toStdString();
        EXPECT_FALSE(bytes.contains("ProxyPassword")) << it.filePath().toStdString();
        ++files;
    }
    // Without a lower bound the test would also pass if no file had been found to search.
    EXPECT_GE(files, 8);
    // The settings outlive the test, so the password is emptied for the tests that follow.
    settings::ProxyPassword = QString();
}

TEST(SettingsLoad, TheWriteBackHoldsAllTheLoadReadsButTheTheme)
{
    TTestDir dir;
    const QString root = dir.File(QStringLiteral("key"));
    settings::SetDefaultSettings(true);
    // A value of its own for every setting, so that no two can be swapped unseen.
    int32_t next = 100;
    for (const settings::TSettingEntry& e : settings::SettingsCatalogue()) {
        // Another version text would make the load below reset the key.
        if (qstrcmp(e.Name, "Version") == 0) continue;
        if (e.Kind == TSettingKind::Integer) e.SetInteger(next++);
        else e.SetText(QStringLiteral("t%1").arg(next++));
    }
    std::vector<QString> saved;
    // Read back instead of noted while setting, because a setting may keep less than it was given:
    // STP_F holds just the low byte, so 256 would become 0.
    for (const settings::TSettingEntry& e : settings::SettingsCatalogue())
        saved.push_back(e.Kind == TSettingKind::Integer ? QString::number(e.GetInteger()) : e.GetText());
    RegistrySaveStep1At(root);

    TRegistry reg(root);
    // The empty name stands for the root key, which the loop below opens as a single backslash.
    QStringList keys{QString()};
    for (const char* subKey : settings::SettingsSubKeys()) keys << QString::fromUtf8(subKey);
    for (const QString& key : keys) {
        QStringList expected;
        for (const settings::TSettingEntry& e : settings::SettingsCatalogue())
            if (e.SubKeyName() == key && qstrcmp(e.Name, "Theme") != 0 && qstrcmp(e.Name, "ProxyPassword") != 0)
                expected << e.ValueName();
        // move(0, 2) takes the first name to the third place: a, b, c, d becomes b, c, a, d. The
        // names are compared in order, so a save that writes the same values in another order
        // fails here.
        if (key.isEmpty()) expected.move(0, 2); // the version goes after the language
        ASSERT_TRUE(reg.OpenKey(QLatin1Char('\\') + key, false)) << key.toStdString();
        EXPECT_EQ(reg.GetValueNames(), expected) << key.toStdString();
        for (const QString& name : expected)
            EXPECT_EQ(reg.GetDataType(name),
                      settings::FindSetting(key, name)->Kind == TSettingKind::Integer ? rdInteger : rdString);
    }

    // Memory is set back first, so that the values compared below must have come from the load.
    // The password gets a text other than the saved one for the same reason.
    settings::SetDefaultSettings(true);
    settings::ProxyPassword = QStringLiteral("kept");
    RegistryLoadStep1At(root);
    size_t i = 0;
    for (const settings::TSettingEntry& e : settings::SettingsCatalogue()) {
        const QString now = e.Kind == TSettingKind::Integer ? QString::number(e.GetInteger()) : e.GetText();
        if (qstrcmp(e.Name, "Theme") == 0) EXPECT_EQ(now, QString()); // not written: reads as missing
        else EXPECT_EQ(now, saved[i]) << e.Name; // the password back from the keyring
        // Counts the Theme entry too, or saved would no longer line up with the catalogue.
        ++i;
    }
    settings::ProxyPassword = QString();
}

namespace {

// The last value is not valid UTF-8: 0xC3 opens a two-byte sequence, and 0x28 cannot be its second
// byte.
const QByteArray kDamaged("SorvaneKey\t1\nsz\tCloudOneDrive\t\xC3\x28\n");

// A file that cannot be opened gives empty bytes, so a comparison with kDamaged fails when the
// copy is missing.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content. The folder must exist already, as opening a file does not create it.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// Unlike a missing Cloud or Extensions, a damaged one resets the whole key: NumStarts goes from 7
// to 0 even when the root's own file was sound.
TEST(SettingsLoad, ADamagedKeyFileResetsTheSettingsAndIsKeptAsACopy)
{
    const struct { const char* folder; } cases[] = {{"Cloud"}, {"Extensions"}, {"Tips"}, {""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        TStore store;
        // For Cloud this gives "/Cloud", so the damaged file is key/Cloud/.values and its copy
        // key.damaged/Cloud/.values. For the empty name it stays empty and the root's own file is
        // meant.
        const QString relative = c.folder[0] ? QLatin1Char('/') + QString::fromLatin1(c.folder) : QString();
        WriteBytes(store.Root + relative + QStringLiteral("/.values"), kDamaged);
        settings::DefaultsLoaded = false;
        RegistryLoadStep1At(store.Root);
        EXPECT_EQ(settings::NumStarts.load(), 0);
        EXPECT_TRUE(settings::DefaultsLoaded.load());
        EXPECT_EQ(settings::CloudOneDrive.Get(), QStringLiteral("OneDrive"));
        EXPECT_EQ(ReadBytes(store.Root + QStringLiteral(".damaged") + relative + QStringLiteral("/.values")), kDamaged);
        // Whole again: the exit's write-back and the next start go through.
        EXPECT_NO_THROW(RegistrySaveStep1At(store.Root));
        settings::DefaultsLoaded = false;
        RegistryLoadStep1At(store.Root);
        EXPECT_FALSE(settings::DefaultsLoaded.load());
        const QStringList records = store.Records();
        // A single entry also shows that the later save and load found no damage and kept no
        // second copy.
        EXPECT_EQ(records.filter(QStringLiteral("Damaged settings key kept as a copy")).size(), 1);
    }
}

// The save treats a bad key by itself: it replaces the damaged Cloud file and fills it from
// memory, logs that CRC3 cannot be opened, and still writes the root and Tips. Nothing is reset in
// memory, so the values of the run survive.
TEST(SettingsSave, OneBadKeyNeverCostsTheOthers)
{
    TStore store;
    settings::SetDefaultSettings(true);
    settings::NumStarts = 42;
    settings::TipMoveCell = 3;
    settings::CloudCloudX1 = QStringLiteral("Mine");
    WriteBytes(store.Root + QStringLiteral("/Cloud/.values"), kDamaged);    // damaged during the run
    // The folder has to go first, as a file cannot be created under a name that a folder has.
    ASSERT_TRUE(QDir(store.Root + QStringLiteral("/CRC3")).removeRecursively());
    WriteBytes(store.Root + QStringLiteral("/CRC3"), QByteArray("in the way")); // cannot become a key
    EXPECT_NO_THROW(RegistrySaveStep1At(store.Root));

    TRegistry reg(store.Root);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("NumStarts")), 42);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Tips"), false));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("TipMoveCell")), 3);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Cloud"), false));
    EXPECT_EQ(reg.ReadString(QStringLiteral("CloudCloudX1")), QStringLiteral("Mine"));
    // A save keeps the damaged bytes beside the file itself, whereas a load puts them into the
    // separate key.damaged tree.
    EXPECT_EQ(ReadBytes(store.Root + QStringLiteral("/Cloud/.values.damaged")), kDamaged);

    const QStringList records = store.Records();
    EXPECT_EQ(records.filter(QStringLiteral("Damaged settings key reset")).size(), 1);
    EXPECT_EQ(records.filter(QStringLiteral("Cannot open settings key")).size(), 1);
    EXPECT_EQ(records.filter(QStringLiteral("\\CRC3")).size(), 1);
}

TEST(SettingsSave, EachKeyFileIsWrittenOnce)
{
    // Static, so that the lambda can count without a capture. It keeps its value between runs in
    // one process, hence the reset to 0 below.
    static std::atomic<int> writes{0};
    TTestDir dir;
    settings::SetDefaultSettings(true);
    writes = 0;
    // The comparison counts the call and yields true in one expression.
    regstore::SetBeforeReplaceHook([](const QString&) { return ++writes > 0; });
    RegistrySaveStep1At(dir.File(QStringLiteral("key")));
    // Taken out again at once, or saves in later tests would go on calling it.
    regstore::SetBeforeReplaceHook(nullptr);
    // One file for the root and one for each subkey: the values of a key are gathered and written
    // together, not one by one.
    EXPECT_EQ(writes.load(), 1 + static_cast<int>(settings::SettingsSubKeys().size()));
}

TEST(SettingsSave, TheProxyPasswordLivesInTheKeyringOrForTheRunOnly)
{
    TStore store;
    TFakeKeyring keyring;
    const settings::TSettingEntry* password = settings::FindSetting(QString(), QStringLiteral("ProxyPassword"));
    ASSERT_NE(password, nullptr);
    settings::ProxyPassword = QStringLiteral("s3cret-Pa55");
    RegistrySaveStep1At(store.Root);
    EXPECT_EQ(keyring.Secrets.value(settings::SecretKeyName(*password)), QStringLiteral("s3cret-Pa55"));
    // Emptied in memory, so that the password after the load can have come only from the keyring.
    settings::ProxyPassword = QString();
    RegistryLoadStep1At(store.Root);
    EXPECT_EQ(settings::ProxyPassword.Get(), QStringLiteral("s3cret-Pa55"));

    // Emptied by the user: it leaves the keyring.
    settings::ProxyPassword = QString();
    RegistrySaveStep1At(store.Root);
    EXPECT_TRUE(keyring.Secrets.isEmpty());

    // No keyring: the password stays in memory for the run, and that is said once.
    keyring.Available = false;
    settings::ProxyPassword = QStringLiteral("run-only");
    // Two saves with a load between them: the load must leave the password in memory although it
    // finds none to read, and the second save must not log the missing keyring again.
    RegistrySaveStep1At(store.Root);
    RegistryLoadStep1At(store.Root);
    RegistrySaveStep1At(store.Root);
    EXPECT_EQ(settings::ProxyPassword.Get(), QStringLiteral("run-only"));
    QDirIterator it(store.Dir.Path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The log folder lies in the same temporary folder, next to the key, and is left out of
        // the search.
        if (!file.startsWith(store.Root)) continue; // the log
        EXPECT_FALSE(ReadBytes(file).contains("run-only")) << file.toStdString();
    }
    EXPECT_EQ(store.Records().filter(QStringLiteral("No keyring")).size(), 1);
    settings::ProxyPassword = QString();
}

// With no key yet there is nothing to reset, so the load does not start again: from 5 it begins as
// step 6, writes the defaults as step 7, and both end with the counter at 7.
TEST(SettingsLoad, AFirstStartNestsTheWriteOfTheDefaultsInItsStep)
{
    TTestDir dir;
    const QString logs = dir.File(QStringLiteral("logs"));
    SetLogs(std::make_shared<TLogs>(3, logs));
    StartupStepCounter = 5;
    RegistryLoadStep1At(dir.File(QStringLiteral("key")));
    FreeLogs();
    const TLogContent log = ReadLogFolder(logs);
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    QStringList steps;
    for (const QString& r : log.Records)
        if (const QString b = Brief(r); !b.isEmpty()) steps << b;
    EXPECT_EQ(steps, (QStringList{QStringLiteral("Init 439 Begin Step 6"), QStringLiteral("Init save Begin Step 7"),
                                  QStringLiteral("Init save End Step 7"), QStringLiteral("Init 590 End Step 7")}));
    EXPECT_TRUE(settings::DefaultsLoaded.load());
}
