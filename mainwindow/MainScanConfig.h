#pragma once
// The scan configuration of the main window built in code: the mode, the media switches and
// sensitivity, the criteria boxes and the filters, with the defaults the window starts from
// and that the popup command "default configuration" puts back. Main thread only.
#include <QList>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QSlider;
class QTabWidget;
class QToolButton;
class QWidget;
class QCalendarWidget;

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
    int SearchMode() const { return mMode; }
    void SetSearchMode(int mode);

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

private:
    int mMode = 1;
};
