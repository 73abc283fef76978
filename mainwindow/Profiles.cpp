/*
 * Keeps named sets of the search settings in the registry, one key each, and offers them in a menu
 * and in a manager dialog. The table kValues ties each stored value to its control; saving walks
 * it to read the controls, loading walks it to set them. The default profile has two names, a
 * fixed key and a translated caption, and KeyName turns the second into the first at the store.
 * Menu captions carry a shortcut suffix that is stripped before a name is looked up. The manager
 * changes the store at once, but rebuilds the menu on its OK button.
 */
#include "mainwindow/Profiles.h"

#include "foundation/DialogColors.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/forms/PlainText.h"
#include "mainwindow/MainLog.h"
#include "mainwindow/MainScanConfig.h"
#include "platform/Registry.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kProfilesKey = QStringLiteral("Profiles");
// Stands in front of the digit in a menu caption. FillProfilesMenu writes the same text out, so
// the two and the pattern in StripShortcutSuffix have to change together.
const QString kShortcutMark = QStringLiteral("[Shift+");

// How a stored value reaches its control and back.
enum class TKind : uint8_t {
    Mode,     // the search mode
    Down,     // check box, switch or button: 1 down, 0 up
    Position, // track bar
    Index,    // list's item index
    Text,     // edit's text
    ComboText // editable list's text
};

// One row of the table. Kind has to fit the real class of the object Control returns: ValueOf and
// ApplyValue cast by it without a check.
struct TProfileValue {
    const char* Name;
    TKind Kind;
    QObject* (*Control)(TScanConfig&);
};

// The member's own name becomes the stored name: PROFILE_VALUE(sbImages, Down) stores "sbImages".
// Renaming the member in TScanConfig therefore renames the value, and profiles saved before no
// longer supply it.
#define PROFILE_VALUE(name, kind) {#name, TKind::kind, [](TScanConfig& c) -> QObject* { return c.name; }}

// Values are written and applied in this order, the search mode first. The mode's accessor gives
// null, so the Mode cases go through config and must not touch the control.
const TProfileValue kValues[] = {
    {"ScanMode", TKind::Mode, [](TScanConfig&) -> QObject* { return nullptr; }},
    PROFILE_VALUE(sbImages, Down),
    PROFILE_VALUE(sbVideos, Down),
    PROFILE_VALUE(sbAudios, Down),
    PROFILE_VALUE(tbSensibility, Position),
    PROFILE_VALUE(tsFilenameWildcards, Down),
    PROFILE_VALUE(cobFilenameWildcards, ComboText),
    PROFILE_VALUE(cbFilenameWildcardsInv, Down),
    PROFILE_VALUE(tsMinMaxFileDate, Down),
    PROFILE_VALUE(leDateFrom, Text),
    PROFILE_VALUE(leDateTo, Text),
    PROFILE_VALUE(cbMinMaxFileDateInv, Down),
    PROFILE_VALUE(tsMinMaxFileSize, Down),
    PROFILE_VALUE(lFileSizeMin, Text),
    PROFILE_VALUE(cbFileSizeMinUnit, Index),
    PROFILE_VALUE(lFileSizeMax, Text),
    PROFILE_VALUE(cbFileSizeMaxUnit, Index),
    PROFILE_VALUE(cbMinMaxFileSizeInv, Down),
    PROFILE_VALUE(cbFileName, Down),
    PROFILE_VALUE(cbFileExt, Down),
    PROFILE_VALUE(cbFilePath, Down),
    PROFILE_VALUE(cbFileDate, Down),
    PROFILE_VALUE(cbFileSize, Down),
    PROFILE_VALUE(cbAllFilesCRC, Down),
    PROFILE_VALUE(cbImageRotSym, Down),
    PROFILE_VALUE(cbImageNegative, Down),
    PROFILE_VALUE(cbImageSameProportion, Down),
    PROFILE_VALUE(cbImageSameDimension, Down),
    PROFILE_VALUE(cbImageSameOrientation, Down),
    PROFILE_VALUE(cmbImageOrientation, Index),
    PROFILE_VALUE(cbImageMetadataSameDeviceName, Down),
    PROFILE_VALUE(cbImageMetadataSameTime, Down),
    PROFILE_VALUE(tbImageMetadataSameTime, Position),
    PROFILE_VALUE(cbImageMetadataSameDate, Down),
    PROFILE_VALUE(cbImageMetadataSameGPS, Down),
    PROFILE_VALUE(tbImageMetadataSameGPS, Position),
    PROFILE_VALUE(cbVideoSameProportion, Down),
    PROFILE_VALUE(cbVideoSameOrientation, Down),
    PROFILE_VALUE(cbVideoSameDimension, Down),
    PROFILE_VALUE(cmbVideoOrientation, Index),
    PROFILE_VALUE(cbAudioMetadataSameTitle, Down),
    PROFILE_VALUE(cbAudioMetadataSameAlbum, Down),
    PROFILE_VALUE(cbAudioMetadataSameArtist, Down),
};

