#include "sources/forms/TreeEx.h"
#include "sources/forms/TreeExWidgets.h"
#include "sources/forms/TreeTypeAhead.h"

#include "platform/FileManager.h"
#include "platform/FileName.h"
#include "support/TreePictures.h"
#include "support/FsFixtures.h"
#include "support/OwnLanguage.h"
#include "support/QtReaderEvents.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"
#include "foundation/forms/ReaderAnnouncer.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLabel>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QMenu>
#include <QScrollBar>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <functional>
#include <gtest/gtest.h>
#include <map>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct TEventRecord {
    TTreeExNode* Node;
    int32_t Event;
    bool operator==(const TEventRecord&) const = default;
};

// A tree in a shown scroll area, with 15-pixel arrows and 16-pixel node pictures, that
// records the events it sends (and lays out again when asked to, as its owner would).
class TreeExTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mHost.resize(400, 300);
        mTree = std::make_unique<TTreeEx>(
            [this](TTreeExNode* node, int32_t event) {
                Events.push_back({node, event});
                if (event == TreeExLayoutChanged) mTree->UpdateScrollRange();
            },
            &mHost, &mPictures.Arrows, &mPictures.Nodes);
        // Qt's own checks of a model, at each change the tree tells the view of.
        new QAbstractItemModelTester(mTree->GetModel(), QAbstractItemModelTester::FailureReportingMode::Fatal,
                                     mTree->GetModel());
        mHost.show();
    }
    void TearDown() override { mTree.reset(); }

    TTreeExNode* Add(TTreeExNode* parent, const QString& name, int32_t kind = tenFolder,
                     std::optional<TTreeExNodeOptions> options = std::nullopt)
    {
        return mTree->AddNode(parent, kind, name, name, QString(), options);
    }
    // Clicks where the tree draws the node's parts, as the user gives them.
    void ClickExpander(const TTreeExNode* node) { ASSERT_TRUE(treeclick::Expander(*mTree, node)); }
    void ClickBox(const TTreeExNode* node) { ASSERT_TRUE(treeclick::CheckBox(*mTree, node)); }
    void ClickCaption(const TTreeExNode* node) { ASSERT_TRUE(treeclick::Caption(*mTree, node)); }
    static TTreeExNodeOptions Freeable() { return FreeableFolder(); }

    std::vector<TEventRecord> Events;
    TTreePictures mPictures;
    TTreeExView mHost;
    std::unique_ptr<TTreeEx> mTree;
};

TEST_F(TreeExTest, RowsAre22PixelsApartAndEachLevelIndents15)
{
    struct TCase {
        bool HideRoot;
        int ChildLeft; // where the root's children start
        int Lines;
    };
    for (const TCase& c : {TCase{false, 5 + 15, 4}, TCase{true, 5, 3}}) {
        SCOPED_TRACE(c.HideRoot);
        mTree->Clear();
        TTreeEx::HideRoot = c.HideRoot;
        TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
        TTreeExNode* a = Add(root, QStringLiteral("a"));
        TTreeExNode* a1 = Add(a, QStringLiteral("a1"));
        Add(root, QStringLiteral("b"));
        mTree->UpdateScrollRange();
        EXPECT_FALSE(a1->IsShown()); // a is collapsed
        a->Toggle();
        EXPECT_TRUE(a1->IsShown());
        EXPECT_EQ(root->IsShown(), !c.HideRoot);

        const int firstTop = (c.HideRoot ? 0 : 22) + 3; // the parts lie 3 pixels into their line
        EXPECT_EQ(mTree->ExpanderRect(a).topLeft(), QPoint(c.ChildLeft, firstTop));
        EXPECT_EQ(mTree->ExpanderRect(a1).topLeft(), QPoint(c.ChildLeft + 15, firstTop + 22));
        EXPECT_EQ(mTree->ExpanderRect(mTree->GetRoot()->GetChild(1)).topLeft(), QPoint(c.ChildLeft, firstTop + 44));
        // Picture, check box (a pixel higher) and caption follow the expander on the line.
        EXPECT_EQ(mTree->IconRect(a1).topLeft(), QPoint(c.ChildLeft + 15 + 15 + 2, firstTop + 22));
        EXPECT_EQ(mTree->CheckBoxRect(a1).topLeft(), QPoint(c.ChildLeft + 15 + 15 + 2 + 16 + 7, firstTop + 22 - 1));
        EXPECT_EQ(mTree->CheckBoxRect(a1).width(), 15);
        EXPECT_EQ(mTree->CaptionRect(a1).left(), mTree->CheckBoxRect(a1).left() + 15 + 2);
        // Each point of a line finds its node.
        EXPECT_EQ(mTree->NodeAt(mTree->CaptionRect(a1).center()), a1);
        const int lineTop = firstTop - 3;
        EXPECT_EQ(mTree->NodeAt(QPoint(1, lineTop + 44)), mTree->GetRoot()->GetChild(1));
        EXPECT_EQ(mTree->NodeAt(QPoint(1, lineTop + 44 + 21)), mTree->GetRoot()->GetChild(1));
        EXPECT_EQ(mTree->NodeAt(QPoint(1, lineTop + 66)), nullptr);

        EXPECT_EQ(mTree->GetVertScrollRange(), 22 * c.Lines);
        EXPECT_GE(mTree->GetHorzScrollRange(), mTree->CaptionRect(a1).right());
        EXPECT_EQ(mTree->RowRect(a1).isEmpty(), false);
        a->Toggle(); // closed: its child has no line
        EXPECT_TRUE(mTree->RowRect(a1).isEmpty());
        EXPECT_TRUE(mTree->CheckBoxRect(a1).isEmpty());
    }
    mHost.verticalScrollBar()->setValue(10);
    mTree->Clear();
    EXPECT_EQ(mTree->GetVertScrollRange(), 0);
    EXPECT_EQ(mTree->GetHorzScrollRange(), 0);
    EXPECT_EQ(mHost.verticalScrollBar()->value(), 0);
    EXPECT_EQ(mTree->GetRoot(), nullptr);
}

TEST_F(TreeExTest, ToggleSendsTheEventsOfWhatItDid)
{
    TTreeEx::HideRoot = true;
    TTreeEx::FreeCollapsedChildren = true;
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    TTreeExNode* empty = Add(root, QStringLiteral("empty"));
    TTreeExNode* full = Add(root, QStringLiteral("full"), tenFolder, Freeable());
    TTreeExNode* x = Add(full, QStringLiteral("x"));
    TTreeExNode* y = Add(full, QStringLiteral("y"));
    mTree->UpdateScrollRange();

    // A click on the expander of a node without children asks for them.
    ClickExpander(empty);
    EXPECT_TRUE(empty->IsExpanded());
    EXPECT_EQ(Events, (std::vector<TEventRecord>{{empty, TreeExFillChildren}}));

    Events.clear();
    full->Toggle(); // opened: it has children
    EXPECT_EQ(Events, (std::vector<TEventRecord>{{full, TreeExLayoutChanged}}));

    // Closing keeps the children while one is ticked, or selected.
    Events.clear();
    ClickBox(x);
    full->Toggle();
    EXPECT_EQ(full->GetChildCount(), 2);
    EXPECT_EQ(Events, (std::vector<TEventRecord>{{full, TreeExLayoutChanged}}));
    full->Toggle();
    ClickBox(x); // unticked again
    y->Select();
    Events.clear();
    full->Toggle();
    EXPECT_EQ(full->GetChildCount(), 2);
    EXPECT_EQ(Events, (std::vector<TEventRecord>{{full, TreeExLayoutChanged}}));

    // Unticked, unselected leaves go when it closes; the node keeps its own (unticked) box.
    full->Toggle();
    mTree->ClearSelection();
    Events.clear();
    full->Toggle();
    EXPECT_EQ(full->GetChildCount(), 0);
    EXPECT_EQ(Events, (std::vector<TEventRecord>{{full, TreeExChildrenFreed},
                                                 {x, TreeExNodeFreed},
                                                 {y, TreeExNodeFreed},
                                                 {full, TreeExLayoutChanged}}));
    EXPECT_EQ(full->GetCheckState(), tecUnchecked);
}

