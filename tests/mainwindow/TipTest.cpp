// The tips: when each kind's countdown shows its window, what closing the window stores, its
// layout, and the main window's first activation that asks for the start tip.
#include "mainwindow/Main.h"
#include "mainwindow/Tip.h"
#include "mainwindow/UpdateCheck.h"
#include "scan/Scan.h"
#include "settings/Settings.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"
#include "support/Patience.h"
#include "support/WaitWithEvents.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct TPosted {
    int Kind;
    int DelayMs;
    bool operator==(const TPosted&) const = default;
};

// The main window's side of the tips, with the delayed posts recorded in place of a clock.
class Tips : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings::ResetTips(false);
        box.setChecked(true);
    }
    void TearDown() override
    {
        CloseTips();
        settings::ResetTips(false);
    }
    TfTip* Occasion(int kind)
    {
        return ShowTipFor(kind, {&box, [this] { return configShown; },
                                 [this](int again, int delayMs) { posted.push_back({again, delayMs}); }});
    }
    static std::vector<TfTip*> OpenTips()
    {
        std::vector<TfTip*> tips;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* tip = dynamic_cast<TfTip*>(w); tip && tip->isVisible()) tips.push_back(tip);
        return tips;
    }
    static void CloseTips()
    {
        for (TfTip* tip : OpenTips()) tip->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TOwnLanguage language;
    QCheckBox box;
    bool configShown = true;
    std::vector<TPosted> posted;
};

} // namespace

TEST_F(Tips, TheStartTipShowsAtTheFirstStartThenEveryTenth)
{
    std::vector<int> shownAt;
    for (int start = 1; start <= 21; ++start) {
        if (TfTip* tip = Occasion(tkStart)) {
            shownAt.push_back(start);
            EXPECT_TRUE(tip->isVisible());
            EXPECT_EQ(tip->lInfo->text(), TipText(tkStart).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            EXPECT_TRUE(tip->lInfo->text().contains(QStringLiteral("How to carry out your first search")));
            CloseTips();
        }
    }
    EXPECT_EQ(shownAt, (std::vector<int>{1, 11, 21}));
    EXPECT_TRUE(posted.empty());
}

TEST_F(Tips, ElsewhereTheStartTipWaitsInFiveSecondStepsWithoutCountingDown)
{
    configShown = false;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Occasion(tkStart), nullptr);
    EXPECT_EQ(posted, (std::vector<TPosted>(3, {tkStart, 5000})));
    EXPECT_EQ(settings::TipOnStarting1.load(), 1);
    configShown = true;
    EXPECT_NE(Occasion(tkStart), nullptr);
    EXPECT_EQ(settings::TipOnStarting1.load(), kTipRepeat);
}

TEST_F(Tips, EndOfSearchTipsShowAtTheSeventhTenthAndFifteenthSearch)
{
    std::vector<std::pair<int, int>> shown; // (ended search, kind)
    for (int search = 1; search <= 15; ++search) {
        for (int kind : {tkMinMaxPanels, tkClickTab, tkMoveCell})
            if (Occasion(kind)) shown.emplace_back(search, kind);
        CloseTips();
    }
    EXPECT_EQ(shown, (std::vector<std::pair<int, int>>{{7, tkMinMaxPanels}, {10, tkClickTab}, {15, tkMoveCell}}));
    EXPECT_TRUE(TipText(tkClickTab).contains(QStringLiteral("each tab \"Result \" by right")));
}

TEST_F(Tips, NothingShowsOrCountsWithoutTheHintBoxOrForOtherKinds)
{
    EXPECT_NE(Occasion(tkFirstGroups), nullptr); // shown at its first occasion
    box.setChecked(false);
    for (int kind : {tkStart, tkMinMaxPanels, tkClickTab, tkMoveCell}) EXPECT_EQ(Occasion(kind), nullptr);
    box.setChecked(true);
    for (int kind : {-1, 3, 6, 40}) EXPECT_EQ(Occasion(kind), nullptr);
    EXPECT_EQ(settings::TipOnStarting1.load(), 1);
    EXPECT_EQ(settings::TipMinMaxPanels.load(), 7);
    EXPECT_EQ(settings::TipOn1stDoublon.load(), kTipRepeat);
    settings::TipOn1stDoublon = 0;
    EXPECT_EQ(Occasion(tkFirstGroups), nullptr);
    EXPECT_EQ(settings::TipOn1stDoublon.load(), 0);
    EXPECT_TRUE(posted.empty());
}

