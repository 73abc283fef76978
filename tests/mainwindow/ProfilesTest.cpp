// Named scan profiles: the store's values, the Load submenu, the manager's buttons with the
// message-box fake, names of every kind, and profiles that lack values.
#include "mainwindow/MainScanConfig.h"
#include "mainwindow/Profiles.h"
#include "platform/Registry.h"
#include "support/FsFixtures.h"
#include "support/LogCapture.h"
#include "support/MountNamespace.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

const QString kDefaultShown = QStringLiteral("Default profile (*)");

// A store, a window with the configuration controls and the profiles working on both, new for each
// rig. The members are declared in the order they need each other: root is made from dir, config
// takes window, and profiles takes config and root. Changing that order would hand over members
// not yet built.
struct TProfilesRig {
    // storeRoot: the settings store's root, when not a folder of the rig's own.
    explicit TProfilesRig(const QString& storeRoot = QString()) : root(storeRoot.isEmpty() ? dir.Path() : storeRoot)
    {
        // Puts the controls at the default configuration, so each test starts from known values.
        config.miScanConfigDefaultClick(0, nullptr);
    }
    // The form goes while the profiles and controls it works with still exist. If no manager is
    // open the pointer is null and delete does nothing.
    ~TProfilesRig() { delete profiles.ProfilesForm(); }

    QStringList Captions() const
    {
        QStringList captions;
        for (const QAction* item : config.miProfilesLoad->actions()) captions << item->text();
        return captions;
    }
    // An empty text means that no item of the submenu is checked.
    QString Checked() const
    {
        const QAction* item = profiles.GetCheckedProfileItem();
        return item ? item->text() : QString();
    }
    // The stored value as text: integers in decimal, texts as they are; "-" when missing.
    QString Stored(const QString& profile, const QString& value)
    {
        // The store is read directly and not through TProfiles, so a check does not depend on the
        // code it tests. The false means that a missing profile is not created; Store passes true
        // for that.
        TRegistry reg(root);
        if (!reg.OpenKeyByNames({QStringLiteral("Profiles"), profile}, false)) return QStringLiteral("-");
        switch (reg.GetDataType(value)) {
        case rdInteger: return QString::number(reg.ReadInteger(value));
        case rdString: return reg.ReadString(value);
        default: return QStringLiteral("-");
        }
    }
    void Store(const QString& profile, const std::vector<TRegValue>& values)
    {
        TRegistry reg(root);
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(reg.OpenKeyByNames({QStringLiteral("Profiles"), profile}, true));
        reg.WriteValues(values);
    }
    void Remove(const QString& profile, const QString& value)
    {
        TRegistry reg(root);
        // Both the profile and the value must have been there, so a case about a missing value
        // cannot pass because of a misspelt name.
        ASSERT_TRUE(reg.OpenKeyByNames({QStringLiteral("Profiles"), profile}, false));
        ASSERT_TRUE(reg.DeleteValue(value));
    }
    TfProfiles& Manager()
    {
        // The form opens without blocking, so a test can fill its fields and call its handlers
        // like any other object.
        profiles.ShowProfilesForm();
        return *profiles.ProfilesForm();
    }

    TOwnLanguage language;
    TTestDir dir;
    QString root;
    QWidget window;
    TScanConfig config{&window};
    TProfiles profiles{config, root, &window};
};

using TBox = std::pair<QString, MsgDlgKind>;

// An update of a stored profile (sensitivity 5) with the controls at 1.
struct TUpdateCase {
    const char* What;
    QString Old;
    QString Typed;
    // An empty list means that the name is refused by a disabled Update button, before a question
    // is asked.
    std::vector<TBox> Boxes;
    QStringList After; // the stored profiles
    QString Loads;     // the profile that loads afterwards
    int Sensitivity;   // what it holds: 5 the old values, 1 the new
};

