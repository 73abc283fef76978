// The selection assistant over a real grid in its search page: the criteria, the walk, the
// bounds read before anything changes, and the window's controls.
#include "grid/SelectRig.h"

#include "actions/forms/SelectItems.h"
#include "actions/forms/ToggleSwitch.h"
#include "support/MsgDlgFake.h"
#include "support/Patience.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <limits>
#include <set>

namespace {

// One day for each group of the fixture, so a range of dates picks out whole groups.
const uint16_t kDay1 = EncodeDate16(2024, 5, 1);
const uint16_t kDay2 = EncodeDate16(2024, 5, 2);
const uint16_t kDay3 = EncodeDate16(2024, 6, 10);

// A closed window is deleted later: hand the posted deletions out until it is gone.
bool Gone(const QPointer<TfSelectItems>& window)
{
    // Bounded, so a window that is not deleted fails the check instead of hanging the test. The
    // QPointer turns null by itself when the window goes.
    for (int i = 0; i < 100 && window; ++i) {
        // Deferred deletions are asked for by their type, as processEvents called outside a
        // running event loop may leave them in the queue.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return window.isNull();
}

// The full path, since names repeat between folders: a.JPG and notes both occur twice.
QString PathOf(const TScanItem* item) { return *item->Folder + QLatin1Char('/') + *item->FileName; }

// Three groups spread over a small tree; one deleted file, one in fault.
class SelectItemsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Makes an item with its day; the state is present unless another is given.
        auto add = [this](const QString& folder, const QString& name, uint64_t size, uint16_t day,
                          uint8_t state = fsPresent) {
            TScanItem* item = Rig.Item(name, size, state, folder);
            item->Day = day;
            return item;
        };
        // Eight items in all. The deleted c.txt counts among the 8 of the window's status line,
        // yet no criterion selects it; the one in fault can be selected.
        Rig.Push({Rig.Group({add("/photos", "a.JPG", 1024, kDay1), add("/backup", "a.JPG", 1024, kDay1)}),
                  Rig.Group({add("/photos/2020/raw", "IMG_0001.jpg", 500, kDay2),
                             add("/photos/2020/raw/old", "img_0.01.jpg", 500, kDay2),
                             add("/photos/raw", "b.png", 500, kDay2)}),
                  Rig.Group({add("/photos", "notes", 3000, kDay3), add("/other", "notes", 3000, kDay3, fsFault),
                             add("/photos/sub", "c.txt", 3000, kDay3, fsDeleted)})});
        PaintSettled(*Rig.Grid);
    }
    void TearDown() override
    {
        // Does nothing if the window has already deleted itself, as the pointer is then null.
        // TearDown runs before the members are destroyed, so the window goes while its grid still
        // exists.
        delete Window;
    }

    TfSelectItems& Open(const QString& folder = {}, const QString& name = {}, int32_t dateKind = 0)
    {
        // The window has no other owner here: a test that opens a second one deletes the first
        // beforehand, and the reference returned is good until then.
        Window = new TfSelectItems(Rig.Grid, &Rig.Grid->Groups(), folder, name, true, dateKind);
        return *Window;
    }
    std::set<QString> Selected() const
    {
        // A set, so the comparison does not depend on the order of the selection.
        std::set<QString> paths;
        for (const TScanItem* item : Rig.Grid->Selection()) paths.insert(PathOf(item));
        return paths;
    }

    TSelectRig Rig;
    QPointer<TfSelectItems> Window;
};

// One setting of the controls and the paths that pressing Select is to leave selected.
struct TCriteriaCase {
    const char* What;
    std::function<void(TfSelectItems&)> Set;
    std::set<QString> Expected;
};

// Turns the name criterion on and leaves the other criteria as they stand, so calls of these
// helpers on one window add up.
void ByName(TfSelectItems& w, const QString& masks, bool reverse = false)
{
    w.tsSelectFilename->setChecked(true);
    w.eFilename->setText(masks);
    w.cbSelectFilenameInv->setChecked(reverse);
}

// keepTree matters for a folder with wildcards: on, each part of the path is matched by itself;
// off, the mask runs over the path as a whole.
void ByFolder(TfSelectItems& w, const QString& folder, bool subFolders, bool keepTree = true)
{
    w.tsSelectInDir->setChecked(true);
    w.ePath->setText(folder);
    w.cbIncludeSubDirs->setChecked(subFolders);
    w.cbWildcardsKeepTreeStruct->setChecked(keepTree);
}

// The units go by their place in the list: 0 is B, 1 is KB, 2 is MB and 3 is GB. An empty text
// leaves that side of the range open.
void BySize(TfSelectItems& w, const QString& from, int fromUnit, const QString& to, int toUnit)
{
    w.tsSelectSize->setChecked(true);
    w.leSizeFrom->setText(from);
    w.cbSizeFrom->setCurrentIndex(fromUnit);
    w.leSizeTo->setText(to);
    w.cbSizeTo->setCurrentIndex(toUnit);
}

// Seven of the eight items: the deleted /photos/sub/c.txt is left out, the one in fault is in.
const std::set<QString> kAllLive = {"/photos/a.JPG", "/backup/a.JPG", "/photos/2020/raw/IMG_0001.jpg",
                                    "/photos/2020/raw/old/img_0.01.jpg", "/photos/raw/b.png", "/photos/notes",
                                    "/other/notes"};

