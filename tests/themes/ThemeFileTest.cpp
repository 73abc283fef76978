/*
 * Turns Theme.ini texts into the global colours, sizes and flags, and checks how the ini reader
 * and the number parsers beneath treat odd input. The fixture writes the text into a temporary
 * themes folder and loads it through a short-lived TTheme; the tests then read the globals, the
 * window double and the captured log. The two tests at the end call the reader and the parsers
 * directly, with no folder or theme.
 */
#include "ThemeFixtures.h"
#include "themes/ThemeIni.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fixtures;

namespace {

// A theme whose folder holds only "Theme.ini" with the given text.
class ThemeFile : public ::testing::Test {
protected:
    void Load(const QString& ini)
    {
        // Replaces the text of an earlier call, so a test may load many texts in turn.
        WriteBytes(dir.File(QStringLiteral("T/Theme.ini")), ini.toUtf8());
        // The theme dies with this call. What the tests check afterwards are the globals and the
        // window double, which outlive it.
        TTheme theme(&window, dir.Path());
        theme.Load(QStringLiteral("T"));
        hasStyle = theme.HasVclStyle;
    }

    TTestDir dir;
    TMainWindowDouble window;
    bool hasStyle = false;
};

} // namespace

TEST_F(ThemeFile, ColoursSizesAndFlagsFromTheirTexts)
{
    // Value is a function because the table is built before the loads; it is called after Load and
    // reads the global as it then stands.
    struct Case {
        const char* Ini;
        std::function<int64_t()> Value;
        int64_t Expected;
        int Warnings;
    };
    const auto mainBack = [] { return int64_t{ColorMainBack}; };
    const auto tabHeight = [] { return int64_t{PcMainTabHeight}; };
    // $112233 is red 11, green 22, blue 33 and is held as 0x332211. $FF00FF00 shows that bits
    // above the low 24 are dropped. A colour that is no number falls back to red without a
    // warning, while a bad integer or flag takes its default and logs one.
    const Case cases[] = {
        // Colours: 0xRRGGBB in the file, red and blue swapped when held; red when not a number.
        {"[Common]\nColorMainBack=$112233", mainBack, 0x332211, 0},
        {"[Common]\nColorMainBack=16711680", mainBack, 0x0000FF, 0},
        {"[Common]\nColorMainBack=#112233", mainBack, 0x0000FF, 0},
        {"[Common]\nColorMainBack=-1", mainBack, 0xFFFFFF, 0},
        {"[Common]\nColorMainBack=$FF00FF00", mainBack, 0x00FF00, 0},
        {"[Common]\nColorMainBack=   $0000FF", mainBack, 0xFF0000, 0},
        {"[Common]\nColorMainBack=0x00FF00", mainBack, 0x00FF00, 0},
        {"[Common]\nColorMainBack=", mainBack, 0x0000FF, 0},
        {"", mainBack, 0x0000FF, 0},
        // The profile functions' reading: quotes, case of names, first occurrence.
        {"[common]\ncolormainback = \"$0000FF\"", mainBack, 0xFF0000, 0},
        {"[Common]\nColorMainBack='$00FF00'", mainBack, 0x00FF00, 0},
        {"[Common]\nColorMainBack=$0000FF\nColorMainBack=$00FF00", mainBack, 0xFF0000, 0},
        {"[Scan]\nColorMainBack=$00FF00", mainBack, 0x0000FF, 0},
        // Integers and flags.
        {"[Common]\nPcMainTabHeight=33", tabHeight, 33, 0},
        {"[Common]\nPcMainTabHeight=$20", tabHeight, 32, 0},
        {"", tabHeight, 40, 0},
        {"[Common]\nPcMainTabHeight=", tabHeight, 40, 1},
        {"[Common]\nPcMainTabHeight=4x", tabHeight, 40, 1},
        {"[Common]\nPcMainTabHeight=99999999999", tabHeight, 40, 1},
        {"[Common]\nPcSelectParamsOwnerDraw=2", [] { return int64_t{PcSelectParamsOwnerDraw}; }, 1, 0},
        {"[Scan]\nThumbnailDrawEdge=0", [] { return int64_t{ThumbnailDrawEdge}; }, 0, 0},
        {"", [] { return int64_t{ThumbnailDrawEdge}; }, 1, 0},
        {"[Scan]\nThumbnailDrawEdge=yes", [] { return int64_t{ThumbnailDrawEdge}; }, 1, 1},
        {"[Scan]\nCellHintBorderStyle=-2", [] { return int64_t{CellHintBorderStyle}; }, -2, 0},
        {"", [] { return int64_t{SgFilesHeight}; }, 95, 0},
    };
    // The cases share the globals, so a load must also reset what its text does not name: after
    // $20 has given 32, the empty text has to bring back 40.
    for (const Case& c : cases) {
        TLogCapture log;
        Load(QLatin1String(c.Ini));
        EXPECT_EQ(c.Value(), c.Expected) << c.Ini;
        EXPECT_EQ(log.Of(QStringLiteral("Warning")).size(), c.Warnings) << c.Ini;
    }
}

