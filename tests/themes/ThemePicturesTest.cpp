/*
 * Loads whole themes and checks where their pictures end up: in the image lists and single
 * pictures behind ThemeImages(), or in the images and glyphs of the main window. The fixture
 * writes a complete theme "T" and puts its picture key in force; a test then removes or damages
 * files, loads, and recognises a picture by its corner colour, which is derived from its path.
 * What ThemeImages() holds outlives the TTheme that filled it, so a load has to replace whatever
 * an earlier one left there. The DefaultTheme tests at the end examine the theme in the source
 * tree instead.
 */
#include "ThemeFixtures.h"
#include "foundation/LibSpec.h"
#include "foundation/ThemePictures.h"
#include "scan/ScanTheme.h"

#include "themes/ThemeIni.h"
#include "support/SourceDir.h"

#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

#include <functional>

using namespace fixtures;

namespace {

// WriteFixtureTheme scrambles the ribbon with this key and the configuration below hands out the
// same one. If the two differed, the ribbon could not be read back.
const QByteArray kKey = QByteArray("fixture key of the theme pictures, not the program's").repeated(19).left(991);

// A complete fixture theme "T" in a temporary themes folder; each case spoils it first.
class ThemePictures : public ::testing::Test {
public:
    void SetUp() override { WriteFixtureTheme(Theme(), kKey); }
    QString Theme() const { return dir.File(QStringLiteral("T")); }
    QString File(const char* relative) const { return Theme() + QLatin1Char('/') + QLatin1String(relative); }
    void Remove(const char* relative) const { QFile::remove(File(relative)); }
    // The file stays but cannot be decoded. This is a different case from Remove: an absent
    // picture is passed over silently, a damaged one logs a warning.
    void Damage(const char* relative) const { WriteBytes(File(relative), "not a picture"); }
    // The theme object is gone afterwards; the lists and the window double keep what it loaded.
    void Load()
    {
        TTheme theme(&window, dir.Path());
        theme.Load(QStringLiteral("T"));
    }
    // Opaque, like the result of CornerOf. An empty picture gives 0 there and so can never equal a
    // colour from here.
    static QRgb Colour(const char* relative) { return FixtureColour(QLatin1String(relative)) | 0xFF000000; }
    // Gives the colours in list order, so that one comparison checks both the number of images and
    // their sequence.
    static std::vector<QRgb> Corners(const TThemeImageList& list)
    {
        std::vector<QRgb> corners;
        for (int32_t i = 0; i < list.Count(); ++i) corners.push_back(CornerOf(list.Image(i)));
        return corners;
    }

    TTestDir dir;
    // Its destructor sets the configuration path back to empty, also after a test that has put
    // another path in force.
    TConfigWithKey config{kKey};
    TMainWindowDouble window;
};

int32_t CountOf(TThemeList list) { return ThemeImages().List(list).Count(); }

} // namespace