#undef PROFILE_VALUE

static_assert(std::size(kValues) == 43);

bool IsText(TKind kind) { return kind == TKind::Text || kind == TKind::ComboText; }

TRegValue ValueOf(const TProfileValue& v, TScanConfig& config)
{
    const QString name = QLatin1String(v.Name);
    QObject* control = v.Control(config);
    switch (v.Kind) {
    case TKind::Mode: return TRegValue::Int(name, config.GetScanMode());
    case TKind::Down: return TRegValue::Int(name, static_cast<QAbstractButton*>(control)->isChecked() ? 1 : 0);
    case TKind::Position: return TRegValue::Int(name, static_cast<QSlider*>(control)->value());
    case TKind::Index: return TRegValue::Int(name, static_cast<QComboBox*>(control)->currentIndex());
    case TKind::Text: return TRegValue::String(name, static_cast<QLineEdit*>(control)->text());
    case TKind::ComboText: return TRegValue::String(name, static_cast<QComboBox*>(control)->currentText());
    }
    return {};
}

// Reads one value into its control; false when it is missing or of another type.
bool ApplyValue(const TProfileValue& v, TScanConfig& config, TRegistry& reg)
{
    const QString name = QLatin1String(v.Name);
    const TRegDataType type = reg.GetDataType(name);
    // Text kinds take either string type, the others only an integer. A "leDateFrom" stored as an
    // integer is refused before it is read, and the edit keeps its text.
    if (IsText(v.Kind) ? type != rdString && type != rdExpandString : type != rdInteger) return false;
    QObject* control = v.Control(config);
    switch (v.Kind) {
    case TKind::Mode: config.SetScanMode(reg.ReadInteger(name)); break;
    case TKind::Down: static_cast<QAbstractButton*>(control)->setChecked(reg.ReadInteger(name) != 0); break;
    // Qt holds the position within the slider's range: with a maximum of 6, a stored 9 gives 6.
    case TKind::Position: static_cast<QSlider*>(control)->setValue(reg.ReadInteger(name)); break;
    case TKind::Index: static_cast<QComboBox*>(control)->setCurrentIndex(reg.ReadInteger(name)); break;
    case TKind::Text: static_cast<QLineEdit*>(control)->setText(reg.ReadString(name)); break;
    case TKind::ComboText: static_cast<QComboBox*>(control)->setEditText(reg.ReadString(name)); break;
    }
    return true;
}

QStringList ProfilePath(const QString& keyName) { return {kProfilesKey, keyName}; }

} // namespace

// The key's name does not depend on the language, so the default profile is found again after a
// change of language.
QString DefaultProfileKey() { return QStringLiteral("__Default__"); }

QString DefaultProfileDisplayName() { return TLang::GetText(textid::kDefaultName) + QStringLiteral(" (*)"); }

QString ProfileDisplayName(const QString& name)
{
    return name == DefaultProfileKey() ? DefaultProfileDisplayName() : name;
}

// Two ways to the name, the exact suffix first. "Trip" followed by four blanks and "[Shift+3]"
// gives "Trip" with one blank kept, since the pattern takes three. Otherwise the text is cut at
// the first mark and loses all blanks before it; a caption without the mark comes back as it is.
QString StripShortcutSuffix(const QString& caption)
{
    // The suffix the menu adds comes off exactly, so a name keeps its own trailing blanks.
    static const QRegularExpression added(QStringLiteral("^(.*)   \\[Shift\\+[0-9]\\]$"),
                                          QRegularExpression::DotMatchesEverythingOption);
    if (const QRegularExpressionMatch match = added.match(caption); match.hasMatch()) return match.captured(1);
    const qsizetype mark = caption.indexOf(kShortcutMark);
    if (mark < 0) return caption;
    QString name = caption.left(mark);
    while (name.endsWith(QLatin1Char(' '))) name.chop(1);
    return name;
}

