#pragma once
// The settings pages of the main window (General, Search, Advanced, Expert) built in code:
// their controls keep the values, and the table of bindings says which stored value each
// control shows and what its page default is. MainSettings.h moves the values between the
// store and these controls. Main thread only.
#include <QString>

#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

// How a control holds its value.
enum class TPageControl { Check, Combo, Number, Text, Lines };

// One stored value and the control that shows it.
struct TPageBinding {
    QString SubKey;      // "" for the settings key itself, else "ParamsExpert"
    QString Name;        // the value name
    TPageControl Kind;
    QWidget* Control;
    int Default = 0;     // a check box's state or a combo box's item index
    QString DefaultText; // a text's or a numeric edit's default
};

// A numeric edit: digits only, at most nine, so that every text converts to a 32-bit value.
QLineEdit* NewNumberEdit(QWidget* parent, const QString& name);

class TSettingsPages {
public:
    explicit TSettingsPages(QWidget* parent);

    QTabWidget* pcParams;
    QWidget* tsParamsGeneral;
    QWidget* tsParamsSearch;
    QWidget* tsParamsAdvanced;
    QWidget* tsParamsExpert;
    QTabWidget* pcParamsExpert;
    // The expert tabs: the search and its results; the network.
    QWidget* tsParamsExpert0;
    QWidget* tsParamsExpert3;
    // Captions over the controls they name (their buddies).
    QLabel* gbIdentifySubGroups;
    QLabel* lCrashFiles;
    QLabel* lArchivesScanRegularArchives;
    QLabel* lArchivesScanUnalterableArchives;
    QLabel* lAddNetServerEnum;

    // The settings key.
    QComboBox* cbDateFormat;
    QLineEdit* eTrash;
    // Pick, open and empty the storage folder.
    QPushButton* btTrash;
    QPushButton* bTrashOpenExplorer;
    QPushButton* bTrashEmpty;
    QComboBox* cbMaxThreads;
    QCheckBox* cbIdentifySubGroupsFileX;
    QCheckBox* cbIdentifySubGroupsImage;
    QCheckBox* cbIdentifySubGroupsVideo;
    QCheckBox* cbIdentifySubGroupsAudio;
    QCheckBox* cbIdentifySubGroupsAutoRegroup;
    QCheckBox* cbShowHint;
    QCheckBox* cbShowCellHint;
    QCheckBox* cbRibbonVisible;
    QCheckBox* cbKeepSystemAwake;
    QLineEdit* leSleepModeThresholdDuration;
    QCheckBox* cbIgnoreReadOnly;
    QCheckBox* cbAutoHideOnDel;
    QCheckBox* cbCheckNewVersion;
    QCheckBox* cbScanHiddenFolders;
    QCheckBox* cbScanHiddenFiles;
    QCheckBox* cbScanSystemFolders;
    QCheckBox* cbScanArchives;
    QCheckBox* cbFollowJunctionPoints;
    QCheckBox* cbActivateLogs;
    QCheckBox* cbSpeedVsAccuracy;
    QCheckBox* cbDisplayGroupsWith1Item;
    QLineEdit* leCsvSeparator;
    QPlainTextEdit* mAddNetServerEnum;
    QComboBox* cbThemes;

    // The subkey "ParamsExpert".
    QComboBox* cbItemDateType;
    QCheckBox* cbProcessExcludedItems;
    QCheckBox* cbShowExif;
    QCheckBox* cbShowHiddenShares;
    QCheckBox* cbAlsoDeleteEmptySystemDirs;
    QComboBox* cbMasterFileReplacement;
    QCheckBox* cbRegroupEmptyMetadata;
    QLineEdit* lePrefixCopyMove2SubFolders;
    QLineEdit* leArchivesSizeMax;
    QComboBox* cbArchivesSizeMax;
    QLineEdit* leArchivesFileSizeMax;
    QComboBox* cbArchivesFileSizeMax;
    QLineEdit* leAutoPurgeCacheFileSize;
    QComboBox* cbAutoPurgeCacheFileSize;
    QCheckBox* cbArchivesScanArchivesUnalterable;
    QCheckBox* cbArchivesLikeFolder;

    // Reset by the page defaults, not stored here.
    QCheckBox* cbCrashMode;
    QCheckBox* cbShowParamsExpert;
    QCheckBox* cbUserDebugMode;
    // The log boxes' popup menu; its one item shows the log file in the file manager.
    QMenu* pmLogs;
    QAction* miOpenExplorerLogsDir;
    // Show start-up settings.
    QLineEdit* leDeleteCacheTooOld;
    // Empties the table store's data tables and the cache folders.
    QPushButton* bCacheErase;
    // The files that made a worker crash, and the buttons that clear and reread that list; the
    // forced similarities' clear button.
    QPlainTextEdit* mCrashFiles;
    QPushButton* bCrashFileBlackListClear;
    QPushButton* bCrashFileBlackListRefresh;
    QPushButton* bClearForceSimilarityCache;
    // "Restore default configuration" and "Restore factory settings".
    QPushButton* bParamsDefault;
    QPushButton* bParamsDefaultLowLevel;
    QLineEdit* leCloudX0;
    QLineEdit* leCloudX1;
    QPushButton* bProxy;

    // Every stored value but "Theme", in the order of reading: the settings key, then
    // "ParamsExpert".
    const std::vector<TPageBinding>& Bindings() const { return mBindings; }

private:
    std::vector<TPageBinding> mBindings;
};
