// The road from the Start button to a running identification.
#include "mainwindow/MainStart.h"

#include "foundation/Charcrypt.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/LibClass.h"
#include "foundation/LibGenPath.h"
#include "foundation/LibGenShell.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/LibSpec.h"
#include "foundation/LibSpecMisc.h"
#include "foundation/MsgDlg.h"
#include "foundation/SysInfo.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainChecks.h"
#include "mainwindow/MainLog.h"
#include "mainwindow/Taskbarprogress.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "sources/forms/PrepareGroupPoolForm.h"
#include "tablestore/DBLiteDesc.h"
#include "themes/Themes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
// Takes a press of Start from the button handler to running identification threads. bStartClick
// filters the press, VerifyDbLiteReady checks the database, and StartScan then reads the controls
// into a criteria record and a parameters record, logs them, fills a setup record and creates the
// identification window from it. The criteria must be read before the parameters, because
// ReadScanParameters uses them to decide which sub-group flags to drop. The free functions work on
// what they are handed, while the form's methods hold the state that lasts between starts: the
// search counter, the time of the last press, the running identifications and the folders already
// named as gone.
constexpr auto kProductName = charcrypt::Stored8("Sorvane", 0x37);
} // namespace

// Decodes the stored name on each call and reads the bytes as Latin-1, so the name has to stay
// within that character set. VerifyDbLiteReady puts the result into its message box.
QString ProductName()
{
    return QString::fromLatin1(CharCryptDecode(kProductName.Bytes.data()));
}

namespace {

// Gives a tick as 1 or 0 and ignores whether the box is enabled, so a ticked but greyed box still
// counts as 1. Use EnabledAndChecked where a greyed box has to count as off.
uint8_t Checked(const QAbstractButton* box)
{
    return box->isChecked() ? 1 : 0;
}

// A greyed box keeps its tick on screen but gives 0 here, so a criterion that the current
// configuration disables does not reach the search.
uint8_t EnabledAndChecked(const QAbstractButton* box)
{
    return box->isEnabled() && box->isChecked() ? 1 : 0;
}

} // namespace

// The unit is a power of 1024, usually a combo box's index: "3" with unit 2 gives 3 * 1048576 =
// 3145728, and with unit 0 it stays 3. An index of -1, a combo box with nothing selected, is
// raised to 0 and so means bytes.
uint64_t SizeFromEdit(const QString& text, int unit)
{
    bool ok = false;
    const uint32_t number = text.trimmed().toUInt(&ok);
    // Text that is empty, negative, not a number or above 4294967295 fails the conversion and
    // counts as 0, without any message.
    if (!ok) return 0;
    const double bytes = double(number) * std::pow(1024.0, std::max(0, unit));
    return static_cast<uint64_t>(bytes);
}

