#pragma once
// Named scan profiles: each one key below "Profiles" in the settings store, holding the 43
// values of the scan configuration's controls (ProfileValueNames, in the order written). The
// default profile "__Default__" is created when missing and loaded at every start. A profile's
// name is always one key name, whatever characters it holds, and names compare exactly: two
// names that differ only in case are two profiles. Loading takes every value that is there
// with its type and leaves the control of a missing or mistyped one as it is. Main thread only.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QWidget;
class TScanConfig;
class TfProfiles;

// The default profile's key name.
QString DefaultProfileKey();
// String 12018 and " (*)": how the default profile is shown.
QString DefaultProfileDisplayName();
// "__Default__" shows as DefaultProfileDisplayName, any other name as itself.
QString ProfileDisplayName(const QString& name);
// A Load item's caption without its "   [Shift+i]" suffix.
QString StripShortcutSuffix(const QString& caption);
// Whether a new profile may take that name: not empty, and free of "[Shift+", which would be
// cut from its menu caption.
bool IsValidProfileName(const QString& name);
// The stored values' names, in their order.
const QStringList& ProfileValueNames();

class TProfiles {
public:
    // window: what the manager is centred on; settingsRoot: the settings store's root.
    TProfiles(TScanConfig& config, const QString& settingsRoot, QWidget* window);
    ~TProfiles();
    TProfiles(const TProfiles&) = delete;
    TProfiles& operator=(const TProfiles&) = delete;

    // The scan configuration's popup menu: the default configuration, then "Profiles" with
    // the Load submenu and the manager.
    QMenu* pmSelectParams;
    QMenu* miProfiles;
    QAction* miProfilesManage;
    void LoadTexts();

    // The stored names sorted without regard to case, the default profile first under its
    // display name.
    QStringList ListProfiles();
    // Whether a profile may take the name (IsValidProfileName) and the store can hold it.
    bool CanTakeName(const QString& name);
    // Raises ERegistryException when the store cannot be written; then nothing is written.
    void SaveProfile(const QString& name);
    // False when the profile is not stored; nothing changes then.
    bool LoadProfile(const QString& name);
    // True when the deletion failed.
    bool DeleteProfile(const QString& name);
    bool ProfileExists(const QString& displayName);
    void EnsureDefaultProfile();

    void FillProfilesMenu();
    QAction* GetCheckedProfileItem() const;
    QAction* GetProfileMenuItem(int index) const;
    QAction* FindProfileMenuItem(const QString& name) const;
    void LoadProfileByCaption(const QString& caption);
    // True when a manager was open already (nothing else happens then).
    bool ShowProfilesForm();
    TfProfiles* ProfilesForm() const { return mForm.data(); }

private:
    // The key name: the default profile's display name stands for "__Default__".
    static QString KeyName(const QString& name);
    TScanConfig& mConfig;
    QString mRoot;
    QWidget* mWindow;
    QActionGroup* mLoadGroup;
    QPointer<TfProfiles> mForm;
};

// The profile manager: a modeless dialog, freed when it closes.
class TfProfiles : public QDialog {
public:
    TfProfiles(TProfiles& profiles, QWidget* window);

    QWidget* pTop;
    QLabel* lProfiles;
    QComboBox* cbxProfiles;
    QPushButton* bCreateNewProfile;
    QPushButton* bUpdateProfile;
    QPushButton* bDeleteProfile;
    QLabel* lDefaultProfile;
    QPushButton* bOk;
    QString FCurrentProfile;

    void InitProfilesForm();
    void FillProfilesCombo();
    void SelectProfile(const QString& displayName);
    void cbxProfilesClick();
    void bCreateNewProfileClick();
    void bUpdateProfileClick();
    void bDeleteProfileClick();
    void bOkClick();

private:
    // Create, and Update under a typed name, only for a name a profile may take.
    void UpdateButtons();
    // False, after the error box, when the store refused the profile.
    bool SaveReported(const QString& name);
    TProfiles& mProfiles;
    // The list was opened since the name was last typed: an activation is a pick from it.
    bool mListOpened = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
