/*
 * Turns one theme folder into the look the program paints with. A load reads "Theme.ini" through a
 * single table that ties each key to the global it fills, then reads the pictures into the shared
 * image record and the main window, and hands the style name on at the end. The order matters: the
 * palette, the template background and the look of the search pages are built from globals and
 * image lists that the earlier steps have just written. Failed reads go through one method that
 * warns once per damaged file, so a load carries on with defaults or empty pictures instead of
 * stopping.
 */
#include "themes/Themes.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenXor.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/ProgramConfig.h"
#include "platform/FileName.h"
#include "platform/ReadFile.h"
#include "platform/SysError.h"
#include "scan/ScanTheme.h"
#include "sources/forms/TreeEx.h" // the tree control keeps its caption colours; the theme writes them
#include "themes/ThemeIni.h"

constexpr QLatin1String kSourceUnit("Themes");

// A global is filled only if a row of Slots() points at it. A new value therefore needs its extern
// in the header, its definition here and a row whose kind fits its type. The tree's caption
// colours and three of the message box colours have rows too, but are defined elsewhere.
TColor ColorTabSelectedFont = 0;
TColor ColorTabSelectedMainBack = 0;
TColor ColorTabSelectedParamsBack = 0;
TColor ColorTabSelectedConfigBack = 0;
TColor ColorTabSelectedCriteriaBack = 0;
TColor ColorTabNotSelectedFont = 0;
TColor ColorPanelMainLeftBack = 0;
TColor ColorPanelResultLeftBack = 0;
TColor ColorPanelLeftBack = 0;
TColor ColorPanelRightBack = 0;
int32_t PcMainTabHeight = 0;
int32_t PcSelectParamsTabHeight = 0;
bool PcSelectParamsOwnerDraw = false;
TColor ColorSensibilityFont = 0;
TColor ColorSensibilityLevelsFont = 0;
TColor ColorGroopPoolFont = 0;
TColor ColorTitle2Font = 0;
TColor ColorSelectDirs = 0;
int32_t SgFilesHeight = 0;
bool SelectDirsBeveled = false;
TColor ColorMsgBoxBottomFont = 0;
TColor ColorMainBack = 0;
TColor ColorRibbonBack = 0;
TColor ColorTabNotSelectedBack = 0;
TColor ColorModeFont = 0;

TColor ColorStatsFont = 0;
TColor ColorStatsValueFont = 0;
TColor ColorStatsBack = 0;
TColor ColorGroupFont = 0;
TColor ColorColumnFont = 0;
TColor ColorColumnMasterFileFont = 0;
TColor ColorExifFont = 0;
TColor ColorExifBack = 0;
TColor ColorExifFixedBack = 0;
TColor ColorProgressBarFont = 0;
TColor ColorProgressBarBack = 0;
TColor ColorDataPathFont = 0;
TColor ColorDataFilenameFont = 0;
TColor ColorDataSizeFont = 0;
TColor ColorDataDateFont = 0;
TColor ColorDataExtraFont = 0;
TColor ColorDataBack = 0;
bool ThumbnailDrawEdge = false;
TColor ColorCellHintFont = 0;
TColor ColorCellHintBack = 0;
int32_t CellHintBorderStyle = 0;
TColor ColorTopBack = 0;
TColor ColorFixedBorder = 0;
TColor ColorCellBorder = 0;
TColor ColorCellFixedBack = 0;
TColor ColorCellBack = 0;
TColor ColorCellSelectedBack = 0;
TColor ColorCellTargetSight = 0;
TColor ColorFullScreenBack = 0;
TColor ColorFullScreenFont = 0;
TColor ColorMessageFont = 0;