// Runs each case on a store of its own below root (the rig's folder when empty); full runs
// before the click and empties after it.
void RunUpdateCases(const std::vector<TUpdateCase>& cases, const QString& root = QString(),
                    const std::function<void()>& fill = {}, const std::function<void()>& empty = {})
{
    for (size_t i = 0; i < cases.size(); ++i) {
        const TUpdateCase& c = cases[i];
        SCOPED_TRACE(c.What);
        // The number of the case keeps the stores apart when they share one root.
        const QString store = root.isEmpty() ? QString() : root + QStringLiteral("/store") + QString::number(i);
        TProfilesRig rig(store);
        rig.profiles.EnsureDefaultProfile();
        // The old profile is stored with 5 and the controls are then moved to 1. The value found
        // at the end therefore tells whether the old profile survived or the new values were
        // written.
        rig.config.tbSensibility->setValue(5);
        rig.profiles.SaveProfile(c.Old);
        rig.config.tbSensibility->setValue(1);
        TfProfiles& form = rig.Manager();
        form.SelectProfile(c.Old);
        form.cbxProfiles->setEditText(c.Typed);
        EXPECT_EQ(form.bUpdateProfile->isEnabled(), !c.Boxes.empty());
        // The fake takes the place of the message boxes and records them. One yes is enough, since
        // only the question needs an answer.
        TFakeMsgDlg boxes;
        boxes.Answers = {mrYes};
        // The disk is full only during the click. The old profile had to be stored before it, and
        // the next case needs the space again.
        if (fill) fill();
        // The handler is called directly, also where the button is disabled, so it has to refuse a
        // bad name by itself.
        form.bUpdateProfileClick();
        if (empty) empty();
        std::vector<TBox> seen;
        for (const auto& call : boxes.Calls) seen.emplace_back(call.Text, call.Kind);
        EXPECT_EQ(seen, c.Boxes);
        EXPECT_EQ(rig.profiles.ListProfiles(), c.After);
        // The 0 is neither the old 5 nor the new 1, so the value checked below can only come from
        // the profile that is loaded.
        rig.config.tbSensibility->setValue(0);
        // After a successful rename the old name must no longer load. Where both names are the
        // same there is nothing to check.
        if (c.Old != c.Loads) {
            EXPECT_FALSE(rig.profiles.LoadProfile(c.Old)) << "the old profile stays after a rename";
        }
        EXPECT_TRUE(rig.profiles.LoadProfile(c.Loads));
        EXPECT_EQ(rig.config.tbSensibility->value(), c.Sensitivity);
    }
}

} // namespace

TEST(Profiles, TheDefaultProfileHoldsTheFreshConfigurationInTableOrder)
{
    TProfilesRig rig;
    rig.profiles.EnsureDefaultProfile();
    TRegistry reg(rig.dir.Path());
    ASSERT_TRUE(reg.OpenKeyByNames({QStringLiteral("Profiles"), QStringLiteral("__Default__")}, false));
    // The order of the names is compared, not only the set. A new value in the table changes the
    // count below as well.
    EXPECT_EQ(reg.GetValueNames(), ProfileValueNames());
    EXPECT_EQ(ProfileValueNames().size(), 43);
    const std::pair<const char*, const char*> fresh[] = {
        {"ScanMode", "1"},          {"sbImages", "1"},          {"sbVideos", "0"},       {"tbSensibility", "3"},
        {"cobFilenameWildcards", "*.*"}, {"tsMinMaxFileSize", "1"}, {"lFileSizeMin", "0"},  {"lFileSizeMax", "100"},
        {"cbFileSizeMaxUnit", "3"}, {"cbAllFilesCRC", "1"},     {"tbImageMetadataSameTime", "4"},
        {"tbImageMetadataSameGPS", "4"}, {"cmbVideoOrientation", "0"}, {"cbAudioMetadataSameArtist", "0"},
    };
    for (const auto& [name, value] : fresh)
        EXPECT_EQ(rig.Stored(QStringLiteral("__Default__"), QLatin1String(name)), QLatin1String(value)) << name;
    // The date is compared with the control's own text instead of a fixed one.
    EXPECT_EQ(rig.Stored(QStringLiteral("__Default__"), QStringLiteral("leDateFrom")), rig.config.leDateFrom->text());

    // A stored default profile is never overwritten by the next start's check.
    rig.config.tbSensibility->setValue(5);
    // The control now stands at 5, so a profile written again would show 5 instead of the 3 first
    // stored.
    rig.profiles.EnsureDefaultProfile();
    EXPECT_EQ(rig.Stored(QStringLiteral("__Default__"), QStringLiteral("tbSensibility")), QStringLiteral("3"));
}

