// Type-ahead in the folder tree: typed letters move the selection to a shown folder by the
// start of its name.
#include "sources/forms/TreeExWidgets.h"
#include "sources/forms/TreeTypeAhead.h"
#include "sources/forms/TreeEx.h"
#include "support/TreePictures.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// A tree of a few folders in a shown scroll area, laid out as its owner does, with its own clock.
class TreeTypeAheadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mHost.resize(400, 300);
        mTree = std::make_unique<TTreeEx>(
            [this](TTreeExNode*, int32_t event) {
                if (event == TreeExLayoutChanged || event == TreeExFillChildren) mTree->UpdateScrollRange();
                // Selecting a folder lists its files, on the program's clock.
                if (event == TreeExNodeSelected) Now += ListingMs;
            },
            &mHost, &mPictures.Arrows, &mPictures.Nodes);
        TTreeExNode* root = mTree->AddNode(nullptr, tenFolder, QStringLiteral("home"), QStringLiteral("home"), QString());
        for (const char* name : {"alpha", "bravo", "Brook", "charlie", "probeA", "probeC"}) {
            TTreeExNode* folder = mTree->AddNode(root, tenFolder, QString::fromLatin1(name), QString::fromLatin1(name), QString());
            if (QLatin1String(name) == QLatin1String("bravo"))
                mTree->AddNode(folder, tenFolder, QStringLiteral("below bravo"), QStringLiteral("below bravo"), QString());
        }
        if (!root->IsExpanded()) root->Toggle();
        mTree->UpdateScrollRange();
        mHost.show();
        mTypeAhead = new TTreeTypeAhead(*mTree, [this] { return Now; });
    }
    void TearDown() override { mTree.reset(); }

    QString Selected() const
    {
        const TTreeExNode* node = mTree->GetSelectedNode();
        return node ? node->GetCaption() : QString();
    }
    // Keys typed `after` milliseconds apart.
    void Type(const char* keys, uint64_t after)
    {
        for (const char* key = keys; *key; ++key) {
            Now += after;
            QTest::keyClick(&mHost, *key);
        }
    }

    // Keys whose events say when they were typed: the first at `at`, each next `after` later.
    void TypeTimed(const char* keys, ulong at, ulong after)
    {
        for (const char* key = keys; *key; ++key, at += after) {
            const QString text{QLatin1Char(*key)};
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (QChar(*key).toUpper().unicode() - 'A'), Qt::NoModifier, text);
            press.setTimestamp(at);
            QApplication::sendEvent(&mHost, &press);
        }
    }

    uint64_t Now = 1000000;
    uint64_t ListingMs = 0;
    TTreePictures mPictures;
    TTreeExView mHost;
    std::unique_ptr<TTreeEx> mTree;
    TTreeTypeAhead* mTypeAhead = nullptr; // the host's child
};

} // namespace