namespace {

using K = TThemeValueKind;

// Where each value lands; Text has none (the style is handed on, not kept).
struct TValueSlot {
    // The key, kind and default, kept apart from the address so that ThemeValues() can hand out
    // this part alone.
    TThemeValue Value;
    // The type is lost here, and ReadValues casts back by Kind alone: Colour must point at a
    // TColor, Integer at an int32_t and Flag at a bool. A mismatch compiles and then overwrites
    // neighbouring memory or leaves part of the value unset.
    void* Target;
};

// The one list of what a theme can set; ReadValues walks it to fill the globals and ThemeValues()
// copies its descriptions.
const std::vector<TValueSlot>& Slots()
{
    // Integer and Flag rows need a default that is itself an integer, because ReadValues falls
    // back to it without a further check. A Text row has no target, and each one would overwrite
    // the same style text, so the table holds just one.
    static const std::vector<TValueSlot> slots = {
        {{"Common", "VclStyle", K::Text, ""}, nullptr},
        {{"Common", "ColorTabSelectedFont", K::Colour, ""}, &ColorTabSelectedFont},
        {{"Common", "ColorTabSelectedMainBack", K::Colour, ""}, &ColorTabSelectedMainBack},
        {{"Common", "ColorTabSelectedParamsBack", K::Colour, ""}, &ColorTabSelectedParamsBack},
        {{"Common", "ColorTabSelectedConfigBack", K::Colour, ""}, &ColorTabSelectedConfigBack},
        {{"Common", "ColorTabSelectedCriteriaBack", K::Colour, ""}, &ColorTabSelectedCriteriaBack},
        {{"Common", "ColorTabNotSelectedFont", K::Colour, ""}, &ColorTabNotSelectedFont},
        {{"Common", "ColorPanelMainLeftBack", K::Colour, ""}, &ColorPanelMainLeftBack},
        {{"Common", "ColorPanelResultLeftBack", K::Colour, ""}, &ColorPanelResultLeftBack},
        {{"Common", "ColorPanelLeftBack", K::Colour, ""}, &ColorPanelLeftBack},
        {{"Common", "ColorPanelRightBack", K::Colour, ""}, &ColorPanelRightBack},
        {{"Common", "ColorTreeExCaptionFont", K::Colour, ""}, &ColorTreeExCaptionFont},
        {{"Common", "ColorTreeExCaptionBack", K::Colour, ""}, &ColorTreeExCaptionBack},
        {{"Common", "ColorTreeExCaptionSelectedFont", K::Colour, ""}, &ColorTreeExCaptionSelectedFont},
        {{"Common", "ColorTreeExCaptionSelectedBack", K::Colour, ""}, &ColorTreeExCaptionSelectedBack},
        {{"Common", "ColorTreeExCaptionRolloverFont", K::Colour, ""}, &ColorTreeExCaptionRolloverFont},
        {{"Common", "ColorTreeExCaptionRolloverBack", K::Colour, ""}, &ColorTreeExCaptionRolloverBack},
        {{"Common", "ColorTreeExCaptionRolloverSelectedFont", K::Colour, ""}, &ColorTreeExCaptionRolloverSelectedFont},
        {{"Common", "ColorTreeExCaptionRolloverSelectedBack", K::Colour, ""}, &ColorTreeExCaptionRolloverSelectedBack},
        {{"Common", "PcMainTabHeight", K::Integer, "40"}, &PcMainTabHeight},
        {{"Common", "PcSelectParamsTabHeight", K::Integer, "40"}, &PcSelectParamsTabHeight},
        {{"Common", "PcSelectParamsOwnerDraw", K::Flag, "0"}, &PcSelectParamsOwnerDraw},
        {{"Common", "ColorSensibilityFont", K::Colour, ""}, &ColorSensibilityFont},
        {{"Common", "ColorSensibilityLevelsFont", K::Colour, ""}, &ColorSensibilityLevelsFont},
        {{"Common", "ColorGroopPoolFont", K::Colour, ""}, &ColorGroopPoolFont},
        {{"Common", "ColorTitle2Font", K::Colour, ""}, &ColorTitle2Font},
        {{"Common", "ColorSelectDirs", K::Colour, ""}, &ColorSelectDirs},
        {{"Common", "SgFilesHeight", K::Integer, "95"}, &SgFilesHeight},
        {{"Common", "SelectDirsBeveled", K::Flag, "0"}, &SelectDirsBeveled},
        {{"Common", "ColorMsgBoxTopBack", K::Colour, ""}, &ColorMsgBoxTopBack},
        {{"Common", "ColorMsgBoxBottomBack", K::Colour, ""}, &ColorMsgBoxBottomBack},
        {{"Common", "ColorMsgBoxTopFont", K::Colour, ""}, &ColorMsgBoxTopFont},
        {{"Common", "ColorMsgBoxBottomFont", K::Colour, ""}, &ColorMsgBoxBottomFont},
        {{"Common", "ColorMainBack", K::Colour, ""}, &ColorMainBack},
        {{"Common", "ColorRibbonBack", K::Colour, ""}, &ColorRibbonBack},
        {{"Common", "ColorTabNotSelectedBack", K::Colour, ""}, &ColorTabNotSelectedBack},
        {{"Common", "ColorModeFont", K::Colour, ""}, &ColorModeFont},
        {{"Scan", "ColorStatsFont", K::Colour, ""}, &ColorStatsFont},
        {{"Scan", "ColorStatsValueFont", K::Colour, ""}, &ColorStatsValueFont},
        {{"Scan", "ColorStatsBack", K::Colour, ""}, &ColorStatsBack},
        {{"Scan", "ColorGroupFont", K::Colour, ""}, &ColorGroupFont},
        {{"Scan", "ColorColumnFont", K::Colour, ""}, &ColorColumnFont},
        {{"Scan", "ColorColumnMasterFileFont", K::Colour, ""}, &ColorColumnMasterFileFont},
        {{"Scan", "ColorExifFont", K::Colour, ""}, &ColorExifFont},
        {{"Scan", "ColorExifBack", K::Colour, ""}, &ColorExifBack},
        {{"Scan", "ColorExifFixedBack", K::Colour, ""}, &ColorExifFixedBack},
        {{"Scan", "ColorProgressBarFont", K::Colour, ""}, &ColorProgressBarFont},
        {{"Scan", "ColorProgressBarBack", K::Colour, ""}, &ColorProgressBarBack},
        {{"Scan", "ColorDataPathFont", K::Colour, ""}, &ColorDataPathFont},
        {{"Scan", "ColorDataFilenameFont", K::Colour, ""}, &ColorDataFilenameFont},
        {{"Scan", "ColorDataSizeFont", K::Colour, ""}, &ColorDataSizeFont},
        {{"Scan", "ColorDataDateFont", K::Colour, ""}, &ColorDataDateFont},
        {{"Scan", "ColorDataExtraFont", K::Colour, ""}, &ColorDataExtraFont},
        {{"Scan", "ColorDataBack", K::Colour, ""}, &ColorDataBack},
        {{"Scan", "ThumbnailDrawEdge", K::Flag, "1"}, &ThumbnailDrawEdge},
        {{"Scan", "ColorCellHintFont", K::Colour, ""}, &ColorCellHintFont},
        {{"Scan", "ColorCellHintBack", K::Colour, ""}, &ColorCellHintBack},
        {{"Scan", "CellHintBorderStyle", K::Integer, "0"}, &CellHintBorderStyle},
        {{"Scan", "ColorTopBack", K::Colour, ""}, &ColorTopBack},
        {{"Scan", "ColorFixedBorder", K::Colour, ""}, &ColorFixedBorder},
        {{"Scan", "ColorCellBorder", K::Colour, ""}, &ColorCellBorder},
        {{"Scan", "ColorCellFixedBack", K::Colour, ""}, &ColorCellFixedBack},
        {{"Scan", "ColorCellBack", K::Colour, ""}, &ColorCellBack},
        {{"Scan", "ColorCellSelectedBack", K::Colour, ""}, &ColorCellSelectedBack},
        {{"Scan", "ColorCellTargetSight", K::Colour, ""}, &ColorCellTargetSight},
        {{"Scan", "ColorFullScreenBack", K::Colour, ""}, &ColorFullScreenBack},
        {{"Scan", "ColorFullScreenFont", K::Colour, ""}, &ColorFullScreenFont},
        {{"Scan", "ColorMessageFont", K::Colour, ""}, &ColorMessageFont},
    };
    return slots;
}

constexpr int64_t kMissingColour = 0xFF0000; // red, in the file's order

QString Latin1(const char* text) { return QString::fromLatin1(text); }

// "<folder>0.png" to "<folder><count - 1>.png", the numbers written with `digits` digits.
QStringList NumberedFiles(const QString& folder, int count, int digits)
{
    QStringList files;
    // The arg call applies to the literal only, so a percent sign in the folder is left alone.
    // With folder "a/", count 3 and digits 2 the result is "a/00.png", "a/01.png", "a/02.png". The
    // width is a minimum: with digits 1, number 10 would still be written in full.
    for (int i = 0; i < count; ++i) files << folder + QStringLiteral("%1.png").arg(i, digits, 10, QLatin1Char('0'));
    return files;
}

} // namespace

