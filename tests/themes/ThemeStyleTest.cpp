/*
 * Checks how a theme's style text becomes the application-wide style sheet. The tests write sheets
 * into a temporary themes folder, call LoadStyle directly or through a theme's Theme.ini, then
 * compare qApp's sheet, the captured Error entries and the registered names with what is expected.
 * The application's sheet and the register of sheets outlive each test, so a test sets the look it
 * starts from and uses sheet names of its own. The cases cover name matching, the size limit,
 * paths leading out of the folder, reuse of a registered sheet and the return to the default.
 */
#include "ThemeFixtures.h"

#include <QApplication>
#include <QFile>
#include <QStyle>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace fixtures;

namespace {

// A themes folder with its shared style folder; the sheets read are registered for the whole
// run, so every test names sheets of its own.
class ThemeStyle : public ::testing::Test {
protected:
    ThemeStyle() { QDir().mkpath(Styles()); }
    // The sheet belongs to the application, not to the fixture, so it is cleared here or the next
    // test would start with it.
    ~ThemeStyle() override { qApp->setStyleSheet(QString()); }

    QString Styles() const { return dir.File(QStringLiteral("__VclStyles")); }
    void Sheet(const QString& name, const QByteArray& text) { WriteBytes(Styles() + QLatin1Char('/') + name, text); }
    QString InForce() const { return qApp->styleSheet(); }

    // Declared before theme, which takes its path: members are constructed in this order and
    // destroyed in reverse.
    TTestDir dir;
    TTheme theme{nullptr, dir.Path()};
};

// Not empty, so a refused style, which leaves this text, can be told from a style that puts an
// empty sheet in force.
const QString kBefore = QStringLiteral("QLabel { color: #010203; }");

} // namespace

TEST_F(ThemeStyle, WhatEachStyleTextPutsInForce)
{
    const QByteArray dark = "QWidget { background: #102030; }";
    Sheet(QStringLiteral("CaseDark.qss"), dark);
    Sheet(QStringLiteral("casedark.qss"), "QWidget { background: #405060; }");
    // The same valid text as the accepted dark sheet, so a refusal can only come from the name.
    Sheet(QStringLiteral("Carbon.vsf"), dark);
    // Spaces plus the four characters of an empty comment give exactly kMaxStyleSheetSize bytes,
    // the largest size accepted; the next sheet is one byte over.
    Sheet(QStringLiteral("Exact.qss"), QByteArray(TTheme::kMaxStyleSheetSize - 4, ' ') + "/**/");
    Sheet(QStringLiteral("Huge.qss"), QByteArray(TTheme::kMaxStyleSheetSize + 1, ' '));
    Sheet(QStringLiteral("Sub/Nested.qss"), "QFrame { color: red; }");
    QDir().mkpath(Styles() + QStringLiteral("/Folder.qss"));
    WriteBytes(dir.File(QStringLiteral("Outside.qss")), dark);
    // A relative link target is resolved from the link's own folder, so this one reaches the
    // readable Outside.qss beside the styles folder.
    ASSERT_EQ(symlink("../Outside.qss", (Styles() + QStringLiteral("/Linked.qss")).toLocal8Bit().constData()), 0);

    const struct {
        const char* Style;
        bool Error;          // one Error entry, the look unchanged
        QByteArray Expected; // the sheet in force otherwise
    } cases[] = {
        {"", false, ""},
        {"Windows", false, ""},
        {"Windows.qss", false, ""}, // the system style, no file
        {"CaseDark.qss", false, dark},
        {"casedark.qss", false, "QWidget { background: #405060; }"}, // names match with case
        {"Sub/Nested.qss", false, "QFrame { color: red; }"},
        {"Exact.qss", false, QByteArray(TTheme::kMaxStyleSheetSize - 4, ' ') + "/**/"},
        {"Missing.qss", true, ""},
        {"Carbon.vsf", true, ""},
        {"Huge.qss", true, ""},
        {"Folder.qss", true, ""},
        {"../Outside.qss", true, ""},
        {"Sub/../../Outside.qss", true, ""},
        {"Linked.qss", true, ""}, // a link out of the folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Style);
        const QString style = QString::fromLatin1(c.Style);
        // Each case starts from the same look, otherwise the sheet of the previous case could pass
        // for the result of this one.
        qApp->setStyleSheet(kBefore);
        TLogCapture log;
        theme.LoadStyle(style);
        const QStringList errors = log.Of(QStringLiteral("Error"));
        if (c.Error) {
            // An ASSERT, because the lines below index errors[0].
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains(QStringLiteral("Fct:\"LoadStyle\""))) << errors[0].toStdString();
            EXPECT_TRUE(errors[0].contains(QStringLiteral("Dump: [Missing VCL Style: ") + style + QLatin1Char(']')));
            EXPECT_EQ(InForce(), kBefore);
        } else {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(InForce(), QString::fromUtf8(c.Expected));
        }
    }
    // Names are registered without folder or extension: "Sub/Nested.qss" appears as "Nested". The
    // register also shows that a refused style left nothing behind, and the two names differing
    // only in case both stay.
    const QStringList names = TTheme::StyleNames();
    EXPECT_EQ(names.first(), QStringLiteral("Windows"));
    for (const char* name : {"CaseDark", "casedark", "Nested", "Exact"}) EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
    for (const char* name : {"Missing", "Carbon", "Huge", "Folder", "Outside", "Linked"})
        EXPECT_FALSE(names.contains(QLatin1String(name))) << name;
}