// A name holding the mark would be cut by StripShortcutSuffix, and its menu item could not be
// found by name.
bool IsValidProfileName(const QString& name) { return !name.isEmpty() && !name.contains(kShortcutMark); }

const QStringList& ProfileValueNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const TProfileValue& v : kValues) list << QLatin1String(v.Name);
        return list;
    }();
    return names;
}

// ---- the store and the Load submenu ----

TProfiles::TProfiles(TScanConfig& config, const QString& settingsRoot, QWidget* window)
    : mConfig(config), mRoot(settingsRoot), mWindow(window)
{
    // The panel owns the menu, and the handlers below use this object, so it has to live as long
    // as the menu can be used.
    pmSelectParams = new QMenu(config.pScanConfigLeft);
    pmSelectParams->setObjectName(QStringLiteral("pmSelectParams"));
    pmSelectParams->addAction(config.miScanConfigDefault);
    miProfiles = pmSelectParams->addMenu(QString());
    miProfiles->setObjectName(QStringLiteral("miProfiles"));
    miProfiles->addMenu(config.miProfilesLoad);
    miProfilesManage = miProfiles->addAction(QString());
    miProfilesManage->setObjectName(QStringLiteral("miProfilesManage"));
    QObject::connect(miProfilesManage, &QAction::triggered, pmSelectParams, [this] { ShowProfilesForm(); });
    QObject::connect(config.miScanConfigDefault, &QAction::triggered, pmSelectParams,
                     [this] { mConfig.miScanConfigDefaultClick(mConfig.DateFormat(), mConfig.miScanConfigDefault); });
    mLoadGroup = new QActionGroup(config.miProfilesLoad);
    // The default configuration unchecks every item, so none may be checked too.
    mLoadGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    config.pScanConfigLeft->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(config.pScanConfigLeft, &QWidget::customContextMenuRequested, pmSelectParams,
                     [this](const QPoint& at) { pmSelectParams->popup(mConfig.pScanConfigLeft->mapToGlobal(at)); });
    LoadTexts();
}

TProfiles::~TProfiles()
{
    // The manager has no parent to delete it and holds a reference to this object, so an open one
    // goes first.
    delete mForm.data();
}

void TProfiles::LoadTexts()
{
    miProfiles->setTitle(TLang::GetText(textid::kProfiles));
    miProfilesManage->setText(TLang::GetText(textid::kManage) + QChar(0x2026) + QStringLiteral("  [Shift+P]"));
}

QString TProfiles::KeyName(const QString& name)
{
    return name == DefaultProfileDisplayName() ? DefaultProfileKey() : name;
}

// Gives shown names, the default's always at index 0 and the others sorted without regard to case,
// apart from the one that changed places with it. If the key cannot be opened, the list holds the
// default alone.
QStringList TProfiles::ListProfiles()
{
    TRegistry reg(mRoot);
    QStringList names;
    if (reg.OpenKeyByNames({kProfilesKey}, true)) names = reg.GetKeyNames();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), collator);
    // An exchange, not a move: the name that sorted first takes the default's place.
    const qsizetype at = names.indexOf(DefaultProfileKey());
    if (at >= 0) {
        // Sorted as "Alpha", "Beta", "__Default__", the list becomes the default, "Beta", "Alpha".
        names.swapItemsAt(0, at);
        names[0] = DefaultProfileDisplayName();
    } else {
        // Removed behind the program's back: it is still listed, and made again at the next start.
        names.prepend(DefaultProfileDisplayName());
    }
    return names;
}

bool TProfiles::CanTakeName(const QString& name)
{
    return IsValidProfileName(name) && TRegistry(mRoot).CanHoldKeyName(KeyName(name));
}

void TProfiles::SaveProfile(const QString& name)
{
    TRegistry reg(mRoot);
    const QStringList path = ProfilePath(KeyName(name));
    // Asked before the key is opened, since opening makes it; afterwards a new profile could not
    // be told from an old one.
    const bool existed = reg.KeyExistsByNames(path);
    if (!reg.OpenKeyByNames(path, true))
        throw ERegistryException(QStringLiteral("Profile not created: ") + name, reg.LastError());
    std::vector<TRegValue> values;
    for (const TProfileValue& v : kValues) values.push_back(ValueOf(v, mConfig));
    try {
        reg.WriteValues(values);
    } catch (const ERegistryException&) {
        // A profile without values would be listed all the same.
        if (!existed) reg.DeleteKeyByNames(path);
        // Passed on so the caller can report it: SaveReported does, EnsureDefaultProfile lets it
        // through.
        throw;
    }
}