const std::vector<TThemeValue>& ThemeValues()
{
    // Copied from the table on the first call and kept, so the returned reference stays valid for
    // the run. The copied pointers refer to string literals, which live as long.
    static const std::vector<TThemeValue> values = [] {
        std::vector<TThemeValue> all;
        for (const TValueSlot& slot : Slots()) all.push_back(slot.Value);
        return all;
    }();
    return values;
}

// Swaps the outer two bytes, since the file writes red first and a TColor holds red lowest. The
// value 0x112233 gives r = 0x33, g = 0x22 and b = 0x11, and so 0x332211. The fallback 0xFF0000
// comes out as 0x0000FF, which is red.
TColor ThemeColorFromText(const QString& text)
{
    // A number wider than 32 bits is cut rather than refused, and the masks below then drop the
    // top byte. So -1 becomes 0xFFFFFFFF and ends as 0xFFFFFF, white.
    const auto bits = static_cast<uint32_t>(ThemeTextToInt64(text).value_or(kMissingColour));
    // The low byte of the file's order, which is the blue part there; it moves to the top of the
    // result.
    const uint32_t r = bits & 0xFF;
    const uint32_t g = (bits >> 8) & 0xFF;
    const uint32_t b = (bits >> 16) & 0xFF;
    return r * 65536 + g * 256 + b;
}

