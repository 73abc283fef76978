#pragma once
// The theme engine: the theme object that makes one theme folder current, and the theme
// values that every painter reads. A theme is a folder below the themes folder holding
// "Theme.ini" (sections "Common" and "Scan") and its pictures.
//
// The values are plain globals named like their keys; colours are 0x00BBGGRR values (the file
// writes 0xRRGGBB), and a colour the file does not give, or gives in a form that is not a
// number, is red. Only TTheme::Load writes them; before the first load every value is 0.
// The dialogs' colours live below the theme engine, in foundation/DialogColors.h, since the
// message box reads them; the load writes them there.
//
// A load always ends: a missing file gives defaults, and a size or flag that is not an
// integer or a picture that cannot be decoded takes its default or counts as missing, with
// one Warning naming the file. Main thread only, like everything that paints.
#include "foundation/DialogColors.h"
#include "scan/ScanTheme.h"
#include "themes/ThemeImages.h"
#include "themes/ThemeMainWindow.h"

#include <QPalette>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

class QComboBox;
class QObject;

// ---- Section "Common" (the dialogs' ColorMsgBoxTopBack, ColorMsgBoxBottomBack and
// ColorMsgBoxTopFont are in foundation/DialogColors.h) ----
extern TColor ColorTabSelectedFont;
extern TColor ColorTabSelectedMainBack;
extern TColor ColorTabSelectedParamsBack;
extern TColor ColorTabSelectedConfigBack;
extern TColor ColorTabSelectedCriteriaBack;
extern TColor ColorTabNotSelectedFont;
extern TColor ColorPanelMainLeftBack;
extern TColor ColorPanelResultLeftBack;
extern TColor ColorPanelLeftBack;
extern TColor ColorPanelRightBack;
extern int32_t PcMainTabHeight;         // pixels, 0 to 255
extern int32_t PcSelectParamsTabHeight; // pixels, 0 to 255
extern bool PcSelectParamsOwnerDraw;
extern TColor ColorSensibilityFont;
extern TColor ColorSensibilityLevelsFont;
extern TColor ColorGroopPoolFont;
extern TColor ColorTitle2Font;
extern TColor ColorSelectDirs;
extern int32_t SgFilesHeight; // pixels
extern bool SelectDirsBeveled;
extern TColor ColorMsgBoxBottomFont;
extern TColor ColorMainBack;
extern TColor ColorRibbonBack;
extern TColor ColorTabNotSelectedBack;
extern TColor ColorModeFont;

// ---- Section "Scan" ----
extern TColor ColorStatsFont;
extern TColor ColorStatsValueFont;
extern TColor ColorStatsBack;
extern TColor ColorGroupFont;
extern TColor ColorColumnFont;
extern TColor ColorColumnMasterFileFont;
extern TColor ColorExifFont;
extern TColor ColorExifBack;
extern TColor ColorExifFixedBack;
extern TColor ColorProgressBarFont;
extern TColor ColorProgressBarBack;
extern TColor ColorDataPathFont;
extern TColor ColorDataFilenameFont;
extern TColor ColorDataSizeFont;
extern TColor ColorDataDateFont;
extern TColor ColorDataExtraFont;
extern TColor ColorDataBack;
extern bool ThumbnailDrawEdge; // a sunken edge one pixel outside every thumbnail
extern TColor ColorCellHintFont;
extern TColor ColorCellHintBack;
extern int32_t CellHintBorderStyle; // 1 raised, 2 lowered, 3 soft bevel, else none
extern TColor ColorTopBack;
extern TColor ColorFixedBorder;
extern TColor ColorCellBorder;
extern TColor ColorCellFixedBack;
extern TColor ColorCellBack;
extern TColor ColorCellSelectedBack;
extern TColor ColorCellTargetSight;
extern TColor ColorFullScreenBack;
extern TColor ColorFullScreenFont;
extern TColor ColorMessageFont;

// One value of "Theme.ini", in the order the load reads them.
enum class TThemeValueKind { Text, Colour, Integer, Flag };
struct TThemeValue {
    const char* Section;
    const char* Key;
    TThemeValueKind Kind;
    const char* Default;
};
// All 68, "VclStyle" first.
const std::vector<TThemeValue>& ThemeValues();

// The colour a theme text gives: 0xRRGGBB turned into 0x00BBGGRR, red when not a number.
TColor ThemeColorFromText(const QString& text);