TEST_F(SelectItemsFixture, EachCriterionSelectsWhatItNames)
{
    const TCriteriaCase cases[] = {
        {"masks ignore case", [](auto& w) { ByName(w, "*.jpg|*.png"); },
         {"/photos/a.JPG", "/backup/a.JPG", "/photos/2020/raw/IMG_0001.jpg", "/photos/2020/raw/old/img_0.01.jpg",
          "/photos/raw/b.png"}},
        {"? is no dot", [](auto& w) { ByName(w, "IMG_????.JPG"); }, {"/photos/2020/raw/IMG_0001.jpg"}},
        {"empty mask", [](auto& w) { ByName(w, ""); }, {}},
        {"empty mask reversed", [](auto& w) { ByName(w, "", true); }, kAllLive},
        {"folder alone", [](auto& w) { ByFolder(w, "/photos/", false); }, {"/photos/a.JPG", "/photos/notes"}},
        {"folder is exact", [](auto& w) { ByFolder(w, "/Photos", true); }, {}},
        {"folder and below", [](auto& w) { ByFolder(w, "/photos", true); },
         {"/photos/a.JPG", "/photos/2020/raw/IMG_0001.jpg", "/photos/2020/raw/old/img_0.01.jpg", "/photos/raw/b.png",
          "/photos/notes"}},
        {"tree kept", [](auto& w) { ByFolder(w, "/photos/*/raw", false); }, {"/photos/2020/raw/IMG_0001.jpg"}},
        {"tree kept with sub-folders", [](auto& w) { ByFolder(w, "/photos/*/raw", true); },
         {"/photos/2020/raw/IMG_0001.jpg", "/photos/2020/raw/old/img_0.01.jpg"}},
        {"whole-path mask", [](auto& w) { ByFolder(w, "/photos/*", false, false); },
         {"/photos/2020/raw/IMG_0001.jpg", "/photos/2020/raw/old/img_0.01.jpg", "/photos/raw/b.png"}},
        {"second folder",
         [](auto& w) {
             // Both files directly in /photos meet the first folder, but only a.JPG has a
             // duplicate in /backup; notes has its copy in /other.
             ByFolder(w, "/photos", false);
             w.leHavingDuplicateInDir->setText("/backup");
             w.cbHavingDuplicateInDirIncludeSubDirs->setChecked(false);
         },
         {"/photos/a.JPG"}},
        {"second folder reversed",
         [](auto& w) {
             ByFolder(w, "/photos", false);
             w.leHavingDuplicateInDir->setText("/backup");
             w.cbHavingDuplicateInDirIncludeSubDirs->setChecked(false);
             // Reverses the two folder conditions taken together: out of the seven live files just
             // /photos/a.JPG, the one that met both, drops out.
             w.cbSelectDirInv->setChecked(true);
         },
         {"/backup/a.JPG", "/photos/2020/raw/IMG_0001.jpg", "/photos/2020/raw/old/img_0.01.jpg", "/photos/raw/b.png",
          "/photos/notes", "/other/notes"}},
        {"0 B to 1 KB holds 1,024 bytes", [](auto& w) { BySize(w, "0", 0, "1", 1); },
         {"/photos/a.JPG", "/backup/a.JPG", "/photos/2020/raw/IMG_0001.jpg", "/photos/2020/raw/old/img_0.01.jpg",
          "/photos/raw/b.png"}},
        {"empty size edit leaves its side open", [](auto& w) { BySize(w, "1", 1, "", 0); },
         {"/photos/a.JPG", "/backup/a.JPG", "/photos/notes", "/other/notes"}},
        {"one day",
         [](auto& w) {
             // The same day on both sides selects that day, so both ends of the range belong to
             // it.
             w.tsSelectDate->setChecked(true);
             w.leDateFrom->setText("01/05/2024");
             w.leDateTo->setText("01/05/2024");
         },
         {"/photos/a.JPG", "/backup/a.JPG"}},
        {"all four",
         [](auto& w) {
             // The criteria narrow each other down. The mask leaves four files, the folder drops
             // /backup/a.JPG, and the size drops /photos/a.JPG with its 1,024 bytes. The two left
             // are of 2 May, the first day allowed.
             ByName(w, "*.jpg");
             ByFolder(w, "/photos", true);
             BySize(w, "1", 0, "600", 0);
             w.tsSelectDate->setChecked(true);
             w.leDateFrom->setText("02/05/2024");
             // A date that cannot be read leaves its side open, unlike a size that cannot be read,
             // which stops the whole selection.
             w.leDateTo->setText("not a date");
         },
         {"/photos/2020/raw/IMG_0001.jpg", "/photos/2020/raw/old/img_0.01.jpg"}},
    };
    for (const TCriteriaCase& c : cases) {
        // A new window for each case, so no criterion is left on from the one before. In the first
        // pass the pointer is null and the delete does nothing.
        delete Window;
        TfSelectItems& w = Open();
        // Selects /other/notes beforehand. The case of the empty mask, which expects no file at
        // all, shows that Select clears what was selected before.
        Rig.Grid->SelectItem(Rig.Grid->Groups()[2]->Items[1]); // emptied first
        c.Set(w);
        w.bSelect->click();
        EXPECT_EQ(Selected(), c.Expected) << c.What;
        ExpectSelectionInvariants(Rig, c.What);
        // The expected numbers come from the grid's own count, so the window's line is held
        // against the grid and not against a second list.
        const TGridDimensions d = Rig.Grid->ComputeDimensions();
        EXPECT_EQ(w.lNumSelectedItems->text(),
                  QStringLiteral("Number of duplicates selected: %1/%2").arg(d.SelectedItems).arg(d.VisibleItems))
            << c.What;
    }
}