TEST_F(TreeExTest, TheKeyboardMovesOpensClosesAndTicks)
{
    TTreeExNodeOptions openable;
    openable.Expandable = true;
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"), tenComputer, openable);
    TTreeExNode* a = Add(root, QStringLiteral("a"), tenFolder, openable);
    TTreeExNode* a1 = Add(a, QStringLiteral("a1"));
    TTreeExNode* b = Add(root, QStringLiteral("b"));
    mTree->UpdateScrollRange();
    const auto key = [this](Qt::Key k) { QTest::keyClick(&mHost, k); };
    mHost.setFocus();

    key(Qt::Key_Down); // nothing selected: the top node
    EXPECT_EQ(mTree->GetSelectedNode(), root);
    key(Qt::Key_Left); // the root starts open: closes it
    EXPECT_FALSE(root->IsExpanded());
    EXPECT_FALSE(a->IsShown());
    key(Qt::Key_Right); // opens it
    EXPECT_TRUE(root->IsExpanded());
    EXPECT_TRUE(a->IsShown());
    key(Qt::Key_Right); // open: steps to the first child
    EXPECT_EQ(mTree->GetSelectedNode(), a);
    key(Qt::Key_Return); // Enter opens and closes
    EXPECT_TRUE(a->IsExpanded());
    mTree->UpdateScrollRange();
    key(Qt::Key_Down);
    EXPECT_EQ(mTree->GetSelectedNode(), a1);
    key(Qt::Key_Down);
    EXPECT_EQ(mTree->GetSelectedNode(), b);
    key(Qt::Key_Down); // the last stays
    EXPECT_EQ(mTree->GetSelectedNode(), b);

    key(Qt::Key_Space); // ticks, and the parent follows its children
    EXPECT_EQ(b->GetCheckState(), tecChecked);
    EXPECT_EQ(root->GetCheckState(), tecGrayed);
    key(Qt::Key_Space);
    EXPECT_EQ(b->GetCheckState(), tecUnchecked);

    key(Qt::Key_Up);
    key(Qt::Key_Left); // a leaf: steps to its parent
    EXPECT_EQ(mTree->GetSelectedNode(), a);
    key(Qt::Key_Left); // open: closes it
    EXPECT_FALSE(a->IsExpanded());
    EXPECT_FALSE(a1->IsShown());
    key(Qt::Key_Left);
    EXPECT_EQ(mTree->GetSelectedNode(), root);
    // The lines never take the focus from the tree.
    EXPECT_EQ(mTree->GetCanvas()->focusPolicy(), Qt::NoFocus);
}