// Starts from a cleared record, copies the controls into it and ends with Calculate. It changes no
// control, so it can be called again at any time.
TSearchCriteria ReadSearchCriteria(const TScanConfig& c)
{
    TSearchCriteria criteria;
    criteria.Clear();
    criteria.Mode = c.GetScanMode();
    criteria.bSameContent = EnabledAndChecked(c.cbAllFilesCRC);
    // The label's enabled state is tested here, not the button's own, so greying the label is
    // enough to take images out of the search. Videos work the same way.
    criteria.bImages = c.lImages->isEnabled() && c.sbImages->isChecked() ? 1 : 0;
    criteria.bImageSameDimension = Checked(c.cbImageSameDimension);
    criteria.bImageSameProportion = Checked(c.cbImageSameProportion);
    criteria.bRotSym = Checked(c.cbImageRotSym);
    criteria.bNegative = Checked(c.cbImageNegative);
    criteria.bVideos = c.lVideos->isEnabled() && c.sbVideos->isChecked() ? 1 : 0;
    criteria.bVideoSameProportion = Checked(c.cbVideoSameProportion);
    criteria.bVideoSameDimension = EnabledAndChecked(c.cbVideoSameDimension);
    criteria.bVideoSameFps = Checked(c.cbVideoFPS);
    criteria.bAudios = EnabledAndChecked(c.sbAudios);
    criteria.bAudioSameSampleRate = Checked(c.cbAudioSampleRate);
    // The slider runs opposite to the stored value: with a maximum of 6, position 6 gives 0 and
    // position 0 gives 6.
    criteria.Sensibility = c.tbSensibility->maximum() - c.tbSensibility->value();
    criteria.bSameFileName = EnabledAndChecked(c.cbFileName);
    criteria.bSameFileExt = EnabledAndChecked(c.cbFileExt);
    criteria.bSameFilePath = EnabledAndChecked(c.cbFilePath);
    criteria.bSameFileDate = EnabledAndChecked(c.cbFileDate);
    criteria.bSameFileSize = EnabledAndChecked(c.cbFileSize);
    criteria.bImageSameDeviceName = Checked(c.cbImageMetadataSameDeviceName);
    criteria.bImageSameDay = Checked(c.cbImageMetadataSameDate);
    // -1 stands for "not compared", and ApplySubGroupRule tests for exactly that value. A ticked
    // box stores what the slider's position is converted to.
    criteria.ImageSameTime =
        c.cbImageMetadataSameTime->isChecked() ? ImageSameTimeOfPosition(c.tbImageMetadataSameTime->value()) : -1;
    criteria.ImageSameGps =
        c.cbImageMetadataSameGPS->isChecked() ? ImageSameGpsOfPosition(c.tbImageMetadataSameGPS->value()) : -1;
    // The list index is stored as it is. An empty list has index -1, which reads the same as an
    // unticked box.
    criteria.ImageOrientation = c.cbImageSameOrientation->isChecked() ? c.cmbImageOrientation->currentIndex() : -1;
    criteria.VideoOrientation = c.cbVideoSameOrientation->isChecked() ? c.cmbVideoOrientation->currentIndex() : -1;
    criteria.bAudioSameTitle = Checked(c.cbAudioMetadataSameTitle);
    criteria.bAudioSameAlbum = Checked(c.cbAudioMetadataSameAlbum);
    criteria.bAudioSameArtist = Checked(c.cbAudioMetadataSameArtist);
    // Has to come after the last field is set, since it works on the record as filled so far.
    criteria.Calculate();
    return criteria;
}

// Clears flags and sets none, so a kind of sub-group the user has switched off stays off. A type
// that is being searched keeps its flag if one of its own listed criteria or a file property is
// on; a type that is not searched needs a file property. The flag for FileX is left alone.
void ApplySubGroupRule(TScanParameters& p, const TSearchCriteria& c)
{
    const bool anyProperty =
        c.bSameFileName || c.bSameFileExt || c.bSameFilePath || c.bSameFileSize || c.bSameFileDate;
    // With images searched and "same day" as the one criterion set, the condition is false and the
    // flag stays. With none of the listed criteria set, it becomes 0.
    if (c.bImages ? !c.bImageSameProportion && !c.bImageSameDeviceName && !c.bImageSameDay && c.ImageSameTime == -1 &&
                        c.ImageSameGps == -1 && !anyProperty
                  : !anyProperty)
        p.IdentifySubGroupsImage = 0;
    if (c.bVideos ? !c.bVideoSameProportion && !c.bSameFileName && !c.bVideoSameFps && !c.bSameFileExt &&
                        !c.bSameFilePath && !c.bSameFileSize && !c.bSameFileDate
                  : !anyProperty)
        p.IdentifySubGroupsVideo = 0;
    if (c.bAudios ? !c.bAudioSameSampleRate && !c.bAudioSameTitle && !c.bAudioSameAlbum && !c.bSameFileName &&
                        !c.bAudioSameArtist && !c.bSameFileExt && !c.bSameFilePath && !c.bSameFileSize &&
                        !c.bSameFileDate
                  : !anyProperty)
        p.IdentifySubGroupsAudio = 0;
}

