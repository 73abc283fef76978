#pragma once
// The program's own message box: a coloured top band with an icon and the wrapped message, a
// centred row of buttons, and, for questions the user may answer once and for all, a choice
// between always asking, always No and always Yes that lands in the caller's cell.
// Captions come from the language, falling back to fixed English ones; colours from the theme.
// Every caller goes through ShowMsgDlg, which asks a replaceable provider (the real box unless a
// test installed another), so no test ever waits on a modal window. Main thread only.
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

enum class MsgDlgKind : uint8_t { Warning = 0, Error = 1, Information = 2, Question = 3 };

// Button sets; any other value shows no button.
enum MsgDlgButtons : int32_t {
    mbKindDefault = -1,
    mbOk = 0,
    mbOkCancel = 1,
    mbCancelRetryIgnore = 2,
    mbYesNoCancel = 3,
    mbYesNo = 4,
    mbRetryCancel = 5,
};

// Modal results: what ShowMsgDlg returns for the button pressed.
constexpr int32_t mrNone = 0;
constexpr int32_t mrOk = 1;
constexpr int32_t mrCancel = 2;
constexpr int32_t mrRetry = 4;
constexpr int32_t mrIgnore = 5;
constexpr int32_t mrYes = 6;
constexpr int32_t mrNo = 7;

// Values of the caller's always-answer cell (the index of the choice in the list).
constexpr int32_t AlwaysAsk = 0;
constexpr int32_t AlwaysAnswerNo = 1;
constexpr int32_t AlwaysAnswerYes = 2;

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

// Where ShowMsgDlg sends its calls.
class IMsgDlgProvider {
public:
    virtual ~IMsgDlgProvider() = default;
    virtual int32_t Show(const QString& text, MsgDlgKind kind, int32_t buttons, int32_t width,
                         int32_t* alwaysAnswer) = 0;
};

// Installs a provider (null: the real box again); returns the one it replaces (null: the real box).
IMsgDlgProvider* SetMsgDlgProvider(IMsgDlgProvider* provider);

// Shows the box modally over the active window and returns the modal result of the button pressed.
int32_t ShowMsgDlg(const QString& text, MsgDlgKind kind, int32_t buttons = mbKindDefault, int32_t width = -1,
                   int32_t* alwaysAnswer = nullptr);