TEST(Profiles, TheLoadSubmenuListsTheDefaultFirstWithShortcutsUpToNine)
{
    struct TCase {
        const char* Name;
        QStringList Stored;
        QStringList Captions;
    };
    // The list is the default profile and p01 to p10. The caption of p09 is "p09   [Shift+9]",
    // while p10 is the eleventh entry and stands without a shortcut.
    QStringList eleven{QStringLiteral("__Default__")};
    QStringList elevenCaptions{kDefaultShown + QStringLiteral("   [Shift+0]")};
    for (int i = 1; i <= 10; ++i) {
        eleven << QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
        elevenCaptions << eleven.last() + (i <= 9 ? QStringLiteral("   [Shift+%1]").arg(i) : QString());
    }
    // In the second case the order ignoring case is " a", " b", the default, "c". The default at
    // place 2 changes places with " a" at place 0, which gives the default, " b", " a", "c";
    // moving it to the front would have left " a" before " b".
    const TCase cases[] = {
        {"case is ignored in the order",
         {"beta", "Alpha", "__Default__"},
         {kDefaultShown + "   [Shift+0]", "Alpha   [Shift+1]", "beta   [Shift+2]"}},
        // Two names sort before the default one: the first takes the default's old place.
        {"an exchange, not a move",
         {" b", "c", "__Default__", " a"},
         {kDefaultShown + "   [Shift+0]", " b   [Shift+1]", " a   [Shift+2]", "c   [Shift+3]"}},
        {"the eleventh has no shortcut", eleven, elevenCaptions},
        {"the default removed behind the program's back is still first",
         {"x"},
         {kDefaultShown + "   [Shift+0]", "x   [Shift+1]"}},
    };
    for (const TCase& c : cases) {
        TProfilesRig rig;
        // One value is enough to make a profile that is listed. The profiles are written straight
        // to the store, which also allows a store without the default one.
        for (const QString& name : c.Stored) rig.Store(name, {TRegValue::Int(QStringLiteral("ScanMode"), 1)});
        rig.profiles.FillProfilesMenu();
        EXPECT_EQ(rig.Captions(), c.Captions) << c.Name;
        // The menu is rebuilt, never appended to.
        rig.profiles.FillProfilesMenu();
        EXPECT_EQ(rig.Captions().size(), c.Captions.size()) << c.Name;
    }
}

TEST(Profiles, CaptionsLoadTheirProfileAndCheckTheirItem)
{
    // The cut begins at the first "[Shift+" and takes up to three blanks before it. "b" with four
    // blanks keeps one, so a name ending in a blank survives its own caption, and "c" with two
    // loses both. From "a b  [Shift+x] [Shift+2]" both brackets go.
    const struct {
        const char* Caption;
        const char* Stripped;
    } strips[] = {{"Alpha   [Shift+1]", "Alpha"}, {"Alpha", "Alpha"}, {"a b  [Shift+x] [Shift+2]", "a b"},
                  {"b    [Shift+3]", "b "}, {"c  [Shift+4]", "c"}, {"", ""}};
    for (const auto& s : strips) EXPECT_EQ(StripShortcutSuffix(QLatin1String(s.Caption)), QLatin1String(s.Stripped));

    TProfilesRig rig;
    rig.profiles.EnsureDefaultProfile();
    rig.config.tbSensibility->setValue(6);
    rig.profiles.SaveProfile(QStringLiteral("Alpha"));
    // The profile holds 6 and the control is moved to 1, so the 6 found below must have been
    // loaded.
    rig.config.tbSensibility->setValue(1);
    rig.profiles.FillProfilesMenu();
    rig.profiles.LoadProfileByCaption(QStringLiteral("Alpha   [Shift+1]"));
    EXPECT_EQ(rig.config.tbSensibility->value(), 6);
    EXPECT_EQ(rig.Checked(), QStringLiteral("Alpha   [Shift+1]"));
    // A click on an item does the same.
    rig.profiles.GetProfileMenuItem(0)->trigger();
    // The 3 is the value the default profile was stored with.
    EXPECT_EQ(rig.config.tbSensibility->value(), 3);
    EXPECT_EQ(rig.Checked(), kDefaultShown + QStringLiteral("   [Shift+0]"));
    // The default configuration unchecks the loaded profile.
    rig.config.miScanConfigDefault->trigger();
    EXPECT_EQ(rig.Checked(), QString());
}

TEST(Profiles, AStrangeModeIsIgnoredAndTwoCriteriaAreNotPartOfAProfile)
{
    TProfilesRig rig;
    // Both switches are turned on for the saved profile and reset before the load, so finding them
    // on again proves that the other values still load.
    rig.config.sbVideos->setChecked(true);
    rig.config.cbFileName->setChecked(true);
    rig.profiles.SaveProfile(QStringLiteral("odd"));
    // Replaces only the mode in the stored profile; 7 is none of the modes 0 to 2.
    rig.Store(QStringLiteral("odd"), {TRegValue::Int(QStringLiteral("ScanMode"), 7)});

    rig.config.miScanConfigDefaultClick(0, nullptr);
    rig.config.SetScanMode(2);
    // These two are checked after the save. The profile has no value for them, so loading must
    // leave them as they are.
    rig.config.cbVideoFPS->setChecked(true);
    rig.config.cbAudioSampleRate->setChecked(true);
    EXPECT_TRUE(rig.profiles.LoadProfile(QStringLiteral("odd")));
    // The 2 was set just before the load and stays, because the stored 7 is not taken over.
    EXPECT_EQ(rig.config.GetScanMode(), 2);
    EXPECT_TRUE(rig.config.sbVideos->isChecked());
    EXPECT_TRUE(rig.config.cbFileName->isChecked());
    EXPECT_TRUE(rig.config.cbVideoFPS->isChecked());
    EXPECT_TRUE(rig.config.cbAudioSampleRate->isChecked());
}