// ---- What the windows below the theme engine see of it ----

class TTheme::TPicturesSource : public IThemePictures {
public:
    // Runs while the theme is still being constructed, so it may only bind the reference and not
    // call into the theme.
    explicit TPicturesSource(const TTheme& theme) : mTheme(theme) {}
    // The lists are looked up at each call, not held, so a window that keeps this source sees the
    // new pictures after the next load.
    int32_t ImageCount(TThemeList list) const override { return ThemeImages().List(list).Count(); }
    QPixmap Image(TThemeList list, int32_t index) const override { return ThemeImages().List(list).Image(index); }
    QPixmap LoadPicture(const QString& relativePath) const override
    {
        // The path is built from the theme's Name at the time of the call, so it follows the
        // current theme. The class name in front is needed: without it the call would find this
        // same method and recurse without end.
        return TTheme::LoadPicture(mTheme.ThemeFile(relativePath));
    }

private:
    // Valid as long as the source exists, because the theme owns the source.
    const TTheme& mTheme;
};

TTheme::TTheme(IThemeMainWindow* mainWindow, const QString& themesDir)
    : mMainWindow(mainWindow), mThemesDir(themesDir), mSource(std::make_unique<TPicturesSource>(*this))
{
    ThemeImages();
}

// Defined here and not in the header because mSource can only be destroyed where TPicturesSource
// is a complete type.
TTheme::~TTheme() { RestoreDesktopPalette(); }

const IThemePictures* TTheme::Pictures() const { return mSource.get(); }

QString TTheme::GetThemesDir() { return GetAppDataDir() + QStringLiteral("/Exe/8.001/Themes"); }

// Plain joining: themes folder "/t" and Name "Dark" give "/t/Dark", and ThemeFile("Theme.ini")
// then gives "/t/Dark/Theme.ini". Before the first load Name is empty and the path ends in a
// slash.
QString TTheme::GetThemeDir() const { return mThemesDir + QLatin1Char('/') + Name; }

QString TTheme::ThemeFile(const QString& relative) const { return GetThemeDir() + QLatin1Char('/') + relative; }

// The search tabs and pages live below the theme engine and draw the look it keeps: this
// theme's over the last one. A picture the theme lacks stays null, so the built-in one stays.
static TScanTheme ScanLookOfTheme(TScanTheme look)
{
    // Index i is the position in the image list, so the order in which LoadPictures adds the tab
    // files decides which state each picture serves.
    for (int i = 0; i < 3; ++i) {
        look.Tab[static_cast<size_t>(i)] = ThemeImages().List(TThemeList::Tab).Image(i).toImage();
        look.TabClose[static_cast<size_t>(i)] = ThemeImages().List(TThemeList::TabClose).Image(i).toImage();
    }
    // The pages read these copies, not the globals. A further value they should follow needs a
    // line here, or they keep the one from the previous look.
    look.ColorTabSelectedFont = ColorTabSelectedFont;
    look.ColorTabNotSelectedFont = ColorTabNotSelectedFont;
    look.ColorCellHintBack = ColorCellHintBack;
    look.ColorCellHintFont = ColorCellHintFont;
    look.ColorExifFont = ColorExifFont;
    look.ColorExifBack = ColorExifBack;
    look.ColorExifFixedBack = ColorExifFixedBack;
    look.CellHintBorderStyle = CellHintBorderStyle;
    return WithBuiltInPictures(std::move(look));
}