// False only when the profile's key cannot be opened. A value that is missing or of another type
// is logged, its control keeps what it had, and the load still counts as done.
bool TProfiles::LoadProfile(const QString& name)
{
    const QString function = QStringLiteral("LoadProfile");
    const QString key = KeyName(name);
    TRegistry reg(mRoot);
    if (!reg.OpenKeyByNames(ProfilePath(key), false)) {
        LogMain(__LINE__, function, QStringLiteral("Profile not found"), llWarning, key, reg.LastError());
        return false;
    }
    for (const TProfileValue& v : kValues)
        if (!ApplyValue(v, mConfig, reg))
            LogMain(__LINE__, function, QStringLiteral("Profile value missing or of another type"), llWarning,
                    key + QStringLiteral(": ") + QLatin1String(v.Name));
    // Called once, after the last value, so that it meets the whole profile and not a half-loaded
    // one.
    mConfig.UpdateScanConfig();
    return true;
}

// The result is turned round: true means the key was not deleted, and bDeleteProfileClick shows
// its error on true. The default is not refused here; the manager's methods see to that.
bool TProfiles::DeleteProfile(const QString& name)
{
    TRegistry reg(mRoot);
    return !reg.DeleteKeyByNames(ProfilePath(name));
}

bool TProfiles::ProfileExists(const QString& displayName)
{
    return displayName == DefaultProfileDisplayName() || ListProfiles().contains(displayName);
}

// A default already stored is left alone. A missing one is made from what the controls hold at
// that moment, so the time of the call decides its content.
void TProfiles::EnsureDefaultProfile()
{
    TRegistry reg(mRoot);
    if (!reg.KeyExistsByNames(ProfilePath(DefaultProfileKey()))) SaveProfile(DefaultProfileDisplayName());
}

void TProfiles::FillProfilesMenu()
{
    const QStringList names = ListProfiles();
    // Deleting an action takes it out of the menu and the group, so the check mark is lost with
    // it. actions() returns a copy of the list, so the loop may delete as it goes.
    for (QAction* item : mConfig.miProfilesLoad->actions()) delete item;
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString caption = names[i];
        // The first ten get a digit equal to their position: the default shows [Shift+0], the name
        // at index 3 shows [Shift+3], the eleventh nothing.
        if (i <= 9) caption += QStringLiteral("   [Shift+") + QString::number(i) + QLatin1Char(']');
        auto* item = new QAction(caption, mConfig.miProfilesLoad);
        item->setCheckable(true);
        item->setActionGroup(mLoadGroup);
        QObject::connect(item, &QAction::triggered, item, [this, item] { LoadProfileByCaption(item->text()); });
        mConfig.miProfilesLoad->addAction(item);
    }
}

QAction* TProfiles::GetCheckedProfileItem() const
{
    return mLoadGroup->checkedAction();
}

QAction* TProfiles::GetProfileMenuItem(int index) const
{
    const QList<QAction*> items = mConfig.miProfilesLoad->actions();
    return index >= 0 && index < items.size() ? items[index] : nullptr;
}

QAction* TProfiles::FindProfileMenuItem(const QString& name) const
{
    for (QAction* item : mConfig.miProfilesLoad->actions())
        if (StripShortcutSuffix(item->text()) == name) return item;
    return nullptr;
}

void TProfiles::LoadProfileByCaption(const QString& caption)
{
    const QString name = StripShortcutSuffix(caption);
    QAction* item = FindProfileMenuItem(name);
    LoadProfile(name);
    // In an optional exclusive group a click on the checked item unchecks it, so the mark is set
    // again here. setChecked does not emit triggered, so no second load follows.
    if (item) item->setChecked(true);
}

// True when a manager was already open, and then nothing is done; false when this call opened one.
// It is shown without waiting, so the caller goes on at once.
bool TProfiles::ShowProfilesForm()
{
    if (mForm) return true;
    mForm = new TfProfiles(*this, mWindow);
    mForm->show();
    return false;
}

// ---- the manager ----