// Builds the whole record or raises: a bad date leaves through an exception and the caller gets no
// parameters. The sub-group flags are read before the rule that may clear them, because reading
// them afterwards would undo it.
TScanParameters ReadScanParameters(const TScanConfig& c, const TSettingsPages& pages, const TSearchCriteria& criteria,
                                   const TStartInputs& inputs)
{
    TScanParameters p;
    p.SearchId = inputs.SearchId;
    // Debug mode forces a single thread, whatever the thread list says.
    if (pages.cbUserDebugMode->isChecked()) {
        p.NumMaxThread = 1;
    } else {
        // The list index is itself the thread count, so index 4 means four threads. Index 0, or no
        // selection, takes the number of logical processors: 8 on a machine with eight.
        p.NumMaxThread = std::max(0, pages.cbMaxThreads->currentIndex());
        if (p.NumMaxThread == 0) p.NumMaxThread = static_cast<int32_t>(inputs.Processors);
    }
    p.IdentifySubGroupsFileX = Checked(pages.cbIdentifySubGroupsFileX);
    p.IdentifySubGroupsImage = Checked(pages.cbIdentifySubGroupsImage);
    p.IdentifySubGroupsVideo = Checked(pages.cbIdentifySubGroupsVideo);
    p.IdentifySubGroupsAudio = Checked(pages.cbIdentifySubGroupsAudio);
    p.IdentifySubGroupsAutoRegroup = Checked(pages.cbIdentifySubGroupsAutoRegroup);
    p.SearchFilesMode = inputs.SearchFilesMode ? 1 : 0;
    if (criteria.Mode == smMediaNotSimilarContent && inputs.NoIdentifySubGroupsIfMNSC) ApplySubGroupRule(p, criteria);

    // The SkipHiddenDir setting wins over the tick for folders. Hidden files, on the next line,
    // follow their box alone.
    p.ScanHiddenFolders = pages.cbScanHiddenFolders->isChecked() && !inputs.SkipHiddenDir ? 1 : 0;
    p.ScanHiddenFiles = Checked(pages.cbScanHiddenFiles);
    p.ScanSystemFolders = Checked(pages.cbScanSystemFolders);
    p.FollowJunctionPoints = Checked(pages.cbFollowJunctionPoints);
    p.ProcessExcludedItems = Checked(pages.cbProcessExcludedItems);
    p.ScanArchives = Checked(pages.cbScanArchives);
    p.ScanArchivesUnalterable = Checked(pages.cbArchivesScanArchivesUnalterable);
    p.ArchivesLikeFolder = Checked(pages.cbArchivesLikeFolder);
    p.ItemDateType = std::max(0, pages.cbItemDateType->currentIndex());

    // The pattern in use and the mode both depend on the filter's switch. With the filter off,
    // text left in the box is ignored and "*.*" is passed.
    p.FilenameWildcardsMode = MakeTriState(c.tsFilenameWildcards->isChecked(), c.cbFilenameWildcardsInv->isChecked());
    p.FilenameWildcards = c.tsFilenameWildcards->isChecked() ? c.cobFilenameWildcards->currentText() : QStringLiteral("*.*");
    p.FileDateMode = MakeTriState(c.tsMinMaxFileDate->isChecked(), c.cbMinMaxFileDateInv->isChecked());
    TDate16 date;
    if (c.tsMinMaxFileDate->isChecked()) {
        // A text that is not a date raises here; the start ends and the error is reported.
        Date16FromStr(date, c.leDateFrom->text(), c.DateFormat());
        p.FileDateMin = date.Value;
        Date16FromStr(date, c.leDateTo->text(), c.DateFormat());
        p.FileDateMax = date.Value;
    } else {
        // Without the filter the range spans the lowest to the highest date, and the two date
        // edits are not parsed, so bad text in them cannot stop the start.
        Date16MinValue(date);
        p.FileDateMin = date.Value;
        Date16MaxValue(date);
        p.FileDateMax = date.Value;
    }
    p.FileSizeMode = MakeTriState(c.tsMinMaxFileSize->isChecked(), c.cbMinMaxFileSizeInv->isChecked());
    const uint64_t sizeMin = SizeFromEdit(c.lFileSizeMin->text(), c.cbFileSizeMinUnit->currentIndex());
    const uint64_t sizeMax = SizeFromEdit(c.lFileSizeMax->text(), c.cbFileSizeMaxUnit->currentIndex());
    p.FileSizeMin = c.tsMinMaxFileSize->isChecked() ? sizeMin : 0;
    // No limit is written as the largest signed 64-bit value, so the number stays positive even
    // where it is held in a signed integer.
    p.FileSizeMax = c.tsMinMaxFileSize->isChecked() ? sizeMax : uint64_t(INT64_MAX);
    p.WpdSizeMin = static_cast<uint64_t>(std::max<int64_t>(0, inputs.FileSizeSlowMin));
    // Zero or a negative setting means no upper limit; a positive one such as 50000000 is passed
    // unchanged.
    p.WpdSizeMax = inputs.FileSizeSlowMax <= 0 ? uint64_t(INT64_MAX) : uint64_t(inputs.FileSizeSlowMax);
    p.ArchivesSizeMax = SizeFromEdit(pages.leArchivesSizeMax->text(), pages.cbArchivesSizeMax->currentIndex());
    p.ArchivesFileSizeMax =
        SizeFromEdit(pages.leArchivesFileSizeMax->text(), pages.cbArchivesFileSizeMax->currentIndex());
    p.SpeedVsAccuracy = Checked(pages.cbSpeedVsAccuracy);
    p.DisplayGroupsWith1Item = Checked(pages.cbDisplayGroupsWith1Item);
    p.RegroupEmptyMetadata = Checked(pages.cbRegroupEmptyMetadata);
    return p;
}