TEST_F(SelectItemsFixture, AddingAndUnselectingKeepTheSelectionSound)
{
    TfSelectItems& w = Open();
    // /photos/a.JPG is also met by the mask below, while /other/notes is not: one item is selected
    // twice over and one has to survive untouched.
    Rig.Grid->SelectItem(Rig.Grid->Groups()[0]->Items[0]);
    Rig.Grid->SelectItem(Rig.Grid->Groups()[2]->Items[1]);
    w.cbAddToCurrentSelection->setChecked(true);
    ByName(w, "*.jpg");
    w.bSelect->click();
    EXPECT_EQ(Selected(), (std::set<QString>{"/photos/a.JPG", "/backup/a.JPG", "/photos/2020/raw/IMG_0001.jpg",
                                             "/photos/2020/raw/old/img_0.01.jpg", "/other/notes"}));
    // The item that was selected already counts once: 2 x 1,024 and 2 x 500 and 3,000 make 6,048
    // bytes.
    EXPECT_EQ(Rig.Grid->SelectedVolume(), 1024u * 2 + 500 * 2 + 3000);
    ExpectSelectionInvariants(Rig, "added");

    ByName(w, "*.png");
    w.bUnselect->click(); // none of them selected: nothing moves
    EXPECT_EQ(Rig.Grid->SelectedVolume(), 1024u * 2 + 500 * 2 + 3000);
    // Both bounds at 500 take exactly that size. The mask "*" alone would meet everything, so it
    // is the size that spares the files of 1,024 and 3,000 bytes.
    BySize(w, "500", 0, "500", 0);
    ByName(w, "*");
    w.bUnselect->click();
    EXPECT_EQ(Selected(), (std::set<QString>{"/photos/a.JPG", "/backup/a.JPG", "/other/notes"}));
    ExpectSelectionInvariants(Rig, "unselected");

    w.bUnselectAll->click();
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(w.lNumSelectedItems->text(), QStringLiteral("Number of duplicates selected: 0/8"));
    ExpectSelectionInvariants(Rig, "unselect all");
}

TEST_F(SelectItemsFixture, TheCountLeavesHiddenFilesAndGroupsOut)
{
    // Hides /backup/a.JPG by itself and then the whole second group, which leaves three countable
    // files: /photos/a.JPG and the two called notes.
    Rig.Grid->Groups()[0]->Items[1]->GridState->Hidden = 1;
    Rig.Grid->Groups()[1]->Hidden = 1;
    TfSelectItems& w = Open();
    ByName(w, "*");
    // Selects first and then unselects with the same mask, so the line is checked on the way up to
    // 3 and on the way back to 0.
    for (const bool select : {true, false}) {
        (select ? w.bSelect : w.bUnselect)->click();
        const TGridDimensions d = Rig.Grid->ComputeDimensions();
        EXPECT_EQ(d.SelectedItems, select ? 3 : 0);
        EXPECT_EQ(w.lNumSelectedItems->text(),
                  QStringLiteral("Number of duplicates selected: %1/%2").arg(d.SelectedItems).arg(d.VisibleItems));
        ExpectSelectionInvariants(Rig, select ? "select" : "unselect");
    }
}

TEST_F(SelectItemsFixture, AnUnreadableSizeChangesNothing)
{
    TfSelectItems& w = Open();
    // The selection that has to come through all the refused attempts unchanged.
    Rig.Grid->SelectItem(Rig.Grid->Groups()[0]->Items[0]);
    Rig.Grid->SelectionChanged(false);
    // Set by the program, these texts reach the edit although typing them would not, as the end of
    // the test shows. A leading space is refused just like a sign or a letter.
    for (const char* text : {"x1", "-5", " 5"}) {
        // The mask meets every file, so if the bad bound were merely skipped, Select would take
        // them all and Unselect would empty the selection.
        ByName(w, "*");
        BySize(w, "1", 0, text, 1);
        w.bSelect->click();
        EXPECT_EQ(Selected(), std::set<QString>{"/photos/a.JPG"}) << text;
        w.bUnselect->click();
        EXPECT_EQ(Selected(), std::set<QString>{"/photos/a.JPG"}) << text;
        ExpectSelectionInvariants(Rig, text);
    }
    // Typing keeps digits only.
    w.leSizeTo->clear();
    // Keystrokes, in contrast to setText above: the minus and the x are turned away one by one and
    // the 5 stays.
    w.leSizeTo->setFocus();
    QTest::keyClicks(w.leSizeTo, "-5x");
    EXPECT_EQ(w.leSizeTo->text(), QStringLiteral("5"));
}

