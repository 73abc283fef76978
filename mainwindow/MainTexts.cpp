// The main window's texts: every caption and hint from the current language by its id.
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/TextIds.h"
#include "foundation/forms/PlainText.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainChecks.h"
#include "mainwindow/Profiles.h"
#include "scan/ScanPageTemplates.h"
#include "scan/ScanTabs.h"
#include "sources/forms/TreeExWidgets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

namespace {

// One control's texts: caption = before + string id + after; hint = string id (0: none).
struct TTextRow {
    // Puts the texts of the loaded language on the main window's controls. Two tables pair object
    // names with text ids, and LoadFormTexts walks them first, through SetCaption for tabs and
    // buttons and LabelBefore for labels it creates on demand. Texts that must be put together
    // from several parts, or that belong to controls the tables do not cover, are set by hand
    // afterwards, and some of those steps read what the tables have just set. The whole pass can
    // be repeated when the language changes, because it overwrites texts and finds its own labels
    // again.
    const char* Control;
    // Padding around the caption, used mainly for tabs. It becomes part of the tab's text and is
    // still there when that text is read back.
    const char* Before;
    // A text id; 0 leaves the control's caption as it is, which suits edits and lists that have
    // none.
    int32_t Caption;
    const char* After;
    int32_t Hint;
};

// Each name has to match the object name of a widget below the main window. For example,
// cbScanArchives gets text 10908 followed by " (*)" and hint 10909. A hint of 0 may also mean that
// LoadFormTexts composes the hint itself further down, as it does for cbActivateLogs,
// cbUserDebugMode and cbDisplayGroupsWith1Item.
const TTextRow kTexts[] = {
    {"tsScanConfig", " ", 10000, " ", 0},
    {"tsScanResult", " ", 10001, " ", 0},
    {"tsParams", " ", 10002, " ", 0},
    {"tsHelp", " ", 10004, " ", 0},
    {"tsAbout", " ", 10013, " ", 0},
    {"tsParamsGeneral", " ", 10200, "    ", 0},
    {"tsParamsSearch", " ", 10202, "    ", 0},
    {"tsParamsAdvanced", " ", 10204, "    ", 0},
    {"tsParamsExpert", " ", 10206, "    ", 0},
    {"tsParamsExpert0", " ", 17310, "    ", 0},
    {"tsParamsExpert3", " ", 17311, "    ", 0},
    {"cbThemes", "", 0, "", 10811},
    {"eTrash", "", 0, "", 10867},
    {"bTrashEmpty", "", 10896, "", 10897},
    {"bTrashOpenExplorer", "", 10868, "", 0},
    {"bProxy", "", 11850, "", 11851},
    {"bCacheErase", "", 10852, "", 10853},
    {"bParamsDefault", "", 10582, "", 10583},
    {"tsMode", "   ", 10506, "    ", 0},
    {"tsCriteria", "   ", 10507, "    ", 0},
    {"tsFilters", "   ", 10402, "    ", 0},
    {"tsFileX", "   ", 10508, "      ", 0},
    {"tsProperties", "   ", 10592, "      ", 0},
    {"tsImage", "   ", 10594, "      ", 0},
    {"tsVideo", "   ", 10596, "      ", 0},
    {"tsAudio", "   ", 10598, "      ", 0},
    {"cbScanHiddenFolders", "", 10886, "", 10887},
    {"cbScanHiddenFiles", "", 10888, "", 10889},
    {"cbFollowJunctionPoints", "", 10904, "", 10905},
    {"cbScanArchives", "", 10908, " (*)", 10909},
    {"cbScanSystemFolders", "", 10890, "", 10891},
    {"cbShowHint", "", 10874, "", 0},
    {"cbShowCellHint", "", 10872, "", 0},
    {"cbRibbonVisible", "", 10876, "", 0},
    {"cbIgnoreReadOnly", "", 10906, "", 10907},
    {"cbCheckNewVersion", "", 10958, "", 10959},
    {"leSleepModeThresholdDuration", "", 0, "", 10963},
    {"cbKeepSystemAwake", "", 10964, "", 10965},
    {"cbShowParamsExpert", "", 10956, "", 10957},
    {"cbAutoHideOnDel", "", 10968, "", 10969},
    {"cbActivateLogs", "", 10892, " (*)", 0},
    {"cbUserDebugMode", "", 10910, " (*)", 0},
    {"cbSpeedVsAccuracy", "", 10986, "", 10987},
    {"cbDisplayGroupsWith1Item", "", 10988, "", 0},
    {"cbIdentifySubGroupsFileX", "", 10174, "", 10163},
    {"cbIdentifySubGroupsImage", "", 10162, "", 10163},
    {"cbIdentifySubGroupsVideo", "", 10164, "", 10163},
    {"cbIdentifySubGroupsAudio", "", 10166, "", 10163},
    {"cbIdentifySubGroupsAutoRegroup", "", 10170, "", 10171},
    {"leDeleteCacheTooOld", "", 0, "", 10983},
    {"cbMaxThreads", "", 0, "", 17313},
    {"mCrashFiles", "", 0, "", 17315},
    {"bCrashFileBlackListClear", "", 17316, "", 17317},
    {"bCrashFileBlackListRefresh", "", 17318, "", 17319},
    {"bClearForceSimilarityCache", "", 17320, "", 17321},
    {"cbItemDateType", "", 0, "", 17323},
    {"cbProcessExcludedItems", "", 17324, "", 0},
    {"cbShowExif", "", 17325, "", 0},
    {"cbAlsoDeleteEmptySystemDirs", "", 17326, "", 0},
    {"cbMasterFileReplacement", "", 0, "", 17343},
    {"cbRegroupEmptyMetadata", "", 17328, "", 0},
    {"lePrefixCopyMove2SubFolders", "", 0, "", 17344},
    {"cbArchivesScanArchivesUnalterable", "", 17333, "", 0},
    {"cbArchivesLikeFolder", "", 17334, "", 0},
    {"leCloudX0", "", 0, "", 17345},
    {"leCloudX1", "", 0, "", 17345},
    {"cbCrashMode", "", 17337, "", 17338},
    {"bParamsDefaultLowLevel", "", 17339, "", 0},
    {"cbShowHiddenShares", "", 17340, "", 0},
    {"mAddNetServerEnum", "", 0, "", 17342},
    {"tsFilenameWildcards", "", 11632, "", 0},
    {"tsMinMaxFileDate", "", 11628, "", 0},
    {"tsMinMaxFileSize", "", 11630, "", 0},
    {"cbFilenameWildcardsInv", "", 11278, "", 11279},
    {"cbMinMaxFileDateInv", "", 11278, "", 11279},
    {"cbMinMaxFileSizeInv", "", 11278, "", 11279},
    {"leCsvSeparator", "", 0, "", 10803},
    {"cbAllFilesCRC", "", 10534, "", 0},
    {"cbImageSameProportion", "", 10512, "", 10513},
    {"cbImageSameDimension", "", 10514, "", 10515},
    {"cbImageRotSym", "", 10516, "", 10517},
    {"cbImageNegative", "", 10518, "", 10519},
    {"cbVideoSameProportion", "", 10512, "", 0},
    {"cbVideoSameDimension", "", 10514, "", 10529},
    {"cbVideoSameOrientation", "", 10618, "", 0},
    {"cbVideoFPS", "", 10228, "", 0},
    {"cbImageMetadataSameDeviceName", "", 10610, "", 0},
    {"cbImageMetadataSameDate", "", 10566, "", 0},
    {"cbImageMetadataSameTime", "", 10614, "", 10615},
    {"cbImageMetadataSameGPS", "", 10616, "", 10617},
    {"cbImageSameOrientation", "", 10618, "", 0},
    {"cbAudioMetadataSameTitle", "", 10620, "", 0},
    {"cbAudioMetadataSameAlbum", "", 10622, "", 0},
    {"cbAudioMetadataSameArtist", "", 10624, "", 0},
    {"cbAudioSampleRate", "", 10626, "", 0},
    {"cbFileName", "", 10562, "", 10563},
    {"cbFileExt", "", 10564, "", 10565},
    {"cbFilePath", "", 10570, "", 10571},
    {"cbFileDate", "", 10566, "", 10567},
    {"cbFileSize", "", 10568, "", 10569},
};

// A label shown before a control: the label of an edit, or a caption beside a list.
struct TLabelRow {
    const char* Control;
    // The object name given to the label when it is made, and the key by which later passes find
    // it again.
    const char* Label;
    int32_t Caption;
};

// Two controls may share a text: 12200 labels both lower bounds and 12202 both upper ones. The row
// for cbThemes also creates lThemes, which LoadFormTexts looks up by name later to give it a hint.
const TLabelRow kLabels[] = {
    {"cbLang", "lLang", 10800},
    {"eTrash", "eTrashLabel", 10866},
    {"tsFilenameWildcards", "gbFilters", 10404},
    {"cbDateFormat", "lDateFormat", 10860},
    {"cbThemes", "lThemes", 10810},
    {"leDeleteCacheTooOld", "leDeleteCacheTooOldLabel", 10982},
    {"leCsvSeparator", "leCsvSeparatorLabel", 10802},
    {"cbMaxThreads", "cbMaxThreadsLabel", 17312},
    {"cbItemDateType", "cbItemDateTypeLabel", 17322},
    {"cbMasterFileReplacement", "cbMasterFileReplacementLabel", 17327},
    {"lePrefixCopyMove2SubFolders", "lePrefixCopyMove2SubFoldersLabel", 17329},
    {"leAutoPurgeCacheFileSize", "leAutoPurgeCacheFileSizeLabel", 17330},
    {"leArchivesSizeMax", "leArchivesSizeMaxLabel", 17331},
    {"leArchivesFileSizeMax", "leArchivesFileSizeMaxLabel", 17332},
    {"leCloudX0", "leCloudX0Label", 17335},
    {"leCloudX1", "leCloudX1Label", 17336},
    {"leDateFrom", "leDateFromLabel", 12200},
    {"lFileSizeMin", "lFileSizeMinLabel", 12200},
    {"leDateTo", "leDateToLabel", 12202},
    {"lFileSizeMax", "lFileSizeMaxLabel", 12202},
};

// The archive kinds that are searched, and those that are searched but never changed.
const char kRegularArchives[] = ".7z|.tar|.xz|.wim|.zip|.cb7|.cbt|.cbz|";
// This list and the one above feed just the two captions at the end of LoadFormTexts, so a change
// here alters what is shown, not what is searched.
const char kUnalterableArchives[] = ".ar|.arj|.gz|.bz2|.cab|.dmg|.iso|.lzh|.lzma|.msi|.rar|.cbr|";

// Handles tab pages and buttons. A control that is neither, such as a label or an edit, is left
// unchanged without notice, which is why labels are set elsewhere.
void SetCaption(QWidget* control, const QString& caption)
{
    // A page's caption is its tab's text.
    if (auto* tabs = qobject_cast<QTabWidget*>(control->parentWidget() ? control->parentWidget()->parentWidget() : nullptr)) {
        // QTabWidget keeps its pages inside an inner stacked widget, so the tab widget is the
        // page's grandparent. An index below 0 means the control merely sits at that depth and is
        // not a page, and it is then tried as a button.
        const int index = tabs->indexOf(control);
        if (index >= 0) {
            tabs->setTabText(index, caption);
            return;
        }
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) button->setText(caption);
}

// The label named label just before control in its parent's layout, made on first use; it
// follows the control's visibility.
QLabel* LabelBefore(QWidget* control, const QString& label)
{
    // The parent is used unchecked, so the control must already be placed inside another widget.
    QWidget* parent = control->parentWidget();
    // The search stops at direct children, so a label of the same name deeper in the window is not
    // mistaken for this one.
    auto* shown = parent->findChild<QLabel*>(label, Qt::FindDirectChildrenOnly);
    if (shown) return shown;
    shown = NewPlainLabel(parent);
    shown->setObjectName(label);
    shown->setBuddy(control);
    if (auto* layout = qobject_cast<QBoxLayout*>(parent->layout())) {
        // A control that is not directly in this layout has index -1; its label then goes to the
        // end of the layout instead of in front of the control.
        const int index = layout->indexOf(control);
        layout->insertWidget(index < 0 ? layout->count() : index, shown);
    }
    // isHidden is asked and not isVisible, because before the window is first shown isVisible is
    // false even for controls that nobody has hidden.
    shown->setVisible(!control->isHidden());
    return shown;
}

} // namespace