// Returns one multi-line text, so that the frame, the criteria and the parameters go into the log
// as a single entry.
QString BuildStartBanner(const TScanParameters& parameters, const TSearchCriteria& criteria)
{
    const QString line = QString(43, QLatin1Char('-'));
    return QStringLiteral("\r\n|") + line + QStringLiteral("|\r\n|") + QStringLiteral("\t         STARTING   SCAN   (") +
           QString::number(parameters.SearchId) + QStringLiteral(")            |\r\n") + QStringLiteral("|") + line +
           QStringLiteral("|\r\n") + QStringLiteral("sCriteria:\r\n=========\r\n") + criteria.ToText() +
           QStringLiteral("sScanParams:\r\n===========\r\n") + parameters.ToText();
}

// ---- the main form's part ----

void TfMain::bStartClick(Qt::KeyboardModifiers modifiers)
{
    // A press with Ctrl or Alt held is dropped before it can touch the time of the last start.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier)) return;
    // F4 comes here too: it starts only what the Start button would.
    if (!mScanConfig->IsStartPossible()) return;
    const uint64_t now = Ticks();
    // A second press within 1500 ticks of the last accepted one is ignored unless Escape is held.
    // A dropped press does not move the mark: of presses at 1000, 2000 and 2600, the second is
    // dropped and the third passes, being 1600 after the first. Zero means there has been no press
    // yet.
    if (!KeyDown(VK_ESCAPE) && mLastStartClick != 0 && now - mLastStartClick < 1500) return;
    // Set before the database check, so a start refused there also begins the waiting time.
    mLastStartClick = now;
    if (VerifyDbLiteReady()) StartScan();
}

bool TfMain::VerifyDbLiteReady()
{
    // The DbOpenState hook, when set, takes precedence over the database object. With neither of
    // them the state counts as failed.
    const int32_t state = DbOpenState ? DbOpenState() : (Database ? Database->GetOpenState() : TDBLiteDesc::osFailed);
    if (state == TDBLiteDesc::osOpen) return true;
    // A database that is still opening gets its own text and a warning in the log; any other state
    // that is not open is logged as an error.
    const int32_t text = state == TDBLiteDesc::osOpening ? 10146 : 10137;
    LogMain(__LINE__, QStringLiteral("VerifyDbLiteReady"), QStringLiteral("DB lite"),
            state == TDBLiteDesc::osOpening ? llWarning : llError, TLang::GetText(text));
    ShowMsgDlg(TLang::GetTextFmt(text, ProductName()), MsgDlgKind::Warning);
    return false;
}

// Returns the ticked folders that have disappeared and should be named to the user at this start.
QStringList TfMain::GoneTicks(const QStringList& ticked)
{
    QStringList gone;
    // A row named at the last Start that went since is not named again; a tick made after it is.
    const QSet<QString> named = std::exchange(mNamedGone, {});
    if (!mDiskView) return gone;
    for (const QString& path : mDiskView->TakeGoneTicks()) {
        if (named.contains(path)) continue;
        // One ticked again, or inside a folder ticked now, is searched.
        if (std::none_of(ticked.begin(), ticked.end(),
                         [&path](const QString& folder) { return ComparePaths(folder, path, kPathContains); }))
            gone << path;
    }
    return gone;
}

