/*
 * Fills combo boxes from temporary themes folders through TTheme::Init and SelectTheme, then runs
 * AllocateHandlesRecursive over a small widget tree. Init turns folders into items and falls back
 * to the first one when the saved name is not found, whereas SelectTheme alone reports -1 and
 * leaves the box as it was. The themes have no window and are not loaded, so the results are read
 * from the box, the step counter and the log.
 */
#include "ThemeFixtures.h"
#include "foundation/Logs.h"

#include <QApplication>
#include <QComboBox>
#include <QProxyStyle>
#include <QSet>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

using namespace fixtures;

TEST(ThemeList, FoldersBecomeItemsAndTheSavedNameIsSelected)
{
    // Folders B and A are listed as A, B, so the saved B is index 1. Only the exact name
    // __VclStyles is left out. Where the saved name is a plain file or differs in case, index 0 is
    // selected, and -1 when there is no item at all.
    const struct {
        const char* What;
        QStringList Folders;
        QStringList Files;
        const char* Saved;
        QStringList Items;
        int Selected;
    } cases[] = {
        {"saved theme found", {"B", "A", "__VclStyles"}, {}, "B", {"A", "B"}, 1},
        {"styles folder in another case is a theme", {"__vclStyles", "A"}, {}, "__vclStyles", {"A", "__vclStyles"}, 1},
        {"plain files are not themes", {"A"}, {"Theme.ini", "B"}, "B", {"A"}, 0},
        {"saved name differing in case: the first", {"Dark", "light"}, {}, "Light", {"Dark", "light"}, 0},
        {"no theme folder", {"__VclStyles"}, {"x.vsf"}, "A", {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTestDir dir;
        for (const QString& f : c.Folders) QDir().mkpath(dir.File(f));
        for (const QString& f : c.Files) WriteBytes(dir.File(f), "x");
        QComboBox combo;
        // Init has to clear this item; it must not show up among the expected ones.
        combo.addItem(QStringLiteral("stale"));
        TTheme theme(nullptr, dir.Path());
        theme.Init(&combo, QLatin1String(c.Saved));
        QStringList items;
        for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
        EXPECT_EQ(items, c.Items);
        EXPECT_EQ(combo.currentIndex(), c.Selected);

        // Again: the list is rebuilt, not appended to.
        theme.Init(&combo, QLatin1String(c.Saved));
        EXPECT_EQ(combo.count(), c.Items.size());
    }
}

TEST(ThemeList, MissingThemesFolderGivesAnEmptyList)
{
    QComboBox combo;
    TTheme theme(nullptr, QStringLiteral("/nonexistent/Themes"));
    theme.Init(&combo, QStringLiteral("ZQM 8.x"));
    EXPECT_EQ(combo.count(), 0);
    EXPECT_EQ(combo.currentIndex(), -1);
}

TEST(ThemeList, SelectThemeMatchesWholeNamesOnly)
{
    QComboBox combo;
    combo.addItems({QStringLiteral("Dark"), QStringLiteral("ZQM 8.x")});
    // Starts away from "Dark", so that the selection below is seen to move from 1 to 0.
    combo.setCurrentIndex(1);
    EXPECT_EQ(TTheme::SelectTheme(&combo, QStringLiteral("Dark")), 0);
    EXPECT_EQ(combo.currentIndex(), 0);
    // Another case, a prefix, nothing, and a trailing blank: each is refused and the current index
    // stays.
    for (const char* name : {"dark", "Dar", "", "Dark "}) {
        EXPECT_EQ(TTheme::SelectTheme(&combo, QLatin1String(name)), -1) << name;
        EXPECT_EQ(combo.currentIndex(), 0);
    }
}

TEST(ThemeList, FillingIsOneNumberedStartUpStep)
{
    TTestDir dir;
    QDir().mkpath(dir.File(QStringLiteral("A")));
    // A known start value: the fill raises it once to 12, and both its begin and its end line must
    // carry that number.
    StartupStepCounter = 11;
    TLogCapture log;
    QComboBox combo;
    TTheme(nullptr, dir.Path()).Init(&combo, QStringLiteral("A"));
    EXPECT_EQ(StartupStepCounter, 12);
    const QStringList steps = log.Of(QStringLiteral("Init")).filter(QStringLiteral("File:\"Themes\""));
    ASSERT_EQ(steps.size(), 2);
    EXPECT_TRUE(steps[0].contains(QStringLiteral("File:\"Themes\""))) << steps[0].toStdString();
    EXPECT_TRUE(steps[0].contains(QStringLiteral("Fct:\"Init\"")));
    EXPECT_TRUE(steps[0].contains(QStringLiteral("Desc: Begin Step 12\r\n")));
    EXPECT_TRUE(steps[1].contains(QStringLiteral("Desc: End Step 12\r\n")));
}

namespace {

// Records the widgets the style is asked to polish.
class TRecordingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // The widget is still passed on, so polishing keeps its normal effect. This override would
    // hide the other polish overloads, hence the using line after it.
    void polish(QWidget* widget) override
    {
        Polished.insert(widget);
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
    QSet<QWidget*> Polished;
};

} // namespace

TEST(ThemeHandles, NamedWidgetsArePolishedUnnamedOnesAndWhatTheyOwnAreNot)
{
    QWidget form;
    form.setObjectName(QStringLiteral("fForm"));
    auto* named = new QWidget(&form);
    named->setObjectName(QStringLiteral("pNamed"));
    auto* inNamed = new QWidget(named);
    inNamed->setObjectName(QStringLiteral("lInNamed"));
    auto* unnamed = new QWidget(&form);
    // This widget has a name itself, yet must be left out because its parent has none: the walk
    // stops at an unnamed widget.
    auto* inUnnamed = new QWidget(unnamed);
    inUnnamed->setObjectName(QStringLiteral("lInUnnamed"));
    TRecordingStyle style;
    // Qt does not hand a widget's style down to its children, so each one is given it.
    for (QWidget* w : {&form, named, inNamed, unnamed, inUnnamed}) w->setStyle(&style);
    // Setting a style can itself polish a widget; only what the call below does should count.
    style.Polished.clear();

    AllocateHandlesRecursive(&form);
    EXPECT_EQ(style.Polished, (QSet<QWidget*>{&form, named, inNamed}));
    EXPECT_FALSE(form.testAttribute(Qt::WA_NativeWindow)); // no native window is forced
    // The style is declared after the form and so destroyed before it, and setStyle takes no
    // ownership. The widgets must let go of it first.
    for (QWidget* w : {&form, named, inNamed, unnamed, inUnnamed}) w->setStyle(nullptr);
}