// Turns a list such as ".ar|.arj|" into ".AR .ARJ ", with the last bar leaving a trailing space.
// The replacement works in place, hence the copy of the argument.
QString ArchiveListCaption(const QString& extensions)
{
    return QString(extensions).replace(QLatin1Char('|'), QLatin1Char(' ')).toUpper();
}

// Can run again for another language: lists are refilled or renamed in place, and labels made
// earlier are reused. The table loops have to stay ahead of the single assignments, several of
// which depend on them.
void TfMain::LoadFormTexts()
{
    // The program's version as its users know it.
    const QString version = QStringLiteral("8.001");
    QString caption = mStartup.DisplayName + QStringLiteral("    v") + version;

    // Emptied first so that a repeated pass does not list the languages twice. Without a language
    // object the list stays empty.
    cbLang->clear();
    if (auto lang = GetLang()) {
        for (int32_t i = 0; i < lang->GetLanguageCount(); ++i) cbLang->addItem(lang->GetLanguageName(i));
        cbLang->setCurrentIndex(lang->GetLoadedIndex());
    }
    // The pointer size tells how the program was built, not which system it runs on: a 32-bit
    // build on a 64-bit system shows "x32".
    const bool wide = sizeof(void*) == 8;
    caption += wide ? QStringLiteral("  x64") : QStringLiteral("  x32");
    setWindowTitle(caption);

    pSelectDirs->setText(TLang::GetText(10590));
    // Either view may be missing at this point, so both are tested.
    if (mDiskView) mDiskView->TranslateCaptions();
    if (mTree) mTree->UpdateCaptions();

    for (const TTextRow& row : kTexts) {
        auto* control = findChild<QWidget*>(QString::fromLatin1(row.Control));
        // In a debug build a name without a widget stops here and shows the name; in a release
        // build the assertion is gone and the next line skips the row.
        Q_ASSERT_X(control, "LoadFormTexts", row.Control);
        if (!control) continue;
        if (row.Caption != 0)
            SetCaption(control, QString::fromLatin1(row.Before) + TLang::GetText(row.Caption) + QString::fromLatin1(row.After));
        // A row without a hint does not clear one the control already has.
        if (row.Hint != 0) SetPlainHint(control, TLang::GetText(row.Hint));
    }
    pcMain->setTabText(pcMain->indexOf(tsDebug), QStringLiteral("Debug"));
    lHelpLeft->setText(TLang::GetText(10004));
    lParamsLeft->setText(TLang::GetText(10002));
    // Reads the caption back from the tab, so it has to follow the loop that set it. The label
    // therefore also carries the spaces that the table puts around the caption.
    lAboutLeft->setText(pcMain->tabText(pcMain->indexOf(tsAbout)));
    for (const TLabelRow& row : kLabels) {
        auto* control = findChild<QWidget*>(QString::fromLatin1(row.Control));
        Q_ASSERT_X(control, "LoadFormTexts", row.Control);
        if (control) LabelBefore(control, QString::fromLatin1(row.Label))->setText(TLang::GetText(row.Caption));
    }
    // The delay is in minutes.
    LabelBefore(mPages->leSleepModeThresholdDuration, QStringLiteral("leSleepModeThresholdDurationLabel"))
        ->setText(TLang::GetText(10962) + QStringLiteral(" (") + TLang::GetText(10961) + QLatin1Char(')'));
    lVersionAppli->setText(QStringLiteral(" v") + version + (wide ? QStringLiteral(" (64 bits)") : QStringLiteral(" (32 bits)")));
    lVersionAppli->setStyleSheet(QStringLiteral("color: rgb(11, 87, 171)"));
    lVersionLang->setText(QStringLiteral("v") + TLang::GetText(5) + QStringLiteral(" Rev.") + TLang::GetText(6) +
                          QStringLiteral("  ") + TLang::GetText(7));
    // lThemes exists once the label loop above has run for the first time; moved ahead of that
    // loop, the lookup would find nothing on the first pass.
    SetPlainHint(findChild<QLabel*>(QStringLiteral("lThemes")), TLang::GetText(10811));
    const auto logs = GetLogs();
    // The hint ends with the log file's name, which is why it cannot come from the table. Without
    // a log object the second line stays empty.
    const QString logsHint = TLang::GetText(10893) + QStringLiteral("\r\n") + (logs ? logs->GetFileName(true) : QString());
    SetPlainHint(mPages->cbActivateLogs, logsHint);
    SetPlainHint(mPages->cbUserDebugMode, logsHint);
    mPages->miOpenExplorerLogsDir->setText(TLang::GetText(10895));
    SetPlainHint(mScanConfig->tsFilenameWildcards, QStringLiteral("(") + TLang::GetText(11633) + QStringLiteral(" * ?)"));
    mScanConfig->miScanConfigDefault->setText(TLang::GetText(10580));
    mScanConfig->miProfilesLoad->setTitle(TLang::GetText(12004));
    if (mProfiles) mProfiles->LoadTexts();
    FilesMenuTexts();
    miHideRibbon->setText(TLang::GetText(10884));
    // The three heading cells take consecutive ids: column 0 gets 11010, column 1 gets 11011 and
    // column 2 gets 11012.
    for (int32_t column = 0; column < 3; ++column) SetFilesGridCell(column, 0, TLang::GetText(11010 + column));
    UpdateFilesCaption();
    mPages->gbIdentifySubGroups->setText(TLang::GetText(10160));
    mPages->lCrashFiles->setText(TLang::GetText(17314));
    mPages->lAddNetServerEnum->setText(TLang::GetText(17341));
    // The result of the lookup is used unchecked, so the group box must exist under this name
    // before the texts are loaded.
    findChild<QGroupBox*>(QStringLiteral("gbConfigIssues"))->setTitle(TLang::GetText(17352));
    // The hint has a gap for the name of a search mode, filled with text 10522, the same caption
    // that lModeMediaNotSimilarContent gets below.
    SetPlainHint(mPages->cbDisplayGroupsWith1Item, TLang::GetTextFmt(10989, TLang::GetText(10522)));

    // The date formats: three lines of one text; the chosen one stays chosen.
    const QStringList formats = TLang::GetText(10862).split(QStringLiteral("\r\n"));
    // A translation that does not split into exactly three lines at "\r\n" is ignored, and the
    // list keeps the entries it had.
    if (formats.size() == 3) {
        QComboBox* dates = mPages->cbDateFormat;
        const int index = dates->currentIndex();
        // Renames existing entries and adds none, so the list must already hold its three items.
        for (int i = 0; i < 3; ++i) dates->setItemText(i, formats[i]);
        dates->setCurrentIndex(index);
    }

    // The mode captions, the media labels, the sensitivity scale and the Start button.
    TScanConfig& config = *mScanConfig;
    // These controls are labels, which SetCaption would pass over, so they are listed by pointer
    // with their finished text. The media labels get an empty line above and below and an indent.
    const struct {
        QLabel* Label;
        QString Caption;
        int32_t Hint;
    } shown[] = {
        {config.lModeFileX, TLang::GetText(10500), 10501},
        {config.lModeMediaSimilarContent, TLang::GetText(10504), 10505},
        {config.lModeMediaNotSimilarContent, TLang::GetText(10522), 10523},
        {config.lImages, QStringLiteral("\r\n  ") + TLang::GetText(10510) + QStringLiteral("\r\n"), 0},
        {config.lVideos, QStringLiteral("\r\n  ") + TLang::GetText(10524) + QStringLiteral("\r\n"), 0},
        {config.lAudios, QStringLiteral("\r\n  ") + TLang::GetText(10530) + QStringLiteral("\r\n"), 0},
        {config.lSensibility, TLang::GetText(10540), 10541},
    };
    for (const auto& row : shown) {
        row.Label->setText(row.Caption);
        if (row.Hint != 0) SetPlainHint(row.Label, TLang::GetText(row.Hint));
    }
    config.UpdateModeNames();
    sbDirs->setAccessibleName(TLang::GetText(textid::kFolders));
    sgFiles->setAccessibleName(TLang::GetText(textid::kFiles));
    // Max, very high, high, normal, low, very low, min.
    const int32_t levelCaptions[] = {10542, 10544, 10546, 10548, 10550, 10552, 10554};
    // Neighbouring levels share hints: 10541 serves both very high and high, and 10555 the three
    // lowest. The entries have to stay in step with the captions above.
    const int32_t levelHints[] = {10543, 10541, 10541, 10549, 10555, 10555, 10555};
    // Both limits are needed: the list's size guards the labels, and 7 guards the two arrays.
    for (int i = 0; i < config.SensibilityLabels.size() && i < 7; ++i) {
        config.SensibilityLabels[i]->setText(TLang::GetText(levelCaptions[i]));
        SetPlainHint(config.SensibilityLabels[i], TLang::GetText(levelHints[i]));
    }
    config.bStart->setText(TLang::GetText(11180));
    // The key is named in the hint because F4 goes through the same handler as the button.
    SetPlainHint(config.bStart, TLang::GetText(11181) + QStringLiteral("  [F4]"));

    // These three calls and UpdateModeNames above renew texts that the configuration page looks
    // after itself, so a language change has to call them too.
    mScanConfig->FillOrientationLists();
    mScanConfig->ShowSameContentHint();
    mScanConfig->UpdateScaleCaptions();
    // The page templates get their new texts before the open search pages are refreshed.
    LoadScanPageTexts(ScanPageTemplates());
    // Open search pages show the new language too.
    if (mScanTabs) mScanTabs->UpdateDisplayAll();
    // The file extensions are the same in every language; they are set here along with the
    // translated texts.
    mPages->lArchivesScanRegularArchives->setText(ArchiveListCaption(QLatin1String(kRegularArchives)));
    mPages->lArchivesScanUnalterableArchives->setText(ArchiveListCaption(QLatin1String(kUnalterableArchives)));
}
