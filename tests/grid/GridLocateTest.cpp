// Locating a duplicate by its path: the go-to cursor on the file shown, the message otherwise,
// and the box that asks for the path, proposed from the clicked cell.
#include "SelectRig.h"

#include "support/MsgDlgFake.h"

namespace {

const QString kNotFound = QStringLiteral("Duplicate file not found.");

// Row 1: IMG.JPG img.jpg gone.jpg(deleted) /x/twice; row 2: b1 hidden.jpg(hidden); row 3
// hidden: c1 in-hidden-group; row 4: d1 /x/twice (a second record of the same path).
struct TLocateFixture {
    explicit TLocateFixture(TSelectRig& rig)
    {
        upper = rig.Item("IMG.JPG", 10);
        lower = rig.Item("img.jpg", 10);
        gone = rig.Item("gone.jpg", 10, fsDeleted);
        twiceA = rig.Item("twice", 10, fsPresent, QStringLiteral("/x"));
        b1 = rig.Item("b1", 10);
        hidden = rig.Item("hidden.jpg", 10);
        c1 = rig.Item("c1", 10);
        inHiddenGroup = rig.Item("in-hidden-group", 10);
        d1 = rig.Item("d1", 10);
        twiceD = rig.Item("twice", 10, fsPresent, QStringLiteral("/x"));
        TGroupItems* C = rig.Group({c1, inHiddenGroup});
        rig.Push({rig.Group({upper, lower, gone, twiceA}), rig.Group({b1, hidden}), C, rig.Group({d1, twiceD})});
        hidden->GridState->Hidden = 1;
        C->Hidden = 1;
        rig.Grid->SetHasHiddenGroups(true);
        rig.Grid->UpdateDimensions();
    }
    TScanItem *upper, *lower, *gone, *twiceA, *b1, *hidden, *c1, *inHiddenGroup, *d1, *twiceD;
};

TEST(GridLocate, TheCursorGoesToTheShownFileOfThePath)
{
    TSelectRig rig;
    TLocateFixture f(rig);
    TScanDrawGrid& g = *rig.Grid;
    const struct {
        QString Path;
        bool AutoHideOnDel;
        TScanItem* TLocateFixture::*Found; // null: not found
    } cases[] = {
        {"/data/IMG.JPG", false, &TLocateFixture::upper},
        {"/data/img.jpg", false, &TLocateFixture::lower}, // another file than IMG.JPG
        {"/data/Img.jpg", false, nullptr},
        {"/data/IMG.JPG/", false, nullptr},
        {"/data", false, nullptr},
        {"", false, nullptr},
        {"/data/gone.jpg", false, &TLocateFixture::gone},
        {"/data/gone.jpg", true, nullptr},
        {"/data/hidden.jpg", false, nullptr},
        {"/data/in-hidden-group", false, nullptr},
        {"/x/twice", false, &TLocateFixture::twiceD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path.toStdString() + (c.AutoHideOnDel ? " auto-hide" : ""));
        rig.Items.Scan->AutoHideOnDel = c.AutoHideOnDel;
        TScanItem* before = g.GotoItem();
        TFakeMsgDlg box;
        g.LocateItem(c.Path);
        if (c.Found) {
            EXPECT_EQ(g.GotoItem(), f.*c.Found);
            EXPECT_TRUE(box.Calls.empty());
            continue;
        }
        EXPECT_EQ(g.GotoItem(), before); // the grid keeps its position
        ASSERT_EQ(box.Calls.size(), 1u);
        EXPECT_EQ(box.Calls[0].Text, kNotFound);
        EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning);
    }
}

// What the locate box was shown with, and what it answers.
struct TFakeLocateBox {
    static inline int Shown = 0;
    static inline QString Proposed;
    static inline bool ShowHints = false;
    static inline bool Confirm = true;
    static inline QString Answer;
    static bool Show(QWidget*, bool showHints, QString& text)
    {
        ++Shown;
        Proposed = text;
        ShowHints = showHints;
        if (Confirm) text = Answer;
        return Confirm;
    }
};

TEST(GridLocate, TheBoxProposesTheClickedFileAndCancelChangesNothing)
{
    TFakeLocateBox::Shown = 0; // counts of this run alone, however often the test repeats
    {
        // Without the box in its services, nothing is shown.
        TSelectRig unbound;
        TLocateFixture f(unbound);
        unbound.Grid->PrepareContextMenu(unbound.At(unbound.Grid->GetItemCell(f.lower)));
        unbound.Grid->miLocateClick();
        unbound.Grid->dgKeyDown(Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(unbound.Grid->GotoItem(), nullptr);
        EXPECT_EQ(TFakeLocateBox::Shown, 0);
    }

    TGridMainWindow main;
    main.ShowHint = false;
    TGridServices services = main.Services();
    services.LocateItem = &TFakeLocateBox::Show;
    TSelectRig rig(services);
    TLocateFixture f(rig);
    TScanDrawGrid& g = *rig.Grid;
    const QPoint lower = g.GetItemCell(f.lower);
    const struct {
        QPoint Cell;
        bool Confirm;
        QString Proposed;
        TScanItem* Goto;
        int Messages;
    } cases[] = {
        {lower, false, "/data/img.jpg", nullptr, 0},
        {lower, true, "/data/img.jpg", f.twiceD, 0},
        {QPoint(0, 1), true, "", f.twiceD, 1}, // the group column: nothing proposed; "" finds nothing
    };
    for (const auto& c : cases) {
        TFakeLocateBox::Confirm = c.Confirm;
        TFakeLocateBox::Answer = c.Messages ? QString() : QStringLiteral("/x/twice");
        TFakeMsgDlg box;
        g.PrepareContextMenu(rig.At(c.Cell));
        g.miLocateClick();
        EXPECT_EQ(TFakeLocateBox::Proposed, c.Proposed);
        EXPECT_FALSE(TFakeLocateBox::ShowHints);
        EXPECT_EQ(g.GotoItem(), c.Goto);
        EXPECT_EQ(int(box.Calls.size()), c.Messages);
    }
    EXPECT_EQ(TFakeLocateBox::Shown, 3);

    // Ctrl+F and the entry open the box too; F alone does not.
    TFakeLocateBox::Confirm = false;
    g.dgKeyDown(Qt::Key_F, Qt::NoModifier);
    EXPECT_EQ(TFakeLocateBox::Shown, 3);
    g.dgKeyDown(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(TFakeLocateBox::Shown, 4);
    g.miLocate->trigger();
    EXPECT_EQ(TFakeLocateBox::Shown, 5);
}

} // namespace
