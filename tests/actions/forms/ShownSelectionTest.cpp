// The commands that change no file, with part of the selection in the list not shown (the
// groups or the unique files, F3): each takes only the selected files the grid shows, and the
// page's "Duplicated Volume" stays the sum of the groups' duplicates.
#include "grid/SelectRig.h"

#include "actions/forms/SelectItems.h"
#include "actions/forms/ToggleSwitch.h"
#include "scan/ScanPageInfo.h"
#include "support/MsgDlgFake.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <map>

namespace {

// Groups a1 a2 a3 and b1 b2; u1 and u2 belong to none. A similar search over content that
// has ended, so F3 shows the unique files.
class THiddenSelectionRig {
public:
    // Builds a finished search. The groups are pushed before the status becomes Ended, and the
    // last PushGroups, given no group, comes once both are in place, so the page has its figures
    // before a case begins.
    THiddenSelectionRig() : Rig(Criteria())
    {
        // Sizes differ so that a change of master changes the sum of duplicates: at first it is
        // 200 + 30 + 60 = 290, with a2 first in its group 1000 + 30 + 60 = 1090, with b2 first 200
        // + 30 + 50 = 280.
        for (const auto& [name, size] : {std::pair{"a1", 1000}, {"a2", 200}, {"a3", 30}, {"b1", 50}, {"b2", 60},
                                         {"u1", 7}, {"u2", 9}})
            Items[name] = Rig.Item(QString::fromLatin1(name), uint64_t(size));
        A = Rig.Group({Items["a1"], Items["a2"], Items["a3"]});
        B = Rig.Group({Items["b1"], Items["b2"]});
        Rig.Push({A, B});
        Rig.Items.Scan->SetScanStatus(TScanSStatus::Ended);
        Rig.Items.Scan->PushGroups(nullptr); // the page's figures, as the search leaves them
    }
    // Static because the constructor calls it to build Rig, before the other members exist.
    static TSearchCriteria Criteria()
    {
        TSearchCriteria c = GridCriteria(smMediaSimilarContent);
        c.bCompareContent = 1;
        return c;
    }

    TScanDrawGrid& G() { return *Rig.Grid; }
    void F3() { G().dgKeyDown(Qt::Key_F3, Qt::NoModifier); }
    // Adds to what is already selected, so files picked before F3 stay part of the selection.
    // SelectionChanged runs once after the whole list, also for an empty one. A name the rig does
    // not hold makes at() throw.
    void Select(const QStringList& names)
    {
        for (const QString& name : names) G().SelectItem(Items.at(name.toStdString()));
        G().SelectionChanged(false);
    }
    // The popup menu opened on the item's cell.
    void PointAt(const char* name) { G().PrepareContextMenu(Rig.At(G().GetItemCell(Items.at(name)))); }
    QString DuplicatedVolume() const { return Rig.Page->Controls().Values[3]->text(); }
    // The groups' files after their first, as the grid shows them now.
    uint64_t DuplicatesShown() const
    {
        // Counts from the groups whichever list F3 shows, so the result can be compared with the
        // page in either view. Starting at index 1 leaves out the master, and an empty group adds
        // nothing.
        uint64_t volume = 0;
        for (const TGroupItems* group : Rig.Grid->DuplicateGroups())
            for (size_t i = 1; i < group->Items.size(); ++i) volume += group->Items[i]->Size;
        return volume;
    }
    // Keeps the order of the group, so the first name is the master.
    static QStringList Names(const TGroupItems* group)
    {
        QStringList names;
        for (const TScanItem* item : group->Items) names << *item->FileName;
        return names;
    }
    bool Listed(const char* a, const char* b)
    {
        return Rig.Items.Scan->ForcedPairs().Contains(Items.at(a)->PathHash, Items.at(b)->PathHash);
    }

    // Declared before the pointers below, which refer to items and groups made through it; this
    // class never deletes them.
    TSelectRig Rig;
    std::map<std::string, TScanItem*> Items;
    TGroupItems *A = nullptr, *B = nullptr;
};

} // namespace

