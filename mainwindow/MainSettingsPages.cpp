/*
 * Builds the settings tabs with their controls and, at the end, the table that ties each stored
 * control to a subkey, a value name, a kind and a default. The helpers append to a layout, so the
 * order of the calls is the order on screen: down a page, and left to right within a row. EndRow
 * and EndPage add the closing stretch and so come after the last control. The table copies the
 * control pointers and is therefore filled last; MainSettings.cpp loads, saves and resets the
 * pages from it. A new stored setting takes both a control and an entry in the table.
 */
#include "mainwindow/MainSettingsPages.h"

#include "foundation/LibSpec.h"
#include "mainwindow/FormBuild.h"
#include "mainwindow/PageControl.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Has to equal the name that ReadPages and RegistrySaveStep2 spell out themselves. A binding under
// a third subkey would get its default but be neither read nor saved.
const QString kExpert = QStringLiteral("ParamsExpert");

using form::Add;
using form::NewPage;

// The store keeps a bound combo's item index, not its text, so the order of the items is part of
// the stored format.
QComboBox* AddCombo(QWidget* page, const QString& name, const QStringList& items)
{
    auto* combo = Add<QComboBox>(page, name);
    combo->addItems(items);
    return combo;
}

// The page can also be a row, as long as it already has its layout.
QLineEdit* AddNumber(QWidget* page, const QString& name)
{
    QLineEdit* edit = NewNumberEdit(page, name);
    edit->setMaximumWidth(120);
    page->layout()->addWidget(edit);
    return edit;
}

// A row of a page: its controls side by side, left-aligned; the window's texts put the caption
// of its first control before it.
QWidget* AddRow(QWidget* page, const QString& name)
{
    auto* row = new QWidget(page);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    page->layout()->addWidget(row);
    return row;
}

// The stretch takes the width left over and so keeps the controls at the left; a control added
// afterwards would land beyond the gap. The cast relies on the QHBoxLayout that AddRow installs.
void EndRow(QWidget* row) { static_cast<QHBoxLayout*>(row->layout())->addStretch(1); }

// A row holding one text field at most `width` wide.
QLineEdit* AddTextRow(QWidget* page, const QString& name, int width)
{
    // The row's name drops the edit's two-letter prefix: "leCsvSeparator" sits in
    // "rowCsvSeparator".
    QWidget* row = AddRow(page, QStringLiteral("row") + name.mid(2));
    auto* edit = Add<QLineEdit>(row, name);
    edit->setMaximumWidth(width);
    EndRow(row);
    return edit;
}

// A button as wide as its caption, at the page's left.
QPushButton* AddButton(QWidget* page, const QString& name)
{
    auto* button = Add<QPushButton>(page, name);
    // Without an alignment the vertical layout would stretch the button across the page. It can be
    // set only for a widget the layout already holds, so it follows Add.
    page->layout()->setAlignment(button, Qt::AlignLeft);
    return button;
}

QLabel* AddLabel(QWidget* page, const QString& name)
{
    auto* label = Add<QLabel>(page, name);
    label->setWordWrap(true);
    return label;
}

// The rows keep their natural height at the top of the page; what is left stays below them.
void EndPage(QWidget* page) { static_cast<QBoxLayout*>(page->layout())->addStretch(1); }

} // namespace

// Makes the edit without putting it into a layout; the caller places it, as AddNumber does.
QLineEdit* NewNumberEdit(QWidget* parent, const QString& name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // Nine digits keep a typed number within int32_t: 999999999 is below 2147483647, while ten
    // digits could exceed it. No digits at all is accepted too, and NumberEditValue then takes the
    // page default. The validator restrains typing, not setText().
    static const QRegularExpression kDigits(QStringLiteral("[0-9]{0,9}"));
    edit->setValidator(new QRegularExpressionValidator(kDigits, edit));
    return edit;
}