// Runs the whole load in a fixed order. Values come first because the palette, LoadPictures and
// the scan look read the globals; pictures come before the scan look, which copies from the tab
// lists.
void TTheme::Load(const QString& name)
{
    // Set before anything else, since ThemeFile builds every path of this load from it.
    Name = name;
    // Forgets the files warned about earlier, so loading the same damaged theme again reports them
    // again.
    mWarned.clear();
    QString style;
    ReadValues(ThemeFile(QStringLiteral("Theme.ini")), style);
    if (mMainWindow) PutPaletteInForce();
    LoadPictures();
    mScanLook = ScanLookOfTheme(mScanLook);
    if (mMainWindow) mMainWindow->RefreshSensibilitySlider();
    // Comes last and can fail on its own: the values and pictures of the new theme are then
    // already in place, while the style in force stays as it was.
    LoadStyle(style);
}

// Writes every slot of the table, whether or not the file could be read, so no value of the
// previous theme survives a load.
void TTheme::ReadValues(const QString& path, QString& style)
{
    const TThemeIni ini(path);
    // Only logs and goes on: the loop below still has to run to put the defaults in place.
    if (ini.Error() != syserr::kSuccess)
        SV_LOG(QStringLiteral("Theme file not read, defaults used"), llWarning, FileNameForDisplay(path), ini.Error());
    for (const TValueSlot& slot : Slots()) {
        const TThemeValue& v = slot.Value;
        const QString text = ini.ReadString(Latin1(v.Section), Latin1(v.Key), Latin1(v.Default));
        switch (v.Kind) {
        case K::Text:
            style = text;
            HasVclStyle = !text.isEmpty();
            break;
        case K::Colour: *static_cast<TColor*>(slot.Target) = ThemeColorFromText(text); break;
        case K::Integer:
        case K::Flag: {
            // Flags are parsed as integers too, so any non-zero number, 2 or -1 included, sets a
            // flag.
            std::optional<int32_t> value = ThemeTextToInt32(text);
            if (!value) {
                SV_LOG(QStringLiteral("Theme value not an integer, default used"), llWarning,
                       FileNameForDisplay(path) + QStringLiteral(": [") + Latin1(v.Section) + QStringLiteral("] ") +
                           Latin1(v.Key) + QLatin1Char('=') + text,
                       -1);
                // Read from the table row, so the dereference below relies on each Integer and
                // Flag row having a numeric default.
                value = ThemeTextToInt32(Latin1(v.Default));
            }
            if (v.Kind == K::Integer)
                *static_cast<int32_t*>(slot.Target) = *value;
            else
                *static_cast<bool*>(slot.Target) = *value != 0;
            break;
        }
        }
    }
}

// Passes the result through unchanged, so a caller can wrap a read in it and still branch on the
// outcome. A missing file is not logged, as a theme may leave pictures out; only a damaged one is,
// the first time its path turns up.
TPictureRead TTheme::Note(TPictureRead read, const QString& path)
{
    if (read == TPictureRead::Damaged && !mWarned.contains(path)) {
        mWarned.insert(path);
        SV_LOG(QStringLiteral("Theme picture not readable, left out"), llWarning, FileNameForDisplay(path), -1);
    }
    return read;
}

// Static, so it has no set of warned files to consult and drops the read's result; a caller learns
// of a failure only from the null picture.
QPixmap TTheme::LoadPicture(const QString& path)
{
    QPixmap picture;
    ReadPictureFile(path, nullptr, picture);
    return picture;
}

TPictureRead TTheme::ReplacePicture(const QString& path, QPixmap& slot)
{
    // Emptied before the read, so that a file that fails leaves no picture of the previous theme
    // behind.
    slot = QPixmap();
    return Note(ReadPictureFile(path, "PNG", slot), path);
}