// Home and End go to the first and last shown node, Page Up and Page Down by the lines the view
// shows less one; the node reached is in sight.
TEST_F(TreeExTest, HomeEndAndThePageKeysMoveTheSelectionInSight)
{
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"), tenComputer);
    std::vector<TTreeExNode*> rows{root};
    for (int i = 0; i < 40; ++i) rows.push_back(Add(root, QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'))));
    mTree->UpdateScrollRange();
    mHost.setFocus();
    const int page = mHost.viewport()->height() / TTreeEx::kLineHeight - 1;
    ASSERT_GT(page, 1);
    const int last = int(rows.size()) - 1;
    const struct {
        Qt::Key Key;
        int Row; // where the selection ends
    } steps[] = {
        {Qt::Key_End, last},          // nothing selected: the last
        {Qt::Key_Home, 0},
        {Qt::Key_PageDown, page},
        {Qt::Key_PageDown, 2 * page},
        {Qt::Key_PageUp, page},
        {Qt::Key_End, last},
        {Qt::Key_PageDown, last},     // stays on the last
        {Qt::Key_PageUp, last - page},
        {Qt::Key_Home, 0},
        {Qt::Key_PageUp, 0},
    };
    for (const auto& step : steps) {
        QTest::keyClick(&mHost, step.Key);
        ASSERT_EQ(mTree->GetSelectedNode(), rows[size_t(step.Row)]) << step.Key << " to " << step.Row;
        // In the view's coordinates.
        const QRect caption = mTree->CaptionRect(rows[size_t(step.Row)]);
        EXPECT_GE(caption.top(), 0) << step.Row;
        EXPECT_LE(caption.bottom(), mHost.viewport()->height()) << step.Row;
    }
}

// A rebuild given the saved state back keeps the open branches, the selected node and the
// view's position; a node gone from the rebuilt tree leaves the selection empty.
TEST_F(TreeExTest, ARebuildKeepsTheSelectionAndTheViewsPosition)
{
    TTreeExNodeOptions openable;
    openable.Expandable = true;
    openable.NotifySelect = true;
    const auto build = [&](bool withLast) {
        TTreeExNode* root = Add(nullptr, QStringLiteral("root"), tenComputer, openable);
        for (int i = 0; i < 40; ++i) {
            if (!withLast && i == 39) continue;
            TTreeExNode* folder = Add(root, QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')), tenFolder, openable);
            Add(folder, QStringLiteral("inner"));
        }
        mTree->UpdateScrollRange();
    };
    build(true);
    TTreeExNode* f30 = mTree->GetRoot()->Children[30];
    f30->Toggle();
    f30->Children.front()->Select();
    mHost.verticalScrollBar()->setValue(400);
    const int top = mHost.verticalScrollBar()->value();
    ASSERT_GT(top, 0);

    TTreeExState state = mTree->SaveState();
    mTree->Clear();
    build(true);
    Events.clear();
    mTree->RestoreState(state);
    const TTreeExNode* selected = mTree->GetSelectedNode();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->GetCaption(), QStringLiteral("inner"));
    EXPECT_EQ(selected->Parent->GetCaption(), QStringLiteral("f30"));
    EXPECT_TRUE(selected->Parent->IsExpanded());
    EXPECT_EQ(mHost.verticalScrollBar()->value(), top);

    // The selected folder is gone from the disk.
    mTree->GetRoot()->Children[39]->Select();
    state = mTree->SaveState();
    mTree->Clear();
    build(false);
    mTree->RestoreState(state);
    EXPECT_EQ(mTree->GetSelectedNode(), nullptr);
}

// A folder of thousands of sub-folders opened and closed by clicks on its expander, the pointer
// resting over the rows: the view shows the rows at its place, whatever it is scrolled to, and
// ticks, keys and closing work over all of them.
TEST_F(TreeExTest, AFolderOfThousandsOpensAndClosesUnderThePointer)
{
    constexpr int kCount = 3000;
    TTreeExNode* folder = nullptr;
    // The owner lists the sub-folders when the folder opens, as the folder view does.
    mTree.reset();
    mTree = std::make_unique<TTreeEx>(
        [&](TTreeExNode* node, int32_t event) {
            if (event == TreeExFillChildren && node == folder)
                for (int i = 0; i < kCount; ++i) Add(folder, QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0')));
            if (event == TreeExFillChildren || event == TreeExLayoutChanged) mTree->UpdateScrollRange();
        },
        &mHost, &mPictures.Arrows, &mPictures.Nodes);
    TTreeEx::HideRoot = true;
    TTreeEx::FreeCollapsedChildren = true;
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    folder = Add(root, QStringLiteral("tmp"), tenFolder, Freeable());
    TTreeExNode* after = Add(root, QStringLiteral("zz after"));
    mTree->UpdateScrollRange();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mHost));
    const QPoint over(mHost.viewport()->width() / 2, 3 * TTreeEx::kLineHeight);
    QCursor::setPos(mHost.viewport()->mapToGlobal(over));
    QTest::mouseMove(mHost.viewport(), over);

    QScrollBar* vert = mHost.verticalScrollBar();
    // The captions the view shows, top to bottom, each on its line: what a point on each line of
    // the view finds.
    const auto shown = [&] {
        QStringList captions;
        const int top = vert->value();
        for (int line = top / TTreeEx::kLineHeight; line * TTreeEx::kLineHeight < top + mHost.viewport()->height();
             ++line) {
            // In the view's coordinates.
            const int y = line * TTreeEx::kLineHeight - top;
            const TTreeExNode* node = mTree->NodeAt(QPoint(1, y));
            if (!node) break;
            EXPECT_EQ(mTree->CaptionRect(node).top(), y + 3);
            captions << node->GetCaption();
        }
        return captions;
    };
    const auto rows = [](int first, int count) {
        QStringList captions;
        for (int i = first; i < first + count; ++i)
            captions << (i < 0 ? QStringLiteral("tmp") : QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0')));
        return captions;
    };
    const int lines = mHost.viewport()->height() / TTreeEx::kLineHeight;
    ASSERT_GT(lines, 3);

    ClickExpander(folder);
    ASSERT_EQ(folder->GetChildCount(), kCount);
    EXPECT_TRUE(folder->GetChild(kCount - 1)->IsShown());
    EXPECT_EQ(mTree->GetVertScrollRange(), TTreeEx::kLineHeight * (kCount + 2));
    EXPECT_EQ(shown().mid(0, lines), rows(-1, lines));
    vert->setValue(1500 * TTreeEx::kLineHeight); // the row of d1499 at the top
    EXPECT_EQ(shown().mid(0, lines), rows(1499, lines));
    // The lines are drawn, not made of controls: thousands of controls cost minutes.
    EXPECT_TRUE(mHost.viewport()->findChildren<QWidget*>().isEmpty());

    // End selects the last row and brings it in sight; Space ticks it, and the folder shows it.
    mHost.setFocus();
    QTest::keyClick(&mHost, Qt::Key_End);
    EXPECT_EQ(mTree->GetSelectedNode(), after);
    QTest::keyClick(&mHost, Qt::Key_Up);
    EXPECT_EQ(mTree->GetSelectedNode(), folder->GetChild(kCount - 1));
    EXPECT_TRUE(shown().contains(QStringLiteral("d2999")));
    QTest::keyClick(&mHost, Qt::Key_Space);
    EXPECT_EQ(folder->GetChild(kCount - 1)->GetCheckState(), tecChecked);
    EXPECT_EQ(folder->GetCheckState(), tecGrayed);

    // Closed with a ticked row, the folder keeps its rows but shows none of them.
    vert->setValue(0);
    ClickExpander(folder);
    EXPECT_EQ(folder->GetChildCount(), kCount);
    EXPECT_FALSE(folder->GetChild(0)->IsShown());
    EXPECT_EQ(shown(), (QStringList{"tmp", "zz after"}));
    ClickExpander(folder);
    EXPECT_EQ(shown().mid(0, lines), rows(-1, lines));

    // Unticked and closed, the rows go; the ticks above follow.
    mTree->ClearSelection();
    vert->setValue(vert->maximum());
    ClickBox(folder->GetChild(kCount - 1));
    EXPECT_EQ(folder->GetCheckState(), tecUnchecked);
    vert->setValue(0);
    ClickExpander(folder);
    EXPECT_EQ(folder->GetChildCount(), 0);
    EXPECT_EQ(shown(), (QStringList{"tmp", "zz after"}));
    EXPECT_EQ(mTree->GetVertScrollRange(), TTreeEx::kLineHeight * 2);
}

// A folder of thousands of sub-folders two levels down, the owner listing them when it opens:
// each step leaves every node in the state its children give (counted again here from all of
// them), and F5 (saved, cleared, rebuilt, given back) keeps what is open, ticked and selected and
// the same lines in view. Type-ahead finds a folder among them.
TEST_F(TreeExTest, AFolderOfThousandsKeepsItsTicksThroughEveryStepAndAnF5)
{
    constexpr int kCount = 3000;
    TTreeExNode* disk = nullptr;
    TTreeExNode* photos = nullptr;
    mTree.reset();
    mTree = std::make_unique<TTreeEx>(
        [&](TTreeExNode* node, int32_t event) {
            if (event == TreeExFillChildren && node == photos)
                for (int i = 0; i < kCount; ++i)
                    Add(photos, QStringLiteral("d%1").arg(i, 4, 10, QLatin1Char('0')), tenFolder, Freeable());
            if (event == TreeExFillChildren || event == TreeExLayoutChanged) mTree->UpdateScrollRange();
        },
        &mHost, &mPictures.Arrows, &mPictures.Nodes);
    TTreeEx::HideRoot = true;
    TTreeEx::FreeCollapsedChildren = true;
    // Each rebuild finds one more folder on the disk above the big one: the view must come back
    // by its lines, not by its old offset.
    int added = 0;
    const auto build = [&] {
        TTreeExNode* root = Add(nullptr, QString());
        disk = Add(root, QStringLiteral("/data"), tenFixedDrive, Freeable());
        Add(disk, QStringLiteral("music"), tenFolder, Freeable());
        for (int i = 0; i < added; ++i) Add(disk, QStringLiteral("added %1").arg(i), tenFolder, Freeable());
        photos = Add(disk, QStringLiteral("photos"), tenFolder, Freeable());
        Add(root, QStringLiteral("/zz"), tenFixedDrive, Freeable());
        mTree->UpdateScrollRange();
    };
    build();
    disk->Toggle();
    ClickExpander(photos);
    ASSERT_EQ(photos->GetChildCount(), kCount);
    const auto child = [&](int i) { return photos->GetChild(i); };
    QScrollBar* vert = mHost.verticalScrollBar();

    // Every node's state is the one its children give, counted from all of them.
    const auto consistent = [&](const auto& self, const TTreeExNode* node) -> bool {
        if (node->Children.empty()) return node->GetCheckState() != tecGrayed;
        int checked = 0, unchecked = 0;
        for (const TTreeExNode* c : node->Children) {
            if (!self(self, c)) return false;
            checked += c->GetCheckState() == tecChecked;
            unchecked += c->GetCheckState() == tecUnchecked;
        }
        const TTreeExCheck expected = checked == node->GetChildCount() ? tecChecked
                                      : unchecked == node->GetChildCount() ? tecUnchecked
                                                                           : tecGrayed;
        return node->GetCheckState() == expected;
    };
    // The captions on the lines the view shows.
    const auto inView = [&] {
        QStringList captions;
        for (int y = 0; y < mHost.viewport()->height(); y += TTreeEx::kLineHeight)
            if (const TTreeExNode* node = mTree->NodeAt(QPoint(1, y))) captions << node->GetCaption();
        return captions;
    };
    const auto refresh = [&] {
        const QStringList before = inView();
        const TTreeExState state = mTree->SaveState();
        mTree->Clear();
        ++added;
        build();
        mTree->RestoreState(state);
        EXPECT_EQ(inView(), before) << "F5 shows other lines";
    };

    using S = std::vector<TTreeExCheck>; // disk, photos, the first, the middle and the last child
    const TTreeExCheck X = tecChecked, O = tecUnchecked, G = tecGrayed;
    const struct {
        const char* What;
        std::function<void()> Do;
        S States;
    } steps[] = {
        {"the folder ticked", [&] { ClickBox(photos); }, S{G, X, X, X, X}},
        {"one child unticked", [&] { ClickBox(child(1500)); }, S{G, G, X, O, X}},
        {"F5, scrolled to the middle, the last one selected",
         [&] {
             child(kCount - 1)->Select();
             vert->setValue(1400 * TTreeEx::kLineHeight + 7);
             refresh();
         },
         S{G, G, X, O, X}},
        {"ticked again: all ticked, so is the folder", [&] { ClickBox(child(1500)); }, S{G, X, X, X, X}},
        {"the siblings ticked: the disk too",
         [&] {
             for (TTreeExNode* sibling : std::vector<TTreeExNode*>(disk->Children))
                 if (sibling != photos) ClickBox(sibling);
         },
         S{X, X, X, X, X}},
        {"the first and the last unticked", [&] { ClickBox(child(0)); ClickBox(child(kCount - 1)); }, S{G, G, O, X, O}},
        {"F5 again", [&] { refresh(); }, S{G, G, O, X, O}},
        // The folder found on the disk by that F5 is not ticked.
        {"the grayed folder clicked: all its children ticked", [&] { ClickBox(photos); }, S{G, X, X, X, X}},
        {"the grayed disk clicked: ticked", [&] { ClickBox(disk); }, S{X, X, X, X, X}},
        {"and again: unticked", [&] { ClickBox(disk); }, S{O, O, O, O, O}},
        {"F5 with nothing ticked", [&] { refresh(); }, S{O, O, O, O, O}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.What);
        step.Do();
        ASSERT_EQ(photos->GetChildCount(), kCount);
        EXPECT_TRUE(photos->IsExpanded());
        EXPECT_EQ((S{disk->GetCheckState(), photos->GetCheckState(), child(0)->GetCheckState(),
                     child(1500)->GetCheckState(), child(kCount - 1)->GetCheckState()}),
                  step.States);
        EXPECT_TRUE(consistent(consistent, mTree->GetRoot()));
        // The selection made before the first F5 is kept through the others.
        if (TTreeEx::SelectedNode) {
            EXPECT_EQ(TTreeEx::SelectedNode, child(kCount - 1));
        }
    }
    EXPECT_NE(TTreeEx::SelectedNode, nullptr);
    EXPECT_EQ(vert->value(), (1400 + added) * TTreeEx::kLineHeight + 7);

    // Typed letters find a folder among the thousands and bring it in sight.
    uint64_t now = 1000000;
    auto* typeAhead = new TTreeTypeAhead(*mTree, [&] { return now; });
    mHost.setFocus();
    for (const char letter : {'d', '2', '5', '0'}) {
        now += 100;
        QTest::keyClick(&mHost, letter);
    }
    EXPECT_EQ(typeAhead->Typed(), QStringLiteral("d250"));
    EXPECT_EQ(mTree->GetSelectedNode(), child(2500));
    EXPECT_TRUE(inView().contains(QStringLiteral("d2500")));
}

// Children are found by name whatever their number; of two that share a name the first in
// display order is found, and the other once the first is gone.
TEST_F(TreeExTest, ChildrenAreFoundByNameAndTwinsInOrder)
{
    TTreeExNodeOptions sorted;
    sorted.Sorted = true;
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    for (int i = 2000; i > 0; --i) Add(root, QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')), tenFolder, sorted);
    EXPECT_EQ(root->GetChild(0)->GetName(), QStringLiteral("f0001"));
    EXPECT_EQ(root->GetChild(1999)->GetName(), QStringLiteral("f2000"));
    EXPECT_EQ(root->FindChild(QStringLiteral("f1234")), root->GetChild(1233));
    // Two nodes of one name, the second inserted before the first.
    TTreeExNode* later = mTree->AddNode(root, tenFolder, QStringLiteral("zz"), QStringLiteral("twin"), QString(), sorted);
    TTreeExNode* earlier = mTree->AddNode(root, tenFolder, QStringLiteral("aa"), QStringLiteral("twin"), QString(), sorted);
    EXPECT_EQ(root->FindChild(QStringLiteral("twin")), earlier);
    earlier->Free();
    EXPECT_EQ(root->FindChild(QStringLiteral("twin")), later);
    later->Free();
    EXPECT_EQ(root->FindChild(QStringLiteral("twin")), nullptr);
    root->GetChild(5)->Free();
    EXPECT_EQ(root->FindChild(QStringLiteral("f0006")), nullptr);
    EXPECT_EQ(root->GetChildCount(), 1999);
}

// The lines are drawn in the theme's colours: the selected caption filled with the rollover
// colour while the pointer is on it and with the selected colour once it has left; another
// caption lies on the tree's own background.
TEST_F(TreeExTest, TheSelectedCaptionIsDrawnInTheThemesColours)
{
    const TColor saved[] = {ColorTreeExCaptionSelectedFont, ColorTreeExCaptionSelectedBack,
                            ColorTreeExCaptionRolloverSelectedFont, ColorTreeExCaptionRolloverSelectedBack};
    const auto restore = qScopeGuard([&] {
        ColorTreeExCaptionSelectedFont = saved[0];
        ColorTreeExCaptionSelectedBack = saved[1];
        ColorTreeExCaptionRolloverSelectedFont = saved[2];
        ColorTreeExCaptionRolloverSelectedBack = saved[3];
    });
    ColorTreeExCaptionSelectedFont = 0xFFFFFF;
    ColorTreeExCaptionSelectedBack = 0x804000; // 0x00BBGGRR
    ColorTreeExCaptionRolloverSelectedFont = 0xFFFFFF;
    ColorTreeExCaptionRolloverSelectedBack = 0x0000C0;
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    TTreeExNode* a = Add(root, QStringLiteral("a selected folder"));
    TTreeExNode* b = Add(root, QStringLiteral("another folder"));
    mTree->UpdateScrollRange();
    mTree->ApplyColours();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mHost));
    // The colour just inside the caption's left end, on the blank before the text.
    const auto backAt = [&](const TTreeExNode* node) {
        const QRect caption = mTree->CaptionRect(node);
        return mTree->GetCanvas()->grab(QRect(caption.left() + 1, caption.center().y(), 1, 1)).toImage().pixelColor(0, 0);
    };
    const QColor plain = backAt(b);

    ClickCaption(a);
    ASSERT_EQ(mTree->GetSelectedNode(), a);
    QTest::mouseMove(mTree->GetCanvas(), mTree->CaptionRect(a).center());
    EXPECT_TRUE(mTree->ShowsRollover(a));
    EXPECT_EQ(backAt(a), QColor(0xC0, 0, 0));
    EXPECT_EQ(backAt(b), plain);
    QTest::mouseMove(mTree->GetCanvas(), mTree->CaptionRect(b).center());
    EXPECT_FALSE(mTree->ShowsRollover(a));
    EXPECT_TRUE(mTree->ShowsRollover(b));
    EXPECT_EQ(backAt(a), QColor(0, 0x40, 0x80));
    EXPECT_EQ(backAt(b), plain); // a plain caption under the pointer is not filled
    mTree->ClearSelection();
    EXPECT_EQ(backAt(a), plain);
}

// Under a dark desktop palette without a theme of colours, the lines lie on the palette's dark
// window colour, their captions in its light text, the selected one in its highlight.
TEST_F(TreeExTest, UnderADarkPaletteTheLinesAreDarkAndTheirCaptionsLight)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
    dark.setColor(QPalette::Base, QColor(0x10, 0x10, 0x10));
    dark.setColor(QPalette::Text, QColor(0xF0, 0xF0, 0xF0));
    dark.setColor(QPalette::Highlight, QColor(0x30, 0x60, 0xA0));
    dark.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    mHost.setPalette(dark);
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    Add(root, QStringLiteral("WWWWWWWW"));
    TTreeExNode* b = Add(root, QStringLiteral("MMMMMMMM"));
    mTree->UpdateScrollRange();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mHost));
    b->Select();
    const QImage shot = mTree->GetCanvas()->grab().toImage();
    // Below the last line: the window colour alone.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 3), dark.color(QPalette::Window));
    // The lightest pixel of a caption is its text's.
    const auto lightest = [&](const QRect& area) {
        int most = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) most = std::max(most, shot.pixelColor(x, y).lightness());
        return most;
    };
    EXPECT_GT(lightest(mTree->CaptionRect(root->GetChild(0))), 0xC0);
    EXPECT_EQ(shot.pixelColor(mTree->CaptionRect(b).topLeft() + QPoint(1, 1)), dark.color(QPalette::Inactive, QPalette::Highlight));
}