TEST_F(TreeTypeAheadTest, TypedLettersMoveToAFolderByItsFirstLetters)
{
    Type("c", 10);
    EXPECT_EQ(Selected(), QStringLiteral("charlie"));
    // After a pause, letters typed together make one name, in any case.
    Now += 2000;
    Type("B", 10);
    EXPECT_EQ(Selected(), QStringLiteral("bravo")) << "on from charlie, round the end";
    Type("ROO", 10);
    EXPECT_EQ(Selected(), QStringLiteral("Brook"));
    EXPECT_EQ(mTypeAhead->Typed(), QStringLiteral("BROO"));
    // The same letter again steps on to the next folder that starts with it.
    Now += 2000;
    const char* const steps[] = {"bravo", "Brook", "bravo"};
    for (const char* expected : steps) {
        Type("b", 10);
        EXPECT_EQ(Selected(), QString::fromLatin1(expected));
    }
    // A folder inside a closed one is not reached; nothing matching leaves the selection.
    Now += 2000;
    Type("be", 10);
    EXPECT_EQ(Selected(), QStringLiteral("Brook"));
    // A space after a pause, and Ctrl with a letter, are the tree's own keys.
    Now += 2000;
    QTest::keyClick(&mHost, Qt::Key_Space);
    QTest::keyClick(&mHost, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(mTypeAhead->Typed().isEmpty());
    EXPECT_EQ(Selected(), QStringLiteral("Brook"));
}

// A folder opened with the right arrow right after its name was typed: its sub-folder's name
// typed at once finds it, and a space then ticks it, unless the space goes on with a name.
TEST_F(TreeTypeAheadTest, ASubFolderIsFoundRightAfterItsParentIsOpenedAndSpaceTicksIt)
{
    Type("bra", 10);
    ASSERT_EQ(Selected(), QStringLiteral("bravo"));
    Now += 10;
    QTest::keyClick(&mHost, Qt::Key_Right);
    ASSERT_TRUE(mTree->GetSelectedNode()->IsExpanded());
    Type("below", 10);
    EXPECT_EQ(Selected(), QStringLiteral("below bravo"));
    // "below " is still the start of a shown name: the space goes on with it.
    Now += 10;
    QTest::keyClick(&mHost, Qt::Key_Space);
    EXPECT_EQ(mTypeAhead->Typed(), QStringLiteral("below "));
    EXPECT_EQ(mTree->GetSelectedNode()->GetCheckState(), tecUnchecked);
    Type("b", 10);
    EXPECT_EQ(Selected(), QStringLiteral("below bravo"));
    // "below b " is no name's start: the space ticks the found folder at once.
    Now += 10;
    QTest::keyClick(&mHost, Qt::Key_Space);
    EXPECT_EQ(Selected(), QStringLiteral("below bravo"));
    EXPECT_EQ(mTree->GetSelectedNode()->GetCheckState(), tecChecked);
    EXPECT_TRUE(mTypeAhead->Typed().isEmpty());
}

// A modifier or a dead key pressed and let go inside a name (Shift before a capital) goes on
// with the name rather than start another at the next letter.
TEST_F(TreeTypeAheadTest, AModifierKeyInsideANameDoesNotEndIt)
{
    const struct {
        const char* Name;
        Qt::Key Key;
        Qt::KeyboardModifiers Held; // while the next letter is typed
    } cases[] = {
        {"Shift", Qt::Key_Shift, Qt::ShiftModifier},
        {"Caps Lock", Qt::Key_CapsLock, Qt::NoModifier},
        {"AltGr", Qt::Key_AltGr, Qt::NoModifier},
        {"Ctrl", Qt::Key_Control, Qt::NoModifier},
        {"Alt", Qt::Key_Alt, Qt::NoModifier},
        {"Meta", Qt::Key_Meta, Qt::NoModifier},
        {"dead key", Qt::Key_Dead_Acute, Qt::NoModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Now += 2000;
        Type("probe", 10);
        ASSERT_EQ(Selected(), QStringLiteral("probeA"));
        Now += 10;
        // A key alone types no text.
        QKeyEvent press(QEvent::KeyPress, c.Key, c.Held);
        QApplication::sendEvent(&mHost, &press);
        QTest::keyClick(&mHost, 'C', c.Held);
        QKeyEvent release(QEvent::KeyRelease, c.Key, Qt::NoModifier);
        QApplication::sendEvent(&mHost, &release);
        EXPECT_EQ(Selected(), QStringLiteral("probeC"));
        EXPECT_EQ(mTypeAhead->Typed(), QStringLiteral("probeC"));
    }
}

// Letters are timed when typed, not when the tree gets to them: those typed together while the
// folder the first one selected takes seconds to list make one name, and a pause the user made
// between two letters handled at once starts a new one.
TEST_F(TreeTypeAheadTest, LettersAreTimedWhenTypedNotWhenHandled)
{
    const struct {
        const char* Name;
        uint64_t ListingMs; // what selecting a folder costs the program's clock
        ulong Apart;        // between two keys as typed
        const char* Keys;
        const char* Lands;
    } cases[] = {
        {"typed together, the first folder listing for seconds", 2500, 10, "probec", "probeC"},
        {"typed together, handled at once", 0, 10, "probec", "probeC"},
        {"a pause between them, handled at once", 0, 1500, "pc", "charlie"},
        {"a pause between them, the folder listing", 2500, 1500, "pc", "charlie"},
    };
    ulong at = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        mTree->ClearSelection();
        ListingMs = c.ListingMs;
        at += 10000;
        TypeTimed(c.Keys, at, c.Apart);
        EXPECT_EQ(Selected(), QString::fromLatin1(c.Lands));
    }
}