TEST(ShownSelection, CommandsThatChangeNoFileTakeOnlyTheFilesShown)
{
    using TRig = THiddenSelectionRig;
    using TStep = std::function<void(TRig&)>;
    // A marker put on the clipboard before each case: finding it afterwards shows that the copy
    // command wrote nothing.
    const QString before = QStringLiteral("before");
    const auto clipboard = [] { return QGuiApplication::clipboard()->text(); };
    const auto ctrl = [](int key) { return TStep([key](TRig& r) { r.G().dgKeyDown(key, Qt::ControlModifier); }); };
    const TStep copyPaths = ctrl(Qt::Key_Z);
    const TStep gotoNext = ctrl(Qt::Key_N);
    const TStep newMasters = [](TRig& r) { r.G().miSetNewMastersClick(); };
    const TStep cancelPair = [](TRig& r) { r.G().miCancelForceAsNotSimilarClick(); };
    // The menu has to be opened on the cell first, since the command acts on the file pointed at
    // and not on the selection.
    const auto setMaster = [](const char* name) {
        return TStep([name](TRig& r) {
            r.PointAt(name);
            r.G().miSetMasterClick();
        });
    };
    // Puts the pair straight into the scan's list, so the cancel command has an entry to remove or
    // to leave.
    const auto listPair = [](const char* a, const char* b) {
        return TStep([a, b](TRig& r) {
            r.Rig.Items.Scan->ForcedPairs().Add(r.Items.at(a)->PathHash, r.Items.at(b)->PathHash);
        });
    };
    // Select every file shown by name with the assistant, opened on the groups and left open
    // while F3 shows the unique files: its count follows at once.
    const TStep assistantAfterF3 = [](TRig& r) {
        TfSelectItems window(r.Rig.Grid, &r.Rig.Grid->Groups(), QString(), QString(), false, 0);
        r.F3();
        // a1 is selected but hidden by now, so it counts neither as selected nor in the total: the
        // 2 are u1 and u2.
        EXPECT_EQ(window.lNumSelectedItems->text(), QStringLiteral("Number of duplicates selected: 0/2"));
        window.tsSelectFilename->setChecked(true);
        window.eFilename->setText(QStringLiteral("*"));
        window.bSelect->click();
        EXPECT_EQ(window.lNumSelectedItems->text(), QStringLiteral("Number of duplicates selected: 2/2"));
    };
    const struct {
        const char* Name;
        bool UniqueFirst;         // the hidden part is selected among the unique files
        QStringList Hidden;       // selected, then F3 to the other list
        QStringList Shown;        // selected in the list shown
        TStep Command;
        std::function<void(TRig&)> Check;
    } cases[] = {
        {"copy paths: none shown", true, {"u1", "u2"}, {}, copyPaths,
         [&](TRig&) { EXPECT_EQ(clipboard(), before); }},
        {"copy paths: the shown ones", true, {"u1"}, {"b2", "a3"}, copyPaths,
         [&](TRig&) { EXPECT_EQ(clipboard(), QStringLiteral("/data/b2\n/data/a3")); }},
        {"copy paths among the unique files", false, {"a2"}, {"u2"}, copyPaths,
         [&](TRig&) { EXPECT_EQ(clipboard(), QStringLiteral("/data/u2")); }},
        {"new masters: the shown one only", true, {"u2"}, {"a2"}, newMasters,
         [](TRig& r) {
             // Only the chosen file moves to the front; a1 and a3 keep their order behind it.
             EXPECT_EQ(TRig::Names(r.A), QStringList({"a2", "a1", "a3"}));
             // u2 was selected too, but hidden, so it does not move ahead of u1.
             EXPECT_EQ(TRig::Names(r.Rig.Grid->SingleGroups().front()), QStringList({"u1", "u2"}));
         }},
        {"new masters: none among the unique files", false, {"a3"}, {"u2"}, newMasters,
         [](TRig& r) {
             // a3 is selected but hidden here, so its group keeps a1 as master.
             EXPECT_EQ(TRig::Names(r.A), QStringList({"a1", "a2", "a3"}));
             EXPECT_EQ(TRig::Names(r.Rig.Grid->SingleGroups().front()), QStringList({"u1", "u2"}));
         }},
        {"this duplicate as master: the clicked one", true, {"u1"}, {}, setMaster("b2"),
         [](TRig& r) { EXPECT_EQ(TRig::Names(r.B), QStringList({"b2", "b1"})); }},
        {"this duplicate as master: none among the unique files", false, {"a2"}, {}, setMaster("u2"),
         [](TRig& r) {
             EXPECT_FALSE(r.G().miSetMaster->isEnabled());
             // The step calls the handler directly, past the disabled menu item, so the handler
             // itself must also leave the order alone.
             EXPECT_EQ(TRig::Names(r.Rig.Grid->SingleGroups().front()), QStringList({"u1", "u2"}));
         }},
        {"go to selected: none shown", true, {"u1"}, {}, gotoNext,
         [](TRig& r) {
             EXPECT_EQ(r.G().GotoItem(), nullptr);
             EXPECT_FALSE(r.Rig.Panel1().contains(QStringLiteral("u1")));
         }},
        {"go to selected: the shown one", true, {"u1"}, {"b1"}, gotoNext,
         [](TRig& r) { EXPECT_EQ(r.G().GotoItem(), r.Items.at("b1")); }},
        {"go to selected: from a file of the other list",
         false, {"a2"}, {"u1", "u2"},
         [&](TRig& r) {
             // Leaves the position on u1, which the groups do not show after F3. The next search
             // must still find a2, selected there at the start.
             gotoNext(r); // u1
             r.F3();
             gotoNext(r);
         },
         [](TRig& r) { EXPECT_EQ(r.G().GotoItem(), r.Items.at("a2")); }},
        {"cancel never similar: a pair with a hidden file stays", true, {"u1"}, {"a1"},
         [&](TRig& r) {
             listPair("u1", "a1")(r);
             cancelPair(r);
         },
         [](TRig& r) { EXPECT_TRUE(r.Listed("u1", "a1")); }},
        {"cancel never similar: the shown pair goes", true, {"u1"}, {"a1", "a2"},
         [&](TRig& r) {
             // u1 stays selected and hidden meanwhile, and must not keep the shown pair from being
             // removed.
             listPair("a1", "a2")(r);
             cancelPair(r);
         },
         [](TRig& r) { EXPECT_FALSE(r.Listed("a1", "a2")); }},
        {"the assistant follows F3", true, {}, {"a1"}, assistantAfterF3,
         [](TRig& r) {
             EXPECT_TRUE(r.G().ShowsSingleItems());
             EXPECT_EQ(SelectedNames(r.G()), QStringList({"u1", "u2"}));
         }},
    };
    // Each case gets its own rig, so selection, masters and listed pairs do not carry over; the
    // clipboard belongs to the whole process and is reset by hand.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QGuiApplication::clipboard()->setText(before);
        TRig rig;
        TFakeMsgDlg box;
        // Commands that ask for confirmation go ahead without a user.
        box.DefaultAnswer = mrYes;
        // A new rig shows the groups. With UniqueFirst, F3 is pressed twice and the command runs
        // on the groups; without it, once, and the command runs on the unique files.
        if (c.UniqueFirst) rig.F3();
        rig.Select(c.Hidden);
        rig.F3();
        // Stops the whole test if the views are swapped, as the hidden and shown lists would then
        // mean the opposite.
        ASSERT_EQ(rig.G().ShowsSingleItems(), !c.UniqueFirst);
        rig.Select(c.Shown);
        c.Command(rig);
        c.Check(rig);
        ExpectSelectionInvariants(rig.Rig, c.Name);
        // Asks the grid again instead of using UniqueFirst, because a command may press F3 itself,
        // as the assistant's step does.
        if (!rig.G().ShowsSingleItems()) ExpectTotals(rig.G());
        EXPECT_EQ(rig.DuplicatedVolume(), FormatSizeText(rig.DuplicatesShown()));
        // Questions are allowed, but a message of another kind fails the case and its text is
        // printed.
        for (const auto& call : box.Calls) EXPECT_EQ(call.Kind, MsgDlgKind::Question) << call.Text.toStdString();
    }
}