QPixmap TTheme::LoadScrambledPicture(const QString& path)
{
    QByteArray bytes;
    // Asks for one byte more than allowed, so an oversized file can be told from one that just
    // fits: with a limit of 10, a file of 10 bytes passes and one of 11 or more arrives as 11 and
    // is refused below.
    const int32_t error = ReadWholeFile(path, bytes, kMaxPictureFileSize + 1);
    // A missing file returns before Note and is not reported, like a missing plain picture.
    if (error == syserr::kFileNotFound || error == syserr::kPathNotFound) return QPixmap();
    QPixmap picture;
    if (error != syserr::kSuccess || bytes.size() > kMaxPictureFileSize) {
        Note(TPictureRead::Damaged, path);
        return picture;
    }
    try {
        // Works on the buffer in place and has to come before the decoding, as the stored bytes
        // are not a PNG until then.
        XorStringWithKey(bytes, GetConfigBytes(QLatin1String(progconf::kThemePictureKey)));
    } catch (const ExceptionEx& e) {
        // A failure over the key is not the file's fault, so it is logged as an exception and the
        // path is not marked as damaged. The load goes on with a null picture.
        LogWriteException(e);
        return picture;
    }
    Note(DecodePicture(bytes, "PNG", picture), path);
    return picture;
}

// ---- The picture step of a load ----

void TTheme::LoadImage(TMainImage image, const QString& relative)
{
    QPixmap picture;
    const QString path = ThemeFile(relative);
    Note(ReadPictureFile(path, "PNG", picture), path);
    // Called after a failed read too, so the window does not keep the previous theme's picture.
    // The file is read even without a window, which keeps the warning for a damaged one.
    if (mMainWindow) mMainWindow->SetImage(image, picture);
}

void TTheme::LoadGlyphs(std::initializer_list<std::pair<TMainGlyph, const char*>> group)
{
    // The buttons of a group look alike: one glyph that cannot be read clears them all.
    std::vector<QPixmap> glyphs;
    for (const auto& [button, relative] : group) {
        QPixmap glyph;
        const QString path = ThemeFile(Latin1(relative));
        // A missing file counts as a failure here as well as a damaged one. If the second of three
        // fails, the first glyph is dropped and the third file is not read.
        if (Note(ReadPictureFile(path, "BMP", glyph), path) != TPictureRead::Loaded) {
            glyphs.clear();
            break;
        }
        glyphs.push_back(glyph);
    }
    // Checked only after the reading, so damaged glyphs are warned about even when there is no
    // window.
    if (!mMainWindow) return;
    size_t i = 0;
    for (const auto& entry : group) {
        // Glyphs sit in the order of the group, so i pairs them with their buttons. After a
        // failure the vector is empty, the test is false for every i, and each button gets a null
        // picture.
        mMainWindow->SetGlyph(entry.first, i < glyphs.size() ? glyphs[i] : QPixmap());
        ++i;
    }
}

void TTheme::FillList(TThemeImageList& list, const QStringList& files)
{
    // The lists are shared and outlive a load; without this the new theme's pictures would be
    // added behind the old ones and every index would still show the old theme.
    list.Clear();
    for (const QString& relative : files) {
        const QString path = ThemeFile(relative);
        Note(AddPngToImageList(list, path), path);
    }
}

