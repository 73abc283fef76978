#pragma once
// The scan configuration of the main window built in code: the mode, the media switches and
// sensitivity, the criteria boxes and the filters, with the defaults the window starts from
// and that the popup command "default configuration" puts back. It keeps the page consistent:
// which criteria pages show, which controls are enabled in the chosen mode, whether Start is
// possible, the orientation lists, the filter switches and the date calendar. Main thread only.
#include "mainwindow/MainPictures.h"

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <cstdint>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QTabWidget;
class QToolButton;
class QWidget;
class QCalendarWidget;

// A picture or caption that answers a click; its tag is the "Tag" property.
class TClickLabel : public QLabel {
public:
    // Its captions come from the language file: never read as markup.
    explicit TClickLabel(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    std::function<void(TClickLabel*)> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A search mode as the keyboard and a screen reader know it: one of the modes' radio buttons
// (checkable, auto-exclusive: Tab reaches the chosen one, the arrows choose), holding the mode's
// picture and caption, which draw it as before; it draws only the keyboard's focus round them.
class TModeChoice final : public QAbstractButton {
public:
    TModeChoice(QWidget* parent, QLabel* picture, QLabel* caption);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool mPressed = false; // on its picture or caption, which take their own clicks
};

// A control's tag (0 when it has none).
int Tag(const QObject* control);
void SetTag(QObject* control, int tag);

// A track bar's tolerance as shown beside it: "1 h", "30 min", "1 s"; "10 km", "500 m".
QString ScaleTimeText(int32_t seconds);
QString ScaleDistanceText(int32_t metres);

class TScanConfig {
public:
    explicit TScanConfig(QWidget* parent);

    QWidget* pScanConfigLeft;
    QTabWidget* pcConfig;
    QWidget* tsMode;
    QWidget* tsCriteria;
    QWidget* tsFilters;
    QTabWidget* pcCriteria;
    QWidget* tsFileX;
    QWidget* tsProperties;
    QWidget* tsImage;
    QWidget* tsVideo;
    QWidget* tsAudio;

    // The search mode: 0 identical files, 1 media with similar content, 2 media by criteria.
    int SearchMode() const { return GetScanMode(); }
    void SetSearchMode(int mode) { SetScanMode(mode); }

    QCheckBox* cbAllFilesCRC;
    QToolButton* sbImages;
    QToolButton* sbVideos;
    QToolButton* sbAudios;
    QSlider* tbSensibility;

    // Cleared by the defaults, in this order.
    QList<QCheckBox*> Criteria;
    QCheckBox* cbImageSameDimension;
    QCheckBox* cbImageSameProportion;
    QCheckBox* cbImageRotSym;
    QCheckBox* cbImageNegative;
    QCheckBox* cbVideoSameProportion;
    QCheckBox* cbVideoSameDimension;
    QCheckBox* cbFileName;
    QCheckBox* cbFileExt;
    QCheckBox* cbFilePath;
    QCheckBox* cbFileDate;
    QCheckBox* cbFileSize;
    QCheckBox* cbImageMetadataSameDeviceName;
    QCheckBox* cbImageMetadataSameDate;
    QCheckBox* cbImageMetadataSameTime;
    QCheckBox* cbImageMetadataSameGPS;
    QCheckBox* cbImageSameOrientation;
    QCheckBox* cbAudioMetadataSameTitle;
    QCheckBox* cbAudioMetadataSameAlbum;
    QCheckBox* cbAudioMetadataSameArtist;
    QCheckBox* cbAudioSampleRate;
    QCheckBox* cbVideoSameOrientation;
    QCheckBox* cbVideoFPS;
    QSlider* tbImageMetadataSameTime;
    QSlider* tbImageMetadataSameGPS;
    QComboBox* cmbImageOrientation;
    QComboBox* cmbVideoOrientation;

    QCheckBox* tsFilenameWildcards;
    QComboBox* cobFilenameWildcards;
    QCheckBox* tsMinMaxFileDate;
    QLineEdit* leDateFrom;
    QLineEdit* leDateTo;
    QCalendarWidget* mcMinMaxFileDate;
    QCheckBox* tsMinMaxFileSize;
    QLineEdit* lFileSizeMin;
    QComboBox* cbFileSizeMinUnit;
    QLineEdit* lFileSizeMax;
    QComboBox* cbFileSizeMaxUnit;
    QCheckBox* cbFilenameWildcardsInv;
    QCheckBox* cbMinMaxFileDateInv;
    QCheckBox* cbMinMaxFileSizeInv;

    // The popup command, and the profiles' Load submenu whose checked item it unchecks.
    QAction* miScanConfigDefault;
    QMenu* miProfilesLoad;

    // The defaults; dateFormat is the item index of the date format box. Only the popup
    // command as sender unchecks the loaded profile.
    void miScanConfigDefaultClick(int dateFormat, const QAction* sender);

    // ---- Display and criteria controls, shortcuts and filters ----

    // The mode pictures (tag 1 on the chosen one) and their captions.
    TClickLabel* imModeFileX;
    TClickLabel* imModeMediaSimilairContent;
    TClickLabel* imModeMediaNotSimilairContent;
    TClickLabel* lModeFileX;
    TClickLabel* lModeMediaSimilarContent;
    TClickLabel* lModeMediaNotSimilarContent;
    // The three modes' radio buttons, in mode order, named from their captions (UpdateModeNames).
    TModeChoice* ModeChoices[3] = {};
    QLabel* imFond;
    TClickLabel* lImages;
    TClickLabel* lVideos;
    TClickLabel* lAudios;
    QLabel* lSensibility;
    // Max, very high, high, normal, low, very low, min: tags 0 to 6, the track bar's positions.
    QList<TClickLabel*> SensibilityLabels;
    // Drawn from the theme's start pictures.
    TImageButton* bStart;
    QLabel* imImageMetadataSameTime;
    QLabel* imImageMetadataSameGPS;
    QToolButton* bbDateFrom; // tag 0
    QToolButton* bbDateTo;   // tag 1

    // The date format's item index (0 D/M/Y, 1 Y/M/D, 2 M/D/Y); the settings page's.
    std::function<int()> DateFormat = [] { return 0; };
    // The current theme's folder, for the mode pictures; none: no pictures.
    std::function<QString()> ThemeDir;
    // Whether a similar-content search of videos, or of audio, can run (its pool exists).
    // Without it, the type's switch is off in the similar-content mode below its strictest
    // level (which compares files as they are), with lContentNotCompared saying why.
    bool SimilarVideoAvailable = true;
    bool SimilarAudioAvailable = true;
    QLabel* lContentNotCompared;

    void SetScanMode(int mode);
    // A screen reader's names of the modes and of the media switches: their captions.
    void UpdateModeNames();
    int GetScanMode() const;
    void UpdateScanConfig();
    bool IsStartPossible() const;
    // The hint of cbAllFilesCRC for the current mode.
    void ShowSameContentHint();
    // The scale labels of the capture-time and place track bars, from their positions.
    void UpdateScaleCaptions();
    // Fills one orientation list from its word ("Image", "Video"), keeping the choice.
    static void FillOrientationChoices(QComboBox* combo, const QString& word);
    // Both lists from the current language.
    void FillOrientationLists();
    void ShowDateCalendar(QToolButton* button);
    void tsCriteriaShow();
    void imModeFileXClick(QObject* sender);
    void lMediaClick(QToolButton* button);
    void lSensibilityNormalClick(QObject* sender);
    void bbDateClick(QToolButton* button);
    void mcMinMaxFileDateClick();
    // True when the edit holds a date in the chosen format; else the warning, focus back.
    bool ValidateDateEdit(QLineEdit* edit);

    // The mode area: the mode pictures and captions over the background imFond.
    QWidget* pModes = nullptr;

private:
    // Whether the similar-content mode offers a media type: its pool exists, or the strictest
    // level compares the type's files as they are.
    bool SimilarOffered(bool available) const;
    void ApplyFilterSwitches();
    void ArrangeModePage();
    // The mode's radio button checked and the group's Tab stop.
    void ShowChosenMode(int mode);
    bool mCriteriaPageChosen = false;
};