TEST_F(Tips, ClosingStoresWhatTheBoxesSay)
{
    int handlerRuns = 0;
    QObject::connect(&box, &QCheckBox::clicked, &box, [&] { ++handlerRuns; });
    const struct {
        const char* name;
        bool hideThis;
        bool hideAll;
        int32_t counter;
        bool hints;
    } cases[] = {
        {"neither", false, false, kTipRepeat, true},
        {"hide this tip", true, false, -1, true},
        {"hide all", false, true, kTipRepeat, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings::ResetTips(false);
        box.setChecked(true);
        handlerRuns = 0;
        QPointer<TfTip> tip = Occasion(tkFirstGroups);
        ASSERT_TRUE(tip);
        EXPECT_TRUE(tip->cbDoNotShowThisTipAgain->isVisible());
        EXPECT_TRUE(tip->cbShowDoNotShowAnyHintAgain->isVisible());
        tip->cbDoNotShowThisTipAgain->setChecked(c.hideThis);
        tip->cbShowDoNotShowAnyHintAgain->setChecked(c.hideAll);
        tip->bOk->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(tip.isNull()); // freed when closed
        EXPECT_EQ(settings::TipOn1stDoublon.load(), c.counter);
        EXPECT_EQ(box.isChecked(), c.hints);
        EXPECT_EQ(handlerRuns, c.hints ? 0 : 1); // the main window's handler saw the change
    }
}

TEST_F(Tips, ThePanelGrowsToKeepTwentyPixelsBelowALongText)
{
    for (const QString& text : {QStringLiteral("Short."), TipText(tkStart), TipText(tkStart).repeated(3)}) {
        auto* tip = new TfTip(nullptr, 0, tkStart, &box, &settings::TipOnStarting1, text);
        const int gap = tip->pTop->height() - tip->lInfo->y() - tip->lInfo->height();
        EXPECT_GE(gap, 20);
        const int grown = tip->pTop->height() - 190;
        EXPECT_GE(grown, 0);
        if (grown > 0) {
            EXPECT_EQ(gap, 20); // grown just enough
        }
        EXPECT_EQ(tip->bOk->y(), 200 + grown);
        EXPECT_EQ(tip->height(), 260 + grown);
        EXPECT_EQ(tip->lInfo->x() + tip->lInfo->width(), tip->imTipUp->x() - 15);
        EXPECT_EQ(tip->imTipUp->y(), (tip->height() - 120) / 2);
        EXPECT_EQ(tip->imTipDown->y(), tip->imTipUp->y());
        EXPECT_LE(tip->cbShowDoNotShowAnyHintAgain->geometry().bottom(), tip->height());
        tip->close();
    }
    // The long one did grow.
    auto* tip = new TfTip(nullptr, 0, tkStart, nullptr, nullptr, TipText(tkStart).repeated(3));
    EXPECT_GT(tip->pTop->height(), 190);
    EXPECT_FALSE(tip->cbDoNotShowThisTipAgain->isVisible());
    EXPECT_FALSE(tip->cbShowDoNotShowAnyHintAgain->isVisible());
    EXPECT_EQ(tip->windowTitle(), QStringLiteral("Tips"));
    tip->close();
}

TEST_F(Tips, ADelayedTipShowsWhenItsTimerFires)
{
    QPointer<TfTip> tip = new TfTip(nullptr, 2000, -1, &box, nullptr, QStringLiteral("Later."));
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(tip->tShow->isActive());
    EXPECT_EQ(tip->tShow->interval(), 2000);
    EXPECT_TRUE(tip->imTipUp->isHidden());
    tip->tShowTimer();
    EXPECT_TRUE(tip->isVisible());
    EXPECT_FALSE(tip->tShow->isActive());
    EXPECT_EQ(tip->lInfo->width(), tip->width() - 15 - tip->lInfo->x()); // no picture: up to the edge
    tip->close();
}

// The first activation asks for the start tip after 15 seconds; the window's message shows it.
TEST_F(Tips, TheFirstStartShowsTheStartTipFifteenSecondsAfterActivation)
{
    TTestDir dir;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    std::vector<std::pair<uint32_t, TPosted>> mainPosts;
    main.PostDelayed = [&](uint32_t msg, uintptr_t wParam, int delayMs) {
        mainPosts.push_back({msg, {int(wParam), delayMs}});
        return true;
    };
    main.UnixClock = [] { return 1700000000u; };
    QStringList notices;
    main.ShowNewVersion = [&](const QString& version) { notices << version; };
    main.Pages().cbShowHint->setChecked(true);
    settings::NumStarts = 1;
    main.FormActivate();
    main.FormActivate(); // once per run
    ASSERT_EQ(mainPosts.size(), 1u);
    EXPECT_EQ(mainPosts[0].first, WM_ShowTip);
    EXPECT_EQ(mainPosts[0].second, (TPosted{tkStart, 15000}));
    EXPECT_TRUE(notices.isEmpty());

    // Another page: the message comes back in 5 seconds.
    main.pcMain->setCurrentWidget(main.tsParams);
    TMessage message{WM_ShowTip, tkStart, 0, 0};
    main.Dispatch(message);
    ASSERT_EQ(mainPosts.size(), 2u);
    EXPECT_EQ(mainPosts[1].second, (TPosted{tkStart, 5000}));
    EXPECT_TRUE(OpenTips().empty());

    main.pcMain->setCurrentWidget(main.tsScanConfig);
    main.Dispatch(message);
    const std::vector<TfTip*> tips = OpenTips();
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_TRUE(tips[0]->cbDoNotShowThisTipAgain->isVisible());
    tips[0]->cbShowDoNotShowAnyHintAgain->setChecked(true);
    tips[0]->close();
    EXPECT_FALSE(main.Pages().cbShowHint->isChecked()); // "hide all" reached the window's box
    main.Dispatch(message);
    EXPECT_TRUE(OpenTips().empty());

    // Ticking the box again brings a hidden tip back with its default.
    settings::TipOn1stDoublon = -1;
    main.Pages().cbShowHint->click();
    EXPECT_EQ(settings::TipOn1stDoublon.load(), 1);
}

// A tip that comes while the user types in the folder tree leaves the keys there: a Space
// typed next goes to the tree, not to the tip's boxes; the mouse still reaches the tip, and
// Escape in the tree closes it.
TEST_F(Tips, ATipLeavesTheFocusWhereTheUserIs)
{
    QWidget window;
    window.resize(400, 300);
    auto* tree = new QScrollArea(&window);
    tree->setObjectName(QStringLiteral("sbDirs"));
    tree->setFocusPolicy(Qt::StrongFocus);
    tree->setGeometry(10, 10, 200, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kHangMs));
    tree->setFocus();
    ASSERT_TRUE(tree->hasFocus());

    QPointer<TfTip> tip = Occasion(tkStart);
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tip, kHangMs));
    EXPECT_TRUE(WaitWithEvents([&] { return QApplication::activeWindow() == &window && tree->hasFocus(); }, kHangMs));
    EXPECT_EQ(QApplication::focusWidget(), tree);
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : tree, Qt::Key_Space);
    ASSERT_FALSE(tip.isNull());
    EXPECT_FALSE(tip->cbDoNotShowThisTipAgain->isChecked());
    EXPECT_FALSE(tip->cbShowDoNotShowAnyHintAgain->isChecked());
    QTest::mouseClick(tip->cbDoNotShowThisTipAgain, Qt::LeftButton, Qt::NoModifier,
                      QPoint(6, tip->cbDoNotShowThisTipAgain->height() / 2));
    EXPECT_TRUE(tip->cbDoNotShowThisTipAgain->isChecked());

    // Yet the keyboard closes it: Escape in the window it came over, as its button would.
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_TRUE(tip->isVisible()) << "another key is the window's";
    QTest::keyClick(tree, Qt::Key_Escape);
    EXPECT_TRUE(tip.isNull() || !tip->isVisible());
    EXPECT_EQ(settings::TipOnStarting1.load(), -1) << "what its boxes say is stored";
}