TEST(Profiles, MissingOrMistypedValuesLeaveTheirControlsAndTheRestApplies)
{
    struct TCase {
        const char* Name;
        std::function<void(TProfilesRig&)> Spoil;
        const char* Kept; // the value whose control keeps its state
    };
    // A case either removes a value or stores it with the wrong type. Both must have the same
    // outcome: the control named last keeps its state, the other values load and one warning is
    // logged.
    const TCase cases[] = {
        {"a dword missing", [](TProfilesRig& r) { r.Remove("p", "cbAudioMetadataSameArtist"); }, "cbAudioMetadataSameArtist"},
        {"a text missing", [](TProfilesRig& r) { r.Remove("p", "lFileSizeMax"); }, "lFileSizeMax"},
        {"a dword stored as text",
         [](TProfilesRig& r) { r.Store("p", {TRegValue::String("tbImageMetadataSameGPS", "5")}); },
         "tbImageMetadataSameGPS"},
        {"a text stored as a dword", [](TProfilesRig& r) { r.Store("p", {TRegValue::Int("leDateFrom", 5)}); },
         "leDateFrom"},
    };
    for (const TCase& c : cases) {
        // The log is captured anew for each case, so the single warning counted below belongs to
        // it.
        TLogCapture log;
        TProfilesRig rig;
        rig.config.SetScanMode(0);
        rig.profiles.SaveProfile(QStringLiteral("p")); // every other control at its default
        c.Spoil(rig);

        // None of these runs the display's refresh as it changes back, so only the load's own
        // refresh can show the identical mode's controls.
        rig.config.SetScanMode(1);
        rig.config.UpdateScanConfig();
        // Each of the four controls that a case may spoil is moved away from its default. After
        // the load three must be back at the default, and the one without a usable value must
        // still show what is set here.
        rig.config.cbAudioMetadataSameArtist->setChecked(true);
        rig.config.lFileSizeMax->setText(QStringLiteral("7"));
        rig.config.tbImageMetadataSameGPS->setValue(7);
        rig.config.leDateFrom->setText(QStringLiteral("01/01/2001"));
        // No case spoils this value, so it has to be switched off again each time.
        rig.config.cbImageRotSym->setChecked(true);
        EXPECT_TRUE(rig.profiles.LoadProfile(QStringLiteral("p"))) << c.Name;

        const QString kept = QLatin1String(c.Kept);
        EXPECT_EQ(rig.config.cbAudioMetadataSameArtist->isChecked(), kept == "cbAudioMetadataSameArtist") << c.Name;
        EXPECT_EQ(rig.config.lFileSizeMax->text(), kept == "lFileSizeMax" ? "7" : "100") << c.Name;
        EXPECT_EQ(rig.config.tbImageMetadataSameGPS->value(), kept == "tbImageMetadataSameGPS" ? 7 : 4) << c.Name;
        EXPECT_EQ(rig.config.leDateFrom->text() == "01/01/2001", kept == "leDateFrom") << c.Name;
        EXPECT_FALSE(rig.config.cbImageRotSym->isChecked()) << c.Name;
        EXPECT_EQ(rig.config.GetScanMode(), 0) << c.Name;
        // The scale is disabled in the identical mode, which shows that the load refreshed the
        // display and did not only set the mode.
        EXPECT_FALSE(rig.config.tbSensibility->isEnabled()) << c.Name;
        // The warning names the profile and the value, for instance "p: lFileSizeMax", and comes
        // exactly once.
        EXPECT_EQ(log.Of(QStringLiteral("Warning")).filter(QStringLiteral("p: ") + kept).size(), 1) << c.Name;
    }

    // A profile that is not stored changes nothing.
    TProfilesRig rig;
    rig.config.tbSensibility->setValue(6);
    EXPECT_FALSE(rig.profiles.LoadProfile(QStringLiteral("nowhere")));
    EXPECT_EQ(rig.config.tbSensibility->value(), 6);
}

