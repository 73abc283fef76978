/*
 * Carries out the actions of the settings page: emptying and opening the storage folder, erasing
 * caches, resetting settings, changing the language and the log detail. ConnectParamsActions ties
 * the page's controls to small handlers, and the storage folder handlers pass the text of eTrash
 * on to free functions that know nothing of the window. Emptying and cache erasing run their
 * checks first, then ask, and delete last. The handlers share the settings values, the log and
 * mCrashFiles; the log may be absent, so its level is set through a helper that tests for it.
 */
#include "mainwindow/MainParams.h"

#include "actions/JobTh.h"
#include "foundation/Crashfiles.h"
#include "foundation/Lang.h"
#include "foundation/LibGenFile.h"
#include "foundation/LibGenFsUtil.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainChecks.h"
#include "mainwindow/MainSettings.h"
#include "mainwindow/Proxy.h"
#include "foundation/LibGenShell.h"
#include "scan/ForceSimilarity.h"
#include "settings/Settings.h"
#include "tablestore/DBLiteDesc.h"
#include "themes/Themes.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr QLatin1String kSourceUnit("Main");

// The data folder (tables, caches, logs) and every folder that holds it stay whole.
bool HoldsDataFolder(const QString& real)
{
    // The data folder is resolved before the comparison, so a link somewhere in its own path does
    // not hide that it lies inside `real`. With the data under /home/u/x/data, both /home/u/x and
    // /home/u/x/data are held to contain it.
    return fsutil::IsSameOrInside(fsutil::Encode(real), fsutil::ResolvedPath(fsutil::Encode(GetAppDataDir())));
}

void SetLogDetail(int detail)
{
    // Without a log object there is nothing to set, and the request is dropped.
    if (auto logs = GetLogs()) logs->SetLevel(detail);
}

// Removes what the open folder holds, not the folder itself. The work goes through the descriptor,
// so the entries removed are those of the folder that was opened, whatever its path names by then.
// An entry that cannot be removed or opened is left and the loop goes on with the next.
void EmptyFolder(int dirFd, const QString& real)
{
    // The names are gathered before the first removal, so deleting does not disturb the reading of
    // the folder.
    std::vector<fsutil::TEntry> entries;
    fsutil::ListEntries(dirFd, entries);
    for (const fsutil::TEntry& entry : entries) {
        if (entry.MountPoint) continue; // another file system is not this folder's content
        if (!entry.IsDir()) {
            // Links go as links; a file without write permission is not forced.
            if (S_ISREG(entry.St.st_mode) && (entry.St.st_mode & S_IWUSR) == 0) continue;
            ::unlinkat(dirFd, entry.Bytes.constData(), 0);
            continue;
        }
        fsutil::TFd sub;
        // Opened relative to the parent's descriptor, not by its full path; a non-zero result
        // leaves this sub-folder as it is.
        if (fsutil::OpenDirAt(dirFd, entry.Bytes, sub) != 0) continue;
        DeleteFolderTreeAt(dirFd, entry.Bytes, sub.Get(), real + QLatin1Char('/') + entry.Name, false);
    }
}

} // namespace

// The order matters: the folder is resolved and checked, the user is asked, and then it is opened
// and emptied. Every later step uses the resolved path in `real`, not the typed text.
void EmptyStorageFolder(const QString& typed)
{
    QString real;
    const TFolderTreeCheck check = CheckFolderTree(typed, &real);
    if (check == TFolderTreeCheck::Missing) {
        ShowMsgDlg(TLang::GetTextFmt(textid::kNotFound, typed), MsgDlgKind::Error);
        ShowMsgDlg(TLang::GetText(textid::kTerminated), MsgDlgKind::Information);
        return;
    }
    // HoldsDataFolder is evaluated when the first test has not refused the folder already. A
    // refusal can leave `real` empty, and the message then names what the user typed.
    if (check == TFolderTreeCheck::Refused || HoldsDataFolder(real)) {
        ShowMsgDlg(TLang::GetTextFmt(textid::kCannotEmpty, real.isEmpty() ? typed : real), MsgDlgKind::Error);
        return;
    }
    // The resolved path is shown, so the Yes is given to the folder that will be emptied, even
    // when the typed text reads differently.
    const QString question = TLang::GetText(textid::kEmptyQuestion) + QStringLiteral("\r\n\r\n") + real;
    if (ShowMsgDlg(question, MsgDlgKind::Question) != mrYes) return;

    // Opened without following a link, so a folder swapped for one since the check is refused.
    fsutil::TFd dir;
    if (fsutil::OpenDir(real, false, dir) != 0) {
        ShowMsgDlg(TLang::GetTextFmt(textid::kNotFound, real), MsgDlgKind::Error);
    } else {
        EmptyFolder(dir.Get(), real);
        // Logged under the name of the button's handler, which is what calls this function.
        LogWrite(kSourceUnit, __LINE__, "bTrashEmptyClick", QStringLiteral("Storage folder emptied"), llInfo, real, -1);
    }
    // Also reached when the folder could not be opened: the error shows first, then this message.
    ShowMsgDlg(TLang::GetText(textid::kTerminated), MsgDlgKind::Information);
}