TEST_F(ThemePictures, CompleteThemeFillsEveryListAndControl)
{
    TLogCapture log;
    Load();
    // Counts and sizes follow from the fixture's files: MainTabs has 0 to 8, so nine, and
    // ProgressCell 00 to 11, so twelve.
    const struct {
        TThemeList List;
        int32_t Count;
        QSize Size;
    } lists[] = {{TThemeList::Start, 4, {140, 47}},      {TThemeList::MainTabs, 9, {24, 24}},
                 {TThemeList::ProgressCell, 12, {66, 66}}, {TThemeList::Progress, 1, {181, 14}},
                 {TThemeList::IconGPNormal, 4, {48, 60}}, {TThemeList::IconGPSmall, 4, {24, 30}},
                 {TThemeList::Tab, 3, {200, 40}},         {TThemeList::TabClose, 3, {18, 18}},
                 {TThemeList::IconCells, 1, {16, 16}}};
    for (const auto& l : lists) {
        const TThemeImageList& list = ThemeImages().List(l.List);
        EXPECT_EQ(list.Count(), l.Count) << static_cast<int>(l.List);
        EXPECT_EQ(list.Size(), l.Size);
        EXPECT_EQ(list.Image(0).size(), l.Size);
    }
    EXPECT_EQ(ThemeImages().ilStart.DrawingStyle(), TDrawingStyle::Normal);
    EXPECT_EQ(ThemeImages().ilTab.DrawingStyle(), TDrawingStyle::Transparent);
    // Images follow their file numbers.
    EXPECT_EQ(CornerOf(ThemeImages().ilMainTabs.Image(7)), Colour("Common/MainTabs/7.png"));
    EXPECT_EQ(CornerOf(ThemeImages().ilProgressCell.Image(11)), Colour("Scan/ProgressCell/11.png"));
    EXPECT_EQ(CornerOf(ThemeImages().picFondGrey), Colour("Common/imFondGrey.png"));
    EXPECT_EQ(CornerOf(ThemeImages().picModeChecked), Colour("Common/ModeChecked.png"));
    // Eight slots from five files: the ribbon, imScanConfig, imLeftRef, the progress picture, and
    // imXxxLeft, which serves four slots.
    EXPECT_EQ(window.Images.size(), 8u);
    for (const auto& [image, picture] : window.Images) EXPECT_FALSE(picture.isNull()) << static_cast<int>(image);
    // The file on disk is scrambled, so a matching colour proves that the key was applied.
    EXPECT_EQ(CornerOf(window.Images[TMainImage::imgRibbon]), Colour("Common/Ribbon/Ribbon.pngx"));
    EXPECT_EQ(CornerOf(window.Images[TMainImage::imProgressRef]), Colour("Scan/Progress/0-Normal.png"));
    // Three glyphs from SelectGP, three filters, pause and stop.
    EXPECT_EQ(window.Glyphs.size(), 8u);
    for (const auto& [button, glyph] : window.Glyphs) EXPECT_FALSE(glyph.isNull()) << static_cast<int>(button);
    EXPECT_EQ(CornerOf(window.Glyphs[TMainGlyph::sbFilterFTaudioRef]), Colour("Scan/ilFilterGP/FiltersAudio.bmp"));
    EXPECT_TRUE(log.Of(QStringLiteral("Warning")).isEmpty());

    // A second load keeps every count.
    Load();
    // The lists must be emptied before they are filled again, or Start would now hold eight
    // images.
    for (const auto& l : lists) EXPECT_EQ(ThemeImages().List(l.List).Count(), l.Count);
}

