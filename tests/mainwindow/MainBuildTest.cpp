// What the build number changes in the main window: only the second build's grids get the
// deletion launchers (the end-to-end run shows the second build's side).
#include "foundation/BuildInfo.h"
#include "grid/GridFileCommands.h"
#include "mainwindow/Main.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

TEST(MainBuild, TheFirstBuildBindsNoFileCommandsToItsGrids)
{
    ASSERT_EQ(CurrentBuild().Number, 1);
    TTestDir dir;
    TOwnLanguage english;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    EXPECT_EQ(main.GridServices().FileCommands, nullptr);
    EXPECT_EQ(main.GridServices().ExportCommands, nullptr);
}