// A tip kept above other windows would cover a modal box, whose modality leaves the tip deaf:
// the window looks hung. Whichever comes first, the tip is out of sight while the box is open
// and shows once it closes.
TEST_F(Tips, ATipWaitsWhileAModalBoxIsOpen)
{
    for (const bool tipFirst : {false, true}) {
        SCOPED_TRACE(tipFirst ? "tip, then box" : "box, then tip");
        settings::ResetTips(false);
        QPointer<TfTip> tip = tipFirst ? Occasion(tkFirstGroups) : nullptr;
        if (tipFirst) {
            ASSERT_TRUE(tip && tip->isVisible());
        }
        QDialog modalBox;
        bool tipSeenDuringBox = false;
        QTimer::singleShot(0, &modalBox, [&] {
            if (!tipFirst) tip = Occasion(tkFirstGroups); // comes while the box is up
            ASSERT_FALSE(tip.isNull());
            // Answered once the box's showing and the tip's reaction to it are over.
            QTimer::singleShot(0, &modalBox, [&] {
                tipSeenDuringBox = tip->isVisible();
                modalBox.accept();
            });
        });
        modalBox.exec();
        ASSERT_FALSE(tip.isNull());
        EXPECT_FALSE(tipSeenDuringBox);
        EXPECT_TRUE(WaitWithEvents([&] { return tip->isVisible(); }, kHangMs));
        tip->close();
    }
}