TEST(SelectItemsPaths, SegmentsAndSegmentMasks)
{
    QStringList segments;
    // The slash at the start yields an empty first part, the one at the end adds none, and a
    // double slash inside keeps an empty part between its neighbours. The list is replaced by each
    // call, not added to.
    SplitPathSegments(segments, "/photos/2020/");
    EXPECT_EQ(segments, (QStringList{"", "photos", "2020"}));
    SplitPathSegments(segments, "photos//raw");
    EXPECT_EQ(segments, (QStringList{"photos", "", "raw"}));

    // The mask and the folder are compared part by part and without regard to case, whereas a
    // folder typed without wildcards is taken exactly. Sub-folders allow further parts after the
    // mask's last one, so .../raw/old matches, but they do not make up for a missing one:
    // /photos/raw still fails. "*.*" also takes a part without a dot.
    struct {
        const char* Mask;
        const char* Folder;
        bool SubFolders;
        bool Expected;
    } const cases[] = {
        {"/photos/*/raw", "/photos/2020/raw", false, true},   {"/photos/*/raw", "/photos/2020/raw/", false, true},
        {"/photos/*/raw", "/photos/2020/raw/old", false, false}, {"/photos/*/raw", "/photos/2020/raw/old", true, true},
        {"/photos/*/raw", "/photos/raw", true, false},         {"/photos/*/raw", "/Photos/2020/RAW", false, true},
        {"/photos/*.*", "/photos/x", false, true},            {"/p?/*", "/px/y", false, true},
    };
    for (const auto& c : cases) {
        TPathWidecards masks;
        masks.SetPath(c.Mask);
        EXPECT_EQ(masks.Match(c.Folder, c.SubFolders), c.Expected) << c.Mask << " " << c.Folder;
    }
    TPathWidecards plain;
    plain.SetPath("/photos/raw");
    // A path without wildcards gives no masks, so the count tells whether there is any mask to
    // match with.
    EXPECT_EQ(plain.Count(), 0);
}

TEST(SelectItemsSizes, BoundsAreExactPowersAndDigitsOnly)
{
    struct {
        const char* Text;
        int Unit;
        // Matters for an empty text, which stands for an open side: 0 as the lower bound and the
        // largest 64-bit value as the upper one.
        bool Upper;
        bool Ok;
        uint64_t Bound;
    } const cases[] = {
        {"1", 0, false, true, 1},
        {"1", 1, false, true, 1024},
        {"1", 2, false, true, 1024ull * 1024},
        {"1", 3, false, true, 1024ull * 1024 * 1024},
        {"9999", 3, true, true, 9999ull * 1024 * 1024 * 1024},
        {"", 2, false, true, 0},
        {"", 2, true, true, std::numeric_limits<uint64_t>::max()},
        {"-5", 1, false, false, 0},
        {"+5", 1, false, false, 0},
        {"1e3", 0, false, false, 0},
    };
    for (const auto& c : cases) {
        // Starts from a value that no case expects, so a bound that was never written is noticed.
        // For a refused text only the result is checked, not the bound.
        uint64_t bound = 7;
        EXPECT_EQ(ReadSizeBound(c.Text, c.Unit, c.Upper, bound), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(bound, c.Bound) << c.Text << " " << c.Unit;
        }
    }
}

// The lower bound is rounded down and the upper one up, so the range holds every item shown: 1,500
// bytes lie between 1 KB and 2 KB, and 3,000,000 bytes, about 2.86 MB, give 3 MB.
TEST(SelectItemsWindow, OpeningBoundsFollowTheShownItems)
{
    struct {
        std::vector<uint64_t> Sizes;
        const char *From, *FromUnit, *To, *ToUnit;
    } const cases[] = {
        {{500, 3000000}, "500", "B", "3", "MB"},
        {{1500}, "1", "KB", "2", "KB"},
    };
    for (const auto& c : cases) {
        TSelectRig rig;
        std::vector<TScanItem*> items;
        for (uint64_t size : c.Sizes) items.push_back(rig.Item(QString::number(size), size));
        // The group is made with the first item and takes the others one at a time, as the number
        // of sizes differs between the cases.
        TGroupItems* group = rig.Group({items[0]});
        for (size_t i = 1; i < items.size(); ++i) group->AddItem(items[i]);
        rig.Push({group});
        // On the stack and declared after the rig, so the window is destroyed before the grid it
        // points to.
        TfSelectItems w(rig.Grid, &rig.Grid->Groups(), {}, {}, false, 0);
        EXPECT_EQ(w.leSizeFrom->text(), c.From);
        EXPECT_EQ(w.cbSizeFrom->currentText(), c.FromUnit);
        EXPECT_EQ(w.leSizeTo->text(), c.To);
        EXPECT_EQ(w.cbSizeTo->currentText(), c.ToUnit);
    }
}