TEST(Profiles, EveryNameIsOneKeyAndComesBackUnderItself)
{
    TProfilesRig rig;
    rig.profiles.EnsureDefaultProfile();
    // The names try what a store might take for something else: a path separator, a section, an
    // assignment, the parent folder. Others differ only in case or in a blank at the end and must
    // not fall together.
    const QStringList names{QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("\\lead"),
                            QStringLiteral("[x]"),  QStringLiteral("k=v"),  QStringLiteral("Été"),
                            QStringLiteral(".."),   QStringLiteral("a"),    QStringLiteral("A"),
                            QStringLiteral("a "),   QStringLiteral(" ")};
    for (int i = 0; i < names.size(); ++i) {
        // The scale has seven steps, so the values repeat after seven names: the first and the
        // eighth both hold 0.
        rig.config.tbSensibility->setValue(i % 7);
        rig.profiles.SaveProfile(names[i]);
    }
    QStringList listed = rig.profiles.ListProfiles();
    EXPECT_EQ(listed.takeFirst(), kDefaultShown);
    // Both lists are sorted the same way before comparing, because the order of ListProfiles is
    // not the matter here.
    listed.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(listed, expected);
    // Through the Load submenu's captions too, with and without their shortcut.
    rig.profiles.FillProfilesMenu();
    const QStringList captions = rig.Captions();
    // The submenu and ListProfiles share one order, so the name behind a caption is found at the
    // same place. The loop starts at 1 to pass over the default profile.
    const QStringList order = rig.profiles.ListProfiles();
    ASSERT_EQ(captions.size(), names.size() + 1);
    for (qsizetype n = 1; n < captions.size(); ++n) {
        const QString& caption = captions[n];
        const QString& name = order[n];
        const int i = int(names.indexOf(name));
        ASSERT_GE(i, 0) << name.toStdString();
        // The control is set one step past the expected value, so it is never right before the
        // load: for i=6 it is set to 0 and must become 6.
        rig.config.tbSensibility->setValue((i + 1) % 7);
        rig.profiles.LoadProfileByCaption(caption);
        EXPECT_EQ(rig.config.tbSensibility->value(), i % 7) << caption.toStdString();
        EXPECT_EQ(rig.Checked(), caption);
    }
    // Nothing nested: "a\b" did not reach into "a".
    TRegistry reg(rig.dir.Path());
    EXPECT_FALSE(reg.KeyExistsByNames({QStringLiteral("Profiles"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(rig.profiles.DeleteProfile(QStringLiteral("a\\b")));
    // Removing "a\b" must leave the profile "a" alone.
    EXPECT_TRUE(reg.KeyExistsByNames({QStringLiteral("Profiles"), QStringLiteral("a")}));
    EXPECT_FALSE(rig.profiles.ProfileExists(QStringLiteral("a\\b")));
}

TEST(Profiles, TheManagersButtonsAskAndReport)
{
    const QString shown = kDefaultShown;
    struct TCase {
        const char* Name;
        // The two names are kept apart because the buttons use them differently: Update works on
        // the selected profile and takes the typed text as its new name, while Create and Delete
        // go by the typed text.
        QString Current; // selected first
        QString Typed;
        void (TfProfiles::*Click)();
        // The answers for the message boxes. Cases that end in an error box before a question need
        // none.
        std::deque<int32_t> Answers;
        std::vector<TBox> Boxes;
        QStringList After; // the stored profiles
        // The text in the box afterwards. A refusal or a no leaves what was typed; a deletion, and
        // an update of the default profile, bring back the default's shown name.
        QString Selected;
    };
    const auto err = MsgDlgKind::Error;
    const auto info = MsgDlgKind::Information;
    const auto ask = MsgDlgKind::Question;
    // The default profile has two names, the shown one and its key "__Default__", and neither can
    // be created. It also cannot be renamed: an update with "Other" typed is still an update of
    // the default.
    const TCase cases[] = {
        {"create", shown, "Holidays", &TfProfiles::bCreateNewProfileClick, {},
         {{"The profile has been created.", info}}, {shown, "Holidays", "Work"}, "Holidays"},
        {"create a stored name", shown, "Work", &TfProfiles::bCreateNewProfileClick, {},
         {{"This profile already exists.", err}}, {shown, "Work"}, "Work"},
        {"create the default's shown name", shown, shown, &TfProfiles::bCreateNewProfileClick, {},
         {{"This profile already exists.", err}}, {shown, "Work"}, shown},
        {"create the default's key name", shown, "__Default__", &TfProfiles::bCreateNewProfileClick, {},
         {{"This profile already exists.", err}}, {shown, "Work"}, "__Default__"},
        {"update the default whatever is typed", shown, "Other", &TfProfiles::bUpdateProfileClick, {mrYes},
         {{"Do you really want to update this profile?", ask}, {"The profile has been updated.", info}},
         {shown, "Work"}, shown},
        {"update under another name", "Work", "Play", &TfProfiles::bUpdateProfileClick, {mrYes},
         {{"Do you really want to update this profile?", ask}, {"The profile has been updated.", info}},
         {shown, "Play"}, "Play"},
        {"update answered no", "Work", "Play", &TfProfiles::bUpdateProfileClick, {mrNo},
         {{"Do you really want to update this profile?", ask}}, {shown, "Work"}, "Play"},
        {"delete the default", shown, shown, &TfProfiles::bDeleteProfileClick, {},
         {{"Default profile cannot be deleted.", err}}, {shown, "Work"}, shown},
        {"delete a name not stored", shown, "Nope", &TfProfiles::bDeleteProfileClick, {},
         {{"This profile does not exist.", err}}, {shown, "Work"}, "Nope"},
        {"delete", shown, "Work", &TfProfiles::bDeleteProfileClick, {mrYes},
         {{"Do you really want to delete this profile?", ask}, {"The profile has been deleted.", info}},
         {shown}, shown},
        {"delete answered no", shown, "Work", &TfProfiles::bDeleteProfileClick, {mrNo},
         {{"Do you really want to delete this profile?", ask}}, {shown, "Work"}, "Work"},
    };
    for (const TCase& c : cases) {
        TProfilesRig rig;
        rig.profiles.EnsureDefaultProfile();
        rig.config.tbSensibility->setValue(5);
        // "Work" is stored beside the default in each case, so the list afterwards shows whether
        // another profile was touched.
        rig.profiles.SaveProfile(QStringLiteral("Work"));
        rig.config.tbSensibility->setValue(1);
        TfProfiles& form = rig.Manager();
        form.SelectProfile(c.Current);
        form.cbxProfiles->setEditText(c.Typed);
        TFakeMsgDlg boxes;
        boxes.Answers = c.Answers;
        (form.*c.Click)();
        std::vector<TBox> seen;
        for (const auto& call : boxes.Calls) seen.emplace_back(call.Text, call.Kind);
        EXPECT_EQ(seen, c.Boxes) << c.Name;
        EXPECT_EQ(rig.profiles.ListProfiles(), c.After) << c.Name;
        EXPECT_EQ(form.cbxProfiles->currentText(), c.Selected) << c.Name;
    }

    // What an update writes: the controls as they are now.
    TProfilesRig rig;
    rig.profiles.EnsureDefaultProfile();
    TfProfiles& form = rig.Manager();
    rig.config.tbSensibility->setValue(6);
    // The default is the profile being updated, so the typed name is ignored: the 6 goes to
    // "__Default__" and no key "Other" appears.
    form.cbxProfiles->setEditText(QStringLiteral("Other"));
    TFakeMsgDlg boxes;
    boxes.Answers = {mrYes};
    form.bUpdateProfileClick();
    EXPECT_EQ(rig.Stored(QStringLiteral("__Default__"), QStringLiteral("tbSensibility")), QStringLiteral("6"));
    EXPECT_EQ(rig.Stored(QStringLiteral("Other"), QStringLiteral("tbSensibility")), QStringLiteral("-"));
}

// The new profile is stored before the old one goes; a name the store cannot hold (longer than
// a folder name may be, counting the bytes a "/" takes there) is refused before anything is
// touched. The old profile loads afterwards whenever the new one was not stored.
TEST(Profiles, AnUpdateNeverLosesTheOldProfile)
{
    const auto ask = TBox{QStringLiteral("Do you really want to update this profile?"), MsgDlgKind::Question};
    const auto done = TBox{QStringLiteral("The profile has been updated."), MsgDlgKind::Information};
    const QString slash = QStringLiteral("a/b");
    // Each "/" takes three bytes in the folder name. 84 of them make 252, within the 255 bytes
    // that common Linux file systems allow; 86 make 258, although 86 characters look short enough.
    const QString fits = QString(84, QLatin1Char('/'));       // 252 bytes as a folder name
    const QString tooLong = QString(86, QLatin1Char('/'));    // 258
    const QString long300 = QString(300, QLatin1Char('x'));
    // The first two cases expect no boxes, a disabled button and the old value 5. In the last one
    // the old and the typed name are equal, so the profile is overwritten in place and must hold
    // 1.
    RunUpdateCases({
            {"a name too long", slash, long300, {}, {kDefaultShown, slash}, slash, 5},
            {"a name too long once stored", slash, tooLong, {}, {kDefaultShown, slash}, slash, 5},
            {"a long name that fits", slash, fits, {ask, done}, {kDefaultShown, fits}, fits, 1},
            {"to a name holding /", QStringLiteral("Work"), QStringLiteral("c/d"), {ask, done},
             {kDefaultShown, QStringLiteral("c/d")}, QStringLiteral("c/d"), 1},
            {"in place, a name holding /", slash, slash, {ask, done}, {kDefaultShown, slash}, slash, 1},
    });
}

// The same on a full disk: the store refuses the new profile, the old one stays whole.
TEST(Profiles, AnUpdateOnAFullDiskKeepsTheOldProfile)
{
    // The other test is started by its full name, DISABLED_ included, so renaming it means
    // changing this text too.
    RunPartnerOnSmallDisk("Profiles.DISABLED_UpdateOnAFullDisk", "256k");
}

TEST(Profiles, DISABLED_UpdateOnAFullDisk)
{
    // The variable holds the path of the small disk. Without it the test skips itself, so a run
    // that includes disabled tests does not fill an ordinary disk.
    const QString disk = qEnvironmentVariable("SORVANE_TINY_DISK");
    if (disk.isEmpty()) GTEST_SKIP() << "run by AnUpdateOnAFullDiskKeepsTheOldProfile";
    const auto ask = TBox{QStringLiteral("Do you really want to update this profile?"), MsgDlgKind::Question};
    const auto error = TBox{QStringLiteral("Error"), MsgDlgKind::Error};
    const QString slash = QStringLiteral("a/b");
    const QString fill = disk + QStringLiteral("/fill");
    // The stores lie on the small disk, and the file that fills it exists only around the click.
    // The user is asked first and then sees the error, and the old profile must still load with 5.
    RunUpdateCases(
            {
                    {"under another name", slash, QStringLiteral("Play"), {ask, error}, {kDefaultShown, slash}, slash, 5},
                    {"in place", slash, slash, {ask, error}, {kDefaultShown, slash}, slash, 5},
            },
            disk, [&] { FillDisk(fill); }, [&] { QFile::remove(fill); });
    // The skip above returns before this line, so a skipped run leaves no mark of having passed.
    MarkSmallDiskRunPassed();
}

// Typing the name of another stored profile, then leaving the edit for Update, loads nothing
// over the window; Update under that name is refused and both profiles
// stay. A pick from the opened list still loads at once.
TEST(Profiles, ATypedNameOfAnotherProfileNeitherLoadsNorIsOverwritten)
{
    TProfilesRig rig;
    rig.profiles.EnsureDefaultProfile();
    // Work holds 5, Play 6 and the window 1. Each value points to one source, so a wrong load or
    // an overwritten profile can be told from the number.
    rig.config.tbSensibility->setValue(5);
    rig.profiles.SaveProfile(QStringLiteral("Work"));
    rig.config.tbSensibility->setValue(6);
    rig.profiles.SaveProfile(QStringLiteral("Play"));
    rig.config.tbSensibility->setValue(1);
    TfProfiles& form = rig.Manager();
    form.SelectProfile(QStringLiteral("Work"));

    QLineEdit* edit = form.cbxProfiles->lineEdit();
    // The name is typed key by key into the edit, so what the box does while the user types, such
    // as completing a name, happens here too.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("Play"));
    // The click on Update takes the focus from the edit first.
    QFocusEvent leave(QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(edit, &leave);
    EXPECT_EQ(rig.config.tbSensibility->value(), 1) << "nothing loaded over the window";
    EXPECT_EQ(form.FCurrentProfile, QStringLiteral("Work"));

    TFakeMsgDlg boxes;
    boxes.Answers = {mrYes};
    form.bUpdateProfile->click();
    // One box only: the name is refused before the question is asked, so the prepared yes is not
    // used. The ASSERT also guards the access to the first call below.
    ASSERT_EQ(boxes.Calls.size(), 1u);
    EXPECT_EQ(boxes.Calls[0].Text, QStringLiteral("This profile already exists."));
    EXPECT_EQ(boxes.Calls[0].Kind, MsgDlgKind::Error);
    EXPECT_EQ(rig.profiles.ListProfiles(), (QStringList{kDefaultShown, QStringLiteral("Play"), QStringLiteral("Work")}));
    EXPECT_EQ(rig.Stored(QStringLiteral("Work"), QStringLiteral("tbSensibility")), QStringLiteral("5"));
    EXPECT_EQ(rig.Stored(QStringLiteral("Play"), QStringLiteral("tbSensibility")), QStringLiteral("6"));
    EXPECT_EQ(rig.config.tbSensibility->value(), 1);

    // The same name picked from the list.
    form.cbxProfiles->showPopup();
    QAbstractItemView* list = form.cbxProfiles->view();
    list->setCurrentIndex(list->model()->index(form.cbxProfiles->findText(QStringLiteral("Play")), 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(rig.config.tbSensibility->value(), 6);
    EXPECT_EQ(form.FCurrentProfile, QStringLiteral("Play"));
}

TEST(Profiles, NamesAProfileCannotTakeDisableCreate)
{
    TProfilesRig rig;
    rig.profiles.EnsureDefaultProfile();
    TfProfiles& form = rig.Manager();
    TFakeMsgDlg boxes;
    // A name holding "[Shift+" would be cut when its caption is read back by StripShortcutSuffix,
    // so it is refused wherever that text stands. "[Shift 1]" without the plus is harmless, and a
    // single blank is a name of its own.
    const struct {
        const char* Typed;
        bool Allowed;
    } cases[] = {{"", false}, {"x [Shift+1]", false}, {"[Shift+", false}, {"x [Shift 1]", true}, {" ", true}};
    for (const auto& c : cases) {
        form.cbxProfiles->setEditText(QString::fromUtf8(c.Typed));
        EXPECT_EQ(form.bCreateNewProfile->isEnabled(), c.Allowed) << c.Typed;
        EXPECT_EQ(IsValidProfileName(QString::fromUtf8(c.Typed)), c.Allowed) << c.Typed;
        // The handler is called although the button is disabled. It must do nothing, with no box
        // and no profile, as checked after the loop.
        if (!c.Allowed) form.bCreateNewProfileClick();
    }
    EXPECT_TRUE(boxes.Calls.empty());
    EXPECT_EQ(rig.profiles.ListProfiles(), QStringList{kDefaultShown});
}

TEST(Profiles, TheManagerLoadsAtOnceAndOkChecksTheItem)
{
    TProfilesRig rig;
    rig.profiles.EnsureDefaultProfile();
    rig.config.tbSensibility->setValue(6);
    rig.profiles.SaveProfile(QStringLiteral("Work"));
    rig.config.tbSensibility->setValue(3);
    rig.profiles.FillProfilesMenu();
    // The manager opens with the profile checked in the submenu, so the default is checked first.
    rig.profiles.GetProfileMenuItem(0)->setChecked(true);

    // The result tells whether a manager was already open: false for the first call, true for the
    // second.
    EXPECT_FALSE(rig.profiles.ShowProfilesForm());
    EXPECT_TRUE(rig.profiles.ShowProfilesForm()); // one manager at a time
    TfProfiles& form = *rig.profiles.ProfilesForm();
    EXPECT_EQ(form.cbxProfiles->currentText(), kDefaultShown);
    EXPECT_EQ(form.pTop->palette().color(QPalette::Window).isValid(), true);

    // Index 1 is "Work", after the default. Setting the index from code does not count as a
    // choice, so the handler is called by hand.
    form.cbxProfiles->setCurrentIndex(1);
    form.cbxProfilesClick();
    EXPECT_EQ(rig.config.tbSensibility->value(), 6);
    EXPECT_EQ(form.FCurrentProfile, QStringLiteral("Work"));
    // Loading in the manager leaves the check in the submenu where it was; only OK moves it.
    EXPECT_EQ(rig.Checked(), kDefaultShown + QStringLiteral("   [Shift+0]"));

    // A profile created meanwhile reaches the menu with OK, and the chosen one is checked.
    rig.Store(QStringLiteral("Late"), {TRegValue::Int(QStringLiteral("ScanMode"), 1)});
    form.bOkClick();
    // "Late" sorts before "Work", so after the submenu is rebuilt "Work" stands third and has the
    // shortcut 2.
    EXPECT_EQ(rig.Checked(), QStringLiteral("Work   [Shift+2]"));
    EXPECT_EQ(rig.Captions().size(), 3);
    // The closed form waits for a deferred deletion, which no event loop carries out here.
    // Delivering it by hand lets the next lines see that the manager is gone and that a new one
    // can open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rig.profiles.ProfilesForm(), nullptr);
    EXPECT_FALSE(rig.profiles.ShowProfilesForm());
}