TEST_F(TreeExTest, TicksReachDescendantsAndAncestorsInThreeStates)
{
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    TTreeExNode* a = Add(root, QStringLiteral("a"));
    TTreeExNode* a1 = Add(a, QStringLiteral("a1"));
    TTreeExNode* a1x = Add(a1, QStringLiteral("a1x"));
    TTreeExNode* a2 = Add(a, QStringLiteral("a2"));
    a->Toggle(); // the root starts open
    a1->Toggle();
    mTree->UpdateScrollRange();
    const auto states = [&] {
        return std::vector<TTreeExCheck>{root->GetCheckState(), a->GetCheckState(), a1->GetCheckState(),
                                         a1x->GetCheckState(), a2->GetCheckState()};
    };

    ClickBox(a); // the whole branch, and the root, whose only child it is
    EXPECT_EQ(states(), (std::vector<TTreeExCheck>{tecChecked, tecChecked, tecChecked, tecChecked, tecChecked}));
    ClickBox(a1);
    EXPECT_EQ(states(), (std::vector<TTreeExCheck>{tecGrayed, tecGrayed, tecUnchecked, tecUnchecked, tecChecked}));
    // A child added under a grayed node starts unticked; under a ticked one, ticked.
    EXPECT_EQ(Add(a, QStringLiteral("a3"))->GetCheckState(), tecUnchecked);
    EXPECT_EQ(Add(a2, QStringLiteral("a2x"))->GetCheckState(), tecChecked);
    // A grayed box clicked becomes ticked, with everything below it.
    ClickBox(a);
    EXPECT_EQ(states(), (std::vector<TTreeExCheck>{tecChecked, tecChecked, tecChecked, tecChecked, tecChecked}));
    ClickBox(root);
    EXPECT_EQ(states(), (std::vector<TTreeExCheck>{tecUnchecked, tecUnchecked, tecUnchecked, tecUnchecked, tecUnchecked}));

    // A node that loses its last child keeps its own state (it is not ticked by it).
    a1x->Free();
    EXPECT_EQ(a1->GetCheckState(), tecUnchecked);
    EXPECT_EQ(a->GetCheckState(), tecUnchecked);
    ClickBox(a1);
    TTreeExNode* a1y = Add(a1, QStringLiteral("a1y"));
    EXPECT_EQ(a1y->GetCheckState(), tecChecked);
    a1y->Free();
    EXPECT_EQ(a1->GetCheckState(), tecChecked);
    EXPECT_EQ(a->GetCheckState(), tecGrayed);
}