// Fills the image record in every case and the window's own pictures only when there is a window.
// It needs the values already read, for the template background, and each list is filled before a
// picture is taken from it.
void TTheme::LoadPictures()
{
    TThemeImages& images = ThemeImages();
    if (mMainWindow)
        mMainWindow->SetImage(TMainImage::imgRibbon, LoadScrambledPicture(ThemeFile(QStringLiteral("Common/Ribbon/Ribbon.pngx"))));

    const QString fond = ThemeFile(QStringLiteral("Common/imFond.png"));
    ReplacePicture(fond, images.picFond);
    ReplacePicture(ThemeFile(QStringLiteral("Common/imFondGrey.png")), images.picFondGrey);
    // A theme without a usable grey background shows the normal one in its place. If "imFond.png"
    // itself is damaged it is read twice here, but Note logs it once.
    if (images.picFondGrey.isNull()) ReplacePicture(fond, images.picFondGrey);
    ReplacePicture(ThemeFile(QStringLiteral("Common/ModeChecked.png")), images.picModeChecked);
    ReplacePicture(ThemeFile(QStringLiteral("Common/ModeUnchecked.png")), images.picModeUnchecked);

    LoadImage(TMainImage::imScanConfig, QStringLiteral("Common/imScanConfig.png"));
    LoadImage(TMainImage::imLeftRef, QStringLiteral("Common/imLeftRef.png"));
    {
        // One picture for the four left panels.
        QPixmap left;
        const QString path = ThemeFile(QStringLiteral("Common/imXxxLeft.png"));
        Note(ReadPictureFile(path, "PNG", left), path);
        if (mMainWindow)
            for (TMainImage image : {TMainImage::imScanResultLeft, TMainImage::imParamsLeft, TMainImage::imAboutLeft,
                                     TMainImage::imHelpLeft})
                mMainWindow->SetImage(image, left);
    }
    LoadGlyphs({{TMainGlyph::sbImages, "Common/SelectGP/Photos.bmp"},
                {TMainGlyph::sbVideos, "Common/SelectGP/Videos.bmp"},
                {TMainGlyph::sbAudios, "Common/SelectGP/Audios.bmp"}});

    FillList(images.ilStart, {QStringLiteral("Common/Start/0-Disabled.png"), QStringLiteral("Common/Start/1-RollOver.png"),
                              QStringLiteral("Common/Start/2-Default.png"), QStringLiteral("Common/Start/3-Down.png")});
    // Nine files, "0.png" to "8.png".
    FillList(images.ilMainTabs, NumberedFiles(QStringLiteral("Common/MainTabs/"), 9, 1));

    if (mMainWindow) mMainWindow->SetTemplateBackColor(ColorCellBack);

    FillList(images.ilProgress, {QStringLiteral("Scan/Progress/0-Normal.png")});
    // Takes the picture from the list filled just above, so the two lines cannot change places.
    if (mMainWindow) mMainWindow->SetImage(TMainImage::imProgressRef, images.ilProgress.Image(0));
    // Twelve files with two-digit names, "00.png" to "11.png".
    FillList(images.ilProgressCell, NumberedFiles(QStringLiteral("Scan/ProgressCell/"), 12, 2));

    FillList(images.ilTab, {QStringLiteral("Scan/ilTab/0-Default.png"), QStringLiteral("Scan/ilTab/1-Selected.png")});
    {
        // A rollover picture that cannot be read gives way to the selected one.
        const QString rollover = ThemeFile(QStringLiteral("Scan/ilTab/2-Rollover.png"));
        // Only a damaged file is replaced. A missing one adds nothing, and the scan look then
        // falls back to its built-in picture. The second add is not passed to Note, because
        // FillList has just read and reported that same file.
        if (Note(AddPngToImageList(images.ilTab, rollover), rollover) == TPictureRead::Damaged)
            AddPngToImageList(images.ilTab, ThemeFile(QStringLiteral("Scan/ilTab/1-Selected.png")));
    }
    FillList(images.ilTabClose, {QStringLiteral("Scan/ilTabClose/0-Default.png"), QStringLiteral("Scan/ilTabClose/1-Rollover.png"),
                                 QStringLiteral("Scan/ilTabClose/2-Down.png")});
    FillList(images.ilIconGPNormal,
             {QStringLiteral("Scan/ilIconGP/Normal/0-FileX.png"), QStringLiteral("Scan/ilIconGP/Normal/1-Image.png"),
              QStringLiteral("Scan/ilIconGP/Normal/2-Video.png"), QStringLiteral("Scan/ilIconGP/Normal/3-Audio.png")});
    FillList(images.ilIconGPSmall,
             {QStringLiteral("Scan/ilIconGP/Small/0-FileX.png"), QStringLiteral("Scan/ilIconGP/Small/1-Image.png"),
              QStringLiteral("Scan/ilIconGP/Small/2-Video.png"), QStringLiteral("Scan/ilIconGP/Small/3-Audio.png")});
    FillList(images.ilIconCells, {QStringLiteral("Scan/IconCells/0-Anomaly.png")});

    // One group per button from here on, so a missing glyph clears its own button and not the
    // others.
    LoadGlyphs({{TMainGlyph::sbPauseContinueRef, "Scan/PauseStop/Pause.bmp"}});
    LoadGlyphs({{TMainGlyph::sbStopRef, "Scan/PauseStop/Stop.bmp"}});
    LoadGlyphs({{TMainGlyph::sbFilterFTimageRef, "Scan/ilFilterGP/FilterImage.bmp"}});
    LoadGlyphs({{TMainGlyph::sbFilterFTvideoRef, "Scan/ilFilterGP/FiltersVideo.bmp"}});
    LoadGlyphs({{TMainGlyph::sbFilterFTaudioRef, "Scan/ilFilterGP/FiltersAudio.bmp"}});
}