TfProfiles::TfProfiles(TProfiles& profiles, QWidget* window)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), mProfiles(profiles)
{
    setObjectName(QStringLiteral("fProfiles"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    pTop = new QWidget(this);
    pTop->setObjectName(QStringLiteral("pTop"));
    pTop->setAutoFillBackground(true);
    auto* top = new QVBoxLayout(pTop);
    lProfiles = NewPlainLabel(pTop);
    cbxProfiles = new QComboBox(pTop);
    cbxProfiles->setObjectName(QStringLiteral("cbxProfiles"));
    cbxProfiles->setEditable(true);
    // Enter in the edit must not add the typed text: the list holds stored profiles, and
    // FillProfilesCombo fills it.
    cbxProfiles->setInsertPolicy(QComboBox::NoInsert);
    cbxProfiles->setMinimumWidth(260);
    top->addWidget(lProfiles);
    top->addWidget(cbxProfiles);
    layout->addWidget(pTop);
    auto* buttons = new QHBoxLayout;
    bCreateNewProfile = new QPushButton(this);
    bUpdateProfile = new QPushButton(this);
    bDeleteProfile = new QPushButton(this);
    for (QPushButton* button : {bCreateNewProfile, bUpdateProfile, bDeleteProfile}) buttons->addWidget(button);
    layout->addLayout(buttons);
    lDefaultProfile = NewPlainLabel(this);
    layout->addWidget(lDefaultProfile);
    bOk = new QPushButton(this);
    layout->addWidget(bOk, 0, Qt::AlignRight);

    // Only a pick from the list loads a profile: the combo box also activates a typed name
    // that matches an item when its edit loses the focus, as on a click of Update, and that
    // must not load the profile over the window.
    connect(cbxProfiles, &QComboBox::activated, this, [this] {
        if (mListOpened) cbxProfilesClick();
    });
    // textEdited comes from typing alone, not from text set by the program, so a pick from the
    // list stays a pick until the user types.
    connect(cbxProfiles->lineEdit(), &QLineEdit::textEdited, this, [this] { mListOpened = false; });
    cbxProfiles->view()->installEventFilter(this);
    connect(cbxProfiles, &QComboBox::editTextChanged, this, [this] { UpdateButtons(); });
    connect(bCreateNewProfile, &QPushButton::clicked, this, [this] { bCreateNewProfileClick(); });
    connect(bUpdateProfile, &QPushButton::clicked, this, [this] { bUpdateProfileClick(); });
    connect(bDeleteProfile, &QPushButton::clicked, this, [this] { bDeleteProfileClick(); });
    connect(bOk, &QPushButton::clicked, this, [this] { bOkClick(); });
    InitProfilesForm();
    adjustSize();
    // Follows adjustSize because the dialog's size counts: a window centred at (800, 500) and a
    // dialog of 300 by 160 put its corner at (651, 421).
    if (window) move(window->geometry().center() - rect().center());
}

void TfProfiles::InitProfilesForm()
{
    setWindowTitle(TLang::GetText(textid::kManage));
    lProfiles->setText(TLang::GetText(textid::kProfiles));
    bCreateNewProfile->setText(TLang::GetText(textid::kCreate));
    bUpdateProfile->setText(TLang::GetText(textid::kUpdate));
    bDeleteProfile->setText(TLang::GetText(textid::kDeleteProfile));
    bOk->setText(TLang::GetText(textid::kOk));
    lDefaultProfile->setText(QStringLiteral("(*) ") + TLang::GetText(textid::kDefaultUndeletable));
    SetBackgroundColour(pTop, ColorMsgBoxTopBack);
    SetBackgroundColour(this, ColorMsgBoxBottomBack);
    FillProfilesCombo();
    const QAction* checked = mProfiles.GetCheckedProfileItem();
    SelectProfile(checked ? StripShortcutSuffix(checked->text()) : DefaultProfileDisplayName());
}

void TfProfiles::FillProfilesCombo()
{
    cbxProfiles->clear();
    cbxProfiles->clearEditText();
    for (const QString& name : mProfiles.ListProfiles()) cbxProfiles->addItem(ProfileDisplayName(name));
}

// FCurrentProfile is what a later Update replaces. It is set after the index, whose change may
// already have run UpdateButtons with the old value, so the buttons are set once more. Nothing is
// loaded, as setCurrentIndex does not emit activated.
void TfProfiles::SelectProfile(const QString& displayName)
{
    const int at = cbxProfiles->findText(displayName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0) cbxProfiles->setCurrentIndex(at);
    FCurrentProfile = displayName;
    UpdateButtons();
}

void TfProfiles::UpdateButtons()
{
    const bool valid = mProfiles.CanTakeName(cbxProfiles->currentText());
    bCreateNewProfile->setEnabled(valid);
    // For the default profile the typed name is ignored on update, so the button stays on whatever
    // the edit holds.
    bUpdateProfile->setEnabled(valid || FCurrentProfile == DefaultProfileDisplayName());
}

bool TfProfiles::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cbxProfiles->view() && event->type() == QEvent::Show) mListOpened = true;
    return QDialog::eventFilter(watched, event);
}