TEST_F(TreeExTest, CheckedPathsAreTheTickedFoldersThemselvesWithoutNestedOnes)
{
    TTreeEx::HideRoot = true;
    TTreeExNode* root = Add(nullptr, QString()); // no name: no path of its own
    TTreeExNodeOptions container;
    container.Expandable = true;
    TTreeExNode* computer = Add(root, QString(), tenComputer, container);
    TTreeExNode* disk = Add(computer, QStringLiteral("/"), tenSystemDrive);
    TTreeExNode* lower = Add(disk, QStringLiteral("a"));
    TTreeExNode* upper = Add(disk, QStringLiteral("A"));
    TTreeExNode* inner = Add(lower, QStringLiteral("inner"));
    TTreeExNode* other = Add(disk, QStringLiteral("other"));
    TTreeExNodeOptions pathRoot;
    pathRoot.PathRoot = true;
    pathRoot.Expandable = true;
    TTreeExNode* home = Add(root, QStringLiteral("/home/user"), tenLibraries, pathRoot);
    TTreeExNode* pictures = Add(home, QStringLiteral("Pictures"));
    TTreeExNode* network = Add(root, QString(), tenNetwork, container);
    TTreeExNode* server = Add(network, QStringLiteral("//server"), tenServer, container);
    TTreeExNode* share = Add(server, QStringLiteral("share"));
    for (TTreeExNode* node : {computer, disk, lower, home, network, server}) node->Toggle();
    mTree->UpdateScrollRange();
    EXPECT_EQ(inner->GetPath(), QStringLiteral("/a/inner"));
    EXPECT_EQ(pictures->GetPath(), QStringLiteral("/home/user/Pictures"));
    EXPECT_EQ(share->GetPath(), QStringLiteral("//server/share"));

    QStringList paths;
    mTree->GetCheckedPaths(paths);
    EXPECT_TRUE(paths.isEmpty());

    // An opened, ticked folder stands for its own files too: its own path, not its children's.
    ClickBox(lower);
    ClickBox(upper);
    ClickBox(home);
    ClickBox(network);
    ASSERT_EQ(disk->GetCheckState(), tecGrayed);
    ASSERT_EQ(other->GetCheckState(), tecUnchecked);
    paths = {QStringLiteral("/kept")};
    mTree->GetCheckedPaths(paths);
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/kept"), QStringLiteral("/a"), QStringLiteral("/A"),
                                  QStringLiteral("/home/user/Pictures"), QStringLiteral("//server/share")}));

    // The whole disk: one path.
    ClickBox(other);
    ASSERT_EQ(disk->GetCheckState(), tecChecked);
    paths.clear();
    mTree->GetCheckedPaths(paths);
    EXPECT_EQ(paths.first(), QStringLiteral("/"));
}

TEST(TreeExPaths, NestedPathsGoAndLetterCaseMakesTwoFolders)
{
    const std::pair<QStringList, QStringList> cases[] = {
        {{"/A", "/A/B", "/a"}, {"/A", "/a"}},
        {{"/a/b", "/a"}, {"/a"}},
        {{"/a", "/b", "/a"}, {"/b", "/a"}}, // of two equal paths the later stays
        {{"/a", "/ab", ""}, {"/a", "/ab"}},
        {{"/", "/usr", "/home/x"}, {"/"}},
        {{"/data/Photos", "/data/photos/2020"}, {"/data/Photos", "/data/photos/2020"}},
    };
    for (const auto& [given, expected] : cases) {
        QStringList paths = given;
        TTreeEx::RemoveNestedPaths(paths);
        EXPECT_EQ(paths, expected) << given.join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(TreeExTest, SortedSiblingsTakeTheirPlaceAndChildrenAreFoundByExactName)
{
    TTreeExNodeOptions sorted;
    sorted.Sorted = true;
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    for (const char* name : {"b", "A", "c"}) Add(root, QString::fromLatin1(name), tenFolder, sorted);
    QStringList order;
    for (int32_t i = 0; i < root->GetChildCount(); ++i) order << root->GetChild(i)->GetName();
    EXPECT_EQ(order, (QStringList{"A", "b", "c"}));
    EXPECT_EQ(root->GetChild(3), nullptr);
    EXPECT_EQ(root->GetChild(-1), nullptr);
    EXPECT_EQ(root->FindChild(QStringLiteral("A")), root->GetChild(0));
    EXPECT_EQ(root->FindChild(QStringLiteral("a")), nullptr);

    TTreeExNode* deep = Add(root->GetChild(1), QStringLiteral("deep"));
    EXPECT_EQ(deep->GetDepthBelow(root), 2);
    EXPECT_EQ(deep->GetDepthBelow(root->GetChild(0)), 0);
    EXPECT_TRUE(deep->HasAncestorAt(root, 2));
    EXPECT_FALSE(deep->HasAncestorAt(root, 1));
    EXPECT_FALSE(deep->HasAncestorAt(root, 0));
}

TEST_F(TreeExTest, SelectionMovesWithEventsAndReselectingSendsNone)
{
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    TTreeExNode* a = Add(root, QStringLiteral("a"));
    TTreeExNodeOptions quiet;
    TTreeExNode* b = Add(root, QStringLiteral("b"), tenDevice, quiet);
    mTree->UpdateScrollRange();
    Events.clear();

    ClickCaption(a);
    EXPECT_EQ(mTree->GetSelectedNode(), a);
    ClickCaption(a);
    EXPECT_EQ(Events, (std::vector<TEventRecord>{{a, TreeExNodeSelected}}));
    Events.clear();
    ASSERT_TRUE(treeclick::Icon(*mTree, b)); // selected, but it asks for no report
    EXPECT_EQ(mTree->GetSelectedNode(), b);
    EXPECT_EQ(Events, (std::vector<TEventRecord>{{a, TreeExNodeDeselected}}));
    Events.clear();
    b->Free();
    EXPECT_EQ(mTree->GetSelectedNode(), nullptr);
    EXPECT_EQ(Events, (std::vector<TEventRecord>{{b, TreeExNodeFreed}}));
}

// Each part of a line takes its own clicks: a double click on the caption or the picture opens
// the node, on the expander it is two clicks; a right click opens the menu of the node under it,
// or the tree's own between the nodes and on an expander.
TEST_F(TreeExTest, EachPartOfALineTakesItsOwnClicksAndRightClicks)
{
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    TTreeExNode* a = Add(root, QStringLiteral("a"));
    Add(a, QStringLiteral("a1"));
    mTree->UpdateScrollRange();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mHost));
    const struct {
        const char* What;
        QRect (TTreeEx::*Part)(const TTreeExNode*) const;
        bool Opened;
    } doubles[] = {
        {"caption", &TTreeEx::CaptionRect, true},
        {"picture", &TTreeEx::IconRect, true},
        {"expander", &TTreeEx::ExpanderRect, false},
        {"check box", &TTreeEx::CheckBoxRect, false},
    };
    for (const auto& c : doubles) {
        SCOPED_TRACE(c.What);
        const bool was = a->IsExpanded();
        const TTreeExCheck tick = a->GetCheckState();
        ASSERT_TRUE(treeclick::At(*mTree, ((*mTree).*c.Part)(a), 2));
        EXPECT_EQ(a->IsExpanded(), c.Opened ? !was : was);
        EXPECT_EQ(a->GetCheckState(), tick); // two clicks on the box: back where it was
    }

    QWidget* canvas = mTree->GetCanvas();
    const auto rightClick = [&](const QPoint& at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, canvas->mapToGlobal(at));
        QCoreApplication::sendEvent(canvas, &event);
    };
    const struct {
        const char* What;
        QPoint At;
        bool NodeMenu;
    } rights[] = {
        {"caption", mTree->CaptionRect(a).center(), true},
        {"check box", mTree->CheckBoxRect(a).center(), true},
        {"expander", mTree->ExpanderRect(a).center(), false},
        {"past the caption", QPoint(mTree->CaptionRect(a).right() + 30, mTree->CaptionRect(a).center().y()), false},
    };
    for (const auto& c : rights) {
        SCOPED_TRACE(c.What);
        rightClick(c.At);
        const TTreeExNodeMenu& nodeMenu = mTree->GetNodeMenu();
        QMenu* shown = c.NodeMenu ? nodeMenu.Menu : mTree->GetPopupMenu();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisible());
        if (c.NodeMenu) EXPECT_EQ(nodeMenu.Node, a);
        else EXPECT_FALSE(nodeMenu.Menu && nodeMenu.Menu->isVisible());
        shown->hide();
    }
    // The node goes while its menu is prepared for it: the menu's items do nothing.
    a->PreparePopupMenu();
    a->Free();
    EXPECT_EQ(mTree->GetNodeMenu().Node, nullptr);
    Events.clear();
    mTree->GetNodeMenu().miRefresh->trigger();
    EXPECT_TRUE(Events.empty());
}

