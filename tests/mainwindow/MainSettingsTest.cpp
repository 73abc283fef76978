/*
 * Checks that the settings pages and their stored values agree, and that the scan configuration
 * returns to its defaults. The table from pages.Bindings() drives most of the fixture tests:
 * controls are moved off their defaults, saved or loaded through a store in a temporary directory,
 * then compared as text with what the page shows and what the store holds. The flag
 * settings::DefaultsLoaded is global, so the fixture clears it on both sides of each test. The
 * last test needs no store and works on a TScanConfig alone.
 */
#include "mainwindow/MainScanConfig.h"
#include "mainwindow/MainSettings.h"
#include "mainwindow/MainSettingsPages.h"
#include "platform/Registry.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

class MainSettings : public ::testing::Test {
protected:
    MainSettings()
    {
        // A combo box selects nothing when given an index past its items, so the items must be
        // there before a test sets or loads an index. These give the valid indexes 0 to 4.
        for (int i = 0; i <= 4; ++i) pages.cbMaxThreads->addItem(QString::number(i));
        pages.cbThemes->addItems({QStringLiteral("Dark"), QStringLiteral("ZQM 8.x")});
        // The flag outlives the fixture. Clearing it here and in the destructor keeps a test that
        // stops before its load from changing how the next one starts.
        settings::DefaultsLoaded = false;
    }
    ~MainSettings() override { settings::DefaultsLoaded = false; }

    // The value the control shows, as the store keeps it.
    static QString Shown(const TPageBinding& b)
    {
        // Each kind is brought to the text form that Default and Stored also use, so one string
        // comparison serves them all: a ticked box gives "1", a combo box gives its index, not its
        // caption.
        switch (b.Kind) {
        case TPageControl::Check: return QString::number(static_cast<QCheckBox*>(b.Control)->isChecked());
        case TPageControl::Combo: return QString::number(static_cast<QComboBox*>(b.Control)->currentIndex());
        case TPageControl::Number:
        case TPageControl::Text: return static_cast<QLineEdit*>(b.Control)->text();
        case TPageControl::Lines: return static_cast<QPlainTextEdit*>(b.Control)->toPlainText();
        }
        return {};
    }
    static QString Default(const TPageBinding& b)
    {
        // Boxes and combo boxes keep their default as a number in Default, the edits as text in
        // DefaultText. A default of 1 becomes "1", which is what Shown gives for a ticked box.
        return b.Kind == TPageControl::Check || b.Kind == TPageControl::Combo ? QString::number(b.Default)
                                                                              : b.DefaultText;
    }
    QString Stored(const TPageBinding& b)
    {
        // A separate TRegistry on the same directory reads what was really written, whatever the
        // controls show. An empty SubKey stands for the root key.
        TRegistry reg(dir.Path());
        EXPECT_TRUE(reg.OpenKey(b.SubKey.isEmpty() ? QStringLiteral("\\") : QStringLiteral("\\") + b.SubKey, false));
        // Integers are turned into decimal text, so a stored 240 matches an edit that shows "240".
        return reg.GetDataType(b.Name) == rdInteger ? QString::number(reg.ReadInteger(b.Name)) : reg.ReadString(b.Name);
    }
    // Every control and every stored value at its page default.
    void ExpectDefaultsEverywhere()
    {
        for (const TPageBinding& b : pages.Bindings()) {
            EXPECT_EQ(Shown(b), Default(b)) << b.Name.toStdString();
            // The store is checked apart from the control, so a load that resets the page but
            // leaves old values stored fails here.
            EXPECT_EQ(Stored(b), Default(b)) << b.Name.toStdString();
        }
    }
    // Every control away from its default.
    void ChangeEverything()
    {
        for (const TPageBinding& b : pages.Bindings()) {
            switch (b.Kind) {
            case TPageControl::Check: static_cast<QCheckBox*>(b.Control)->setChecked(b.Default == 0); break;
            // Index 1 serves unless it is the default, and then 2 does: 0 becomes 1, 3 becomes 1,
            // 1 becomes 2. A combo box whose default is 1 therefore needs at least three items.
            case TPageControl::Combo: static_cast<QComboBox*>(b.Control)->setCurrentIndex(b.Default == 1 ? 2 : 1); break;
            case TPageControl::Number: static_cast<QLineEdit*>(b.Control)->setText(QStringLiteral("7")); break;
            case TPageControl::Text: static_cast<QLineEdit*>(b.Control)->setText(QStringLiteral("x;y")); break;
            case TPageControl::Lines:
                // Both names already carry the leading pair of backslashes. A bare name would gain
                // it on the way through the store and no longer equal the text noted before the
                // load.
                static_cast<QPlainTextEdit*>(b.Control)->setPlainText(QStringLiteral("\\\\nas\n\\\\backup"));
                break;
            }
        }
    }

