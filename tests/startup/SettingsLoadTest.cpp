#include "startup/InitExe.h"

#include "foundation/Logs.h"
#include "platform/Registry.h"
#include "startup/Settings.h"
#include "support/FsFixtures.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace {

// A store with a first start behind it and a marker value that a reset would lose.
struct TStore {
    TTestDir Dir;
    QString Root = Dir.File(QStringLiteral("key"));
    QString Logs = Dir.File(QStringLiteral("logs"));

    TStore()
    {
        SetLogs(std::make_shared<TLogs>(3, Logs));
        settings::SetDefaultSettings(true);
        RegistrySaveStep1At(Root);
        TRegistry reg(Root);
        reg.OpenKey(QStringLiteral("\\"), false);
        reg.WriteInteger(QStringLiteral("NumStarts"), 7);
        reg.CloseKey();
    }
    ~TStore() { FreeLogs(); }

    void Change(const QString& key, const std::function<void(TRegistry&)>& change)
    {
        TRegistry reg(Root);
        ASSERT_TRUE(reg.OpenKey(key, false));
        change(reg);
        reg.CloseKey();
    }

    QStringList Records()
    {
        FreeLogs();
        const TLogContent log = ReadLogFolder(Logs);
        EXPECT_TRUE(log.Ok) << log.Error.toStdString();
        return log.Records;
    }
};

QString Desc(const QString& record)
{
    const qsizetype at = record.indexOf(QStringLiteral("\r\nDesc: "));
    const qsizetype end = record.indexOf(QStringLiteral("\r\n"), at + 2);
    return at < 0 ? QString() : record.mid(at + 8, end - at - 8);
}

} // namespace

TEST(SettingsLoad, FirstStartWritesTheDefaultsAndTheSecondReadsThemBack)
{
    TTestDir dir;
    const QString root = dir.File(QStringLiteral("key"));
    settings::SetDefaultSettings(true);
    settings::DefaultsApplied = 0;
    settings::ProxyHost = QStringLiteral("garbage");
    RegistryLoadStep1At(root);
    EXPECT_EQ(settings::DefaultsApplied.load(), 1);
    EXPECT_EQ(settings::NumStarts.load(), 0);
    EXPECT_EQ(settings::ProxyHost.Get(), QString());
    EXPECT_EQ(settings::Version.Get(), QStringLiteral("8.001"));

    {
        TRegistry reg(root);
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Enable"), false));
        reg.WriteInteger(QStringLiteral("STP_F"), 0x1234);
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
        reg.WriteString(QStringLiteral("ProxyHost"), QStringLiteral("proxy.lan"));
    }
    settings::DefaultsApplied = 0;
    RegistryLoadStep1At(root);
    EXPECT_EQ(settings::DefaultsApplied.load(), 0);
    EXPECT_EQ(settings::ProxyHost.Get(), QStringLiteral("proxy.lan"));
    EXPECT_EQ(settings::STP_F.load(), 0x34); // only the low byte
}

TEST(SettingsLoad, WhatResetsTheKeyAndWhatDoesNot)
{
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
        settings::DefaultsApplied = 0;
        RegistryLoadStep1At(store.Root);
        EXPECT_EQ(settings::NumStarts.load(), c.reset ? 0 : 7) << c.name;
        EXPECT_EQ(settings::DefaultsApplied.load(), c.reset ? 1 : 0) << c.name;
        // After a reset the key is whole again: the next load keeps what it finds.
        RegistryLoadStep1At(store.Root);
        EXPECT_EQ(settings::DefaultsApplied.load(), c.reset ? 1 : 0) << c.name;
        if (QString::fromLatin1(c.name) == QStringLiteral("missing Cloud")) {
            EXPECT_TRUE(settings::CloudOneDrive.Get().isEmpty()); // read as empty, not reset
        }
    }
}

TEST(SettingsLoad, AResetLogsItsStepsInOrder)
{
    TStore store;
    store.Change(QStringLiteral("\\"), [](TRegistry& r) { r.WriteString(QStringLiteral("Version"), QStringLiteral("8.000")); });
    StartupStepCounter = 10;
    RegistryLoadStep1At(store.Root);
    QStringList steps;
    for (const QString& r : store.Records()) {
        const QString d = Desc(r);
        if (d.startsWith(QStringLiteral("Begin Step")) || d.startsWith(QStringLiteral("End Step")) ||
            d == QStringLiteral("Reloading default registry"))
            steps << (r.startsWith(QStringLiteral("[Info]")) ? QStringLiteral("[Info] ") : QString()) + d;
    }
    // The defaults' own write-back counts as a step of its own.
    ASSERT_GE(steps.size(), 2);
    steps = steps.mid(2); // the store's own first start
    EXPECT_EQ(steps, (QStringList{QStringLiteral("Begin Step 11"), QStringLiteral("[Info] Reloading default registry"),
                                  QStringLiteral("Begin Step 12"), QStringLiteral("Begin Step 13"),
                                  QStringLiteral("End Step 13"), QStringLiteral("End Step 13"),
                                  QStringLiteral("End Step 13")}));
}

TEST(SettingsLoad, AKeyThatCannotBeDeletedEndsInDefaultsInMemory)
{
    TStore store;
    store.Change(QStringLiteral("\\"), [](TRegistry& r) { r.WriteString(QStringLiteral("ProxyPort"), QStringLiteral("x")); });
    fixtures::TLockedFolder lock(store.Dir.Path());
    if (!lock.Ok()) GTEST_SKIP() << "cannot lock a folder here";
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
    EXPECT_GE(files, 8);
    settings::ProxyPassword = QString();
}