// Catches what would go to the desktop's handler of file URLs.
class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public Q_SLOTS:
    void Open(const QUrl& url) { Opened.append(url); }
};

TEST_F(TreeExTest, MenusOfferWhatTheKindAllowsAndReportTheChoice)
{
    struct TCase {
        int32_t Kind;
        bool Explorer, ListItems;
    };
    TOwnLanguage english;
    mTree->UpdateCaptions();
    EXPECT_EQ(mTree->GetRefreshItem()->text(), QStringLiteral("Refresh  [F5]"));
    TTreeExNode* root = Add(nullptr, QString());
    for (const TCase& c : {TCase{tenSearchFiles, false, true}, TCase{tenFolder, true, false},
                           TCase{tenComputer, false, false}, TCase{tenDesktop, true, false}, TCase{40, true, false}}) {
        SCOPED_TRACE(c.Kind);
        TTreeExNode* node = Add(root, QString(), c.Kind);
        const TTreeExNodeMenu& menu = node->PreparePopupMenu();
        EXPECT_EQ(menu.miExplorer->isVisible(), c.Explorer);
        EXPECT_EQ(menu.miAddFiles->isVisible(), c.ListItems);
        EXPECT_EQ(menu.miClearList->isVisible(), c.ListItems);
        EXPECT_EQ(menu.miSeparator->isVisible(), c.Explorer || c.ListItems);
        EXPECT_TRUE(menu.miRefresh->isVisible());
        EXPECT_EQ(menu.miExplorer->text(), QStringLiteral("Show in the file manager"));
        EXPECT_EQ(menu.miAddFiles->text(), QStringLiteral("Add files to the list") + QChar(0x2026));
        EXPECT_EQ(menu.miClearList->text(), QStringLiteral("Clear the list"));
        EXPECT_EQ(menu.miRefresh->text(), QStringLiteral("Refresh  [F5]"));

        Events.clear();
        menu.miAddFiles->trigger();
        menu.miClearList->trigger();
        menu.miRefresh->trigger();
        EXPECT_EQ(Events, (std::vector<TEventRecord>{{node, TreeExAddFiles}, {node, TreeExClearList}, {node, TreeExRefresh}}));
    }
    Events.clear();
    mTree->GetRefreshItem()->trigger();
    EXPECT_EQ(Events, (std::vector<TEventRecord>{{nullptr, TreeExRefresh}}));
}

TEST_F(TreeExTest, ExplorerItemShowsAnExistingFolderByItsUri)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")))
        GTEST_SKIP() << "a real file manager would open a window";
    TUrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");

    TTestDir dir;
    // A folder name that is not UTF-8 reaches the file manager byte for byte.
    const QString name = FileNameFromBytes(QByteArray("caf\xe9 x"));
    const QByteArray bytes = FileNameToBytes(dir.File(name));
    ASSERT_EQ(mkdir(bytes.constData(), 0700), 0);
    // The temporary folder cannot remove a name it cannot spell.
    const auto removal = qScopeGuard([&] { rmdir(bytes.constData()); });
    TTreeExNode* root = Add(nullptr, dir.Path(), tenFolder);
    TTreeExNode* folder = Add(root, name);
    TTreeExNode* missing = Add(root, QStringLiteral("missing"));
    for (TTreeExNode* node : {missing, folder}) {
        node->PreparePopupMenu().miExplorer->trigger();
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.Opened.size(), 1);
    EXPECT_EQ(catcher.Opened.first().toEncoded(), FileUriOfPath(dir.File(name)).toLatin1());
    EXPECT_TRUE(catcher.Opened.first().toEncoded().endsWith("/caf%E9%20x"));
}

} // namespace

#include "TreeExTest.moc"

namespace {

// The first interface of the role found walking down from `from`, depth first.
QAccessibleInterface* FindRole(QAccessibleInterface* from, QAccessible::Role role, int depth = 0)
{
    if (!from || depth > 8) return nullptr;
    if (from->role() == role) return from;
    for (int i = 0; i < from->childCount(); ++i)
        if (QAccessibleInterface* found = FindRole(from->child(i), role, depth + 1)) return found;
    return nullptr;
}

} // namespace

// A screen reader walks from the view down to a tree whose items are the shown lines, each read
// with its caption, tick, open state and selection; what it selects the tree selects, and a line
// gone takes its item with it.
TEST_F(TreeExTest, ScreenReadersReadEachShownLineWithItsNameAndTick)
{
    TTreeEx::HideRoot = true;
    TTreeEx::FreeCollapsedChildren = true;
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    TTreeExNode* photos = Add(root, QStringLiteral("Photos"));
    TTreeExNode* music = Add(root, QStringLiteral("Music"), tenFolder, Freeable());
    TTreeExNode* live = Add(music, QStringLiteral("Live"));
    Add(music, QStringLiteral("Studio"));
    TTreeExNodeOptions boxless;
    boxless.NoCheckBox = true;
    Add(root, QStringLiteral("Network"), tenNetwork, boxless);
    music->Toggle();
    live->ClickCheckBox();
    photos->ClickCheckBox();
    mTree->UpdateScrollRange();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mHost));

    QAccessibleInterface* tree = FindRole(QAccessible::queryAccessibleInterface(&mHost), QAccessible::Tree);
    ASSERT_NE(tree, nullptr);
    const struct {
        const char* Name;
        bool Checkable, Checked, Expanded; // a part-ticked line is not checked: its state is mixed
    } lines[] = {
        {"Photos", true, true, false},
        {"Music", true, false, true},
        {"Live", true, true, false},
        {"Studio", true, false, false},
        {"Network", false, false, false},
    };
    // The view's items are its lines (its hidden header aside).
    const auto items = [&] {
        std::vector<QAccessibleInterface*> found;
        for (int i = 0; i < tree->childCount(); ++i)
            if (QAccessibleInterface* item = tree->child(i); item && item->role() == QAccessible::TreeItem)
                found.push_back(item);
        return found;
    };
    ASSERT_EQ(items().size(), std::size(lines));
    for (size_t i = 0; i < std::size(lines); ++i) {
        SCOPED_TRACE(lines[i].Name);
        QAccessibleInterface* line = items()[i];
        EXPECT_EQ(line->text(QAccessible::Name), QString::fromLatin1(lines[i].Name));
        const QAccessible::State state = line->state();
        EXPECT_EQ(bool(state.checkable), lines[i].Checkable);
        EXPECT_EQ(bool(state.checked), lines[i].Checked);
        EXPECT_EQ(bool(state.expanded), lines[i].Expanded);
        EXPECT_FALSE(state.selected);
        EXPECT_EQ(line->parent(), tree);
        // Where the line is on the screen finds it again.
        const QAccessibleInterface* at = tree->childAt(line->rect().center().x(), line->rect().center().y());
        EXPECT_TRUE(at && at->text(QAccessible::Name) == line->text(QAccessible::Name));
    }

    // A tick or a selection made in the tree is read as it now is; one made by the screen reader
    // reaches the tree.
    live->ClickCheckBox();
    EXPECT_TRUE(items()[1]->state().checkStateMixed == false && !items()[1]->state().checked);
    EXPECT_FALSE(items()[2]->state().checked);
    music->Select();
    EXPECT_TRUE(items()[1]->state().selected);
    QAccessibleActionInterface* studio = items()[3]->actionInterface();
    ASSERT_NE(studio, nullptr);
    ASSERT_TRUE(studio->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    studio->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(mTree->GetSelectedNode(), music->GetChild(1));
    EXPECT_TRUE(items()[3]->state().selected);

    // Closed, Music frees its unticked children: two lines fewer.
    mTree->ClearSelection();
    music->Toggle();
    EXPECT_FALSE(music->IsExpanded());
    ASSERT_EQ(items().size(), 3u);
    EXPECT_EQ(items()[2]->text(QAccessible::Name), QStringLiteral("Network"));
}