    TTestDir dir;
    // Must stay above pages, which takes it as parent: members are built in this order and
    // destroyed in reverse.
    QWidget window;
    TSettingsPages pages{&window};
};

} // namespace

// With the flag set, the load must overwrite the changed controls, write the defaults to the store
// and clear the flag.
TEST_F(MainSettings, FirstStartWritesThePageDefaultsAndReadsThemBack)
{
    settings::DefaultsLoaded = true;
    settings::DeleteCacheTooOld = 45;
    settings::CloudCloudX0 = QStringLiteral("Nextcloud");
    ChangeEverything();
    pages.cbCrashMode->setChecked(true);
    RegistryLoadStep2(pages, dir.Path());
    EXPECT_FALSE(settings::DefaultsLoaded);
    ExpectDefaultsEverywhere();
    EXPECT_FALSE(pages.cbCrashMode->isChecked());
    // These two edits follow the settings globals assigned before the load.
    EXPECT_EQ(pages.leDeleteCacheTooOld->text(), QStringLiteral("45"));
    EXPECT_EQ(pages.leCloudX0->text(), QStringLiteral("Nextcloud"));
    TRegistry reg(dir.Path());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
    // The theme is stored by its caption, not by its index.
    EXPECT_EQ(reg.ReadString(QStringLiteral("Theme")), QStringLiteral("Dark"));
}

TEST_F(MainSettings, ChangedValuesSurviveSaveAndLoad)
{
    ChangeEverything();
    RegistrySaveStep2(pages, dir.Path());
    std::map<QString, QString> saved;
    // The map is keyed by name alone, so a name used under two keys would keep only the later
    // value.
    for (const TPageBinding& b : pages.Bindings()) saved[b.Name] = Shown(b);
    // Without this reset the controls would still hold the changed values, and a load that did
    // nothing would pass.
    SetSettingsPagesDefaults(pages);
    RegistryLoadStep2(pages, dir.Path());
    for (const TPageBinding& b : pages.Bindings()) EXPECT_EQ(Shown(b), saved[b.Name]) << b.Name.toStdString();
}

// A single integer missing under ParamsExpert makes the load drop the good values too, those in
// the root key included, and store the defaults again.
TEST_F(MainSettings, OneMissingIntegerResetsBothPagesToDefaults)
{
    ChangeEverything();
    RegistrySaveStep2(pages, dir.Path());
    {
        // The inner block ends this object before the load opens the same store.
        TRegistry reg(dir.Path());
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\ParamsExpert"), false));
        ASSERT_TRUE(reg.DeleteValue(QStringLiteral("ArchivesSizeMaxUnit")));
    }
    RegistryLoadStep2(pages, dir.Path());
    ExpectDefaultsEverywhere();
}