// The order matters: the records are read before the window is created, and both callbacks are in
// place before the device threads start, since those could otherwise report to an empty one.
void TfMain::StartScan()
{
    if (mStartup.CreateCacheFolders) mStartup.CreateCacheFolders();
    QDir().mkpath(GetAppTempDir());
    mTaskbar->SetProgress(0);

    const TSearchCriteria criteria = ReadSearchCriteria(*mScanConfig);
    TStartInputs inputs;
    // Counted up before the parameters are read, so a start that fails on a bad date still uses up
    // its number.
    inputs.SearchId = ++mSearchCount;
    inputs.SearchFilesMode = mDiskView && mDiskView->SearchFilesNode &&
                             mDiskView->SearchFilesNode->GetCheckState() == tecChecked && mDiskView->FileList.Count() > 0;
    inputs.Processors = GetLogicalProcessorCount();
    inputs.SkipHiddenDir = settings::SkipHiddenDir_F.load() != 0;
    inputs.NoIdentifySubGroupsIfMNSC = settings::NoIdentifySubGroupsIfMNSC_F.load() != 0;
    inputs.FileSizeSlowMin = settings::FileSizeSlowMin.load();
    inputs.FileSizeSlowMax = settings::FileSizeSlowMax.load();
    const TScanParameters parameters = ReadScanParameters(*mScanConfig, *mPages, criteria, inputs);

    LogMain(__LINE__, QStringLiteral("StartScan"), QStringLiteral("Starting new scan"), llInfo,
            BuildStartBanner(parameters, criteria));
    LogMain(__LINE__, QStringLiteral("StartScan"), QStringLiteral("Memory Snapshot"), llInfo, GetMemorySnapshot());

    TPrepareSetup setup;
    setup.Tabs = mScanTabs.get();
    // VerifyDbLiteReady can pass on the DbOpenState hook alone, so Database may still be null
    // here.
    if (Database) setup.ChecksumKey = Database->ChecksumKey;
    setup.Criteria.CopyFrom(criteria);
    setup.Job.Parameters = parameters;
    setup.Job.ImageFileSizeMax = settings::ImageFileSizeMax.load();
    setup.ExtTypes = mFileExtTypes;
    if (mDiskView) setup.Job.ExplicitFiles = mDiskView->FileList.Items();
    // The raw pointer leaves ownership with the form, so the object has to outlive the search that
    // uses it. The same goes for Thumbnail2Image.
    setup.Job.CrashFiles = mCrashFiles.get();
    setup.Job.Thumbnail2Image = mThumbnail2Image.get();
    mProcessExcludedItems.store(mPages->cbProcessExcludedItems->isChecked());
    // The switch is passed by address, unlike the copied parameters, so a later store to the
    // member reaches a search that is already running.
    setup.Job.ProcessExcludedItems = &mProcessExcludedItems;
    setup.Job.AppDataDir = GetAppDataDir();
    setup.Job.TrashDir = SystemTrash().HomeTrash;
    setup.Job.KeepSystemAwake = [this] { KeepSystemAwakeTick(true); };
    if (mTree) mTree->GetCheckedPaths(setup.Paths);
    UseDiskGroups(setup, *mDiskGroups);
    setup.MainWindow = Handle();
    setup.ShowHints = mPages->cbShowHint->isChecked();
    setup.Pictures = mTheme->Pictures();
    TfPrepareGroopPool* window = CreatePrepareGroopPool(setup);
    const uintptr_t token = window->Token();
    // Keyed by the window's token. The text left empty here is filled in by OnRootsKnown if
    // nothing could be walked.
    if (window->Scan()) mIdentifying[token] = {window->Scan()->Token(), parameters.SearchId, QString()};
    // A checked folder left out is named: with nothing else to search, in the refusal's box, else
    // in a box of its own while the rest is searched (not here: the threads wait for this); so is
    // a share that the walk met silent later.
    TIdentification& identification = window->Identification();
    identification.Unsearchable += GoneTicks(setup.Paths);
    // The ticked paths are captured by copy because setup is a local and is gone once StartScan
    // returns. The identification is captured by reference and has to be alive when this runs.
    identification.OnRootsKnown = [this, token, &identification, ticked = setup.Paths] {
        // A ticked row whose folder is gone goes later: its tick is not named again then.
        for (const QString& path : identification.Unsearchable)
            if (ticked.contains(path)) mNamedGone.insert(path);
        const QString named = LeftOutText(identification.Unsearchable, identification.NotAnswering);
        if (named.isEmpty()) return;
        if (identification.NothingWalked()) {
            // Looked up with find so that a window without an entry does not get one added.
            if (const auto started = mIdentifying.find(token); started != mIdentifying.end())
                started->second.LeftOut = named;
            return;
        }
        // Over this window: the identification window, in front now, goes at the search's end.
        QTimer::singleShot(0, this, [this, named] { ShowMsgDlg(this, named, MsgDlgKind::Warning); });
    };
    // The text is built at once, but the box opens from the event loop, so the caller does not
    // wait for the user to close it.
    identification.OnShareSilent = [this](const QString& path) {
        QTimer::singleShot(0, this,
                           [this, named = LeftOutText({}, {path})] { ShowMsgDlg(this, named, MsgDlgKind::Warning); });
    };
    ::StartDeviceThreads(window);
}