void TfProfiles::cbxProfilesClick()
{
    FCurrentProfile = cbxProfiles->currentText();
    mProfiles.LoadProfile(FCurrentProfile);
    UpdateButtons();
}

void TfProfiles::bCreateNewProfileClick()
{
    const QString name = cbxProfiles->currentText();
    if (!mProfiles.CanTakeName(name)) return;
    // The fixed key is tested by itself, as ListProfiles shows that profile only by its caption.
    if (name == DefaultProfileKey() || mProfiles.ListProfiles().contains(name)) {
        ShowMsgDlg(TLang::GetText(textid::kExists), MsgDlgKind::Error);
    } else {
        if (!SaveReported(name)) return;
        FillProfilesCombo();
        SelectProfile(name);
        ShowMsgDlg(TLang::GetText(textid::kCreated), MsgDlgKind::Information);
    }
    bOk->setFocus();
}

bool TfProfiles::SaveReported(const QString& name)
{
    try {
        mProfiles.SaveProfile(name);
        return true;
    } catch (const ERegistryException& error) {
        LogMain(__LINE__, QStringLiteral("SaveProfile"), error.Message(), llError, name, error.Error());
        ShowMsgDlg(TLang::GetText(textid::kError), MsgDlgKind::Error);
        return false;
    }
}

// Update and rename in one. With "Trip" current and "Trip" in the edit, its values are
// overwritten; with "Trip 2" typed, "Trip 2" is stored from the controls and "Trip" is deleted.
void TfProfiles::bUpdateProfileClick()
{
    const QString old = FCurrentProfile;
    // The default profile is always updated in place, whatever was typed.
    const QString name = old == DefaultProfileDisplayName() ? old : cbxProfiles->currentText();
    if (!mProfiles.CanTakeName(name)) return;
    // Another stored profile is not overwritten by a rename: it would be lost.
    if (name != old && (name == DefaultProfileKey() || mProfiles.ListProfiles().contains(name))) {
        ShowMsgDlg(TLang::GetText(textid::kExists), MsgDlgKind::Error);
        bOk->setFocus();
        return;
    }
    if (ShowMsgDlg(TLang::GetText(textid::kAskUpdate), MsgDlgKind::Question) != mrYes) return;
    // The new one first: the old goes only once the new one is stored.
    if (!SaveReported(name)) return;
    if (old != name) mProfiles.DeleteProfile(old);
    FillProfilesCombo();
    SelectProfile(name);
    ShowMsgDlg(TLang::GetText(textid::kUpdated), MsgDlgKind::Information);
    bOk->setFocus();
}

void TfProfiles::bDeleteProfileClick()
{
    const QString name = cbxProfiles->currentText();
    if (name == DefaultProfileDisplayName()) {
        ShowMsgDlg(TLang::GetText(textid::kDefaultUndeletable), MsgDlgKind::Error);
        return;
    }
    if (!mProfiles.ProfileExists(name)) {
        ShowMsgDlg(TLang::GetText(textid::kNotStored), MsgDlgKind::Error);
        return;
    }
    if (ShowMsgDlg(TLang::GetText(textid::kAskDelete), MsgDlgKind::Question) != mrYes) return;
    if (mProfiles.DeleteProfile(name))
        ShowMsgDlg(TLang::GetText(textid::kError), MsgDlgKind::Error);
    else
        ShowMsgDlg(TLang::GetText(textid::kProfileDeleted), MsgDlgKind::Information);
    FillProfilesCombo();
    // Only the dialog returns to the default; the window's controls keep their values, since
    // nothing is loaded.
    SelectProfile(DefaultProfileDisplayName());
    bOk->setFocus();
}

void TfProfiles::bOkClick()
{
    // Comes before the load, which looks for the profile's item in the menu and checks it;
    // rebuilding afterwards would lose the mark.
    mProfiles.FillProfilesMenu();
    const QString name = cbxProfiles->currentText();
    // A typed name that is not stored loads nothing. A stored one is read again, so controls
    // changed since it was saved go back to its values.
    if (mProfiles.ProfileExists(name)) mProfiles.LoadProfileByCaption(name);
    close();
}