// The widgets belong to the Qt tree under parent, not to this object, so they must not be used
// through it once parent is destroyed.
TSettingsPages::TSettingsPages(QWidget* parent)
{
    pcParams = new TPageControlEx(parent);
    pcParams->setObjectName(QStringLiteral("pcParams"));
    tsParamsGeneral = NewPage(pcParams, QStringLiteral("tsParamsGeneral"));
    tsParamsSearch = NewPage(pcParams, QStringLiteral("tsParamsSearch"));
    tsParamsAdvanced = NewPage(pcParams, QStringLiteral("tsParamsAdvanced"));
    tsParamsExpert = NewPage(pcParams, QStringLiteral("tsParamsExpert"));
    // These are tabs inside the expert tab. tsParamsExpert gets no EndPage, so no stretch competes
    // with them for the height.
    pcParamsExpert = Add<QTabWidget>(tsParamsExpert, QStringLiteral("pcParamsExpert"));
    tsParamsExpert0 = NewPage(pcParamsExpert, QStringLiteral("tsParamsExpert0"));
    tsParamsExpert3 = NewPage(pcParamsExpert, QStringLiteral("tsParamsExpert3"));

    QWidget* general = tsParamsGeneral;
    QWidget* search = tsParamsSearch;
    QWidget* advanced = tsParamsAdvanced;
    // The first inner tab, not tsParamsExpert itself, which only holds pcParamsExpert.
    QWidget* expert = tsParamsExpert0;

    // The language replaces these three items later and keeps the index.
    QWidget* row = AddRow(general, QStringLiteral("rowDateFormat"));
    // The order has to agree with TScanConfig::DateFormat, which takes the index as 0 D/M/Y, 1
    // Y/M/D, 2 M/D/Y.
    cbDateFormat = AddCombo(row, QStringLiteral("cbDateFormat"),
                            {QStringLiteral("DD/MM/YYYY"), QStringLiteral("YYYY/MM/DD"), QStringLiteral("MM/DD/YYYY")});
    EndRow(row);
    row = AddRow(general, QStringLiteral("rowThemes"));
    // Empty at this point. RegistrySaveStep2 stores the shown text as "Theme", so the list has to
    // be filled and a theme chosen before the first save, which can already happen inside
    // RegistryLoadStep2 when it writes the defaults.
    cbThemes = AddCombo(row, QStringLiteral("cbThemes"), {});
    EndRow(row);
    row = AddRow(general, QStringLiteral("rowTrash"));
    // This row gets no EndRow: without a stretch the edit takes the width the button leaves. Its
    // default is GetMovedDir() as it was when the constructor ran.
    eTrash = Add<QLineEdit>(row, QStringLiteral("eTrash"));
    btTrash = Add<QPushButton>(row, QStringLiteral("btTrash"));
    btTrash->setText(QStringLiteral("..."));
    row = AddRow(general, QStringLiteral("rowTrashButtons"));
    bTrashOpenExplorer = Add<QPushButton>(row, QStringLiteral("bTrashOpenExplorer"));
    bTrashEmpty = Add<QPushButton>(row, QStringLiteral("bTrashEmpty"));
    EndRow(row);
    cbShowHint = Add<QCheckBox>(general, QStringLiteral("cbShowHint"));
    cbShowCellHint = Add<QCheckBox>(general, QStringLiteral("cbShowCellHint"));
    cbRibbonVisible = Add<QCheckBox>(general, QStringLiteral("cbRibbonVisible"));
    cbCheckNewVersion = Add<QCheckBox>(general, QStringLiteral("cbCheckNewVersion"));
    cbKeepSystemAwake = Add<QCheckBox>(general, QStringLiteral("cbKeepSystemAwake"));
    row = AddRow(general, QStringLiteral("rowSleepMode"));
    leSleepModeThresholdDuration = AddNumber(row, QStringLiteral("leSleepModeThresholdDuration"));
    EndRow(row);
    cbAutoHideOnDel = Add<QCheckBox>(general, QStringLiteral("cbAutoHideOnDel"));
    cbShowParamsExpert = Add<QCheckBox>(general, QStringLiteral("cbShowParamsExpert"));
    EndPage(general);

    cbScanHiddenFolders = Add<QCheckBox>(search, QStringLiteral("cbScanHiddenFolders"));
    cbScanHiddenFiles = Add<QCheckBox>(search, QStringLiteral("cbScanHiddenFiles"));
    cbScanSystemFolders = Add<QCheckBox>(search, QStringLiteral("cbScanSystemFolders"));
    cbFollowJunctionPoints = Add<QCheckBox>(search, QStringLiteral("cbFollowJunctionPoints"));
    cbScanArchives = Add<QCheckBox>(search, QStringLiteral("cbScanArchives"));
    cbIgnoreReadOnly = Add<QCheckBox>(search, QStringLiteral("cbIgnoreReadOnly"));
    cbSpeedVsAccuracy = Add<QCheckBox>(search, QStringLiteral("cbSpeedVsAccuracy"));
    cbDisplayGroupsWith1Item = Add<QCheckBox>(search, QStringLiteral("cbDisplayGroupsWith1Item"));
    row = AddRow(search, QStringLiteral("rowMaxThreads"));
    // Also empty here, and to be filled before the pages are loaded: with no items, ShowCombo
    // turns a stored 3 into -1, and the next save would write that -1 back.
    cbMaxThreads = AddCombo(row, QStringLiteral("cbMaxThreads"), {});
    EndRow(row);
    EndPage(search);

    gbIdentifySubGroups = AddLabel(advanced, QStringLiteral("gbIdentifySubGroups"));
    cbIdentifySubGroupsFileX = Add<QCheckBox>(advanced, QStringLiteral("cbIdentifySubGroupsFileX"));
    cbIdentifySubGroupsImage = Add<QCheckBox>(advanced, QStringLiteral("cbIdentifySubGroupsImage"));
    cbIdentifySubGroupsVideo = Add<QCheckBox>(advanced, QStringLiteral("cbIdentifySubGroupsVideo"));
    cbIdentifySubGroupsAudio = Add<QCheckBox>(advanced, QStringLiteral("cbIdentifySubGroupsAudio"));
    cbIdentifySubGroupsAutoRegroup = Add<QCheckBox>(advanced, QStringLiteral("cbIdentifySubGroupsAutoRegroup"));
    // A buddy can be set only once its control exists, while the label is made first because it
    // stands above. The label's mnemonic then moves the focus to the buddy.
    gbIdentifySubGroups->setBuddy(cbIdentifySubGroupsFileX);
    cbActivateLogs = Add<QCheckBox>(advanced, QStringLiteral("cbActivateLogs"));
    cbUserDebugMode = Add<QCheckBox>(advanced, QStringLiteral("cbUserDebugMode"));
    pmLogs = new QMenu(advanced);
    pmLogs->setObjectName(QStringLiteral("pmLogs"));
    miOpenExplorerLogsDir = pmLogs->addAction(QString());
    miOpenExplorerLogsDir->setObjectName(QStringLiteral("miOpenExplorerLogsDir"));
    // Both boxes open the same menu. The signal gives the point in the box's own coordinates and
    // popup() wants screen ones, hence mapToGlobal. With pmLogs as the context object the
    // connection ends when the menu is destroyed. The lambda reaches pmLogs through this, so the
    // object has to stay alive and in place as long as the boxes can ask for the menu.
    for (QCheckBox* box : {cbActivateLogs, cbUserDebugMode}) {
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(box, &QWidget::customContextMenuRequested, pmLogs,
                         [this, box](const QPoint& at) { pmLogs->popup(box->mapToGlobal(at)); });
    }
    leCsvSeparator = AddTextRow(advanced, QStringLiteral("leCsvSeparator"), 120);
    row = AddRow(advanced, QStringLiteral("rowDeleteCacheTooOld"));
    // Looks like the other numeric edits but has no entry in the table: ReadPages fills it from
    // settings::DeleteCacheTooOld, the page defaults leave it alone, and NumberEditValue would
    // assert on its name.
    leDeleteCacheTooOld = AddNumber(row, QStringLiteral("leDeleteCacheTooOld"));
    EndRow(row);
    bCacheErase = AddButton(advanced, QStringLiteral("bCacheErase"));
    lCrashFiles = AddLabel(advanced, QStringLiteral("lCrashFiles"));
    mCrashFiles = Add<QPlainTextEdit>(advanced, QStringLiteral("mCrashFiles"));
    mCrashFiles->setReadOnly(true);
    // A text edit grows into free space; the cap leaves that to the stretch at the page's end.
    mCrashFiles->setMaximumHeight(90);
    lCrashFiles->setBuddy(mCrashFiles);
    row = AddRow(advanced, QStringLiteral("rowCrashFiles"));
    bCrashFileBlackListClear = Add<QPushButton>(row, QStringLiteral("bCrashFileBlackListClear"));
    bCrashFileBlackListRefresh = Add<QPushButton>(row, QStringLiteral("bCrashFileBlackListRefresh"));
    EndRow(row);
    bClearForceSimilarityCache = AddButton(advanced, QStringLiteral("bClearForceSimilarityCache"));
    EndPage(advanced);

    row = AddRow(expert, QStringLiteral("rowItemDateType"));
    cbItemDateType = AddCombo(row, QStringLiteral("cbItemDateType"),
                              {QStringLiteral("Creation date"), QStringLiteral("Last access date"),
                               QStringLiteral("Last write date")});
    EndRow(row);
    cbProcessExcludedItems = Add<QCheckBox>(expert, QStringLiteral("cbProcessExcludedItems"));
    cbShowExif = Add<QCheckBox>(expert, QStringLiteral("cbShowExif"));
    cbAlsoDeleteEmptySystemDirs = Add<QCheckBox>(expert, QStringLiteral("cbAlsoDeleteEmptySystemDirs"));
    row = AddRow(expert, QStringLiteral("rowMasterFileReplacement"));
    // Index 0, "Always ask", is the default. An item inserted before the others would change what
    // the stored answers mean.
    cbMasterFileReplacement = AddCombo(row, QStringLiteral("cbMasterFileReplacement"),
                                       {QStringLiteral("Always ask"), QStringLiteral("Always answer No"),
                                        QStringLiteral("Always answer Yes")});
    EndRow(row);
    cbRegroupEmptyMetadata = Add<QCheckBox>(expert, QStringLiteral("cbRegroupEmptyMetadata"));
    lePrefixCopyMove2SubFolders = AddTextRow(expert, QStringLiteral("lePrefixCopyMove2SubFolders"), 200);
    row = AddRow(expert, QStringLiteral("rowAutoPurgeCacheFileSize"));
    // The amount and its unit are two separate values in the store, by default 100 and unit index
    // 1. Reordering form::Units() would change the meaning of all three stored limits that use it.
    leAutoPurgeCacheFileSize = AddNumber(row, QStringLiteral("leAutoPurgeCacheFileSize"));
    cbAutoPurgeCacheFileSize = AddCombo(row, QStringLiteral("cbAutoPurgeCacheFileSize"), form::Units());
    EndRow(row);
    lArchivesScanRegularArchives = AddLabel(expert, QStringLiteral("lArchivesScanRegularArchives"));
    row = AddRow(expert, QStringLiteral("rowArchivesSizeMax"));
    leArchivesSizeMax = AddNumber(row, QStringLiteral("leArchivesSizeMax"));
    cbArchivesSizeMax = AddCombo(row, QStringLiteral("cbArchivesSizeMax"), form::Units());
    EndRow(row);
    lArchivesScanRegularArchives->setBuddy(leArchivesSizeMax);
    row = AddRow(expert, QStringLiteral("rowArchivesFileSizeMax"));
    leArchivesFileSizeMax = AddNumber(row, QStringLiteral("leArchivesFileSizeMax"));
    cbArchivesFileSizeMax = AddCombo(row, QStringLiteral("cbArchivesFileSizeMax"), form::Units());
    EndRow(row);
    lArchivesScanUnalterableArchives = AddLabel(expert, QStringLiteral("lArchivesScanUnalterableArchives"));
    cbArchivesScanArchivesUnalterable = Add<QCheckBox>(expert, QStringLiteral("cbArchivesScanArchivesUnalterable"));
    lArchivesScanUnalterableArchives->setBuddy(cbArchivesScanArchivesUnalterable);
    cbArchivesLikeFolder = Add<QCheckBox>(expert, QStringLiteral("cbArchivesLikeFolder"));
    // Both cloud edits are outside the table too: ReadPages shows them from the settings in
    // memory.
    leCloudX0 = AddTextRow(expert, QStringLiteral("leCloudX0"), 300);
    leCloudX1 = AddTextRow(expert, QStringLiteral("leCloudX1"), 300);
    // Not in the table either, so it is not saved with the pages; SetSettingsPagesDefaults
    // unchecks it by name.
    cbCrashMode = Add<QCheckBox>(expert, QStringLiteral("cbCrashMode"));
    bParamsDefaultLowLevel = AddButton(expert, QStringLiteral("bParamsDefaultLowLevel"));
    EndPage(expert);
    // A control's tab does not decide its subkey: this box is stored under "ParamsExpert", the
    // server list on the same tab in the root key.
    cbShowHiddenShares = Add<QCheckBox>(tsParamsExpert3, QStringLiteral("cbShowHiddenShares"));
    lAddNetServerEnum = AddLabel(tsParamsExpert3, QStringLiteral("lAddNetServerEnum"));
    mAddNetServerEnum = Add<QPlainTextEdit>(tsParamsExpert3, QStringLiteral("mAddNetServerEnum"));
    mAddNetServerEnum->setMaximumHeight(120);
    lAddNetServerEnum->setBuddy(mAddNetServerEnum);
    bProxy = AddButton(tsParamsExpert3, QStringLiteral("bProxy"));
    EndPage(tsParamsExpert3);
    // Below the tabs, placed by the window.
    bParamsDefault = new QPushButton(parent);
    bParamsDefault->setObjectName(QStringLiteral("bParamsDefault"));

    using K = TPageControl;
    // Stays empty, which KeyPath turns into the root key.
    const QString main;
    // Kind selects the unchecked cast that MainSettings.cpp applies to the control, so it has to
    // match the widget's real class. Check and Combo take their default from the number; Number
    // and Text take it from the text and ignore the 0; Lines is simply cleared. An emptied
    // leSleepModeThresholdDuration is thus saved as 240. NumberEditValue searches by name alone,
    // so a numeric name has to be unique across both subkeys. After an integer value is added or
    // renamed, a store without that name makes the next load put all bound values back to their
    // defaults.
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