class TTheme {
public:
    // The theme object of the run. mainWindow may be null: the load then fills only the values
    // and the image record.
    explicit TTheme(IThemeMainWindow* mainWindow = nullptr, const QString& themesDir = GetThemesDir());
    ~TTheme();
    TTheme(const TTheme&) = delete;
    TTheme& operator=(const TTheme&) = delete;

    QString Name;             // the folder of the theme last loaded
    bool HasVclStyle = false; // its "VclStyle" is not empty

    // The folder start-up unpacks the theme archive into.
    static QString GetThemesDir();
    const QString& ThemesDir() const { return mThemesDir; }
    // The current theme's folder (ThemesDir, "/", Name); not checked.
    QString GetThemeDir() const;

    // Makes the named theme current: values, then pictures, then the style. With a main window,
    // the theme's colours become the whole application's palette too (Palette), whatever the
    // desktop's, until this object goes.
    void Load(const QString& name);
    // The current theme's pictures for the windows below the theme engine; as long as this object.
    const IThemePictures* Pictures() const;
    // The current theme's look for the search pages and tabs, kept up to date by each load.
    const TScanTheme& ScanLook() const { return mScanLook; }

    // ---- The theme list (ThemeList.cpp) ----
    // Fills the combo box with the theme folders (the folder "__VclStyles" aside) and selects
    // `current`, else the first. Logged as a start-up step.
    void Init(QComboBox* combo, const QString& current) const;
    // Selects the item equal to the name (case counts) and returns its index; -1 leaves the
    // selection alone.
    static int32_t SelectTheme(QComboBox* combo, const QString& name);

    // ---- The style (ThemeStyle.cpp) ----
    // The folder of the style sheets that every theme shares: "__VclStyles" of ThemesDir.
    QString GetVclStylesDir() const;
    // A sheet larger than this is not read.
    static constexpr qsizetype kMaxStyleSheetSize = 1024 * 1024;
    // Puts the style in force: the default look for an empty text or "Windows", else the
    // sheet of that name already read in this run, else the ".qss" file of that name in the
    // style folder, read as UTF-8 and registered. A file outside the folder, of another kind,
    // missing, unreadable or too large is logged as an Error; the look in force stays.
    void LoadStyle(const QString& style);
    // "Windows" and the names of the sheets read in this run, in that order.
    static QStringList StyleNames();

    // ---- The palette (ThemePalette.cpp) ----
    // The palette of the theme's colours, every role of every group: the window's background
    // and texts, the controls', the selection's, the tips' and the links'; greyed texts halfway
    // to their background.
    static QPalette Palette();

    // ---- Picture helpers ----
    // A picture file chosen by its extension; null when it cannot be loaded. Not logged.
    static QPixmap LoadPicture(const QString& path);
    // Frees the slot's picture, then loads the file into it when it can be read.
    TPictureRead ReplacePicture(const QString& path, QPixmap& slot);
    // A PNG picture stored scrambled with the program's configured key, unscrambled in memory.
    QPixmap LoadScrambledPicture(const QString& path);

private:
    class TPicturesSource;

    void ReadValues(const QString& path, QString& style);
    // The application's palette becomes the theme's; the one it replaced comes back with
    // RestoreDesktopPalette (at the latest when this object goes).
    void PutPaletteInForce();
    void RestoreDesktopPalette();
    void LoadPictures();
    QString ThemeFile(const QString& relative) const;
    // Counts a failed read: a damaged file is logged once per load.
    TPictureRead Note(TPictureRead read, const QString& path);
    void LoadImage(TMainImage image, const QString& relative);
    void LoadGlyphs(std::initializer_list<std::pair<TMainGlyph, const char*>> group);
    // Empties the list and adds the files that can be read, in order.
    void FillList(TThemeImageList& list, const QStringList& files);

    IThemeMainWindow* mMainWindow;
    QString mThemesDir;
    QSet<QString> mWarned; // the files already logged by the current load
    std::unique_ptr<TPicturesSource> mSource;
    TScanTheme mScanLook = DefaultScanTheme();
    std::unique_ptr<QPalette> mDesktopPalette; // while the theme's palette is in force
};

// Makes a form and the widgets it owns ready to paint: the style polishes every named widget,
// visited through its owner; an unnamed object is skipped with everything it owns
// (ThemeHandles.cpp).
void AllocateHandlesRecursive(QObject* component);
