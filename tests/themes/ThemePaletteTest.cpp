#include "ThemeFixtures.h"

#include "support/SourceDir.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// A desktop palette whose every colour is one no theme gives.
QPalette Desktop()
{
    QPalette desktop;
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            desktop.setColor(QPalette::ColorGroup(group), QPalette::ColorRole(role), QColor(1, 2, 3));
    return desktop;
}

// The roles and groups whose colours still come from the desktop.
QStringList FromTheDesktop()
{
    QStringList left;
    const QPalette now = QApplication::palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const QColor colour = now.color(QPalette::ColorGroup(group), QPalette::ColorRole(role));
            if (role != QPalette::NoRole && colour == QColor(1, 2, 3))
                left << QStringLiteral("group %1 role %2").arg(group).arg(role);
        }
    return left;
}

} // namespace

// Loaded for the main window, the theme gives every colour of the palette, the desktop's none:
// the window and each box it opens draw from the theme alone. The desktop's comes back when the
// theme object goes; a theme object without a window leaves the palette alone.
TEST(ThemePalette, TheWindowsThemeGivesEveryColourTillItGoes)
{
    const QPalette before = QApplication::palette();
    QApplication::setPalette(Desktop());
    const QString shipped = TestSourceDir() + QStringLiteral("/resources/themes");
    for (const bool withWindow : {true, false}) {
        SCOPED_TRACE(withWindow);
        {
            TMainWindowDouble window;
            TTheme theme(withWindow ? &window : nullptr, shipped);
            theme.Load(QStringLiteral("ZQM 8.x"));
            if (withWindow) {
                EXPECT_EQ(FromTheDesktop(), QStringList());
                const QWidget box;
                EXPECT_EQ(box.palette().color(QPalette::Window), ColorToQColor(ColorMainBack));
                EXPECT_EQ(box.palette().color(QPalette::WindowText), ColorToQColor(ColorModeFont));
            } else {
                EXPECT_EQ(QApplication::palette(), Desktop());
            }
        }
        EXPECT_EQ(QApplication::palette(), Desktop());
    }
    QApplication::setPalette(before);
}