TEST_F(MainSettings, AnIndexBeyondTheItemsLeavesNoSelection)
{
    // Saves a complete set first, since one missing integer would send the load back to the
    // defaults and hide the two bad indexes.
    RegistrySaveStep2(pages, dir.Path());
    {
        TRegistry reg(dir.Path());
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
        // The fixture's list ends at index 4, so 9 lies past it and -2 lies below it. Neither is
        // moved to the nearest item.
        reg.WriteInteger(QStringLiteral("NumMaxThreads"), 9);
        reg.WriteInteger(QStringLiteral("DateFormat"), -2);
    }
    RegistryLoadStep2(pages, dir.Path());
    EXPECT_EQ(pages.cbMaxThreads->currentIndex(), -1);
    EXPECT_EQ(pages.cbDateFormat->currentIndex(), -1);
}

TEST_F(MainSettings, NumericEditsTakeDigitsOnlyAndSaveEmptyAsDefault)
{
    QLineEdit* edit = pages.leSleepModeThresholdDuration;
    for (const char* typed : {"12a", "-5", "1e3", " 4", "1234567890"}) {
        edit->clear();
        edit->setFocus();
        for (QChar c : QString::fromLatin1(typed)) {
            // Imitates typing: a character stays only if the validator accepts the text with it
            // added. With digits only, "1e3" loses its "e" and ends as "13".
            QString text = edit->text() + c;
            int pos = static_cast<int>(text.size());
            if (edit->validator()->validate(text, pos) == QValidator::Acceptable) edit->setText(text);
        }
        for (QChar c : edit->text()) EXPECT_TRUE(c.isDigit()) << typed;
        EXPECT_LE(edit->text().size(), 9) << typed;
    }
    // An empty number edit is stored as its default, not as 0: 240 in the root key, 100 under
    // ParamsExpert.
    edit->clear();
    pages.leArchivesSizeMax->clear();
    RegistrySaveStep2(pages, dir.Path());
    TRegistry reg(dir.Path());
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\"), false));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("SleepModeThresholdDuration")), 240);
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\ParamsExpert"), false));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("ArchivesSizeMax")), 100);
}

