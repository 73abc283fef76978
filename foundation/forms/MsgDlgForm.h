#pragma once
// The message box's window: what ShowMsgDlg shows unless a test installed another provider.
// Its layout follows a fixed design that grows with the text; see foundation/MsgDlg.h for
// the kinds, button sets and results. Main thread only.
#include "foundation/MsgDlg.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <array>
#include <cstdint>

class QComboBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QShowEvent;

// The window's design, in pixels at the usual font; the band and the window grow from here.
namespace msgdlg {
constexpr int kFormWidth = 423;
constexpr int kFormHeight = 138;
constexpr int kTopHeight = 78;
constexpr int kIconLeft = 13;
constexpr int kIconTop = 13;
constexpr int kIconSize = 50;
constexpr int kLabelLeft = 90;
constexpr int kLabelTop = 20;
constexpr int kLabelRight = 30;
constexpr int kButtonTop = 92;
constexpr int kButtonWidth = 89;
constexpr int kButtonHeight = 33;
constexpr int kListLeft = 2;
constexpr int kListWidth = 167;
constexpr int kListHeight = 19;
constexpr int kListStrip = 20; // what the always-answer list adds to the window's height
} // namespace msgdlg

class TfMsgDlg : public QDialog {
    Q_OBJECT
public:
    // width: the window's width, -1 for the usual one. alwaysAnswer: the caller's cell or null.
    TfMsgDlg(QWidget* owner, int32_t* alwaysAnswer, int32_t width, int32_t buttons, MsgDlgKind kind,
             const QString& text);

    void SetKindAndButtons(MsgDlgKind kind, int32_t buttons);
    // Hands the always-answer choice to the caller's cell on every way out.
    void done(int result) override;

    // The window's parts, open to the code that shows it and to tests.
    QWidget* pTop = nullptr;
    QLabel* iIcon = nullptr;
    QLabel* lMessage = nullptr;
    QPushButton* bOk = nullptr;
    QPushButton* bYes = nullptr;
    QPushButton* bNo = nullptr;
    QPushButton* bCancel = nullptr;
    QPushButton* bRetry = nullptr;
    QPushButton* bIgnore = nullptr;
    QComboBox* cbQuestionAlways = nullptr;

protected:
    // Esc does nothing: the user has to pick an answer.
    void keyPressEvent(QKeyEvent* event) override;
    // A close from the window manager answers Cancel.
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* MakeButton(int32_t modalResult);
    void cbQuestionAlwaysChange(int index);
    void CenterOnOwner(QWidget* owner);

    int32_t* mAlwaysAnswer = nullptr;
    int mFormWidth = 0;
    std::array<QPixmap, 4> ilIcons; // warning, information, question, error
};

// The real box as a provider; the user interface installs it as the default at start.
IMsgDlgProvider& MsgDlgFormProvider();
// The window a box shows over: the one handed in, else the active one.
QWidget* MsgDlgOwner(QWidget* owner);
