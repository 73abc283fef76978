#include "mainwindow/MainSettingsPages.h"

#include "foundation/LibSpec.h"
#include "mainwindow/FormBuild.h"
#include "mainwindow/PageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QString kExpert = QStringLiteral("ParamsExpert");

using form::Add;
using form::NewPage;

QComboBox* AddCombo(QWidget* page, const QString& name, const QStringList& items)
{
    auto* combo = Add<QComboBox>(page, name);
    combo->addItems(items);
    return combo;
}

QLineEdit* AddNumber(QWidget* page, const QString& name)
{
    QLineEdit* edit = NewNumberEdit(page, name);
    page->layout()->addWidget(edit);
    return edit;
}

} // namespace

QLineEdit* NewNumberEdit(QWidget* parent, const QString& name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    static const QRegularExpression kDigits(QStringLiteral("[0-9]{0,9}"));
    edit->setValidator(new QRegularExpressionValidator(kDigits, edit));
    return edit;
}

TSettingsPages::TSettingsPages(QWidget* parent)
{
    pcParams = new TPageControlEx(parent);
    pcParams->setObjectName(QStringLiteral("pcParams"));
    tsParamsGeneral = NewPage(pcParams, QStringLiteral("tsParamsGeneral"));
    tsParamsSearch = NewPage(pcParams, QStringLiteral("tsParamsSearch"));
    tsParamsAdvanced = NewPage(pcParams, QStringLiteral("tsParamsAdvanced"));
    tsParamsExpert = NewPage(pcParams, QStringLiteral("tsParamsExpert"));
    pcParamsExpert = Add<QTabWidget>(tsParamsExpert, QStringLiteral("pcParamsExpert"));
    tsParamsExpert0 = NewPage(pcParamsExpert, QStringLiteral("tsParamsExpert0"));
    tsParamsExpert3 = NewPage(pcParamsExpert, QStringLiteral("tsParamsExpert3"));
    pcParamsExpert->setTabText(0, QStringLiteral("1"));
    pcParamsExpert->setTabText(1, QStringLiteral("3"));

    QWidget* general = tsParamsGeneral;
    QWidget* search = tsParamsSearch;
    QWidget* advanced = tsParamsAdvanced;
    QWidget* expert = tsParamsExpert0;

    // The language replaces these three items later and keeps the index.
    cbDateFormat = AddCombo(general, QStringLiteral("cbDateFormat"),
                            {QStringLiteral("DD/MM/YYYY"), QStringLiteral("YYYY/MM/DD"), QStringLiteral("MM/DD/YYYY")});
    cbThemes = AddCombo(general, QStringLiteral("cbThemes"), {});
    eTrash = Add<QLineEdit>(general, QStringLiteral("eTrash"));
    btTrash = Add<QPushButton>(general, QStringLiteral("btTrash"));
    btTrash->setText(QStringLiteral("..."));
    bTrashOpenExplorer = Add<QPushButton>(general, QStringLiteral("bTrashOpenExplorer"));
    bTrashEmpty = Add<QPushButton>(general, QStringLiteral("bTrashEmpty"));
    cbShowHint = Add<QCheckBox>(general, QStringLiteral("cbShowHint"));
    cbShowCellHint = Add<QCheckBox>(general, QStringLiteral("cbShowCellHint"));
    cbRibbonVisible = Add<QCheckBox>(general, QStringLiteral("cbRibbonVisible"));
    cbCheckNewVersion = Add<QCheckBox>(general, QStringLiteral("cbCheckNewVersion"));
    cbKeepSystemAwake = Add<QCheckBox>(general, QStringLiteral("cbKeepSystemAwake"));
    leSleepModeThresholdDuration = AddNumber(general, QStringLiteral("leSleepModeThresholdDuration"));
    cbAutoHideOnDel = Add<QCheckBox>(general, QStringLiteral("cbAutoHideOnDel"));
    cbShowParamsExpert = Add<QCheckBox>(general, QStringLiteral("cbShowParamsExpert"));

    cbScanHiddenFolders = Add<QCheckBox>(search, QStringLiteral("cbScanHiddenFolders"));
    cbScanHiddenFiles = Add<QCheckBox>(search, QStringLiteral("cbScanHiddenFiles"));
    cbScanSystemFolders = Add<QCheckBox>(search, QStringLiteral("cbScanSystemFolders"));
    cbFollowJunctionPoints = Add<QCheckBox>(search, QStringLiteral("cbFollowJunctionPoints"));
    cbScanArchives = Add<QCheckBox>(search, QStringLiteral("cbScanArchives"));
    cbIgnoreReadOnly = Add<QCheckBox>(search, QStringLiteral("cbIgnoreReadOnly"));
    cbSpeedVsAccuracy = Add<QCheckBox>(search, QStringLiteral("cbSpeedVsAccuracy"));
    cbDisplayGroupsWith1Item = Add<QCheckBox>(search, QStringLiteral("cbDisplayGroupsWith1Item"));
    cbMaxThreads = AddCombo(search, QStringLiteral("cbMaxThreads"), {});

    cbIdentifySubGroupsFileX = Add<QCheckBox>(advanced, QStringLiteral("cbIdentifySubGroupsFileX"));
    cbIdentifySubGroupsImage = Add<QCheckBox>(advanced, QStringLiteral("cbIdentifySubGroupsImage"));
    cbIdentifySubGroupsVideo = Add<QCheckBox>(advanced, QStringLiteral("cbIdentifySubGroupsVideo"));
    cbIdentifySubGroupsAudio = Add<QCheckBox>(advanced, QStringLiteral("cbIdentifySubGroupsAudio"));
    cbIdentifySubGroupsAutoRegroup = Add<QCheckBox>(advanced, QStringLiteral("cbIdentifySubGroupsAutoRegroup"));
    cbActivateLogs = Add<QCheckBox>(advanced, QStringLiteral("cbActivateLogs"));
    cbUserDebugMode = Add<QCheckBox>(advanced, QStringLiteral("cbUserDebugMode"));
    pmLogs = new QMenu(advanced);
    pmLogs->setObjectName(QStringLiteral("pmLogs"));
    miOpenExplorerLogsDir = pmLogs->addAction(QString());
    miOpenExplorerLogsDir->setObjectName(QStringLiteral("miOpenExplorerLogsDir"));
    for (QCheckBox* box : {cbActivateLogs, cbUserDebugMode}) {
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(box, &QWidget::customContextMenuRequested, pmLogs,
                         [this, box](const QPoint& at) { pmLogs->popup(box->mapToGlobal(at)); });
    }
    leCsvSeparator = Add<QLineEdit>(advanced, QStringLiteral("leCsvSeparator"));
    leDeleteCacheTooOld = AddNumber(advanced, QStringLiteral("leDeleteCacheTooOld"));
    bCacheErase = Add<QPushButton>(advanced, QStringLiteral("bCacheErase"));
    mCrashFiles = Add<QPlainTextEdit>(advanced, QStringLiteral("mCrashFiles"));
    mCrashFiles->setReadOnly(true);
    bCrashFileBlackListClear = Add<QPushButton>(advanced, QStringLiteral("bCrashFileBlackListClear"));
    bCrashFileBlackListRefresh = Add<QPushButton>(advanced, QStringLiteral("bCrashFileBlackListRefresh"));
    bClearForceSimilarityCache = Add<QPushButton>(advanced, QStringLiteral("bClearForceSimilarityCache"));

    cbItemDateType = AddCombo(expert, QStringLiteral("cbItemDateType"),
                              {QStringLiteral("Creation date"), QStringLiteral("Last access date"),
                               QStringLiteral("Last write date")});
    cbProcessExcludedItems = Add<QCheckBox>(expert, QStringLiteral("cbProcessExcludedItems"));
    cbShowExif = Add<QCheckBox>(expert, QStringLiteral("cbShowExif"));
    cbShowHiddenShares = Add<QCheckBox>(expert, QStringLiteral("cbShowHiddenShares"));
    cbAlsoDeleteEmptySystemDirs = Add<QCheckBox>(expert, QStringLiteral("cbAlsoDeleteEmptySystemDirs"));
    cbMasterFileReplacement = AddCombo(expert, QStringLiteral("cbMasterFileReplacement"),
                                       {QStringLiteral("Always ask"), QStringLiteral("Always answer No"),
                                        QStringLiteral("Always answer Yes")});
    cbRegroupEmptyMetadata = Add<QCheckBox>(expert, QStringLiteral("cbRegroupEmptyMetadata"));
    lePrefixCopyMove2SubFolders = Add<QLineEdit>(expert, QStringLiteral("lePrefixCopyMove2SubFolders"));
    leArchivesSizeMax = AddNumber(expert, QStringLiteral("leArchivesSizeMax"));
    cbArchivesSizeMax = AddCombo(expert, QStringLiteral("cbArchivesSizeMax"), form::Units());
    leArchivesFileSizeMax = AddNumber(expert, QStringLiteral("leArchivesFileSizeMax"));
    cbArchivesFileSizeMax = AddCombo(expert, QStringLiteral("cbArchivesFileSizeMax"), form::Units());
    leAutoPurgeCacheFileSize = AddNumber(expert, QStringLiteral("leAutoPurgeCacheFileSize"));
    cbAutoPurgeCacheFileSize = AddCombo(expert, QStringLiteral("cbAutoPurgeCacheFileSize"), form::Units());
    cbArchivesScanArchivesUnalterable = Add<QCheckBox>(expert, QStringLiteral("cbArchivesScanArchivesUnalterable"));
    cbArchivesLikeFolder = Add<QCheckBox>(expert, QStringLiteral("cbArchivesLikeFolder"));
    mAddNetServerEnum = Add<QPlainTextEdit>(expert, QStringLiteral("mAddNetServerEnum"));
    leCloudX0 = Add<QLineEdit>(expert, QStringLiteral("leCloudX0"));
    leCloudX1 = Add<QLineEdit>(expert, QStringLiteral("leCloudX1"));
    cbCrashMode = Add<QCheckBox>(expert, QStringLiteral("cbCrashMode"));
    cbCrashMode->setText(QStringLiteral("Crash mode"));
    cbCrashMode->setToolTip(QStringLiteral("Force crash mode"));
    bParamsDefaultLowLevel = Add<QPushButton>(expert, QStringLiteral("bParamsDefaultLowLevel"));
    bParamsDefaultLowLevel->setText(QStringLiteral("Restore factory settings"));
    bProxy = Add<QPushButton>(tsParamsExpert3, QStringLiteral("bProxy"));
    // Below the tabs, placed by the window.
    bParamsDefault = new QPushButton(parent);
    bParamsDefault->setObjectName(QStringLiteral("bParamsDefault"));

    using K = TPageControl;
    const QString main;
    mBindings = {
        {main, QStringLiteral("DateFormat"), K::Combo, cbDateFormat, 0, {}},
        {main, QStringLiteral("Trash"), K::Text, eTrash, 0, GetMovedDir()},
        {main, QStringLiteral("NumMaxThreads"), K::Combo, cbMaxThreads, 0, {}},
        {main, QStringLiteral("IdentifySubGroupsFileX"), K::Check, cbIdentifySubGroupsFileX, 0, {}},
        {main, QStringLiteral("IdentifySubGroupsImage"), K::Check, cbIdentifySubGroupsImage, 1, {}},
        {main, QStringLiteral("IdentifySubGroupsVideo"), K::Check, cbIdentifySubGroupsVideo, 0, {}},
        {main, QStringLiteral("IdentifySubGroupsAudio"), K::Check, cbIdentifySubGroupsAudio, 0, {}},
        {main, QStringLiteral("IdentifySubGroupsAutoRegroup"), K::Check, cbIdentifySubGroupsAutoRegroup, 0, {}},
        {main, QStringLiteral("ShowHint"), K::Check, cbShowHint, 1, {}},
        {main, QStringLiteral("ShowCellHint"), K::Check, cbShowCellHint, 1, {}},
        {main, QStringLiteral("RibbonVisible"), K::Check, cbRibbonVisible, 1, {}},
        {main, QStringLiteral("KeepSystemAwake"), K::Check, cbKeepSystemAwake, 1, {}},
        {main, QStringLiteral("SleepModeThresholdDuration"), K::Number, leSleepModeThresholdDuration, 0, QStringLiteral("240")},
        {main, QStringLiteral("IgnoreReadOnly"), K::Check, cbIgnoreReadOnly, 1, {}},
        {main, QStringLiteral("AutoHideOnDel"), K::Check, cbAutoHideOnDel, 0, {}},
        {main, QStringLiteral("CheckNewVersion"), K::Check, cbCheckNewVersion, 1, {}},
        {main, QStringLiteral("ScanHiddenFolders"), K::Check, cbScanHiddenFolders, 1, {}},
        {main, QStringLiteral("ScanHiddenFiles"), K::Check, cbScanHiddenFiles, 1, {}},
        {main, QStringLiteral("ScanSystemFolders"), K::Check, cbScanSystemFolders, 1, {}},
        {main, QStringLiteral("ScanArchives"), K::Check, cbScanArchives, 0, {}},
        {main, QStringLiteral("FollowJunctionPoints"), K::Check, cbFollowJunctionPoints, 1, {}},
        {main, QStringLiteral("LogsOnOff"), K::Check, cbActivateLogs, 0, {}},
        {main, QStringLiteral("SpeedVsAccuracy"), K::Check, cbSpeedVsAccuracy, 1, {}},
        {main, QStringLiteral("DisplayGroupsWith1Item"), K::Check, cbDisplayGroupsWith1Item, 0, {}},
        {main, QStringLiteral("CsvDelimiter"), K::Text, leCsvSeparator, 0, QStringLiteral(",")},
        {main, QStringLiteral("AddNetServerEnum"), K::Lines, mAddNetServerEnum, 0, {}},
        {kExpert, QStringLiteral("ItemDateType"), K::Combo, cbItemDateType, 2, {}},
        {kExpert, QStringLiteral("ProcessExcludedItems"), K::Check, cbProcessExcludedItems, 0, {}},
        {kExpert, QStringLiteral("ShowExif"), K::Check, cbShowExif, 1, {}},
        {kExpert, QStringLiteral("ShowHiddenShares"), K::Check, cbShowHiddenShares, 1, {}},
        {kExpert, QStringLiteral("AlsoDeleteEmptySystemDirs"), K::Check, cbAlsoDeleteEmptySystemDirs, 0, {}},
        {kExpert, QStringLiteral("MasterFileReplacement"), K::Combo, cbMasterFileReplacement, 0, {}},
        {kExpert, QStringLiteral("RegroupEmptyMetadata"), K::Check, cbRegroupEmptyMetadata, 0, {}},
        {kExpert, QStringLiteral("PrefixCopyMove2SubFolders"), K::Text, lePrefixCopyMove2SubFolders, 0, QStringLiteral("Group_")},
        {kExpert, QStringLiteral("ArchivesSizeMax"), K::Number, leArchivesSizeMax, 0, QStringLiteral("100")},
        {kExpert, QStringLiteral("ArchivesSizeMaxUnit"), K::Combo, cbArchivesSizeMax, 2, {}},
        {kExpert, QStringLiteral("ArchivesFileSizeMax"), K::Number, leArchivesFileSizeMax, 0, QStringLiteral("10")},
        {kExpert, QStringLiteral("ArchivesFileSizeMaxUnit"), K::Combo, cbArchivesFileSizeMax, 2, {}},
        {kExpert, QStringLiteral("AutoPurgeCacheFileSize"), K::Number, leAutoPurgeCacheFileSize, 0, QStringLiteral("100")},
        {kExpert, QStringLiteral("AutoPurgeCacheFileSizeUnit"), K::Combo, cbAutoPurgeCacheFileSize, 1, {}},
        {kExpert, QStringLiteral("ArchivesScanArchivesUnalterable"), K::Check, cbArchivesScanArchivesUnalterable, 0, {}},
        {kExpert, QStringLiteral("ArchivesLikeFolder"), K::Check, cbArchivesLikeFolder, 0, {}},
    };
}