TEST_F(MainSettings, ServerListKeepsItsFormat)
{
    struct TCase {
        QString Stored;
        QStringList Lines;
        QString SavedBack;
    };
    const QString bs2 = QStringLiteral("\\\\");
    // Servers are joined with no separator but their own leading pair, so the first row splits
    // before each pair and joins back unchanged. An empty string gives no lines rather than one
    // blank line.
    const TCase cases[] = {
        {bs2 + "nas" + bs2 + "backup", {bs2 + "nas", bs2 + "backup"}, bs2 + "nas" + bs2 + "backup"},
        {QString(), {}, QString()},
        {bs2 + "one", {bs2 + "one"}, bs2 + "one"},
        // Written by hand without the leading pair: nothing is lost, the pair is added back.
        {"nas" + bs2 + "b", {"nas", bs2 + "b"}, bs2 + "nas" + bs2 + "b"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(NetServerLines(c.Stored), c.Lines) << c.Stored.toStdString();
        EXPECT_EQ(NetServerText(NetServerLines(c.Stored)), c.SavedBack) << c.Stored.toStdString();
    }
    // Lines typed without the pair, and blank lines, still come back as typed names.
    pages.mAddNetServerEnum->setPlainText(QStringLiteral("nas\n\n\\\\backup\n"));
    RegistrySaveStep2(pages, dir.Path());
    RegistryLoadStep2(pages, dir.Path());
    EXPECT_EQ(pages.mAddNetServerEnum->toPlainText(), bs2 + "nas\n" + bs2 + "backup");
}

TEST(MainScanConfig, DefaultsSetEveryControl)
{
    QWidget window;
    TScanConfig config(&window);
    QAction* profile = config.miProfilesLoad->addAction(QStringLiteral("Holidays"));
    profile->setCheckable(true);
    profile->setChecked(true);
    // Moves the controls off their defaults first, so that the checks below can't pass on the
    // state they were built in.
    for (QCheckBox* box : config.Criteria) box->setChecked(true);
    config.SetSearchMode(0);
    config.cobFilenameWildcards->addItem(QStringLiteral("*.mine"));
    config.lFileSizeMax->setText(QStringLiteral("5"));
    config.cbMinMaxFileSizeInv->setChecked(true);
    config.pcConfig->setCurrentWidget(config.tsFilters);

    config.miScanConfigDefaultClick(1, nullptr);
    EXPECT_TRUE(profile->isChecked()); // built at start: the profile stays loaded

    struct TRow {
        const char* Control;
        QVariant Value;
        QVariant Expected;
    };
    // The values are read while this array is built, so it must come after the default click
    // above.
    const TRow rows[] = {
        {"pcConfig", config.pcConfig->currentWidget() == config.tsMode, true},
        {"pcCriteria", config.pcCriteria->currentWidget() == config.tsProperties, true},
        {"mode", config.SearchMode(), 1},
        {"cbAllFilesCRC", config.cbAllFilesCRC->isChecked(), true},
        {"sbImages", config.sbImages->isChecked(), true},
        {"sbVideos", config.sbVideos->isChecked(), false},
        {"sbAudios", config.sbAudios->isChecked(), false},
        {"tbSensibility", config.tbSensibility->value(), 3},
        {"tbImageMetadataSameTime", config.tbImageMetadataSameTime->value(), 4},
        {"tbImageMetadataSameGPS", config.tbImageMetadataSameGPS->value(), 4},
        {"cmbImageOrientation", config.cmbImageOrientation->currentIndex(), 0},
        {"cmbVideoOrientation", config.cmbVideoOrientation->currentIndex(), 0},
        {"tsFilenameWildcards", config.tsFilenameWildcards->isChecked(), false},
        {"cobFilenameWildcards count", config.cobFilenameWildcards->count(), 6},
        {"cobFilenameWildcards", config.cobFilenameWildcards->currentText(), QStringLiteral("*.*")},
        {"tsMinMaxFileDate", config.tsMinMaxFileDate->isChecked(), false},
        {"leDateFrom = leDateTo", config.leDateFrom->text() == config.leDateTo->text(), true},
        {"leDateFrom YYYY/MM/DD",
         config.leDateFrom->text() == QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")), true},
        {"mcMinMaxFileDate", config.mcMinMaxFileDate->isHidden(), true},
        {"tsMinMaxFileSize", config.tsMinMaxFileSize->isChecked(), true},
        {"lFileSizeMin", config.lFileSizeMin->text(), QStringLiteral("0")},
        {"cbFileSizeMinUnit", config.cbFileSizeMinUnit->currentIndex(), 0},
        {"lFileSizeMax", config.lFileSizeMax->text(), QStringLiteral("100")},
        {"cbFileSizeMaxUnit", config.cbFileSizeMaxUnit->currentIndex(), 3},
        {"cbFilenameWildcardsInv", config.cbFilenameWildcardsInv->isChecked(), false},
        {"cbMinMaxFileDateInv", config.cbMinMaxFileDateInv->isChecked(), false},
        {"cbMinMaxFileSizeInv", config.cbMinMaxFileSizeInv->isChecked(), false},
    };
    for (const TRow& row : rows) EXPECT_EQ(row.Value, row.Expected) << row.Control;
    // Guards the loop below, which would pass without a check if the list were empty.
    EXPECT_EQ(config.Criteria.size(), 22);
    for (QCheckBox* box : config.Criteria) EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    // Index 5 is the last of the six entries, which also shows that the added "*.mine" is gone.
    // Only the first 12 characters are compared.
    EXPECT_EQ(config.cobFilenameWildcards->itemText(5).left(12), QStringLiteral("*.zip|*.rar|"));

    // With the menu item as sender, the same call also unticks the loaded profile.
    config.miScanConfigDefaultClick(1, config.miScanConfigDefault);
    EXPECT_FALSE(profile->isChecked());
}