// Right to left, a line runs from the right: its expander, picture, box and caption in that
// order leftwards, and each takes its own click there.
TEST_F(TreeExTest, RightToLeftTheLinesAreMirroredAndTakeTheirClicks)
{
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    TTreeExNode* a = Add(root, QStringLiteral("a folder"));
    TTreeExNode* a1 = Add(a, QStringLiteral("inside"));
    mTree->UpdateScrollRange();
    mHost.setLayoutDirection(Qt::RightToLeft);
    const auto restore = qScopeGuard([&] { mHost.setLayoutDirection(Qt::LeftToRight); });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mHost));

    EXPECT_GT(mTree->ExpanderRect(a).left(), mTree->CheckBoxRect(a).right());
    EXPECT_GT(mTree->CheckBoxRect(a).left(), mTree->CaptionRect(a).right());
    EXPECT_GT(mTree->ExpanderRect(root).left(), mTree->ExpanderRect(a).right()) << "a level in is further left";
    ClickExpander(a);
    EXPECT_TRUE(a1->IsShown());
    ClickBox(a1);
    EXPECT_EQ(a1->GetCheckState(), tecChecked);
    ClickCaption(a1);
    EXPECT_EQ(mTree->GetSelectedNode(), a1);
}

// A name wider than the view scrolls it sideways when selected; Home then brings the lines'
// starts back, the boxes in sight.
TEST_F(TreeExTest, HomeBringsTheBoxesBackAfterAWideName)
{
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    for (int i = 0; i < 3; ++i) Add(root, QStringLiteral("f%1").arg(i));
    TTreeExNode* wide = Add(root, QStringLiteral("a name much wider than the view ").repeated(6));
    mTree->UpdateScrollRange();
    mHost.setFocus();
    QScrollBar* horz = mHost.horizontalScrollBar();
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction);
        mHost.setLayoutDirection(direction);
        QTest::keyClick(&mHost, Qt::Key_End);
        ASSERT_EQ(mTree->GetSelectedNode(), wide);
        const QRect visible = mHost.viewport()->rect();
        EXPECT_TRUE(visible.contains(mTree->CheckBoxRect(wide)))
            << "the wide line's own box is in sight" << visible.x() << " " << visible.width() << " "
            << mTree->CheckBoxRect(wide).x() << " " << horz->value() << "/" << horz->maximum();
        QTest::keyClick(&mHost, Qt::Key_Home);
        const QRect home = mHost.viewport()->rect();
        EXPECT_TRUE(home.contains(mTree->CheckBoxRect(root)));
        EXPECT_TRUE(home.contains(mTree->ExpanderRect(root)));
        EXPECT_GT(horz->maximum(), 0) << "the wide name still reaches beyond the view";
    }
    mHost.setLayoutDirection(Qt::LeftToRight);
}

namespace {

// What the tree hands a platform's reader, heard in its place (tests have no reader, and Qt hands
// an update handler nothing without one), with the line's description and states as the reader
// would read them then.
struct TReaderHeard {
    QAccessible::Event Type;
    QString Line;
    QString Description;
    QAccessible::State Changed;
    QAccessible::State Now;
};

class TReaderEar {
public:
    TReaderEar()
    {
        sHeard.clear();
        mPrevious = std::exchange(ReaderAnnouncer(), TReaderAnnouncer{[] { return true; }, &Hear});
    }
    ~TReaderEar() { ReaderAnnouncer() = mPrevious; }
    TReaderEar(const TReaderEar&) = delete;
    TReaderEar& operator=(const TReaderEar&) = delete;

    static std::vector<TReaderHeard> Take() { return std::exchange(sHeard, {}); }

private:
    static void Hear(QAccessibleEvent* event)
    {
        QAccessibleInterface* line = event->accessibleInterface();
        if (!line || line->role() != QAccessible::TreeItem) return;
        TReaderHeard heard{event->type(), line->text(QAccessible::Name), line->text(QAccessible::Description), {},
                           line->state()};
        if (event->type() == QAccessible::StateChanged)
            heard.Changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
        sHeard.push_back(heard);
    }
    static inline std::vector<TReaderHeard> sHeard;
    TReaderAnnouncer mPrevious{};
};

// The line of the reader's tree whose name is `name`.
QAccessibleInterface* ReaderLine(QAccessibleInterface* tree, const QString& name)
{
    for (int i = 0; i < tree->childCount(); ++i)
        if (QAccessibleInterface* line = tree->child(i); line && line->text(QAccessible::Name) == name) return line;
    return nullptr;
}

} // namespace

// A tick, a part tick and an untick by Space each change the line's words and states and are
// heard as a state change of that line; Right on a folder not listed yet (whose arrow shows) is
// heard opening it, Left closing it; the tree's actions tick, open and close a line as the keys do.
TEST_F(TreeExTest, ReadersHearTheLinesTicksAndOpeningAndActOnThem)
{
    TOwnLanguage english;
    TReaderEar ear;
    TTreeEx::HideRoot = true;
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    TTreeExNode* music = Add(root, QStringLiteral("Music"));
    TTreeExNode* live = Add(music, QStringLiteral("Live"));
    Add(music, QStringLiteral("Studio"));
    TTreeExNode* unlisted = Add(root, QStringLiteral("gridprobe")); // its folders not listed yet
    music->Toggle();
    mTree->UpdateScrollRange();
    ASSERT_TRUE(WaitWithEvents([&] { return QTest::qWaitForWindowExposed(&mHost, 0); }));
    mHost.setFocus();
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&mHost);
    ASSERT_EQ(tree->role(), QAccessible::Tree);
    ASSERT_EQ(tree->childCount(), 1 + 4) << "the view's hidden header, then its lines";

    // Unlisted, its arrow shows: a reader hears it can open.
    QAccessibleInterface* probe = ReaderLine(tree, QStringLiteral("gridprobe"));
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(probe->state().expandable);
    EXPECT_FALSE(probe->state().expanded);
    EXPECT_EQ(tree->indexOfChild(probe), 1 + 3);
    EXPECT_EQ(tree->child(1 + 3), probe);
    EXPECT_EQ(tree->child(0)->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(probe->text(QAccessible::Description), QStringLiteral("not ticked"));

    struct TLineTold {
        const char* Line;
        const char* Words;
        bool Checked, Mixed;
    };
    const struct {
        TTreeExNode* Select;
        std::vector<TLineTold> Lines; // the line and those above whose tick changes with the Space
    } spaces[] = {
        {live, {{"Live", "ticked", true, false}, {"Music", "partly ticked", false, true}}},
        {music, {{"Music", "ticked", true, false}}},
        {music, {{"Music", "not ticked", false, false}}}, // its folders follow, read as they now are
    };
    for (const auto& c : spaces) {
        c.Select->Select();
        TReaderEar::Take();
        QTest::keyClick(&mHost, Qt::Key_Space);
        const std::vector<TReaderHeard> heard = TReaderEar::Take();
        for (const TLineTold& line : c.Lines) {
            SCOPED_TRACE(std::string(line.Line) + " " + line.Words);
            const auto told = std::find_if(heard.begin(), heard.end(), [&](const TReaderHeard& h) {
                return h.Type == QAccessible::StateChanged && h.Changed.checked && h.Line == QLatin1String(line.Line);
            });
            ASSERT_NE(told, heard.end());
            EXPECT_EQ(told->Description, QLatin1String(line.Words));
            EXPECT_EQ(bool(told->Now.checked), line.Checked);
            EXPECT_EQ(bool(told->Now.checkStateMixed), line.Mixed);
            EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [&](const TReaderHeard& h) {
                return h.Type == QAccessible::DescriptionChanged && h.Line == QLatin1String(line.Line);
            }));
        }
    }

    // Right opens the unlisted folder, Left closes it: each heard as its line's opening.
    unlisted->Select();
    for (const auto& [key, open] : {std::pair{Qt::Key_Right, true}, std::pair{Qt::Key_Left, false}}) {
        SCOPED_TRACE(open);
        TReaderEar::Take();
        QTest::keyClick(&mHost, key);
        EXPECT_EQ(unlisted->IsExpanded(), open);
        const std::vector<TReaderHeard> heard = TReaderEar::Take();
        const bool told = std::any_of(heard.begin(), heard.end(), [&](const TReaderHeard& h) {
            return h.Type == QAccessible::StateChanged && h.Changed.expanded && h.Line == QStringLiteral("gridprobe") &&
                   bool(h.Now.expanded) == open;
        });
        EXPECT_TRUE(told);
    }

    // The actions: tick (by the name Orca reads a tick through), open and close.
    QAccessibleInterface* line = ReaderLine(tree, QStringLiteral("Music"));
    ASSERT_NE(line, nullptr);
    QAccessibleActionInterface* actions = line->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QStringLiteral("toggle")));
    EXPECT_TRUE(actions->actionNames().contains(QStringLiteral("collapse")));
    actions->doAction(QStringLiteral("toggle"));
    EXPECT_EQ(music->GetCheckState(), tecChecked);
    EXPECT_EQ(line->text(QAccessible::Description), QStringLiteral("ticked"));
    actions->doAction(QStringLiteral("collapse"));
    EXPECT_FALSE(music->IsExpanded());
    EXPECT_FALSE(line->state().expanded);
    EXPECT_TRUE(actions->actionNames().contains(QStringLiteral("expand")));
    actions->doAction(QStringLiteral("expand"));
    EXPECT_TRUE(music->IsExpanded());
    EXPECT_TRUE(line->state().expanded);

    // Tab into the tree tells the folder the keys stand on, once Qt told of the tree itself.
    mHost.activateWindow();
    ASSERT_TRUE(WaitWithEvents([&] { return QTest::qWaitForWindowActive(&mHost, 0); }));
    mHost.clearFocus();
    TReaderEar::Take();
    music->Select();
    mHost.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(mHost.hasFocus());
    std::vector<TReaderHeard> heard;
    EXPECT_TRUE(WaitWithEvents([&] {
        for (const TReaderHeard& h : TReaderEar::Take()) heard.push_back(h);
        return std::any_of(heard.begin(), heard.end(), [](const TReaderHeard& h) {
            return h.Type == QAccessible::Focus && h.Line == QStringLiteral("Music") && h.Now.focused;
        });
    }));
}