TEST_F(ThemeStyle, AbsolutePathIsRefusedAndNothingIsRead)
{
    // The file exists and holds a valid sheet, so the error comes from the absolute path and not
    // from a failed read.
    const QString outside = dir.File(QStringLiteral("Absolute.qss"));
    WriteBytes(outside, "QWidget { color: blue; }");
    qApp->setStyleSheet(kBefore);
    TLogCapture log;
    theme.LoadStyle(outside);
    EXPECT_EQ(log.Of(QStringLiteral("Error")).size(), 1);
    EXPECT_EQ(InForce(), kBefore);
    EXPECT_FALSE(TTheme::StyleNames().contains(QStringLiteral("Absolute")));
}

TEST_F(ThemeStyle, ARegisteredSheetIsNotReadAgain)
{
    Sheet(QStringLiteral("Kept.qss"), "QWidget { color: green; }");
    theme.LoadStyle(QStringLiteral("Kept.qss"));
    Sheet(QStringLiteral("Kept.qss"), "QWidget { color: black; }");
    // Empties the look in between, so the green sheet found below must have been put in force
    // again by the later load.
    theme.LoadStyle(QString());
    EXPECT_EQ(InForce(), QString());
    // Another theme object, the file changed: the registered sheet still.
    TTheme other(nullptr, dir.Path());
    other.LoadStyle(QStringLiteral("Kept.qss"));
    EXPECT_EQ(InForce(), QStringLiteral("QWidget { color: green; }"));
    QFile::remove(Styles() + QStringLiteral("/Kept.qss"));
    other.LoadStyle(QStringLiteral("Kept.qss"));
    EXPECT_EQ(InForce(), QStringLiteral("QWidget { color: green; }"));
}

TEST_F(ThemeStyle, AThemeNamesItsStyleInItsFile)
{
    Sheet(QStringLiteral("FromIni.qss"), "QWidget { color: #aabbcc; }");
    WriteBytes(dir.File(QStringLiteral("T/Theme.ini")), "[Common]\nVclStyle=FromIni.qss\n");
    WriteBytes(dir.File(QStringLiteral("U/Theme.ini")), "[Common]\nVclStyle=Gone.qss\n");
    WriteBytes(dir.File(QStringLiteral("V/Theme.ini")), "[Common]\nVclStyle=\n");
    // One capture spans the three loads; the count at the end shows that only the missing sheet of
    // U is an error, not the empty style of V.
    TLogCapture log;
    theme.Load(QStringLiteral("T"));
    EXPECT_TRUE(theme.HasVclStyle);
    EXPECT_EQ(InForce(), QStringLiteral("QWidget { color: #aabbcc; }"));
    // A style that cannot be read: still a theme with a style, the look as it was.
    theme.Load(QStringLiteral("U"));
    EXPECT_TRUE(theme.HasVclStyle);
    EXPECT_EQ(InForce(), QStringLiteral("QWidget { color: #aabbcc; }"));
    theme.Load(QStringLiteral("V"));
    EXPECT_FALSE(theme.HasVclStyle);
    EXPECT_EQ(InForce(), QString());
    EXPECT_EQ(log.Of(QStringLiteral("Error")).size(), 1);
}

TEST_F(ThemeStyle, EmptyStylePutsTheDefaultBack)
{
    theme.LoadStyle(QString()); // the style the application started with
    const QString initial = QApplication::style()->name();
    // Picks a style that differs from the initial one: starting from "windows" it takes "fusion",
    // from anything else "windows".
    const QString other = initial.compare(QStringLiteral("windows"), Qt::CaseInsensitive) == 0 ? QStringLiteral("fusion")
                                                                                                : QStringLiteral("windows");
    QApplication::setStyle(other);
    qApp->setStyleSheet(kBefore);
    // Without a real change of style here, the comparison after the reload would prove nothing.
    ASSERT_NE(QApplication::style()->name(), initial);
    theme.LoadStyle(QString());
    EXPECT_EQ(QApplication::style()->name(), initial);
    EXPECT_EQ(InForce(), QString());
}