void OpenStorageFolder(const QString& typed)
{
    if (!typed.isEmpty()) OpenLocalPath(typed);
}

// The folder is the part before the last slash: "/a/b.log" gives "/a". For a file directly under
// the root, "/b.log", the slash is at 0 and the minimum of 1 keeps "/" instead of an empty text.
// An empty name does nothing.
void ShowLogFile(const QString& logFile)
{
    if (!logFile.isEmpty())
        ShowInFileManager(logFile, logFile.left(std::max<qsizetype>(1, logFile.lastIndexOf(QLatin1Char('/')))));
}

bool AcceptStorageFolder(const QString& folder)
{
    fsutil::TFd dir;
    // Here links are followed, unlike in EmptyStorageFolder. A folder that cannot be opened and
    // one that has content get the same refusal.
    if (fsutil::OpenDir(folder, true, dir) == 0 && fsutil::IsDirEmpty(dir.Get())) return true;
    ShowMsgDlg(TLang::GetText(textid::kMustBeEmpty), MsgDlgKind::Error);
    return false;
}

// ---- The window's handlers ----

void TfMain::ConnectParamsActions()
{
    // Folder picking goes through this member, so btTrashClick does not depend on the dialog
    // itself. The dialog returns an empty text when it is cancelled.
    PickFolder = [this](const QString& start) { return QFileDialog::getExistingDirectory(this, QString(), start); };
    QObject::connect(mPages->btTrash, &QPushButton::clicked, this, [this] { btTrashClick(); });
    QObject::connect(mPages->bTrashOpenExplorer, &QPushButton::clicked, this, [this] { bTrashOpenExplorerClick(); });
    QObject::connect(mPages->bTrashEmpty, &QPushButton::clicked, this, [this] { bTrashEmptyClick(); });
    QObject::connect(mPages->bProxy, &QPushButton::clicked, this, [this] { bProxyClick(); });
    QObject::connect(mPages->bCacheErase, &QPushButton::clicked, this, [this] { bCacheEraseClick(); });
    QObject::connect(mPages->bCrashFileBlackListClear, &QPushButton::clicked, this,
                     [this] { bCrashFileBlackListClearClick(); });
    QObject::connect(mPages->bCrashFileBlackListRefresh, &QPushButton::clicked, this,
                     [this] { bCrashFileBlackListRefreshClick(); });
    QObject::connect(mPages->bClearForceSimilarityCache, &QPushButton::clicked, this,
                     [this] { bClearForceSimilarityCacheClick(); });
    // Clicks only: the boxes are also set while the settings are read, which must not restart the tips.
    QObject::connect(mPages->cbShowHint, &QCheckBox::clicked, this, [this] { cbShowHintClick(); });
    // Shares the handler of cbShowHint, which looks at the state of cbShowHint and not at this
    // box.
    QObject::connect(mPages->cbShowCellHint, &QCheckBox::clicked, this, [this] { cbShowHintClick(); });
    QObject::connect(mPages->leCloudX0, &QLineEdit::textChanged, this,
                     [](const QString& text) { settings::CloudCloudX0 = text; });
    QObject::connect(mPages->leCloudX1, &QLineEdit::textChanged, this,
                     [](const QString& text) { settings::CloudCloudX1 = text; });
    // An empty edit keeps the age it had.
    QObject::connect(mPages->leDeleteCacheTooOld, &QLineEdit::textChanged, this, [](const QString& text) {
        bool number = false;
        // toInt gives 0 for a text that is not a number, so without the flag clearing the edit
        // would set the age to 0.
        const int days = text.toInt(&number);
        if (number) settings::DeleteCacheTooOld = days;
    });
    // activated answers the user's choice and not setCurrentIndex, so cbLangChange can put the old
    // entry back without being run again.
    QObject::connect(cbLang, &QComboBox::activated, this, [this] { cbLangChange(); });
    QObject::connect(mPages->cbShowParamsExpert, &QCheckBox::toggled, this, [this] { cbShowParamsExpertClick(); });
    QObject::connect(mPages->bParamsDefault, &QPushButton::clicked, this, [this] { bParamsDefaultClick(); });
    QObject::connect(mPages->bParamsDefaultLowLevel, &QPushButton::clicked, this,
                     [this] { bParamsDefaultLowLevelClick(); });
    // Every change, also the loading of the settings and the resets, runs the handler.
    QObject::connect(mPages->cbActivateLogs, &QCheckBox::toggled, this, [this] { cbActivateLogsClick(); });
    QObject::connect(mPages->cbUserDebugMode, &QCheckBox::toggled, this, [this] { cbUserDebugModeClick(); });
    QObject::connect(mPages->cbCrashMode, &QCheckBox::toggled, this, [this] { cbCrashModeClick(); });
    QObject::connect(mPages->miOpenExplorerLogsDir, &QAction::triggered, this,
                     [this] { miOpenExplorerLogsDirClick(); });
}