// ---- What Qt's own view tells a screen reader of a move ----

namespace {

// A tree of many folders, with its type-ahead, as the main window has it.
class TreeExMovesHeardTest : public TreeExTest {
protected:
    void SetUp() override
    {
        TreeExTest::SetUp();
        TTreeEx::HideRoot = true;
        TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
        for (int i = 0; i < 40; ++i) Add(root, QStringLiteral("folder %1").arg(i, 2, 10, QLatin1Char('0')));
        Add(root, QStringLiteral("music"));
        Add(root, QStringLiteral("photos"));
        mTree->UpdateScrollRange();
        new TTreeTypeAhead(*mTree, [] { return uint64_t(1); });
    }
};

} // namespace

// Each way of moving in the tree, Qt's view announces the focus and selection of the new line by
// a number of its own; the reader's interface of the tree hands back, for that number, the line
// of the folder now selected, not a neighbour.
TEST_F(TreeExMovesHeardTest, QtsOwnAnnouncementsOfAMoveNameTheSelectedFolder)
{
    TQtReaderEvents reader;
    if (!TQtReaderEvents::Listening()) GTEST_SKIP() << "the platform has no accessibility to switch on";
    mHost.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mHost));
    mHost.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(mHost.hasFocus());
    QTest::keyClick(&mHost, Qt::Key_Home);
    const auto folder = [&](const char* name) { return mTree->GetRoot()->FindChild(QString::fromLatin1(name)); };
    const struct {
        const char* Move;
        std::function<void()> Do;
        TTreeExNode* Selected;
    } moves[] = {
        {"Down", [&] { QTest::keyClick(&mHost, Qt::Key_Down); }, folder("folder 01")},
        {"Down again", [&] { QTest::keyClick(&mHost, Qt::Key_Down); }, folder("folder 02")},
        {"Page Down", [&] { QTest::keyClick(&mHost, Qt::Key_PageDown); }, nullptr},
        {"End", [&] { QTest::keyClick(&mHost, Qt::Key_End); }, folder("photos")},
        {"Up", [&] { QTest::keyClick(&mHost, Qt::Key_Up); }, folder("music")},
        {"type-ahead", [&] { QTest::keyClicks(&mHost, QStringLiteral("folder 1")); }, folder("folder 10")},
        {"a click", [&] { ClickCaption(folder("folder 12")); }, folder("folder 12")},
        {"Home", [&] { QTest::keyClick(&mHost, Qt::Key_Home); }, folder("folder 00")},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.Move);
        TQtReaderEvents::Take();
        const TTreeExNode* before = mTree->GetSelectedNode();
        move.Do();
        const TTreeExNode* selected = mTree->GetSelectedNode();
        ASSERT_NE(selected, nullptr);
        ASSERT_NE(selected, before);
        if (move.Selected) {
            ASSERT_EQ(selected, move.Selected);
        }
        // The last of each (typed letters move on the way) is the line now selected.
        std::map<QAccessible::Event, TQtReaderEvents::THeard> last;
        for (const TQtReaderEvents::THeard& heard : TQtReaderEvents::Take()) {
            if (heard.Object != &mHost || heard.Child < 0) continue;
            if (heard.Type != QAccessible::Focus && heard.Type != QAccessible::SelectionAdd) continue;
            EXPECT_EQ(heard.Role, QAccessible::TreeItem) << "child " << heard.Child;
            last.insert_or_assign(heard.Type, heard);
        }
        for (const QAccessible::Event type : {QAccessible::Focus, QAccessible::SelectionAdd}) {
            SCOPED_TRACE(type);
            const auto told = last.find(type);
            ASSERT_NE(told, last.end()) << "Qt's view announces the line with the focus, and the line selected";
            EXPECT_EQ(told->second.Name, selected->GetCaption()) << "child " << told->second.Child;
        }
    }
}

// The arrow that points the way a closed folder's arrow points opens it and then goes in; the
// other closes it and then goes up: Right and Left left to right, mirrored right to left.
TEST_F(TreeExTest, TheArrowKeysFollowTheDirectionOfTheLines)
{
    TTreeEx::HideRoot = true;
    TTreeExNode* root = Add(nullptr, QStringLiteral("root"));
    TTreeExNode* a = Add(root, QStringLiteral("a"));
    TTreeExNode* inside = Add(a, QStringLiteral("inside"));
    Add(root, QStringLiteral("b"));
    mTree->UpdateScrollRange();
    mHost.setFocus();
    const auto restore = qScopeGuard([&] { mHost.setLayoutDirection(Qt::LeftToRight); });
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction);
        mHost.setLayoutDirection(direction);
        const Qt::Key in = direction == Qt::LeftToRight ? Qt::Key_Right : Qt::Key_Left;
        const Qt::Key out = direction == Qt::LeftToRight ? Qt::Key_Left : Qt::Key_Right;
        a->Select();
        const struct {
            Qt::Key Key;
            bool Open;
            TTreeExNode* Selected;
        } steps[] = {{in, true, a}, {in, true, inside}, {out, true, a}, {out, false, a}};
        for (const auto& step : steps) {
            QTest::keyClick(&mHost, step.Key);
            EXPECT_EQ(a->IsExpanded(), step.Open);
            EXPECT_EQ(mTree->GetSelectedNode(), step.Selected);
        }
        QAccessibleInterface* line = QAccessible::queryAccessibleInterface(&mHost)->child(1);
        ASSERT_NE(line, nullptr);
        ASSERT_NE(line->actionInterface(), nullptr);
        EXPECT_EQ(line->actionInterface()->keyBindingsForAction(QStringLiteral("expand")),
                  QStringList{direction == Qt::LeftToRight ? QStringLiteral("Right") : QStringLiteral("Left")});
    }
}