TEST_F(ThemePictures, MissingAndDamagedFiles)
{
    // Spoil changes the complete theme on disk before the load and Check looks at the result after
    // it. The functions capture nothing and reach the fixture through their argument, which is why
    // its members are public.
    struct Case {
        const char* What;
        std::function<void(ThemePictures&)> Spoil;
        std::function<void(ThemePictures&)> Check;
        int Warnings;
    };
    const Case cases[] = {
        {"no imFondGrey: imFond in both", [](ThemePictures& t) { t.Remove("Common/imFondGrey.png"); },
         [](ThemePictures&) {
             EXPECT_EQ(CornerOf(ThemeImages().picFondGrey), Colour("Common/imFond.png"));
             EXPECT_EQ(CornerOf(ThemeImages().picFond), Colour("Common/imFond.png"));
         },
         0},
        {"no ModeChecked: that picture empty", [](ThemePictures& t) { t.Remove("Common/ModeChecked.png"); },
         [](ThemePictures&) {
             EXPECT_TRUE(ThemeImages().picModeChecked.isNull());
             EXPECT_FALSE(ThemeImages().picModeUnchecked.isNull());
         },
         0},
        {"no imXxxLeft: four images cleared", [](ThemePictures& t) { t.Remove("Common/imXxxLeft.png"); },
         [](ThemePictures& t) {
             for (TMainImage i : {TMainImage::imScanResultLeft, TMainImage::imParamsLeft, TMainImage::imAboutLeft,
                                  TMainImage::imHelpLeft})
                 EXPECT_TRUE(t.window.Images[i].isNull());
             EXPECT_FALSE(t.window.Images[TMainImage::imLeftRef].isNull());
         },
         0},
        {"no Videos.bmp: three glyphs cleared", [](ThemePictures& t) { t.Remove("Common/SelectGP/Videos.bmp"); },
         [](ThemePictures& t) {
             // These three stand or fall together: one missing file clears them all, whereas
             // pause, stop and the filters do not pull each other down.
             for (TMainGlyph g : {TMainGlyph::sbImages, TMainGlyph::sbVideos, TMainGlyph::sbAudios})
                 EXPECT_TRUE(t.window.Glyphs[g].isNull());
             EXPECT_FALSE(t.window.Glyphs[TMainGlyph::sbPauseContinueRef].isNull());
         },
         0},
        {"no Pause.bmp: only the pause glyph cleared", [](ThemePictures& t) { t.Remove("Scan/PauseStop/Pause.bmp"); },
         [](ThemePictures& t) {
             EXPECT_TRUE(t.window.Glyphs[TMainGlyph::sbPauseContinueRef].isNull());
             for (TMainGlyph g : {TMainGlyph::sbStopRef, TMainGlyph::sbFilterFTimageRef, TMainGlyph::sbFilterFTvideoRef,
                                  TMainGlyph::sbFilterFTaudioRef, TMainGlyph::sbImages})
                 EXPECT_FALSE(t.window.Glyphs[g].isNull());
         },
         0},
        {"damaged Stop.bmp: only the stop glyph cleared", [](ThemePictures& t) { t.Damage("Scan/PauseStop/Stop.bmp"); },
         [](ThemePictures& t) {
             EXPECT_TRUE(t.window.Glyphs[TMainGlyph::sbStopRef].isNull());
             EXPECT_FALSE(t.window.Glyphs[TMainGlyph::sbPauseContinueRef].isNull());
         },
         1},
        {"no 1-RollOver: Start list of three", [](ThemePictures& t) { t.Remove("Common/Start/1-RollOver.png"); },
         [](ThemePictures&) {
             // A missing file leaves no gap. The later images move down, so index 1 now holds
             // 2-Default.
             EXPECT_EQ(Corners(ThemeImages().ilStart),
                       (std::vector<QRgb>{Colour("Common/Start/0-Disabled.png"), Colour("Common/Start/2-Default.png"),
                                          Colour("Common/Start/3-Down.png")}));
         },
         0},
        {"no 2-Rollover: tab list of two", [](ThemePictures& t) { t.Remove("Scan/ilTab/2-Rollover.png"); },
         [](ThemePictures&) { EXPECT_EQ(CountOf(TThemeList::Tab), 2); }, 0},
        {"damaged 2-Rollover: the selected picture in its place",
         [](ThemePictures& t) { t.Damage("Scan/ilTab/2-Rollover.png"); },
         [](ThemePictures&) {
             // Damage keeps the list at three, while removing the same file shortens it to two.
             // Index 2 thus stays usable and shows the selected look.
             ASSERT_EQ(CountOf(TThemeList::Tab), 3);
             EXPECT_EQ(CornerOf(ThemeImages().ilTab.Image(2)), Colour("Scan/ilTab/1-Selected.png"));
         },
         1},
        {"frames 00 to 05 only: six frames",
         [](ThemePictures& t) {
             // The file names have two digits, so 6 is padded to "06".
             for (int i = 6; i <= 11; ++i)
                 QFile::remove(t.Theme() + QStringLiteral("/Scan/ProgressCell/%1.png").arg(i, 2, 10, QLatin1Char('0')));
         },
         [](ThemePictures&) { EXPECT_EQ(CountOf(TThemeList::ProgressCell), 6); }, 0},
        {"damaged MainTabs 3: one short, the rest of the load goes on",
         [](ThemePictures& t) { t.Damage("Common/MainTabs/3.png"); },
         [](ThemePictures& t) {
             // Here a damaged file has no substitute: it is left out, nine become eight, and 4.png
             // moves to index 3. The checks below show that the later steps still ran.
             EXPECT_EQ(CountOf(TThemeList::MainTabs), 8);
             EXPECT_EQ(CornerOf(ThemeImages().ilMainTabs.Image(3)), Colour("Common/MainTabs/4.png"));
             EXPECT_EQ(CountOf(TThemeList::IconCells), 1);
             EXPECT_FALSE(t.window.Glyphs[TMainGlyph::sbFilterFTaudioRef].isNull());
             EXPECT_EQ(t.window.SliderRefreshes, 1);
         },
         1},
        {"damaged imFond read twice, logged once",
         [](ThemePictures& t) {
             t.Damage("Common/imFond.png");
             // Without imFondGrey the load turns to imFond for both pictures and meets the same
             // damaged file twice, yet only one warning may appear.
             t.Remove("Common/imFondGrey.png");
         },
         [](ThemePictures&) {
             EXPECT_TRUE(ThemeImages().picFond.isNull());
             EXPECT_TRUE(ThemeImages().picFondGrey.isNull());
         },
         1},
        {"a folder named like a picture", [](ThemePictures& t) {
             // The name exists but cannot be read as a file, so it counts as damaged and not as
             // missing: the list is empty and one warning is logged.
             t.Remove("Scan/IconCells/0-Anomaly.png");
             QDir().mkpath(t.File("Scan/IconCells/0-Anomaly.png"));
         },
         [](ThemePictures&) { EXPECT_EQ(CountOf(TThemeList::IconCells), 0); }, 1},
        {"no ribbon: cleared", [](ThemePictures& t) { t.Remove("Common/Ribbon/Ribbon.pngx"); },
         [](ThemePictures& t) { EXPECT_TRUE(t.window.Images[TMainImage::imgRibbon].isNull()); }, 0},
        {"ribbon scrambled with another key: cleared",
         [](ThemePictures& t) {
             // The picture itself is good; only the key is wrong. Undoing it with kKey yields
             // bytes that are no PNG, which is treated like a damaged file.
             QByteArray png = EncodedPicture({"Common/Ribbon/Ribbon.pngx", 80, 20, "PNG"});
             XorStringWithKey(png, QByteArray(991, 'k'));
             WriteBytes(t.File("Common/Ribbon/Ribbon.pngx"), png);
         },
         [](ThemePictures& t) {
             EXPECT_TRUE(t.window.Images[TMainImage::imgRibbon].isNull());
             EXPECT_FALSE(t.window.Images[TMainImage::imScanConfig].isNull());
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Puts back what the case before has removed or damaged, so the cases do not depend on
        // their order.
        WriteFixtureTheme(Theme(), kKey);
        // One case leaves a folder under this picture's name, and WriteBytes cannot open a folder
        // as a file. It is removed here, and the second write puts the picture in its place. When
        // the name is a plain file, this line does nothing.
        QDir(File("Scan/IconCells/0-Anomaly.png")).removeRecursively();
        WriteFixtureTheme(Theme(), kKey);
        c.Spoil(*this);
        // Empties the maps and sets the refresh count to zero, so that a check such as
        // SliderRefreshes equal to 1 counts this load alone. The lists behind ThemeImages() are
        // not reset; that is left to the load.
        window = TMainWindowDouble();
        TLogCapture log;
        Load();
        c.Check(*this);
        const QStringList warnings = log.Of(QStringLiteral("Warning"));
        EXPECT_EQ(warnings.size(), c.Warnings) << warnings.join(QLatin1Char('\n')).toStdString();
        // The message has to lead to the file, so its dump must begin with the theme's folder.
        for (const QString& w : warnings) EXPECT_TRUE(w.contains(QStringLiteral("Dump: [") + Theme())) << w.toStdString();
    }
}

TEST_F(ThemePictures, SwitchingToAThemeWithoutAFolderEmptiesItsList)
{
    Load();
    // Makes sure there is something to empty; otherwise the zero below would prove nothing.
    ASSERT_EQ(CountOf(TThemeList::Start), 4);
    // The whole folder goes, not just its files. The load must then clear the list instead of
    // keeping the four images of the theme before.
    QDir(File("Common/Start")).removeRecursively();
    Load();
    EXPECT_EQ(CountOf(TThemeList::Start), 0);
    EXPECT_EQ(CountOf(TThemeList::MainTabs), 9);
}

TEST_F(ThemePictures, RibbonIsUnscrambledInMemoryOnly)
{
    // Nothing is written anywhere: the theme folder and the temporary folder stay as they were.
    const QString temp = GetAppTempDir();
    // Created before the listing, so that the later comparison is not upset by the folder itself
    // appearing. Only names are compared, not contents.
    QDir().mkpath(temp);
    const QStringList tempBefore = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QByteArray scrambled = [&] {
        QFile f(File("Common/Ribbon/Ribbon.pngx"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    TTheme theme(&window, dir.Path());
    // Load would set the name, but it is not called here: the ribbon is read alone, so nothing
    // else can touch the folders.
    theme.Name = QStringLiteral("T");
    const QPixmap ribbon = theme.LoadScrambledPicture(File("Common/Ribbon/Ribbon.pngx"));
    EXPECT_EQ(CornerOf(ribbon), Colour("Common/Ribbon/Ribbon.pngx"));
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), tempBefore);
    QFile f(File("Common/Ribbon/Ribbon.pngx"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Unscrambling works on a copy of the bytes; the file must still hold exactly what it held
    // before.
    EXPECT_EQ(f.readAll(), scrambled);
    EXPECT_FALSE(QFile::exists(File("Common/Ribbon/Ribbon.png")));
}

TEST_F(ThemePictures, KeyComesFromTheConfiguration)
{
    // Without the key the ribbon is cleared and the failure logged; the load still ends.
    TTestDir other;
    WriteBytes(other.File(QStringLiteral("sorvane.conf")), "ArchiveKey=00\n");
    // Takes the place of the fixture's configuration, which is still alive and clears the path
    // when the test ends. The file is readable but has no entry for the picture key.
    SetProgramConfigPath(other.File(QStringLiteral("sorvane.conf")));
    TLogCapture log;
    Load();
    EXPECT_TRUE(window.Images[TMainImage::imgRibbon].isNull());
    // These pictures need no key and are loaded all the same.
    EXPECT_EQ(CountOf(TThemeList::IconCells), 1);
    // A missing key is an error, not the warning of a damaged picture, and the message must name
    // the entry that is lacking.
    const QStringList errors = log.Of(QStringLiteral("Error"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QLatin1String(progconf::kThemePictureKey))) << errors[0].toStdString();
}

TEST_F(ThemePictures, ReplacePictureFreesTheOldPicture)
{
    TTheme theme(nullptr, dir.Path());
    QPixmap slot;
    EXPECT_EQ(theme.ReplacePicture(File("Common/imFond.png"), slot), TPictureRead::Loaded);
    EXPECT_FALSE(slot.isNull());
    // The slot still holds imFond at this point. A missing file must empty it, or the picture of
    // an earlier theme would stay on show.
    EXPECT_EQ(theme.ReplacePicture(File("Common/missing.png"), slot), TPictureRead::Missing);
    EXPECT_TRUE(slot.isNull());
}

TEST_F(ThemePictures, ThemeFoldersAndTheWindowsBelow)
{
    // Without a window there are no images or glyphs to set, but the lists are filled all the
    // same, as the checks below need.
    TTheme theme(nullptr, dir.Path());
    // No theme is loaded yet, so the result is the themes folder with a closing slash; once "T" is
    // loaded, the path has none.
    EXPECT_EQ(theme.GetThemeDir(), dir.Path() + QLatin1Char('/'));
    theme.Load(QStringLiteral("T"));
    EXPECT_EQ(theme.GetThemeDir(), Theme());
    EXPECT_TRUE(TTheme::GetThemesDir().endsWith(QStringLiteral("/Exe/8.001/Themes")));

    // The identification window and the full-screen view draw through the theme's pictures.
    const IThemePictures* pictures = theme.Pictures();
    EXPECT_EQ(ThemeImageCount(pictures, TThemeList::Tab), 3);
    EXPECT_EQ(CornerOf(ThemeImage(pictures, TThemeList::Tab, themeimg::kTabSelected)), Colour("Scan/ilTab/1-Selected.png"));
    // One past the last of three images: an index out of range gives an empty picture.
    EXPECT_TRUE(ThemeImage(pictures, TThemeList::Tab, 3).isNull());
    // ScanLook holds QImage copies, so they are turned into pixmaps before CornerOf can read them.
    EXPECT_EQ(CornerOf(QPixmap::fromImage(theme.ScanLook().Tab[tlRollover])), Colour("Scan/ilTab/2-Rollover.png"));
    EXPECT_EQ(CornerOf(QPixmap::fromImage(theme.ScanLook().TabClose[tcDown])), Colour("Scan/ilTabClose/2-Down.png"));
    // The path is relative to the loaded theme's folder. A file that does not exist there gives an
    // empty picture.
    EXPECT_EQ(CornerOf(LoadThemePicture(pictures, QStringLiteral("Common/PrepareGroupPool/imNumFiles.png"))),
              Colour("Common/PrepareGroupPool/imNumFiles.png"));
    EXPECT_TRUE(LoadThemePicture(pictures, QStringLiteral("Common/PrepareGroupPool/none.png")).isNull());
}

TEST(ThemePicturesAccess, NoSourceGivesNothing)
{
    // A window may have no theme behind it. The access functions take null as a source with no
    // images, so their callers need no check of their own.
    EXPECT_EQ(ThemeImageCount(nullptr, TThemeList::ProgressCell), 0);
    EXPECT_TRUE(ThemeImage(nullptr, TThemeList::ProgressCell, 0).isNull());
    EXPECT_TRUE(LoadThemePicture(nullptr, QStringLiteral("Theme.ini")).isNull());
}

TEST(DefaultTheme, HoldsEveryValueAndEveryPictureAtItsSize)
{
    const QString folder = TestSourceDir() + QStringLiteral("/resources/themes/ZQM 8.x");
    const TThemeIni ini(folder + QStringLiteral("/Theme.ini"));
    // A line break cannot be part of an ini value, so getting this default back means that the key
    // is missing. An entry that is present but empty still passes.
    for (const TThemeValue& v : ThemeValues())
        EXPECT_NE(ini.ReadString(QLatin1String(v.Section), QLatin1String(v.Key), QStringLiteral("\n")), QStringLiteral("\n"))
            << v.Key;
    // Whoever adds a value to the table must change this number and give Theme.ini the new key as
    // well.
    EXPECT_EQ(ThemeValues().size(), 68u);

    // Ties a picture's folder to the list it feeds; pictures outside these folders are only
    // checked for being there.
    const struct {
        const char* Folder;
        TThemeList List;
    } folders[] = {{"Common/Start/", TThemeList::Start},          {"Common/MainTabs/", TThemeList::MainTabs},
                   {"Scan/ProgressCell/", TThemeList::ProgressCell}, {"Scan/Progress/", TThemeList::Progress},
                   {"Scan/ilIconGP/Normal/", TThemeList::IconGPNormal}, {"Scan/ilIconGP/Small/", TThemeList::IconGPSmall},
                   {"Scan/ilTab/", TThemeList::Tab},              {"Scan/ilTabClose/", TThemeList::TabClose},
                   {"Scan/IconCells/", TThemeList::IconCells}};
    for (const TPictureFile& file : ThemePictureFiles()) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(file.Path);
        ASSERT_TRUE(QFileInfo(path).isFile()) << file.Path;
        for (const auto& f : folders) {
            if (QLatin1String(file.Path).startsWith(QLatin1String(f.Folder))) {
                // No theme is loaded in this test, so the list's size must not depend on a load.
                // Every picture in its folder has to match it.
                EXPECT_EQ(QImageReader(path).size(), ThemeImages().List(f.List).Size()) << file.Path;
            }
        }
    }
}

TEST(DefaultTheme, LoadsWithoutAWarningAndFillsEveryList)
{
    // Must be in force before Load, which needs the key for the ribbon. It is reset straight
    // after, so that later tests do not inherit this configuration.
    SetProgramConfigPath(TestSourceDir() + QStringLiteral("/resources/sorvane.conf"));
    TMainWindowDouble window;
    TLogCapture log;
    TTheme theme(&window, TestSourceDir() + QStringLiteral("/resources/themes"));
    theme.Load(QStringLiteral("ZQM 8.x"));
    SetProgramConfigPath(QString());

    const struct {
        TThemeList List;
        int32_t Count;
    } lists[] = {{TThemeList::Start, 4},    {TThemeList::MainTabs, 9},     {TThemeList::ProgressCell, 12},
                 {TThemeList::Progress, 1}, {TThemeList::IconGPNormal, 4}, {TThemeList::IconGPSmall, 4},
                 {TThemeList::Tab, 3},      {TThemeList::TabClose, 3},     {TThemeList::IconCells, 1}};
    // The same counts as for the fixture theme, so that the theme in the source tree and the
    // fixture's file table stay in step.
    for (const auto& l : lists) EXPECT_EQ(CountOf(l.List), l.Count) << static_cast<int>(l.List);
    for (const QPixmap* p : {&ThemeImages().picFond, &ThemeImages().picFondGrey, &ThemeImages().picModeChecked,
                             &ThemeImages().picModeUnchecked})
        EXPECT_FALSE(p->isNull());
    EXPECT_EQ(window.Images.size(), 8u);
    for (const auto& [image, picture] : window.Images) EXPECT_FALSE(picture.isNull()) << static_cast<int>(image);
    EXPECT_EQ(window.Glyphs.size(), 8u);
    for (const auto& [button, glyph] : window.Glyphs) EXPECT_FALSE(glyph.isNull()) << static_cast<int>(button);
    // Read straight from the theme folder after the configuration has been reset; these are plain
    // pictures and need no key.
    EXPECT_FALSE(LoadThemePicture(theme.Pictures(), QStringLiteral("Common/PrepareGroupPool/imNumFiles.png")).isNull());
    EXPECT_FALSE(LoadThemePicture(theme.Pictures(), QStringLiteral("Common/PrepareGroupPool/imNumItems.png")).isNull());
    EXPECT_FALSE(theme.HasVclStyle);
    EXPECT_NE(ColorMsgBoxTopBack, ColorMsgBoxBottomBack); // the message box takes the theme's colours
    // An absent picture would pass without a warning, so the silence here adds to the checks above
    // and does not replace them.
    EXPECT_TRUE(log.Of(QStringLiteral("Warning")).isEmpty());
    EXPECT_TRUE(log.Of(QStringLiteral("Error")).isEmpty());
}