TEST_F(SelectItemsFixture, SwitchesEnableTheirControls)
{
    // The folder is proposed as it is, while the name is turned into a mask for its extension, so
    // a.JPG gives "*.JPG".
    TfSelectItems& w = Open("/photos", "a.JPG");
    EXPECT_EQ(w.ePath->text(), QStringLiteral("/photos"));
    EXPECT_EQ(w.eFilename->text(), QStringLiteral("*.JPG"));
    EXPECT_FALSE(w.bSelect->isEnabled());
    // Each switch with the controls that are to follow it.
    const std::vector<std::pair<TToggleSwitch*, std::vector<QWidget*>>> switches = {
        {w.tsSelectFilename, {w.eFilename, w.cbSelectFilenameInv, w.lFilenameWildcards, w.lSelectFilenameInv}},
        {w.tsSelectInDir,
         {w.ePath, w.bSelectDir, w.cbSelectDirInv, w.leHavingDuplicateInDir, w.bHavingDuplicateInDir, w.lPathWildcards,
          w.lSelectDirInv, w.cbIncludeSubDirs}},
        {w.tsSelectSize, {w.leSizeFrom, w.cbSizeFrom, w.leSizeTo, w.cbSizeTo, w.cbSelectSizeInv}},
        {w.tsSelectDate, {w.leDateFrom, w.leDateTo, w.bbDateFrom, w.bbDateTo, w.cbSelectDateInv}},
    };
    // Each switch is turned off again before the next one goes on, so the buttons are seen to
    // depend on that switch alone.
    for (const auto& [toggle, controls] : switches) {
        for (QWidget* c : controls) EXPECT_FALSE(c->isEnabled()) << c->metaObject()->className();
        QTest::mouseClick(toggle, Qt::LeftButton);
        for (QWidget* c : controls) EXPECT_TRUE(c->isEnabled()) << c->metaObject()->className();
        EXPECT_TRUE(w.bSelect->isEnabled());
        EXPECT_TRUE(w.bUnselect->isEnabled());
        QTest::mouseClick(toggle, Qt::LeftButton);
        EXPECT_FALSE(w.bSelect->isEnabled());
        EXPECT_FALSE(w.bUnselect->isEnabled());
    }
    w.tsSelectInDir->setChecked(true);
    // The sub-folder box of the second folder needs two things: the folder switch on and a second
    // folder entered.
    EXPECT_FALSE(w.cbHavingDuplicateInDirIncludeSubDirs->isEnabled());
    w.leHavingDuplicateInDir->setText("/backup");
    EXPECT_TRUE(w.cbHavingDuplicateInDirIncludeSubDirs->isEnabled());
    // The choice between the two ways of matching has a meaning only for a path with wildcards, so
    // it comes alive with the "*" below.
    EXPECT_FALSE(w.cbWildcardsKeepTreeStruct->isEnabled());
    w.ePath->setText("/photos/*");
    EXPECT_TRUE(w.cbWildcardsKeepTreeStruct->isEnabled());
    w.cbWildcardsKeepTreeStruct->setChecked(false); // a whole-path mask has no sub-folders
    EXPECT_FALSE(w.cbIncludeSubDirs->isEnabled());
    // With the switch off the box is disabled although the path still holds a wildcard.
    w.tsSelectInDir->setChecked(false);
    EXPECT_FALSE(w.cbWildcardsKeepTreeStruct->isEnabled());
}

TEST_F(SelectItemsFixture, TextsHintsAndProposals)
{
    TfSelectItems& w = Open();
    // Without a name to go by the mask proposed is "*.*"; the end of the test shows that a name
    // without an extension gives "*".
    EXPECT_EQ(w.eFilename->text(), QStringLiteral("*.*"));
    EXPECT_EQ(w.ePath->text(), QString());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Select the duplicates:"));
    EXPECT_EQ(w.lFilenameWildcards->text(), QStringLiteral("(Supported wildcards: * ?)"));
    EXPECT_EQ(w.lHavingDuplicateInDir->text(), QStringLiteral("and having at least one duplicate in the folder:"));
    EXPECT_EQ(w.cbSelectSizeInv->text(), QStringLiteral("Rev."));
    EXPECT_EQ(w.cbSelectDirInv->text(), QString());
    EXPECT_EQ(w.cbSelectDirInv->toolTip(), QStringLiteral("Reverse"));
    EXPECT_EQ(w.bUnselect->text(), QStringLiteral("Unselect"));
    // The shortcut has a line of its own in the hint, moved to the right by spaces whose number
    // differs from hint to hint.
    EXPECT_EQ(w.bSearchSelectedItemPrev->toolTip(),
              QStringLiteral("The previous selected duplicate\r\n") + QString(23, ' ') + "[Ctrl+P]");
    EXPECT_EQ(w.bSearchSelectedGroupNext->toolTip(),
              QStringLiteral("The next selected group\r\n") + QString(15, ' ') + "[Ctrl+Shift+N]");
    EXPECT_EQ(w.lNumSelectedItems->text(), QStringLiteral("Number of duplicates selected: 0/8"));
    // The window has not been shown, so isVisible would be false for all its controls; isVisibleTo
    // tells whether this one would appear with it.
    EXPECT_TRUE(w.cbWildcardsKeepTreeStruct->isVisibleTo(&w));
    EXPECT_EQ(w.size(), QSize(517, 618));
    EXPECT_EQ(w.tsSelectDate->geometry(), QRect(15, 19, 40, 16));

    delete Window;
    TfSelectItems& plain = Open("/x", "notes");
    EXPECT_EQ(plain.eFilename->text(), QStringLiteral("*"));
}

// The texts a control shows and the width its style leaves them, in the font in force; no
// texts for a control that shows none.
struct TTextRoom {
    // Normally a single text; a combo box gives all its entries, so the widest of them has to fit
    // too.
    QStringList Texts;
    int Room = 0;
};

