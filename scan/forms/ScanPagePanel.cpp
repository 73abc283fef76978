// The information panel's figures and progress, the cell hint, the status bar, the metadata
// grid, the activity panel, the panel's collapse and the zoom of a search's page.
#include "scan/forms/ScanPage.h"

#include "foundation/Lang.h"
#include "foundation/LibGenDate.h"
#include "foundation/LibGenFile.h"
#include "foundation/Logs.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/forms/PlainText.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanPageInfo.h"
#include "scan/ScanTheme.h"
#include "scan/forms/ExifStringGrid.h"
#include "scan/forms/ScanTab.h"
#include "settings/Settings.h"

#include <QFontMetrics>
#include <QIcon>
#include <QMenu>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include <sys/stat.h>

#include <algorithm>

// Fills in the parts of a search's page that change while it runs: figures, progress, cell hint,
// status bar, metadata, activity panel and zoom. Values are pulled from the scan, its group pools
// and the grid at each call, formatted by helpers and written into the controls. UpdateProgress
// drives the running search and keeps the value that DrawProgressBar turns into a length. A
// refresh of theme or language first copies the templates over the controls, which overwrites
// texts and sizes, and then writes the figures and the bar's length again.
constexpr QLatin1String kSourceUnit("ScanPage");

namespace {

constexpr int32_t kDebugAccessCode = 6047;
// Free pixels between the widest text of the cell hint and the frame's right edge.
constexpr int kHintMargin = 10;

// Index of each statistic in the page's lists of captions and values.
enum TStat : size_t { stFiles2Scan, stGroups, stFilesDupl, stVolumeDupl, stVolumeRecov, stDuration };

// Sized to its text, line by line, as the hint's width follows it.
void FitToText(QLabel* label)
{
    // The split keeps empty parts, so an empty text still gets the height of one line, with a
    // width of 0.
    const QFontMetrics metrics(label->font());
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    int width = 0;
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    label->resize(width, metrics.lineSpacing() * static_cast<int>(lines.size()));
}

// The entry's own attributes: a symbolic link is a reparse point, not what it points to.
uint32_t OwnAttributes(const QString& path)
{
    struct stat st {};
    // A failed lstat gives 0, which adds nothing when the caller combines it with the attributes
    // it already has.
    if (::lstat(FileNameToBytes(path).constData(), &st) != 0) return 0;
    // Without a slash lastIndexOf gives -1, so mid starts at 0 and the whole path serves as the
    // name.
    return FileAttributesFromMode(st.st_mode, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

QPixmap FileTypeIcon(const QString& name, QSize size, const QStyle* style)
{
    // Static, so the database object is made once and not for each hint shown.
    static const QMimeDatabase mimes;
    // Matching by extension goes by the name alone and doesn't read the file, so it also works for
    // a file that is gone or lies in an archive.
    const QMimeType type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // The theme is asked for the exact type's icon, then for the generic one; the style's plain
    // file icon is the last resort, so the hint doesn't depend on a complete icon theme.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = style->standardIcon(QStyle::SP_FileIcon);
    return icon.pixmap(size);
}

} // namespace

// ---- figures ----

void TScanPage::UpdateCounters() { C.Values[stFiles2Scan]->setText(FormatGroupedNumber(mScan.FilesToScan())); }

// Takes groups, files and volume from what the grid has received, so the figures agree with the
// results shown there. Whether they count duplicates or simply files depends on bCompareContent,
// and UpdateStatistics chooses the matching captions by the same test.
void TScanPage::UpdateGroupCount()
{
    const int32_t groups = mGrid->GetGroupsReceived();
    const int32_t files = mGrid->GetFilesReceived();
    const uint64_t volume = mGrid->GetVolumeReceived();
    C.Values[stGroups]->setText(FormatGroupedNumber(static_cast<uint32_t>(groups)));
    // With content compared, 10 files in 3 groups give 10 - 3 = 7 duplicates; without it all 10
    // are counted.
    if (mScan.Criteria().bCompareContent) {
        // One master per group; the others are the duplicates.
        C.Values[stFilesDupl]->setText(FormatGroupedNumber(int64_t(files) - groups));
        // The subtraction is unsigned, so it relies on the masters' volume being part of the
        // volume received.
        C.Values[stVolumeDupl]->setText(FormatSizeText(volume - mGrid->GetVolumeMasters()));
    } else {
        C.Values[stFilesDupl]->setText(FormatGroupedNumber(files));
        C.Values[stVolumeDupl]->setText(FormatSizeText(volume));
    }
}

void TScanPage::UpdateVolume() { C.Values[stVolumeRecov]->setText(FormatSizeText(mScan.ReclaimedVolume())); }

void TScanPage::UpdateDuration()
{
    const int64_t elapsed = ElapsedTime(mScan.CreateTick(), mScan.EndTick(), mScan.PausedTime(), mScan.CurrentTick());
    C.Values[stDuration]->setText(FormatElapsed(elapsed));
}

void TScanPage::UpdateProgress(bool final)
{
    // Runs before the test for a paused scan, so the thread count stays current during a pause
    // too. The text is built under the lock, while the label is set after its release.
    if (settings::DbgCode_F.load() == kDebugAccessCode) {
        QString text;
        {
            // Workers join and leave the pool's list under the scan's lock.
            std::lock_guard<std::recursive_mutex> guard(mScan.Lock);
            const IGroupPool* pool = mScan.GetCurrentGroupPool();
            text = QStringLiteral("GP") + (pool ? QString::number(pool->GetMediaType()) : QStringLiteral("-")) +
                   QStringLiteral("     # Threads: ") + QString::number(pool ? pool->GetWorkerCount() : 0);
        }
        C.lNumThreads->setVisible(true);
        C.lNumThreads->setText(text);
    }
    const TScanSStatus status = mScan.GetStatus();
    // A paused scan keeps what it showed.
    if (status == TScanSStatus::Pause) return;
    // Each pool adds its share to both sums, so the percentage covers the media types together. A
    // type without a pool is skipped, and both sums stay 0 when there is none.
    int64_t done = 0, total = 0;
    for (int type = 0; type < kMediaTypeCount; ++type)
        if (const IGroupPool* pool = mScan.GetGroupPool(type)) pool->AddProgress(done, total);
    const float value = ProgressValue(done, total, final, status);
    if (mGrid->GetGroupListCount() == 0) mGrid->DrawEmptyMessage();
    // The final text is fixed, while the bar, the tab's strip and mLastPercentage follow the value
    // from ProgressValue.
    C.lProgress->setText(final ? QStringLiteral("100%") : ProgressText(value));
    mProgressValue = value;
    DrawProgressBar();
    mTab->ProgressStrip()->SetPosition(static_cast<int>(value));
    UpdateDuration();
    UpdateNotCompared();
    // With final set this asks no pool, so files waited on earlier don't stay listed after the
    // end.
    UpdateWaitedOn(final);
    // The fraction is cut off, not rounded: 42.9 is kept as 42.
    mLastPercentage = static_cast<int32_t>(value);
}

void TScanPage::DrawProgressBar()
{
    // The bevel takes its width on both sides. A frame of 204 with a bevel of 2 leaves 200, and a
    // value of 42.5 then gives a bar of 85 pixels. The frame's current width counts, so call this
    // again whenever the frame's size or the bar's template has been applied.
    const int inner = C.pProgress->width() - 2 * ScanPageTemplates().ProgressBevelWidth;
    C.imProgress->resize(static_cast<int>(mProgressValue * static_cast<float>(inner) / 100.0f), C.imProgress->height());
}

void TScanPage::UpdateNotCompared()
{
    // Stays after the end-of-search message is closed: the groups shown lack these files.
    const int32_t count = mScan.ItemsNotCompared();
    // Zero leaves the label as it is; this method shows it but doesn't hide it.
    if (count == 0) return;
    const QString& caption = ScanPageTemplates()[TPageRef::lNotCompared].Caption;
    C.lNotCompared->setText(caption + QLatin1Char(' ') + FormatGroupedNumber(count));
    C.lNotCompared->setVisible(true);
}

void TScanPage::UpdateWaitedOn(bool final)
{
    TWaitedOn waited;
    if (!final)
        for (int type = 0; type < kMediaTypeCount; ++type)
            if (const IGroupPool* pool = mScan.GetGroupPool(type)) pool->AddWaitedOn(waited);
    const QString text = WaitedOnText(waited);
    // The text is cut in the middle to fit the label's present width; the tooltip holds the first
    // file's text uncut.
    C.lWaitedOn->setText(C.lWaitedOn->fontMetrics().elidedText(text, Qt::ElideMiddle, C.lWaitedOn->width()));
    C.lWaitedOn->setToolTip(waited.First);
    C.lWaitedOn->setVisible(!text.isEmpty());
}

// ---- refresh after a change of theme or language ----

void TScanPage::UpdateStatistics()
{
    // Copying brings back the templates' texts as well, so the captions that depend on the kind of
    // search must be set after this, and the figures last of all.
    for (TPageRef ref : kStatCaptionRefs) Copy(ref);
    for (TPageRef ref : kStatValueRefs) Copy(ref);
    Copy(TPageRef::lNotCompared);
    // The current text is kept because UpdateFigures doesn't write it again; only UpdateProgress
    // does. The same holds for lProgress below.
    CopyCaption(C.lWaitedOn, TPageRef::lWaitedOn, true);
    if (mScan.Criteria().bCompareContent) {
        C.Captions[stFilesDupl]->setText(TLang::GetText(textid::kDuplicateFiles));
        SetPlainHint(C.Values[stFilesDupl], TLang::GetText(textid::kDuplicateFilesHint));
        C.Captions[stVolumeDupl]->setText(TLang::GetText(textid::kDuplicatedVolume));
        SetPlainHint(C.Values[stVolumeDupl], TLang::GetText(textid::kDuplicatedVolumeHint));
    } else {
        C.Captions[stFilesDupl]->setText(TLang::GetText(textid::kFiles));
        SetPlainHint(C.Values[stFilesDupl], TLang::GetText(textid::kFilesHint));
        C.Captions[stVolumeDupl]->setText(TLang::GetText(textid::kVolumeOfData));
        SetPlainHint(C.Values[stVolumeDupl], QString());
    }
    for (TPageRef ref : {TPageRef::sbPauseContinue, TPageRef::sbStop, TPageRef::lJobRunning, TPageRef::pRight,
                         TPageRef::pLeft, TPageRef::dgScan, TPageRef::sbFilterFTimage, TPageRef::sbFilterFTvideo,
                         TPageRef::sbFilterFTaudio, TPageRef::imLeft, TPageRef::imProgress, TPageRef::pProgress})
        Copy(ref);
    // The template's bar has the length it was drawn with, not the one of the value shown.
    DrawProgressBar();
    CopyCaption(C.lProgress, TPageRef::lProgress, true);
    // Off and on again: the track bar repaints in the new look.
    C.tbCellsSize->setEnabled(false);
    C.tbCellsSize->setEnabled(true);
    mTab->RestoreLook();
    mTab->ReloadClosePicture();
    // Must come after the copies above, which put template texts in place of the numbers and of
    // the count in lNotCompared.
    UpdateFigures();
}

// Refreshes the figures that can be had without asking the group pools. Percentage and waited-on
// files are left to UpdateProgress.
void TScanPage::UpdateFigures()
{
    UpdateCounters();
    UpdateGroupCount();
    UpdateVolume();
    UpdateDuration();
    UpdateNotCompared();
}

void TScanPage::UpdateDisplay()
{
    Copy(TPageRef::aiJobRunning);
    mGrid->ShowItemMetadata();
    mGrid->UpdateMenuCaptions();
    UpdateStatistics();
    mTab->UpdateCaption();
    // The menu text names what a click will do, the reverse of the present state: a collapsed
    // panel offers to enlarge.
    C.miInfoPanel->setText(TLang::GetText(IsInfoPanelCollapsed() ? textid::kEnlargePanel : textid::kReducePanel));
    mScan.BuildReportText();
    UpdateFigures();
}

// ---- cell hint ----

void TScanPage::ShowItemInfo(const TRect& grid, const TRect& target, const TScanItem& item)
{
    TCellHintFile file;
    // A missing name or folder becomes an empty string, so ShowCellHint has no null pointers to
    // deal with.
    file.Name = item.FileName ? *item.FileName : QString();
    file.Folder = item.Folder ? *item.Folder : QString();
    file.Size = item.Size;
    // An item lies in an archive only when the search looked inside archives.
    if (item.ArchiveEntry) {
        file.InArchive = true;
        // The archive's path is the leading part of the folder: "/a/b.zip/docs" with a length of 8
        // gives "/a/b.zip". The lower bound of 0 matters because QString::left returns the whole
        // string for a negative length.
        file.ArchivePath = file.Folder.left(std::max<int>(0, item.ArchiveEntry->ArchivePathLength));
    }
    if (item.GridState && item.GridState->OtherNames) file.OtherNames = *item.GridState->OtherNames;
    ShowCellHint(grid, target, file, GetMousePosInControl(C.pRight).x());
}

// Fills the hint in a fixed order: pictures and texts, then label sizes, then the frame's size,
// and its place last, since each step uses the result of the one before. mouseX is in pRight's
// coordinates, like the two rectangles.
void TScanPage::ShowCellHint(const TRect& grid, const TRect& target, const TCellHintFile& file, int mouseX)
{
    const TScanTheme& theme = mTheme;
    // The index must be a valid position in the theme's CellHint pictures.
    auto picture = [&theme](QLabel* label, int index) { label->setPixmap(QPixmap::fromImage(theme.CellHint[static_cast<size_t>(index)])); };
    C.pCellHint->setVisible(true);

    const QString path = file.Folder + QLatin1Char('/') + file.Name;
    TFileAttributeData attributes;
    TFileIdentity identity;
    // When the file can't be queried, only what comes from disk is emptied or hidden. Name, folder
    // and size come from the record passed in and are still shown.
    if (GetFileAttributesAndSize(path, &attributes, &identity) < 0) {
        C.lCellHintTime->clear();
        C.imCellHintLink->setVisible(false);
        C.imCellHintVisible->setVisible(false);
        C.imCellHintReadOnly->setVisible(false);
        mLinkIcon = 0;
    } else {
        FILETIME time = 0;
        bool known = true;
        switch (mScan.Parameters().ItemDateType) {
        case 0: time = attributes.CreationTime; break;
        case 1: time = attributes.LastAccessTime; break;
        case 2: time = attributes.LastWriteTime; break;
        default: known = false; break;
        }
        if (known) C.lCellHintTime->setText(FileTimeToTimeStr(time));
        // Both sets of bits are joined, so the file counts as hidden if either says so. Read-only
        // is judged below from the queried attributes alone, without the entry's own.
        const uint32_t own = OwnAttributes(path) | attributes.Attributes;
        picture(C.imCellHintVisible, own & FILE_ATTRIBUTE_HIDDEN ? cellhint::kHidden : cellhint::kNotHidden);
        picture(C.imCellHintReadOnly, attributes.Attributes & FILE_ATTRIBUTE_READONLY ? cellhint::kReadOnly : cellhint::kWritable);
        // The choice takes in both the entry's own attributes, which mark a symbolic link, and the
        // number of hard links.
        mLinkIcon = LinkIconIndex(own, identity.NumberOfLinks);
        picture(C.imCellHintLink, mLinkIcon);
        C.imCellHintLink->setVisible(true);
        C.imCellHintVisible->setVisible(true);
        C.imCellHintReadOnly->setVisible(true);
    }

    C.imCellHintIcon->setPixmap(FileTypeIcon(file.Name, C.imCellHintIcon->size(), C.imCellHintIcon->style()));

    if (file.InArchive) {
        // The archive's path is tested here, not the name of the file inside it.
        mZipIcon = IsArchiveExt(file.ArchivePath) == 1 ? cellhint::kArchiveKind1 : cellhint::kArchiveOther;
        picture(C.imCellHintZip, mZipIcon);
        C.imCellHintZip->setVisible(true);
    } else {
        mZipIcon = 0;
        C.imCellHintZip->setVisible(false);
    }

    C.lCellHint->setText(CellHintText(file.Name, file.Folder, file.Size, file.OtherNames));
    // Both labels must have their new sizes before the width is worked out. Labels at x 40 with
    // widths of 200 and 120 end at 240 and 160, so the frame becomes 240 + 10 = 250 wide.
    FitToText(C.lCellHint);
    FitToText(C.lCellHintTime);
    const int width = std::max(C.lCellHint->x() + C.lCellHint->width(), C.lCellHintTime->x() + C.lCellHintTime->width()) +
                      kHintMargin;
    // Lines beyond the three of name, folder and size push the icons and the frame down: the
    // other names, and the line feeds a name may hold.
    const int lines = static_cast<int>(C.lCellHint->text().count(QLatin1Char('\n'))) + 1;
    // Five lines at a spacing of 16 give (5 - 3) * 16 = 32 pixels; three lines or fewer give 0.
    const int extra = std::max(0, lines - 3) * QFontMetrics(C.lCellHint->font()).lineSpacing();
    const TScanPageTemplates& templates = ScanPageTemplates();
    const std::pair<QLabel*, TPageRef> icons[] = {{C.imCellHintLink, TPageRef::imCellHintLink},
                                                  {C.imCellHintVisible, TPageRef::imCellHintVisible},
                                                  {C.imCellHintReadOnly, TPageRef::imCellHintReadOnly},
                                                  {C.imCellHintIcon, TPageRef::imCellHintIcon},
                                                  {C.imCellHintZip, TPageRef::imCellHintZip}};
    // The shift starts from the template's y and not from the label's present one, otherwise the
    // icons would sink further with every hint. The frame's height below is built the same way.
    for (const auto& [label, ref] : icons) label->move(label->x(), templates[ref].Bounds.y() + extra);
    C.pCellHint->resize(width, templates[TPageRef::pCellHint].Bounds.height() + extra);

    QPalette palette = C.pCellHint->palette();
    palette.setColor(QPalette::Window, ColorToQColor(theme.ColorCellHintBack));
    C.pCellHint->setPalette(palette);
    QPalette text = C.lCellHint->palette();
    text.setColor(QPalette::WindowText, ColorToQColor(theme.ColorCellHintFont));
    C.lCellHint->setPalette(text);
    // Continues with the palette that already holds the font colour, so the time label gets both
    // text and background colour.
    text.setColor(QPalette::Window, ColorToQColor(theme.ColorCellHintBack));
    C.lCellHintTime->setPalette(text);

    switch (theme.CellHintBorderStyle) {
    case 1: C.pCellHint->setFrameStyle(QFrame::Panel | QFrame::Raised); break;
    case 2: C.pCellHint->setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case 3: C.pCellHint->setFrameStyle(QFrame::StyledPanel | QFrame::Plain); break;
    default: C.pCellHint->setFrameStyle(QFrame::NoFrame); break;
    }
    C.pCellHint->setLineWidth(1);

    // PlaceCellHint works with the frame's size, so this has to follow the resize.
    C.pCellHint->move(PlaceCellHint(grid, target, C.pCellHint->size(), mouseX));
    C.pCellHint->raise();
}

void TScanPage::HideInfoControl() { C.pCellHint->setVisible(false); }

// ---- status bar ----

void TScanPage::ShowItemPath(const TScanItem* item) { SetStatusPath(item ? ItemPathText(*item) : QString()); }

void TScanPage::SetStatusPath(const QString& text) { C.sbPanel1->setText(text); }

void TScanPage::SetStatusSelection(int32_t count, uint64_t size) { C.sbPanel0->setText(SelectionText(count, size)); }

// ---- metadata grid ----

void TScanPage::ShowExifGrid(const QStringList* names, const QStringList& values, const QString& latitude,
                             const QString& longitude, const QString& altitude)
{
    // A null or empty list of names means there is no metadata, and the grid is hidden instead of
    // being shown without rows.
    if (!names || names->isEmpty()) {
        C.sgExif->setVisible(false);
        return;
    }
    C.sgExif->SetRows(*names, values, latitude, longitude, altitude);
}

void TScanPage::HideExifGrid() { C.sgExif->setVisible(false); }

// ---- activity panel ----

void TScanPage::ShowActivityIndicator(bool show)
{
    const QWidget* grid = mGrid->Widget();
    // Centred anew at each call, as the grid may have been resized since: a panel of 300 in a grid
    // of 800 goes to x 250.
    C.pJobRunning->move((grid->width() - C.pJobRunning->width()) / 2, (grid->height() - C.pJobRunning->height()) / 2);
    C.pJobRunning->setVisible(show);
    // A busy bar runs while its range is empty.
    C.aiJobRunning->setRange(0, show ? 0 : 1);
    if (show) C.pJobRunning->raise();
}

// ---- information panel ----

bool TScanPage::IsInfoPanelCollapsed() const { return C.pLeft->maximumWidth() == kCollapsedWidth; }

void TScanPage::CollapseInfoPanel()
{
    C.miInfoPanel->setText(TLang::GetText(textid::kEnlargePanel));
    // The fixed width is itself the state: it sets the maximum width that IsInfoPanelCollapsed
    // compares, so there is no separate flag to keep in step.
    C.pLeft->setFixedWidth(kCollapsedWidth);
}

void TScanPage::ExpandInfoPanel()
{
    C.miInfoPanel->setText(TLang::GetText(textid::kReducePanel));
    // Any width other than kCollapsedWidth reads as expanded; the template supplies the normal
    // one.
    C.pLeft->setFixedWidth(ScanPageTemplates()[TPageRef::pLeft].Bounds.width());
}

void TScanPage::ToggleInfoPanel()
{
    if (IsInfoPanelCollapsed())
        ExpandInfoPanel();
    else
        CollapseInfoPanel();
}

// ---- zoom ----

void TScanPage::tbCellsSizeChange()
{
    const int level = C.tbCellsSize->value();
    SV_LOG(QStringLiteral("Zoom level has changed"), llInfo, QStringLiteral("New level:") + QString::number(level), -1);
    mGrid->SetCellSizeLevel(level);
    // The focus goes back to the grid, so that the keyboard works on the results again after the
    // slider was used.
    mGrid->Widget()->setFocus(Qt::OtherFocusReason);
}

// Step 0 returns to the template's position, other steps are relative. If the slider ends up where
// it was, as with +1 at its upper end, no change is signalled and the grid is not touched.
void TScanPage::SetZoom(int32_t step)
{
    // A change of position calls tbCellsSizeChange; the slider keeps within its range.
    if (step == 0)
        C.tbCellsSize->setValue(ScanPageTemplates().CellsSizePosition);
    else
        C.tbCellsSize->setValue(C.tbCellsSize->value() + step);
}