TEST_F(ThemeFile, AValueThatIsNotAnIntegerTakesItsDefaultAndTheLoadGoesOn)
{
    TLogCapture log;
    Load(QStringLiteral("[Common]\nColorSelectDirs=$010203\nSgFilesHeight=tall\nSelectDirsBeveled=1\n"
                        "[Scan]\nColorMessageFont=$0A0B0C\n"));
    // $010203 is red 1, green 2, blue 3, so red ends in the low byte.
    EXPECT_EQ(ColorSelectDirs, 0x030201u);
    EXPECT_EQ(SgFilesHeight, 95);
    EXPECT_TRUE(SelectDirsBeveled);       // read after the bad value
    EXPECT_EQ(ColorMessageFont, 0x0C0B0Au); // the last value of all
    EXPECT_EQ(window.SliderRefreshes, 1); // the pictures and the style step ran too
    const QStringList warnings = log.Of(QStringLiteral("Warning"));
    // Must stop the test on failure, as the next line indexes the list.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("T/Theme.ini: [Common] SgFilesHeight=tall"))) << warnings[0].toStdString();
}

TEST_F(ThemeFile, MissingFileGivesEveryDefault)
{
    TLogCapture log;
    // The folder "None" is not created, so there is neither an ini file nor a picture to find. The
    // theme is built here, not through the fixture's Load, because its Name is checked too.
    TTheme theme(&window, dir.Path());
    theme.Load(QStringLiteral("None"));
    EXPECT_EQ(theme.Name, QStringLiteral("None"));
    EXPECT_FALSE(theme.HasVclStyle);
    EXPECT_EQ(ColorCellBack, 0xFFu);
    EXPECT_EQ(ColorMsgBoxTopBack, 0xFFu);
    EXPECT_EQ(PcMainTabHeight, 40);
    EXPECT_EQ(PcSelectParamsTabHeight, 40);
    EXPECT_EQ(SgFilesHeight, 95);
    EXPECT_TRUE(ThumbnailDrawEdge);
    EXPECT_FALSE(PcSelectParamsOwnerDraw);
    EXPECT_EQ(CellHintBorderStyle, 0);
    EXPECT_EQ(window.TemplateBack, 0xFFu); // the templates take the cell colour
    // A missing file or key is an ordinary case and stays silent; only a value that is present and
    // unreadable warns.
    EXPECT_TRUE(log.Of(QStringLiteral("Warning")).isEmpty());
}

TEST(ThemeIni, ReadsAsTheProfileFunctionsDo)
{
    const TThemeIni ini = TThemeIni::FromText(QStringLiteral(
        "Orphan=1\r\n[One]\r\n  Key = value with blanks  \r\nEmpty=\r\nQuoted=\"a b\"\r\nHalf=\"a b\r\n"
        "NoEquals\r\n[one]\r\nkey=second\r\n[Two]\r\nLong=") + QString(3000, QLatin1Char('x')));
    // The second [one] has the same name as [One] when case is ignored. The first section wins, so
    // "second" is not reached.
    EXPECT_EQ(ini.ReadString("one", "KEY", "d"), QStringLiteral("value with blanks"));
    // A key with nothing after its equals sign counts as present and gives an empty text, not the
    // default.
    EXPECT_EQ(ini.ReadString("One", "Empty", "d"), QString());
    EXPECT_EQ(ini.ReadString("One", "Quoted", "d"), QStringLiteral("a b"));
    // Quotes are dropped only as a pair; a lone opening one stays in the value.
    EXPECT_EQ(ini.ReadString("One", "Half", "d"), QStringLiteral("\"a b"));
    EXPECT_EQ(ini.ReadString("One", "NoEquals", "d"), QStringLiteral("d"));
    EXPECT_EQ(ini.ReadString("", "Orphan", "d"), QStringLiteral("d"));
    // The value is cut from 3000 characters to 2047, what a buffer of 2048 holds beside its
    // closing null.
    EXPECT_EQ(ini.ReadString("Two", "Long", "d").size(), 2047);
}

TEST(ThemeIni, IntegerTexts)
{
    // Hexadecimal digits may fill all 32 bits, so $FFFFFFFF wraps to -1, while decimal 2147483648
    // is one above INT32_MAX and is refused. $100000000 needs 33 bits and is refused too, as is a
    // trailing blank.
    const struct {
        const char* Text;
        std::optional<int32_t> Expected;
    } cases[] = {{"0", 0},          {"-17", -17},       {"+5", 5},          {"$7FFFFFFF", INT32_MAX},
                 {"$FFFFFFFF", -1}, {"0X1f", 31},       {"x10", 16},        {"-$10", -16},
                 {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt},
                 {"$100000000", std::nullopt}, {"", std::nullopt}, {"$", std::nullopt}, {"12 ", std::nullopt},
                 {"1.5", std::nullopt}, {"#10", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(ThemeTextToInt32(QLatin1String(c.Text)), c.Expected) << c.Text;
    // With 64 bits the same kind of text does not wrap: the result is 4278255360, not a negative
    // number.
    EXPECT_EQ(ThemeTextToInt64(QStringLiteral("$FF00FF00")), int64_t{0xFF00FF00});
    EXPECT_EQ(ThemeTextToInt64(QStringLiteral("99999999999999999999")), std::nullopt);
}