// Asks the style for the rectangle in which it draws the text of each kind of control, with the
// option filled in from the control itself. The room is thus that of the style and font in force
// and not a fixed number.
TTextRoom RoomOf(const QWidget* c)
{
    const QStyle* style = c->style();
    // A label's margin lies inside its contents rectangle on both sides, so it is taken off twice.
    if (auto* label = qobject_cast<const QLabel*>(c))
        return {{label->text()}, label->contentsRect().width() - 2 * label->margin()};
    if (auto* box = qobject_cast<const QCheckBox*>(c)) {
        QStyleOptionButton o;
        o.initFrom(box);
        o.text = box->text();
        return {{box->text()}, style->subElementRect(QStyle::SE_CheckBoxContents, &o, box).width()};
    }
    if (auto* button = qobject_cast<const QPushButton*>(c)) {
        QStyleOptionButton o;
        o.initFrom(button);
        o.text = button->text();
        return {{button->text()}, style->subElementRect(QStyle::SE_PushButtonContents, &o, button).width()};
    }
    if (auto* combo = qobject_cast<const QComboBox*>(c)) {
        QStyleOptionComboBox o;
        o.initFrom(combo);
        o.frame = combo->hasFrame();
        QStringList items; // any unit the user may pick
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        // The label is drawn a pixel inside the edit field on each side.
        return {items, style->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, combo).width() - 2};
    }
    if (auto* edit = qobject_cast<const QLineEdit*>(c)) {
        QStyleOptionFrame o;
        o.initFrom(edit);
        // An edit without a frame gives nothing away to it; otherwise the style's frame width is
        // told to the style, which takes it off the contents.
        o.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &o, edit) : 0;
        const QMargins m = edit->textMargins();
        // Two pixels of margin on each side, and the cursor after the last character.
        return {{edit->text()},
                style->subElementRect(QStyle::SE_LineEditContents, &o, edit).width() - m.left() - m.right() - 4 - 1};
    }
    if (auto* box = qobject_cast<const QGroupBox*>(c)) {
        QStyleOptionGroupBox o;
        o.initFrom(box);
        o.text = box->title();
        o.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        o.textAlignment = box->alignment();
        const QRect title = style->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, box);
        // The style may give the title more width than the box has left. With the title starting
        // at 10 in a box 100 wide, at most 90 counts.
        return {{box->title()}, std::min(title.width(), box->width() - title.left())};
    }
    return {};
}

// Names a control in a failure message by its class and texts.
std::string Describe(const QWidget* c)
{
    return c->metaObject()->className() + std::string(" \"") + RoomOf(c).Texts.join(QLatin1Char('|')).toStdString() + '"';
}

// Every text of the window whole in its control, each control whole inside its parent and
// clear of the controls beside it.
void ExpectEveryTextWhole(const QWidget& window, int32_t dateKind)
{
    // Counts the texts measured, so that a walk that finds few or no controls cannot pass as a
    // success.
    int measured = 0;
    for (const QWidget* c : window.findChildren<QWidget*>()) {
        // Controls hidden within the window are skipped; what they would have room for is of no
        // concern to the user.
        if (!c->isVisibleTo(&window)) continue;
        const TTextRoom room = RoomOf(c);
        for (const QString& text : room.Texts) {
            if (text.isEmpty()) continue;
            ++measured;
            // The width of the text in the control's own font, against the room the style leaves
            // for it.
            EXPECT_LE(c->fontMetrics().horizontalAdvance(text), room.Room)
                << Describe(c) << " " << text.toStdString() << ", dates " << dateKind;
            EXPECT_GE(c->height(), c->fontMetrics().height()) << Describe(c);
        }
        const QWidget* parent = c->parentWidget();
        // Controls placed directly in the window and those without texts are measured above but
        // not checked for position here.
        if (parent == &window || room.Texts.isEmpty()) continue;
        EXPECT_TRUE(parent->rect().contains(c->geometry())) << Describe(c) << ", dates " << dateKind;
        // Siblings only: a geometry is relative to the parent, so two rectangles can be compared
        // just when they share one.
        for (const QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == c || !other->isVisibleTo(&window)) continue;
            EXPECT_FALSE(c->geometry().intersects(other->geometry())) << Describe(c) << " and " << Describe(other);
        }
    }
    // A lower limit and not the exact number, so a caption may be added without changing the test.
    EXPECT_GE(measured, 30);
}

TEST_F(SelectItemsFixture, EveryCaptionUnitAndBoundShowsWhole)
{
    for (const int32_t dateKind : {0, 1, 2}) { // each order of the date fields
        delete Window;
        TfSelectItems& w = Open({}, {}, dateKind);
        // The largest bounds the size edits take.
        w.leSizeFrom->setText(QStringLiteral("9999"));
        // Four digits on both sides, so the edits are measured with more than the short bounds the
        // fixture's items give.
        w.leSizeTo->setText(QStringLiteral("9999"));
        w.show();
        // Waits for the window to be on the screen, so the controls are measured as they have been
        // laid out for showing.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, kHangMs));
        EXPECT_EQ(w.size(), QSize(517, 618));
        ExpectEveryTextWhole(w, dateKind);
    }
}