// Also at every resize of the panel: the scroll box has no layout to follow it.
void TfMain::tsParamsShow() { sbParams->setGeometry(0, 0, pParams->width(), std::max(0, pParams->height() - 8)); }

void TfMain::btTrashClick()
{
    // The dialog starts at the present folder. A cancelled dialog or a folder that is not accepted
    // leaves the edit as it was.
    const QString folder = PickFolder(mPages->eTrash->text());
    if (!folder.isEmpty() && AcceptStorageFolder(folder)) mPages->eTrash->setText(folder);
}

// Runs the check when the edit is left, and takes the focus back if the path is not valid.
void TfMain::lTrashExit()
{
    if (IsStorageFolderValid(mPages->eTrash->text())) return;
    // The user who goes to the folder button is about to choose another folder, so no warning gets
    // in the way.
    if (QApplication::focusWidget() == mPages->btTrash) return;
    ShowMsgDlg(TLang::GetText(textid::kInvalidPath), MsgDlgKind::Warning);
    mPages->eTrash->setFocus();
}

void TfMain::bTrashOpenExplorerClick() { OpenStorageFolder(mPages->eTrash->text()); }

void TfMain::bTrashEmptyClick() { EmptyStorageFolder(mPages->eTrash->text()); }

void TfMain::bProxyClick()
{
    TfProxy proxy(QApplication::activeWindow());
    proxy.exec();
}

// Erases the database tables first and the folders after them. Any step that fails or is declined
// ends the method, so nothing after it is touched.
void TfMain::bCacheEraseClick()
{
    // A search or a file job reads the tables and writes cache copies and temporary files.
    if (ScansState().Busy) {
        ShowMsgDlg(TLang::GetText(textid::kCacheBusy), MsgDlgKind::Warning);
        return;
    }
    if (!VerifyDbLiteReady()) return;
    if (ShowMsgDlg(TLang::GetText(textid::kEraseCacheQuestion), MsgDlgKind::Question) != mrYes) return;
    // Without a database the folders are still erased.
    if (Database) {
        const QStringList refused = Database->ClearDataTables();
        // One refused table is enough to stop here: the cache and temporary folders then stay,
        // though the tables that were not refused may be cleared already.
        if (!refused.isEmpty()) {
            const QString names = refused.join(QStringLiteral(", "));
            LogWrite(kSourceUnit, __LINE__, "bCacheEraseClick", QStringLiteral("LiteDB tables not cleared"), llWarning,
                     names, -1);
            ShowMsgDlg(TLang::GetTextFmt(textid::kTablesRefused, names), MsgDlgKind::Warning);
            return;
        }
    }
    DeleteFolderTree(GetCacheDir(), false);
    // The deletion takes the folders away, so they are made again at once for the code that writes
    // into them. The temporary folder gets the same treatment below.
    if (mStartup.CreateCacheFolders) mStartup.CreateCacheFolders();
    DeleteFolderTree(GetAppTempDir(), false);
    QDir().mkpath(GetAppTempDir());
    LogWrite(kSourceUnit, __LINE__, "bCacheEraseClick", QStringLiteral("LiteDB cache erased"), llInfo);
}