TEST_F(SelectItemsFixture, ATypedDateOutOfRangeWarnsAndKeepsTheFocus)
{
    TFakeMsgDlg box;
    // Kind 1 puts the year first, in the edits as well as in the warning's text.
    TfSelectItems& w = Open({}, {}, 1);
    w.tsSelectDate->setChecked(true);
    // The bounds the window opens with are the earliest and the latest day among the items: 1 May
    // and 10 June.
    EXPECT_EQ(w.leDateFrom->text(), QStringLiteral("2024/05/01"));
    EXPECT_EQ(w.leDateTo->text(), QStringLiteral("2024/06/10"));
    // A day that does not exist against the one before it, which does, as 2024 is a leap year.
    for (const auto& [text, warns] : {std::pair{"2024/02/30", true}, std::pair{"2024/02/29", false}}) {
        box.Calls.clear();
        w.leDateFrom->setText(text);
        // Sent straight to the edit, so its handler runs whether or not the window holds the real
        // focus. sendEvent returns after the handler, so the warning, if any, has been recorded by
        // the next line.
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(w.leDateFrom, &out);
        ASSERT_EQ(box.Calls.size(), warns ? 1u : 0u) << text;
        if (warns) {
            EXPECT_EQ(box.Calls[0].Text, QStringLiteral("The date must be between 1970/01/01 and 2097/12/31."));
            EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning);
            // The wrong text is left as typed, for the user to correct.
            EXPECT_EQ(w.leDateFrom->text(), QString(text));
        }
    }
}

TEST(SelectItemsWindow, AFrameInTheWayGoesToTheNearestPlaceClearOfTheItem)
{
    // A frame 600 high on a screen 768 high: a row near the top or bottom leaves room for it, one
    // in the middle does not.
    const QSize size(500, 600);
    const QRect screen(0, 0, 1366, 768);
    // The places found keep 8 pixels clear. Below a row that ends at 120 the frame starts at 128;
    // above one that starts at 640 it starts at 640 - 8 - 600 = 32. To the right of an item ending
    // at 750 it goes to 758, a way of 325 against 341 to the left. With no screen known, going
    // below the row at 408 is nearest, a way of 324.
    const struct {
        const char* Name;
        // The frame as it stands, the grid row of the item, the item itself and the usable screen,
        // all in the same coordinates; an empty screen means none is known.
        QRect Frame, Row, Item, Screen;
        QPoint Expected;
    } cases[] = {
        {"clear of the item already", QRect(QPoint(700, 100), size), QRect(0, 200, 1366, 100),
         QRect(100, 200, 150, 100), screen, QPoint(700, 100)},
        // Room below the row: the whole row stays in sight.
        {"room below the row", QRect(QPoint(300, 30), size), QRect(0, 20, 1366, 100), QRect(400, 20, 150, 100), screen,
         QPoint(300, 128)},
        {"room above the row", QRect(QPoint(300, 150), size), QRect(0, 640, 1366, 100), QRect(400, 640, 150, 100),
         screen, QPoint(300, 32)},
        // A row in the middle of a low screen: beside the item, the shorter way.
        {"beside it, to the right", QRect(QPoint(433, 84), size), QRect(0, 300, 1366, 100), QRect(600, 300, 150, 100),
         screen, QPoint(758, 84)},
        {"beside it, to the left", QRect(QPoint(500, 84), size), QRect(0, 300, 1366, 100), QRect(950, 300, 150, 100),
         screen, QPoint(442, 84)},
        // Partly off the screen: the place found is on it.
        {"from beyond the screen's edge", QRect(QPoint(1000, 84), size), QRect(0, 300, 1366, 100),
         QRect(1100, 300, 150, 100), screen, QPoint(592, 84)},
        {"no screen known: the nearest", QRect(QPoint(433, 84), size), QRect(0, 300, 1366, 100),
         QRect(600, 300, 150, 100), QRect(), QPoint(433, 408)},
    };
    for (const auto& c : cases) {
        const QPoint at = FrameClearOf(c.Frame, c.Row, c.Item, c.Screen);
        EXPECT_EQ(at, c.Expected) << c.Name;
        // Besides the exact place, a frame that covered the item has to be off it afterwards. One
        // that was clear from the start stays where it is, even if it covers other parts of the
        // row.
        if (c.Frame.intersects(c.Item)) {
            EXPECT_FALSE(QRect(at, c.Frame.size()).intersects(c.Item)) << c.Name;
        }
    }
}

// Stepping through the selection from the window: the item the grid goes to is never under it.
TEST_F(SelectItemsFixture, StepsLeaveTheItemTheyReachClearOfTheWindow)
{
    // b.png occurs once in the fixture, so its name is enough to find the item.
    TScanItem* target = nullptr;
    for (TGroupItems* group : Rig.Grid->Groups())
        for (TScanItem* item : group->Items)
            if (*item->FileName == QLatin1String("b.png")) target = item;
    ASSERT_TRUE(target);
    // The only item selected, so stepping to the next selected item and to the previous selected
    // group both arrive at it.
    Rig.Grid->SelectItem(target);
    TfSelectItems& window = Open();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kHangMs));
    // Worked out anew at each call, since a step may scroll the grid. The rectangle is mapped to
    // the screen so that it can be compared with the window's frame.
    const auto shownAt = [&] {
        const QPoint cell = Rig.Grid->GetItemCell(target);
        const QRect rect = Rig.Grid->GetCellRect(cell.x(), cell.y());
        return QRect(Rig.Grid->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    };
    const struct {
        const char* Name;
        // Gives the top left corner of the frame for the place of the item and the size of the
        // frame. From the item's middle, the frame covers the lower right part; moved back by its
        // whole size, it covers the upper left.
        std::function<QPoint(const QRect& item, const QSize& window)> Place;
        bool Moves;
    } cases[] = {
        {"over the item's middle",
         [](const QRect& item, const QSize& w) { return item.center() - QPoint(w.width() / 2, w.height() / 2); }, true},
        {"over its lower right corner", [](const QRect& item, const QSize&) { return item.center(); }, true},
        {"over its upper left corner",
         [](const QRect& item, const QSize& w) { return item.center() - QPoint(w.width(), w.height()); }, true},
        {"beside it", [](const QRect& item, const QSize&) { return item.topRight() + QPoint(20, 0); }, false},
    };
    for (QToolButton* step : {window.bSearchSelectedItemNext, window.bSearchSelectedGroupPrev}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            // The size with the frame, as move places a window by the corner of its frame and not
            // by that of its contents.
            window.move(c.Place(shownAt(), window.frameGeometry().size()));
            QCoreApplication::processEvents(); // hands out the window system's answer to the move
            // Read back after the events and not taken from the move, since the window system may
            // have put the window elsewhere.
            const QPoint before = window.frameGeometry().topLeft();
            // Makes sure of the starting position: a window that did not land over the item would
            // let the check after the step pass for nothing.
            ASSERT_EQ(window.frameGeometry().intersects(shownAt()), c.Moves);
            step->click();
            QCoreApplication::processEvents(); // and to the window's own move, were there one
            ASSERT_EQ(Rig.Grid->GotoItem(), target);
            EXPECT_FALSE(window.frameGeometry().intersects(shownAt()));
            if (!c.Moves) {
                // A window that does not cover the item stays exactly where the user put it.
                EXPECT_EQ(window.frameGeometry().topLeft(), before);
            }
        }
    }
}

TEST_F(SelectItemsFixture, OneWindowTranslucentOnDemandClosingWithItsGrid)
{
    TSelectRig other;
    // The result says whether a window was open already: false here, where one is made, and true
    // for the second call, which leaves the open window with its own grid and folder.
    EXPECT_FALSE(ShowSelectItems(Rig.Grid, &Rig.Grid->Groups(), "/photos", "a.JPG", false, 0));
    Window = SelectItemsWindow();
    ASSERT_TRUE(Window);
    EXPECT_TRUE(ShowSelectItems(other.Grid, &other.Grid->Groups(), "/else", "b", false, 0));
    EXPECT_EQ(SelectItemsWindow(), Window.data());
    EXPECT_EQ(Window->Grid(), Rig.Grid);
    EXPECT_EQ(Window->ePath->text(), QStringLiteral("/photos"));

    // The slider runs up to 255 for fully opaque, so 180 stands for an opacity of about 0.71.
    Window->tbTransparency->setValue(180);
    EXPECT_NEAR(Window->windowOpacity(), 180 / 255.0, 0.01);
    Window->tbTransparency->setValue(255);
    EXPECT_DOUBLE_EQ(Window->windowOpacity(), 1.0);

    Window->bClose->click();
    // The window is given up as the current one as soon as it closes, while the object itself
    // lives on until its deferred deletion is handed out.
    EXPECT_EQ(SelectItemsWindow(), nullptr);
    EXPECT_TRUE(Gone(Window));

    // Escape, pressed in any of its edits, closes it as Close does.
    for (QLineEdit* TfSelectItems::*edit : {&TfSelectItems::eFilename, &TfSelectItems::leSizeFrom}) {
        // False again: the closed window no longer counts as open, so each pass gets a new one.
        EXPECT_FALSE(ShowSelectItems(Rig.Grid, &Rig.Grid->Groups(), "/photos", "a.JPG", false, 0));
        Window = SelectItemsWindow();
        ASSERT_TRUE(Window);
        // The key goes to the edit that the member pointer names, so it has to get from there to
        // the window.
        QTest::keyClick(Window->*edit, Qt::Key_Escape);
        EXPECT_EQ(SelectItemsWindow(), nullptr);
        EXPECT_TRUE(Gone(Window));
    }

    // Shift+S on a cell of the grid opens it with that cell's item; the grid's end closes it.
    {
        // The block bounds the life of this grid: the rig is destroyed at its closing brace, with
        // the window still open.
        TGridServices services;
        // The grid opens the assistant through this service, so the key below takes the same way
        // in as the direct calls above.
        services.SelectItems = &ShowSelectItems;
        TSelectRig shortLived(services);
        TScanItem* a = shortLived.Item("a.JPG", 10, fsPresent, "/photos");
        shortLived.Push({shortLived.Group({a, shortLived.Item("a.JPG", 10, fsPresent, "/backup")})});
        // The cells are painted before one of them is clicked.
        PaintSettled(*shortLived.Grid);
        shortLived.Click({1, 1});
        QTest::keyClick(shortLived.Grid, Qt::Key_S, Qt::ShiftModifier);
        // The application keeps the last key's modifiers: the next test's Delete must not be Shift+Delete.
        QTest::keyClick(shortLived.Grid, Qt::Key_Shift);
        Window = SelectItemsWindow();
        ASSERT_TRUE(Window);
        EXPECT_EQ(Window->ePath->text(), QStringLiteral("/photos"));
        EXPECT_EQ(Window->eFilename->text(), QStringLiteral("*.JPG"));
    }
    EXPECT_EQ(SelectItemsWindow(), nullptr);
    // The QPointer outlives the block, so it can tell that the window was really deleted after its
    // grid and not merely hidden.
    EXPECT_TRUE(Gone(Window));
}

} // namespace