void TfMain::cbShowParamsExpertClick()
{
    const bool shown = mPages->cbShowParamsExpert->isChecked();
    mPages->pcParams->setTabVisible(mPages->pcParams->indexOf(mPages->tsParamsExpert), shown);
    // Ticking the box also brings its page to the front; unticking just hides the tab.
    if (shown) mPages->pcParams->setCurrentWidget(mPages->tsParamsExpert);
}

void TfMain::bParamsDefaultClick()
{
    // The settings are reset before the theme list is set, because SelectTheme is given the value
    // that settings::Theme holds after the reset.
    settings::SetDefaultSettings(false);
    SetSettingsPagesDefaults(*mPages);
    TTheme::SelectTheme(mPages->cbThemes, settings::Theme.Get());
    ApplyTheme(true);
}

// Unlike bParamsDefaultClick this asks first, passes true to the reset and leaves the theme list
// and the applied theme alone.
void TfMain::bParamsDefaultLowLevelClick()
{
    if (ShowMsgDlg(TLang::GetTextFmt(textid::kFactoryQuestion, ProductName()), MsgDlgKind::Question) != mrYes) return;
    settings::SetDefaultSettings(true);
    SetSettingsPagesDefaults(*mPages);
}

void TfMain::bCrashFileBlackListClearClick()
{
    // Two things share one name: the text box on the page and the window's own list behind it.
    // Both are cleared, or the box would go on showing entries that are gone.
    mPages->mCrashFiles->clear();
    mCrashFiles->Clear();
    LogWrite(kSourceUnit, __LINE__, "bCrashFileBlackListClearClick", QStringLiteral("Crash file cache erased"), llInfo);
}

void TfMain::bCrashFileBlackListRefreshClick() { mPages->mCrashFiles->setPlainText(mCrashFiles->GetListText()); }

void TfMain::bClearForceSimilarityCacheClick()
{
    TForceSimilarity(true, mSettingsRoot).Reset();
    LogWrite(kSourceUnit, __LINE__, "bClearForceSimilarityCacheClick", QStringLiteral("Similarity cache erased"),
             llInfo);
}

void TfMain::cbShowHintClick()
{
    if (mPages->cbShowHint->isChecked()) settings::ResetTips(false);
}

// Loads the chosen language and then renews the window's texts. The stored name loses its last 7
// characters, the length of "x32.dll", so "Frenchx32.dll" would be kept as "French".
void TfMain::cbLangChange()
{
    const std::shared_ptr<TLang> lang = GetLang();
    if (!lang) return;
    // Kept so that a failed load can set the list back to the language still in use.
    const int32_t previous = lang->GetLoadedIndex();
    if (cbLang->currentIndex() == previous) return;
    if (!lang->LoadDll(cbLang->currentIndex())) {
        ShowMsgDlg(QStringLiteral("Error in loading dll language."), MsgDlgKind::Error);
        cbLang->setCurrentIndex(previous);
        return;
    }
    // Stored without "x32" and the extension.
    settings::LangDll = lang->GetLoadedDllName().chopped(7);
    LoadFormTexts();
}

void TfMain::cbActivateLogsClick() { SetLogDetail(mPages->cbActivateLogs->isChecked() ? 3 : 2); }

// Sets the same log level as cbActivateLogs and the same crash mode as cbCrashMode, so whichever
// box changed last decides.
void TfMain::cbUserDebugModeClick()
{
    const bool on = mPages->cbUserDebugMode->isChecked();
    SetLogDetail(on ? 3 : 2);
    if (mCrashFiles) mCrashFiles->SetCrashMode(on);
}

// The crash markers come after the settings are read; the box shows their mode from then on.
void TfMain::cbCrashModeClick()
{
    if (mCrashFiles) mCrashFiles->SetCrashMode(mPages->cbCrashMode->isChecked());
}

void TfMain::miOpenExplorerLogsDirClick()
{
    if (auto logs = GetLogs()) ShowLogFile(logs->GetFileName(false));
}
